// The live windows: the watch list stored in "watch_tags", the Live Tags popup of one box, and
// the listing of a step's actions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "hmi/sequence/sequence_step_editors.h"
#include "hmi/sequence/sequence_editor_support.h"

namespace velquor {
namespace {

using test::button;

QStringList live_column(QTableWidget* t, int col) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) out << (t->item(r, col) ? t->item(r, col)->text() : "<none>");
    return out;
}

// A is a boolean, B a number, and any other name has no value, so one source covers the texts
// TRUE, 2.5 and None.
Json live(const std::string& name) { return name == "A" ? Json(true) : name == "B" ? Json(2.5) : Json(); }

TEST(WatchWindow, TypedNamesAreStoredAndReopenShowsThem) {
    Json sequence = Json::parse(R"({"name": "Fill"})");
    // Created on the heap because finishing the dialog makes it delete itself.
    QPointer<SequenceWatchWindowDialog> w = new SequenceWatchWindowDialog(sequence, {}, live);
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Watch Window — Fill"));
    EXPECT_EQ(w->_timer->interval(), 500);
    ASSERT_EQ(w->_table->rowCount(), 1);
    // Filling the last blank row adds a new blank one below it. The next line depends on this,
    // since row 1 does not exist before.
    w->_table->item(0, 0)->setText("A");
    // The spaces around the name are dropped before it is stored.
    w->_table->item(1, 0)->setText(" B ");
    EXPECT_EQ(sequence["watch_tags"], Json::parse(R"(["A", "B"])"));
    EXPECT_EQ(w->_table->rowCount(), 3);
    // A blank row has an empty value, not None; None is kept for a name that has no live value.
    EXPECT_EQ(live_column(w->_table, 1), (QStringList{"TRUE", "2.5", ""}));
    // Finishing stops the timer and frees the window.
    w->accept();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());

    // Reads the same record again: two stored names plus the blank row make three.
    SequenceWatchWindowDialog again(sequence, {}, live);
    EXPECT_EQ(again._table->rowCount(), 3);
    EXPECT_EQ(live_column(again._table, 0), (QStringList{"A", "B", ""}));
    EXPECT_EQ(live_column(again._table, 1), (QStringList{"TRUE", "2.5", ""}));
}

TEST(WatchWindow, RowsAddDeleteBrowseAndPaste) {
    Json sequence = Json::parse(R"({"name": "Fill", "watch_tags": ["A", "A", "Zed"]})");
    SequenceWatchWindowDialog w(sequence, {}, live);
    // Duplicate names are kept, each with its own row and value.
    EXPECT_EQ(live_column(w._table, 1), (QStringList{"TRUE", "TRUE", "None", ""}));
    // Two blank rows are added to the four present, but blank names are not stored, so the record
    // still holds three.
    button(&w, "+ Row")->click();
    button(&w, "+ Row")->click();
    EXPECT_EQ(w._table->rowCount(), 6);
    EXPECT_EQ(sequence["watch_tags"].size(), 3u);

    // A middle row cleared stays blank; no row is added for it.
    w._table->item(1, 0)->setText("");
    EXPECT_EQ(sequence["watch_tags"], Json::parse(R"(["A", "Zed"])"));
    EXPECT_EQ(w._table->rowCount(), 6);

    // Browsing on a value cell does nothing; a pick replaces the name.
    int asked = 0;
    // Replaces the tag browser with a fixed answer and checks that it is handed the name now in
    // the cell.
    w.browse_tag = [&](QWidget*, const Json&, const TagBrowserDialog::AddTags&, const QString& current,
                       const QString&) {
        ++asked;
        EXPECT_EQ(current, "Zed");
        return std::optional<QString>("B");
    };
    // Column 1 holds the value, so the browser must not be asked. In the next call column 0 holds
    // the name Zed, still in row 2 because the cleared row above it was not removed.
    w._on_cell_double_clicked(2, 1);
    EXPECT_EQ(asked, 0);
    w._on_cell_double_clicked(2, 0);
    EXPECT_EQ(sequence["watch_tags"], Json::parse(R"(["A", "B"])"));

    // Ctrl+V on a name cell stores the first line; on a value cell nothing is pasted.
    w.show();
    QApplication::clipboard()->setText("Pasted\nsecond");
    // Row 5 is the last one, so the paste also adds a new blank row and the count goes from 6 to
    // 7.
    w._table->setCurrentCell(5, 0);
    QTest::keyClick(w._table, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(sequence["watch_tags"], Json::parse(R"(["A", "B", "Pasted"])"));
    EXPECT_EQ(w._table->rowCount(), 7);
    // The value column is filled from live data; a paste there must leave TRUE in place.
    w._table->setCurrentCell(0, 1);
    QTest::keyClick(w._table, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w._table->item(0, 1)->text(), "TRUE");

    // Deleting every row leaves one blank row and stores [].
    w._table->clearSelection();
    w._delete_row();
    EXPECT_EQ(sequence["watch_tags"].size(), 3u);
    w._table->selectAll();
    w._delete_row();
    EXPECT_EQ(sequence["watch_tags"], Json::array());
    EXPECT_EQ(w._table->rowCount(), 1);
}

// A sequence that never had a watch list must not gain the key just because the window was opened,
// refreshed and closed.
TEST(WatchWindow, OpeningWithoutEditsLeavesTheRecordAlone) {
    Json sequence = Json::parse(R"({"name": "Fill"})");
    {
        // Built without a live source, so the refresh also has to work when there is nothing to
        // ask. The inner scope destroys the window before the record is checked, which covers
        // writes made while closing.
        SequenceWatchWindowDialog w(sequence);
        w._refresh_values();
        w.reject();
    }
    EXPECT_FALSE(sequence.contains("watch_tags"));
}

TEST(LiveTagsPopup, ShowsTextsValuesAndTheCrossReferenceMenu) {
    std::vector<std::string> opened;
    // The popup shows the names as given: the second A keeps its own row and the empty name a row
    // with None. Removing duplicates is left to the caller.
    LiveTagsPopup p("Step 10", {"A", "B", "A", ""}, live, nullptr, "A AND B", "",
                    [&opened](const std::string& n) { opened.push_back(n); });
    EXPECT_EQ(p.windowTitle(), "Step 10");
    QStringList texts;
    for (QLabel* l : p.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("Condition:\nA AND B"));
    // An empty action text adds no label, not even a heading.
    EXPECT_FALSE(texts.filter("Actions").size());
    EXPECT_EQ(live_column(p._table, 1), (QStringList{"TRUE", "2.5", "TRUE", "None"}));
    EXPECT_EQ(p._timer->interval(), 500);

    // The menu is looked up by position within the table, so the test takes the centre of B's
    // cell.
    std::unique_ptr<QMenu> menu(p.build_table_menu(p._table->visualItemRect(p._table->item(1, 0)).center()));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QString::fromUtf8("Cross Reference 'B'…"));
    menu->actions()[0]->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{"B"});
    // Neither a row with an empty name nor a point below the last row has anything to look up, so
    // no menu is built.
    EXPECT_EQ(p.build_table_menu(p._table->visualItemRect(p._table->item(3, 0)).center()), nullptr);
    EXPECT_EQ(p.build_table_menu(QPoint(5, 5000)), nullptr);

    LiveTagsPopup empty("T1", {}, {}, nullptr, "", "ON ACTIVATE:\n  X := 1;");
    // Without tags there is nothing to refresh, so neither the table nor the timer is created.
    EXPECT_EQ(empty._table, nullptr);
    EXPECT_EQ(empty._timer, nullptr);
    texts.clear();
    for (QLabel* l : empty.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("No tags associated with this box."));
    EXPECT_TRUE(texts.contains("Actions:\nON ACTIVATE:\n  X := 1;"));
}

TEST(LiveTagsPopup, StepActionListing) {
    struct Case {
        const char* step;
        const char* text;
    };
    // Sections without actions are left out. An "=" is written as ":=", and a missing closing
    // semicolon is added. Raw ST is trimmed and wins over the tags unless it is blank. Only the
    // outer spaces of raw text go: the second line "  B := 2" keeps its own two spaces and gets
    // two more, which gives four.
    const std::vector<Case> cases{
        {R"({"on_activate": [{"tag1": "Valve_1", "opr": "=", "tag2": "TRUE"}],
             "while_active": [{"raw_st": "Count := Count + 1"}], "on_deactivate": []})",
         "ON ACTIVATE:\n  Valve_1 := TRUE;\nWHILE ON:\n  Count := Count + 1;"},
        {R"({})", "(no actions programmed)"},
        {R"({"on_activate": [], "while_active": null})", "(no actions programmed)"},
        {R"({"while_active": [{"tag1": "", "tag2": "", "raw_st": ""}]})", "WHILE ON:\n   := ;"},
        {R"({"on_deactivate": [{"raw_st": "  A := 1;\n  B := 2  "}]})", "ON DEACTIVATE:\n  A := 1;\n    B := 2;"},
        {R"({"on_activate": [{"raw_st": "  ", "tag1": "Arr[Idx]", "tag2": "5"}]})", "ON ACTIVATE:\n  Arr[Idx] := 5;"},
    };
    for (const Case& c : cases) EXPECT_EQ(_step_actions_text(Json::parse(c.step)), c.text) << c.step;
}

}  // namespace
}  // namespace velquor
