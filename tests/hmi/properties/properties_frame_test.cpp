// The panel's frame and form dispatcher: placeholder, subtitle, the group sequence per class, the
// family section seam, destroyed widgets, the tag line edit and the canvas double-click browse.
#include <QDoubleSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "hmi/properties/properties_test_support.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "support/test_log.h"

namespace velquor::test {
namespace {

const char* const PLACEHOLDER = "Select a widget\nto edit its properties";

bool shows_placeholder(PropertiesPanel& panel) {
    for (QLabel* l : panel.findChildren<QLabel*>())
        if (l->text() == PLACEHOLDER && l->isVisibleTo(&panel)) return true;
    return false;
}

// One notch of the wheel over `target`, delivered as the window system delivers it (spontaneous
// wheel events alone travel on to the parents).
void wheel_over(QWidget* target, int notches) {
    const QPointF local(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(target, &event);
}

TEST_F(PanelTest, TheWheelScrollsThePanelUnlessTheControlUnderItHasFocus) {
    auto* label = add(new StaticLabel);
    select({label});
    panel->resize(286, 200);  // shorter than the form: the panel scrolls
    panel->show();
    settle();
    QScrollArea* scroll = panel->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QSpinBox* x = field_as<QSpinBox>("Geometry", "X:");
    ASSERT_NE(x, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    scroll->verticalScrollBar()->setValue(0);
    const int top = scroll->verticalScrollBar()->value();
    const int before = x->value();

    wheel_over(x, 1);
    EXPECT_EQ(x->value(), before);
    EXPECT_FALSE(x->hasFocus());
    EXPECT_NE(scroll->verticalScrollBar()->value(), top);
    EXPECT_EQ(changes, 0);

    // Once the user has clicked into it, the wheel is the control's.
    panel->activateWindow();
    QApplication::setActiveWindow(panel.get());
    x->setFocus();
    ASSERT_TRUE(x->hasFocus());
    wheel_over(x, 1);
    EXPECT_NE(x->value(), before);
}

TEST_F(PanelTest, FreshPanelShowsThePlaceholderAndNoSubtitle) {
    PropertiesPanel fresh;
    EXPECT_TRUE(shows_placeholder(fresh));
    EXPECT_TRUE(fresh._subtitle->isHidden());
    EXPECT_EQ(fresh.width(), 286);
    EXPECT_EQ(fresh._form_layout->count(), 2);  // placeholder, stretch
}

TEST_F(PanelTest, SubtitleNamesTheWidgetAndNullShowsThePlaceholder) {
    auto* label = add(new StaticLabel);
    label->widget_label = "";
    select({label});
    EXPECT_EQ(to_std(panel->_subtitle->text()), "Widget  \u00b7  Label");
    EXPECT_FALSE(panel->_subtitle->isHidden());
    EXPECT_FALSE(shows_placeholder(*panel));
    // One host above the stretch, whatever the number of rebuilds.
    panel->refresh();
    settle();
    EXPECT_EQ(panel->_form_layout->count(), 2);

    panel->set_widget(nullptr);
    settle();
    EXPECT_TRUE(panel->_subtitle->isHidden());
    EXPECT_TRUE(shows_placeholder(*panel));
    EXPECT_TRUE(groups().empty());
    panel->_clear();
    EXPECT_EQ(panel->_form_layout->count(), 1);
    panel->_clear();
    EXPECT_EQ(panel->_form_layout->count(), 1);
    EXPECT_EQ(changes, 0);  // building forms edits nothing
}

TEST_F(PanelTest, GroupSequenceFollowsTheClass) {
    using Titles = std::vector<std::string>;
    const Titles common = {"General", "Visibility (Run Mode)", "Authorization (Run Mode)"};
    auto with = [&](Titles head, Titles tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        const char* name;
        HMIWidget* widget;
        Titles expected;
    };
    const std::vector<Case> cases = {
        {"numeric display", new NumericDisplay, with(common, {"Font", "Geometry", "Display", "Write", "Background"})},
        {"gauge", new Gauge, with(common, {"Font", "Geometry", "Display", "Color Zones"})},
        {"push button", new PushButton, with(common, {"Font", "Geometry", "Appearance", "Write", "Button Color Tag"})},
        {"indicator", new Indicator, with(common, {"Font", "Geometry", "Colors", "Lamp"})},
        {"piston", new PistonWidget, with(common, {"Rotation", "Font", "Geometry"})},
        {"grid view", new GridView, {"Visibility (Run Mode)", "Authorization (Run Mode)", "Geometry"}},
        {"derived label", new FancyLabel, with(common, {"Font", "Geometry"})},
    };
    for (const Case& c : cases) {
        add(c.widget);
        select({c.widget});
        EXPECT_EQ(titles(), c.expected) << c.name;
    }
    EXPECT_EQ(changes, 0);
}

TEST_F(PanelTest, GeneralRowsDependOnTheClass) {
    auto* nd = add(new NumericDisplay);
    select({nd});
    EXPECT_EQ(field("General", "Label:"), nullptr);
    EXPECT_NE(field("General", "Tag:"), nullptr);
    EXPECT_NE(field("General", "Max:"), nullptr);
    auto* dt = add(new DateTimeEntryWidget);
    select({dt});
    EXPECT_NE(field("General", "Label:"), nullptr);
    EXPECT_NE(field("General", "Tag:"), nullptr);
    EXPECT_EQ(field("General", "Min:"), nullptr);
}

TEST_F(PanelTest, FamilySectionBuildersAreCalledForTheirClassOnly) {
    // The built-in shape section comes back for the tests that follow.
    struct RestoreShapeSection {
        ~RestoreShapeSection() {
            std::map<std::string, PropertiesPanel::SectionBuilder> built_in;
            add_media_sections(built_in);
            PropertiesPanel::register_section_builder("ShapeWidget", built_in["ShapeWidget"]);
        }
    } restore;
    std::vector<HMIWidget*> built_for;
    PropertiesPanel::register_section_builder("ShapeWidget", [&](PropertiesPanel&, QFormLayout* form, HMIWidget* w) {
        built_for.push_back(w);
        auto* box = new QGroupBox(QStringLiteral("Shape"));
        form->addRow(box);
    });
    auto* shape = add(new ShapeWidget);
    auto* label = add(new StaticLabel);
    select({shape});
    select({label});
    PropertiesPanel::unregister_section_builder("ShapeWidget");
    ASSERT_EQ(built_for.size(), 1u);
    EXPECT_EQ(built_for[0], shape);
    select({shape});
    EXPECT_EQ(group("Shape"), nullptr);  // no builder: the section is simply absent

    LogCapture log;
    PropertiesPanel::register_section_builder("ShapeWidget", [](PropertiesPanel&, QFormLayout*, HMIWidget*) {
        throw std::runtime_error("bad shape record");
    });
    select({label});
    select({shape});
    PropertiesPanel::unregister_section_builder("ShapeWidget");
    EXPECT_NE(group("Geometry"), nullptr);
    EXPECT_EQ(log.count("velquor.properties", "ERROR", "bad shape record"), 1);
}

TEST_F(PanelTest, TheNextRebuildDisconnectsAGridsCellSignals) {
    // The built-in grid view section comes back for the tests that follow.
    struct RestoreGridSection {
        ~RestoreGridSection() {
            std::map<std::string, PropertiesPanel::SectionBuilder> built_in;
            add_grid_sections(built_in);
            PropertiesPanel::register_section_builder("GridView", built_in["GridView"]);
        }
    } restore;
    int clicks = 0;
    PropertiesPanel::register_section_builder("GridView", [&](PropertiesPanel& p, QFormLayout*, HMIWidget* w) {
        auto* grid = static_cast<GridView*>(w);
        QObject::connect(grid, &GridView::cell_clicked, &p, [&](int, int) { ++clicks; });
        QObject::connect(grid, &GridView::cell_double_clicked, &p, [&](int, int) { ++clicks; });
        p.set_connected_grid(grid);
    });
    auto* grid = add(new GridView);
    auto* label = add(new StaticLabel, QPoint(300, 100));
    select({grid});
    EXPECT_EQ(panel->_connected_tag_widget, nullptr);
    emit grid->cell_clicked(0, 0);
    EXPECT_EQ(clicks, 1);
    select({label});
    PropertiesPanel::unregister_section_builder("GridView");
    emit grid->cell_clicked(0, 0);
    emit grid->cell_double_clicked(0, 0);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(panel->_connected_grid, nullptr);
    // A grid destroyed while connected is never touched again.
    PropertiesPanel::register_section_builder("GridView", [](PropertiesPanel& p, QFormLayout*, HMIWidget* w) {
        p.set_connected_grid(w);
    });
    select({grid});
    delete grid;
    select({label});
    PropertiesPanel::unregister_section_builder("GridView");
    EXPECT_EQ(panel->_connected_grid, nullptr);
}

TEST_F(PanelTest, DestroyedWidgetIsTreatedAsNone) {
    auto* label = add(new StaticLabel);
    select({label});
    QPointer<QLineEdit> edit = field_as<QLineEdit>("General", "Label:");
    ASSERT_TRUE(edit);
    delete label;
    // An edit arriving after the widget went (a dialog closing late) changes nothing, still reports.
    edit->setText("late");
    emit edit->editingFinished();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(panel->shown_widget(), nullptr);
    panel->refresh();
    settle();
    EXPECT_TRUE(shows_placeholder(*panel));
}

TEST_F(PanelTest, TagLineEditDoubleClickRunsItsCallableInsteadOfSelecting) {
    int calls = 0;
    TagLineEdit with(QStringLiteral("alpha beta"), [&] { ++calls; });
    with.show();
    QTest::mouseDClick(&with, Qt::LeftButton, {}, QPoint(5, with.height() / 2));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(with.selectedText().isEmpty());
    TagLineEdit without(QStringLiteral("alpha beta"), {});
    without.show();
    QTest::mouseDClick(&without, Qt::LeftButton, {}, QPoint(5, without.height() / 2));
    EXPECT_EQ(without.selectedText(), QStringLiteral("alpha"));
}

TEST_F(PanelTest, PaletteDisplayNames) {
    EXPECT_EQ(_palette_display_name("NumericDisplay"), "Numeric Display");
    EXPECT_EQ(_palette_display_name("GridView"), "Grid View");
    EXPECT_EQ(_palette_display_name("MotorWidget"), "Motor / Pump");
    EXPECT_EQ(_palette_display_name("NoSuchWidget"), "NoSuchWidget");
    EXPECT_EQ(_palette_display_name(""), "");
    set_palette_catalogue_source({});
    EXPECT_EQ(_palette_display_name("NumericDisplay"), "NumericDisplay");
}

TEST_F(PanelTest, CanvasDoubleClickBrowsesForTheShownWidgetsTag) {
    tags = Json::array({Json{{"name", "Speed"}, {"data_type", "INT"}}, Json{{"name", "Note"}, {"data_type", "STRING"}}});
    auto* shape = add(new ShapeWidget);
    select({shape});
    EXPECT_EQ(panel->_connected_tag_widget, nullptr);

    auto* nd = add(new NumericDisplay);
    auto* other = add(new NumericDisplay, QPoint(300, 300));
    nd->tag_min = 5.0;
    select({other, nd});
    EXPECT_EQ(panel->_connected_tag_widget, nd);
    {
        auto cancel = answer_tag(QString());
        emit nd->tag_browse_requested();
        EXPECT_TRUE(cancel->answered);
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(nd->tag_name, "");
    {
        auto pick = answer_tag(QStringLiteral("Speed"));
        emit nd->tag_browse_requested();
    }
    settle();
    EXPECT_EQ(nd->tag_name, "Speed");
    EXPECT_EQ(nd->tag_min.value(), -32768.0);
    EXPECT_EQ(nd->tag_max.value(), 32767.0);
    EXPECT_EQ(other->tag_name, "Speed");  // the selection follows
    EXPECT_EQ(other->tag_max.value(), 32767.0);
    EXPECT_EQ(changes, 1);
    // The rebuilt form shows the new range; a STRING tag leaves the range alone.
    EXPECT_EQ(field_as<QDoubleSpinBox>("General", "Max:")->value(), 32767.0);
    {
        auto pick = answer_tag(QStringLiteral("Note"));
        emit nd->tag_browse_requested();
    }
    EXPECT_EQ(nd->tag_name, "Note");
    EXPECT_EQ(nd->tag_max.value(), 32767.0);
    // Only the shown widget's request is connected.
    {
        auto none = answer_tag(QStringLiteral("Speed"));
        emit other->tag_browse_requested();
        settle();
        EXPECT_FALSE(none->answered);
    }
}

}  // namespace
}  // namespace velquor::test
