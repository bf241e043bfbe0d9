// File > New Project from Brief, Project Brief Builder and Update Project from Brief as the main
// window runs them: what is asked first, which service runs, and what is read back afterwards.
#include <QAction>
#include <QClipboard>
#include <QStatusBar>
#include <QFileDialog>
#include <QMessageBox>

#include <filesystem>

#include "core/json_codec.h"
#include "builder/brief/brief_build_fixture.h"
#include "builder/brief/brief_update_fixture.h"
#include "hmi/brief_import/dialog.h"
#include "hmi/brief_import/update_dialog.h"
#include "hmi/main_window/main_window.h"
#include "hmi/project/project_test_support.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "logic/model/project_todo.h"
#include "main_window_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

namespace fs = std::filesystem;

// Answers each message box that comes up with the next button, in order, and keeps its text.
class BoxAnswers {
public:
    explicit BoxAnswers(std::vector<QMessageBox::StandardButton> buttons) : _buttons(std::move(buttons)) {
        // A modal box blocks the test inside its own event loop, where this timer still fires.
        // That is why the object has to exist before the command that raises the box is triggered.
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            // Other modal dialogs fail the cast and are left alone, so this can run next to a
            // NextDialog that handles them.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->property("answered").toBool()) return;
            // A box can still be the active one at the next tick. The mark keeps its text from
            // being stored twice and the following answer from being spent on it.
            box->setProperty("answered", true);
            texts.push_back(box->text());
            // The text is already stored, so the first box has size 1 and takes _buttons[0]. With
            // two answers a third box gets none and is rejected, as is a box that lacks the wanted
            // button, so the test does not hang on it.
            QAbstractButton* b = texts.size() <= _buttons.size() ? box->button(_buttons[texts.size() - 1]) : nullptr;
            if (b) b->click();
            else box->reject();
        });
        _timer.start();
    }
    // Holds one entry per box seen, including those rejected for want of an answer, so its size
    // tells how many boxes came up.
    std::vector<QString> texts;

private:
    std::vector<QMessageBox::StandardButton> _buttons;
    QTimer _timer;
};

struct BriefMenuCommands : RunnableWindow {
    // Looks in the project held by the window, not in the file on disk.
    bool has_tag(const std::string& name) const {
        for (const Json& t : w->_project.tags)
            if (t.value("name", "") == name) return true;
        return false;
    }
};

TEST_F(BriefMenuCommands, TheThreeEntriesAreEnabled) {
    EXPECT_TRUE(w->_shell.act_new_from_brief->isEnabled());
    EXPECT_TRUE(w->_shell.act_brief_builder->isEnabled());
    EXPECT_TRUE(w->_shell.act_update_from_brief->isEnabled());
}

TEST_F(BriefMenuCommands, NewFromBriefAsksToDiscardThenOpensTheCreatedProject) {
    const fs::path brief_dir = dir / "Line_4_Brief";
    fs::create_directories(brief_dir);
    fs::copy_file(brief_test::build_folder("build_full") + "/brief.json", brief_dir / "brief.json");

    w->_project.tags.push_back(Json{{"name", "Unsaved_Tag"}, {"data_type", "BOOL"}});
    // The tag was pushed straight into the project, so the flag that triggers the discard question
    // is set by hand.
    w->_unsaved = true;
    {
        SeenDialog question, picker;
        auto no = answer_box(QMessageBox::No, &question);
        // Armed although it should not be needed: after a No, the folder picker must not appear.
        auto pick = answer_file_dialog("", &picker);
        w->_shell.act_new_from_brief->trigger();
        EXPECT_TRUE(question.seen);
        EXPECT_FALSE(picker.seen);
        EXPECT_TRUE(has_tag("Unsaved_Tag"));
    }
    // With nothing unsaved the discard question is skipped, so the one box answered in this round
    // is the closing report.
    w->_unsaved = false;
    SeenDialog picker, box;
    // All three responders are set up before trigger(), which does not return until the picker,
    // the dialog and the report have been dealt with.
    auto pick = answer_file_dialog(brief_dir.string(), &picker);
    NextDialog<brief::NewFromBriefDialog> create([](brief::NewFromBriefDialog* d) { d->_create->click(); });
    auto ok = answer_box(QMessageBox::Ok, &box);
    w->_shell.act_new_from_brief->trigger();
    // The project lands next to the brief folder, not inside it, and does not take that folder's
    // name.
    const fs::path created = dir / "Line_4_Filler.hmi";
    ASSERT_TRUE(fs::is_regular_file(created));
    EXPECT_EQ(w->current_file(), created.string());
    EXPECT_FALSE(has_tag("Unsaved_Tag"));
    // The open count is read from the created project, so the number in the box is checked against
    // what is on disk instead of a fixed figure.
    const int open = project_todo::counts(project_todo::load(created.string()).value()).first;
    EXPECT_GT(open, 0);
    EXPECT_EQ(box.title, "New Project from Brief");
    EXPECT_EQ(box.text, QString("Project created:\n%1\n\n%2 item(s) are still to do -- see File > Project To-Do List "
                                "(also in PROJECT_NOTES.md next to the project).")
                            .arg(to_qstring(created.string()))
                            .arg(open));
}

TEST_F(BriefMenuCommands, UpdateIsRefusedWithoutAProjectFileOrInRunMode) {
    SeenDialog box;
    {
        auto ok = answer_box(QMessageBox::Ok, &box);
        w->_shell.act_update_from_brief->trigger();
        EXPECT_EQ(box.title, "Update Project from Brief");
        EXPECT_EQ(box.text, "Open the project first (one created with File > New Project from Brief).");
    }
    const fs::path project = dir / "Plain.hmi";
    write_file(project, json_dumps(project_doc()));
    w->_files.open_project_path(project.string());
    w->_shell.act_edit->setChecked(true);
    // With unsaved changes as well, a save question asked ahead of the Run mode check would turn
    // up as the first box and fail the test.
    w->_unsaved = true;
    ASSERT_TRUE(w->_is_run_mode());
    BoxAnswers boxes({QMessageBox::Ok, QMessageBox::No});
    bool dialog = false;
    // Should the dialog open after all, it is noted and closed at once, so the test fails on the
    // flag instead of blocking.
    NextDialog<brief::UpdateFromBriefDialog> d([&](brief::UpdateFromBriefDialog* x) { dialog = true, x->reject(); });
    w->_shell.act_update_from_brief->trigger();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Leave Run mode first.");
    EXPECT_FALSE(dialog);
}

TEST_F(BriefMenuCommands, UpdateSavesFirstAppliesAndReadsTheProjectBack) {
    brief_test::UpdateFixture fx;
    w->_files.open_project_path(fx.project);
    ASSERT_EQ(w->current_file(), fx.project);
    w->_project.tags.push_back(Json{{"name", "Saved_First"}, {"data_type", "BOOL"}});
    w->_unsaved = true;
    {
        SeenDialog question;
        auto no = answer_box(QMessageBox::No, &question);
        bool dialog = false;
        NextDialog<brief::UpdateFromBriefDialog> d([&](brief::UpdateFromBriefDialog* x) { dialog = true, x->reject(); });
        w->_shell.act_update_from_brief->trigger();
        EXPECT_EQ(question.text, "Save the project first? The update starts from the saved file.");
        EXPECT_FALSE(dialog);
        // Answering No cancels the whole command: the change stays unsaved in memory and the file
        // is untouched.
        EXPECT_TRUE(w->_unsaved);
        EXPECT_EQ(read_file(fx.project).find("Saved_First"), std::string::npos);
    }
    // Yes goes to the save question, Ok to the report after the update.
    BoxAnswers boxes({QMessageBox::Yes, QMessageBox::Ok});
    std::string file_when_planned;
    NextDialog<brief::UpdateFromBriefDialog> d([&](brief::UpdateFromBriefDialog* x) {
        // Read while the dialog is up and before Apply is clicked, so finding the tag here proves
        // the save came first and was not part of applying the update.
        file_when_planned = read_file(fx.project);
        x->btn_apply->click();
    });
    w->_shell.act_update_from_brief->trigger();
    EXPECT_NE(file_when_planned.find("Saved_First"), std::string::npos);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "Save the project first? The update starts from the saved file.");
    EXPECT_TRUE(boxes.texts[1].startsWith("Updated to brief revision 2.")) << boxes.texts[1].toStdString();
    EXPECT_FALSE(w->_unsaved);
    EXPECT_TRUE(has_tag("Air_Pressure"));
    // This tag existed only in memory at first. Finding it after the update shows that the update
    // built on the saved file and did not drop the change.
    EXPECT_TRUE(has_tag("Saved_First"));
}

TEST_F(BriefMenuCommands, BriefBuilderReportsAMissingPageAndPutsTheBriefFolderOnTheClipboard) {
    // The page is never created; its path only serves the opener's result and the expected error
    // text.
    const fs::path page = dir / "tools" / "Project_Brief_Builder.html";
    const fs::path brief_dir = dir / "Cell_Brief";
    fs::create_directories(brief_dir);
    const fs::path project = dir / "Cell" / "Cell.hmi";
    write_file(project, json_dumps(project_doc()));
    const QString sentinel = QStringLiteral("left alone");
    const QString on_clipboard = QStringLiteral(
        "Project Brief Builder opened. This project's brief folder path is on the clipboard: in the Brief Builder click "
        "'Open brief folder\u2026' and paste it into the folder box.");
    const QString default_note = QStringLiteral(
        "Opened in your default browser. To SAVE a brief into a folder the page needs Microsoft Edge or Google Chrome -- "
        "'Download .json' works in any browser.");
    // One row per situation. A row expects the clipboard to change only where the recorded brief
    // folder exists and the page could be opened.
    struct Case {
        const char* what;
        const char* how;        // "" for a missing page
        std::string recorded;   // brief_applied.json's folder; "-" for no project file, "" for no record
        QString status;         // the status bar afterwards
        QString box;            // the one box, "" for none
        bool clipboard;
    } cases[] = {
        {"no project", "app", "-", "Project Brief Builder opened.", "", false},
        {"no record", "app", "", "Project Brief Builder opened.", "", false},
        {"recorded folder gone", "app", (dir / "gone").string(), "Project Brief Builder opened.", "", false},
        {"recorded folder", "app", (dir / "." / "Cell_Brief" / "").string(), on_clipboard, "", true},
        {"default browser", "default", brief_dir.string(), on_clipboard, default_note, true},
        {"missing page", "", brief_dir.string(), "", "The Brief Builder page was not found:\n" + to_qstring(page.string()),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the record left by the previous row; removing a file that does not exist is not
        // an error.
        fs::remove(dir / "Cell" / "brief_applied.json");
        if (c.recorded == "-") {
            w->set_current_file(std::nullopt);
        } else {
            w->_files.open_project_path(project.string());
            // Written after the project is opened, so the command has to read the record when it
            // is triggered and not rely on something remembered from opening.
            if (!c.recorded.empty())
                write_file(dir / "Cell" / "brief_applied.json", json_dumps(Json{{"brief_folder", c.recorded}}));
        }
        // The clipboard outlives each row, so without a known text a path copied by an earlier row
        // could pass for this row's result.
        QApplication::clipboard()->setText(sentinel);
        // Likewise for the status bar: the missing page row expects no message at all.
        w->statusBar()->clearMessage();
        int calls = 0;
        const std::string how = c.how;
        // Replaces the opener, so no browser starts and each row decides the outcome: an empty how
        // throws the missing page error, and other values are returned as the way the page was
        // opened.
        w->_commands.open_brief_builder = [&](const brief::BrowserFailed&) {
            ++calls;
            if (how.empty()) throw brief::PageNotFoundError(page.string());
            return brief::BuilderOpened{how, page.string()};
        };
        BoxAnswers boxes({QMessageBox::Ok});
        w->_shell.act_brief_builder->trigger();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(w->statusBar()->currentMessage(), c.status);
        if (c.box.isEmpty()) {
            EXPECT_TRUE(boxes.texts.empty());
        } else {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0], c.box);
        }
        // The copied path is the tidied one: the row recorded as "./Cell_Brief/" under dir must
        // give the same text as brief_dir, without the dot or the trailing slash.
        EXPECT_EQ(QApplication::clipboard()->text(), c.clipboard ? to_qstring(brief_dir.string()) : sentinel);
    }
}

}  // namespace
