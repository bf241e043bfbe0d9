/*
 * Builds a LogicPrompts whose message, question, file and text callbacks note what they were shown
 * in one seen list; those that need an answer then take it from the front of a queue. An empty
 * queue answers like a user who declines: false, an empty path or no text. ScopedFakeEditor swaps
 * the routine editor factory for one that keeps a pointer to each editor it builds, so a test can
 * reach it. The callbacks and the factory refer to the object that made them, so that object must
 * stay in place while they can be called.
 */
#pragma once
// Drives the Logic Editor family without a user: scripted answers for its boxes and file
// dialogs, and a routine editor that a test accepts or rejects.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QItemSelectionModel>
#include <QTableWidget>

#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/qt_text.h"

namespace velquor::test {

// File and text prompts share this record with the message boxes: they use NoIcon, put the offered
// name, start folder or label in text, the filter or initial text in informative, and the kind of
// prompt ("save", "open", "folder", "text") in details.
struct SeenMessage {
    QMessageBox::Icon icon;
    std::string title, text, informative, details;
    bool default_no = false;  // a Yes / No box whose default button is No
};

struct ScriptedPrompts {
    std::vector<SeenMessage> seen;
    std::deque<bool> yes_no;  // answers in order; No when empty
    std::deque<QString> files;
    std::deque<std::optional<QString>> texts;
    // A result of 0 is QDialog::Rejected, so a modal dialog no test has scripted counts as
    // dismissed.
    std::function<int(QDialog*)> modal = [](QDialog*) { return 0; };

    // The queues and modal are read when a prompt is called, so a test may fill them after the
    // dialog has received its prompts.
    LogicPrompts prompts() {
        LogicPrompts p;
        p.message = [this](QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) {
            seen.push_back({icon, to_std(title), to_std(text), "", ""});
        };
        // Both kinds of question draw from the one yes_no queue, so answers go in the order the
        // boxes appear. default_no is only recorded; it does not affect the answer.
        auto yes_no_box = [this](bool default_no) {
            return [this, default_no](QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
                                      const QString& informative, const QString& details) {
                seen.push_back({icon, to_std(title), to_std(text), to_std(informative), to_std(details), default_no});
                if (yes_no.empty()) return false;
                const bool a = yes_no.front();
                yes_no.pop_front();
                return a;
            };
        };
        p.ask_yes_no = yes_no_box(false);
        p.ask_yes_no_default_no = yes_no_box(true);
        // Save, open and folder dialogs share this queue, so a test lists the paths in the order
        // the dialogs come up.
        auto next_file = [this] {
            if (files.empty()) return QString();
            QString f = files.front();
            files.pop_front();
            return f;
        };
        p.save_file = [this, next_file](QWidget*, const QString& caption, const QString& name, const QString& filter,
                                        QFileDialog::Options) {
            seen.push_back({QMessageBox::NoIcon, to_std(caption), to_std(name), to_std(filter), "save"});
            return next_file();
        };
        p.open_file_in = [this, next_file](QWidget*, const QString& caption, const QString& folder,
                                           const QString& filter) {
            seen.push_back({QMessageBox::NoIcon, to_std(caption), to_std(folder), to_std(filter), "open"});
            return next_file();
        };
        p.choose_folder = [this, next_file](QWidget*, const QString& caption, const QString& folder) {
            seen.push_back({QMessageBox::NoIcon, to_std(caption), to_std(folder), "", "folder"});
            return next_file();
        };
        // Holds its own copy of open_file_in because p is a local that is returned by value. The
        // call is recorded as an "open" with an empty folder.
        p.open_file = [open_in = p.open_file_in](QWidget* parent, const QString& caption, const QString& filter) {
            return open_in(parent, caption, QString(), filter);
        };
        p.get_text = [this](QWidget*, const QString& caption, const QString& label, const QString& initial) {
            seen.push_back({QMessageBox::NoIcon, to_std(caption), to_std(label), to_std(initial), "text"});
            // No value means the prompt was cancelled, which differs from an accepted empty
            // string; a test can queue either.
            std::optional<QString> a;
            if (!texts.empty()) {
                a = texts.front();
                texts.pop_front();
            }
            return a;
        };
        p.run_modal = [this](QDialog* d) { return modal(d); };
        return p;
    }
};

// A stand-in routine editor: remembers what it was opened with; a test edits the record and
// ends it.
class FakeRoutineEditor : public QDialog {
public:
    explicit FakeRoutineEditor(const RoutineEditorRequest& r) : QDialog(r.parent), request(r) {}
    RoutineEditorRequest request;
    // Looks the record up on each call, because a reference kept across a growing routine list
    // could dangle.
    Json& record() { return (*request.routines)[request.index]; }
};

// Installs the fake editor for one test and removes it afterwards.
struct ScopedFakeEditor {
    // The pointers do not own the editors and must not be used once an editor has been deleted.
    std::vector<FakeRoutineEditor*> opened;
    ScopedFakeEditor() {
        set_routine_editor_factory([this](const RoutineEditorRequest& r) {
            auto* e = new FakeRoutineEditor(r);
            opened.push_back(e);
            return e;
        });
    }
    ~ScopedFakeEditor() { set_routine_editor_factory(nullptr); }
};

// The Select flag adds to the selection, so the old one is cleared first and the listed (row,
// column) cells add up.
inline void select_cells(QTableWidget* table, const std::vector<std::pair<int, int>>& cells) {
    table->clearSelection();
    for (const auto& [r, c] : cells)
        table->selectionModel()->select(table->model()->index(r, c), QItemSelectionModel::Select);
}

inline std::vector<std::string> column(QTableWidget* table, int col) {
    std::vector<std::string> out;
    // A cell without an item reads as "", so the result has one entry for each row.
    for (int r = 0; r < table->rowCount(); ++r) out.push_back(table->item(r, col) ? to_std(table->item(r, col)->text()) : "");
    return out;
}

inline Json routine_rec(long long id, const std::string& name, bool is_main = false, const std::string& source = "",
                        const std::string& role = "") {
    Json r = {{"routine_id", id}, {"name", name}, {"is_main", is_main}, {"enabled", true}, {"source", source},
              {"var_bindings", Json::object()}};
    if (!role.empty()) r["system_role"] = role;
    return r;
}

// STARTUP, SHUTDOWN and Main, as a new project has them.
inline Json new_project_routines(const std::string& main_source = "") {
    // Positions differ from ids here: Main has id 1 but index 2, and the first routine appended
    // lands at index 3.
    return Json::array({routine_rec(2, "STARTUP", false, "", "startup"), routine_rec(3, "SHUTDOWN", false, "", "shutdown"),
                        routine_rec(1, "Main", true, main_source)});
}

}  // namespace velquor::test
