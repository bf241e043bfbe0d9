// The one name a step goes by in the step pickers and the generators that read their picks.
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "logic/model/sequence_steps.h"

namespace velquor::test {
namespace {

TEST(SequenceSteps, DisplayNameIsTheTrimmedNameOrTheStepNumber) {
    const std::vector<std::pair<const char*, std::string>> cases{
        {R"({"name": "  Fill tank  ", "step_number": 3})", "Fill tank"},
        {R"({"name": "Dwell", "step_number": 1})", "Dwell"},
        {R"({"step_number": 4})", "Step 4"},
        {R"({"name": "", "step_number": 4})", "Step 4"},
        {R"({"name": " \t ", "step_number": 7})", "Step 7"},
        {R"({"name": null, "step_number": "12"})", "Step 12"},
        {R"({"name": " "})", "Step "},
        {R"({})", "Step "},
        {R"({"name": "\u00a0Ruhe\u00a0", "step_number": 2})", "Ruhe"},
    };
    for (const auto& [step, want] : cases) EXPECT_EQ(step_display_name(json_loads(step)), want) << step;
}

TEST(SequenceSteps, OnlyANonEmptyStepsListCounts) {
    EXPECT_TRUE(sequence_has_steps(json_loads(R"({"name": "Fill", "steps": [{"step_number": 1}]})")));
    for (const char* seq : {R"({"name": "Fill"})", R"({"steps": null})", R"({"steps": []})", R"({"steps": {}})", "null"})
        EXPECT_FALSE(sequence_has_steps(json_loads(seq))) << seq;
}

}  // namespace
}  // namespace velquor::test
