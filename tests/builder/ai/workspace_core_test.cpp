// The workspace's state, its views of the tag list, the shared checks and Main's CALL list,
// against the real ST parser and logic engine.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "builder/ai/workspace_fixture.h"
#include "builder/brief/core.h"
#include "builder/brief/core_widgets.h"
#include "logic/st/logic_engine.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::BadInputError;
using ai_builder::MissingKeyError;
using ai_builder::ToolError;

class WorkspaceCore : public WorkspaceTest {};

TEST_F(WorkspaceCore, ConstructionCopiesTheProjectAndMakesTodoItems) {
    const Json original = fixture_project();
    Json caller = original;
    Workspace ws(caller, Json{{"revision", 3}}, {"Build screens", "Check alarms"});
    EXPECT_EQ(ws.p, caller);
    EXPECT_EQ(ws.brief, (Json{{"revision", 3}}));
    EXPECT_TRUE(ws.brief_dir.empty());
    EXPECT_FALSE(ws.renderer);
    EXPECT_TRUE(ws.changes.empty());
    // Compared as text, so the order of the keys in an item counts as well as their values.
    EXPECT_EQ(json_dumps(ws.todo.items()),
              R"([{"text": "Build screens", "done": false, "note": ""}, {"text": "Check alarms", "done": false, "note": ""}])");
    // One changed value and one appended record: a shared document would show either of them in
    // the caller's copy.
    ws.p["tags"][0]["name"] = "Changed";
    ws.p["tags"].push_back(Json{{"name", "New"}});
    EXPECT_EQ(json_dumps(caller), json_dumps(original));

    // Nothing is validated: odd documents and empty briefs construct.
    for (const Json& brief : {Json(), Json::object(), Json::array()}) EXPECT_EQ(Workspace(Json(5), brief).brief, Json::object());
    // The fifth argument is stored as the brief directory even when there is no brief.
    EXPECT_EQ(Workspace(Json::object(), Json(), {}, {}, "/briefs/a").brief_dir, "/briefs/a");
}

TEST_F(WorkspaceCore, TagExistence) {
    // Accepted forms stand beside near misses: System.Time passes but System does not,
    // Nowhere.Connected passes but Connected does not. The dot and the prefix are part of the
    // rule, not only the word.
    const struct {
        const char* name;
        bool exists;
    } cases[] = {
        {"", true},                  // optional fields left empty pass
        {"_Hidden_System_Thing", true},
        {"System.Time", true},
        {"Nowhere.Connected", true},  // status tags of any prefix, device or not
        {"Nowhere.Reconnect", true},
        {"Auto_Mode", true},
        {"auto_mode", false},        // letter case counts
        {"STATUS.Ready", true},
        {"STATUS.ready", false},
        {"Press_1.Run", true},       // device tags are tags
        {"Connected", false},
        {"System", false},
        {"STATUS.Missing", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ws._tag_exists(c.name), c.exists) << c.name;
}

TEST_F(WorkspaceCore, ViewsOfTheTagList) {
    // A group ends at the first dot: A.B.C is member B.C of group A, not member C of A.B.
    ws.p["tags"].push_back(Json{{"name", "A.B.C"}, {"data_type", "INT"}});
    ws.p["tags"].push_back(Json{{"name", "Auto_Mode"}, {"data_type", "DINT"}});  // a later record wins the name
    const auto tags = ws._tags();
    // The view maps a name to its index in the tag list. Auto_Mode was pushed last, so its index
    // is the size minus one.
    EXPECT_EQ(*tags.find("Auto_Mode"), ws.p["tags"].size() - 1);
    // The order is that of the list, not of the alphabet, where A.B.C would stand before
    // STATUS.Ready.
    EXPECT_EQ(tags.begin()->first, "STATUS.Ready");

    const auto groups = ws._groups();
    std::vector<std::string> names;
    for (const auto& g : groups) names.push_back(g.first);
    EXPECT_EQ(names, (std::vector<std::string>{"STATUS", "INPUTS", "OUTPUTS", "A"}));  // no device group
    EXPECT_EQ(groups.find("A")->front(), (std::pair<std::string, std::string>{"B.C", "INT"}));
    EXPECT_EQ(groups.find("STATUS")->size(), 2u);

    // The first tag of an instance decides its type.
    ws.p["tags"].push_back(Json{{"name", "STATUS.Extra"}, {"udt_type", "OTHER"}, {"udt_instance", "STATUS"}});
    // This view works without data types: STATUS.Extra has none and the call still succeeds.
    EXPECT_EQ(*ws._udt_types().find("STATUS"), "SEQ_STATUS_UDT");
    EXPECT_EQ(ws._udt_types().size(), 3u);

    ws.p["tags"].push_back(Json{{"name", "Dotted.NoType"}});
    // Groups carry the data type of each member, so a dotted tag without data_type stops the view
    // instead of being left out.
    EXPECT_THROW(ws._groups(), MissingKeyError);
}

TEST_F(WorkspaceCore, DevicePrefixes) {
    auto prefixes = ws._device_prefixes();
    ASSERT_EQ(prefixes.size(), 1u);
    EXPECT_EQ(prefixes.begin()->first, "Press_1");
    // The key is the form used in tag names (Press_1), the value the device's name as written
    // (Press 1).
    EXPECT_EQ(prefixes.begin()->second, "Press 1");

    // Two devices of one prefix: the later name, at the earlier place.
    ws.p["device_io_modules"].push_back(Json{{"name", "Oven"}});
    // Outer spaces are dropped and the hyphen becomes an underscore, so this name gives Press_1
    // again. The stored name keeps its spaces.
    ws.p["device_io_modules"].push_back(Json{{"name", " Press-1 "}});
    prefixes = ws._device_prefixes();
    // Three device records give two prefixes.
    ASSERT_EQ(prefixes.size(), 2u);
    EXPECT_EQ(prefixes.begin()->first, "Press_1");
    EXPECT_EQ(prefixes.begin()->second, " Press-1 ");

    // Null, an empty list and, below, an absent key all mean that the project has no devices.
    for (const Json& none : {Json(), Json::array()}) {
        ws.p["device_io_modules"] = none;
        EXPECT_TRUE(ws._device_prefixes().empty());
    }
    ws.p.erase("device_io_modules");
    EXPECT_TRUE(ws._device_prefixes().empty());
    ws.p["device_io_modules"] = Json::array({Json{{"protocol", "modbus_tcp"}}});
    try {
        ws._device_prefixes();
        FAIL() << "a device without a name was read";
    } catch (const MissingKeyError& e) {
        EXPECT_EQ(e.key(), "name");
    }
}

TEST_F(WorkspaceCore, UdtLookupTakesTheFirstOfOneName) {
    ws.p["logic_udt_defs"].push_back(Json{{"udt_id", 9}, {"name", "INPUTS_UDT"}, {"source", ""}});
    // Index 1 is the older definition. The duplicate appended above is never reached by name.
    EXPECT_EQ(ws._udt_def("INPUTS_UDT"), 1u);
    // Letter case counts, and an unknown type is an empty result here, not an exception.
    EXPECT_EQ(ws._udt_def("inputs_udt"), std::nullopt);
}

TEST_F(WorkspaceCore, RebuildMakesANewGroupAnInstanceOfItsOwnType) {
    // The next udt_id is the largest plus one, gaps below it left alone.
    const struct {
        std::vector<int> ids;
        // Without definitions numbering starts at 1. With 1, 2 and 7 the next is 8, not the free
        // 3.
        int next;
    } cases[] = {{{}, 1}, {{1, 2, 7}, 8}, {{1, 2, 3}, 4}};
    for (const auto& c : cases) {
        Workspace w(original);
        w.p["logic_udt_defs"] = Json::array();
        // None of these names is Valve_UDT, so the rebuild has to append a definition, not rewrite
        // one.
        for (int id : c.ids) w.p["logic_udt_defs"].push_back(Json{{"udt_id", id}, {"name", "T" + std::to_string(id)}});
        w.p["tags"].push_back(Json{{"name", "Valve.Open"}, {"data_type", "BOOL"}, {"description", "Open\nfully"}});
        w.p["tags"].push_back(Json{{"name", "Valve.Pos"}, {"data_type", "REAL"}});
        // It shares the Valve prefix but carries a device_id, so it must stay out of the type. It
        // is pushed last, and the loop below relies on that.
        w.p["tags"].push_back(Json{{"name", "Valve.Dev"}, {"data_type", "INT"}, {"device_id", "dev_1"}});
        w._rebuild_udt("Valve");
        const Json& def = w.p["logic_udt_defs"].back();
        EXPECT_EQ(def["udt_id"], c.next);
        EXPECT_EQ(def["name"], "Valve_UDT");
        // The line break in the description becomes a space here: a // comment ends with its line,
        // and "fully" would otherwise be read as a member.
        EXPECT_EQ(def["source"], "TYPE Valve_UDT :\nSTRUCT\n    Open : BOOL;  // Open fully\n    Pos : REAL;\nEND_STRUCT\nEND_TYPE");
        // The descriptions beside the source keep the original line break, and a member without a
        // description gets an empty text.
        EXPECT_EQ(json_dumps(def["descriptions"]), R"({"Open": "Open\nfully", "Pos": ""})");
        const Json& tags = w.p["tags"];
        // The list ends with Open, Pos and Dev, so size - 3 up to but not including size - 1
        // covers the two members and leaves out the device tag.
        for (std::size_t i = tags.size() - 3; i < tags.size() - 1; ++i) {
            EXPECT_EQ(tags[i]["plc_address"], tags[i]["name"]);
            EXPECT_EQ(tags[i]["udt_type"], "Valve_UDT");
            EXPECT_EQ(tags[i]["udt_instance"], "Valve");
            EXPECT_EQ(tags[i]["udt_base_address"], "Valve");
        }
        EXPECT_FALSE(tags.back().contains("udt_type")) << "a device tag became a member";
    }
}

TEST_F(WorkspaceCore, RebuildRewritesAnExistingTypeAndFollowsTheFirstMembersType) {
    // The new member claims another type. The group's first member decides, so the rebuild must
    // overwrite this claim.
    ws.p["tags"].push_back(Json{{"name", "STATUS.Fault"}, {"data_type", "BOOL"}, {"udt_type", "ODD_UDT"}});
    ws._rebuild_udt("STATUS");
    const Json& def = ws.p["logic_udt_defs"][0];
    // The definition is rewritten in place and keeps its id. Other records that name the type stay
    // valid.
    EXPECT_EQ(def["udt_id"], 1);
    // Members follow the order of the tag list, and Fault, having no description, gets no comment.
    EXPECT_EQ(def["source"], brief::udt_source("SEQ_STATUS_UDT", {{"Ready", "BOOL"}, {"Step", "DINT"}, {"Fault", "BOOL"}},
                                               Json{{"Ready", "Machine ready"}, {"Step", "Active step"}}));
    EXPECT_EQ(ws.p["tags"].back()["udt_type"], "SEQ_STATUS_UDT");
    EXPECT_TRUE(ws.compile_errors().empty());

    // A group without members gets a type with no member lines.
    ws._rebuild_udt("Empty");
    EXPECT_EQ(ws.p["logic_udt_defs"].back()["source"], "TYPE Empty_UDT :\nSTRUCT\nEND_STRUCT\nEND_TYPE");
}

TEST_F(WorkspaceCore, RebuildRefusesATypeSharedWithOtherGroupsBeforeWriting) {
    // Added out of order on purpose: the message must sort them. Ä lies above Z in code points, so
    // Ärger_Status comes last, where a dictionary would put it near Alpha_Status.
    for (const char* other : {"Zeta_Status", "Ärger_Status", "Alpha_Status"})
        ws.p["tags"].push_back(Json{{"name", std::string(other) + ".Ready"}, {"data_type", "BOOL"},
                                    {"udt_type", "SEQ_STATUS_UDT"}, {"udt_instance", other}});
    ws.p["tags"].push_back(Json{{"name", "STATUS.New"}, {"data_type", "BOOL"}});
    // Taken after the setup, so a difference at the end can only come from the refused rebuild.
    const std::string before = edited_sections(ws);
    try {
        ws._rebuild_udt("STATUS");
        FAIL() << "a shared type was rebuilt";
    } catch (const ToolError& e) {
        // Sorted by code point, as Python sorts texts.
        EXPECT_STREQ(e.what(), "Group STATUS uses the shared type SEQ_STATUS_UDT (also used by Alpha_Status, "
                               "Zeta_Status, Ärger_Status); add new members to a new group instead.");
    }
    EXPECT_EQ(edited_sections(ws), before);
}

TEST_F(WorkspaceCore, CompileErrorsAreTheEnginesOwnTexts) {
    EXPECT_TRUE(ws.compile_errors().empty());
    // The check reads the missing list as empty and must not create the key while doing so.
    EXPECT_FALSE(ws.p.contains("logic_function_blocks"));

    ws.p["logic_routines"][1]["source"] = "VAR_INPUT\n    INPUTS : INPUTS_UDT;\nEND_VAR\nOUTPUTS.Motor := ;\n";
    ws.p["logic_udt_defs"].push_back(Json{{"udt_id", 4}, {"name", "Broken_UDT"}, {"source", "TYPE Broken_UDT :\nSTRUCT\n  X : ;"}});
    ws.p["logic_function_blocks"] = Json::array();
    const auto errors = ws.compile_errors();
    logic::LogicEngine engine;
    // A second engine, given the same lists, must return the same texts in the same order; the
    // workspace neither rewords nor filters them.
    EXPECT_EQ(errors, engine.load(ws.p["logic_routines"], ws.p["logic_udt_defs"], Json::array()));
    // ASSERT, not EXPECT: the next line reads errors[0] and must not run on an empty list.
    ASSERT_GE(errors.size(), 2u);
    // rfind with position 0 tests for a prefix. The UDT's error comes first, ahead of those of the
    // routines.
    EXPECT_EQ(errors[0].rfind("UDT 'Broken_UDT': ", 0), 0u) << errors[0];
    EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                           [](const std::string& e) { return e.rfind("'Output_Program': ", 0) == 0; }),
              errors.end());

    ws.p.erase("logic_routines");
    // Routines are required, unlike function blocks, whose absence was accepted above.
    EXPECT_THROW(ws.compile_errors(), MissingKeyError);
}

TEST_F(WorkspaceCore, MainLookupRefusesAProjectWithoutMain) {
    EXPECT_EQ(ws._main(), 0u);
    ws.p["logic_routines"][0]["is_main"] = false;
    // One flag is false and the other absent. Both count as not being Main.
    ws.p["logic_routines"][1].erase("is_main");
    const std::string before = ws.result_json();
    // The summary and the CALL edit both depend on finding Main, so they must give the same
    // refusal as the lookup itself.
    for (const auto& call : {std::function<void()>([&] { ws._main(); }), std::function<void()>([&] { ws.project_summary(); }),
                             std::function<void()>([&] { ws._add_call("X"); })}) {
        try {
            call();
            FAIL() << "no Main was found";
        } catch (const ToolError& e) {
            EXPECT_STREQ(e.what(), "No routine is marked Main (is_main).");
        }
    }
    EXPECT_EQ(ws.result_json(), before);
}

TEST_F(WorkspaceCore, RoutineAndScreenLookups) {
    EXPECT_EQ(ws._routine("Output_Program"), 1u);
    // Screens are found in any letter case: the only one is called MAIN. Routines are not, as the
    // refused "main" below shows.
    EXPECT_EQ(ws._screen("main"), 0u);
    try {
        ws._routine("main");
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_STREQ(e.what(), "No routine main. Routines: Main, Output_Program");
    }
    try {
        ws._screen("Alarms");
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_STREQ(e.what(), "No screen Alarms. Screens: MAIN");
    }
    ws.p["screens"].push_back(Json{{"screen_id", 2}});
    EXPECT_EQ(ws._screen(""), 1u);  // an absent name matches only an empty one
}

TEST_F(WorkspaceCore, CallsAreAddedToMainAndTakenOutAgain) {
    Json& main = ws.p["logic_routines"][0];
    // The uneven spaces around the name check that an existing CALL is found however it is spaced.
    main["source"] = "IF Auto_Mode THEN\n    CALL  Output_Program ;\nEND_IF;\n\n\n";
    ws._add_call("Valves", "Output_Program");
    // The new line goes in exactly where the old CALL starts, after its indentation. Valves
    // therefore takes over the four spaces and Output_Program moves to the first column.
    EXPECT_EQ(ws.p["logic_routines"][0]["source"], "IF Auto_Mode THEN\n    CALL Valves;\nCALL  Output_Program ;\nEND_IF;\n\n\n");
    ws._add_call("Valves", "Output_Program");  // already called: unchanged
    ws._add_call("Alarms", "Missing");          // no such CALL: at the end
    // Appending first cuts the trailing line breaks to one, so the blank lines after END_IF are
    // gone.
    EXPECT_EQ(ws.p["logic_routines"][0]["source"],
              "IF Auto_Mode THEN\n    CALL Valves;\nCALL  Output_Program ;\nEND_IF;\nCALL Alarms;\n");
    // Removal takes the whole line with its indentation, so Output_Program stays in the first
    // column.
    ws._remove_call("Valves");
    ws._remove_call("Alarms");
    EXPECT_EQ(ws.p["logic_routines"][0]["source"], "IF Auto_Mode THEN\nCALL  Output_Program ;\nEND_IF;\n");
    // A name with pattern characters is taken literally.
    ws._add_call("AxB");
    // If the dot matched any character, CALL AxB; would count as this call and nothing would be
    // added.
    ws._add_call("A.B");
    EXPECT_NE(ws.p["logic_routines"][0]["source"].get<std::string>().find("CALL A.B;"), std::string::npos);
}

TEST_F(WorkspaceCore, ResultJsonIsPythonsIndentOneDump) {
    ws.p["tags"][0]["description"] = "Größe \u2713 \U0001F600 \"quoted\" \\ tab\t";
    ws.p["tags"][0]["scale"] = 0.1;
    // Python writes this float as 1e+16, with a plus sign that many number writers leave out.
    ws.p["tags"][0]["big"] = 1e16;
    const std::string text = ws.result_json();
    EXPECT_EQ(text, python_dumps(text, "indent=1, ensure_ascii=True"));
    // U+1F600 lies above U+FFFF and needs two escapes: 0xF600 remains after taking off 0x10000,
    // its upper ten bits give D83D and its lower ten DE00.
    EXPECT_NE(text.find("\\ud83d\\ude00"), std::string::npos);
    // 0xC3 is the first UTF-8 byte of both ö and ß.
    EXPECT_EQ(text.find("\xC3"), std::string::npos) << "non-ASCII left unescaped";
    EXPECT_EQ(json_loads(text), ws.p);
}

TEST_F(WorkspaceCore, TodoItemsAreReadAsCopiesWhileAWorkerMarksThem) {
    Workspace ws(fixture_project(), Json(), {"a", "b", "c"});
    std::atomic<bool> stop{false};
    std::atomic<bool> reading{false};
    std::thread worker([&] {
        // Under load the worker could finish before the reader starts; it waits for the first copy.
        while (!reading) std::this_thread::yield();
        // The flip reads and writes the flag within one edit call, on the list that edit hands
        // over.
        for (int i = 0; i < 2000; ++i)
            ws.todo.edit([&](Json& items) { items[i % 3]["done"] = !items[i % 3]["done"].get<bool>(); });
        stop = true;
    });
    // A torn copy is kept and told after the join, so that a failure never leaves the worker running.
    std::size_t reads = 0;
    std::optional<std::string> torn;
    // The body must run at least once: the worker waits for `reading`, and `stop` is only set
    // after the worker's loop.
    do {
        const Json copy = ws.todo.items();
        reading = true;
        bool whole = copy.size() == 3u;
        for (const Json& item : copy) whole = whole && item["done"].is_boolean();
        if (!whole && !torn) torn = copy.dump();
        ++reads;
    } while (!stop);
    // Everything the worker uses is a local held by reference, so it must end before the test
    // returns. Destroying a thread that was not joined would also end the whole program.
    worker.join();
    // The message is only evaluated when the check fails, and then torn holds a value.
    EXPECT_FALSE(torn) << *torn;
    EXPECT_GT(reads, 0u);
    ws.todo.set(Json::array({Json{{"text", "own"}, {"done", true}, {"note", "x"}, {"extra", 1}}}));
    EXPECT_EQ(ws.todo.size(), 1u);
}

TEST_F(WorkspaceCore, InputReadersTellMissingKeysFromBadValues) {
    const Json in{{"count", "12"}, {"real", 12.9}, {"flag", true}, {"text", 5}, {"huge", 1e300}};
    try {
        ai_builder::need(in, "layout");
        FAIL();
    } catch (const MissingKeyError& e) {
        EXPECT_EQ(e.key(), "layout");
    }
    // A key can only be missing from an object. Asking an array for one is a wrong value, hence
    // the other exception type.
    EXPECT_THROW(ai_builder::need(Json::array(), "layout"), BadInputError);
    // The rules are those of Python's int(): text may have outer spaces and underscores, numbers
    // are cut toward zero (-12.9 gives -12), and true is 1. The text "12.5" fails although the
    // number 12.9 passes. 1e300 fails because it does not fit 64 bits.
    const struct {
        Json value;
        std::optional<std::int64_t> expected;  // none: bad input
    } ints[] = {{Json("12"), 12}, {Json(" 12 "), 12}, {Json("1_000"), 1000}, {Json(12.9), 12}, {Json(-12.9), -12},
                {Json(true), 1},  {Json(false), 0},   {Json("12.5"), {}},    {Json(), {}},      {Json::array(), {}},
                {Json(1e300), {}}, {Json("x"), {}}};
    for (const auto& c : ints) {
        if (!c.expected)
            EXPECT_THROW(ai_builder::int_of(c.value, "count"), BadInputError) << c.value.dump();
        else
            EXPECT_EQ(ai_builder::int_of(c.value, "count"), *c.expected) << c.value.dump();
    }
    // A number is not turned into text, while null reads as empty text.
    EXPECT_THROW(ai_builder::text_of(in["text"], "name"), BadInputError);
    EXPECT_EQ(ai_builder::text_of(Json(), "name"), "");
    // The text "false" is refused rather than judged by being non-empty, which would make it true.
    EXPECT_THROW(ai_builder::flag_of(Json("false"), "retentive"), BadInputError);
    EXPECT_FALSE(ai_builder::flag_of(Json(), "retentive"));
    EXPECT_TRUE(ai_builder::flag_of(Json(1), "retentive"));
}

TEST_F(WorkspaceCore, StNamesAreAsciiIdentifiersThatAreNoKeywords) {
    // Timer and Times only begin with a keyword, and TON and DATE are allowed as names, unlike DT
    // and Date_And_Time in the next list.
    for (const char* ok : {"Step", "Op_Time", "_x", "TON", "Timer", "Times", "DATE", "x1"})
        EXPECT_TRUE(ai_builder::is_st_identifier(ok)) << ok;
    for (const char* bad : {"Time", "TIME", "time", "If", "end_if", "DT", "Date_And_Time", "date_time", "String", "mod",
                            "Größe", "1x", "", "a-b", "a.b"})
        EXPECT_FALSE(ai_builder::is_st_identifier(bad)) << bad;
    EXPECT_EQ(*ai_builder::st_name_problem("Time", "Member"),
              "Member Time is an ST keyword (in any letter case) and cannot be declared in ST; pick another name (e.g. "
              "Op_Time).");
    // A name of the wrong form gets its own message, apart from the keyword one. The second
    // argument is the word the message starts with.
    EXPECT_EQ(*ai_builder::st_name_problem("Größe", "Member"),
              "Member Größe is not an ST identifier: use ASCII letters, digits and _ only, not starting with a digit.");
    // Python's identifier rule for builder names: Unicode word characters after the first.
    EXPECT_TRUE(ai_builder::is_identifier("Größe"));
    EXPECT_TRUE(ai_builder::is_identifier("_1"));
    // The first character must be an ASCII letter or an underscore; ö in second place was accepted
    // above.
    EXPECT_FALSE(ai_builder::is_identifier("Über"));
    EXPECT_FALSE(ai_builder::is_identifier("1a"));
    EXPECT_FALSE(ai_builder::is_identifier(""));
}

}  // namespace
}  // namespace velquor::ai_builder_test
