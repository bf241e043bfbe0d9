#include "comms/base_driver.h"

#include <gtest/gtest.h>

#include "comms_test_support.h"

using namespace velquor;
using namespace velquor::test;

TEST(DriverBase, NewDriverCountsAsConnectedAndUnanswered) {
    FakeDriver d;
    EXPECT_TRUE(d.is_connected());
    EXPECT_FALSE(d.has_answered());
    EXPECT_FALSE(d.seconds_since_last_poll().has_value());
    EXPECT_EQ(d.last_error(), "");
    EXPECT_EQ(d.consecutive_failed_cycles(), 0);
    EXPECT_FALSE(d.poll_stalled());
}

TEST(DriverBase, SixFailedCyclesReportDisconnectedOnceAndOneGoodCycleReconnects) {
    FakeDriver d;
    std::vector<bool> reports;
    d.set_connection_status_callback([&](bool c) { reports.push_back(c); });
    for (int i = 0; i < 5; ++i) d.cycle(false);
    EXPECT_TRUE(d.is_connected());
    EXPECT_TRUE(reports.empty());
    d.cycle(false);
    EXPECT_FALSE(d.is_connected());
    EXPECT_EQ(reports, std::vector<bool>{false});
    for (int i = 0; i < 4; ++i) d.cycle(false);
    EXPECT_EQ(d.consecutive_failed_cycles(), 10);
    EXPECT_EQ(reports.size(), 1u);
    d.cycle(true);
    EXPECT_TRUE(d.is_connected());
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));
    EXPECT_EQ(d.consecutive_failed_cycles(), 0);
    EXPECT_TRUE(d.has_answered());
    ASSERT_TRUE(d.seconds_since_last_poll().has_value());
    EXPECT_GE(*d.seconds_since_last_poll(), 0.0);
}

TEST(DriverBase, GoodCyclesNeverReportAndAnsweredOutlivesTheLink) {
    FakeDriver d;
    int reports = 0;
    d.set_connection_status_callback([&](bool) { ++reports; });
    for (int i = 0; i < 20; ++i) d.cycle(true);
    EXPECT_EQ(reports, 0);
    for (int i = 0; i < 6; ++i) d.cycle(false);
    EXPECT_FALSE(d.is_connected());
    EXPECT_TRUE(d.has_answered());
}

TEST(DriverBase, PartialSuccessIsAGoodCycle) {
    FakeDriver d;
    for (int i = 0; i < 9; ++i) d.set_value("T" + std::to_string(i), i);
    for (int i = 0; i < 9; ++i) d.set_failing("T" + std::to_string(i));
    d.set_value("OK", 1);
    std::vector<std::string> tags;
    for (int i = 0; i < 9; ++i) tags.push_back("T" + std::to_string(i));
    tags.push_back("OK");
    d.start_polling(tags, 5);
    ASSERT_TRUE(wait_until([&] { return d.cycles_done >= 8; }));
    d.stop_polling();
    EXPECT_TRUE(d.is_connected());
    EXPECT_EQ(d.consecutive_failed_cycles(), 0);
    EXPECT_TRUE(d.has_answered());
}

TEST(DriverBase, LastErrorIsStoredAndLoggedAsWarning) {
    LogCapture log;
    FakeDriver d;
    d.error("read HR:40001 timed out");
    d.error("read HR:40001 timed out");
    EXPECT_EQ(d.last_error(), "read HR:40001 timed out");
    EXPECT_EQ(log.count("velquor.comms.FakeDriver", "WARNING", "read HR:40001 timed out"), 2);
}

TEST(DriverBase, DeliveryIsExactOrCaseBlind) {
    FakeDriver d;
    std::vector<std::string> got;
    d.subscribe("SER:Rx_COUNT", [&](const Json& v) { got.push_back("mixed " + v.dump()); });
    d.subscribe(" ser:rx_count ", [&](const Json& v) { got.push_back("padded " + v.dump()); });
    d.subscribe("SER:RX_COUNT", [&](const Json& v) { got.push_back("exact " + v.dump()); });
    d.notify("SER:RX_COUNT", 1);
    EXPECT_EQ(got, std::vector<std::string>{"exact 1"});
    got.clear();
    d.notify_any_case("SER:RX_COUNT", 2);
    EXPECT_EQ(got, (std::vector<std::string>{"mixed 2", "padded 2", "exact 2"}));
    got.clear();
    d.notify("nobody", 3);
    EXPECT_TRUE(got.empty());
}

TEST(DriverBase, SameCallbackTwiceIsCalledTwiceAndCallbacksMaySubscribe) {
    FakeDriver d;
    int calls = 0;
    auto cb = [&](const Json&) { ++calls; };
    d.subscribe("A", cb);
    d.subscribe("A", cb);
    // A callback that subscribes while being called must not deadlock.
    d.subscribe("A", [&](const Json&) { d.subscribe("B", cb); });
    d.notify("A", 0);
    EXPECT_EQ(calls, 2);
    d.notify("B", 0);
    EXPECT_EQ(calls, 3);
}

TEST(DriverBase, InitialReadKeepsWhatWasReadWithinTheBudget) {
    FakeDriver d;
    d.set_value("A", 1);
    d.set_value("C", 3);
    d.set_failing("B");
    const Json got = d.read_tags({"A", "B", "C", "D", "A"});
    EXPECT_EQ(got, (Json{{"A", 1}, {"C", 3}}));

    LogCapture log;
    EXPECT_EQ(d.read_tags({}), Json::object());
    EXPECT_EQ(log.lines().size(), 0u);
}

TEST(DriverBase, InitialReadStopsWhenTheBudgetRunsOut) {
    ManualClock clock;
    FakeDriver d;
    d.read_clock = &clock;
    d.read_cost_s = 12.0;
    std::vector<std::string> tags;
    for (int i = 0; i < 10; ++i) {
        tags.push_back("T" + std::to_string(i));
        d.set_value(tags.back(), i);
    }
    const Json got = d.read_tags(tags);
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(d.last_error(), "initial read: stopped after 30s, 7 tag(s) not read");
}

TEST(DriverBase, StartPollingWithoutIntervalUsesTheDriversDefault) {
    FakeDriver d;
    EXPECT_EQ(d.default_poll_interval_ms(), 1000);
    d.start_polling(std::vector<std::string>{"A"});
    EXPECT_TRUE(d.poll_thread_alive());
    d.stop_polling();
    EXPECT_FALSE(d.poll_thread_alive());
}

TEST(DriverBase, PollThreadEntryCatchesAndLogs) {
    LogCapture log;
    {
        PollThread t("comms.FakeDriver");
        t.start([](std::stop_token) { throw std::runtime_error("boom in loop"); });
        ASSERT_TRUE(wait_until([&] { return !t.alive(); }));
    }
    EXPECT_EQ(log.count("velquor.comms.FakeDriver", "ERROR", "boom in loop"), 1);
}

TEST(DriverBase, PollThreadThatOutlivesItsWaitIsJoinedByTheOwner) {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> second_saw_stop{false};
    {
        PollThread t("comms.FakeDriver");
        t.start([&](std::stop_token) {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            finished = true;
        });
        EXPECT_FALSE(t.stop_and_wait(std::chrono::milliseconds(20)));
        // A new loop starts beside the stuck one; the stuck one keeps its own (stopped) token.
        t.start([&](std::stop_token s) {
            while (!s.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            second_saw_stop = true;
        });
        EXPECT_TRUE(t.alive());
        release = true;
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(second_saw_stop);
}

// A device whose last request went unanswered after it had answered is in doubt: the next cycle
// comes at once, since a pause of one interval on top of the time-out would leave no time to
// show it down in; once it answers again it keeps its interval.
TEST(DriverBase, ADeviceInDoubtIsAskedAgainAtOnceAndOneThatAnswersKeepsItsInterval) {
    struct Driver : FakeDriver {
        using BaseDriver::_pause_after_cycle_s;
        void request(bool answered) { _note_request(answered); }
    } d;
    d.request(true);
    d.cycle(true);
    EXPECT_DOUBLE_EQ(d._pause_after_cycle_s(0.5), 0.5);
    d.request(false);
    d.cycle(true);  // what answered before the miss makes the cycle good
    EXPECT_TRUE(d.is_connected());
    EXPECT_DOUBLE_EQ(d._pause_after_cycle_s(0.5), 0.0);
    d.request(true);
    d.cycle(true);
    EXPECT_DOUBLE_EQ(d._pause_after_cycle_s(0.5), 0.5);
}

namespace {

// A driver whose disconnect cuts what its link was doing, as a real one's does: the cut comes
// back as the failure text of the request in flight, the socket's close, two requests
// unanswered and two cycles without an answer.
class CutByOwnerDriver : public BaseDriver {
public:
    std::string_view driver_class_name() const override { return "CutByOwnerDriver"; }
    ArrayLayout array_layout(const std::string&, std::string_view, std::int64_t) const override { return whole_array_layout(); }
    bool connect(const Json&) override {
        return _connect_anew([&] {
            if (!opens) _set_last_error("connect: refused");
            return opens;
        });
    }
    void disconnect() override {
        _closing_by_owner();
        _set_last_error("read HR:40001: Connection reset by peer");
        _transport_closed("Connection reset by peer");
        _note_request(false);
        _note_request(false);
        _note_poll_cycle(false, false);
        _note_poll_cycle(false, false);
        if (late_answer_in_cut) _device_answered();
    }
    std::optional<Json> read_tag(const std::string&) override { return std::nullopt; }
    // A write fails as one on a closed link does; `during_write` runs while it waits.
    void write_tag(const std::string& tag, const Json&) override {
        if (during_write) during_write();
        _write_failed("write " + tag + ": the connection is not open");
    }
    void start_polling(const std::vector<std::string>&, int) override {}
    void stop_polling() override {}
    void cycle(bool ok) { _note_poll_cycle(ok, ok); }
    std::function<void()> during_write;
    bool opens = true;
    bool late_answer_in_cut = false;
};

}  // namespace

// What the owner's own disconnect cuts is not the device's doing: nothing is logged against it,
// no report made, the link state left as it was, so that the same driver connected again shows
// no "restored" for a loss never shown. From the next connect on, failures are the device's again.
TEST(DriverBase, WhatTheOwnersDisconnectCutsIsNeverToldAsTheDevicesUntilTheLinkOpensAgain) {
    const LogCapture log;
    CutByOwnerDriver d;
    d.set_log_label("Boiler");
    std::vector<bool> reports;
    d.set_connection_status_callback([&](bool up) { reports.push_back(up); });
    ASSERT_TRUE(d.connect(Json::object()));
    d.cycle(true);
    d.disconnect();
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(d.is_connected());
    EXPECT_EQ(log.count("velquor.comms.CutByOwnerDriver", "WARNING", "Boiler:"), 0);

    ASSERT_TRUE(d.connect(Json::object()));
    d.cycle(true);
    EXPECT_TRUE(reports.empty()) << "a loss never shown was shown back";
    for (int i = 0; i < BaseDriver::DISCONNECT_AFTER_FAILED_CYCLES; ++i) d.cycle(false);
    EXPECT_EQ(reports, std::vector<bool>{false});

    // Nor is a device shown down shown back by an answer that comes in as its owner disconnects.
    d.late_answer_in_cut = true;
    d.disconnect();
    EXPECT_EQ(reports, std::vector<bool>{false});
    d.opens = false;
    EXPECT_FALSE(d.connect(Json::object()));
    EXPECT_EQ(log.count("velquor.comms.CutByOwnerDriver", "WARNING", "Boiler: connect: refused"), 1);
}

// A write under way when its owner disconnects the driver, with no word first, is told as the
// owner's end and not confirmed, never as the device's failure; one made after the disconnect
// failed as a write to a closed link does, and is told so.
TEST(DriverBase, AWriteTheOwnersDisconnectCutIsToldAsTheOwnersEndAndOneAfterItAsItFailed) {
    CutByOwnerDriver d;
    ASSERT_TRUE(d.connect(Json::object()));
    d.during_write = [&] { d.disconnect(); };
    EXPECT_EQ(d.write_checked("HR:40003", 5),
              "write HR:40003: " + std::string(IO_INTERRUPTED) + ": " + std::string(WRITE_NOT_CONFIRMED));
    d.during_write = nullptr;
    EXPECT_EQ(d.write_checked("HR:40003", 5), "write HR:40003: the connection is not open");
    // Connected again, a failure is the device's as before.
    ASSERT_TRUE(d.connect(Json::object()));
    EXPECT_EQ(d.write_checked("HR:40003", 5), "write HR:40003: the connection is not open");
}
