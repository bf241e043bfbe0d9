#pragma once
// What each printer command takes: one table of the numbers the two label generators write (and
// the few they derive, such as the resolution and where an element ends), each with the range its
// command accepts. A value outside its range is refused naming the label field it came from, so no
// command a printer cannot take (^PW0, ^PR1000000000000000, a box ending past 32000 dots) is sent.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velquor::label {

enum class PrinterLanguage { zpl, tspl };

struct CommandNumber {
    PrinterLanguage language;
    // The command as written ("^FO", "TEXT", "SET CUTTER"), or for a number that is not written
    // itself: "dpi" (the resolution of every conversion), "end" (where an element ends: 0 across,
    // 1 down), "size" (a size written only as an end, TSPL's BOX).
    std::string_view command;
    int parameter;  // position among the command's comma-separated parameters, from 0
    std::string_view meaning;
    double min, max;
    std::string_view unit;  // "dots", "mm", "dpi", "" (a count or a setting)
    bool written;           // the number appears in the command stream as it is
};

// Every row of both languages.
const std::vector<CommandNumber>& command_numbers();
// The row of a command's parameter; std::logic_error when the table has none (a generator that
// writes a number the table does not know).
const CommandNumber& command_number(PrinterLanguage language, std::string_view command, int parameter);

// `value` when its row takes it; otherwise SpecError "'<field>' is past what a label printer
// prints: <given> gives <meaning> <value> <unit>, where <command> takes <min> to <max>". `given`
// says what the label held ("1e+15", "0.01 mm at 203 dpi"), or is empty.
std::int64_t command_value(PrinterLanguage language, std::string_view command, int parameter, std::int64_t value,
                           std::string_view field, const std::string& given = {});
// The same for a number written in millimetres (TSPL's page lines).
double command_mm(PrinterLanguage language, std::string_view command, int parameter, double mm, std::string_view field);
// The dots of the label's value `mm` at `dpi`, raised to `at_least`, then checked as command_value.
std::int64_t command_dots(PrinterLanguage language, std::string_view command, int parameter, const Json& mm,
                          std::int64_t dpi, std::string_view field,
                          std::int64_t at_least = std::numeric_limits<std::int64_t>::min());
// A whole-number field of the label checked as command_value.
std::int64_t command_whole(PrinterLanguage language, std::string_view command, int parameter, const Json& value,
                           std::string_view field);
// The label's resolution: `dpi` as a whole number (default 203), checked against its row.
std::int64_t label_dpi(PrinterLanguage language, const Json& spec);

}  // namespace velquor::label
