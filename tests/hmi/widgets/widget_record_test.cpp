/*
 * Checks the map a widget writes with to_dict and reads back with from_dict, using ProbeWidget as
 * the concrete class. The tests go from the default record, through loads with absent or odd keys,
 * to full round trips in memory and through a file on disk. Reads that fail must throw
 * WidgetRecordError and leave the widget as it was. The last test covers RecordNumber, which
 * carries whether a number was an integer or a real, because the written text depends on it.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/qt_text.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

// Returns the keys in the order the map iterates them, so a comparison of the result checks order
// as well as presence.
std::vector<std::string> record_keys_of(const Json& d) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    return keys;
}

TEST(WidgetRecord, BaseKeysInOrderWithDefaults) {
    ProbeWidget w;
    const Json d = w.to_dict();
    // The vector comparison fails on a missing, extra or moved key. The expected order is not
    // alphabetical, so the map has to keep the order in which to_dict inserts.
    EXPECT_EQ(record_keys_of(d), (std::vector<std::string>{
                              "type", "widget_id", "group_id", "x", "y", "w", "h", "tag_name", "tag_min", "tag_max",
                              "label", "font_family", "font_size", "font_bold", "font_italic", "text_color",
                              "visibility_enabled", "visibility_tag", "visibility_invert", "rotation",
                              "allowed_groups", "auth_mode"}));
    // The text form is what the project file holds: reals keep their ".0".
    EXPECT_EQ(json_dumps(d),
              "{\"type\": \"ProbeWidget\", \"widget_id\": \"" + w.widget_id +
                  "\", \"group_id\": \"\", \"x\": 0, \"y\": 0, \"w\": 120, \"h\": 80, \"tag_name\": \"\", "
                  "\"tag_min\": 0.0, \"tag_max\": 100.0, \"label\": \"Widget\", \"font_family\": \"Tahoma\", "
                  "\"font_size\": 10, \"font_bold\": false, \"font_italic\": false, \"text_color\": \"#1e2d4a\", "
                  "\"visibility_enabled\": true, \"visibility_tag\": \"\", \"visibility_invert\": false, "
                  "\"rotation\": 0.0, \"allowed_groups\": [], \"auth_mode\": \"Hidden\"}");
}

// An absent key does not mean the same for all fields: geometry, label and auth_mode fall back to
// defaults, while the id, font family and text colour keep what the widget holds.
TEST(WidgetRecord, EmptyMapTakesDefaultsAndKeepsConstructorFont) {
    ProbeWidget w;
    const std::string id = w.widget_id;
    w.move(30, 40);
    w.resize(50, 50);
    w.widget_label = "Old";
    w.auth_mode = "Read-only";
    w.font_family = "Courier";
    w.text_color = "#ff0000";
    // Zeroed just before the load, so the count of 1 at the end belongs to from_dict alone: the
    // font update runs once even when the record has no font key.
    w.fonts_updated = 0;
    w.from_dict(Json::object());
    EXPECT_EQ(w.widget_id, id);
    EXPECT_EQ(w.pos(), QPoint(0, 0));
    EXPECT_EQ(w.size(), QSize(120, 80));
    EXPECT_EQ(w.widget_label, "Widget");
    EXPECT_EQ(w.auth_mode, "Hidden");
    EXPECT_EQ(w.font_family, "Courier");
    EXPECT_EQ(w.text_color, "#ff0000");
    EXPECT_EQ(w.fonts_updated, 1);
}

TEST(WidgetRecord, WidgetIdAndFontKeys) {
    ProbeWidget w;
    const std::string id = w.widget_id;
    // An empty id counts as absent. Taking it over would leave the widget without an identity.
    w.from_dict(Json{{"widget_id", ""}});
    EXPECT_EQ(w.widget_id, id);
    w.from_dict(Json{{"widget_id", "0123456789abcdef0123456789abcdef"}});
    EXPECT_EQ(w.widget_id, "0123456789abcdef0123456789abcdef");

    // Font keys are applied one by one: a record with only a size leaves the family at Tahoma.
    w.from_dict(Json{{"font_size", 14}});
    EXPECT_EQ(w.font_size(), 14);
    EXPECT_EQ(w.font_family, "Tahoma");
    w.from_dict(Json{{"font_family", "Arial"}, {"font_bold", true}, {"font_italic", true}, {"text_color", "#00ff00"}});
    EXPECT_EQ(w.font_family, "Arial");
    EXPECT_TRUE(w.font_bold);
    EXPECT_TRUE(w.font_italic);
    EXPECT_EQ(w.text_color, "#00ff00");
}

TEST(WidgetRecord, AllowedGroupsAreCopiedBothWays) {
    ProbeWidget w;
    Json in = Json{{"allowed_groups", Json::array({"Operator"})}};
    w.from_dict(in);
    // Changing the source map after the load must not reach the widget; the second half checks the
    // same for a map that to_dict has returned.
    in["allowed_groups"].push_back("Admin");
    EXPECT_EQ(w.allowed_groups, (std::vector<std::string>{"Operator"}));
    Json out = w.to_dict();
    out["allowed_groups"].push_back("Other");
    EXPECT_EQ(w.allowed_groups, (std::vector<std::string>{"Operator"}));
}

TEST(WidgetRecord, RoundTripIntoANewWidget) {
    ProbeWidget a;
    a.group_id = "ffffffffffffffffffffffffffffffff";
    a.move(15, 25);
    a.resize(200, 60);
    a.tag_name = "Tank1.Level";
    a.tag_min = -5.5;
    a.tag_max = 250.0;
    // Covers a two-byte letter, an escaped sign and a character beyond the 16-bit range, which
    // needs a surrogate pair in UTF-16 strings such as Qt's.
    a.widget_label = "Füllstand \u00b0C \U0001F600";
    a.font_family = "DejaVu Sans";
    a.set_font_size(12);
    a.font_bold = true;
    a.text_color = "#123456";
    a.visibility_enabled = false;
    a.visibility_tag = "ShowTank";
    a.visibility_invert = true;
    a.rotation = 45.0;
    a.allowed_groups = {"Operator", "Admin"};
    a.auth_mode = "Read-only";
    const Json d = a.to_dict();

    ProbeWidget b;
    b.from_dict(d);
    EXPECT_EQ(b.to_dict(), d);
    // The text is compared too because it shows the number kind: a rotation of 45.0 must not come
    // out as 45.
    EXPECT_EQ(json_dumps(b.to_dict()), json_dumps(d));
}

TEST(WidgetRecord, RoundTripThroughTheProjectFileCodec) {
    // A record as another writer may have left it: integers where reals are usual, unknown keys.
    const std::string text =
        "{\n  \"type\": \"ProbeWidget\",\n  \"widget_id\": \"00112233445566778899aabbccddeeff\",\n"
        "  \"group_id\": \"\",\n  \"x\": 40,\n  \"y\": 60,\n  \"w\": 150,\n  \"h\": 90,\n"
        "  \"tag_name\": \"Speed\",\n  \"tag_min\": 0,\n  \"tag_max\": 1500.5,\n  \"label\": \"Motor \\u00e4\",\n"
        "  \"font_family\": \"Tahoma\",\n  \"font_size\": 11,\n  \"font_bold\": false,\n  \"font_italic\": false,\n"
        "  \"text_color\": \"#1e2d4a\",\n  \"visibility_enabled\": true,\n  \"visibility_tag\": \"\",\n"
        "  \"visibility_invert\": false,\n  \"rotation\": 90,\n  \"allowed_groups\": [\n    \"Operator\"\n  ],\n"
        "  \"auth_mode\": \"Hidden\"\n}";
    QTemporaryDir dir;
    const std::filesystem::path path = std::filesystem::path(to_std(dir.path())) / "widget.json";
    {
        // Binary mode keeps the line ends as written, and the inner scope closes the stream, which
        // flushes it, before the file is read.
        std::ofstream f(path, std::ios::binary);
        f << text;
    }
    ProbeWidget w;
    w.from_dict(read_json_file(path));
    EXPECT_EQ(w.tag_name, "Speed");
    // The file holds the six-character escape, while the widget holds the decoded letter; saving
    // has to turn it back into the escape.
    EXPECT_EQ(w.widget_label, "Motor \u00e4");
    EXPECT_EQ(w.size(), QSize(150, 90));
    EXPECT_EQ(w.font_size(), 11);
    // tag_min was written as 0, not 0.0. Had the load turned it into a plain double, the byte
    // comparison below would fail.
    EXPECT_TRUE(w.tag_min.is_integer());

    const std::filesystem::path out = std::filesystem::path(to_std(dir.path())) / "out.json";
    write_json_file(out, w.to_dict());
    std::ifstream f(out, std::ios::binary);
    std::stringstream written;
    written << f.rdbuf();
    // Exact to the byte: indentation, escapes, number kinds, and no line end after the closing
    // brace.
    EXPECT_EQ(written.str(), text);
}

// Halves go to the even neighbour, so 12.5 gives 12 and 13.5 gives 14. Rounding halves up would
// give 13 for x, and truncating would give 13 for y and 60 for the height.
TEST(WidgetRecord, RealCoordinatesRoundHalfToEven) {
    ProbeWidget w;
    w.from_dict(Json{{"x", 12.5}, {"y", 13.5}, {"w", 100.4}, {"h", 60.6}});
    EXPECT_EQ(w.pos(), QPoint(12, 14));
    EXPECT_EQ(w.size(), QSize(100, 61));
}

TEST(WidgetRecord, ValuesOfTheWrongKindAreAClearErrorAndChangeNothing) {
    struct Case {
        Json record;
        const char* key;
    };
    // No value is coerced: "10" is not a number, 1 is not a bool, true is not a number, and a null
    // is an error rather than an absent key. 1e300 is a number but fits no int, and NaN has no
    // integer value.
    const std::vector<Case> cases = {
        {Json{{"label", 5}}, "label"},
        {Json{{"x", "10"}}, "x"},
        {Json{{"w", nullptr}}, "w"},
        {Json{{"visibility_enabled", 1}}, "visibility_enabled"},
        {Json{{"allowed_groups", "Operator"}}, "allowed_groups"},
        {Json{{"allowed_groups", Json::array({"Operator", 3})}}, "allowed_groups"},
        {Json{{"tag_min", "low"}}, "tag_min"},
        {Json{{"rotation", true}}, "rotation"},
        {Json{{"font_size", Json::array()}}, "font_size"},
        {Json{{"x", 1e300}}, "x"},
        {Json{{"h", std::numeric_limits<double>::quiet_NaN()}}, "h"},
    };
    for (const Case& c : cases) {
        ProbeWidget w;
        // Label and position differ from the defaults, so a failed load that reset them would show
        // up as well as one that applied new values.
        w.widget_label = "Kept";
        w.move(7, 8);
        const Json before = w.to_dict();
        Json record = c.record;
        // Adds a valid label change next to the bad key. from_dict therefore has to check the
        // whole record before it assigns anything; otherwise "Changed" could be left behind when a
        // different key fails.
        record["label"] = record.contains("label") ? record["label"] : Json("Changed");
        try {
            w.from_dict(record);
            ADD_FAILURE() << "no error for " << json_dumps(c.record);
        } catch (const WidgetRecordError& e) {
            // The message has to name the offending key, so that a bad record can be traced to its
            // field.
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
        EXPECT_EQ(w.to_dict(), before) << json_dumps(c.record);
    }
    ProbeWidget w;
    // The record itself must be an object. An empty object is accepted, but an empty array is not.
    EXPECT_THROW(w.from_dict(Json::array()), WidgetRecordError);
    EXPECT_THROW(w.from_dict(Json("text")), WidgetRecordError);
}

TEST(WidgetRecordNumber, KeepsItsJsonKind) {
    EXPECT_EQ(json_dumps(RecordNumber::from_json(Json(10), "x").to_json()), "10");
    EXPECT_EQ(json_dumps(RecordNumber::from_json(Json(10.0), "x").to_json()), "10.0");
    EXPECT_EQ(json_dumps(RecordNumber(116 / 1.15).to_json()), "100.86956521739131");
    // This is the largest unsigned 64-bit value, above the signed range. It is kept as a real, so
    // its last digits are rounded in the text.
    EXPECT_EQ(json_dumps(RecordNumber::from_json(Json(18446744073709551615ull), "x").to_json()),
              "1.8446744073709552e+19");
    EXPECT_DOUBLE_EQ(RecordNumber::integer(-3) * 2.0, -6.0);
    EXPECT_THROW(RecordNumber::from_json(Json("1"), "x"), WidgetRecordError);
}

}  // namespace
}  // namespace velquor::test
