// The project tree: categories and entries from the owner's lists, expansion kept over refreshes,
// double-click activation and the "Add New …" menu of the program-like categories.
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "hmi/panels/project_explorer.h"
#include "hmi/qt_text.h"
#include "panels_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// Collects column 0 of the top-level items in display order. The count suffix is part of that
// text, so a comparison with "Screens (3)" checks the order, the wording and the number of entries
// at once.
QStringList top_labels(const ProjectExplorerPanel& p) {
    QStringList out;
    for (int i = 0; i < p._tree->topLevelItemCount(); ++i) out << p._tree->topLevelItem(i)->text(0);
    return out;
}

// Goes one level deep only, which is enough because the entries are direct children of their
// category. The node must not be null, so refresh has to run before a category is passed in.
QStringList child_labels(const QTreeWidgetItem* node) {
    QStringList out;
    for (int i = 0; i < node->childCount(); ++i) out << node->child(i)->text(0);
    return out;
}

// The sample project. Ids differ from positions on purpose (the screens at 0, 1 and 2 have ids 7,
// 3 and 9), so a test can tell which of the two a signal carries. Some entries lack a name and one
// screen has an empty one, to reach the label rules.
struct Lists {
    Json screens = Json::array({Json{{"screen_id", 7}, {"name", "Overview"}}, Json{{"screen_id", 3}},
                                Json{{"screen_id", 9}, {"name", ""}}});
    Json dialogs = Json::array({Json{{"dialog_id", 12}, {"name", "Confirm"}}, Json{{"dialog_id", 4}}});
    Json masters = Json::array({Json{{"master_id", 2}, {"name", "Frame"}}});
    Json routines = Json::array({Json{{"routine_id", 31}, {"name", "Main"}}, Json{{"routine_id", 32}, {"name", "Alarms"}}});
    Json sequences = Json::array({Json{{"sequence_id", 41}}});
    Json ladder = Json::array({Json{{"ladder_id", 51}, {"name", "Outputs"}}});
    Json fbs = Json::array({Json{{"fb_id", 61}}});

    // The current index sits between the masters and the routines in refresh, not at the end. A
    // test changes the lists and calls this again to play the owner's next refresh.
    void apply(ProjectExplorerPanel& p, int current = 0) const {
        p.refresh(screens, dialogs, masters, current, routines, sequences, ladder, fbs);
    }
};

// The panel is declared before the spies, so it exists when they connect and outlives them on
// destruction. None of them listens to the add signals; a test that needs those entries enabled
// brings its own spies.
struct ExplorerTest : ::testing::Test {
    ProjectExplorerPanel panel;
    Lists lists;
    QSignalSpy screen{&panel, &ProjectExplorerPanel::screen_activated};
    QSignalSpy dialog{&panel, &ProjectExplorerPanel::dialog_activated};
    QSignalSpy master{&panel, &ProjectExplorerPanel::master_activated};
    QSignalSpy routine{&panel, &ProjectExplorerPanel::routine_activated};
    QSignalSpy sequence{&panel, &ProjectExplorerPanel::sequence_activated};
    QSignalSpy ladder{&panel, &ProjectExplorerPanel::ladder_activated};
    QSignalSpy fb{&panel, &ProjectExplorerPanel::function_block_activated};

    // Sums all seven signals, so an unchanged total shows that none of them fired, including one
    // of the wrong kind.
    int activations() const {
        return static_cast<int>(screen.count() + dialog.count() + master.count() + routine.count() + sequence.count() +
                                ladder.count() + fb.count());
    }
};

// Right-clicks the item (nullptr: empty space) and chooses `choice`; returns the menus that opened.
std::vector<SeenMenu> right_click(ProjectExplorerPanel& p, QTreeWidgetItem* item, const QString& choice) {
    // Stays empty when no menu opens, which is how the callers tell "no menu" from a menu with
    // greyed entries.
    std::vector<SeenMenu> seen;
    // The driver has to exist before the signal is emitted: the emit below returns only when the
    // menu has closed, so nothing after it could still answer the menu.
    ModalDriver<QMenu> driver([&](QMenu* m) {
        seen.push_back(describe(m));
        choose(m, choice);
    });
    // Two pixels above the lower edge of the viewport. This is empty space only while the rows end
    // higher up, which the test passing nullptr checks for itself.
    QPoint pos(5, p._tree->viewport()->height() - 2);
    if (item) {
        // Scrolling comes first because visualItemRect gives viewport coordinates, and those
        // change when the tree scrolls.
        p._tree->scrollToItem(item);
        pos = p._tree->visualItemRect(item).center();
    }
    emit p._tree->customContextMenuRequested(pos);
    return seen;
}

}  // namespace

// The categories are made by refresh and not by the constructor, so their node pointers are null
// until then and must not be used earlier.
TEST_F(ExplorerTest, EmptyUntilTheFirstRefresh) {
    EXPECT_EQ(panel._tree->topLevelItemCount(), 0);
    EXPECT_TRUE(panel._tree->isHeaderHidden());
    EXPECT_EQ(panel._screens_node, nullptr);
    EXPECT_EQ(panel._fb_node, nullptr);
}

TEST_F(ExplorerTest, SevenCategoriesInOrderWithCountsAndExpanded) {
    // The masters are passed as a null Json and the last four lists are left out. Both must read
    // as empty lists: the category still appears, with (0) and no children.
    panel.refresh(Json::array({Json{{"screen_id", 1}}}), Json::array(), Json(), 0);
    EXPECT_EQ(top_labels(panel), (QStringList{"Screens (1)", "Dialogs (0)", "Master Templates (0)",
                                              "Logic Editor Programs (0)", "Sequence Designer Sequences (0)",
                                              "Ladder Designer Routines (0)", "Project Function Blocks (0)"}));
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(panel._tree->topLevelItem(i)->isExpanded()) << i;
    // The kept node pointer must be the item really in the tree, since the handlers and the other
    // tests work through these pointers.
    EXPECT_EQ(panel._masters_node, panel._tree->topLevelItem(2));
    EXPECT_EQ(panel._masters_node->childCount(), 0);

    lists.apply(panel);
    EXPECT_EQ(top_labels(panel), (QStringList{"Screens (3)", "Dialogs (2)", "Master Templates (1)",
                                              "Logic Editor Programs (2)", "Sequence Designer Sequences (1)",
                                              "Ladder Designer Routines (1)", "Project Function Blocks (1)"}));
}

TEST_F(ExplorerTest, EntryLabelsUseNameOrTheFallbackOfTheirKind) {
    lists.apply(panel);
    // Only a missing name key brings in the fallback. The second screen has none and reads "Screen
    // 2" from its position plus one, not from its id 3, while the third has an empty name and
    // stays empty. The other kinds fall back to a bare word without a number.
    EXPECT_EQ(child_labels(panel._screens_node), (QStringList{"Overview", "Screen 2", ""}));
    EXPECT_EQ(child_labels(panel._dialogs_node), (QStringList{"Confirm", "Dialog"}));
    EXPECT_EQ(child_labels(panel._masters_node), (QStringList{"Frame"}));
    EXPECT_EQ(child_labels(panel._routines_node), (QStringList{"Main", "Alarms"}));
    EXPECT_EQ(child_labels(panel._sequences_node), (QStringList{"Sequence"}));
    EXPECT_EQ(child_labels(panel._ladder_node), (QStringList{"Outputs"}));
    EXPECT_EQ(child_labels(panel._fb_node), (QStringList{"FB"}));

    // A name key that holds no text still names the entry.
    lists.masters = Json::array({Json{{"master_id", 1}, {"name", 3}}, Json{{"master_id", 2}, {"name", true}},
                                 Json{{"master_id", 3}, {"name", 1.0}}, Json{{"master_id", 4}, {"name", nullptr}}});
    lists.apply(panel);
    // The value is written out in Python's spelling: true gives "True", 1.0 keeps its decimal and
    // null gives "None". A null name therefore does not count as a missing one.
    EXPECT_EQ(child_labels(panel._masters_node), (QStringList{"3", "True", "1.0", "None"}));
}

TEST_F(ExplorerTest, OnlyTheCurrentScreenIsBold) {
    struct Case {
        int current;
        std::vector<bool> bold;
    };
    // The current value is a position from zero. 3 lies one past the end and is also the id of the
    // second screen, so a lookup by id would wrongly make that one bold. -1 must not count back
    // from the end.
    for (const Case& c : {Case{1, {false, true, false}}, Case{0, {true, false, false}}, Case{-1, {false, false, false}},
                          Case{3, {false, false, false}}}) {
        lists.apply(panel, c.current);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(panel._screens_node->child(i)->font(0).bold(), c.bold[i]) << c.current;
        // The first dialog shares position 0 with a screen, yet stays plain even when the current
        // index is 0.
        EXPECT_FALSE(panel._dialogs_node->child(0)->font(0).bold());
    }
}

TEST_F(ExplorerTest, ExpandedStatesSurviveRefreshesEachOnItsOwn) {
    lists.apply(panel);
    panel._dialogs_node->setExpanded(false);
    panel._fb_node->setExpanded(false);
    // An odd number of rounds: a state that flipped at each refresh would end up reversed and
    // fail, where two rounds would hide it.
    for (int round = 0; round < 3; ++round) lists.apply(panel);
    std::vector<bool> expanded;
    for (int i = 0; i < 7; ++i) expanded.push_back(panel._tree->topLevelItem(i)->isExpanded());
    EXPECT_EQ(expanded, (std::vector<bool>{true, false, true, true, true, true, false}));
}

TEST_F(ExplorerTest, TreeFollowsAddsRenamesAndRemovals) {
    lists.apply(panel);
    lists.screens.push_back(Json{{"screen_id", 10}, {"name", "Pumps"}});
    lists.routines[0]["name"] = "Main program";
    // Removes "Confirm" and leaves the dialog without a name, so the one remaining child reads
    // "Dialog".
    lists.dialogs.erase(0);
    // Position 3 exists only since the push above, so the bold check below also shows that the
    // index is applied to the new list and not to the old one.
    lists.apply(panel, 3);
    EXPECT_EQ(panel._screens_node->text(0), "Screens (4)");
    EXPECT_EQ(child_labels(panel._screens_node).back(), "Pumps");
    EXPECT_TRUE(panel._screens_node->child(3)->font(0).bold());
    EXPECT_EQ(child_labels(panel._routines_node), (QStringList{"Main program", "Alarms"}));
    EXPECT_EQ(child_labels(panel._dialogs_node), (QStringList{"Dialog"}));
    EXPECT_EQ(panel._dialogs_node->text(0), "Dialogs (1)");
}

// Calls the handler directly, so no window has to be shown. The picked entries have ids unlike
// their positions, for example dialog 4 at position 1, which makes a mix-up of the two visible.
TEST_F(ExplorerTest, DoubleClickEmitsPositionForScreensAndIdsForTheRest) {
    lists.apply(panel);
    panel._on_item_double_clicked(panel._screens_node->child(2), 0);  // screen_id 9: the position counts
    panel._on_item_double_clicked(panel._dialogs_node->child(1), 0);
    panel._on_item_double_clicked(panel._masters_node->child(0), 0);
    panel._on_item_double_clicked(panel._routines_node->child(1), 0);
    panel._on_item_double_clicked(panel._sequences_node->child(0), 0);
    panel._on_item_double_clicked(panel._ladder_node->child(0), 0);
    panel._on_item_double_clicked(panel._fb_node->child(0), 0);
    // Stops the test here if a signal is missing, because the lines below read the first emission
    // of each spy.
    ASSERT_EQ(activations(), 7);
    EXPECT_EQ(screen[0][0].toInt(), 2);
    EXPECT_EQ(dialog[0][0].toLongLong(), 4);
    EXPECT_EQ(master[0][0].toLongLong(), 2);
    EXPECT_EQ(routine[0][0].toLongLong(), 32);
    EXPECT_EQ(sequence[0][0].toLongLong(), 41);
    EXPECT_EQ(ladder[0][0].toLongLong(), 51);
    EXPECT_EQ(fb[0][0].toLongLong(), 61);

    // Categories emit nothing.
    for (int i = 0; i < 7; ++i) panel._on_item_double_clicked(panel._tree->topLevelItem(i), 0);
    EXPECT_EQ(activations(), 7);
}

TEST_F(ExplorerTest, RealDoubleClickReachesTheHandler) {
    lists.apply(panel);
    panel.resize(300, 500);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Lets pending layout work finish before the item's rectangle is read; the clicks must land on
    // the row's final place.
    QCoreApplication::processEvents();
    QTreeWidgetItem* item = panel._screens_node->child(1);
    const QPoint at = panel._tree->visualItemRect(item).center();
    // A double-click is a press and release followed by a second press that arrives as the
    // double-click event.
    QTest::mousePress(panel._tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(panel._tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(panel._tree->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(screen.count(), 1);
    // The clicked screen is at position 1 and has id 3, so 1 confirms that the position was sent.
    EXPECT_EQ(screen[0][0].toInt(), 1);
}

TEST_F(ExplorerTest, EntryWithoutAnIntegerIdIsIgnoredNeverSentAsZero) {
    // Three cases: no id key, an id held as text and an integer 0. The text "5" is not converted
    // to a number, and 0 is a valid id, so it cannot double as the mark for "no id".
    lists.dialogs = Json::array({Json{{"name", "No id"}}, Json{{"dialog_id", "5"}, {"name", "Text id"}},
                                 Json{{"dialog_id", 0}, {"name", "Zero"}}});
    // 2.5 is a number but no integer. It must be dropped and not cut down to 2, which could open
    // another routine.
    lists.routines = Json::array({Json{{"name", "No id"}}, Json{{"routine_id", 2.5}}});
    lists.apply(panel);
    panel._on_item_double_clicked(panel._dialogs_node->child(0), 0);
    panel._on_item_double_clicked(panel._dialogs_node->child(1), 0);
    panel._on_item_double_clicked(panel._routines_node->child(0), 0);
    panel._on_item_double_clicked(panel._routines_node->child(1), 0);
    EXPECT_EQ(activations(), 0);
    // A real id 0 still goes out.
    panel._on_item_double_clicked(panel._dialogs_node->child(2), 0);
    ASSERT_EQ(dialog.count(), 1);
    EXPECT_EQ(dialog[0][0].toLongLong(), 0);
}

TEST_F(ExplorerTest, LargeIdsArriveWhole) {
    // Larger than 32 bits can hold: cut to 32 bits it would arrive as 705032704. Ids have to stay
    // 64 bits wide from the Json through the item to the signal.
    lists.masters = Json::array({Json{{"master_id", 5000000000LL}}});
    lists.apply(panel);
    panel._on_item_double_clicked(panel._masters_node->child(0), 0);
    ASSERT_EQ(master.count(), 1);
    EXPECT_EQ(master[0][0].toLongLong(), 5000000000LL);
}

TEST_F(ExplorerTest, AddNewMenuOnTheFourProgramCategories) {
    // These spies also serve as the receivers that enable the entries; without a connection the
    // menu shows them greyed.
    QSignalSpy add_routine(&panel, &ProjectExplorerPanel::routine_add_requested);
    QSignalSpy add_sequence(&panel, &ProjectExplorerPanel::sequence_add_requested);
    QSignalSpy add_ladder(&panel, &ProjectExplorerPanel::ladder_add_requested);
    QSignalSpy add_fb(&panel, &ProjectExplorerPanel::function_block_add_requested);
    lists.apply(panel);
    panel.resize(300, 600);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    struct Case {
        QTreeWidgetItem* node;
        const char* text;
        QSignalSpy* spy;
    };
    // The node pointers are taken after the refresh above, and no further refresh runs while the
    // cases are in use.
    const Case cases[] = {
        {panel._routines_node, "Add New Logic Routine\u2026", &add_routine},
        {panel._sequences_node, "Add New Sequence\u2026", &add_sequence},
        {panel._ladder_node, "Add New Ladder Routine\u2026", &add_ladder},
        {panel._fb_node, "Add New Function Block\u2026", &add_fb},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        auto seen = right_click(panel, c.node, text);
        ASSERT_EQ(seen.size(), 1u) << c.text;
        EXPECT_EQ(seen[0].texts, QStringList{text});
        EXPECT_EQ(seen[0].enabled, std::vector<bool>{true});
        EXPECT_EQ(c.spy->count(), 1) << c.text;
        // The menu opens where the click was.
        EXPECT_EQ(seen[0].pos, panel._tree->viewport()->mapToGlobal(panel._tree->visualItemRect(c.node).center()));
    }
    // Dismissed: nothing.
    right_click(panel, panel._routines_node, QString());
    // Still the single request from the loop.
    EXPECT_EQ(add_routine.count(), 1);
    // The tree waits for the owner's refresh.
    EXPECT_EQ(panel._routines_node->text(0), "Logic Editor Programs (2)");
}

TEST_F(ExplorerTest, NoMenuOnEntriesTheOtherCategoriesOrEmptySpace) {
    lists.apply(panel);
    // Folding two categories and making the panel tall leaves free space below the last row, which
    // the last check needs.
    panel._screens_node->setExpanded(false);
    panel._dialogs_node->setExpanded(false);
    panel.resize(300, 900);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    for (QTreeWidgetItem* item : {panel._screens_node, panel._dialogs_node, panel._masters_node,
                                  panel._masters_node->child(0), panel._routines_node->child(0)})
        EXPECT_TRUE(right_click(panel, item, QString()).empty()) << to_std(item->text(0));
    // The same point that right_click uses for nullptr. If a row lay there, the check below would
    // test that row instead of empty space.
    ASSERT_EQ(panel._tree->itemAt(QPoint(5, panel._tree->viewport()->height() - 2)), nullptr);
    EXPECT_TRUE(right_click(panel, nullptr, QString()).empty());
}

// Uses no fixture, so nothing is connected to the add signal. The menu must still open with its
// entry, only disabled, so one menu is expected and not none.
TEST(ExplorerMenu, AddEntryIsGreyedWithoutAReceiver) {
    ProjectExplorerPanel panel;
    Lists lists;
    lists.apply(panel);
    auto seen = right_click(panel, panel._ladder_node, QString::fromUtf8("Add New Ladder Routine\u2026"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].enabled, std::vector<bool>{false});
}
