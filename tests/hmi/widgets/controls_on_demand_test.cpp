// Widgets whose child controls are made on first need: the picture they paint until then looks
// as the controls do, the controls pick up what was set before they existed, and a Run-mode
// press on the picture reaches the control under it.
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <cmath>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "hmi/widgets/combo_box.h"
#include "hmi/widgets/widgets.h"
#include "hmi/widgets/datetime_entry.h"
#include "hmi/widgets/label.h"
#include "hmi/widgets/push_button.h"
#include "hmi/widgets/recipe_widget.h"
#include "hmi/widgets/report_list_widget.h"
#include "hmi/widgets/slider_widget.h"
#include "hmi/twins/twin_charts.h"
#include "input_widget_test_support.h"

namespace velquor::test {
namespace {

QImage shot(QWidget* w) {
    QApplication::processEvents();
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// What the canvas shows where `w` lies: the widget over what lies beneath it, as on screen. The
// whole window is drawn, as the screen draws it, and cut to the widget's pixels: at a fractional
// scale the widget's place in the window decides where its letters and edges fall.
QImage on_canvas(QWidget* canvas, QWidget* w) {
    QApplication::processEvents();
    const QImage whole = canvas->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const qreal ratio = whole.devicePixelRatio();
    const QRectF g = QRectF(w->geometry());
    const QRect px(int(std::floor(g.left() * ratio)), int(std::floor(g.top() * ratio)),
                   int(std::ceil(g.width() * ratio)), int(std::ceil(g.height() * ratio)));
    return whole.copy(px);
}

// How many pixels of two same-sized pictures differ by more than `tolerance` in a channel.
int differing_pixels(const QImage& a, const QImage& b, int tolerance = 0) {
    if (a.size() != b.size()) return a.width() * a.height();
    const auto near = [tolerance](int p, int q) { return std::abs(p - q) <= tolerance; };
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (!near(qRed(p), qRed(q)) || !near(qGreen(p), qGreen(q)) || !near(qBlue(p), qBlue(q)) ||
                !near(qAlpha(p), qAlpha(q)))
                ++n;
        }
    return n;
}


// Away from the corner where the pointer rests: a Run-mode widget under the pointer makes its
// controls at once.
const QPoint kAway(150, 120);

// Puts the pointer in that corner: a test before this one may have left it anywhere, over the
// widget about to be shown.
void rest_the_pointer() {
    QCursor::setPos(0, 0);
    QApplication::processEvents();
}

// A shown canvas holding one widget away from the pointer, in Run mode unless told otherwise.
template <class W> struct Away {
    TestCanvas canvas;
    W* w;
    explicit Away(bool edit = false) {
        canvas.resize(600, 400);
        w = canvas.add(new W, edit);
        w->move(kAway);
        rest_the_pointer();
        canvas.show();
        QApplication::processEvents();
    }
};

struct Family {
    const char* name;
    std::function<ControlsOnDemandWidget*()> make;
    std::function<void(ControlsOnDemandWidget*)> reach;  // reaches one control, which makes them all
};

const Family kFamilies[] = {
    {"ComboBoxWidget", [] { return new ComboBoxWidget; },
     [](ControlsOnDemandWidget* w) { static_cast<ComboBoxWidget*>(w)->_combo->count(); }},
    {"ReportListWidget", [] { return new ReportListWidget; },
     [](ControlsOnDemandWidget* w) { static_cast<ReportListWidget*>(w)->_table->rowCount(); }},
    {"RecipeWidget", [] { return new RecipeWidget; },
     [](ControlsOnDemandWidget* w) { static_cast<RecipeWidget*>(w)->_cb_db->count(); }},
    {"StaticLabel", [] { return new StaticLabel; },
     [](ControlsOnDemandWidget* w) { static_cast<StaticLabel*>(w)->_label->text(); }},
    {"SliderWidget", [] { return new SliderWidget; },
     [](ControlsOnDemandWidget* w) { static_cast<SliderWidget*>(w)->_slider->value(); }},
    {"DateTimeEntryWidget", [] { return new DateTimeEntryWidget; },
     [](ControlsOnDemandWidget* w) { static_cast<DateTimeEntryWidget*>(w)->_lbl_value->text(); }},
    {"DateTimeEntryWidget with a value",
     [] {
         auto* w = new DateTimeEntryWidget;
         w->set_value("25/10/2026 14:30");
         return w;
     },
     [](ControlsOnDemandWidget* w) { static_cast<DateTimeEntryWidget*>(w)->_lbl_value->text(); }},
    {"DateTimeEntryWidget on a background of its own colour",
     [] {
         auto* w = new DateTimeEntryWidget;
         w->bg_color = "#204060";
         w->resize(170, 64);
         w->_apply_bg_color();
         return w;
     },
     [](ControlsOnDemandWidget* w) { static_cast<DateTimeEntryWidget*>(w)->_lbl_value->text(); }},
    {"DateTimeEntryWidget without a background",
     [] {
         auto* w = new DateTimeEntryWidget;
         w->background_enabled = false;
         w->_apply_bg_color();
         return w;
     },
     [](ControlsOnDemandWidget* w) { static_cast<DateTimeEntryWidget*>(w)->_lbl_value->text(); }},
    {"PushButton", [] { return new PushButton; },
     [](ControlsOnDemandWidget* w) { static_cast<PushButton*>(w)->_face()->text(); }},
    {"PushButton, round and raised",
     [] {
         auto* w = new PushButton;
         w->button_shape = "Round";
         w->style_3d = true;
         w->_apply_shape();
         return w;
     },
     [](ControlsOnDemandWidget* w) { static_cast<PushButton*>(w)->_face()->text(); }},
    {"TwinChartsWidget", [] { return new TwinChartsWidget; },
     [](ControlsOnDemandWidget* w) { static_cast<TwinChartsWidget*>(w)->_tabs->count(); }},
};

// Every registered kind of widget that makes its controls on demand has its row above.
TEST(ControlsOnDemand, EveryKindThatMakesItsControlsOnDemandHasAPictureRow) {
    std::set<std::string> rows;
    for (const Family& f : kFamilies) {
        std::unique_ptr<ControlsOnDemandWidget> w(f.make());
        rows.insert(w->metaObject()->className());
    }
    int kinds = 0;
    for (const std::string& kind : WIDGET_REGISTRY().keys()) {
        std::unique_ptr<HMIWidget> made = WIDGET_REGISTRY().create(kind);
        if (!dynamic_cast<ControlsOnDemandWidget*>(made.get())) continue;
        ++kinds;
        EXPECT_TRUE(rows.count(made->metaObject()->className())) << kind << " has no row in the picture table";
    }
    EXPECT_GE(kinds, 1);
}

TEST(ControlsOnDemand, ThePictureLooksAsTheControlsDoInBothModes) {
    for (const Family& f : kFamilies) {
        for (const bool edit : {true, false})
            // Every fraction of a pixel a widget's place can start at on a screen scaled by 1.25.
            for (const QPoint nudge : {QPoint(0, 0), QPoint(1, 1), QPoint(2, 2), QPoint(3, 3)}) {
            SCOPED_TRACE(std::string(f.name) + (edit ? " in Edit mode" : " in Run mode") + " at +" +
                         std::to_string(nudge.x()));
            TestCanvas canvas;
            canvas.resize(600, 400);
            ControlsOnDemandWidget* w = canvas.add(f.make(), edit);
            w->move(kAway + nudge);
            w->widget_label = "Line 3";
            w->text_color = "#884400";
            w->_update_fonts();
            rest_the_pointer();
            canvas.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
            ASSERT_TRUE(w->_controls_pending()) << f.name;
            const QImage pictured = on_canvas(&canvas, w);
            f.reach(w);
            ASSERT_FALSE(w->_controls_pending()) << f.name;
            const QImage made = on_canvas(&canvas, w);
            // A picture drawn on transparency and then laid over the canvas rounds the soft edges of
            // what it holds by a level or two.
            EXPECT_EQ(differing_pixels(pictured, made, 2), 0);
        }
    }
}

TEST(ControlsOnDemand, ALabelDrawsItsLiveTextAsItsTextPageWould) {
    struct Case {
        const char* h;
        const char* v;
        bool frame;
        Json value;
    };
    const Case cases[] = {{"Center", "Middle", false, Json(42.5)},
                          {"Left", "Top", true, Json("Pump 4 running on the standby line")},
                          {"Right", "Bottom", false, Json(true)}};
    for (const Case& c : cases) {
        TestCanvas canvas;
        canvas.resize(600, 400);
        auto* l = canvas.add(new StaticLabel, false);
        l->move(kAway);
        l->resize(140, 56);
        l->tag_name = "T";
        l->text_align_h = c.h;
        l->text_align_v = c.v;
        l->show_frame = c.frame;
        l->text_color = "#225577";
        l->_apply_alignment();
        l->_apply_frame();
        rest_the_pointer();
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        l->receive_tag("T", c.value);
        ASSERT_TRUE(l->_controls_pending());
        const QImage drawn = shot(l);
        EXPECT_EQ(to_std(l->_label->text()), format_value_for_edit(c.value));
        const QImage page = shot(l);
        EXPECT_EQ(differing_pixels(drawn, page), 0) << c.h << " " << c.v;
        // The page made, values go on reaching it.
        l->receive_tag("T", Json(7));
        EXPECT_EQ(l->_label->text(), "7");
    }
}

TEST(ControlsOnDemand, ARunModePressOnAButtonsPictureWritesAndItsReleaseWritesOff) {
    Away<PushButton> h;
    h.w->tag_name = "Start";
    WriteLog<PushButton> log(h.w);
    ASSERT_TRUE(h.w->_controls_pending());
    const QPoint centre = h.w->rect().center();
    QTest::mousePress(h.w, Qt::LeftButton, {}, centre);
    EXPECT_FALSE(h.w->_controls_pending());
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Start", 1}}));
    EXPECT_TRUE(h.w->_press_active());
    QTest::mouseRelease(h.w, Qt::LeftButton, {}, centre);
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Start", 1}, {"Start", 0}}));
    EXPECT_FALSE(h.w->_press_active());
}

TEST(ControlsOnDemand, ASelectedButtonShowsItsMarksOverItsPicture) {
    Away<PushButton> h(/*edit=*/true);
    h.w->set_selected(true);
    const QImage img = shot(h.w);
    ASSERT_TRUE(h.w->_controls_pending());
    EXPECT_EQ(QColor(img.pixel(0, img.height() / 2)), QColor(0x25, 0x63, 0xab));
    EXPECT_EQ(QColor(img.pixel(6, 6)), QColor(Qt::white));
}

TEST(ControlsOnDemand, TheSamePictureServesWidgetsThatDifferOnlyInPlaceAndTags) {
    TestCanvas canvas;
    canvas.resize(600, 400);
    auto* a = canvas.add(new ComboBoxWidget, true);
    auto* b = canvas.add(new ComboBoxWidget, true);
    b->move(200, 150);
    b->tag_name = "Other";
    auto* chosen = canvas.add(new ComboBoxWidget, true);
    chosen->move(200, 250);
    chosen->set_value(Json("2"));
    rest_the_pointer();
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    EXPECT_EQ(differing_pixels(shot(a), shot(b)), 0);
    // The entry shown is part of the look.
    EXPECT_GT(differing_pixels(shot(a), shot(chosen)), 0);
    EXPECT_TRUE(a->_controls_pending());
    EXPECT_TRUE(chosen->_controls_pending());
    EXPECT_EQ(chosen->_combo->currentText(), "List Item 3");
}

TEST(ControlsOnDemand, ControlsTakeWhatWasSetBeforeThem) {
    Away<ComboBoxWidget> h;
    h.w->tag_name = "Recipe";
    h.w->widget_label = "Product";
    h.w->items = {Json{{"label", "Soap"}, {"value", "4"}}, Json{{"label", "Wax"}, {"value", "7"}}};
    h.w->refresh_labels();
    h.w->receive_tag("Recipe", 7);
    ASSERT_TRUE(h.w->_controls_pending());
    EXPECT_EQ(h.w->_lbl_name->text(), "Product");
    ASSERT_EQ(h.w->_combo->count(), 2);
    EXPECT_EQ(h.w->_combo->currentText(), "Wax");
    EXPECT_FALSE(h.w->_btn_clear->isHidden());
    EXPECT_TRUE(h.w->_btn_add->isHidden());
    // Made on a shown widget, the controls show where the layout puts them.
    EXPECT_TRUE(h.w->_combo->isVisible());
    EXPECT_GT(h.w->_btn_arrow->geometry().left(), h.w->_combo->geometry().left());
}

TEST(ControlsOnDemand, ARunModePressOnThePictureOpensTheListAndAChoiceWritesTheTag) {
    Away<ComboBoxWidget> h;
    h.w->tag_name = "Recipe";
    WriteLog<ComboBoxWidget> log(h.w);
    ASSERT_TRUE(h.w->_controls_pending());
    // A press with no hover before it, as a touch screen gives: on the arrow at the right edge.
    QTest::mouseClick(h.w, Qt::LeftButton, {}, QPoint(h.w->width() - 12, h.w->height() - 16));
    ASSERT_FALSE(h.w->_controls_pending());
    ASSERT_TRUE(h.w->_combo->view()->isVisible());
    QAbstractItemView* view = h.w->_combo->view();
    const QModelIndex third = view->model()->index(2, 0);
    view->setCurrentIndex(third);
    QTest::keyClick(view, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Recipe", "2"}}));
    EXPECT_EQ(h.w->_combo->currentText(), "List Item 3");
}

TEST(ControlsOnDemand, EditModePressesOnThePictureSelectAndDragTheWidget) {
    Away<ComboBoxWidget> h(/*edit=*/true);
    QSignalSpy selected(h.w, &HMIWidget::selected_changed);
    QTest::mouseClick(h.w, Qt::LeftButton, {}, QPoint(h.w->width() - 12, h.w->height() - 16));
    EXPECT_EQ(selected.count(), 1);
    EXPECT_TRUE(h.w->_controls_pending());
}

TEST(ControlsOnDemand, ARecipePanelWithNothingToListStaysAPictureUntilItShowsAStatus) {
    Away<RecipeWidget> recipe;
    recipe.w->set_edit_mode(false);
    recipe.w->show_status(QString());
    EXPECT_TRUE(recipe.w->_controls_pending());
    EXPECT_FALSE(recipe.w->showing_profile(QStringLiteral("Batch")));
    recipe.w->show_status(QStringLiteral("Loaded A"));
    EXPECT_FALSE(recipe.w->_controls_pending());
    EXPECT_EQ(recipe.w->_lbl_status->text(), "Loaded A");
}

TEST(ControlsOnDemand, AReportListReadInRunModeShowsWhatItFoundOnceMade) {
    Away<ReportListWidget> reports;
    reports.w->set_edit_mode(false);
    EXPECT_TRUE(reports.w->_controls_pending());
    // No project folder: the empty note shows, as in the list made at once.
    EXPECT_TRUE(reports.w->_table->isHidden());
    EXPECT_FALSE(reports.w->_lbl_empty->isHidden());
}

}  // namespace
}  // namespace velquor::test
