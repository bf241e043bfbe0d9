// NumericDisplay: what it shows and paints for received values, its record with the older colour
// keys, the colour ranges and their blink, and the operator write.
#include <functional>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/numeric_display.h"
#include "hmi/widgets/widgets.h"
#include "chart_test_support.h"
#include "value_display_test_support.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

// The same colour as the "#f8faff" that color_default has after a load without a usable older
// colour key.
const QColor kDefaultBg(0xf8, 0xfa, 0xff);
const QColor kBorder(0xb0, 0xbc, 0xd4);
const QColor kBadgeBlue(0x25, 0x63, 0xab);

// A pixel of the background well away from the text and the border.
QColor background_of(NumericDisplay& d) { return pixel_at(grab_image(&d), 3, d.height() / 2); }

// Before any value comes it shows the no-value look, not a 0 it was not given.
TEST(NumericDisplay, NewDisplayShowsTheNoValueLookOnItsDefaultBackground) {
    NumericDisplay d;
    EXPECT_EQ(d.size(), QSize(140, 90));
    EXPECT_EQ(d._lbl_value->text(), "--");
    // Copying gives an empty text, not the "--" on show, so the placeholder does not reach the
    // clipboard as if it were a value.
    EXPECT_EQ(d._keyboard_copy_text(), "");
    EXPECT_FALSE(d._units_line());
    EXPECT_TRUE(d.font_bold);
    const QImage img = grab_image(&d);
    EXPECT_TRUE(near_colour(pixel_at(img, 3, 45), kDefaultBg, 1));
    EXPECT_TRUE(near_colour(pixel_at(img, 0, 45), kBorder, 1));
    // The look is drawn in the text colour, large: many pixels of it.
    EXPECT_GT(count_near(img, QColor(0x1a, 0x56, 0xb0), 20), 50);
    EXPECT_EQ(WIDGET_REGISTRY().create("NumericDisplay")->to_dict()["type"], "NumericDisplay");
}

// A value that is no number (none, a text that is not one, a whole array, a map) shows the
// no-value look, never the last number kept; the next number shows again.
TEST(NumericDisplay, ReceivedValuesAreShownAndAValueThatIsNoNumberShowsTheNoValueLook) {
    NumericDisplay d;
    d.tag_name = "Level";
    d.receive_tag("Level", "12.5");
    EXPECT_EQ(d._lbl_value->text(), "12.50");
    for (const Json& none : {Json("abc"), Json(nullptr), Json(""), Json::array({1}), Json::array({1.5, 2.5}),
                             Json::object({{"a", 1}})}) {
        // A number is shown first each time, so the "--" has to come from this value and not from
        // the one before. An array with a single number is not unpacked either.
        d.receive_tag("Level", 12.5);
        d.receive_tag("Level", none);
        EXPECT_EQ(d._lbl_value->text(), "--") << json_dumps(none);
        EXPECT_EQ(d._keyboard_copy_text(), "") << json_dumps(none);
    }
    d.receive_tag("Level", " 7.25 ");
    EXPECT_EQ(d._lbl_value->text(), "7.25");
    d.receive_tag("Level", true);
    EXPECT_EQ(d._lbl_value->text(), "1.00");
    d.decimals = 0;
    // 2.5 and 3.5 are exact in binary, so these are true ties, and they go to the even digit: 2
    // and 4.
    d.receive_tag("Level", 2.5);
    EXPECT_EQ(d._lbl_value->text(), "2");
    d.receive_tag("Level", 3.5);
    EXPECT_EQ(d._lbl_value->text(), "4");
    d.receive_tag("Other", 7);  // the value tag is matched by name
    EXPECT_EQ(d._lbl_value->text(), "4");
    d.decimals = 2;
    d.notation = "scientific";
    d.receive_tag("Level", 1.32e-10);
    EXPECT_EQ(d._lbl_value->text(), "1.32E-10");
    d.notation = "engineering";  // unknown notations format as fixed
    // The value rounds to zero at two decimals but keeps its minus sign.
    d.receive_tag("Level", -0.001);
    EXPECT_EQ(d._lbl_value->text(), "-0.00");
}

TEST(NumericDisplay, FontIsRefittedOnlyWhenTheTextLengthChanges) {
    NumericDisplay d;
    d.tag_name = "T";
    d.receive_tag("T", 9.99);
    const int fitted = d._lbl_value->font().pointSize();
    // A marker size that only a refit replaces.
    QFont marker = d._lbl_value->font();
    marker.setPointSize(3);
    d._lbl_value->setFont(marker);
    // "9.98" has four characters like "9.99", so the marker size stays. "10.00" has five and
    // brings a refit. This spares the fitting while a value changes within the same length.
    d.receive_tag("T", 9.98);
    EXPECT_EQ(d._lbl_value->font().pointSize(), 3);
    d.receive_tag("T", 10.0);
    EXPECT_EQ(d._lbl_value->text(), "10.00");
    EXPECT_NE(d._lbl_value->font().pointSize(), 3);
    EXPECT_LE(d._lbl_value->font().pointSize(), fitted);
    // A text too wide for the box stays at the smallest size, never below.
    d.resize(20, 20);
    d.receive_tag("T", 123456789.0);
    EXPECT_EQ(d._autofit_value_size(), 8);
    // A units line takes height from the value.
    d.resize(140, 90);
    d.decimals = 0;
    // The single character "1" leaves width to spare, so the fitted size depends on the height and
    // the units line can be seen to reduce it.
    d.receive_tag("T", 1.0);
    const int without_units = d._autofit_value_size();
    d.units = "mbar";
    EXPECT_LT(d._autofit_value_size(), without_units);
}

// The labels are painted by the display itself, so every change of what they show must repaint
// the display, and the units line must still take its place under the value.
TEST(NumericDisplay, WhatTheLabelsShowRepaintsTheDisplayAndTheUnitsLineKeepsItsPlace) {
    TestCanvas canvas;
    canvas.resize(400, 300);
    auto* d = canvas.add(new NumericDisplay, false);
    d->move(40, 40);
    ASSERT_TRUE(show_window(canvas));
    // Units and text colour are plain members, so those two changes need the call after the
    // assignment. The second value goes from "12.50" to "12345.50", whose new length also takes
    // the path through a refit.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a new value", [d] { d->set_value(Json(12.5)); }},
        {"a longer value", [d] { d->set_value(Json(12345.5)); }},
        {"units", [d] { d->units = "bar"; d->refresh_labels(); }},
        {"the text colour", [d] { d->text_color = "#aa0000"; d->_update_fonts(); }},
    };
    for (const auto& [what, change] : changes) EXPECT_GT(paints_from(d, change), 0) << what;

    // Pending layout work has to be carried out before the labels' geometry is read.
    QApplication::processEvents();
    ASSERT_TRUE(d->_units_line());
    EXPECT_GT(d->_lbl_units->height(), 0);
    EXPECT_LE(d->_lbl_value->geometry().bottom(), d->_lbl_units->geometry().top());
    const int with_units = d->_lbl_value->height();
    d->units.clear();
    d->refresh_labels();
    QApplication::processEvents();
    EXPECT_FALSE(d->_units_line());
    EXPECT_GT(d->_lbl_value->height(), with_units);
    EXPECT_EQ(d->_lbl_value->geometry().bottom(), d->contentsRect().bottom() - 4);
}

TEST(NumericDisplay, ColourTagPicksTheFirstMatchingRange) {
    NumericDisplay d;
    d.tag_name = "T";
    d.color_tag = "T";
    // Both ends of a range belong to it, and the first match in list order wins: 50 fits the first
    // two ranges and shows red, 80 shows green. 80.5 falls in the gap before 90 and shows the
    // default.
    d.color_map = json_loads(R"([{"min": 0, "max": 50, "color": "#ff0000"},
                                 {"min": 50, "max": 80, "color": "#00ff00"},
                                 {"min": "", "max": "", "color": "#0000ff", "note": "kept"}])");
    // With min at 90 and max left empty, the last range is open upwards, so 95 matches it.
    d.color_map[2]["min"] = 90;
    EXPECT_EQ(d.all_tags(), (std::set<std::string>{"T"}));
    d.receive_tag("T", 50);
    EXPECT_EQ(d._lbl_value->text(), "50.00");  // one update serves both roles
    EXPECT_TRUE(near_colour(background_of(d), QColor(0xff, 0, 0), 1));
    d.receive_tag("T", 80);
    EXPECT_TRUE(near_colour(background_of(d), QColor(0, 0xff, 0), 1));
    d.receive_tag("T", 80.5);
    EXPECT_TRUE(near_colour(background_of(d), kDefaultBg, 1));
    d.receive_tag("T", "abc");
    EXPECT_TRUE(near_colour(background_of(d), kDefaultBg, 1));
    d.receive_tag("T", 95);
    EXPECT_TRUE(near_colour(background_of(d), QColor(0, 0, 0xff), 1));
    d.background_enabled = false;
    d._apply_bg_color();
    EXPECT_EQ(d.styleSheet(), "background:transparent; border:none; color:#1e2d4a;");
}

TEST(NumericDisplay, BlinkingRangeAlternatesOnlyInRunMode) {
    NumericDisplay d;
    d.color_tag = "Alarm";
    // Equal ends make the range match a single value.
    d.color_map = Json::array({Json{{"min", 1}, {"max", 1}, {"color", "#ff0000"}, {"blink", true}}});
    d.receive_tag("Alarm", 1);
    EXPECT_FALSE(d._blink_timer.isActive());  // Edit mode shows it steadily
    // The match is already there when Run mode begins, so the mode change itself has to start the
    // timer.
    d.set_edit_mode(false);
    EXPECT_TRUE(d._blink_timer.isActive());
    EXPECT_EQ(d._blink_timer.interval(), 500);
    EXPECT_TRUE(near_colour(background_of(d), QColor(0xff, 0, 0), 1));
    // In its off phase the display paints the default background in place of the range's colour.
    d._on_blink_tick();
    EXPECT_TRUE(near_colour(background_of(d), kDefaultBg, 1));
    d._on_blink_tick();
    EXPECT_TRUE(near_colour(background_of(d), QColor(0xff, 0, 0), 1));
    d._on_blink_tick();
    // The tick before has left the phase on the default colour; Edit mode must put it back, or the
    // steady display would hide the match.
    d.set_edit_mode(true);
    EXPECT_FALSE(d._blink_timer.isActive());
    EXPECT_TRUE(d._blink_on);
    EXPECT_TRUE(near_colour(background_of(d), QColor(0xff, 0, 0), 1));
    d.set_edit_mode(false);
    d.receive_tag("Alarm", "off");  // matches nothing: blinking stops at once
    EXPECT_FALSE(d._blink_timer.isActive());
}

TEST(NumericDisplay, RecordRoundTripKeepsEveryKeyAndEntryExtras) {
    NumericDisplay d;
    d.units = "m\u00b3/h";
    d.decimals = 3;
    d.notation = "scientific";
    d.write_enabled = true;
    d.background_enabled = false;
    d.color_tag = "C";
    d.color_default = "#101010";
    // The entry has a text as min, an open max and an extra key. It must come back in this very
    // form, not converted to numbers or reduced to the known keys.
    d.color_map = Json::array({Json{{"min", "1"}, {"max", ""}, {"color", "#ff0000"}, {"blink", true}, {"x", 1}}});
    d.tag_name = "Flow";
    const Json rec = d.to_dict();
    std::vector<std::string> keys;
    for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
    ASSERT_EQ(keys.size(), 30u);
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 22, keys.end()),
              (std::vector<std::string>{"units", "decimals", "notation", "write_enabled", "background_enabled",
                                        "color_tag", "color_default", "color_map"}));
    NumericDisplay e;
    e.from_dict(rec);
    EXPECT_EQ(json_dumps(e.to_dict()), json_dumps(rec));
    EXPECT_EQ(e._lbl_units->text(), QString::fromUtf8("m\u00b3/h"));
    EXPECT_TRUE(e._units_line());

    // A record with only a type: the load defaults, the constructor's font settings.
    NumericDisplay f;
    // A loaded record and a new display start from different values: 120 by 80 here, against 140
    // by 90 for a new one. The keys for the bold font and the text colour are missing too, but
    // those settings stay as the constructor made them.
    f.from_dict(Json{{"type", "NumericDisplay"}});
    EXPECT_EQ(f.widget_label, "Widget");
    EXPECT_EQ(f.size(), QSize(120, 80));
    EXPECT_EQ(f.font_size(), 9);
    EXPECT_TRUE(f.font_bold);
    EXPECT_EQ(f.text_color, "#1a56b0");
    EXPECT_EQ(f.decimals, 2);
    EXPECT_TRUE(f.background_enabled);
    EXPECT_EQ(f.color_map, Json::array());
}

TEST(NumericDisplay, OlderColourKeysLoadAsOneRangeAndAreNotWrittenBack) {
    NumericDisplay d;
    // color_on becomes a range from "1" to "1" and color_off becomes color_default. So true, which
    // counts as 1, shows green, while 0 matches nothing and shows the off colour.
    d.from_dict(Json{{"type", "NumericDisplay"}, {"color_tag", "Run"}, {"color_on", "#00ff00"}, {"color_off", "#222222"}});
    EXPECT_EQ(json_dumps(d.color_map), R"([{"color": "#00ff00", "min": "1", "max": "1"}])");
    EXPECT_EQ(d.color_default, "#222222");
    d.receive_tag("Run", true);
    EXPECT_TRUE(near_colour(background_of(d), QColor(0, 0xff, 0), 1));
    d.receive_tag("Run", 0);
    EXPECT_TRUE(near_colour(background_of(d), QColor(0x22, 0x22, 0x22), 1));
    const Json out = d.to_dict();
    EXPECT_FALSE(out.contains("color_on"));
    EXPECT_FALSE(out.contains("color_off"));

    NumericDisplay no_tag;
    // Without a color_tag there is no value to select the colour, so color_on makes no range.
    no_tag.from_dict(Json{{"type", "NumericDisplay"}, {"color_on", "#00ff00"}});
    EXPECT_EQ(no_tag.color_map, Json::array());
    EXPECT_EQ(no_tag.color_default, "#f8faff");
    // An entry of the exact-value form inside a current list is converted too.
    NumericDisplay mixed;
    // The single value 3 becomes both ends and stays a number, while color_on above yields the
    // text "1".
    mixed.from_dict(Json{{"color_map", Json::array({Json{{"value", 3}, {"color", "#123456"}}})}});
    EXPECT_EQ(json_dumps(mixed.color_map), R"([{"color": "#123456", "min": 3, "max": 3}])");
}

TEST(NumericDisplay, DamagedRecordsAreRefusedOrHeldWithinLimits) {
    NumericDisplay d;
    d.units = "bar";
    // Types are taken strictly: 2.5 is not rounded to whole decimals and 1 does not pass for true.
    // The records have no "units", so a load carried out in part could show itself by "bar" giving
    // way to a default.
    for (const Json& bad : {Json{{"decimals", "two"}}, Json{{"decimals", 2.5}}, Json{{"color_map", "none"}},
                            Json{{"color_map", Json::array({1})}}, Json{{"write_enabled", 1}}, Json{{"x", "left"}}}) {
        EXPECT_THROW(d.from_dict(bad), WidgetRecordError) << json_dumps(bad);
        EXPECT_EQ(d.units, "bar") << "unchanged after " << json_dumps(bad);
    }
    // Decimals beyond what a double carries, or negative, still format.
    d.from_dict(Json{{"decimals", 40}});
    d.set_value(0.1);
    // 40 is held to 17 decimals, which brings out that the double nearest to 0.1 lies slightly
    // above it.
    EXPECT_EQ(d._lbl_value->text(), "0.10000000000000001");
    d.from_dict(Json{{"decimals", -5}});
    d.set_value(2.5);
    // -5 formats like 0 decimals, and the tie 2.5 goes to the even 2.
    EXPECT_EQ(d._lbl_value->text(), "2");
    EXPECT_EQ(d.to_dict()["decimals"], -5);  // kept as stored
}

TEST(NumericDisplay, PressInRunModeWritesTheClampedEntry) {
    // The scripted entry answers in place of the operator: it hands out its numbers in turn and
    // records the requests with their parents.
    ScriptedEntry entry;
    DisplayWriteLog log;
    TestCanvas canvas;
    auto* d = canvas.add(new NumericDisplay, false);
    log.watch(d);
    d->tag_name = "SP";
    d->widget_label = "Setpoint";
    d->units = "rpm";
    d->decimals = 1;
    d->set_value(42.0);
    QTest::mouseClick(d, Qt::LeftButton);
    EXPECT_TRUE(entry.number_requests.empty()) << "write off: no entry";

    d->write_enabled = true;
    // The first three answers become 100, 0 and 55.5 within the default range of 0 to 100. The
    // last stands for a cancelled entry, so four requests lead to three writes.
    entry.numbers = {150.0, -3.0, 55.5, std::nullopt};
    for (int i = 0; i < 4; ++i) QTest::mouseClick(d, Qt::LeftButton);
    ASSERT_EQ(entry.number_requests.size(), 4u);
    const NumericEntryRequest& r = entry.number_requests[0];
    EXPECT_EQ(r.title, "Setpoint");
    EXPECT_EQ(r.current, 42.0);
    EXPECT_EQ(r.decimals, 1);
    EXPECT_EQ(r.units, "rpm");
    // A click passes no starting text, unlike a typed key, which hands its character on.
    EXPECT_TRUE(r.initial.isEmpty());
    EXPECT_EQ(entry.parents[0], d);
    ASSERT_EQ(log.writes.size(), 3u);
    EXPECT_EQ(log.writes[0], (std::pair<std::string, Json>{"SP", 100.0}));
    EXPECT_EQ(log.writes[1].second, 0.0);
    EXPECT_EQ(log.writes[2].second, 55.5);
    EXPECT_EQ(d->_lbl_value->text(), "42.0") << "the write is shown when it comes back";

    // A reversed range writes tag_min whatever is entered; an empty caption titles the entry.
    d->tag_min = 100.0;
    d->tag_max = 0.0;
    d->widget_label.clear();
    entry.numbers = {50.0};
    QTest::mouseClick(d, Qt::LeftButton);
    EXPECT_EQ(entry.number_requests.back().title, "Enter Value");
    // Limiting to tag_max first and to tag_min last gives this result: 50 becomes 0, then 100.
    EXPECT_EQ(log.writes.back().second, 100.0);

    // Edit mode: a press selects, never asks.
    const std::size_t asked = entry.number_requests.size();
    d->set_edit_mode(true);
    QTest::mouseClick(d, Qt::LeftButton);
    EXPECT_EQ(entry.number_requests.size(), asked);
    d->tag_name.clear();
    d->set_edit_mode(false);
    QTest::mouseClick(d, Qt::LeftButton);
    EXPECT_EQ(entry.number_requests.size(), asked) << "no tag: nothing to write";
}

TEST(NumericDisplay, TypedAndPastedEntryOpensOnlyForNumberCharacters) {
    ScriptedEntry entry;
    TestCanvas canvas;
    auto* d = canvas.add(new NumericDisplay, false);
    d->tag_name = "SP";
    d->write_enabled = true;
    d->set_edit_mode(false);
    EXPECT_EQ(d->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(d->cursor().shape(), Qt::PointingHandCursor);
    struct Case {
        QString initial;
        bool opens;
    };
    // A lone "e" cannot begin a number, though the same letter is accepted inside "1.5E-3"; a lone
    // minus can. An empty text opens the entry with nothing filled in, and a comma keeps it
    // closed.
    const Case cases[] = {{"7", true}, {"e", false}, {"E", false}, {"-", true}, {"1.5E-3", true},
                          {"", true},  {"12,5", false}, {"x", false}, {"5678.5", true}};
    for (const Case& c : cases) {
        entry.number_requests.clear();
        d->_open_keyboard_entry(c.initial);
        EXPECT_EQ(entry.number_requests.size(), c.opens ? 1u : 0u) << to_std(c.initial);
        if (c.opens) {
            EXPECT_EQ(entry.number_requests[0].initial, c.initial);
        }
    }
    // Pasting drops the outer blanks and a comma that groups thousands. In "12,5" the comma is not
    // followed by three digits, so it stays, and the rule above then refuses the text instead of
    // reading it as 125.
    EXPECT_EQ(d->_keyboard_paste_text(" 5,678.5 "), "5678.5");
    EXPECT_EQ(d->_keyboard_paste_text("12,5"), "12,5");
    d->set_value(3.14159);
    // The copied text is the rounded one on show, not the full 3.14159.
    EXPECT_EQ(d->_keyboard_copy_text(), "3.14");
    // Typing a digit on the focused display reaches the entry through the base key handling.
    entry.number_requests.clear();
    QTest::keyClick(d, Qt::Key_7);
    ASSERT_EQ(entry.number_requests.size(), 1u);
    EXPECT_EQ(entry.number_requests[0].initial, "7");
}

TEST(NumericDisplay, EditBadgeOnlyInEditModeWithWriteOn) {
    const QColor fill(0xdc, 0xe8, 0xf8);
    // The badge is placed from the right edge, its centre 12 pixels in, so two widths are tried:
    // the centre is at x = 188 and at x = 78.
    for (int width : {200, 90}) {
        NumericDisplay d;
        d.resize(width, 90);
        const int cx = width - 12;
        // The two points lie up left and down right of the badge's centre (cx, 12), where the
        // pencil does not cover the fill.
        const auto badge_shown = [&](const QImage& img) {
            return near_colour(pixel_at(img, cx - 4, 8), fill, 2) && near_colour(pixel_at(img, cx + 4, 16), fill, 2);
        };
        // A new display is in Edit mode, so here the badge is missing because writing is off; at
        // the end of the loop it is missing because of Run mode.
        EXPECT_FALSE(badge_shown(grab_image(&d)));
        d.write_enabled = true;
        const QImage edit = grab_image(&d);
        EXPECT_TRUE(badge_shown(edit)) << width;
        // The pencil inside the ring.
        EXPECT_GE(count_near(edit.copy(cx - 5, 7, 10, 10), kBadgeBlue, 40), 4) << width;
        d.set_edit_mode(false);
        EXPECT_FALSE(badge_shown(grab_image(&d)));
    }
}

}  // namespace
}  // namespace velquor::test
