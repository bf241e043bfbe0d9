/*
 * Works the report dialog through its table, page combos and tag picker, and checks the JSON
 * records behind them. The fixture owns the list, and the dialog made by make() edits it in place,
 * so tests read list for the stored state, the table for the shown state and changed for whether
 * an edit counted. Message prompts are recorded by the script, while a replaced run_modal stands
 * in for the user in the tag picker. Set pick before the double click that opens the picker; left
 * empty, it cancels.
 */
#include "hmi/data_dialogs/report_manager_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/qt_text.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {
namespace {

// Names are "R1", "R2" and so on, unlike the "Report N" that adding gives, so a new record cannot
// be mistaken for an old one.
Json reports(std::initializer_list<long long> ids) {
    Json list = Json::array();
    for (long long id : ids)
        list.push_back({{"report_id", id}, {"name", "R" + std::to_string(id)}, {"name_tag", ""}, {"page_size", "A4"},
                        {"orientation", "Portrait"}, {"trigger_tag", ""}, {"canvas", Json::object()}});
    return list;
}

// As dlg is the last member it is destroyed first, while the list and the script it works with
// still exist.
struct ReportManager {
    explicit ReportManager(Json initial) : list(std::move(initial)) {}
    void make(ReportManagerDialog::TagSource tags = {}, ReportManagerDialog::ExportCallback exporter = {}) {
        dlg = std::make_unique<ReportManagerDialog>(list, std::move(tags), std::move(exporter));
        dlg->prompts = script.prompts();
        // Must follow the assignment of script.prompts(), which would otherwise replace this
        // handler.
        dlg->prompts.run_modal = [this](QDialog* d) {
            auto* b = dynamic_cast<TagBrowserDialog*>(d);
            EXPECT_TRUE(b);
            // EXPECT_TRUE does not stop the function, so a dialog of another kind needs its own
            // way out; 0 equals QDialog::Rejected.
            if (!b) return 0;
            // Recorded before pick is looked at, so a cancelled picker is logged too.
            pickers.push_back({b->_list->count(), b->_list->currentItem()
                                                      ? to_std(b->_list->currentItem()->data(Qt::UserRole).toString())
                                                      : std::string()});
            if (pick.empty()) return static_cast<int>(QDialog::Rejected);
            // Each item is set either way, so a preselected tag that differs from pick is
            // deselected. The tag name is read from the item's user data, not its label.
            for (int i = 0; i < b->_list->count(); ++i)
                b->_list->item(i)->setSelected(to_std(b->_list->item(i)->data(Qt::UserRole).toString()) == pick);
            b->_accept_selection();
            return b->result();
        };
    }
    // Page size (column 3) and orientation (column 4) are cell widgets, not items. For a cell
    // without a combo the result is null.
    QComboBox* combo(int row, int col) const { return qobject_cast<QComboBox*>(dlg->_table->cellWidget(row, col)); }

    struct Picker {
        int shown;
        std::string preselected;
    };
    Json list;
    test::ScriptedPrompts script;
    std::string pick;  // the tag the picker confirms; empty: cancelled
    std::vector<Picker> pickers;
    std::unique_ptr<ReportManagerDialog> dlg;
};

Json report_tag_list() { return Json::array({Json{{"name", "Batch"}}, Json{{"name", "Go"}}, Json{{"name", "Lot"}}}); }

TEST(ReportManagerDialog, AddTakesTheSmallestFreeIdWithTheDefaults) {
    struct Case {
        Json before;
        long long id;
    };
    // The gap in 1 and 3 gives 2, a missing 1 gives 1, and the unbroken run 1 to 3 gives 4.
    for (const Case& c : std::vector<Case>{{Json::array(), 1}, {reports({1, 3}), 2}, {reports({2, 3}), 1},
                                           {reports({1, 2, 3}), 4}}) {
        ReportManager m(c.before);
        m.make();
        m.dlg->_add();
        ASSERT_EQ(m.list.size(), c.before.size() + 1);
        const Json expected{{"report_id", c.id},  {"name", "Report " + std::to_string(c.id)}, {"name_tag", ""},
                            {"page_size", "A4"}, {"orientation", "Portrait"}, {"trigger_tag", ""},
                            {"canvas", Json::object()}};
        EXPECT_EQ(m.list.back().dump(), expected.dump()) << "keys in their order";
        EXPECT_TRUE(m.dlg->changed);
        // The new record goes to the end of the list, so its row is the last one, whatever its id.
        const int last = m.dlg->_table->rowCount() - 1;
        EXPECT_EQ(last + 1, static_cast<int>(m.list.size()));
        EXPECT_EQ(to_std(m.dlg->_table->item(last, 0)->text()), std::to_string(c.id));
        EXPECT_TRUE(m.dlg->_table->selectedItems().isEmpty()) << "the selection is not moved";
    }
}

TEST(ReportManagerDialog, TableShowsTheRecordsAndEditsInPlace) {
    Json list = reports({4, 2});
    // The odd values go in before make(), so it is the fill that meets a missing name, a missing
    // orientation and a page size the combo does not offer.
    list[1].erase("name");
    list[1]["page_size"] = "Legal";
    list[1].erase("orientation");
    list[0]["trigger_tag"] = "Go";
    ReportManager m(list);
    m.make();
    auto* t = m.dlg->_table;
    EXPECT_EQ(m.dlg->windowTitle(), "Reports");
    ASSERT_EQ(t->columnCount(), 6);
    QStringList headers;
    for (int c = 0; c < 6; ++c) headers << t->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"ID", "Name", "Name Tag", "Page Size", "Orientation", "Trigger Tag"}));
    // Double click is not among the edit triggers, which leaves it free to open the tag picker.
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    EXPECT_EQ(t->item(0, 0)->text(), "4");
    EXPECT_FALSE(t->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(t->item(1, 1)->text(), "");
    EXPECT_EQ(t->item(0, 5)->text(), "Go");
    EXPECT_EQ(t->item(0, 2)->toolTip(), "Double-click to browse available tags");
    EXPECT_EQ(m.combo(0, 3)->count(), 2);
    EXPECT_EQ(m.combo(1, 3)->currentText(), "A4") << "an unknown size shows the first option";
    EXPECT_EQ(m.combo(1, 4)->currentText(), "Portrait");
    EXPECT_EQ(m.list[1]["page_size"], "Legal") << "and stays stored";
    EXPECT_FALSE(m.list[1].contains("orientation"));
    EXPECT_FALSE(m.dlg->changed) << "filling is no edit";

    t->item(0, 1)->setText("  Shift Report  ");
    EXPECT_EQ(m.list[0]["name"], "Shift Report");
    // The record gets the trimmed text, while the cell keeps what was typed.
    EXPECT_EQ(t->item(0, 1)->text(), "  Shift Report  ");
    t->item(1, 2)->setText(" Lot ");
    t->item(1, 5)->setText("Trig");
    EXPECT_EQ(m.list[1]["name_tag"], "Lot");
    EXPECT_EQ(m.list[1]["trigger_tag"], "Trig");
    EXPECT_TRUE(m.dlg->changed);

    // Cleared so that the check below proves the combos set it, not the text edits above.
    m.dlg->changed = false;
    m.combo(1, 3)->setCurrentText("Letter");
    m.combo(0, 4)->setCurrentText("Landscape");
    EXPECT_EQ(m.list[1]["page_size"], "Letter");
    EXPECT_EQ(m.list[0]["orientation"], "Landscape");
    EXPECT_TRUE(m.dlg->changed);

    // Row 7 of a two-record list must be ignored; the size check would catch a write that made the
    // list longer.
    m.dlg->_on_combo_changed(7, "page_size", "A4");  // a row outside the list
    EXPECT_EQ(m.list.size(), 2u);
}

TEST(ReportManagerDialog, DoubleClickOnATagColumnOpensThePicker) {
    Json list = reports({1});
    list[0]["name_tag"] = "Lot";
    ReportManager m(list);
    m.make([] { return report_tag_list(); });
    // These columns hold no tag. The next call uses a tag column, but its row 3 is past the only
    // record.
    for (int col : {0, 1, 3, 4}) m.dlg->_on_cell_double_clicked(0, col);
    m.dlg->_on_cell_double_clicked(3, 2);
    EXPECT_TRUE(m.pickers.empty()) << "only the two tag columns of a listed row";

    m.dlg->_on_cell_double_clicked(0, 2);  // cancelled
    ASSERT_EQ(m.pickers.size(), 1u);
    EXPECT_EQ(m.pickers[0].shown, 3);
    EXPECT_EQ(m.pickers[0].preselected, "Lot") << "the current tag is selected";
    EXPECT_EQ(m.list[0]["name_tag"], "Lot");
    EXPECT_FALSE(m.dlg->changed);

    m.pick = "Go";
    int edits = 0;
    // The picker writes both record and cell. If the cell's change were signalled, it would be
    // handled as a typed edit too, so the count has to stay 0.
    QObject::connect(m.dlg->_table, &QTableWidget::itemChanged, [&] { ++edits; });
    m.dlg->_on_cell_double_clicked(0, 5);
    EXPECT_EQ(m.list[0]["trigger_tag"], "Go");
    EXPECT_EQ(m.dlg->_table->item(0, 5)->text(), "Go");
    EXPECT_EQ(edits, 0) << "setting the cell is no second edit";
    EXPECT_TRUE(m.dlg->changed);

    // Without a tag source the picker still opens, only with nothing to choose from.
    ReportManager bare(reports({1}));
    bare.make();
    bare.dlg->_on_cell_double_clicked(0, 2);
    ASSERT_EQ(bare.pickers.size(), 1u);
    EXPECT_EQ(bare.pickers[0].shown, 0) << "no tag source: an empty picker";
}

TEST(ReportManagerDialog, DesignAndExportNeedExactlyOneRow) {
    ReportManager m(reports({1, 5}));
    std::vector<Json*> exported;
    m.make({}, [&](Json& r) { exported.push_back(&r); });
    m.dlg->_design();
    m.dlg->_export_now();
    // Cells in two rows. Together with the calls before any selection, this gives two refusals for
    // each action, four prompts in all.
    test::select_cells(m.dlg->_table, {{0, 1}, {1, 2}});
    m.dlg->_design();
    m.dlg->_export_now();
    ASSERT_EQ(m.script.seen.size(), 4u);
    EXPECT_EQ(m.script.seen[0].title, "Design Report");
    EXPECT_EQ(m.script.seen[0].text, "Select exactly one report to design.");
    EXPECT_EQ(m.script.seen[1].title, "Export Report");
    EXPECT_EQ(m.script.seen[1].text, "Select exactly one report to export.");
    EXPECT_TRUE(exported.empty());
    // Stays null until a design request goes through, so a caller can tell it from a plain close.
    EXPECT_TRUE(m.dlg->design_report_id.is_null());

    test::select_cells(m.dlg->_table, {{1, 0}, {1, 1}});  // two cells of one row
    m.dlg->_export_now();
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0], &m.list[1]) << "the live record";
    EXPECT_FALSE(m.dlg->changed);

    // An edit made before Design must survive it: the dialog closes as accepted with changed still
    // set.
    m.dlg->_table->item(0, 1)->setText("Renamed");
    // Shown first, so that being invisible afterwards means it was closed and not that it never
    // opened.
    m.dlg->show();
    m.dlg->_design();
    // The report's id, not its row: the selected row is 1, the id is 5.
    EXPECT_EQ(m.dlg->design_report_id, 5);
    EXPECT_EQ(m.dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(m.dlg->isVisible());
    EXPECT_TRUE(m.dlg->changed);
    EXPECT_EQ(m.list[0]["name"], "Renamed");

    // One row is selected, so only the missing callback can be the reason that nothing happens.
    ReportManager none(reports({1}));
    none.make();
    test::select_cells(none.dlg->_table, {{0, 0}});
    none.dlg->_export_now();  // no export callback
    EXPECT_TRUE(none.script.seen.empty());
}

TEST(ReportManagerDialog, DeleteAsksOnceAndRemovesHighestFirst) {
    ReportManager m(reports({1, 2, 3, 4}));
    m.make();
    m.dlg->_delete();
    EXPECT_TRUE(m.script.seen.empty());

    // Three cells in rows 0 and 2, ids 1 and 3. Row 2 has to go first: with row 0 gone, index 2
    // would point at id 4.
    test::select_cells(m.dlg->_table, {{0, 1}, {2, 2}, {2, 1}});
    m.script.yes_no = {false};
    m.dlg->_delete();
    ASSERT_EQ(m.script.seen.size(), 1u);
    EXPECT_EQ(m.script.seen[0].title, "Delete Report");
    EXPECT_EQ(m.script.seen[0].text, "Delete the selected report(s)?");
    EXPECT_EQ(m.list.size(), 4u);
    EXPECT_FALSE(m.dlg->changed);

    // The selection outlives the refusal, so the same rows are deleted now.
    m.script.yes_no = {true};
    m.dlg->_delete();
    ASSERT_EQ(m.list.size(), 2u);
    EXPECT_EQ(m.list[0]["report_id"], 2);
    EXPECT_EQ(m.list[1]["report_id"], 4);
    EXPECT_EQ(m.dlg->_table->rowCount(), 2);
    // The table follows the shortened list, with id 4 moved up from row 3 to row 1.
    EXPECT_EQ(m.dlg->_table->item(1, 0)->text(), "4");
    EXPECT_TRUE(m.dlg->changed);
}

}  // namespace
}  // namespace velquor
