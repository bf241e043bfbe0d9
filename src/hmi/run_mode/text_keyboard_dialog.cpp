/*
 * Builds a modal on-screen keyboard around one entry line that collects both tapped keys and
 * physical typing. The constructor lays out the keys and connects each to a small slot that edits
 * the line at its caret. Enter and Return both end in _commit, which copies the line into `text`
 * before it closes the dialog. get_text wraps the whole run and tells a commit from a cancel by
 * the dialog result and the presence of `text`.
 */
#include "hmi/run_mode/text_keyboard_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "hmi/run_mode/touch_look.h"
#include "hmi/whole_text.h"

namespace velquor {
namespace {

// Stops at the first character that is no letter, so "1234567890" fails on its "1" while
// "ASDFGHJKL" passes. An empty row counts as no letter row.
bool is_letter_row(const QString& row) {
    for (const QChar c : row)
        if (!c.isLetter()) return false;
    return !row.isEmpty();
}

}  // namespace

const std::vector<QString> TextKeyboardDialog::_ROWS = {QStringLiteral("1234567890"), QStringLiteral("QWERTYUIOP"),
                                                        QStringLiteral("ASDFGHJKL"), QStringLiteral("ZXCVBNM")};

TextKeyboardDialog::TextKeyboardDialog(const QString& title, const QString& current_text, QWidget* parent,
                                       bool password)
    : QDialog(parent) {
    setWindowTitle(title);
    setModal(true);
    setStyleSheet(touch_look::dialog_style());

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    _heading = new QLabel(title, this);
    _heading->setAlignment(Qt::AlignCenter);
    _heading->setStyleSheet(touch_look::title_style());
    layout->addWidget(_heading);

    // In password mode the current text appears neither here nor in the entry line, which starts
    // out empty and masked.
    if (!current_text.isEmpty() && !password) {
        _current_label = new QLabel(QStringLiteral("Current: ") + current_text, this);
        _current_label->setAlignment(Qt::AlignCenter);
        _current_label->setStyleSheet(touch_look::hint_style());
        layout->addWidget(_current_label);
    }

    _display = new PasteCleaningLineEdit(&clean_text_paste, this);
    take_whole_texts(_display);
    if (password) {
        _display->setEchoMode(QLineEdit::Password);
    } else {
        _display->setText(current_text);
        _display->setCursorPosition(static_cast<int>(current_text.size()));
    }
    _display->setAlignment(Qt::AlignRight);
    _display->setStyleSheet(touch_look::entry_style(14, 8));
    connect(_display, &QLineEdit::returnPressed, this, &TextKeyboardDialog::_commit);
    layout->addWidget(_display);

    auto* grid = new QGridLayout;
    grid->setSpacing(5);
    for (int r = 0; r < static_cast<int>(_ROWS.size()); ++r) {
        const QString& row = _ROWS[static_cast<std::size_t>(r)];
        const bool letters = is_letter_row(row);
        for (int c = 0; c < row.size(); ++c) {
            const QString ch = row.mid(c, 1);
            QPushButton* key = _make_key(letters ? ch.toLower() : ch);
            // The handler keeps the upper-case character whatever the caption shows;
            // _append_letter picks the case at the moment of the click, so Shift needs no
            // reconnecting.
            connect(key, &QPushButton::clicked, this, [this, ch] { _append_letter(ch); });
            if (letters) _letter_keys.push_back(key);
            grid->addWidget(key, r, c);
        }
    }
    // The helper borrows the constructor's locals and is called only from here, but the click
    // handler inside it copies `ch`, since clicks come after the constructor has returned.
    auto add_char_key = [&](const QString& ch, int row, int col, int span = 1) {
        // A single "&" in a caption would mark a mnemonic and not be shown.
        QPushButton* key = _make_key(ch == QStringLiteral("&") ? QStringLiteral("&&") : ch);
        connect(key, &QPushButton::clicked, this, [this, ch] { _append(ch); });
        grid->addWidget(key, row, col, 1, span);
    };
    add_char_key(QStringLiteral(":"), 2, 9);
    QPushButton* shift = _make_key(QStringLiteral("Shift"));
    connect(shift, &QPushButton::clicked, this, &TextKeyboardDialog::_toggle_shift);
    // The grid is ten columns wide: ZXCVBNM fills columns 0 to 6, Shift spans 7 and 8, and
    // backspace takes 9.
    grid->addWidget(shift, 3, 7, 1, 2);
    QPushButton* back = _make_key(QString::fromUtf8("\u232B"));
    connect(back, &QPushButton::clicked, this, &TextKeyboardDialog::_backspace);
    grid->addWidget(back, 3, 9);
    const QString punct = QStringLiteral(".,-_/");
    for (int c = 0; c < punct.size(); ++c) add_char_key(punct.mid(c, 1), 4, c);
    QPushButton* space = _make_key(QStringLiteral("Space"));
    connect(space, &QPushButton::clicked, this, [this] { _append(QStringLiteral(" ")); });
    grid->addWidget(space, 4, 5, 1, 3);
    QPushButton* clear = _make_key(QStringLiteral("C"));
    connect(clear, &QPushButton::clicked, this, &TextKeyboardDialog::_clear);
    grid->addWidget(clear, 4, 8, 1, 2);
    const QString symbols = QStringLiteral("@#!$%&*+=?");
    for (int c = 0; c < symbols.size(); ++c) add_char_key(symbols.mid(c, 1), 5, c);
    layout->addLayout(grid);

    layout->addLayout(touch_look::cancel_enter_row(this, _btn_cancel, _btn_enter));
    connect(_btn_enter, &QPushButton::clicked, this, &TextKeyboardDialog::_commit);

    setFixedWidth(420);
    _display->setFocus();
}

QPushButton* TextKeyboardDialog::_make_key(const QString& label) {
    return touch_look::make_key(this, label, 34, 42, 11, _keys);
}

QPushButton* TextKeyboardDialog::_key(const QString& caption) const { return touch_look::find_key(_keys, caption); }

void TextKeyboardDialog::_append(const QString& ch) { _display->insert(ch); }

void TextKeyboardDialog::_append_letter(const QString& ch) {
    const bool digit = !ch.isEmpty() && ch[0].isDigit();
    // The condition reads as (_shift || digit): without Shift "Q" is inserted as "q", while "7"
    // goes in unchanged either way.
    _append(_shift || digit ? ch : ch.toLower());
}

void TextKeyboardDialog::_toggle_shift() {
    _shift = !_shift;
    // Shift stays on until it is pressed again. The captions change with it, so _key finds "q" or
    // "Q" depending on the state.
    for (QPushButton* k : _letter_keys) k->setText(_shift ? k->text().toUpper() : k->text().toLower());
}

void TextKeyboardDialog::_backspace() { _display->backspace(); }

void TextKeyboardDialog::_clear() { _display->setText(QString()); }

void TextKeyboardDialog::_commit() {
    // Stored before accept() ends exec(), because get_text reads it right afterwards.
    text = _display->text();
    accept();
}

void TextKeyboardDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Waits for the event loop, so it runs after the show event is handled. end(false) moves the
    // caret to the end and drops any selection, which the first key would otherwise replace.
    QTimer::singleShot(0, this, [this] { _display->end(false); });
}

std::pair<QString, bool> TextKeyboardDialog::get_text(QWidget* parent, const QString& title,
                                                      const QString& current_text, const QString& initial,
                                                      bool password) {
    TextKeyboardDialog dlg(title, current_text, parent, password);
    if (!initial.isEmpty() || password) dlg._display->setText(initial);
    // An empty entry that was committed still returns true with an empty text; only a dialog
    // closed without a commit falls through to `current_text`.
    if (dlg.exec() == QDialog::Accepted && dlg.text) return {*dlg.text, true};
    return {current_text, false};
}

}  // namespace velquor
