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

}  // namespace

qsizetype bubble_cut(const QString& text) {
    const qsizetype limit = std::min<qsizetype>(text.size(), MAX_BUBBLE_CHARS);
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
    // Each block is laid out when it comes into view, at a cost that grows with its length: a
    // long line is cut into view lines of bounded length. Every view line is one block, and each
    // block keeps where it starts in the text, so that a copy takes the text's own characters.
    QString shown;
    shown.reserve(text.size() + text.size() / LINE_CHARS + 1);
    qsizetype line = 0;
    while (true) {
        // The line ends where the view's document would end a block.
        qsizetype end = line;
        while (end < text.size() && !ends_block(text[end])) ++end;
        qsizetype at = line;
        while (end - at > LINE_CHARS) {
            qsizetype cut = at + LINE_CHARS;
            for (qsizetype k = cut; k > cut - BLANK_REACH; --k)
                if (text[k - 1] == QLatin1Char(' ')) {
                    cut = k;
                    break;
                }
            cut = whole_chars(text, cut);
            _starts.push_back(at);
            shown += QStringView(text).mid(at, cut - at);
            shown += QLatin1Char('\n');
            at = cut;
        }
        _starts.push_back(at);
        shown += QStringView(text).mid(at, end - at);
        if (end >= text.size()) break;
        shown += QLatin1Char('\n');
        // "\r\n" is one line end.
        line = end + (text[end] == QLatin1Char('\r') && end + 1 < text.size() && text[end + 1] == QLatin1Char('\n') ? 2 : 1);
    }
    setPlainText(shown);
    // A text the document splits otherwise than these rules: a copy is then the view's own.
    if (document()->blockCount() != static_cast<int>(_starts.size())) _starts.clear();
}

QMimeData* FullTextView::createMimeDataFromSelection() const {
    if (_starts.empty()) return QPlainTextEdit::createMimeDataFromSelection();
    const QTextCursor cursor = textCursor();
    const auto in_text = [&](int position) {
        const QTextBlock block = document()->findBlock(position);
        const auto n = static_cast<std::size_t>(block.blockNumber());
        return _starts[n] + std::min(position - block.position(), block.length() - 1);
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
