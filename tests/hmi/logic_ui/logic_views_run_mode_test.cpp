// Logic Diagnosis and the routine live view in the real main window: a real engine scanning a
// small project in Run mode feeds the diagnosis window through the logic tick, and the routine
// view it opens is freed when it finishes.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "logic/logic_test_support.h"
#include "hmi/logic_ui/logic_diagnosis_dialog.h"
#include "hmi/logic_ui/routine_live_view_dialog.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/run_mode_test_support.h"

namespace velquor::test {
namespace {

using logic::testing::routine;

// The shown value of a variable, none while the table has no row of that name.
std::optional<std::string> shown(const QTableWidget* t, const std::string& name, int value_column = 1) {
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->item(r, 0) && to_std(t->item(r, 0)->text()) == name)
            return t->item(r, value_column) ? to_std(t->item(r, value_column)->text()) : std::string();
    return std::nullopt;
}

int shown_int(const QTableWidget* t, const std::string& name) {
    const auto v = shown(t, name);
    return v && !v->empty() ? std::stoi(*v) : -1;
}

struct LogicDiagnosisInRunMode : RunWindow {
    void SetUp() override {
        IsolatedSettings::SetUp();
        make_window();
        use_fake_prompter();
        w->_project.tags = Json::array({{{"name", "Level"}, {"data_type", "REAL"}, {"internal", true}}});
        w->_reload_tag_panel();
        w->_project.logic_udt_defs = Json::array({logic::testing::udt(
            "PumpData", "TYPE PumpData : STRUCT Speed : REAL; Running : BOOL; Name : STRING; END_STRUCT END_TYPE")});
        w->_project.logic_function_blocks = Json::array({logic::testing::fb(
            "Doubler", "FUNCTION_BLOCK Doubler\nVAR_INPUT X : INT; END_VAR\nVAR_OUTPUT Y : INT; END_VAR\nY := X * 2;\n"
                       "END_FUNCTION_BLOCK")});
        w->_project.logic_routines = Json::array({routine(
            "Main",
            "VAR_INPUT Lvl : REAL; END_VAR\n"
            "VAR T1 : TON; Counts : ARRAY[1..12] OF INT; P : PumpData; D : Doubler; N : DINT; Zero : INT; Q : INT; END_VAR\n"
            "N := N + 1;\nP.Speed := 12.5; P.Running := TRUE; P.Name := 'P1';\nD(X := 3);\nQ := 10 / Zero;\n",
            true, Json{{"Lvl", "Level"}})});
        w->_project.logic_scan_ms = 20;
    }
};

TEST_F(LogicDiagnosisInRunMode, TheOverlayButtonOpensTheWindowAndItFollowsTheScans) {
    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(w->_shell.btn_logic_diag->isEnabled());
    w->_shell.btn_logic_diag->click();
    auto* dlg = qobject_cast<LogicDiagnosisDialog*>(w->_items._logic_diagnosis.data());
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown_int(dlg->_table, "N") >= 2; }, 5000));
    EXPECT_EQ(shown(dlg->_table, "T1"), "TON(Q=FALSE, ET=0)") << "the timer's private state stays hidden";
    EXPECT_EQ(shown(dlg->_table, "Counts"), "[0, 0, 0, 0, 0, 0, 0, 0, \u2026 (12 total)]");
    EXPECT_EQ(shown(dlg->_table, "P"), "{Speed=12.5, Running=TRUE, Name=P1}");
    EXPECT_EQ(shown(dlg->_table, "D"), "UserFbInstance()");
    const std::string status = to_std(dlg->_lbl_status->text());
    EXPECT_TRUE(status.starts_with("Last scan: ")) << status;
    EXPECT_NE(status.find("  \u2014  [Main] line 6: Division by zero"), std::string::npos) << status;
    EXPECT_EQ(to_std(dlg->_lbl_status->styleSheet()), "color:#cc2222;");

    // It follows the scans, and the filter holds while they go on.
    const int n = shown_int(dlg->_table, "N");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown_int(dlg->_table, "N") > n; }, 5000));
    dlg->_filter->setText("t1");
    QTest::qWait(60);
    ASSERT_EQ(dlg->_table->rowCount(), 1);
    EXPECT_EQ(to_std(dlg->_table->item(0, 0)->text()), "T1");

    // Asked again it is raised, not doubled; the window it opens raises its own view too.
    w->_shell.btn_logic_diag->click();
    EXPECT_EQ(w->_items._logic_diagnosis.data(), dlg);
    ASSERT_NE(dlg->_combo_routine, nullptr);
    for (QPushButton* b : dlg->findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf8("View Routine\u2026")) {
            b->click();
            b->click();
        }
    ASSERT_EQ(w->_items._routine_views.size(), 1u);
    QPointer<RoutineLiveViewDialog> view = qobject_cast<RoutineLiveViewDialog*>(w->_items._routine_views.windows()[0]);
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(shown(view->_table, "Lvl", 1), "Level");
    w->_tag_value_cache["Level"] = 42.5;
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(view->_table, "Lvl", 2) == "42.5"; }, 3000));

    // Finished: the view is freed (its timer with it) and forgotten; the next request builds anew.
    view->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
    EXPECT_TRUE(w->_items._routine_views.empty());
    dlg->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w->_items._logic_diagnosis.isNull());
}

TEST_F(LogicDiagnosisInRunMode, BeforeTheFirstScanAndWithTheEngineOffNoErrorsShow) {
    // Edit mode: no engine has been loaded yet.
    w->_shell.act_view_logic_diag->trigger();
    auto* dlg = qobject_cast<LogicDiagnosisDialog*>(w->_items._logic_diagnosis.data());
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->_table->rowCount(), 0);
    EXPECT_EQ(to_std(dlg->_lbl_status->text()), "Last scan: 0.0 ms  \u2014  no errors");
    EXPECT_EQ(to_std(dlg->_lbl_status->styleSheet()), "color:#1a8a4a;");
    dlg->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Engine switched off: the bound variables with their tags' cached values, and no errors.
    w->_project.logic_engine_enabled = false;
    w->_shell.act_edit->setChecked(true);
    w->_tag_value_cache["Level"] = 7;
    w->_shell.act_view_logic_diag->trigger();
    dlg = qobject_cast<LogicDiagnosisDialog*>(w->_items._logic_diagnosis.data());
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(dlg->_table, "Lvl") == "7"; }, 3000));
    EXPECT_EQ(dlg->_table->rowCount(), 1);
    EXPECT_EQ(to_std(dlg->_lbl_status->text()), "Last scan: 0.0 ms  \u2014  no errors");
    EXPECT_EQ(to_std(dlg->_lbl_status->styleSheet()), "color:#1a8a4a;");
}

}  // namespace
}  // namespace velquor::test
