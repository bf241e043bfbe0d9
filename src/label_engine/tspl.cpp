/*
 * Turns one label spec into TSPL text. generate_tspl validates the page settings, gathers one
 * string per command and joins them at the end, so a SpecError thrown on the way leaves no partial
 * job. An element's `type` selects a builder from BUILDERS; the builder reads its fields with
 * defaults, passes the numbers through the command_limits calls and returns one line without a
 * line end. Quoted texts go through escape first. Setup commands come before CLS, elements after
 * it and PRINT last, and the tables shared by these functions are constant.
 */
#include "label_engine/tspl.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "core/py_number.h"
#include "label_engine/command_limits.h"
#include "label_engine/label_errors.h"
#include "label_engine/spec_values.h"
#include "label_engine/units.h"

namespace velquor::label {
// File-local helpers, named apart from the other printer language's in a unity build.
namespace tspl_detail {

using Builder = std::function<std::string(const Json&, std::int64_t)>;

// The quarter turns rot lets through; another angle is printed as 0.
const std::set<std::int64_t> ROTATION = {0, 90, 180, 270};
// Each mode switches the competing modes off before it turns its own on, so a mode left over from
// an earlier job does not stay active beside the new one.
const std::map<std::string, std::vector<std::string>, std::less<>> MEDIA_MODE_COMMANDS = {
    {"tear", {"SET PEEL OFF", "SET CUTTER OFF", "SET TEAR ON"}},
    {"peel", {"SET TEAR OFF", "SET CUTTER OFF", "SET PEEL ON"}},
    {"cutter", {"SET TEAR OFF", "SET PEEL OFF", "SET CUTTER ON,1"}},
    {"rewind", {"SET TEAR OFF", "SET PEEL OFF", "SET CUTTER OFF", "SET REWIND ON"}},
};

// A quoted parameter: double quotes become apostrophes, and every character that ends a line or
// controls the printer (C0 controls, DEL, NEL, the line and paragraph separators) becomes a blank.
std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Works on UTF-8 bytes: a multi-byte line separator is matched as a whole and becomes one
    // blank, while other multi-byte characters are copied byte by byte.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass
        // the `< 0x20` test, blanking every accented letter.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            out += '\'';
        } else if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            out += ' ';
            // Skips the second byte of NEL (C2 85); copied alone it would be invalid UTF-8.
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += ' ';
            // Skips the remaining two bytes of U+2028 or U+2029 (E2 80 A8, E2 80 A9).
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

constexpr auto T = PrinterLanguage::tspl;

// A page setting written in millimetres as given: a number, never text or null, so that nothing
// but the number reaches the command line.
std::string plain_mm(const Json& value, std::string_view command, int parameter, const char* what) {
    // Integers keep their decimal form, so 50 is written as "50" while the real 50.0 takes the
    // branch below and is written as "50.0". The command_mm result is not used here; the call is
    // made for its check against the command's parameter.
    if (value.is_number_integer() || value.is_number_unsigned()) {
        command_mm(T, command, parameter, value.get<double>(), what);
        return text_form(value);
    }
    // Infinity and NaN fail this test and end in the SpecError below, as do texts, booleans and
    // null.
    if (value.is_number_float() && std::isfinite(value.get<double>())) {
        command_mm(T, command, parameter, value.get<double>(), what);
        return py_float_repr(value.get<double>());
    }
    // literal_form puts quotes around a text, so the message shows '50' for a text and tells it
    // apart from the number 50.
    throw SpecError("'" + std::string(what) + "' must be a number of millimetres, not " + literal_form(value));
}

// Reads an optional length in millimetres as dots. The fallback is in millimetres too and applies
// to an absent key; a key present with null is passed on as null. `key` doubles as the field name
// for errors.
std::int64_t dots(const Json& el, const char* key, const Json& fallback, std::int64_t dpi, std::string_view command,
                  int parameter, std::int64_t at_least = std::numeric_limits<std::int64_t>::min()) {
    return command_dots(T, command, parameter, field_or(el, key, fallback), dpi, key, at_least);
}

struct Origin {
    std::int64_t x, y;
};

// Both coordinates are required. The braces evaluate left to right, so a missing x_mm is reported
// before a missing y_mm. Parameter numbers here and in the builders count from 0 in the order the
// command writes its values: x is 0, y is 1.
Origin origin_of(const Json& el, std::int64_t dpi, std::string_view command) {
    return {command_dots(T, command, 0, required_field(el, "x_mm"), dpi, "x_mm"),
            command_dots(T, command, 1, required_field(el, "y_mm"), dpi, "y_mm")};
}

std::string s(std::int64_t v) { return std::to_string(v); }

// Where an element ends, from its origin and its extent across and down.
std::int64_t end_across(Origin o, std::int64_t across, const char* field, std::string_view command = "end",
                        int parameter = 0) {
    // With the default command "end" the sum is only checked and callers drop the result; box_line
    // names BOX instead and prints the returned coordinate. The last argument spells out the sum,
    // for example "x 700 + 120 dots".
    return command_value(T, command, parameter, o.x + across, field, "x " + s(o.x) + " + " + s(across) + " dots");
}
std::int64_t end_down(Origin o, std::int64_t down, const char* field, std::string_view command = "end",
                      int parameter = 1) {
    return command_value(T, command, parameter, o.y + down, field, "y " + s(o.y) + " + " + s(down) + " dots");
}

std::int64_t rot(const Json& el, std::string_view command, int parameter) {
    // C++ keeps the sign of the dividend, so -90 % 360 is -90 and the next line lifts it to 270.
    // 450 becomes 90, and 45 stays 45 and is then replaced by 0.
    std::int64_t r = whole_number(field_or(el, "rotation", 0), "rotation") % 360;
    if (r < 0) r += 360;
    return command_value(T, command, parameter, ROTATION.count(r) ? r : 0, "rotation");
}

std::string quoted(const std::string& v) { return "\"" + v + "\""; }

// TEXT uses the built-in font "3", which is scaled by whole multipliers, so the size in
// millimetres is turned into a multiplier and not into dots; dpi affects the origin alone.
std::string text_line(const Json& el, std::int64_t dpi) {
    const Origin o = origin_of(el, dpi, "TEXT");
    const auto r = rot(el, "TEXT", 3);
    const std::string t = escape(text_value(field_or(el, "text", ""), "text"));
    const Json size_value = field_or(el, "font_size_mm", 4);
    const double size = number_value(size_value, "font_size_mm");
    // One multiplier step per 3 mm, ties going to the even number: the default 4 gives 1.33 and so
    // 1, 4.5 gives 1.5 and so 2, 7.5 gives 2.5 and also 2. Sizes that round to 0 or below are
    // raised to 1 further down.
    const double q = py_round(size / 3.0);
    // Must come before the cast: converting a double that is not finite or lies outside the int64
    // range is undefined. 9.2e18 is just under 2^63.
    if (!std::isfinite(q) || std::fabs(q) >= 9.2e18) throw SpecError("Invalid value for 'font_size_mm'");
    const auto m = command_value(T, "TEXT", 4, std::max<std::int64_t>(1, static_cast<std::int64_t>(q)), "font_size_mm",
                                 text_form(size_value) + " mm");
    // The same multiplier is written twice, across and down, so it is checked against parameter 5
    // as well.
    command_value(T, "TEXT", 5, m, "font_size_mm");
    return "TEXT " + s(o.x) + "," + s(o.y) + "," + quoted("3") + "," + s(r) + "," + s(m) + "," + s(m) + "," + quoted(t);
}

std::string barcode_line(const Json& el, std::int64_t dpi) {
    const Origin o = origin_of(el, dpi, "BARCODE");
    const auto r = rot(el, "BARCODE", 5);
    const auto h = dots(el, "height_mm", 15, dpi, "BARCODE", 3);
    // The bars' height runs down the label unrotated or at 180 and across it at 90 or 270, so the
    // end is checked on that one axis. The encoded width is not computed here.
    if (r == 90 || r == 270) end_across(o, h, "height_mm");
    else end_down(o, h, "height_mm");
    // Follows Python truth, so 0, "" and null switch the readable line off; an absent key leaves
    // it on.
    const auto hr = command_value(T, "BARCODE", 4, truth(field_or(el, "human_readable", true)) ? 1 : 0, "human_readable");
    const auto narrow = dots(el, "module_mm", 0.33, dpi, "BARCODE", 6, 1);
    // The wide element is twice the narrow one after rounding, not twice the millimetres: 0.33 mm
    // at 203 dpi is 2.64, so 3 dots, and wide is 6.
    const auto wide = command_value(T, "BARCODE", 7, 2 * narrow, "module_mm");
    const Json sym = field_or(el, "symbology", nullptr);
    // Exactly the text "ean13" selects EAN13; an absent, null, non-text or unknown symbology
    // prints as type 128.
    const std::string type = sym.is_string() && sym.get_ref<const std::string&>() == "ean13" ? "EAN13" : "128";
    const std::string d = escape(text_value(field_or(el, "data", ""), "data"));
    return "BARCODE " + s(o.x) + "," + s(o.y) + "," + quoted(type) + "," + s(h) + "," + s(hr) + "," + s(r) + "," +
           s(narrow) + "," + s(wide) + "," + quoted(d);
}

std::string qrcode_line(const Json& el, std::int64_t dpi) {
    const Origin o = origin_of(el, dpi, "QRCODE");
    const auto r = rot(el, "QRCODE", 5);
    // Out-of-range sizes are pulled in and not refused: 0 becomes 1 and 25 becomes 10. A value
    // that is no whole number still throws in whole_number.
    const auto cell = command_value(
        T, "QRCODE", 3, std::clamp<std::int64_t>(whole_number(field_or(el, "cell_size", 4), "cell_size"), 1, 10),
        "cell_size");
    std::string e = text_value(field_or(el, "ecc", "M"), "ecc");
    // ASCII letters are raised to capitals by subtracting 32 ('h' is 104, 'H' is 72), independent
    // of the locale.
    for (char& c : e)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // The level is written without quotes and without escape, so this list is what keeps other
    // text out of the command. "high" becomes "HIGH" and falls back to M.
    if (e != "L" && e != "M" && e != "Q" && e != "H") e = "M";
    const std::string d = escape(text_value(field_or(el, "data", ""), "data"));
    return "QRCODE " + s(o.x) + "," + s(o.y) + "," + e + "," + s(cell) + ",A," + s(r) + "," + quoted(d);
}

std::string box_line(const Json& el, std::int64_t dpi) {
    const Origin o = origin_of(el, dpi, "BOX");
    // Width and height do not appear in BOX, which takes two corners, so they are converted under
    // the name "size"; the corners are checked as BOX parameters 2 and 3. With x 10 and a width of
    // 80 dots, x_end is 90.
    const auto w = dots(el, "width_mm", 10, dpi, "size", 0), h = dots(el, "height_mm", 10, dpi, "size", 1);
    const auto t = dots(el, "thickness_mm", 0.5, dpi, "BOX", 4, 1);
    const auto x_end = end_across(o, w, "width_mm", "BOX", 2), y_end = end_down(o, h, "height_mm", "BOX", 3);
    return "BOX " + s(o.x) + "," + s(o.y) + "," + s(x_end) + "," + s(y_end) + "," + s(t);
}

std::string line_line(const Json& el, std::int64_t dpi) {
    const Origin o = origin_of(el, dpi, "BAR");
    const Json ori = field_or(el, "orientation", "horizontal");
    // Anything but the text "vertical", including null or a number, draws a horizontal line.
    const bool vertical = ori.is_string() && ori.get_ref<const std::string&>() == "vertical";
    // BAR takes width then height, so length and thickness swap parameter numbers with the
    // orientation. At 203 dpi the default 10 mm by 0.5 mm is 80 by 4 dots horizontally and 4 by 80
    // vertically.
    const auto len = dots(el, "length_mm", 10, dpi, "BAR", vertical ? 3 : 2);
    const auto t = dots(el, "thickness_mm", 0.5, dpi, "BAR", vertical ? 2 : 3, 1);
    const auto w = vertical ? t : len, h = vertical ? len : t;
    // The field names swap along with the extents, so an error names the field that caused the
    // overrun.
    end_across(o, w, vertical ? "thickness_mm" : "length_mm");
    end_down(o, h, vertical ? "length_mm" : "thickness_mm");
    return "BAR " + s(o.x) + "," + s(o.y) + "," + s(w) + "," + s(h);
}

// Keys are the `type` values of elements. A new element kind needs a builder above and an entry
// here; without the entry generate_tspl skips it silently.
const std::map<std::string, Builder, std::less<>> BUILDERS = {
    {"text", text_line}, {"barcode", barcode_line}, {"qrcode", qrcode_line}, {"box", box_line}, {"line", line_line},
};

}  // namespace tspl_detail

// Settings are read in a fixed order, which decides the error reported when several are wrong.
std::string generate_tspl(const Json& spec) {
    using tspl_detail::T;
    if (!spec.is_object()) throw SpecError("A label spec must be a map");
    const std::int64_t dpi = label_dpi(T, spec);
    // SIZE, GAP and OFFSET are written in millimetres, so these values are not converted with dpi;
    // the elements' lengths are.
    const std::string width = tspl_detail::plain_mm(required_field(spec, "width_mm"), "SIZE", 0, "width_mm");
    const std::string height = tspl_detail::plain_mm(required_field(spec, "height_mm"), "SIZE", 1, "height_mm");
    const std::string gap = tspl_detail::plain_mm(field_or(spec, "gap_mm", 2), "GAP", 0, "gap_mm");
    // A count below 1 becomes 1, so 0 or -3 still prints one label; 2.9 is truncated to 2 and the
    // text "3" is accepted. An explicit null is a SpecError, unlike an absent key.
    const auto copies = command_value(
        T, "PRINT", 0, std::max<std::int64_t>(1, whole_number(field_or(spec, "copies", 1), "copies")), "copies",
        text_form(field_or(spec, "copies", 1)));

    std::vector<std::string> lines;
    lines.push_back("SIZE " + width + " mm," + height + " mm");
    lines.push_back("GAP " + gap + " mm," + tspl_detail::s(static_cast<std::int64_t>(command_mm(T, "GAP", 1, 0, "gap_mm"))) +
                    " mm");
    // Python truth decides: null, 0 and an absent key write no OFFSET line. A non-empty text
    // counts as true and is then refused by plain_mm.
    if (const Json* fo = find_field(spec, "feed_offset_mm"); fo && truth(*fo))
        lines.push_back("OFFSET " + tspl_detail::plain_mm(*fo, "OFFSET", 0, "feed_offset_mm") + " mm");
    const Json mode = field_or(spec, "media_mode", "tear");
    if (mode.is_array() || mode.is_object()) throw SpecError("Invalid value for 'media_mode'");
    // Starts at "tear", so an unknown name, a number or null falls back to it; a list or map has
    // already thrown. The pointer refers into the constant table and stays valid.
    const std::vector<std::string>* media = &tspl_detail::MEDIA_MODE_COMMANDS.at("tear");
    if (mode.is_string())
        if (auto it = tspl_detail::MEDIA_MODE_COMMANDS.find(mode.get_ref<const std::string&>());
            it != tspl_detail::MEDIA_MODE_COMMANDS.end())
            media = &it->second;
    lines.insert(lines.end(), media->begin(), media->end());
    lines.push_back("DIRECTION " + tspl_detail::s(command_value(T, "DIRECTION", 0, 1, "media_mode")));
    // Clears the image buffer, so it must come before the first element; after one, it would erase
    // what was drawn.
    lines.emplace_back("CLS");
    // Tests for null and not for truth, so a darkness of 0 is written as DENSITY 0. Values are
    // clamped to 0 to 15.
    if (const Json* dk = find_field(spec, "darkness"); dk && !dk->is_null())
        lines.push_back("DENSITY " + tspl_detail::s(command_value(
                                         T, "DENSITY", 0, std::clamp<std::int64_t>(whole_number(*dk, "darkness"), 0, 15),
                                         "darkness")));
    if (const Json* sp = find_field(spec, "speed"); sp && !sp->is_null())
        lines.push_back("SPEED " + tspl_detail::s(command_whole(T, "SPEED", 0, *sp, "speed")));

    const Json* elements = find_field(spec, "elements");
    // An absent list gives a label without elements, but `elements` set to null is an error.
    if (elements && !elements->is_array()) throw SpecError("'elements' must be a list");
    if (elements) {
        for (const Json& el : *elements) {
            if (!el.is_object()) throw SpecError("Every label element must be a map");
            const Json* type = find_field(el, "type");
            // An element with no type, a type that is not text or an unknown type is skipped
            // without a message; a list or map as type throws.
            if (!type) continue;
            if (type->is_array() || type->is_object()) throw SpecError("Invalid element type");
            if (!type->is_string()) continue;
            auto it = tspl_detail::BUILDERS.find(type->get_ref<const std::string&>());
            if (it == tspl_detail::BUILDERS.end()) continue;
            lines.push_back(it->second(el, dpi));
        }
    }
    // Prints what the buffer holds, so it has to follow every element.
    lines.push_back("PRINT " + tspl_detail::s(copies) + "," + tspl_detail::s(command_value(T, "PRINT", 1, 1, "copies")));

    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

}  // namespace velquor::label
