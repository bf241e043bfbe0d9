/*
 * Converts the text of literal tokens to values, and plain text back to a string literal. The
 * functions share no state and expect text in the form the lexer accepts. Out-of-range input is
 * reported differently by each: durations throw std::out_of_range, integers give an empty
 * optional, and reals become infinity or zero.
 */
#include "logic/st/st_literals.h"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace velquor::logic {

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Adds a*b to total; false on overflow.
bool add_product(std::int64_t& total, std::int64_t a, std::int64_t b) {
    // When only the addition overflows, total is left holding the wrapped sum, so a caller must
    // drop it after false.
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return false;
    return !__builtin_add_overflow(total, product, &total);
}

}  // namespace

// Adds up the parts, so T#1H30M gives 3600000 + 1800000 = 5400000. The prefix may be missing.
std::int64_t time_lit_to_millis(std::string_view text) {
    std::string_view body = text;
    if (text.size() >= 2 && ascii_upper(text[0]) == 'T' && text[1] == '#') body = text.substr(2);
    std::int64_t total = 0;
    std::size_t i = 0;
    while (i < body.size()) {
        if (!is_digit(body[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < body.size() && is_digit(body[j])) ++j;
        // A run of digits without a unit after it belongs to no part (and neither does any
        // shorter run inside it, which is followed by a digit).
        std::int64_t unit_ms = 0;
        std::size_t unit_len = 0;
        if (j < body.size()) {
            const char u = ascii_upper(body[j]);
            // MS goes before M, or 5MS would count as five minutes.
            if (u == 'M' && j + 1 < body.size() && ascii_upper(body[j + 1]) == 'S') unit_ms = 1, unit_len = 2;
            else if (u == 'D') unit_ms = 86400000, unit_len = 1;
            else if (u == 'H') unit_ms = 3600000, unit_len = 1;
            else if (u == 'M') unit_ms = 60000, unit_len = 1;
            else if (u == 'S') unit_ms = 1000, unit_len = 1;
        }
        if (unit_len == 0) {
            i = j;
            continue;
        }
        // Empty when the digits alone exceed 64 bits, before the unit is applied.
        const auto count = integer_literal_value(body.substr(i, j - i));
        if (!count || !add_product(total, *count, unit_ms))
            throw std::out_of_range("duration exceeds the 64-bit range");
        i = j + unit_len;
    }
    return total;
}

// The whole text must be used up, so an empty text, "12a" and 9223372036854775808 all give
// nullopt.
std::optional<std::int64_t> integer_literal_value(std::string_view digits) {
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

double real_literal_value(std::string_view text) {
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // On a range error from_chars leaves value unchanged and does not tell too large from too
    // small, hence the scan below.
    if (ec == std::errc()) return value;
    // Out of range: decide between overflow and underflow from the decimal exponent of the first
    // significant digit.
    std::int64_t exponent = 0;
    bool seen_digit = false;
    bool after_point = false;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        const char c = text[i];
        if (c == '.') {
            after_point = true;
        } else if (!seen_digit && c == '0') {
            // Zeros before the first significant digit count only after the point: 0.001 ends at
            // exponent -3, while 123.0 ends at 2.
            if (after_point) --exponent;
        } else if (!seen_digit) {
            seen_digit = true;
            if (after_point) --exponent;
        } else if (!after_point) {
            ++exponent;
        }
    }
    if (i < text.size()) {
        std::int64_t e = 0;
        std::string_view rest = text.substr(i + 1);
        const bool negative = !rest.empty() && rest[0] == '-';
        if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
        const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), e);
        // from_chars leaves e at 0 when the exponent itself does not fit, so the cap must cover
        // that case too. It also keeps the sum below from overflowing.
        if (r.ec != std::errc() || e > 1'000'000'000) e = 1'000'000'000;  // absurdly long
        exponent += negative ? -e : e;
    }
    // The sign is enough, as out-of-range values lie far from exponent 0: 123.0E400 has 402 and
    // gives infinity, 0.001E-400 has -403 and gives 0.
    return (seen_digit && exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
}

// Adds no outer quotes. text must not be a view into out, whose buffer may move as it grows.
void append_st_string_body(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    for (const char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
}

// Turns it's into 'it''s'; string_literal_value reverses this.
std::string st_string_literal(std::string_view text) {
    std::string out = "'";
    append_st_string_body(out, text);
    out += '\'';
    return out;
}

// Drops the first and last characters without checking that they are quotes; a token shorter than
// two characters gives an empty string. The token '''' gives a single quote.
std::string string_literal_value(std::string_view token) {
    const std::string_view inside = token.size() >= 2 ? token.substr(1, token.size() - 2) : std::string_view();
    std::string out;
    out.reserve(inside.size());
    for (std::size_t i = 0; i < inside.size(); ++i) {
        out += inside[i];
        // The lexer ends a literal at a lone quote, so a quote inside is always one of a pair.
        if (inside[i] == '\'' && i + 1 < inside.size() && inside[i + 1] == '\'') ++i;
    }
    return out;
}

}  // namespace velquor::logic
