/*
 * Turns one label spec into ZPL text. generate_zpl converts page settings to dots, gathers the
 * commands and joins them with newlines once everything has passed its checks, so an error returns
 * nothing partial. For each element, BUILDERS maps `type` to a function that reads the fields,
 * checks numbers and end positions through the command_limits calls and returns one complete field
 * from ^FO to ^FS. Element fields lie between ^XA and ^XZ, while darkness is set before ^XA.
 */
#include "label_engine/zpl.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>

#include "label_engine/command_limits.h"
#include "label_engine/label_errors.h"
#include "label_engine/spec_values.h"
#include "label_engine/units.h"

namespace velquor::label {
// File-local helpers, named apart from the other printer language's in a unity build.
namespace zpl_detail {

using Builder = std::function<std::string(const Json&, std::int64_t)>;

// Degrees to the ZPL orientation letter; orientation supplies N for angles not listed.
const std::map<std::int64_t, char> ROTATION = {{0, 'N'}, {90, 'R'}, {180, 'I'}, {270, 'B'}};
const std::map<std::string, char, std::less<>> MEDIA_MODE = {{"tear", 'T'}, {"peel", 'P'}, {"cutter", 'C'}, {"rewind", 'R'}};

// "^" and "~" start commands; they are dropped from printed text.
std::string escape(const std::string& text) {
    // "A^B~C" becomes "ABC". Both characters are ASCII and cannot occur inside a multi-byte UTF-8
    // sequence, so other characters stay whole.
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '^' && c != '~') out += c;
    return out;
}

constexpr auto Z = PrinterLanguage::zpl;

// Reads an optional length as dots. `fallback` is in millimetres and stands in for an absent key,
// not for one set to null.
std::int64_t dots(const Json& el, const char* key, const Json& fallback, std::int64_t dpi, std::string_view command,
                  int parameter, std::int64_t at_least = std::numeric_limits<std::int64_t>::min()) {
    return command_dots(Z, command, parameter, field_or(el, key, fallback), dpi, key, at_least);
}

std::int64_t rotation_degrees(const Json& el) {
    // The remainder keeps its sign in C++: -90 stays -90 and is lifted to 270 by the next line,
    // and 450 becomes 90.
    std::int64_t r = whole_number(field_or(el, "rotation", 0), "rotation") % 360;
    if (r < 0) r += 360;
    return r;
}

char orientation(const Json& el) {
    auto it = ROTATION.find(rotation_degrees(el));
    return it == ROTATION.end() ? 'N' : it->second;
}

std::string s(std::int64_t v) { return std::to_string(v); }

struct Origin {
    std::int64_t x, y;
};

// x_mm and y_mm have no default; a missing one is a SpecError, x_mm first because braces evaluate
// left to right.
Origin origin_of(const Json& el, std::int64_t dpi) {
    return {command_dots(Z, "^FO", 0, required_field(el, "x_mm"), dpi, "x_mm"),
            command_dots(Z, "^FO", 1, required_field(el, "y_mm"), dpi, "y_mm")};
}

std::string origin(Origin o) { return "^FO" + s(o.x) + "," + s(o.y); }

// Where an element ends, from its origin and its extent across and down: past the last dot a
// printer addresses, the command is not one it takes.
void check_end(Origin o, std::int64_t across, std::int64_t down, const char* across_field, const char* down_field) {
    // A null field name switches the check of that axis off. command_value is called for its check
    // and the sum is not printed; the text such as "x 700 + 120 dots" shows how it came about.
    if (across_field)
        command_value(Z, "end", 0, o.x + across, across_field, "x " + s(o.x) + " + " + s(across) + " dots");
    if (down_field) command_value(Z, "end", 1, o.y + down, down_field, "y " + s(o.y) + " + " + s(down) + " dots");
}

// A text's height and a bar code's bars lie down the label unrotated and across it turned by 90.
void check_end_along(Origin o, char r, std::int64_t extent, const char* field) {
    if (r == 'R' || r == 'B') check_end(o, extent, 0, field, nullptr);
    else check_end(o, 0, extent, nullptr, field);
}

std::string text_line(const Json& el, std::int64_t dpi) {
    const Origin o = origin_of(el, dpi);
    const auto h = dots(el, "font_size_mm", 4, dpi, "^A0", 1);
    // The font's height is written as its width too, so the same dots are checked against
    // parameter 2. The default 4 mm at 203 dpi is 32, giving ^A0N,32,32.
    command_value(Z, "^A0", 2, h, "font_size_mm");
    const char r = orientation(el);
    // Covers the height of the characters; the length of the printed text is not computed.
    check_end_along(o, r, h, "font_size_mm");
    const std::string t = escape(text_value(field_or(el, "text", ""), "text"));
    return origin(o) + "^A0" + r + "," + s(h) + "," + s(h) + "^FD" + t + "^FS";
}

std::string barcode_line(const Json& el, std::int64_t dpi) {
    const Origin o = origin_of(el, dpi);
    const Json sym = field_or(el, "symbology", "code128");
    // Anything but the text "ean13" gives Code 128, including null and unknown names.
    const bool ean = sym.is_string() && sym.get_ref<const std::string&>() == "ean13";
    // The height is checked under the command that will carry it, so the symbology has to be known
    // first.
    const auto h = dots(el, "height_mm", 15, dpi, ean ? "^BE" : "^BC", 1);
    // Module width in whole dots: 0.33 mm at 203 dpi is 2.64, so 3.
    const auto m = dots(el, "module_mm", 0.33, dpi, "^BY", 0, 1);
    const char f = truth(field_or(el, "human_readable", true)) ? 'Y' : 'N';
    const char r = orientation(el);
    check_end_along(o, r, h, "height_mm");
    const std::string d = escape(text_value(field_or(el, "data", ""), "data"));
    std::string command;
    if (ean)
        command = std::string("^BE") + r + "," + s(h) + "," + f + ",N";
    else
        command = std::string("^BC") + r + "," + s(h) + "," + f + ",N,N";
    // ^BY sets the module width for the bar code that follows, so it must precede ^BC or ^BE.
    return origin(o) + "^BY" + s(m) + command + "^FD" + d + "^FS";
}

std::string ecc_letter(const Json& el) {
    std::string e = text_value(field_or(el, "ecc", "M"), "ecc");
    // Capitalises ASCII letters without the locale: 'q' is 113, and less 32 is 81, 'Q'.
    for (char& c : e)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // The letter goes straight into the field data without escape, so any other text, such as
    // "HIGH", is replaced by M.
    return (e == "L" || e == "M" || e == "Q" || e == "H") ? e : "M";
}

std::string qrcode_line(const Json& el, std::int64_t dpi) {
    const Origin o = origin_of(el, dpi);
    // Sizes outside 1 to 10 are clamped, so 25 prints as 10; a value that is no whole number
    // throws.
    const auto g = command_value(
        Z, "^BQ", 2, std::clamp<std::int64_t>(whole_number(field_or(el, "cell_size", 4), "cell_size"), 1, 10),
        "cell_size");
    const std::string e = ecc_letter(el);
    const std::string d = escape(text_value(field_or(el, "data", ""), "data"));
    // The field data opens with the correction level and the input mode "A", then a comma: level M
    // with data 12345 gives ^FDMA,12345^FS. The orientation is fixed at N, and `rotation` is not
    // read for this element.
    return origin(o) + "^BQN," + s(command_value(Z, "^BQ", 1, 2, "cell_size")) + "," + s(g) + "^FD" + e + "A," + d +
           "^FS";
}

std::string box_line(const Json& el, std::int64_t dpi) {
    const Origin o = origin_of(el, dpi);
    const auto w = dots(el, "width_mm", 10, dpi, "^GB", 0), h = dots(el, "height_mm", 10, dpi, "^GB", 1);
    const auto t = dots(el, "thickness_mm", 0.5, dpi, "^GB", 2, 1);
    // Thickness is left out because ^GB draws its border inward, within the given width and
    // height.
    check_end(o, w, h, "width_mm", "height_mm");
    return origin(o) + "^GB" + s(w) + "," + s(h) + "," + s(t) + "^FS";
}

std::string line_line(const Json& el, std::int64_t dpi) {
    const Origin o = origin_of(el, dpi);
    const Json ori = field_or(el, "orientation", "horizontal");
    const bool vertical = ori.is_string() && ori.get_ref<const std::string&>() == "vertical";
    // A line is a ^GB box whose short side equals its border, so it prints solid. Length is
    // parameter 1 when vertical and 0 otherwise; thickness is parameter 2 either way. The default
    // at 203 dpi is ^GB80,4,4, or ^GB4,80,4 when vertical.
    const auto n = dots(el, "length_mm", 10, dpi, "^GB", vertical ? 1 : 0);
    const auto t = dots(el, "thickness_mm", 0.5, dpi, "^GB", 2, 1);
    const auto w = vertical ? t : n, h = vertical ? n : t;
    // The field names are swapped with the sides, so an error points to the field that is too
    // large.
    check_end(o, w, h, vertical ? "thickness_mm" : "length_mm", vertical ? "length_mm" : "thickness_mm");
    return origin(o) + "^GB" + s(w) + "," + s(h) + "," + s(t) + "^FS";
}

// An element type missing from this table is skipped without an error by generate_zpl.
const std::map<std::string, Builder, std::less<>> BUILDERS = {
    {"text", text_line}, {"barcode", barcode_line}, {"qrcode", qrcode_line}, {"box", box_line}, {"line", line_line},
};

}  // namespace zpl_detail

std::string generate_zpl(const Json& spec) {
    using zpl_detail::Z;
    if (!spec.is_object()) throw SpecError("A label spec must be a map");
    // Needed before any length, since page size, feed offset and elements are all converted with
    // it.
    const std::int64_t dpi = label_dpi(Z, spec);
    const auto w = command_dots(Z, "^PW", 0, required_field(spec, "width_mm"), dpi, "width_mm");
    const auto l = command_dots(Z, "^LL", 0, required_field(spec, "height_mm"), dpi, "height_mm");
    // Counts below 1 become 1, and a real is truncated, so 2.9 prints 2. An explicit null throws,
    // while an absent key means 1.
    const auto copies = command_value(
        Z, "^PQ", 0, std::max<std::int64_t>(1, whole_number(field_or(spec, "copies", 1), "copies")), "copies",
        text_form(field_or(spec, "copies", 1)));

    std::vector<std::string> lines;
    // A darkness of 0 is written, since the test is for null and not for truth.
    if (const Json* dk = find_field(spec, "darkness"); dk && !dk->is_null()) {
        const auto d = command_value(Z, "~SD", 0, std::clamp<std::int64_t>(whole_number(*dk, "darkness"), 0, 30), "darkness");
        char buf[32];
        // Pads to two digits, so 5 becomes ~SD05. The buffer has room for any 64-bit number.
        std::snprintf(buf, sizeof buf, "~SD%02lld", static_cast<long long>(d));
        lines.emplace_back(buf);
    }
    lines.emplace_back("^XA");
    lines.push_back("^PW" + zpl_detail::s(w));
    lines.push_back("^LL" + zpl_detail::s(l));
    lines.push_back("^LH" + zpl_detail::s(command_value(Z, "^LH", 0, 0, "dpi")) + "," +
                    zpl_detail::s(command_value(Z, "^LH", 1, 0, "dpi")));
    // A list or map throws; null, a number or an unknown name leaves the mode at 'T'.
    const Json mode = field_or(spec, "media_mode", "tear");
    char mm = 'T';
    if (mode.is_array() || mode.is_object()) throw SpecError("Invalid value for 'media_mode'");
    if (mode.is_string())
        if (auto it = zpl_detail::MEDIA_MODE.find(mode.get_ref<const std::string&>()); it != zpl_detail::MEDIA_MODE.end())
            mm = it->second;
    lines.push_back(std::string("^MM") + mm);
    if (const Json* sp = find_field(spec, "speed"); sp && !sp->is_null())
        lines.push_back("^PR" + zpl_detail::s(command_whole(Z, "^PR", 0, *sp, "speed")));
    // Null and 0 write no ^LT. Larger offsets are limited to 120 dots either way and not refused:
    // 20 mm at 203 dpi is 160 dots and is written as 120.
    if (const Json* fo = find_field(spec, "feed_offset_mm"); fo && truth(*fo))
        lines.push_back("^LT" + zpl_detail::s(command_value(
                                    Z, "^LT", 0,
                                    std::clamp<std::int64_t>(mm_to_dots(*fo, dpi, "feed_offset_mm"), -120, 120),
                                    "feed_offset_mm")));

    // An absent list counts as empty, but null is kept by field_or and fails the next test.
    const Json elements = field_or(spec, "elements", Json::array());
    if (!elements.is_array()) throw SpecError("'elements' must be a list");
    for (const Json& el : elements) {
        if (!el.is_object()) throw SpecError("Every label element must be a map");
        const Json* type = find_field(el, "type");
        // Elements without a type, or whose type is a number, null or an unknown name, are left
        // out of the label; a list or map as type stops the job.
        if (!type) continue;
        if (type->is_array() || type->is_object()) throw SpecError("Invalid element type");
        if (!type->is_string()) continue;
        auto it = zpl_detail::BUILDERS.find(type->get_ref<const std::string&>());
        if (it == zpl_detail::BUILDERS.end()) continue;
        lines.push_back(it->second(el, dpi));
    }
    // The quantity belongs to the current format, so it must stand before ^XZ closes it.
    lines.push_back("^PQ" + zpl_detail::s(copies));
    lines.emplace_back("^XZ");

    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace velquor::label
