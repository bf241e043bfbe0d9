// Planning and applying a brief revision update on a real project folder: the importer's builds,
// the merge with the user's edits, the logic engine's check, the alarm regeneration, and the
// files written as python3 reads them.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "brief_update_fixture.h"
#include "core/version.h"
#include "builder/brief/update.h"
#include "logic/model/project_todo.h"
#include "support/python_peer.h"
#include "support/local_time.h"
#include "support/planted_names.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using namespace velquor::brief_test;
namespace fs = std::filesystem;

const Json* routine_named(const Json& p, const std::string& name) {
    for (const Json& r : p["logic_routines"])
        if (r["name"] == name) return &r;
    return nullptr;
}

std::vector<std::string> main_calls(const Json& p) {
    std::vector<std::string> out;
    for (const PyMatch& m : _CALL_RE().finditer((*_main(p))["source"].get_ref<const std::string&>()))
        out.push_back(m.str(1));
    return out;
}

bool update_has_line(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

std::string layout(const fs::path& file, int indent) {
    return test::run_python_script(VELQUOR_SOURCE_DIR "/tests/builder/brief/data/check_layout.py",
                                   {file.string(), std::to_string(indent)});
}

TEST(BriefUpdatePlan, MergesTheBriefIntoTheUsersProject) {
    UpdateFixture fx;
    const Json theirs = read_json_file(fx.project);
    const UpdatePlan plan = plan_update(fx.project);
    EXPECT_EQ(plan.brief_dir, fx.brief_dir.string());
    EXPECT_EQ(plan.old_revision, 1);
    EXPECT_EQ(plan.new_revision, 2);
    ASSERT_TRUE(plan.merged && plan.new_build && plan.applied);
    const Json& merged = *plan.merged;

    EXPECT_TRUE(update_has_line(plan.project_changes, " tags added: ")) << testing::PrintToString(plan.project_changes);
    EXPECT_TRUE(update_has_line(plan.project_changes, "1 sequence added: Rinse"));
    bool air = false;
    for (const Json& t : merged["tags"]) air = air || t["name"] == "Air_Pressure";
    EXPECT_TRUE(air);
    EXPECT_TRUE(update_has_line(plan.project_changes, "Main: CALL ")) << testing::PrintToString(plan.project_changes);
    // Only the tag description changed on both sides.
    EXPECT_EQ(plan.conflicts, std::vector<std::string>{"tag " + fx.edited_tag + " (description)"});
    EXPECT_TRUE(plan.compile_errors.empty()) << testing::PrintToString(plan.compile_errors);
    EXPECT_TRUE(update_has_line(plan.new_todo, "Brief revision 2: tag " + fx.edited_tag +
                                            " (description) was changed in the brief AND in the project"));
    EXPECT_TRUE(update_has_line(plan.new_todo, "added the user ")) << testing::PrintToString(plan.new_todo);
    ASSERT_EQ(plan.brief_changes.size(), 1u);
    EXPECT_EQ(plan.brief_changes[0].revision, 2);
    EXPECT_EQ(plan.brief_changes[0].revision_note, "Air supply");
    EXPECT_EQ(plan.brief_changes[0].changes_text, (std::vector<std::string>{"Air pressure tag", "Rinse sequence"}));

    // The user's routine and its call keep their place; the brief's new calls come in.
    ASSERT_NE(routine_named(merged, "Pumps"), nullptr);
    const auto calls = main_calls(merged);
    const auto at = std::find(calls.begin(), calls.end(), "Pumps");
    ASSERT_NE(at, calls.end());
    ASSERT_NE(at, calls.begin());
    EXPECT_EQ(*(at - 1), fx.call_before_pumps);
    EXPECT_GT(calls.size(), main_calls(theirs).size());
    for (const Json& t : merged["tags"]) {
        if (t["name"] == fx.edited_tag) {
            EXPECT_EQ(t["description"], "Bottles in this batch (set on site)");
        }
    }

    // The password changed before the update still verifies; untouched widgets keep their ids.
    bool verified = false;
    for (const Json& u : merged["security"]["users"])
        if (u["username"] == fx.edited_user)
            verified = verify_password(USER_PASSWORD, u["password_hash"], u["salt"]);
    EXPECT_TRUE(verified);
    const Json& own_widget = theirs["screens"][0]["canvas"]["widgets"][0];
    const Json& merged_widget = merged["screens"][0]["canvas"]["widgets"][0];
    EXPECT_EQ(merged_widget["widget_id"], own_widget["widget_id"]);

    // The alarm routine was rebuilt from the merged tags, with the new alarm.
    bool low_air = false;
    for (const Json& t : merged["tags"])
        low_air = low_air || (t["name"].get<std::string>().rfind("ALARMS.", 0) == 0 &&
                              t["name"].get<std::string>().find("Low_Air") != std::string::npos);
    EXPECT_TRUE(low_air);
    // new_build is the importer's own build of revision 2, before the alignment.
    EXPECT_TRUE(py_equal(*plan.new_build, build_project(fx.rev2, fx.brief_dir.string()).project, true));
}

TEST(BriefUpdatePlan, AlarmListsRegenerateFromTheMergedTags) {
    const Json theirs = build_project(full_brief(), build_folder("build_full")).project;
    const Json* alarm = nullptr;
    for (const Json& r : theirs["logic_routines"])
        if (r.contains("auto_alarm_source")) alarm = &r;
    ASSERT_NE(alarm, nullptr);
    const std::string prefix = ".logic_routines[(" + (*alarm)["routine_id"].dump() + ",)]";

    Json merged = theirs;
    merged["tags"].push_back(Json{{"name", "ALARMS.Extra_Alarm"}, {"data_type", "BOOL"}, {"plc_address", "ALARMS.Extra_Alarm"},
                                  {"description", "Extra alarm"}});
    std::vector<std::string> conflicts{prefix + ".source", ".screens[(2,)].canvas.widgets[('AlarmBannerWidget', None)].alarms",
                                       ".tags[('X',)].description"};
    UpdatePlan plan("p.hmi", "b", 1, 2);
    _regenerate_alarm_lists(merged, theirs, conflicts, plan);
    EXPECT_TRUE(plan.warnings.empty()) << testing::PrintToString(plan.warnings);
    EXPECT_EQ(conflicts, std::vector<std::string>{".tags[('X',)].description"});
    const Json* rebuilt = routine_named(merged, (*alarm)["name"]);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE((*rebuilt)["source"].get<std::string>().find("Extra_Alarm"), std::string::npos);

    // No BOOL alarm tag left: refused with one warning, nothing changed.
    Json refused = theirs;
    for (Json& t : refused["tags"])
        if (t["name"].get<std::string>().rfind("ALARMS.", 0) == 0) t["data_type"] = "DINT";
    const Json before = refused;
    std::vector<std::string> kept{prefix + ".source"};
    _regenerate_alarm_lists(refused, theirs, kept, plan);
    EXPECT_EQ(plan.warnings, std::vector<std::string>{"Alarm list not regenerated: There are no ALARMS.* BOOL tags."});
    EXPECT_EQ(refused, before);
    EXPECT_EQ(kept.size(), 1u);
}

TEST(BriefUpdatePlan, StructuredMainKeepsItsTextAndBecomesATodo) {
    UpdateFixture fx(true);
    const Json theirs = read_json_file(fx.project);
    const UpdatePlan plan = plan_update(fx.project);
    ASSERT_TRUE(plan.merged);
    EXPECT_EQ((*_main(*plan.merged))["source"], (*_main(theirs))["source"]);
    EXPECT_TRUE(update_has_line(plan.conflicts, "routine Main")) << testing::PrintToString(plan.conflicts);
    EXPECT_TRUE(update_has_line(plan.new_todo, "Brief revision 2: routine Main was changed in the brief AND in the project"));
    EXPECT_FALSE(update_has_line(plan.project_changes, "Main: CALL "));
}

TEST(BriefUpdatePlan, FailuresAndWarnings) {
    {  // No marker and no folder given.
        UpdateFixture fx;
        fs::remove(fx.project_dir / "brief_applied.json");
        try {
            plan_update(fx.project);
            FAIL();
        } catch (const UpdateError& e) {
            EXPECT_NE(std::string(e.what()).find("brief folder was not found"), std::string::npos);
        }
        // Given a folder, the build base serves and says so; revision 0 is named.
        const UpdatePlan plan = plan_update(fx.project, fx.brief_dir.string());
        ASSERT_FALSE(plan.warnings.empty());
        EXPECT_EQ(plan.warnings[0].rfind("history/brief_rev_000.json is missing: compared against", 0), 0u);
        ASSERT_EQ(plan.brief_changes.size(), 2u);
        EXPECT_EQ(plan.brief_changes[0].revision, 1);
        fs::remove(fx.project_dir / "Cell.build_base.json");
        try {
            plan_update(fx.project, fx.brief_dir.string());
            FAIL();
        } catch (const UpdateError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Revision 0 of the brief (history/brief_rev_000.json) and the project's build_base.json are both "
                      "missing -- nothing to compare against.");
        }
    }
    {  // A folder without brief.json fails even when nothing would change.
        UpdateFixture fx;
        fs::remove(fx.brief_dir / "brief.json");
        EXPECT_THROW(plan_update(fx.project), UpdateError);
    }
    {  // A brief of another schema.
        UpdateFixture fx;
        Json other = fx.rev2;
        other["schema"] = "something.else";
        write_json_file(fx.brief_dir / "brief.json", other);
        EXPECT_THROW(plan_update(fx.project), BriefError);
    }
    {  // A corrupt history file stops the plan; it does not fall back to the build base.
        UpdateFixture fx;
        test::write_file(fx.brief_dir / "history" / "brief_rev_001.json", "{broken");
        EXPECT_THROW(plan_update(fx.project), JsonParseError);
    }
    {  // Up to date: the project file is not even read.
        UpdateFixture fx;
        write_json_file(fx.brief_dir / "brief.json", fx.rev1);
        fs::remove(fx.project);
        const UpdatePlan plan = plan_update(fx.project);
        EXPECT_TRUE(plan.up_to_date());
        EXPECT_FALSE(plan.merged);
        EXPECT_THROW(apply_update(plan), UpdateError);
    }
    {  // Two routines sharing an id in the project are reported after the merge, planning goes on.
        UpdateFixture fx;
        Json p = read_json_file(fx.project);
        const Json shared = p["logic_routines"][1]["routine_id"];
        p["logic_routines"].back()["routine_id"] = shared;
        write_json_file(fx.project, p);
        const UpdatePlan plan = plan_update(fx.project);
        EXPECT_TRUE(update_has_line(plan.warnings, "logic_routines: duplicate routine_id [" + shared.dump() +
                                                "] after the merge -- check them in the Dev Tool."))
            << testing::PrintToString(plan.warnings);
        EXPECT_TRUE(plan.merged.has_value());
    }
    {  // A marker with a byte-order mark reads as no marker.
        UpdateFixture fx;
        const std::string marker = test::read_file(fx.project_dir / "brief_applied.json");
        test::write_file(fx.project_dir / "brief_applied.json", "\xEF\xBB\xBF" + marker);
        EXPECT_EQ(applied_info(fx.project), Json::object());
        test::write_file(fx.project_dir / "brief_applied.json", marker);
        EXPECT_EQ(applied_info(fx.project)["revision"], 1);
    }
    {  // Intermediate revisions: missing ones are skipped.
        UpdateFixture fx;
        Json rev3 = fx.rev2, rev4 = fx.rev2;
        rev3["revision"] = 3;
        rev4["revision"] = 4;
        write_json_file(fx.brief_dir / "history" / "brief_rev_002.json", fx.rev2);
        write_json_file(fx.brief_dir / "brief.json", rev4);
        const UpdatePlan plan = plan_update(fx.project);
        ASSERT_EQ(plan.brief_changes.size(), 2u);
        EXPECT_EQ(plan.brief_changes[0].revision, 2);
        EXPECT_EQ(plan.brief_changes[1].revision, 4);
    }
}

TEST(BriefUpdateApply, WritesBackupProjectBaseMarkerTodoAndNotes) {
    UpdateFixture fx;
    const std::string before = test::read_file(fx.project);
    const auto before_time = fs::last_write_time(fx.project);
    const std::string notes_before = test::read_file(fx.project_dir / "PROJECT_NOTES.md");
    const UpdatePlan plan = plan_update(fx.project);
    const auto stamp = test::local_time(2026, 3, 4, 5, 6, 7);
    const std::string backup = apply_update(plan, [&] { return stamp; });

    EXPECT_EQ(backup, fx.project + ".bak_update_rev1_20260304_050607");
    EXPECT_EQ(test::read_file(backup), before);
    EXPECT_EQ(fs::last_write_time(backup), before_time);

    EXPECT_EQ(layout(fx.project, 2), "ok\n");
    EXPECT_EQ(layout(fx.project_dir / "Cell.build_base.json", 1), "ok\n");
    EXPECT_EQ(layout(fx.project_dir / "brief_applied.json", 1), "ok\n");
    const Json written = read_json_file(fx.project);
    EXPECT_EQ(written["saved_by_devtool_version"], DEVTOOL_VERSION);
    EXPECT_EQ(read_json_file(fx.project_dir / "Cell.build_base.json"), *plan.new_build);
    const Json marker = read_json_file(fx.project_dir / "brief_applied.json");
    EXPECT_EQ(marker["revision"], 2);
    EXPECT_EQ(marker["built_by"], "Dev Tool: File > Update Project from Brief (from revision 1)");

    const Json items = project_todo::load(fx.project).value();
    std::size_t from_update = 0, from_import = 0;
    for (const Json& item : items) {
        if (item["source"] == "update rev 2") ++from_update;
        if (item["source"] == "import") ++from_import;
    }
    EXPECT_EQ(from_update, plan.new_todo.size());
    EXPECT_GT(from_import, 0u);

    const std::string notes = test::read_file(fx.project_dir / "PROJECT_NOTES.md");
    ASSERT_EQ(notes.rfind(notes_before, 0), 0u);
    const std::string entry = notes.substr(notes_before.size());
    EXPECT_EQ(entry.rfind("\n## Updated to brief revision 2 (2026-03-04 05:06)\n\n- ", 0), 0u) << entry;
    EXPECT_NE(entry.find("\nKept the project's version (changed in both):\n\n- tag " + fx.edited_tag), std::string::npos);

    // The written project is the next plan's theirs: nothing newer is left to apply.
    EXPECT_TRUE(plan_update(fx.project).up_to_date());
}

TEST(BriefUpdateApply, NothingToApplyWritesNothing) {
    test::TempDir tmp;
    const std::string project = (tmp / "Mixer.hmi").string();
    test::write_file(project, "{}");
    const UpdatePlan plan(project, tmp.path().string(), 1, 2);  // newer, but no merged project
    try {
        apply_update(plan);
        FAIL();
    } catch (const UpdateError& e) {
        EXPECT_STREQ(e.what(), "Nothing to apply.");
    }
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(tmp.path())) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

TEST(BriefUpdateApply, FailedWriteNamesTheBackup) {
    UpdateFixture fx;
    const UpdatePlan plan = plan_update(fx.project);
    // A folder where the build base goes: the project is already written, the backup is named.
    fs::remove(fx.project_dir / "Cell.build_base.json");
    fs::create_directories(fx.project_dir / "Cell.build_base.json");
    try {
        apply_update(plan);
        FAIL();
    } catch (const JsonFileError& e) {
        EXPECT_NE(std::string(e.what()).find(".bak_update_rev1_"), std::string::npos) << e.what();
    }
    // The project file was replaced whole, never left half written.
    EXPECT_EQ(layout(fx.project, 2), "ok\n");
}

// The side files an update writes beside the project carry names it fixes: whatever was planted
// under one (a link to a file or a folder, a dangling link, a pipe, a read-only file) is never
// written through, never blocks the update, and a refusal of the notes comes before anything is
// written.
TEST(BriefUpdateApply, SideFilesAreNeverWrittenThroughWhatWasPlantedUnderTheirNames) {
    UpdateFixture fx;
    for (const char* name : {"PROJECT_NOTES.md", "brief_applied.json", "Cell.build_base.json"}) {
        const std::vector<std::string> faults = test::check_planted_name(name, [&](const fs::path& dir) {
            for (const auto& e : fs::directory_iterator(fx.project_dir))
                if (e.path().filename() != name) fs::copy(e.path(), dir / e.path().filename(), fs::copy_options::recursive);
            const std::string project = (dir / "Cell.hmi").string();
            const std::string before = test::read_file(project);
            try {
                apply_update(plan_update(project));
            } catch (const JsonFileError&) {
                // Refused: a refused notes file leaves the project as it was.
                if (std::string(name) == "PROJECT_NOTES.md" && test::read_file(project) != before) std::abort();
            } catch (const std::exception&) {
            }
        });
        EXPECT_TRUE(faults.empty()) << name << ": " << (faults.empty() ? "" : faults.front());
    }
}

// An entry goes in whole: a notes file that cannot take it (a full disk, here a file size limit)
// is left as it was, and the failure names the backup.
TEST(BriefUpdateApply, ANotesEntryThatCannotBeWrittenWholeLeavesTheNotesAsTheyWere) {
    UpdateFixture fx;
    const fs::path notes = fx.project_dir / "PROJECT_NOTES.md";
    // Notes far larger than any other file the update writes, so that the size limit below
    // stops the entry alone.
    test::write_file(notes, test::read_file(notes) + std::string(16 << 20, 'n') + "\n");
    const std::string notes_before = test::read_file(notes);
    const UpdatePlan plan = plan_update(fx.project);
    const test::BoundedResult r = test::run_bounded(
        [&] {
            // Past this size a write fails (SIGXFSZ ignored): the entry's first bytes may land.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(fs::file_size(notes) + 8), static_cast<rlim_t>(fs::file_size(notes) + 8)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                apply_update(plan);
                return std::string("written");
            } catch (const JsonFileError& e) {
                return std::string(e.what());
            }
        },
        512, 20);
    ASSERT_TRUE(r.finished) << r.failure;
    EXPECT_NE(r.text.find("Cannot append to " + notes.string()), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(".bak_update_rev1_"), std::string::npos) << r.text;
    EXPECT_EQ(test::read_file(notes), notes_before);
}

// The side files an update rewrites are the build's own names: a link under one of them is
// refused before anything is written, and neither the link nor the file it names changes.
TEST(BriefUpdateApply, SideFilesThatAreLinksAreRefusedBeforeAnyWrite) {
    for (const char* side : {"brief_applied.json", "PROJECT_NOTES.md", "Cell.build_base.json"}) {
        UpdateFixture fx;
        test::TempDir outside;
        const fs::path target = outside / "elsewhere.txt";
        test::write_file(target.string(), "not the project's\n");
        // Planted between the plan and its applying.
        const UpdatePlan plan = plan_update(fx.project);
        const fs::path link = fx.project_dir / side;
        fs::remove(link);
        fs::create_symlink(target, link);
        const std::string before = test::read_file(fx.project);
        try {
            apply_update(plan);
            ADD_FAILURE() << side << " was written through its link";
        } catch (const JsonFileError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write " + link.string() +
                                                 ": it is a symbolic link, which a file of this name never is")
                << side;
        }
        EXPECT_EQ(test::read_file(target.string()), "not the project's\n") << side;
        EXPECT_TRUE(fs::is_symlink(link)) << side;
        EXPECT_EQ(test::read_file(fx.project), before) << side;
    }
    // Without links the notes grow by the update's entry, as before.
    UpdateFixture fx;
    const std::string notes_before = test::read_file(fx.project_dir / "PROJECT_NOTES.md");
    apply_update(plan_update(fx.project));
    const std::string notes = test::read_file(fx.project_dir / "PROJECT_NOTES.md");
    EXPECT_EQ(notes.rfind(notes_before + "\n## Updated to brief revision 2", 0), 0u);
}

}  // namespace
