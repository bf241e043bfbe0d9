#pragma once
// The shape shared by the Data Types and Function Blocks dialogs: a modal editor of one record's
// ST source with Validate and a "Save anyway?" fallback, and a modal ID / Name manager that
// edits the caller's list in place.
#include <functional>
#include <optional>
#include <string>

#include <QDialog>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace velquor {

class LogicSourceEditorDialog : public QDialog {
public:
    // `parse` returns the declared name or throws logic::ParseError. `record` is the caller's own
    // copy, stored back by the caller once the dialog is accepted: the list that holds the record
    // may change while the dialog's loop runs.
    LogicSourceEditorDialog(Json& record, const QString& title_prefix, std::function<std::string(const std::string&)> parse,
                            QWidget* parent);
    // Parses the text; on success writes the declared name into the record.
    bool _validate(bool show_success = true);
    void _save_and_close();
    // Puts the typed text into the record as Save && Close would, asking nothing (a close of the
    // studio or a signal): text that does not parse is kept as "Save anyway" keeps it, and logged.
    void keep_text();

    // The caller's copy, never an element of the project's list: an AI reply in an open ladder
    // designer may add a data type to that list while this dialog runs.
    Json& _def;
    QPlainTextEdit* _editor = nullptr;
    QLabel* _lbl_status = nullptr;
    QPushButton* _btn_validate = nullptr;
    QPushButton* _btn_save = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();

private:
    std::function<std::string(const std::string&)> _parse;
    std::string _noun;  // "Data Type", as the title names it
};

struct DefinitionKind {
    const char* id_key;         // "udt_id"
    const char* name_prefix;    // "Type"
    const char* title;          // "Logic Data Types"
    const char* add_label;      // "+ Add Type"
    const char* edit_title;     // "Edit Data Type"
    const char* edit_message;   // "Select exactly one data type to edit."
    const char* delete_title;   // "Delete Data Type"
    const char* delete_message; // "Delete the selected data type?"
    std::string (*template_source)(long long id);
};

class LogicDefinitionManagerDialog : public QDialog {
public:
    LogicDefinitionManagerDialog(Json& defs, const DefinitionKind& kind, QWidget* parent);

    void _refresh();
    std::optional<int> _selected_row() const;
    void _add();
    void _edit();
    void _delete();

    QTableWidget* _table = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();

protected:
    // The editor of one record of the list.
    virtual LogicSourceEditorDialog* make_editor(Json& record) = 0;
    // After an accepted edit; `old_def` is the record as it was before.
    virtual void after_edit(const Json& old_def, const Json& new_def) {
        (void)old_def;
        (void)new_def;
    }
    // A section of the project (a member of the main window's state) or a stand-in: it never moves.
    Json& _defs;

private:
    // Runs the editor on `edited`, a copy the caller owns, of `record` (at `row` when it opened);
    // true when it was accepted, or its draft kept into the list by a close or a signal.
    bool run_editor(Json& edited, const Json& record, std::size_t row, bool* kept = nullptr);
    // Where `record` (as it was when its editor opened, at `row`) stands in the list now: by its
    // id, or for a record without one by its content, at `row` first.
    std::optional<std::size_t> find_record(const Json& record, std::size_t row) const;
    DefinitionKind _kind;
};

}  // namespace velquor
