#include "core/bit_tags.h"

#include <stdexcept>
#include <string>

#include "core/address_utils.h"
#include "core/tag_value.h"

namespace velquor {

bool extract_bit(const Json& raw_value, std::int64_t bit_index) {
    if (bit_index < 0) return false;
    const auto v = value_to_int(raw_value);
    if (!v) return false;
    // Above the 64 bits every bit equals the sign bit.
    if (bit_index >= 63) return *v < 0;
    return ((*v >> bit_index) & 1) != 0;
}

std::int64_t wrap_signed(std::int64_t value, int width) {
    if (width <= 0 || width > 64) throw std::out_of_range("bit width " + std::to_string(width) + " is out of range");
    if (width == 64) return value;
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    std::uint64_t u = static_cast<std::uint64_t>(value) & mask;
    if (u & (std::uint64_t{1} << (width - 1))) u |= ~mask;
    return static_cast<std::int64_t>(u);
}

std::int64_t apply_bit(const Json& current_full_value, std::int64_t bit_index, bool bit_value,
                       std::string_view source_data_type) {
    const std::optional<int> width = bit_width(source_data_type);
    const std::int64_t limit = width ? *width : 63;
    if (bit_index < 0 || bit_index >= limit) {
        throw std::out_of_range("bit index " + std::to_string(bit_index) + " is out of range" +
                                (width ? " for " + std::string(source_data_type) : std::string()));
    }
    const std::int64_t current = value_to_int(current_full_value).value_or(0);
    const std::int64_t mask = std::int64_t{1} << bit_index;
    const std::int64_t result = bit_value ? (current | mask) : (current & ~mask);
    return width ? wrap_signed(result, *width) : result;
}

}  // namespace velquor
