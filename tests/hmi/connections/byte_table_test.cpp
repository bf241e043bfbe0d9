// The byte-map table: rows from records and back, the hidden bridge mappings riding on the Name
// cell, the Register Kind column switch, row removal and the tag-name completer.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QStringListModel>

#include "hmi/connections/device_io_dialog_byte_table.h"
#include "hmi/qt_text.h"

namespace velquor::test {
namespace {

// The cast is unchecked and cellWidget gives null for a plain text cell, so col has to be a combo
// column (3, 4 or 5) of an existing row.
QString combo_at(const ByteTable& t, int row, int col) {
    return static_cast<QComboBox*>(t.cellWidget(row, col))->currentText();
}

// For text columns only: item() gives null where a cell holds no item, and the result is used
// without a check.
void set_cell(ByteTable& t, int row, int col, const QString& text) { t.item(row, col)->setText(text); }

TEST(ByteTable, NewRowDefaultsAndHeaders) {
    ByteTable t;
    EXPECT_EQ(t.columnCount(), 7);
    EXPECT_EQ(t.horizontalHeaderItem(4)->text(), "Register Kind");
    // An empty table has to give an empty array. A null Json would compare unequal here.
    EXPECT_EQ(t.to_fields(), Json::array());
    t.add_row();
    EXPECT_EQ(t.item(0, 0)->text(), "");
    EXPECT_EQ(t.item(0, 1)->text(), "0");
    EXPECT_EQ(combo_at(t, 0, 3), "INT");
    EXPECT_EQ(combo_at(t, 0, 4), "Holding Register");
    EXPECT_EQ(combo_at(t, 0, 5), "Read");
    EXPECT_EQ(t.to_fields(), Json::array());  // nameless rows are not saved
    // A name is what gets a row collected. It is trimmed on the way out, so "  Level " is saved as
    // "Level".
    set_cell(t, 0, 0, "  Level ");
    EXPECT_EQ(t.to_fields(), Json::parse(R"([{"name":"Level","offset":0,"length":1,"data_type":"INT",
        "register_kind":"Holding Register","direction":"Read","description":"","mapped_tag":"",
        "bit_mapped_tags":{},"array_mapped_tags":{},"assign_direction":"","bit_assign_direction":{},
        "array_assign_direction":{}}])"));
}

// An offset is saved as a number when its trimmed text is a plain decimal integer, and as text
// otherwise, because some devices are addressed by name. A length is always a number and at least
// 1.
TEST(ByteTable, OffsetsAndLengthsAsCollected) {
    struct Case {
        QString offset, length;
        Json want_offset;
        int want_length;
    };
    // Traced through: " 12 " becomes the number 12, while "0x10" stays a string. Lengths "0" and
    // "-5" are raised to 1, and "2.5", "word" and the empty text, which are not integers, give 1
    // too.
    const std::vector<Case> cases{
        {"12", "16", 12, 16},      {" 12 ", "0", 12, 1},     {"-3", "-5", -3, 1},
        {"0x10", "2.5", "0x10", 1}, {"LE", "word", "LE", 1}, {"ns=2;s=MyTag", "", "ns=2;s=MyTag", 1},
        {"", "3", "", 3},
    };
    ByteTable t;
    for (const Case& c : cases) {
        // The name matters: a nameless row would be skipped, and fields[i] would no longer line up
        // with cases[i].
        t.add_row(Json{{"name", "F"}});
        const int r = t.rowCount() - 1;
        set_cell(t, r, 1, c.offset);
        set_cell(t, r, 2, c.length);
    }
    const Json fields = t.to_fields();
    ASSERT_EQ(fields.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(fields[i]["offset"], cases[i].want_offset) << i;
        EXPECT_EQ(fields[i]["length"], cases[i].want_length) << i;
    }
}

TEST(ByteTable, StoredChoicesAndOlderRows) {
    ByteTable t;
    // The first row has no register_kind, the second has one that disagrees with its type, and the
    // third holds choices the combos do not offer plus an offset stored as text.
    t.load_fields(Json::parse(R"([
        {"name":"Status","data_type":"BOOL","length":16},
        {"name":"Kind","data_type":"BOOL","register_kind":"Input Register"},
        {"name":"Odd","data_type":"WORD","direction":"Sideways","register_kind":"Nowhere","offset":"12"}])"));
    EXPECT_EQ(combo_at(t, 0, 4), "Coil");  // older row: the space its type lived in
    EXPECT_EQ(combo_at(t, 1, 4), "Input Register");
    const Json f = t.to_fields();
    // An unknown stored type ends as BOOL, not as the INT of a row without a type. The unknown
    // register kind then comes out as Coil, the kind that goes with BOOL.
    EXPECT_EQ(f[2]["data_type"], "BOOL");
    EXPECT_EQ(f[2]["direction"], "Read");
    EXPECT_EQ(f[2]["register_kind"], "Coil");
    EXPECT_EQ(f[2]["offset"], 12);
}

TEST(ByteTable, HiddenMappingsFollowTheirRows) {
    ByteTable t;
    t.load_fields(Json::parse(R"([
        {"name":"A","mapped_tag":" Bridge_A ","assign_direction":"Output","bit_mapped_tags":{"0":"A0"}},
        {"name":"","mapped_tag":"lost"},
        {"name":"C","array_mapped_tags":{"1":"C1"},"array_assign_direction":{"1":"Input"}},
        {"name":"D"}])"));
    Json f = t.to_fields();
    // Four rows give three records. The blank row is dropped together with its mapped tag, so
    // table rows and list positions differ from there on.
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0]["mapped_tag"], "Bridge_A");
    EXPECT_EQ(f[0]["assign_direction"], "Output");
    EXPECT_EQ(f[0]["bit_mapped_tags"], (Json{{"0", "A0"}}));
    EXPECT_EQ(f[1]["array_assign_direction"], (Json{{"1", "Input"}}));

    // Position 1 of the collected list is row 2 (the blank row is skipped).
    t.set_mapped_tag(2, "Bridge_C");
    t.set_bit_assign_direction(2, Json{{"3", "Output"}});
    // The table has rows 0 to 3, so this call must do nothing: neither crash nor add a row.
    t.set_mapped_tag(99, "nowhere");
    set_cell(t, 2, 6, "renamed cells keep their data");
    f = t.to_fields();
    EXPECT_EQ(f[1]["mapped_tag"], "Bridge_C");
    EXPECT_EQ(f[1]["bit_assign_direction"], (Json{{"3", "Output"}}));

    // Removing rows 1 and 3 keeps A and C with their own data.
    t.selectionModel()->select(t.model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    t.selectionModel()->select(t.model()->index(3, 2), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    t.remove_selected();
    ASSERT_EQ(t.rowCount(), 2);
    f = t.to_fields();
    EXPECT_EQ(f[0]["name"], "A");
    EXPECT_EQ(f[0]["bit_mapped_tags"], (Json{{"0", "A0"}}));
    EXPECT_EQ(f[1]["name"], "C");
    EXPECT_EQ(f[1]["mapped_tag"], "Bridge_C");
}

TEST(ByteTable, ReloadingFewerRowsLeavesNothingOfTheLastDevice) {
    ByteTable t;
    t.load_fields(Json::parse(R"([{"name":"A","mapped_tag":"M","data_type":"BOOL","array_mapped_tags":{"0":"X"}},
        {"name":"B","direction":"Write"},{"name":"C"}])"));
    // The switch belongs to the table and not to its rows, so it has to outlast the reload below,
    // where the new row 1 still gets a disabled combo.
    t.set_register_kind_enabled(false);
    t.item(0, 6)->setText("typed");
    t.load_fields(Json::parse(R"([{"name":"P"},{"name":"Q","register_kind":"Coil"}])"));
    EXPECT_EQ(t.rowCount(), 2);
    EXPECT_FALSE(t.cellWidget(1, 4)->isEnabled());
    const Json f = t.to_fields();
    // Row 0 held a mapped tag, an array mapping, BOOL and typed text before the reload. Comparing
    // the whole record shows that none of it is left behind.
    EXPECT_EQ(f[0], Json::parse(R"({"name":"P","offset":0,"length":1,"data_type":"INT",
        "register_kind":"Holding Register","direction":"Read","description":"","mapped_tag":"",
        "bit_mapped_tags":{},"array_mapped_tags":{},"assign_direction":"","bit_assign_direction":{},
        "array_assign_direction":{}})"));
    EXPECT_EQ(f[1]["register_kind"], "Coil");
    EXPECT_EQ(f[1]["direction"], "Read");
    t.load_fields(Json::array());
    EXPECT_EQ(t.rowCount(), 0);
}

TEST(ByteTable, RegisterKindSwitchKeepsValues) {
    ByteTable t;
    t.add_row(Json{{"name", "A"}, {"register_kind", "Input Register"}});
    t.set_register_kind_enabled(false);
    // Added while the switch is off, so this row has to start disabled, just as the existing row
    // was disabled by the call.
    t.add_row(Json{{"name", "B"}, {"data_type", "INT"}});
    EXPECT_FALSE(t.cellWidget(0, 4)->isEnabled());
    EXPECT_FALSE(t.cellWidget(1, 4)->isEnabled());
    const Json f = t.to_fields();
    // A disabled combo is still read when collecting, so switching the column off loses no stored
    // kind.
    EXPECT_EQ(f[0]["register_kind"], "Input Register");
    EXPECT_EQ(f[1]["register_kind"], "Holding Register");
    t.set_register_kind_enabled(true);
    EXPECT_TRUE(t.cellWidget(1, 4)->isEnabled());
}

TEST(ByteTable, CompleterOffersContainedNamesAndKeepsAnyText) {
    MappedTagCompleterDelegate d({"TEMP_1", "Pump_Run", "Tank_Temp"});
    QStandardItemModel model(1, 1);
    QWidget parent;
    QWidget* editor = d.createEditor(&parent, {}, model.index(0, 0));
    auto* edit = qobject_cast<QLineEdit*>(editor);
    ASSERT_TRUE(edit);
    QCompleter* c = edit->completer();
    // Matching ignores case and looks anywhere in the name: "temp" finds TEMP_1 at its start and
    // Tank_Temp at its end, but not Pump_Run.
    c->setCompletionPrefix("temp");
    QStringList offered;
    // setCurrentRow returns false once i is past the last match, which ends the loop.
    for (int i = 0; c->setCurrentRow(i); ++i) offered << c->currentCompletion();
    EXPECT_EQ(offered, (QStringList{"TEMP_1", "Tank_Temp"}));
    edit->setText("  Pump_Run ");
    d.setModelData(edit, &model, model.index(0, 0));
    EXPECT_EQ(model.index(0, 0).data().toString(), "Pump_Run");
    // This name is not among the completer's entries and is stored all the same: the list suggests
    // and does not restrict.
    edit->setText("Brand_New");
    d.setModelData(edit, &model, model.index(0, 0));
    EXPECT_EQ(model.index(0, 0).data().toString(), "Brand_New");
}

}  // namespace
}  // namespace velquor::test
