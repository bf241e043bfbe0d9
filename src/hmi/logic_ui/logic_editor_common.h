#pragma once
// What the Logic Editor family of dialogs shares: the boxes and file dialogs they ask through
// (replaceable, so the dialogs can be driven without a user), the guard for bulk table fills and
// the syntax-error line mark of their text editors.
#include <array>
#include <functional>
#include <string>
#include <optional>
#include <set>
#include <vector>

#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "core/json.h"

class QBoxLayout;
class QComboBox;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace velquor {

struct LogicPrompts {
    // A box with an OK button.
    std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)> message;
    // A Yes / No box; true only for Yes. `informative` and `details` may be empty.
    std::function<bool(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                       const QString& informative, const QString& details)>
        ask_yes_no;
    // The same box with No as its default button, for a step that is hard to take back.
    std::function<bool(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                       const QString& informative, const QString& details)>
        ask_yes_no_default_no;
    // A box with one button per choice and Cancel: the index of the chosen one, -1 for Cancel.
    std::function<int(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                      const QStringList& choices)>
        choose;
    // Empty when cancelled. `options` as QFileDialog takes them (DontConfirmOverwrite where the caller
    // asks itself before replacing the file it writes).
    std::function<QString(QWidget* parent, const QString& caption, const QString& file_name, const QString& filter,
                          QFileDialog::Options options)>
        save_file;
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> open_file;
    // The same, starting in `folder` (the toolkit's own choice when it is empty).
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
        open_file_in;
    // A folder, starting in `folder`; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder)> choose_folder;
    // Nothing when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& caption, const QString& label,
                                         const QString& initial)>
        get_text;
    // Runs a child dialog modally and returns its result.
    std::function<int(QDialog* dialog)> run_modal;

    // The real boxes and dialogs.
    static LogicPrompts standard();
};

// True when `path` may be written: nothing is there yet, or the user chose to replace it. An
// export may be pointed at the user's only copy of a file (a whole controller export, say).
bool may_replace_file(const LogicPrompts& prompts, QWidget* parent, const QString& title, const QString& path);

// True, after a warning that names the character, when `name`, a new name of a `kind`
// ("Routine"), holds one that would show it as another name (check_name_characters); the caller
// then takes nothing of it.
bool refuse_hidden_name(const LogicPrompts& prompts, QWidget* parent, const QString& title, const char* kind,
                        const std::string& name);

// A prompt for a new name of a `kind` that does not end at a refusal: an answer whose name
// (`name_of` the answer: trimmed, a blank one's default) refuse_hidden_name refuses is offered
// again as typed, after the warning, so that it can be mended. The accepted answer, or nothing
// when cancelled.
std::optional<QString> ask_name(const LogicPrompts& prompts, QWidget* parent, const QString& title,
                                const QString& label, const QString& initial, const char* kind,
                                const std::function<std::string(const QString&)>& name_of);

// The same for a name typed into a table cell: true, after the warning, when `name` is refused.
// The cell shows what it showed before (the record is unchanged), and its editor opens on it
// again holding what was typed.
bool refuse_hidden_cell_name(const LogicPrompts& prompts, QTableWidgetItem& item, const QString& title,
                             const char* kind, const std::string& name, const QString& shown_before);

// A name typed into a cell that shows `record[key]` (show_stored_name): left as shown it names the
// stored name and not its escapes; a new one of a `kind` ("Recipe") that refuse_hidden_cell_name
// refuses is not taken (no kind: nothing is refused). A taken one is stored in the record, and the
// cell names it from then on. True when the record changed.
bool take_cell_name(const LogicPrompts& prompts, QTableWidgetItem& item, Json& record, const char* key,
                    const QString& title, const char* kind);

// The name an imported item takes beside the `taken` names of its list: `proposed` when it is
// free; otherwise what the user enters (trimmed; blank takes the offer), offered as `proposed`
// followed by " (Imported)", then " (Imported 2)", " (Imported 3)" … whichever is free first.
// Nothing when the prompt is cancelled, or when the entered name is taken as well (after a box
// saying so): imports never replace an item. `noun` names the kind of item ("routine").
std::optional<std::string> prompt_import_name(const LogicPrompts& prompts, QWidget* parent, const QString& title,
                                              const std::string& noun, const std::set<std::string>& taken,
                                              const std::string& proposed);

// Interactive column sizing and no painting while many cells of `table` change, so columns sized
// to their contents are measured once, over the final rows, when the scope ends.
class BulkTableUpdate {
public:
    explicit BulkTableUpdate(QTableWidget* table);
    ~BulkTableUpdate();
    BulkTableUpdate(const BulkTableUpdate&) = delete;
    BulkTableUpdate& operator=(const BulkTableUpdate&) = delete;

private:
    QTableWidget* _t;
    std::vector<QHeaderView::ResizeMode> _modes;
};

// The distinct rows of the selected cells, lowest first.
std::vector<int> selected_rows(const QTableWidget* table);
// The distinct rows of the selected cells: exactly one gives it, otherwise nothing.
std::optional<int> single_selected_row(const QTableWidget* table);
// Removes the entries of `list` at the ascending `rows`, the highest first so that the lower
// indices stay valid; rows beyond the list are skipped.
void erase_rows(Json& list, const std::vector<int>& rows);

// The manager tables' shared cells: the read-only id of a record (empty when it has none) and a combo
// of fixed choices showing the record's text, or the first choice for a stored value outside them
// (which stays stored until the user picks one).
QTableWidgetItem* record_id_item(const Json& record, const char* id_key);
QComboBox* choice_combo(const std::vector<std::string>& choices, const std::string& current);
template <std::size_t N> std::vector<std::string> choice_list(const std::array<const char*, N>& choices) {
    return {choices.begin(), choices.end()};
}
// A manager's grey help text above its table, and the table itself: white, `stretch_column` taking
// the spare width, and a double-click left to the dialog (it browses tags; no cell editor opens).
QLabel* manager_help_label(const QString& text);
QTableWidget* manager_table(const QStringList& headers, int stretch_column);
// Ends a dialog's button row with a stretch and a Close button that accepts the dialog.
QPushButton* add_close_button(QBoxLayout* row, QDialog* dialog);

// Marks (or clears) the line of a syntax error with a full-width background.
void _highlight_error_line(QPlainTextEdit* editor, int line);
void _clear_error_highlight(QPlainTextEdit* editor);

}  // namespace velquor
