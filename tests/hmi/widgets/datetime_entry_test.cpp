/*
 * Checks a date and time entry that holds its tag's value as optional milliseconds since 1970 and
 * shows it as text in a label. Values come in through set_value, and refresh_labels formats them
 * by the mode and the two formats; with no usable value the format itself is shown as a
 * placeholder. In Run mode a left press, a typed character or a paste opens a picker, and a
 * confirmed answer is written to the tag. The picker is a hook shared through touch_input(), so
 * the fixture below puts in a stub before each of its tests and takes it out afterwards.
 */
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "core/datetime_value.h"
#include "hmi/widgets/datetime_entry.h"
#include "hmi/widgets/touch_input_seam.h"
#include "input_widget_test_support.h"

namespace velquor::test {
namespace {

namespace dtv = datetime_value;

// Reaching the label makes the widget's controls if they are still pending, so checks through this
// helper read the real label and not the painted picture.
QString shown(const DateTimeEntryWidget& w) { return w._lbl_value->text(); }

TEST(DateTimeEntry, NewWidgetShowsThePlaceholderAndTheBadge) {
    Hosted<DateTimeEntryWidget> h(/*edit=*/true);
    DateTimeEntryWidget& w = *h.w;
    EXPECT_EQ(w.size(), QSize(200, 50));
    EXPECT_EQ(shown(w), "DD/MM/YYYY HH:MM:SS");
    EXPECT_TRUE(w._lbl_value->styleSheet().contains("color:#8899bb;"));
    EXPECT_TRUE(w._lbl_value->font().bold());
    EXPECT_EQ(w.styleSheet(),
              "background:#f8faff; color:#1e2d4a; border:1px solid #b0bcd4; border-radius:4px;");
    // The probed pixel, 18 from the right edge and 12 down, lies in the calendar badge. The badge
    // is painted in Edit mode and gone in Run mode.
    EXPECT_EQ(QColor(w.grab().toImage().pixel(w.width() - 18, 12)).name(), "#dce8f8");
    w.set_edit_mode(false);
    EXPECT_NE(QColor(w.grab().toImage().pixel(w.width() - 18, 12)).name(), "#dce8f8");
    w.background_enabled = false;
    w._apply_bg_color();
    EXPECT_EQ(w.styleSheet(), "background:transparent; border:none; color:#1e2d4a;");
}

TEST(DateTimeEntry, ShownTextFollowsModeAndFormats) {
    DateTimeEntryWidget w;
    // Zero is a real moment, the start of 1970, and must not be taken for a missing value. The
    // text colour changes from the placeholder's grey to the value's blue.
    w.set_value(0);
    EXPECT_EQ(shown(w), "01/01/1970 00:00:00");
    EXPECT_TRUE(w._lbl_value->styleSheet().contains("color:#1a56b0;"));
    // A fraction of a millisecond is dropped, not rounded: 12.9 is held as 12.
    w.set_value(12.9);
    EXPECT_EQ(w._value, std::optional<std::int64_t>(12));
    w.set_value("25/10/2026 14:30");
    EXPECT_EQ(shown(w), "25/10/2026 14:30:00");
    struct Case {
        const char* mode;
        const char* date;
        const char* time;
        const char* text;
    };
    // The value set above stays the same and only its display changes. The last row shows that an
    // unknown mode acts as date and time together.
    for (const Case& c : std::vector<Case>{{"Date & Time", "DD-MMM-YYYY", "hh:MM AP", "25-Oct-2026 02:30 PM"},
                                           {"Date", "YYYY-MM-DD", "HH:MM", "2026-10-25"},
                                           {"Time", "YYYY-MM-DD", "HH:MM", "14:30"},
                                           {"Sideways", "DD.MM.YYYY", "HH:MM", "25.10.2026 14:30"}}) {
        w.mode = c.mode;
        w.date_format = c.date;
        w.time_format = c.time;
        w.refresh_labels();
        EXPECT_EQ(shown(w), c.text) << c.mode;
    }
    w.mode = "Time";
    w.time_format = "hh:MM AP";
    // Without a value the placeholder follows the mode and format in force, so in Time mode it is
    // the time format alone.
    w._value.reset();
    w.refresh_labels();
    EXPECT_EQ(shown(w), "hh:MM AP");
}

// A value that is no date shows the placeholder, also after a date was shown: never the last
// date kept as the tag's.
TEST(DateTimeEntry, AValueThatIsNoDateAndOneOutOfRangeShowThePlaceholder) {
    DateTimeEntryWidget w;
    // First on a widget that has not yet shown a date, then below with a good date set before each
    // bad value.
    for (const Json& v : {Json(true), Json(), Json("garbage")}) w.set_value(v);
    EXPECT_FALSE(w._value.has_value());
    // An array is no date either, even when its first element would be a usable number.
    for (const Json& v : {Json(true), Json(), Json("garbage"), Json(""), Json::array({1000, 2000})}) {
        w.set_value("2026-10-25 14:30");
        EXPECT_EQ(shown(w), "25/10/2026 14:30:00");
        w.set_value(v);
        EXPECT_EQ(shown(w), "DD/MM/YYYY HH:MM:SS") << v.dump();
        EXPECT_FALSE(w._value.has_value()) << v.dump();
    }
    w.set_value("2026-10-25 14:30");
    // One millisecond past the largest date: the text falls back to the placeholder, but the
    // colour stays the value's blue and not the grey of a widget without a value.
    w.set_value(dtv::MAX_MS + 1);
    EXPECT_EQ(shown(w), "DD/MM/YYYY HH:MM:SS");
    EXPECT_TRUE(w._lbl_value->styleSheet().contains("color:#1a56b0;"));
}

TEST(DateTimeEntry, LimitsFromTheTypedTexts) {
    DateTimeEntryWidget w;
    w.min_text = "01/01/2020";
    w.max_text = "2030-12-31 23:59";
    // A limit typed without a time means midnight at the start of that day.
    EXPECT_EQ(w.limits().first, std::optional<std::int64_t>(dtv::make(2020, 1, 1)));
    EXPECT_EQ(w.limits().second, std::optional<std::int64_t>(dtv::make(2030, 12, 31, 23, 59)));
    // Unreadable text and empty text both mean no limit on that side.
    w.min_text = "abc";
    w.max_text = "";
    EXPECT_EQ(w.limits(), (std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>{}));
}

TEST(DateTimeEntry, AutofitNeverBelowEight) {
    DateTimeEntryWidget w;
    const int size = w._autofit_value_size();
    EXPECT_GE(size, 8);
    QFont font = w._lbl_value->font();
    EXPECT_EQ(font.pointSize(), size);
    const QFontMetrics fits(font);
    EXPECT_LE(fits.horizontalAdvance(shown(w)), w.width() - 16);
    // One point more must overflow the width or the height, which shows that the size found is the
    // largest that fits and not just one that fits.
    font.setPointSize(size + 1);
    const QFontMetrics next(font);
    // In Edit mode the text keeps beside the calendar badge (22 px at the right).
    EXPECT_TRUE(next.horizontalAdvance(shown(w)) > w.width() - 16 - 22 ||
                next.ascent() + next.descent() > w.height() - 10);
    // At 30 by 20 the margins leave 10 px of height and no width at all, so the lower bound of 8
    // decides.
    w.resize(30, 20);
    EXPECT_EQ(w._autofit_value_size(), 8);
}

// What the widget handed to the picker in one call. The two format strings are not recorded.
struct PickerCall {
    QString title;
    std::optional<std::int64_t> current;
    std::string mode;
    std::optional<std::int64_t> earliest, latest;
    QString initial;
};

// Replaces the shared picker with a stub that records each call and returns `answer` at once, so a
// click runs the whole entry without a dialog. A test changes `answer` to play a cancelled picker.
class DateTimeEntryPicker : public ::testing::Test {
protected:
    void SetUp() override {
        touch_input().datetime_picker = [this](QWidget*, const QString& title, std::optional<std::int64_t> current,
                                               const std::string& mode, const std::string&, const std::string&,
                                               std::optional<std::int64_t> earliest,
                                               std::optional<std::int64_t> latest, const QString& initial) {
            calls.push_back({title, current, mode, earliest, latest, initial});
            return answer;
        };
        // The tag is named before the switch to Run mode, since without a tag the widget takes no
        // entry and keeps the arrow cursor.
        h.w->tag_name = "Stamp";
        h.w->set_edit_mode(false);
    }
    // The stub captures this fixture, so it must not stay in the shared hook after the fixture is
    // gone.
    void TearDown() override { touch_input().datetime_picker = nullptr; }

    Hosted<DateTimeEntryWidget> h{/*edit=*/true};
    std::vector<PickerCall> calls;
    DateTimeEntryResult answer{dtv::make(2026, 10, 25, 14, 30), true};
};

TEST_F(DateTimeEntryPicker, LeftPressOpensThePickerAndTheConfirmedValueIsWritten) {
    h.w->set_value(0);
    h.w->min_text = "01/01/2020";
    WriteLog<DateTimeEntryWidget> log(h.w, {{"Stamp", "INT"}});
    EXPECT_EQ(h.w->cursor().shape(), Qt::PointingHandCursor);
    // The right button goes first, while no call is recorded, so that the single call counted
    // below can only come from the left press.
    QTest::mouseClick(h.w, Qt::RightButton);
    EXPECT_TRUE(calls.empty());
    QTest::mouseClick(h.w, Qt::LeftButton);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, "Date / Time");
    EXPECT_EQ(calls[0].current, std::optional<std::int64_t>(0));
    EXPECT_EQ(calls[0].mode, "Date & Time");
    // The typed minimum reaches the picker as a parsed moment; the empty maximum arrives as no
    // limit.
    EXPECT_EQ(calls[0].earliest, std::optional<std::int64_t>(dtv::make(2020, 1, 1)));
    EXPECT_FALSE(calls[0].latest.has_value());
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Stamp", dtv::make(2026, 10, 25, 14, 30)}}));
    EXPECT_EQ(shown(*h.w), "25/10/2026 14:30:00");  // the echo, not the widget, changed the display

    // The answer still carries a date, but one not accepted must not be written, so the log stays
    // at one write. With the label cleared the title falls back to a fixed text.
    answer.accepted = false;
    h.w->widget_label.clear();
    QTest::mouseClick(h.w, Qt::LeftButton);
    EXPECT_EQ(calls.back().title, "Enter Date / Time");
    EXPECT_EQ(log.writes.size(), 1u);
}

TEST_F(DateTimeEntryPicker, NoEntryWithoutATagWithWritingOffOrInEditMode) {
    WriteLog<DateTimeEntryWidget> log(h.w);
    // Each of the three blocks lifts the obstacle of the one before, so just one reason stops the
    // entry at a time: writing off, no tag, Edit mode. Setting the mode again after a change lets
    // the cursor follow it.
    h.w->write_enabled = false;
    h.w->set_edit_mode(false);
    QTest::mouseClick(h.w, Qt::LeftButton);
    h.w->setFocus();
    QTest::keyClick(h.w, Qt::Key_Return);
    EXPECT_EQ(h.w->cursor().shape(), Qt::ArrowCursor);
    h.w->write_enabled = true;
    h.w->tag_name.clear();
    h.w->set_edit_mode(false);
    QTest::mouseClick(h.w, Qt::LeftButton);
    EXPECT_EQ(h.w->cursor().shape(), Qt::ArrowCursor);
    h.w->tag_name = "Stamp";
    h.w->set_edit_mode(true);
    QTest::mouseClick(h.w, Qt::LeftButton);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.writes.empty());
}

TEST_F(DateTimeEntryPicker, KeyboardCopyAndPaste) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.canvas));
    h.w->setFocus();
    // Known text goes in first, so the check can tell that copying without a value empties the
    // clipboard. The placeholder is not copied.
    QApplication::clipboard()->setText("stale");
    QTest::keySequence(h.w, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "");
    // Pasted text is not written directly: it opens the picker as its initial text, without the
    // line break at the end.
    QApplication::clipboard()->setText("25/10/2026 14:30\n");
    QTest::keySequence(h.w, QKeySequence::Paste);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].initial, "25/10/2026 14:30");
    // A typed character opens the picker too and is passed on, so the first key is not lost.
    QTest::keyClicks(h.w, "2");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].initial, "2");
    h.w->set_value("2026-10-25 14:30");
    // The copy is the text as displayed, with seconds and day first, not the text the value was
    // set from.
    QTest::keySequence(h.w, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "25/10/2026 14:30:00");
}

TEST_F(DateTimeEntryPicker, WithoutThePickerNothingOpensOrIsWritten) {
    // With no picker set, the press must do nothing. The fixture's answer is an accepted one, so
    // an entry that went through would show in the log.
    touch_input().datetime_picker = nullptr;
    WriteLog<DateTimeEntryWidget> log(h.w);
    QTest::mouseClick(h.w, Qt::LeftButton);
    EXPECT_TRUE(log.writes.empty());
}

TEST(DateTimeEntry, RecordKeysAndDefaults) {
    DateTimeEntryWidget w;
    // Values other than the defaults, so that a key lost in the round trip below would make the
    // two records differ.
    w.mode = "Date";
    w.min_text = "01/01/2020";
    w.write_enabled = false;
    const Json d = w.to_dict();
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    // The widget's own keys close the record, in this order.
    EXPECT_EQ(std::vector<std::string>(keys.end() - 8, keys.end()),
              (std::vector<std::string>{"mode", "date_format", "time_format", "write_enabled", "min_text", "max_text",
                                        "background_enabled", "bg_color"}));
    DateTimeEntryWidget c;
    c.from_dict(d);
    EXPECT_EQ(c.to_dict(), d);
    DateTimeEntryWidget bare;
    // A record with nothing but its type gives the defaults for the keys it leaves out.
    bare.from_dict(Json{{"type", "DateTimeEntryWidget"}});
    EXPECT_EQ(bare.mode, "Date & Time");
    EXPECT_TRUE(bare.write_enabled);
    EXPECT_TRUE(bare.font_bold);
    EXPECT_EQ(bare.text_color, "#1a56b0");
    EXPECT_EQ(bare.bg_color, "#f8faff");
    // Text where a boolean belongs is refused with an exception, not converted.
    EXPECT_THROW(bare.from_dict(Json{{"write_enabled", "yes"}}), WidgetRecordError);
}

}  // namespace
}  // namespace velquor::test
