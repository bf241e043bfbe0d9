/*
 * Triggers the main window's to-do action in four situations and checks what the user is told: no
 * project file, a project without a list, a list or notes file that others can write, and a list
 * that opens normally. Each test first arms an automatic answer for the message box and a closer
 * for the to-do dialog, then triggers the action and reads the results. The closer hands the
 * dialog's row count and heading to the fixture, so the checks need no dialog that is still open.
 */
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/name_characters.h"
#include "logic/model/project_todo.h"
#include "hmi/main_window/main_window.h"
#include "hmi/project/project_test_support.h"
#include "hmi/tools/todo_dialog.h"
#include "main_window_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// Takes the file byte for byte, so comparing the result before and after the action shows any
// rewrite. A file that cannot be opened gives an empty string.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TodoCommand : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    // Stays -1 until a to-do dialog comes up, which tells "no dialog" apart from a dialog with an
    // empty table (0 rows).
    int shown_rows = -1;
    QString shown_head;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
    }
    void TearDown() override {
        // The window is destroyed while the isolated settings are still in place.
        w.reset();
        IsolatedSettings::TearDown();
    }
    // Records what the next to-do dialog shows and closes it.
    std::unique_ptr<NextDialog<ProjectTodoDialog>> close_dialog() {
        return std::make_unique<NextDialog<ProjectTodoDialog>>([this](ProjectTodoDialog* d) {
            shown_rows = d->tbl->rowCount();
            shown_head = d->head->text();
            d->reject();
        });
    }
};

TEST_F(TodoCommand, NeedsAProjectFile) {
    w->set_current_file(std::nullopt);
    SeenDialog seen;
    auto answer = answer_box(QMessageBox::Ok, &seen);
    auto dialog = close_dialog();
    w->_shell.act_todo->trigger();
    EXPECT_EQ(seen.title, "Project To-Do List");
    EXPECT_EQ(seen.text, "Open or save a project first. A to-do list is created by File > New Project from Brief.");
    EXPECT_EQ(shown_rows, -1);
}

TEST_F(TodoCommand, NoListAsksToStartOne) {
    const std::string project = (dir.path() / "Line1.hmi").string();
    w->set_current_file(project);
    // No must end at the question (-1 rows); Yes must bring up the dialog with an empty table (0
    // rows).
    for (const auto button : {QMessageBox::No, QMessageBox::Yes}) {
        SeenDialog seen;
        auto answer = answer_box(button, &seen);
        auto dialog = close_dialog();
        shown_rows = -1;
        w->_shell.act_todo->trigger();
        EXPECT_EQ(seen.title, "Project To-Do List");
        EXPECT_EQ(seen.text,
                  "This project has no to-do list yet (it was not created from a brief).\n\nStart an empty one?");
        EXPECT_EQ(shown_rows, button == QMessageBox::Yes ? 0 : -1);
    }
    // Even after Yes, closing the dialog by reject() leaves no list file beside the project.
    EXPECT_FALSE(std::filesystem::exists(project_todo::todo_path(project)));
}

// A list file that is there but not this user's own is named with why, and no empty list is
// offered over it.
TEST_F(TodoCommand, ARefusedListIsNamedWithItsReasonAndNothingIsStartedOverIt) {
    // In a folder named with a right-to-left override, shown escaped so no name is drawn as another.
    const std::filesystem::path folder = dir.path() / "Pump\u202elmth.exe";
    std::filesystem::create_directory(folder);
    const std::string project = (folder / "Line1.hmi").string();
    const std::string todo = project_todo::todo_path(project);
    const std::string notes = (folder / "PROJECT_NOTES.md").string();
    struct Case {
        const char* name;
        std::string file, label;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"to-do file", todo, "to-do file",
         [&] { project_todo::save(project, Json::array({project_todo::_item("PLANTED")})); }},
        {"notes with no to-do file", notes, "project notes file",
         [&] { std::ofstream(notes) << "## Still to do\n\n- [ ] PLANTED\n"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files go first, so the notes case has no to-do file left over from the case before
        // it.
        std::filesystem::remove(todo);
        std::filesystem::remove(notes);
        c.make();
        // Set by chmod, as a usual umask would clear the write bits of group and others when the
        // file is created.
        ASSERT_EQ(::chmod(c.file.c_str(), 0666), 0);
        const std::string before = read_bytes(c.file);
        w->set_current_file(project);
        SeenDialog seen;
        // Yes is armed so that an offer of an empty list, if one came, would be accepted and
        // change shown_rows from -1.
        auto answer = answer_box(QMessageBox::Yes, &seen);
        auto dialog = close_dialog();
        shown_rows = -1;
        w->_shell.act_todo->trigger();
        EXPECT_EQ(seen.title, "Project To-Do List");
        EXPECT_EQ(seen.text.toStdString(), "The " + c.label + " " + visible_name(c.file) +
                                               " is refused (group or others can write it): it is not opened and left "
                                               "as it is, and no list is started in its place.");
        EXPECT_EQ(shown_rows, -1);
        EXPECT_EQ(read_bytes(c.file), before);
        // True for the first case, whose refused file is the list itself; false for the notes
        // case, where none may appear.
        EXPECT_EQ(std::filesystem::exists(todo), c.file == todo);
    }
}

TEST_F(TodoCommand, ExistingListOpensAtOnce) {
    const std::string project = (dir.path() / "Line1.hmi").string();
    // One open and one done item give the "1 open of 2 items" of the heading.
    project_todo::save(project, Json::array({project_todo::_item("A"), project_todo::_item("B", true)}));
    w->set_current_file(project);
    SeenDialog seen;
    auto answer = answer_box(QMessageBox::Yes, &seen);
    auto dialog = close_dialog();
    w->_shell.act_todo->trigger();
    EXPECT_FALSE(seen.seen);
    EXPECT_EQ(shown_rows, 2);
    EXPECT_TRUE(shown_head.startsWith("<b>1 open</b> of 2 items"));
    EXPECT_FALSE(w->_unsaved);
}

}  // namespace
