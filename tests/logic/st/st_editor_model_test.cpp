// The editors' headless core: the declaration scan, completion candidates, instance names,
// bindable leaves, the binding sync and the name matching of auto-bind.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "logic/st/st_editor_model.h"
#include "logic/st/st_editor_vocabulary.h"
#include "logic/st/st_parser.h"

namespace velquor::logic {
namespace {

using Names = std::vector<std::string>;

Json udt_def(const std::string& name, const std::string& source) { return Json{{"name", name}, {"source", source}}; }

TEST(StEditorVocabulary, DeclarationScanFindsOnlyLineStartDeclarations) {
    struct Case {
        const char* text;
        Names names;
        std::vector<std::pair<std::string, std::string>> typed;
    };
    const std::vector<Case> cases{
        {"x := 5;", {}, {}},
        {"Motor1 : BOOL;", {"Motor1"}, {{"Motor1", "BOOL"}}},
        {"Inputs.Sensor_1 : BOOL", {"Inputs.Sensor_1"}, {{"Inputs.Sensor_1", "BOOL"}}},
        {"x : = 5", {"x"}, {}},
        {"Timer1:TON:=x", {"Timer1"}, {{"Timer1", "TON"}}},
        {"Arr : ARRAY[1..10] OF INT;", {"Arr"}, {{"Arr", "ARRAY"}}},
        {"TRUE: x := 1;", {"TRUE"}, {{"TRUE", "x"}}},
        {"1: x := 2;", {}, {}},
        {"b, c : BOOL;", {}, {}},
        {"a : INT; b : BOOL;", {"a"}, {{"a", "INT"}}},
        {"Motor\n: BOOL;", {"Motor"}, {{"Motor", "BOOL"}}},
        {"Motor :\nBOOL;", {"Motor"}, {{"Motor", "BOOL"}}},
        {"  \n\n   Läufer : INT;", {"Läufer"}, {{"Läufer", "INT"}}},
        {"(* a : INT; *)\n  b:REAL", {"b"}, {{"b", "REAL"}}},
        {"a\nb : INT", {"b"}, {{"b", "INT"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan_decl_names(c.text), c.names) << c.text;
        std::vector<std::pair<std::string, std::string>> typed;
        for (const auto& m : scan_decl_types(c.text)) typed.emplace_back(m.name, m.type);
        EXPECT_EQ(typed, c.typed) << c.text;
    }
}

TEST(StEditorVocabulary, WordListsComeFromTheStandardLibrary) {
    const auto& names = instruction_names();
    ASSERT_EQ(names.size(), 64u);
    auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(pos("MAX"), pos("MC_Home"));
    EXPECT_LT(pos("MC_Home"), pos("MID"));
    EXPECT_LT(pos("FIND"), pos("F_TRIG"));
    EXPECT_EQ(non_tag_words().size(), 114u);
    EXPECT_TRUE(non_tag_words().contains("MC_POWER"));
    EXPECT_FALSE(non_tag_words().contains("MC_Power"));

    const auto& m = builtin_fb_members();
    ASSERT_EQ(m.size(), 17u);
    EXPECT_EQ(m.at("TON"), (Names{"ET", "Q"}));
    EXPECT_EQ(m.at("CTD"), (Names{"CV", "Q"}));
    EXPECT_EQ(m.at("PID"), (Names{"Error", "OUT"}));
    EXPECT_EQ(m.at("MC_MoveVelocity"),
              (Names{"Active", "Busy", "CommandAborted", "Done", "Error", "ErrorID", "InVelocity"}));
    EXPECT_EQ(m.at("SQL_WRITE"),
              (Names{"Buffered", "Busy", "Done", "Error", "ErrorID", "ErrorMsg", "Pending", "RowsAffected"}));
}

TEST(StEditorModel, DeclaredNamesAreUniqueAndSkipCaseLabels) {
    EXPECT_EQ(declared_var_names("a : INT;\ntrue: x := 1;\nFALSE : y := 2;\na : BOOL;\nA : INT;\nx := 1;"),
              (Names{"a", "A"}));
}

TEST(StEditorModel, CandidatesAddMemberPathsAfterThePlainNames) {
    const Json fbs = Json::array({
        Json{{"name", "Debounce"},
             {"source", "FUNCTION_BLOCK Debounce\nVAR_INPUT In1 : BOOL; END_VAR\nVAR_OUTPUT Out1 : BOOL; END_VAR\n"
                        "VAR cnt : INT; END_VAR\nOut1 := In1;\nEND_FUNCTION_BLOCK"}},
        Json{{"name", "Broken"}, {"source", "FUNCTION_BLOCK Broken VAR"}},
    });
    const Json udts = Json::array({udt_def("Motor", "TYPE Motor : STRUCT Run : BOOL; Speed : REAL; END_STRUCT END_TYPE")});
    const std::string src =
        "VAR\n  Inst1 : TON;\n  D : Debounce;\n  B : Broken;\n  t2 : ton;\n  M : Motor;\n  Inst1 : TON;\n"
        "  P.Q : TON;\nEND_VAR";
    EXPECT_EQ(declared_var_names_with_members(src, &udts, &fbs),
              (Names{"Inst1", "D", "B", "t2", "M", "P.Q", "Inst1.ET", "Inst1.Q", "D.Out1", "D.cnt", "D.In1", "M.Run",
                     "M.Speed", "Inst1.ET", "Inst1.Q"}));
    // Without a data type list (the block editor) a data-typed variable has no members.
    EXPECT_EQ(declared_var_names_with_members("M : Motor;", nullptr, &fbs), (Names{"M"}));
    // A name that is both a block and a data type resolves as the block, even a broken one.
    const Json both = Json::array({udt_def("Broken", "TYPE Broken : STRUCT x : INT; END_STRUCT END_TYPE")});
    EXPECT_TRUE(resolve_type_members("Broken", &both, &fbs).empty());
    EXPECT_TRUE(resolve_type_members("BOOL", &udts, &fbs).empty());
}

TEST(StEditorModel, InstanceNamesNeedAnExactBlockType) {
    const Json fbs = Json::array({Json{{"name", "MyDebounce"}}, Json{{"source", ""}}});
    EXPECT_EQ(fb_instance_names("Inst : TON;\nx : ton;\nA.B : TON;\nD : MyDebounce;\nE : Other;", &fbs),
              (std::set<std::string>{"D", "Inst"}));
    EXPECT_EQ(fb_instance_names("D : MyDebounce;", nullptr), std::set<std::string>{});
}

TEST(StEditorModel, NewTagNamesExcludeReservedWordsInAnyCase) {
    for (const char* w : {"END_IF", "end_if", "BOOL", "bool", "TRUE", "concat", "mc_power", ""})
        EXPECT_FALSE(looks_like_new_tag_name(w)) << w;
    for (const char* w : {"MotorStart", "Pump2_Run", "10", "Motor.Speed"}) EXPECT_TRUE(looks_like_new_tag_name(w)) << w;
}

std::vector<BindableLeaf> rows_of(const std::string& src, const Json& udts = Json::array()) {
    return routine_bindable_rows(parse_routine(src), parse_udt_registry(udts));
}

TEST(StEditorModel, BindableLeavesExpandArraysAndDataTypesDepthFirst) {
    const Json udts = Json::array({
        udt_def("stored-name", "TYPE Valve : STRUCT Open : BOOL; Pos : ARRAY[1..2] OF REAL; END_STRUCT END_TYPE"),
        udt_def("Bad", "TYPE Bad : STRUCT"),
        udt_def("Io", "TYPE Io : STRUCT Old : INT; END_STRUCT END_TYPE"),
        udt_def("Io2", "TYPE Io : STRUCT New : DT; END_STRUCT END_TYPE"),
    });
    const auto rows = rows_of(
        "VAR_OUTPUT Out1 : TIME; END_VAR\n"
        "VAR_INPUT\n  Pumps : ARRAY[1..3] OF BOOL;\n  Neg : ARRAY[-1..1] OF INT;\n  None : ARRAY[5..4] OF INT;\n"
        "  V : ARRAY[0..1] OF Valve;\n  T : TON;\n  U : Unknown;\n  B : Bad;\nEND_VAR\n"
        "VAR_IN_OUT X : Io; When : DT; END_VAR\nVAR Local : INT; END_VAR\n",
        udts);
    const std::vector<BindableLeaf> expected{
        {"Pumps[1]", "BOOL"},      {"Pumps[2]", "BOOL"},      {"Pumps[3]", "BOOL"},      {"Neg[-1]", "INT"},
        {"Neg[0]", "INT"},         {"Neg[1]", "INT"},         {"V[0].Open", "BOOL"},     {"V[0].Pos[1]", "REAL"},
        {"V[0].Pos[2]", "REAL"},   {"V[1].Open", "BOOL"},     {"V[1].Pos[1]", "REAL"},   {"V[1].Pos[2]", "REAL"},
        {"Out1", "TIME"},          {"X.New", "DATE_TIME"},    {"When", "DATE_TIME"},
    };
    EXPECT_EQ(rows, expected);
}

TEST(StEditorModel, SelfContainingDataTypeStopsExpanding) {
    const Json udts = Json::array({udt_def("Node", "TYPE Node : STRUCT v : INT; next : Node; END_STRUCT END_TYPE")});
    EXPECT_EQ(rows_of("VAR_INPUT n : Node; END_VAR", udts), (std::vector<BindableLeaf>{{"n.v", "INT"}}));
}

struct AddTagsProbe {
    std::set<std::string> existing;
    std::vector<Json> calls;
    AddTagsFn fn() {
        return [this](const Json& entries) {
            calls.push_back(entries);
            std::vector<std::string> added;
            for (const Json& e : entries) {
                const std::string n = e["name"].get<std::string>();
                if (existing.insert(n).second) added.push_back(n);
            }
            return added;
        };
    }
};

TEST(StEditorModel, SyncKeepsInOutBindingsAndTheGeneratorMapWhole) {
    Json routine{{"name", "Seq"},
                 {"source", "old"},
                 {"var_bindings", Json{{"Keep", "T_keep"}, {"Both", "T_old"}, {"InOnly", "T_in"}, {"Gone", "T_gone"}}}};
    const std::string src = "VAR_INPUT InOnly : BOOL; END_VAR\nVAR_IN_OUT Keep : BOOL; Both : BOOL; END_VAR";
    const Json gen{{"Both", "T_new"}, {"Undeclared", "T_x"}};
    const SyncResult r = sync_routine_bindings(routine, src, gen, Json::array());
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.filled, 0);
    EXPECT_EQ(routine["source"], src);
    EXPECT_EQ(routine["var_bindings"], (Json{{"Both", "T_new"}, {"Undeclared", "T_x"}, {"Keep", "T_keep"}}));

    // Nothing different: no change, and the map object is left alone.
    Json before = routine;
    const SyncResult again = sync_routine_bindings(routine, src, gen, Json::array());
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(routine, before);

    // An absent map differs from every map, an empty one included.
    Json bare{{"source", "VAR x : INT; END_VAR"}};
    EXPECT_TRUE(sync_routine_bindings(bare, "VAR x : INT; END_VAR", Json::object(), Json::array()).changed);
    EXPECT_EQ(bare["var_bindings"], Json::object());
}

TEST(StEditorModel, SyncFillsUnboundLeavesOnceAndNeverOnAParseError) {
    AddTagsProbe probe;
    probe.existing = {"Press:Taken"};
    Json routine{{"source", ""}, {"var_bindings", Json{{"Blank", ""}}}};
    const std::string src = "VAR_IN_OUT Valve : BOOL; Blank : INT; Taken : REAL; END_VAR";
    const SyncResult r =
        sync_routine_bindings(routine, src, Json::object(), Json::array(), probe.fn(), Json("dev1"), "Press");
    EXPECT_EQ(r.filled, 2);
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0], Json::parse(R"([{"name":"Press:Valve","data_type":"BOOL","device_id":"dev1"},
        {"name":"Press:Blank","data_type":"INT","device_id":"dev1"},
        {"name":"Press:Taken","data_type":"REAL","device_id":"dev1"}])"));
    EXPECT_EQ(routine["var_bindings"], (Json{{"Blank", "Press:Blank"}, {"Valve", "Press:Valve"}}));
    // The leaf whose tag already exists stays unbound and is asked for again next time.
    const SyncResult r2 = sync_routine_bindings(routine, src, Json::object(), Json::array(), probe.fn(), Json(""), "Press");
    EXPECT_EQ(r2.filled, 0);
    ASSERT_EQ(probe.calls.size(), 2u);
    EXPECT_EQ(probe.calls[1], Json::parse(R"([{"name":"Press:Taken","data_type":"REAL"}])"));

    Json untouched{{"source", "x"}};
    EXPECT_THROW(sync_routine_bindings(untouched, "VAR_IN_OUT a BOOL", Json::object(), Json::array(), probe.fn()),
                 ParseError);
    EXPECT_EQ(untouched, (Json{{"source", "x"}}));
    EXPECT_EQ(probe.calls.size(), 2u);
}

TEST(StEditorModel, NormalizedNamesIgnoreCaseAndSeparators) {
    for (const char* n : {"MotorStart", "Motor_Start", "MOTOR.START", "motor-start"}) EXPECT_EQ(normalize_name(n), "motorstart");
    EXPECT_EQ(normalize_name("Arr[0]"), normalize_name("Arr_0"));
    EXPECT_EQ(normalize_name("Outputs__Valve_Chamb_Evac"), normalize_name("Outputs.Valve_Chamb_Evac"));
    EXPECT_EQ(normalize_name("Übung1"), "bung1");
}

TEST(StEditorModel, FuzzyMatchKeepsTheEarliestBestTagAboveTheThreshold) {
    FuzzyMatch m = best_fuzzy_match("MtrStart", {"Unrelated", "MotorStart"});
    ASSERT_TRUE(m.tag);
    EXPECT_EQ(*m.tag, "MotorStart");
    EXPECT_NEAR(m.score, 16.0 / 18.0, 1e-12);
    m = best_fuzzy_match("Valve", {"Press:Valve"});
    ASSERT_TRUE(m.tag);
    EXPECT_NEAR(m.score, 10.0 / 15.0, 1e-12);
    m = best_fuzzy_match("abc", {"abcdefg"});
    ASSERT_TRUE(m.tag);
    EXPECT_EQ(m.score, 0.6);
    EXPECT_FALSE(best_fuzzy_match("abc", {"abcdefgh"}).tag);
    m = best_fuzzy_match("abcd", {"abcx", "abcy"});
    EXPECT_EQ(*m.tag, "abcx");
    EXPECT_FALSE(best_fuzzy_match("x", {}).tag);
}

// The gestalt measure is Python's difflib.SequenceMatcher(None, tag, path).ratio(), long paths
// with their popular characters included.
TEST(StEditorModel, SimilarityAgreesWithPythonDifflib) {
    std::mt19937 rng(7);
    auto word = [&](std::size_t len, const char* alphabet) {
        std::string s;
        const std::size_t n = std::strlen(alphabet);
        for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % n];
        return s;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int k = 0; k < 300; ++k) {
        const std::size_t la = rng() % 30, lb = rng() % 30;
        pairs.emplace_back(word(la, k % 2 ? "ab" : "abcdefxyz019"), word(lb, k % 2 ? "ab" : "abcdefxyz019"));
    }
    for (int k = 0; k < 20; ++k) pairs.emplace_back(word(150 + rng() % 100, "aab0c"), word(200 + rng() % 150, "aaab0cd"));
    pairs.emplace_back("", "");
    const std::string in = ::testing::TempDir() + "difflib_pairs.txt";
    {
        std::ofstream f(in);
        for (const auto& [a, b] : pairs) f << a << "\t" << b << "\n";
    }
    const std::string cmd = std::string(VELQUOR_PYTHON) +
                            " -c \"import sys,difflib\nfor l in open(sys.argv[1]):\n a,b=l.rstrip('\\n').split('\\t')\n"
                            " print(repr(difflib.SequenceMatcher(None,a,b).ratio()))\" " + in;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ASSERT_EQ(pclose(p), 0);
    std::istringstream lines(out);
    for (const auto& [a, b] : pairs) {
        double expected = 0;
        ASSERT_TRUE(lines >> expected);
        EXPECT_DOUBLE_EQ(similarity_ratio(a, b), expected) << a << " / " << b;
    }
}

TEST(StEditorModel, ExactTierBindsOnlyBlankRowsToTheFirstTagOfAForm) {
    const std::vector<BindableLeaf> rows{{"Motor_Start", "BOOL"}, {"Bound", "BOOL"}, {"Blank", "BOOL"}, {"Other", "INT"}};
    const Names tags{"MOTORSTART", "motor.start", "bound", "blank"};
    Names norm;
    for (const auto& t : tags) norm.push_back(normalize_name(t));
    const AutoBindPlan plan = plan_exact_binds(rows, {"", "Keep", "   ", ""}, tags, norm);
    EXPECT_EQ(plan.exact, (std::vector<std::pair<std::size_t, std::string>>{{0, "MOTORSTART"}, {2, "blank"}}));
    EXPECT_EQ(plan.unmatched, (std::vector<std::size_t>{3}));
}

TEST(StEditorModel, TagForWordGoesThroughTheBindingsFirst) {
    const std::map<std::string, std::string, std::less<>> b{{"Start", "Motor1_Start"}, {"Status", "PLC_Status"},
                                                            {"Motor.Speed", "Spd"}};
    const Json tags = Json::array({Json{{"name", "motor1"}}, Json{{"name", "Direct"}}});
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"Start", "Motor1_Start"},
        {"Status.3", "PLC_Status.3"},
        {"Status.A.B", "PLC_Status.A.B"},
        {"Motor.Speed", "Spd"},
        {"Motor.Other", ""},
        {"Status.", ""},
        {"Direct", "Direct"},
        {"Motor1", ""},
    };
    for (const auto& [word, tag] : cases) EXPECT_EQ(tag_for_word(word, b, tags), tag) << word;
}

TEST(StEditorModel, NotBindableMessageListsTheRows) {
    EXPECT_EQ(not_bindable_message("Pump1.Run", {{"Start_PB", "BOOL"}, {"Motor.Run", "BOOL"}}),
              "'Pump1.Run' is not a bindable variable in the current routine. Bindable variables: Start_PB, Motor.Run");
    EXPECT_EQ(not_bindable_message("x", {}),
              "'x' is not a bindable variable in the current routine. Bindable variables: (none)");
}

}  // namespace
}  // namespace velquor::logic
