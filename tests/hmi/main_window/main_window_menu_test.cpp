// The menu bar, the two toolbar rows and the status bar: every entry with its text, shortcut and
// enabled state.
#include <algorithm>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include "main_window_test_support.h"

using namespace velquor;
using velquor::test::IsolatedSettings;

namespace {
// One menu line: its text ("-" for a separator, "> X" for a submenu), shortcut and enabled state.
struct Line {
    std::string text;
    std::string shortcut;
    bool enabled;
};

std::vector<Line> lines_of(const QMenu* menu) {
    std::vector<Line> out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            out.push_back({"-", "", true});
        } else if (a->menu()) {
            out.push_back({"> " + to_std(a->text()), "", a->menu()->isEnabled()});
        } else {
            out.push_back({to_std(a->text()), to_std(a->shortcut().toString()), a->isEnabled()});
        }
    }
    return out;
}

QMenu* menu_named(MainWindow& w, const QString& title) {
    for (QAction* a : w.menuBar()->actions())
        if (a->text() == title) return a->menu();
    return nullptr;
}

void expect_lines(const QMenu* menu, const std::vector<Line>& expected) {
    ASSERT_NE(menu, nullptr);
    const std::vector<Line> got = lines_of(menu);
    ASSERT_EQ(got.size(), expected.size()) << to_std(menu->title());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, expected[i].text) << to_std(menu->title()) << " #" << i;
        EXPECT_EQ(got[i].shortcut, expected[i].shortcut) << expected[i].text;
        EXPECT_EQ(got[i].enabled, expected[i].enabled) << expected[i].text;
    }
}

const Line SEP{"-", "", true};
}  // namespace

using MainWindowMenus = IsolatedSettings;

TEST_F(MainWindowMenus, SixMenusInOrder) {
    MainWindow w;
    QStringList titles;
    for (QAction* a : w.menuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"File", "Edit", "View", "Project", "Tools", "Help"}));
}

// Entries whose feature is built are enabled; the others wait, disabled, for their feature.
TEST_F(MainWindowMenus, EveryEntryWithItsShortcutAndEnabledState) {
    MainWindow w;
    expect_lines(menu_named(w, "File"), {
                                            {"New", "Ctrl+N", true},
                                            {"New Project from Brief\u2026", "", true},
                                            {"\U0001F4DD  Project Brief Builder\u2026", "", true},
                                            {"Update Project from Brief\u2026", "", true},
                                            {"\U0001F916  AI Project Builder\u2026", "", true},
                                            {"\u2611  Project To-Do List\u2026", "", true},
                                            {"Open\u2026", "Ctrl+O", true},
                                            {"> Open Recent", "", true},
                                            {"Save", "Ctrl+S", true},
                                            {"Save As\u2026", "", true},
                                            SEP,
                                            {"Close Project", "", true},
                                            SEP,
                                            {"Create Runtime File\u2026", "", true},
                                            {"Export to Studio 5000 (.L5X)\u2026", "", true},
                                            {"Export to TIA Portal (.scl)\u2026", "", true},
                                            {"Export Pictures for Manual\u2026", "", true},
                                            SEP,
                                            {"Exit", "", true},
                                        });
    expect_lines(menu_named(w, "Edit"), {
                                            {"Undo", "Ctrl+Z", true},
                                            SEP,
                                            {"Copy", "Ctrl+C", true},
                                            {"Paste", "Ctrl+V", true},
                                            {"Duplicate", "Ctrl+D", true},
                                            SEP,
                                            {"Select All", "Ctrl+A", true},
                                            SEP,
                                            {"Group", "Ctrl+G", true},
                                            {"Ungroup", "Ctrl+Shift+G", true},
                                            SEP,
                                            {"Delete", "Del", true},
                                        });
    expect_lines(menu_named(w, "View"), {
                                            {"Show Grid Zones", "", true},
                                            {"\U0001F916  AI Assistant", "Ctrl+Shift+A", true},
                                            {"Full Screen", "F11", false},
                                            SEP,
                                            {"Configure Grid\u2026", "", true},
                                        });
    expect_lines(menu_named(w, "Project"), {
                                               {"Screen Settings\u2026", "", true},
                                               {"User Management\u2026", "", true},
                                               {"Data Logging\u2026", "", true},
                                               {"View IO Diagnosis\u2026", "", true},
                                               {"Data Exchange\u2026", "", true},
                                               {"\U0001F9EA  Simulate I/O Devices (no hardware)", "", true},
                                               {"OPC-UA Server\u2026", "", true},
                                               {"Generate IO_Mapping from Excel\u2026", "", true},
                                               {"Export Tags to Excel\u2026", "", true},
                                               {"Import Tags from Excel\u2026", "", true},
                                               {"Download Blank Tags Excel Template\u2026", "", true},
                                               {"Recipes\u2026", "", true},
                                               {"> Auto Generation", "", true},
                                               {"Master Templates\u2026", "", true},
                                               SEP,
                                               {"Dialogs\u2026", "", true},
                                               SEP,
                                               {"Reports\u2026", "", true},
                                               SEP,
                                               {"Data Transfers\u2026", "", true},
                                               SEP,
                                               {"SQL Connections\u2026", "", true},
                                               {"SQL Cell / Row Access\u2026", "", true},
                                               SEP,
                                               {"Label Print Setup\u2026", "", true},
                                               {"Clear Label Print Setup", "", false},
                                           });
    expect_lines(menu_named(w, "Project")->actions()[12]->menu(),
                 {
                     {"Auto Alarms\u2026", "", true},
                     {"Auto Settings Screen\u2026", "", true},
                     {"Auto Data Logging Generation\u2026", "", true},
                     {"Auto-Generate Output Program\u2026", "", true},
                     {"Auto-Generation Analog Program\u2026", "", true},
                 });
    // A developer build (this one) has the two build entries and their separator.
    expect_lines(menu_named(w, "Tools"), {
                                             {"Connect\u2026", "", true},
                                             {"Disconnect", "", false},
                                             SEP,
                                             {"Logic Editor\u2026", "", true},
                                             {"Sequence Designer\u2026", "", true},
                                             {"Ladder Designer\u2026", "", true},
                                             {"View Logic Diagnosis\u2026", "", true},
                                             SEP,
                                             {"Vornel\u2026", "", true},
                                             SEP,
                                             {"Build Runtime\u2026", "", true},
                                             {"Build Development Tool\u2026", "", true},
                                             SEP,
                                             {"Deploy to Device\u2026", "", true},
                                         });
    expect_lines(menu_named(w, "Help"), {
                                            {"Help\u2026", "F1", true},
                                            {"User Manual (PDF)", "Shift+F1", true},
                                            {"Open Demo Project\u2026", "", true},
                                            SEP,
                                            {"About\u2026", "", true},
                                        });
}

TEST_F(MainWindowMenus, MembersCheckStatesIconsAndTooltips) {
    MainWindow w;
    EXPECT_EQ(menu_named(w, "Edit")->actions()[0], w._shell.act_undo);
    EXPECT_EQ(menu_named(w, "Edit")->actions().back(), w._shell.act_del);
    EXPECT_EQ(menu_named(w, "File")->actions()[7]->menu(), w._shell.m_recent);
    for (QAction* a : {w._shell.act_grid_toggle, w._shell.act_ai_panel, w._shell.act_fullscreen, w._shell.act_sim_devices}) {
        EXPECT_TRUE(a->isCheckable()) << to_std(a->text());
        EXPECT_FALSE(a->isChecked()) << to_std(a->text());
    }
    for (QAction* a : {w._shell.act_new, w._shell.act_open, w._shell.act_save, w._shell.act_undo, w._shell.act_del})
        EXPECT_FALSE(a->icon().isNull()) << to_std(a->text());
    EXPECT_TRUE(w._shell.act_copy->icon().isNull());
    EXPECT_EQ(to_std(w._shell.act_user_manual->toolTip()), "Open the Velquor User Manual in your PDF viewer.");
    EXPECT_EQ(to_std(w._shell.act_sql_connections->toolTip()),
              "Named SQL Server connections, used by the SQL_READ/SQL_WRITE logic blocks and by SQL Cell Access.");
    for (QAction* a : {w._shell.act_new_from_brief, w._shell.act_brief_builder, w._shell.act_update_from_brief, w._shell.act_ai_builder,
                       w._shell.act_todo, w._shell.act_export_manual_pictures, w._shell.act_ai_panel, w._shell.act_sim_devices,
                       w._shell.act_opcua_server, w._shell.act_gen_io_mapping_excel, w._shell.act_export_tags_excel,
                       w._shell.act_import_tags_excel, w._shell.act_tags_excel_template, w._shell.act_sql_cell_access,
                       w._shell.act_auto_alarms, w._shell.act_auto_settings_screen, w._shell.act_auto_data_logging,
                       w._shell.act_auto_output_program, w._shell.act_auto_analog_scale, w._shell.act_open_demo})
        EXPECT_GT(a->toolTip().size(), 40) << to_std(a->text());
    // No "&" mnemonics anywhere in the menu texts.
    for (QMenu* m : w.menuBar()->findChildren<QMenu*>())
        for (QAction* a : m->actions()) EXPECT_FALSE(a->text().contains('&')) << to_std(a->text());
}

TEST_F(MainWindowMenus, ExitClosesTheWindow) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(w.isVisible());
    w._shell.act_exit->trigger();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowMenus, ToolbarRowsShowTheMenuActionsAndTheirOwn) {
    MainWindow w;
    ASSERT_NE(w._shell.toolbar, nullptr);
    ASSERT_NE(w._shell.toolbar2, nullptr);
    EXPECT_EQ(w._shell.toolbar->windowTitle(), "Main");
    EXPECT_EQ(w._shell.toolbar2->windowTitle(), "Project / Tools");
    EXPECT_FALSE(w.toolBarBreak(w._shell.toolbar));
    EXPECT_TRUE(w.toolBarBreak(w._shell.toolbar2));
    EXPECT_FALSE(w._shell.toolbar->isMovable());
    EXPECT_EQ(w._shell.toolbar->iconSize(), QSize(16, 16));

    const QList<QAction*> row1 = w._shell.toolbar->actions();
    ASSERT_GE(row1.size(), 25);
    EXPECT_EQ(row1[0], w._shell.act_new);
    EXPECT_EQ(row1[1], w._shell.act_open);
    EXPECT_EQ(row1[2], w._shell.act_save);
    EXPECT_EQ(row1[4], w._shell.act_edit);
    EXPECT_EQ(row1[5], w._shell.act_run_sep);
    EXPECT_EQ(row1[6], w._shell.act_ai_panel);
    EXPECT_EQ(row1[11], w._shell.act_grid_cfg);
    EXPECT_EQ(row1[13], w._shell.act_align_l);
    EXPECT_EQ(row1[20], w._shell.act_space_v);
    EXPECT_EQ(row1[22], w._shell.act_fullscreen);
    // The separator after the Run toggle is a widget action, so start-up can hide it with the toggle.
    auto* run_sep = qobject_cast<QWidgetAction*>(w._shell.act_run_sep);
    ASSERT_NE(run_sep, nullptr);
    EXPECT_NE(qobject_cast<QFrame*>(w._shell.toolbar->widgetForAction(w._shell.act_run_sep)), nullptr);

    EXPECT_EQ(to_std(w._shell.act_grid_cfg->iconText()), "\u2699\uFE0F Grid Setup");
    EXPECT_EQ(to_std(w._shell.act_grid_cfg->text()), "Configure Grid\u2026");
    EXPECT_EQ(to_std(w._shell.act_fullscreen->iconText()), "\u26F6 Full Screen");
    EXPECT_EQ(to_std(w._shell.act_master_manager->iconText()), "\U0001F5C2\uFE0F Templates");
    EXPECT_EQ(to_std(w._shell.act_data_transfers->iconText()), "\U0001F4E4 Transfers");
    EXPECT_FALSE(w._shell.act_edit->icon().isNull());

    struct Align {
        QAction* a;
        const char* text;
        const char* tip;
    } aligns[] = {
        {w._shell.act_align_l, "\u2B05", "Align left edges"},
        {w._shell.act_align_r, "\u27A1", "Align right edges"},
        {w._shell.act_align_t, "\u2B06", "Align top edges"},
        {w._shell.act_align_b, "\u2B07", "Align bottom edges"},
        {w._shell.act_align_ch, "\u2503", "Align centres horizontally (on one vertical line)"},
        {w._shell.act_align_cv, "\u2501", "Align centres vertically (on one horizontal line)"},
        {w._shell.act_space_h, "\u2194", "Equidistance horizontally (3+ widgets)"},
        {w._shell.act_space_v, "\u2195", "Equidistance vertically (3+ widgets)"},
    };
    for (const Align& al : aligns) {
        EXPECT_EQ(to_std(al.a->text()), al.text);
        EXPECT_EQ(to_std(al.a->toolTip()), al.tip);
        EXPECT_FALSE(al.a->isEnabled()) << al.tip;
    }

    EXPECT_EQ(w._shell.spin_cols->minimum(), 1);
    EXPECT_EQ(w._shell.spin_cols->maximum(), 52);
    EXPECT_EQ(w._shell.spin_rows->maximum(), 100);
    EXPECT_EQ(w._shell.spin_cols->value(), w._canvas->zone_cols);
    EXPECT_EQ(w._shell.spin_rows->value(), w._canvas->zone_rows);

    ASSERT_NE(w._shell.act_connect_pipe, nullptr);
    EXPECT_TRUE(w._shell.act_connect_pipe->isCheckable());
    EXPECT_FALSE(w._shell.act_connect_pipe->isChecked());
    EXPECT_TRUE(w._shell.act_connect_pipe->associatedObjects().isEmpty());  // on no row

    EXPECT_EQ(to_std(w._shell.btn_sim_toggle->text()), "\U0001F50C  PLC");
    EXPECT_TRUE(w._shell.btn_sim_toggle->isCheckable());
    EXPECT_FALSE(w._shell.btn_sim_toggle->isChecked());
    EXPECT_EQ(to_std(w._shell.btn_comms->text()), "\u26A1  Connect");
}

// The darkest colour drawn in `action`'s line of the shown menu: its text.
QColor text_colour(QMenu* menu, QAction* action) {
    const QImage img = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect line = menu->actionGeometry(action) & img.rect();
    QColor darkest(Qt::white);
    for (int y = line.top(); y <= line.bottom(); ++y)
        for (int x = line.left(); x <= line.right(); ++x)
            if (QColor(img.pixel(x, y)).lightness() < darkest.lightness()) darkest = QColor(img.pixel(x, y));
    return darkest;
}

TEST_F(MainWindowMenus, DisabledEntriesAreDrawnDimmedInTheMenuBarAndTheGroupMenus) {
    MainWindow w;
    w.show();
    QMenu* group_menu = nullptr;
    for (QToolButton* b : w._shell.toolbar2->findChildren<QToolButton*>())
        if (b->menu() && b->text().contains("Connect")) group_menu = b->menu();
    ASSERT_NE(group_menu, nullptr);
    // The first menu of the menu bar that holds a disabled entry.
    QMenu* bar_menu = nullptr;
    for (QAction* top : w.menuBar()->actions())
        for (QAction* a : top->menu() ? top->menu()->actions() : QList<QAction*>())
            if (!bar_menu && !a->isSeparator() && !a->menu() && !a->isEnabled()) bar_menu = top->menu();
    ASSERT_NE(bar_menu, nullptr);
    for (QMenu* menu : {bar_menu, group_menu}) {
        SCOPED_TRACE(menu->title().toStdString());
        QAction* on = nullptr;
        QAction* off = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || a->menu()) continue;
            if (a->isEnabled() && !on) on = a;
            if (!a->isEnabled() && !off) off = a;
        }
        ASSERT_TRUE(on && off);
        menu->popup(w.mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        menu->setActiveAction(nullptr);  // no line highlighted
        const QColor enabled = text_colour(menu, on), disabled = text_colour(menu, off);
        EXPECT_LT(enabled.lightness(), 80) << enabled.name().toStdString();
        EXPECT_GT(disabled.lightness(), enabled.lightness() + 60) << disabled.name().toStdString();
        menu->hide();
    }
}

// The brightest pixel of a tool button: its text on the dark toolbar.
int brightest(QToolButton* b) {
    const QImage img = b->grab().toImage();
    int most = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) most = std::max(most, QColor(img.pixel(x, y)).lightness());
    return most;
}

TEST_F(MainWindowMenus, TheToolbarShowsWhatTheMenuDisablesAsDisabledAndOneArrowPerGroup) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* full_screen = qobject_cast<QToolButton*>(w._shell.toolbar->widgetForAction(w._shell.act_fullscreen));
    ASSERT_NE(full_screen, nullptr);
    ASSERT_FALSE(w._shell.act_fullscreen->isEnabled());  // Edit mode
    const int disabled = brightest(full_screen);
    w._shell.act_fullscreen->setEnabled(true);
    const int enabled = brightest(full_screen);
    EXPECT_GT(enabled, disabled + 60) << enabled << " vs " << disabled;

    // A group button is as wide as its text: no second arrow beside the one the text ends in.
    for (QToolButton* b : w._shell.toolbar2->findChildren<QToolButton*>()) {
        if (!b->menu()) continue;
        QToolButton plain;
        plain.setStyleSheet(w._shell.toolbar2->styleSheet());
        plain.setText(b->text());
        plain.setFont(b->font());
        EXPECT_EQ(b->sizeHint().width(), plain.sizeHint().width()) << to_std(b->text());
    }
}

TEST_F(MainWindowMenus, GroupButtonsOfTheSecondRowListTheSameActions) {
    MainWindow w;
    std::map<std::string, QList<QAction*>> groups;
    for (QToolButton* b : w._shell.toolbar2->findChildren<QToolButton*>())
        if (b->menu()) groups[to_std(b->text())] = b->menu()->actions();
    EXPECT_EQ(groups.size(), 8u);
    EXPECT_EQ(groups["\U0001F9F0 Setup \u25BE"], (QList<QAction*>{w._shell.act_screens, w._shell.act_users, w._shell.act_data_logging,
                                                                   w._shell.act_recipe, w._shell.act_reports, w._shell.act_dialogs}));
    EXPECT_EQ(groups["\U0001F50C Connect \u25BE"],
              (QList<QAction*>{w._shell.act_connect, w._shell.act_disconnect, w._shell.act_device_io, w._shell.act_opcua_server}));
    EXPECT_EQ(groups["\U0001F3F7\uFE0F Label \u25BE"],
              (QList<QAction*>{w._shell.act_label_print_setup, w._shell.act_label_print_clear, w._shell.act_launch_vornel}));
    EXPECT_EQ(groups["\U0001F3D7\uFE0F Build && Deploy \u25BE"],
              (QList<QAction*>{w._shell.act_build_runtime, w._shell.act_build_devtool, w._shell.act_deploy_device}));
    for (QToolButton* b : w._shell.toolbar2->findChildren<QToolButton*>())
        if (b->menu()) {
            EXPECT_EQ(b->popupMode(), QToolButton::InstantPopup);
        }
}

TEST_F(MainWindowMenus, StatusBarLabelsInTheirInitialState) {
    MainWindow w;
    EXPECT_EQ(to_std(w._shell.lbl_zone->text()), "Zone: \u2014");
    EXPECT_EQ(to_std(w._shell.lbl_grid->text()), "Grid: 21\u00D717  (35\u00D725px)");
    EXPECT_EQ(to_std(w._shell.lbl_zoom->text()), "Zoom: 100%");
    EXPECT_EQ(to_std(w._shell.btn_ai_cost->text()), "AI credits used: \u2014");
    EXPECT_EQ(to_std(w._shell.lbl_mode->text()), "EDIT MODE");
    EXPECT_TRUE(w._shell.lbl_mode->styleSheet().contains("#f59e0b"));
    EXPECT_EQ(to_std(w._shell.lbl_comms->text()), "\u25CF Disconnected");
    EXPECT_TRUE(w._shell.lbl_comms->styleSheet().contains("#e74c3c"));
    for (QWidget* hidden : std::initializer_list<QWidget*>{w._shell.btn_user, w._shell.comms_overlay, w._shell.btn_sim_toggle_overlay,
                                                           w._shell.btn_comms_overlay, w._shell.shutdown_menu_btn})
        EXPECT_TRUE(hidden->isHidden());
    EXPECT_EQ(w._shell.shutdown_menu_btn->size(), QSize(48, 48));
    EXPECT_EQ(w._shell.comms_overlay->parentWidget(), &w);
    EXPECT_EQ(to_std(w._shell.btn_io_diag->text()), "\U0001F50E  IO Diag");
    EXPECT_EQ(to_std(w._shell.btn_logic_diag->text()), "\U0001F9EE  Logic Diag");
}

TEST(TintedIcon, KeepsTheShapeAndTakesTheColour) {
    QWidget host;
    const QPixmap source = host.style()->standardIcon(QStyle::SP_MediaPlay).pixmap(20, 20);
    const QImage src = source.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage tinted = _tinted_icon(host.style(), QStyle::SP_MediaPlay, "#3ddc73").pixmap(20, 20).toImage()
                              .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(src.size(), tinted.size());
    int painted = 0;
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            const QColor a = src.pixelColor(x, y), b = tinted.pixelColor(x, y);
            EXPECT_NEAR(a.alpha(), b.alpha(), 1);
            if (b.alpha() == 255) {
                ++painted;
                EXPECT_EQ(b.rgb() & 0xffffff, QColor("#3ddc73").rgb() & 0xffffff);
            }
        }
    EXPECT_GT(painted, 0);
}
