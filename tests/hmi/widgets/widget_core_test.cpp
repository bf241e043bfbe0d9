/*
 * Pins down the basic state and behaviour of a widget through ProbeWidget: its defaults, the
 * on-screen and logical font size, the rotation transform, the switch between edit and Run mode,
 * and its tags. Each case builds its own widgets and shares nothing with the others. A TestCanvas
 * joins in where the parent matters, as for zoom; the remaining cases use a widget with no parent.
 */
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "hmi/qt_text.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

TEST(WidgetCore, NewWidgetDefaults) {
    ProbeWidget w;
    EXPECT_EQ(w.size(), QSize(120, 80));
    EXPECT_EQ(w.pos(), QPoint(0, 0));
    EXPECT_DOUBLE_EQ(w._logical_x, 0.0);
    EXPECT_DOUBLE_EQ(w._logical_y, 0.0);
    EXPECT_DOUBLE_EQ(w._logical_w, 120.0);
    EXPECT_DOUBLE_EQ(w._logical_h, 80.0);
    EXPECT_EQ(w.font_family, "Tahoma");
    EXPECT_EQ(w.font_size(), 10);
    EXPECT_DOUBLE_EQ(w._logical_font_size, 10.0);
    EXPECT_FALSE(w.font_bold);
    EXPECT_FALSE(w.font_italic);
    EXPECT_EQ(w.text_color, "#1e2d4a");
    EXPECT_EQ(w.widget_label, "Widget");
    EXPECT_DOUBLE_EQ(w.tag_min, 0.0);
    EXPECT_DOUBLE_EQ(w.tag_max, 100.0);
    EXPECT_EQ(w.auth_mode, "Hidden");
    EXPECT_TRUE(w.allowed_groups.empty());
    EXPECT_TRUE(w.visibility_enabled);
    EXPECT_FALSE(w.visibility_invert);
    EXPECT_TRUE(w.edit_mode());
    EXPECT_FALSE(w.selected());
    EXPECT_EQ(w.minimumSize(), QSize(10, 10));
    EXPECT_EQ(w.frameShape(), QFrame::NoFrame);
    EXPECT_TRUE(w.hasMouseTracking());
    // The id is 32 lowercase hex digits without dashes, and a second widget must get a different
    // one.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(to_qstring(w.widget_id)).hasMatch());
    ProbeWidget other;
    EXPECT_NE(w.widget_id, other.widget_id);
    EXPECT_EQ(w.type_name(), "ProbeWidget");
    EXPECT_EQ(HMIWidget().type_name(), "HMIWidget");
}

TEST(WidgetCore, FontSizeFollowsParentZoom) {
    TestCanvas canvas;
    canvas.zoom = 2.0;
    auto* w = canvas.add(new ProbeWidget);
    // The size given is the on-screen one; the logical size is that divided by the zoom, 12 / 2.0
    // = 6.0.
    w->set_font_size(12);
    EXPECT_EQ(w->font_size(), 12);
    EXPECT_DOUBLE_EQ(w->_logical_font_size, 6.0);

    // During a zoom only the on-screen size may change. If the logical size followed, it would
    // become 20 / 2.0 = 10.0 and the 6.0 set before would be lost.
    canvas.zooming = true;
    w->set_font_size(20);
    EXPECT_EQ(w->font_size(), 20);
    EXPECT_DOUBLE_EQ(w->_logical_font_size, 6.0);

    // A zoom of 0 counts as 1.0.
    canvas.zooming = false;
    canvas.zoom = 0.0;
    w->set_font_size(9);
    EXPECT_DOUBLE_EQ(w->_logical_font_size, 9.0);

    // With no parent there is no zoom to divide by, and the logical size stays at its default of
    // 10.0.
    ProbeWidget orphan;
    orphan.set_font_size(30);
    EXPECT_DOUBLE_EQ(orphan._logical_font_size, 10.0);

    // A parent that is not a canvas counts as zoom 1.0, not zooming.
    QWidget plain;
    // The plain parent owns this widget and deletes it when the parent leaves scope.
    auto* hosted = new ProbeWidget(&plain);
    hosted->set_font_size(14);
    EXPECT_DOUBLE_EQ(hosted->_logical_font_size, 14.0);
}

TEST(WidgetCore, MakeFontTakesGivenArgumentsEvenWhenFalse) {
    ProbeWidget w;
    w.font_bold = true;
    w.font_family = "DejaVu Sans";
    w.set_font_size(13);
    const QFont own = w._make_font();
    EXPECT_EQ(own.family(), "DejaVu Sans");
    EXPECT_EQ(own.pointSize(), 13);
    EXPECT_TRUE(own.bold());
    EXPECT_FALSE(own.italic());
    // An argument left out and an argument of false are different things: the widget is bold, yet
    // the false given here has to win.
    const QFont given = w._make_font(8, false, true, std::string("Tahoma"));
    EXPECT_EQ(given.pointSize(), 8);
    EXPECT_FALSE(given.bold());
    EXPECT_TRUE(given.italic());
    EXPECT_EQ(given.family(), "Tahoma");
}

TEST(WidgetCore, ApplyRotationTurnsAboutTheCentre) {
    ProbeWidget w;
    w.resize(100, 40);
    QImage img(100, 40, QImage::Format_ARGB32);
    {
        QPainter p(&img);
        w._apply_rotation(p);
        // Before a rotation is set, the painter must come back untouched.
        EXPECT_TRUE(p.transform().isIdentity());
    }
    w.rotation = 90.0;
    {
        QPainter p(&img);
        w._apply_rotation(p);
        // A point passes through these steps from last to first: the widget's centre moves to the
        // origin, the turn happens there, and the centre moves back. The point 0,0 becomes
        // -50,-20, then 20,-50 after the turn, then 70,-30.
        QTransform expected;
        expected.translate(50, 20);
        expected.rotate(90);
        expected.translate(-50, -20);
        EXPECT_EQ(p.transform(), expected);
        // The content's origin lands where the centred, turned box begins.
        EXPECT_EQ(p.transform().map(QPointF(0, 0)).toPoint(), QPoint(70, -30));
    }
    {
        QPainter p(&img);
        // The content may have a size of its own. It is centred on its own middle, 20,50, but
        // still turned about the widget's centre; at 90 degrees a 40 by 100 content exactly fills
        // the 100 by 40 widget.
        w._apply_rotation(p, 40.0, 100.0);
        QTransform expected;
        expected.translate(50, 20);
        expected.rotate(90);
        expected.translate(-20, -50);
        EXPECT_EQ(p.transform(), expected);
    }
}

TEST(WidgetCore, SelectedAndEditModeProperties) {
    TestCanvas canvas;
    auto* w = canvas.add(new ProbeWidget);
    QSignalSpy spy(w, &HMIWidget::selected_changed);
    w->set_selected(true);
    EXPECT_TRUE(w->selected());
    // Selecting a widget from code sends no signal.
    EXPECT_EQ(spy.count(), 0);

    EXPECT_EQ(w->cursor().shape(), Qt::SizeAllCursor);
    w->set_edit_mode(false);
    EXPECT_FALSE(w->edit_mode());
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    // Run-mode rules apply at once: a widget switched off for Run mode hides.
    w->visibility_enabled = false;
    // The mode is already off, so this call changes no mode; it must still apply the visibility
    // rule, because the assignment above did not hide the widget.
    w->set_edit_mode(false);
    EXPECT_TRUE(w->isHidden());
    w->set_edit_mode(true);
    // Edit mode shows the widget again even though visibility_enabled is still false, so that it
    // can be reached for editing.
    EXPECT_FALSE(w->isHidden());
    EXPECT_EQ(w->cursor().shape(), Qt::SizeAllCursor);
}

TEST(WidgetCore, AllTagsAndReceiveTag) {
    ProbeWidget w;
    EXPECT_TRUE(w.all_tags().empty());
    w.visibility_tag = "Show";
    // The visibility tag is not part of all_tags; the tag name and the colour tag below are.
    EXPECT_TRUE(w.all_tags().empty());
    w.tag_name = "Level";
    EXPECT_EQ(w.all_tags(), (std::set<std::string>{"Level"}));
    w.color_tag = "LevelColor";
    EXPECT_EQ(w.all_tags(), (std::set<std::string>{"Level", "LevelColor"}));

    // The name is not compared with the widget's own tags: "Anything" is neither of them, and its
    // value still arrives, in order and with its JSON type kept.
    w.receive_tag("Anything", Json(42));
    w.receive_tag("Level", Json("text"));
    ASSERT_EQ(w.values.size(), 2u);
    EXPECT_EQ(w.values[0], Json(42));
    EXPECT_EQ(w.values[1], Json("text"));
}

}  // namespace
}  // namespace velquor::test
