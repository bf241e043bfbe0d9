/*
 * Steps a PLC address to another element of an array by rewriting the one number in its text that
 * moves. increment_plc_address offers the base to one parser per syntax; each walks a Cursor along
 * the text and returns nullopt unless the whole text matches, so that the next can try. Numbers
 * are converted only after a full match, so malformed text ends in the "[index]" fallback and not
 * in an exception. The size tables supply the bytes that the S7 and byte-buffer forms step by.
 */
#include "core/address_utils.h"

#include <stdexcept>

#include "core/tag_value.h"

namespace velquor {

namespace {

template <std::size_t N>
std::optional<int> lookup(const std::array<TypeSize, N>& table, std::string_view data_type) {
    for (const auto& row : table) {
        if (row.data_type == data_type) return row.size;
    }
    return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Only `a` is folded, so `upper` must already be in capitals or nothing matches.
bool iequals(std::string_view a, std::string_view upper) { return upper_ascii(a) == upper; }

// A small cursor over the address text; each reader consumes what it matched.
struct Cursor {
    // A view of the caller's text: the pieces the readers return point into it and must not
    // outlive it.
    std::string_view s;
    std::size_t pos = 0;

    bool at_end() const { return pos == s.size(); }
    bool lit(char c) {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Takes the longest run of digits. With none it returns nullopt and leaves pos alone, so an
    // empty number never reaches number().
    std::optional<std::string_view> digits() {
        const std::size_t b = pos;
        while (pos < s.size() && is_digit(s[pos])) ++pos;
        if (pos == b) return std::nullopt;
        return s.substr(b, pos - b);
    }
    std::optional<std::string_view> word() {
        const std::size_t b = pos;
        while (pos < s.size() && is_word(s[pos])) ++pos;
        if (pos == b) return std::nullopt;
        return s.substr(b, pos - b);
    }
    // Steps over the separator too. The piece may be empty, as for ":5"; a missing separator
    // leaves pos where it was.
    std::optional<std::string_view> until(char sep) {
        const std::size_t e = s.find(sep, pos);
        if (e == std::string_view::npos) return std::nullopt;
        std::string_view out = s.substr(pos, e - pos);
        pos = e + 1;
        return out;
    }
};

std::int64_t number(std::string_view digits) {
    // Read as a decimal integer, so leading zeros are not kept once the number is stepped.
    const auto v = int_from_text(digits);
    if (!v) throw std::out_of_range("address number " + std::string(digits) + " is out of range");
    return *v;
}

std::int64_t step(std::int64_t start, std::int64_t index, std::int64_t size) {
    std::int64_t product = 0, sum = 0;
    // Both operations are checked because signed overflow is undefined in C++. Start 10, index 3
    // and size 4 give 22.
    if (__builtin_mul_overflow(index, size, &product) || __builtin_add_overflow(start, product, &sum)) {
        throw std::out_of_range("stepped address is out of range");
    }
    return sum;
}

// "(HR|IR|CO|DI):(\d+)"
std::optional<std::string> modbus_form(std::string_view base, std::int64_t index) {
    Cursor c{base};
    const auto kind = c.until(':');
    if (!kind || !(iequals(*kind, "HR") || iequals(*kind, "IR") || iequals(*kind, "CO") || iequals(*kind, "DI"))) {
        return std::nullopt;
    }
    const auto reg = c.digits();
    if (!reg || !c.at_end()) return std::nullopt;
    // Registers step by one per element, and the kind keeps its spelling: "hr:007" with index 2
    // becomes "hr:9".
    return std::string(*kind) + ":" + std::to_string(step(number(*reg), index, 1));
}

// "(DB\d+)\.(\d+)\.(\w+)(\.(\d+))?"
std::optional<std::string> s7_form(std::string_view base, std::int64_t index) {
    if (base.size() < 2 || !iequals(base.substr(0, 2), "DB")) return std::nullopt;
    Cursor c{base, 2};
    if (!c.digits()) return std::nullopt;
    // Cut before the dot is consumed, so the block is just "DB1", in the letter case it was
    // written in.
    const std::string_view block = base.substr(0, c.pos);
    if (!c.lit('.')) return std::nullopt;
    const auto offset = c.digits();
    if (!offset || !c.lit('.')) return std::nullopt;
    const auto type = c.word();
    if (!type) return std::nullopt;
    std::optional<std::string_view> bit;
    if (c.lit('.')) {
        bit = c.digits();
        if (!bit) return std::nullopt;
    }
    if (!c.at_end()) return std::nullopt;
    const std::string utype = upper_ascii(*type);
    // Offsets count bytes: "DB1.0.REAL" with index 2 moves by 2 * 4 to "DB1.8.REAL". A type
    // without a table entry steps by 4.
    const int size = s7_type_size(utype).value_or(4);
    std::string out = std::string(block) + "." + std::to_string(step(number(*offset), index, size)) + "." + utype;
    // The bit is copied as written; only the byte offset moves, so "DB1.0.BOOL.3" with index 2
    // becomes "DB1.2.BOOL.3".
    if (bit) out += "." + std::string(*bit);
    return out;
}

// "<area>:(\d+):(\d+):(\w+)(:(\d+))?" after the area prefix has been matched.
std::optional<std::string> buffer_form(std::string_view prefix, Cursor c, std::int64_t index) {
    const auto offset = c.digits();
    if (!offset || !c.lit(':')) return std::nullopt;
    const auto length = c.digits();
    if (!length || !c.lit(':')) return std::nullopt;
    const auto type = c.word();
    if (!type) return std::nullopt;
    std::optional<std::string_view> bit;
    if (c.lit(':')) {
        bit = c.digits();
        if (!bit) return std::nullopt;
    }
    if (!c.at_end()) return std::nullopt;
    const std::string utype = upper_ascii(*type);
    const std::int64_t len = number(*length);
    const auto type_size = raw_tcp_type_size(utype);
    // A type's own size wins over the written length. One without a table entry steps by that
    // length: "PB:10:20:STRING" with index 2 becomes "PB:50:20:STRING".
    const std::int64_t size = type_size ? *type_size : len;
    std::string out = std::string(prefix) + std::to_string(step(number(*offset), index, size)) + ":" +
                      std::to_string(len) + ":" + utype;
    if (bit) out += ":" + std::string(*bit);
    return out;
}

// "(PB|CB):..."
std::optional<std::string> raw_tcp_form(std::string_view base, std::int64_t index) {
    Cursor c{base};
    const auto area = c.until(':');
    if (!area || !(iequals(*area, "PB") || iequals(*area, "CB"))) return std::nullopt;
    // The cursor is handed over standing just past the colon. The prefix is rebuilt in capitals,
    // so "pb:" comes out as "PB:".
    return buffer_form(upper_ascii(*area) + ":", c, index);
}

// "EI:(IN|OUT|CFG):..."
std::optional<std::string> ei_form(std::string_view base, std::int64_t index) {
    Cursor c{base};
    const auto ei = c.until(':');
    if (!ei || !iequals(*ei, "EI")) return std::nullopt;
    const auto region = c.until(':');
    if (!region || !(iequals(*region, "IN") || iequals(*region, "OUT") || iequals(*region, "CFG"))) {
        return std::nullopt;
    }
    return buffer_form("EI:" + upper_ascii(*region) + ":", c, index);
}

}  // namespace

Json TypeRange::min_value() const {
    // Without the cast the bound would be a float, 1.0 and not 1 for BOOL.
    return integral ? Json(static_cast<std::int64_t>(minimum)) : Json(minimum);
}
Json TypeRange::max_value() const {
    return integral ? Json(static_cast<std::int64_t>(maximum)) : Json(maximum);
}

std::optional<TypeRange> type_range(std::string_view data_type) {
    for (const auto& row : TYPE_RANGE) {
        if (row.data_type == data_type) return row;
    }
    return std::nullopt;
}

std::optional<int> s7_type_size(std::string_view data_type) { return lookup(S7_TYPE_SIZE, data_type); }
std::optional<int> raw_tcp_type_size(std::string_view data_type) { return lookup(RAW_TCP_TYPE_SIZE, data_type); }
std::optional<int> bit_width(std::string_view data_type) { return lookup(BIT_WIDTH, data_type); }

std::string increment_plc_address(std::string_view base, std::int64_t index, std::string_view /*data_type*/) {
    // Element 0 keeps its text exactly, including leading zeros and lower case that the forms
    // below may rewrite.
    if (index == 0) return std::string(base);
    // The forms need different prefixes, so at most one can match and their order does not change
    // the result.
    if (auto r = modbus_form(base, index)) return *r;
    if (auto r = s7_form(base, index)) return *r;
    if (auto r = raw_tcp_form(base, index)) return *r;
    if (auto r = ei_form(base, index)) return *r;
    return std::string(base) + "[" + std::to_string(index) + "]";
}

}  // namespace velquor
