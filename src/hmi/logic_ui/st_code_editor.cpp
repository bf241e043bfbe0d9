#include "hmi/logic_ui/st_code_editor.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTextBlock>

#include "logic/st/st_editor_vocabulary.h"
#include "hmi/qt_text.h"

namespace velquor {

StCompletingEditor::StCompletingEditor(const QString& text, std::function<QStringList()> completion_source,
                                       QWidget* parent)
    : QPlainTextEdit(text, parent), _completion_source(std::move(completion_source)), _completer(new QCompleter(this)) {
    _completer->setCaseSensitivity(Qt::CaseInsensitive);
    _completer->setFilterMode(Qt::MatchContains);
    _completer->setWidget(this);
    _completer->setCompletionMode(QCompleter::PopupCompletion);
    connect(_completer, qOverload<const QString&>(&QCompleter::activated), this,
            &StCompletingEditor::insert_completion);
}

namespace {
bool ident_start(QChar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool ident_char(QChar c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '.'; }
}  // namespace

std::pair<int, int> ident_word_bounds(const QString& line, int pos) {
    pos = std::clamp(pos, 0, static_cast<int>(line.size()));
    int run = pos;  // the run of identifier characters that reaches the cursor
    while (run > 0 && ident_char(line[run - 1])) --run;
    for (int s = run; s < pos; ++s)
        if (ident_start(line[s])) return {s, pos};
    return {pos, pos};
}

std::pair<int, int> StCompletingEditor::current_word_bounds() const {
    const QTextCursor cursor = textCursor();
    return ident_word_bounds(cursor.block().text(), cursor.positionInBlock());
}

void StCompletingEditor::insert_completion(const QString& completion) {
    const auto [start, end] = current_word_bounds();
    QTextCursor cursor = textCursor();
    const int base = cursor.block().position();
    cursor.setPosition(base + start);
    cursor.setPosition(base + end, QTextCursor::KeepAnchor);
    cursor.insertText(completion);
    setTextCursor(cursor);
}

void StCompletingEditor::keyPressEvent(QKeyEvent* event) {
    if (_completer->popup()->isVisible()) {
        switch (event->key()) {
            case Qt::Key_Escape:
                // Only the list closes; passed on, Escape would close the window around the editor.
                _completer->popup()->hide();
                event->accept();
                return;
            case Qt::Key_Enter:
            case Qt::Key_Return:
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
                event->ignore();  // the popup takes these
                return;
            default:
                break;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
    refresh_popup();
}

void StCompletingEditor::refresh_popup() {
    QAbstractItemView* popup = _completer->popup();
    const auto [start, end] = current_word_bounds();
    const QString word = textCursor().block().text().mid(start, end - start);
    if (word.size() < 2) {
        popup->hide();
        return;
    }
    const QString lower = word.toLower();
    QStringList kept;
    for (const QString& c : _completion_source ? _completion_source() : QStringList())
        if (c.toLower() != lower) kept << c;
    if (kept.isEmpty()) {
        popup->hide();
        return;
    }
    // The list shows each name as the tag panel does; what is matched and inserted is the name.
    auto* model = new QStandardItemModel(_completer);
    for (const QString& c : kept) {
        auto* item = new QStandardItem(shown_name(to_std(c)));
        item->setData(c, STORED_NAME_ROLE);
        model->appendRow(item);
    }
    _completer->setCompletionRole(STORED_NAME_ROLE);
    _completer->setModel(model);
    _completer->setCompletionPrefix(word);
    if (_completer->completionCount() == 0) {
        popup->hide();
        return;
    }
    QRect rect = cursorRect();
    rect.setWidth(popup->sizeHintForColumn(0) + popup->verticalScrollBar()->sizeHint().width());
    _completer->complete(rect);
}

namespace {
void band(QPlainTextEdit* editor, int line, const QColor& colour) {
    const QTextBlock block = editor->document()->findBlockByNumber(std::max(0, line - 1));
    if (!block.isValid()) return;
    QTextEdit::ExtraSelection sel;
    sel.format.setBackground(colour);
    sel.format.setProperty(QTextFormat::FullWidthSelection, true);
    sel.cursor = QTextCursor(block);
    editor->setExtraSelections({sel});
}
}  // namespace

void highlight_error_line(QPlainTextEdit* editor, int line) {
    band(editor, line, QColor(to_qstring(logic::C_ERROR_LINE_BG)));
}
void highlight_found_line(QPlainTextEdit* editor, int line) {
    band(editor, line, QColor(to_qstring(logic::C_FOUND_LINE_BG)));
}
void clear_error_highlight(QPlainTextEdit* editor) { editor->setExtraSelections({}); }

namespace {
bool word_char(QChar c) { return c.isLetterOrNumber() || c == '_' || c == '.'; }
}  // namespace

QString word_at(const QString& line, int pos) {
    pos = std::clamp(pos, 0, static_cast<int>(line.size()));
    int start = pos, end = pos;
    while (start > 0 && word_char(line[start - 1])) --start;
    while (end < line.size() && word_char(line[end])) ++end;
    return line.mid(start, end - start);
}

QString word_at_position(QPlainTextEdit* editor, const QPoint& pos) {
    const QTextCursor c = editor->cursorForPosition(pos);
    return word_at(c.block().text(), c.positionInBlock());
}

}  // namespace velquor
