// GridCell: its record with partial and damaged inputs, the value match rule of the colour map
// and the text a Text cell shows, the latter against python3.
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "core/py_number.h"
#include "hmi/widgets/grid_cell.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

// Checks one grid cell without any widget: reading and writing its record, matching a value
// against a colour-map entry, and turning a value into text. Records pass through from_dict and
// to_dict, which carry the settings but not the runtime values, the members starting with an
// underscore. Expected texts for finite floats come from a Python script run during the test,
// while the other expectations are written out as tables. This list fixes the order of the saved
// keys, so a new setting has to be added here and in the default record below.
const std::vector<std::string> kCellKeys{"cell_type",  "tag_name",   "label",      "unit",        "decimals",
                                         "value_min",  "value_max",  "color",      "color_on",    "text_color",
                                         "color_tag",  "write_mode", "font_size",  "font_bold",   "font_italic",
                                         "access",     "text_align", "bg_color_tag", "color_map"};

// Collects the keys in the order the object yields them, so comparing with kCellKeys checks the
// order as well as the names.
std::vector<std::string> cell_record_keys_of(const Json& d) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    return keys;
}

TEST(GridCell, DefaultRecordHoldsTheNineteenKeysInOrder) {
    const Json d = GridCell{}.to_dict();
    EXPECT_EQ(cell_record_keys_of(d), kCellKeys);
    // Comparing the dumped text is stricter than comparing values: a limit written as 0 instead of
    // 0.0 would fail.
    EXPECT_EQ(json_dumps(d),
              json_dumps(json_loads(
                  R"({"cell_type": "Value", "tag_name": "", "label": "", "unit": "", "decimals": 1, "value_min": 0.0,
                      "value_max": 100.0, "color": "#2563ab", "color_on": "#16a34a", "text_color": "#ffffff",
                      "color_tag": "", "write_mode": "Momentary", "font_size": 0, "font_bold": false,
                      "font_italic": false, "access": "Read", "text_align": "Center", "bg_color_tag": "",
                      "color_map": []})")));
    EXPECT_EQ(CELL_TYPES.size(), 5u);
    EXPECT_EQ(CELL_TYPES[4], "Button");
    EXPECT_EQ(ACCESS_MODES[1], "Write");
}

// When font_bold is missing, a cell is bold if its type is exactly Value or Button, and a missing
// type counts as Value. The lower-case "value" does not qualify, and a font_bold key that is
// present decides by itself.
TEST(GridCell, MissingFontBoldDependsOnTheType) {
    struct Case {
        const char* record;
        bool bold;
    };
    const Case cases[] = {
        {R"({})", true},
        {R"({"cell_type": "Value"})", true},
        {R"({"cell_type": "Button"})", true},
        {R"({"cell_type": "Indicator"})", false},
        {R"({"cell_type": "Bar"})", false},
        {R"({"cell_type": "Text"})", false},
        {R"({"cell_type": "value"})", false},
        {R"({"cell_type": "Value", "font_bold": false})", false},
        {R"({"cell_type": "Button", "font_bold": false})", false},
        {R"({"cell_type": "Text", "font_bold": true})", true},
    };
    for (const Case& c : cases) {
        const GridCell cell = GridCell::from_dict(json_loads(c.record));
        EXPECT_EQ(cell.font_bold, c.bold) << c.record;
    }
    // A saved default cell keeps its key, so it stays not bold.
    EXPECT_FALSE(GridCell::from_dict(GridCell{}.to_dict()).font_bold);
    // Everything else of an empty record is the default.
    GridCell bold_default;
    // A newly built cell is not bold but an empty record reads as a bold one, so the expected cell
    // needs this one change.
    bold_default.font_bold = true;
    EXPECT_EQ(GridCell::from_dict(Json::object()), bold_default);
}

TEST(GridCell, RecordRoundTripKeepsSettingsAndDropsRuntimeValuesAndUnknownCellKeys) {
    // Each setting differs from its default, so a key lost in writing or reading shows up as a
    // difference. Designated initialisers must follow the order in which the members are declared.
    GridCell c{.cell_type = "Bar",
               .tag_name = "Tank.Level",
               .label = "Level",
               .unit = "%",
               .decimals = 3,
               .value_min = RecordNumber::integer(-5),
               .value_max = 250.5,
               .color = "#102030",
               .color_on = "#405060",
               .text_color = "#708090",
               .color_tag = "Lamp",
               .write_mode = "Toggle",
               .font_size = 14,
               .font_bold = true,
               .font_italic = true,
               .access = "Write",
               .text_align = "Right",
               .bg_color_tag = "State",
               .color_map = Json::array({Json{{"value", "1"}, {"color", "#ff0000"}, {"note", "kept"}}})};
    // These runtime values must neither reach the record nor count in equality: back equals c
    // below although its _value is 0 and not 42.
    c._value = 42.0;
    c._raw_value = Json("42");
    c._color_value = 1.0;
    c._bg_color_tag_value = Json(true);

    Json record = c.to_dict();
    EXPECT_EQ(cell_record_keys_of(record), kCellKeys);
    EXPECT_TRUE(record["value_min"].is_number_integer()) << "a whole-number limit stays whole";
    // An unknown key of the cell is dropped, whereas an unknown key inside a colour-map entry,
    // such as note, is kept.
    record["legacy_key"] = "gone";
    const GridCell back = GridCell::from_dict(record);
    EXPECT_EQ(back, c);
    EXPECT_EQ(back._value, 0.0);
    EXPECT_FALSE(back._raw_value);
    EXPECT_EQ(back._color_value, 0.0);
    EXPECT_FALSE(back._bg_color_tag_value);
    const Json again = back.to_dict();
    EXPECT_FALSE(again.contains("legacy_key"));
    EXPECT_EQ(again["color_map"][0]["note"], "kept");

    // Neither side shares a colour-map entry with the other.
    Json from = c.to_dict();
    GridCell read = GridCell::from_dict(from);
    // Changing the source after reading, and the cell after writing, shows that both directions
    // make a deep copy of the colour map.
    from["color_map"][0]["color"] = "#000000";
    EXPECT_EQ(read.color_map[0]["color"], "#ff0000");
    const Json written = read.to_dict();
    read.color_map[0]["color"] = "#111111";
    EXPECT_EQ(written["color_map"][0]["color"], "#ff0000");
    // Any difference of a saved setting makes the cells unequal.
    GridCell other = c;
    // Equality looks inside the colour-map entries, even at keys the cell itself does not define.
    other.color_map[0]["note"] = "changed";
    EXPECT_FALSE(other == c);
}

TEST(GridCell, DamagedRecordsAreRefusedNamingTheKey) {
    // In turn: a record that is not an object, text or a fraction for a whole number, text for a
    // limit, a number for a flag or a text, a colour map that is not a list, and a list entry that
    // is not an object.
    const char* cases[] = {
        R"([])",
        R"("Value")",
        R"({"decimals": "2"})",
        R"({"decimals": 1.5})",
        R"({"value_min": "0"})",
        R"({"font_bold": 1})",
        R"({"tag_name": 5})",
        R"({"color_map": {"value": "1"}})",
        R"({"color_map": ["#ff0000"]})",
    };
    for (const char* c : cases) EXPECT_THROW(GridCell::from_dict(json_loads(c)), WidgetRecordError) << c;
    // The loop above already requires this record to be refused; here only the message is
    // examined, which has to name the bad key.
    try {
        GridCell::from_dict(json_loads(R"({"decimals": "2"})"));
    } catch (const WidgetRecordError& e) {
        EXPECT_NE(std::string(e.what()).find("decimals"), std::string::npos) << e.what();
    }
    // An integral real is the whole number it holds.
    EXPECT_EQ(GridCell::from_dict(json_loads(R"({"decimals": 2.0})")).decimals, 2);
}

// If both sides read as numbers by the rules of Python's float(), the numbers decide; otherwise
// the texts must be identical, with a bool written as True or False. An empty or null target
// matches nothing, not even an empty value.
TEST(GridCell, ValueMatchesTable) {
    struct Case {
        Json value;
        Json target;
        bool match;
    };
    // NaN is unequal to itself, and two sides that both read as NaN do not fall back to comparing
    // text, so even "nan" against "nan" is no match.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // " 5 " matches "5" because number parsing ignores outer spaces, but " RUN" and "RUN" are
    // compared as text and differ. true matches "1.0" as the number 1 and "True" as text, but
    // "true" in neither way. "0x10" is no float, so 16 is compared with it as text and fails.
    const Case cases[] = {
        {5, "5", true},          {5.0, "5", true},        {"5", " 5.0 ", true},   {" 5 ", "5", true},
        {true, "1", true},       {true, "1.0", true},     {true, "True", true},   {true, "true", false},
        {false, "0", true},      {false, "False", true},  {"RUN", "RUN", true},   {"RUN", "run", false},
        {" RUN", "RUN", false},  {2.5, "2.50", true},     {nan, "nan", false},    {"nan", "nan", false},
        {nan, "NaN", false},     {16, "0x10", false},     {"1_0", "10", true},    {10, "1_0", true},
        {"1,5", "1.5", false},   {"inf", "Infinity", true}, {"", "", false},      {0, "", false},
        {"abc", "", false},      {Json(nullptr), "", false}, {3, Json(3), true},  {"x", Json(nullptr), false},
        {"on", "on", true},      {1e20, "1e20", true},    {1.5, "1.5", true},     {7, "7.5", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_value_matches(c.value, c.target), c.match) << json_dumps(c.value) << " ~ " << json_dumps(c.target);
}

TEST(GridCell, FormatTextValueOfFloatsAgreesWithPython) {
    // Chosen around the places where the form changes: -0.0 shows as 0, 1e16 as plain digits
    // although its repr has an exponent, and 0.00001 as 1e-05 while 0.0001 stays decimal.
    // 9007199254740993.0 cannot be stored exactly and becomes the even neighbour ending in 992.
    // The smallest and largest doubles are included too.
    const double values[] = {70.0,  -0.0,     0.0,     70.25,    0.1,     0.0001,     0.00001,   0.000015, 1e20,
                             1e16,  1e15,     -3.0,    -2.5,     1e300,   123456.789, 1.0 / 3.0, 2.0 / 3.0, 5e-324,
                             1.7976931348623157e308, -1e22, 9007199254740993.0, 0.5, 1e-7, 123e-20};
    std::ostringstream script;
    // The rule being matched: a whole number prints as an integer with all its digits, any other
    // as the shortest text that reads back to the same double.
    script << "import sys\nfor t in sys.argv[1:]:\n    v = float.fromhex(t)\n"
           << "    print(str(int(v)) if v.is_integer() else repr(v))\n";
    TempDir dir;
    write_file(dir / "fmt.py", script.str());
    std::vector<std::string> args;
    for (const double v : values) {
        char hex[64];
        // Hexadecimal form passes each double exactly, so no decimal rounding on the way can cause
        // a difference. The longest result is about 24 characters, well within the buffer.
        std::snprintf(hex, sizeof hex, "%a", v);
        args.emplace_back(hex);
    }
    // One Python run handles all the values and prints a line for each, so the loop below must go
    // through them in the same order.
    std::istringstream expected(run_python_script((dir / "fmt.py").string(), args));
    for (const double v : values) {
        std::string line;
        // Stops at the first missing line; otherwise a failed script would report a mismatch for
        // each remaining value.
        ASSERT_TRUE(std::getline(expected, line));
        EXPECT_EQ(_format_text_value(Json(v)), line) << py_float_repr(v);
    }
    // The non-finite values, which int() refuses, show as repr.
    EXPECT_EQ(_format_text_value(Json(std::numeric_limits<double>::infinity())), "inf");
    EXPECT_EQ(_format_text_value(Json(-std::numeric_limits<double>::infinity())), "-inf");
    EXPECT_EQ(_format_text_value(Json(std::numeric_limits<double>::quiet_NaN())), "nan");
}

// No value at all gives empty text. Bools print as words and not as 1 or 0, and a text is shown
// untouched: " 70.0 " keeps its spaces and is not shortened to 70 as the number would be.
TEST(GridCell, FormatTextValueOfOtherKinds) {
    EXPECT_EQ(_format_text_value(std::nullopt), "");
    EXPECT_EQ(_format_text_value(Json(42)), "42");
    EXPECT_EQ(_format_text_value(Json(-7)), "-7");
    EXPECT_EQ(_format_text_value(Json(true)), "True");
    EXPECT_EQ(_format_text_value(Json(false)), "False");
    EXPECT_EQ(_format_text_value(Json(" 70.0 ")), " 70.0 ");
    EXPECT_EQ(_format_text_value(Json("")), "");
}

}  // namespace
}  // namespace velquor::test
