// The automatic tag assignment dialog: its rows and directions, the editing aids, Auto-Fill and
// Apply, and the bridge tags it hands on, which must name the device's own generated tags.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>

#include "../logic_ui/logic_editor_test_support.h"
#include "comms/device_io_manager.h"
#include "hmi/connections/auto_assign_tags_dialog.h"
#include "hmi/qt_text.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor::test {
namespace {

// Drives the tag assignment dialog without a user: device maps are built as JSON, the table is
// edited through its items, delegate or signals, and the results are read back from the table,
// from the mappings and from the device map. The dialog works on the caller's map in place,
// through row entries that point at the field maps inside it. Typing, clearing and Auto-Fill
// change table text; Apply is the step that rewrites the field maps and fills the mappings.
// Message boxes and the tag browser go through scripted prompts, so a test can answer them and
// count them.
Json field(const std::string& name, const std::string& data_type, int length, const std::string& direction = "Read",
           int offset = 0) {
    return Json{{"name", name}, {"offset", offset}, {"length", length}, {"data_type", data_type},
                {"direction", direction}};
}

// The default name has a space and a '#' on purpose: raw tags start with the cleaned name, so
// "Pump Skid #1" gives the prefix "Pump_Skid_1", the run of two characters becoming one
// underscore.
Json device(const std::string& protocol, Json process, Json config = Json::array(),
            const std::string& name = "Pump Skid #1") {
    return Json{{"device_id", "dev_0000abcd"}, {"name", name}, {"protocol", protocol},
                {"process_bytes", std::move(process)}, {"config_bytes", std::move(config)}};
}

// Reads the text as shown, without trimming, so a cell of spaces comes back as spaces. Each row
// must have an item in the column, as the pointer is used unchecked.
std::vector<std::string> column(const AutoAssignTagsDialog& d, int col) {
    std::vector<std::string> out;
    for (int r = 0; r < d._table->rowCount(); ++r) out.push_back(to_std(d._table->item(r, col)->text()));
    return out;
}

// Asks the dialog for each row's direction instead of reading the cell, so the tests see the value
// that the dialog itself works with.
std::vector<std::string> assign_column(const AutoAssignTagsDialog& d) {
    std::vector<std::string> out;
    for (int r = 0; r < d._table->rowCount(); ++r) out.push_back(d._row_assign_direction(r));
    return out;
}

// Sets the item's text directly, with no editor involved. Blanks around the text are kept here; it
// is Apply that trims them.
void type_tag(AutoAssignTagsDialog& d, int row, const std::string& text) {
    d._table->item(row, AutoAssignTagsDialog::MAPPED_TAG)->setText(to_qstring(text));
}

// As the Assign As choice does when the user picks `text`.
void set_assign(AutoAssignTagsDialog& d, int row, const char* text) {
    // Walks the delegate through the steps a view would take: create the editor, load it from the
    // cell, change it, write it back. A failed ASSERT leaves this helper only, and the calling
    // test goes on.
    QTableWidget* t = d._table;
    const QModelIndex index = t->model()->index(row, AutoAssignTagsDialog::ASSIGN_AS);
    auto* delegate = t->itemDelegateForIndex(index);
    QStyleOptionViewItem option;
    // The viewport is the editor's parent, but the unique_ptr deletes it at the end of the helper,
    // which also takes it off the parent's child list.
    std::unique_ptr<QWidget> editor(delegate->createEditor(t->viewport(), option, index));
    auto* combo = qobject_cast<QComboBox*>(editor.get());
    ASSERT_TRUE(combo);
    delegate->setEditorData(combo, index);
    EXPECT_EQ(combo->currentText(), t->item(row, AutoAssignTagsDialog::ASSIGN_AS)->text());
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Input"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Output"));
    combo->setCurrentText(text);
    delegate->setModelData(combo, t->model(), index);
}

// A dialog under test with its boxes and tag browser scripted.
struct Harness {
    // Declared before the dialog, so it is destroyed after it: the dialog's rows point into this
    // map. For the same reason a test must not resize the field arrays while the dialog is open.
    Json module;
    ScriptedPrompts scripted;
    std::unique_ptr<AutoAssignTagsDialog> dlg;

    // The map is taken by value, so Apply writes to the harness's copy and the test's own JSON
    // stays as it was. Tests look for written results in h.module.
    explicit Harness(Json m, std::set<std::string> names = {}, std::optional<Json> available = std::nullopt)
        : module(std::move(m)) {
        // With no list of available tags given, the tag browser falls back on the existing names.
        dlg = std::make_unique<AutoAssignTagsDialog>(module, names, nullptr, std::move(available));
        dlg->prompts = scripted.prompts();
    }
};

// ---------------------------------------------------------------------------------------------
// Rows

TEST(AutoAssignRows, FieldsExpandIntoBitsAndElementsInTableOrder) {
    Harness h(device("modbus_tcp", Json::array({field("Run", "BOOL", 1), field("Status", "BOOL", 16)}),
                     Json::array({field("Temp", "INT", 3), field("Code", "STRING", 20)})));
    // A BOOL of length 1 is one plain row, a longer BOOL gives a row per bit, another type longer
    // than 1 gives a row per element, and a STRING is one row whatever its length. Process rows
    // come first: 1 + 16 of them, then 3 + 1 Config rows.
    std::vector<std::string> labels{"Run"};
    for (int b = 0; b < 16; ++b) labels.push_back("Status.Bit" + std::to_string(b));
    for (const char* e : {"Temp[0]", "Temp[1]", "Temp[2]", "Code"}) labels.push_back(e);
    EXPECT_EQ(column(*h.dlg, AutoAssignTagsDialog::FIELD), labels);
    std::vector<std::string> tables(17, "Process");
    tables.insert(tables.end(), 4, "Config");
    EXPECT_EQ(column(*h.dlg, AutoAssignTagsDialog::TABLE), tables);
    // Every row has its Assign As choice and an editable Mapped Tag; the rest is read-only.
    for (int r = 0; r < h.dlg->_table->rowCount(); ++r) {
        EXPECT_TRUE(h.dlg->_table->item(r, AutoAssignTagsDialog::ASSIGN_AS));
        EXPECT_TRUE(h.dlg->_table->item(r, AutoAssignTagsDialog::MAPPED_TAG)->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(h.dlg->_table->item(r, AutoAssignTagsDialog::FIELD)->flags(),
                  Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    // Every row of one field points to that field's own map.
    const auto& rows = h.dlg->_row_entries();
    // Addresses are compared, not contents: Apply writes through these pointers, so a copy of the
    // field would lose the changes. Rows 1 to 16 are the bits of Status, and row 17 is Temp[0],
    // the first Config row.
    EXPECT_EQ(rows[1].field, &h.module["process_bytes"][1]);
    EXPECT_EQ(rows[16].field, rows[1].field);
    EXPECT_EQ(rows[17].field, &h.module["config_bytes"][0]);
}

TEST(AutoAssignRows, ExpansionFollowsTheProtocolsTagGeneration) {
    struct Case {
        const char* protocol;
        Json field;
        std::vector<std::string> labels;
        std::vector<std::string> data_types;
    };
    // Without a data type the field is shown as BOOL but expands like an array, to Raw[0] and
    // Raw[1] and not to Raw.Bit0 and Raw.Bit1. It has no direction either, which shows as Read.
    const Json untyped = Json{{"name", "Raw"}, {"length", 2}};
    const std::vector<Case> cases{
        {"modbus_tcp", field("Zero", "INT", 0), {"Zero"}, {"INT"}},
        {"raw_tcp", untyped, {"Raw[0]", "Raw[1]"}, {"BOOL", "BOOL"}},
        {"ethernet_ip", field("Flags", "BOOL", 2), {"Flags.Bit0", "Flags.Bit1"}, {"BOOL", "BOOL"}},
        // Text-addressed devices make one tag per field whatever its length.
        {"pfeiffer_asi35", field("Leak", "REAL", 4), {"Leak"}, {"REAL"}},
        {"raw_serial", field("Bits", "BOOL", 16), {"Bits"}, {"BOOL"}},
        {"ascii_tcp", field("Codes", "DINT", 3), {"Codes"}, {"DINT"}},
        {"opcua", field("Temps", "INT", 8), {"Temps"}, {"INT"}},
    };
    for (const Case& c : cases) {
        Harness h(device(c.protocol, Json::array({c.field})));
        EXPECT_EQ(column(*h.dlg, AutoAssignTagsDialog::FIELD), c.labels) << c.protocol;
        EXPECT_EQ(column(*h.dlg, AutoAssignTagsDialog::DATA_TYPE), c.data_types) << c.protocol;
        EXPECT_EQ(column(*h.dlg, AutoAssignTagsDialog::DIRECTION).front(), "Read") << c.protocol;
    }
}

TEST(AutoAssignRows, ALengthBeyondTheLimitIsRefusedBeforeAnyRowIsBuilt) {
    // The limit is on rows per field: an INT of length 1000000 would need a million of them. The
    // exception leaves the dialog's constructor, so whoever opens the dialog on such a device has
    // to be ready for it.
    Json module = device("modbus_tcp", Json::array({field("Typo", "INT", 1000000)}));
    try {
        AutoAssignTagsDialog dlg(module, {});
        FAIL() << "a million rows were listed";
    } catch (const InvalidDeviceInputError& e) {
        EXPECT_STREQ(e.what(), "The length 1000000 of byte-map row 'Typo' is above 65536.");
    }
    // Tag generation refuses the same field with the same message; a STRING of that length is
    // one tag and stays allowed, and the limit itself is allowed.
    EXPECT_THROW(generate_tags_for_module(module, Json::array()), InvalidDeviceInputError);
    Json text = device("modbus_tcp", Json::array({field("Label", "STRING", 1000000)}));
    EXPECT_EQ(generate_tags_for_module(text, Json::array()).tags.size(), 1u);
    // Calls the row builder directly, so the boundary is checked without filling a table of 65536
    // rows. One more, 65537, is refused.
    Json limit = device("raw_tcp", Json::array({field("Bits", "BOOL", 65536)}));
    EXPECT_EQ(auto_assign::build_rows(limit).size(), 65536u);
    limit["process_bytes"][0]["length"] = 65537;
    EXPECT_THROW(auto_assign::build_rows(limit), InvalidDeviceInputError);
}

TEST(AutoAssignRows, DirectionComesFromTheSavedOverrideElseTheFieldsDirection) {
    struct Case {
        const char* direction;  // nullptr: absent
        const char* override_text;
        const char* shown;
    };
    // An override counts when it is exactly "Input" or "Output"; "output" and the empty string are
    // passed over and the field's direction decides. There, "Write" alone gives Output, while
    // "Read/Write" and a missing direction give Input.
    const std::vector<Case> cases{
        {"Write", nullptr, "Output"},     {"Read/Write", nullptr, "Input"}, {"Read", "Output", "Output"},
        {"Read", "output", "Input"},      {"Write", "Input", "Input"},      {nullptr, nullptr, "Input"},
        {"Write", "", "Output"},
    };
    for (const Case& c : cases) {
        Json plain = {{"name", "P"}, {"data_type", "INT"}};
        if (c.direction) plain["direction"] = c.direction;
        if (c.override_text) plain["assign_direction"] = c.override_text;
        // The same rule for a bit row, through its per-bit map.
        Json bits = {{"name", "B"}, {"data_type", "BOOL"}, {"length", 2}};
        if (c.direction) bits["direction"] = c.direction;
        // The override is stored for bit 1 alone, so bit 0 has to show the field's own direction.
        if (c.override_text) bits["bit_assign_direction"] = Json{{"1", c.override_text}};
        Harness h(device("modbus_tcp", Json::array({plain, bits})));
        // What bit 0 shows. For "Read" with the override "Output" the three rows are Output for P,
        // Input for B.Bit0 and Output for B.Bit1.
        const std::string fallback = c.direction && std::string(c.direction) == "Write" ? "Output" : "Input";
        EXPECT_EQ(assign_column(*h.dlg), (std::vector<std::string>{c.shown, fallback, c.shown}))
            << (c.direction ? c.direction : "-") << " / " << (c.override_text ? c.override_text : "-");
    }
}

TEST(AutoAssignRows, StoredTagsFillTheMappedTagColumn) {
    Json status = field("Status", "BOOL", 3);
    // Keys are bit numbers written as text. Bit 7 lies outside a length of 3, so "Gone" has no row
    // to appear in; bit 1 has no entry and shows blank.
    status["bit_mapped_tags"] = Json{{"0", "Running"}, {"2", "Fault"}, {"7", "Gone"}};
    Json temps = field("Temps", "INT", 2);
    temps["array_mapped_tags"] = Json{{"1", "Zone2"}};
    Json blank = field("Spare", "INT", 1);
    blank["mapped_tag"] = "   ";
    Harness h(device("modbus_tcp", Json::array({status, temps, blank})));
    EXPECT_EQ(column(*h.dlg, AutoAssignTagsDialog::MAPPED_TAG),
              (std::vector<std::string>{"Running", "", "Fault", "", "Zone2", "   "}));
    EXPECT_TRUE(h.dlg->_opened_with_mappings());

    // A tag of spaces is shown but is no mapping.
    Harness spaces(device("modbus_tcp", Json::array({blank})));
    EXPECT_EQ(column(*spaces.dlg, AutoAssignTagsDialog::MAPPED_TAG), std::vector<std::string>{"   "});
    EXPECT_FALSE(spaces.dlg->_opened_with_mappings());
    // The menu's clear entry follows the same rule as the mapping check: a row whose tag is only
    // spaces has nothing to clear.
    spaces.dlg->_table->setCurrentCell(0, AutoAssignTagsDialog::MAPPED_TAG);
    auto menu = spaces.dlg->_context_menu_at(
        spaces.dlg->_table->visualRect(spaces.dlg->_table->model()->index(0, 0)).center());
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->actions().at(0)->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// Editing aids

struct AutoAssignEditing : ::testing::Test {
    // Eight plain rows in step with their numbers: row i is field F<i> and starts with Tag<i>, so
    // an expected column shows directly which rows were touched.
    Json fields() {
        Json list = Json::array();
        for (int i = 0; i < 8; ++i) {
            Json f = field("F" + std::to_string(i), "INT", 1);
            f["mapped_tag"] = "Tag" + std::to_string(i);
            list.push_back(f);
        }
        return list;
    }
    // fields() runs here while the fixture is still being constructed, which works because it uses
    // no member. None of Tag0 to Tag7 is among the existing names.
    Harness h{device("modbus_tcp", fields()), {"Zeta", "Alpha", "Mid"}};
    // The point is in viewport coordinates, the ones _context_menu_at expects.
    QPoint cell_centre(int row, int col) {
        return h.dlg->_table->visualRect(h.dlg->_table->model()->index(row, col)).center();
    }
    // Selects all six columns of the rows. The old selection is cleared first because
    // setRangeSelected adds to what is already selected.
    void select_rows(int first, int last) {
        h.dlg->_table->clearSelection();
        h.dlg->_table->setRangeSelected(QTableWidgetSelectionRange(first, 0, last, 5), true);
    }
    void SetUp() override { h.dlg->show(); }
};

TEST_F(AutoAssignEditing, DoubleClickOnAMappedTagOpensTheBrowserOnThatTag) {
    std::vector<std::string> offered;
    QString preselected;
    h.scripted.modal = [&](QDialog* d) {
        auto* browser = dynamic_cast<TagBrowserDialog*>(d);
        EXPECT_TRUE(browser);
        // The return value stands for the dialog's result, and 0 is QDialog::Rejected, so an
        // unexpected dialog counts as cancelled.
        if (!browser) return 0;
        for (const auto& t : browser->_all_tags) offered.push_back(t["name"].get<std::string>());
        if (auto* current = browser->_list->currentItem()) preselected = current->data(Qt::UserRole).toString();
        // Picks the first entry, which is "Alpha" in the sorted list; row 3 must then change from
        // "Tag3" to it.
        browser->_list->item(0)->setSelected(true);
        browser->_accept_selection();
        return browser->result();
    };
    // The signals are emitted by hand, so the column check in the dialog's handler is what is
    // tested, not the mouse handling of the view.
    emit h.dlg->_table->cellDoubleClicked(3, AutoAssignTagsDialog::FIELD);
    emit h.dlg->_table->cellDoubleClicked(3, AutoAssignTagsDialog::DATA_TYPE);
    EXPECT_TRUE(offered.empty()) << "only the Mapped Tag column opens the browser";

    emit h.dlg->_table->cellDoubleClicked(3, AutoAssignTagsDialog::MAPPED_TAG);
    // Without available tags the browser lists the existing names, sorted, as bare tag maps.
    EXPECT_EQ(offered, (std::vector<std::string>{"Alpha", "Mid", "Zeta"}));
    EXPECT_EQ(h.dlg->_row_mapped_tag(3), "Alpha");

    // A cancelled browser leaves the cell alone; the browser pre-selects the cell's tag.
    h.scripted.modal = [&](QDialog* d) {
        auto* browser = static_cast<TagBrowserDialog*>(d);
        if (auto* current = browser->_list->currentItem()) preselected = current->data(Qt::UserRole).toString();
        return static_cast<int>(QDialog::Rejected);
    };
    // The cell holds "Alpha" from the first round by now, so that is the entry the browser has to
    // start on.
    emit h.dlg->_table->cellDoubleClicked(3, AutoAssignTagsDialog::MAPPED_TAG);
    EXPECT_EQ(preselected, QStringLiteral("Alpha"));
    EXPECT_EQ(h.dlg->_row_mapped_tag(3), "Alpha");
}

TEST_F(AutoAssignEditing, OneClickOnAssignAsOpensItsChoice) {
    emit h.dlg->_table->cellClicked(2, AutoAssignTagsDialog::MAPPED_TAG);
    EXPECT_FALSE(h.dlg->_table->editing());
    emit h.dlg->_table->cellClicked(2, AutoAssignTagsDialog::ASSIGN_AS);
    ASSERT_TRUE(h.dlg->_table->editing());
    // An item view makes its open editors children of the viewport, which is how the combo is
    // found.
    auto* combo = h.dlg->_table->viewport()->findChild<QComboBox*>();
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Input"));
    combo->setCurrentIndex(1);
    // Changing the index from code does not send activated(), which Qt keeps for a choice made by
    // the user. It is emitted here by hand, and it must store the choice and close the editor.
    emit combo->activated(1);
    EXPECT_FALSE(h.dlg->_table->editing());
    EXPECT_EQ(h.dlg->_row_assign_direction(2), "Output");
    QCoreApplication::processEvents();
}

TEST_F(AutoAssignEditing, DeleteBlanksTheSelectedRowsButNotTextBeingTyped) {
    h.dlg->_table->clearSelection();
    // One cell in each of two rows, in columns 1 and 4. Deleting goes by row: the Mapped Tag of
    // rows 2 and 5 is blanked whichever column the selection touches.
    h.dlg->_table->setRangeSelected(QTableWidgetSelectionRange(2, 1, 2, 1), true);
    h.dlg->_table->setRangeSelected(QTableWidgetSelectionRange(5, 4, 5, 4), true);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // True means the filter has used up the key, so the table does not get it as well.
    EXPECT_TRUE(h.dlg->eventFilter(h.dlg->_table, &del));
    EXPECT_EQ(column(*h.dlg, AutoAssignTagsDialog::MAPPED_TAG),
              (std::vector<std::string>{"Tag0", "Tag1", "", "Tag3", "Tag4", "", "Tag6", "Tag7"}));

    h.dlg->_table->setCurrentCell(6, AutoAssignTagsDialog::MAPPED_TAG);
    h.dlg->_table->editItem(h.dlg->_table->item(6, AutoAssignTagsDialog::MAPPED_TAG));
    ASSERT_TRUE(h.dlg->_table->editing());
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    // With a cell editor open the filter must let the key through, otherwise Backspace would wipe
    // the whole tag instead of one typed character.
    EXPECT_FALSE(h.dlg->eventFilter(h.dlg->_table, &backspace));
    EXPECT_EQ(h.dlg->_row_mapped_tag(6), "Tag6");
}

TEST_F(AutoAssignEditing, ClearSelectedFallsBackToTheCurrentRow) {
    // NoUpdate moves the current cell without selecting it, and clearSelection leaves the current
    // cell alone. The state is then row 4 current and nothing selected, the one case where the
    // current row stands in.
    h.dlg->_table->selectionModel()->setCurrentIndex(h.dlg->_table->model()->index(4, 2), QItemSelectionModel::NoUpdate);
    h.dlg->_table->clearSelection();
    EXPECT_EQ(h.dlg->_selected_rows(), std::vector<int>{4});
    h.dlg->_clear_selected_mapped_tags();
    EXPECT_EQ(h.dlg->_row_mapped_tag(4), "");
    EXPECT_EQ(h.dlg->_row_mapped_tag(3), "Tag3");
    // Clearing touches the table only.
    EXPECT_EQ(h.module["process_bytes"][4]["mapped_tag"], "Tag4");
}

TEST_F(AutoAssignEditing, ContextMenuActsOnTheSelectionOrOnTheClickedCell) {
    select_rows(1, 3);
    auto inside = h.dlg->_context_menu_at(cell_centre(2, 0));
    ASSERT_TRUE(inside);
    // The count is of selected rows, not of cells: 3 here, although 18 cells are selected.
    EXPECT_EQ(inside->actions().at(0)->text(), QStringLiteral("Clear Mapped Tag (3 rows)"));
    EXPECT_TRUE(inside->actions().at(0)->isEnabled());
    EXPECT_EQ(h.dlg->_selected_rows(), (std::vector<int>{1, 2, 3}));
    inside->actions().at(0)->trigger();
    EXPECT_EQ(column(*h.dlg, AutoAssignTagsDialog::MAPPED_TAG),
              (std::vector<std::string>{"Tag0", "", "", "", "Tag4", "Tag5", "Tag6", "Tag7"}));
    // The same selection now holds no tag: the entry is off.
    EXPECT_FALSE(h.dlg->_context_menu_at(cell_centre(1, 5))->actions().at(0)->isEnabled());

    // Outside the selection the clicked cell becomes the selection.
    auto outside = h.dlg->_context_menu_at(cell_centre(7, 3));
    // For a single row the text carries no count.
    EXPECT_EQ(outside->actions().at(0)->text(), QStringLiteral("Clear Mapped Tag"));
    EXPECT_EQ(h.dlg->_selected_rows(), std::vector<int>{7});
    // Also while Ctrl is held down.
    select_rows(1, 3);
    QTest::keyPress(h.dlg->_table, Qt::Key_Control, Qt::ControlModifier);
    // Makes sure the application really sees Ctrl as held. Without that the check below would pass
    // even if the menu code extended the selection on Ctrl, as a plain Ctrl selection does.
    ASSERT_EQ(QGuiApplication::keyboardModifiers(), Qt::ControlModifier);
    outside = h.dlg->_context_menu_at(cell_centre(7, 3));
    QTest::keyRelease(h.dlg->_table, Qt::Key_Control, Qt::NoModifier);
    EXPECT_EQ(h.dlg->_selected_rows(), std::vector<int>{7});

    // "Browse Tag…" from the Direction cell of row 6 browses row 6's Mapped Tag.
    QString preselected;
    h.scripted.modal = [&](QDialog* d) {
        auto* browser = static_cast<TagBrowserDialog*>(d);
        for (int i = 0; i < browser->_list->count(); ++i)
            if (browser->_list->item(i)->data(Qt::UserRole).toString() == QStringLiteral("Mid"))
                browser->_list->item(i)->setSelected(true);
        browser->_accept_selection();
        return browser->result();
    };
    // Row 6 is outside the selection left on row 7, so opening the menu also moves the selection
    // to row 6.
    auto browse = h.dlg->_context_menu_at(cell_centre(6, AutoAssignTagsDialog::DIRECTION));
    ASSERT_EQ(browse->actions().size(), 2);
    EXPECT_EQ(browse->actions().at(1)->text(), QStringLiteral("Browse Tag\u2026"));
    browse->actions().at(1)->trigger();
    EXPECT_EQ(h.dlg->_row_mapped_tag(6), "Mid");

    // Far below the last row there is no cell, and the answer is a null menu, which a caller has
    // to check for.
    EXPECT_FALSE(h.dlg->_context_menu_at(QPoint(5, h.dlg->_table->viewport()->height() + 4000)));
}

// ---------------------------------------------------------------------------------------------
// Auto-Fill

TEST(AutoAssignFill, ProposalsAreUniqueAndFollowTheFieldsDirection) {
    struct Case {
        const char* what;
        Json process;
        std::set<std::string> existing;
        std::vector<std::string> typed;  // per row, before Auto-Fill
        std::vector<std::string> proposed;
    };
    Json status = field("Status", "BOOL", 4);
    // A proposal is the cleaned field name with its bit or element number, then _Input or _Output,
    // then a counter from 2 if that is taken. Taken names are the existing ones, the tags in other
    // rows and the proposals made earlier in the same run. In the first case Run_Input and
    // Run_Input_2 exist and row 1 holds Run_Input_3, so row 0 gets Run_Input_4. Names that differ
    // in case do not clash, and a cell of spaces counts as blank.
    const std::vector<Case> cases{
        {"counter past taken names and rows",
         Json::array({field("Run", "BOOL", 1), field("Other", "INT", 1)}),
         {"Run_Input", "Run_Input_2"},
         {"", "Run_Input_3"},
         {"Run_Input_4", "Run_Input_3"}},
        {"a bit row and a plain field of the same base name",
         Json::array({status, field("Status_Bit3", "BOOL", 1)}),
         {},
         {"x0", "x1", "x2", "", ""},
         {"x0", "x1", "x2", "Status_Bit3_Input", "Status_Bit3_Input_2"}},
        {"element rows of a Write field, and a cell of spaces",
         Json::array({field("Temps", "INT", 3, "Write")}),
         {},
         {"T0", "  ", "T2"},
         {"T0", "Temps_1_Output", "T2"}},
        {"unnamed fields, and case-sensitive names",
         Json::array({field("", "INT", 1), field("", "BOOL", 4, "Read/Write"), field("Run", "BOOL", 1)}),
         {"run_input"},
         {"", "a", "b", "c", "", ""},
         {"Device_Input", "a", "b", "c", "Bit3_Input", "Run_Input"}},
    };
    for (const Case& c : cases) {
        Harness h(device("modbus_tcp", c.process), c.existing);
        // Stops before the loop, which would read past the end of the typed texts if the table had
        // more rows.
        ASSERT_EQ(h.dlg->_table->rowCount(), static_cast<int>(c.typed.size())) << c.what;
        for (int r = 0; r < h.dlg->_table->rowCount(); ++r) type_tag(*h.dlg, r, c.typed[static_cast<std::size_t>(r)]);
        h.dlg->_auto_fill_unassigned();
        EXPECT_EQ(column(*h.dlg, AutoAssignTagsDialog::MAPPED_TAG), c.proposed) << c.what;
        // No blank cell is left after the first run, so a second one must not renumber or replace
        // anything.
        h.dlg->_auto_fill_unassigned();
        EXPECT_EQ(column(*h.dlg, AutoAssignTagsDialog::MAPPED_TAG), c.proposed) << c.what << " (second run)";
    }
}

TEST(AutoAssignFill, TheSuffixIgnoresAssignAsAndNothingIsWrittenUntilApply) {
    Harness h(device("modbus_tcp", Json::array({field("Speed", "INT", 1, "Read/Write")})));
    // The field's Read/Write gives the suffix _Input even though the row now says Output. The
    // choice takes effect in the mapping's direction, which becomes "Write".
    set_assign(*h.dlg, 0, "Output");
    const Json before = h.module;
    h.dlg->_auto_fill_unassigned();
    EXPECT_EQ(h.dlg->_row_mapped_tag(0), "Speed_Input");
    EXPECT_EQ(h.module, before);
    EXPECT_TRUE(h.dlg->mappings.empty());
    // The proposal stays editable text.
    EXPECT_TRUE(h.dlg->_table->item(0, AutoAssignTagsDialog::MAPPED_TAG)->flags() & Qt::ItemIsEditable);
    h.dlg->_apply();
    ASSERT_EQ(h.dlg->mappings.size(), 1u);
    EXPECT_EQ(h.dlg->mappings[0]["direction"], "Write");
}

// ---------------------------------------------------------------------------------------------
// Apply and the bridge tags

TEST(BridgeTagsApply, BitsAndElementsGiveTheDevicesOwnTagNames) {
    Json status = field("Status", "BOOL", 16);
    // Bit 3 has a tag and an override that the test blanks; bit 40 does not exist in a field of
    // 16. Neither may survive Apply.
    status["bit_mapped_tags"] = Json{{"3", "Old"}, {"40", "Stale"}};
    status["bit_assign_direction"] = Json{{"3", "Output"}};
    Harness h(device("modbus_rtu", Json::array({status}), Json::array({field("Temps", "INT", 3, "Write")})));
    for (int r = 0; r < 16; ++r) type_tag(*h.dlg, r, "");
    type_tag(*h.dlg, 0, "Pump_Running");
    type_tag(*h.dlg, 5, "  Pump_Fault  ");
    // Rows 0 to 15 are the bits of Status, so row 16 + 2 is Temps[2].
    type_tag(*h.dlg, 16 + 2, "Zone3_Temp");
    set_assign(*h.dlg, 5, "Output");
    h.dlg->_apply();
    EXPECT_EQ(h.dlg->result(), QDialog::Accepted);
    // Mappings come in row order and blank rows are left out. Assign As turns into the bridge
    // direction, Input to Read and Output to Write: bit 5 was set to Output by hand, while
    // Temps[2] is Output through its field's Write. The tag of bit 5 has lost its surrounding
    // blanks.
    EXPECT_EQ(h.dlg->mappings,
              Json::parse(R"([
        {"raw_tag": "Pump_Skid_1.Status.Bit0", "bridge_tag": "Pump_Running", "direction": "Read", "data_type": "BOOL"},
        {"raw_tag": "Pump_Skid_1.Status.Bit5", "bridge_tag": "Pump_Fault", "direction": "Write", "data_type": "BOOL"},
        {"raw_tag": "Pump_Skid_1.Temps[2]", "bridge_tag": "Zone3_Temp", "direction": "Write", "data_type": "INT"}
    ])"));
    // The per-bit maps are built anew from the mapped rows, not merged into the old ones. Bit 3
    // therefore loses its Output override together with its tag, and bit 0 gets its Input written
    // out even though it is the default.
    const Json& s = h.module["process_bytes"][0];
    EXPECT_EQ(s["bit_mapped_tags"], (Json{{"0", "Pump_Running"}, {"5", "Pump_Fault"}}));
    EXPECT_EQ(s["bit_assign_direction"], (Json{{"0", "Input"}, {"5", "Output"}}));
    EXPECT_FALSE(s.contains("mapped_tag")) << "a field with bit rows keeps no plain mapping";
    const Json& t = h.module["config_bytes"][0];
    EXPECT_EQ(t["array_mapped_tags"], (Json{{"2", "Zone3_Temp"}}));
    EXPECT_EQ(t["array_assign_direction"], (Json{{"2", "Output"}}));
}

TEST(BridgeTagsApply, PlainRowsAndUnnamedFields) {
    // With no name to use, the raw tag is made from the table and the offset: offset 7 in the
    // Config table gives CB7.
    Json unnamed = field("", "DINT", 1, "Read", 7);
    Json blank = field("Spare", "INT", 1, "Write");
    blank["mapped_tag"] = "WasMapped";
    Harness h(device("raw_tcp", Json::array({field("Run", "BOOL", 1)}), Json::array({unnamed, blank}),
                     "Line 2 / Filler"));
    type_tag(*h.dlg, 0, "RunCmd");
    type_tag(*h.dlg, 1, "Counter");
    type_tag(*h.dlg, 2, "");
    h.dlg->_apply();
    // Three rows but two mappings: the blanked Spare row is stored in its field and not handed on.
    ASSERT_EQ(h.dlg->mappings.size(), 2u);
    EXPECT_EQ(h.dlg->mappings[0]["raw_tag"], "Line_2_Filler.Run");
    EXPECT_EQ(h.dlg->mappings[1]["raw_tag"], "Line_2_Filler.CB7");
    EXPECT_EQ(h.dlg->mappings[1]["data_type"], "DINT");
    // A blank plain row still stores its empty tag and its direction.
    EXPECT_EQ(h.module["config_bytes"][1]["mapped_tag"], "");
    EXPECT_EQ(h.module["config_bytes"][1]["assign_direction"], "Output");
    EXPECT_FALSE(h.module["config_bytes"][1].contains("bit_mapped_tags"));
}

TEST(BridgeTagsApply, NothingMappedIsRefusedButTheFieldMapsAreAlreadyRewritten) {
    Json bits = field("Bits", "BOOL", 4);
    // Bit 9 of a 4-bit field has no row, so this entry cannot be seen or cleared in the table. It
    // does not count as an opening mapping either, which is what makes the empty Apply below a
    // refusal.
    bits["bit_mapped_tags"] = Json{{"9", "NoSuchBit"}};
    bits["bit_assign_direction"] = Json{{"9", "Output"}};
    Json plain = field("Level", "REAL", 1, "Write");
    Harness h(device("modbus_tcp", Json::array({bits, plain})));
    ASSERT_FALSE(h.dlg->_opened_with_mappings()) << "an entry without a row is not shown";
    h.dlg->_apply();
    ASSERT_EQ(h.scripted.seen.size(), 1u);
    EXPECT_EQ(h.scripted.seen[0].title, "Auto Assign Tags");
    EXPECT_EQ(h.scripted.seen[0].text, "No field has a Mapped Tag set.");
    EXPECT_NE(h.dlg->result(), QDialog::Accepted);
    EXPECT_TRUE(h.dlg->mappings.empty());
    // The refusal comes after the writes: the stale bit entry is gone and the plain field holds
    // its blank tag and its row's direction. Callers rely on nothing else having changed.
    EXPECT_EQ(h.module["process_bytes"][0]["bit_mapped_tags"], Json::object());
    EXPECT_EQ(h.module["process_bytes"][0]["bit_assign_direction"], Json::object());
    EXPECT_EQ(h.module["process_bytes"][1]["mapped_tag"], "");
    EXPECT_EQ(h.module["process_bytes"][1]["assign_direction"], "Output");

    // The dialog stays usable: one mapping accepts it.
    type_tag(*h.dlg, 4, "Tank_Level");
    // Row 4 is Level, after the four bit rows. The box count staying at 1 shows that this second
    // Apply raised no message.
    h.dlg->_apply();
    EXPECT_EQ(h.dlg->result(), QDialog::Accepted);
    EXPECT_EQ(h.dlg->mappings.size(), 1u);
    EXPECT_EQ(h.scripted.seen.size(), 1u);
}

TEST(BridgeTagsApply, ClearingEveryMappingOfAMappedDeviceAppliesEmpty) {
    Json bits = field("Bits", "BOOL", 2);
    bits["bit_mapped_tags"] = Json{{"1", "B1"}};
    Json temps = field("Temps", "INT", 2);
    temps["array_mapped_tags"] = Json{{"0", "T0"}};
    Json plain = field("Level", "REAL", 1);
    plain["mapped_tag"] = "L";
    Harness h(device("modbus_tcp", Json::array({bits, temps, plain})));
    // This is the difference from the refused case: the dialog opened with mappings, so an empty
    // result means the user removed them and is accepted.
    ASSERT_TRUE(h.dlg->_opened_with_mappings());
    h.dlg->_table->selectAll();
    h.dlg->_clear_selected_mapped_tags();
    h.dlg->_apply();
    EXPECT_EQ(h.dlg->result(), QDialog::Accepted);
    EXPECT_TRUE(h.scripted.seen.empty());
    // An accepted empty result is an empty array. After a refusal the mappings are empty too, so a
    // caller has to go by the dialog's result to tell the two apart.
    EXPECT_EQ(h.dlg->mappings, Json::array());
    const Json& f = h.module["process_bytes"];
    EXPECT_EQ(f[0]["bit_mapped_tags"], Json::object());
    EXPECT_EQ(f[1]["array_mapped_tags"], Json::object());
    EXPECT_EQ(f[2]["mapped_tag"], "");
}

TEST(BridgeTagsApply, CancelLeavesTheDeviceUntouched) {
    Json plain = field("Level", "REAL", 1);
    plain["mapped_tag"] = "L";
    Harness h(device("modbus_tcp", Json::array({plain, field("Bits", "BOOL", 3)})));
    const Json before = h.module;
    // Both the typed text and the Auto-Fill proposals for the three bits live in the table, and
    // rejecting the dialog drops them with it.
    type_tag(*h.dlg, 0, "Changed");
    h.dlg->_auto_fill_unassigned();
    h.dlg->reject();
    EXPECT_EQ(h.module, before);
    EXPECT_TRUE(h.dlg->mappings.empty());
}

// Every raw tag names a tag that the device's own generation makes, on every byte-map protocol,
// for named and unnamed fields, bits, elements and strings.
TEST(BridgeTagsApply, RawTagsAreTheNamesTagGenerationMakes) {
    // On a protocol that expands fields these make 1 + 8 + 1 + 3 + 1 + 3 process rows and 2 + 1
    // config rows, 20 in all. On a text-addressed one each field is a single row, 8 in all.
    const Json process = Json::array({field("Run", "BOOL", 1), field("Status Word", "BOOL", 8), field("", "INT", 1, "Read", 12),
                                      field("Temps", "REAL", 3), field("Serial", "STRING", 16), field("", "BOOL", 3, "Read", 4)});
    const Json config = Json::array({field("Set Point", "DINT", 2, "Write"), field("", "INT", 1, "Write", 3)});
    for (const char* protocol : {"modbus_tcp", "modbus_rtu", "raw_tcp", "ethernet_ip", "pfeiffer_asi35", "raw_serial",
                                 "ascii_tcp", "opcua"}) {
        Json module = device(protocol, process, config);
        if (std::string(protocol) == "opcua" || std::string(protocol) == "pfeiffer_asi35") {
            // Text-addressed: the offset is a command or node id, and names an unnamed field.
            module["process_bytes"][2]["offset"] = "ns=2;s=Flow";
        }
        // The expected names are taken from tag generation itself, so the test holds the two
        // naming rules together without a copied list: a change to one of them alone fails here.
        std::set<std::string> generated;
        for (const auto& tag : generate_tags_for_module(module, Json::array()).tags)
            generated.insert(tag["name"].get<std::string>());
        Harness h(module);
        // Fills the blank cells so that each row yields a mapping; a row left blank would be
        // missing from the raw tags.
        h.dlg->_auto_fill_unassigned();
        h.dlg->_apply();
        ASSERT_EQ(h.dlg->result(), QDialog::Accepted) << protocol;
        std::set<std::string> raw;
        for (const auto& m : h.dlg->mappings) raw.insert(m["raw_tag"].get<std::string>());
        EXPECT_EQ(raw, generated) << protocol;
        // The set of raw tags would hide two rows with the same name, so the number of mappings is
        // compared as well.
        EXPECT_EQ(h.dlg->mappings.size(), generated.size()) << protocol;
    }
}

}  // namespace
}  // namespace velquor::test
