// The update's plan record and tables, id alignment of the rebuilt projects with their
// references, and Main's CALL list merge with its text rebuild.
#include <gtest/gtest.h>

#include "builder/brief/core.h"
#include "builder/brief/update.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

// Makes a project that holds nothing but routines with an id and a name, which is all that id
// alignment needs to match them.
Json routines(std::initializer_list<std::pair<const char*, int>> items) {
    Json list = Json::array();
    for (const auto& [name, id] : items) list.push_back(Json{{"routine_id", id}, {"name", name}});
    return Json{{"logic_routines", list}};
}

Json ids_of(const Json& doc, const char* collection, const char* id_key) {
    Json out = Json::array();
    // An item without the key yields null, so the result stays in step with the collection.
    for (const Json& item : doc[collection]) out.push_back(item.value(id_key, Json()));
    return out;
}

TEST(BriefUpdateMerge, PlanFlagAndOwnLists) {
    struct Case {
        std::int64_t old_rev, new_rev;
        bool up_to_date;
    };
    // A brief is up to date when its revision is not above the project's: 5 -> 4 counts as up to
    // date, and only 3 -> 4 asks for an update.
    for (const Case& c : {Case{3, 3, true}, Case{5, 4, true}, Case{0, 0, true}, Case{3, 4, false}}) {
        const UpdatePlan plan("p.hmi", "brief", c.old_rev, c.new_rev);
        EXPECT_EQ(plan.up_to_date(), c.up_to_date) << c.old_rev << " -> " << c.new_rev;
    }
    UpdatePlan a("p.hmi", "brief", 3, 3);
    const UpdatePlan b("q.hmi", "brief", 1, 2);
    EXPECT_TRUE(a.up_to_date());
    a.new_revision = 4;  // the flag is read afresh, never stored
    EXPECT_FALSE(a.up_to_date());
    EXPECT_FALSE(a.merged || a.new_build || a.applied);
    a.warnings.push_back("w");
    // The warning added to a must not show up in b: each plan owns its lists.
    EXPECT_TRUE(b.warnings.empty());
    EXPECT_EQ(ID_COLLECTIONS.size(), 11u);
    // Tests the position as well as the content, so reordering the table fails here.
    EXPECT_EQ(ID_COLLECTIONS[4].id_key, "master_id");
    EXPECT_EQ(SUMMARY[4].collection, "device_io_modules");
}

TEST(BriefUpdateMerge, IdsAreIntegersOnly) {
    EXPECT_EQ(id_value(Json(5)), 5);
    EXPECT_EQ(id_value(Json(-2)), -2);
    // 5.0 and true are refused although JSON libraries can convert them to integers; an id must be
    // stored as an integer.
    for (const Json& v : {Json(true), Json(5.0), Json("5"), Json(), Json::array({5})})
        EXPECT_FALSE(id_value(v)) << v.dump();
}

TEST(BriefUpdateMerge, AlignsTheWorkedRoutineExample) {
    const Json theirs = routines({{"Main", 1}, {"Alarms", 2}, {"Pumps", 7}});
    // The number 3 means Flush in base but Valves in mine. That is why ids are matched by name and
    // each document's references are translated by its own table.
    Json base = routines({{"Main", 1}, {"Alarms", 2}, {"Flush", 3}});
    Json mine = routines({{"Main", 1}, {"Alarms", 2}, {"Valves", 3}, {"Pumps", 4}, {"Flush", 5}});
    base["sequences"] = Json::array({{{"sequence_id", 1}, {"name", "S"}, {"linked_routine_id", 3}}});
    mine["sequences"] = Json::array({{{"sequence_id", 1}, {"name", "S"}, {"linked_routine_id", 3}},
                                     {{"sequence_id", 2}, {"name", "T"}, {"linked_routine_id", 4}}});
    const Json theirs_before = theirs;
    // Pumps is known to theirs and takes its 7. The highest id there is 7, so new names start at
    // 8: base comes first and gives Flush 8, then mine gives Valves 9 and reuses 8 for Flush.
    _align_ids(theirs, {&base, &mine});
    EXPECT_EQ(theirs, theirs_before);
    EXPECT_EQ(ids_of(base, "logic_routines", "routine_id"), Json::parse("[1,2,8]"));
    EXPECT_EQ(ids_of(mine, "logic_routines", "routine_id"), Json::parse("[1,2,9,7,8]"));
    // Both links held 3 before: in base that was Flush, now 8, and in mine it was Valves, now 9.
    EXPECT_EQ(base["sequences"][0]["linked_routine_id"], 8);
    EXPECT_EQ(mine["sequences"][0]["linked_routine_id"], 9);
    EXPECT_EQ(mine["sequences"][1]["linked_routine_id"], 7);
    // Sequences are aligned too: S is new to theirs and gets 1 (theirs has none), T gets 2.
    EXPECT_EQ(ids_of(mine, "sequences", "sequence_id"), Json::parse("[1,2]"));
}

TEST(BriefUpdateMerge, FreshIdsAndNamesake) {
    struct Case {
        const char* name;
        Json theirs, mine, want;
    };
    // Fresh numbers start one above the highest integer id in theirs, counted from 0, so a highest
    // id of -4 gives 1. Null and the text "12" do not count as ids: a new name still gets 1, and
    // an item whose namesake has no integer id keeps its own. Of two namesakes in theirs the later
    // one counts, and a name that occurs twice in mine gets the same id both times.
    const Case cases[] = {
        {"no routines in theirs", Json::object(), routines({{"A", 4}, {"B", 9}}).at("logic_routines"),
         Json::parse("[1,2]")},
        {"fresh above the highest", routines({{"X", 3}, {"Y", 10}}), routines({{"A", 1}}).at("logic_routines"),
         Json::parse("[11]")},
        {"negative ids do not lower it", routines({{"X", -4}}), routines({{"A", 7}}).at("logic_routines"),
         Json::parse("[1]")},
        {"later namesake wins", routines({{"X", 5}, {"X", 9}}), routines({{"X", 1}}).at("logic_routines"),
         Json::parse("[9]")},
        {"a name twice in mine", routines({{"Z", 2}}), routines({{"A", 1}, {"A", 3}}).at("logic_routines"),
         Json::parse("[3,3]")},
        {"namesake without an integer id", Json{{"logic_routines", {{{"name", "A"}, {"routine_id", nullptr}}}}},
         routines({{"A", 4}, {"B", 6}}).at("logic_routines"), Json::parse("[4,1]")},
        {"text id is no id", Json{{"logic_routines", {{{"name", "A"}, {"routine_id", "12"}}}}},
         routines({{"B", 6}}).at("logic_routines"), Json::parse("[1]")},
    };
    for (const Case& c : cases) {
        Json mine{{"logic_routines", c.mine}};
        _align_ids(c.theirs, {&mine});
        EXPECT_EQ(ids_of(mine, "logic_routines", "routine_id"), c.want) << c.name;
    }
    // A new item without an integer id still takes a fresh number for its name.
    Json mine{{"logic_routines", {{{"name", "A"}, {"routine_id", "x"}}, {{"name", "B"}, {"routine_id", 5}}}}};
    _align_ids(Json::object(), {&mine});
    // A keeps its "x" but has used up number 1, so B gets 2.
    EXPECT_EQ(ids_of(mine, "logic_routines", "routine_id"), Json::parse(R"(["x",2])"));
    // A name in base and mine only gets one fresh id in both.
    Json base = routines({{"Gone", 3}});
    Json mine2 = routines({{"New", 2}, {"Gone", 5}});
    // Numbers are handed out in the order of the documents passed: base takes 2 for Gone first,
    // then mine takes 3 for New and finds Gone already numbered.
    _align_ids(routines({{"Main", 1}}), {&base, &mine2});
    EXPECT_EQ(ids_of(base, "logic_routines", "routine_id"), Json::parse("[2]"));
    EXPECT_EQ(ids_of(mine2, "logic_routines", "routine_id"), Json::parse("[3,2]"));
}

TEST(BriefUpdateMerge, ReferencesFollowTheirTargets) {
    const Json theirs = Json::parse(R"({
      "screens": [{"screen_id": 5, "name": "Home"}],
      "masters": [{"master_id": 4, "name": "Frame"}],
      "dialogs": [{"dialog_id": 3, "name": "Ask"}]})");
    Json mine = Json::parse(R"({
      "screens": [{"screen_id": 2, "name": "Home", "master_id": 1,
                   "canvas": {"widgets": [
                     {"type": "PushButtonWidget", "target_screen_id": 2, "target_dialog_id": 1},
                     {"type": "PushButtonWidget", "target_screen_id": 8},
                     {"type": "PushButtonWidget", "target_screen_id": null},
                     {"type": "PushButtonWidget", "target_screen_id": true}]}}],
      "masters": [{"master_id": 1, "name": "Frame"}],
      "dialogs": [{"dialog_id": 1, "name": "Ask"}],
      "other": {"master_id": 1}})");
    _align_ids(theirs, {&mine});
    const Json& w = mine["screens"][0]["canvas"]["widgets"];
    // Home is screen 2 in mine and 5 in theirs, so a button deep inside the canvas has to follow
    // from 2 to 5.
    EXPECT_EQ(w[0]["target_screen_id"], 5);
    EXPECT_EQ(w[0]["target_dialog_id"], 3);
    // Mine has no screen 8, so there is nothing to translate and the number stays.
    EXPECT_EQ(w[1]["target_screen_id"], 8);
    EXPECT_TRUE(w[2]["target_screen_id"].is_null());
    // A boolean is no id and must not be treated as 1.
    EXPECT_EQ(w[3]["target_screen_id"], true);
    EXPECT_EQ(mine["screens"][0]["master_id"], 4);
    EXPECT_EQ(mine["masters"][0]["master_id"], 4);
    EXPECT_EQ(mine["other"]["master_id"], 1);  // only screens' master_id follows the masters

    // Every reference is looked up by the old id once: 4 -> 7 and 7 -> 9 do not chain.
    Json build = routines({{"P", 4}, {"Q", 7}});
    build["sequences"] = Json::array({{{"name", "s"}, {"linked_routine_id", 4}}, {{"name", "t"}, {"linked_routine_id", 7}}});
    // Replacing the ids one pair after another would carry the first link from 4 to 7 and on to 9,
    // which is Q instead of P.
    _align_ids(routines({{"X", 6}, {"P", 7}, {"Q", 9}}), {&build});
    EXPECT_EQ(build["sequences"][0]["linked_routine_id"], 7);
    EXPECT_EQ(build["sequences"][1]["linked_routine_id"], 9);
}

// Main stands at index 1 with id 6. The tests below rely on both: they read the merged text at
// that index and name conflicts by that id.
Json project_with_main(const std::string& source, int id = 6) {
    return Json{{"logic_routines",
                 {{{"routine_id", 2}, {"name", "Other"}, {"source", ""}},
                  {{"routine_id", id}, {"name", "Main"}, {"is_main", true}, {"source", source}}}}};
}

std::string calls_text(std::initializer_list<const char*> names, const std::string& head = "// order\n") {
    std::string s = head;
    for (const char* n : names) s += std::string("CALL ") + n + ";\n";
    return s;
}

TEST(BriefUpdateMerge, CallListMerge) {
    struct Case {
        const char* name;
        std::vector<const char*> base, theirs, mine;
        // One letter per expected call, in order: "ACXDE" stands for five CALL lines.
        std::string want_calls;
        std::vector<std::string> lines;
    };
    // Calls in mine but not in base are added to theirs, each behind the call it follows in mine;
    // calls in base but not in mine are removed. In the worked example C goes behind A, giving A C
    // X B D, E goes behind D, and B is dropped, leaving A C X D E. If the predecessor is gone from
    // theirs, the call goes to the front. A call theirs already has is not moved or reported, one
    // the user removed does not return, and a pure reorder in mine has no effect.
    const Case cases[] = {
        {"worked example", {"A", "B", "D"}, {"A", "X", "B", "D"}, {"A", "C", "D", "E"}, "ACXDE",
         {"Main: CALL C added", "Main: CALL E added", "Main: CALL B removed"}},
        {"equal lists", {"A", "B"}, {"A", "B"}, {"A", "B"}, "AB", {}},
        {"new first call goes in front", {"A"}, {"A"}, {"N", "A"}, "NA", {"Main: CALL N added"}},
        {"no surviving predecessor", {"A"}, {"X"}, {"A", "N"}, "NX", {"Main: CALL N added"}},
        {"added on both sides", {"A"}, {"A", "N"}, {"N", "A"}, "AN", {}},
        {"removed on both sides", {"A", "B"}, {"A"}, {"A"}, "A", {}},
        {"removed call listed twice", {"A", "B"}, {"B", "A", "B"}, {"A"}, "A",
         {"Main: CALL B removed", "Main: CALL B removed"}},
        {"user removal stays", {"A", "B"}, {"A"}, {"A", "B"}, "A", {}},
        {"new call twice in the brief", {"A"}, {"A"}, {"A", "N", "N"}, "AN", {"Main: CALL N added"}},
        {"after the first occurrence", {"A"}, {"A", "B", "A"}, {"A", "N"}, "ANBA", {"Main: CALL N added"}},
        {"reorder keeps the project's", {"A", "B"}, {"A", "B"}, {"B", "A"}, "AB", {}},
    };
    auto build = [](const std::vector<const char*>& names) {
        std::string s = "// order\n";
        for (const char* n : names) s += std::string("CALL ") + n + ";\n";
        return project_with_main(s);
    };
    for (const Case& c : cases) {
        const Json base = build(c.base), theirs = build(c.theirs), mine = build(c.mine);
        // The merge starts from the project's own text, so an unchanged call list must come out
        // equal to theirs.
        Json merged = theirs;
        std::vector<std::string> conflicts;
        const auto lines = _merge_main_calls(base, theirs, mine, merged, conflicts);
        std::string want = "// order\n";
        for (char n : c.want_calls) want += std::string("CALL ") + n + ";\n";
        EXPECT_EQ(merged["logic_routines"][1]["source"], want) << c.name;
        // Additions are reported before removals, and a call that stood twice in theirs gives two
        // removal lines.
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST(BriefUpdateMerge, CallRebuildTextAndConflicts) {
    // Comments come first, blank lines and CR LF go, calls follow in one form.
    const Json base = project_with_main(calls_text({"A"}));
    const Json mine = project_with_main(calls_text({"A", "B"}));
    Json theirs = project_with_main("// order\r\n\r\nCALL A ;  \r\n// mine\r\n");
    Json merged = theirs;
    // Only the source of Main, id 6, is settled by the call merge. Both entries for it go, the
    // repeated one included, while the name conflict of Main and the source conflict of routine 2
    // stay.
    std::vector<std::string> conflicts{".logic_routines[(6,)].source", ".logic_routines[(6,)].name",
                                       ".logic_routines[(2,)].source", ".logic_routines[(6,)].source"};
    auto lines = _merge_main_calls(base, theirs, mine, merged, conflicts);
    EXPECT_EQ(merged["logic_routines"][1]["source"], "// order\n// mine\nCALL A;\nCALL B;\n");
    EXPECT_EQ(conflicts, (std::vector<std::string>{".logic_routines[(6,)].name", ".logic_routines[(2,)].source"}));
    EXPECT_EQ(lines, std::vector<std::string>{"Main: CALL B added"});

    // Nothing left at all: an empty text.
    theirs = project_with_main("\nCALL A;\n");
    merged = theirs;
    conflicts.clear();
    // Mine has no calls, so A is removed; the blank line is not kept either.
    _merge_main_calls(base, theirs, project_with_main(""), merged, conflicts);
    EXPECT_EQ(merged["logic_routines"][1]["source"], "");

    // A project without Main leaves everything alone.
    Json no_main{{"logic_routines", Json::array()}};
    Json untouched = theirs;
    conflicts = {".logic_routines[(6,)].source"};
    // The project without Main is passed as theirs. The call returns before it touches merged or
    // the conflict list.
    EXPECT_TRUE(_merge_main_calls(base, no_main, mine, untouched, conflicts).empty());
    EXPECT_EQ(untouched, theirs);
    EXPECT_EQ(conflicts.size(), 1u);

    // The first of two routines flagged main is Main.
    Json two = project_with_main(calls_text({"A"}));
    // The flag is read by truth value: 1 counts as set, and the empty text further down as not
    // set.
    two["logic_routines"][0]["is_main"] = 1;
    two["logic_routines"][0]["source"] = calls_text({"Z"});
    ASSERT_NE(_main(two), nullptr);
    EXPECT_EQ((*_main(two))["name"], "Other");
    two["logic_routines"][0]["is_main"] = "";
    EXPECT_EQ((*_main(two))["name"], "Main");
}

TEST(BriefUpdateMerge, StructuredMainKeepsItsText) {
    // Lines the pattern sees (LF only) and lines the rebuild sees (every break) differ; a Main that
    // is not plain comments and calls keeps the project's text and its call change becomes a
    // conflict instead of being moved out of blocks or lost.
    struct Case {
        const char* name;
        std::string theirs;
        // True where the text may be rebuilt: each line is blank, a comment or one plain CALL,
        // whichever way the lines are split.
        bool safe;
    };
    // The unsafe rows fail for different reasons. A lone CR, a form feed or U+2028 joins several
    // lines into one for a pattern that knows only LF; the other rows hold a line that is neither
    // a comment nor exactly one upper-case CALL with its semicolon.
    const Case cases[] = {
        {"LF", "// c\nCALL A;\n", true},
        {"CR LF", "// c\r\nCALL A;\r\n", true},
        {"no final break", "// c\nCALL A;", true},
        {"block comment line", "(* scan *)\nCALL A;\n", true},
        {"IF around a call", "IF Run THEN\n  CALL A;\nEND_IF;\n", false},
        {"statement line", "x := 1;\nCALL A;\n", false},
        {"CR only", "// c\rCALL A;\r", false},
        {"form feed", "CALL A;\fCALL Q;\n", false},
        {"line separator", "CALL A;\u2028CALL Q;\n", false},
        {"call over two lines", "CALL\nA;\n", false},
        {"lower-case call", "call A;\nCALL A;\n", false},
        {"call with a comment", "CALL A; // x\n", false},
    };
    const Json base = project_with_main(calls_text({"A"}));
    const Json mine = project_with_main(calls_text({"A", "B"}));
    for (const Case& c : cases) {
        const Json theirs = project_with_main(c.theirs);
        // The merged text starts out different from the project's, so the unsafe rows show that
        // the project's text is put back and not just left alone.
        Json merged = project_with_main("brief text\n");
        std::vector<std::string> conflicts;
        const auto lines = _merge_main_calls(base, theirs, mine, merged, conflicts);
        const std::string got = merged["logic_routines"][1]["source"];
        if (c.safe) {
            EXPECT_NE(got.find("CALL B;\n"), std::string::npos) << c.name;
            EXPECT_TRUE(conflicts.empty()) << c.name;
            EXPECT_EQ(lines, std::vector<std::string>{"Main: CALL B added"}) << c.name;
        } else {
            EXPECT_EQ(got, c.theirs) << c.name;
            // The added call to B is not reported as done; the conflict entry is what tells the
            // user that it is still open.
            EXPECT_EQ(conflicts, std::vector<std::string>{".logic_routines[(6,)].source"}) << c.name;
            EXPECT_TRUE(lines.empty()) << c.name;
        }
    }
    // A structured Main whose calls the brief does not change raises no conflict.
    const Json theirs = project_with_main("IF Run THEN\n  CALL A;\nEND_IF;\n");
    Json merged = theirs;
    std::vector<std::string> conflicts;
    // The brief side is base itself, so there is no call to add or remove and the structured text
    // raises no question.
    _merge_main_calls(base, theirs, base, merged, conflicts);
    EXPECT_EQ(merged, theirs);
    EXPECT_TRUE(conflicts.empty());
}

}  // namespace

namespace {

Json routine_rec(int id, const char* name, const char* source, const Json& more = Json::object()) {
    Json r{{"routine_id", id}, {"name", name}, {"source", source}, {"var_bindings", Json::array()}};
    // Keys in more replace the standard ones, which is how a routine gets its own var_bindings.
    for (const auto& [k, v] : more.items()) r[k] = v;
    return r;
}

TEST(BriefUpdateMerge, ConflictedRoutinesComeWholeFromTheProject) {
    const Json theirs{{"logic_routines",
                       {routine_rec(6, "Fill", "user;", {{"note", "mine"}}), routine_rec(7, "Drain", "x;"),
                        routine_rec(9, "Only_Here", "y;")}}};
    Json merged{{"logic_routines",
                 {routine_rec(6, "Fill", "brief;", {{"var_bindings", {{{"var", "V"}}}}}), routine_rec(7, "Drain", "x;"),
                  routine_rec(8, "Brief_Only", "z;")}}};
    // Entries for routines whose id is an integer are reduced to one per routine, named by its
    // source, at the place of the first. Both entries for 6 become one, while the removal note for
    // 8 and the name conflict of 12 turn into source entries, whether or not the routine exists.
    // Entries for tags keep their text, order and repetition.
    std::vector<std::string> conflicts{
        ".tags[('A',)].description",
        ".logic_routines[(6,)].var_bindings",
        ".logic_routines[(8,)] removed in the brief but edited in the project -- kept",
        ".logic_routines[(6,)].source",
        ".logic_routines[('x',)].source",
        ".logic_routines[(12,)].name",
        ".tags[('A',)].description",
    };
    _routines_whole(merged, theirs, conflicts);
    EXPECT_EQ(conflicts, (std::vector<std::string>{".tags[('A',)].description", ".logic_routines[(6,)].source",
                                                   ".logic_routines[(8,)].source", ".logic_routines[('x',)].source",
                                                   ".logic_routines[(12,)].source", ".tags[('A',)].description"}));
    // Drain has no conflict and stays as merged, and Only_Here, which is just in the project, is
    // not brought in. Three routines remain.
    ASSERT_EQ(merged["logic_routines"].size(), 3u);
    // The brief's var_bindings must go as well: a source from one side with bindings from the
    // other would not belong together.
    EXPECT_EQ(merged["logic_routines"][0], theirs["logic_routines"][0]);  // every key, the note included
    EXPECT_EQ(merged["logic_routines"][1]["source"], "x;");
    EXPECT_EQ(merged["logic_routines"][2]["name"], "Brief_Only");  // the project lacks it: as merged

    // Without a routine conflict nothing is touched, not even replaced.
    Json before = merged;
    std::vector<std::string> others{".tags[('A',)].description"};
    _routines_whole(merged, theirs, others);
    EXPECT_EQ(merged, before);
    EXPECT_EQ(others, std::vector<std::string>{".tags[('A',)].description"});
}

TEST(BriefUpdateMerge, SummaryLines) {
    auto tags = [](std::initializer_list<std::string> names, const char* desc = "") {
        Json list = Json::array();
        // The description is the part that varies, so two lists with the same names can differ as
        // changed and not as added.
        for (const std::string& n : names)
            list.push_back(Json{{"name", n}, {"data_type", "BOOL"}, {"plc_address", n}, {"description", desc}});
        return list;
    };
    std::initializer_list<std::string> fifteen{"T01", "T02", "T03", "T04", "T05", "T06", "T07", "T08",
                                               "T09", "T10", "T11", "T12", "T13", "T14", "T15"};
    struct Case {
        const char* name;
        Json base, mine;
        std::vector<std::string> lines;
    };
    // Rows are matched by name and at most twelve names are listed: fifteen changes give twelve
    // names and "+3 more". Salts and version keys are ignored. Collections with their own label
    // come first in a fixed order, then the other top-level keys sorted, with just "changed". A
    // device without a name is listed by its device_id. With two rows of one name the later one is
    // compared, and rows without name or id fall together as None, so two such screens count as
    // one.
    const Case cases[] = {
        {"added", Json{{"tags", tags({"A"})}}, Json{{"tags", tags({"A", "FILL_LEVEL", "PUMP_RUN"})}},
         {"2 tags added: FILL_LEVEL, PUMP_RUN"}},
        {"removed", Json{{"tags", tags({"OLD_FLAG", "A"})}}, Json{{"tags", tags({"A"})}}, {"1 tag removed: OLD_FLAG"}},
        {"more than twelve", Json{{"tags", tags(fifteen)}}, Json{{"tags", tags(fifteen, "new")}},
         {"15 tags changed: T01, T02, T03, T04, T05, T06, T07, T08, T09, T10, T11, T12 +3 more"}},
        {"twelve exactly", Json::object(),
         Json{{"tags", tags({"T01", "T02", "T03", "T04", "T05", "T06", "T07", "T08", "T09", "T10", "T11", "T12"})}},
         {"12 tags added: T01, T02, T03, T04, T05, T06, T07, T08, T09, T10, T11, T12"}},
        {"volatile keys and versions", Json::parse(R"({"version": 1, "security": {"users": [{"salt": "a"}]}})"),
         Json::parse(R"({"version": 2, "saved_by_devtool_version": "9", "security": {"users": [{"salt": "b"}]}})"),
         {}},
        {"row order, then sorted top-level keys",
         Json::parse(R"({"masters": [], "ladder_routines": [{"name": "L"}]})"),
         Json::parse(R"({"masters": [1], "dialogs": [1], "ladder_routines": [{"name": "L", "x": 1}],
                         "device_io_modules": [{"device_id": "d1"}, {"name": "", "device_id": "d2"}],
                         "logic_routines": [{"name": "Main"}]})"),
         {"1 routine added: Main", "2 devices added: d1, d2", "1 ladder changed: L", "dialogs changed",
          "masters changed"}},
        {"null against absent", Json::parse(R"({"extra": null})"), Json::object(), {}},
        {"same name twice: the later counts", Json::parse(R"({"recipes": [{"name": "R", "v": 1}]})"),
         Json::parse(R"({"recipes": [{"name": "R", "v": 2}, {"name": "R", "v": 1}]})"), {}},
        {"no name at all", Json::object(), Json::parse(R"({"screens": [{"x": 1}, {"x": 2}]})"), {"1 screen added: None"}},
    };
    for (const Case& c : cases) EXPECT_EQ(_summary(c.base, c.mine), c.lines) << c.name;
}

}  // namespace

namespace {

TEST(BriefUpdateMerge, ReadableConflicts) {
    const Json merged = Json::parse(R"({
      "logic_routines": [{"routine_id": 6, "name": "Alarms"}, {"routine_id": 8, "name": ""}],
      "screens": [{"screen_id": 3, "name": "Overview"}],
      "masters": [{"master_id": 2, "name": "Header"}]})");
    // The text starts with a space, which explains the space after the opening bracket in the
    // expected results.
    const std::string kept = " removed in the brief but edited in the project -- kept";
    struct Case {
        std::string path, want;
    };
    // The key in the path is looked up in merged to get a name. Id 7 is not there and id 8 has an
    // empty name, so both show the number. A routine is named without its field, since it is kept
    // whole, while other items add the field in brackets. Collections without a label of their
    // own, such as masters, show their key. A path whose key is not a single value, like ('w',
    // None), only loses its leading dot.
    const Case cases[] = {
        {".logic_routines[(6,)].source", "routine Alarms"},
        {".logic_routines[(6,)].var_bindings", "routine Alarms"},
        {".logic_routines[(7,)].source", "routine 7"},
        {".logic_routines[(8,)].source", "routine 8"},
        {".tags[('ALARMS.X',)]", "tag ALARMS.X"},
        {".tags[('ALARMS.X',)].initial_value", "tag ALARMS.X (initial_value)"},
        {".tags[(\"it's\",)].description", "tag it's (description)"},
        {".screens[(3,)].name", "screen Overview (name)"},
        {".screens[(3,)].canvas.background_color", "screen Overview (canvas.background_color)"},
        {".masters[(2,)].name", "masters Header (name)"},
        {".device_io_modules[('dev_0a1b2c3d',)].poll_interval_ms", "device dev_0a1b2c3d (poll_interval_ms)"},
        {".logic_function_blocks[('FB_Pump',)].source", "logic_function_blocks FB_Pump (source)"},
        {".tags[('T1',)]" + kept, "tag T1 (" + kept + ")"},
        {".version", "version"},
        {"..plc_connection.driver_type", "plc_connection.driver_type"},
        {"(root)", "(root)"},
        {".screens[('w', None)].x", "screens[('w', None)].x"},
    };
    for (const Case& c : cases) EXPECT_EQ(_readable_conflict(c.path, merged), c.want) << c.path;
}

// Uses real conflicts from three_way_merge, so a change in how the merge writes its paths shows up
// here even if the fixed texts above still pass.
TEST(BriefUpdateMerge, ReadableConflictsReadTheMergeFormatterBack) {
    // The merge's own path texts, quotes, None and one-value tuples included, read back to names.
    const Json base = Json::parse(R"({"tags": [{"name": "it's", "data_type": "BOOL", "plc_address": "a", "description": "0"},
                                                {"name": "X", "data_type": "BOOL", "plc_address": "x", "description": "0"},
                                                {"name": null, "data_type": "BOOL", "plc_address": "n", "description": "0"}],
                                       "logic_routines": [{"routine_id": 6, "name": "Fill", "source": "a"}]})");
    Json theirs = base, mine = base;
    // Base holds "0", theirs "1" and mine "2": a field changed differently on both sides is a
    // conflict.
    theirs["tags"][0]["description"] = "1";
    mine["tags"][0]["description"] = "2";
    theirs["logic_routines"][0]["source"] = "b";
    mine["logic_routines"][0]["source"] = "c";
    theirs["tags"][2]["description"] = "3";
    mine["tags"][2]["description"] = "4";
    theirs["tags"][1]["description"] = "u";
    // Has to come after the edits by index: once X is erased, the tag without a name moves from
    // position 2 to 1.
    mine["tags"].erase(1);
    std::vector<std::string> conflicts;
    const Json merged = three_way_merge(base, theirs, mine, "", &conflicts);
    std::vector<std::string> readable;
    for (const std::string& c : conflicts) readable.push_back(_readable_conflict(c, merged));
    // X comes after the tag without a name although it stands before it in theirs, because rows
    // missing from mine are reported after those mine still has.
    EXPECT_EQ(readable, (std::vector<std::string>{
                            "tag it's (description)", "tag None (description)",
                            "tag X ( removed in the brief but edited in the project -- kept)", "routine Fill"}));
}

TEST(BriefUpdateMerge, RoutineDelta) {
    auto project = [](std::initializer_list<std::pair<const char*, std::string>> rs) {
        Json list = Json::array();
        for (const auto& [n, s] : rs) list.push_back(Json{{"name", n}, {"source", s}});
        return Json{{"logic_routines", list}};
    };
    struct Case {
        const char* name;
        std::string base, mine, want;
    };
    const std::string long_line(450, 'a');
    // Lines are trimmed, blank ones skipped, and each is checked for presence on the other side,
    // so order, indentation and repeated lines that exist on both sides give no delta. A new line
    // that occurs twice is listed twice. Lines are joined by a space and the two parts by "; ",
    // hence the doubled semicolon in the worked example. Added text is cut at 400 characters and
    // removed text at 200.
    const Case cases[] = {
        {"worked example", "IF a THEN\n  b := 1;\nEND_IF\n", "IF a THEN\n    b := 2;\nEND_IF\n",
         "adds: b := 2;; removes: b := 1;"},
        {"layout only", "a;\n\n  b;\r\nb;\n", "b;\n\ta;  \n", ""},
        {"new line twice", "a;\n", "a;\nn;\rn;\n", "adds: n; n;"},
        {"only removals", "a;\u2028gone;\n", "a;\n", "removes: gone;"},
        {"cut at 400", "", long_line, "adds: " + long_line.substr(0, 400)},
        {"cut at 200", long_line, "", "removes: " + long_line.substr(0, 200)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_routine_delta(project({{"R", c.base}}), project({{"R", c.mine}}), "R"), c.want) << c.name;
    // Code points, not bytes, are counted.
    std::string umlauts;
    for (int i = 0; i < 401; ++i) umlauts += "\xc3\xa4";
    // Each character here takes two bytes, so 400 of the 401 characters are 800 bytes. Cutting by
    // bytes would give half the text.
    EXPECT_EQ(_routine_delta(project({{"R", ""}}), project({{"R", umlauts}}), "R"), "adds: " + umlauts.substr(0, 800));
    // Names are compared with their case: "R" has no partner in mine, and a routine missing on one
    // side gives an empty delta.
    EXPECT_EQ(_routine_delta(project({{"R", "a"}}), project({{"r", "b"}}), "R"), "");
    // Of two routines named R in base, the first one, with x, is compared. This differs from the
    // summary, where the later namesake counts.
    EXPECT_EQ(_routine_delta(project({{"R", "x"}, {"R", "y"}}), project({{"R", "y"}}), "R"), "adds: y; removes: x");
    // A routine found without a source key raises an error and is not treated as empty text.
    EXPECT_THROW(_routine_delta(Json{{"logic_routines", {{{"name", "R"}}}}}, project({{"R", "y"}}), "R"), BriefError);
}

}  // namespace
