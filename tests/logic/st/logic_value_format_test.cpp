#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json.h"
#include "logic/st/logic_engine.h"
#include "logic/st/logic_value_format.h"
#include "logic/st/stdlib_blocks.h"
#include "logic/logic_test_support.h"

using namespace velquor;
using namespace velquor::logic;

namespace {

std::vector<StValue> ints(int n, int from = 0) {
    std::vector<StValue> out;
    for (int i = 0; i < n; ++i) out.emplace_back(from + i);
    return out;
}

}  // namespace

TEST(LogicValueFormat, ScalarsTakeTheirDisplayForm) {
    struct Case {
        StValue v;
        const char* text;
    };
    const Case cases[] = {
        {true, "TRUE"},
        {false, "FALSE"},
        {0.00015, "1.500e-04"},
        {-0.0000002, "-2.000e-07"},
        {1e-300, "1.000e-300"},
        {0.0009, "9.000e-04"},
        {-0.0005, "-5.000e-04"},
        {0.001, "0.001"},
        {2.5, "2.5"},
        {3.0, "3"},
        {12.3456, "12.346"},
        {1.23456, "1.235"},
        {7.10, "7.1"},
        {100.0, "100"},
        {1.0e6, "1000000"},
        {0.0, "0"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {0, "0"},
        {-42, "-42"},
        {5000, "5000"},
        {"P1", "P1"},
        {"", ""},
        {StValue(), "None"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_logic_value(c.v), c.text) << c.text;
}

TEST(LogicValueFormat, ArraysShowTheirFirstEightItems) {
    EXPECT_EQ(fmt_logic_value(StValue(make_array({}))), "[]");
    EXPECT_EQ(fmt_logic_value(StValue(make_array(ints(8)))), "[0, 1, 2, 3, 4, 5, 6, 7]");
    EXPECT_EQ(fmt_logic_value(StValue(make_array(ints(9), 1))), "[0, 1, 2, 3, 4, 5, 6, 7, \u2026 (9 total)]");
    // Truth values stay words inside containers; texts are never quoted.
    EXPECT_EQ(fmt_logic_value(StValue(make_array({true, "a b", 0.5}))), "[TRUE, a b, 0.5]");
    auto pt = [](int x) { return StValue(make_struct({{"X", x}, {"On", x > 1}})); };
    EXPECT_EQ(fmt_logic_value(StValue(make_array({pt(1), pt(2)}))), "[{X=1, On=FALSE}, {X=2, On=TRUE}]");
}

TEST(LogicValueFormat, StructuresKeepMemberOrderAndCutTheirArrays) {
    EXPECT_EQ(fmt_logic_value(StValue(make_struct())), "{}");
    const StValue s(make_struct({{"Speed", 12.5}, {"Running", true}, {"Name", "P1"}}));
    EXPECT_EQ(fmt_logic_value(s), "{Speed=12.5, Running=TRUE, Name=P1}");
    const StValue with_array(make_struct({{"Log", StValue(make_array(ints(20)))}, {"N", 20}}));
    EXPECT_EQ(fmt_logic_value(with_array), "{Log=[0, 1, 2, 3, 4, 5, 6, 7, \u2026 (20 total)], N=20}");
}

TEST(LogicValueFormat, TagValuesFollowTheSameRules) {
    struct Case {
        Json v;
        const char* text;
    };
    const Case cases[] = {
        {Json(true), "TRUE"},
        {Json(0.00015), "1.500e-04"},
        {Json(3.0), "3"},
        {Json(0), "0"},
        {Json(-7), "-7"},
        {Json("x<y"), "x<y"},
        {Json(), "None"},
        {Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "[1, 2, 3, 4, 5, 6, 7, 8, \u2026 (10 total)]"},
        {Json{{"Speed", 12.5}, {"Running", true}, {"Name", "P1"}}, "{Speed=12.5, Running=TRUE, Name=P1}"},
        {Json{{"Empty", Json()}, {"L", Json::array()}}, "{Empty=None, L=[]}"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_logic_value(c.v), c.text) << c.text;
}

TEST(LogicValueFormat, EngineSnapshotValues) {
    LogicEngine engine;
    const Json udts = Json::array({logic::testing::udt(
        "PumpData", "TYPE PumpData : STRUCT Speed : REAL; Running : BOOL; Name : STRING; END_STRUCT END_TYPE")});
    const Json fbs = Json::array({logic::testing::fb(
        "Doubler", "FUNCTION_BLOCK Doubler\nVAR_INPUT X : INT; END_VAR\nVAR_OUTPUT Y : INT; END_VAR\nY := X * 2;\n"
                   "END_FUNCTION_BLOCK")});
    const char* main_source =
        "VAR T1 : TON; Counts : ARRAY[1..12] OF INT; P : PumpData; D : Doubler; Rate : REAL; END_VAR\n"
        "P.Speed := 12.5; P.Running := TRUE; P.Name := 'P1';\n"
        "D(X := 3);\n"
        "Rate := 0.00015;\n";
    ASSERT_TRUE(engine.load(Json::array({logic::testing::routine("Main", main_source, true)}), udts, fbs).empty());
    logic::testing::TagStore tags;
    tags.tick(engine);
    const EngineSnapshot snap = engine.snapshot();
    EXPECT_EQ(fmt_logic_value(snap.at("T1")), "TON(Q=FALSE, ET=0)");
    EXPECT_EQ(fmt_logic_value(snap.at("Counts")), "[0, 0, 0, 0, 0, 0, 0, 0, \u2026 (12 total)]");
    EXPECT_EQ(fmt_logic_value(snap.at("P")), "{Speed=12.5, Running=TRUE, Name=P1}");
    EXPECT_EQ(fmt_logic_value(snap.at("D")), "UserFbInstance()");
    EXPECT_EQ(fmt_logic_value(snap.at("Rate")), "1.500e-04");
    // Each built-in block lists its public members only, in the order the block defines them.
    for (const auto& e : FB_TYPES) {
        const Ref<FbInstance> fb = e.make();
        const std::string text = fmt_logic_value(StValue(fb));
        EXPECT_TRUE(text.starts_with(std::string(e.name) + "(")) << text;
        EXPECT_EQ(text.find("(_"), std::string::npos) << text;
        EXPECT_EQ(text.find(", _"), std::string::npos) << text;
    }
}

TEST(LogicValueFormat, DisplayJsonOfEngineValuesReadsAsTheValuesThemselves) {
    LogicEngine engine;
    const Json udts = Json::array({logic::testing::udt("Axis", "TYPE Axis : STRUCT T : TON; Pos : REAL; END_STRUCT END_TYPE")});
    const Json fbs = Json::array({logic::testing::fb(
        "Doubler", "FUNCTION_BLOCK Doubler\nVAR_INPUT X : INT; END_VAR\nVAR_OUTPUT Y : INT; END_VAR\nY := X * 2;\n"
                   "END_FUNCTION_BLOCK")});
    const char* main_source =
        "VAR Timers : ARRAY[0..9] OF TON; A : Axis; D : Doubler; C : CTU; Name : STRING; Off : BOOL; END_VAR\n"
        "A.Pos := 0.5; D(X := 3); Name := 'P1';\n";
    ASSERT_TRUE(engine.load(Json::array({logic::testing::routine("Main", main_source, true)}), udts, fbs).empty());
    logic::testing::TagStore tags;
    tags.tick(engine);
    const EngineSnapshot snap = engine.snapshot();
    for (const char* name : {"Timers", "A", "D", "C", "Name", "Off"}) {
        SCOPED_TRACE(name);
        const StValue& v = snap.at(name);
        EXPECT_EQ(fmt_logic_value(to_display_json(v)), fmt_logic_value(v));
        EXPECT_EQ(fmt_logic_value(to_display_json(v)).find("_"), std::string::npos) << "no private state";
    }
    EXPECT_EQ(fmt_logic_value(to_display_json(snap.at("A"))), "{T=TON(Q=FALSE, ET=0), Pos=0.5}");
}
