#include "hmi/run_mode/numeric_keypad.h"

#include <algorithm>
#include <cmath>
#include <charconv>

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/touch_look.h"
#include "hmi/widgets/display_support.h"

namespace velquor {
namespace {

// Python's "%g": six significant digits, trailing zeros dropped, exponent form below 1e-4 and
// from 1e6 on; NaN without a sign. to_chars is printf's "%g" without the C locale's decimal
// comma, which the application's locale would otherwise bring in.
QString general_number(double v) {
    if (std::isnan(v)) return QStringLiteral("nan");
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return QString::fromLatin1(buf, r.ptr - buf);
}

}  // namespace

QString clean_numeric_paste(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Surrogate halves are never white space, so UTF-16 units can be tested one by one.
    for (const QChar c : text)
        if (!is_py_whitespace(c.unicode())) out.append(c);
    if (out.contains(QLatin1Char('.'))) out.remove(QLatin1Char(','));
    return out;
}

QString clean_text_paste(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto is_break = [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); };
    while (begin < end && is_break(text[begin])) ++begin;
    while (end > begin && is_break(text[end - 1])) --end;
    QString out = text.mid(begin, end - begin);
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return out;
}

PasteCleaningLineEdit::PasteCleaningLineEdit(Cleaner cleaner, QWidget* parent) : QLineEdit(parent), _cleaner(cleaner) {}

void PasteCleaningLineEdit::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste) && !isReadOnly()) {
        const QString clip = QApplication::clipboard()->text();
        insert(_cleaner ? _cleaner(clip) : clip);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

NumericKeypadDialog::NumericKeypadDialog(const QString& title, const QString& current_text, double min_val,
                                         double max_val, const QString& units, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    setModal(true);
    setStyleSheet(touch_look::dialog_style());

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    _title_label = new QLabel(title, this);
    _title_label->setAlignment(Qt::AlignCenter);
    _title_label->setStyleSheet(touch_look::title_style());
    layout->addWidget(_title_label);

    QString hint = QStringLiteral("Current: ") + current_text + QStringLiteral("    Range: ") +
                   general_number(min_val) + QStringLiteral(" to ") + general_number(max_val);
    if (!units.isEmpty()) hint += QLatin1Char(' ') + units;
    _hint = new QLabel(hint, this);
    _hint->setAlignment(Qt::AlignCenter);
    _hint->setStyleSheet(touch_look::hint_style());
    layout->addWidget(_hint);
    _rounding = new QLabel(this);
    _rounding->setAlignment(Qt::AlignCenter);
    _rounding->setWordWrap(true);
    _rounding->setStyleSheet(touch_look::hint_style());
    _rounding->hide();
    layout->addWidget(_rounding);

    _display = new PasteCleaningLineEdit(&clean_numeric_paste, this);
    _display->setPlaceholderText(current_text);
    _display->setAlignment(Qt::AlignRight);
    // Every prefix of a number passes, so each key press can be checked on its own.
    _display->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[-+]?\\d*\\.?\\d*([eE][-+]?\\d*)?")), _display));
    _display->setStyleSheet(touch_look::entry_style(16, 8));
    connect(_display, &QLineEdit::returnPressed, this, &NumericKeypadDialog::_commit);
    layout->addWidget(_display);

    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    const char* const rows[4][4] = {{"7", "8", "9", "\u232B"},
                                    {"4", "5", "6", "C"},
                                    {"1", "2", "3", nullptr},
                                    {"+/-", "0", ".", nullptr}};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!rows[r][c]) continue;
            const QString label = QString::fromUtf8(rows[r][c]);
            QPushButton* key = _make_key(label);
            if (label == QStringLiteral("+/-")) {
                connect(key, &QPushButton::clicked, this, &NumericKeypadDialog::_toggle_sign);
            } else if (label == QStringLiteral("C")) {
                connect(key, &QPushButton::clicked, this, &NumericKeypadDialog::_clear);
            } else if (label == QString::fromUtf8("\u232B")) {
                connect(key, &QPushButton::clicked, this, &NumericKeypadDialog::_backspace);
            } else {
                connect(key, &QPushButton::clicked, this, [this, label] { _append(label); });
            }
            grid->addWidget(key, r, c);
        }
    }
    layout->addLayout(grid);

    layout->addLayout(touch_look::cancel_enter_row(this, _btn_cancel, _btn_enter));
    connect(_btn_enter, &QPushButton::clicked, this, &NumericKeypadDialog::_commit);

    setFixedWidth(260);
    _display->setFocus();
}

QPushButton* NumericKeypadDialog::_make_key(const QString& label) {
    return touch_look::make_key(this, label, 50, 50, 13, _keys);
}

QPushButton* NumericKeypadDialog::_key(const QString& caption) const { return touch_look::find_key(_keys, caption); }

void NumericKeypadDialog::_append(const QString& ch) {
    if (ch == QStringLiteral(".") && _display->text().contains(QLatin1Char('.'))) return;
    // insert() replaces the selection and is undone when the validator refuses the result.
    _display->insert(ch);
}

void NumericKeypadDialog::_backspace() { _display->backspace(); }

void NumericKeypadDialog::_clear() { _display->setText(QString()); }

void NumericKeypadDialog::_toggle_sign() {
    const QString text = _display->text();
    QString next;
    if (text.startsWith(QLatin1Char('-'))) {
        next = text.mid(1);
    } else {
        qsizetype plus = 0;
        while (plus < text.size() && text[plus] == QLatin1Char('+')) ++plus;
        next = QLatin1Char('-') + text.mid(plus);
    }
    _display->setText(next);
}

void NumericKeypadDialog::_commit() {
    // Return reaches here from the line and again from the dialog's key handler.
    if (_closed) return;
    const std::string text = to_std(_display->text());
    const std::string_view stripped = py_strip(text);
    if (stripped.empty()) {
        _closed = true;
        reject();
        return;
    }
    // An infinity or NaN ("1e999", "inf") would reach a tag write unclamped or as an undefined
    // integer conversion: only finite numbers are taken.
    const std::optional<double> v = float_from_text(stripped);
    if (!v || !std::isfinite(*v)) return;
    value = _decimals ? rounded_as_shown(*v, *_decimals) : *v;
    _closed = true;
    accept();
}

void NumericKeypadDialog::round_to(long long decimals) {
    _decimals = std::clamp<long long>(decimals, 0, 17);
    _rounding->setText(*_decimals == 0 ? QStringLiteral("Entries are rounded to whole numbers.")
                                       : QStringLiteral("Entries are rounded to %1 decimal places.").arg(*_decimals));
    _rounding->show();
}

void NumericKeypadDialog::setVisible(bool visible) {
    QDialog::setVisible(visible);
    // Showing a dialog hands its focus line a tab-reason focus event, which selects all of it:
    // the next key would then replace a pre-filled entry instead of extending it.
    if (visible) _display->end(false);
}

void NumericKeypadDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        _commit();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

std::pair<double, bool> NumericKeypadDialog::get_value(QWidget* parent, const QString& title, double current_value,
                                                       long long decimals, double min_val, double max_val,
                                                       const QString& units, const QString& initial) {
    const QString current_text = to_qstring(format_fixed(current_value, decimals));
    NumericKeypadDialog dlg(title, current_text, min_val, max_val, units, parent);
    // The caller shows and writes what it shows with `decimals` digits: a finer entry would be
    // written as a number the display rounds and a driver may truncate.
    dlg.round_to(decimals);
    // Set directly: a pre-filled text is shown even where the validator would refuse it.
    dlg._display->setText(initial);
    if (dlg.exec() == QDialog::Accepted && dlg.value) return {*dlg.value, true};
    return {current_value, false};
}

}  // namespace velquor
