// The date and time picker: the line written and read back in every format and mode, the
// columns, the calendar, typed and pasted text, the limits, Now with its clock, and a date/time
// entry's Run-mode write. Python's strftime gives the expected texts and values.
#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCharFormat>
#include <gtest/gtest.h>

#include "core/datetime_value.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/datetime_picker.h"
#include "hmi/run_mode/numeric_keypad.h"
#include "hmi/widgets/datetime_entry.h"
#include "touch_dialog_test_support.h"

namespace velquor::test {
namespace {
namespace dtv = datetime_value;
using Picker = DateTimePickerDialog;

// The tests compare the error label with this text exactly, so it has to change together with the
// wording the dialog shows for a line it cannot read.
const QString kInvalid = QStringLiteral("Not a valid date/time");

// A fixed clock: 2026-05-17 09:41:27.654.
std::int64_t fixed_now() { return dtv::make(2026, 5, 17, 9, 41, 27, 654); }

// Holds one picker at a time, shown without a modal loop, so a test can press keys, look at the
// dialog's fields and read `value` after Enter. The modal route through `get_value` is driven by
// the tests that use `when_modal`.
struct DateTimePickerDialogTest : ::testing::Test {
    std::unique_ptr<Picker> dlg;
    // May be called several times in one test: each call replaces the picker of the call before,
    // so nothing typed earlier carries over. An absent `lo` or `hi` leaves that side without a
    // limit. The ASSERT at the end leaves only this helper, not the calling test.
    void open(std::optional<std::int64_t> current, const QString& mode = "Date & Time",
              const QString& time_format = "HH:MM:SS", std::optional<std::int64_t> lo = std::nullopt,
              std::optional<std::int64_t> hi = std::nullopt, const QString& date_format = "DD/MM/YYYY") {
        // Passing `fixed_now` as the clock makes the start value and the Now key give the same
        // texts on every run.
        dlg = std::make_unique<Picker>("Batch start", current, mode, date_format, time_format, lo, hi, nullptr,
                                       &fixed_now);
        // Showing alone is not enough: `hasFocus()` is true only in the active window, so the
        // focus checks need the wait that follows.
        dlg->show();
        QApplication::setActiveWindow(dlg.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    }
    QString line() const { return dlg->_display->text(); }
    // Replaces the whole line, since the first key overwrites the selection. An empty `text` sends
    // no key at all and leaves the old line standing, so a test that wants an empty line has to
    // call `clear()` itself.
    void type(const QString& text) {
        dlg->_display->selectAll();
        QTest::keyClicks(dlg->_display, text);
    }
    void enter() { QTest::keyClick(dlg->_display, Qt::Key_Return); }
    // Empty as long as no input has been refused, so comparing it with "" checks that a value was
    // accepted without complaint.
    QString message() const { return dlg->_lbl_error->text(); }
};

// Every date format, time format and mode: opened on a value, the line shows what Python's
// strftime writes, and Enter at once returns the value (Date mode its midnight, formats without
// seconds second 0). Day 07 of month 03 tells a month-first reading from a day-first one; 00:xx
// and 12:xx are the 12-hour clock's corners.
TEST(DateTimePicker, RoundTripOverEveryFormatAndMode) {
    // Each case is an array read by index further down: 0 date format key, 1 its strftime pattern,
    // 2 time format key, 3 its pattern, 4 mode, 5 the instant. The instant in year 999 lies before
    // 1970, so it also covers a negative millisecond value and a year that needs a leading zero.
    Json cases = Json::array();
    for (const auto& [dkey, dpat] : dtv::DATE_FORMATS)
        for (const auto& [tkey, tpat] : dtv::TIME_FORMATS)
            for (const std::string_view mode : dtv::MODES)
                for (const char* at : {"2026-03-07 00:05:09", "2026-03-07 12:34:56", "2026-10-25 23:59:58",
                                       "0999-12-31 12:00:01"})
                    cases.push_back(
                        Json::array({std::string(dkey), std::string(dpat), std::string(tkey), std::string(tpat),
                                     std::string(mode), at}));
    // The script reads the cases from stdin and prints one triple per case in the same order: the
    // instant in milliseconds, the text the line must show, and the milliseconds Enter must
    // return. Its datetimes carry no time zone, so the machine's zone has no part in the result.
    const Json expected = touch_python_json(R"PY(
import datetime, json, sys
epoch = datetime.datetime(1970, 1, 1)
def ms(dt):
    return (dt - epoch) // datetime.timedelta(milliseconds=1)
out = []
for dkey, dpat, tkey, tpat, mode, at in json.loads(sys.stdin.read()):
    dt = datetime.datetime.strptime(at, "%Y-%m-%d %H:%M:%S")
    # strftime writes years below 1000 without zeros on some platforms; the picker always pads.
    date = dt.strftime(dpat.replace("%Y", "{Y}")).replace("{Y}", "%04d" % dt.year)
    time = dt.strftime(tpat)
    text = {"Date": date, "Time": time}.get(mode, date + " " + time)
    want = dt
    if mode == "Date":
        want = dt.replace(hour=0, minute=0, second=0)
    elif "SS" not in tkey:
        want = dt.replace(second=0)
    out.append([ms(dt), text, ms(want)])
print(json.dumps(out))
)PY",
                                      cases);
    // The loop indexes both arrays with the same `i`, so a short answer from the script has to
    // stop the test here.
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Json& c = cases[i];
        SCOPED_TRACE(json_dumps(c));
        const std::int64_t current = expected[i][0].get<std::int64_t>();
        QString shown;
        bool all_selected = false;
        // The handler has to be in place before `get_value` is called, because that call returns
        // only once the dialog is closed. Its Return key is what closes it, and the captured
        // variables are filled by then.
        when_modal<Picker>([&](Picker& d) {
            shown = d._display->text();
            all_selected = d._display->selectedText() == shown;
            QTest::keyClick(d._display, Qt::Key_Return);
        });
        // `get_value` takes the mode first and the two formats after it, unlike the order within a
        // case, hence the indexes 4, 0, 2.
        const auto [v, ok] = Picker::get_value(nullptr, "T", current, to_qstring(c[4].get<std::string>()),
                                               to_qstring(c[0].get<std::string>()),
                                               to_qstring(c[2].get<std::string>()));
        EXPECT_EQ(to_std(shown), expected[i][1].get<std::string>());
        // With the whole line selected, the first key typed replaces the old value instead of
        // adding to it.
        EXPECT_TRUE(all_selected);
        EXPECT_TRUE(ok);
        EXPECT_EQ(v, std::optional<std::int64_t>(expected[i][2].get<std::int64_t>()));
    }
}

// Gives both limits, so the hint names both ends and the calendar's range runs from the day of the
// one to the day of the other. The time part of a limit cannot show in the calendar and is checked
// on Enter.
TEST_F(DateTimePickerDialogTest, OpensOnTheCurrentValue) {
    const std::int64_t v = dtv::make(2026, 10, 25, 14, 30);
    open(v, "Date & Time", "HH:MM:SS", dtv::make(2026, 1, 1), dtv::make(2026, 12, 31, 23, 59, 59));
    EXPECT_EQ(dlg->windowTitle(), "Batch start");
    EXPECT_EQ(dlg->_hint->text(),
              "Current: 25/10/2026 14:30:00    Range: from 01/01/2026 00:00:00 to 31/12/2026 23:59:59");
    EXPECT_EQ(line(), "25/10/2026 14:30:00");
    EXPECT_EQ(dlg->_display->selectedText(), line());
    EXPECT_TRUE(dlg->_display->hasFocus());
    ASSERT_NE(dlg->_calendar, nullptr);
    EXPECT_EQ(dlg->_calendar->selectedDate(), QDate(2026, 10, 25));
    const QTextCharFormat marked = dlg->_calendar->dateTextFormat(QDate(2026, 10, 25));
    EXPECT_EQ(marked.background().color(), QColor("#2563ab"));
    EXPECT_EQ(marked.foreground().color(), QColor("#ffffff"));
    EXPECT_EQ(dlg->_hour->value, 14);
    EXPECT_EQ(dlg->_minute->value, 30);
    ASSERT_NE(dlg->_second, nullptr);
    // The column's label is padded to two digits: second 0 is shown as "00".
    EXPECT_EQ(dlg->_second->_lbl->text(), "00");
    EXPECT_EQ(dlg->_calendar->minimumDate(), QDate(2026, 1, 1));
    EXPECT_EQ(dlg->_calendar->maximumDate(), QDate(2026, 12, 31));
    // Picking a day changes the date part only: 14:30:00 from the opened value stays in the line.
    dlg->_calendar->setSelectedDate(QDate(2026, 10, 26));
    EXPECT_EQ(dlg->_calendar->dateTextFormat(QDate(2026, 10, 25)).background().style(), Qt::NoBrush)
        << "one day painted at a time";
    EXPECT_EQ(line(), "26/10/2026 14:30:00");
    dlg->_calendar->setSelectedDate(QDate(2025, 12, 31));
    // Compares with the minimum instead of one exact day, so it holds whether the calendar ignores
    // the earlier day or moves it to the first allowed one.
    EXPECT_GE(dlg->_calendar->selectedDate(), QDate(2026, 1, 1)) << "days before the minimum cannot be picked";
}

// A picker that the mode or time format does not need is not created, and its pointer is null.
// Code that touches `_calendar`, `_hour` or `_second` has to allow for that.
TEST_F(DateTimePickerDialogTest, ModesShowTheirPickers) {
    const std::int64_t v = dtv::make(2026, 10, 25, 14, 30);
    open(v, "Date");
    EXPECT_EQ(dlg->_hour, nullptr);
    EXPECT_EQ(line(), "25/10/2026");
    enter();
    // Date mode gives the day's midnight, so the 14:30 of the opened value is dropped.
    EXPECT_EQ(dlg->value, std::optional<std::int64_t>(dtv::make(2026, 10, 25)));

    open(v, "Time");
    EXPECT_EQ(dlg->_calendar, nullptr);
    // Two clicks take the hour from 14 to 16. The line shows no date in this mode, yet the value
    // returned below still lies on 25 October, the day of the opened value.
    QTest::mouseClick(dlg->_hour->_up, Qt::LeftButton);
    QTest::mouseClick(dlg->_hour->_up, Qt::LeftButton);
    EXPECT_EQ(line(), "16:30:00");
    EXPECT_TRUE(dlg->_display->hasFocus()) << "a column key never takes the focus";
    enter();
    EXPECT_EQ(dlg->value, std::optional<std::int64_t>(dtv::make(2026, 10, 25, 16, 30)));

    open(v, "Date & Time", "HH:MM");
    EXPECT_EQ(dlg->_second, nullptr);
    // The typed 45 seconds are read without an error but do not reach the value, as HH:MM has no
    // seconds: the result is 14:30:00.
    type("25/10/2026 14:30:45");
    enter();
    EXPECT_EQ(dlg->value, std::optional<std::int64_t>(dtv::make(2026, 10, 25, 14, 30)));

    // An unknown mode name is not refused; the picker falls back to "Date & Time" with both the
    // calendar and the columns.
    open(v, "anything else");
    EXPECT_EQ(dlg->_mode, "Date & Time");
    EXPECT_NE(dlg->_calendar, nullptr);
    EXPECT_NE(dlg->_hour, nullptr);
}

// Covers a current value that is absent, zero or beyond year 9999. The line then starts from the
// clock, while the hint still tells what the current value is.
TEST_F(DateTimePickerDialogTest, StartValueWithoutAUsableCurrent) {
    struct Case {
        std::optional<std::int64_t> current;
        const char* mode;
        QString line, hint;
    };
    // Zero depends on the mode. In Time mode it is a real midnight and is kept; in "Date & Time"
    // it counts as no start value, so the line opens on the clock although the hint shows
    // 01/01/1970. A value past MAX_MS has no text, so its hint is "--".
    const Case cases[] = {
        {std::nullopt, "Time", "09:41:27", "Current: --"},
        {0, "Time", "00:00:00", "Current: 00:00:00"},
        {0, "Date & Time", "17/05/2026 09:41:27", "Current: 01/01/1970 00:00:00"},
        {dtv::MAX_MS + 1, "Date & Time", "17/05/2026 09:41:27", "Current: --"},
        {std::nullopt, "Date", "17/05/2026", "Current: --"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        open(c.current, c.mode);
        EXPECT_EQ(line(), c.line);
        EXPECT_EQ(dlg->_hint->text(), c.hint);
    }
    open(std::nullopt, "Time");
    enter();
    // Without a current value Time mode has no day of its own and uses 1 January 1970, not the
    // clock's 17 May 2026. The clock's 654 ms are dropped as well.
    EXPECT_EQ(dlg->value, std::optional<std::int64_t>(dtv::make(1970, 1, 1, 9, 41, 27)));
}

// Each column turns on its own: hour 23 goes up to 0, minute 0 down to 59, second 59 up to 0, and
// none of them moves its neighbour. That makes 23:00:59 into 00:59:00; a carry from the seconds
// would have given another minute.
TEST_F(DateTimePickerDialogTest, ColumnsWrapWithoutCarrying) {
    open(dtv::make(2026, 10, 25, 23, 0, 59), "Time");
    QTest::mouseClick(dlg->_hour->_up, Qt::LeftButton);
    QTest::mouseClick(dlg->_minute->_down, Qt::LeftButton);
    QTest::mouseClick(dlg->_second->_up, Qt::LeftButton);
    EXPECT_EQ(line(), "00:59:00");
    QTest::mouseClick(dlg->_hour->_down, Qt::LeftButton);
    EXPECT_EQ(line(), "23:59:00");
    // Holding a key down steps again after 400 ms and then every 80 ms. One up key and one down
    // key from different columns stand for the rest.
    for (QPushButton* key : {dlg->_hour->_up, dlg->_second->_down}) {
        EXPECT_TRUE(key->autoRepeat());
        EXPECT_EQ(key->autoRepeatDelay(), 400);
        EXPECT_EQ(key->autoRepeatInterval(), 80);
    }
}

// Typed and pasted text: what reads moves the pickers; Enter reads the line.
TEST_F(DateTimePickerDialogTest, TypedTextInTimeModeKeepsTheValuesOwnDay) {
    open(dtv::make(2026, 10, 25, 8, 0), "Time");
    dlg->_display->clear();
    QTest::keyClicks(dlg->_display, "14:30");  // "1" and "14" on the way read as milliseconds
    // The line is read after each key. Had the "1" on the way been taken as a full instant, 1 ms
    // after the epoch, the base date would now be 1 January 1970 and the value would land on that
    // day.
    EXPECT_EQ(dlg->_base_date, QDate(2026, 10, 25));
    EXPECT_EQ(dlg->_hour->value, 14);
    EXPECT_EQ(dlg->_minute->value, 30);
    enter();
    EXPECT_EQ(dlg->value, std::optional<std::int64_t>(dtv::make(2026, 10, 25, 14, 30)));

    open(dtv::make(2026, 10, 25, 8, 0), "Time");
    // The pasted line break is dropped while the leading space stays in the line. Reading copes
    // with both that space and the dot: " 9.05" is 9:05, not a decimal number.
    QApplication::clipboard()->setText(" 9.05\r\n");
    QTest::keyClick(dlg->_display, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(line(), " 9.05");
    EXPECT_EQ(dlg->_hour->value, 9);
    enter();
    EXPECT_EQ(dlg->value, std::optional<std::int64_t>(dtv::make(2026, 10, 25, 9, 5)));

    open(dtv::make(2026, 10, 25, 8, 0), "Time");
    type("DT#2027-01-02-03:04:05");  // a full date in Time mode is taken whole
    // Here the typed text names a day itself, so the base date follows it, unlike with the bare
    // time above.
    EXPECT_EQ(dlg->_base_date, QDate(2027, 1, 2));
    enter();
    EXPECT_EQ(dlg->value, std::optional<std::int64_t>(dtv::make(2027, 1, 2, 3, 4, 5)));
}

// The picker's own format has to be tried first: under MM/DD/YYYY "03/07/2026" is 7 March, while a
// day-first reading would make it 3 July without any error.
TEST_F(DateTimePickerDialogTest, OwnFormatsReadBackBeforeTheSharedParser) {
    struct Case {
        QString date_format, time_format, mode, typed;
        std::int64_t want;
    };
    // The rows also show what the own formats tolerate: month names and AM/PM in either case, a
    // day or hour without its zero, no space before PM. The Time row keeps 1 June, the day the
    // picker was opened on. The last two rows do not match their own format and are read by the
    // shared parser.
    const std::vector<Case> cases = {
        {"MM/DD/YYYY", "HH:MM:SS", "Date & Time", "03/07/2026 00:05:09", dtv::make(2026, 3, 7, 0, 5, 9)},
        {"MM/DD/YYYY", "HH:MM:SS", "Date", "10/25/2026", dtv::make(2026, 10, 25)},
        {"DD-MMM-YYYY", "hh:MM AP", "Date & Time", "07-mar-2026 12:05 am", dtv::make(2026, 3, 7, 0, 5)},
        {"DD-MMM-YYYY", "hh:MM:SS AP", "Date & Time", "7-Oct-2026 1:02:03PM", dtv::make(2026, 10, 7, 13, 2, 3)},
        {"YYYY-MM-DD", "hh:MM:SS AP", "Time", "12:30:00 PM", dtv::make(2026, 6, 1, 12, 30)},
        {"DD.MM.YYYY", "HH:MM", "Date & Time", "25/10/2026 14:30", dtv::make(2026, 10, 25, 14, 30)},  // parse
        {"MM/DD/YYYY", "HH:MM:SS", "Date & Time", "2026-10-25T14:30:15", dtv::make(2026, 10, 25, 14, 30, 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        open(dtv::make(2026, 6, 1, 8, 0), c.mode, c.time_format, std::nullopt, std::nullopt, c.date_format);
        type(c.typed);
        enter();
        EXPECT_EQ(message(), "");
        EXPECT_EQ(dlg->value, std::optional<std::int64_t>(c.want));
    }
}

// A refused Enter leaves the dialog open, the line as typed and `value` unset, so the operator can
// correct the text. The message tells unreadable text from a readable instant outside the limits.
TEST_F(DateTimePickerDialogTest, BadInputAndLimitsKeepThePickerOpen) {
    struct Case {
        const char* mode;
        QString typed, message;
    };
    // The limit messages show date and time even in Date mode, as the last row expects.
    const std::vector<Case> cases = {
        {"Time", "24:00", kInvalid},
        {"Time", "12:60", kInvalid},
        {"Time", "7:5:60", kInvalid},
        {"Date & Time", "", kInvalid},
        {"Date & Time", "   ", kInvalid},
        {"Date & Time", "soon", kInvalid},
        {"Date & Time", "31/02/2026", kInvalid},
        {"Date & Time", "13:00 PM", kInvalid},
        {"Date & Time", "999999999999999999", kInvalid},  // a bare number beyond year 9999
        {"Date & Time", "31/12/2025 10:00", "Earliest allowed: 01/01/2026 00:00:00"},
        {"Date & Time", "01/01/2027 00:00:01", "Latest allowed: 31/12/2026 23:59:59"},
        {"Date", "31/12/2025 23:59", "Earliest allowed: 01/01/2026 00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        open(dtv::make(2026, 10, 25, 14, 30), c.mode, "HH:MM:SS", dtv::make(2026, 1, 1),
             dtv::make(2026, 12, 31, 23, 59, 59));
        type(c.typed);
        // `type` sends nothing for an empty text, so without this the opened value would still be
        // in the line and Enter would accept it.
        if (c.typed.isEmpty()) dlg->_display->clear();
        enter();
        EXPECT_EQ(message(), c.message);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_FALSE(dlg->value.has_value());
        EXPECT_EQ(line(), c.typed) << "the line is left as typed";
        // Time mode has no calendar. Elsewhere a picked day clears the message and rewrites the
        // line from the pickers; only its start is compared, because the Date mode line ends after
        // the year.
        if (dlg->_calendar) {
            dlg->_calendar->setSelectedDate(QDate(2026, 3, 4));  // a tap on a day
            EXPECT_EQ(message(), "");
            EXPECT_TRUE(line().startsWith("04/03/2026"));
        }
    }
    open(dtv::make(2026, 10, 25, 14, 30), "Date & Time", "HH:MM:SS", dtv::make(2026, 1, 1));
    // A date typed without a time reads as midnight, which is exactly the minimum here.
    type("01/01/2026");
    enter();
    EXPECT_EQ(dlg->value, std::optional<std::int64_t>(dtv::make(2026, 1, 1))) << "the limits are inclusive";
}

TEST_F(DateTimePickerDialogTest, NowUsesTheClock) {
    open(dtv::make(2026, 10, 25, 14, 30));
    // Leaves an error on show first, so that the Now key has a message to clear.
    type("nonsense");
    enter();
    EXPECT_EQ(message(), kInvalid);
    // The key rewrites the line, which shows no milliseconds: the clock's 27.654 s come back as 27
    // s. The typed word "now" below is read by Enter itself and keeps the 654 ms.
    QTest::mouseClick(dlg->_btn_now, Qt::LeftButton);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(line(), "17/05/2026 09:41:27");
    EXPECT_EQ(dlg->_calendar->selectedDate(), QDate(2026, 5, 17));
    enter();
    EXPECT_EQ(dlg->value, std::optional<std::int64_t>(dtv::make(2026, 5, 17, 9, 41, 27))) << "whole seconds";

    open(dtv::make(2026, 10, 25, 14, 30));
    type("now");
    enter();
    EXPECT_EQ(dlg->value, std::optional<std::int64_t>(fixed_now())) << "typed NOW keeps the milliseconds";

    // In Time mode Now replaces only the time; the day stays 25 October and does not become the
    // clock's 17 May.
    open(dtv::make(2026, 10, 25, 14, 30), "Time");
    QTest::mouseClick(dlg->_btn_now, Qt::LeftButton);
    enter();
    EXPECT_EQ(dlg->value, std::optional<std::int64_t>(dtv::make(2026, 10, 25, 9, 41, 27))) << "the base date stays";
}

// Without an injected clock the picker reads the machine's local wall clock.
TEST(DateTimePicker, DefaultClockIsTheLocalWallClock) {
    const char* old = std::getenv("TZ");
    // Copied before `setenv`, which may invalidate the pointer from `getenv`. Afterwards `old`
    // serves only to tell whether TZ was set at all.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "<+0530>-5:30", 1);
    ::tzset();
    std::optional<std::int64_t> got;
    std::int64_t before = 0;
    when_modal<Picker>([&](Picker& d) {
        // 19800 s is 5 h 30 min. In a POSIX TZ string the sign is reversed, so "-5:30" lies east
        // of UTC and the offset is added. The rule has no daylight saving, so the sum holds on any
        // day of the year.
        before = (static_cast<std::int64_t>(std::time(nullptr)) + 19800) * 1000;
        QTest::mouseClick(d._btn_now, Qt::LeftButton);
        QTest::keyClick(d._display, Qt::Key_Return);
    });
    got = Picker::get_value(nullptr, "T", dtv::make(2026, 1, 1)).first;
    // TZ belongs to the whole process, so it is put back before the ASSERT below, which could
    // leave the test early and pass the changed zone on to later tests.
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    ASSERT_TRUE(got.has_value());
    // The key gives whole seconds and some time passes between the two clock readings, so the
    // result is held to a window: one second before to five seconds after.
    EXPECT_GE(*got, before - 1000);
    EXPECT_LE(*got, before + 5000);
}

TEST_F(DateTimePickerDialogTest, ReturnCommitsOnceAndEscapeCancels) {
    open(dtv::make(2026, 10, 25, 14, 30));
    // Counts acceptances, because one key press could otherwise commit twice: once through the
    // line and once through a default button.
    QSignalSpy accepted(dlg.get(), &QDialog::accepted);
    QTest::keyClick(dlg->_display, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(accepted.count(), 1);
    // An auto-default button in a QDialog can be clicked by Return, and one that takes the focus
    // would draw the keys away from the line. The calendar's inner widgets are checked for focus
    // below for the same reason.
    for (QPushButton* b : dlg->findChildren<QPushButton*>()) {
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->text().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
    }
    for (QWidget* w : dlg->_calendar->findChildren<QWidget*>()) EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);

    struct Case {
        const char* name;
        std::function<void(Picker&)> finish;
    };
    // All three ways out have to give the same answer: `ok` false and no value.
    const std::vector<Case> cases = {
        {"escape", [](Picker& d) { QTest::keyClick(d._display, Qt::Key_Escape); }},
        {"cancel", [](Picker& d) { QTest::mouseClick(d._btn_cancel, Qt::LeftButton); }},
        {"close", [](Picker& d) { d.close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        when_modal<Picker>([&](Picker& d) {
            // Changes the hour first, so there is an edit that must be discarded.
            QTest::mouseClick(d._hour->_up, Qt::LeftButton);
            c.finish(d);
        });
        const auto [v, ok] = Picker::get_value(nullptr, "T", std::nullopt);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(v.has_value());
    }
}

// The initial text stands in for the current value's text and is read at once: the day moves to 25
// October and the hour to 0, since the text names no time, instead of staying at 8. The cursor
// sits after its 10 characters with nothing selected, so the next key adds to it.
TEST(DateTimePicker, InitialTextStartsAsIfTyped) {
    QString shown;
    int cursor = -1;
    bool selected = true;
    QDate day;
    int hour = -1;
    when_modal<Picker>([&](Picker& d) {
        shown = d._display->text();
        cursor = d._display->cursorPosition();
        selected = d._display->hasSelectedText();
        day = d._calendar->selectedDate();
        hour = d._hour->value;
        QTest::keyClick(d._display, Qt::Key_Return);
    });
    const auto [v, ok] = Picker::get_value(nullptr, "T", dtv::make(2026, 6, 1, 8, 0), "Date & Time", "DD/MM/YYYY",
                                           "HH:MM:SS", std::nullopt, std::nullopt, "25/10/2026");
    EXPECT_EQ(shown, "25/10/2026");
    EXPECT_EQ(cursor, 10);
    EXPECT_FALSE(selected);
    EXPECT_EQ(day, QDate(2026, 10, 25));
    EXPECT_EQ(hour, 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(v, std::optional<std::int64_t>(dtv::make(2026, 10, 25)));
}

// A limit one millisecond outside the range makes the constructor throw instead of being pulled in
// to the nearest valid instant. MIN_MS and MAX_MS themselves are accepted and open the calendar
// from year 1 to year 9999.
TEST(DateTimePicker, LimitsOutsideTheCalendarAreRefused) {
    EXPECT_THROW(Picker("T", 0, "Date & Time", "DD/MM/YYYY", "HH:MM:SS", dtv::MIN_MS - 1), dtv::DateTimeRangeError);
    EXPECT_THROW(Picker("T", 0, "Date & Time", "DD/MM/YYYY", "HH:MM:SS", std::nullopt, dtv::MAX_MS + 1),
                 dtv::DateTimeRangeError);
    Picker edge("T", 0, "Date", "DD/MM/YYYY", "HH:MM:SS", dtv::MIN_MS, dtv::MAX_MS);
    EXPECT_EQ(edge._calendar->minimumDate(), QDate(1, 1, 1));
    EXPECT_EQ(edge._calendar->maximumDate(), QDate(9999, 12, 31));
}

// Run mode: a tap on a date/time entry opens the picker and the confirmed value is written.
TEST(DateTimePicker, RunModeEntryWritesThroughThePicker) {
    // Declared before the canvas, so it is destroyed after it and outlives the entry that opens
    // the picker.
    InstalledTouchDialogs installed;
    Canvas canvas;
    show_run_mode_screen(canvas, R"([{"type": "DateTimeEntryWidget", "widget_id": "d1", "x": 20, "y": 20, "w": 220,
        "h": 60, "tag_name": "Stamp", "label": "Batch start", "mode": "Date & Time", "date_format": "MM/DD/YYYY",
        "time_format": "hh:MM AP", "min_text": "01/01/2026", "write_enabled": true}])");
    auto* entry = dynamic_cast<DateTimeEntryWidget*>(canvas._widgets.at(0));
    ASSERT_NE(entry, nullptr);
    entry->set_value(Json(dtv::make(2026, 3, 7, 12, 5)));
    // Collects each write instead of just the last, so a value sent twice would fail the size
    // check.
    std::vector<std::pair<QString, Json>> writes;
    QObject::connect(entry, &DateTimeEntryWidget::write_tag,
                     [&](const QString& tag, const Json& v) { writes.emplace_back(tag, v); });
    QString shown, hint;
    // Set up before the click, as the picker is open while that click is handled. The minute goes
    // from 5 to 6, so the write must carry 12:06.
    when_modal<Picker>([&](Picker& d) {
        shown = d._display->text();
        hint = d._hint->text();
        QTest::mouseClick(d._minute->_up, Qt::LeftButton);
        QTest::keyClick(d._display, Qt::Key_Return);
    });
    QTest::mouseClick(entry, Qt::LeftButton);
    EXPECT_EQ(shown, "03/07/2026 12:05 PM");
    // The entry has a minimum but no maximum, so the range names only its "from" end.
    EXPECT_EQ(hint, "Current: 03/07/2026 12:05 PM    Range: from 01/01/2026 00:00:00");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, "Stamp");
    EXPECT_EQ(writes[0].second, Json(dtv::make(2026, 3, 7, 12, 6)));
}

// A minimum the picker cannot show (a bare millisecond number beyond year 9999) opens nothing and
// writes nothing; the refusal is logged, not thrown at the screen.
TEST(DateTimePicker, RunModeEntryWithAnImpossibleLimitOpensNothing) {
    InstalledTouchDialogs installed;
    Canvas canvas;
    show_run_mode_screen(canvas, R"([{"type": "DateTimeEntryWidget", "widget_id": "d1", "x": 20, "y": 20, "w": 220,
        "h": 60, "tag_name": "Stamp", "min_text": "999999999999999999", "write_enabled": true}])");
    auto* entry = dynamic_cast<DateTimeEntryWidget*>(canvas._widgets.at(0));
    ASSERT_NE(entry, nullptr);
    int writes = 0;
    QObject::connect(entry, &DateTimeEntryWidget::write_tag, [&](const QString&, const Json&) { ++writes; });
    bool opened = false;
    // A polling timer is used because no dialog is expected. If a picker did open, its modal loop
    // would hold up the click below; the timer rejects it, so the test fails on `opened` instead
    // of hanging.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<Picker*>(QApplication::activeModalWidget())) {
            opened = true;
            d->reject();
        }
    });
    probe.start(5);
    QTest::mouseClick(entry, Qt::LeftButton);
    // Keeps the timer ticking a little longer, so a picker opened only after the click has
    // returned is noticed too.
    QTest::qWait(30);
    EXPECT_FALSE(opened);
    EXPECT_EQ(writes, 0);
}

}  // namespace
}  // namespace velquor::test
