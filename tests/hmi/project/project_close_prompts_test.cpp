// Every answer of every question asked before unsaved work goes (File > Exit, the window's close,
// Open of another project, New), with the project file changed on disk by another program and
// not: no answer loses the studio's work without saying so.
#include <gtest/gtest.h>

#include <QAction>

#include "hmi/project/project_test_support.h"

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

// Drives a real main window through exit, window close, Open and New with an unsaved change, and
// answers the boxes that come up by the title and button a table names. A fixture first writes the
// project file, opens it, changes the first screen's name and, if asked, overwrites the file
// behind the window's back. The screen name marks whose work is where: afterwards it is read from
// the project file, from the other file and from a window still open. The answering helpers are
// set up before the command is triggered, since the dialogs appear while it runs.
enum class Exit { Action, Window };

struct ProjectClosePrompts : IsolatedSettings {
    fs::path file, other;

    void SetUp() override {
        IsolatedSettings::SetUp();
        file = dir / "P.hmi";
        other = dir / "Other.hmi";
    }

    // A blank project whose first screen carries the given name; that name is the single thing
    // name_in reads back, so it tells whose version a file holds.
    void write_named(const fs::path& f, const std::string& name) {
        ProjectState state = blank_project_state(nullptr, Json::array());
        state.screens[0]["name"] = name;
        write_json_file(f, project_to_document(state));
    }
    // A missing file reads as "(none)", so a table row can also require that no file was written.
    // The error_code form of exists keeps a file system error from throwing; it then counts as
    // missing too.
    static std::string name_in(const fs::path& f) {
        std::error_code ec;
        return fs::exists(f, ec) ? read_json_file(f)["screens"][0]["name"].get<std::string>() : std::string("(none)");
    }

    // The studio with P.hmi open and the unsaved change "Mine"; another program then wrote
    // "Theirs" over the file when `changed_on_disk`.
    std::unique_ptr<MainWindow> studio(bool titled, bool changed_on_disk) {
        // Every call puts both files back to a known state, so what one row saved cannot reach the
        // next. An untitled studio leaves P.hmi unopened, which is why its rows expect "Original"
        // there.
        write_named(file, "Original");
        fs::remove(other);
        auto w = std::make_unique<MainWindow>();
        w->_root_dir = dir / "root";
        if (titled) w->_files.open_project_path(file.string());
        // The window has to be shown: close() reads a refused exit from the window still being
        // visible.
        w->show();
        w->_project.screens[0]["name"] = "Mine";
        w->mark_unsaved();
        // Written after the open, so that the studio has read "Original" first. The new name has
        // another length, so the file's size differs even if both writes get the same timestamp.
        if (changed_on_disk) write_named(file, "Theirs, a longer name");
        return w;
    }

    // Triggering an action returns nothing, so its outcome is read from the window's visibility;
    // QWidget::close itself returns whether the close was accepted.
    static bool close(MainWindow& w, Exit how) {
        if (how == Exit::Action) {
            w._shell.act_exit->trigger();
            return !w.isVisible();
        }
        return w.close();
    }
};

// One scripted reply. The path has three cases: a file to choose, "" for a file dialog that is
// cancelled, and "-" for an answer after which no file dialog may appear.
struct Answer {
    const char* box;     // title of the box to answer, empty: no box expected
    const char* button;  // its button
    std::string path;    // the file dialog after it: a path, "" to cancel, "-" for none
};

TEST_F(ProjectClosePrompts, EveryAnswerAtExitKeepsTheWorkOrSaysWhereItWent) {
    // The last two fields matter just for rows where the window stays open; rows that close leave
    // studio_after empty and it is not compared.
    struct Row {
        const char* what;
        bool titled, changed_on_disk;
        Answer answer;
        bool closes;
        std::string file_after, other_after, studio_after;
        bool unsaved_after;
    };
    const std::string other_path = (dir / "Other.hmi").string();
    const std::vector<Row> rows = {
        {"titled, file unchanged: autosaved", true, false, {"", "", "-"}, true, "Mine", "(none)", "", false},
        {"keep mine", true, true, {"Project Changed on Disk", "Keep Mine", "-"}, true, "Mine", "(none)", "", false},
        {"reload theirs: open on theirs", true, true, {"Project Changed on Disk", "Reload Theirs", "-"}, false,
         "Theirs, a longer name", "(none)", "Theirs, a longer name", false},
        {"save as", true, true, {"Project Changed on Disk", "Save As\u2026", other_path}, true, "Theirs, a longer name",
         "Mine", "", false},
        {"save as, dialog cancelled", true, true, {"Project Changed on Disk", "Save As\u2026", ""}, false,
         "Theirs, a longer name", "(none)", "Mine", true},
        {"cancel", true, true, {"Project Changed on Disk", "Cancel", "-"}, false, "Theirs, a longer name", "(none)",
         "Mine", true},
        {"untitled: save", false, false, {"Unsaved changes", "Save", other_path}, true, "Original", "Mine", "", false},
        {"untitled: save, dialog cancelled", false, false, {"Unsaved changes", "Save", ""}, false, "Original", "(none)",
         "Mine", true},
        {"untitled: discard", false, false, {"Unsaved changes", "Discard", "-"}, true, "Original", "(none)", "", false},
        {"untitled: cancel", false, false, {"Unsaved changes", "Cancel", "-"}, false, "Original", "(none)", "Mine", true},
    };
    for (const Exit how : {Exit::Action, Exit::Window})
        for (const Row& row : rows) {
            const std::string what = std::string(how == Exit::Action ? "File > Exit, " : "window close, ") + row.what;
            auto w = studio(row.titled, row.changed_on_disk);
            // A fresh record for each row. Its title stays empty when no box appears, which is
            // what the autosave row's empty box title is compared with.
            SeenDialog seen, file_seen;
            auto box = answer_box_text(QString::fromUtf8(row.answer.button), &seen);
            std::unique_ptr<NextDialog<QFileDialog>> dialog;
            // Set up just for rows that expect a file dialog; the check of file_seen below then
            // holds both ways for "-" and for a path.
            if (row.answer.path != "-") dialog = answer_file_dialog(row.answer.path, &file_seen);
            EXPECT_EQ(close(*w, how), row.closes) << what;
            EXPECT_EQ(to_std(seen.title), row.answer.box) << what;
            EXPECT_EQ(file_seen.seen, row.answer.path != "-") << what;
            EXPECT_EQ(name_in(file), row.file_after) << what;
            EXPECT_EQ(name_in(other), row.other_after) << what;
            if (!row.closes) {
                EXPECT_TRUE(w->isVisible()) << what;
                EXPECT_EQ(json_text(w->_project.screens[0], "name"), row.studio_after) << what;
                EXPECT_EQ(w->_unsaved, row.unsaved_after) << what;
            }
        }
}

TEST_F(ProjectClosePrompts, OpenAndNewDropTheWorkOnlyWhenTheUserSaysSo) {
    enum class Command { Open, New };
    // Two commands, two file states and two answers give eight runs, each with its own window.
    for (const Command command : {Command::Open, Command::New})
        for (const bool changed_on_disk : {false, true})
            for (const bool discard : {true, false}) {
                const std::string what = std::string(command == Command::Open ? "Open" : "New") +
                                         (changed_on_disk ? ", file changed on disk" : "") +
                                         (discard ? ", discard" : ", keep");
                write_named(other, "Another project");
                auto w = studio(true, changed_on_disk);
                // Written after studio(), which removes this file; without it Open would have no
                // project to read.
                write_named(other, "Another project");
                const std::string file_before = name_in(file);
                SeenDialog seen, file_seen;
                auto box = answer_box(discard ? QMessageBox::Yes : QMessageBox::No, &seen);
                std::unique_ptr<NextDialog<QFileDialog>> dialog;
                if (command == Command::Open) {
                    dialog = answer_file_dialog(other.string(), &file_seen);
                    w->_shell.act_open->trigger();
                } else {
                    // Replaces the panel model question with an empty choice, so New needs no
                    // further answer and goes on to a blank project.
                    w->_files.panel_model_picker = [] { return std::optional<Json>(); };
                    w->_shell.act_new->trigger();
                }
                EXPECT_EQ(to_std(seen.title), "Unsaved changes") << what;
                EXPECT_EQ(to_std(seen.text), "Discard unsaved changes?") << what;
                // Neither command writes the project file, whatever the answer.
                EXPECT_EQ(name_in(file), file_before) << what;
                // Keeping leaves "Mine" whichever the command. Discarding gives the opened file's
                // name for Open, or the blank project's "Screen 1" for New.
                const std::string expected =
                    !discard ? "Mine" : command == Command::Open ? "Another project" : "Screen 1";
                EXPECT_EQ(json_text(w->_project.screens[0], "name"), expected) << what;
                EXPECT_EQ(w->_unsaved, !discard) << what;
            }
}

}  // namespace
