// The term and action row table: how it shows stored rows without writing them, each write-back
// path with its single `changed`, the pasteable grid, and the browser and raw ST seams.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "core/json_codec.h"
#include "core/json_ref.h"
#include "core/py_text.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_editors.h"
#include "support/json_peer.h"
#include "support/temp_dir.h"
#include "hmi/sequence/sequence_editor_support.h"

namespace velquor {
namespace {

const std::string SEQ_PEER = std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/seq_peer.py";

using test::button;

QString cell(const TermRowTable& t, int row, int col) {
    const QTableWidgetItem* item = t.table()->item(row, col);
    return item ? item->text() : QStringLiteral("<none>");
}

// python3 reads the dumped rows as exactly `expected`, key order included.
void expect_python_reads(const Json& rows, const std::string& expected) {
    test::TempDir dir;
    test::write_text(dir / "rows.json", json_dumps(rows));
    EXPECT_EQ(test::run_python_script(SEQ_PEER, {"same", (dir / "rows.json").string(), expected}), "same");
}

TEST(TermRowTable, TwoNewRowsInConditionModeAsPythonReadsThem) {
    Json rows = Json::array();
    TermRowTable t(rows, "condition");
    QSignalSpy changed(&t, &TermRowTable::changed);
    button(&t, "+ Row")->click();
    button(&t, "+ Row")->click();
    EXPECT_EQ(changed.count(), 2);
    expect_python_reads(rows, R"([{"tag1":"","opr":"=","tag2":"","raw_st":""},)"
                              R"({"tag1":"","opr":"=","tag2":"","raw_st":"","join":"AND"}])");
    EXPECT_EQ(t.table()->rowCount(), 2);
    EXPECT_FALSE(t.join_box(0)->isEnabled());
    EXPECT_EQ(t.join_box(1)->currentText(), "AND");

    // An action table never adds a join.
    Json actions = Json::array();
    TermRowTable a(actions, "action");
    button(&a, "+ Row")->click();
    button(&a, "+ Row")->click();
    EXPECT_FALSE(actions[1].contains("join"));
    EXPECT_EQ(a.table()->columnCount(), 4);
}

TEST(TermRowTable, ShowingRowsWritesNothing) {
    const Json stored = Json::parse(R"([
      {"tag1": "A", "opr": ">", "tag2": "B"},
      {"tag1": "C", "opr": "=>", "tag2": 5, "join": "or"},
      {"tag1": "D", "raw_st": "   ", "join": "xor"},
      "not a row",
      {"tag1": ["x"], "join": ""}])");
    Json rows = stored;
    TermRowTable t(rows, "condition");
    QSignalSpy changed(&t, &TermRowTable::changed);
    struct Shown {
        QString tag1, opr, tag2, join;
        bool opr_enabled;
    };
    const std::vector<Shown> shown{
        {"A", ">", "B", "", true},
        {"C", "<", "", "OR", true},  // an unknown operator shows "<"; a stored "or" shows "OR"
        {"D", "=", "", "AND", false},  // blanks-only raw text disables OPR on load
        {"", "=", "", "AND", true},
        {"", "=", "", "AND", true},
    };
    for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cell(t, i, t.col_tag1()), shown[i].tag1);
        EXPECT_EQ(t.opr_box(i)->currentText(), shown[i].opr);
        EXPECT_EQ(cell(t, i, t.col_tag2()), shown[i].tag2);
        if (i > 0) {
            EXPECT_EQ(t.join_box(i)->currentText(), shown[i].join);
        }
        EXPECT_EQ(t.opr_box(i)->isEnabled(), shown[i].opr_enabled);
    }
    t.refresh();
    EXPECT_EQ(rows, stored);
    EXPECT_EQ(changed.count(), 0);

    // An action row always shows "=" and keeps what it stores.
    Json actions = Json::parse(R"([{"tag1": "Valve", "opr": "<", "tag2": "TRUE"}])");
    TermRowTable a(actions, "action");
    EXPECT_EQ(a.opr_box(0)->count(), 1);
    EXPECT_EQ(a.opr_box(0)->currentText(), "=");
    EXPECT_EQ(actions[0]["opr"], "<");

    // Picking an entry is what writes: the join and the operator of row 1.
    t.join_box(1)->setCurrentText("AND");
    t.opr_box(1)->setCurrentText("<>");
    EXPECT_EQ(rows[1]["join"], "AND");
    EXPECT_EQ(rows[1]["opr"], "<>");
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(rows[3], "not a row");
}

TEST(TermRowTable, CellEditsStoreTextAndRawTextTogglesTheOperator) {
    Json rows = Json::parse(R"([{"tag1": "A", "opr": ">", "tag2": "B", "raw_st": ""}, 7])");
    TermRowTable t(rows, "condition");
    QSignalSpy changed(&t, &TermRowTable::changed);
    t.table()->item(0, t.col_raw())->setText("A AND B");
    EXPECT_EQ(rows[0]["raw_st"], "A AND B");
    EXPECT_FALSE(t.opr_box(0)->isEnabled());
    t.table()->item(0, t.col_raw())->setText("  ");
    EXPECT_EQ(rows[0]["raw_st"], "  ");  // stored as typed
    EXPECT_TRUE(t.opr_box(0)->isEnabled());
    EXPECT_EQ(rows[0]["tag1"], "A");
    EXPECT_EQ(rows[0]["opr"], ">");
    t.table()->item(0, t.col_tag2())->setText(" Level ");
    EXPECT_EQ(rows[0]["tag2"], " Level ");
    EXPECT_EQ(changed.count(), 3);
    // Editing a row that was no map makes it one.
    t.table()->item(1, t.col_tag1())->setText("X");
    EXPECT_EQ(rows[1], Json::parse(R"({"tag1": "X"})"));
    EXPECT_EQ(changed.count(), 4);
}

TEST(TermRowTable, PasteTakesTheFirstLineIntoTheSelectedCell) {
    Json rows = Json::parse(R"([{"tag1": "Old", "opr": "=", "tag2": "Keep", "raw_st": ""},
                                {"tag1": "Below", "opr": "=", "tag2": "", "raw_st": ""}])");
    TermRowTable t(rows, "condition");
    t.show();
    QSignalSpy changed(&t, &TermRowTable::changed);
    t.table()->setCurrentCell(0, t.col_tag1());
    QApplication::clipboard()->setText(QString::fromUtf8("X\u2028Y"));
    QTest::keyClick(t.table(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(rows[0]["tag1"], "X");
    EXPECT_EQ(rows[1]["tag1"], "Below");
    EXPECT_EQ(changed.count(), 1);

    // The boundaries are exactly those of python3's str.splitlines().
    const std::string table = test::run_python_script(SEQ_PEER, {"firstline"});
    int cases = 0;
    for (const std::string_view line : py_splitlines(table)) {
        const Json c = Json::parse(line);
        QApplication::clipboard()->setText(to_qstring(c[0].get<std::string>()));
        t.table()->setCurrentCell(0, t.col_tag2());
        QTest::keyClick(t.table(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(rows[0]["tag2"], c[1]) << line;
        ++cases;
    }
    EXPECT_GT(cases, 10);

    // An empty clipboard empties the cell; a cell that is not editable keeps its text.
    QApplication::clipboard()->clear();
    t.table()->setCurrentCell(0, t.col_tag1());
    QTest::keyClick(t.table(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(rows[0]["tag1"], "");

    PasteableTableWidget plain(1, 2);
    auto* fixed = new QTableWidgetItem("value");
    fixed->setFlags(fixed->flags() & ~Qt::ItemIsEditable);
    plain.setItem(0, 1, fixed);
    plain.setCurrentCell(0, 1);
    QApplication::clipboard()->setText("pasted");
    QTest::keyClick(&plain, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(plain.item(0, 1)->text(), "value");
}

TEST(TermRowTable, BrowserAndRawDialogStoreOnceAndCancelChangesNothing) {
    Json tags = Json::parse(R"([{"name": "Motor_1"}, {"name": "Level"}])");
    Json rows = Json::parse(R"([{"tag1": "A", "opr": "=", "tag2": "Level", "raw_st": ""}])");
    TermRowTable t(rows, "condition", [&tags]() -> const Json& { return tags; }, {},
                   [] { return QStringLiteral("Fill."); });
    QSignalSpy changed(&t, &TermRowTable::changed);
    std::optional<QString> answer = QStringLiteral("Motor_1");
    QString seen_current, seen_prefix;
    t.browse_tag = [&](QWidget*, const Json& offered, const TagBrowserDialog::AddTags&, const QString& current,
                       const QString& prefix) {
        EXPECT_EQ(offered.size(), 2u);
        seen_current = current;
        seen_prefix = prefix;
        return answer;
    };
    t._on_cell_double_clicked(0, t.col_tag2());
    EXPECT_EQ(rows[0]["tag2"], "Motor_1");
    EXPECT_EQ(seen_current, "Level");
    EXPECT_EQ(seen_prefix, "Fill.");
    EXPECT_EQ(changed.count(), 1);
    answer.reset();
    t._on_cell_double_clicked(0, t.col_tag1());
    answer = QString();
    t._on_cell_double_clicked(0, t.col_tag1());
    t._on_cell_double_clicked(0, t.col_opr());
    EXPECT_EQ(rows[0]["tag1"], "A");
    EXPECT_EQ(changed.count(), 1);

    std::optional<QString> raw = QStringLiteral("(A > B)\n  AND C ");
    QString seen_mode, seen_text;
    t.edit_raw_st = [&](QWidget*, const QString& text, const SeqTagSource&, const TagBrowserDialog::AddTags&,
                        const QString& mode) {
        seen_text = text;
        seen_mode = mode;
        return raw;
    };
    t._on_cell_double_clicked(0, t.col_raw());
    EXPECT_EQ(seen_mode, "condition");
    EXPECT_EQ(seen_text, "");
    EXPECT_EQ(rows[0]["raw_st"], "(A > B)\n  AND C ");
    EXPECT_EQ(cell(t, 0, t.col_raw()), "(A > B)\n  AND C ");
    EXPECT_FALSE(t.opr_box(0)->isEnabled());
    EXPECT_EQ(changed.count(), 2);
    raw.reset();
    t._edit_raw_st(0);
    t._edit_raw_st(5);
    EXPECT_EQ(changed.count(), 2);

    // Without tags the browser is not offered at all.
    tags = Json::array();
    bool asked = false;
    t.browse_tag = [&](auto&&...) {
        asked = true;
        return std::optional<QString>("X");
    };
    t._on_cell_double_clicked(0, t.col_tag1());
    EXPECT_FALSE(asked);
}

TEST(TermRowTable, DeleteAndListsThatMoveOrChange) {
    Json step = Json::parse(R"({"terms": [{"tag1": "A"}, {"tag1": "B", "join": "or"}]})");
    TermRowTable t(list_member_locator(fixed_locator(step), "terms"), "condition");
    QSignalSpy changed(&t, &TermRowTable::changed);
    t.table()->setCurrentCell(-1, -1);
    t._delete_row();
    EXPECT_EQ(changed.count(), 0);
    t.table()->setCurrentCell(0, t.col_tag1());
    t._delete_row();
    ASSERT_EQ(step["terms"].size(), 1u);
    EXPECT_EQ(step["terms"][0]["join"], "or");  // kept, shown as the disabled first entry
    EXPECT_FALSE(t.join_box(0)->isEnabled());

    // The step map grows (its members are copied elsewhere) and the table still edits its list.
    for (int i = 0; i < 50; ++i) step["k" + std::to_string(i)] = i;
    t._add_row();
    EXPECT_EQ(step["terms"].size(), 2u);
    // Another list, inside a list of steps that then grows.
    Json sequence = Json::array({step});
    t.set_rows(list_member_locator([&sequence]() -> Json* { return &sequence[0]; }, "terms"));
    EXPECT_EQ(changed.count(), 2);
    for (int i = 0; i < 20; ++i) sequence.push_back(Json::object());
    t._add_row();
    EXPECT_EQ(sequence[0]["terms"].size(), 3u);
    EXPECT_EQ(step["terms"].size(), 2u);
    t.table()->setCurrentCell(0, t.col_tag1());
    for (int i = 0; i < 3; ++i) {
        t.table()->setCurrentCell(0, t.col_tag1());
        t._delete_row();
    }
    EXPECT_TRUE(sequence[0]["terms"].empty());
    EXPECT_EQ(t.table()->rowCount(), 0);
    EXPECT_EQ(changed.count(), 6);

    // The record goes: the table edits nothing and says nothing.
    t.set_rows(JsonLocator([]() -> Json* { return nullptr; }));
    t._add_row();
    EXPECT_EQ(t.table()->rowCount(), 0);
    EXPECT_EQ(changed.count(), 6);
}

// The sequence record above the step gains members (a generator writing its link) while the
// step's action table is open: its next edits land in the step's list, not in freed storage.
TEST(TermRowTable, EditsLandInTheStepAfterTheSequenceRecordGrows) {
    Json sequences = Json::array({Json{{"sequence_id", 1},
                                       {"steps", Json::array({Json{{"step_number", 10}, {"on_activate", Json::array()}},
                                                              Json{{"step_number", 20}, {"on_activate", Json::array()}}})}}});
    const JsonRef seq = JsonRef::of(sequences[0], "sequence_id");
    const JsonRef second = JsonRef::of(sequences[0]["steps"][1], "step_number");
    const JsonLocator step = [&]() -> Json* {
        Json* s = seq.resolve(sequences);
        return s ? second.resolve((*s)["steps"]) : nullptr;
    };
    TermRowTable t(list_member_locator(step, "on_activate"), "action");
    t._add_row();
    const auto steps_storage = [&] { return sequences[0]["steps"].get_ptr<const Json::array_t*>(); };
    const void* before = steps_storage();
    sequences[0]["linked_routine_id"] = 7;
    for (int i = 0; i < 40 && steps_storage() == before; ++i) sequences[0]["extra" + std::to_string(i)] = i;
    // The steps were copied, so an address of the old list would now be freed storage.
    ASSERT_NE(steps_storage(), before);

    t._add_row();
    t.table()->item(1, t.col_tag1())->setText("Motor_Run");
    t._on_opr_changed(1, "=");
    const Json& actions = sequences[0]["steps"][1]["on_activate"];
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1]["tag1"], "Motor_Run");
    EXPECT_TRUE(sequences[0]["steps"][0]["on_activate"].empty());
    EXPECT_EQ(t.table()->rowCount(), 2);

    // The whole list is replaced (a reload): found again by its ids.
    sequences = Json::parse(json_dumps(sequences));
    t._add_row();
    EXPECT_EQ(sequences[0]["steps"][1]["on_activate"].size(), 3u);
}

// A condition row the generator would refuse is tinted with the reason on hover, from the moment
// it shows and as it is edited; action rows are never marked.
TEST(TermRowTable, HalfFilledConditionRowsAreMarked) {
    Json rows = Json::parse(R"([{"tag1": "PumpRun", "opr": "=", "tag2": "", "raw_st": ""},
                                {"tag1": "A", "opr": "=", "tag2": "1", "raw_st": ""}])");
    TermRowTable t(rows, "condition");
    QSignalSpy changed(&t, &TermRowTable::changed);
    const auto tip = [&](int row) { return t.table()->item(row, t.col_tag2())->toolTip(); };
    EXPECT_EQ(tip(0), "the condition row 'PumpRun =' has no tag or value on the right of '='");
    EXPECT_EQ(t.table()->item(0, t.col_tag1())->background().color(), QColor(0xff, 0xd2, 0xd2));
    EXPECT_EQ(tip(1), "");
    t.table()->item(0, t.col_tag2())->setText("TRUE");
    EXPECT_EQ(tip(0), "");
    EXPECT_EQ(t.table()->item(0, t.col_tag1())->background().style(), Qt::NoBrush);
    t.table()->item(1, t.col_tag1())->setText(" ");
    EXPECT_EQ(tip(1), "the condition row '= 1' has no tag on the left");
    // A raw text stands for the row, whatever its other cells hold.
    t.table()->item(1, t.col_raw())->setText("Level > 80.0 // high");
    EXPECT_EQ(tip(1), "");
    EXPECT_EQ(changed.count(), 3);

    Json actions = Json::parse(R"([{"tag1": "", "tag2": ""}])");
    TermRowTable a(actions, "action");
    EXPECT_EQ(a.table()->item(0, a.col_tag2())->toolTip(), "");
}

}  // namespace
}  // namespace velquor
