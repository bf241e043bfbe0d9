// The tag names a sequence step's actions and a transition's terms name.
#include <gtest/gtest.h>

#include "logic/model/sequence_reference_scan.h"

using namespace velquor;
using logic::_step_referenced_tags;
using logic::_transition_referenced_tags;

namespace {

using Names = std::vector<std::string>;

TEST(SequenceReferenceScan, StepActionsInListOrderDistinctAndFiltered) {
    const Json step = Json::parse(R"({
      "on_activate": [{"tag1": " Valve1 ", "opr": "=", "tag2": "TRUE"}, {"tag1": "Valve1", "tag2": 5}],
      "while_active": [{"raw_st": "Dev1:Motor.Run := Speed[2] > 10 AND NOT ton1.Q; (* Hidden *) x := 'Text';"}],
      "on_deactivate": [{"tag1": "", "tag2": "Count", "raw_st": "  "}, "not a row"]})");
    EXPECT_EQ(_step_referenced_tags(step), (Names{"Valve1", "Dev1:Motor.Run", "Speed", "ton1.Q", "x", "Count"}));
}

TEST(TransitionTags, TermsInOrderOfFirstAppearance) {
    struct Case {
        const char* terms;
        Names names;
    };
    const std::vector<Case> cases{
        {R"j([{"raw_st": "(A > B) AND (C = 1)"}])j", {"A", "B", "C"}},
        {R"j([{"tag1": " Level ", "opr": ">", "tag2": "3.5"}, {"tag1": "Run", "tag2": "TRUE"},
             {"tag1": "Level", "tag2": "Run", "join": "OR"}])j",
         {"Level", "Run"}},
        // Indexed operands stay whole, in a raw term and as an operand.
        {R"j([{"raw_st": "Arr[Idx] > Arr [ 3 ] OR Inputs.Sensor_1"}, {"tag1": "Arr[Idx]", "tag2": "Dev:Tag.X"}])j",
         {"Arr[Idx]", "Arr [ 3 ]", "Inputs.Sensor_1", "Dev:Tag.X"}},
        // Letter case counts; reserved first segments are dropped in any case.
        {R"j([{"tag1": "motor", "tag2": "Motor"}, {"tag1": "Q", "tag2": "pt"}, {"tag1": "ET.x", "tag2": "ton.Done"},
             {"raw_st": "NOT end_if"}])j",
         {"motor", "Motor"}},
        // The raw scan also finds the pieces inside quoted texts and typed literals.
        {R"j([{"raw_st": "Msg = 'Done' AND Timer.ET > T#5S"}])j", {"Msg", "Done", "Timer.ET", "T", "S"}},
        // A raw text of blanks only reads the operands instead.
        {R"j([{"raw_st": "   ", "tag1": "A", "tag2": "B"}])j", {"A", "B"}},
        {R"j([])j", {}},
        {R"j(null)j", {}},
        {R"j([5, "x", {"tag1": 7, "tag2": "B"}])j", {"B"}},
    };
    for (const Case& c : cases) {
        Json transition = Json::object();
        transition["terms"] = Json::parse(c.terms);
        EXPECT_EQ(_transition_referenced_tags(transition), c.names) << c.terms;
    }
    // A timeout connector has no terms.
    EXPECT_TRUE(_transition_referenced_tags(Json::object()).empty());
    EXPECT_TRUE(_step_referenced_tags(Json()).empty());
}

TEST(SequenceReferenceScan, TokensSkipStringsCommentsAndTypedLiterals) {
    const std::vector<std::pair<std::string, Names>> cases = {
        {"a := \"b\" + 'c'; // d\ne := f;", {"a", "e", "f"}},
        {"TIME#1h2m3s + x", {"x"}},
        {"Motor:=1", {"Motor"}},
        {"Dev:Tag.Sub[12]", {"Dev:Tag.Sub[12]"}},
        {"(* open", {}},
    };
    for (const auto& [text, names] : cases) EXPECT_EQ(logic::st_name_tokens(text, true), names) << text;
    EXPECT_EQ(logic::st_name_tokens("Arr[3]", false), Names{"Arr"});
}

}  // namespace
