// EtherNetIPDriver against the CIP simulator's adapter personality on 127.0.0.1: the request path
// and its session drop, the assembly copies and the single writer, connect and the status watch,
// the poll loop with its reopen, watchdog replacement and output refresh.
#include "comms/drivers/ethernet_ip_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>
#include <mutex>
#include <thread>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "peers/cip_simulator.h"
#include "support/test_log.h"
#include "support/wait.h"

namespace velquor::test {
namespace {

using namespace std::chrono_literals;

std::string driver_host_of(const CipSimulator& sim) { return "127.0.0.1:" + std::to_string(sim.port()); }

// The driver with its clock and sleeps in the test's hands: `offset` is added to the real
// clock; with `fast` every sleep of the poll loop moves the clock on instead of waiting.
class TestDriver : public EtherNetIPDriver {
public:
    ~TestDriver() override { disconnect(); }
    double now() const { return _monotonic_now(); }
    std::atomic<double> offset{0.0};
    std::atomic<bool> fast{false};
    // While set, the poll loop's next sleep lasts until it is cleared (a poll in its back-off);
    // `held` counts the sleeps that began held.
    std::atomic<bool> hold_polls{false};
    std::atomic<int> held{0};

protected:
    double _monotonic_now() const override { return EtherNetIPDriver::_monotonic_now() + offset.load(); }
    bool _sleep(const std::stop_token& stop, double seconds) override {
        if (hold_polls) {
            ++held;
            while (hold_polls)
                if (PollThread::sleep_for(stop, 0.005)) return true;
            return false;
        }
        if (!fast) return EtherNetIPDriver::_sleep(stop, seconds);
        offset = offset + seconds;
        return PollThread::sleep_for(stop, 0.003);
    }
};

Json settings(const CipSimulator& sim, Json extra = Json::object()) {
    Json s = {{"host", driver_host_of(sim)}, {"input_instance", 100}, {"input_size", 16}, {"output_instance", 150},
              {"output_size", 8},     {"config_instance", 0},  {"config_size", 0},  {"watchdog_ms", 0},
              {"refresh_outputs", false}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
}

std::size_t sets_on(const CipSimulator& sim, std::uint32_t instance) { return sim.explicit_requests(0x10, 4, instance).size(); }

// Starves one thread, as a loaded core starves it: the thread (by its kernel id) is moved to one
// core at idle priority and a busy loop takes that core, until end(). It is moved back to every
// core then, and to ordinary priority where the process may raise it again.
class Starve {
public:
    explicit Starve(pid_t tid) : tid_(tid) {
        sched_getaffinity(0, sizeof allowed_, &allowed_);
        for (int c = CPU_SETSIZE - 1; c >= 0; --c)
            if (CPU_ISSET(c, &allowed_)) {
                cpu_ = c;
                break;
            }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu_, &one);
        const sched_param idle{};
        ok_ = sched_setaffinity(tid_, sizeof one, &one) == 0 && sched_setscheduler(tid_, SCHED_IDLE, &idle) == 0;
        busy_ = std::thread([this, one] {
            sched_setaffinity(0, sizeof one, &one);
            spinning_ = true;
            while (!stop_.load(std::memory_order_relaxed)) {}
        });
        while (!spinning_) std::this_thread::yield();
    }
    ~Starve() { end(); }
    bool ok() const { return ok_; }
    void end() {
        if (!busy_.joinable()) return;
        stop_ = true;
        busy_.join();
        const sched_param normal{};
        (void)sched_setscheduler(tid_, SCHED_OTHER, &normal);
        (void)sched_setaffinity(tid_, sizeof allowed_, &allowed_);
    }

private:
    pid_t tid_;
    cpu_set_t allowed_{};
    int cpu_ = 0;
    bool ok_ = false;
    std::atomic<bool> spinning_{false}, stop_{false};
    std::thread busy_;
};

TEST(EtherNetIPDriver, RequestPathDropsTheSessionAtTheFirstSocketError) {
    CipSimulator sim;
    sim.set_assembly(100, Bytes{0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    EXPECT_EQ(d.read_tag("EI:IN:0:2:INT"), Json(300));
    sim.close_next_reply_midway();
    EXPECT_FALSE(d.read_tag("EI:IN:0:2:INT"));
    EXPECT_NE(d.last_error().find("socket connection closed by device"), std::string::npos) << d.last_error();
    EXPECT_EQ(d.last_error().rfind("read assembly 100: ", 0), 0u);
    EXPECT_FALSE(d.session_open());
    const std::size_t before = sim.explicit_requests().size();
    EXPECT_FALSE(d.read_tag("EI:IN:0:2:INT"));  // no session: no traffic
    EXPECT_EQ(sim.explicit_requests().size(), before);
    // A refusal of the device keeps the session.
    EXPECT_TRUE(d._try_reopen_session());
    sim.assembly_read_error = true;
    EXPECT_FALSE(d.read_tag("EI:IN:0:2:INT"));
    EXPECT_TRUE(d.session_open());
}

// A reply later than the socket time-out: the request is given up on as unanswered, not as a
// broken link, so the session stays (no new RegisterSession or Forward Open); the late reply, when
// it comes, answers a request already given up on and is passed over: the next read shows the
// adapter's own answer to it.
TEST(EtherNetIPDriver, AReplyLaterThanTheSocketTimeOutKeepsTheSessionAndNeverAnswersALaterRequest) {
    CipSimulator sim;
    sim.set_assembly(100, Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    std::vector<bool> reports;
    d.set_connection_status_callback([&](bool up) { reports.push_back(up); });
    const std::size_t sessions = sim.forward_opens().size();
    sim.reply_delay_ms = 2300;
    EXPECT_FALSE(d.read_tag("EI:IN:0:1:SINT"));
    EXPECT_EQ(d.last_error(), "read assembly 100: no reply within 2.0 s");
    EXPECT_TRUE(d.session_open());
    // The adapter's answer is made when the request comes, so the late one still says 1.
    sim.reply_delay_ms = 0;
    sim.set_assembly(100, Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(d.read_tag("EI:IN:0:1:SINT"), Json(2));
    EXPECT_EQ(sim.forward_opens().size(), sessions);
    EXPECT_EQ(sim.connections_accepted(), 1);
    EXPECT_TRUE(d.is_connected());
    // Nothing had answered a request of the new session: its first time-out shows the adapter
    // down, and its next answer back; the session itself is kept.
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));
}

TEST(EtherNetIPDriver, ConnectSeedsTheCopiesAndReadsSettings) {
    CipSimulator sim;
    sim.set_assembly(150, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    {
        TestDriver d;
        ASSERT_TRUE(d.connect(settings(sim)));
        EXPECT_EQ(d.output_copy(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(d.read_tag("EI:OUT:1:1:SINT"), Json(2));
        EXPECT_FALSE(d.config_copy());
    }
    {
        TestDriver d;
        ASSERT_TRUE(d.connect(settings(sim, {{"output_size", 0}})));
        EXPECT_FALSE(d.output_copy());
    }
    {
        // A failed read-back seeds zeros of the configured size: outputs start off.
        sim.remove_assembly(150);
        TestDriver d;
        ASSERT_TRUE(d.connect(settings(sim)));
        EXPECT_EQ(d.output_copy(), Bytes(8, 0));
    }
    const std::pair<Json, double> watchdogs[] = {{-5, 0.0}, {"", 0.0}, {1500, 1.5}, {"2000", 2.0}};
    for (const auto& [value, seconds] : watchdogs) {
        TestDriver d;
        ASSERT_TRUE(d.connect(settings(sim, {{"watchdog_ms", value}})));
        EXPECT_DOUBLE_EQ(d.watchdog_s(), seconds) << value;
    }
    TestDriver bad;
    EXPECT_THROW(bad.connect(settings(sim, {{"watchdog_ms", "soon"}})), std::invalid_argument);
}

TEST(EtherNetIPDriver, FailedConnectNamesTheHostAndTheWholeChain) {
    std::uint16_t port = 0;
    {
        CipSimulator gone;
        port = gone.port();
    }
    TestDriver d;
    EXPECT_FALSE(d.connect(Json{{"host", "127.0.0.1:" + std::to_string(port)}}));
    const std::string prefix = "127.0.0.1:" + std::to_string(port) + ": connect: ";
    EXPECT_EQ(d.last_error().rfind(prefix, 0), 0u) << d.last_error();
    EXPECT_NE(d.last_error().find(" <- "), std::string::npos) << d.last_error();
    EXPECT_FALSE(d.session_open());
    EXPECT_FALSE(d.output_copy());
}

TEST(EtherNetIPDriver, WritesCoalesceIntoWholeAssemblySends) {
    CipSimulator sim;
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    sim.hold_sets();
    for (int i = 0; i < 50; ++i) {
        d.write_tag("EI:OUT:" + std::to_string(i / 8) + ":1:BOOL:" + std::to_string(i % 8), true);
        if (i == 0) {
            ASSERT_TRUE(wait_until([&] { return sim.sets_waiting() == 1; }));
        }
    }
    sim.release_sets();
    ASSERT_TRUE(wait_until([&] { return sim.assembly(150) == Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00}; }));
    std::this_thread::sleep_for(100ms);
    const auto sets = sim.explicit_requests(0x10, 4, 150);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].data, (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sets[1].data, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00}));
}

// A checked write (as the tag writes are) waits for the writer's send that carries it: taken by
// the adapter it went; an adapter that hangs past the socket time-out makes it fail, never Good.
TEST(EtherNetIPDriver, ACheckedWriteWaitsForItsSendAndAHungAdapterFailsIt) {
    CipSimulator sim;
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    EXPECT_EQ(d.write_checked("EI:OUT:0:1:BOOL:1", true), std::nullopt);
    EXPECT_EQ(sim.assembly(150), (Bytes{0x02, 0, 0, 0, 0, 0, 0, 0}));
    sim.hold_sets();
    const auto hung = d.write_checked("EI:OUT:0:1:BOOL:0", true);
    ASSERT_TRUE(hung);
    EXPECT_EQ(hung->rfind("write EI:OUT:0:1:BOOL:0: ", 0), 0u) << *hung;
    sim.release_sets();
}

TEST(EtherNetIPDriver, BadWritesChangeNothingAndSendNothing) {
    CipSimulator sim;
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    struct Case {
        std::string tag;
        Json value;
        bool sets_error;
    };
    for (const Case& c : {Case{"EI:OUT:0:1:SINT", 200, true}, Case{"EI:OUT:0:2:INT", 3.5, true},
                          Case{"EI:OUT:0:4:REAL", 1e39, true}, Case{"EI:OUT:6:4:DINT", 1, true},
                          Case{"EI:OUT:9:1:SINT", 1, true}, Case{"EI:OUT:0:1:BOOL:8", true, true},
                          Case{"EI:IN:0:1:SINT", 1, false}, Case{"EI:CFG:0:1:SINT", 1, true},
                          Case{"EI:OUT:0:1", 1, false}}) {
        const std::string before = d.last_error();
        d.write_tag(c.tag, c.value);
        if (c.sets_error) EXPECT_EQ(d.last_error().rfind("write " + c.tag + ": ", 0), 0u) << c.tag << " " << d.last_error();
        else EXPECT_EQ(d.last_error(), before) << c.tag;
        EXPECT_EQ(d.output_copy(), Bytes(8, 0)) << c.tag;
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sets_on(sim, 150), 0u);
    // An unknown type writes zeros over its length and is sent.
    d.write_tag("EI:OUT:0:2:UINT", 7);
    EXPECT_TRUE(wait_until([&] { return sets_on(sim, 150) == 1; }));
}

TEST(EtherNetIPDriver, ConfigurationWritesWaitForAGoodReadBack) {
    CipSimulator sim;
    sim.set_assembly(151, Bytes{9, 8, 7, 6});
    sim.assembly_read_error = true;
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim, {{"config_instance", 151}, {"config_size", 4}})));
    EXPECT_EQ(d.config_copy(), Bytes(4, 0));
    EXPECT_FALSE(d.config_known());
    d.write_tag("EI:CFG:0:1:SINT", 5);
    EXPECT_NE(d.last_error().find("refused"), std::string::npos) << d.last_error();
    EXPECT_EQ(d.config_copy(), Bytes(4, 0));
    // The refused write asked for the read-back again; once it succeeds, writes go through and
    // keep the device's other fields.
    sim.assembly_read_error = false;
    d.write_tag("EI:CFG:0:1:SINT", 5);
    ASSERT_TRUE(wait_until([&] { return d.config_known(); }));
    d.write_tag("EI:CFG:0:1:SINT", 5);
    ASSERT_TRUE(wait_until([&] { return sim.assembly(151) == Bytes{5, 8, 7, 6}; }));
    for (const auto& set : sim.explicit_requests(0x10, 4, 151)) EXPECT_EQ(set.data, (Bytes{5, 8, 7, 6}));
}

TEST(EtherNetIPDriver, PollDeliversFieldsAndReopensAfterACloseMidReply) {
    LogCapture log;
    CipSimulator sim;
    sim.set_assembly(100, Bytes{0x01, 0x00, 0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    sim.set_assembly(150, Bytes{0, 0, 0, 0, 0, 0, 0, 0x11});
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    std::mutex m;
    std::map<std::string, Json> seen;
    for (const std::string tag : {"EI:IN:0:1:BOOL:0", "EI:IN:2:2:INT", "EI:OUT:7:1:SINT", "bad"})
        d.subscribe(tag, [&, tag](const Json& v) {
            std::lock_guard lock(m);
            seen[tag] = v;
        });
    d.start_polling({"EI:IN:0:1:BOOL:0", "EI:IN:2:2:INT", "EI:OUT:7:1:SINT", "bad"}, 20);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return seen.size() == 3 && seen["EI:IN:2:2:INT"] == Json(42) && seen["EI:IN:0:1:BOOL:0"] == Json(true) &&
               seen["EI:OUT:7:1:SINT"] == Json(17);
    }));
    sim.close_next_reply_midway();
    ASSERT_TRUE(wait_until([&] { return sim.forward_opens().size() >= 2; }));
    EXPECT_TRUE(wait_until([&] { return d.session_open(); }));
    // The first good cycle after the reopen clears last_error, so read the log.
    EXPECT_TRUE(wait_until([&] { return log.text().find(": session reopened after a network error") != std::string::npos; }))
        << log.text();
    sim.set_assembly(100, Bytes{0, 0, 0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return seen["EI:IN:2:2:INT"] == Json(43);
    }));
    EXPECT_TRUE(d.is_connected());
    EXPECT_FALSE(d.poll_stalled());
    d.stop_polling();
    EXPECT_FALSE(d.poll_stalled());
}

TEST(EtherNetIPDriver, SilenceLongerThanTheWatchdogReplacesTheSession) {
    LogCapture log;
    CipSimulator sim;
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim, {{"watchdog_ms", 1500}})));
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.start_polling({"EI:IN:0:1:SINT"}, 20);
    ASSERT_TRUE(wait_until([&] { return sim.explicit_requests(0x0E, 4, 100).size() >= 3; }));
    EXPECT_EQ(sim.forward_opens().size(), 1u);
    d.offset = d.offset + 1.6;  // one silence of 1.6 s between two replies
    ASSERT_TRUE(wait_until([&] { return sim.forward_opens().size() == 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sim.forward_opens().size(), 2u);  // one trip, one replacement
    EXPECT_TRUE(d.is_connected());
    EXPECT_NE(log.text().find(": no reply for 1.6s, longer than the device watchdog (1500 ms) -- the device has "
                              "probably faulted (BF); opening a fresh session"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find(": session reopened after a network error"), std::string::npos);
}

TEST(EtherNetIPDriver, HeartbeatSummarisesEachMinute) {
    LogCapture log;
    CipSimulator sim;
    sim.set_assembly(100, Bytes{0x0A, 0xFF, 0x00});
    sim.set_assembly(150, Bytes{1, 2, 0, 0, 0, 0, 0, 0});
    TestDriver d;
    d.fast = true;
    ASSERT_TRUE(d.connect(settings(sim, {{"input_size", 3}})));
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.start_polling({"EI:IN:0:1:SINT"}, 500);
    ASSERT_TRUE(wait_until([&] { return log.text().find(": heartbeat ") != std::string::npos; }));
    d.stop_polling();
    const std::string text = log.text();
    const std::string line = text.substr(text.find(": heartbeat "), text.find('\n', text.find(": heartbeat ")) - text.find(": heartbeat "));
    EXPECT_NE(line.find("fail=0, input changes=0, writes ok=0 fail=0 (last never)"), std::string::npos) << line;
    EXPECT_NE(line.find("connected=True, session=open, status=0x0034, in=0a ff 00, out=01 02 00 00 00 00 00 00"),
              std::string::npos)
        << line;
    EXPECT_NE(text.find(": device status none -> 0x0034 (extended status 3)"), std::string::npos);
}

TEST(EtherNetIPDriver, StatusChangesAreReportedWithTheirFaultOnset) {
    CipSimulator sim;
    TestDriver d;
    d.fast = true;
    ASSERT_TRUE(d.connect(settings(sim)));
    std::mutex m;
    std::vector<std::pair<int, bool>> reports;
    d.set_device_status_callback([&](int status, bool onset) {
        std::lock_guard lock(m);
        reports.emplace_back(status, onset);
    });
    const auto got = [&] {
        std::lock_guard lock(m);
        return reports;
    };
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    sim.identity_status = 0x0034;
    d.start_polling({"EI:IN:0:1:SINT"}, 500);
    ASSERT_TRUE(wait_until([&] { return got().size() == 1; }));
    // A reply without data says nothing: no report, and the watch goes on.
    sim.identity_status_empty = true;
    const std::size_t reads = sim.explicit_requests(0x0E, 1, 1).size();
    ASSERT_TRUE(wait_until([&] { return sim.explicit_requests(0x0E, 1, 1).size() >= reads + 2; }));
    sim.identity_status = 0x0024;
    sim.identity_status_empty = false;
    ASSERT_TRUE(wait_until([&] { return got().size() == 2; }));
    sim.identity_status = 0x0054;
    ASSERT_TRUE(wait_until([&] { return got().size() == 3; }));
    sim.identity_status = 0x0034;
    ASSERT_TRUE(wait_until([&] { return got().size() == 4; }));
    EXPECT_EQ(got(), (std::vector<std::pair<int, bool>>{{0x34, false}, {0x24, true}, {0x54, false}, {0x34, false}}));
    // An error reply ends the watch for good.
    sim.identity_status_error = true;
    ASSERT_TRUE(wait_until([&] { return sim.explicit_requests(0x0E, 1, 1).size() >= 1; }));
    std::this_thread::sleep_for(100ms);
    const std::size_t after = sim.explicit_requests(0x0E, 1, 1).size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sim.explicit_requests(0x0E, 1, 1).size(), after);
    EXPECT_EQ(d.last_status(), 0x34);
}

TEST(EtherNetIPDriver, OutputRefreshFollowsTheOwnersLivenessStamp) {
    CipSimulator sim;
    TestDriver d;
    d.fast = true;
    ASSERT_TRUE(d.connect(settings(sim, {{"refresh_outputs", true}})));
    std::atomic<double> age{0.0};
    d.set_liveness_source([&] { return d.now() - age.load(); });
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.start_polling({"EI:IN:0:1:SINT"}, 500);
    ASSERT_TRUE(wait_until([&] { return sets_on(sim, 150) >= 3; }));
    age = 2.5;  // the studio stalled
    std::this_thread::sleep_for(60ms);
    const std::size_t stalled = sets_on(sim, 150);
    std::this_thread::sleep_for(150ms);
    EXPECT_LE(sets_on(sim, 150), stalled + 1);  // at most the one already flagged
    const std::size_t held = sets_on(sim, 150);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sets_on(sim, 150), held);
    age = 0.0;
    EXPECT_TRUE(wait_until([&] { return sets_on(sim, 150) >= held + 3; }));
}

// An adapter that refuses its Output assembly (it is idle, or its outputs are owned elsewhere):
// the operator's write is answered once with the adapter's refusal; the refresh goes on at its own
// pace with what the adapter last took, never the refused value nor at every poll cycle; error.log
// tells each answer once until a send takes, and again after that.
TEST(EtherNetIPDriver, AnOutputAssemblyTheAdapterRefusesIsAnsweredOnceAndRefreshedAtItsOwnPace) {
    CipSimulator sim;
    sim.set_assembly(150, Bytes(8, 0));
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim, {{"refresh_outputs", true}})));
    d.set_log_label("refusing");
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.start_polling({"EI:IN:0:1:SINT"}, 100);
    ASSERT_TRUE(wait_until([&] { return sets_on(sim, 150) >= 1; }));
    const LogCapture log;
    const auto lines_with = [&](const std::string& piece) {
        int n = 0;
        for (const auto& line : log.lines()) n += line.find("refusing: ") != std::string::npos && line.find(piece) != std::string::npos;
        return n;
    };
    sim.assembly_write_status = 0x0C;
    const std::size_t before = sets_on(sim, 150);
    for (const int value : {7, 8}) {
        const auto failure = d.write_checked("EI:OUT:0:2:INT", value);
        ASSERT_TRUE(failure) << "told as written";
        EXPECT_NE(failure->find("Object state conflict"), std::string::npos) << *failure;
    }
    EXPECT_EQ(d.output_copy(), std::optional<std::vector<std::uint8_t>>(Bytes(8, 0))) << "the copy is the adapter's again";
    constexpr double SPAN_S = 3.0;
    std::this_thread::sleep_for(std::chrono::duration<double>(SPAN_S));
    const auto sets = sim.explicit_requests(0x10, 4, 150);
    const std::size_t sent = sets.size() - before;
    // Two writes, and a refresh every _OUTPUT_REFRESH_S with a loaded machine's slack; the poll's
    // pace would be 30.
    EXPECT_LE(sent, static_cast<std::size_t>(SPAN_S / EtherNetIPDriver::_OUTPUT_REFRESH_S) + 4) << "sent at the poll's pace";
    EXPECT_GE(sent, 4u) << "the refresh stopped";
    for (std::size_t i = before + 2; i < sets.size(); ++i) EXPECT_EQ(sets[i].data, Bytes(8, 0)) << "send " << i << " carried the refused value";
    EXPECT_EQ(lines_with("Object state conflict"), 2) << "the assembly's refusal and the write's, once each:\n" << log.text();

    // Another answer is told; the same one again is not.
    sim.assembly_write_status = 0x10;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(lines_with("Device state conflict"), 1) << log.text();
    // A send that takes ends it, a refresh as well as a write: its line says so once, and a
    // refusal after it is told again.
    sim.assembly_write_status = 0;
    const std::size_t at_take = sets_on(sim, 150);
    ASSERT_TRUE(wait_until([&] { return sets_on(sim, 150) >= at_take + 2; }));
    EXPECT_EQ(lines_with("write assembly 150: the device takes it again"), 1) << log.text();
    sim.assembly_write_status = 0x0C;
    ASSERT_TRUE(wait_until([&] { return lines_with("Object state conflict") == 3; })) << log.text();
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(lines_with("Object state conflict"), 3) << log.text();
    EXPECT_TRUE(d.is_connected());
}

// An adapter that answers its Output assembly late, or not at all: the operator's write is told
// not confirmed, and from then on every send (the refreshes) carries the operator's value, never
// the one the adapter last confirmed: an output never goes back by itself. While in doubt the
// field has no value (neither the old one nor the new one is shown), each late answer is passed
// over as another request's (the session stays, the inputs keep their own values), and once the
// adapter answers again the field shows what it took.
TEST(EtherNetIPDriver, AnOutputWriteLeftInDoubtIsWhatEveryLaterSendCarries) {
    struct Row {
        const char* adapter;
        int answer_ms;  // 0: never answers
    };
    for (const Row row : {Row{"answers 2.3 s late", 2300}, Row{"never answers", 0}}) {
        SCOPED_TRACE(row.adapter);
        CipSimulator sim;
        sim.set_assembly(100, Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        TestDriver d;
        ASSERT_TRUE(d.connect(settings(sim, {{"refresh_outputs", true}})));
        std::mutex m;
        std::vector<Json> outs, ins;
        std::atomic<bool> in_doubt{false};
        std::vector<Json> shown_in_doubt;
        d.subscribe("EI:IN:0:1:SINT", [&](const Json& v) {
            std::lock_guard lock(m);
            ins.push_back(v);
        });
        d.subscribe("EI:OUT:0:2:INT", [&](const Json& v) {
            std::lock_guard lock(m);
            outs.push_back(v);
            // While in doubt a value is only right when the adapter holds it (the poll may ask it).
            const Bytes held = sim.assembly(150);
            if (in_doubt && !v.is_null() && v != Json(held.size() >= 2 ? held[0] | held[1] << 8 : -1)) shown_in_doubt.push_back(v);
        });
        d.start_polling({"EI:IN:0:1:SINT", "EI:OUT:0:2:INT"}, 100);
        ASSERT_EQ(d.write_checked("EI:OUT:0:2:INT", 111), std::nullopt);
        const Bytes taken{111, 0, 0, 0, 0, 0, 0, 0}, operators{222, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(sim.assembly(150), taken);
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard lock(m);
            return !outs.empty() && outs.back() == Json(111);
        })) << "the confirmed value was never shown";
        if (row.answer_ms > 0) sim.assembly_write_answer_ms = row.answer_ms;
        else sim.ignore_writes = true;
        const auto doubt = d.write_checked("EI:OUT:0:2:INT", 222);
        in_doubt = true;
        ASSERT_TRUE(doubt) << "told as written";
        EXPECT_NE(doubt->find("no answer within"), std::string::npos) << *doubt;
        // No value, or what the adapter holds once a poll read it back (a loaded test thread may
        // read after that).
        if (const auto read = d.read_tag("EI:OUT:0:2:INT")) {
            const Bytes now_held = sim.assembly(150);
            EXPECT_EQ(*read, Json(now_held.size() >= 2 ? now_held[0] | now_held[1] << 8 : -1)) << "a read showed a value in doubt";
        }
        // The send that carries it may wait behind a refresh the adapter is slow to answer.
        const auto first_with_operators = [&] {
            const auto sets = sim.explicit_requests(0x10, 4, 150);
            for (std::size_t i = 0; i < sets.size(); ++i)
                if (sets[i].data == operators) return i;
            return sets.size();
        };
        ASSERT_TRUE(wait_until([&] { return first_with_operators() < sets_on(sim, 150); }, 10s))
            << "the operator's value never reached the adapter";
        const std::size_t first = first_with_operators();
        // Two more sends (refreshes), each waited out for its socket time-out.
        ASSERT_TRUE(wait_until([&] { return sets_on(sim, 150) >= first + 3; }, 15s));
        const auto sets = sim.explicit_requests(0x10, 4, 150);
        for (std::size_t i = first; i < sets.size(); ++i)
            EXPECT_EQ(sets[i].data, operators) << "send " << i << " of " << sets.size() << " carried another value";
        EXPECT_EQ(d.output_copy(), std::optional<std::vector<std::uint8_t>>(operators));
        if (row.answer_ms > 0) {
            EXPECT_EQ(sim.assembly(150), operators) << "the adapter's output went back";
        }
        // The adapter answers again: its next answer settles the doubt.
        in_doubt = false;
        sim.assembly_write_answer_ms = 0;
        sim.ignore_writes = false;
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard lock(m);
            return !outs.empty() && outs.back() == Json(222);
        }, 10s)) << "the value the adapter took was never shown";
        EXPECT_EQ(sim.assembly(150), operators);
        EXPECT_EQ(d.read_tag("EI:OUT:0:2:INT"), Json(222));
        d.stop_polling();
        std::lock_guard lock(m);
        for (const Json& v : shown_in_doubt) ADD_FAILURE() << "shown while in doubt: " << v.dump();
        EXPECT_NE(std::find(outs.begin(), outs.end(), Json()), outs.end()) << "the field in doubt kept a value";
        for (const Json& v : ins) EXPECT_EQ(v, Json(5)) << "an input showed another request's answer";
        EXPECT_EQ(sim.connections_accepted(), 1) << "a late answer put the session out of step";
    }
}

// An adapter that stops answering anything: the poll waits out its own time-out too, so the field
// the unanswered send put in doubt is told without a value when the send is given up, not the
// last confirmed value kept as good until a poll gets through.
TEST(EtherNetIPDriver, AFieldASendLeavesInDoubtHasNoValueAsSoonAsTheSendIsGivenUp) {
    CipSimulator sim;
    sim.set_assembly(100, Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    std::mutex m;
    std::vector<Json> outs;
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.subscribe("EI:OUT:0:2:INT", [&](const Json& v) {
        std::lock_guard lock(m);
        outs.push_back(v);
    });
    d.start_polling({"EI:IN:0:1:SINT", "EI:OUT:0:2:INT"}, 100);
    ASSERT_EQ(d.write_checked("EI:OUT:0:2:INT", 111), std::nullopt);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return !outs.empty() && outs.back() == Json(111);
    })) << "the confirmed value was never shown";
    sim.reply_delay_ms = 5000;
    // The poll's read is on its way first: it gives up before the send does, and its next one
    // is still waiting when the send is given up.
    std::this_thread::sleep_for(500ms);
    const auto doubt = d.write_checked("EI:OUT:0:2:INT", 222);
    ASSERT_TRUE(doubt) << "told as written";
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return !outs.empty() && outs.back().is_null();
    }, 300ms)) << "the last confirmed value stayed shown while the adapter may hold another: " << *doubt;
    d.disconnect();  // its threads end before what its callback writes to
}

// The same while the poll loop waits (its back-off after a lost session, or its own request's
// time-out): the field is told without a value by the give-up itself, not at the next poll.
TEST(EtherNetIPDriver, AFieldASendLeavesInDoubtHasNoValueWhileThePollWaits) {
    CipSimulator sim;
    sim.set_assembly(100, Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    std::mutex m;
    std::vector<std::pair<std::chrono::steady_clock::time_point, Json>> outs;
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.subscribe("EI:OUT:0:2:INT", [&](const Json& v) {
        std::lock_guard lock(m);
        outs.emplace_back(std::chrono::steady_clock::now(), v);
    });
    d.start_polling({"EI:IN:0:1:SINT", "EI:OUT:0:2:INT"}, 100);
    ASSERT_EQ(d.write_checked("EI:OUT:0:2:INT", 111), std::nullopt);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return !outs.empty() && outs.back().second == Json(111);
    })) << "the confirmed value was never shown";
    const int before = d.held.load();
    d.hold_polls = true;
    ASSERT_TRUE(wait_until([&] { return d.held.load() > before; })) << "the poll never reached its pause";
    // The adapter stops answering anything just as the operator's 222 goes.
    sim.reply_delay_ms = 5000;
    const auto doubt = d.write_checked("EI:OUT:0:2:INT", 222);
    const auto given_up = std::chrono::steady_clock::now();
    ASSERT_TRUE(doubt) << "told as written";
    EXPECT_NE(doubt->find("may have taken"), std::string::npos) << *doubt;
    // Read as the servers get it: what the subscription delivers.
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return !outs.empty() && outs.back().second.is_null();
    }, 300ms)) << "the last confirmed value stayed shown while the adapter may hold another: " << *doubt;
    EXPECT_EQ(d.read_tag("EI:OUT:0:2:INT"), std::nullopt);
    {
        std::lock_guard lock(m);
        for (const auto& [at, v] : outs)
            if (at >= given_up && !v.is_null()) ADD_FAILURE() << "shown after the give-up: " << v.dump();
    }
    d.hold_polls = false;
    d.disconnect();  // its threads end before what its callback writes to
}

// A write queued behind a poll request the adapter left unanswered gets its own whole time-out:
// an adapter that answers it slower than it answered before, well within the time-out, took it.
TEST(EtherNetIPDriver, AWriteRightAfterAnUnansweredRequestGetsItsWholeTimeOut) {
    CipSimulator sim;
    sim.set_assembly(100, Bytes(16, 0));
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.start_polling({"EI:IN:0:1:SINT"}, 100);
    ASSERT_EQ(d.write_checked("EI:OUT:0:2:INT", 1), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return sim.explicit_requests(0x0E, 4, 100).size() >= 5; }));
    // The next poll read goes unanswered; the write queues behind it and is answered 0.8 s late.
    const std::size_t reads = sim.explicit_requests(0x0E, 4, 100).size();
    sim.hold_next_reply(3000);
    ASSERT_TRUE(wait_until([&] { return sim.explicit_requests(0x0E, 4, 100).size() > reads; }));
    sim.assembly_write_answer_ms = 800;
    const auto outcome = d.write_checked("EI:OUT:0:2:INT", 222);
    EXPECT_EQ(outcome, std::nullopt) << "a write the adapter answered within its time-out was told: " << *outcome;
    EXPECT_EQ(sim.assembly(150), (Bytes{222, 0, 0, 0, 0, 0, 0, 0}));
    d.stop_polling();
}

// While a send is on its way, the outputs it changes are in doubt: the adapter may already hold the
// new value or still the old. Past this adapter's usual answer time they are told without a value
// (never the old one, still shown as if confirmed), and its answer settles them.
TEST(EtherNetIPDriver, AnOutputFieldASendOnItsWayChangesHasNoValueUntilTheAdapterAnswers) {
    CipSimulator sim;
    sim.set_assembly(100, Bytes(16, 0));
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    std::mutex m;
    std::vector<std::pair<std::chrono::steady_clock::time_point, Json>> outs;
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.subscribe("EI:OUT:0:2:INT", [&](const Json& v) {
        std::lock_guard lock(m);
        outs.emplace_back(std::chrono::steady_clock::now(), v);
    });
    d.start_polling({"EI:IN:0:1:SINT", "EI:OUT:0:2:INT"}, 100);
    ASSERT_EQ(d.write_checked("EI:OUT:0:2:INT", 111), std::nullopt);
    const auto shown = [&]() -> Json {
        std::lock_guard lock(m);
        return outs.empty() ? Json("nothing") : outs.back().second;
    };
    ASSERT_TRUE(wait_until([&] { return shown() == Json(111); })) << "the confirmed value was never shown";
    // Taken at once, answered 0.8 s later.
    sim.assembly_write_answer_ms = 800;
    const auto sent = std::chrono::steady_clock::now();
    std::optional<std::string> outcome;
    std::thread writer([&] { outcome = d.write_checked("EI:OUT:0:2:INT", 222); });
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(shown().is_null()) << "0.5 s into a send answered 0.8 s late the field shows " << shown().dump();
    writer.join();
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome, std::nullopt) << *outcome;
    EXPECT_TRUE(wait_until([&] { return shown() == Json(222); }, 1s)) << "the answered value was not shown: " << shown().dump();
    {
        std::lock_guard lock(m);
        for (const auto& [at, v] : outs)
            if (at > sent && at < answered && v == Json(111)) ADD_FAILURE() << "the old value shown while the send was on its way";
    }
    d.disconnect();  // its threads end before what its callback writes to
}

// One poll read left unanswered and a write right behind it, every answer 0.8 s late from then on:
// the next poll read, behind the write or ahead of it (a poll thread that takes the session first,
// as on a loaded machine), is given only what is left of the time a hung adapter has to be shown
// down in, but the write's answer shows the adapter there, and it is shown up again at once, not
// after a poll answered late.
TEST(EtherNetIPDriver, AWriteAnsweredAfterThePollGaveUpBehindItShowsTheAdapterUpAtOnce) {
    CipSimulator sim;
    sim.set_assembly(100, Bytes(16, 0));
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.start_polling({"EI:IN:0:1:SINT"}, 100);
    ASSERT_EQ(d.write_checked("EI:OUT:0:2:INT", 1), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return sim.explicit_requests(0x0E, 4, 100).size() >= 5; }));
    const std::size_t reads = sim.explicit_requests(0x0E, 4, 100).size();
    sim.hold_next_reply(3000);
    ASSERT_TRUE(wait_until([&] { return sim.explicit_requests(0x0E, 4, 100).size() > reads; }));
    sim.answer_slowly(800);
    const auto outcome = d.write_checked("EI:OUT:0:2:INT", 222);
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome, std::nullopt) << "a write the adapter answered within its time-out was told: " << *outcome;
    // Well before the next poll, answered 0.8 s late, could show it: room for a loaded machine.
    EXPECT_TRUE(wait_until([&] { return d.is_connected(); }, 500ms))
        << "shown down " << std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count()
        << " s after the adapter answered the write";
    sim.answer_slowly(0);
    d.stop_polling();
}

// One request left unanswered (a poll read, or a write), every answer 0.8 s late from then on: the
// next read is given only what is left of the time a hung adapter has to be shown down in (nothing
// tells the two apart sooner), so the adapter is shown down; but it is shown back at its first
// answer: the late reply to the read it was shown down at, or, when that one never comes, the
// late reply of another, or the answer to the read after it.
TEST(EtherNetIPDriver, AnAdapterShownDownForOneMissedReadThatAnswersLateIsShownBackAtItsFirstAnswer) {
    struct Row {
        const char* adapter;
        bool drops_the_next;  // the read it is shown down at is never answered
        bool write_missed;    // the unanswered request is a write, not a read
    };
    for (const Row row : {Row{"answers every read late", false, false}, Row{"never answers the read it is shown down at", true, false},
                          Row{"leaves a write unanswered", false, true}}) {
        SCOPED_TRACE(row.adapter);
        CipSimulator sim;
        sim.set_assembly(100, Bytes(16, 0));
        TestDriver d;
        ASSERT_TRUE(d.connect(settings(sim)));
        d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
        constexpr double INTERVAL_S = 0.2, ANSWER_S = 0.8;
        d.start_polling({"EI:IN:0:1:SINT"}, static_cast<int>(INTERVAL_S * 1000));
        ASSERT_TRUE(wait_until([&] { return sim.explicit_requests(0x0E, 4, 100).size() >= 3; }));
        std::thread writer;
        if (row.write_missed) {
            ASSERT_EQ(d.write_checked("EI:OUT:0:2:INT", 1), std::nullopt);
            const std::size_t sets = sets_on(sim, 150);
            sim.ignore_writes = true;
            writer = std::thread([&] { (void)d.write_checked("EI:OUT:0:2:INT", 2); });
            ASSERT_TRUE(wait_until([&] { return sets_on(sim, 150) > sets; }));
            sim.ignore_writes = false;
        } else {
            const std::size_t reads = sim.explicit_requests(0x0E, 4, 100).size();
            sim.hold_next_reply(3000);
            ASSERT_TRUE(wait_until([&] { return sim.explicit_requests(0x0E, 4, 100).size() > reads; }));
            if (row.drops_the_next) sim.drop_next_request();
        }
        sim.answer_slowly(static_cast<int>(ANSWER_S * 1000));
        ASSERT_TRUE(wait_until([&] { return !d.is_connected(); }, 5s)) << "a hung adapter's bound let it stay up";
        const auto down = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_until([&] { return d.is_connected(); }, 5s)) << "never shown back";
        const double spell = std::chrono::duration<double>(std::chrono::steady_clock::now() - down).count();
        // Its answer time and room for a loaded machine, not the answer of a later read on top.
        EXPECT_LT(spell, ANSWER_S + 2 * INTERVAL_S) << "shown down " << spell << " s for an adapter answering " << ANSWER_S << " s late";
        if (writer.joinable()) writer.join();
        sim.answer_slowly(0);
        d.stop_polling();
    }
}

// Once the run's polls ended only its last writes reach the adapter: a send of the run's that was
// made before they began and still waits for the session is held back, the run's write not sent by
// then is taken out of the copy and told held back, a write after the end that is not one of the
// last ones changes nothing, and the last writes go, each on what last went to the adapter.
TEST(EtherNetIPDriver, NoWriteOfTheRunReachesTheAdapterOnceItsLastWritesBegan) {
    CipSimulator sim;
    sim.set_assembly(150, Bytes(8, 0));
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim, {{"refresh_outputs", true}})));
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.start_polling({"EI:IN:0:1:SINT"}, 100);
    ASSERT_EQ(d.write_checked("EI:OUT:0:2:INT", 1), std::nullopt);
    // Every Set is answered 0.4 s late: the run's next writes queue behind the one on its way.
    sim.assembly_write_answer_ms = 400;
    std::optional<std::string> second, third;
    std::thread run([&] { second = d.write_checked("EI:OUT:0:2:INT", 2); });
    // 2 is on its way (a refresh may come first and carry 1).
    ASSERT_TRUE(wait_until([&] {
        for (const auto& set : sim.explicit_requests(0x10, 4, 150))
            if (!set.data.empty() && set.data[0] == 2) return true;
        return false;
    }));
    std::thread run_again([&] { third = d.write_checked("EI:OUT:0:2:INT", 3); });
    std::this_thread::sleep_for(50ms);
    d.end_polls();
    const std::size_t at_end = sets_on(sim, 150);
    const auto after_end = d.write_checked("EI:OUT:0:2:INT", 4);
    ASSERT_TRUE(after_end);
    EXPECT_TRUE(write_held_back(*after_end)) << *after_end;
    std::optional<std::string> last;
    {
        const BaseDriver::LastWrites mark;
        last = d.write_checked("EI:OUT:4:2:INT", 9);
    }
    run.join();
    run_again.join();
    EXPECT_EQ(last, std::nullopt);
    EXPECT_EQ(second, std::nullopt) << "the write on its way when the polls ended";
    ASSERT_TRUE(third);
    EXPECT_TRUE(write_held_back(*third)) << *third;
    std::this_thread::sleep_for(1000ms);
    const auto sets = sim.explicit_requests(0x10, 4, 150);
    ASSERT_GT(sets.size(), at_end) << "the last write never reached the adapter";
    for (std::size_t i = at_end; i < sets.size(); ++i) {
        EXPECT_EQ(sets[i].data, (Bytes{2, 0, 0, 0, 9, 0, 0, 0})) << "send " << i << " of " << sets.size();
    }
    EXPECT_EQ(sim.assembly(150), (Bytes{2, 0, 0, 0, 9, 0, 0, 0}));
}

// The same with the run's send made before the polls ended and waiting for the session behind a
// poll read the adapter is slow to answer: it is held back, not sent after them.
TEST(EtherNetIPDriver, ASendOfTheRunThatWaitsForTheSessionWhenTheLastWritesBeginIsHeldBack) {
    CipSimulator sim;
    sim.set_assembly(150, Bytes(8, 0));
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));  // no refresh: only the poll and the writes ask
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.start_polling({"EI:IN:0:1:SINT"}, 100);
    ASSERT_EQ(d.write_checked("EI:OUT:0:2:INT", 1), std::nullopt);
    // The next poll read is answered 0.8 s late; the write queues behind it.
    const std::size_t asked = sim.requests().size();
    sim.hold_next_reply(800);
    ASSERT_TRUE(wait_until([&] { return sim.requests().size() > asked; }));
    const std::size_t sets_before = sets_on(sim, 150);
    std::optional<std::string> second;
    std::thread run([&] { second = d.write_checked("EI:OUT:0:2:INT", 2); });
    std::this_thread::sleep_for(100ms);
    d.end_polls();
    std::optional<std::string> last;
    {
        const BaseDriver::LastWrites mark;
        last = d.write_checked("EI:OUT:4:2:INT", 9);
    }
    run.join();
    EXPECT_EQ(last, std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_TRUE(write_held_back(*second)) << *second;
    std::this_thread::sleep_for(500ms);
    const auto sets = sim.explicit_requests(0x10, 4, 150);
    ASSERT_GT(sets.size(), sets_before) << "the last write never reached the adapter";
    for (std::size_t i = sets_before; i < sets.size(); ++i)
        EXPECT_EQ(sets[i].data, (Bytes{1, 0, 0, 0, 9, 0, 0, 0})) << "send " << i << " of " << sets.size();
    EXPECT_EQ(sim.assembly(150), (Bytes{1, 0, 0, 0, 9, 0, 0, 0}));
}

// The send of the run's on its way when the last writes begin is refused: the last writes go on
// what the adapter last took, never carrying the value it refused.
TEST(EtherNetIPDriver, TheLastWritesMadeOnASendTheAdapterThenRefusesGoOnWhatItLastTook) {
    CipSimulator sim;
    sim.set_assembly(150, Bytes(8, 0));
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.start_polling({"EI:IN:0:1:SINT"}, 100);
    ASSERT_EQ(d.write_checked("EI:OUT:0:2:INT", 1), std::nullopt);
    sim.hold_sets();
    std::optional<std::string> second;
    std::atomic<pid_t> run_tid{0};
    std::thread run([&] {
        run_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        second = d.write_checked("EI:OUT:0:2:INT", 2);
    });
    ASSERT_TRUE(wait_until([&] { return sim.sets_waiting() == 1; })) << "the run's send never reached the adapter";
    const std::size_t sets_before = sets_on(sim, 150);
    sim.refuse_next_sets = 1;
    d.end_polls();
    std::optional<std::string> last;
    std::thread shutdown([&] {
        const BaseDriver::LastWrites mark;
        last = d.write_checked("EI:OUT:4:2:INT", 9);
    });
    std::this_thread::sleep_for(100ms);  // the last write is in the copy, behind the send on its way
    // The run's thread starved from the refusal until the last write's send is answered too, as
    // on a loaded core: it still hears its own send's answer, not the later one's.
    Starve starve(run_tid.load());
    ASSERT_TRUE(starve.ok());
    sim.release_sets();
    shutdown.join();
    starve.end();
    run.join();
    ASSERT_TRUE(second) << "a refused send told as written";
    EXPECT_FALSE(write_not_confirmed(*second)) << *second;
    EXPECT_EQ(last, std::nullopt);
    const auto sets = sim.explicit_requests(0x10, 4, 150);
    ASSERT_GT(sets.size(), sets_before) << "the last write never reached the adapter";
    for (std::size_t i = sets_before; i < sets.size(); ++i)
        EXPECT_EQ(sets[i].data, (Bytes{1, 0, 0, 0, 9, 0, 0, 0})) << "send " << i << " of " << sets.size();
    EXPECT_EQ(sim.assembly(150), (Bytes{1, 0, 0, 0, 9, 0, 0, 0}));
    EXPECT_EQ(d.output_copy(), std::optional<std::vector<std::uint8_t>>(Bytes{1, 0, 0, 0, 9, 0, 0, 0}));
}

// Its owner ends the link while one send waits for its answer and a write waits behind it: the
// writer never sends that one, and its caller is told at once, not after its whole wait.
TEST(EtherNetIPDriver, AWriteQueuedBehindASendWhenItsOwnerEndsTheLinkIsAnsweredAtOnce) {
    CipSimulator sim;
    sim.set_assembly(150, Bytes(8, 0));
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    ASSERT_EQ(d.write_checked("EI:OUT:0:2:INT", 1), std::nullopt);
    sim.hold_sets();
    std::optional<std::string> on_its_way, queued;
    std::thread first([&] { on_its_way = d.write_checked("EI:OUT:0:2:INT", 2); });
    ASSERT_TRUE(wait_until([&] { return sim.sets_waiting() == 1; }));
    std::thread second([&] { queued = d.write_checked("EI:OUT:4:2:INT", 3); });
    ASSERT_TRUE(wait_until([&] { return d.output_copy() && (*d.output_copy())[4] == 3; }));
    const std::string why = "stopped: Run mode ended";
    const auto cut = std::chrono::steady_clock::now();
    d.end_by_owner(why);
    d.disconnect();
    first.join();
    second.join();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
    sim.release_sets();
    // The disconnect cuts the send on its way at once; the queued write has nothing to wait for.
    EXPECT_LT(waited, 1.5) << "the queued write waited for a send that could not come";
    for (const auto* answer : {&on_its_way, &queued}) {
        ASSERT_TRUE(*answer);
        EXPECT_TRUE(write_not_confirmed(**answer)) << **answer;
        EXPECT_NE((*answer)->find(why), std::string::npos) << **answer;
    }
    EXPECT_EQ(sim.explicit_requests(0x10, 4, 150).size(), 2u) << "the queued write was sent after the link ended";
}

// An OUT field polled without an output refresh (typed by hand, no Write row): after a send the
// adapter left unanswered and did not carry out, the next poll asks the adapter what it holds,
// and the field shows that, not no value for good.
TEST(EtherNetIPDriver, AnOutputLeftInDoubtWithoutARefreshIsSettledByThePoll) {
    CipSimulator sim;
    sim.set_assembly(100, Bytes(16, 0));
    sim.set_assembly(150, Bytes(8, 0));
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));  // refresh off
    std::mutex m;
    std::vector<Json> outs;
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.subscribe("EI:OUT:0:1:BOOL:2", [&](const Json& v) {
        std::lock_guard lock(m);
        outs.push_back(v);
    });
    d.start_polling({"EI:IN:0:1:SINT", "EI:OUT:0:1:BOOL:2"}, 100);
    ASSERT_EQ(d.write_checked("EI:OUT:0:1:BOOL:2", true), std::nullopt);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return !outs.empty() && outs.back() == Json(true);
    })) << "the confirmed value was never shown";
    sim.ignore_writes = true;
    const std::size_t before_doubt = [&] {
        std::lock_guard lock(m);
        return outs.size();
    }();
    const auto doubt = d.write_checked("EI:OUT:0:1:BOOL:2", false);
    ASSERT_TRUE(doubt);
    EXPECT_TRUE(write_not_confirmed(*doubt)) << *doubt;
    // Told no value once in doubt; a poll that reads the Output assembly may settle it at once.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return std::any_of(outs.begin() + static_cast<std::ptrdiff_t>(before_doubt), outs.end(),
                           [](const Json& v) { return v.is_null(); });
    })) << "the field in doubt kept a value";
    const std::size_t sets = sets_on(sim, 150);
    sim.ignore_writes = false;
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return !outs.empty() && !outs.back().is_null();
    }, 3s)) << "the field never got a value again though the adapter answers every poll";
    {
        std::lock_guard lock(m);
        EXPECT_EQ(outs.back(), Json(true)) << "shown other than what the adapter holds";
    }
    EXPECT_EQ(sim.assembly(150), (Bytes{4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.read_tag("EI:OUT:0:1:BOOL:2"), Json(true));
    EXPECT_EQ(sets_on(sim, 150), sets) << "settled by a send no one asked for";
    d.disconnect();
}

TEST(EtherNetIPDriver, RefreshOffSendsOnlyRealWrites) {
    CipSimulator sim;
    TestDriver d;
    d.fast = true;
    ASSERT_TRUE(d.connect(settings(sim)));
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.start_polling({"EI:IN:0:1:SINT"}, 500);
    ASSERT_TRUE(wait_until([&] { return sim.explicit_requests(0x0E, 4, 100).size() >= 20; }));
    EXPECT_EQ(sets_on(sim, 150), 0u);
}

TEST(EtherNetIPDriver, OnlyOutputFieldsPollTheIdentityForLiveness) {
    CipSimulator sim;
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    std::atomic<int> values{0};
    d.subscribe("EI:OUT:0:1:SINT", [&](const Json&) { ++values; });
    d.start_polling({"EI:OUT:0:1:SINT"}, 10);
    ASSERT_TRUE(wait_until([&] { return sim.explicit_requests(0x0E, 1, 1).size() >= 3 && values >= 3; }));
    for (const auto& r : sim.explicit_requests(0x0E, 1, 1)) EXPECT_TRUE(r.attribute == 1 || r.attribute == 5);
    EXPECT_TRUE(sim.explicit_requests(0x0E, 4, 100).empty());
    EXPECT_TRUE(d.has_answered());
}

TEST(EtherNetIPDriver, StallTestCountsFromTheRunStart) {
    CipSimulator sim;
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    EXPECT_FALSE(d.poll_stalled());
    d.start_polling({"nothing parses"}, 10);
    EXPECT_FALSE(d.poll_stalled());
    d.offset = 19.9;
    EXPECT_FALSE(d.poll_stalled());
    d.offset = 20.5;
    EXPECT_TRUE(d.poll_stalled());
    d.stop_polling();
    EXPECT_FALSE(d.poll_stalled());
}

TEST(EtherNetIPDriver, DisconnectEndsTheThreadsAndDropsTheCopies) {
    CipSimulator sim;
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    d.subscribe("EI:IN:0:1:SINT", [](const Json&) {});
    d.start_polling({"EI:IN:0:1:SINT"}, 10);
    ASSERT_TRUE(wait_until([&] { return d.poll_thread_alive(); }));
    d.disconnect();
    EXPECT_FALSE(d.poll_thread_alive());
    EXPECT_FALSE(d.session_open());
    EXPECT_FALSE(d.output_copy());
    EXPECT_EQ(sim.forward_closes(), 1);
    d.write_tag("EI:OUT:0:1:SINT", 1);
    EXPECT_FALSE(d._try_reopen_session());  // a reopen after disconnect installs nothing
    EXPECT_FALSE(d.session_open());
    d.disconnect();
}

// An address past the end of its assembly (in the Input and in the Output one) is that address's
// own fault: it has no value, told once, while the device stays up and every other field, before
// and after it in the poll, keeps its value cycle after cycle.
TEST(EtherNetIPDriver, AnAddressPastItsAssemblyHasNoValueAndTheDeviceStaysUp) {
    LogCapture log;
    CipSimulator sim;
    sim.set_assembly(100, Bytes{0x2C, 0x01, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    sim.set_assembly(150, Bytes{0, 0, 0, 0, 0, 0, 0, 0x11});
    TestDriver d;
    ASSERT_TRUE(d.connect(settings(sim)));
    const std::vector<std::string> tags = {"EI:IN:0:2:INT", "EI:IN:16:2:INT", "EI:IN:2:2:INT", "EI:OUT:8:2:INT", "EI:OUT:7:1:SINT"};
    std::mutex m;
    std::map<std::string, std::vector<Json>> seen;
    for (const std::string& tag : tags)
        d.subscribe(tag, [&, tag](const Json& v) {
            std::lock_guard lock(m);
            seen[tag].push_back(v);
        });
    d.start_polling(tags, 20);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return !seen["EI:IN:0:2:INT"].empty() && !seen["EI:IN:2:2:INT"].empty() && !seen["EI:OUT:7:1:SINT"].empty();
    }));
    // Well past the cycles after which a device that never answers is shown down.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    sim.set_assembly(100, Bytes{0x2D, 0x01, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return seen["EI:IN:2:2:INT"].back() == Json(8) && seen["EI:IN:0:2:INT"].back() == Json(301);
    }));
    EXPECT_TRUE(d.is_connected());
    {
        std::lock_guard lock(m);
        EXPECT_EQ(seen["EI:IN:16:2:INT"], std::vector<Json>{Json()});
        EXPECT_EQ(seen["EI:OUT:8:2:INT"], std::vector<Json>{Json()});
        EXPECT_EQ(seen["EI:OUT:7:1:SINT"].back(), Json(17));
    }
    const std::string text = log.text();
    for (const char* tag : {"EI:IN:16:2:INT", "EI:OUT:8:2:INT"}) {
        const std::string line = std::string(tag) + ": refused -- the address is not held by the";
        const std::size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << text;
        if (at != std::string::npos) {
            EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "told once\n" << text;
        }
    }
    EXPECT_EQ(text.find("DISCONNECTED"), std::string::npos) << text;
    d.disconnect();
}

}  // namespace
}  // namespace velquor::test
