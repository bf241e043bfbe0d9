#pragma once
// The on-screen alphanumeric keyboard of touch panels: a modal dialog whose keys insert into an
// entry line that keeps the keyboard focus, so a physical keyboard works as well (Return commits,
// Escape cancels). Callers use get_text, in the manner of QInputDialog::getText.
#include <optional>
#include <utility>
#include <vector>

#include <QDialog>
#include <QString>

#include "hmi/run_mode/numeric_keypad.h"  // PasteCleaningLineEdit

class QPushButton;
class QLabel;
class QShowEvent;

namespace velquor {

class TextKeyboardDialog : public QDialog {
    Q_OBJECT
public:
    // The four character rows of the key grid; a row of letters only is a letter row.
    static const std::vector<QString> _ROWS;

    TextKeyboardDialog(const QString& title, const QString& current_text, QWidget* parent = nullptr,
                       bool password = false);

    // Runs the keyboard modally: the entered text and true when committed, else `current_text`
    // and false. A non-empty `initial` (or password mode) replaces the pre-filled entry.
    static std::pair<QString, bool> get_text(QWidget* parent, const QString& title, const QString& current_text = {},
                                             const QString& initial = {}, bool password = false);

    // The committed text, untrimmed; absent until Enter or Return commits.
    std::optional<QString> text;

    // Exposed for the dialog's tests.
    bool _shift = false;
    PasteCleaningLineEdit* _display = nullptr;
    QLabel* _heading = nullptr;
    QLabel* _current_label = nullptr;  // null without a current-value line
    std::vector<QPushButton*> _letter_keys;
    QPushButton* _btn_cancel = nullptr;
    QPushButton* _btn_enter = nullptr;
    // The key showing this caption, or null.
    QPushButton* _key(const QString& caption) const;

    QPushButton* _make_key(const QString& label);
    void _append(const QString& ch);
    void _append_letter(const QString& ch);
    void _toggle_shift();
    void _backspace();
    void _clear();
    void _commit();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::vector<QPushButton*> _keys;
};

}  // namespace velquor
