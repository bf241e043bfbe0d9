// The write paths: conversion, cache, routing to the main driver, the internal store and the
// devices, bit-tag read-modify-write, the display and trigger tail, and system tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/test_log.h"
#include "tag_io_test_support.h"

namespace velquor::test {
namespace {

using Writes = std::vector<std::pair<std::string, Json>>;

TEST(TagWrites, ConvertsCachesAndSendsToTheMainDriver) {
    struct Case {
        const char* data_type;
        Json value;
        Json sent;
    };
    const Case cases[] = {
        {"DINT", 12.7, 12},     {"DINT", -12.7, -12},  {"DINT", "abc", "abc"}, {"BOOL", "off", false},
        {"BOOL", "no", false},  {"BOOL", 0.0, false},  {"BOOL", "Yes", true},  {"BOOL", "ON", true},
        {"BOOL", 1, true},      {"BOOL", 2.5, true},   {"STRING", 5, "5"},     {"SINT", 5, 5},
        {"SINT", "-3", -3},     {"REAL", "2.5", 2.5},  {"DINT", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.data_type) + " <- " + c.value.dump());
        RouterRig rig;
        auto plc = rig.use_fake_driver();
        rig.tags = Json::array({tag("T", c.data_type, {{"plc_address", "40001"}})});
        rig.router.on_widget_write("T", c.value);
        rig.settle();
        EXPECT_EQ(rig.cache.at("T"), c.sent);
        EXPECT_EQ(rig.cache.at("T").type(), c.sent.type());
        EXPECT_EQ(plc->written(), (Writes{{"40001", c.sent}}));
    }
}

TEST(TagWrites, TailShowsTheValueThenRunsTheChecksInOrder) {
    RouterRig rig;
    rig.use_fake_driver();
    rig.screen_nav_tag = "T";
    const std::pair<TagConsumer, const char*> consumers[] = {
        {TagConsumer::WebViewer, "web"},          {TagConsumer::OpcUaServer, "opcua"},
        {TagConsumer::IoDiagnosis, "io_diag"},    {TagConsumer::TagPanel, "panel"},
        {TagConsumer::DialogAutoOpen, "dialogs"}, {TagConsumer::DataLogging, "logging"},
        {TagConsumer::SqlCells, "sql"},           {TagConsumer::Reports, "reports"},
        {TagConsumer::AlarmBanners, "alarms"},    {TagConsumer::Recipes, "recipes"},
        {TagConsumer::DataTransfers, "transfers"}, {TagConsumer::CameraKeepRunning, "camera"},
        {TagConsumer::DevicePollEnable, "poll_enable"},
    };
    for (const auto& [slot, what] : consumers) {
        const std::string w = what;
        rig.router.set_consumer(slot, [&rig, w](const std::string& n, const Json&) { rig.host.calls.push_back(w + ":" + n); });
    }
    rig.router.opcua_exposed = {"T"};
    rig.router.on_widget_write("T", 2);
    const std::vector<std::string> expected = {
        "cache:T=2",    "invalidate_output:T", "screens:T=2", "io_diag:T",   "logging:T", "sql:T",
        "reports:T",    "alarms:T",            "recipes:T",   "transfers:T", "camera:T",  "poll_enable:T",
        "switch:2",
    };
    EXPECT_EQ(rig.host.calls, expected);

    // The logic's write is the same but keeps the engine's outputs.
    rig.host.calls.clear();
    rig.router.logic_write_tag("T", 2);
    EXPECT_EQ(rig.host.count_prefix("invalidate_output"), 0);
    EXPECT_EQ(rig.host.calls.size(), expected.size() - 1);
}

TEST(TagWrites, BitWriteSendsTheWordAndRefreshesTheSiblings) {
    RouterRig rig;
    auto plc = rig.use_fake_driver();
    rig.tags = Json::array({tag("W", "INT", {{"plc_address", "MW4"}}), bit("W.B0", "W", 0), bit("W.B3", "W", 3),
                            bit("W.B1", "W", 1)});
    rig.router.subscribe_tags({"W", "W.B0", "W.B1", "W.B3"});
    rig.cache["W"] = 1;
    rig.host.calls.clear();
    rig.host.shown.clear();

    rig.router.on_widget_write("W.B3", true);
    rig.settle();
    EXPECT_EQ(plc->written(), (Writes{{"MW4", 9}}));
    EXPECT_EQ(rig.cache.at("W"), Json(9));
    EXPECT_EQ(rig.cache.at("W.B3"), Json(true));
    EXPECT_EQ(rig.cache.at("W.B0"), Json(true));
    EXPECT_EQ(rig.cache.at("W.B1"), Json(false));
    // The source through the read path, its other bits once each in list order, then the bit itself.
    EXPECT_EQ(rig.host.shown, (std::vector<std::pair<std::string, Json>>{
                                  {"W", 9}, {"W.B0", true}, {"W.B1", false}, {"W.B3", true}}));
    EXPECT_EQ(rig.host.count_prefix("invalidate_output:W.B3"), 1);
    EXPECT_EQ(rig.host.count_prefix("invalidate_output:W"), 2);
}

// A write of an Internal word, by an operator or by the logic, gives each of its bits its new
// value: no poll brings them one, and a bit left as it was would be shown and logged wrong.
TEST(TagWrites, AWriteOfAnInternalWordRefreshesItsBits) {
    for (const bool by_logic : {false, true}) {
        SCOPED_TRACE(by_logic ? "the logic" : "an operator");
        RouterRig rig;
        rig.tags = Json::array({tag("W", "INT", {{"internal", true}}), bit("W.B2", "W", 2), bit("W.B0", "W", 0)});
        rig.router.subscribe_tags({"W", "W.B0", "W.B2"});
        rig.cache["W"] = 6;
        rig.cache["W.B2"] = true;
        rig.cache["W.B0"] = false;
        if (by_logic) rig.router.logic_write_tag("W", 1);
        else rig.router.on_widget_write("W", "1");
        rig.settle();
        EXPECT_EQ(rig.cache.at("W"), Json(1));
        EXPECT_EQ(rig.cache.at("W.B2"), Json(false));
        EXPECT_EQ(rig.cache.at("W.B0"), Json(true));
    }
}

TEST(TagWrites, BitWriteOnAnUnreadableSourceIsRefusedAndLogged) {
    RouterRig rig;
    auto plc = rig.use_fake_driver();
    plc->set_failing("MW4");
    rig.tags = Json::array({tag("W", "INT", {{"plc_address", "MW4"}}), bit("W.B3", "W", 3)});
    LogCapture log;
    rig.router.on_widget_write("W.B3", true);
    rig.settle();
    EXPECT_TRUE(plc->written().empty());
    EXPECT_TRUE(rig.cache.empty());
    EXPECT_TRUE(rig.host.shown.empty());
    EXPECT_NE(log.text().find("\"W\" could not be read, so bit tag \"W.B3\" was not written"), std::string::npos);
}

// A word never seen is read on the PLC's writer thread; the bit's write goes on when the word
// is in, and two bits set in a row both reach the device's word.
TEST(TagWrites, BitWriteOfAWordNeverSeenReadsTheWordOffTheCallersThread) {
    RouterRig rig;
    auto plc = rig.use_fake_driver();
    plc->set_value("MW4", 1);
    rig.tags = Json::array({tag("W", "INT", {{"plc_address", "MW4"}}), bit("W.B3", "W", 3), bit("W.B1", "W", 1)});
    rig.router.on_widget_write("W.B3", true);
    rig.router.on_widget_write("W.B1", true);
    rig.settle();
    // The second word may have taken the first one's place while it waited.
    const Writes sent = plc->written();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), (std::pair<std::string, Json>{"MW4", 11}));
    if (sent.size() == 2) {
        EXPECT_EQ(sent.front(), (std::pair<std::string, Json>{"MW4", 9}));
    }
    EXPECT_LE(sent.size(), 2u);
    EXPECT_EQ(rig.cache.at("W"), Json(11));
    EXPECT_EQ(rig.cache.at("W.B3"), Json(true));
    EXPECT_EQ(rig.cache.at("W.B1"), Json(true));
    // The operator wrote both bits: the logic forgets its outputs on each and on the word.
    EXPECT_EQ(rig.host.count_prefix("invalidate_output:W.B3"), 1);
    EXPECT_EQ(rig.host.count_prefix("invalidate_output:W.B1"), 1);
}

// Writes to one route run in order on its writer thread; a later write of an address still
// waiting at the end of the queue takes that one's place, one of another address never does.
TEST(TagWrites, QueuedWritesKeepTheirOrderAndTheLastOfARunWins) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> writes;
        Writes sent;
    };
    const Case cases[] = {
        {"a run of one address", {{"A", 1}, {"A", 2}, {"A", 3}}, {{"A", 3}}},
        {"two addresses in turn", {{"A", 1}, {"B", 1}, {"A", 2}}, {{"A", 1}, {"B", 1}, {"A", 2}}},
        {"a run after another address", {{"A", 1}, {"B", 1}, {"B", 2}, {"A", 2}}, {{"A", 1}, {"B", 2}, {"A", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteQueue queue;
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        Writes sent;
        // The first job holds the writer until every other write is queued.
        ASSERT_TRUE(queue.submit("main", "", [&] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
        }));
        for (const auto& [address, value] : c.writes) {
            ASSERT_TRUE(queue.submit("main", address, [&sent, &m, address = address, value = value] {
                std::lock_guard lock(m);
                sent.emplace_back(address, value);
            }));
        }
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
        ASSERT_TRUE(queue.wait_idle(std::chrono::seconds(10)));
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(queue.pending(), 0u);
    }
}

// The run's last writes against a scan's write that was already running, waiting for the link,
// when they began: it is held back (the driver sends nothing) and goes behind them, or not at
// all when one of them writes its address; scans' writes still queued wait behind them too;
// past the bound nothing but the last writes went.
TEST(TagWrites, AWriteHeldBackWhenTheLastWritesBeginGoesBehindThemOrNotAtAll) {
    struct Case {
        const char* name;
        std::string running;  // the target of the scan's write under way
        bool in_time;         // end_firsts (every last write ran) or drop_queued (the bound passed)
        std::vector<std::string> sent;
        bool held_after_firsts = false;  // it reaches the link once the last writes are queued
        bool let_go_after_drop = false;  // and only once the bound passed and the rest were dropped
    };
    const Case cases[] = {
        {"of an address the last writes write", "X", true, {"X=last", "Y=last", "Q=scan"}},
        {"of another address", "Z", true, {"X=last", "Y=last", "Z=scan", "Q=scan"}},
        {"of another address, past the bound", "Z", false, {"X=last", "Y=last"}},
        {"of an address the last writes write, held once they are queued", "X", true, {"X=last", "Y=last", "Q=scan"}, true},
        {"of another address, held once they are queued", "Z", true, {"X=last", "Y=last", "Z=scan", "Q=scan"}, true},
        {"of another address, held once they are queued, its wait over only after the drop", "Z", false, {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteQueue queue;
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        bool started = false;
        std::vector<std::string> sent;
        const auto record = [&](const std::string& what) {
            std::lock_guard lock(m);
            sent.push_back(what);
        };
        ASSERT_TRUE(queue.submit("main", "", [&, target = c.running] {
            {
                std::unique_lock lock(m);
                started = true;
                cv.notify_all();
                cv.wait(lock, [&] { return release; });
            }
            // What the driver does with a write that reaches the link after the last writes began.
            if (!WriteQueue::running_again()) WriteQueue::hold_running();
            else record(target + "=scan");
        }, c.running));
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started; }));
        }
        ASSERT_TRUE(queue.submit("main", "Q", [&] { record("Q=scan"); }, "Q"));
        queue.begin_firsts();
        const auto let_it_go = [&] {
            {
                std::lock_guard lock(m);
                release = true;
            }
            cv.notify_all();
        };
        if (!c.held_after_firsts) {
            let_it_go();
            // The scan's write is held back before the routine has written anything.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(queue.submit_first("main", "X", [&] { record("X=last"); }));
        ASSERT_TRUE(queue.submit_first("main", "Y", [&] { record("Y=last"); }));
        // None of them runs before all are queued (a driver may send them in one request).
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        {
            std::lock_guard lock(m);
            EXPECT_EQ(std::count(sent.begin(), sent.end(), "X=last"), 0) << "a last write ran before they were all queued";
        }
        queue.release_firsts();
        if (c.held_after_firsts && !c.let_go_after_drop) let_it_go();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.let_go_after_drop ? 0 : 10);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(m);
                if (sent.size() >= 2) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (c.in_time) queue.end_firsts();
        else queue.drop_queued();
        if (c.let_go_after_drop) let_it_go();
        ASSERT_TRUE(queue.wait_idle(std::chrono::seconds(10)));
        std::lock_guard lock(m);
        EXPECT_EQ(sent, c.sent);
    }
}

// A number's write still waiting for its device gives way to a later one of the same writer (a
// setpoint being dragged), never to another's: the operator's value is not lost to the logic's
// next scan, nor the logic's to the operator's, and each reaches the device in turn.
TEST(TagWrites, AWaitingWriteGivesWayOnlyToALaterOneOfTheSameWriter) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, int>> writes;  // from the operator?, value
        Writes sent;
    };
    const Case cases[] = {
        {"the operator's, then the logic's", {{true, 5}, {false, 7}}, {{"40001", 5}, {"40001", 7}}},
        {"the logic's, then the operator's", {{false, 7}, {true, 5}}, {{"40001", 7}, {"40001", 5}}},
        {"the operator's twice", {{true, 5}, {true, 6}}, {{"40001", 6}}},
        {"the logic's twice", {{false, 7}, {false, 8}}, {{"40001", 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouterRig rig;
        auto plc = rig.use_fake_driver();
        rig.tags = Json::array({tag("Speed", "DINT", {{"plc_address", "40001"}}), tag("Busy", "DINT", {{"plc_address", "40002"}})});
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        plc->before_write = [&](const std::string& address) {
            if (address != "40002") return;
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
        };
        // The device's writer is busy with another write while both are handed to it.
        rig.router.on_widget_write("Busy", 1);
        for (const auto& [from_operator, value] : c.writes) {
            if (from_operator) rig.router.on_widget_write("Speed", value);
            else rig.router.logic_write_tag("Speed", value);
        }
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
        rig.settle();
        Writes speed;
        for (const auto& w : plc->written())
            if (w.first == "40001") speed.push_back(w);
        EXPECT_EQ(speed, c.sent);
    }
}

TEST(TagWrites, RoutesToTheInternalStoreAndToConnectedDevices) {
    RouterRig rig;
    auto dev = rig.connect_device();
    rig.tags = Json::array({tag("Mem", "INT", {{"internal", true}}), tag("D", "INT", {{"device_id", "dev1"}, {"plc_address", "HR:1"}}),
                            tag("Gone", "INT", {{"device_id", "dev9"}})});
    rig.router.on_widget_write("Mem", "4");
    rig.router.on_widget_write("D", "5");
    rig.router.on_widget_write("Gone", 6);
    rig.settle();
    EXPECT_EQ(rig.host.count_prefix("internal:Mem"), 1);
    EXPECT_EQ(dev->written(), (Writes{{"HR:1", 5}}));
    // Not delivered, but shown and cached until a read says otherwise.
    EXPECT_EQ(rig.cache.at("Gone"), Json(6));
    EXPECT_EQ(rig.cache.at("Mem"), Json(4));
}

// An internal tag's value never comes back through a poll, so its writes (an operator's, an
// OPC UA client's) reach the tag servers at once; a device tag's reach them through its poll.
TEST(TagWrites, InternalTagWritesReachTheTagServers) {
    RouterRig rig;
    auto dev = rig.connect_device();
    rig.tags = Json::array({tag("Mem", "INT", {{"internal", true}}), tag("D", "INT", {{"device_id", "dev1"}, {"plc_address", "HR:1"}})});
    std::vector<std::string> seen;
    rig.router.set_consumer(TagConsumer::WebViewer,
                            [&](const std::string& n, const Json& v) { seen.push_back("web:" + n + "=" + v.dump()); });
    rig.router.set_consumer(TagConsumer::OpcUaServer,
                            [&](const std::string& n, const Json& v) { seen.push_back("opcua:" + n + "=" + v.dump()); });
    rig.router.opcua_exposed = {"Mem"};
    rig.router.on_external_write(ExternalWriter::OpcUaClient, "Mem", 4);
    rig.router.on_widget_write("Mem", "5");
    rig.router.on_widget_write("D", 6);
    rig.settle();
    EXPECT_EQ(seen, (std::vector<std::string>{"web:Mem=4", "opcua:Mem=4", "web:Mem=5", "opcua:Mem=5"}));
    EXPECT_EQ(dev->written(), (Writes{{"HR:1", 6}}));
}

TEST(TagWrites, WithoutAMainDriverTheValueIsStillCachedAndShown) {
    RouterRig rig;
    rig.router.on_widget_write("Unlisted", "x");
    EXPECT_EQ(rig.cache.at("Unlisted"), Json("x"));
    EXPECT_EQ(rig.host.shown.size(), 1u);

    auto plc = rig.use_fake_driver();
    rig.router.on_widget_write("Unlisted", 3.5);
    rig.settle();
    EXPECT_EQ(plc->written(), (Writes{{"Unlisted", 3.5}}));
}

TEST(TagWrites, EmptyNamesAndReadOnlySystemTagsChangeNothing) {
    RouterRig rig;
    auto plc = rig.use_fake_driver();
    rig.modules = Json::array({Json{{"device_id", "d1"}, {"name", "Press 1"}}, Json{{"device_id", "Oven"}}});
    for (const char* name : {"", "System.CurrentUser", "System.CurrentUserGroup", "Press_1.Connected", "Press_1.Status",
                             "Oven.Faulted"}) {
        rig.router.on_widget_write(name, 1);
        rig.router.logic_write_tag(name, 1);
    }
    EXPECT_TRUE(rig.cache.empty());
    EXPECT_TRUE(rig.host.calls.empty());
    EXPECT_TRUE(plc->written().empty());
    // A status suffix on a name that is no device's is an ordinary tag.
    rig.router.on_widget_write("Pump.Status", 1);
    rig.settle();
    EXPECT_EQ(plc->written().size(), 1u);
}

TEST(TagWrites, ShutdownTagIsCachedShownAndHandedOnWithoutChecks) {
    RouterRig rig;
    // Built in: no driver hears of it, even one that is connected.
    auto plc = rig.use_fake_driver();
    rig.router.set_consumer(TagConsumer::IoDiagnosis, [&](const std::string&, const Json&) { rig.host.calls.push_back("io"); });
    rig.router.on_widget_write("_Shutdown_Device", 1);
    EXPECT_EQ(rig.host.calls, (std::vector<std::string>{"cache:_Shutdown_Device=1", "screens:_Shutdown_Device=1",
                                                        "shutdown:=1"}));
    EXPECT_TRUE(plc->written().empty());
    // The other System Data tags are read-only: a write goes nowhere.
    rig.host.calls.clear();
    rig.router.on_widget_write("_Always_ON", false);
    rig.router.on_widget_write("_1Hz_Flasher", true);
    EXPECT_TRUE(rig.host.calls.empty());
    EXPECT_TRUE(plc->written().empty());
}

TEST(TagWrites, DeviceReconnectCommandGoesToItsHandler) {
    RouterRig rig;
    auto plc = rig.use_fake_driver();
    rig.host.reconnect_answer = true;
    rig.router.on_widget_write("Press.Reconnect", true);
    EXPECT_TRUE(rig.cache.empty());
    EXPECT_TRUE(plc->written().empty());
}

TEST(TagWrites, WriteWhileTheLinkIsDownIsRefusedAtOnceAndLoggedOncePerTagPerOutage) {
    RouterRig rig;
    auto plc = rig.use_fake_driver();
    const auto count = [](const std::string& text, const std::string& needle) {
        int n = 0;
        for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
        return n;
    };
    const auto go_down = [&] {
        for (int i = 0; i < BaseDriver::DISCONNECT_AFTER_FAILED_CYCLES; ++i) plc->cycle(false);
        ASSERT_FALSE(plc->is_connected());
    };
    LogCapture log;
    go_down();
    for (int i = 0; i < 3; ++i) {
        rig.router.on_widget_write("A", i);
        rig.router.on_widget_write("B", i);
    }
    plc->cycle(true);
    rig.router.on_widget_write("A", 9);
    rig.settle();
    go_down();
    rig.router.on_widget_write("A", 10);
    const std::string text = log.text();
    EXPECT_EQ(count(text, "Write to \"A\" (value "), 2);
    EXPECT_EQ(count(text, "Write to \"B\" (value "), 1);
    EXPECT_EQ(count(text, "refused: the link to the PLC is down -- not written"), 3);
    // Only the write made while the link was up reached the driver: the others were refused at
    // once, and the cache keeps the value the link last took.
    EXPECT_EQ(plc->written().size(), 1u);
    EXPECT_EQ(rig.cache.at("A"), Json(9));
    EXPECT_FALSE(rig.cache.count("B"));
}

TEST(TagWrites, OutsideClientsPassThroughOnePolicy) {
    RouterRig rig;
    auto plc = rig.use_fake_driver();
    rig.router.on_external_write(ExternalWriter::OpcUaClient, "A", 1);
    std::vector<std::pair<ExternalWriter, std::string>> asked;
    rig.router.set_external_write_policy([&](ExternalWriter w, const std::string& n) {
        asked.emplace_back(w, n);
        return n != "Locked";
    });
    rig.router.on_external_write(ExternalWriter::LabelBridge, "Locked", 2);
    rig.router.on_external_write(ExternalWriter::OpcUaClient, "B", 3);
    rig.settle();
    EXPECT_EQ(plc->written(), (Writes{{"A", 1}, {"B", 3}}));
    EXPECT_FALSE(rig.cache.count("Locked"));
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, ExternalWriter::LabelBridge);
}

}  // namespace
}  // namespace velquor::test
