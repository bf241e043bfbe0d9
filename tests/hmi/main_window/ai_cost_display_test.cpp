// The main window's AI cost button and its "AI credits" window follow the AI cost ledger; the
// AI Assistant sits in the right pane on the window's canvas.
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <thread>

#include "hmi/ai/ai_account_panel.h"
#include "hmi/ai/ai_assistant_panel.h"
#include "builder/ai/ai_test_support.h"
#include "builder/ai/ai_usage.h"
#include "main_window_test_support.h"
#include "support/temp_dir.h"

using namespace velquor;
using Peer = velquor::test::MessagesApiPeer;

namespace {

struct AiCostDisplay : test::IsolatedSettings {
    test::AiEnvVar gateway{"VELQUOR_AI_URL"}, key{"ANTHROPIC_API_KEY"};
    void TearDown() override {
        wait_for_account_calls();
        QApplication::processEvents();
        test::IsolatedSettings::TearDown();
    }
};

TEST_F(AiCostDisplay, TheButtonFollowsTheLedgerAndOpensTheRunList) {
    test::TempDir folder;
    const std::string file = (folder / "plant.hmi").string();
    MainWindow w;
    EXPECT_TRUE(w._shell.btn_ai_cost->isEnabled());
    EXPECT_EQ(w._shell.btn_ai_cost->text(), QString::fromUtf8("AI credits used: \u2014"));
    EXPECT_EQ(w._shell.btn_ai_cost->toolTip(), "No AI used on this project yet.");

    w.set_current_file(file);
    // Booked on a worker thread, as a chat request is: the button changes on the GUI thread.
    std::thread booking([] { ai_usage::LEDGER.record_call("AI Assistant", ai_client::MODEL, Peer::usage(1000, 200)); });
    booking.join();
    QApplication::processEvents();
    const Json s = ai_usage::LEDGER.summary();
    const std::string cost = ai_usage::fmt_credits(s["total_usd"], false);
    EXPECT_EQ(w._shell.btn_ai_cost->text(), QString::fromUtf8("AI credits used  run ") + to_qstring(cost) +
                                          QString::fromUtf8("  \u00b7  project ") + to_qstring(cost));
    const QStringList tip = w._shell.btn_ai_cost->toolTip().split('\n');
    ASSERT_EQ(tip.size(), 3);
    EXPECT_EQ(tip[0], to_qstring("AI credits used on this project (estimates): " + ai_usage::fmt_credits(s["total_usd"]) +
                                 " in 1 run(s), 1 AI calls."));
    EXPECT_TRUE(tip[1].startsWith(to_qstring("Current run: AI Assistant, " + std::string(ai_client::MODEL) + ", started ")));
    EXPECT_EQ(tip[2], "Click for the list of runs, your AI credit balance and Buy AI credits.");

    key.set("sk-ant-dev");  // the account box then asks no gateway
    QString title, account_text, totals;
    QSize size;
    int rows = -1;
    QString feature, credits;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        title = dlg->windowTitle();
        size = dlg->size();
        if (auto* account = dlg->findChild<AIAccountPanel*>()) account_text = account->lbl_balance->text();
        for (auto* l : dlg->findChildren<QLabel*>())
            if (l->text().startsWith("<b>Used on this project")) totals = l->text();
        if (auto* table = dlg->findChild<QTableWidget*>("aiRuns")) {
            rows = table->rowCount();
            if (rows > 0) {
                feature = table->item(0, 2)->text();
                credits = table->item(0, 5)->text();
            }
        }
        dlg->reject();
    });
    w._shell.btn_ai_cost->click();
    EXPECT_EQ(title, "AI credits");
    EXPECT_EQ(size, QSize(820, 520));
    EXPECT_TRUE(account_text.contains("developer Anthropic API key"));
    EXPECT_TRUE(totals.endsWith(to_qstring("stored in " + ai_usage::ledger_path(file) + "</span>")));
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(feature, "AI Assistant");
    EXPECT_EQ(credits, to_qstring(cost));

    // Another project: its own figures, without a click.
    w.set_current_file((folder / "other.hmi").string());
    QApplication::processEvents();
    EXPECT_EQ(w._shell.btn_ai_cost->text(), QString::fromUtf8("AI credits used: \u2014"));
    w.set_current_file(std::nullopt);
}

TEST_F(AiCostDisplay, TheAssistantWorksOnTheWindowsCanvasInEditModeOnly) {
    MainWindow w;
    auto* panel = qobject_cast<AIAssistantPanel*>(w._ai_panel);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->canvas(), w._canvas);
    EXPECT_TRUE(panel->isHidden());
    ASSERT_TRUE(w._shell.act_ai_panel->isEnabled());
    w._shell.act_ai_panel->setChecked(true);
    EXPECT_FALSE(panel->isHidden());
    w._shell.act_ai_panel->setChecked(false);
    EXPECT_TRUE(panel->isHidden());
}

}  // namespace
