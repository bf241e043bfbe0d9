// Logic Diagnosis on its own: the status line, the name filter over the snapshot, a refresh that
// repaints only the cells that changed, the selector rows and the records their View buttons send.
#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "hmi/logic_ui/logic_diagnosis_dialog.h"
#include "hmi/qt_text.h"
#include "logic_editor_test_support.h"

namespace velquor::test {
namespace {

QPushButton* diagnosis_button(QWidget* dlg, const QString& text) {
    for (QPushButton* b : dlg->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

TEST(LogicDiagnosis, StatusLineReadsScanTimeAndErrors) {
    const std::string green = "color:#1a8a4a;", red = "color:#cc2222;";
    struct Case {
        double scan_ms;
        Json errors;
        std::string text, style;
    };
    const Case cases[] = {
        {0.0, Json::object(), "Last scan: 0.0 ms  \u2014  no errors", green},
        {0.0, Json(), "Last scan: 0.0 ms  \u2014  no errors", green},
        {0.43, Json{{"_runtime", "Line 3: div by zero"}, {"Pump", "unknown tag X"}},
         "Last scan: 0.4 ms  \u2014  Line 3: div by zero; Pump: unknown tag X", red},
        // Map order, not name order; every "_" key shows its message alone.
        {12.25, Json{{"Zed", "bad"}, {"_startup", "s"}, {"_shutdown", "d"}, {"Alpha", "worse"}},
         "Last scan: 12.2 ms  \u2014  Zed: bad; s; d; Alpha: worse", red},
        {1234.56, Json{{"Fill", 7}}, "Last scan: 1234.6 ms  \u2014  Fill: 7", red},
        // A name with a hidden character, in the key or the text, shows escaped: the rest of the
        // line is never drawn mirrored.
        {1.0, Json{{"Mo\ufe0fdes", "line 2: Unknown variable 'Udt\u202eXY'"}},
         "Last scan: 1.0 ms  \u2014  Mo\\ufe0fdes: line 2: Unknown variable 'Udt\\u202eXY'", red},
    };
    LogicDiagnosisDialog dlg(Json::object(), 0.0, Json::object());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dlg.refresh(Json::object(), c.scan_ms, c.errors);
        EXPECT_EQ(to_std(dlg._lbl_status->text()), c.text);
        EXPECT_EQ(to_std(dlg._lbl_status->styleSheet()), c.style);
        EXPECT_TRUE(dlg._lbl_status->wordWrap());
    }
}

TEST(LogicDiagnosis, FilterKeepsSnapshotOrderAndMatchesLowerCaseNames) {
    const Json snap{{"Valve1", true}, {"PumpMotor", 1.5}, {"Motor1_Run", false}, {"Tank motor", 3}};
    LogicDiagnosisDialog dlg(snap, 0.0, Json::object());
    EXPECT_EQ(dlg.windowTitle(), "Logic Diagnosis");
    EXPECT_EQ(column(dlg._table, 0), (std::vector<std::string>{"Valve1", "PumpMotor", "Motor1_Run", "Tank motor"}));
    EXPECT_EQ(column(dlg._table, 1), (std::vector<std::string>{"TRUE", "1.5", "FALSE", "3"}));
    struct Case {
        const char* filter;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"mot", {"PumpMotor", "Motor1_Run", "Tank motor"}},
        {"MoT", {"PumpMotor", "Motor1_Run", "Tank motor"}},
        {" mot", {"Tank motor"}},
        {"true", {}},  // values are never searched
        {"", {"Valve1", "PumpMotor", "Motor1_Run", "Tank motor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        dlg._filter->setText(c.filter);
        EXPECT_EQ(column(dlg._table, 0), c.names);
    }
    // The filter holds across refreshes, and typing refilters the last snapshot at once.
    dlg._filter->setText("mot");
    dlg.refresh(Json{{"Valve1", false}, {"Motor2", 7}}, 0.1, Json::object());
    EXPECT_EQ(column(dlg._table, 0), (std::vector<std::string>{"Motor2"}));
    dlg._filter->setText("valve");
    EXPECT_EQ(column(dlg._table, 0), (std::vector<std::string>{"Valve1"}));
    EXPECT_EQ(column(dlg._table, 1), (std::vector<std::string>{"FALSE"}));
}

TEST(LogicDiagnosis, TheDocumentedFilterWithALeadingSpaceDropsEveryRow) {
    LogicDiagnosisDialog dlg(Json{{"Motor1_Run", true}, {"PumpMotor", 1}, {"Valve1", 0}}, 0.0, Json::object());
    dlg._filter->setText(" mot");
    EXPECT_EQ(dlg._table->rowCount(), 0);
}

TEST(LogicDiagnosis, RefreshRepaintsOnlyChangedCellsAndEndsAsAFreshTable) {
    const Json first{{"A", 1}, {"B", true}, {"C", 2.5}, {"D", "x"}};
    LogicDiagnosisDialog dlg(first, 0.1, Json::object());
    int changed_cells = 0;
    QObject::connect(dlg._table->model(), &QAbstractItemModel::dataChanged, &dlg,
                     [&](const QModelIndex& tl, const QModelIndex& br) {
                         changed_cells += (br.row() - tl.row() + 1) * (br.column() - tl.column() + 1);
                     });
    const QTableWidgetItem* kept = dlg._table->item(0, 1);

    dlg.refresh(first, 0.2, Json::object());
    EXPECT_EQ(changed_cells, 0) << "the same values repaint nothing";

    dlg.refresh(Json{{"A", 2}, {"B", true}, {"C", 2.5}, {"D", "x"}}, 0.3, Json::object());
    EXPECT_EQ(changed_cells, 1);
    EXPECT_EQ(dlg._table->item(0, 1), kept) << "the cell is updated, not replaced";

    // Rows that shrink, grow and shift end exactly as a window opened on that snapshot shows them.
    for (const Json& next : {Json{{"B", false}}, Json{{"Q", Json::array({1, 2})}, {"A", 2}, {"B", false}, {"Z", nullptr}},
                             Json::object(), first}) {
        SCOPED_TRACE(next.dump());
        dlg.refresh(next, 0.0, Json::object());
        LogicDiagnosisDialog fresh(next, 0.0, Json::object());
        EXPECT_EQ(column(dlg._table, 0), column(fresh._table, 0));
        EXPECT_EQ(column(dlg._table, 1), column(fresh._table, 1));
    }
}

TEST(LogicDiagnosis, EveryKindOfValueIsShownAndNoneStopsTheRefresh) {
    const Json snap{{"none", nullptr},
                    {"nan", std::numeric_limits<double>::quiet_NaN()},
                    {"tiny", 0.00015},
                    {"big", -9223372036854775807LL},
                    {"u", 18446744073709551615ULL},
                    {"arr", Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9})},
                    {"udt", {{"Speed", 12.5}, {"Running", true}, {"Name", "P1"}}},
                    {"timer", "TON(Q=FALSE, ET=0)"}};
    LogicDiagnosisDialog dlg(Json::object(), 0.0, Json::object());
    ASSERT_NO_THROW(dlg.refresh(snap, 0.0, Json::object()));
    EXPECT_EQ(column(dlg._table, 1),
              (std::vector<std::string>{"None", "nan", "1.500e-04", "-9223372036854775807", "18446744073709551615",
                                        "[1, 2, 3, 4, 5, 6, 7, 8, \u2026 (9 total)]", "{Speed=12.5, Running=TRUE, Name=P1}",
                                        "TON(Q=FALSE, ET=0)"}));
    // A snapshot that is no map shows an empty table.
    ASSERT_NO_THROW(dlg.refresh(Json::array({1, 2}), 0.0, Json::object()));
    EXPECT_EQ(dlg._table->rowCount(), 0);
}

TEST(LogicDiagnosis, SelectorRowsAppearOnlyForListsThatHaveRecords) {
    const Json routines = Json::array({{{"routine_id", 4}, {"name", "Main"}}, {{"routine_id", 9}}});
    const Json sequences = Json::array();
    LogicDiagnosisDialog dlg(Json::object(), 0.0, Json::object(), &sequences, &routines, nullptr);
    EXPECT_EQ(dlg._combo_seq, nullptr);
    EXPECT_EQ(dlg._combo_ladder, nullptr);
    ASSERT_NE(dlg._combo_routine, nullptr);
    ASSERT_EQ(dlg._combo_routine->count(), 2);
    EXPECT_EQ(dlg._combo_routine->itemText(0), "Main");
    EXPECT_EQ(dlg._combo_routine->itemText(1), "") << "a record without a name";
    EXPECT_EQ(diagnosis_button(&dlg, QString::fromUtf8("View Sequence\u2026")), nullptr);
    EXPECT_EQ(diagnosis_button(&dlg, QString::fromUtf8("View Ladder\u2026")), nullptr);
    ASSERT_NE(diagnosis_button(&dlg, QString::fromUtf8("View Routine\u2026")), nullptr);
    std::vector<std::string> labels;
    for (const QLabel* l : dlg.findChildren<QLabel*>())
        if (l != dlg._lbl_status) labels.push_back(to_std(l->text()));
    EXPECT_EQ(labels, (std::vector<std::string>{"Routine:", "Filter:"}));

    LogicDiagnosisDialog bare(Json::object(), 0.0, Json::object());
    EXPECT_EQ(bare.findChildren<QComboBox*>().size(), 0);
    EXPECT_EQ(bare.findChildren<QPushButton*>().size(), 0);
}

TEST(LogicDiagnosis, ViewButtonsSendTheProjectsRecordOfTheSelectedId) {
    Json sequences = Json::array({{{"sequence_id", 1}, {"name", "Fill"}}, {{"sequence_id", 2}, {"name", "Drain"}}});
    Json routines = Json::array({{{"name", "NoId A"}}, {{"routine_id", 3}, {"name", "R3"}}, {{"name", "NoId B"}}});
    Json ladders = Json::array({{{"ladder_id", "L1"}, {"name", "Press"}}});
    LogicDiagnosisDialog dlg(Json::object(), 0.0, Json::object(), &sequences, &routines, &ladders);
    std::vector<std::string> sent;
    QObject::connect(&dlg, &LogicDiagnosisWindow::view_sequence_requested, &dlg,
                     [&](const Json& r) { sent.push_back("seq " + r.dump()); });
    QObject::connect(&dlg, &LogicDiagnosisWindow::view_routine_requested, &dlg,
                     [&](const Json& r) { sent.push_back("routine " + r.dump()); });
    QObject::connect(&dlg, &LogicDiagnosisWindow::view_ladder_requested, &dlg,
                     [&](const Json& r) { sent.push_back("ladder " + r.dump()); });
    const auto press = [&](const char* text) {
        sent.clear();
        diagnosis_button(&dlg, QString::fromUtf8(text))->click();
        return sent;
    };
    using V = std::vector<std::string>;

    dlg._combo_seq->setCurrentIndex(1);
    sequences[1]["name"] = "Drain renamed";  // the project's record now, not the one at opening
    EXPECT_EQ(press("View Sequence\u2026"), V{"seq " + sequences[1].dump()});

    dlg._combo_routine->setCurrentIndex(2);  // no id: the first record that lacks one too
    EXPECT_EQ(press("View Routine\u2026"), V{"routine " + routines[0].dump()});
    dlg._combo_routine->setCurrentIndex(1);
    EXPECT_EQ(press("View Routine\u2026"), V{"routine " + routines[1].dump()});
    routines.erase(1);  // deleted from the project since the window opened
    EXPECT_EQ(press("View Routine\u2026"), V{});

    EXPECT_EQ(press("View Ladder\u2026"), V{"ladder " + ladders[0].dump()});
    dlg._combo_ladder->setCurrentIndex(-1);
    EXPECT_EQ(press("View Ladder\u2026"), V{});
}

}  // namespace
}  // namespace velquor::test
