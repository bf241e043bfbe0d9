/*
 * Checks how the slider widget turns tag values into handle positions and a readout, and handle
 * releases into tag writes. Values come in through set_value; the operator is played by
 * setSliderDown and setValue on the inner QSlider, or by mouse events. WriteLog records what
 * leaves the widget. Positions run from 0 to 1000 across tag_min to tag_max, so with the default
 * range position 333 means 33.3. Fields such as decimals are assigned directly, and the next value
 * or move brings them into the readout.
 */
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include "hmi/widgets/slider_widget.h"
#include "input_widget_test_support.h"

namespace velquor::test {
namespace {

// The operator drags the handle to pos and lets go.
void drag_to(SliderWidget* w, int pos) {
    // setSliderDown emits sliderPressed and sliderReleased itself, so no mouse event is needed.
    // The press has to come before setValue: a change made with the handle up is a key or wheel
    // move, which does not write.
    w->_slider->setSliderDown(true);
    w->_slider->setValue(pos);
    w->_slider->setSliderDown(false);
}

TEST(Slider, NewSliderDefaults) {
    SliderWidget w;
    EXPECT_EQ(w.size(), QSize(180, 70));
    EXPECT_EQ(w._lbl_name->text(), "Setpoint");
    EXPECT_EQ(w._lbl_value->text(), "--") << "before any value, no 0 it was not given";
    // The handle rests at 0 although no value is known, so only the readout tells "no value" from
    // a real 0.
    EXPECT_EQ(w._slider->value(), 0);
    EXPECT_EQ(w._slider->maximum(), 1000);
}

TEST(Slider, IncomingValuesClampAndMoveTheHandleWithoutWriting) {
    SliderWidget w;
    WriteLog<SliderWidget> log(&w);
    // Two decimals show that the readout formats the value itself and not the position: 0.25 and
    // 0.15 both land on position 2, yet read differently.
    w.decimals = 2;
    struct Case {
        Json in;
        int pos;
        const char* shown;
    };
    // Position is value / 100 * 1000, rounded half to even: 0.25 gives 2.5 and so 2, 0.15 gives
    // 1.5 and so 2. Numeric text counts as a number, with spaces or an exponent allowed, and true
    // counts as 1. The repeated true entries put the handle at 10 before an input that is no
    // number, so its return to 0 is really seen. The text "nan" is not handled like "abc": it ends
    // at the top of the range.
    const std::vector<Case> cases{
        {33.3, 333, "33.30"}, {"25", 250, "25.00"}, {-5, 0, "0.00"},      {150, 1000, "100.00"},
        {0.25, 2, "0.25"},    {0.15, 2, "0.15"},    {" 1e1 ", 100, "10.00"}, {true, 10, "1.00"},
        {"abc", 0, "--"},     {true, 10, "1.00"},   {"", 0, "--"},           {true, 10, "1.00"},
        {Json(), 0, "--"},    {"nan", 1000, "100.00"}, {Json::array({1, 2}), 0, "--"},
    };
    for (const Case& c : cases) {
        w.set_value(c.in);
        EXPECT_EQ(w._slider->value(), c.pos) << c.in.dump();
        EXPECT_EQ(w._lbl_value->text(), c.shown) << c.in.dump();
    }
    // Moving the handle from set_value changes the QSlider just as the operator does; if that
    // counted as input, each poll would write the tag back.
    EXPECT_TRUE(log.writes.empty());
}

TEST(Slider, ReadoutRoundsHalfToEvenAndAppendsUnits) {
    SliderWidget w;
    // The range must reach below zero, or -0.04 would be clamped to 0 and the "-0.0" case would
    // test nothing.
    w.tag_min = -100.0;
    struct Case {
        int decimals;
        std::string units;
        double value;
        const char* shown;
    };
    // 42.25 is an exact tie in binary, so one decimal gives the even digit, 42.2 and not 42.3. The
    // units follow the number with no space between, and the sign of a small negative number
    // survives rounding.
    const std::vector<Case> cases{
        {1, "\xC2\xB0""C", 42.25, "42.2\xC2\xB0""C"}, {1, "\xC2\xB0""C", 12.5, "12.5\xC2\xB0""C"},
        {0, "", 7.6, "8"}, {3, "", 7.6, "7.600"}, {1, "", -0.04, "-0.0"}, {1, "", 7, "7.0"},
    };
    for (const Case& c : cases) {
        w.decimals = c.decimals;
        w.units = c.units;
        w.set_value(c.value);
        EXPECT_EQ(w._lbl_value->text(), QString::fromUtf8(c.shown));
    }
}

TEST(Slider, DragWritesOnceAtReleaseAndTheEchoSettlesIt) {
    Hosted<SliderWidget> h;
    h.w->tag_name = "Speed";
    // The type given for Speed makes the log keep the value as an INT and hand that back to the
    // widget, as a tag read after the write would.
    WriteLog<SliderWidget> log(h.w, {{"Speed", "INT"}});
    h.w->_slider->setSliderDown(true);
    // Two moves in one press: neither may write, or a slow drag would send the tag a row of values
    // nobody chose.
    h.w->_slider->setValue(120);
    h.w->_slider->setValue(333);
    EXPECT_EQ(h.w->_lbl_value->text(), "33.3");
    EXPECT_TRUE(log.writes.empty());
    h.w->_slider->setSliderDown(false);
    // The raw value leaves the widget; the INT tag holds 33, and the slider settles on it.
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_EQ(log.writes[0].tag, "Speed");
    EXPECT_EQ(log.writes[0].value, Json(33));
    // The echo of 33 moves the handle from 333 to 33 / 100 * 1000 = 330, so slider and readout
    // agree with the tag and not with the drag.
    EXPECT_EQ(h.w->_slider->value(), 330);
    EXPECT_EQ(h.w->_lbl_value->text(), "33.0");
}

// A handle pressed and let go where it rests, over the no-value look, writes no number: nothing
// was shown (before any value, and after one that is none); one moved writes where it went.
TEST(Slider, AHandleLetGoUnmovedOverTheNoValueLookWritesNothing) {
    Hosted<SliderWidget> h;
    h.w->tag_name = "Speed";
    WriteLog<SliderWidget> log(h.w);
    // The discarded value stands for "nothing received yet" and is never passed to the widget. 40
    // is followed by a null, so the readout has shown a number and lost it again; the last round
    // gives a null alone.
    for (const Json& before : {Json(Json::value_t::discarded), Json(40), Json()}) {
        if (!before.is_discarded()) h.w->set_value(before);
        if (before.is_number()) h.w->set_value(Json());
        ASSERT_EQ(h.w->_lbl_value->text(), "--") << before.dump();
        h.w->_slider->setSliderDown(true);
        h.w->_slider->setSliderDown(false);
        EXPECT_TRUE(log.writes.empty()) << before.dump();
    }
    // The same widget still writes once the handle really moves, here from 0 to 250, so the
    // silence above does not come from a lost binding.
    drag_to(h.w, 250);
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_DOUBLE_EQ(log.writes[0].value.get<double>(), 25.0);
}

TEST(Slider, PollsWhileTheHandleIsHeldNeitherMoveItNorBecomeTheWrite) {
    Hosted<SliderWidget> h;
    h.w->tag_name = "Speed";
    WriteLog<SliderWidget> log(h.w);
    h.w->set_value(77);
    h.w->_slider->setSliderDown(true);
    // 219 is 21.9 in the default range, while a poll of 77 would put the handle at 770, so a poll
    // that got through could not be missed.
    h.w->_slider->setValue(219);
    // Two polls bring the PLC's old value while the operator holds the handle still.
    h.w->set_value(77);
    h.w->set_value(77);
    EXPECT_EQ(h.w->_slider->value(), 219);
    EXPECT_EQ(h.w->_lbl_value->text(), "21.9");
    h.w->_slider->setSliderDown(false);
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_DOUBLE_EQ(log.writes[0].value.get<double>(), 21.9);
    // Let go, the next poll moves it again.
    h.w->set_value(60);
    EXPECT_EQ(h.w->_slider->value(), 600);
}

// The value written is the readout's number: a position between two shown values writes the one
// shown, not a fraction that an integer tag's driver would truncate (57.3 shown as 57 wrote 56
// once rounding and truncation disagreed).
TEST(Slider, WrittenValueIsTheNumberTheReadoutShows) {
    Hosted<SliderWidget> h;
    h.w->tag_name = "SP";
    WriteLog<SliderWidget> log(h.w);
    drag_to(h.w, 333);
    EXPECT_EQ(log.writes, (std::vector<Write>{{"SP", 33.3}}));
    // Keys or the wheel move without writing; the next release writes the value then shown.
    h.w->_slider->setValue(500);
    EXPECT_EQ(log.writes.size(), 1u);
    h.w->_slider->setSliderDown(true);
    h.w->_slider->setSliderDown(false);
    EXPECT_EQ(log.writes.back(), (Write{"SP", 50.0}));
    struct Case {
        int decimals;
        int pos;
        const char* shown;
        double written;
    };
    // With no decimals, 573 is 57.3 and 568 is 56.8, and both show and write 57. The ties go to
    // the even number: 65 is 6.5 and gives 6, 75 is 7.5 and gives 8. Each position differs from
    // the one before it, because setValue with an unchanged value emits no valueChanged and the
    // readout would keep the old decimals.
    for (const Case& c : {Case{0, 573, "57", 57.0}, Case{0, 568, "57", 57.0}, Case{0, 65, "6", 6.0},
                          Case{0, 75, "8", 8.0}, Case{2, 333, "33.30", 33.3}, Case{1, 1, "0.1", 0.1}}) {
        SCOPED_TRACE(std::to_string(c.decimals) + " decimals at " + std::to_string(c.pos));
        h.w->decimals = c.decimals;
        drag_to(h.w, c.pos);
        EXPECT_EQ(h.w->_lbl_value->text().toStdString(), c.shown);
        EXPECT_EQ(log.writes.back(), (Write{"SP", c.written}));
    }
}

// A press on the track beside the handle steps the value while it is held, keeps polls off it,
// and its release writes the value then shown, as the handle's release does.
TEST(Slider, ATrackPressMovesTheValueAndItsReleaseWritesIt) {
    Hosted<SliderWidget> h;
    h.w->tag_name = "SP";
    WriteLog<SliderWidget> log(h.w);
    // 50 puts the handle at 500, the middle, so a press near the right end falls on the track.
    h.w->set_value(50);
    QSlider* slider = h.w->_slider;
    const QPoint right_end(slider->width() - 3, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, {}, right_end);
    // Qt reports the slider as down just for a press on the handle, so isSliderDown alone cannot
    // tell the widget to hold polls off here.
    EXPECT_FALSE(slider->isSliderDown()) << "the press is on the track, not the handle";
    const int held = slider->value();
    EXPECT_GT(held, 500) << "the value steps toward the press";
    h.w->set_value(50);  // a poll with the old value
    EXPECT_EQ(slider->value(), held);
    EXPECT_TRUE(log.writes.empty());
    QTest::mouseRelease(slider, Qt::LeftButton, {}, right_end);
    ASSERT_EQ(log.writes.size(), 1u);
    // How far the press steps is left to the slider, so the expected number is read from the
    // readout. This works because no units are set.
    EXPECT_EQ(log.writes[0].value, Json(std::stod(h.w->_lbl_value->text().toStdString())));
    EXPECT_EQ(slider->value(), held) << "no snap back on release";
}

TEST(Slider, OddRanges) {
    Hosted<SliderWidget> h;
    h.w->tag_name = "T";
    WriteLog<SliderWidget> log(h.w);
    // With tag_min equal to tag_max the span is zero, and the value must not be divided by it: 42
    // clamps to 5.0 with the handle at 0, and a drag to 700 writes 5 + 0.7 * 0 = 5.0.
    h.w->tag_min = 5.0;
    h.w->tag_max = 5.0;
    h.w->set_value(42);
    EXPECT_EQ(h.w->_lbl_value->text(), "5.0");
    EXPECT_EQ(h.w->_slider->value(), 0);
    drag_to(h.w, 700);
    EXPECT_EQ(log.writes.back(), (Write{"T", 5.0}));

    // With the limits reversed, an incoming 30 clamps to tag_min, 50.0. The way out still
    // interpolates: position 500 gives 50 + 0.5 * (10 - 50) = 30.
    h.w->tag_min = 50.0;
    h.w->tag_max = 10.0;
    h.w->set_value(30);
    EXPECT_EQ(h.w->_lbl_value->text(), "50.0");
    EXPECT_EQ(h.w->_slider->value(), 0);
    drag_to(h.w, 500);
    EXPECT_EQ(log.writes.back(), (Write{"T", 30.0}));
}

TEST(Slider, NoWriteUnboundOrInEditModeWhereAPressMovesTheWidget) {
    {
        Hosted<SliderWidget> h;
        WriteLog<SliderWidget> log(h.w);
        // Without a tag the drag still moves the slider and its readout; just the write is left
        // out.
        drag_to(h.w, 400);
        EXPECT_TRUE(log.writes.empty());
        EXPECT_EQ(h.w->_lbl_value->text(), "40.0");
    }
    Hosted<SliderWidget> h(/*edit=*/true);
    h.w->tag_name = "T";
    h.w->move(50, 50);
    WriteLog<SliderWidget> log(h.w);
    QSignalSpy moved(h.w, &HMIWidget::drag_moved);
    // The base reads the slider's own coordinates, so the press stays clear of where the widget's
    // resize handles would be.
    const QPoint mid(40, h.w->_slider->height() / 2);
    QTest::mousePress(h.w->_slider, Qt::LeftButton, {}, mid);
    QTest::mouseMove(h.w->_slider, mid + QPoint(30, 10));
    QTest::mouseRelease(h.w->_slider, Qt::LeftButton, {}, mid + QPoint(30, 10));
    EXPECT_TRUE(h.w->selected());
    EXPECT_GE(moved.count(), 1);
    // The mouse moved by (30, 10), so the widget goes from (50, 50) to (80, 60), and the slider
    // below the pointer keeps its value.
    EXPECT_EQ(h.w->pos(), QPoint(80, 60));
    EXPECT_EQ(h.w->_slider->value(), 0);
    EXPECT_TRUE(log.writes.empty());
}

TEST(Slider, StyleSheetFollowsThicknessAndOrientation) {
    SliderWidget w;
    struct Case {
        int bar;
        int t, half, handle, handle_half, margin;
    };
    // The rows fit t = max(2, bar), handle = max(14, t + 6) and margin = (handle - t) / 2, in
    // whole numbers. For 7 the handle stays 14 and the margin is 7 / 2 = 3; for 40 the handle is
    // 46 and the margin 3. The negative margin lets the handle stand out over the groove on both
    // sides.
    for (const Case& c : std::vector<Case>{{1, 2, 1, 14, 7, 6}, {6, 6, 3, 14, 7, 4}, {7, 7, 3, 14, 7, 3},
                                           {9, 9, 4, 15, 7, 3}, {40, 40, 20, 46, 23, 3}}) {
        w.bar_thickness = c.bar;
        w._apply_slider_style();
        const QString s = w._slider->styleSheet();
        SCOPED_TRACE(c.bar);
        EXPECT_TRUE(s.contains(QStringLiteral("height: %1px;").arg(c.t)));
        EXPECT_TRUE(s.contains(QStringLiteral("border-radius: %1px;").arg(c.half)));
        EXPECT_TRUE(s.contains(QStringLiteral("width: %1px;").arg(c.handle)));
        EXPECT_TRUE(s.contains(QStringLiteral("border-radius: %1px;").arg(c.handle_half)));
        EXPECT_TRUE(s.contains(QStringLiteral("margin: -%1px 0;").arg(c.margin)));
        EXPECT_TRUE(s.startsWith("\n                QSlider::groove:horizontal {\n                    height: "));
        EXPECT_TRUE(s.endsWith("}\n            "));
    }
    // Orientation names are compared exactly: the lower-case spelling leaves the slider
    // horizontal.
    w.orientation = "vertical";
    w._apply_orientation();
    EXPECT_EQ(w._slider->orientation(), Qt::Horizontal);
    w.orientation = "Vertical";
    w.bar_thickness = 6;
    w._apply_orientation();
    EXPECT_EQ(w._slider->orientation(), Qt::Vertical);
    // Turning the slider does not resize the widget; the style only swaps the groove's height for
    // its width and moves the margin to the other axis.
    EXPECT_EQ(w.size(), QSize(180, 70));
    EXPECT_TRUE(w._slider->styleSheet().contains("QSlider::groove:vertical {\n                    width: 6px;"));
    EXPECT_TRUE(w._slider->styleSheet().contains("margin: 0 -4px;"));
}

TEST(Slider, VerticalKeepsItsFontOnResizeHorizontalFollowsTheHeight) {
    for (const char* orientation : {"Vertical", "Horizontal"}) {
        TestCanvas canvas;
        auto* w = canvas.add(new SliderWidget);
        canvas.show();
        w->orientation = orientation;
        w->_apply_orientation();
        w->set_font_size(10);
        w->resize(180, 140);
        QApplication::processEvents();
        // The height doubles from 70 to 140, so the horizontal font goes from 10 to 20. The
        // orientation is applied before the resize, since it decides whether the font follows.
        EXPECT_EQ(w->font_size(), std::string(orientation) == "Vertical" ? 10 : 20) << orientation;
    }
}

TEST(Slider, RecordKeysDefaultsAndRefusedValues) {
    SliderWidget w;
    w.units = "bar";
    w.decimals = 2;
    w.orientation = "Vertical";
    const Json d = w.to_dict();
    SliderWidget c;
    c.from_dict(d);
    EXPECT_EQ(c.to_dict(), d);
    SliderWidget bare;
    // Keys missing from a record get the record's defaults, which need not be those of a new
    // widget: the name is "Widget" here, not "Setpoint".
    bare.from_dict(Json{{"type", "SliderWidget"}, {"tag_min", 10}, {"tag_max", 50}});
    EXPECT_EQ(bare._lbl_name->text(), "Widget");
    EXPECT_EQ(bare.decimals, 1);
    EXPECT_EQ(bare.bar_thickness, 6);
    EXPECT_EQ(bare.orientation, "Horizontal");
    EXPECT_EQ(bare._lbl_value->text(), "--");
    EXPECT_EQ(bare._slider->value(), 0);
    for (const Json& bad : {Json{{"decimals", -1}}, Json{{"decimals", 1.5}}, Json{{"decimals", 500}},
                            Json{{"bar_thickness", "6"}}, Json{{"units", 5}}}) {
        EXPECT_THROW(bare.from_dict(bad), WidgetRecordError) << bad.dump();
    }
    // None of the refused records holds tag_min, so a load that reset fields before checking would
    // have lost the 10.
    EXPECT_DOUBLE_EQ(bare.tag_min, 10.0);
}

}  // namespace
}  // namespace velquor::test
