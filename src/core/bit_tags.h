#pragma once
// Bit tags: one bit of an integer source tag (SINT, INT or DINT), read from the source word's
// value and written as a read-modify-write of it. Pure functions.
#include <cstdint>
#include <string_view>

#include "core/json.h"

namespace velquor {

// Bit `bit_index` (0 = least significant) of the value taken as a whole number (an integer, a
// boolean as 0/1, a float truncated toward zero, a text holding a whole decimal number), read
// in two's complement with the sign extended without limit. A value without a whole-number form
// and a negative bit index give false.
bool extract_bit(const Json& raw_value, std::int64_t bit_index);

// The source word with bit `bit_index` set or cleared, every other bit unchanged; a value
// without a whole-number form counts as 0.
//
// With `source_data_type` naming a type of BIT_WIDTH the result is the word as that signed type
// holds it: setting bit 15 of an INT 0 gives -32768, so the write path sends a value the type can
// take. Without one (or for another type) the result is not masked: bit 15 of 0 gives 32768.
//
// Throws std::out_of_range for a negative bit index, for one at or beyond the source type's
// width, and for bit 63 and above when no width applies (the result would not fit).
std::int64_t apply_bit(const Json& current_full_value, std::int64_t bit_index, bool bit_value,
                       std::string_view source_data_type = {});

// The value's low `width` bits read as a signed number of that width (width 1 to 64).
std::int64_t wrap_signed(std::int64_t value, int width);

}  // namespace velquor
