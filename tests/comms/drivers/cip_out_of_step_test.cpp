// The Logix and EtherNet/IP drivers behind a proxy that repeats, holds back or drops one reply of
// the CIP simulator: whatever reaches them out of turn, no tag ever shows the value of another
// request, no good tag is dropped, writes go out in the tag's own type, and the link recovers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comms/drivers/ab_driver.h"
#include "comms/drivers/ethernet_ip_driver.h"
#include "peers/cip_simulator.h"
#include "peers/reply_fault_proxy.h"
#include "support/wait.h"

namespace velquor::test {
namespace {

using Fault = ReplyFaultProxy::Fault;

constexpr int T = static_cast<int>(ABDriver::DEFAULT_REQUEST_TIMEOUT_S * 1000);

struct Row {
    const char* name;
    int nth;      // which reply (over all connections) is disturbed
    Fault fault;
};

// Replies 0 and 1 are the session's registration and the clock read of connect; the reads
// follow.
const std::vector<Row> ROWS = {
    {"first read answered twice", 2, {2, 0}},
    {"third read answered twice", 4, {2, 0}},
    {"half a time-out late", 2, {1, T / 2}},
    {"at the deadline", 2, {1, T}},
    {"one time-out after the deadline", 2, {1, 2 * T}},
    {"three time-outs after the deadline", 2, {1, 4 * T}},
    {"twice and late", 3, {2, 3 * T / 2}},
    {"never", 2, {0, 0}},
};

struct Outcome {
    std::vector<std::string> wrong;
    bool last_round_complete = false;
};

void fill(CipSimulator& sim) {
    sim.set_dint("A", 42);
    sim.set_bool("B", true);
    sim.set_int("C", -1234);
    sim.set_dint("D", 7);
}
const std::map<std::string, Json> VALUES = {{"A", 42}, {"B", true}, {"C", -1234}};

Outcome run_logix(const Row& row) {
    CipSimulator sim;
    fill(sim);
    ReplyFaultProxy proxy(sim.port(), [&](int n) { return n == row.nth ? row.fault : Fault{}; });
    ABDriver d;
    Outcome out;
    if (!d.connect(Json{{"host", "127.0.0.1:" + std::to_string(proxy.port())}})) {
        out.wrong.push_back("no connection: " + d.last_error());
        return out;
    }
    const auto begin = std::chrono::steady_clock::now();
    const auto settle = std::chrono::milliseconds(row.fault.delay_ms + 2 * T);
    for (int round = 0; round < 300; ++round) {
        const bool last = std::chrono::steady_clock::now() - begin > settle;
        bool complete = true;
        for (const auto& [tag, value] : VALUES) {
            const auto v = d.read_tag(tag);
            if (!v) complete = false;
            else if (*v != value) out.wrong.push_back(tag + " read " + v->dump() + " in round " + std::to_string(round));
        }
        if (last) {
            out.last_round_complete = complete;
            if (!complete) out.wrong.push_back("last round failed: " + d.last_error());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A write goes out in the tag's own type and lands.
    d.write_tag("D", 5);
    const auto type = sim.tag("D");
    if (sim.dint_value("D") != 5 || !type || type->type != CipSimulator::DINT)
        out.wrong.push_back("write D 5 stored " + std::to_string(sim.dint_value("D")) + ": " + d.last_error());
    return out;
}

}  // namespace

// The rows run side by side: each waits out a multiple of the driver's 2 s time-out.
TEST(LogixOutOfStepReplies, NoReadEverShowsAnotherRequestsValue) {
    std::vector<std::future<Outcome>> running;
    for (const Row& row : ROWS) running.push_back(std::async(std::launch::async, [&row] { return run_logix(row); }));
    for (std::size_t i = 0; i < ROWS.size(); ++i) {
        const Outcome o = running[i].get();
        SCOPED_TRACE(ROWS[i].name);
        EXPECT_EQ(o.wrong, std::vector<std::string>{});
        EXPECT_TRUE(o.last_round_complete);
    }
}

// While polling: a repeated reply is passed over as an answer to a request already done with,
// the session is kept, every tag keeps its own value and none is excluded as bad.
TEST(LogixOutOfStepReplies, APolledDuplicateExcludesNoTagAndShowsNoForeignValue) {
    CipSimulator sim;
    fill(sim);
    sim.set_dint("E", 9);
    // Reply 2 is the first batched read of the poll; 3 its copy arrives for the next one.
    ReplyFaultProxy proxy(sim.port(), [](int n) { return n == 2 ? Fault{2, 0} : Fault{}; });
    ABDriver d;
    ASSERT_TRUE(d.connect(Json{{"host", "127.0.0.1:" + std::to_string(proxy.port())}})) << d.last_error();
    std::mutex m;
    std::vector<std::string> wrong;
    std::map<std::string, int> seen;
    std::map<std::string, Json> values = VALUES;
    values["E"] = 9;
    for (const auto& [tag, value] : values) {
        d.subscribe(tag, [&, tag = tag, value = value](const Json& v) {
            std::lock_guard lock(m);
            ++seen[tag];
            if (v != value) wrong.push_back(tag + " showed " + v.dump());
        });
    }
    d.start_polling({"A", "B", "C", "E"}, 100);
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        for (const auto& [tag, value] : values)
            if (seen[tag] < 5) return false;
        return true;
    }, std::chrono::seconds(15)));
    d.stop_polling();
    std::lock_guard lock(m);
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_EQ(d.bad_tags(), std::vector<std::string>{});
    EXPECT_EQ(proxy.connections(), 1);
}

namespace {

// Replies 0 to 2 are the session's registration, its Forward Open and the read-back of the
// Output assembly; then come the rounds: a status probe, an input read and an output write.
const std::vector<Row> ADAPTER_ROWS = {
    {"status probe answered twice", 3, {2, 0}},
    {"input read answered twice", 4, {2, 0}},
    {"write answered twice", 5, {2, 0}},
    {"half a time-out late", 3, {1, T / 2}},
    {"one time-out after the deadline", 3, {1, 2 * T}},
    {"three time-outs after the deadline", 4, {1, 4 * T}},
    {"twice and late", 3, {2, 3 * T / 2}},
    {"never", 3, {0, 0}},
};

Outcome run_adapter(const Row& row) {
    CipSimulator sim;
    sim.set_assembly(100, Bytes{0x2E, 0xFB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // INT -1234
    ReplyFaultProxy proxy(sim.port(), [&](int n) { return n == row.nth ? row.fault : Fault{}; });
    EtherNetIPDriver d;
    Outcome out;
    const Json settings = {{"host", "127.0.0.1:" + std::to_string(proxy.port())},
                           {"input_instance", 100}, {"input_size", 16}, {"output_instance", 150},
                           {"output_size", 8}, {"config_instance", 0}, {"config_size", 0},
                           {"watchdog_ms", 0}, {"refresh_outputs", false}};
    if (!d.connect(settings)) {
        out.wrong.push_back("no connection: " + d.last_error());
        return out;
    }
    const auto begin = std::chrono::steady_clock::now();
    const auto settle = std::chrono::milliseconds(row.fault.delay_ms + 2 * T);
    for (int round = 0; round < 300; ++round) {
        const bool last = std::chrono::steady_clock::now() - begin > settle;
        if (!d.session_open()) d._try_reopen_session();
        d._check_device_status();
        if (!d.session_open()) d._try_reopen_session();
        const auto v = d.read_tag("EI:IN:0:2:INT");
        if (v && *v != Json(-1234)) out.wrong.push_back("EI:IN:0:2:INT read " + v->dump() + " in round " + std::to_string(round));
        const Bytes written{static_cast<std::uint8_t>(round), 1, 2, 3, 4, 5, 6, 7};
        // A write reported done has reached the device.
        if (d._write_assembly_bytes(150, written) && sim.assembly(150) != written)
            out.wrong.push_back("write of round " + std::to_string(round) + " reported done, not stored");
        if (last) {
            out.last_round_complete = v.has_value();
            if (!v) out.wrong.push_back("last round failed: " + d.last_error());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return out;
}

}  // namespace

TEST(AdapterOutOfStepReplies, NoReadEverShowsAnotherRequestsValue) {
    std::vector<std::future<Outcome>> running;
    for (const Row& row : ADAPTER_ROWS)
        running.push_back(std::async(std::launch::async, [&row] { return run_adapter(row); }));
    for (std::size_t i = 0; i < ADAPTER_ROWS.size(); ++i) {
        const Outcome o = running[i].get();
        SCOPED_TRACE(ADAPTER_ROWS[i].name);
        EXPECT_EQ(o.wrong, std::vector<std::string>{});
        EXPECT_TRUE(o.last_round_complete);
    }
}

}  // namespace velquor::test
