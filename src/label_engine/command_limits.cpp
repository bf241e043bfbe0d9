/*
 * Checks the numbers of a label against a table of ranges and either returns them or throws
 * SpecError with a message built from the row. The command_* functions differ in how they obtain
 * the number: whole fields and millimetre lengths are first converted to an integer and then pass
 * through command_value, while command_mm compares a double directly. All of them find their row
 * through command_number, so a number needs a row in TABLE before it can be checked. Nothing here
 * changes after start-up.
 */
#include "label_engine/command_limits.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/py_number.h"
#include "label_engine/label_errors.h"
#include "label_engine/spec_values.h"
#include "label_engine/units.h"

namespace velquor::label {
namespace {

constexpr auto ZPL = PrinterLanguage::zpl;
constexpr auto TSPL = PrinterLanguage::tspl;
// The farthest dot either language addresses: ZPL II's positions and sizes stop at 32000.
constexpr double DOTS = 32000;

// The ranges are those of the ZPL II and TSPL programming manuals. Where a manual leaves the top
// to the model, the fastest model's value is used (print speed), so that no printer is refused a
// value it takes. Label printers have 152 to 600 dpi; 100 to 1200 is far on either side.
const std::vector<CommandNumber> TABLE = {
    {ZPL, "dpi", 0, "resolution", 100, 1200, "dpi", false},
    {ZPL, "~SD", 0, "darkness", 0, 30, "", true},
    {ZPL, "^PW", 0, "label width", 2, DOTS, "dots", true},
    {ZPL, "^LL", 0, "label length", 1, DOTS, "dots", true},
    {ZPL, "^LH", 0, "label home x", 0, DOTS, "dots", true},
    {ZPL, "^LH", 1, "label home y", 0, DOTS, "dots", true},
    {ZPL, "^PR", 0, "print speed", 1, 14, "inches per second", true},
    {ZPL, "^LT", 0, "label top", -120, 120, "dots", true},
    {ZPL, "^FO", 0, "field origin x", 0, DOTS, "dots", true},
    {ZPL, "^FO", 1, "field origin y", 0, DOTS, "dots", true},
    {ZPL, "^A0", 1, "character height", 10, DOTS, "dots", true},
    {ZPL, "^A0", 2, "character width", 10, DOTS, "dots", true},
    {ZPL, "^BY", 0, "module width", 1, 10, "dots", true},
    {ZPL, "^BC", 1, "bar code height", 1, DOTS, "dots", true},
    {ZPL, "^BE", 1, "bar code height", 1, DOTS, "dots", true},
    {ZPL, "^BQ", 1, "QR code model", 1, 2, "", true},
    {ZPL, "^BQ", 2, "QR code magnification", 1, 10, "", true},
    // A side under the thickness is drawn as a line of that thickness.
    {ZPL, "^GB", 0, "box width", 0, DOTS, "dots", true},
    {ZPL, "^GB", 1, "box height", 0, DOTS, "dots", true},
    {ZPL, "^GB", 2, "border thickness", 1, DOTS, "dots", true},
    {ZPL, "^PQ", 0, "quantity", 1, 99999999, "", true},
    {ZPL, "end", 0, "element end across", 0, DOTS, "dots", false},
    {ZPL, "end", 1, "element end down", 0, DOTS, "dots", false},

    {TSPL, "dpi", 0, "resolution", 100, 1200, "dpi", false},
    // About 5.3 m, 32000 dots at 152 dpi: longer than any label roll's label.
    {TSPL, "SIZE", 0, "label width", 1, 5000, "mm", true},
    {TSPL, "SIZE", 1, "label length", 1, 5000, "mm", true},
    {TSPL, "GAP", 0, "gap", 0, 25.4, "mm", true},
    {TSPL, "GAP", 1, "gap offset", 0, 25.4, "mm", true},
    {TSPL, "OFFSET", 0, "feed offset", -25.4, 25.4, "mm", true},
    {TSPL, "SET CUTTER", 1, "labels per cut", 0, 65535, "", true},
    {TSPL, "DIRECTION", 0, "direction", 0, 1, "", true},
    {TSPL, "DENSITY", 0, "density", 0, 15, "", true},
    {TSPL, "SPEED", 0, "print speed", 1, 18, "inches per second", true},
    // Positions may lie off the label on the home side: the printer clips what falls outside.
    {TSPL, "TEXT", 0, "text x", -DOTS, DOTS, "dots", true},
    {TSPL, "TEXT", 1, "text y", -DOTS, DOTS, "dots", true},
    {TSPL, "TEXT", 3, "rotation", 0, 270, "degrees", true},
    {TSPL, "TEXT", 4, "font multiplier across", 1, 10, "", true},
    {TSPL, "TEXT", 5, "font multiplier down", 1, 10, "", true},
    {TSPL, "BARCODE", 0, "bar code x", -DOTS, DOTS, "dots", true},
    {TSPL, "BARCODE", 1, "bar code y", -DOTS, DOTS, "dots", true},
    {TSPL, "BARCODE", 3, "bar code height", 1, DOTS, "dots", true},
    {TSPL, "BARCODE", 4, "human readable", 0, 3, "", true},
    {TSPL, "BARCODE", 5, "rotation", 0, 270, "degrees", true},
    {TSPL, "BARCODE", 6, "narrow bar width", 1, 10, "dots", true},
    {TSPL, "BARCODE", 7, "wide bar width", 1, 20, "dots", true},
    {TSPL, "QRCODE", 0, "QR code x", -DOTS, DOTS, "dots", true},
    {TSPL, "QRCODE", 1, "QR code y", -DOTS, DOTS, "dots", true},
    {TSPL, "QRCODE", 3, "cell width", 1, 10, "dots", true},
    {TSPL, "QRCODE", 5, "rotation", 0, 270, "degrees", true},
    {TSPL, "BOX", 0, "box x", -DOTS, DOTS, "dots", true},
    {TSPL, "BOX", 1, "box y", -DOTS, DOTS, "dots", true},
    {TSPL, "BOX", 2, "box end x", -DOTS, DOTS, "dots", true},
    {TSPL, "BOX", 3, "box end y", -DOTS, DOTS, "dots", true},
    {TSPL, "BOX", 4, "line thickness", 1, DOTS, "dots", true},
    {TSPL, "BAR", 0, "bar x", -DOTS, DOTS, "dots", true},
    {TSPL, "BAR", 1, "bar y", -DOTS, DOTS, "dots", true},
    {TSPL, "BAR", 2, "bar width", 0, DOTS, "dots", true},
    {TSPL, "BAR", 3, "bar height", 0, DOTS, "dots", true},
    {TSPL, "PRINT", 0, "label sets", 1, 999999999, "", true},
    {TSPL, "PRINT", 1, "copies per set", 1, 999999999, "", true},
    {TSPL, "size", 0, "box width", 0, DOTS, "dots", false},
    {TSPL, "size", 1, "box height", 0, DOTS, "dots", false},
    {TSPL, "end", 0, "element end across", -DOTS, DOTS, "dots", false},
    {TSPL, "end", 1, "element end down", -DOTS, DOTS, "dots", false},
};

// Writes a range limit as a person would: 32000 comes out as "32000" without a decimal part, while
// 25.4 goes through py_float_repr. The 1e18 bound keeps the cast inside what a 64-bit integer can
// hold.
std::string number_text(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e18) return std::to_string(static_cast<std::int64_t>(v));
    return py_float_repr(v);
}

// The subject of "takes" in a refusal. The rows "dpi", "end" and "size" name no real command, so
// the text speaks of a printer instead; "dpi" reads the same for both languages.
std::string command_text(const CommandNumber& row) {
    if (row.command == "dpi") return "a label printer";
    if (row.command == "end" || row.command == "size")
        return row.language == ZPL ? "a ZPL II printer" : "a TSPL printer";
    return std::string(row.command);
}

// Builds the message and throws, so callers need no branch after it. For a dpi of 50 it reads:
// 'dpi' is past what a label printer prints: resolution 50 dpi, where a label printer takes 100 to
// 1200.
[[noreturn]] void refuse(const CommandNumber& row, const std::string& value, std::string_view field,
                         const std::string& given) {
    std::string text = "'" + std::string(field) + "' is past what a label printer prints: ";
    // What the label held is told only when it differs from the checked number, which avoids "50
    // gives resolution 50".
    if (!given.empty() && given != value) text += given + " gives ";
    text += std::string(row.meaning) + " " + value;
    if (!row.unit.empty()) text += " " + std::string(row.unit);
    text += ", where " + command_text(row) + " takes " + number_text(row.min) + " to " + number_text(row.max);
    throw SpecError(text);
}

}  // namespace

// The table lives as long as the program, so callers may keep references to its rows.
const std::vector<CommandNumber>& command_numbers() { return TABLE; }

// All three keys must match, and case counts: "SIZE" is the page command in millimetres, "size"
// the derived box size in dots. The language matters too, since "end" starts at 0 for ZPL but at
// -32000 for TSPL.
const CommandNumber& command_number(PrinterLanguage language, std::string_view command, int parameter) {
    for (const CommandNumber& row : TABLE)
        if (row.language == language && row.command == command && row.parameter == parameter) return row;
    // A missing row is a mistake in the calling code, not in the label, hence logic_error rather
    // than the SpecError used for bad values.
    throw std::logic_error("no printer command limit for " + std::string(command) + " parameter " +
                           std::to_string(parameter));
}

std::int64_t command_value(PrinterLanguage language, std::string_view command, int parameter, std::int64_t value,
                           std::string_view field, const std::string& given) {
    const CommandNumber& row = command_number(language, command, parameter);
    // Both limits are inclusive. A double holds integers exactly up to 2^53, far above the largest
    // limit in the table, so rounding of a huge value cannot bring it back into range.
    const auto v = static_cast<double>(value);
    if (v < row.min || v > row.max) refuse(row, std::to_string(value), field, given);
    return value;
}

double command_mm(PrinterLanguage language, std::string_view command, int parameter, double mm, std::string_view field) {
    const CommandNumber& row = command_number(language, command, parameter);
    // Written as a negated "inside" test so that NaN, which fails every comparison, is refused
    // too. The empty last argument leaves the "gives" part out of the message.
    if (!(mm >= row.min && mm <= row.max)) refuse(row, py_float_repr(mm), field, {});
    return mm;
}

std::int64_t command_dots(PrinterLanguage language, std::string_view command, int parameter, const Json& mm,
                          std::int64_t dpi, std::string_view field, std::int64_t at_least) {
    // The floor is applied before the range check, so a length that converts to 0 dots passes a
    // row starting at 1 when at_least is 1. The upper limit still holds, and the default floor
    // changes nothing. The field is copied into a string because mm_to_dots takes a C string and a
    // string_view need not end in a null.
    const std::int64_t dots = std::max(at_least, mm_to_dots(mm, dpi, std::string(field).c_str()));
    // The length and resolution go along as the given text, so a refusal shows the user's
    // millimetres beside the dots they became.
    return command_value(language, command, parameter, dots, field,
                         text_form(mm) + " mm at " + std::to_string(dpi) + " dpi");
}

std::int64_t command_whole(PrinterLanguage language, std::string_view command, int parameter, const Json& value,
                           std::string_view field) {
    // The label's own spelling is passed on beside the converted number, so a field written as
    // 1e+15 can be recognised in the message.
    return command_value(language, command, parameter, whole_number(value, field), field, text_form(value));
}

// A label without the field gets 203. command_dots does not check the dpi it receives, so the
// resolution should come from here before any length is converted.
std::int64_t label_dpi(PrinterLanguage language, const Json& spec) {
    return command_whole(language, "dpi", 0, field_or(spec, "dpi", 203), "dpi");
}

}  // namespace velquor::label
