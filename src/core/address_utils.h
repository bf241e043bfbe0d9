#pragma once
// The tag data types, the per-type tables that editors, importers and drivers share, and the
// stepping of PLC addresses along an array tag. Pure functions, no state.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace velquor {

// The tag data types, in the order every data-type choice offers them.
inline constexpr std::array<std::string_view, 9> TAG_DATA_TYPES{
    "BOOL", "SINT", "INT", "DINT", "REAL", "LREAL", "STRING", "DATE_TIME", "UDT"};

// The widest range a tag of a numeric type can hold. Integral rows are whole numbers (exact in a
// double); the REAL bound is the double nearest to 3.4028235e+38.
struct TypeRange {
    std::string_view data_type;
    double minimum;
    double maximum;
    bool integral;

    // The bounds as tag values: integers for the integral rows, floats for REAL and LREAL.
    Json min_value() const;
    Json max_value() const;
};

inline constexpr std::array<TypeRange, 6> TYPE_RANGE{{
    {"BOOL", 0, 1, true},
    {"SINT", -128, 127, true},
    {"INT", -32768, 32767, true},
    {"DINT", -2147483648.0, 2147483647.0, true},
    {"REAL", -3.4028235e+38, 3.4028235e+38, false},
    {"LREAL", -1.7976931348623157e+308, 1.7976931348623157e+308, false},
}};

struct TypeSize {
    std::string_view data_type;
    int size;
};

// Bytes of one element in a Siemens data-block address.
inline constexpr std::array<TypeSize, 4> S7_TYPE_SIZE{{{"BOOL", 1}, {"INT", 2}, {"DINT", 4}, {"REAL", 4}}};
// Bytes of one element in a byte-buffer address (raw TCP and EtherNet/IP).
inline constexpr std::array<TypeSize, 6> RAW_TCP_TYPE_SIZE{
    {{"BOOL", 1}, {"SINT", 1}, {"INT", 2}, {"DINT", 4}, {"REAL", 4}, {"LREAL", 8}}};
// The integer types whose tags split into bit tags, with their number of bits.
inline constexpr std::array<TypeSize, 3> BIT_WIDTH{{{"SINT", 8}, {"INT", 16}, {"DINT", 32}}};

// Table lookups by exact (case-sensitive) type name; nullopt for a type without an entry.
std::optional<TypeRange> type_range(std::string_view data_type);
std::optional<int> s7_type_size(std::string_view data_type);
std::optional<int> raw_tcp_type_size(std::string_view data_type);
std::optional<int> bit_width(std::string_view data_type);

// The address of element `index` of an array whose element 0 sits at `base`, in the syntax the
// base is written in: Modbus "HR:40001", Siemens "DB1.0.REAL[.bit]", byte buffers
// "PB:0:4:REAL[:bit]" and EtherNet/IP "EI:IN:0:4:REAL[:bit]" step their number; any other text
// gets "[index]". `data_type` is not used: the step comes from the type inside the address.
// Throws std::out_of_range when a stepped number leaves the signed 64-bit range.
std::string increment_plc_address(std::string_view base, std::int64_t index, std::string_view data_type = {});

}  // namespace velquor
