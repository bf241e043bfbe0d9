#pragma once
// The project to-do list window: tick items off, note what was built, add or remove the user's
// own items, and save the list beside the project. It edits the caller's list in place; only
// Save writes the file. Read-only callers whose list changes on another thread (an AI builder
// run) pass a copy taken on the GUI thread, since the dialog reads the list whenever it refills.
#include <QDialog>
#include <QString>

#include <string>
#include <vector>

#include "core/json.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace velquor {

class ProjectTodoDialog : public QDialog {
    Q_OBJECT
public:
    // The column titles, in order.
    static const std::vector<QString>& COLS();

    ProjectTodoDialog(Json& items, const std::string& project_path, QWidget* parent = nullptr,
                      bool read_only = false, const QString& title = QStringLiteral("Project To-Do List"));

    // Whether text, done or note of the list differ from the last saved (or first shown) state,
    // position by position.
    bool changed() const;
    void reject() override;

    QLabel* head = nullptr;
    QCheckBox* show_done = nullptr;
    QTableWidget* tbl = nullptr;
    QPushButton* btn_remove = nullptr;  // only when editable
    QPushButton* btn_save = nullptr;    // only when editable

    // Slots of the buttons, public so that the window can be driven without clicks.
    void _add();
    void _remove();
    void _save();
    std::vector<int> _visible() const;
    void _fill();

private:
    void _update_head();
    int _index(int row) const;
    void _on_changed(QTableWidgetItem* cell);
    void _open_notes();

    // The caller's own list, loaded for this modal dialog and saved from it.
    Json& items;
    std::string project_path;
    bool read_only;
    Json _orig;
    bool _filling = false;
    std::string _notes_path;
    std::string _file_problem;
};

}  // namespace velquor
