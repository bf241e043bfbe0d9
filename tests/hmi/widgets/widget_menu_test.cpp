/*
 * Checks the context menu and the help dialog that a widget builds. Menus are compared as text
 * through describe, and their entries are looked up with find_action and triggered directly, so no
 * menu has to be opened on screen. The canvas records what an entry asked of it in calls,
 * last_targets and removed. What a menu holds depends on the selection, the group answer and the
 * clipboard, so a case sets these before it builds the menu.
 */
#include <memory>

#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <gtest/gtest.h>

#include "hmi/widgets/unregistered_widget.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

// The menu as text: entries, "-" for separators, "Name>" followed by the submenu's entries in
// brackets, "(off)" after a disabled entry.
QStringList describe(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            out << "-";
        } else if (a->menu()) {
            // The entries of a submenu are joined into one string, so a submenu takes a single
            // place in the list however long it is.
            out << a->text() + ">" + "[" + describe(a->menu()).join("|") + "]";
        } else {
            out << a->text() + (a->isEnabled() ? "" : "(off)");
        }
    }
    return out;
}

// Searches depth first in menu order and returns the first match, or null. The whole text has to
// match, with the tab and the shortcut, so "Delete" does not find "Delete Selected".
QAction* find_action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text) return a;
        if (a->menu())
            if (QAction* sub = find_action(a->menu(), text)) return sub;
    }
    return nullptr;
}

const QString kOrder = "Order>[Bring to Front|Bring Forward|Send Backward|Send to Back]";
const QString kAlign3 =
    "Align Selection>[Align Left|Align Right|Align Top|Align Bottom|-|Center Horizontally|Center Vertically|-|"
    "Equidistance Horizontally|Equidistance Vertically]";
// Two widgets have a single gap between them and so nothing to even out: the equidistance entries
// stay in the menu but are disabled. From three widgets on, as in kAlign3, they are live.
const QString kAlign2 =
    "Align Selection>[Align Left|Align Right|Align Top|Align Bottom|-|Center Horizontally|Center Vertically|-|"
    "Equidistance Horizontally(off)|Equidistance Vertically(off)]";

class WidgetMenu : public ::testing::Test {
protected:
    void SetUp() override {
        reset_clipboards();
        a = canvas.add(new ProbeWidget);
        b = canvas.add(new ProbeWidget);
        c = canvas.add(new ProbeWidget);
    }
    void TearDown() override { reset_clipboards(); }
    // The caller owns the menu. Held in a local of the test body, it is gone before the fixture's
    // widgets, so a widget that is its parent cannot delete it a second time.
    std::unique_ptr<QMenu> menu_of(ProbeWidget* w) { return std::unique_ptr<QMenu>(w->_build_context_menu()); }

    TestCanvas canvas;
    ProbeWidget* a = nullptr;
    ProbeWidget* b = nullptr;
    ProbeWidget* c = nullptr;
};

TEST_F(WidgetMenu, SingleSelectedWidget) {
    canvas.selection = {a};
    auto menu = menu_of(a);
    // Paste is off because SetUp emptied the clipboards. With one widget selected there is nothing
    // to align or group, so neither entry appears.
    EXPECT_EQ(describe(menu.get()), (QStringList{"Properties", "-", "Copy\tCtrl+C", "Paste\tCtrl+V(off)", "-", kOrder,
                                                 "-", QString::fromUtf8("Help\u2026"), "-", "Delete"}));
    EXPECT_EQ(menu->styleSheet(), QString::fromUtf8(HMIWidget::MENU_SS));
    EXPECT_TRUE(QString::fromUtf8(HMIWidget::MENU_SS).contains("QMenu::item:selected { background: #dce8f8;"));
}

TEST_F(WidgetMenu, ThreeSelectedUngroupedWidgets) {
    canvas.selection = {a, b, c};
    // The first flag of the answer brings the Group entry, the second Ungroup.
    canvas.group_answer = {true, false};
    auto menu = menu_of(b);
    EXPECT_EQ(describe(menu.get()),
              (QStringList{"Properties", "-", "Copy\tCtrl+C", "Paste\tCtrl+V(off)", "-", kAlign3, "-",
                           "Group\tCtrl+G", "-", kOrder, "-", QString::fromUtf8("Help\u2026"), "-",
                           "Delete Selected"}));
    // Nothing has been triggered yet: building the menu already passed the whole selection to the
    // canvas, not just the widget the menu was opened on.
    EXPECT_EQ(canvas.last_targets, (std::vector<HMIWidget*>{a, b, c}));
    find_action(menu.get(), "Group\tCtrl+G")->trigger();
    EXPECT_EQ(canvas.calls.back(), "group");
    EXPECT_EQ(canvas.last_targets, (std::vector<HMIWidget*>{a, b, c}));
    find_action(menu.get(), "Equidistance Vertically")->trigger();
    EXPECT_EQ(canvas.calls.back(), "align:space_v");
}

TEST_F(WidgetMenu, TwoSelectedAndTheMenuOnAThirdWidget) {
    canvas.selection = {a, b};
    // Index 5 follows Properties, a separator, Copy, Paste and another separator.
    EXPECT_EQ(describe(menu_of(a).get())[5], kAlign2);

    // The menu is opened on a widget outside the selection, and its entries differ in what they
    // act on. Align and Delete Selected go by the selection, a and b, while Copy and Order take
    // only c.
    auto menu = menu_of(c);
    EXPECT_EQ(describe(menu.get()),
              (QStringList{"Properties", "-", "Copy\tCtrl+C", "Paste\tCtrl+V(off)", "-", kAlign2, "-", kOrder, "-",
                           QString::fromUtf8("Help\u2026"), "-", "Delete Selected"}));
    find_action(menu.get(), "Align Top")->trigger();
    EXPECT_EQ(canvas.calls.back(), "align:top");

    c->widget_label = "Third";
    find_action(menu.get(), "Copy\tCtrl+C")->trigger();
    const std::optional<Json> clip = read_clipboard();
    ASSERT_TRUE(clip.has_value());
    // One record, although two widgets are selected: the copy took the menu's own widget.
    ASSERT_EQ(clip->size(), 1u);
    EXPECT_EQ((*clip)[0]["label"], "Third");

    find_action(menu.get(), "Send to Back")->trigger();
    EXPECT_EQ(canvas.calls.back(), "reorder:back");
    EXPECT_EQ(canvas.last_targets, (std::vector<HMIWidget*>{c}));

    find_action(menu.get(), "Delete Selected")->trigger();
    // The widget the menu was opened on survives, since it was never selected.
    EXPECT_EQ(canvas.removed, (std::vector<HMIWidget*>{a, b}));
}

TEST_F(WidgetMenu, UnselectedGroupMemberOffersUngroup) {
    a->group_id = "g";
    // Nothing is selected here, so the question to the canvas and the later ungroup are about the
    // menu's widget alone.
    canvas.group_answer = {false, true};
    auto menu = menu_of(a);
    EXPECT_TRUE(describe(menu.get()).contains("Ungroup\tCtrl+Shift+G"));
    EXPECT_FALSE(describe(menu.get()).contains("Group\tCtrl+G"));
    find_action(menu.get(), "Ungroup\tCtrl+Shift+G")->trigger();
    EXPECT_EQ(canvas.calls.back(), "ungroup");
    EXPECT_EQ(canvas.last_targets, (std::vector<HMIWidget*>{a}));
}

TEST_F(WidgetMenu, ClassEntriesStandBeforeCopyWithASeparator) {
    a->extra_actions = {"Merge Cells", "Unmerge Cells"};
    auto menu = menu_of(a);
    const QStringList items = describe(menu.get());
    // The separator in front of the class entries is the usual one after Properties; the added one
    // stands between them and Copy.
    EXPECT_EQ(items.mid(0, 6), (QStringList{"Properties", "-", "Merge Cells", "Unmerge Cells", "-", "Copy\tCtrl+C"}));
}

TEST_F(WidgetMenu, PropertiesCopyPasteAndDelete) {
    QSignalSpy selected(a, &HMIWidget::selected_changed);
    auto menu = menu_of(a);
    find_action(menu.get(), "Properties")->trigger();
    // Asserted rather than expected, because the next line reads the first recorded signal and
    // needs it to exist.
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].value<HMIWidget*>(), a);

    find_action(menu.get(), "Copy\tCtrl+C")->trigger();
    // A second menu is needed, since the first was built while there was nothing to paste.
    auto after_copy = menu_of(a);
    QAction* paste = find_action(after_copy.get(), "Paste\tCtrl+V");
    ASSERT_NE(paste, nullptr);
    EXPECT_TRUE(paste->isEnabled());  // live once something is copied
    paste->trigger();
    // The whole list is compared, which also shows that Properties and Copy called nothing that
    // the canvas records.
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"paste"}));

    canvas.selection = {};
    // With an empty selection, Delete falls back to the widget the menu was opened on.
    auto fresh = menu_of(b);
    find_action(fresh.get(), "Delete")->trigger();
    EXPECT_EQ(canvas.removed, (std::vector<HMIWidget*>{b}));
}

TEST(WidgetMenuWithoutCanvas, OnlyTheEntriesThatNeedNoCanvas) {
    // This case has no fixture, so it clears the clipboards itself, before and after.
    reset_clipboards();
    ProbeWidget w;
    w.widget_label = "Alone";
    std::unique_ptr<QMenu> menu(w._build_context_menu());
    // Without a canvas there is no stacking order to change, so Order is missing along with Align
    // and Group. Delete stays and is enabled.
    EXPECT_EQ(describe(menu.get()), (QStringList{"Properties", "-", "Copy\tCtrl+C", "Paste\tCtrl+V(off)", "-",
                                                 QString::fromUtf8("Help\u2026"), "-", "Delete"}));
    find_action(menu.get(), "Copy\tCtrl+C")->trigger();
    ASSERT_TRUE(read_clipboard().has_value());
    EXPECT_EQ((*read_clipboard())[0]["label"], "Alone");
    // This menu was built before the copy, so its Paste entry is still the disabled one.
    find_action(menu.get(), "Paste\tCtrl+V")->trigger();   // nothing happens
    find_action(menu.get(), "Delete")->trigger();          // nothing happens
    reset_clipboards();
}

TEST(WidgetHelpDialog, TitleHeadingAndCloseButton) {
    UnregisteredWidget gauge;
    // The record supplies the type name, and the title and heading below use it instead of the
    // name of the C++ class.
    gauge.from_dict(Json{{"type", "Gauge"}});
    std::unique_ptr<QDialog> dlg(gauge._build_help_dialog());
    EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("Help \u2014 Gauge"));
    EXPECT_EQ(dlg->size(), QSize(560, 520));
    auto* browser = dlg->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->openExternalLinks());
    const QTextBlock first = browser->document()->firstBlock();
    EXPECT_EQ(first.text(), "Gauge");
    EXPECT_EQ(first.blockFormat().headingLevel(), 1);
    // The text comes from the help for Gauge, so a widget that only carries that type name still
    // finds it.
    EXPECT_TRUE(browser->toPlainText().contains("Color Zones"));

    // The modal path: shown over the widget's window, closed by its button.
    QString seen;
    // The call below blocks in the dialog's own event loop, so the steps that close it are queued
    // first and run once that loop is turning. Without the click on Close the call would not
    // return. Capturing seen by reference works because it outlives the call.
    QTimer::singleShot(0, [&seen] {
        if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            seen = open->windowTitle();
            for (auto* button : open->findChildren<QPushButton*>())
                if (button->text() == "Close") button->click();
        }
    });
    gauge._show_widget_help();
    // An empty string here would mean that no modal dialog was open when the timer ran.
    EXPECT_EQ(seen, QString::fromUtf8("Help \u2014 Gauge"));
}

}  // namespace
}  // namespace velquor::test
