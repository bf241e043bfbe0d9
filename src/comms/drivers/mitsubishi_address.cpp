/*
 * Turns Mitsubishi device address text into a MelsecAddress and back, and steps it along arrays.
 * Parsing trims and upper-cases the text, tries the device names longest first until one leaves a
 * tail that matches whole, then resolves aliases and checks digits, suffixes and ranges against
 * the device found. Formatting and parsing both take the number base from device_base, so they
 * must be given the same xy_octal to round-trip. The only shared state is constant tables and a
 * name list built once.
 */
#include "comms/drivers/mitsubishi_address.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "core/tag_value.h"

namespace velquor {

namespace {

// Resolved only after the name has matched, so "T5" becomes TS5, a bit device, and "T5:DINT" is
// refused like any suffix on a bit device.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> ALIASES{{{"T", "TS"}, {"C", "CS"}}};
constexpr std::array<std::string_view, 5> WORD_TYPES{"INT", "DINT", "REAL", "LREAL", "STRING"};
// Device numbers beyond this are refused rather than overflowing (the MC frame carries 24 bits).
constexpr std::int64_t MAX_NUMBER = 0xFFFFFFFFLL;

template <std::size_t N> bool contains(const std::array<std::string_view, N>& table, std::string_view name) {
    return std::find(table.begin(), table.end(), name) != table.end();
}

// Every device and alias name, longest first, so "CC1" is counter coil 1 and "C" is tried after.
const std::vector<std::string_view>& device_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v(BIT_DEVICES.begin(), BIT_DEVICES.end());
        v.insert(v.end(), WORD_DEVICES.begin(), WORD_DEVICES.end());
        for (const auto& [alias, target] : ALIASES) v.push_back(alias);
        // With "C" tried before "CC", "CC1" would match as device C with the hex-looking number
        // "C1", and then fail as a decimal number.
        std::stable_sort(v.begin(), v.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
        return v;
    }();
    return names;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool is_dec_digit(char c) { return c >= '0' && c <= '9'; }
// Valid only for characters that passed is_hex_digit or is_dec_digit; lower case would give wrong
// values.
int digit_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// What follows the device name, matched whole: number, ".bit", ":TYPE" and a length.
struct Tail {
    // These views point into the upper-cased text of parse_address_detail, so a Tail must not
    // outlive it.
    std::string_view number;
    std::optional<std::string_view> bit;
    std::optional<std::string_view> type;
    std::optional<std::string_view> length;
};

// Takes hex digits whatever the device is; the base is checked later, so "D1F" gets a message
// about decimal numbers instead of a plain mismatch. Characters left over fail the match, which
// lets the caller try a shorter name.
std::optional<Tail> match_tail(std::string_view s) {
    Tail t;
    std::size_t i = 0;
    while (i < s.size() && is_hex_digit(s[i])) ++i;
    if (i == 0) return std::nullopt;
    t.number = s.substr(0, i);
    if (i < s.size() && s[i] == '.') {
        // Up to two digits are taken so that "D100.10" reaches the bit range check and its own
        // message; a third digit is left over and fails the match.
        const std::size_t b = ++i;
        while (i < s.size() && i - b < 2 && is_hex_digit(s[i])) ++i;
        if (i == b) return std::nullopt;
        t.bit = s.substr(b, i - b);
    }
    if (i < s.size() && s[i] == ':') {
        ++i;
        for (std::string_view type : WORD_TYPES) {
            if (s.substr(i, type.size()) == type) {
                t.type = type;
                i += type.size();
                break;
            }
        }
        if (!t.type) return std::nullopt;
        // An optional length; each bracket is optional on its own.
        std::size_t j = i;
        if (j < s.size() && (s[j] == '[' || s[j] == '(')) ++j;
        const std::size_t d = j;
        while (j < s.size() && is_dec_digit(s[j])) ++j;
        // Without digits, i stays before the bracket, so "STRING[]" fails the whole match, while
        // "STRING20" and "STRING[20" pass.
        if (j > d) {
            t.length = s.substr(d, j - d);
            if (j < s.size() && (s[j] == ']' || s[j] == ')')) ++j;
            i = j;
        }
    }
    if (i != s.size()) return std::nullopt;
    return t;
}

std::string quoted(std::string_view addr) { return "'" + std::string(addr) + "'"; }

std::string base_name(int base) { return base == 8 ? "octal" : base == 16 ? "hex" : "decimal"; }

std::string to_base(std::int64_t n, int base) {
    if (n < 0) return "-" + to_base(-n, base);
    if (n == 0) return "0";
    std::string out;
    // Digits come out lowest first: 31 in base 16 gives "F1", reversed to "1F".
    while (n > 0) {
        out.push_back("0123456789ABCDEF"[n % base]);
        n /= base;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

int word_type_size(std::string_view word_type) {
    if (word_type == "DINT" || word_type == "REAL") return 2;
    if (word_type == "LREAL") return 4;
    return 1;
}

int MelsecAddress::words() const {
    // Two characters fit a word and at least one byte stays free for the closing zero: length 20
    // takes 11 words (22 bytes), length 5 takes 3.
    if (word_type == "STRING") return length / 2 + 1;
    return word_type_size(word_type);
}

std::size_t MelsecAddressHash::operator()(const MelsecAddress& a) const noexcept {
    std::size_t h = std::hash<std::string>{}(a.device);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::int64_t>{}(a.number));
    mix(a.is_bit ? 1 : 0);
    mix(std::hash<std::string>{}(a.word_type));
    // Shifted by one so that bit 0 hashes differently from no bit at all.
    mix(a.bit ? static_cast<std::size_t>(*a.bit) + 1 : 0);
    mix(static_cast<std::size_t>(a.length));
    return h;
}

int device_base(std::string_view device, bool xy_octal) {
    // Must come before the hex test, since X and Y are in HEX_DEVICES too; DX and DY stay
    // hexadecimal.
    if (xy_octal && (device == "X" || device == "Y")) return 8;
    if (contains(HEX_DEVICES, device)) return 16;
    return 10;
}

ParsedMelsecAddress parse_address_detail(std::string_view addr, bool xy_octal) {
    const std::string text = upper_ascii(strip_ascii(addr));
    std::string_view name;
    std::optional<Tail> tail;
    for (std::string_view candidate : device_names()) {
        if (std::string_view(text).substr(0, candidate.size()) != candidate) continue;
        tail = match_tail(std::string_view(text).substr(candidate.size()));
        if (tail) {
            name = candidate;
            break;
        }
    }
    if (!tail) throw MelsecAddressError(quoted(addr) + " is not a Mitsubishi device address (e.g. D100, M0, X17, D100:REAL)");

    std::string device(name);
    for (const auto& [alias, target] : ALIASES)
        if (name == alias) device = std::string(target);

    const int base = device_base(device, xy_octal);
    std::int64_t number = 0;
    for (char c : tail->number) {
        const int v = digit_value(c);
        if (v >= base) throw MelsecAddressError(quoted(addr) + ": " + device + " device numbers are " + base_name(base));
        // Checking the limit after each digit keeps the product far inside 64 bits, however long
        // the text. "X17" gives 1 * 16 + 7 = 23, or 15 with xy_octal.
        number = number * base + v;
        if (number > MAX_NUMBER) throw MelsecAddressError(quoted(addr) + ": device number is too large");
    }

    MelsecAddress a;
    a.device = device;
    a.number = number;
    a.is_bit = contains(BIT_DEVICES, device);
    if (a.is_bit && (tail->bit || tail->type))
        throw MelsecAddressError(quoted(addr) + ": " + device + " is a bit device -- no .bit or :TYPE suffix allowed");
    if (tail->bit) {
        if (tail->type) throw MelsecAddressError(quoted(addr) + ": a .bit address can't also have a :TYPE");
        int bit = 0;
        // Read as hex: "A" is 10, "0F" is 15, and "10" is 16, which is refused.
        for (char c : *tail->bit) bit = bit * 16 + digit_value(c);
        // A device word has 16 bits; a higher bit would reach into the next word.
        if (bit > 15) throw MelsecAddressError(quoted(addr) + ": a word has bits 0 to F");
        a.bit = bit;
    }
    a.word_type = tail->type ? std::string(*tail->type) : "INT";
    if (tail->length && a.word_type != "STRING") throw MelsecAddressError(quoted(addr) + ": only STRING takes a length");
    ParsedMelsecAddress out;
    if (a.word_type == "STRING") {
        int length = DEFAULT_STRING_LENGTH;
        if (tail->length) {
            // Anything longer than three digits is out of range anyway.
            const std::string_view digits = *tail->length;
            length = digits.size() > 4 ? 100000 : static_cast<int>(int_from_text(digits).value_or(0));
            out.length_written = true;
        }
        if (length < 1 || length > 255) throw MelsecAddressError(quoted(addr) + ": STRING length must be 1-255");
        a.length = length;
    }
    out.address = std::move(a);
    return out;
}

MelsecAddress parse_address(std::string_view addr, bool xy_octal) { return parse_address_detail(addr, xy_octal).address; }

std::string format_address(const MelsecAddress& a, bool xy_octal) {
    std::string out = a.device + to_base(a.number, device_base(a.device, xy_octal));
    if (a.bit) {
        out += "." + to_base(*a.bit, 16);
    } else if (a.word_type == "STRING") {
        // The length is written even when it is the default, so "D100:STRING" comes back as
        // "D100:STRING[32]".
        out += ":STRING[" + std::to_string(a.length) + "]";
    } else if (!a.is_bit && a.word_type != "INT") {
        out += ":" + a.word_type;
    }
    return out;
}

MelsecAddress offset_address(const MelsecAddress& a, std::int64_t index) {
    MelsecAddress out = a;
    // Element 3 of D100:DINT is D106, and element 1 of D100.3 is D101.3, because a bit of a word
    // keeps type INT and so steps one word.
    out.number = a.number + index * (a.is_bit ? 1 : a.words());
    return out;
}

std::string format_for_mc_client(std::string_view device, std::int64_t number, int client_base) {
    // The zero keeps a number such as 255 from starting with a letter: "B0FF", not "BFF".
    if (client_base == 16) return std::string(device) + "0" + to_base(number, 16);
    if (client_base == 8) return std::string(device) + to_base(number, 8);
    return std::string(device) + std::to_string(number);
}

}  // namespace velquor
