// The recovery file of work kept when the studio was ended from outside: where it goes, what the
// next start's question does with each answer, and that it goes once the work is saved.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSpinBox>

#include "core/app_paths.h"
#include "hmi/canvas/grid_dialog.h"
#include "hmi/canvas/screen_settings_dialog.h"
#include "hmi/project/project_test_support.h"

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

struct ProjectRecovery : IsolatedSettings {
    fs::path file;
    std::unique_ptr<MainWindow> w;

    void SetUp() override {
        IsolatedSettings::SetUp();
        file = dir / "plant.hmi";
        ProjectState state = blank_project_state(nullptr, Json::array());
        state.screens[0]["name"] = "Saved";
        write_json_file(file, project_to_document(state));
    }
    void TearDown() override {
        w.reset();
        IsolatedSettings::TearDown();
    }
    void new_studio() {
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir / "root";
        w->_data.side_file_fallback_dir = dir / "fallback";
        w->show();
    }
    // A studio with plant.hmi open and the unsaved change of the screen's name to `name` (a name
    // the file does not hold), ended from outside.
    fs::path ended_with_work(const std::string& name = "Kept") {
        new_studio();
        w->_files.open_project_path(file.string());
        w->_project.screens[0]["name"] = name;
        w->mark_unsaved();
        const auto kept = w->_files.write_recovery();
        EXPECT_TRUE(kept.has_value());
        w.reset();
        return kept.value_or(fs::path());
    }
};

TEST_F(ProjectRecovery, EachAnswerOfTheNextStartAndTheSaveThatEndsIt) {
    const fs::path kept = ended_with_work();
    EXPECT_EQ(kept, dir / "plant_recovery.hmi");
    EXPECT_EQ(read_json_file(file)["screens"][0]["name"], "Saved");

    // Keep for Later: nothing opens, the file stays and is asked about again.
    new_studio();
    SeenDialog seen;
    {
        auto later = answer_box_text("Keep for Later", &seen);
        w->_files.offer_recovery({file.string()});
    }
    EXPECT_EQ(to_std(seen.title), "Recover Unsaved Work");
    EXPECT_TRUE(seen.text.contains(to_qstring(file.string()))) << to_std(seen.text);
    EXPECT_FALSE(w->current_file().has_value());
    EXPECT_TRUE(fs::exists(kept));

    // Open: the kept work is the project's unsaved state; the file is untouched until a save,
    // which ends the recovery file.
    {
        auto open = answer_box_text("Open", &seen);
        w->_files.offer_recovery({file.string()});
    }
    EXPECT_EQ(w->current_file(), std::optional<std::string>(fs::absolute(file).string()));
    EXPECT_EQ(json_text(w->_project.screens[0], "name"), "Kept");
    EXPECT_TRUE(w->_unsaved);
    EXPECT_TRUE(w->windowTitle().startsWith("*"));
    EXPECT_EQ(read_json_file(file)["screens"][0]["name"], "Saved");
    EXPECT_TRUE(fs::exists(kept));
    w->_files.on_save();
    EXPECT_EQ(read_json_file(file)["screens"][0]["name"], "Kept");
    EXPECT_FALSE(fs::exists(kept));

    // Discard: the kept work is deleted, the open project stays as it was.
    const fs::path again = ended_with_work("Kept again");
    new_studio();
    {
        auto discard = answer_box_text("Discard", &seen);
        w->_files.offer_recovery({file.string()});
    }
    EXPECT_FALSE(fs::exists(again));
    EXPECT_FALSE(w->current_file().has_value());
}

// A start on another project while plant.hmi has kept work: that project opens and nothing takes
// its place; plant.hmi's work stays kept and is offered when plant.hmi is opened, and the work
// kept of the project being opened is the one offered.
TEST_F(ProjectRecovery, OnlyTheKeptWorkOfTheProjectBeingOpenedIsOfferedTheRestStaysKept) {
    const fs::path kept = ended_with_work();
    const fs::path other = dir / "line2.hmi";
    ProjectState state = blank_project_state(nullptr, Json::array());
    state.screens[0]["name"] = "Line 2";
    write_json_file(other, project_to_document(state));

    new_studio();
    w->_files.open_project_path(other.string());
    const std::vector<std::string> recent = load_recent_projects();
    ASSERT_NE(std::find(recent.begin(), recent.end(), file.string()), recent.end());
    SeenDialog seen;
    {
        auto open = answer_box_text("Open", &seen);
        // As a start on line2.hmi asks, plant.hmi among the recent projects.
        w->_files.offer_recovery_at_start(other.string());
        QApplication::processEvents();
    }
    EXPECT_FALSE(seen.seen) << to_std(seen.title) << ": " << to_std(seen.text);
    EXPECT_EQ(w->current_file(), std::optional<std::string>(other.string()));
    EXPECT_EQ(json_text(w->_project.screens[0], "name"), "Line 2");
    EXPECT_FALSE(w->_unsaved);
    EXPECT_TRUE(fs::exists(kept));

    // plant.hmi opened from the recent list: its kept work is offered, and Open brings it back.
    {
        auto open = answer_box_text("Open", &seen);
        w->_files.on_open_recent(file.string());
    }
    EXPECT_TRUE(seen.seen);
    EXPECT_EQ(to_std(seen.title), "Recover Unsaved Work");
    EXPECT_TRUE(seen.text.contains(to_qstring(file.string()))) << to_std(seen.text);
    EXPECT_EQ(json_text(w->_project.screens[0], "name"), "Kept");
    EXPECT_TRUE(w->_unsaved);
    w.reset();

    // Both projects with kept work: the start on line2.hmi offers line2.hmi's own.
    const fs::path plant_kept = ended_with_work("Kept once more");
    new_studio();
    w->_files.open_project_path(other.string());
    w->_project.screens[0]["name"] = "Line 2 kept";
    w->mark_unsaved();
    const std::optional<fs::path> other_kept = w->_files.write_recovery();
    ASSERT_TRUE(other_kept.has_value());
    w.reset();
    new_studio();
    w->_files.open_project_path(other.string());
    seen = {};
    {
        auto open = answer_box_text("Open", &seen);
        w->_files.offer_recovery_at_start(other.string());
    }
    EXPECT_TRUE(seen.text.contains(to_qstring(other.string()))) << to_std(seen.text);
    EXPECT_FALSE(seen.text.contains(to_qstring(file.string()))) << to_std(seen.text);
    EXPECT_EQ(json_text(w->_project.screens[0], "name"), "Line 2 kept");
    EXPECT_TRUE(fs::exists(plant_kept));
}

TEST_F(ProjectRecovery, AnUntitledProjectsWorkGoesToThePerUserFolderAndNothingUnsavedWritesNothing) {
    new_studio();
    EXPECT_FALSE(w->_files.write_recovery().has_value());  // nothing unsaved
    w->_project.screens[0]["name"] = "Never saved";
    w->mark_unsaved();
    const auto kept = w->_files.write_recovery();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->parent_path(), app_data_dir() / "Recovery");
    const Json doc = read_json_file(*kept);
    EXPECT_EQ(doc["recovery_of"], "");
    EXPECT_EQ(doc["screens"][0]["name"], "Never saved");
    w.reset();

    // Found without a project named, opened untitled and unsaved.
    new_studio();
    SeenDialog seen;
    {
        auto open = answer_box_text("Open", &seen);
        w->_files.offer_recovery({});
    }
    EXPECT_TRUE(seen.text.contains("a project that was never saved")) << to_std(seen.text);
    EXPECT_FALSE(w->current_file().has_value());
    EXPECT_EQ(json_text(w->_project.screens[0], "name"), "Never saved");
    EXPECT_TRUE(w->_unsaved);

    // The runtime never keeps work.
    w->_runtime_mode = true;
    EXPECT_FALSE(w->_files.write_recovery().has_value());
}


// What may sit under the project's recovery name, and the project's own mode: the work is
// written as the program's other side files are (never through a link, never into a special
// file), falls back to the per-user folder, and the copy keeps the project file's mode.
TEST_F(ProjectRecovery, WhatSitsUnderTheRecoveryNameNeverTakesTheWork) {
    const fs::path beside = dir / "plant_recovery.hmi";
    const fs::path victim = dir / "elsewhere" / "victim.txt";
    struct Row {
        const char* what;
        std::function<void()> plant;
        bool beside_project;  // the work goes beside the project (else to the per-user folder)
        fs::perms project_mode;
    };
    const std::vector<Row> rows = {
        {"nothing there", [] {}, true, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read},
        {"a 0600 project (it may hold a password)", [] {}, true, fs::perms::owner_read | fs::perms::owner_write},
        {"a link to a file in another folder",
         [&] {
             fs::create_directories(victim.parent_path());
             write_file(victim, "not the studio's");
             fs::create_symlink(victim, beside);
         },
         false, fs::perms::owner_read | fs::perms::owner_write},
        {"a dangling link", [&] { fs::create_symlink(dir / "nowhere" / "x.hmi", beside); }, false,
         fs::perms::owner_read | fs::perms::owner_write},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(beside.c_str(), 0600), 0); }, false,
         fs::perms::owner_read | fs::perms::owner_write},
        {"a folder", [&] { fs::create_directories(beside / "inside"); }, false,
         fs::perms::owner_read | fs::perms::owner_write},
    };
    for (const Row& row : rows) {
        std::error_code ec;
        fs::remove_all(beside, ec);
        fs::remove_all(victim.parent_path(), ec);
        fs::remove_all(app_data_dir() / "Recovery", ec);
        row.plant();
        fs::permissions(file, row.project_mode, fs::perm_options::replace);
        new_studio();
        w->_files.open_project_path(file.string());
        w->_project.screens[0]["name"] = "Kept";
        w->mark_unsaved();
        std::optional<fs::path> kept;
        EXPECT_NO_THROW(kept = w->_files.write_recovery()) << row.what;
        ASSERT_TRUE(kept.has_value()) << row.what;
        EXPECT_EQ(*kept == beside, row.beside_project) << row.what << ": " << *kept;
        if (!row.beside_project) {
            EXPECT_EQ(kept->parent_path(), app_data_dir() / "Recovery") << row.what;
        }
        EXPECT_FALSE(fs::is_symlink(*kept)) << row.what;
        EXPECT_EQ(read_json_file(*kept)["screens"][0]["name"], "Kept") << row.what;
        EXPECT_EQ(fs::status(*kept).permissions(), row.project_mode) << row.what;
        // What was planted is as it was.
        if (fs::exists(victim)) {
            EXPECT_EQ(read_file(victim), "not the studio's") << row.what;
        }
        if (!row.beside_project) {
            const auto st = fs::symlink_status(beside);
            EXPECT_NE(st.type(), fs::file_type::regular) << row.what;
        }
        // The next start offers the work where it went.
        w.reset();
        new_studio();
        SeenDialog seen;
        {
            auto open = answer_box_text("Open", &seen);
            w->_files.offer_recovery({file.string()});
        }
        EXPECT_TRUE(seen.text.contains(to_qstring(kept->string()))) << row.what << to_std(seen.text);
        EXPECT_EQ(json_text(w->_project.screens[0], "name"), "Kept") << row.what;
        w.reset();
        fs::remove(*kept, ec);
    }
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// A project folder that can no longer take files (here it is gone): the work goes to the
// per-user Recovery folder, not to the side-file folder of the data folder.
TEST_F(ProjectRecovery, AProjectFolderThatCannotTakeTheFileSendsTheWorkToTheRecoveryFolder) {
    const fs::path sub = dir / "gone";
    fs::create_directories(sub);
    const fs::path project = sub / "plant.hmi";
    fs::copy_file(file, project);
    new_studio();
    w->_files.open_project_path(project.string());
    w->_project.screens[0]["name"] = "Kept";
    w->mark_unsaved();
    fs::remove_all(sub);
    std::optional<fs::path> kept;
    EXPECT_NO_THROW(kept = w->_files.write_recovery());
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->parent_path(), app_data_dir() / "Recovery") << *kept;
    EXPECT_EQ(read_json_file(*kept)["screens"][0]["name"], "Kept");
    w.reset();
    std::error_code ec;
    fs::remove(*kept, ec);
}

// The studio's own recovery file, replaced by a link meanwhile: the next write of the work does
// not follow it either.
TEST_F(ProjectRecovery, ALinkPlantedOverTheStudiosOwnRecoveryFileIsNotFollowed) {
    const fs::path kept = ended_with_work();
    new_studio();
    {
        SeenDialog seen;
        auto open = answer_box_text("Open", &seen);
        w->_files.offer_recovery({file.string()});
    }
    ASSERT_EQ(w->_files.recovery_file, std::optional<fs::path>(kept));
    const fs::path victim = dir / "elsewhere" / "victim.txt";
    write_file(victim, "not the studio's");
    fs::remove(kept);
    fs::create_symlink(victim, kept);
    w->_project.screens[0]["name"] = "Again";
    const auto again = w->_files.write_recovery();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(read_file(victim), "not the studio's");
    EXPECT_TRUE(fs::is_symlink(kept));
    EXPECT_EQ(again->parent_path(), app_data_dir() / "Recovery");
    EXPECT_EQ(read_json_file(*again)["screens"][0]["name"], "Again");
}

// A recovery file is offered only when this user wrote it for that project: another owner's
// file, or one beside the project that names another project, is never offered (its Open and
// Save would put someone else's content over the project).
TEST_F(ProjectRecovery, WorkThatOthersKeptOrThatNamesAnotherProjectIsNeverOffered) {
    const fs::path beside = dir / "plant_recovery.hmi";
    const fs::path elsewhere = dir / "elsewhere.hmi";
    ProjectState state = blank_project_state(nullptr, Json::array());
    state.screens[0]["name"] = "Planted";
    Json planted = project_to_document(state);

    struct Row {
        const char* what;
        fs::path where;
        std::string recovery_of;
        bool other_owner;
    };
    const std::vector<Row> rows = {
        {"beside the project, naming another project", beside, fs::absolute(elsewhere).string(), false},
        {"beside the project, of another owner", beside, fs::absolute(file).string(), true},
        {"in the per-user folder, of another owner", app_data_dir() / "Recovery" / "x_recovery.hmi",
         fs::absolute(file).string(), true},
    };
    for (const Row& row : rows) {
        // Giving a file to another owner takes root, as CI runs.
        if (row.other_owner && ::geteuid() != 0) continue;
        planted["recovery_of"] = row.recovery_of;
        fs::create_directories(row.where.parent_path());
        write_json_file(row.where, planted);
        if (row.other_owner) {
            ASSERT_EQ(::chown(row.where.c_str(), 65534, 65534), 0) << row.what;  // nobody
        }
        new_studio();
        SeenDialog seen;
        {
            auto open = answer_box_text("Open", &seen);
            w->_files.offer_recovery({file.string()});
            QApplication::processEvents();
        }
        EXPECT_FALSE(seen.seen) << row.what << ": " << to_std(seen.text);
        EXPECT_FALSE(w->current_file().has_value()) << row.what;
        EXPECT_NE(json_text(w->_project.screens[0], "name"), "Planted") << row.what;
        // Nor is it written over: the studio's own work of this project goes elsewhere.
        w->_files.open_project_path(file.string());
        w->_project.screens[0]["name"] = "Mine";
        w->mark_unsaved();
        const auto kept = w->_files.write_recovery();
        ASSERT_TRUE(kept.has_value()) << row.what;
        EXPECT_NE(*kept, row.where) << row.what;
        EXPECT_EQ(read_json_file(row.where)["screens"][0]["name"], "Planted") << row.what;
        EXPECT_EQ(read_json_file(file)["screens"][0]["name"], "Saved") << row.what;
        w.reset();
        fs::remove(row.where);
        fs::remove(*kept);
    }
}

// Answers every "Recover Unsaved Work" of one start with Keep for Later; how many were asked.
int keep_all_for_later(MainWindow& w, const std::string& project) {
    int offered = 0;
    QTimer answering;
    answering.setInterval(10);
    QObject::connect(&answering, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && !box->property("seen").toBool()) {
                box->setProperty("seen", true);
                ++offered;
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == "Keep for Later") b->click();
            }
    });
    answering.start();
    w._files.offer_recovery({project});
    return offered;
}

// Keep for Later, then the same project edited and ended again, twice: the work the user asked
// to be offered again is never written over; every kept piece is offered at the next start.
// Work that the project file already holds is no lost work. The write on a signal keeps nothing
// when the unsaved project equals its file (a Screen Settings OK that changed nothing fills in
// keys another writer left out and marks it unsaved), and
// the next start neither offers nor keeps a kept copy that equals the file as it is now; a copy
// that differs by one value is kept and offered.
TEST_F(ProjectRecovery, WorkTheProjectFileHoldsAlreadyIsNeitherKeptNorOffered) {
    // The write: a settings window OK'd with or without a change, then the signal's write.
    struct Settings {
        const char* name;
        std::function<void(MainWindow&, bool change)> ok;
        bool marks_unchanged;  // its OK marks this project unsaved even when nothing was changed
    };
    const std::vector<Settings> settings = {
        {"Grid",
         [](MainWindow& m, bool change) {
             m._zone_grid.dialog_runner = [change](GridDialog& d) {
                 if (change)
                     for (QSpinBox* sb : d.findChildren<QSpinBox*>())
                         if (sb->isEnabled() && sb->value() < sb->maximum()) {
                             sb->setValue(sb->value() + 1);
                             break;
                         }
                 return int(QDialog::Accepted);
             };
             m._shell.act_grid_cfg->trigger();
         },
         false},
        // It writes every screen's groups, master and background, there or not before.
        {"Screen Settings",
         [](MainWindow& m, bool change) {
             m._screen_files.screen_settings_runner = [change](QDialog& d) {
                 if (change) static_cast<ScreenSettingsDialog&>(d)._nav_edit->setText(QStringLiteral("HMI.Screen"));
                 return int(QDialog::Accepted);
             };
             m._shell.act_screens->trigger();
         },
         true},
    };
    // A second screen as another writer may leave it: no groups, no master, no canvas.
    Json two_screens = read_json_file(file);
    two_screens["screens"].push_back(Json{{"screen_id", 2}, {"name", "Second"}});
    write_json_file(file, two_screens);
    for (const Settings& s : settings)
        for (const bool changed : {false, true}) {
            const std::string what = std::string(s.name) + (changed ? " OK with a change" : " OK that changed nothing");
            new_studio();
            w->_files.open_project_path(file.string());
            // The file as the studio writes it (a file of another writer may hold less).
            w->_files.on_save();
            ASSERT_FALSE(w->_unsaved) << what;
            s.ok(*w, changed);
            EXPECT_EQ(w->_unsaved, changed || s.marks_unchanged) << what << ": the OK marks the project unsaved or not";
            const auto kept = w->_files.write_recovery();
            EXPECT_EQ(kept.has_value(), changed) << what;
            EXPECT_EQ(fs::exists(dir / "plant_recovery.hmi"), changed) << what;
            w.reset();
            fs::remove(dir / "plant_recovery.hmi");
        }
    // The offer: a kept copy written as the studio writes one, equal to the file or one value off.
    for (const char* copy_of : {"equal", "screen keys", "one value off"}) {
        const bool differs = std::string(copy_of) == "one value off";
        const std::string what = std::string("a copy: ") + copy_of;
        Json copy = read_json_file(file);
        if (differs) copy["screens"][0]["name"] = "Kept";
        // The keys a Screen Settings OK adds, at the values their absence reads as.
        if (std::string(copy_of) == "screen keys")
            for (Json& screen : copy["screens"]) {
                screen["allowed_groups"] = Json::array();
                screen["master_id"] = nullptr;
                if (!screen.contains("canvas")) screen["canvas"] = Json::object();
                if (!screen["canvas"].contains("background_color")) screen["canvas"]["background_color"] = "#ffffff";
            }
        copy["recovery_of"] = fs::absolute(file).lexically_normal().string();
        const fs::path kept = dir / "plant_recovery.hmi";
        write_json_file(kept, copy);
        new_studio();
        SeenDialog seen;
        {
            auto later = answer_box_text("Keep for Later", &seen);
            w->_files.offer_recovery({file.string()});
        }
        EXPECT_EQ(seen.seen, differs) << what << ": " << to_std(seen.title);
        EXPECT_EQ(fs::exists(kept), differs) << what;
        w.reset();
        fs::remove(kept);
    }
}

TEST_F(ProjectRecovery, KeepForLaterTwiceKeepsAllThreeAndOffersEach) {
    std::vector<fs::path> kept{ended_with_work()};
    for (const char* name : {"Second", "Third"}) {
        new_studio();
        EXPECT_EQ(keep_all_for_later(*w, file.string()), static_cast<int>(kept.size())) << name;
        w->_files.open_project_path(file.string());
        w->_project.screens[0]["name"] = name;
        w->mark_unsaved();
        const auto again = w->_files.write_recovery();
        ASSERT_TRUE(again.has_value()) << name;
        for (const fs::path& k : kept) EXPECT_NE(*again, k) << name;
        kept.push_back(*again);
        w.reset();
    }
    const std::vector<std::string> names = {"Kept", "Second", "Third"};
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(read_json_file(kept[i])["screens"][0]["name"], names[i]) << kept[i];
    new_studio();
    EXPECT_EQ(keep_all_for_later(*w, file.string()), 3);
    for (const fs::path& k : kept) EXPECT_TRUE(fs::exists(k)) << k;
}

}  // namespace
