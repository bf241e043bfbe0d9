#pragma once
// MELSEC device addresses as a tag's plc_address holds them on a Mitsubishi PLC: "D100",
// "D100:DINT", "D200:REAL", "M0", "X17", "D100.3" (bit 3 of D100), "D100:STRING[20]". Parsing,
// the canonical text, array stepping and the head-device text of the MC protocol client. Pure
// functions over constant tables; safe from any thread. The Mitsubishi driver and the GX Works3
// tag importer share them, so both agree on one notation.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velquor {

// A text that is no Mitsubishi device address; what() is the reason, beginning with the address
// in single quotes.
class MelsecAddressError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct MelsecAddress {
    std::string device;           // canonical device name, upper case, aliases resolved ("TS" for "T")
    std::int64_t number = 0;      // the device number, whatever base it was written in
    bool is_bit = false;          // a bit device (M, X, TS ...)
    std::string word_type = "INT";  // INT, DINT, REAL, LREAL or STRING; INT on bit devices and bits of words
    std::optional<int> bit;       // the bit of a word, for the ".bit" form
    int length = 0;               // STRING length in characters (1-255); 0 for every other type

    // 16-bit device words the value occupies: length/2 + 1 for STRING (as GX Works3 reserves for
    // a STRING(n) label), else 1, 2, 2, 4 for INT, DINT, REAL, LREAL.
    int words() const;

    bool operator==(const MelsecAddress&) const = default;
};

struct MelsecAddressHash {
    std::size_t operator()(const MelsecAddress& a) const noexcept;
};

inline constexpr std::array<std::string_view, 17> BIT_DEVICES{"STS", "STC", "SM", "SB", "DX", "DY", "TS", "TC", "CS",
                                                              "CC",  "X",   "Y",  "M",  "L",  "F",  "V",  "B"};
inline constexpr std::array<std::string_view, 10> WORD_DEVICES{"STN", "SD", "SW", "TN", "CN", "ZR", "D", "W", "R", "Z"};
inline constexpr std::array<std::string_view, 8> HEX_DEVICES{"X", "Y", "B", "W", "SB", "SW", "DX", "DY"};
inline constexpr int DEFAULT_STRING_LENGTH = 32;

// Words of a word type; 1 for a type without an entry.
int word_type_size(std::string_view word_type);

// 8 for X and Y when `xy_octal`, 16 for the hexadecimal devices, else 10.
int device_base(std::string_view device, bool xy_octal);

// Trims and upper-cases `addr`, then reads it whole. Throws MelsecAddressError.
MelsecAddress parse_address(std::string_view addr, bool xy_octal = false);

// parse_address, telling also whether a STRING length was written in the text (a plain
// "D100:STRING" gets the default length).
struct ParsedMelsecAddress {
    MelsecAddress address;
    bool length_written = false;
};
ParsedMelsecAddress parse_address_detail(std::string_view addr, bool xy_octal = false);

// The canonical text, the inverse of parse_address: D100, D100:DINT, D100.A, D100:STRING[20], X17.
std::string format_address(const MelsecAddress& a, bool xy_octal = false);

// Element `index` of an array that starts at `a`: one point per element on a bit device, `words`
// per element on a word device (a bit of a word steps whole words).
MelsecAddress offset_address(const MelsecAddress& a, std::int64_t index);

// The head-device text of the MC protocol client, which reads the number in a base of its own
// per device and wants it to begin with a digit: base 16 gives "B01F", 8 octal digits, others
// decimal ("D100").
std::string format_for_mc_client(std::string_view device, std::int64_t number, int client_base);

}  // namespace velquor
