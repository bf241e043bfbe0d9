// "EI:" addresses, the field codec and the Identity status texts of EtherNetIPDriver.
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "core/utf8.h"
#include "comms/drivers/ethernet_ip_driver.h"

namespace velquor {
namespace enip {
namespace {

// Parses "EI:" addresses into region, offset, length, type and optional bit, and converts fields
// between JSON values and little-endian bytes. _parse_tag upper-cases the region and type, and the
// codec relies on that because it compares type names exactly. _decode works on a field already
// cut out of an assembly, while _encode_into builds the bytes that the driver then copies in at
// the field's offset. Malformed addresses and values a field cannot hold are reported by
// exceptions, which the driver catches. The status and error-chain functions at the end share no
// state with the codec.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_digit(c) || c == '_' || (upper(c) >= 'A' && upper(c) <= 'Z'); }

// Digits at `pos` as a number; false when there are none or the number passes 32 bits.
bool take_number(std::string_view s, std::size_t& pos, std::uint32_t& out) {
    const std::size_t start = pos;
    std::uint64_t v = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        v = v * 10 + static_cast<std::uint64_t>(s[pos] - '0');
        // Checked at each digit, so v is at most 4294967295 before the next multiplication and the
        // 64-bit sum cannot wrap. 4294967295 is accepted, 4294967296 is not.
        if (v > std::numeric_limits<std::uint32_t>::max()) return false;
        ++pos;
    }
    out = static_cast<std::uint32_t>(v);
    return pos > start;
}

bool take_colon(std::string_view s, std::size_t& pos) {
    if (pos >= s.size() || s[pos] != ':') return false;
    ++pos;
    return true;
}

// Byte width of a numeric type, 0 for the others.
std::size_t numeric_width(std::string_view t) {
    if (t == "SINT") return 1;
    if (t == "INT") return 2;
    if (t == "DINT" || t == "REAL") return 4;
    if (t == "LREAL") return 8;
    return 0;
}

bool truthy(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    // Text is judged by being non-empty, not by its content: "0" and "false" both count as true.
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return false;
}

std::int64_t integer_value(const Json& v, std::string_view dtype) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw std::runtime_error(fmt::format("{} out of range for {}", u, dtype));
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) {
        // The 9.2e18 bound stays just under the int64 limit, beyond which the cast would be
        // undefined. 5.0 gives 5, while 5.5, NaN and infinity throw.
        const double d = v.get<double>();
        // A whole number that arrived as a float is still that number; a fraction is not.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
        throw std::runtime_error(fmt::format("{} needs an integer, got {}", dtype, d));
    }
    throw std::runtime_error(fmt::format("{} needs an integer, got {}", dtype, v.dump()));
}

double real_value(const Json& v, std::string_view dtype) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    // Numeric text is not parsed: the string "12.5" is refused like any other non-number.
    throw std::runtime_error(fmt::format("{} needs a number, got {}", dtype, v.dump()));
}

// Strings go out without JSON quotes, and arrays and objects as their JSON text.
std::string text_of(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_null()) return "None";
    if (v.is_number_float()) return fmt::format("{}", v.get<double>());
    return v.dump();
}

// Lowest byte first: 0x0102 at width 2 becomes 02 01.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t u, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF));
}

// Reads exactly width bytes, so the caller must have checked that they exist, as _decode does.
std::uint64_t get_le(const std::uint8_t* p, std::size_t width) {
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < width; ++i) u |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return u;
}

}  // namespace

// "ei:out:4:2:int" gives region OUT, offset 4, length 2 and type INT; a sixth part, as in
// "EI:IN:0:1:BOOL:3", is the bit. Offset and length are not compared with the assembly here,
// because its size is known only to the driver.
TagAddress _parse_tag(const std::string& tag) {
    const std::string_view s = tag;
    // Declared to return a TagAddress although it always throws, so that each check can end in
    // "return fail()".
    const auto fail = [&]() -> TagAddress { throw std::invalid_argument("Invalid EtherNet/IP tag format: " + tag); };
    TagAddress a;
    if (s.size() < 3 || upper(s[0]) != 'E' || upper(s[1]) != 'I' || s[2] != ':') return fail();
    std::size_t pos = 3;
    while (pos < s.size() && s[pos] != ':') a.region += upper(s[pos++]);
    if (a.region != "IN" && a.region != "OUT" && a.region != "CFG") return fail();
    if (!take_colon(s, pos) || !take_number(s, pos, a.offset)) return fail();
    if (!take_colon(s, pos) || !take_number(s, pos, a.length)) return fail();
    if (!take_colon(s, pos)) return fail();
    const std::size_t type_start = pos;
    while (pos < s.size() && is_word(s[pos])) a.dtype += upper(s[pos++]);
    if (pos == type_start) return fail();
    if (pos < s.size()) {
        std::uint32_t bit = 0;
        // The whole text must be used up: a tail such as ":3x" is refused, not cut short.
        if (!take_colon(s, pos) || !take_number(s, pos, bit) || pos != s.size()) return fail();
        a.bit = bit;
    }
    return a;
}

std::optional<Json> _decode(std::string_view dtype, const std::uint8_t* raw, std::size_t size,
                            std::optional<std::uint32_t> bit) {
    if (dtype == "BOOL") {
        const std::uint8_t byte0 = size ? raw[0] : 0;
        // Bits lie in the first byte only, so 0x08 with bit 3 is true. The test for 8 comes first,
        // which also keeps the shift within range.
        if (bit) return Json(*bit < 8 && (byte0 & (1u << *bit)) != 0);
        return Json(byte0 != 0);
    }
    if (dtype == "STRING") {
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(raw, 0, size));
        // Text ends at the first zero byte, or at the field's end when it fills the field.
        const std::size_t n = end ? static_cast<std::size_t>(end - raw) : size;
        return Json(utf8_decode_replacing(std::string_view(reinterpret_cast<const char*>(raw), n)));
    }
    const std::size_t width = numeric_width(dtype);
    // No value marks a type the codec does not know; a known type with too few bytes throws
    // instead.
    if (width == 0) return std::nullopt;
    if (size < width) throw std::runtime_error(fmt::format("{} needs {} bytes, the field has {}", dtype, width, size));
    const std::uint64_t u = get_le(raw, width);
    // The narrow signed cast restores the sign: FF reads as -1, where the unsigned value would be
    // 255.
    if (dtype == "SINT") return Json(static_cast<std::int64_t>(static_cast<std::int8_t>(u)));
    if (dtype == "INT") return Json(static_cast<std::int64_t>(static_cast<std::int16_t>(u)));
    if (dtype == "DINT") return Json(static_cast<std::int64_t>(static_cast<std::int32_t>(u)));
    if (dtype == "REAL") {
        float f;
        const auto u32 = static_cast<std::uint32_t>(u);
        // Copies the bit pattern; a cast would convert the integer's value instead.
        std::memcpy(&f, &u32, 4);
        return Json(static_cast<double>(f));
    }
    double d;
    std::memcpy(&d, &u, 8);
    return Json(d);
}

// The result's size follows the type: one byte for BOOL, the type's width for numbers whatever the
// length says, and the full length for STRING. Callers therefore check the assembly's end against
// out.size(), not against the length.
void _encode_into(std::vector<std::uint8_t>& out, std::string_view dtype, std::uint32_t length, const Json& value,
                  std::optional<std::uint32_t> bit, const std::uint8_t* existing, std::size_t existing_size) {
    out.clear();
    if (dtype == "BOOL") {
        const bool on = truthy(value);
        const unsigned byte0 = existing_size ? existing[0] : 0;
        unsigned result = on ? 1 : 0;
        if (bit) {
            // Keeps the neighbouring bits of the existing byte: 0x05 with bit 1 set becomes 0x07,
            // and with bit 0 cleared 0x04. Clearing a bit past 7 leaves the byte as it was, while
            // setting one throws.
            const std::uint64_t mask = *bit < 63 ? (std::uint64_t{1} << *bit) : 0;
            if (on && (*bit >= 8)) throw std::runtime_error(fmt::format("bit {} does not fit one byte", *bit));
            result = on ? static_cast<unsigned>(byte0 | mask) : static_cast<unsigned>(byte0 & ~mask & 0xFF);
        }
        out.push_back(static_cast<std::uint8_t>(result));
        return;
    }
    if (dtype == "STRING") {
        const std::string text = text_of(value);
        // The cut counts bytes, not characters. "ABC" in a 5-byte field is padded to 41 42 43 00
        // 00; text that fills the field gets no closing zero.
        const std::size_t n = std::min<std::size_t>(text.size(), length);
        out.assign(text.begin(), text.begin() + static_cast<long>(n));
        out.resize(length, 0);
        return;
    }
    const std::size_t width = numeric_width(dtype);
    if (width == 0) {
        out.assign(length, 0);
        return;
    }
    if (dtype == "REAL" || dtype == "LREAL") {
        const double d = real_value(value, dtype);
        if (dtype == "REAL") {
            // Only finite values are refused here; infinity and NaN have a float form and pass.
            if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
                throw std::runtime_error(fmt::format("{} is out of range for REAL", d));
            const float f = static_cast<float>(d);
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            put_le(out, u, 4);
        } else {
            std::uint64_t u;
            std::memcpy(&u, &d, 8);
            put_le(out, u, 8);
        }
        return;
    }
    const std::int64_t v = integer_value(value, dtype);
    // The largest value below the sign bit: width 1 gives -128..127, width 2 gives -32768..32767.
    const std::int64_t hi = (std::int64_t{1} << (8 * width - 1)) - 1;
    const std::int64_t lo = -hi - 1;
    if (v < lo || v > hi) throw std::runtime_error(fmt::format("{} is out of range for {} ({}..{})", v, dtype, lo, hi));
    // The range check makes the low bytes enough, negative values included: -2 as INT becomes FE
    // FF.
    put_le(out, static_cast<std::uint64_t>(v), width);
}

std::vector<std::uint8_t> _encode(std::string_view dtype, std::uint32_t length, const Json& value,
                                  std::optional<std::uint32_t> bit, const std::uint8_t* existing,
                                  std::size_t existing_size) {
    std::vector<std::uint8_t> out;
    _encode_into(out, dtype, length, value, bit, existing, existing_size);
    return out;
}

}  // namespace enip

// Any of bits 8 to 11 is a fault by itself; otherwise the extended status in bits 4 to 7 decides.
// 0x0100 and 0x0050 are faulted, 0x0030 is not.
bool status_faulted(std::int64_t status) {
    if ((status & 0x0F00) != 0) return true;
    const std::int64_t extended = (status >> 4) & 0x0F;
    return extended == 2 || extended == 5;
}

// 0x0160 gives "0x0160 (extended status 6; minor recoverable fault)". Several fault bits are
// listed from bit 8 upwards.
std::string _describe_status(std::int64_t status) {
    static constexpr const char* names[4] = {"minor recoverable fault", "minor unrecoverable fault",
                                              "major recoverable fault", "major unrecoverable fault"};
    std::string text = fmt::format("0x{:04X} (extended status {}", status, (status >> 4) & 0x0F);
    std::string faults;
    for (int b = 0; b < 4; ++b) {
        if ((status & (0x0100 << b)) == 0) continue;
        if (!faults.empty()) faults += ", ";
        faults += names[b];
    }
    if (!faults.empty()) text += "; " + faults;
    return text + ")";
}

namespace {
void chain_into(const std::exception& e, std::vector<std::string>& parts) {
    // Bounds both the recursion and the message to five causes; deeper ones are dropped.
    if (parts.size() >= 5) return;
    const std::string what = e.what();
    parts.push_back(what.empty() ? std::string("error") : what);
    try {
        // Does nothing when no cause is nested, which ends the chain. A cause not derived from
        // std::exception ends it too, without a text.
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        chain_into(cause, parts);
    } catch (...) {
    }
}
}  // namespace

// The outermost error comes first, as in "connect failed <- timed out".
std::string _error_chain(const std::exception& error) {
    std::vector<std::string> parts;
    chain_into(error, parts);
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += " <- ";
        out += p;
    }
    return out;
}

}  // namespace velquor
