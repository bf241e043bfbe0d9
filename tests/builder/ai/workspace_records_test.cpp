// Recipes, data logs and to-do marking on the builder's workspace: pattern expansion, the records
// written, their database names kept inside the data folder, and refusals that change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builder/ai/workspace.h"
#include "workspace_plant_fixture.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::ToolError;

// Exercises a Workspace built over a small plant project, calling its recipe, data log and to-do
// methods and then reading back the project document ws.p and the change list ws.changes. The
// constructor appends three tags to the plant's own, each standing for one case: an unusual type,
// a missing description and a device tag. GoogleTest builds a new fixture object for each test, so
// ids, list sizes and added names start afresh every time. Refused calls go through refusal(),
// which hands back the error text for comparison.
class WorkspaceRecipesLogs : public PlantWorkspaceTest {
protected:
    WorkspaceRecipesLogs() {
        ws.p["tags"].push_back(plant_tag("Recipe.Name", "STRING", "Recipe name", "Recipe_UDT"));
        // Without the description key the recipe has to fall back on the tag's name, so the
        // expected tag_descriptions entry is "Plain": "Plain". An empty description that is
        // present stays empty, as for ALARMS.E_Stop.
        Json no_desc = plant_tag("Plain", "DINT");
        no_desc.erase("description");
        ws.p["tags"].push_back(no_desc);
        Json dev = plant_tag("Press.Run", "BOOL");
        // The device_id is what makes this a device tag: patterns pass over it, yet its plain name
        // is accepted where a tag is asked for.
        dev["device_id"] = "dev_1234abcd";
        ws.p["tags"].push_back(dev);
    }
};

TEST_F(WorkspaceRecipesLogs, PatternsExpandInTagOrderOnce) {
    // One row holds the names as given and the list they must expand to.
    struct Case {
        Json names;
        std::vector<std::string> expected;
    };
    // Entries are worked through in turn and a name already taken is skipped: INPUTS.Go, INPUTS.*,
    // INPUTS.Go gives Go, then only Stop, then nothing. In [!G] the mark negates the set, so
    // INPUTS.[!G]* drops INPUTS.Go and keeps INPUTS.Stop.
    const Case cases[] = {
        {Json::array({"INPUTS.*"}), {"INPUTS.Go", "INPUTS.Stop"}},
        {Json::array({"*S.*"}), {"INPUTS.Go", "INPUTS.Stop", "OUTPUTS.Lamp", "ALARMS.Door_Open", "ALARMS.E_Stop"}},
        {Json::array({"INPUTS.Go", "INPUTS.*", "INPUTS.Go"}), {"INPUTS.Go", "INPUTS.Stop"}},
        {Json::array({"ALARMS.?_Stop", "[MR]*.*"}), {"ALARMS.E_Stop", "Motor.Speed", "Recipe.Name"}},
        {Json::array({"INPUTS.[!G]*"}), {"INPUTS.Stop"}},
        // A bracket alone makes no pattern, and a plain name is not looked up here.
        {Json::array({"X[1]", "Press.Run", "Nope"}), {"X[1]", "Press.Run", "Nope"}},
        {Json::array(), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ws._expand(c.names), c.expected) << c.names.dump();
    // Matching respects letter case: the plant has INPUTS tags, but inputs.* finds none and is
    // refused instead of giving an empty list.
    EXPECT_EQ(refusal([&] { ws._expand(Json::array({"inputs.*"})); }), "Pattern inputs.* matches no tag.");
    // Device tags never match a pattern.
    EXPECT_EQ(refusal([&] { ws._expand(Json::array({"Press.*"})); }), "Pattern Press.* matches no tag.");
}

TEST_F(WorkspaceRecipesLogs, RecipeGetsItsTriggersDescriptionsAndId) {
    const std::string text = ws.add_recipe("Product", Json::array({"ALARMS.*", "Plain"}), "Recipe.Name");
    EXPECT_EQ(text, "Recipe Product added. Put a RecipeWidget on a screen to load/save it.");
    // The count is taken after expansion: ALARMS.* brings two tags and Plain one, hence 3 values
    // from two entries.
    EXPECT_EQ(ws.changes, std::vector<std::string>{"added recipe Product (3 values)"});
    const Json& r = ws.p["recipes"][0];
    // The whole record is compared, so a key added to or dropped from recipes fails here until the
    // expectation follows.
    EXPECT_EQ(r, (Json{{"recipe_id", 1},
                       {"name", "Product"},
                       {"enabled", true},
                       {"tags", Json::array({"ALARMS.Door_Open", "ALARMS.E_Stop", "Plain"})},
                       {"unique_tag", "Recipe.Name"},
                       {"save_trigger_tag", "Recipe_Product_Save_Trigger"},
                       {"load_trigger_tag", "Recipe_Product_Load_Trigger"},
                       {"edit_trigger_tag", "Recipe_Product_Edit_Trigger"},
                       {"db_path", "Product.db"},
                       {"write_ack_tag", ""},
                       {"read_ack_tag", ""},
                       {"db_file_tag", ""},
                       {"tag_descriptions", Json{{"ALARMS.Door_Open", "Door open"}, {"ALARMS.E_Stop", ""}, {"Plain", "Plain"}}}}));
    // The recipe appends its three trigger tags at the end of the list, the save trigger first,
    // which puts it at n - 3. The reference taken from there must not be used after the later
    // push_back, which may move the array.
    const std::size_t n = ws.p["tags"].size();
    const Json& save = ws.p["tags"][n - 3];
    EXPECT_EQ(save, (Json{{"name", "Recipe_Product_Save_Trigger"},
                          {"data_type", "BOOL"},
                          {"description", "Recipe Product trigger"},
                          {"plc_address", "Recipe_Product_Save_Trigger"},
                          {"array_dim", 1},
                          {"initial_value", ""},
                          {"retentive", false}}));

    // Ids go on from the largest; trigger tags that exist are kept as they are.
    ws.p["recipes"][0]["recipe_id"] = 7;
    ws.p["tags"].push_back(plant_tag("Recipe_Batch_Load_Trigger", "DINT", "mine"));
    // Counted after the ready-made load trigger was added, so that tag sits at before - 1. Only
    // the save and edit triggers are still to be made, which gives before + 2.
    const std::size_t before = ws.p["tags"].size();
    ws.add_recipe("Batch", Json::array(), "");
    // The largest id was raised to 7, so the next is 8; numbering by list length would have given
    // 2.
    EXPECT_EQ(ws.p["recipes"][1]["recipe_id"], 8);
    EXPECT_EQ(ws.p["tags"].size(), before + 2);
    EXPECT_EQ(ws.p["tags"][before - 1]["data_type"], "DINT");
    EXPECT_EQ(ws.changes.back(), "added recipe Batch (0 values)");
}

TEST_F(WorkspaceRecipesLogs, RecipeAndLogNamesStayPlainFileNamesAndUnique) {
    // One rule for both: a plain tag name (the recipe's trigger tags are made of it) that is a
    // file name on Windows and Linux alike.
    const std::string too_long(65, 'a');
    // too_long goes in as c_str() because the braced list needs one element type, here const
    // char*. At 65 characters it is one over the limit.
    for (const std::string name : {"../x", "a/b", "C:x", "..", "", "x.db", "\\\\server\\share", "Line-1", "1Line",
                                   "Line 1", too_long.c_str()}) {
        EXPECT_EQ(refusal([&] { ws.add_recipe(name, Json::array(), ""); }),
                  "Recipe name must be an identifier (letters, digits and _) of at most 64 characters.")
            << name;
        EXPECT_EQ(refusal([&] { ws.add_data_log(name, Json::array(), ""); }),
                  "Data log name must be an identifier (letters, digits and _) of at most 64 characters.")
            << name;
    }
    // Windows also keeps the ports numbered with the superscripts one to three.
    const std::string devices = " is a Windows device name (CON, PRN, AUX, NUL, COM0-9, COM\u00b9-\u00b3, LPT0-9, "
                                "LPT\u00b9-\u00b3): choose another.";
    // These names pass the identifier rule and are stopped by the device rule, whatever their
    // letter case. The message repeats the name as it was typed.
    for (const char* name : {"CON", "nul", "Aux", "PRN", "COM1", "lpt9", "COM\u00b9", "COM\u00b2", "com\u00b3",
                             "LPT\u00b9", "Lpt\u00b2", "LPT\u00b3"}) {
        EXPECT_EQ(refusal([&] { ws.add_recipe(name, Json::array(), ""); }), std::string("Recipe name ") + name + devices);
        EXPECT_EQ(refusal([&] { ws.add_data_log(name, Json::array(), ""); }), std::string("Data log name ") + name + devices);
    }
    // Names that only look like device names, and the longest allowed, are files: the other
    // superscripts are no port of Windows.
    for (const std::string& name : std::vector<std::string>{"CONSOLE", "COM10", "Nul_1", std::string(64, 'b'),
                                                            "COM\u2074", "LPT\u00b9\u00b9", "COM\u00b9x"}) {
        // Nothing is compared here: a refusal would throw out of the test and fail it. Together
        // with the 65-character name above, the one of 64 marks the exact limit.
        ws.add_recipe(name, Json::array(), "");
        ws.add_data_log(name, Json::array(), "");
    }
    // The trigger tags the recipe makes are names add_tags itself takes.
    ws.add_recipe("Line_1", Json::array(), "");
    EXPECT_EQ(ws.p["tags"][ws.p["tags"].size() - 3]["name"], "Recipe_Line_1_Save_Trigger");
    // A second workspace is needed because ws already holds this trigger tag, and adding it there
    // would run into the existing one instead of testing the name rule.
    ai_builder::Workspace fresh{plant_project()};
    EXPECT_NO_THROW(fresh.add_tags(Json::array({Json{{"name", "Recipe_Line_1_Save_Trigger"}}})));
    ws.add_data_log("Line_1", Json::array(), "");  // its own table kind: no clash
    // One database file per name, whatever the letter case (Windows sees one file).
    EXPECT_EQ(refusal([&] { ws.add_recipe("Line_1", Json::array(), ""); }), "Recipe Line_1 exists.");
    // The message carries the spelling asked for, not the stored Line_1.
    EXPECT_EQ(refusal([&] { ws.add_recipe("line_1", Json::array(), ""); }), "Recipe line_1 exists.");
    EXPECT_EQ(refusal([&] { ws.add_data_log("LINE_1", Json::array(), ""); }), "Data log LINE_1 exists.");
}

TEST_F(WorkspaceRecipesLogs, MissingTagsAreRefusedFirstOneNamed) {
    // Tags are checked in the order given, so Nope is reported and Nope2 is not reached.
    EXPECT_EQ(refusal([&] { ws.add_recipe("R", Json::array({"INPUTS.Go", "Nope", "Nope2"}), ""); }),
              "Recipe tag Nope does not exist.");
    // The tag that identifies the recipe's rows is checked like the listed ones.
    EXPECT_EQ(refusal([&] { ws.add_recipe("R", Json::array({"INPUTS.Go"}), "Missing"); }),
              "Recipe tag Missing does not exist.");
    EXPECT_EQ(refusal([&] { ws.add_recipe("R", Json::array({"Nope.*"}), ""); }), "Pattern Nope.* matches no tag.");
    // Data logs do not expand patterns: INPUTS.* is looked up as a literal name, although a recipe
    // would accept it.
    EXPECT_EQ(refusal([&] { ws.add_data_log("L", Json::array({"INPUTS.*"}), "INPUTS.Go"); }),
              "Data log tag INPUTS.* does not exist.");
    EXPECT_EQ(refusal([&] { ws.add_data_log("L", Json::array({"INPUTS.Go"}), "Trig"); }), "Data log tag Trig does not exist.");
    // The acknowledge tag is checked too, after an empty tag list and a valid trigger have passed.
    EXPECT_EQ(refusal([&] { ws.add_data_log("L", Json::array(), "INPUTS.Go", "Ack"); }), "Data log tag Ack does not exist.");
    // System names and device status tags exist without a record.
    EXPECT_NO_THROW(ws.add_recipe("R", Json::array({"_1Hz_Flasher", "System.User", "Pump.Connected"}), ""));
}

TEST_F(WorkspaceRecipesLogs, DataLogRecordAndAcknowledgeText) {
    EXPECT_EQ(ws.add_data_log("Shift", Json::array({"Motor.Speed", "Press.Run"}), "INPUTS.Go"),
              "Data log Shift added: one row per rising edge of INPUTS.Go.");
    EXPECT_EQ(ws.add_data_log("Cycle", Json::array(), "INPUTS.Go", "INPUTS.Stop"),
              "Data log Cycle added: one row per rising edge of INPUTS.Go; the HMI sets INPUTS.Stop after writing (drop "
              "the trigger when it is TRUE).");
    // Taken after both logs were added, so no later insertion can move the array under the
    // reference.
    const Json& logs = ws.p["data_logging_configs"];
    // Unlike a recipe, a log starts with empty tag_descriptions, and the trigger it was given is
    // stored by name without any tag being made for it.
    EXPECT_EQ(logs[0], (Json{{"data_log_id", 1},
                             {"name", "Shift"},
                             {"enabled", true},
                             {"tags", Json::array({"Motor.Speed", "Press.Run"})},
                             {"log_trigger_tag", "INPUTS.Go"},
                             {"write_ack_tag", ""},
                             {"retrieve_trigger_tag", ""},
                             {"get_data_trigger_tag", ""},
                             {"read_ack_tag", ""},
                             {"db_file_tag", ""},
                             {"db_path", "Shift.db"},
                             {"unique_tag", ""},
                             {"tag_descriptions", Json::object()},
                             {"tag_decimals", Json::object()}}));
    EXPECT_EQ(logs[1]["data_log_id"], 2);
    EXPECT_EQ(logs[1]["write_ack_tag"], "INPUTS.Stop");
    EXPECT_EQ(ws.changes, (std::vector<std::string>{"added data log Shift", "added data log Cycle"}));
}

TEST_F(WorkspaceRecipesLogs, MarkTodoChangesOneItemAndNoChangeLine) {
    ai_builder::Workspace w{plant_project(), Json(), {"A", "B", "C"}};
    // The old note is planted so that marking item 2 without a note can be seen to clear it.
    w.todo.edit([](Json& items) { items[2]["note"] = "old"; return 0; });
    EXPECT_EQ(w.mark_todo(2, false), "To-do 2 marked open.");
    EXPECT_EQ(w.mark_todo(0, true, "built"), "To-do 0 marked done.");
    const Json items = w.todo.items();
    EXPECT_EQ(items[2]["note"], "");
    EXPECT_EQ(items[2]["done"], false);
    EXPECT_EQ(items[0]["done"], true);
    EXPECT_EQ(items[0]["note"], "built");
    // Indexes count from 0, so with three items -1 and 3 are the nearest values outside the range
    // on either side.
    for (int bad : {-1, 3}) {
        try {
            w.mark_todo(bad);
            ADD_FAILURE() << bad;
        } catch (const ToolError& e) {
            EXPECT_STREQ(e.what(), "No such to-do index.");
        }
    }
    // items is a copy taken before the two bad calls, so equality shows they altered nothing.
    EXPECT_EQ(w.todo.items(), items);
    EXPECT_TRUE(w.changes.empty());
}

}  // namespace
}  // namespace velquor::ai_builder_test
