#pragma once
// GridCell: one cell of a grid view, its saved record and the two value rules its painting and
// its tag-chosen background use (matching a tag value against an entry's text, and the text a
// Text cell shows for a tag value).
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "hmi/widgets/base.h"

namespace velquor {

// The choices of a cell's type and access, in the order the properties panel offers them.
inline constexpr std::array<std::string_view, 5> CELL_TYPES{"Value", "Indicator", "Bar", "Text", "Button"};
inline constexpr std::array<std::string_view, 2> ACCESS_MODES{"Read", "Write"};
// The write modes of a Button cell.
inline constexpr std::array<std::string_view, 2> BUTTON_WRITE_MODES{"Momentary", "Toggle"};

// A plain record: every field public, each with its default, so a cell can be made with any
// subset of them named (GridCell{.cell_type = "Bar"}).
struct GridCell {
    // Saved settings, in record key order.
    std::string cell_type = "Value";
    std::string tag_name{};
    std::string label{};
    std::string unit{};
    long long decimals = 1;
    // Kept with their JSON kind: a generated record's whole-number limits are written back as
    // whole numbers.
    RecordNumber value_min{0.0};
    RecordNumber value_max{100.0};
    std::string color = "#2563ab";
    std::string color_on = "#16a34a";
    std::string text_color = "#ffffff";
    std::string color_tag{};
    std::string write_mode = "Momentary";
    long long font_size = 0;
    bool font_bold = false;
    bool font_italic = false;
    std::string access = "Read";
    std::string text_align = "Center";
    std::string bg_color_tag{};
    // Entries ({"value", "color"}) stay maps, so keys the grid does not read survive a save.
    Json color_map = Json::array();

    // Run-time values, filled from tag updates; never saved, no part of equality.
    double _value = 0.0;
    // Whether the tag (or the operator) gave `_value`: until then, and after a value that is no
    // number, a Value or Bar cell shows NO_VALUE_TEXT and no fill.
    bool _has_value = false;
    std::optional<Json> _raw_value{};
    double _color_value = 0.0;
    std::optional<Json> _bg_color_tag_value{};

    // The nineteen saved settings, in field order.
    Json to_dict() const;
    // A cell from a record that may hold any subset of the keys: a missing key takes its default,
    // except that a record without "font_bold" reads as bold for Value and Button cells. Keys the
    // cell does not know are dropped, unlike the widget records in general: a cell record is
    // written whole from these fields, and the generators that write partial cells rely on it.
    // Throws WidgetRecordError for a record that is not a map or a key of the wrong kind.
    static GridCell from_dict(const Json& d);

    // Equal saved settings; the run-time values take no part.
    bool operator==(const GridCell& other) const;
};

// Whether a tag value matches an entry's target text: never for an empty target; as numbers
// when both read as numbers by Python's float() (so 5, 5.0 and " 5 " match "5", true matches
// "1"); otherwise by exact text ("True", never "true").
bool _value_matches(const Json& value, const Json& target);

// The text a Text cell shows for a tag value: empty before any value; a finite whole-number
// float in full integer digits (70.0 as "70", -0.0 as "0"); other floats as Python's repr;
// integers in decimal, booleans as "True"/"False", a text as it is.
std::string _format_text_value(const std::optional<Json>& value);

}  // namespace velquor
