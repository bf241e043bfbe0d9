// Routine, security, widget, canvas and embedded-image records of a brief project.
#include <gtest/gtest.h>


#include "brief_fixture.h"
#include "builder/brief/core.h"
#include "support/temp_dir.h"
#include "builder/brief/core_widgets.h"
#include "core/password_hash.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

// Accepts exactly 32 lower-case hex digits, the text of 16 bytes; upper-case digits fail. The type
// is tested first because get<std::string>() throws on a value that isn't a string.
bool is_hex32(const Json& v) {
    if (!v.is_string() || v.get<std::string>().size() != 32) return false;
    for (const char c : v.get<std::string>())
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

TEST(BriefRecords, Routine) {
    const Json bind{{"v.Open", "Valve1.Open"}};
    const Json r = routine(3, "Main", "x := 1;", bind, true);
    // Comparing dumps makes the order of the keys part of the check, as well as their values.
    EXPECT_EQ(r.dump(), Json::parse(R"({"routine_id": 3, "name": "Main", "is_main": true, "enabled": true,
        "source": "x := 1;", "var_bindings": {"v.Open": "Valve1.Open"}})").dump());
    // An empty role leaves the key out altogether instead of storing an empty value.
    EXPECT_FALSE(routine(1, "A", "", Json::object(), false, "").contains("system_role"));
    EXPECT_EQ(routine(1, "A", "", Json::object(), false, "startup")["system_role"], "startup");
    // One extra key replaces a standard value and the other is added: the six standard keys plus
    // auto_alarm_source make the 7 counted below.
    const Json extra = routine(1, "A", "", Json::object(), false, std::nullopt,
                               Json{{"enabled", false}, {"auto_alarm_source", true}});
    EXPECT_EQ(extra["enabled"], false);
    EXPECT_EQ(extra["auto_alarm_source"], true);
    EXPECT_EQ(extra.size(), 7u);
}

TEST(BriefRecords, SecurityHashesVerifyWithPython) {
    const Json brief = load_brief(brief_test::fixture_folder());
    // Both users get the same password on purpose, so that the comparison of their salts and
    // hashes further down means something.
    const Json sec = security(brief, {{"op", "Operator", "pass word"}, {"op2", "Operator", "pass word"}});
    EXPECT_EQ(sec["enabled"], true);
    EXPECT_EQ(sec["groups"], Json::array({"Operator", "Maintenance", "Admin"}));
    ASSERT_EQ(sec["users"].size(), 2u);
    const Json& u = sec["users"][0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : u.items()) keys.push_back(k);
    // Json iterates in insertion order, so this fixes the order of the record's fields too.
    EXPECT_EQ(keys, (std::vector<std::string>{"username", "password_hash", "salt", "group", "enabled"}));
    EXPECT_TRUE(is_hex32(u["salt"]));
    // The hash is recomputed outside the C++ code from the password and the stored salt text. The
    // oracle's output ends in a newline, which is added to the expected side.
    EXPECT_EQ(brief_test::oracle({"pbkdf2", "pass word", u["salt"].get<std::string>()}),
              u["password_hash"].get<std::string>() + "\n");
    EXPECT_TRUE(verify_password("pass word", u["password_hash"], u["salt"]));
    // The same password, a new salt and hash; nothing stores the password itself.
    EXPECT_NE(sec["users"][1]["salt"], u["salt"]);
    EXPECT_NE(sec["users"][1]["password_hash"], u["password_hash"]);
    EXPECT_EQ(sec.dump().find("pass word"), std::string::npos);

    // An empty security section is valid and gives a disabled record, whereas a missing section
    // throws, as checked below.
    EXPECT_EQ(security(Json{{"security", Json::object()}}, {}).dump(),
              Json::parse(R"({"enabled": false, "groups": [], "users": []})").dump());
    // Two rows go in, one with a blank name and one without the group key, and a single entry
    // comes out.
    EXPECT_EQ(security(Json{{"security", {{"enabled", "yes"}, {"groups", {{{"group", "  "}}, {{"x", 1}}}}}}}, {})["groups"],
              Json::array({""}));
    EXPECT_THROW(security(Json::object(), {}), BriefKeyError);
    // Each group has to be an object; a bare string in the list is a type error.
    EXPECT_THROW(security(Json{{"security", {{"groups", Json::array({"Operator"})}}}}, {}), BriefTypeError);
}

TEST(BriefRecords, Canvas) {
    const Json grid{{"zone_cols", 4}, {"zone_rows", 3}, {"zone_w", 320}, {"zone_h", 266}};
    const Json widgets = Json::array({{{"type", "Label"}}});
    const Json c = canvas(widgets, grid);
    // The grid sets neither sizing nor scale, so the defaults appear. In a dump 1.0 and 1 differ,
    // so the scale must stay a floating-point number.
    EXPECT_EQ(c.dump(), Json::parse(R"({"zone_cols": 4, "zone_rows": 3, "zone_w": 320, "zone_h": 266,
        "auto_display_sizing": false, "manual_scale": 1.0, "background_color": "#ffffff",
        "widgets": [{"type": "Label"}], "connections": []})").dump());
    Json full = grid;
    full["auto_display_sizing"] = true;
    full["manual_scale"] = 1.5;
    const Json c2 = canvas(Json::array(), full, "#101820");
    EXPECT_EQ(c2["auto_display_sizing"], true);
    EXPECT_EQ(c2["manual_scale"], 1.5);
    EXPECT_EQ(c2["background_color"], "#101820");
    // The zone sizes have no default: without zone_h the call throws.
    Json partial = grid;
    partial.erase("zone_h");
    EXPECT_THROW(canvas(Json::array(), partial), BriefKeyError);
}

TEST(BriefRecords, ImageDataIsPythonsBase64OfAnAttachment) {
    const std::string folder = brief_test::fixture_folder();
    const std::string python = brief_test::oracle({"b64", folder + "/drawings/logo.png"});
    EXPECT_EQ(image_data(folder, "drawings/logo.png") + "\n", python);
    // A backslash path must find the same file as the slash form.
    EXPECT_EQ(image_data(folder, "drawings\\logo.png") + "\n", python);
    EXPECT_THROW(image_data(folder, "../line3_brief/drawings/logo.png"), BriefError);
    EXPECT_THROW(image_data(folder, "drawings/missing.png"), std::runtime_error);
    test::TempDir dir;
    test::write_file(dir / "empty.png", "");
    EXPECT_EQ(image_data(dir.path(), "empty.png"), "");
    // Lengths 1 to 4 cover each padding case of base64: "a" gives YQ==, "ab" gives YWI=, "abc"
    // gives YWJj with no padding, and "abcd" starts a second group.
    for (const std::string bytes : {"a", "ab", "abc", "abcd"}) {
        test::write_file(dir / "x.bin", bytes);
        EXPECT_EQ(image_data(dir.path(), "x.bin") + "\n", brief_test::oracle({"b64", (dir.path() / "x.bin").string()}));
    }
}

TEST(BriefRecords, WidgetsCopyTheClassDefaults) {
    const Json a = W("StaticLabel", 10, 20, 100, 40);
    const Json b = W("StaticLabel", 0, 0, 50, 25, Json{{"label", "Pump"}, {"extra_key", 1}});
    EXPECT_TRUE(is_hex32(a["widget_id"]));
    EXPECT_NE(a["widget_id"], b["widget_id"]);
    EXPECT_TRUE(a["x"].is_number_float());
    EXPECT_EQ(a["w"], 100.0);
    EXPECT_EQ(b["label"], "Pump");
    // back() is the value inserted last, so the extra key follows the default ones.
    EXPECT_EQ(b.back(), 1);
    // Apart from the id and what was passed in, both are the class's default record.
    Json a2 = a, b2 = b;
    // Erasing a key that a record lacks does nothing, so one list serves both copies although only
    // b2 has extra_key.
    for (Json* r : {&a2, &b2})
        for (const char* k : {"widget_id", "x", "y", "w", "h", "label", "extra_key"}) r->erase(k);
    EXPECT_EQ(a2, b2);
    EXPECT_EQ(a["type"], "StaticLabel");
    EXPECT_TRUE(has_widget_defaults("StaticLabel"));
    // An id passed in by the caller takes the place of a generated one.
    EXPECT_EQ(W("StaticLabel", 1, 2, 3, 4, Json{{"widget_id", "fixed"}})["widget_id"], "fixed");

    EXPECT_THROW(W("NoSuchWidget", 0, 0, 1, 1), BriefError);
    EXPECT_FALSE(has_widget_defaults("NoSuchWidget"));
}

}  // namespace
