#include "logic/model/sequence_record.h"

#include <gtest/gtest.h>

namespace velquor::logic {
namespace {

Json seq_of(const char* text) { return Json::parse(text); }

TEST(SequenceRecord, NextIdFillsTheLowestGap) {
    struct Case {
        const char* sequences;
        std::int64_t id;
    };
    const Case cases[] = {
        {R"([])", 1},
        {R"([{"sequence_id":1},{"sequence_id":3}])", 2},
        {R"([{"sequence_id":1},{"sequence_id":2},{"sequence_id":3}])", 4},
        {R"([{"name":"no id"},{"sequence_id":1}])", 2},       // no id counts as 0
        {R"([{"sequence_id":"2"},{"sequence_id":1}])", 2},    // text is no id
    };
    for (const Case& c : cases) EXPECT_EQ(next_sequence_id(seq_of(c.sequences)), c.id) << c.sequences;
    EXPECT_EQ(default_sequence_name(2), "Sequence2");
    EXPECT_EQ(new_sequence_record(2, "Fill").dump(),
              R"({"sequence_id":2,"name":"Fill","start_condition":[],"steps":[]})");
}

TEST(SequenceRecord, StepLookUpTakesTheFirstIntegerMatch) {
    Json seq = seq_of(R"({"steps":[{"step_number":"10","name":"text"},{"step_number":10,"name":"a"},
                                    {"step_number":10,"name":"b"},7,{"step_number":20}]})");
    ASSERT_NE(find_step(seq, 10), nullptr);
    EXPECT_EQ((*find_step(seq, 10))["name"], "a");
    EXPECT_EQ(find_step(seq, 30), nullptr);
    EXPECT_EQ(step_numbers(seq), (std::vector<std::int64_t>{10, 10, 20}));
    Json no_steps = seq_of(R"({"steps":"bad"})");
    EXPECT_EQ(find_step(no_steps, 10), nullptr);
}

TEST(SequenceRecord, PaddingKeepsWhatIsThereAndAddsEmptyTransitions) {
    struct Case {
        const char* step;
        const char* transitions;
    };
    const Case cases[] = {
        {R"({})", R"([{"terms":[],"target_step":null},{"terms":[],"target_step":null}])"},
        {R"({"transitions":"x"})", R"([{"terms":[],"target_step":null},{"terms":[],"target_step":null}])"},
        {R"({"transitions":[{"target_step":5}]})", R"([{"target_step":5},{"terms":[],"target_step":null}])"},
        // A foreign entry keeps its slot and its value.
        {R"({"transitions":[3]})", R"([3,{"terms":[],"target_step":null}])"},
        {R"({"transitions":[{},{},{"target_step":1}]})", R"([{},{},{"target_step":1}])"},
    };
    for (const Case& c : cases) {
        Json step = seq_of(c.step);
        pad_transitions(step);
        EXPECT_EQ(step["transitions"].dump(), c.transitions) << c.step;
    }
    Json step = seq_of(R"({"on_activate":[{"tag1":"A"}],"while_active":null})");
    ensure_action_lists(step);
    EXPECT_EQ(step.dump(), R"({"on_activate":[{"tag1":"A"}],"while_active":[],"on_deactivate":[]})");
}

TEST(SequenceRecord, AutoTagNamesFallBackToSeqAndStepNumber) {
    const Json fill = seq_of(R"({"name":"Fill","steps":[{"step_number":10,"name":"Open"},
                                  {"step_number":3,"name":""},{"name":""},{"step_number":20,"name":"Close"}]})");
    const std::vector<std::string> all = sequence_auto_tag_names(fill);
    ASSERT_EQ(all.size(), 18u);  // the step without name and number owns none
    EXPECT_EQ(all[0], "Fill_Settings_Min.Open");
    EXPECT_EQ(all[6], "Fill_Settings_Min.Step3");
    EXPECT_EQ(all[17], "Fill_Settings_Time_Max.Close");
    EXPECT_EQ(step_auto_tag_names(seq_of(R"({})"), seq_of(R"({"name":"A"})")).front(), "Seq_Settings_Min.A");
}

TEST(SequenceRecord, TimeTagsGetWholeSecondsText) {
    const Json seq = seq_of(R"({"name":"Fill"})");
    const Json entries =
        step_auto_tag_entries(seq, seq_of(R"({"step_number":10,"name":"Open","time_secs":5.0,"timeout_secs":2.5})"));
    ASSERT_EQ(entries.size(), 6u);
    const char* types[] = {"REAL", "REAL", "REAL", "DINT", "DINT", "DINT"};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(entries[i]["data_type"], types[i]);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(entries[i].contains("initial_value"));
    EXPECT_EQ(entries[4]["name"], "Fill_Settings_Time.Open");
    EXPECT_EQ(entries[4]["initial_value"], "5");
    EXPECT_EQ(entries[5]["initial_value"], "2");  // half to even

    struct Case {
        Json in;
        const char* text;
    };
    const Case cases[] = {{Json(3.5), "4"}, {Json(7), "7"}, {Json(), "0"}, {Json("9"), "0"}, {Json(0.49), "0"}};
    for (const Case& c : cases) EXPECT_EQ(whole_seconds_text(c.in), c.text) << c.in.dump();
}

TEST(SequenceRecord, TagsStillOwnedByAnotherStepAreKept) {
    const std::vector<std::string> going = {"Fill_Settings_Min.Open", "Fill_Settings_Time.Open", "Fill_Settings_Max.Open",
                                            "Fill_Settings_Min.Open"};
    // Another sequence named Fill has a step Open: it derives the same names.
    const Json twin = seq_of(R"([{"name":"Fill","steps":[{"step_number":10,"name":"Open"}]}])");
    EXPECT_TRUE(tags_no_longer_used(going, twin).empty());
    // A step that only names one of them as its time tag keeps that one.
    const Json named = seq_of(R"([{"name":"Drain","steps":[{"step_number":10,"name":"X",
                                   "time_tag":"Fill_Settings_Time.Open","timeout_tag":""}]}])");
    EXPECT_EQ(tags_no_longer_used(going, named),
              (std::vector<std::string>{"Fill_Settings_Min.Open", "Fill_Settings_Max.Open"}));
    EXPECT_EQ(tags_no_longer_used(going, seq_of("[]")).size(), 3u);
}

TEST(SequenceRecord, ReportTexts) {
    EXPECT_EQ(step_list_text({30, 10, 30}), "#10, #30");
    EXPECT_EQ(renumber_report(10, 40, {30, 20, 30}),
              "Step #10 renumbered to #40. Updated the transition/timeout target on: #20, #30");
    EXPECT_EQ(delete_label({20}), "step #20");
    EXPECT_EQ(delete_label({20, 30}), "2 selected steps");
    EXPECT_EQ(delete_report(delete_label({20}), {30, 10}),
              "Step #20 deleted. Cleared a dangling transition/timeout target on: #10, #30");
    EXPECT_EQ(delete_report(delete_label({20, 30}), {10}),
              "2 selected steps deleted. Cleared a dangling transition/timeout target on: #10");
}

}  // namespace
}  // namespace velquor::logic
