/*
 * Drives the transfer manager dialog over a JSON list that it edits in place. The TransferManager
 * fixture owns that list and the dialog, and replaces everything that would wait for a user
 * (questions, the tag picker, the context menu) with scripted answers that are also recorded. A
 * test builds the fixture, calls make() to create the dialog, sets the answers, acts on cells or
 * handlers, and then compares the list, the `changed` flag and the status line. Opening,
 * cancelling and refusing must leave both list and flag alone.
 */
#include "hmi/data_dialogs/data_transfer_manager_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTableWidget>
#include <QTest>

#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/qt_text.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {
namespace {

using Dlg = DataTransferManagerDialog;

// Builds a complete record with the values a new transfer starts with. The Add test compares its
// dump with what the dialog appends, so the keys and their order here must match the dialog's.
Json record(long long id, const std::string& name, const std::string& a = "", const std::string& b = "") {
    return {{"transfer_id", id}, {"name", name},           {"tag_a", a},       {"tag_b", b},
            {"direction", "A to B"}, {"trigger_mode", "On Update"}, {"trigger_tag", ""}, {"enabled", true}};
}

Json records(std::initializer_list<long long> ids) {
    Json list = Json::array();
    for (long long id : ids) list.push_back(record(id, "T" + std::to_string(id)));
    return list;
}

// Holds one dialog together with its scripted answers. `dlg` is null until make() runs, so the
// helpers that read the table or the status line may be called only after it.
struct TransferManager {
    explicit TransferManager(Json initial) : list(std::move(initial)) {}
    // Each source may be left out; the dialog then has to work without tags, structures or pair
    // information.
    void make(Dlg::TagSource tags = {}, Dlg::TagSource structures = {}, Dlg::PairInfo pairs = {}) {
        dlg = std::make_unique<Dlg>(list, std::move(tags), nullptr, std::move(structures), std::move(pairs));
        dlg->prompts = script.prompts();
        // The picker is never shown: this reads its list, selects the entry and confirms it
        // directly, then hands back the result code as a modal run would.
        dlg->prompts.run_modal = [this](QDialog* d) {
            auto* b = dynamic_cast<TagBrowserDialog*>(d);
            EXPECT_TRUE(b);
            // Any other dialog fails the expectation and counts as rejected, so the test goes on
            // without dereferencing a null pointer.
            if (!b) return 0;
            std::vector<std::string> names;
            for (int i = 0; i < b->_list->count(); ++i)
                names.push_back(to_std(b->_list->item(i)->data(Qt::UserRole).toString()));
            offered.push_back(names);
            // An empty string is recorded when nothing is current, which keeps `preselected` and
            // `offered` in step by index.
            preselected.push_back(b->_list->currentItem() ? to_std(b->_list->currentItem()->data(Qt::UserRole).toString())
                                                          : std::string());
            if (pick.empty()) return static_cast<int>(QDialog::Rejected);
            // Setting every item, not just the wanted one, also clears whatever the picker had
            // preselected.
            for (int i = 0; i < b->_list->count(); ++i) b->_list->item(i)->setSelected(names[i] == pick);
            b->_accept_selection();
            return b->result();
        };
        // Records each entry's text and enabled state before choosing. Entries match by exact
        // text, and a null result means the menu was dismissed.
        dlg->run_menu = [this](QMenu* menu, const QPoint&) -> QAction* {
            menus.emplace_back();
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions()) {
                menus.back().push_back({to_std(a->text()), a->isEnabled()});
                if (to_std(a->text()) == menu_pick) chosen = a;
            }
            return chosen;
        };
    }
    QTableWidget* table() const { return dlg->_table; }
    std::string cell(int r, int c) const { return to_std(table()->item(r, c)->text()); }
    QComboBox* combo(int r, int c) const { return qobject_cast<QComboBox*>(table()->cellWidget(r, c)); }
    // The check box sits inside a container widget in its cell, so it is looked up as a child,
    // whereas a combo is the cell widget itself.
    QCheckBox* check(int r) const { return table()->cellWidget(r, Dlg::_COL_ENABLED)->findChild<QCheckBox*>(); }
    // isHidden() reports an explicit hide even while the dialog has never been shown; isVisible()
    // would be false for every label in such a dialog.
    std::string status() const { return dlg->_lbl_pairs->isHidden() ? std::string() : to_std(dlg->_lbl_pairs->text()); }
    // The handler takes a position in the table's viewport, so the cell is turned into the centre
    // of its visual rectangle.
    void right_click(int r, int c) {
        const QRect rect = table()->visualRect(table()->model()->index(r, c));
        dlg->_show_table_context_menu(rect.center());
    }

    Json list;
    test::ScriptedPrompts script;
    std::string pick;  // the tag the picker confirms; empty: cancelled
    std::vector<std::vector<std::string>> offered;
    std::vector<std::string> preselected;
    std::string menu_pick;  // the entry the menu returns; empty: dismissed
    std::vector<std::vector<std::pair<std::string, bool>>> menus;
    // Declared last so that it is destroyed first: the dialog refers to `list`, and its callbacks
    // refer to the other members.
    std::unique_ptr<Dlg> dlg;
};

TEST(DataTransferManagerDialog, OpensTheRecordsWithoutMarkingAnything) {
    Json list = records({7});
    list[0]["direction"] = "Sideways";  // not an option: shows the first, stays stored
    list[0]["trigger_mode"] = "Tag Trigger";
    list[0].erase("enabled");
    list[0]["trigger_tag"] = "Go";
    // The fixture keeps its own copy, so the checks below read m.list and not the local list.
    TransferManager m(list);
    m.make();
    EXPECT_EQ(to_std(m.dlg->windowTitle()), "Data Transfers");
    ASSERT_EQ(m.table()->columnCount(), 8);
    EXPECT_EQ(to_std(m.table()->horizontalHeaderItem(Dlg::_COL_TRIGGER_TAG)->text()), "Trigger Tag");
    EXPECT_EQ(m.cell(0, 0), "7");
    EXPECT_FALSE(m.table()->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(m.cell(0, Dlg::_COL_TRIGGER_TAG), "Go");
    EXPECT_EQ(to_std(m.combo(0, Dlg::_COL_DIRECTION)->currentText()), "A to B");
    EXPECT_EQ(to_std(m.combo(0, Dlg::_COL_TRIGGER_MODE)->currentText()), "Tag Trigger");
    EXPECT_TRUE(m.check(0)->isChecked()) << "a record without the key shows ticked";
    EXPECT_EQ(m.list[0]["direction"], "Sideways");
    EXPECT_FALSE(m.list[0].contains("enabled"));
    EXPECT_FALSE(m.dlg->changed);

    TransferManager empty(Json::array());
    empty.make();
    EXPECT_EQ(empty.table()->rowCount(), 0);
    EXPECT_TRUE(empty.dlg->_lbl_pairs->isHidden());
    empty.dlg->_delete();
    EXPECT_TRUE(empty.script.seen.empty()) << "nothing selected asks nothing";
    EXPECT_FALSE(empty.dlg->changed);
}

TEST(DataTransferManagerDialog, CombosAndTheCheckBoxWriteTheRecord) {
    TransferManager m(records({1, 2}));
    m.make();
    // Changing the combo from code raises the same change signal as a user's choice, and row 1 has
    // to reach the second record only.
    m.combo(1, Dlg::_COL_DIRECTION)->setCurrentText("Bidirectional");
    EXPECT_EQ(m.list[1]["direction"], "Bidirectional");
    EXPECT_TRUE(m.dlg->changed);
    m.combo(0, Dlg::_COL_TRIGGER_MODE)->setCurrentText("Tag Trigger");
    EXPECT_EQ(m.list[0]["trigger_mode"], "Tag Trigger");
    m.check(1)->setChecked(false);
    EXPECT_EQ(m.list[1]["enabled"], false);
    EXPECT_EQ(m.list[0]["enabled"], true);
    m.dlg->_on_combo_changed(5, "direction", "B to A");  // a stale row does nothing
    EXPECT_EQ(m.list.size(), 2u);
}

TEST(DataTransferManagerDialog, AddReusesTheSmallestFreeId) {
    struct Case {
        Json before;
        long long id;
    };
    // The smallest unused id wins: 1 for an empty list, 3 for {1, 2, 4} and 1 for {2}.
    for (const Case& c : std::vector<Case>{{Json::array(), 1}, {records({1, 2, 4}), 3}, {records({2}), 1}}) {
        TransferManager m(c.before);
        m.make();
        m.dlg->_add();
        ASSERT_EQ(m.list.size(), c.before.size() + 1);
        // For {1, 2, 4} the whole record must equal record(3, "Transfer 3"): empty tags, "A to B",
        // "On Update" and enabled. Comparing dumps also catches a missing, extra or misplaced key.
        EXPECT_EQ(m.list.back().dump(), record(c.id, "Transfer " + std::to_string(c.id)).dump()) << "keys in order";
        EXPECT_TRUE(m.dlg->changed);
        EXPECT_EQ(m.cell(m.table()->rowCount() - 1, 0), std::to_string(c.id));
        EXPECT_TRUE(m.check(m.table()->rowCount() - 1)->isChecked());
        EXPECT_TRUE(m.table()->selectedItems().isEmpty());
    }
}

TEST(DataTransferManagerDialog, DeleteAsksAndRemovesExactlyTheSelectedRows) {
    TransferManager m(records({1, 2, 3, 4}));
    m.make();
    // Row 2 is selected through two cells but must count once. Removing index 2 twice from ids 1
    // to 4 would take 4 along with 3.
    test::select_cells(m.table(), {{0, 1}, {2, Dlg::_COL_TAG_B}, {2, 0}});
    m.script.yes_no = {false};
    m.dlg->_delete();
    // One question covers the whole selection, however many rows it spans.
    ASSERT_EQ(m.script.seen.size(), 1u);
    EXPECT_EQ(m.script.seen[0].title, "Delete Transfer(s)");
    EXPECT_EQ(m.script.seen[0].text, "Delete the selected transfer(s)?");
    EXPECT_EQ(m.list.size(), 4u);
    EXPECT_FALSE(m.dlg->changed);

    // The refusal kept the selection, so the same cells are still selected for the second attempt.
    m.script.yes_no = {true};
    m.dlg->_delete();
    ASSERT_EQ(m.list.size(), 2u);
    EXPECT_EQ(m.list[0]["transfer_id"], 2);
    EXPECT_EQ(m.list[1]["transfer_id"], 4);
    EXPECT_EQ(m.cell(1, 0), "4");
    EXPECT_TRUE(m.dlg->changed);

    // Every row gone, Add starts again at 1.
    test::select_cells(m.table(), {{0, 1}, {1, 1}});
    m.script.yes_no = {true};
    m.dlg->_delete();
    EXPECT_TRUE(m.list.empty());
    m.dlg->_add();
    EXPECT_EQ(m.list[0]["transfer_id"], 1);
}

TEST(DataTransferManagerDialog, TypedCellsAreTrimmedIntoTheRecord) {
    TransferManager m(records({1}));
    m.make();
    // Trimming covers tabs as well as spaces, and only the ends: the text inside the name stays as
    // typed.
    m.table()->item(0, Dlg::_COL_TAG_A)->setText("  Pump1.Speed \t");
    EXPECT_EQ(m.list[0]["tag_a"], "Pump1.Speed");
    EXPECT_TRUE(m.dlg->changed);
    m.table()->item(0, Dlg::_COL_NAME)->setText(" Feed ");
    m.table()->item(0, Dlg::_COL_TRIGGER_TAG)->setText("Go");
    EXPECT_EQ(m.list[0]["name"], "Feed");
    EXPECT_EQ(m.list[0]["trigger_tag"], "Go");
}

TEST(DataTransferManagerDialog, DeleteAndBackspaceClearOnlyTagCells) {
    Json list = Json::array({record(1, "One", "A1", "B1"), record(2, "Two", "A2", "B2")});
    TransferManager m(list);
    m.make();
    m.dlg->show();
    m.table()->setFocus();
    // The selection mixes two tag cells in different rows with a Name cell. The key must clear the
    // first two and pass over the Name cell without refusing the whole selection.
    test::select_cells(m.table(), {{0, Dlg::_COL_TAG_A}, {0, Dlg::_COL_NAME}, {1, Dlg::_COL_TAG_B}});
    QTest::keyClick(m.table(), Qt::Key_Delete);
    EXPECT_EQ(m.list[0]["tag_a"], "");
    EXPECT_EQ(m.list[1]["tag_b"], "");
    EXPECT_EQ(m.list[0]["name"], "One");
    EXPECT_EQ(m.list[0]["tag_b"], "B1");
    EXPECT_EQ(m.cell(0, Dlg::_COL_TAG_A), "");
    EXPECT_TRUE(m.dlg->changed);

    // Only a Name cell: the key is consumed and no editor opens.
    TransferManager n(list);
    n.make();
    n.dlg->show();
    n.table()->setFocus();
    n.table()->setCurrentCell(1, Dlg::_COL_NAME);
    QTest::keyClick(n.table(), Qt::Key_Backspace);
    // `list` still holds the original values because each fixture edits its own copy, so equal
    // dumps prove that no field of either record moved.
    EXPECT_EQ(n.list.dump(), list.dump());
    EXPECT_FALSE(n.dlg->changed);
    EXPECT_EQ(n.table()->findChild<QLineEdit*>(), nullptr) << "no cell editor opened";

    // Inside an open editor Backspace deletes a character.
    n.table()->setCurrentCell(0, Dlg::_COL_TAG_A);
    n.table()->editItem(n.table()->item(0, Dlg::_COL_TAG_A));
    auto* editor = n.table()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    // The editor opens with its whole text selected. Moving to the end without marking drops that
    // selection, so Backspace turns "A1" into "A" and does not empty the box.
    editor->end(false);
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(to_std(editor->text()), "A");
    EXPECT_EQ(n.list[0]["tag_a"], "A1") << "the key did not clear the cell";
}

TEST(DataTransferManagerDialog, ContextMenuOnlyOnTagCells) {
    Json list = Json::array({record(1, "One", "A1", ""), record(2, "Two", "", "")});
    TransferManager m(list);
    m.make([] { return Json::array({Json{{"name", "Go"}}}); });
    // right_click() works on viewport positions, so the dialog is given a size and shown before
    // any cell is clicked.
    m.dlg->resize(900, 400);
    m.dlg->show();
    for (const int col : {0, Dlg::_COL_NAME, Dlg::_COL_DIRECTION, Dlg::_COL_TRIGGER_MODE, Dlg::_COL_ENABLED})
        m.right_click(0, col);
    EXPECT_TRUE(m.menus.empty());

    // An empty Trigger Tag cell: nothing to clear, browsing still offered.
    m.right_click(1, Dlg::_COL_TRIGGER_TAG);
    ASSERT_EQ(m.menus.size(), 1u);
    using Entries = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(m.menus[0], (Entries{{"Clear Trigger Tag", false}, {"Browse Tag…", true}}));
    EXPECT_TRUE(m.table()->item(1, Dlg::_COL_TRIGGER_TAG)->isSelected()) << "the clicked cell becomes current";

    // Clear empties every selected tag cell, not only the clicked column's.
    test::select_cells(m.table(), {{0, Dlg::_COL_TAG_A}, {1, Dlg::_COL_TAG_B}, {0, Dlg::_COL_NAME}});
    m.menu_pick = "Clear Tag B";
    // The clicked cell is already part of the selection, so the right click must keep the other
    // selected cells for Clear to act on.
    m.right_click(1, Dlg::_COL_TAG_B);
    // The clicked Tag B cell is empty, yet Clear is enabled because the selection also holds "A1".
    // The single empty cell above had it disabled.
    EXPECT_EQ(m.menus.back(), (Entries{{"Clear Tag B", true}, {"Browse Tag…", true}}));
    EXPECT_EQ(m.list[0]["tag_a"], "");
    EXPECT_EQ(m.list[0]["name"], "One");

    m.pick = "Go";
    m.menu_pick = "Browse Tag…";
    m.right_click(0, Dlg::_COL_TRIGGER_TAG);
    EXPECT_EQ(m.list[0]["trigger_tag"], "Go") << "Browse Tag… browses the clicked cell";
}

TEST(DataTransferManagerDialog, BrowsingOffersStructuresOnlyForTheTwoSides) {
    TransferManager m(Json::array({record(1, "One", "Motor1", "")}));
    m.make([] { return Json::array({Json{{"name", "Go"}}, Json{{"name", "Speed"}}}); },
           [] { return Json::array({Json{{"name", "Motor1"}}, Json{{"name", "Motor2"}}}); });
    // `pick` is still empty, so both browses are cancelled, but the fixture records what they
    // offered.
    m.dlg->_on_cell_double_clicked(0, Dlg::_COL_TRIGGER_TAG);
    m.dlg->_on_cell_double_clicked(0, Dlg::_COL_TAG_A);
    ASSERT_EQ(m.offered.size(), 2u);
    EXPECT_EQ(m.offered[0], (std::vector<std::string>{"Go", "Speed"}));
    // Structures come before the plain tags for a side, while the trigger cell is offered plain
    // tags alone.
    EXPECT_EQ(m.offered[1], (std::vector<std::string>{"Motor1", "Motor2", "Go", "Speed"}));
    EXPECT_EQ(m.preselected[1], "Motor1") << "the cell's present value is preselected";
    EXPECT_FALSE(m.dlg->changed) << "a cancelled browse changes nothing";

    m.dlg->_on_cell_double_clicked(0, Dlg::_COL_NAME);
    EXPECT_EQ(m.offered.size(), 2u) << "other columns do not browse";

    // A plain tag is now put opposite the structure "Motor1", which is just the mismatch the
    // status line warns about.
    m.pick = "Speed";
    m.dlg->_on_cell_double_clicked(0, Dlg::_COL_TAG_B);
    EXPECT_EQ(m.list[0]["tag_b"], "Speed");
    EXPECT_EQ(m.cell(0, Dlg::_COL_TAG_B), "Speed");
    EXPECT_TRUE(m.dlg->changed);
    EXPECT_EQ(m.status(), "⚠ One: \"Motor1\" is a UDT instance -- the other side must be a UDT instance too.")
        << "a browse result rebuilds the status line";
}

TEST(DataTransferManagerDialog, StatusLineExplainsStructureTransfers) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    using Suffixes = std::vector<std::string>;
    const auto structures = [] { return Json::array({Json{{"name", "M1"}}, Json{{"name", "M2"}}}); };
    Pairs eight;
    // Eight pairs make the element count differ from the number of unmatched names in the cases
    // below.
    for (int i = 0; i < 8; ++i) eight.push_back({"M1.e" + std::to_string(i), "M2.e" + std::to_string(i)});
    struct Case {
        std::string a, b, name;
        Pairs pairs;
        Suffixes only_a, only_b;
        std::string expected;  // empty: the label is hidden
    };
    // Unmatched suffixes are joined to their own side's tag, A before B, and at most six are
    // listed: 4 + 3 gives six and an ellipsis, 3 + 3 gives all six without one. An empty name
    // falls back to "Transfer 4", from the id. "S.a" and "S.b" are not in the structure list, but
    // their pairs reach below the tags themselves, so the row counts as a structure transfer; "P"
    // and "Q" pair only with each other and stay silent.
    const std::vector<Case> cases{
        {"P", "Q", "Plain", {{"P", "Q"}}, {}, {}, ""},
        {"M1", "", "Half", {}, {}, {}, ""},
        {"M1", "Q", "One", {}, {}, {}, "⚠ One: \"M1\" is a UDT instance -- the other side must be a UDT instance too."},
        {"Q", "M2", "One", {}, {}, {}, "⚠ One: \"M2\" is a UDT instance -- the other side must be a UDT instance too."},
        {"M1", "M2", "", {}, {}, {}, "⚠ Transfer 4: no matching elements between \"M1\" and \"M2\"."},
        {"M1", "M2", "Both", {{"M1", "M2"}}, {}, {}, "Both: UDT transfer -- 1 element(s) move together."},
        {"M1", "M2", "Both", eight, {".x", ".y", ".z", ".w"}, {".p", ".q", ".r"},
         "Both: UDT transfer -- 8 element(s) move together. Not transferred (no match on the other side): "
         "M1.x, M1.y, M1.z, M1.w, M2.p, M2.q…"},
        {"M1", "M2", "Both", eight, {".x", ".y", ".z"}, {".p", ".q", ".r"},
         "Both: UDT transfer -- 8 element(s) move together. Not transferred (no match on the other side): "
         "M1.x, M1.y, M1.z, M2.p, M2.q, M2.r"},
        {"S.a", "S.b", "Dotted", {{"S.a.x", "S.b.x"}, {"S.a.y", "S.b.y"}}, {}, {},
         "Dotted: UDT transfer -- 2 element(s) move together."},
    };
    for (const Case& c : cases) {
        TransferManager m(Json::array({record(4, c.name, c.a, c.b)}));
        std::vector<std::pair<std::string, std::string>> asked;
        m.make({}, structures, [&](const std::string& a, const std::string& b) {
            asked.push_back({a, b});
            return std::make_tuple(c.pairs, c.only_a, c.only_b);
        });
        // The status line must be ready as soon as the dialog is built, with no edit or selection
        // first.
        EXPECT_EQ(m.status(), c.expected) << c.a << " / " << c.b;
    }

    // Without pair information only the one-sided warning is given; two rows give two lines.
    TransferManager m(Json::array({record(1, "X", "M1", "M2"), record(2, "", "M1", "Q"), record(3, "Z", "Q", "M2")}));
    // The first row has structures on both sides, so without pair information it adds no line,
    // neither a count nor a "no matching elements" warning.
    m.make({}, structures);
    EXPECT_EQ(m.status(), "⚠ Transfer 2: \"M1\" is a UDT instance -- the other side must be a UDT instance too.\n"
                          "⚠ Z: \"M2\" is a UDT instance -- the other side must be a UDT instance too.");
    // Each edit makes one row structure to structure. Once both warnings are gone the label is
    // hidden, not left empty.
    m.table()->item(1, Dlg::_COL_TAG_B)->setText("M2");
    m.table()->item(2, Dlg::_COL_TAG_A)->setText("M1");
    EXPECT_TRUE(m.dlg->_lbl_pairs->isHidden()) << "a side edit rebuilds the line";
}

}  // namespace
}  // namespace velquor
