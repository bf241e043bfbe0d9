// Data transfers inside a whole main window: a delivered value copies through the operator-write
// path to the simulator, and the one-time pass of a connect pushes the cached values.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTableWidget>
#include <QTimer>

#include "comms/drivers/simulator.h"
#include "hmi/main_window/main_window.h"
#include "hmi/main_window/main_window_test_support.h"
#include "hmi/data_dialogs/data_transfer_manager_dialog.h"

namespace velquor::test {
namespace {

using DataTransferWindow = IsolatedSettings;

TEST_F(DataTransferWindow, ADeliveredValueReachesThePartnerThroughTheWritePath) {
    MainWindow w;
    w._project.data_transfers = Json::array({Json{{"transfer_id", 1}, {"tag_a", "A"}, {"tag_b", "B"}, {"direction", "A to B"},
                                          {"trigger_mode", "On Update"}, {"enabled", true}}});
    auto sim = std::make_shared<SimulatorDriver>();
    ASSERT_TRUE(sim->connect());
    w._conn.driver = sim;
    w._tag_io.router->subscribe_tags({}, false);  // the transfers' tags reach the pipeline without a screen
    w._on_tag_received("A", 12);
    EXPECT_EQ(sim->read_tag("B"), Json(12));
    EXPECT_EQ(w._tag_value_cache["B"], Json(12));

    w._tag_value_cache["A"] = 30;
    int hook = 0;
    w._data.run_all_transfers_once_hook = [&] { ++hook; };
    w._data.run_all_transfers_once();
    EXPECT_EQ(sim->read_tag("B"), Json(30));
    EXPECT_EQ(hook, 1);
    w._conn.on_disconnect();
}

// Runs `while_open` on the manager the action opens, then closes it.
void with_manager(MainWindow& w, const std::function<void(DataTransferManagerDialog&)>& while_open) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<DataTransferManagerDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        seen = true;
        while_open(*dlg);
        dlg->accept();
    });
    ASSERT_TRUE(w._shell.act_data_transfers->isEnabled());
    w._shell.act_data_transfers->trigger();
    EXPECT_TRUE(seen) << "the action opens the manager";
}

TEST_F(DataTransferWindow, TheManagerEditsTheLiveListAndMarksOnlyRealEdits) {
    MainWindow w;
    w._project.data_transfers = Json::array({Json{{"transfer_id", 1}, {"name", "Copy"}, {"tag_a", "A"}, {"tag_b", "B"},
                                          {"direction", "A to B"}, {"trigger_mode", "On Update"},
                                          {"trigger_tag", ""}, {"enabled", true}}});
    auto sim = std::make_shared<SimulatorDriver>();
    ASSERT_TRUE(sim->connect());
    w._conn.driver = sim;
    w._tag_io.router->subscribe_tags({}, false);
    w._on_tag_received("A", 1);  // the copying has read the list once
    ASSERT_EQ(sim->read_tag("B"), Json(1));

    with_manager(w, [](DataTransferManagerDialog&) {});
    EXPECT_FALSE(w._unsaved) << "opening and closing is no edit";

    with_manager(w, [&](DataTransferManagerDialog& dlg) {
        EXPECT_EQ(&dlg._transfers, &w._project.data_transfers) << "the dialog edits the very list";
        // Same length, new partner: the copying must see it while the dialog is open.
        dlg._table->item(0, DataTransferManagerDialog::_COL_TAG_B)->setText("C");
        w._on_tag_received("A", 5);
        EXPECT_EQ(sim->read_tag("C"), Json(5));
        EXPECT_EQ(sim->read_tag("B"), Json(1));
    });
    EXPECT_TRUE(w._unsaved);
    w._on_tag_received("A", 6);
    EXPECT_EQ(sim->read_tag("C"), Json(6)) << "the edit holds after the dialog closes";
    EXPECT_EQ(sim->read_tag("B"), Json(1));
    w._conn.on_disconnect();
}

}  // namespace
}  // namespace velquor::test
