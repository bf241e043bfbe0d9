/*
 * Opens the to-do dialog for the project's file on disk: the action's trigger leads to a check
 * that the project has a path, then to loading the list for that path, then to a modal dialog that
 * gets both. Each early return ends the command with no dialog opened.
 */
#include <QAction>
#include <QMessageBox>

#include "logic/model/project_todo.h"
#include "hmi/main_window/main_window.h"
#include "hmi/tools/todo_dialog.h"

namespace velquor {

void MainWindow::_wire_project_todo() {
    if (!_shell.act_todo) return;
    _shell.act_todo->setEnabled(true);
    connect(_shell.act_todo, &QAction::triggered, this, &MainWindow::_on_project_todo);
}

void MainWindow::_on_project_todo() {
    const QString title = QStringLiteral("Project To-Do List");
    if (!_current_file_path || _current_file_path->empty()) {
        QMessageBox::information(
            this, title, QStringLiteral("Open or save a project first. A to-do list is created by File > New Project from Brief."));
        return;
    }
    // The list lives beside the saved project file, so the dialog works on the file's path and
    // leaves the project in memory alone.
    const std::string path = *_current_file_path;
    // An absent result and an empty list differ: an existing list with no items skips the question
    // and opens at once.
    std::optional<Json> items = project_todo::load(path);
    if (!items) {
        const auto answer = QMessageBox::question(
            this, title,
            QStringLiteral("This project has no to-do list yet (it was not created from a brief).\n\nStart an empty one?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
        items = Json::array();
    }
    ProjectTodoDialog dlg(*items, path, this);
    dlg.exec();
}

}  // namespace velquor
