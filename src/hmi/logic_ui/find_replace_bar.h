#pragma once
// The collapsible Find/Replace strip of an ST editor (Ctrl+F, Ctrl+R). Plain-text search that
// always wraps; the bar keeps no position of its own, every search starts at the editor's cursor.
#include <QLineEdit>
#include <QTextDocument>
#include <QWidget>
#include <functional>
#include <utility>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QShortcut;

namespace velquor {

// A line edit that hands Escape and Enter (with the Shift state) to its owner and consumes them,
// so they never reach the dialog's default button or close the dialog.
class FindLineEdit : public QLineEdit {
    Q_OBJECT
public:
    FindLineEdit(std::function<void()> on_escape, std::function<void(bool)> on_enter, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> _on_escape;
    std::function<void(bool)> _on_enter;
};

class FindReplaceBar : public QWidget {
    Q_OBJECT
public:
    explicit FindReplaceBar(QPlainTextEdit* editor, QWidget* parent = nullptr);

    // Appends the bar to the layout and binds Ctrl+F and Ctrl+R on the host dialog.
    void install(QWidget* host, QBoxLayout* layout);
    void show_find(bool with_replace = false);
    void hide_bar();

    bool do_find(bool backward = false);
    void do_replace();
    void do_replace_all();

    FindLineEdit* find_edit() const { return _find_edit; }
    FindLineEdit* replace_edit() const { return _replace_edit; }
    QCheckBox* match_case() const { return _cb_find_case; }
    QLabel* status_label() const { return _lbl_find_status; }
    QWidget* replace_row() const { return _replace_row_w; }
    std::pair<QShortcut*, QShortcut*> shortcuts() const { return _shortcuts; }

private:
    void set_status(const QString& text, bool error = false);
    QTextDocument::FindFlags find_flags() const;

    QPlainTextEdit* _editor;
    FindLineEdit* _find_edit;
    QCheckBox* _cb_find_case;
    QLabel* _lbl_find_status;
    QWidget* _replace_row_w;
    FindLineEdit* _replace_edit;
    std::pair<QShortcut*, QShortcut*> _shortcuts{nullptr, nullptr};
};

}  // namespace velquor
