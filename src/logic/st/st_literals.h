#pragma once
// Values of Structured Text literal tokens.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velquor::logic {

// Milliseconds of a duration literal such as "T#1H30M". The text after a leading "T#" (any case;
// otherwise the whole text) is scanned for parts: decimal digits followed by a unit D, H, M, S or
// MS in any case, MS tried before M. Other characters are skipped, parts add up in any order and
// no part is limited to its unit's range; no part at all gives 0. Throws std::out_of_range when
// the total does not fit 64 bits.
std::int64_t time_lit_to_millis(std::string_view text);

// Decimal digits (leading zeros allowed) as an integer; nothing when beyond 64 bits.
std::optional<std::int64_t> integer_literal_value(std::string_view digits);

// A real literal's value (digits, optional fraction, optional exponent). A magnitude beyond the
// double range gives infinity and one below the smallest subnormal gives 0, as Python's float().
double real_literal_value(std::string_view text);

// The ST string literal whose value is `text`: the text between single quotes with each quote in
// it doubled. Every other byte, a line break or a dollar sign included, stands for itself. The
// one way a generator writes a text into ST.
std::string st_string_literal(std::string_view text);
// The same literal without its enclosing quotes, added to `out`.
void append_st_string_body(std::string& out, std::string_view text);

// The value of a string literal token (its text, quotes included): the inside with each doubled
// quote read as one.
std::string string_literal_value(std::string_view token);

}  // namespace velquor::logic
