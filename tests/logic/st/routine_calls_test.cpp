#include <gtest/gtest.h>

#include "core/json.h"
#include "logic/st/routine_calls.h"

namespace velquor {
namespace {

Json rec(int id, const std::string& name, bool is_main, const std::string& source, const std::string& role = "") {
    Json r = {{"routine_id", id}, {"name", name}, {"is_main", is_main}, {"enabled", true}, {"source", source}};
    if (!role.empty()) r["system_role"] = role;
    return r;
}

Json project(const std::string& main_source) {
    return Json::array({rec(2, "STARTUP", false, "", "startup"), rec(3, "SHUTDOWN", false, "", "shutdown"),
                        rec(1, "Main", true, main_source)});
}

struct AddCase {
    const char* what;
    std::string source;
    std::string name;
    bool added;
    std::string expected;
};

TEST(AddCallToMain, AppendsOrLeavesMainAsTheCaseWants) {
    const AddCase cases[] = {
        {"one line, no break", "x := 1;", "Pump", true, "x := 1;\nCALL Pump;\n"},
        {"trailing blank lines and spaces go", "x := 1;\n\n\n  ", "Pump", true, "x := 1;\nCALL Pump;\n"},
        {"white space only", "  \n\n ", "Pump", true, "CALL Pump;\n"},
        {"empty", "", "Pump", true, "CALL Pump;\n"},
        {"already called, spaced", "CALL   Pump  ;\n", "Pump", false, "CALL   Pump  ;\n"},
        {"called inside a comment", "// CALL Pump;\n", "Pump", false, "// CALL Pump;\n"},
        {"lower case does not count", "call Pump;", "Pump", true, "call Pump;\nCALL Pump;\n"},
        {"a longer name does not count", "CALL Pump2;", "Pump", true, "CALL Pump2;\nCALL Pump;\n"},
        {"no word boundary before CALL", "XCALL Pump;", "Pump", true, "XCALL Pump;\nCALL Pump;\n"},
        {"regex characters in the name", "CALL Pa.p;", "Pa+p", true, "CALL Pa.p;\nCALL Pa+p;\n"},
        {"Main itself", "x := 1;", "Main", false, "x := 1;"},
        {"a system routine", "x := 1;", "STARTUP", false, "x := 1;"},
    };
    for (const AddCase& c : cases) {
        Json routines = project(c.source);
        EXPECT_EQ(add_call_to_main(routines, c.name), c.added) << c.what;
        EXPECT_EQ(routines[2]["source"], c.expected) << c.what;
    }
}

TEST(AddCallToMain, NoMainOrFirstOfTwoMains) {
    Json none = Json::array({rec(1, "A", false, "")});
    EXPECT_FALSE(add_call_to_main(none, "B"));
    EXPECT_EQ(none[0]["source"], "");

    Json two = Json::array({rec(1, "M1", true, "a;"), rec(2, "M2", true, "b;")});
    EXPECT_TRUE(add_call_to_main(two, "P"));
    EXPECT_EQ(two[0]["source"], "a;\nCALL P;\n");
    EXPECT_EQ(two[1]["source"], "b;");

    Json no_source = Json::array({{{"name", "Main"}, {"is_main", true}}});
    EXPECT_TRUE(add_call_to_main(no_source, "P"));
    EXPECT_EQ(no_source[0]["source"], "CALL P;\n");
}

TEST(AddCallToMain, RoleNameOnlyBlocksWhileTheRoleIsCarried) {
    Json routines = Json::array({rec(1, "Main", true, ""), rec(2, "STARTUP", false, "")});
    EXPECT_TRUE(add_call_to_main(routines, "STARTUP"));  // an ordinary routine of that name
}

struct RemoveCase {
    const char* what;
    std::string source;
    int removed;
    std::string expected;
};

TEST(RemoveCallsFromMain, DropsTheStatementsAndTheLinesTheyLeaveEmpty) {
    const RemoveCase cases[] = {
        {"own line", "a := 1;\nCALL Pump;\nb := 2;\n", 1, "a := 1;\nb := 2;\n"},
        {"last line without break", "a := 1;\nCALL Pump;", 1, "a := 1;\n"},
        {"shares a line", "a := 1; CALL Pump; b := 2;\n", 1, "a := 1;  b := 2;\n"},
        {"twice", "CALL Pump;\nx;\n  CALL  Pump ;\n", 2, "x;\n"},
        {"in a comment stays", "// CALL Pump;\n", 0, "// CALL Pump;\n"},
        {"another routine stays", "CALL Pump2;\nCALL Pump;\n", 1, "CALL Pump2;\n"},
        {"indented call inside IF", "IF a THEN\n    CALL Pump;\nEND_IF;\n", 1, "IF a THEN\nEND_IF;\n"},
        {"none", "x := 1;\n", 0, "x := 1;\n"},
    };
    for (const RemoveCase& c : cases) {
        Json routines = project(c.source);
        EXPECT_EQ(count_calls_in_main(routines, "Pump"), c.removed) << c.what;
        EXPECT_EQ(routines[2]["source"], c.source) << c.what << " (counting changes nothing)";
        EXPECT_EQ(remove_calls_from_main(routines, "Pump"), c.removed) << c.what;
        EXPECT_EQ(routines[2]["source"], c.expected) << c.what;
    }
}

struct EditCase {
    const char* what;
    std::string source;
    std::string expected;
};

TEST(RemoveCallLines, TakesWholeCallLinesOnly) {
    const EditCase cases[] = {
        {"blanks, a blank before the semicolon, a tab and CR LF", "x := 1;\r\n  CALL Alarms_A ;\t\r\ny := 2;\r\n",
         "x := 1;\r\ny := 2;\r\n"},
        {"last line without a break", "x := 1;\nCALL Alarms_A;", "x := 1;\n"},
        {"two call lines in a row", "CALL Alarms_A;\nCALL Alarms_A;\nz;\n", "z;\n"},
        {"lower case stays", "call Alarms_A;\n", "call Alarms_A;\n"},
        {"after other text on its line stays", "x := 1; CALL Alarms_A;\n", "x := 1; CALL Alarms_A;\n"},
        {"text after the call stays on its line", "CALL Alarms_A; x := 1;\n", "x := 1;\n"},
        {"a longer name stays", "CALL Alarms_AB;\n", "CALL Alarms_AB;\n"},
        {"spread over two lines goes", "CALL\n  Alarms_A\n;\nk;\n", "k;\n"},
        {"another routine stays", "CALL Alarms_B;\n", "CALL Alarms_B;\n"},
    };
    for (const EditCase& c : cases) EXPECT_EQ(remove_call_lines(c.source, "Alarms_A"), c.expected) << c.what;
    EXPECT_EQ(remove_call_lines("CALL A.b;\nCALL Axb;\n", "A.b"), "CALL Axb;\n") << "the name is no pattern";
}

TEST(RenameCalls, RewritesEveryCallOfTheOldName) {
    const EditCase cases[] = {
        {"extra blanks", "CALL   Alarms_A  ;\n", "CALL Alarms_B;\n"},
        {"in the middle of a line", "x := 1; CALL Alarms_A; y := 2;", "x := 1; CALL Alarms_B; y := 2;"},
        {"several", "CALL Alarms_A;\nCALL Alarms_A;", "CALL Alarms_B;\nCALL Alarms_B;"},
        {"glued to a word before it stays", "XCALL Alarms_A;", "XCALL Alarms_A;"},
        {"lower case stays", "call Alarms_A;", "call Alarms_A;"},
        {"a longer name stays", "CALL Alarms_AB;", "CALL Alarms_AB;"},
    };
    for (const EditCase& c : cases) EXPECT_EQ(rename_calls(c.source, "Alarms_A", "Alarms_B"), c.expected) << c.what;
}

TEST(RoutineList, SmallestFreeIdAndRunsText) {
    EXPECT_EQ(smallest_free_id(Json::array(), "routine_id"), 1);
    EXPECT_EQ(smallest_free_id(Json::array({{{"routine_id", 1}}, {{"routine_id", 2}}, {{"routine_id", 4}}}), "routine_id"), 3);
    EXPECT_EQ(smallest_free_id(Json::array({{{"name", "x"}}, {{"udt_id", "1"}}}), "udt_id"), 1);

    EXPECT_EQ(routine_runs_text(rec(1, "S", false, "", "startup")), "Once at Runtime launch");
    EXPECT_EQ(routine_runs_text(rec(1, "S", true, "", "shutdown")), "Once at Runtime exit");
    EXPECT_EQ(routine_runs_text(rec(1, "M", true, "")), "Every scan (Main)");
    EXPECT_EQ(routine_runs_text(rec(1, "R", false, "", "other")), "");
}

}  // namespace
}  // namespace velquor
