#include "comms/drivers/simulator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "comms/comms_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

class SimProbe : public SimulatorDriver {
public:
    using SimulatorDriver::SimulatorDriver;
    // Stop the poll thread while this class is still whole.
    ~SimProbe() override { disconnect(); }
    using SimulatorDriver::_evaluate;
    using SimulatorDriver::_is_auto;
    using SimulatorDriver::_resolve;
};

double num(const std::optional<Json>& v) {
    EXPECT_TRUE(v.has_value());
    EXPECT_TRUE(v && v->is_number_float()) << (v ? v->dump() : "none");
    return v ? v->get<double>() : NAN;
}

// Collects what a subscriber receives, from any thread.
struct Received {
    std::mutex m;
    std::vector<Json> values;
    BaseDriver::ValueCallback cb() {
        return [this](const Json& v) {
            std::lock_guard lock(m);
            values.push_back(v);
        };
    }
    std::size_t size() {
        std::lock_guard lock(m);
        return values.size();
    }
    std::vector<Json> all() {
        std::lock_guard lock(m);
        return values;
    }
};

}  // namespace

TEST(SimulatorDriver, SineStartsMidRangeAndRises) {
    ManualClock clock;
    SimProbe sim(clock.fn());
    sim.connect();
    for (const char* pattern : {"sim:sine:0:100:10", "SIM:SINE:0:100:10", "sim:sine: 0 : 100 : 10"}) {
        clock.set(1000.0);
        EXPECT_DOUBLE_EQ(num(sim.read_tag(pattern)), 50.0) << pattern;
        clock.set(1002.5);
        EXPECT_DOUBLE_EQ(num(sim.read_tag(pattern)), 100.0) << pattern;
        clock.set(1005.0);
        EXPECT_NEAR(num(sim.read_tag(pattern)), 50.0, 1e-9) << pattern;
        clock.set(1007.5);
        EXPECT_NEAR(num(sim.read_tag(pattern)), 0.0, 1e-9) << pattern;
    }
    clock.set(1002.5);
    EXPECT_NEAR(num(sim.read_tag("sim:sine:100:0:10")), 0.0, 1e-9);  // min above max falls first
    EXPECT_EQ(sim.read_tag("sim:sine:0:100"), Json(0));                // no period
}

TEST(SimulatorDriver, RandomAndBoolPatterns) {
    ManualClock clock;
    SimProbe sim(clock.fn());
    sim.connect();
    for (int i = 0; i < 20; ++i) EXPECT_DOUBLE_EQ(num(sim.read_tag("sim:random:10:10")), 10.0);
    for (int i = 0; i < 200; ++i) {
        const double v = num(sim.read_tag("sim:random:0:50:999"));
        EXPECT_GE(v, 0.0);
        EXPECT_LT(v, 50.0);
        const double w = num(sim.read_tag("sim:random:5:1"));  // a > b is allowed
        EXPECT_GT(w, 1.0);
        EXPECT_LE(w, 5.0);
    }
    EXPECT_EQ(sim.read_tag("sim:random:0"), Json(0));

    const double t0 = clock.now();
    const std::vector<std::pair<double, bool>> phases = {{0.0, true}, {1.99, true}, {2.0, false}, {3.9, false}, {4.0, true}};
    for (const auto& [dt, expected] : phases) {
        clock.set(t0 + dt);
        EXPECT_EQ(sim.read_tag("sim:bool:2"), Json(expected)) << dt;
    }
    for (const char* zero : {"sim:", "sim:square:1", "sim:bool"}) EXPECT_EQ(sim.read_tag(zero), Json(0)) << zero;
}

TEST(SimulatorDriver, PatternsThatGiveNoSignalReadAsZeroAndAreLoggedOnce) {
    LogCapture log;
    SimProbe sim;
    for (const char* bad : {"sim:sine:abc:100:10", "sim:sine:0:100:0", "sim:bool:0", "sim:bool:nan", "sim:random:x:1"}) {
        EXPECT_THROW(sim._evaluate(bad), SimulatorPatternError) << bad;
        EXPECT_EQ(sim.read_tag(bad), Json(0)) << bad;
        EXPECT_EQ(sim.read_tag(bad), Json(0)) << bad;
        EXPECT_EQ(log.count("velquor.comms.SimulatorDriver", "WARNING", std::string(bad) + ":"), 1) << bad;
    }
    EXPECT_TRUE(sim.last_error().empty());
}

TEST(SimulatorDriver, ABadPatternDoesNotStopThePollThread) {
    LogCapture log;
    Received bad, good;
    SimProbe sim;
    sim.connect();
    sim.subscribe("sim:sine:x:1:1", bad.cb());
    sim.subscribe("sim:bool:1", good.cb());
    sim.start_polling({"sim:sine:x:1:1", "sim:bool:1"}, 5);
    ASSERT_TRUE(wait_until([&] { return good.size() >= 6 && bad.size() >= 6; }));
    EXPECT_TRUE(sim.poll_thread_alive());
    for (const auto& v : bad.all()) EXPECT_EQ(v, Json(0));
    EXPECT_EQ(log.count("velquor.comms.SimulatorDriver", "WARNING", "sim:sine:x:1:1"), 1);
}

TEST(SimulatorDriver, AFailingSubscriberDoesNotStopThePollThread) {
    LogCapture log;
    Received good;
    SimProbe sim;
    sim.subscribe("sim:bool:1", [](const Json& v) {
        if (v.is_boolean()) throw std::runtime_error("widget gone");
    });
    sim.subscribe("sim:random:0:1", good.cb());
    sim.start_polling({"sim:bool:1", "sim:random:0:1"}, 5);
    ASSERT_TRUE(wait_until([&] { return good.size() >= 5; }));
    EXPECT_TRUE(sim.poll_thread_alive());
    EXPECT_EQ(log.count("velquor.comms.SimulatorDriver", "WARNING", "widget gone"), 1);
}

TEST(SimulatorDriver, ManualTagsReadZeroUntilWrittenAndNotifyAtOnce) {
    Received r;
    Received late;
    SimProbe sim;
    sim.connect();
    EXPECT_EQ(sim.read_tag("Motor.Run"), Json(0));
    sim.subscribe("Motor.Run", r.cb());  // called at once with 0
    ASSERT_EQ(r.all(), std::vector<Json>{Json(0)});
    sim.write_tag("Motor.Run", 7);
    EXPECT_EQ(r.all(), (std::vector<Json>{Json(0), Json(7)}));
    EXPECT_EQ(sim.read_tag("Motor.Run"), Json(7));
    sim.subscribe("Motor.Run", late.cb());
    EXPECT_EQ(late.all(), std::vector<Json>{Json(7)});
    sim.write_tag("motor.run", 1);  // addresses are exact
    EXPECT_EQ(sim.read_tag("Motor.Run"), Json(7));

    sim.connect();  // empties the store
    EXPECT_EQ(sim.read_tag("Motor.Run"), Json(0));
}

TEST(SimulatorDriver, WritesToAutoTagsAreDeliveredButTheNextCycleOverwrites) {
    ManualClock clock;
    Received r;
    SimProbe sim(clock.fn());
    sim.connect();
    sim.subscribe("sim:sine:0:100:10", r.cb());
    sim.write_tag("sim:sine:0:100:10", 5);
    EXPECT_EQ(r.all().back(), Json(5));
    EXPECT_DOUBLE_EQ(num(sim.read_tag("sim:sine:0:100:10")), 50.0);  // still the pattern
    sim.start_polling({"sim:sine:0:100:10"}, 5);
    ASSERT_TRUE(wait_until([&] { return r.size() >= 3; }));
    EXPECT_EQ(r.all().back(), Json(50.0));
}

TEST(SimulatorDriver, OnlyAutoAddressesArePolled) {
    Received manual, automatic;
    SimProbe sim;
    sim.connect();
    sim.write_tag("Kept", 5);
    sim.start_polling({"Kept", "Manual"}, 5);
    EXPECT_FALSE(sim.poll_thread_alive());  // nothing to poll: no thread
    EXPECT_EQ(sim.read_tag("Kept"), Json(5));

    sim.subscribe("Manual", manual.cb());
    sim.subscribe("sim:random:0:1", automatic.cb());
    sim.start_polling({"Manual", "sim:random:0:1"}, 5);
    EXPECT_TRUE(sim.poll_thread_alive());
    ASSERT_TRUE(wait_until([&] { return automatic.size() >= 4; }));
    EXPECT_EQ(manual.size(), 1u);  // only the call inside subscribe
    sim.stop_polling();
    ASSERT_TRUE(wait_until([&] { return !sim.poll_thread_alive(); }));
    const std::size_t after_stop = automatic.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(automatic.size(), after_stop);
}

TEST(SimulatorDriver, TagMapMakesNamesAutoTags) {
    ManualClock clock;
    Received r;
    SimProbe sim(clock.fn());
    sim.set_tag_map({{"Pump.Running", "sim:bool:3"}, {"Blank", ""}});
    EXPECT_TRUE(sim._is_auto("Pump.Running"));
    EXPECT_FALSE(sim._is_auto("pump.running"));
    EXPECT_TRUE(sim._is_auto("SIM:anything"));
    EXPECT_EQ(sim.read_tag("Pump.Running"), Json(true));
    EXPECT_EQ(sim.read_tag("pump.running"), Json(0));
    EXPECT_EQ(sim.read_tag("Blank"), Json(0));
    EXPECT_EQ(sim._resolve("Unmapped"), "sim:random:0:100");

    sim.subscribe("Pump.Running", r.cb());
    sim.start_polling({"Pump.Running"}, 5);
    ASSERT_TRUE(wait_until([&] { return r.size() >= 3; }));
    EXPECT_TRUE(r.all().back().is_boolean());
    // A later map changes the pattern of a polled name, not the set of polled names.
    sim.set_tag_map({});
    ASSERT_TRUE(wait_until([&] { return r.all().back().is_number_float(); }));
}

TEST(SimulatorDriver, DefaultPatternsForDataTypes) {
    EXPECT_EQ(_sim_pattern_for(" real "), "sim:sine:0:100:10");
    EXPECT_EQ(_sim_pattern_for("udint"), "sim:sine:0:1000:15");
    EXPECT_EQ(_sim_pattern_for("Bool"), "sim:bool:3");
    EXPECT_EQ(_sim_pattern_for("STRING"), "sim:random:0:100");
    EXPECT_EQ(_sim_pattern_for("FLOAT"), "sim:sine:0:100:10");
}

TEST(SimulatorDriver, AlwaysReportsConnectedAndNeverCallsTheStatusReceiver) {
    SimProbe sim;
    int reports = 0;
    sim.set_connection_status_callback([&](bool) { ++reports; });
    EXPECT_TRUE(sim.is_connected());
    EXPECT_TRUE(sim.connect(Json{{"host", "ignored"}}));
    sim.start_polling({"sim:bool:1"}, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sim.disconnect();
    EXPECT_FALSE(sim.poll_thread_alive());
    EXPECT_TRUE(sim.is_connected());
    EXPECT_FALSE(sim.has_answered());
    EXPECT_EQ(reports, 0);
}

TEST(SimulatorDriver, ConcurrentWritesSubscriptionsAndPolling) {
    SimProbe sim;
    sim.connect();
    std::atomic<int> delivered{0};
    sim.start_polling({"sim:random:0:1", "sim:bool:1", "M0"}, 1);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const std::string tag = "M" + std::to_string(i % 7);
                sim.subscribe(i % 2 ? "sim:random:0:1" : tag, [&](const Json&) { ++delivered; });
                sim.write_tag(tag, t * 1000 + i);
                (void)sim.read_tag("sim:random:0:1");
            }
        });
    }
    threads.clear();
    EXPECT_GT(delivered.load(), 1200);
    sim.disconnect();
}
