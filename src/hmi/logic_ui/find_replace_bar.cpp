#include "hmi/logic_ui/find_replace_bar.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>

#include "logic/st/st_editor_vocabulary.h"
#include "hmi/qt_text.h"

namespace velquor {

FindLineEdit::FindLineEdit(std::function<void()> on_escape, std::function<void(bool)> on_enter, QWidget* parent)
    : QLineEdit(parent), _on_escape(std::move(on_escape)), _on_enter(std::move(on_enter)) {}

void FindLineEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (_on_escape) _on_escape();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (_on_enter) _on_enter(event->modifiers() & Qt::ShiftModifier);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

FindReplaceBar::FindReplaceBar(QPlainTextEdit* editor, QWidget* parent) : QWidget(parent), _editor(editor) {
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet("background:" + to_qstring(logic::C_PANEL_BG) + "; border:1px solid #c8d0e0; border-radius:4px;");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 4, 6, 4);
    outer->setSpacing(3);

    auto* find_row = new QHBoxLayout;
    find_row->addWidget(new QLabel("Find:"));
    _find_edit = new FindLineEdit([this] { hide_bar(); }, [this](bool shift) { do_find(shift); });
    _find_edit->setStyleSheet("background:#ffffff; padding:3px;");
    find_row->addWidget(_find_edit, 1);
    auto* prev = new QPushButton(QString::fromUtf8("\u25B2"));
    prev->setFixedWidth(28);
    prev->setToolTip("Find previous");
    auto* next = new QPushButton(QString::fromUtf8("\u25BC"));
    next->setFixedWidth(28);
    next->setToolTip("Find next");
    for (QPushButton* b : {prev, next}) b->setAutoDefault(false);
    find_row->addWidget(prev);
    find_row->addWidget(next);
    _cb_find_case = new QCheckBox("Match case");
    find_row->addWidget(_cb_find_case);
    _lbl_find_status = new QLabel(QString());
    find_row->addWidget(_lbl_find_status, 1);
    auto* close = new QPushButton(QString::fromUtf8("\u2715"));
    close->setFixedWidth(24);
    close->setToolTip("Close (Esc)");
    close->setAutoDefault(false);
    find_row->addWidget(close);
    outer->addLayout(find_row);

    _replace_row_w = new QWidget;
    auto* rep = new QHBoxLayout(_replace_row_w);
    rep->setContentsMargins(0, 0, 0, 0);
    rep->addWidget(new QLabel("Replace:"));
    _replace_edit = new FindLineEdit([this] { hide_bar(); }, [this](bool) { do_replace(); });
    _replace_edit->setStyleSheet("background:#ffffff; padding:3px;");
    rep->addWidget(_replace_edit, 1);
    auto* replace = new QPushButton("Replace");
    auto* replace_all = new QPushButton("Replace All");
    for (QPushButton* b : {replace, replace_all}) b->setAutoDefault(false);
    rep->addWidget(replace);
    rep->addWidget(replace_all);
    outer->addWidget(_replace_row_w);

    connect(prev, &QPushButton::clicked, this, [this] { do_find(true); });
    connect(next, &QPushButton::clicked, this, [this] { do_find(false); });
    connect(close, &QPushButton::clicked, this, &FindReplaceBar::hide_bar);
    connect(replace, &QPushButton::clicked, this, &FindReplaceBar::do_replace);
    connect(replace_all, &QPushButton::clicked, this, &FindReplaceBar::do_replace_all);
    hide();
}

void FindReplaceBar::install(QWidget* host, QBoxLayout* layout) {
    layout->addWidget(this);
    auto* f = new QShortcut(QKeySequence("Ctrl+F"), host);
    auto* r = new QShortcut(QKeySequence("Ctrl+R"), host);
    connect(f, &QShortcut::activated, this, [this] { show_find(false); });
    connect(r, &QShortcut::activated, this, [this] { show_find(true); });
    _shortcuts = {f, r};
}

void FindReplaceBar::show_find(bool with_replace) {
    _replace_row_w->setVisible(with_replace);
    show();
    const QString sel = _editor->textCursor().selectedText();
    if (!sel.isEmpty() && !sel.contains(' ')) _find_edit->setText(sel);
    _find_edit->setFocus();
    _find_edit->selectAll();
}

void FindReplaceBar::hide_bar() {
    hide();
    _editor->setFocus();
}

void FindReplaceBar::set_status(const QString& text, bool error) {
    _lbl_find_status->setStyleSheet("color:" + to_qstring(error ? logic::C_ERROR : logic::C_OK) + ";");
    _lbl_find_status->setText(text);
}

QTextDocument::FindFlags FindReplaceBar::find_flags() const {
    QTextDocument::FindFlags f;
    if (_cb_find_case->isChecked()) f |= QTextDocument::FindCaseSensitively;
    return f;
}

bool FindReplaceBar::do_find(bool backward) {
    const QString needle = _find_edit->text();
    if (needle.isEmpty()) return false;
    QTextDocument::FindFlags flags = find_flags();
    if (backward) flags |= QTextDocument::FindBackward;
    QTextDocument* doc = _editor->document();
    QTextCursor found = doc->find(needle, _editor->textCursor(), flags);
    if (found.isNull()) {
        QTextCursor wrap(doc);
        if (backward) wrap.movePosition(QTextCursor::End);
        found = doc->find(needle, wrap, flags);
    }
    if (found.isNull()) {
        set_status("No matches", true);
        return false;
    }
    _editor->setTextCursor(found);
    set_status(QString());
    return true;
}

void FindReplaceBar::do_replace() {
    const QString needle = _find_edit->text();
    if (needle.isEmpty()) return;
    QTextCursor cursor = _editor->textCursor();
    const QString sel = cursor.selectedText();
    const bool same = _cb_find_case->isChecked() ? sel == needle : sel.toLower() == needle.toLower();
    if (same && cursor.hasSelection()) {
        cursor.insertText(_replace_edit->text());
        _editor->setTextCursor(cursor);
    }
    do_find(false);
}

void FindReplaceBar::do_replace_all() {
    const QString needle = _find_edit->text();
    if (needle.isEmpty()) return;
    const QString replacement = _replace_edit->text();
    const QString text = _editor->toPlainText();
    const Qt::CaseSensitivity cs = _cb_find_case->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QString out;
    int count = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(needle, from, cs);
        if (at < 0) break;
        out += QStringView(text).mid(from, at - from);
        out += replacement;  // taken literally
        from = at + needle.size();
        ++count;
    }
    if (count == 0) {
        set_status("No matches", true);
        return;
    }
    out += QStringView(text).mid(from);
    QTextCursor all(_editor->document());
    all.select(QTextCursor::Document);
    all.insertText(out);  // one edit: a single undo restores the text
    set_status(QString("Replaced %1 occurrence(s)").arg(count));
}

}  // namespace velquor
