// The builder's tool dispatch over a real Workspace: each row reaches its operation with the
// arguments the model gave (defaults only where keys are absent), results travel as Python's
// compact JSON text, the two long texts are cut, and failures the model can fix come back as
// error results while the workspace stays as it was.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <string>
#include <vector>

#include "core/json_codec.h"
#include "builder/ai/dispatch.h"
#include "builder/ai/tools.h"
#include "builder/ai/workspace_fixture.h"
#include "builder/ai/workspace_plant_fixture.h"
#include "hmi/ai_builder/render.h"
#include "builder/brief/core_widgets.h"
#include "hmi/brief_import/widget_defaults.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::run_tool;
using ai_builder::ToolResult;

// Drives run_tool by tool name with literal Json inputs and compares the returned content,
// is_error and finished with exact texts. Most tests share the fixture's one workspace through
// call(), while tests that need their own brief, to-do list or project build a separate Workspace.
// Where a result is structured, the expected text is often made by running the same operation
// directly and serializing it, so a difference points at the dispatch and its encoding. Tests of
// refusals compare result_json before and after, which is why they take the earlier text first.
const char* const SIMPLE_ROUTINE = "VAR\n    n : INT;\nEND_VAR\nn := n + 1;\n";

class BuilderDispatch : public WorkspaceTest {
protected:
    // The defaults matter to the tests: an empty object means no key was given, and an empty
    // AskUser means nobody can be asked, which ask_user answers with NO_USER_TEXT.
    ToolResult call(const std::string& name, const Json& inp = Json::object(), const ai_builder::AskUser& ask = {}) {
        return run_tool(ws, name, inp, ask);
    }
};

// All rows run on the same workspace in turn. This works because a refused call changes nothing: a
// row that landed a routine or a screen would also alter later texts such as the list of routines
// after "No routine Nope."
TEST_F(BuilderDispatch, ErrorsTheModelCanFixAreResultsAndLeaveTheWorkspaceAlone) {
    const struct {
        std::string tool;
        Json input;
        std::string expected;  // whole text, or a prefix when it ends in ": "
    } cases[] = {
        {"get_routine", Json::object(), "Missing input field 'name'"},
        // The first missing key in argument order is the one named.
        {"add_sql_connection", Json{{"name", "Plant"}}, "Missing input field 'server'"},
        {"add_recipe", Json{{"name", "R"}, {"unique_tag", "Auto_Mode"}}, "Missing input field 'tags'"},
        {"simulate", Json{{"watch", Json::array()}}, "Missing input field 'steps'"},
        {"ask_user", Json::object(), "Missing input field 'question'"},
        {"get_routine", Json{{"name", "Nope"}}, "No routine Nope. Routines: Main, Output_Program"},
        {"mark_todo", Json{{"index", 7}}, "No such to-do index."},
        {"mark_todo", Json{{"index", "three"}}, "Bad input for mark_todo: "},
        {"mark_todo", Json{{"index", Json::array({1})}}, "Bad input for mark_todo: "},
        {"get_routine", Json{{"name", 5}}, "Bad input for get_routine: "},
        {"get_screen", Json::array({"MAIN"}), "Bad input for get_screen: "},
        {"list_tags", Json{{"group", Json::object()}}, "Bad input for list_tags: "},
        {"ask_user", Json{{"question", "Which?"}, {"options", "A"}}, "Bad input for ask_user: "},
        {"no_such_tool", Json::object(), "Unknown tool no_such_tool"},
        {"Finish", Json::object(), "Unknown tool Finish"},
        // The sequence, screen and attachment rows.
        {"delete_sequence", Json{{"name", "S"}}, "No sequence S."},
        {"delete_sequence", Json::object(), "Missing input field 'name'"},
        {"set_sequence", Json{{"steps", Json::array()}}, "Missing input field 'name'"},
        {"set_sequence", Json{{"name", "S"}}, "Missing input field 'steps'"},
        {"set_sequence", Json{{"name", "S"}, {"steps", Json::array()}},
         "steps: give at least one step {name, actions, transition, time_s, timeout_s, on_timeout}."},
        {"set_sequence", Json{{"name", 5}, {"steps", Json::array({Json::object()})}}, "Bad input for set_sequence: "},
        {"set_screen_widgets", Json{{"widgets", Json::array()}}, "Missing input field 'screen'"},
        {"set_screen_widgets", Json{{"screen", "MAIN"}}, "Missing input field 'widgets'"},
        {"set_screen_widgets", Json{{"screen", "Nope"}, {"widgets", Json::array()}}, "No screen Nope. Screens: MAIN"},
        {"set_screen_widgets", Json{{"screen", "MAIN"}, {"widgets", Json::array({Json{{"type", "Nope"}}})}},
         "widget 0: unknown type Nope."},
        {"set_screen_widgets", Json{{"screen", "MAIN"}, {"widgets", "all"}}, "Bad input for set_screen_widgets: "},
        {"add_screen", Json::object(), "Missing input field 'name'"},
        {"add_screen", Json{{"name", "main"}}, "Screen main exists."},
        {"add_screen", Json{{"name", "X"}, {"access", "Operators"}}, "Bad input for add_screen: "},
        {"render_screen", Json{{"name", "Nope"}}, "No screen Nope. Screens: MAIN"},
        {"render_screen", Json{{"name", "MAIN"}}, "Screen rendering is not available here."},
        {"view_attachment", Json{{"name", "../secret.png"}}, "No attachment '../secret.png'. The brief has: no attachments."},
    };
    // The ask_user rows have to be refused before anyone is asked. ADD_FAILURE records the failure
    // without leaving the lambda, so an empty answer is still returned and the remaining rows run.
    const auto never_called = [](const std::string&, const std::vector<std::string>&) -> std::string {
        ADD_FAILURE() << "the user was asked";
        return {};
    };
    // Taken once before the loop, so the comparison after it covers all rows together.
    const std::string before = ws.result_json();
    for (const auto& c : cases) {
        const ToolResult r = call(c.tool, c.input, never_called);
        // get<std::string> throws on any other Json type. The assertion comes first so that a
        // wrong type is reported with the tool's name.
        ASSERT_TRUE(r.content.is_string()) << c.tool;
        const std::string got = r.content.get<std::string>();
        // "Bad input for mark_todo: " ends in a colon and a space, so the answer must start with
        // it and go on with a reason; the bare prefix fails. "No screen Nope. Screens: MAIN" has a
        // colon inside but ends in MAIN, so it is compared whole.
        if (c.expected.ends_with(": "))
            EXPECT_TRUE(got.starts_with(c.expected) && got.size() > c.expected.size()) << got;
        else
            EXPECT_EQ(got, c.expected) << c.tool;
        EXPECT_TRUE(r.is_error) << c.tool;
        // A refusal must not end the run, because the model needs another turn to correct its
        // input.
        EXPECT_FALSE(r.finished) << c.tool;
    }
    EXPECT_EQ(ws.result_json(), before);
    // The change list is checked apart from the project text, so an operation that noted a change
    // and then refused would still be caught.
    EXPECT_TRUE(ws.changes.empty());
}

// An empty input is enough to prove that a row exists: a tool with required keys answers "Missing
// input field ...", and one without them simply runs. Either answer differs from the unknown-tool
// text, so nothing else about the result is checked.
TEST_F(BuilderDispatch, EveryCatalogueToolHasARow) {
    for (const Json& tool : ai_builder::TOOLS) {
        const std::string name = tool.at("name").get<std::string>();
        const ToolResult r = call(name, Json::object());
        EXPECT_NE(r.content.get<std::string>(), "Unknown tool " + name);
    }
    // The loop would pass for a catalogue of any size, even an empty one, so the count is fixed
    // here. Adding or removing a tool means changing this number.
    EXPECT_EQ(ai_builder::TOOLS.size(), 25u);
}

TEST_F(BuilderDispatch, StructuredResultsTravelAsPythonsDefaultJsonText) {
    // The summary holds the project's own texts, so python3 checks separators and escapes.
    ws.p["tags"].push_back(Json{{"name", "STATUS.Temp"}, {"data_type", "REAL"}, {"description", "Température °C"}});
    // The expected text starts from the operation's direct result and is read and written again by
    // python3, so it does not depend on json_dumps getting separators and escapes right.
    const ToolResult summary = call("project_summary");
    EXPECT_FALSE(summary.is_error);
    EXPECT_EQ(summary.content.get<std::string>(), python_dumps(json_dumps(ws.project_summary()), ""));

    const ToolResult routine = call("get_routine", Json{{"name", "Main"}});
    EXPECT_EQ(routine.content.get<std::string>(), python_dumps(json_dumps(ws.get_routine("Main")), ""));

    // The lines of list_tags with one line feed between them and none after the last; no
    // group and no filter given means every line.
    const std::vector<std::string> lines = ws.list_tags("", "");
    // Each line gets a line feed and the last one is dropped again. pop_back needs a non-empty
    // string, which the tag pushed above provides.
    std::string joined;
    for (const auto& l : lines) joined += l + "\n";
    joined.pop_back();
    EXPECT_EQ(call("list_tags").content.get<std::string>(), joined);
    // Both keys narrow the list together. The line holds "Stop" only with a capital, so finding it
    // with "stop" shows that the filter ignores case.
    EXPECT_EQ(call("list_tags", Json{{"group", "INPUTS"}, {"contains", "stop"}}).content.get<std::string>(),
              "INPUTS.Stop : BOOL  // Stop button");
}

TEST_F(BuilderDispatch, GetBriefLeavesOutTheRevisionKeysAndCutsLongBriefs) {
    // The fixture's workspace was given no brief, and that reads as an empty object, not as null
    // or an error.
    EXPECT_EQ(call("get_brief").content.get<std::string>(), "{}");

    // The five revision keys are inserted between project and io. The expected text has project
    // first and io directly after it, so dropping keys must keep the insertion order of the rest;
    // sorted keys would put io first.
    Json brief = Json::object();
    brief["project"] = Json{{"name", "Línea 1"}};
    for (const char* key :
         {"revision_history", "changes_text", "changes_since_previous", "precedence", "update_rule"})
        brief[key] = "x";
    brief["io"] = Json::array({1, 2.5});
    Workspace small(caller, brief);
    const std::string text = run_tool(small, "get_brief", Json::object()).content.get<std::string>();
    // The escape in the raw literal is read by python3 and written again, so the expected text has
    // the same form whether the letter is given as an escape or directly.
    EXPECT_EQ(text, python_dumps(R"({"project": {"name": "L\u00ednea 1"}, "io": [1, 2.5]})", ""));

    Json big = Json::object();
    // Without the revision key the full text is 70,013 characters: 11 for the opening up to the
    // value, 70,000 for the value and 2 for the closing quote and brace.
    big["notes"] = std::string(70000, 'n');
    big["revision_history"] = std::string(100, 'r');
    Workspace large(caller, big);
    const ToolResult r = run_tool(large, "get_brief", Json::object());
    const std::string full = python_dumps(R"({"notes": ")" + std::string(70000, 'n') + "\"}", "");
    // The comparison is on raw text and not on parsed JSON, because a text cut at a fixed length
    // need not parse any more. A cut is not an error, so is_error stays false.
    EXPECT_EQ(r.content.get<std::string>(), full.substr(0, ai_builder::BRIEF_CUT));
    EXPECT_FALSE(r.is_error);
}

TEST_F(BuilderDispatch, WriteRoutineFallsBackToOutputProgramForAnEmptyCallBefore) {
    // Null, an empty text and an empty list are all present but empty, and all three must act like
    // a key that was left out. Each value gets a fresh workspace, so the CALL found in Main can
    // only come from its own write.
    for (const Json& before : {Json(), Json(""), Json::array()}) {
        Workspace fresh(caller);
        Json inp{{"name", "Counter"}, {"source", SIMPLE_ROUTINE}};
        inp["call_before"] = before;
        const ToolResult r = run_tool(fresh, "write_routine", inp);
        ASSERT_FALSE(r.is_error) << r.content;
        const std::string main = fresh.get_routine("Main").at("source").get<std::string>();
        // The two calls must stand on neighbouring lines in this order: the new routine has to run
        // in the scan before Output_Program does.
        EXPECT_NE(main.find("CALL Counter;\nCALL Output_Program;"), std::string::npos) << main;
        EXPECT_TRUE(json_loads(r.content.get<std::string>()).is_object()) << r.content;
    }
}

TEST_F(BuilderDispatch, MarkTodoConvertsTheIndexAndKeepsNullsForTheOperation) {
    // Four items give the indexes 0 to 3, and the cases below mark each of them exactly once, so a
    // wrong conversion would show up as another item's number.
    Workspace todo(caller, Json(), {"a", "b", "c", "d"});
    const struct {
        Json index;
        std::size_t marked;
    } cases[] = {{Json(" 3 "), 3}, {Json(2.9), 2}, {Json(true), 1}, {Json(-0.5), 0}};
    for (const auto& c : cases) {
        const ToolResult r = run_tool(todo, "mark_todo", Json{{"index", c.index}, {"note", "by AI"}});
        EXPECT_EQ(r.content.get<std::string>(), "To-do " + std::to_string(c.marked) + " marked done.") << c.index;
        EXPECT_FALSE(r.is_error);
        EXPECT_EQ(todo.todo.items()[c.marked].at("note"), "by AI");
    }
    // done given as null is the operation's to read: null is false there, not the default true.
    const ToolResult open = run_tool(todo, "mark_todo", Json{{"index", 3}, {"done", nullptr}});
    EXPECT_EQ(open.content.get<std::string>(), "To-do 3 marked open.");
    EXPECT_EQ(todo.todo.items()[3].at("done"), false);
}

TEST_F(BuilderDispatch, AskUserPassesTheQuestionAndAnEmptyOptionListWhenNoneAreGiven) {
    // No question is given here either, yet the answer is NO_USER_TEXT and not the missing-field
    // text. Whether anyone can be asked is therefore decided before the input is read; the refusal
    // table gets the missing-field text because it passes a callback.
    const ToolResult nobody = call("ask_user");
    EXPECT_EQ(nobody.content.get<std::string>(), ai_builder::NO_USER_TEXT);
    EXPECT_FALSE(nobody.is_error);

    // Absent, null, an empty list and an empty text all mean no options.
    const std::vector<std::pair<bool, Json>> option_cases{
        {false, Json()}, {true, Json()}, {true, Json::array()}, {true, Json("")}};
    for (const auto& [present, options] : option_cases) {
        std::string asked;
        // The list starts with an entry, so the check for an empty one below fails if the callback
        // is not called or the list is not passed on.
        std::vector<std::string> offered{"stale"};
        Json inp{{"question", "Pump count?"}};
        // The first case leaves the key out entirely, while the second sends it as null.
        if (present) inp["options"] = options;
        const ToolResult r = call("ask_user", inp, [&](const std::string& q, const std::vector<std::string>& o) {
            asked = q;
            offered = o;
            return std::string("two <b>pumps</b>");
        });
        EXPECT_EQ(asked, "Pump count?");
        EXPECT_TRUE(offered.empty());
        // The user's answer goes back to the model as it was typed, with its markup neither
        // removed nor escaped.
        EXPECT_EQ(r.content.get<std::string>(), "two <b>pumps</b>");
        EXPECT_FALSE(r.is_error);
    }
    std::vector<std::string> offered;
    // The inner braces become the array ["One", "Two"] and not an object, because their elements
    // are plain strings and not key and value pairs.
    call("ask_user", Json{{"question", "Q"}, {"options", {"One", "Two"}}},
         [&](const std::string&, const std::vector<std::string>& o) {
             offered = o;
             return std::string("One");
         });
    EXPECT_EQ(offered, (std::vector<std::string>{"One", "Two"}));
}

TEST_F(BuilderDispatch, FinishEndsTheRunWithoutReadingItsInput) {
    // The list is the telling case: get_screen refuses a list as bad input, but finish accepts it.
    // The summary is not repeated in the answer either, which is "OK" for all three inputs.
    for (const Json& inp : {Json::object(), Json{{"summary", "done"}}, Json::array()}) {
        const ToolResult r = call("finish", inp);
        EXPECT_EQ(r.content, "OK");
        EXPECT_TRUE(r.finished);
        EXPECT_FALSE(r.is_error);
    }
}

TEST_F(BuilderDispatch, SimulateResultIsCutToItsLimit) {
    Json steps = Json::array();
    // Each note is 500 characters long, and its letter changes from step to step, so 100 steps
    // make a long result in which a cut at the wrong place is visible.
    for (int i = 0; i < 100; ++i) steps.push_back(Json{{"scans", 1}, {"note", std::string(500, static_cast<char>('a' + i % 26))}});
    const Json watch = Json::array({"STATUS.Ready", "STATUS.Step"});
    Workspace direct(caller);
    const std::string full = json_dumps(direct.simulate(steps, watch));
    // substr returns the whole text when it is shorter than the limit, so without this check the
    // test could pass with nothing cut.
    ASSERT_GT(full.size(), ai_builder::SIMULATE_CUT);
    const ToolResult r = call("simulate", Json{{"steps", steps}, {"watch", watch}});
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content.get<std::string>(), full.substr(0, ai_builder::SIMULATE_CUT));
}

TEST_F(BuilderDispatch, ScreenRowsPassTheirDefaultsAndSendThePicture) {
    brief::load_widget_defaults();
    // The name is stored in capitals, and the calls below find the screen as "trend" as well as
    // "TREND".
    EXPECT_EQ(call("add_screen", Json{{"name", "Trend"}}).content, "Screen TREND added (id 2) with a navigation tab.");
    // mode absent is "replace"; the result travels as JSON text.
    Json label{{"type", "StaticLabel"}, {"x", 10}, {"y", 130}, {"w", 100}, {"h", 30}};
    // One label is put on the new screen directly, past the dispatch. That separates the two
    // modes: replacing leaves 1 widget, while appending would leave 2.
    ws.p["screens"][1]["canvas"]["widgets"].push_back(label);
    const ToolResult placed = call("set_screen_widgets", Json{{"screen", "trend"}, {"widgets", Json::array({label})}});
    ASSERT_FALSE(placed.is_error) << placed.content;
    EXPECT_EQ(placed.content, R"({"screen": "TREND", "widgets_now": 1, "warnings": []})");
    EXPECT_EQ(ws.changes.back(), "screen TREND: replace 1 widgets");
    const ToolResult appended =
        call("set_screen_widgets", Json{{"screen", "TREND"}, {"widgets", Json::array({label})}, {"mode", "append"}});
    EXPECT_EQ(json_loads(appended.content.get<std::string>())["widgets_now"], 2);

    // The picture goes as one image block: the renderer here is the drawing itself (this thread).
    ws.renderer = [](const Json& project, const std::string& screen) { return ai_builder::render_screen_png(project, screen); };
    const ToolResult picture = call("render_screen", Json{{"name", "trend"}});
    ASSERT_FALSE(picture.is_error) << picture.content;
    ASSERT_TRUE(picture.content.is_array());
    ASSERT_EQ(picture.content.size(), 1u);
    EXPECT_EQ(picture.content[0]["source"]["media_type"], "image/png");
    QImage image;
    ASSERT_TRUE(image.loadFromData(
        QByteArray::fromBase64(QByteArray::fromStdString(picture.content[0]["source"]["data"].get<std::string>())), "PNG"));
    QImage direct;
    const std::string png = ai_builder::render_screen_png(ws.p, "TREND");
    ASSERT_TRUE(direct.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
    // The decoded pictures are compared, not the PNG bytes, so the check is about pixels and not
    // about how the file was compressed.
    EXPECT_EQ(image, direct);

    // A refusal of set_screen_widgets lands nothing.
    const std::string before = ws.result_json();
    // The valid label comes first and the bad x second. A call that stored widgets as it read them
    // would already have replaced the screen's two labels with one when it reached the bad value.
    const ToolResult bad = call("set_screen_widgets",
                                Json{{"screen", "TREND"}, {"widgets", Json::array({label, Json{{"type", "StaticLabel"}, {"x", "nan"}, {"w", 1}, {"h", 1}}})}});
    EXPECT_TRUE(bad.is_error);
    EXPECT_TRUE(bad.content.get<std::string>().starts_with("Bad input for set_screen_widgets: ")) << bad.content;
    EXPECT_EQ(ws.result_json(), before);
}

TEST_F(BuilderDispatch, SequenceRowsTakeAnEmptyStartConditionByDefault) {
    Workspace plant(sequence_project());
    // No start_condition is passed. The single step has no actions, so outputs_on comes back
    // empty, and the first step is numbered 10.
    const Json steps = Json::array({Json{{"name", "Wait"}, {"actions", ""}, {"transition", "INPUTS.Go"}}});
    const ToolResult made = run_tool(plant, "set_sequence", Json{{"name", "Wait"}, {"steps", steps}});
    ASSERT_FALSE(made.is_error) << made.content;
    EXPECT_EQ(made.content, R"({"sequence": "Wait", "steps": ["10 Wait"], "outputs_on": {}, "notes": []})");
    // The default start condition: AUTO mode, the start command and Ready.
    EXPECT_NE(json_dumps(plant.p["sequences"][0]["start_condition"]).find("HMI_CMD.Start"), std::string::npos);
    const ToolResult removed = run_tool(plant, "delete_sequence", Json{{"name", "Wait"}});
    EXPECT_EQ(removed.content, "Removed sequence Wait and its routine.");
    EXPECT_FALSE(removed.is_error);
}

TEST(BuilderDispatchBlocks, ImageBlockCarriesStandardBase64InItsKeyOrder) {
    // Eight bytes make two groups of three and one of two, so the base64 text has 12 characters
    // and ends in one equals sign. The text comparison also fixes the key order, with type ahead
    // of source.
    const Json block = ai_builder::png_block(std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(json_dumps(block), R"({"type": "image", "source": {"type": "base64", "media_type": "image/png", )"
                                 R"("data": "iVBORw0KGgo="}})");
    // Two bytes need one padding character. They are no PNG, so the block is built from whatever
    // bytes are given, without looking at them.
    EXPECT_EQ(ai_builder::png_block("ab").at("source").at("data"), "YWI=");
}

}  // namespace
}  // namespace velquor::ai_builder_test
