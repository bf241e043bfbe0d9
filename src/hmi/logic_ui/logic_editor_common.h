#pragma once
// What the Logic Editor family of dialogs shares: the boxes and file dialogs they ask through
// (replaceable, so the dialogs can be driven without a user), the guard for bulk table fills and
// the syntax-error line mark of their text editors.
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <QHeaderView>
#include <QMessageBox>
#include <QString>

#include "core/json.h"

class QDialog;
class QPlainTextEdit;
class QTableWidget;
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
    // Empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& file_name, const QString& filter)>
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

// Marks (or clears) the line of a syntax error with a full-width background.
void _highlight_error_line(QPlainTextEdit* editor, int line);
void _clear_error_highlight(QPlainTextEdit* editor);

}  // namespace velquor
