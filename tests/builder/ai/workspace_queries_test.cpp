// The workspace's queries: tag lines with their filters and limit, one routine, one screen, a
// widget type's properties and the to-do list, each as the model reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/py_text.h"
#include "builder/ai/workspace_fixture.h"
#include "builder/ai/workspace_queries.h"
#include "builder/brief/core_widgets.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::MissingKeyError;
using ai_builder::ToolError;
using Lines = std::vector<std::string>;

// The device "Press 1" appears with an underscore in the tag prefix and with its space in the
// description. The tests compare these lines whole, including the double spaces.
const std::string STATUS_CONNECTED =
    "Press_1.Connected : BOOL  // device Press 1: TRUE while the device communicates (read-only)  [device status, "
    "not in the tag list]";
const std::string STATUS_RECONNECT =
    "Press_1.Reconnect : BOOL  // device Press 1: write TRUE to force a new session  [device status, not in the tag "
    "list]";
// This line is an element of the returned list, so a capped result holds one entry more than its
// limit.
const std::string OVERFLOW_LINE = "... (more -- narrow with group/contains)";

// The extra tags go into ws.p only. The base class's TearDown still expects `caller` to be
// unchanged, so the workspace must work on its own copy.
class WorkspaceQueries : public WorkspaceTest {
protected:
    void SetUp() override {
        // A group whose name begins like INPUTS, and a plain tag named like a group.
        ws.p["tags"].push_back(Json{{"name", "INPUTS_ANALOG.Level"}, {"data_type", "REAL"}, {"description", ""}});
        // With no dot after it, this name must not count as a member of the group INPUTS: the
        // first case below expects just Start and Stop. It also has no description key, which
        // listing must accept.
        ws.p["tags"].push_back(Json{{"name", "INPUTS"}, {"data_type", "INT"}});
    }
};

// An empty filter matches everything, and when both are given a line must pass both: "Press_1"
// with "reconnect" drops Run and Connected. The text filter ignores case, so "START" finds
// INPUTS.Start. A non-ASCII filter simply finds nothing.
TEST_F(WorkspaceQueries, ListTagsFiltersByGroupAndContains) {
    const struct {
        std::string group, contains;
        Lines expected;
    } cases[] = {
        {"INPUTS", "", {"INPUTS.Start : BOOL  // Start button", "INPUTS.Stop : BOOL  // Stop button"}},
        {"INPUTS", "START", {"INPUTS.Start : BOOL  // Start button"}},
        {"INPUTS_ANALOG", "", {"INPUTS_ANALOG.Level : REAL"}},
        {"", "level", {"INPUTS_ANALOG.Level : REAL"}},
        // A device's status lines only for its exact prefix, after its own tags.
        {"Press_1", "", {"Press_1.Run : BOOL  // Press running", STATUS_CONNECTED, STATUS_RECONNECT}},
        {"Press", "", {}},
        {"Press_1", "reconnect", {STATUS_RECONNECT}},
        // Both status members hold "connect"; no tag does.
        {"", "connect", {STATUS_CONNECTED, STATUS_RECONNECT}},
        {"", "auto", {"Auto_Mode : BOOL (retentive)  // AUTO selected"}},
        {"NoSuchGroup", "", {}},
        {"", "ö", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ws.list_tags(c.group, c.contains), c.expected) << c.group << " / " << c.contains;
}

TEST_F(WorkspaceQueries, ListTagsStopsAtTheLimitBeforeTheStatusLines) {
    // Counted from the workspace, so the two tags added in SetUp are included and the fixture can
    // grow without changing this test.
    const std::size_t tag_count = ws.p["tags"].size();
    const Lines all = ws.list_tags();
    // The two extra lines are the status members of the project's one device.
    ASSERT_EQ(all.size(), tag_count + 2);
    EXPECT_EQ(all.back(), STATUS_RECONNECT);

    // Exactly `limit` matches: the overflow line ends the list and no status lines follow.
    Lines capped = ws.list_tags("", "", static_cast<std::int64_t>(tag_count));
    ASSERT_EQ(capped.size(), tag_count + 1);
    EXPECT_EQ(capped.back(), OVERFLOW_LINE);
    capped.pop_back();
    EXPECT_EQ(capped, Lines(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(tag_count)));

    // One more than the matches: no overflow, status lines (not counted) after the tags.
    EXPECT_EQ(ws.list_tags("", "", static_cast<std::int64_t>(tag_count) + 1), all);
    // INPUTS has two matching tags; with a limit of 1 the first is listed and the overflow line
    // takes the place of Stop.
    EXPECT_EQ(ws.list_tags("INPUTS", "", 1), (Lines{"INPUTS.Start : BOOL  // Start button", OVERFLOW_LINE}));

    // The default limit: 400 lines, then the overflow line.
    for (int i = 0; i < 450; ++i) ws.p["tags"].push_back(Json{{"name", "Bulk_" + std::to_string(i)}, {"data_type", "INT"}});
    // Of the 450 added tags the first 400 are listed. Numbering starts at 0, so index 399 holds
    // Bulk_399 and the overflow line sits at index 400.
    const Lines bulk = ws.list_tags("", "bulk_");
    ASSERT_EQ(bulk.size(), 401u);
    EXPECT_EQ(bulk[399], "Bulk_399 : INT");
    EXPECT_EQ(bulk[400], OVERFLOW_LINE);
}

TEST_F(WorkspaceQueries, TagLinesMarkRetentiveAndDescriptionOnlyWhenSet) {
    // Replacing the whole tag list leaves the status lines in place, since they come from the
    // device and not from the tags. An empty description and a missing one both give a line
    // without the comment part.
    ws.p["tags"] = Json::array({
        Json{{"name", "A"}, {"data_type", "BOOL"}, {"retentive", false}, {"description", ""}},
        Json{{"name", "B"}, {"data_type", "DINT"}},
        Json{{"name", "C"}, {"data_type", "REAL"}, {"retentive", true}, {"description", "Temp °C"}},
    });
    EXPECT_EQ(ws.list_tags(), (Lines{"A : BOOL", "B : DINT", "C : REAL (retentive)  // Temp °C", STATUS_CONNECTED,
                                     STATUS_RECONNECT}));
    // A missing retentive or description is tolerated, but a missing data_type is not: the query
    // throws instead of listing a partial line.
    ws.p["tags"].push_back(Json{{"name", "D"}});
    EXPECT_THROW(ws.list_tags(), MissingKeyError);
}

// `bindings` is the number of bindings, not the map itself. Main shows that role and generated_by
// are empty texts, not absent keys, when nothing applies.
TEST_F(WorkspaceQueries, GetRoutineCountsBindingsAndNamesTheLadder) {
    EXPECT_EQ(ws.get_routine("Output_Program"),
              (Json{{"name", "Output_Program"},
                    {"source", ws.p["logic_routines"][1]["source"]},
                    {"bindings", 5},
                    {"role", "output_program"},
                    {"generated_by", "Ladder Designer"}}));
    const Json main = ws.get_routine("Main");
    EXPECT_EQ(main["role"], "");
    EXPECT_EQ(main["generated_by"], "");
    EXPECT_EQ(main["bindings"], 0);
    try {
        // Routine names are matched with their case, unlike screen names, which get_screen finds
        // as "main" or "MAIN". The refusal lists the names that exist.
        ws.get_routine("main");
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_STREQ(e.what(), "No routine main. Routines: Main, Output_Program");
    }
}

TEST_F(WorkspaceQueries, GetScreenMatchesPythonsViewOfTheRecord) {
    // `screen` and `widgets` refer into ws.p, so each later change through them is what the next
    // get_screen call sees. Erasing allowed_groups first tests that a missing key gives an empty
    // access list.
    Json& screen = ws.p["screens"][0];
    screen.erase("allowed_groups");
    Json& widgets = screen["canvas"]["widgets"];
    // The empty message_tag and the null color_tag must vanish from the view, while the filled
    // optional keys stay. Mixing 10.0 with 130 checks that floats and integers keep their own
    // written form.
    widgets.push_back(Json{{"widget_id", "a"}, {"type", "PushButton"}, {"x", 10.0}, {"y", 130}, {"w", 120.5},
                           {"h", 40}, {"label", "Start"}, {"tag_name", "INPUTS.Start"}, {"button_mode", "momentary"},
                           {"message_tag", ""}, {"color_tag", Json()}, {"visibility_tag", "Auto_Mode"}});
    // Every optional key here holds a value Python treats as false: an empty text, false, 0 or an
    // empty list. Only the type and the geometry may remain; font is not among the keys shown.
    widgets.push_back(Json{{"widget_id", "b"}, {"type", "StaticLabel"}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1},
                           {"label", ""}, {"tag_name", false}, {"button_mode", 0}, {"color_tag", Json::array()},
                           {"font", "Arial"}});
    // The model's view, computed by python3 from the same record.
    test::TempDir dir;
    // Written after both widgets are added, so python3 and the workspace read the same record.
    test::write_text(dir.path() / "p.json", json_dumps(ws.p));
    test::write_text(dir.path() / "view.py",
                     "import json,sys\n"
                     "p=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                     "s=[s for s in p['screens'] if s['name'].upper()=='MAIN'][0]\n"
                     "ws=[]\n"
                     "for w in s['canvas']['widgets']:\n"
                     "    d={k:w[k] for k in ('type','x','y','w','h')}\n"
                     "    for k in ('label','tag_name','button_mode','message_tag','color_tag','visibility_tag'):\n"
                     "        if w.get(k): d[k]=w[k]\n"
                     "    ws.append(d)\n"
                     "sys.stdout.write(json.dumps({'name':s['name'],'access':s.get('allowed_groups') or [],"
                     "'widgets':ws,'master_header_height':116,"
                     "'note':'y < ~120 is covered by the header and tab bar (master).'}))\n");
    const std::string expected =
        test::run_python_script((dir.path() / "view.py").string(), {(dir.path() / "p.json").string()});
    // Comparing the texts rather than the values also checks key order, spacing and number format.
    EXPECT_EQ(tool_text(ws.get_screen("main")), expected);
    // Index 1 is widget "b" only while the fixture's screen has no widgets of its own.
    EXPECT_EQ(ws.get_screen("Main")["widgets"][1], (Json{{"type", "StaticLabel"}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}));

    screen["allowed_groups"] = Json::array({"Operators"});
    EXPECT_EQ(ws.get_screen("MAIN")["access"], Json::array({"Operators"}));
    try {
        ws.get_screen("SETTINGS");
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_STREQ(e.what(), "No screen SETTINGS. Screens: MAIN");
    }
    // This widget lacks "h", and geometry is required. It comes last because the broken record
    // makes every later view of this screen throw.
    widgets.push_back(Json{{"type", "Gauge"}, {"x", 0}, {"y", 0}, {"w", 1}});
    EXPECT_THROW(ws.get_screen("MAIN"), MissingKeyError);
}

// The defaults table holds every family, as the studio fills it before a run.
class WorkspaceQueriesWidgets : public WorkspaceTest {};

TEST_F(WorkspaceQueriesWidgets, PropertiesAreTheDefaultRecordWithoutIdAndGeometry) {
    const std::vector<std::string> kinds = brief::widget_types();
    ASSERT_FALSE(kinds.empty());
    // On the worker, as in a run: only the table is read.
    std::vector<Json> props;
    std::string failure;
    // An exception that left the thread function would end the whole test program, so its text is
    // carried out in `failure`. The main thread reads `props` and `failure` only after join, so
    // they need no lock.
    std::thread worker([&] {
        try {
            for (const std::string& kind : kinds) props.push_back(ws.widget_properties(kind));
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    worker.join();
    // Checked before the loop, which uses the same index for `kinds` and `props`.
    ASSERT_EQ(failure, "");
    ASSERT_EQ(props.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        Json expected = brief::W(kinds[i], 0, 0, 10, 10);
        for (const char* key : {"widget_id", "x", "y", "w", "h", "type"}) {
            // Erasing an absent key would pass silently, so its presence is asserted first;
            // otherwise a default record without it would go unnoticed.
            ASSERT_TRUE(expected.contains(key)) << kinds[i] << " " << key;
            expected.erase(key);
        }
        // The expected record goes through the same shortening, since widget_properties returns
        // long default texts already cut.
        EXPECT_EQ(json_dumps(props[i]), json_dumps(ai_builder::cut_long_texts(expected))) << kinds[i];
    }
}

// The limit counts characters, not bytes: 200 are kept whole, while 201 are cut to the first 40
// plus "...(long)".
TEST(WorkspaceQueriesLongTexts, TextsOverTwoHundredCharactersAreCut) {
    const std::string a200(200, 'a');
    const std::string u201 = std::string(40, 'x') + "\xc3\xa9" + std::string(160, 'y');  // 201 characters, 202 bytes
    // The euro sign takes three bytes, so this text has 202 bytes but 200 characters and must come
    // back unchanged.
    const std::string u200 = std::string(99, 'x') + "\xe2\x82\xac" + std::string(100, 'y');  // 200 characters
    const Json cut = ai_builder::cut_long_texts(Json{{"exact", a200},
                                                     {"long", a200 + "b"},
                                                     {"wide", u201},
                                                     {"wide200", u200},
                                                     {"list", Json::array({a200 + a200})},
                                                     {"number", 12}});
    EXPECT_EQ(cut["exact"], a200);
    EXPECT_EQ(cut["long"], std::string(40, 'a') + "...(long)");
    // 40 kept characters plus the 9 of "...(long)" make 49.
    EXPECT_EQ(cut["long"].get<std::string>().size(), 49u);
    // The accented letter is character 41, just past the cut, so none of its bytes may remain.
    EXPECT_EQ(cut["wide"], std::string(40, 'x') + "...(long)");
    EXPECT_EQ(cut["wide200"], u200);
    // Only texts that are direct values of the record are cut; this one of 400 characters inside a
    // list stays whole.
    EXPECT_EQ(cut["list"], Json::array({a200 + a200}));
    EXPECT_EQ(cut["number"], 12);
    // A cut that ends inside a wide character keeps the character whole.
    const Json mid = ai_builder::cut_long_texts(Json{{"t", std::string(39, 'x') + "\xe2\x82\xac" + std::string(200, 'y')}});
    // 39 letters and the euro sign make the 40 kept characters. Cutting at 40 bytes would have
    // split the sign after its first byte.
    EXPECT_EQ(mid["t"], std::string(39, 'x') + "\xe2\x82\xac...(long)");
}

TEST_F(WorkspaceQueriesWidgets, UnknownTypesAreRefusedWithTheSortedTypes) {
    std::vector<std::string> sorted = brief::widget_types();
    std::sort(sorted.begin(), sorted.end());
    // Type names must match exactly: a lower-case spelling, an empty text and a partial name are
    // all refused, and the message repeats the given text as it is.
    for (const char* type : {"pushbutton", "", "Button"}) {
        try {
            ws.widget_properties(type);
            ADD_FAILURE() << type;
        } catch (const ToolError& e) {
            EXPECT_EQ(e.what(), "Unknown widget type " + std::string(type) + ". Types: " + py_join(", ", sorted));
        }
    }
    // Sorted as text: upper-case letters first, so BarChartWidget comes before Gauge.
    EXPECT_LT(std::find(sorted.begin(), sorted.end(), "BarChartWidget"), std::find(sorted.begin(), sorted.end(), "Gauge"));
}

TEST_F(WorkspaceQueries, GetTodoNumbersTheItemsAndShowsTheirMarks) {
    EXPECT_EQ(ws.get_todo(), Json::array());
    // Each text becomes an item that starts as not done with an empty note, as the first two
    // entries of the expected result show.
    Workspace with_items{caller, Json(), {"Build AUTO", "Build SETTINGS", "Alarms"}};
    with_items.todo.edit([](Json& items) {
        items[2]["done"] = true;
        items[2]["note"] = "regenerated";
        items[2]["changed_by"] = "ai";  // further keys are not shown
        return 0;
    });
    // The index is the item's position in the list, counted from 0. Comparing the text fixes the
    // key order too.
    EXPECT_EQ(tool_text(with_items.get_todo()),
              R"([{"index": 0, "done": false, "text": "Build AUTO", "note": ""}, )"
              R"({"index": 1, "done": false, "text": "Build SETTINGS", "note": ""}, )"
              R"({"index": 2, "done": true, "text": "Alarms", "note": "regenerated"}])");
    // The item has no note. A key that get_todo shows must exist, so it throws rather than filling
    // in an empty text.
    with_items.todo.set(Json::array({Json{{"text", "x"}, {"done", false}}}));
    EXPECT_THROW(with_items.get_todo(), MissingKeyError);
}

}  // namespace
}  // namespace velquor::ai_builder_test
