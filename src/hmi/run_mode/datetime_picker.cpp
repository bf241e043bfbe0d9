/*
 * Builds the modal dialog in which an operator types or picks a date, a time or both, and hands
 * back one millisecond value. The line and the pickers drive each other: an edit goes through
 * _parse_typed to _set_picker, while a picker change goes through _picked and _fmt back into the
 * line. The _syncing flag breaks the loop between them. Enter reads the line and not the pickers,
 * so _commit parses the text again, cuts it to what the mode shows and checks the limits. In Time
 * mode there is no calendar, and _base_date carries the day.
 */
#include "hmi/run_mode/datetime_picker.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextCharFormat>

#include "core/py_text.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/numeric_keypad.h"
#include "hmi/run_mode/touch_look.h"

namespace velquor {
namespace dtv = datetime_value;
namespace {

using touch_look::ACCENT;
using touch_look::BORDER;
using touch_look::no_focus;
using touch_look::TEXT;
// This dialog's message colour, not the shared error colour.
constexpr const char* PICKER_ERROR = "#c0392b";

const QString INVALID = QStringLiteral("Not a valid date/time");

// Empty text counts as no digits, and only 0 to 9 pass, so _parse_typed can hand a short accepted
// text to std::stoi without it throwing.
bool ascii_digits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "-?\d+": the shared parser takes such a text as milliseconds.
bool bare_integer(std::string_view s) {
    // A lone "-" leaves nothing after the sign and so is not a number.
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    return ascii_digits(s);
}

// The time pattern with and without seconds, so either form of a time reads in every format.
std::pair<std::string, std::string> time_variants(std::string_view time_format) {
    // Seconds are cut first and then put back right after the minutes, so both forms come out
    // whatever the format had: "%H:%M" and "%H:%M:%S" each give the pair "%H:%M:%S", "%H:%M". Text
    // that follows the minutes stays behind the inserted seconds.
    std::string without(dtv::time_pattern(time_format));
    if (const auto at = without.find(":%S"); at != std::string::npos) without.erase(at, 3);
    std::string with = without;
    if (const auto at = with.find("%M"); at != std::string::npos) with.insert(at + 2, ":%S");
    return {with, without};
}

}  // namespace

// The label starts at "00" to match the initial value of 0, so the column is consistent before the
// first set. The widgets get their parent when the dialog adds this layout to its own.
SpinColumn::SpinColumn(const QString& caption, int maximum, std::function<void()> on_change)
    : _max(maximum), _on_change(std::move(on_change)) {
    setSpacing(4);
    auto* cap = new QLabel(caption);
    cap->setAlignment(Qt::AlignCenter);
    cap->setStyleSheet(touch_look::hint_style());
    addWidget(cap);
    _up = _key(QString::fromUtf8("\u25B2"), +1);
    addWidget(_up);
    _lbl = new QLabel(QStringLiteral("00"));
    _lbl->setAlignment(Qt::AlignCenter);
    _lbl->setStyleSheet(QStringLiteral("font-size:18pt; font-weight:bold; background:#ffffff; color:%1; "
                                       "border:1px solid %2; border-radius:4px; padding:4px;")
                            .arg(TEXT, BORDER));
    addWidget(_lbl);
    _down = _key(QString::fromUtf8("\u25BC"), -1);
    addWidget(_down);
}

QPushButton* SpinColumn::_key(const QString& label, int step) {
    QPushButton* key = no_focus(new QPushButton(label));
    key->setMinimumSize(64, 44);
    key->setStyleSheet(touch_look::key_style(13));
    // A held key repeats its clicked signal, first after 400 ms and then every 80 ms, so each
    // repeat is a full _step with its on_change.
    key->setAutoRepeat(true);
    key->setAutoRepeatDelay(400);
    key->setAutoRepeatInterval(80);
    connect(key, &QPushButton::clicked, this, [this, step] { _step(step); });
    return key;
}

void SpinColumn::_step(int step) {
    // The second remainder is needed because % keeps the sign in C++. With a maximum of 59, a step
    // up from 59 gives 60 % 60 = 0, and a step down from 0 gives -1, then -1 + 60 = 59.
    const int span = _max + 1;
    set(((value + step) % span + span) % span);
    // Called after set, because the callback reads the new value back through _picked.
    if (_on_change) _on_change();
}

// The range is not checked here: _step wraps before calling, and _set_picker passes the fields of
// a calendar time.
void SpinColumn::set(int v) {
    value = v;
    _lbl->setText(QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')));
}

DateTimePickerDialog::DateTimePickerDialog(const QString& title, DT current, const QString& mode,
                                           const QString& date_format, const QString& time_format, DT min_value,
                                           DT max_value, QWidget* parent, Clock clock)
    : QDialog(parent), _clock(clock ? std::move(clock) : Clock(&dtv::now_ms)) {
    // A limit beyond the calendar's years could never be compared or shown.
    std::optional<dtv::CalendarDateTime> min_dt, max_dt;
    // Converted before any widget is built, and outside a try block, so a limit that cannot be
    // converted ends the construction with its exception.
    if (min_value) min_dt = dtv::to_datetime(*min_value);
    if (max_value) max_dt = dtv::to_datetime(*max_value);

    _mode = QStringLiteral("Date & Time");
    // A mode that is not in the list leaves "Date & Time" in place.
    for (const std::string_view m : dtv::MODES)
        if (to_std(mode) == m) _mode = mode;
    _date_format = to_std(date_format);
    _time_format = to_std(time_format);
    // Decides both whether there is a seconds column and whether _commit keeps typed seconds.
    _show_seconds = time_format.contains(QStringLiteral("SS"));
    _min = min_value;
    _max = max_value;
    const bool time_mode = _mode == QStringLiteral("Time");

    std::optional<dtv::CalendarDateTime> start;
    // A current value outside the calendar's years is treated like an absent one: the picker
    // starts at the clock's time.
    if (current) {
        try {
            start = dtv::to_datetime(*current);
        } catch (const dtv::DateTimeError&) {
        }
    }
    // With a date in play, 0 means that nothing was set yet and the picker opens at now. In Time
    // mode 0 is midnight, a real value, and is kept.
    if (!start || (!time_mode && *current == 0)) {
        dtv::CalendarDateTime now = dtv::to_datetime(_clock());
        now.microsecond = 0;
        if (time_mode) {
            // A time without a previous value lies on 1970-01-01, so the result is just the time
            // of day: 14:30 gives 52200000.
            now.year = 1970;
            now.month = 1;
            now.day = 1;
        }
        start = now;
    }
    _base_date = _qdate(*start);

    setWindowTitle(title);
    setModal(true);
    setStyleSheet(touch_look::dialog_style());
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto* heading = new QLabel(title, this);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(touch_look::title_style());
    layout->addWidget(heading);

    const QString shown = _fmt(current);
    QString hint = QStringLiteral("Current: ") + (shown.isEmpty() ? QStringLiteral("--") : shown);
    if (min_value || max_value) {
        QStringList parts;
        if (min_value) parts << QStringLiteral("from ") + to_qstring(dtv::to_string(Json(*min_value)));
        if (max_value) parts << QStringLiteral("to ") + to_qstring(dtv::to_string(Json(*max_value)));
        hint += QStringLiteral("    Range: ") + parts.join(QLatin1Char(' '));
    }
    _hint = new QLabel(hint, this);
    _hint->setAlignment(Qt::AlignCenter);
    _hint->setStyleSheet(touch_look::hint_style());
    layout->addWidget(_hint);

    _display = new PasteCleaningLineEdit(&clean_text_paste, this);
    _display->setAlignment(Qt::AlignCenter);
    _display->setStyleSheet(touch_look::entry_style(15, 6));
    // textEdited fires for the user's edits but not for setText, so text written by the pickers is
    // not parsed back into them.
    connect(_display, &QLineEdit::textEdited, this, &DateTimePickerDialog::_on_text_edited);
    connect(_display, &QLineEdit::returnPressed, this, &DateTimePickerDialog::_commit);
    layout->addWidget(_display);

    if (!time_mode) {
        _calendar = new QCalendarWidget(this);
        _calendar->setGridVisible(true);
        _calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        _calendar->setMinimumSize(340, 260);
        // The calendar limits whole days only. With a minimum of 08:00 on some day, that day can
        // be picked together with 06:00, and _commit refuses it.
        _calendar->setDateRange(min_dt ? _qdate(*min_dt) : QDate(1, 1, 1),
                                max_dt ? _qdate(*max_dt) : QDate(9999, 12, 31));
        _calendar->setStyleSheet(
            QStringLiteral("QCalendarWidget QAbstractItemView { font-size:12pt; selection-background-color:%1; "
                           "selection-color:#ffffff; background:#ffffff; color:%2; } "
                           "QCalendarWidget QToolButton { font-size:12pt; min-width:34px; min-height:34px; "
                           "color:%2; background:transparent; } "
                           "QCalendarWidget QWidget#qt_calendar_navigationbar { background:#dce8f8; }")
                .arg(ACCENT, TEXT));
        // The calendar's own views and buttons would otherwise take the focus from the line.
        _calendar->setFocusPolicy(Qt::NoFocus);
        for (QWidget* w : _calendar->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
        // Connected after setDateRange, which can itself move the selection: the handler uses
        // _lbl_error, which does not exist yet at that point.
        connect(_calendar, &QCalendarWidget::selectionChanged, this, [this] {
            _mark_selected_day();
            _on_picker_changed();
        });
        layout->addWidget(_calendar);
    }

    // In Date mode all three columns stay null. _hour and _minute exist together, so other methods
    // test _hour for both, while _second needs its own test.
    if (_mode != QStringLiteral("Date")) {
        auto* row = new QHBoxLayout;
        row->addStretch();
        const auto changed = [this] { _on_picker_changed(); };
        _hour = new SpinColumn(QStringLiteral("Hour"), 23, changed);
        _minute = new SpinColumn(QStringLiteral("Minute"), 59, changed);
        row->addLayout(_hour);
        row->addLayout(_minute);
        if (_show_seconds) {
            _second = new SpinColumn(QStringLiteral("Second"), 59, changed);
            row->addLayout(_second);
        }
        row->addStretch();
        layout->addLayout(row);
    }

    _lbl_error = new QLabel(this);
    _lbl_error->setAlignment(Qt::AlignCenter);
    _lbl_error->setStyleSheet(QStringLiteral("font-size:9pt; color:%1;").arg(PICKER_ERROR));
    layout->addWidget(_lbl_error);

    auto* buttons = new QHBoxLayout;
    _btn_now = no_focus(new QPushButton(QStringLiteral("Now"), this));
    _btn_now->setMinimumHeight(44);
    _btn_now->setStyleSheet(QStringLiteral("QPushButton { background:#dce8f8; color:%1; border:1px solid %2; "
                                           "border-radius:4px; font-size:10pt; font-weight:bold; }")
                                .arg(ACCENT, BORDER));
    _btn_cancel = touch_look::cancel_button(this);
    _btn_enter = touch_look::enter_button(this);
    connect(_btn_now, &QPushButton::clicked, this, &DateTimePickerDialog::_set_now);
    connect(_btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_btn_enter, &QPushButton::clicked, this, &DateTimePickerDialog::_commit);
    buttons->addWidget(_btn_now);
    buttons->addWidget(_btn_cancel);
    buttons->addWidget(_btn_enter);
    layout->addLayout(buttons);

    // Needs the calendar and the columns built above. The line is then filled from _picked and not
    // from the current value, so both agree from the start, and selecting it all lets the first
    // key typed replace it.
    _set_picker(*start);
    _display->setText(_fmt(_picked()));
    _display->selectAll();
    _display->setFocus();
}

QDate DateTimePickerDialog::_qdate(const dtv::CalendarDateTime& dt) { return QDate(dt.year, dt.month, dt.day); }

QString DateTimePickerDialog::_fmt(DT ms) const {
    // An absent value gives empty text, which the constructor's hint shows as "--".
    if (!ms) return {};
    return to_qstring(dtv::format_value(Json(*ms), to_std(_mode), _date_format, _time_format));
}

void DateTimePickerDialog::_set_picker(const dtv::CalendarDateTime& dt) {
    // Setting the calendar's date emits selectionChanged at once. Without the flag,
    // _on_picker_changed would rewrite the line while the user is still typing in it. The
    // destructor clears the flag on every way out.
    struct Syncing {
        bool& flag;
        explicit Syncing(bool& f) : flag(f) { flag = true; }
        ~Syncing() { flag = false; }
    } syncing(_syncing);
    if (_calendar) {
        _calendar->setSelectedDate(_qdate(dt));
        // selectionChanged does not fire when the day stays the same, as when the dialog opens on
        // the day the calendar already selects, so the mark is set here as well.
        _mark_selected_day();
    } else {
        // Without a calendar this is the only place for the day, so a full date typed in Time mode
        // moves the base date.
        _base_date = _qdate(dt);
    }
    // SpinColumn::set does not call on_change, so the columns need no guard of their own.
    if (_hour) {
        _hour->set(dt.hour);
        _minute->set(dt.minute);
        if (_second) _second->set(dt.second);
    }
}

std::int64_t DateTimePickerDialog::_picked() const {
    // A column the mode or format leaves out counts as 0, so Date mode yields midnight of the
    // selected day.
    const QDate day = _calendar ? _calendar->selectedDate() : _base_date;
    return dtv::make(day.year(), day.month(), day.day(), _hour ? _hour->value : 0, _minute ? _minute->value : 0,
                     _second ? _second->value : 0);
}

void DateTimePickerDialog::_mark_selected_day() {
    // The calendar never holds the focus, and some styles then draw its selection in a faint
    // grey whatever the style sheet says; a per-date format always shows.
    if (_marked_day) _calendar->setDateTextFormat(*_marked_day, QTextCharFormat());
    // The day marked before has been reset to an empty format by now; otherwise each visited day
    // would stay highlighted.
    QTextCharFormat picked;
    picked.setBackground(QColor(ACCENT));
    picked.setForeground(QColor(QStringLiteral("#ffffff")));
    picked.setFontWeight(QFont::Bold);
    _marked_day = _calendar->selectedDate();
    _calendar->setDateTextFormat(*_marked_day, picked);
}

void DateTimePickerDialog::_on_picker_changed() {
    // During _set_picker the change came from the line or from code that writes the line itself.
    if (_syncing) return;
    _lbl_error->clear();
    _display->setText(_fmt(_picked()));
}

DateTimePickerDialog::DT DateTimePickerDialog::_parse_typed(const QString& text) const {
    const std::string raw = to_std(text);
    const std::string s(py_strip(raw));
    const bool time_mode = _mode == QStringLiteral("Time");
    const auto [with_s, without_s] = time_variants(_time_format);
    const std::string date(dtv::date_pattern(_date_format));
    const auto moment = [](const dtv::CalendarDateTime& dt) -> DT {
        return dtv::make(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
    };

    // What the picker itself writes into the line reads back first, in every format it offers.
    for (const std::string& t : {with_s, without_s}) {
        // A time alone takes the base date. If it does not read, Time mode still accepts date and
        // time together, and then the typed day counts.
        if (time_mode) {
            if (auto dt = dtv::read_pattern(s, t)) {
                dt->year = _base_date.year();
                dt->month = _base_date.month();
                dt->day = _base_date.day();
                return moment(*dt);
            }
        }
        if (auto dt = dtv::read_pattern(s, date + " " + t)) return moment(*dt);
    }
    if (!time_mode) {
        if (auto dt = dtv::read_pattern(s, date)) return moment(*dt);
    }

    if (time_mode) {
        // Dots serve as colons for keypads without one: "14.30" becomes "14:30" and gives the
        // fields 14 and 30 with 0 seconds. The parts are views into this string, so it must
        // outlive them.
        std::string colons = s;
        for (char& c : colons)
            if (c == '.') c = ':';
        const std::vector<std::string_view> parts = py_split(colons, ":");
        // A single number such as "14" is not a bare time here and goes on to the shared parser.
        bool bare = parts.size() == 2 || parts.size() == 3;
        std::vector<int> fields;
        for (const std::string_view p : parts) {
            const std::string_view d = py_strip(p);
            if (!ascii_digits(d)) {
                bare = false;
                break;
            }
            // More than four digits is out of range for every field.
            fields.push_back(d.size() > 4 ? 10000 : std::stoi(std::string(d)));
        }
        if (bare) {
            const int h = fields[0], m = fields[1], sec = fields.size() == 3 ? fields[2] : 0;
            // Three plain numbers or two are surely meant as a time, so "25:00" is refused here
            // instead of being offered to the shared parser.
            if (h > 23 || m > 59 || sec > 59) return std::nullopt;
            return dtv::make(_base_date.year(), _base_date.month(), _base_date.day(), h, m, sec);
        }
    }
    return dtv::parse_text(s, _clock);
}

void DateTimePickerDialog::_on_text_edited(const QString& text) {
    // The first digits of a time ("1", "14") read as milliseconds on 1970-01-01; in Time mode
    // they would move the base date away from the value's own day.
    if (_mode == QStringLiteral("Time") && bare_integer(py_strip(to_std(text)))) return;
    const DT v = _parse_typed(text);
    // Half-typed text leaves the pickers where they are and shows no error; only Enter reports it.
    if (!v) return;
    try {
        _set_picker(dtv::to_datetime(*v));
    } catch (const dtv::DateTimeError&) {
    }
}

void DateTimePickerDialog::_set_now() {
    // Cleared here because _set_picker suppresses _on_picker_changed, which otherwise clears the
    // message and rewrites the line.
    _lbl_error->clear();
    dtv::CalendarDateTime now = dtv::to_datetime(_clock());
    now.microsecond = 0;
    if (_mode == QStringLiteral("Time")) {
        now.year = _base_date.year();
        now.month = _base_date.month();
        now.day = _base_date.day();
    }
    _set_picker(now);
    _display->setText(_fmt(_picked()));
}

void DateTimePickerDialog::_commit() {
    // Return reaches here from the line and again from the dialog's key handler.
    if (_closed) return;
    const std::string raw = to_std(_display->text());
    // An empty line is reported as invalid, not taken as "no value".
    const DT typed = py_strip(raw).empty() ? std::nullopt : _parse_typed(_display->text());
    std::optional<dtv::CalendarDateTime> dt;
    if (typed) {
        try {
            dt = dtv::to_datetime(*typed);
        } catch (const dtv::DateTimeError&) {
            // A bare number beyond years 1 to 9999.
        }
    }
    if (!dt) {
        _lbl_error->setText(INVALID);
        return;
    }
    // Parts the mode does not show are dropped before the limits are checked, so the value tested
    // is the value returned. With the format HH:MM, 14:30:45 becomes 14:30:00 and fails a minimum
    // of 14:30:20.
    if (_mode == QStringLiteral("Date")) {
        dt->hour = dt->minute = dt->second = dt->microsecond = 0;
    } else if (!_show_seconds) {
        dt->second = dt->microsecond = 0;
    }
    const std::int64_t v = dtv::from_datetime(*dt);
    // Both limits are inclusive, and a refusal keeps the dialog open with the text untouched.
    if (_min && v < *_min) {
        _lbl_error->setText(QStringLiteral("Earliest allowed: ") + to_qstring(dtv::to_string(Json(*_min))));
        return;
    }
    if (_max && v > *_max) {
        _lbl_error->setText(QStringLiteral("Latest allowed: ") + to_qstring(dtv::to_string(Json(*_max))));
        return;
    }
    // Set before accept, since get_value reads it once exec returns.
    value = v;
    _closed = true;
    accept();
}

void DateTimePickerDialog::setVisible(bool visible) {
    // The base call comes first because the selection happens inside it. Moving the cursor to the
    // end then drops the selection, so after an initial "1" typing "4" gives "14" and not "4".
    QDialog::setVisible(visible);
    // Showing a dialog hands its focus line a tab-reason focus event, which selects all of it.
    if (visible && _typed_start) _display->end(false);
}

void DateTimePickerDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        _commit();
        event->accept();
        return;
    }
    // Other keys keep the dialog's usual behaviour, such as Escape rejecting it.
    QDialog::keyPressEvent(event);
}

std::pair<DateTimePickerDialog::DT, bool> DateTimePickerDialog::get_value(QWidget* parent, const QString& title,
                                                                          DT current, const QString& mode,
                                                                          const QString& date_format,
                                                                          const QString& time_format, DT min_value,
                                                                          DT max_value, const QString& initial,
                                                                          Clock clock) {
    DateTimePickerDialog dlg(title, current, mode, date_format, time_format, min_value, max_value, parent,
                             std::move(clock));
    if (!initial.isEmpty()) {
        dlg._display->setText(initial);
        dlg._typed_start = true;
        // setText does not emit textEdited, so the handler is called directly to bring the pickers
        // in line with the initial text.
        dlg._on_text_edited(initial);
    }
    if (dlg.exec() == QDialog::Accepted && dlg.value) return {dlg.value, true};
    return {current, false};
}

}  // namespace velquor
