#include "label_engine/zpl.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "label_engine/label_errors.h"
#include "label_engine/spec_values.h"
#include "label_engine/units.h"

namespace velquor::label {
// File-local helpers, named apart from the other printer language's in a unity build.
namespace zpl_detail {

using Builder = std::function<std::string(const Json&, std::int64_t)>;

const std::map<std::int64_t, char> ROTATION = {{0, 'N'}, {90, 'R'}, {180, 'I'}, {270, 'B'}};
const std::map<std::string, char, std::less<>> MEDIA_MODE = {{"tear", 'T'}, {"peel", 'P'}, {"cutter", 'C'}, {"rewind", 'R'}};

// "^" and "~" start commands; they are dropped from printed text.
std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '^' && c != '~') out += c;
    return out;
}

std::int64_t dots(const Json& el, const char* key, const Json& fallback, std::int64_t dpi) {
    return mm_to_dots(field_or(el, key, fallback), dpi, key);
}

std::int64_t required_dots(const Json& el, const char* key, std::int64_t dpi) {
    return mm_to_dots(required_field(el, key), dpi, key);
}

std::int64_t rotation_degrees(const Json& el) {
    std::int64_t r = whole_number(field_or(el, "rotation", 0), "rotation") % 360;
    if (r < 0) r += 360;
    return r;
}

char orientation(const Json& el) {
    auto it = ROTATION.find(rotation_degrees(el));
    return it == ROTATION.end() ? 'N' : it->second;
}

std::string s(std::int64_t v) { return std::to_string(v); }

std::string origin(std::int64_t x, std::int64_t y) { return "^FO" + s(x) + "," + s(y); }

std::string text_line(const Json& el, std::int64_t dpi) {
    const auto x = required_dots(el, "x_mm", dpi), y = required_dots(el, "y_mm", dpi);
    const auto h = dots(el, "font_size_mm", 4, dpi);
    const char r = orientation(el);
    const std::string t = escape(text_value(field_or(el, "text", ""), "text"));
    return origin(x, y) + "^A0" + r + "," + s(h) + "," + s(h) + "^FD" + t + "^FS";
}

std::string barcode_line(const Json& el, std::int64_t dpi) {
    const auto x = required_dots(el, "x_mm", dpi), y = required_dots(el, "y_mm", dpi);
    const auto h = dots(el, "height_mm", 15, dpi);
    const auto m = std::max<std::int64_t>(1, dots(el, "module_mm", 0.33, dpi));
    const char f = truth(field_or(el, "human_readable", true)) ? 'Y' : 'N';
    const char r = orientation(el);
    const std::string d = escape(text_value(field_or(el, "data", ""), "data"));
    const Json sym = field_or(el, "symbology", "code128");
    std::string command;
    if (sym.is_string() && sym.get_ref<const std::string&>() == "ean13")
        command = std::string("^BE") + r + "," + s(h) + "," + f + ",N";
    else
        command = std::string("^BC") + r + "," + s(h) + "," + f + ",N,N";
    return origin(x, y) + "^BY" + s(m) + command + "^FD" + d + "^FS";
}

std::string ecc_letter(const Json& el) {
    std::string e = text_value(field_or(el, "ecc", "M"), "ecc");
    for (char& c : e)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return (e == "L" || e == "M" || e == "Q" || e == "H") ? e : "M";
}

std::string qrcode_line(const Json& el, std::int64_t dpi) {
    const auto x = required_dots(el, "x_mm", dpi), y = required_dots(el, "y_mm", dpi);
    const auto g = std::clamp<std::int64_t>(whole_number(field_or(el, "cell_size", 4), "cell_size"), 1, 10);
    const std::string e = ecc_letter(el);
    const std::string d = escape(text_value(field_or(el, "data", ""), "data"));
    return origin(x, y) + "^BQN,2," + s(g) + "^FD" + e + "A," + d + "^FS";
}

std::string box_line(const Json& el, std::int64_t dpi) {
    const auto x = required_dots(el, "x_mm", dpi), y = required_dots(el, "y_mm", dpi);
    const auto w = dots(el, "width_mm", 10, dpi), h = dots(el, "height_mm", 10, dpi);
    const auto t = std::max<std::int64_t>(1, dots(el, "thickness_mm", 0.5, dpi));
    return origin(x, y) + "^GB" + s(w) + "," + s(h) + "," + s(t) + "^FS";
}

std::string line_line(const Json& el, std::int64_t dpi) {
    const auto x = required_dots(el, "x_mm", dpi), y = required_dots(el, "y_mm", dpi);
    const auto n = dots(el, "length_mm", 10, dpi);
    const auto t = std::max<std::int64_t>(1, dots(el, "thickness_mm", 0.5, dpi));
    const Json o = field_or(el, "orientation", "horizontal");
    const bool vertical = o.is_string() && o.get_ref<const std::string&>() == "vertical";
    const auto w = vertical ? t : n, h = vertical ? n : t;
    return origin(x, y) + "^GB" + s(w) + "," + s(h) + "," + s(t) + "^FS";
}

const std::map<std::string, Builder, std::less<>> BUILDERS = {
    {"text", text_line}, {"barcode", barcode_line}, {"qrcode", qrcode_line}, {"box", box_line}, {"line", line_line},
};

}  // namespace zpl_detail

std::string generate_zpl(const Json& spec) {
    if (!spec.is_object()) throw SpecError("A label spec must be a map");
    const std::int64_t dpi = whole_number(field_or(spec, "dpi", 203), "dpi");
    const auto w = mm_to_dots(required_field(spec, "width_mm"), dpi, "width_mm");
    const auto l = mm_to_dots(required_field(spec, "height_mm"), dpi, "height_mm");
    const auto copies = std::max<std::int64_t>(1, whole_number(field_or(spec, "copies", 1), "copies"));

    std::vector<std::string> lines;
    if (const Json* dk = find_field(spec, "darkness"); dk && !dk->is_null()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "~SD%02lld",
                      static_cast<long long>(std::clamp<std::int64_t>(whole_number(*dk, "darkness"), 0, 30)));
        lines.emplace_back(buf);
    }
    lines.emplace_back("^XA");
    lines.push_back("^PW" + zpl_detail::s(w));
    lines.push_back("^LL" + zpl_detail::s(l));
    lines.emplace_back("^LH0,0");
    const Json mode = field_or(spec, "media_mode", "tear");
    char mm = 'T';
    if (mode.is_array() || mode.is_object()) throw SpecError("Invalid value for 'media_mode'");
    if (mode.is_string())
        if (auto it = zpl_detail::MEDIA_MODE.find(mode.get_ref<const std::string&>()); it != zpl_detail::MEDIA_MODE.end())
            mm = it->second;
    lines.push_back(std::string("^MM") + mm);
    if (const Json* sp = find_field(spec, "speed"); sp && !sp->is_null())
        lines.push_back("^PR" + zpl_detail::s(whole_number(*sp, "speed")));
    if (const Json* fo = find_field(spec, "feed_offset_mm"); fo && truth(*fo))
        lines.push_back("^LT" +
                        zpl_detail::s(std::clamp<std::int64_t>(mm_to_dots(number_value(*fo, "feed_offset_mm"), dpi), -120, 120)));

    const Json elements = field_or(spec, "elements", Json::array());
    if (!elements.is_array()) throw SpecError("'elements' must be a list");
    for (const Json& el : elements) {
        if (!el.is_object()) throw SpecError("Every label element must be a map");
        const Json* type = find_field(el, "type");
        if (!type) continue;
        if (type->is_array() || type->is_object()) throw SpecError("Invalid element type");
        if (!type->is_string()) continue;
        auto it = zpl_detail::BUILDERS.find(type->get_ref<const std::string&>());
        if (it == zpl_detail::BUILDERS.end()) continue;
        lines.push_back(it->second(el, dpi));
    }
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
