// The six automatic tags of a sequence step: names, types, the rename rule and the designer's
// fallback names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/model/sequence_step_tags.h"

namespace {

using namespace velquor;
using namespace velquor::logic;
using Renames = std::vector<std::pair<std::string, std::string>>;

TEST(SeqStepTags, NamesAndTypesInTableOrder) {
    const Json entries = step_tag_entries("Fill", "Open");
    const Json expected = Json::parse(R"([
        {"name": "Fill_Settings_Min.Open", "data_type": "REAL"},
        {"name": "Fill_Settings_Max.Open", "data_type": "REAL"},
        {"name": "Fill_Report_Values.Open", "data_type": "REAL"},
        {"name": "Fill_Report_Status.Open", "data_type": "DINT"},
        {"name": "Fill_Settings_Time.Open", "data_type": "DINT"},
        {"name": "Fill_Settings_Time_Max.Open", "data_type": "DINT"}])");
    EXPECT_EQ(entries.dump(), expected.dump());  // key order included
    const std::vector<std::string> names = step_tag_names("Fill", "Open");
    ASSERT_EQ(names.size(), 6u);
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], entries[i]["name"]);
    EXPECT_EQ(step_min_tag("Fill", "Open"), names[0]);
    EXPECT_EQ(step_max_tag("Fill", "Open"), names[1]);
    EXPECT_EQ(step_time_tag("Fill", "Open"), names[4]);
    EXPECT_EQ(step_timeout_tag("Fill", "Open"), names[5]);
}

TEST(SeqStepTags, NamesAreVerbatim) {
    EXPECT_EQ(step_min_tag("", "Open"), "_Settings_Min.Open");
    EXPECT_EQ(step_tag_names("Fill", "").back(), "Fill_Settings_Time_Max.");
    EXPECT_EQ(step_min_tag("A{b}", "Open"), "A{b}_Settings_Min.Open");
    EXPECT_EQ(step_time_tag("{seq}", " x "), "{seq}_Settings_Time. x ");
    EXPECT_EQ(step_timeout_tag("Line 1:Fill.v2", "Step 3"), "Line 1:Fill.v2_Settings_Time_Max.Step 3");
}

Renames renamed(const std::string& prefix, const std::string& from, const std::string& to) {
    Renames r;
    for (const char* s : {"_Settings_Min", "_Settings_Max", "_Report_Values", "_Report_Status", "_Settings_Time",
                          "_Settings_Time_Max"})
        r.emplace_back(prefix + s + "." + from, prefix + s + "." + to);
    return r;
}

TEST(SeqStepTags, RenameFollowsTheStoredTimeTag) {
    struct Case {
        const char* time_tag;
        const char* old_step;
        const char* new_step;
        Renames expected;
    };
    const std::vector<Case> cases{
        {"Fill_Settings_Time.Open", "Open", "Close", renamed("Fill", "Open", "Close")},
        {"Line1:Fill_Settings_Time.Open", "Open", "Close", renamed("Line1:Fill", "Open", "Close")},
        {"_Settings_Time.Open", "Open", "Close", renamed("", "Open", "Close")},
        {"Fill_Settings_Time.Open", "Open", "Open", renamed("Fill", "Open", "Open")},
        {"Fill_Settings_Time.Open", "Open", "", renamed("Fill", "Open", "")},
        {"Fill_Settings_Time.Step 1", "Step 1", "Dose", renamed("Fill", "Step 1", "Dose")},
        {"Fill_Settings_Time_Max.Open", "Open", "Close", {}},
        {"MyDelay", "Open", "Close", {}},
        {"", "Open", "Close", {}},
        {"fill_settings_time.Open", "Open", "Close", {}},
        {"Fill_Settings_Time.Open", "open", "Close", {}},
        {"Fill_Settings_Time.", "", "Close", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.time_tag) + " / " + c.old_step);
        EXPECT_EQ(rename_step_tag_names(c.time_tag, c.old_step, c.new_step), c.expected);
    }
    // The sequence may have been renamed since: the stored tag decides, not the current name.
    const auto r = rename_step_tag_names(step_time_tag("Fill", "Open"), "Open", "Close");
    EXPECT_EQ(r.front().first, step_min_tag("Fill", "Open"));
    EXPECT_EQ(r.back().second, step_timeout_tag("Fill", "Close"));
}

TEST(SeqStepTags, DesignerFallbackNames) {
    struct Case {
        Json sequence;
        Json step;
        const char* seq_name;
        const char* step_name;
    };
    const std::vector<Case> cases{
        {{{"name", "Fill"}}, {{"name", "Open"}, {"step_number", 10}}, "Fill", "Open"},
        {{{"name", ""}}, {{"name", ""}, {"step_number", 10}}, "Seq", "Step10"},
        {Json::object(), {{"step_number", 3}}, "Seq", "Step3"},
        {{{"name", nullptr}}, {{"name", nullptr}, {"step_number", -1}}, "Seq", "Step-1"},
        // A name of blanks only is no name: the tags are the numbered ones, which a rename of the
        // step finds again (step_tag_step_name is the one rule for both).
        {{{"name", " Fill "}}, {{"name", " "}, {"step_number", 2}}, " Fill ", "Step2"},
        {{{"name", "Fill"}}, {{"name", " Open "}, {"step_number", 2}}, "Fill", " Open "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence.dump() + c.step.dump());
        const StepTagNames n = sequence_tag_names_for(c.sequence, c.step);
        EXPECT_EQ(n.seq_name, c.seq_name);
        EXPECT_EQ(n.step_name, c.step_name);
    }
    const StepTagNames n = sequence_tag_names_for(Json{{"name", ""}}, Json{{"step_number", 4}});
    EXPECT_EQ(step_time_tag(n.seq_name, n.step_name), "Seq_Settings_Time.Step4");
    EXPECT_THROW(sequence_tag_names_for(Json{{"name", "Fill"}}, Json{{"name", ""}}), std::invalid_argument);
    EXPECT_THROW(sequence_tag_names_for(Json{{"name", "Fill"}}, Json{{"name", "\t "}}), std::invalid_argument);
    EXPECT_EQ(step_tag_step_name("  ", Json(7)), "Step7");
    EXPECT_EQ(step_tag_step_name("  ", Json()), "");
    EXPECT_EQ(step_tag_step_name("Open", Json()), "Open");
    EXPECT_THROW(sequence_tag_names_for(Json{{"name", 5}}, Json{{"name", "Open"}}), std::invalid_argument);
}

}  // namespace
