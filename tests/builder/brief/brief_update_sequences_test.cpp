// An update that deletes, inserts or reorders sequences merges each sequence with its own
// revision-1 self and the user's edits, never by its place in the list.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>

#include "brief_update_fixture.h"
#include "builder/brief/update.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using namespace velquor::brief_test;
namespace fs = std::filesystem;

// Passed when these tests write brief files; the project file is written without it and takes the
// default layout.
const DumpOptions ONE{1, true, std::nullopt, std::nullopt};

// The project with the user's edit to Drain: its step's description and delay.
void edit_drain(const UpdateFixture& fx) {
    // Finds the sequence by name rather than index and changes two fields of its first step, then
    // saves the project in place. Call it before plan_update, which reads the project from disk.
    // The 4.0 seconds written here show up again as T#4000MS in the routine that the rename test
    // inspects.
    Json p = read_json_file(fx.project);
    for (Json& s : p["sequences"])
        if (s["name"] == "Drain") {
            s["steps"][0]["description"] = "Empty the bowl (site)";
            s["steps"][0]["time_secs"] = 4.0;
        }
    write_json_file(fx.project, p);
}

// Takes the revision by value, so stamping it as 2 leaves the caller's Json alone. It replaces the
// fixture's brief.json, so the next plan compares revision 1 with exactly the content given here.
void write_revision(const UpdateFixture& fx, Json rev) {
    rev["revision"] = 2;
    write_json_file(fx.brief_dir / "brief.json", rev, ONE);
}

// The smallest sequence these tests add to a brief: a name and one step of one second.
Json seq_item(const char* name, const char* step) {
    return Json{{"name", name}, {"steps", Json::array({Json{{"name", step}, {"time_s", 1}}})}};
}

// Returns every match rather than the first, so that a caller can assert there is exactly one and
// a sequence merged twice does not slip by. The pointers lead into p, which must outlive them and
// stay unmodified.
std::vector<const Json*> sequences_named(const Json& p, const std::string& name) {
    std::vector<const Json*> out;
    for (const Json& s : p["sequences"])
        if (s["name"] == name) out.push_back(&s);
    return out;
}

// Matches a part of a line, so callers can check the stable beginning of a message without
// spelling out its whole text.
bool has_line(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

TEST(BriefUpdateSequences, DeleteInsertAndReorderMergeBySequence) {
    struct Case {
        const char* what;
        std::vector<Json> items;  // the revision's sequences
        std::vector<std::string> names;  // the merged sequences, in order
    };
    const Json rev1 = full_brief();
    const Json fill = rev1["sequences"]["items"][0];
    const Json drain = rev1["sequences"]["items"][1];
    // Each case moves at least one sequence off its revision-1 index. In the first, Drain goes
    // from index 1 to 0, where a merge by place would pair it with Fill's old self and lose or
    // misplace the user's edit.
    const Case cases[] = {
        {"delete the first", {drain}, {"Drain"}},
        {"insert in front", {seq_item("Prime", "Wet"), fill, drain}, {"Fill", "Drain", "Prime"}},
        {"reorder", {drain, fill}, {"Fill", "Drain"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture for each case, since the edit and the revision are both written to its
        // files.
        UpdateFixture fx;
        edit_drain(fx);
        // Starting from revision 1 keeps the sequence list the only content that differs, so
        // whatever the merge does comes from that list.
        Json rev = fx.rev1;
        rev["sequences"]["items"] = Json(c.items);
        write_revision(fx, rev);
        const UpdatePlan plan = plan_update(fx.project);
        ASSERT_TRUE(plan.merged);
        const Json& merged = *plan.merged;

        std::vector<std::string> names;
        std::set<std::int64_t> ids;
        for (const Json& s : merged["sequences"]) {
            names.push_back(s["name"]);
            ids.insert(s["sequence_id"].get<std::int64_t>());
        }
        // Both lists are sorted, so the check is on which sequences are there and not on their
        // order. They are vectors and not sets, so a name that appears twice still fails.
        std::sort(names.begin(), names.end());
        std::vector<std::string> want = c.names;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names, want);
        EXPECT_EQ(ids.size(), merged["sequences"].size()) << "every sequence keeps an id of its own";

        const auto drains = sequences_named(merged, "Drain");
        ASSERT_EQ(drains.size(), 1u);
        EXPECT_EQ((*drains[0])["steps"][0]["description"], "Empty the bowl (site)") << "the user's edit stays";
        EXPECT_EQ((*drains[0])["steps"][0]["time_secs"], 4.0);
        // Runs zero times in the delete case, where Fill is gone. In the other two Fill must still
        // have its single step Open.
        for (const Json* f : sequences_named(merged, "Fill")) {
            ASSERT_EQ((*f)["steps"].size(), 1u) << "no step of another sequence comes into Fill";
            EXPECT_EQ((*f)["steps"][0]["name"], "Open");
        }
        for (const std::string& conflict : plan.conflicts)
            EXPECT_EQ(conflict.find("None"), std::string::npos) << conflict;
        EXPECT_TRUE(plan.compile_errors.empty()) << ::testing::PrintToString(plan.compile_errors);
    }
}

// A sequence the brief removes but the user edited is kept, named in its conflict, with the
// routine and tags it needs.
TEST(BriefUpdateSequences, AnEditedSequenceTheBriefRemovesKeepsWhatItNeeds) {
    UpdateFixture fx;
    edit_drain(fx);
    Json rev = fx.rev1;
    // Keeps only item 0, Fill, so the revision drops Drain while the project holds an edited one.
    rev["sequences"]["items"] = Json::array({rev["sequences"]["items"][0]});
    write_revision(fx, rev);
    const UpdatePlan plan = plan_update(fx.project);
    ASSERT_TRUE(plan.merged);
    const Json& merged = *plan.merged;
    const auto drains = sequences_named(merged, "Drain");
    ASSERT_EQ(drains.size(), 1u);
    EXPECT_TRUE(has_line(plan.conflicts, "sequence Drain")) << ::testing::PrintToString(plan.conflicts);
    const Json& link = (*drains[0])["linked_routine_id"];
    // Two outcomes are accepted: the linked routine survives together with the step's tags, or it
    // is gone and both the conflicts and the to-do list say so. What fails is a kept sequence
    // whose link leads nowhere without a word.
    bool routine = false;
    for (const Json& r : merged["logic_routines"]) routine = routine || (r["routine_id"] == link);
    std::set<std::string> tags;
    for (const Json& t : merged["tags"]) tags.insert(t["name"]);
    if (routine) {
        EXPECT_TRUE(tags.contains("Drain.Step"));
        EXPECT_TRUE(tags.contains("Drain_STEP.Empty"));
    } else {
        // The parenthesis stays open on purpose: only the start of the message is matched, up to
        // the id as JSON prints it.
        const std::string lost = "sequence Drain (its routine " + link.dump() + " is gone";
        EXPECT_TRUE(has_line(plan.conflicts, lost)) << ::testing::PrintToString(plan.conflicts);
        EXPECT_TRUE(has_line(plan.new_todo, lost)) << ::testing::PrintToString(plan.new_todo);
    }
}

// A revision that renames the step the user edited: the merged sequence holds that step once,
// under the brief's new name and with the user's delay, its tags and routine follow the new
// name, and the description both changed is the user's, reported. A step the user added under
// a number a new step of the brief takes moves to a free number, reported.
TEST(BriefUpdateSequences, ARenamedEditedStepIsOneStepUnderItsNewName) {
    UpdateFixture fx;
    edit_drain(fx);
    Json p = read_json_file(fx.project);
    for (Json& seq : p["sequences"])
        if (seq["name"] == "Drain") {
            // Copying the existing step gives the new one every field a step has. The two tag
            // fields are then emptied so that it does not share the first step's tags.
            Json extra = seq["steps"][0];
            // Chosen to collide: the brief's second step, Rinse, is also numbered 20, as the
            // checks below show.
            extra["step_number"] = 20;
            extra["name"] = "Extra";
            extra["description"] = "Extra (site)";
            extra["time_tag"] = "";
            extra["timeout_tag"] = "";
            seq["steps"].push_back(extra);
        }
    write_json_file(fx.project, p);
    Json rev = fx.rev1;
    Json& drain = rev["sequences"]["items"][1];
    // Guards the index above: the rename must hit Drain, the sequence the user edited.
    ASSERT_EQ(drain["name"], "Drain");
    drain["steps"][0]["name"] = "Flush";
    drain["steps"].push_back(Json{{"name", "Rinse"}, {"time_s", 2}});
    write_revision(fx, rev);

    const UpdatePlan plan = plan_update(fx.project);
    ASSERT_TRUE(plan.merged);
    const auto drains = sequences_named(*plan.merged, "Drain");
    ASSERT_EQ(drains.size(), 1u);
    const Json& steps = (*drains[0])["steps"];
    std::vector<std::string> names;
    std::set<std::int64_t> numbers;
    for (const Json& st : steps) {
        names.push_back(st["name"]);
        // The insert reports false for a number already seen, so two steps with one number fail
        // here by name.
        EXPECT_TRUE(numbers.insert(st["step_number"].get<std::int64_t>()).second) << "two steps " << st["step_number"];
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Flush", "Rinse", "Extra"}));
    EXPECT_EQ(steps[0]["step_number"], 10);
    EXPECT_EQ(steps[0]["time_secs"], 4.0) << "the user's delay carries over";
    EXPECT_EQ(steps[0]["description"], "Empty the bowl (site)") << "changed on both sides: the user's is kept";
    EXPECT_EQ(steps[1]["step_number"], 20);
    // Rinse takes 20, so Extra moves to 21, the next free number. The conflict line still names it
    // by its old number, 20, which is the one the user knows.
    EXPECT_EQ(steps[2]["step_number"], 21) << "the user's step makes room for the brief's";
    EXPECT_TRUE(has_line(plan.conflicts, "sequence Drain (steps")) << ::testing::PrintToString(plan.conflicts);
    EXPECT_TRUE(has_line(plan.conflicts, "step 20 'Extra' of the project")) << ::testing::PrintToString(plan.conflicts);

    std::set<std::string> tags;
    for (const Json& t : (*plan.merged)["tags"]) tags.insert(t["name"]);
    EXPECT_TRUE(tags.contains("Drain_STEP.Flush"));
    EXPECT_FALSE(tags.contains("Drain_STEP.Empty")) << "the old name's tags are the new ones now";
    // Stays empty if no routine has the linked id. The first find below then fails, so a missing
    // routine cannot pass on the strength of the old name being absent.
    std::string routine;
    for (const Json& r : (*plan.merged)["logic_routines"])
        if (r["routine_id"] == (*drains[0])["linked_routine_id"]) routine = r["source"];
    EXPECT_NE(routine.find("STEP_Drain_Flush"), std::string::npos) << routine;
    EXPECT_EQ(routine.find("STEP_Drain_Empty"), std::string::npos);
    EXPECT_NE(routine.find("T#4000MS"), std::string::npos) << "the routine reads the user's delay";
    EXPECT_TRUE(plan.compile_errors.empty()) << ::testing::PrintToString(plan.compile_errors);
}

// A generated screen the user renamed takes no change of the brief, and says so.
TEST(BriefUpdateSequences, ARenamedGeneratedScreenReportsTheBriefsChange) {
    UpdateFixture fx;
    Json p = read_json_file(fx.project);
    std::string old_name;
    for (Json& s : p["screens"])
        if (s["name"] == "MANUAL") {
            old_name = s["name"];
            s["name"] = "Manual IO";
        }
    std::vector<std::string> names;
    for (const Json& s : p["screens"]) names.push_back(s["name"]);
    // Without a screen called MANUAL nothing was renamed and the rest would prove nothing, so the
    // test stops here and prints the names it did find.
    ASSERT_FALSE(old_name.empty()) << ::testing::PrintToString(names);
    write_json_file(fx.project, p);
    Json rev = fx.rev1;
    // One more output in the brief changes the generated screen, so the brief's change meets the
    // user's rename.
    rev["io"]["io_list"].push_back(Json{{"kind", "DO"}, {"tag", "Horn"}, {"device", "RIO 2"}});
    write_revision(fx, rev);
    const UpdatePlan plan = plan_update(fx.project);
    ASSERT_TRUE(plan.merged);
    EXPECT_TRUE(has_line(plan.project_changes, "screen changed: ")) << ::testing::PrintToString(plan.project_changes);
    EXPECT_TRUE(has_line(plan.conflicts, "screen MANUAL (renamed to 'Manual IO' in the project -- the brief's changes to it are left out)"))
        << ::testing::PrintToString(plan.conflicts);
    EXPECT_TRUE(has_line(plan.new_todo, "screen MANUAL (renamed to 'Manual IO' in the project"))
        << ::testing::PrintToString(plan.new_todo);
    bool renamed_kept = false;
    for (const Json& s : (*plan.merged)["screens"]) renamed_kept = renamed_kept || s["name"] == "Manual IO";
    EXPECT_TRUE(renamed_kept);
}

// A revision number of any size is planned from the history files that exist.
TEST(BriefUpdateSequences, AHugeRevisionNumberPlansFromTheFilesThatExist) {
    // Counting up through every number from 1 would be slow for the first two values and would not
    // end for INT64_MAX, where stepping past the last value would also overflow.
    for (const std::int64_t revision : {std::int64_t{2000002}, std::int64_t{20261230}, INT64_MAX}) {
        SCOPED_TRACE(revision);
        UpdateFixture fx;
        Json mid = fx.rev1;
        // Revision 5 is the only one put in the history between the applied revision 1 and the new
        // one.
        mid["revision"] = 5;
        mid["revision_note"] = "five";
        write_json_file(fx.brief_dir / "history" / "brief_rev_005.json", mid, ONE);
        Json rev = fx.rev2;
        rev["revision"] = revision;
        write_json_file(fx.brief_dir / "brief.json", rev, ONE);
        const auto started = std::chrono::steady_clock::now();
        const UpdatePlan plan = plan_update(fx.project);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_EQ(plan.new_revision, revision);
        // Revision 5 and the new one, in ascending order. Numbers without a file add no entry, and
        // revision 1 is not listed because the project already has it.
        ASSERT_EQ(plan.brief_changes.size(), 2u);
        EXPECT_EQ(plan.brief_changes[0].revision, 5);
        EXPECT_EQ(plan.brief_changes[0].revision_note, "five");
        EXPECT_EQ(plan.brief_changes[1].revision, revision);
        EXPECT_EQ(plan.brief_changes[1].revision_note, "Air supply");
    }
}

}  // namespace
