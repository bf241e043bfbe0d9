/*
 * Builds small JSON label specs and files them in a map keyed by printer language, command and
 * parameter position, counted from 0. Two helpers make the specs, one setting page fields and the
 * other the fields of a single element, and the map builder uses them for every label. A test
 * walks the map, feeds each refused and taken label to the generator of the key's language, and
 * asks command_limit_field which field the refusal must name. The keys "dpi", "size" and "end"
 * stand for checked quantities rather than for printer commands.
 */
#pragma once
// For every row of the printer-command table: labels whose numbers fall just outside what the
// command takes (refused, naming the field) and, where one exists, a label at the edge it still
// takes. Rows a label cannot drive out of range (a constant, a clamp, a copy of another number)
// say why. Shared by the engine's table test and the HTTP routes' test.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "label_engine/command_limits.h"

namespace velquor::test {

// A case either refuses at least one label or says in `fixed` why none can be refused; the table
// test fails a case that has neither.
struct CommandLimitCase {
    std::vector<Json> refused;  // each refused with "'<field>' is past what a label printer prints"
    // Empty when the labels of one case fail on different fields; command_limit_field then works
    // the name out from each label.
    std::string field;
    std::vector<Json> taken;  // at the edges of the range
    std::string fixed;        // non-empty: why no label leaves the range

    // Needed because the map's operator[] creates an empty case before the braces on the right are
    // assigned to it.
    CommandLimitCase() = default;
    CommandLimitCase(std::vector<Json> r, std::string f, std::vector<Json> t = {})
        : refused(std::move(r)), field(std::move(f)), taken(std::move(t)) {}
    // Used for the fixed rows, which pass empty lists and an empty field ahead of their reason.
    CommandLimitCase(std::vector<Json> r, std::string f, std::vector<Json> t, std::string why)
        : refused(std::move(r)), field(std::move(f)), taken(std::move(t)), fixed(std::move(why)) {}
};

using CommandLimitKey = std::tuple<label::PrinterLanguage, std::string, int>;

// `extra` is applied after the 50 x 30 mm defaults, so a case can override the size as well as add
// settings.
inline Json limit_page(const Json& extra = Json::object()) {
    Json s{{"width_mm", 50}, {"height_mm", 30}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
}

// A label of one element at 1 mm, 1 mm with `extra` fields.
inline Json limit_element(const char* type, const Json& extra = Json::object()) {
    // The single "data" value serves every element type, so that a refusal comes from the number
    // under test. `extra` goes into the element and not the page: its width_mm is the width of a
    // box, not of the label.
    Json el{{"type", type}, {"x_mm", 1}, {"y_mm", 1}, {"data", "1"}};
    for (auto& [k, v] : extra.items()) el[k] = v;
    Json s = limit_page();
    s["elements"] = Json::array({el});
    return s;
}

inline std::map<CommandLimitKey, CommandLimitCase> command_limit_cases() {
    using label::PrinterLanguage;
    const auto Z = PrinterLanguage::zpl, T = PrinterLanguage::tspl;
    auto page = [](const Json& e) { return limit_page(e); };
    auto el = [](const char* type, const Json& e) { return limit_element(type, e); };
    // Assigning the same key twice would silently keep only the later case, so each row needs its
    // own key.
    std::map<CommandLimitKey, CommandLimitCase> c;
    // The resolution is limited alike for both languages: 100 and 1200 are taken, 99 and 1201
    // refused. The largest refused value does not fit in 32 bits.
    for (auto lang : {Z, T})
        c[{lang, "dpi", 0}] = {{page({{"dpi", 0}}), page({{"dpi", -203}}), page({{"dpi", 99}}), page({{"dpi", 1201}}),
                                page({{"dpi", 1000000000000LL}})},
                               "dpi",
                               {page({{"dpi", 100}}), page({{"dpi", 1200}})}};

    // ZPL II at the default 203 dpi: 4000 mm is 31969 dots, 4005 mm is 32008.
    c[{Z, "~SD", 0}] = {{}, "", {}, "darkness is clamped to 0..30"};
    // Millimetres are rounded to dots at 203 / 25.4, about 7.99 dots per mm. A width of 0.1 mm
    // gives 1 dot and is refused, while 0.25 mm gives 2 and is taken.
    c[{Z, "^PW", 0}] = {{page({{"width_mm", 0}}), page({{"width_mm", 0.1}}), page({{"width_mm", 4005}}),
                         page({{"width_mm", 1e12}})},
                        "width_mm",
                        {page({{"width_mm", 0.25}}), page({{"width_mm", 4000}})}};
    // The height may go down to a single dot: 0.125 mm is 0.999 dots and rounds to 1.
    c[{Z, "^LL", 0}] = {{page({{"height_mm", 0}}), page({{"height_mm", -30}}), page({{"height_mm", 4005}})},
                        "height_mm",
                        {page({{"height_mm", 0.125}}), page({{"height_mm", 4000}})}};
    c[{Z, "^LH", 0}] = {{}, "", {}, "label home is always 0,0"};
    c[{Z, "^LH", 1}] = {{}, "", {}, "label home is always 0,0"};
    c[{Z, "^PR", 0}] = {{page({{"speed", 0}}), page({{"speed", -1}}), page({{"speed", 15}}), page({{"speed", 1e15}})},
                        "speed",
                        {page({{"speed", 1}}), page({{"speed", 14}})}};
    c[{Z, "^LT", 0}] = {{}, "", {}, "label top is clamped to -120..120"};
    // ^FO takes no negative start, unlike the TSPL elements further down, where -1 mm is taken.
    c[{Z, "^FO", 0}] = {{el("text", {{"x_mm", -1}}), el("box", {{"x_mm", 4005}})}, "x_mm", {el("text", {{"x_mm", 0}})}};
    // -0.2 mm is used because it rounds to -2 dots; a value much nearer to zero would round to 0
    // and be taken.
    c[{Z, "^FO", 1}] = {{el("qrcode", {{"y_mm", -0.2}}), el("line", {{"y_mm", 4005}})}, "y_mm", {el("qrcode", {{"y_mm", 0}})}};
    // 1 mm rounds to 8 dots and is refused, 1.25 mm rounds to 10 and is taken.
    c[{Z, "^A0", 1}] = {{el("text", {{"font_size_mm", 1}}), el("text", {{"font_size_mm", 0.05}}),
                         el("text", {{"font_size_mm", 4005}}), el("text", {{"font_size_mm", -4}})},
                        "font_size_mm",
                        {el("text", {{"font_size_mm", 1.25}}), el("text", {{"font_size_mm", 20}})}};
    c[{Z, "^A0", 2}] = {{}, "", {}, "the character width is the height"};
    // 1.4 mm is 11 dots, one past the widest module, and 1.25 mm is 10. A module of 0 is taken as
    // well.
    c[{Z, "^BY", 0}] = {{el("barcode", {{"module_mm", 1.4}})}, "module_mm",
                        {el("barcode", {{"module_mm", 1.25}}), el("barcode", {{"module_mm", 0}})}};
    c[{Z, "^BC", 1}] = {{el("barcode", {{"height_mm", 0}}), el("barcode", {{"height_mm", 4005}})}, "height_mm",
                        {el("barcode", {{"height_mm", 0.125}})}};
    c[{Z, "^BE", 1}] = {{el("barcode", {{"height_mm", 0}, {"symbology", "ean13"}}),
                         el("barcode", {{"height_mm", -5}, {"symbology", "ean13"}})},
                        "height_mm",
                        {el("barcode", {{"height_mm", 0.125}, {"symbology", "ean13"}})}};
    c[{Z, "^BQ", 1}] = {{}, "", {}, "the QR code model is always 2"};
    c[{Z, "^BQ", 2}] = {{}, "", {}, "cell_size is clamped to 1..10"};
    // The box that is too wide starts at x 0, so its 32008 dots are over the limit by the size
    // alone and not by adding the start.
    c[{Z, "^GB", 0}] = {{el("box", {{"width_mm", -1}}), el("box", {{"x_mm", 0}, {"width_mm", 4005}}),
                         el("line", {{"length_mm", -1}})},
                        "",  // the field is the width or the length, named per label below
                        {el("box", {{"width_mm", 0}})}};
    c[{Z, "^GB", 1}] = {{el("box", {{"height_mm", -1}})}, "height_mm", {el("box", {{"height_mm", 0}})}};
    c[{Z, "^GB", 2}] = {{el("box", {{"x_mm", 0}, {"y_mm", 0}, {"thickness_mm", 4005}})}, "thickness_mm",
                        {el("box", {{"thickness_mm", 0}})}};
    // The limit is eight digits. A count of -3 is taken, and the test then checks that the number
    // written lies in range, so a negative count never reaches the stream.
    c[{Z, "^PQ", 0}] = {{page({{"copies", 100000000}}), page({{"copies", 1e15}})}, "copies",
                        {page({{"copies", 99999999}}), page({{"copies", -3}})}};
    // Start and size each under 32000 dots, the end far past it.
    c[{Z, "end", 0}] = {{el("box", {{"x_mm", 3999}, {"width_mm", 4000}}),
                         el("text", {{"x_mm", 3990}, {"font_size_mm", 20}, {"rotation", 90}})},
                        "",
                        {el("box", {{"x_mm", 2000}, {"width_mm", 2000}})}};
    // The bar code sets no height, so its default height alone carries the end from 31961 dots
    // past 32000. The taken box starts at 15984 dots and is as high again, ending at 31968.
    c[{Z, "end", 1}] = {{el("box", {{"y_mm", 3999}, {"height_mm", 4000}}), el("barcode", {{"y_mm", 3999}})}, "",
                        {el("box", {{"y_mm", 2000}, {"height_mm", 2000}})}};

    // TSPL: page lines in millimetres, elements in dots at 203 dpi.
    c[{T, "SIZE", 0}] = {{page({{"width_mm", 0}}), page({{"width_mm", -50}}), page({{"width_mm", 5001}}),
                          page({{"width_mm", 1e12}})},
                         "width_mm",
                         {page({{"width_mm", 1}}), page({{"width_mm", 5000}})}};
    // SIZE is written in millimetres, so the edges are 1 and 5000 mm whatever the resolution.
    c[{T, "SIZE", 1}] = {{page({{"height_mm", 0.5}}), page({{"height_mm", 5000.5}})}, "height_mm",
                         {page({{"height_mm", 5000}})}};
    // 25.4 mm is one inch, the largest gap taken; the feed offset below has the same bound in both
    // directions.
    c[{T, "GAP", 0}] = {{page({{"gap_mm", -1}}), page({{"gap_mm", 25.5}}), page({{"gap_mm", 1e9}})}, "gap_mm",
                        {page({{"gap_mm", 0}}), page({{"gap_mm", 25.4}})}};
    c[{T, "GAP", 1}] = {{}, "", {}, "the gap's offset is always 0"};
    c[{T, "OFFSET", 0}] = {{page({{"feed_offset_mm", 25.5}}), page({{"feed_offset_mm", -26}}),
                            page({{"feed_offset_mm", 1e9}})},
                           "feed_offset_mm",
                           {page({{"feed_offset_mm", -25.4}}), page({{"feed_offset_mm", 25.4}})}};
    c[{T, "SET CUTTER", 1}] = {{}, "", {}, "the cutter cuts every label"};
    c[{T, "DIRECTION", 0}] = {{}, "", {}, "the direction is always 1"};
    c[{T, "DENSITY", 0}] = {{}, "", {}, "darkness is clamped to 0..15"};
    c[{T, "SPEED", 0}] = {{page({{"speed", 0}}), page({{"speed", 19}}), page({{"speed", 1e15}})}, "speed",
                          {page({{"speed", 1}}), page({{"speed", 18}})}};
    for (const char* cmd : {"TEXT", "BARCODE", "QRCODE", "BOX", "BAR"}) {
        const char* type = std::string(cmd) == "TEXT"      ? "text"
                           : std::string(cmd) == "BARCODE" ? "barcode"
                           : std::string(cmd) == "QRCODE"  ? "qrcode"
                           : std::string(cmd) == "BOX"     ? "box"
                                                           : "line";
        // Starts may be negative here, so both ends of the range are tried: 4005 mm is 32008 dots
        // and is refused with either sign.
        c[{T, cmd, 0}] = {{el(type, {{"x_mm", 4005}}), el(type, {{"x_mm", -4005}})}, "x_mm", {el(type, {{"x_mm", -1}})}};
        c[{T, cmd, 1}] = {{el(type, {{"y_mm", 4005}}), el(type, {{"y_mm", -4005}})}, "y_mm", {el(type, {{"y_mm", -1}})}};
    }
    // The rotation is parameter 3 of TEXT but parameter 5 of BARCODE and QRCODE.
    for (const char* cmd : {"TEXT", "BARCODE", "QRCODE"})
        c[{T, cmd, std::string(cmd) == "TEXT" ? 3 : 5}] = {{}, "", {}, "the rotation rule gives 0, 90, 180 or 270"};
    // One step of the font multiplier is 3 mm and the highest step is 10. So 33 mm gives 11 and is
    // refused, while 31.5 mm, 10.5 steps, is still taken. A size of 0 is taken too, with a
    // multiplier of at least 1 written.
    c[{T, "TEXT", 4}] = {{el("text", {{"font_size_mm", 1e9}}), el("text", {{"font_size_mm", 33}})}, "font_size_mm",
                         {el("text", {{"font_size_mm", 31.5}}), el("text", {{"font_size_mm", 0}})}};
    c[{T, "TEXT", 5}] = {{}, "", {}, "the multiplier down is the one across"};
    c[{T, "BARCODE", 3}] = {{el("barcode", {{"height_mm", 0}}), el("barcode", {{"y_mm", 0}, {"height_mm", 4005}})},
                            "height_mm",
                            {el("barcode", {{"height_mm", 0.125}})}};
    c[{T, "BARCODE", 4}] = {{}, "", {}, "human readable is 0 or 1"};
    c[{T, "BARCODE", 6}] = {{el("barcode", {{"module_mm", 1.4}})}, "module_mm", {el("barcode", {{"module_mm", 1.25}})}};
    c[{T, "BARCODE", 7}] = {{}, "", {}, "the wide bar is twice the narrow one"};
    c[{T, "QRCODE", 3}] = {{}, "", {}, "cell_size is clamped to 1..10"};
    // BOX writes its far corner rather than its size, so this row is driven by x plus width,
    // though the refusal names the width.
    c[{T, "BOX", 2}] = {{el("box", {{"x_mm", 3999}, {"width_mm", 4000}})}, "width_mm",
                        {el("box", {{"x_mm", 2000}, {"width_mm", 2000}})}};
    // The taken box starts at -2000 mm and ends at 0, which shows that a negative start is fine
    // while the end stays in range.
    c[{T, "BOX", 3}] = {{el("box", {{"y_mm", 3999}, {"height_mm", 4000}})}, "height_mm",
                        {el("box", {{"y_mm", -2000}, {"height_mm", 2000}})}};
    c[{T, "BOX", 4}] = {{el("box", {{"thickness_mm", 4005}})}, "thickness_mm", {el("box", {{"thickness_mm", 0}})}};
    // BAR writes the length itself, so a negative one already fails here, and the long line starts
    // at x 0 to keep the start out of the sum.
    c[{T, "BAR", 2}] = {{el("line", {{"length_mm", -1}}), el("line", {{"x_mm", 0}, {"length_mm", 4005}})}, "length_mm",
                        {el("line", {{"length_mm", 0}})}};
    c[{T, "BAR", 3}] = {{el("line", {{"y_mm", 0}, {"thickness_mm", 4005}})}, "thickness_mm",
                        {el("line", {{"thickness_mm", 0}})}};
    c[{T, "PRINT", 0}] = {{page({{"copies", 1000000000}}), page({{"copies", 1e15}})}, "copies",
                          {page({{"copies", 999999999}})}};
    c[{T, "PRINT", 1}] = {{}, "", {}, "one copy of each label"};
    // Since BOX writes corners, a negative width would not show as a negative number there; this
    // row refuses the size by itself.
    c[{T, "size", 0}] = {{el("box", {{"width_mm", -1}})}, "width_mm", {el("box", {{"width_mm", 0}})}};
    c[{T, "size", 1}] = {{el("box", {{"height_mm", -1}})}, "height_mm", {el("box", {{"height_mm", 0}})}};
    c[{T, "end", 0}] = {{el("line", {{"x_mm", 3999}, {"length_mm", 4000}}),
                         el("barcode", {{"x_mm", 3999}, {"rotation", 90}})},
                        "",
                        {el("line", {{"x_mm", 2000}, {"length_mm", 2000}})}};
    // The line has to be vertical for its length to run down the label and count towards this end.
    c[{T, "end", 1}] = {{el("line", {{"y_mm", 3999}, {"length_mm", 4000}, {"orientation", "vertical"}}),
                         el("barcode", {{"y_mm", 3999}})},
                        "",
                        {el("line", {{"y_mm", -2000}, {"length_mm", 2000}, {"orientation", "vertical"}})}};
    return c;
}

// The field a refused label must name: the case's, or for cases that mix elements, the size field
// of the label's one element.
inline std::string command_limit_field(const CommandLimitCase& c, const Json& spec) {
    // A case that leaves `field` empty may hold only labels with elements, because the lookup
    // below reads the first one.
    if (!c.field.empty()) return c.field;
    const Json& el = spec["elements"][0];
    // The first key present wins, so a label meant to fail on its height must not set a width as
    // well. A line with length_mm -1 gives "length_mm", and a turned text with font_size_mm 20
    // gives "font_size_mm".
    for (const char* key : {"width_mm", "height_mm", "length_mm", "font_size_mm"})
        if (el.contains(key)) return key;
    return "height_mm";  // a bar code's default height
}

inline std::string language_name(label::PrinterLanguage l) { return l == label::PrinterLanguage::zpl ? "ZPL" : "TSPL"; }

}  // namespace velquor::test
