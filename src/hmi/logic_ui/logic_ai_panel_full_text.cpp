// What the AI panels show of a long message: the start that a chat bubble can lay out at once,
// and the view of the whole text behind its "Show all".
#include <QDialog>
#include <QDialogButtonBox>
#include <QMimeData>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "hmi/logic_ui/logic_ai_panel.h"

namespace velquor {

namespace {

// How far back from the limit a long line is broken after a blank rather than at the limit.
constexpr qsizetype BLANK_REACH = 128;

// `at` moved back off the second half of a surrogate pair, so no character is split.
qsizetype whole_chars(const QString& text, qsizetype at) {
    return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() ? at - 1 : at;
}

// The characters at which a plain text document ends a block.
bool ends_block(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator ||
           c.unicode() == 0xfdd0 || c.unicode() == 0xfdd1;
}

// How many characters the line end at `at` takes: "\r\n" is one line end.
qsizetype line_end_length(const QString& text, qsizetype at) {
    return text[at] == QLatin1Char('\r') && at + 1 < text.size() && text[at + 1] == QLatin1Char('\n') ? 2 : 1;
}

}  // namespace

qsizetype bubble_cut(const QString& text) {
    qsizetype limit = std::min<qsizetype>(text.size(), MAX_BUBBLE_CHARS);
    int lines = 1;
    for (qsizetype i = 0; i < limit; ++i)
        if (text[i] == QLatin1Char('\n') && ++lines > MAX_BUBBLE_LINES) limit = i;
    // Where the chat's layout may break a line: the same rules as the layout's own.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text.constData(), limit);
    qsizetype last = 0;
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        if (at - last > MAX_BUBBLE_UNBROKEN_CHARS) return whole_chars(text, last + MAX_BUBBLE_UNBROKEN_CHARS);
        last = at;
    }
    return whole_chars(text, limit);
}

FullTextView::FullTextView(const QString& text, QWidget* parent) : QPlainTextEdit(parent), _text(text) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    // A block is laid out when it comes into view, at a cost that grows with its length, and
    // every block costs the document something however short it is. So the view's blocks hold
    // up to LINE_CHARS characters each: short lines share a block (their line ends shown as line
    // separators), a long line is cut over several. Each block keeps where it starts in the text.
    QString shown;
    shown.reserve(text.size() + text.size() / LINE_CHARS + 1);
    qsizetype block_len = 0;
    const auto start_block = [&](qsizetype at) {
        if (!_starts.empty()) shown += QLatin1Char('\n');
        _starts.push_back(at);
        block_len = 0;
    };
    start_block(0);
    qsizetype pos = 0;
    while (true) {
        qsizetype end = pos;
        while (end < text.size() && !ends_block(text[end])) ++end;
        // The line end before this line: inside the block when the line fits there.
        if (pos > 0) {
            if (block_len + 1 + (end - pos) <= LINE_CHARS) {
                shown += QChar::LineSeparator;
                ++block_len;
            } else {
                start_block(pos);
            }
        }
        qsizetype at = pos;
        while (end - at > LINE_CHARS - block_len) {
            qsizetype cut = at + LINE_CHARS - block_len;
            for (qsizetype k = cut; k > std::max(at + 1, cut - BLANK_REACH); --k)
                if (text[k - 1] == QLatin1Char(' ')) {
                    cut = k;
                    break;
                }
            cut = std::max(whole_chars(text, cut), at + 1);
            shown += QStringView(text).mid(at, cut - at);
            start_block(cut);
            at = cut;
        }
        shown += QStringView(text).mid(at, end - at);
        block_len += end - at;
        if (end >= text.size()) break;
        pos = end + line_end_length(text, end);
        if (pos >= text.size()) {
            // The text ends with a line end: an empty last line.
            if (block_len + 1 <= LINE_CHARS) shown += QChar::LineSeparator;
            else start_block(pos);
            break;
        }
    }
    setPlainText(shown);
    // A text the document splits otherwise than these rules: a copy is then the view's own.
    if (document()->blockCount() != static_cast<int>(_starts.size())) _starts.clear();
}

QMimeData* FullTextView::createMimeDataFromSelection() const {
    if (_starts.empty()) return QPlainTextEdit::createMimeDataFromSelection();
    const QTextCursor cursor = textCursor();
    // Within a block each character is one of the text's, or one line end of it.
    const auto in_text = [&](int position) {
        const QTextBlock block = document()->findBlock(position);
        const int offset = std::min(position - block.position(), block.length() - 1);
        qsizetype at = _starts[static_cast<std::size_t>(block.blockNumber())];
        for (int i = 0; i < offset && at < _text.size(); ++i)
            at += ends_block(_text[at]) ? line_end_length(_text, at) : 1;
        return std::min(at, _text.size());
    };
    const qsizetype from = in_text(cursor.selectionStart());
    const qsizetype to = in_text(cursor.selectionEnd());
    auto* data = new QMimeData;
    data->setText(_text.mid(from, std::max<qsizetype>(to - from, 0)));
    return data;
}

QDialog* LogicAiPanel::show_full_text(std::size_t index) {
    if (index >= _full_texts.size()) return nullptr;
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(_texts.title + QString::fromUtf8(" \u2014 whole message"));
    dialog->setStyleSheet(QStringLiteral("QPlainTextEdit{background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0;}"));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new FullTextView(_full_texts[index], dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->resize(720, 520);
    dialog->show();
    return dialog;
}

}  // namespace velquor
