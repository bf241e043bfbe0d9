/*
 * Checks that renaming or replacing a tag updates the references to it across a project and that
 * the dry-run counts match the real edit. A test loads a project, builds a view over it, runs the
 * dry runs, then commits through the same view and compares counts and JSON text. The view points
 * into the project, so the project must outlive it, but screen_nav_tag is a plain value that has
 * to be copied back by hand. The last group derives old and new name pairs from a device rename
 * and feeds them to the same counting calls.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/json_codec.h"
#include "logic/model/tag_cross_reference.h"
#include "tag_refs_fixture.h"

namespace velquor {
namespace {

// VELQUOR_SOURCE_DIR has to be defined by the build as a string, since nothing here gives it a
// default.
std::string data_file(const char* name) {
    return std::string(VELQUOR_SOURCE_DIR) + "/tests/logic/data/" + name;
}

// Binary mode keeps the bytes as they are on disk, so line endings take part in the comparison. A
// file that cannot be opened gives an empty string, which shows up as a failed comparison in the
// caller.
std::string read_text(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Uses the project file layout, because the result is compared byte for byte with a stored project
// file.
std::string dump(const Json& j) { return json_dumps(j, DumpOptions::project_file()); }

// ---- Rename cascade ------------------------------------------------------------------------------

TEST(RenameCascade, RenamesEveryAreaOfThePartFixtureAsPythonWroteIt) {
    Json project = read_json_file(data_file("tag_refs_project.json"));
    const std::string before = dump(project);
    ProjectReferenceView view = project_reference_view(project);
    const Json want_counts = json_loads(R"({"Screen": 2, "Sequence": 1, "Ladder Routine": 1, "Recipe": 1,
        "Data Logging": 1, "Screen Navigation Tag": 1, "IO Diagnosis Watch List": 2, "Bit-of-Tag Dependents": 1})");

    EXPECT_EQ(preview_rename_impact(view, "Motor", "Pump").to_json(), want_counts);
    EXPECT_EQ(count_rename_impact(view, "Motor", "Pump").to_json(), want_counts);
    // Has to run before the commit below, as it proves that both dry runs left the project text
    // alone.
    EXPECT_EQ(dump(project), before);

    const RenameCounts counts = rename_all_references(view, "Motor", "Pump");
    // Comparing text instead of values also pins the order of the categories.
    EXPECT_EQ(json_dumps(counts.to_json()), json_dumps(want_counts));
    // The rename changes the view's own copy of this value, so without this line the dump would
    // still hold the old name.
    project["screen_nav_tag"] = view.screen_nav_tag;
    EXPECT_EQ(dump(project), read_text(data_file("tag_refs_project_renamed.json")));
}

TEST(RenameCascade, EveryPreviewEqualsItsCommitAndLeavesTheProjectAlone) {
    const Json original = every_area_project();
    // X occurs just as a logic routine binding, 5 is a ladder compare operand, and Missing occurs
    // nowhere, so the dry runs must also agree when there is little or nothing to rename.
    for (const char* name : {"Motor", "Other", "Level", "Speed", "X", "Missing", "5"}) {
        // The commit edits the project, so each name starts from a new copy with its own view.
        Json project = original;
        ProjectReferenceView view = project_reference_view(project);
        const RenameCounts preview = preview_rename_impact(view, name, "Renamed");
        const RenameCounts counted = count_rename_impact(view, name, "Renamed");
        EXPECT_EQ(project, original) << name;
        const RenameCounts commit = rename_all_references(view, name, "Renamed");
        EXPECT_EQ(preview, commit) << name;
        EXPECT_EQ(counted, commit) << name;
        EXPECT_TRUE(find_all_references(view, name).empty()) << name;
    }
    Json project = original;
    ProjectReferenceView view = project_reference_view(project);
    EXPECT_EQ(json_dumps(rename_all_references(view, "Motor", "Pump").to_json()),
              R"({"Screen": 3, "Dialog": 2, "Master Template": 1, "Sequence": 11, "Logic Routine": 2, )"
              R"("Ladder Routine": 5, "Recipe": 4, "Data Logging": 3, "Data Transfer": 2, "SQL Cell Access": 3, )"
              R"("Report": 2, "Screen Navigation Tag": 1, "IO Diagnosis Watch List": 1, "Bit-of-Tag Dependents": 1})");
    // Pump is not in the original project, so finding as many hits for it now as for Motor before
    // shows that no reference was lost or merged. The copy is needed because original is const.
    Json unrenamed = original;
    EXPECT_EQ(find_all_references(view, "Pump").size(),
              find_all_references(project_reference_view(unrenamed), "Motor").size());
}

// Areas of the wrong shape are skipped without an error: a string for screens, an object for
// recipes, a number and a null among the sequences. C does occur as a bit_of_tag, so the call with
// an empty new name shows that such a rename is refused and not just unmatched.
TEST(RenameCascade, NothingToDoGivesAnEmptyResultAndCreatesNothing) {
    Json project = json_loads(R"({"screens": "not a list", "recipes": {"tags": ["A"]}, "sequences": [7, null],
        "tags": [{"name": "B", "bit_of_tag": "C"}], "unknown": {"A": "A"}})");
    const Json original = project;
    ProjectReferenceView view = project_reference_view(project);
    EXPECT_TRUE(rename_all_references(view, "A", "B").empty());
    EXPECT_TRUE(rename_all_references(view, "", "B").empty());
    EXPECT_TRUE(rename_all_references(view, "C", "").empty());
    EXPECT_EQ(project, original);
    EXPECT_TRUE(view.screen_nav_tag.is_null());
    EXPECT_EQ(view.io_diag_watch, nullptr);
    // A view with no project behind it must be accepted too.
    ProjectReferenceView empty;
    EXPECT_TRUE(rename_all_references(empty, "A", "B").empty());
    EXPECT_TRUE(find_all_references(view, "A").empty());
}

// The pairs chain: A to B turns the watch list into B, B, B with 2 changes, then B to C changes
// all 3, including the entry that was B from the start. Running the pairs in another order would
// give another result.
TEST(RenameCascade, BatchPairsRunInOrderOverOneView) {
    Json project = json_loads(R"({"io_diag_watch": ["A", "B", "A"], "screen_nav_tag": "A",
        "tags": [{"name": "x", "bit_of_tag": "A"}, {"name": "y", "bit_of_tag": "A"}, {"name": "z", "bit_of_tag": "Q"}]})");
    ProjectReferenceView view = project_reference_view(project);
    // Kept to check below that the array is edited in place, which is what lets one view serve
    // several pairs.
    const Json* watch = view.io_diag_watch;
    EXPECT_EQ(json_dumps(rename_all_references(view, "A", "B").to_json()),
              R"({"Screen Navigation Tag": 1, "IO Diagnosis Watch List": 2, "Bit-of-Tag Dependents": 2})");
    EXPECT_EQ(json_dumps(rename_all_references(view, "B", "C").to_json()),
              R"({"Screen Navigation Tag": 1, "IO Diagnosis Watch List": 3, "Bit-of-Tag Dependents": 2})");
    EXPECT_EQ(watch, &project["io_diag_watch"]);
    EXPECT_EQ(json_dumps(project["io_diag_watch"]), R"(["C", "C", "C"])");
    EXPECT_EQ(view.screen_nav_tag, "C");
    EXPECT_EQ(project["screen_nav_tag"], "A");  // the caller copies the plain value back
    EXPECT_EQ(project["tags"][2]["bit_of_tag"], "Q");
}

// Screen comes first although it was added after Recipe, so the order is that of the categories
// and not of recording. A category recorded as 0 is left out of the entries yet still reads as 0
// by name.
TEST(RenameCascade, CountsSumAcrossPairsInCascadeOrder) {
    RenameCounts a, b;
    a.record(RenameCounts::Recipe, 2);
    b.record(RenameCounts::Screen, 1);
    b.record(RenameCounts::Recipe, 1);
    b.record(RenameCounts::Report, 0);
    a += b;
    EXPECT_EQ(a.entries(), (std::vector<std::pair<std::string, int>>{{"Screen", 1}, {"Recipe", 3}}));
    EXPECT_EQ(a["Recipe"], 3);
    EXPECT_EQ(a["Report"], 0);
    EXPECT_EQ(a.total(), 4);
}

// ---- Replace -------------------------------------------------------------------------------------

struct Replaced {
    Json project;
    RenameCounts counts;
};

// Runs the dry run, checks that it changed nothing, then commits and checks that both gave the
// same counts. The view is built from r.project itself so that the edits land in the returned
// value.
Replaced replace(const char* project_text, const char* old_name, const char* new_name) {
    Replaced r{json_loads(project_text), {}};
    ProjectReferenceView view = project_reference_view(r.project);
    const Json before = r.project;
    const RenameCounts preview = preview_replace_impact(view, old_name, new_name);
    EXPECT_EQ(r.project, before);
    r.counts = replace_all_references(view, old_name, new_name);
    EXPECT_EQ(preview, r.counts);
    // Assigning creates the key when the project had none, which is why the expected texts below
    // end with a null screen_nav_tag.
    r.project["screen_nav_tag"] = view.screen_nav_tag;
    return r;
}

TEST(ReplaceTag, PointsReferencesAtTheNewTagAndMergesLists) {
    struct Case {
        const char* what;
        const char* project;
        const char* old_name;
        const char* new_name;
        const char* counts;
        const char* after;
    };
    // Lists that contain the old name end up with the new name once: B, A, B becomes a single B
    // and counts 1. When both names are keys, the new name's value stays and the old key goes
    // without being counted, so decimals of B 3 and A 1 leave B 3, and the count of 1 comes from
    // the tags list. With equal names the call does nothing, so A, A keeps its duplicate.
    const std::vector<Case> cases = {
        {"recipe tags merge", R"({"recipes": [{"tags": ["A", "B"]}]})", "A", "B", R"({"Recipe": 1})",
         R"({"recipes": [{"tags": ["B"]}], "screen_nav_tag": null})"},
        {"new name's description wins", R"({"recipes": [{"tag_descriptions": {"A": "x", "B": "y"}}]})", "A", "B", "{}",
         R"({"recipes": [{"tag_descriptions": {"B": "y"}}], "screen_nav_tag": null})"},
        {"old description moves", R"({"recipes": [{"tag_descriptions": {"A": "x"}}]})", "A", "B", R"({"Recipe": 1})",
         R"({"recipes": [{"tag_descriptions": {"B": "x"}}], "screen_nav_tag": null})"},
        {"decimals keep the new value",
         R"({"data_logging_configs": [{"tags": ["B", "A"], "tag_decimals": {"B": 3, "A": 1}}]})", "A", "B",
         R"({"Data Logging": 1})", R"({"data_logging_configs": [{"tags": ["B"], "tag_decimals": {"B": 3}}], "screen_nav_tag": null})"},
        {"tag list and bit tags stay",
         R"({"tags": [{"name": "A"}, {"name": "A_0", "bit_of_tag": "A"}], "io_diag_watch": ["A", "B"], "screen_nav_tag": "A"})",
         "A", "B", R"({"Screen Navigation Tag": 1, "IO Diagnosis Watch List": 1})",
         R"({"tags": [{"name": "A"}, {"name": "A_0", "bit_of_tag": "A"}], "io_diag_watch": ["B"], "screen_nav_tag": "B"})"},
        {"sequence watch list", R"({"sequences": [{"watch_tags": ["B", "A", "B"]}]})", "A", "B", R"({"Sequence": 1})",
         R"({"sequences": [{"watch_tags": ["B"]}], "screen_nav_tag": null})"},
        {"null lists stay null", R"({"recipes": [{"tags": null}], "sequences": [{"watch_tags": 5}]})", "A", "B", "{}",
         R"({"recipes": [{"tags": null}], "sequences": [{"watch_tags": 5}], "screen_nav_tag": null})"},
        {"same name", R"({"recipes": [{"tags": ["A", "A"]}], "screen_nav_tag": "A"})", "A", "A", "{}",
         R"({"recipes": [{"tags": ["A", "A"]}], "screen_nav_tag": "A"})"},
        {"empty old name", R"({"recipes": [{"tags": [""]}]})", "", "B", "{}",
         R"({"recipes": [{"tags": [""]}], "screen_nav_tag": null})"},
        {"empty new name", R"({"recipes": [{"tags": ["A"]}]})", "A", "", "{}",
         R"({"recipes": [{"tags": ["A"]}], "screen_nav_tag": null})"},
    };
    for (const Case& c : cases) {
        const Replaced r = replace(c.project, c.old_name, c.new_name);
        EXPECT_EQ(json_dumps(r.counts.to_json()), json_dumps(json_loads(c.counts))) << c.what;
        EXPECT_EQ(json_dumps(r.project), json_dumps(json_loads(c.after))) << c.what;
    }
}

TEST(ReplaceTag, ReplacesEveryAreaOfTheProject) {
    Json project = every_area_project();
    ProjectReferenceView view = project_reference_view(project);
    const RenameCounts counts = replace_all_references(view, "Motor", "Speed");
    EXPECT_EQ(counts["Bit-of-Tag Dependents"], 0);
    EXPECT_EQ(counts["Screen"], 3);
    // Empty even though bit_of_tag still says Motor, as checked below, so the search does not
    // report that link.
    EXPECT_TRUE(find_all_references(view, "Motor").empty());
    EXPECT_EQ(json_dumps(project["recipes"][0]["tags"]), R"(["Speed"])");
    EXPECT_EQ(json_dumps(project["recipes"][0]["tag_descriptions"]), R"({"Speed": "s"})");
    EXPECT_EQ(json_dumps(project["io_diag_watch"]), R"(["Speed"])");
    EXPECT_EQ(project["tags"][1]["bit_of_tag"], "Motor");
}

// ---- Device renames ------------------------------------------------------------------------------

TEST(DeviceTagRename, MapsBothPrefixFormsAndReportsTheRest) {
    // The colon form carries the device name as it is, the dot form a version with the space or
    // hyphen turned into an underscore. Entries with no device_id, with 5 or with the string "4"
    // are ignored, even where the prefix fits. A tag of device 4 without either prefix goes to
    // needs_review, and one without a name is listed there as an empty string.
    const Json tags = json_loads(R"([
        {"name": "Line 1:Speed", "device_id": 4}, {"name": "Line_1.Speed", "device_id": 4},
        {"name": "Speed", "device_id": 4}, {"name": "Line 1:Free"}, {"name": "Line 1:Other", "device_id": 5},
        {"device_id": 4}, {"name": "Line 1:Deep.Path[2]", "device_id": 4}, {"name": "Line 1:X", "device_id": "4"}])");
    const Json before = tags;
    const DeviceTagRenames r = rename_device_tags(tags, Json(4), "Line 1", "Press-2");
    EXPECT_EQ(r.mapping, (std::vector<std::pair<std::string, std::string>>{
                             {"Line 1:Speed", "Press-2:Speed"},
                             {"Line_1.Speed", "Press_2.Speed"},
                             {"Line 1:Deep.Path[2]", "Press-2:Deep.Path[2]"}}));
    EXPECT_EQ(r.needs_review, (std::vector<std::string>{"Speed", ""}));
    EXPECT_EQ(tags, before);

    // A device name of *** or an empty one gives the dot prefix Device, while the colon form still
    // needs the literal name, so :B matches just the empty one. Renaming to the same prefix still
    // lists each pair, mapped to itself.
    const Json odd = json_loads(R"([{"name": "Device.A", "device_id": 1}, {"name": ":B", "device_id": 1}])");
    EXPECT_EQ(rename_device_tags(odd, Json(1), "***", "N").mapping,
              (std::vector<std::pair<std::string, std::string>>{{"Device.A", "N.A"}}));
    EXPECT_EQ(rename_device_tags(odd, Json(1), "", "N").mapping,
              (std::vector<std::pair<std::string, std::string>>{{"Device.A", "N.A"}, {":B", "N:B"}}));
    EXPECT_EQ(rename_device_tags(odd, Json(1), "", "").mapping,
              (std::vector<std::pair<std::string, std::string>>{{"Device.A", "Device.A"}, {":B", ":B"}}));
}

// D2:Speed belongs to no device but still blocks D1:Speed, so the clash check covers the whole tag
// list and not just the renamed device.
TEST(DeviceTagRename, NeverProposesANameAnotherTagHas) {
    const Json tags = json_loads(R"([{"name": "D1:Speed", "device_id": 1}, {"name": "D1:Level", "device_id": 1},
        {"name": "D2:Speed"}])");
    const DeviceTagRenames r = rename_device_tags(tags, Json(1), "D1", "D2");
    EXPECT_EQ(r.mapping, (std::vector<std::pair<std::string, std::string>>{{"D1:Level", "D2:Level"}}));
    EXPECT_EQ(r.needs_review, (std::vector<std::string>{"D1:Speed"}));
}

TEST(DeviceTagRename, CountOnlyImpactOfEveryPairEqualsItsDeepCopyPreview) {
    Json project = json_loads(R"({"screens": [{"canvas": {"widgets": [{"type": "PushButton", "tag_name": "D1:Run"},
        {"type": "Indicator", "tag_name": "D1.Level", "visibility_tag": "D1:Run"}]}}],
        "recipes": [{"tags": ["D1:Run"], "tag_descriptions": {"D1.Level": "l"}}],
        "tags": [{"name": "D1:Run", "device_id": 1}, {"name": "D1.Level", "device_id": 1}]})");
    const Json before = project;
    ProjectReferenceView view = project_reference_view(project);
    const DeviceTagRenames r = rename_device_tags(*view.tags, Json(1), "D1", "D9");
    // Without this, an empty mapping would make the two sums below equal for no reason.
    ASSERT_EQ(r.mapping.size(), 2u);
    RenameCounts counted, copied;
    // Each pair is counted against the unchanged project. D1:Run gives 2 screen hits and 1 recipe
    // hit, D1.Level gives 1 of each, which adds up to 3 and 2.
    for (const auto& [from, to] : r.mapping) {
        counted += count_rename_impact(view, from, to);
        copied += preview_rename_impact(view, from, to);
    }
    EXPECT_EQ(counted, copied);
    EXPECT_EQ(json_dumps(counted.to_json()), R"({"Screen": 3, "Recipe": 2})");
    EXPECT_EQ(project, before);
}

}  // namespace
}  // namespace velquor
