#pragma once
// The touch numeric keypad and the paste-cleaning entry line that every touch entry dialog uses.
// Numbers keep Python's texts: the current value as "%.*f", the range as "%g".
#include <optional>
#include <utility>
#include <vector>

#include <QDialog>
#include <QLineEdit>
#include <QString>

class QKeyEvent;
class QLabel;
class QPushButton;

namespace velquor {

// Clipboard text made fit for a numeric entry: every white-space character (Python's set, core's
// is_py_whitespace) removed anywhere, and, when the text holds a ".", every comma too. A lone
// comma is left for the validator to refuse: it may be a decimal comma or a thousands separator.
QString clean_numeric_paste(const QString& text);
// Clipboard text made one line: line breaks at both ends dropped, every other CR LF, LF, CR and
// tab turned into one space.
QString clean_text_paste(const QString& text);

// A line edit whose keyboard paste (Ctrl+V, Shift+Insert) passes through a cleaner first; the
// result goes in as typed text would, through the line's validator and length limit.
class PasteCleaningLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using Cleaner = QString (*)(const QString&);
    explicit PasteCleaningLineEdit(Cleaner cleaner, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Cleaner _cleaner;
};

class NumericKeypadDialog : public QDialog {
    Q_OBJECT
public:
    // `current_text` is the current value as the caller formats it; it is shown as the hint and
    // as the empty entry's placeholder.
    NumericKeypadDialog(const QString& title, const QString& current_text, double min_val, double max_val,
                        const QString& units = {}, QWidget* parent = nullptr);

    // Runs the keypad modally: (the entered number, true) when confirmed, else (current_value,
    // false). The range is shown, never enforced: callers clamp.
    static std::pair<double, bool> get_value(QWidget* parent, const QString& title, double current_value,
                                             long long decimals, double min_val, double max_val,
                                             const QString& units = {}, const QString& initial = {});

    // The confirmed number (always finite); absent until Enter accepts.
    std::optional<double> value;
    // Entries are rounded to this many decimals, as the caller shows its value, and the keypad
    // says so under the range (get_value sets it to the caller's decimals); absent: not rounded.
    void round_to(long long decimals);
    std::optional<long long> _decimals;
    QLabel* _rounding = nullptr;

    // Exposed for the dialog's tests.
    QLabel* _title_label = nullptr;
    QLabel* _hint = nullptr;
    PasteCleaningLineEdit* _display = nullptr;
    QPushButton* _btn_cancel = nullptr;
    QPushButton* _btn_enter = nullptr;
    // The key showing this caption, or null.
    QPushButton* _key(const QString& caption) const;

    QPushButton* _make_key(const QString& label);
    void _append(const QString& ch);
    void _backspace();
    void _clear();
    void _toggle_sign();
    void _commit();

    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<QPushButton*> _keys;
    bool _closed = false;  // _commit accepted or rejected already
};

}  // namespace velquor
