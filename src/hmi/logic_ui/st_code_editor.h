#pragma once
// The plain-text ST editor with its completion popup, and the line bands and word lookup that
// every ST editor (routine, function block, data type, sequence step, live view) shares.
#include <QPlainTextEdit>
#include <QStringList>
#include <functional>
#include <utility>

class QCompleter;

namespace velquor {

class StCompletingEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    // completion_source is called afresh whenever the popup is refreshed.
    StCompletingEditor(const QString& text, std::function<QStringList()> completion_source, QWidget* parent = nullptr);

    QCompleter* completer() const { return _completer; }
    // (start, end) within the cursor's block of the identifier, dots included, that ends at the cursor.
    std::pair<int, int> current_word_bounds() const;
    void insert_completion(const QString& completion);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Opens, refreshes or hides the popup for the word before the cursor; runs after every key.
    virtual void refresh_popup();

private:

    std::function<QStringList()> _completion_source;
    QCompleter* _completer;
};

// (start, pos) of the identifier, dots included, that ends at column `pos` of `line`: it begins
// at an ASCII letter or "_" and runs over ASCII letters, digits, "_" and "."; (pos, pos) when
// none ends there. Columns are UTF-16 units, as text cursors count them.
std::pair<int, int> ident_word_bounds(const QString& line, int pos);

// Full-width bands on line `line` (1-based; 0 or less is the first line); a line past the end
// changes nothing. Each replaces every other band of the editor.
void highlight_error_line(QPlainTextEdit* editor, int line);
void highlight_found_line(QPlainTextEdit* editor, int line);
void clear_error_highlight(QPlainTextEdit* editor);

// The run of letters, digits, "_" and "." on the line at a viewport position; may be empty.
QString word_at_position(QPlainTextEdit* editor, const QPoint& pos);
// The same on a line of text at a character position.
QString word_at(const QString& line, int pos);

}  // namespace velquor
