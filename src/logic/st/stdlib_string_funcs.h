#pragma once
// String and conversion functions of ST: lengths, joining, cutting and searching texts,
// deleting a stretch, pulling a value out of multi-line device text, and conversions between
// numbers, truth values and text (three text forms for REAL values).
//
// Lengths and positions count characters (code points), positions from 1. A window [a, b) of
// characters is clamped into the text, so bounds before the start or past the end are harmless.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "core/text_budget.h"
#include "logic/st/stdlib_functions.h"

namespace velquor::logic {

// LEN, CONCAT, MID, LEFT, RIGHT, FIND, DELETE, LINE_VALUE, SINT_TO_STRING, INT_TO_STRING,
// DINT_TO_STRING, REAL_TO_STRING, REAL_TO_STRING_FIX, REAL_TO_STRING_SCI, BOOL_TO_STRING,
// STRING_TO_INT, STRING_TO_DINT, STRING_TO_REAL.
extern const std::array<FunctionEntry, 18> STRING_FUNCS;

// The largest text the logic builds, in bytes of UTF-8: far beyond any device text, message or
// report line, and small enough that one line of logic repeated in a loop cannot take the
// machine's memory. A function whose result would be longer faults with TEXT_TOO_LONG.
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{1} << 20;
inline constexpr const char* TEXT_TOO_LONG = "text result longer than 1048576 bytes, the largest a text may be";

// The most all texts alive hold together (core/text_budget.h): the logic's own, the copies of those
// it writes to tags (TAG_TEXT_COPIES) and what the tag servers hold for their clients. A function
// whose result, or a write-back whose copies, would take the total past it faults with
// TEXTS_TOO_LARGE rather than take the machine's memory, whatever a loop keeps. The OPC UA
// clients' share of it (CLIENT_TEXT_SHARE) is never the logic's: the logic has OTHER_TEXT_BYTES.
using velquor::MAX_LIVE_TEXT_BYTES;
using velquor::OTHER_TEXT_BYTES;
using velquor::TAG_TEXT_COPIES;
using velquor::LIST_TEXT_COPIES;
using velquor::TEXTS_TOO_LARGE;

namespace detail {
inline thread_local bool t_room_refused = false;
}
// Whether this thread was refused room within the total since it last asked: such a failure
// depends on what all texts hold at the time, not on the call's arguments alone. Asked where a
// call has just failed; a refusal no one asked about makes the next failure look like one, which
// only costs that failure a second call.
inline bool room_refused_since_asked() noexcept { return std::exchange(detail::t_room_refused, false); }

// VALUE_ERROR with TEXT_TOO_LONG or TEXTS_TOO_LARGE where a text of `bytes` may not be built now.
ThrownAs text_room_told(std::size_t bytes, std::string* why);
// VALUE_ERROR with TEXTS_TOO_LARGE where `bytes` more would take the total past its bound.
ThrownAs total_room_told(std::size_t bytes, std::string* why);
// The same with `beside` bytes more alive than the texts count now (texts a caller stands in for).
ThrownAs text_room_beside_told(std::size_t bytes, std::size_t beside, std::string* why);

// REAL_TO_STRING: the fewest digits that identify the value. A value that is exactly a 32-bit
// float prints with the digits that identify that float (23.399999618530273 gives "23.4");
// whole numbers below 1e15 print without a fraction ("5"); other doubles print in full
// ("0.30000000000000004"); "inf", "-inf", "nan".
std::string real_to_string(double v);
// REAL_TO_STRING_FIX: exactly `decimals` (0..15) decimal places, rounding the digits of
// real_to_string half away from zero (2.675 gives "2.68"); "NaN", "INF", "-INF". Throws
// StValueError when the result needs more than 28 significant digits.
std::string real_to_string_fix(double v, int decimals = 2);
// REAL_TO_STRING_SCI: one digit before the point, `decimals` (0..15) after it, then "E", the
// exponent's sign and at least two digits ("5.68E+04").
std::string real_to_string_sci(double v, int decimals = 2);

}  // namespace velquor::logic
