// Tag names from brief text: the naming styles, descriptions with abbreviations, and the names
// of members, sequences, steps and actuators.
#include <gtest/gtest.h>

#include "brief_fixture.h"
#include "builder/brief/core.h"
#include "builder/brief/expr.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

// Feeds text straight into the naming functions and compares exact results, so no project is
// built. Each style row pairs a style and a text with the one name they must give. The other tests
// cover length limits, fallback names such as Item or Sequence_2, and the errors raised for JSON
// of the wrong type. One test takes its expected values from a Python oracle instead of literals.
struct StyleCase {
    const char* style;
    const char* text;
    const char* expected;
};

TEST(BriefNames, StyleNameTable) {
    // With the empty style each character that a name cannot hold becomes its own "_": in "Temp.
    // (°C)" the dot, blank, bracket and degree sign give four, and the closing bracket one more.
    // UPPER joins a run of blanks into one "_" but keeps underscores already in the text.
    const StyleCase cases[] = {
        {"UPPER", "Start PB", "START_PB"},
        {"UPPER", "a  b", "A_B"},
        {"UPPER", "a__b", "A__B"},
        {"PASCAL", "motor on", "MotorOn"},
        {"PASCAL", "DI_start pb", "DIStartPb"},
        {"TITLE", "DI_start pb", "DI_Start_Pb"},
        {"TITLE", "valve 1.2 open", "Valve_1_2_Open"},
        {"", "Start PB", "Start_PB"},
        {"", "2nd pump", "_2nd_pump"},
        {"", "Temp. (°C)", "Temp____C_"},
        {"", "A - B", "A___B"},
        {"Title_Snake", "pH value", "PH_Value"},
        {"PascalCase", "pH value", "PHValue"},
        {"TITLE", "MOTOR on", "MOTOR_On"},
        {" UPPER", "start pb", "start_pb"},  // leading blank: empty first word, plain style
        {"upper case", "start pb", "START_PB"},
        {"UPPER_SNAKE", "  Straße\u00a0\u2003zwei  ", "STRASSE_ZWEI"},  // Unicode blanks, full upper case
        {"", "Größe", "Gr__e"},  // ö and ß: one "_" each, not one per byte
        {"UPPER", "", ""},
        {"TITLE", " \t ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(style_name(c.text, c.style), c.expected) << c.style << " / " << c.text;
    // TITLE upper-cases only the first letter of a piece: ß becomes "SS", the inner ß one "_".
    EXPECT_EQ(style_name("ßtraße", "TITLE"), "SStra_e");
}

TEST(BriefNames, UpperCaseFollowsPython) {
    const std::vector<std::string> samples{"straße", "İstanbul ıi", "ﬁx ǆ", "Σίσυφος"};
    // The samples are passed one by one and matched by index, so a fifth sample must be added to
    // this call as well.
    const Json expected = brief_test::oracle_json({"upper", samples[0], samples[1], samples[2], samples[3]});
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The UPPER style is the plain style of Python's str.upper() of the text.
        EXPECT_EQ(style_name(samples[i], "UPPER"), style_name(expected[i].get<std::string>(), "")) << samples[i];
    }
}

TEST(BriefNames, DescribeExpandsAbbreviations) {
    // The last entry wins and letter case does not count, so "snsr" replaces "Snsr" and Snsr_Ok
    // reads "Sensor unit Ok". Only whole pieces between underscores match, which is why SnsrOk
    // stays. A word is cut at "/" and trimmed.
    const Json abbrev = Json::array({{{"abbr", "Snsr"}, {"word", "Sensor"}},
                                     {{"use", "RS"}, {"word", "Reed switch/RS"}},
                                     {{"abbr", ""}, {"use", "PB"}, {"word", " Push button "}},
                                     {{"abbr", "X"}},  // no word: ignored
                                     {{"abbr", "snsr"}, {"word", "Sensor unit"}}});
    const std::pair<const char*, const char*> cases[] = {{"Snsr_Ok", "Sensor unit Ok"},
                                                         {"Clamp_RS_Up", "Clamp Reed switch Up"},
                                                         {"SnsrOk", "SnsrOk"},
                                                         {"SNSR_OK", "Sensor unit OK"},
                                                         {"__Start__PB_", "Start Push button"},
                                                         {"X_1", "X 1"}};
    for (const auto& [name, desc] : cases) EXPECT_EQ(describe(name, abbrev), desc) << name;
    EXPECT_EQ(describe("Snsr_Ok", Json()), "Snsr Ok");
    // Both calls throw although the name "A" uses no abbreviation: a malformed entry is an error
    // even when it is not needed.
    EXPECT_THROW(describe("A", Json::array({"Snsr"})), BriefTypeError);
    EXPECT_THROW(describe("A", Json::array({{{"abbr", 5}, {"word", "x"}}})), BriefTypeError);
}

TEST(BriefNames, MembersAndIdentifiers) {
    EXPECT_EQ(member("Door open too long", "TITLE"), "Door_Open_Too_Long");
    EXPECT_EQ(member("!!!", "UPPER"), "Item");
    EXPECT_EQ(member("", "TITLE"), "Item");
    // The outer underscores go, including the one style_name puts before a leading digit.
    EXPECT_EQ(member("3 way valve", "TITLE"), "3_Way_Valve");
    EXPECT_EQ(style_name("3 way valve", "TITLE"), "_3_Way_Valve");
    // Cut first, then the outer "_" go: never ends in "_".
    const std::string long_text = "alpha beta gamma delta epsilon zeta eta theta";  // 45 characters
    EXPECT_EQ(member(long_text, "TITLE"), "Alpha_Beta_Gamma_Delta_Epsilon_Zeta_Eta");
    // Five characters of the styled name are "Door_", and dropping the outer underscore leaves
    // "Door".
    EXPECT_EQ(member("Door open too long", "TITLE", 5), "Door");
    EXPECT_EQ(ident("  a-b c "), "a_b_c");
    EXPECT_EQ(ident("_9x_"), "_9x_");
    EXPECT_EQ(ident(""), "");
    EXPECT_EQ(device_key(" RIO 1 "), "RIO 1");
}

TEST(BriefNames, SequenceStepAndActuatorNames) {
    EXPECT_EQ(sequence_name(Json{{"name", "Main cycle"}}, 1), "Main_Cycle");
    EXPECT_EQ(sequence_name(Json::object(), 2), "Sequence_2");
    EXPECT_EQ(sequence_name(Json{{"name", ""}}, 3), "Sequence_3");
    // Blanks are not an empty name: the numbered fallback is skipped and styling leaves nothing,
    // which gives Item.
    EXPECT_EQ(sequence_name(Json{{"name", "  "}}, 4), "Item");
    EXPECT_EQ(step_name("clamp part"), "Clamp_Part");
    EXPECT_EQ(step_name(""), "Item");
    // The result is 30 characters long, so a step name may end in the middle of a word.
    EXPECT_EQ(step_name("move the part over to the second station"), "Move_The_Part_Over_To_The_Seco");
    EXPECT_EQ(actuator_name(Json{{"name", " Clamp cyl 1 "}}), "Clamp_cyl_1");
    EXPECT_EQ(actuator_name(Json::object()), "");
    EXPECT_THROW(actuator_name(Json{{"name", 7}}), BriefTypeError);
    EXPECT_THROW(sequence_name(Json::array(), 1), BriefTypeError);
}

}  // namespace
