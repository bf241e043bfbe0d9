/*
 * Turns one grid cell into its saved JSON map and back, and supplies the equality and the two
 * value rules that go with it. to_dict and from_dict share one set of key names, so a setting
 * added to the struct has to be added to both of them and to operator==. The run-time values
 * filled from tag updates stay out of all three. GridView calls the pair cell by cell for its own
 * record, and uses _value_matches to choose a tag-driven background.
 */
#include "hmi/widgets/grid_cell.h"

#include <cmath>

#include "core/tag_value.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/record_keys.h"

namespace velquor {

Json GridCell::to_dict() const {
    Json d = Json::object();
    d["cell_type"] = cell_type;
    d["tag_name"] = tag_name;
    d["label"] = label;
    d["unit"] = unit;
    d["decimals"] = decimals;
    d["value_min"] = value_min.to_json();
    d["value_max"] = value_max.to_json();
    d["color"] = color;
    d["color_on"] = color_on;
    d["text_color"] = text_color;
    d["color_tag"] = color_tag;
    d["write_mode"] = write_mode;
    d["font_size"] = font_size;
    d["font_bold"] = font_bold;
    d["font_italic"] = font_italic;
    d["access"] = access;
    d["text_align"] = text_align;
    d["bg_color_tag"] = bg_color_tag;
    d["color_map"] = color_map;
    return d;
}

GridCell GridCell::from_dict(const Json& d) {
    namespace rk = record_keys;
    if (!d.is_object()) throw WidgetRecordError(std::string("a grid cell record must be a map, not ") + d.type_name());
    GridCell c;
    // Has to be read ahead of font_bold, whose default looks at it. An empty map therefore gives a
    // bold Value cell, which is not equal to a plain GridCell{}.
    c.cell_type = rk::text(d, "cell_type").value_or("Value");
    c.tag_name = rk::text(d, "tag_name").value_or("");
    c.label = rk::text(d, "label").value_or("");
    c.unit = rk::text(d, "unit").value_or("");
    c.decimals = rk::whole(d, "decimals").value_or(1);
    c.value_min = rk::number(d, "value_min").value_or(RecordNumber(0.0));
    c.value_max = rk::number(d, "value_max").value_or(RecordNumber(100.0));
    c.color = rk::text(d, "color").value_or("#2563ab");
    c.color_on = rk::text(d, "color_on").value_or("#16a34a");
    c.text_color = rk::text(d, "text_color").value_or("#ffffff");
    c.color_tag = rk::text(d, "color_tag").value_or("");
    c.write_mode = rk::text(d, "write_mode").value_or("Momentary");
    c.font_size = rk::whole(d, "font_size").value_or(0);
    // A record that does not say shows numbers and button captions bold, though a new cell is not.
    c.font_bold = rk::flag(d, "font_bold").value_or(c.cell_type == "Value" || c.cell_type == "Button");
    c.font_italic = rk::flag(d, "font_italic").value_or(false);
    c.access = rk::text(d, "access").value_or("Read");
    c.text_align = rk::text(d, "text_align").value_or("Center");
    c.bg_color_tag = rk::text(d, "bg_color_tag").value_or("");
    c.color_map = rk::list_of_maps(d, "color_map").value_or(Json::array());
    return c;
}

// The limits are compared by number and not by JSON kind, so 100 and 100.0 are equal although they
// are written back differently. The colour map is compared as whole JSON, so even an entry key the
// grid does not read makes two cells differ.
bool GridCell::operator==(const GridCell& o) const {
    return cell_type == o.cell_type && tag_name == o.tag_name && label == o.label && unit == o.unit &&
           decimals == o.decimals && value_min.value() == o.value_min.value() &&
           value_max.value() == o.value_max.value() && color == o.color && color_on == o.color_on &&
           text_color == o.text_color && color_tag == o.color_tag && write_mode == o.write_mode &&
           font_size == o.font_size && font_bold == o.font_bold && font_italic == o.font_italic &&
           access == o.access && text_align == o.text_align && bg_color_tag == o.bg_color_tag &&
           color_map == o.color_map;
}

bool _value_matches(const Json& value, const Json& target) { return value_matches_py_float(value, target); }

std::string _format_text_value(const std::optional<Json>& value) {
    if (!value) return std::string();
    if (value->is_number_float()) {
        const double v = value->get<double>();
        // 70.0 equals its own truncation and is shown as 70, while 70.5 falls through to
        // value_to_text. An infinity also equals its truncation, so the isfinite test is what
        // keeps it away from the integer text.
        if (std::isfinite(v) && v == std::trunc(v)) return truncated_integer_text(v);
    }
    return value_to_text(*value);
}

}  // namespace velquor
