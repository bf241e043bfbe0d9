// Array bindings over numbered tag tables: the index widths, group and tag mode, the missing
// list and the size limit, on array types the real parser declares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/ai/workspace_fixture.h"
#include "logic/st/st_parser.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::ToolError;

// The declared type of the routine's one VAR_INPUT variable.
logic::ArrayType declared(const std::string& decl) {
    const logic::RoutineAst ast = logic::parse_routine("VAR_INPUT\n    X : " + decl + ";\nEND_VAR\n");
    return std::get<logic::ArrayType>(ast.var_input.at(0).type_spec);
}

class WorkspaceArrayBindings : public WorkspaceTest {
protected:
    void tag(const std::string& name, const std::string& dtype = "INT") {
        ws.p["tags"].push_back(Json{{"name", name}, {"data_type", dtype}});
    }
    // Groups Name_01 .. Name_<n> with the members Id and Speed.
    void table(const std::string& name, int n) {
        for (int i = 1; i <= n; ++i) {
            const std::string g = name + "_" + (i < 10 ? "0" : "") + std::to_string(i);
            tag(g + ".Id", "DINT");
            tag(g + ".Speed", "REAL");
        }
    }
    Json bind(const std::string& decl, const std::string& pattern, const std::string& var = "X") {
        return ws._array_bindings(var, declared(decl), pattern, ws._groups());
    }
    std::string refusal(const std::string& decl, const std::string& pattern) {
        const std::string before = json_dumps(ws.p);
        try {
            bind(decl, pattern);
        } catch (const ToolError& e) {
            EXPECT_EQ(json_dumps(ws.p), before);
            return e.what();
        }
        return "accepted";
    }
};

TEST_F(WorkspaceArrayBindings, EachIndexTakesTheFirstWidthThatExists) {
    tag("Delay_01");
    tag("Delay_2");
    tag("Delay_003");
    tag("T_000");
    tag("Neg_-03");
    tag("Neg_-2");
    tag("Big_100");
    const struct {
        std::string decl, pattern;
        Json expected;
    } cases[] = {
        {"ARRAY[1..3] OF INT", "Delay_*", {{"X[1]", "Delay_01"}, {"X[2]", "Delay_2"}, {"X[3]", "Delay_003"}}},
        // Index 0 looks for T_00, T_000 and T_0 and keeps 0 in its path.
        {"ARRAY[0..0] OF INT", "T_*", {{"X[0]", "T_000"}}},
        // A minus sign counts toward the width: -3 is tried as -3, -03 and -3.
        {"ARRAY[-3..-2] OF INT", "Neg_*", {{"X[-3]", "Neg_-03"}, {"X[-2]", "Neg_-2"}}},
        {"ARRAY[100..100] OF INT", "Big_*", {{"X[100]", "Big_100"}}},
        // Every "*" stands for the index.
        {"ARRAY[2..2] OF INT", "Delay_*", {{"X[2]", "Delay_2"}}},
        // An empty range binds nothing.
        {"ARRAY[5..1] OF INT", "Delay_*", Json::object()},
    };
    for (const auto& c : cases) EXPECT_EQ(json_dumps(bind(c.decl, c.pattern)), json_dumps(c.expected)) << c.decl;
    tag("Pair_03_03");
    EXPECT_EQ(bind("ARRAY[3..3] OF INT", "Pair_*_*"), (Json{{"X[3]", "Pair_03_03"}}));
}

TEST_F(WorkspaceArrayBindings, GroupModeBindsEveryTagOfTheElementsGroup) {
    table("Station", 3);
    tag("Station_02.Extra", "BOOL");  // a member the UDT need not declare still binds
    const Json pairs = bind("ARRAY[1..3] OF STATION_UDT", "Station_*", "St");
    EXPECT_EQ(json_dumps(pairs),
              json_dumps(Json{{"St[1].Id", "Station_01.Id"},
                              {"St[1].Speed", "Station_01.Speed"},
                              {"St[2].Id", "Station_02.Id"},
                              {"St[2].Speed", "Station_02.Speed"},
                              {"St[2].Extra", "Station_02.Extra"},
                              {"St[3].Id", "Station_03.Id"},
                              {"St[3].Speed", "Station_03.Speed"}}));
    // In tag mode only whole tag names count: a group found as a candidate binds nothing.
    EXPECT_EQ(refusal("ARRAY[1..1] OF INT", "Station_*"), "Array X[1..1] -> 'Station_*': no tag for Station_01.");
    // Device tags form no group.
    ws.p["tags"].push_back(Json{{"name", "Dev_01.Run"}, {"data_type", "BOOL"}, {"device_id", "d1"}});
    EXPECT_EQ(refusal("ARRAY[1..1] OF DEV_UDT", "Dev_*"), "Array X[1..1] -> 'Dev_*': no group for Dev_01.");
}

TEST_F(WorkspaceArrayBindings, MissingElementsAreReportedTogether) {
    table("Auto_Sequence_Op", 40);
    const struct {
        std::string decl, pattern, message;
    } cases[] = {
        {"ARRAY[1..50] OF AUTO_SEQUENCE_OP_UDT", "Auto_Sequence_Op_*",
         "Array X[1..50] -> 'Auto_Sequence_Op_*': no group for Auto_Sequence_Op_41, Auto_Sequence_Op_42, "
         "Auto_Sequence_Op_43, Auto_Sequence_Op_44, Auto_Sequence_Op_45 ..."
         "."},
        {"ARRAY[36..45] OF AUTO_SEQUENCE_OP_UDT", "Auto_Sequence_Op_*",
         "Array X[36..45] -> 'Auto_Sequence_Op_*': no group for Auto_Sequence_Op_41, Auto_Sequence_Op_42, "
         "Auto_Sequence_Op_43, Auto_Sequence_Op_44, Auto_Sequence_Op_45."},
        {"ARRAY[0..1] OF INT", "Missing.Op_*", "Array X[0..1] -> 'Missing.Op_*': no tag for Missing.Op_00, Missing.Op_01."},
        // The pattern check comes first, also for an empty range.
        {"ARRAY[5..1] OF INT", "Delay",
         "Binding for array X must be a pattern with * for the index, e.g. 'Group_*' or 'Group.Member_*'."},
        {"ARRAY[1..200000] OF INT", "Delay",
         "Binding for array X must be a pattern with * for the index, e.g. 'Group_*' or 'Group.Member_*'."},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.decl, c.pattern), c.message) << c.decl;
    EXPECT_EQ(bind("ARRAY[1..40] OF AUTO_SEQUENCE_OP_UDT", "Auto_Sequence_Op_*").size(), 80u);
}

TEST_F(WorkspaceArrayBindings, ArraysOverTheElementLimitAreRefusedBeforeAnyLookup) {
    const std::string limit_message =
        " is too large: at most 100000 elements in all. Declare a smaller array.";
    EXPECT_EQ(refusal("ARRAY[1..2000000000] OF INT", "T_*"), "Array X[1..2000000000]" + limit_message);
    EXPECT_EQ(refusal("ARRAY[0..100000] OF INT", "T_*"), "Array X[0..100000]" + limit_message);
    // Exactly the limit is looked up (and here reports its missing tags).
    EXPECT_EQ(refusal("ARRAY[1..100000] OF INT", "T_*"),
              "Array X[1..100000] -> 'T_*': no tag for T_01, T_02, T_03, T_04, T_05 ....");
}

}  // namespace
}  // namespace velquor::ai_builder_test
