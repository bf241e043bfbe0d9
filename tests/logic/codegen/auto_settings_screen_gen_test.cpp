// The settings screen, recipe and data log generated for a sequence's chosen steps.
#include "logic/codegen/auto_settings_screen_gen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_codec.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
using namespace velquor::logic;

// The directory comes from a build-time macro, so the reference file is found whatever directory
// the tests run from.
const std::string kDir = VELQUOR_SOURCE_DIR "/tests/logic/codegen/sequence_codegen/";

using Names = std::vector<std::string>;
using Columns = std::vector<std::pair<std::string, std::string>>;

// "Open" (10), an unnamed step 20, " Heat " (30) with stored time tags, "Fill" twice (40, 50).
Json fill_sequence(const char* name = "Fill") {
    // Each step covers one naming case. Step 20 is chosen as "Step 20" and gives tags ending in
    // "Step20". " Heat " is chosen as "Heat", yet its generated tags keep the blanks. The padded
    // timeout tag is expected back trimmed.
    Json seq = Json::parse(R"({"steps": [
        {"step_number": 10, "name": "Open"},
        {"step_number": 20},
        {"step_number": 30, "name": " Heat ", "time_tag": "Dev1:Fill_Settings_Time.Heat",
         "timeout_tag": " Fill_Settings_Time_Max.Heat "},
        {"step_number": 40, "name": "Fill"},
        {"step_number": 50, "name": "Fill"}]})");
    // Set after parsing so that tests can pass padded or blank names: " Fill " must still give
    // "Recipe_Fill", while "" and blanks must generate no record.
    seq["name"] = name;
    return seq;
}

// Step numbers and names both count from 1, so the widget at index 7 belongs to "S8".
Json steps_named(int n) {
    Json seq = {{"name", "Line"}, {"steps", Json::array()}};
    for (int i = 1; i <= n; ++i) seq["steps"].push_back({{"step_number", i}, {"name", "S" + std::to_string(i)}});
    return seq;
}

// Keeps widget order, so comparing the result checks the order of placement as well as the
// coordinates.
std::vector<std::pair<int, int>> positions(const Json& canvas) {
    std::vector<std::pair<int, int>> out;
    for (const Json& w : canvas["widgets"]) out.emplace_back(w["x"].get<int>(), w["y"].get<int>());
    return out;
}

std::vector<std::string> entry_names(const Json& entries) {
    std::vector<std::string> out;
    for (const Json& e : entries) out.push_back(e["name"].get<std::string>());
    return out;
}

// Returns keys in iteration order. The expected lists are not alphabetical, so Json has to keep
// insertion order for them to match.
std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> out;
    for (const auto& item : record.items()) out.push_back(item.key());
    return out;
}

// Accepts exactly 32 lowercase hex digits; uppercase letters or dashes fail.
bool is_widget_id(const Json& id) {
    // The type test must come first, because reading a non-string value as a string throws.
    if (!id.is_string() || id.get<std::string>().size() != 32) return false;
    for (const char c : id.get<std::string>())
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// ---- Settings screen ----------------------------------------------------------------------------

TEST(SeqSettings, ScreenMatchesReference) {
    SettingsScreenLayout layout;
    layout.bottom_end_zone_row = 4;  // two Grid Views per column
    layout.start_zone_col = 1;
    layout.font_size = 8;
    // The choice is out of sequence order and includes a name that no step has, so the reference
    // text pins both cases too.
    Json canvas = build_settings_screen(fill_sequence(), layout, Names{"Step 20", "Open", "Heat", "Missing"});
    // Ids differ on each call, so their form is checked here and they are then overwritten with
    // "*". Without that the text comparison below could not match.
    for (Json& w : canvas["widgets"]) {
        EXPECT_TRUE(is_widget_id(w["widget_id"])) << w["widget_id"];
        w["widget_id"] = "*";
    }
    // Compares the dumped text and not parsed values, so key order, number format and indentation
    // count as well.
    EXPECT_EQ(json_dumps(canvas, DumpOptions{2, true, std::nullopt, std::nullopt}),
              test::read_file(kDir + "settings_screen.json"));
}

// With the default layout a column holds seven views, and the eighth starts the next column at the
// top. The expected values fit a pitch of 62.5 down and 192.5 across, with halves going to the
// even number: 26 + 62.5 = 88.5 gives 88, and 26 + 187.5 = 213.5 gives 214.
TEST(SeqSettings, ScreenExample) {
    const Json canvas = build_settings_screen(steps_named(9), SettingsScreenLayout{});
    EXPECT_EQ(positions(canvas),
              (std::vector<std::pair<int, int>>{
                  {40, 26}, {40, 88}, {40, 151}, {40, 214}, {40, 276}, {40, 338}, {40, 401}, {232, 26}, {232, 88}}));
    for (const Json& w : canvas["widgets"]) {
        EXPECT_EQ(w["w"], 175);
        EXPECT_EQ(w["h"], 50);
    }
    EXPECT_EQ(canvas["widgets"][7]["label"], "S8");
    // Fresh ids on every call, and within one screen.
    const Json again = build_settings_screen(steps_named(9), SettingsScreenLayout{});
    EXPECT_NE(again["widgets"][0]["widget_id"], canvas["widgets"][0]["widget_id"]);
    EXPECT_NE(canvas["widgets"][0]["widget_id"], canvas["widgets"][1]["widget_id"]);
}

// Checks how many views share a column when the free rows divide exactly, are too few or come out
// negative, then how column spans become fractions.
TEST(SeqSettings, ScreenLayoutLimits) {
    struct Case {
        const char* what;
        int rows_span, start_row, bottom_row;
        std::vector<std::pair<int, int>> at;
    };
    // In "exact fit", 4 free rows over a span of 2 give two views per column, and the third moves
    // right. The gap between views is not counted against the free rows. In "bottom above start"
    // the free rows are 3 - 5 = -2, yet each column still gets one view. Its y is 26 + 5 * 25 =
    // 151, at 25 pixels a row.
    const std::vector<Case> cases{
        // Taller than the free rows: a column each, running past the bottom row.
        {"too tall", 20, 0, 16, {{40, 26}, {232, 26}, {425, 26}}},
        {"bottom above start", 2, 5, 3, {{40, 151}, {232, 151}, {425, 151}}},
        {"exact fit", 2, 0, 4, {{40, 26}, {40, 88}, {232, 26}}},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, since a failed EXPECT lets the loop go on.
        SCOPED_TRACE(c.what);
        SettingsScreenLayout layout;
        layout.rows_span = c.rows_span;
        layout.start_zone_row = c.start_row;
        layout.bottom_end_zone_row = c.bottom_row;
        EXPECT_EQ(positions(build_settings_screen(steps_named(3), layout)), c.at);
    }
    SettingsScreenLayout layout;
    // Each fraction is the span over the sum of spans: 3 / 5 = 0.6 and 1 / 5 = 0.2.
    layout.col_spans = {3, 1, 1};
    EXPECT_EQ(build_settings_screen(steps_named(1), layout)["widgets"][0]["col_fracs"], Json::parse("[0.6, 0.2, 0.2]"));
    // A zero sum leaves nothing to divide by, so building a widget throws. The same layout is kept
    // for the last check, which shows that the spans do no harm when no step is chosen.
    layout.col_spans = {0, 0, 0};
    EXPECT_THROW(build_settings_screen(steps_named(1), layout), std::invalid_argument);
    // Nothing chosen: a complete, empty screen.
    EXPECT_EQ(build_settings_screen(steps_named(3), layout, Names{}),
              Json::parse(R"({"widgets": [], "connections": [], "background_color": "#1b2842"})"));
}

TEST(SeqSettings, StepChoiceAndTagNames) {
    const Json seq = fill_sequence();
    // Each chosen step gives four tags: minimum, maximum, time and maximum time. For "Heat" the
    // stored tags replace just the two time names, while the other two are built from the raw step
    // name. A name chosen twice gives its tags twice, and an unknown name gives none.
    EXPECT_EQ(entry_names(sequence_settings_tag_entries(seq, Names{"Step 20", "Heat", "Heat", "Nope"})),
              (Names{"Fill_Settings_Min.Step20", "Fill_Settings_Max.Step20", "Fill_Settings_Time.Step20",
                     "Fill_Settings_Time_Max.Step20", "Fill_Settings_Min. Heat ", "Fill_Settings_Max. Heat ",
                     "Dev1:Fill_Settings_Time.Heat", "Fill_Settings_Time_Max.Heat", "Fill_Settings_Min. Heat ",
                     "Fill_Settings_Max. Heat ", "Dev1:Fill_Settings_Time.Heat", "Fill_Settings_Time_Max.Heat"}));
    const Json entries = sequence_settings_tag_entries(seq, Names{"Open"});
    EXPECT_EQ(entries, Json::parse(R"([{"name": "Fill_Settings_Min.Open", "data_type": "REAL"},
        {"name": "Fill_Settings_Max.Open", "data_type": "REAL"}, {"name": "Fill_Settings_Time.Open", "data_type": "DINT"},
        {"name": "Fill_Settings_Time_Max.Open", "data_type": "DINT"}])"));
    // Of two steps called Fill, a name reaches the first; every step reaches both.
    const auto chosen = selected_steps(seq, Names{"Fill", "Fill"});
    // ASSERT stops the test here, because the indexing below would run out of range on a shorter
    // result.
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ((*chosen[0])["step_number"], 40);
    EXPECT_EQ((*chosen[1])["step_number"], 40);
    // std::nullopt means every step, while an empty list means none, so the two must not be
    // interchanged.
    EXPECT_EQ(selected_steps(seq, std::nullopt).size(), 5u);
    // Index 4 is step 50, the second "Fill", which cannot be reached by name.
    EXPECT_EQ(build_settings_screen(seq, SettingsScreenLayout{})["widgets"][4]["label"], "Fill");
    // A sequence without a name uses the designer's default.
    EXPECT_EQ(
        entry_names(sequence_settings_tag_entries(Json::parse(R"({"steps": [{"step_number": 1, "name": "A"}]})")))[0],
        "Seq_Settings_Min.A");
    // Wrong kinds count as absent.
    EXPECT_TRUE(selected_steps(Json::parse(R"({"steps": "A, B"})"), std::nullopt).empty());
    // The bare number 3 is not a step object and is skipped; the step after it still counts.
    EXPECT_EQ(selected_steps(Json::parse(R"({"steps": [3, {"step_number": 1}]})"), std::nullopt).size(), 1u);
}

// ---- Settings recipe ----------------------------------------------------------------------------

TEST(SeqSettings, RecipeCreated) {
    Json recipes = Json::array();
    const auto index = apply_settings_recipe(fill_sequence(" Fill "), Names{"Open", "Step 20"}, recipes);
    // The result is an optional index, so "no recipe" differs from index 0. ASSERT keeps
    // recipes[0] from being read when nothing was added.
    ASSERT_EQ(index, 0u);
    const Json& p = recipes[0];
    // Field order is checked apart from the values.
    EXPECT_EQ(keys_of(p), (Names{"recipe_id", "name", "enabled", "tags", "save_trigger_tag", "load_trigger_tag",
                                 "edit_trigger_tag", "db_path", "unique_tag", "tag_descriptions"}));
    // Setting descriptions are the tag names without the leading "Fill_". The ID and trigger tags
    // have descriptions too but are not listed under "tags".
    EXPECT_EQ(p, Json::parse(R"({"recipe_id": 1, "name": "Recipe_Fill", "enabled": true,
        "tags": ["Fill_Settings_Min.Open", "Fill_Settings_Max.Open", "Fill_Settings_Time.Open",
                 "Fill_Settings_Time_Max.Open", "Fill_Settings_Min.Step20", "Fill_Settings_Max.Step20",
                 "Fill_Settings_Time.Step20", "Fill_Settings_Time_Max.Step20"],
        "save_trigger_tag": "Recipe_Fill_Save_Trigger", "load_trigger_tag": "Recipe_Fill_Load_Trigger",
        "edit_trigger_tag": "Recipe_Fill_Edit_Trigger", "db_path": "Recipe_Fill.db", "unique_tag": "Recipe_ID_Fill",
        "tag_descriptions": {"Recipe_ID_Fill": "Assigned Unique ID", "Recipe_Fill_Save_Trigger": "Save Trigger",
            "Recipe_Fill_Load_Trigger": "Load Trigger", "Recipe_Fill_Edit_Trigger": "Edit Trigger",
            "Fill_Settings_Min.Open": "Settings_Min.Open", "Fill_Settings_Max.Open": "Settings_Max.Open",
            "Fill_Settings_Time.Open": "Settings_Time.Open", "Fill_Settings_Time_Max.Open": "Settings_Time_Max.Open",
            "Fill_Settings_Min.Step20": "Settings_Min.Step20", "Fill_Settings_Max.Step20": "Settings_Max.Step20",
            "Fill_Settings_Time.Step20": "Settings_Time.Step20",
            "Fill_Settings_Time_Max.Step20": "Settings_Time_Max.Step20"}})"));
    EXPECT_EQ(recipe_control_tag_entries(fill_sequence()), Json::parse(R"([
        {"name": "Recipe_ID_Fill", "data_type": "STRING", "description": "Assigned Unique ID"},
        {"name": "Recipe_Fill_Save_Trigger", "data_type": "BOOL", "description": "Save Trigger"},
        {"name": "Recipe_Fill_Load_Trigger", "data_type": "BOOL", "description": "Load Trigger"},
        {"name": "Recipe_Fill_Edit_Trigger", "data_type": "BOOL", "description": "Edit Trigger"}])"));
    // A stored tag outside the sequence's prefix is described by its whole name.
    EXPECT_EQ(recipe_columns(fill_sequence(), Names{"Heat"})[2],
              (std::pair<std::string, std::string>{"Dev1:Fill_Settings_Time.Heat", "Dev1:Fill_Settings_Time.Heat"}));
}

TEST(SeqSettings, RecipeRerunsOnlyAdd) {
    // Ids 1, 2 and 4 leave a gap, so the new recipe takes the lowest free id, 3, and not 5. The
    // index returned is also 3, but that is its position in the list.
    Json project = Json::parse(R"({"recipes": [{"recipe_id": 1, "name": "Other"}, {"recipe_id": 2, "name": "B"},
                                               {"recipe_id": 4, "name": "C"}]})");
    const Json seq = fill_sequence();
    EXPECT_EQ(apply_settings_recipe(seq, Names{"Open", "Heat"}, project["recipes"]), 3u);
    EXPECT_EQ(project["recipes"][3]["recipe_id"], 3);
    // The dump after the first run is kept to show that an identical second run changes nothing,
    // order included.
    const std::string once = json_dumps(project, DumpOptions::project_file());
    EXPECT_EQ(apply_settings_recipe(seq, Names{"Open", "Heat"}, project["recipes"]), 3u);
    EXPECT_EQ(json_dumps(project, DumpOptions::project_file()), once);

    // This reference survives the next call because that call finds the existing recipe. Appending
    // to the array could move its elements and leave the reference dangling.
    Json& p = project["recipes"][3];
    p["save_trigger_tag"] = "My_Save";
    p["load_trigger_tag"] = "  ";
    p["unique_tag"] = "";
    // A control tag placed among the recorded tags must be taken out again by the next run.
    p["tags"].push_back("Recipe_ID_Fill");
    p["tag_descriptions"]["Recipe_ID_Fill"] = "changed";
    p["tag_descriptions"]["Fill_Settings_Min.Open"] = "mine";
    // Fewer steps remove nothing; a new one appends its four tags once, after the others.
    apply_settings_recipe(seq, Names{"Step 20", "Step 20"}, project["recipes"]);
    // Open and Heat gave 8 tags and the pushed control tag made 9. The rerun drops that one and
    // adds 4 for step 20, giving 12; the repeated "Step 20" adds nothing.
    EXPECT_EQ(p["tags"].size(), 12u);
    EXPECT_EQ(p["tags"][0], "Fill_Settings_Min.Open");
    EXPECT_EQ(p["tags"][8], "Fill_Settings_Min.Step20");
    EXPECT_EQ(p["save_trigger_tag"], "My_Save");
    // An empty or blank tag field counts as unset and gets its generated name, whereas "My_Save"
    // above is kept.
    EXPECT_EQ(p["load_trigger_tag"], "Recipe_Fill_Load_Trigger");
    EXPECT_EQ(p["unique_tag"], "Recipe_ID_Fill");
    // Control tag descriptions are rewritten on each run, so the edit is lost.
    EXPECT_EQ(p["tag_descriptions"]["Recipe_ID_Fill"], "Assigned Unique ID");
    EXPECT_EQ(p["tag_descriptions"]["Fill_Settings_Min.Open"], "mine");  // not chosen this time
    for (const Json& t : p["tags"]) EXPECT_NE(t, "Recipe_ID_Fill");
}

TEST(SeqSettings, RecipeRefusals) {
    // The name matches the recipe that "Fill" would use, but "tags" is a string where a list is
    // needed.
    Json recipes = Json::parse(R"([{"name": "Recipe_Fill", "tags": "A,B"}])");
    const Json before = recipes;
    // Blank names generate nothing, but the control tags are still named.
    for (const char* blank : {"", "   "})
        EXPECT_EQ(apply_settings_recipe(fill_sequence(blank), std::nullopt, recipes), std::nullopt);
    // A name that is not a string is treated like a blank one.
    EXPECT_EQ(apply_settings_recipe(Json::parse(R"({"name": 7, "steps": []})"), std::nullopt, recipes), std::nullopt);
    EXPECT_EQ(entry_names(recipe_control_tag_entries(fill_sequence(""))),
              (Names{"Recipe_ID_", "Recipe__Save_Trigger", "Recipe__Load_Trigger", "Recipe__Edit_Trigger"}));
    // A stored value of the wrong kind is refused, not overwritten.
    EXPECT_THROW(apply_settings_recipe(fill_sequence(), std::nullopt, recipes), std::invalid_argument);
    // The refusal must leave no partial change behind.
    EXPECT_EQ(recipes, before);
    Json not_a_list = "x";
    EXPECT_THROW(apply_settings_recipe(fill_sequence(), std::nullopt, not_a_list), std::invalid_argument);
    // A default Json is null. It is treated as an empty list and becomes an array, unlike the
    // string above, which is refused.
    Json absent;
    EXPECT_EQ(apply_settings_recipe(fill_sequence(), Names{"Open"}, absent), 0u);
    EXPECT_EQ(absent[0]["tags"].size(), 4u);
}

// ---- Settings data log --------------------------------------------------------------------------

TEST(SeqSettings, DataLogCreated) {
    Json configs = Json::array();
    const Json seq = fill_sequence();
    // The column list keeps the repeated "Open"; duplicates are dropped only when the log is
    // written, where three choices give two tags.
    EXPECT_EQ(data_log_columns(seq, Names{"Open", "Step 20", "Open"}),
              (Columns{{"Fill_Report_Values.Open", "Open"},
                       {"Fill_Report_Values.Step20", "Step 20"},
                       {"Fill_Report_Values.Open", "Open"}}));
    EXPECT_EQ(data_log_tag_entries(seq, Names{"Heat"}),
              Json::parse(R"([{"name": "Fill_Report_Values. Heat ", "data_type": "REAL"}])"));
    EXPECT_EQ(data_log_control_tag_entries(seq), Json::parse(R"([{"name": "Fill_Log_Trigger", "data_type": "BOOL"},
        {"name": "Fill_Report_Trigger", "data_type": "BOOL"}, {"name": "Fill_Get_Data_Trigger", "data_type": "BOOL"}])"));
    // A blank log name falls back to "DataLog_" plus the sequence name.
    ASSERT_EQ(apply_settings_data_logging(seq, Names{"Open", "Step 20", "Open"}, "  ", configs), 0u);
    const Json& c = configs[0];
    EXPECT_EQ(keys_of(c), (Names{"data_log_id", "name", "enabled", "tags", "log_trigger_tag", "retrieve_trigger_tag",
                                 "get_data_trigger_tag", "db_path", "unique_tag", "tag_descriptions", "tag_decimals"}));
    EXPECT_EQ(c, Json::parse(R"({"data_log_id": 1, "name": "DataLog_Fill", "enabled": true,
        "tags": ["Fill_Report_Values.Open", "Fill_Report_Values.Step20"],
        "log_trigger_tag": "Fill_Log_Trigger", "retrieve_trigger_tag": "Fill_Report_Trigger",
        "get_data_trigger_tag": "Fill_Get_Data_Trigger", "db_path": "Fill_datalog.db", "unique_tag": "",
        "tag_descriptions": {"Fill_Report_Values.Open": "Open", "Fill_Report_Values.Step20": "Step 20"},
        "tag_decimals": {}})"));
}

TEST(SeqSettings, DataLogRerunsOnlyAdd) {
    // Ids 1 and 3 are taken and the third record has none, so the new log gets id 2 at index 3.
    Json configs = Json::parse(R"([{"data_log_id": 1, "name": "A"}, {"data_log_id": 3, "name": "B"}, {"name": "C"}])");
    const Json seq = fill_sequence();
    EXPECT_EQ(apply_settings_data_logging(seq, Names{"Open"}, " Line log ", configs), 3u);
    // Valid only until another log is appended, which may move the elements. It is last used just
    // before the call that adds the fifth log.
    Json& c = configs[3];
    EXPECT_EQ(c["data_log_id"], 2);
    EXPECT_EQ(c["name"], "Line log");
    EXPECT_EQ(c["db_path"], "Fill_datalog.db");
    const Json once = configs;
    // The first call stored the name trimmed, so the unpadded name finds the same log.
    EXPECT_EQ(apply_settings_data_logging(seq, Names{"Open"}, "Line log", configs), 3u);
    EXPECT_EQ(configs, once);

    c["log_trigger_tag"] = "Mine";
    // A null trigger counts as unset and is filled in again.
    c["get_data_trigger_tag"] = Json();
    c["tag_descriptions"]["Fill_Report_Values.Open"] = "edited";
    EXPECT_EQ(apply_settings_data_logging(seq, Names{"Step 20", "Open"}, "Line log", configs), 3u);
    // Existing tags keep their places and new ones go to the end, whatever the order of the
    // choice.
    EXPECT_EQ(c["tags"], Json::parse(R"(["Fill_Report_Values.Open", "Fill_Report_Values.Step20"])"));
    EXPECT_EQ(c["log_trigger_tag"], "Mine");
    EXPECT_EQ(c["get_data_trigger_tag"], "Fill_Get_Data_Trigger");
    // Open is chosen in this run, so its description is reset to the step name and the edit is
    // lost.
    EXPECT_EQ(c["tag_descriptions"]["Fill_Report_Values.Open"], "Open");
    // An empty choice still finds the log and returns its index, but removes no tags.
    EXPECT_EQ(apply_settings_data_logging(seq, Names{}, "Line log", configs), 3u);
    EXPECT_EQ(c["tags"].size(), 2u);
    // Another name is another log over the same tags and file.
    EXPECT_EQ(apply_settings_data_logging(seq, Names{"Open"}, "", configs), 4u);
    // Ids 1, 3 and 2 are in use, so the lowest free one is 4.
    EXPECT_EQ(configs[4]["data_log_id"], 4);
    EXPECT_EQ(configs[4]["db_path"], "Fill_datalog.db");

    const Json before = configs;
    // A blank sequence name generates nothing even when a log name is given, because the tags are
    // built from the sequence name.
    EXPECT_EQ(apply_settings_data_logging(fill_sequence(" "), std::nullopt, "X", configs), std::nullopt);
    EXPECT_EQ(configs, before);
    EXPECT_EQ(entry_names(data_log_control_tag_entries(fill_sequence(""))),
              (Names{"_Log_Trigger", "_Report_Trigger", "_Get_Data_Trigger"}));
}

}  // namespace
