#pragma once
// Values of Structured Text literal tokens.
#include <cstdint>
#include <optional>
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

}  // namespace velquor::logic
