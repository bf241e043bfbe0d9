// Data transfers inside a whole main window: a delivered value copies through the operator-write
// path to the simulator, and the one-time pass of a connect pushes the cached values.
#include <gtest/gtest.h>

#include "hmi/comms/simulator.h"
#include "hmi/main_window/main_window.h"
#include "hmi/main_window/main_window_test_support.h"

namespace velquor::test {
namespace {

using DataTransferWindow = IsolatedSettings;

TEST_F(DataTransferWindow, ADeliveredValueReachesThePartnerThroughTheWritePath) {
    MainWindow w;
    w._data_transfers = Json::array({Json{{"transfer_id", 1}, {"tag_a", "A"}, {"tag_b", "B"}, {"direction", "A to B"},
                                          {"trigger_mode", "On Update"}, {"enabled", true}}});
    auto sim = std::make_shared<SimulatorDriver>();
    ASSERT_TRUE(sim->connect());
    w._driver = sim;
    w._subscribe_tags({}, false);  // the transfers' tags reach the pipeline without a screen
    w._on_tag_received("A", 12);
    EXPECT_EQ(sim->read_tag("B"), Json(12));
    EXPECT_EQ(w._tag_value_cache["B"], Json(12));

    w._tag_value_cache["A"] = 30;
    int hook = 0;
    w._run_all_data_transfers_once_hook = [&] { ++hook; };
    w._run_all_data_transfers_once();
    EXPECT_EQ(sim->read_tag("B"), Json(30));
    EXPECT_EQ(hook, 1);
    w._on_disconnect();
}

}  // namespace
}  // namespace velquor::test
