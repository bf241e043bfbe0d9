// The Modbus driver through the link-fault table (link_fault_support.h), against a TCP device and
// an RTU unit on a pty line. Small time-outs keep the rows short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "comms/device_io_manager.h"
#include "comms/driver_registry.h"
#include "comms/drivers/modbus_driver.h"
#include "comms/drivers/driver_conformance.h"
#include "comms/drivers/link_fault_support.h"
#include "support/wait.h"
#include "peers/modbus_rtu_device.h"
#include "peers/modbus_tcp_device.h"
#include "peers/reply_fault_proxy.h"
#include "support/temp_dir.h"
#include "support/test_log.h"

using namespace velquor;
using namespace velquor::test;

namespace modbus_faults {

// Three registers read as one batch, two read alone (too far apart for one request); register n
// holds n, the middle one of the batch falls silent in its row, and HR:40301 is the busy one.
LinkFaultSetup setup() {
    LinkFaultSetup s;
    s.tags = {"HR:40001", "HR:40002", "HR:40003", "HR:40301", "HR:40601"};
    s.silent_tag = "HR:40002";
    s.right = [](const std::string& tag, const Json& v) { return v == Json(std::stoi(tag.substr(3)) - 40001); };
    s.write_tag = "HR:40003";
    s.written = 77;
    // Too far apart to share a request.
    s.requests_a_cycle = first_of({"HR:40001", "HR:40301", "HR:40601"});
    // The request after a time-out waits what the device takes to answer, not a long floor.
    s.held_with_room_s = 0.02;
    return s;
}

Findings tcp_row(const LinkFaultRow& row) {
    const LinkFaultSetup s = for_row(setup(), row);
    ModbusTcpDevice peer;
    FaultProbe probe;
    ModbusDriver driver;
    driver.set_request_timeout_s(s.timeout_s);
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) return {"connect: " + driver.last_error()};
    FaultyDevice device = framed_faults(peer);
    device.silence_one = [&](bool on) { peer.silent_address = on ? 1 : -1; };
    device.asks_of_silent = [&] { return peer.reads_covering(1); };
    device.refuse_writes = [&](bool on) { peer.refuse_writes = on; };
    device.ignore_writes = [&](bool on) { peer.ignore_writes = on; };
    device.writes_received = [&] { return peer.writes(); };
    return run_link_fault_row(row, s, driver, probe, device);
}

Findings rtu_row(const LinkFaultRow& row) {
    LinkFaultSetup s = for_row(setup(), row);
    // Busy from the very first request, before any answer told how fast the unit answers: the
    // busy register is the first one asked.
    if (row.fault == LinkFault::ColdBusyLate3) s.tags = {"HR:40301", "HR:40601"};
    TempDir dir;
    ModbusRtuDevice line(dir.path());
    FaultProbe probe;
    ModbusDriver driver;
    driver.set_request_timeout_s(s.timeout_s);
    if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
        return {"connect: " + driver.last_error()};
    FaultyDevice device = line_faults(line);
    device.silence_one = [&](bool on) { line.silent_address = on ? 1 : -1; };
    // HR:40301 is read alone, as HR:40601 after it: its late answer could pass for that one.
    device.busy = [&](int ms) { line.busy_at(300, ms); };
    device.refuse_writes = [&](bool on) { line.refuse_writes = on; };
    device.ignore_writes = [&](bool on) { line.ignore_writes = on; };
    device.writes_received = [&] { return line.writes(); };
    return run_link_fault_row(row, s, driver, probe, device);
}


const ConformanceEntry tcp_entry{"modbus_tcp", {tcp_row, {},
    [](std::uint16_t port) { return RefusedConnect{{{"host", "127.0.0.1"}, {"port", port}}, "HR:40001", 5}; }}};

const ConformanceEntry rtu_entry{"modbus_rtu", {rtu_row, {{LinkFault::Closed, "a serial line has no connection to close"},
                                                  {LinkFault::WriteAfterClose, "a serial line has no connection to close"},
                                                  {LinkFault::ClosedAtRequest, "a serial line has no connection to close"},
                                                  {LinkFault::WriteTakenThenClosed, "a serial line has no connection to close"}},
    [](std::uint16_t) { return RefusedConnect{{{"mode", "rtu"}, {"serial_port", "/dev/velquor-no-such-port"}}, "HR:40001", 5}; }}};

// Each line closes on its own, and at once: the disconnect of a line whose request in flight waits
// for a unit fallen silent (at the default time-out) cuts that request, and holds up no other
// line's disconnect or connect, as a device removed or a reconnect pass would find them.
TEST(ModbusRtuLinkFaults, ALinesDisconnectCutsItsRequestInFlightAndHoldsUpNoOtherLine) {
    TempDir dir_a, dir_b;
    ModbusRtuDevice a(dir_a.path()), b(dir_b.path());
    const auto settings = [](const ModbusRtuDevice& line) {
        return Json{{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}};
    };
    ModbusDriver waiting, other;
    ASSERT_TRUE(waiting.connect(settings(a))) << waiting.last_error();
    ASSERT_TRUE(other.connect(settings(b))) << other.last_error();
    std::atomic<int> values{0};
    waiting.subscribe("HR:40001", [&](const Json& v) {
        if (!v.is_null()) ++values;
    });
    waiting.start_polling({"HR:40001"}, 100);
    ASSERT_TRUE(wait_until([&] { return values.load() > 0; }));
    a.silent = true;
    // A request goes within an interval of the last answer: it waits by now, most of its 2 s ahead.
    sleep_s(0.3);
    auto cut = std::async(std::launch::async, [&] { return time_to([&] { waiting.disconnect(); }); });
    sleep_s(0.1);
    const double stopping = time_to([&] { other.disconnect(); });
    const double opening = time_to([&] { EXPECT_TRUE(other.connect(settings(b))) << other.last_error(); });
    const double waited = cut.get();
    EXPECT_LT(stopping, 0.5) << "another line's disconnect waited behind it";
    EXPECT_LT(opening, 0.5) << "another line's connect waited behind it";
    // Most of the request's 2 s were still ahead of it.
    EXPECT_LT(waited, 0.5 + LOADED_CORE_DELAY_S) << "the line's disconnect waited for its request's time-out";
    other.disconnect();
}

// Two units on one line, the second of which never answers: the healthy unit keeps its poll rate,
// each attempt at the silent one costing the line one time-out at most, and the silent unit is
// shown down while the healthy one is not.
TEST(ModbusRtuLinkFaults, ASilentUnitOnASharedLineLeavesTheOtherUnitItsRate) {
    const LinkFaultSetup s = setup();
    TempDir dir;
    ModbusRtuDevice line(dir.path(), 1);
    FaultProbe healthy_probe, silent_probe;
    ModbusDriver healthy, silent;
    const Json settings = {{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}};
    for (ModbusDriver* d : {&healthy, &silent}) d->set_request_timeout_s(s.timeout_s);
    Json one = settings, two = settings;
    one["unit_id"] = 1;
    two["unit_id"] = 2;
    ASSERT_TRUE(healthy.connect(one)) << healthy.last_error();
    ASSERT_TRUE(silent.connect(two)) << silent.last_error();
    healthy_probe.attach(healthy, s.tags, s.right);
    silent_probe.attach(silent, s.tags, s.right);
    const int interval_ms = static_cast<int>(s.interval_s * 1000);
    healthy.start_polling(s.tags, interval_ms);
    silent.start_polling(s.tags, interval_ms);
    EXPECT_TRUE(silent_probe.await_report(false, 0, 2 * (s.interval_s + s.timeout_s) + s.timeout_s + s.slack_s));
    sleep_s(1.0);
    const double from = seconds_now();
    sleep_s(3.0);
    const double to = seconds_now();
    for (const auto& tag : s.tags)
        EXPECT_LE(healthy_probe.longest_gap(tag, from, to), s.interval_s + s.timeout_s + s.slack_s) << tag;
    EXPECT_FALSE(healthy_probe.report(false, 0).has_value());
    EXPECT_EQ(healthy_probe.wrong(), std::vector<std::string>{});
    EXPECT_EQ(silent_probe.count("HR:40001"), 0);
    silent.disconnect();
    healthy.disconnect();
}

// An RTU frame carries no request number: HR:40301 and HR:40601 are read alone, with the same
// function and length, so either's answer would pass for the other's; the value a tag shows
// tells which register it came from. Polled at 100 ms, at the default time-out.
class RtuLine {
public:
    RtuLine() : line(dir.path()) {}
    // From a cold start, `before` runs before the first request. A unit that has not answered
    // yet gives no measure of how soon an answer trails another: each answer in doubt then
    // waits a whole time-out for one, and a few of them may pass before the first value.
    ::testing::AssertionResult start(const std::function<void()>& before = {}, std::vector<std::string> only = {}) {
        const LinkFaultSetup s = setup();
        tags = only.empty() ? s.tags : only;
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return ::testing::AssertionFailure() << "connect: " << driver.last_error();
        probe.attach(driver, tags, s.right);
        if (before) before();
        driver.start_polling(tags, 100);
        for (const auto& tag : tags)
            if (!probe.await_value(tag, 0, 20)) return ::testing::AssertionFailure() << "no value of " << tag;
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult values_go_on() const {
        const double from = seconds_now();
        for (const auto& tag : tags)
            if (!probe.await_value(tag, from, 5)) return ::testing::AssertionFailure() << "no value of " << tag << " since";
        return ::testing::AssertionSuccess();
    }

    TempDir dir;
    ModbusRtuDevice line;
    FaultProbe probe;
    ModbusDriver driver;
    std::vector<std::string> tags;
};

TEST(ModbusRtuLinkFaults, AnAnswerSentTwiceIsNeverTakenForTheNextRequest) {
    RtuLine run;
    ASSERT_TRUE(run.start());
    run.line.duplicate = true;
    sleep_s(1.5);
    run.line.duplicate = false;
    EXPECT_TRUE(run.values_go_on());
    EXPECT_EQ(run.probe.wrong(), std::vector<std::string>{});
    run.driver.disconnect();
}

// A line repeater (or a gateway that retries) sends every answer again 5 to 80 ms after it, when
// the next request may already be on its way: no copy is ever taken for another request's answer
// (HR:40301's for HR:40601's, of the same function and length), and the values go on, with the
// copies and after them. Polled with the batch first (whose copy cannot pass for the next answer)
// and with only the two registers of one length, whose first copy can. The rows run side by side.
TEST(ModbusRtuLinkFaults, AnAnswerSentAgainLaterIsNeverTakenForTheNextRequest) {
    const auto row = [](int copy_ms, std::vector<std::string> only) {
        std::vector<std::string> f;
        RtuLine run;
        if (const auto started = run.start({}, only); !started) return std::vector<std::string>{started.message()};
        run.line.duplicate_ms = copy_ms;
        sleep_s(1.0);
        // Copies that can pass for nothing but their answer are dropped: the values go on.
        const double from = seconds_now();
        sleep_s(1.5);
        for (const auto& tag : run.tags)
            if (run.probe.count(tag, from) == 0) f.push_back("no value of " + tag + " while every answer came twice");
        run.line.duplicate_ms = -1;
        if (run.line.duplicates_sent() <= 4) f.push_back("only " + std::to_string(run.line.duplicates_sent()) + " copies sent");
        if (const auto on = run.values_go_on(); !on) f.push_back(on.message());
        for (const auto& w : run.probe.wrong()) f.push_back(w);
        run.driver.disconnect();
        return f;
    };
    std::vector<std::pair<std::string, std::future<std::vector<std::string>>>> running;
    for (const auto& only : {std::vector<std::string>{}, std::vector<std::string>{"HR:40301", "HR:40601"}})
        for (const int copy_ms : {5, 12, 20, 45, 80})
            running.emplace_back("copy after " + std::to_string(copy_ms) + " ms" + (only.empty() ? "" : ", two of one length"),
                                 std::async(std::launch::async, row, copy_ms, only));
    for (auto& [name, result] : running) EXPECT_EQ(result.get(), std::vector<std::string>{}) << name;
}

// Every answer sent twice by a line that runs on its own: a repeater's copy 5 to 300 ms behind
// each answer (later than the next request's answer, too), while the unit reads and answers the
// next request meanwhile, exception answers included; and a unit that answers each read with its
// previous answer first, at its pace, and its own 3 or 10 ms behind it; with registers that hold
// still, and with registers counting up, whose copies differ from the unit's own answer to the
// same register, answered 8 ms late (a late copy then comes as that register is asked again, as
// its answer does). Three registers read
// alone, of one function and length, at a 100 ms poll. The line is asked at the rate it was asked
// at before the copies, measured at the unit; every value stays right, every register that is
// answered shows its value; the unit is never shown down. The rows run side by side.
TEST(ModbusRtuLinkFaults, AUnitWhoseEveryAnswerComesTwiceIsAskedAtItsPollRateAndNeverShownDown) {
    struct Row {
        const char* what;
        int repeat_ms;
        int own_behind_ms;
        int busy_register = -1;  // answers exception 06 (busy) to every read, from the start
        int count_up_ms = 0;     // the registers count up (a copy then differs from the own answer)
        int pace_ms = 0;         // the unit answers this late, the line read meanwhile
        int spread_ms = 0;       // each copy up to this much later still, at random
        // Only the busy answers are copied, each this many ms into the next request (in place of
        // repeat_ms): a copy sooner than the unit answers, before the unit is seen sending copies.
        int busy_copy_into_next_ms = -1;
        int least_copies = 30;
        // The registers that answer are never told they have no value.
        bool never_without_value = false;
        // Room for a slow unit's three answers, each held a moment for what may come behind it.
        int poll_ms = 100;
        // With busy_copy_into_next_ms: the read whose wait gets the copy is answered this much late.
        int own_late_ms = 0;
    };
    const Row rows[] = {{"a repeater's copy 5 ms behind", 5, -1},  {"a repeater's copy 20 ms behind", 20, -1},
                        {"a repeater's copy 80 ms behind", 80, -1}, {"a repeater's copy 200 ms behind", 200, -1},
                        {"a repeater's copy 300 ms behind", 300, -1},
                        {"the previous answer at the unit's pace, its own 3 ms behind", -1, 3},
                        {"the previous answer at the unit's pace, its own 10 ms behind", -1, 10},
                        {"HR:40301 busy, a repeater's copy 5 ms behind", 5, -1, 300},
                        {"HR:40301 busy, a repeater's copy 20 ms behind", 20, -1, 300},
                        {"HR:40301 busy, a repeater's copy 80 ms behind", 80, -1, 300},
                        // The copy far sooner than the unit's 25 ms: early on a loaded machine too.
                        {"HR:40301 busy, only its busy answer copied, 1 ms into the next request", -1, -1, 300, 0, 25, 0, 1, 10, true, 200},
                        {"HR:40601 busy, only its busy answer copied, 1 ms into the next cycle's first request", -1, -1, 600, 0, 25, 0, 1, 10,
                         true, 200},
                        // Nothing behind the early copy by when the answer is due: the read is asked again,
                        // and the unit's pace is learnt from that late answer.
                        {"HR:40301 busy, only its busy answer copied, 1 ms into the next request, answered 60 ms late", -1, -1, 300, 0, 25, 0, 1,
                         6, true, 400, 60},
                        // The copy just past the unit's pace, the own answer right behind it.
                        {"HR:40301 busy, only its busy answer copied, 26 ms into the next request, answered 2 ms late", -1, -1, 300, 0, 25, 0, 26,
                         10, true, 200, 2},
                        {"counting registers, a repeater's copy 20 ms behind", 20, -1, -1, 100, 8},
                        {"counting registers answered 60 ms late, a repeater's copy 20 ms behind", 20, -1, -1, 100, 60},
                        {"counting registers, a repeater's copy 80 ms behind", 80, -1, -1, 100, 8},
                        // Each copy comes while its register is asked again, before the answer.
                        {"counting registers answered 30 ms late, a repeater's copy 80 ms behind", 80, -1, -1, 100, 30},
                        {"counting registers, a repeater's copy 150 ms behind", 150, -1, -1, 100, 8},
                        {"counting registers, a repeater's copy 200 ms behind", 200, -1, -1, 100, 8},
                        {"counting registers, a repeater's copy 250 ms behind", 250, -1, -1, 100, 8},
                        {"counting registers, a repeater's copy 300 ms behind", 300, -1, -1, 100, 8},
                        {"counting registers, a repeater's copy 150 to 300 ms behind", 150, -1, -1, 100, 8, 150},
                        {"counting registers, the previous answer at the unit's pace, its own 3 ms behind", -1, 3, -1, 100, 8},
                        {"counting registers, the previous answer at the unit's pace, its own 10 ms behind", -1, 10, -1, 100, 8}};
    const auto run_row = [](const Row& row) {
        Findings f;
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        FaultProbe probe;
        ModbusDriver driver;
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return Findings{"connect: " + driver.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        std::vector<std::string> answered;
        for (const auto& tag : tags)
            if (std::stoi(tag.substr(3)) - 40001 != row.busy_register) answered.push_back(tag);
        line.count_up_ms = row.count_up_ms;
        line.pace_ms = row.pace_ms;
        line.repeat_spread_ms = row.spread_ms;
        if (row.busy_register >= 0) {
            line.exception_at = row.busy_register;
            line.exception_code = 6;
            // The busy answer's copy then comes before the next request's answer.
            line.pace_ms = row.pace_ms > 0 ? row.pace_ms : 8;
        }
        probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
            return v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>());
        });
        driver.start_polling(tags, row.poll_ms);
        for (const auto& tag : answered)
            if (!probe.await_value(tag, 0, 10)) return Findings{"no value of " + tag + " before the copies"};
        sleep_s(0.5);
        // The rate before the copies, on this machine as loaded as it is now.
        const int before = line.reads();
        sleep_s(2.0);
        const double rate_before = (line.reads() - before) / 2.0;
        const double on = seconds_now();
        if (row.repeat_ms >= 0) line.repeat_ms = row.repeat_ms;
        else if (row.busy_copy_into_next_ms >= 0) {
            line.late_behind_exception_copy_ms = row.own_late_ms;
            line.exception_copy_into_next_ms = row.busy_copy_into_next_ms;
        }
        else line.own_answer_after_copy_ms = row.own_behind_ms;
        sleep_s(0.5);
        const int from_reads = line.reads();
        const double from = seconds_now();
        sleep_s(3.0);
        const double rate = (line.reads() - from_reads) / (seconds_now() - from);
        // Told with how late the unit itself sent what it meant to send when (a loaded machine
        // holds its thread up too): whose the wait was.
        const double to = seconds_now();
        // Five intervals: room for a loaded machine.
        const double gap_bound_s = 5 * row.poll_ms / 1000.0;
        for (const auto& tag : answered)
            if (probe.longest_gap(tag, from, to) > gap_bound_s)
                f.push_back(tag + " went " + std::to_string(probe.longest_gap(tag, from, to)) + " s without a value, the unit " +
                            std::to_string(line.longest_late_s(on, to)) + " s late at most");
        if (row.busy_register >= 0) {
            const std::string busy = "HR:" + std::to_string(40001 + row.busy_register);
            if (probe.count(busy, on) > 0) f.push_back(busy + " showed a value while busy");
        }
        if (row.never_without_value)
            for (const auto& tag : probe.no_values(on))
                if (std::find(answered.begin(), answered.end(), tag) != answered.end()) f.push_back(tag + " was told it has no value");
        line.repeat_ms = -1;
        line.own_answer_after_copy_ms = -1;
        line.exception_copy_into_next_ms = -1;
        if (line.duplicates_sent() < row.least_copies) f.push_back("only " + std::to_string(line.duplicates_sent()) + " copies sent");
        // A loaded machine's slack: a quarter of the rate may go, never most of it.
        if (rate < 0.75 * rate_before)
            f.push_back("asked " + std::to_string(rate) + " times a second with the copies, " + std::to_string(rate_before) + " before");
        if (const auto down = probe.report(false, on)) f.push_back("shown down " + std::to_string(*down - on) + " s into the copies");
        for (const auto& w : probe.wrong()) f.push_back(w);
        driver.disconnect();
        return f;
    };
    std::vector<std::pair<std::string, std::future<Findings>>> running;
    for (const Row& row : rows) running.emplace_back(row.what, std::async(std::launch::async, run_row, row));
    for (auto& [name, result] : running) EXPECT_EQ(result.get(), Findings{}) << name;
}

// A unit (or the gateway in front of it) that answers every read first with a copy of its
// previous answer, at its 8 ms pace, and with the read's own answer 30 to 200 ms behind that copy:
// the copy is the frame the line brought last, byte for byte, so nothing in it tells it from the
// read's own answer. From a cold start (the first read, with no answer before it, answered at
// once), switched on while the registers are polled, and from a unit that takes each request off
// the line only once it has answered the one before.
// No register ever shows another's value; each goes on showing its own, with few reads that show
// no value, and the unit is never shown down. Beside them, plain units whose registers hold
// different values, or all the same value (every answer then the same bytes as the one before
// it), keep their poll rate, measured at the unit, and never show no value. Three registers read
// alone, of one function and length, at a 100 ms poll. The rows run side by side.
TEST(ModbusRtuLinkFaults, AUnitThatSendsItsPreviousAnswerFirstNeverShowsAnotherRegistersValue) {
    struct Row {
        const char* what;
        int own_behind_ms;  // -1: a plain unit
        bool from_start = true;
        bool in_turn = false;
        bool zeros = false;
    };
    const Row rows[] = {{"the previous answer first, its own 30 ms behind", 30},
                        {"the previous answer first, its own 80 ms behind", 80},
                        {"the previous answer first, its own 150 ms behind", 150},
                        {"the previous answer first, its own 200 ms behind", 200},
                        {"one request at a time, the previous answer first, its own 30 ms behind", 30, true, true},
                        {"one request at a time, the previous answer first, its own 80 ms behind", 80, true, true},
                        {"one request at a time, the previous answer first, its own 150 ms behind", 150, true, true},
                        {"one request at a time, the previous answer first, its own 200 ms behind", 200, true, true},
                        {"switched on while polled, the previous answer first, its own 80 ms behind", 80, false},
                        {"switched on while polled, the previous answer first, its own 200 ms behind", 200, false},
                        {"a plain unit, every register its own value", -1},
                        {"a plain unit, every register 0", -1, true, false, true}};
    const auto run_row = [](const Row& row) {
        Findings f;
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.zeros = row.zeros;
        line.copy_first_in_turn = row.in_turn;
        const auto copies = [&](bool on) {
            line.copy_first_after_ms = 8;
            line.own_answer_after_copy_ms = on ? row.own_behind_ms : -1;
        };
        if (row.from_start) copies(true);
        FaultProbe probe;
        ModbusDriver driver;
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return Findings{"connect: " + driver.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        probe.attach(driver, tags, [&line, zeros = row.zeros](const std::string& tag, const Json& v) {
            return v.is_number_integer() && (zeros ? v.get<int>() == 0 : line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>()));
        });
        // Reads that showed no value (the driver says so once, until a value comes again).
        std::mutex m;
        std::map<std::string, int> no_value;
        for (const auto& tag : tags)
            driver.subscribe(tag, [&, tag](const Json& v) {
                if (!v.is_null()) return;
                std::lock_guard lock(m);
                ++no_value[tag];
            });
        const double polled = seconds_now();
        driver.start_polling(tags, 100);
        for (const auto& tag : tags)
            if (!probe.await_value(tag, 0, 10)) return Findings{"no value of " + tag + " in 10 s"};
        const double first_values_s = seconds_now() - polled;
        // A plain unit whose registers hold the same value is waited behind once, for one whole
        // time-out (its second register's answer is the first's frame again), never once a register.
        if (row.own_behind_ms < 0 && first_values_s > driver.request_timeout_s() + 1.0)
            f.push_back("every register's first value took " + std::to_string(first_values_s) + " s");
        sleep_s(0.5);
        const int before = line.reads();
        const double before_at = seconds_now();
        sleep_s(2.0);
        const double rate_before = (line.reads() - before) / (seconds_now() - before_at);
        const double on = seconds_now();
        if (!row.from_start) copies(true);
        sleep_s(0.5);
        const int from_reads = line.reads();
        const double from = seconds_now();
        sleep_s(4.0);
        const double to = seconds_now();
        const double rate = (line.reads() - from_reads) / (to - from);
        copies(false);
        std::map<std::string, int> without;
        {
            std::lock_guard lock(m);
            without = no_value;
        }
        const bool copying = row.own_behind_ms >= 0;
        if (copying && line.duplicates_sent() < 10) f.push_back("only " + std::to_string(line.duplicates_sent()) + " copies sent");
        for (const auto& tag : tags) {
            // A read takes as long as its own answer comes late: three of them and a poll
            // interval a cycle, with a loaded machine's room.
            const double gap = probe.longest_gap(tag, from, to);
            if (gap > (copying ? 2.0 : 0.5)) f.push_back(tag + " went " + std::to_string(gap) + " s without a value");
            if (copying ? without[tag] > probe.count(tag, from) / 4 : without[tag] > 0)
                f.push_back(tag + " showed no value " + std::to_string(without[tag]) + " times, a value " +
                            std::to_string(probe.count(tag, from)) + " times");
        }
        // A plain unit is asked at the rate it was asked at before (the same rows measured twice);
        // a loaded machine's slack: a quarter of it may go, never most of it.
        if (!copying && rate < 0.75 * rate_before)
            f.push_back("asked " + std::to_string(rate) + " times a second, " + std::to_string(rate_before) + " before");
        std::printf("[ row ] %s: every register's first value in %.2f s, %.1f reads/s (%.1f before), no value %d/%d/%d, values %d/%d/%d\n",
                    row.what, first_values_s, rate, rate_before,
                    without["HR:40001"], without["HR:40301"], without["HR:40601"], probe.count("HR:40001", from),
                    probe.count("HR:40301", from), probe.count("HR:40601", from));
        if (const auto down = probe.report(false, on)) f.push_back("shown down " + std::to_string(*down - on) + " s in");
        for (const auto& w : probe.wrong()) f.push_back(w);
        driver.disconnect();
        return f;
    };
    std::vector<std::pair<std::string, std::future<Findings>>> running;
    for (const Row& row : rows) running.emplace_back(row.what, std::async(std::launch::async, run_row, row));
    for (auto& [name, result] : running) EXPECT_EQ(result.get(), Findings{}) << name;
}

// Two units on one line, the first of whose answers all come again 5 or 20 ms behind, while the
// second unit is being asked: a frame of another unit than the one asked is no answer of it. The
// second unit keeps the rate it had before the copies, measured at the line, shows its own values
// and is never shown down; the first shows only its own. The rows run side by side.
TEST(ModbusRtuLinkFaults, AnotherUnitsCopiesOnTheLineCostAUnitNeitherItsRateNorItsValues) {
    const auto run_row = [](int repeat_ms) {
        Findings f;
        TempDir dir;
        ModbusRtuDevice line(dir.path(), 1);
        line.also_unit = 2;
        line.repeat_unit = 1;
        line.pace_ms = 8;
        FaultProbe copying_probe, plain_probe;
        ModbusDriver copying, plain;
        const Json settings = {{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}};
        Json one = settings, two = settings;
        one["unit_id"] = 1;
        two["unit_id"] = 2;
        if (!copying.connect(one) || !plain.connect(two)) return Findings{"connect: " + copying.last_error() + plain.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        const auto right_of = [](int offset) {
            return [offset](const std::string& tag, const Json& v) { return v == Json(std::stoi(tag.substr(3)) - 40001 + offset); };
        };
        copying_probe.attach(copying, tags, right_of(0));
        plain_probe.attach(plain, tags, right_of(5000));
        copying.start_polling(tags, 100);
        plain.start_polling(tags, 100);
        for (const auto& tag : tags)
            if (!copying_probe.await_value(tag, 0, 10) || !plain_probe.await_value(tag, 0, 10))
                return Findings{"no value of " + tag + " before the copies"};
        sleep_s(0.5);
        const int before = line.reads_of_also_unit();
        const double before_from = seconds_now();
        sleep_s(2.0);
        const double rate_before = (line.reads_of_also_unit() - before) / 2.0;
        const double on = seconds_now();
        line.repeat_ms = repeat_ms;
        sleep_s(0.5);
        const int from_reads = line.reads_of_also_unit();
        const double from = seconds_now();
        sleep_s(3.0);
        const double to = seconds_now();
        const double rate = (line.reads_of_also_unit() - from_reads) / (to - from);
        line.repeat_ms = -1;
        if (line.duplicates_sent() < 30) f.push_back("only " + std::to_string(line.duplicates_sent()) + " copies sent");
        for (const auto& tag : tags) {
            if (plain_probe.longest_gap(tag, from, to) > 0.5)
                f.push_back("unit 2's " + tag + " went " + std::to_string(plain_probe.longest_gap(tag, from, to)) + " s without a value");
            // Each of its values at the rate it had before, with the same slack.
            const double values_before = (plain_probe.count(tag, before_from) - plain_probe.count(tag, on)) / (on - before_from);
            const double values = (plain_probe.count(tag, from) - plain_probe.count(tag, to)) / (to - from);
            if (values < 0.75 * values_before)
                f.push_back("unit 2's " + tag + ": " + std::to_string(values) + " values a second, " + std::to_string(values_before) + " before");
        }
        // A loaded machine's slack: a quarter of the rate may go, never most of it.
        if (rate < 0.75 * rate_before)
            f.push_back("unit 2 asked " + std::to_string(rate) + " times a second, " + std::to_string(rate_before) + " before");
        if (const auto down = plain_probe.report(false, on)) f.push_back("unit 2 shown down " + std::to_string(*down - on) + " s in");
        if (const auto down = copying_probe.report(false, on)) f.push_back("unit 1 shown down " + std::to_string(*down - on) + " s in");
        for (const auto& w : copying_probe.wrong()) f.push_back("unit 1: " + w);
        for (const auto& w : plain_probe.wrong()) f.push_back("unit 2: " + w);
        plain.disconnect();
        copying.disconnect();
        return f;
    };
    std::vector<std::pair<int, std::future<Findings>>> running;
    for (const int repeat_ms : {5, 20}) running.emplace_back(repeat_ms, std::async(std::launch::async, run_row, repeat_ms));
    for (auto& [ms, result] : running) EXPECT_EQ(result.get(), Findings{}) << "unit 1's copies " << ms << " ms behind";
}

// Writes through a line whose every answer comes again 5, 20 or 80 ms behind, while the
// registers are polled: the write's own echo is its answer, and a copy of an earlier answer
// (a read's, or another write's) is not. Every write the unit took, of one register (function 6)
// or of two in one request (16, whose echo holds no value), is told as taken.
TEST(ModbusRtuLinkFaults, WritesThroughALineThatCopiesEveryAnswerAreToldAsTaken) {
    const auto run_row = [](int repeat_ms) {
        Findings f;
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.pace_ms = 8;
        FaultProbe probe;
        ModbusDriver driver;
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return Findings{"connect: " + driver.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        probe.attach(driver, tags, [](const std::string& tag, const Json& v) { return v == Json(std::stoi(tag.substr(3)) - 40001); });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags)
            if (!probe.await_value(tag, 0, 10)) return Findings{"no value of " + tag + " before the copies"};
        line.repeat_ms = repeat_ms;
        sleep_s(0.5);
        const int sent = line.writes();
        for (int i = 0; i < 8; ++i) {
            // Two registers in turn, so that the last write's copy is another write's answer.
            const std::string tag = i % 2 ? "HR:40003" : "HR:40005";
            if (const auto failed = driver.write_checked(tag, 100 + i)) f.push_back("write " + std::to_string(i) + ": " + *failed);
            sleep_s(0.13);
            // The same two registers each time: every echo is the last one's, byte for byte.
            if (const auto failed = driver.write_elements_checked({"HR:40011", "HR:40012"}, {Json(200 + i), Json(300 + i)}))
                f.push_back("write of two " + std::to_string(i) + ": " + *failed);
            sleep_s(0.13);
        }
        if (line.writes() - sent != 16) f.push_back("the unit was sent " + std::to_string(line.writes() - sent) + " writes of 16");
        if (line.multiple_writes() != 8) f.push_back("the unit took " + std::to_string(line.multiple_writes()) + " writes of two of 8");
        if (const auto down = probe.report(false, 0)) f.push_back("shown down");
        for (const auto& w : probe.wrong()) f.push_back(w);
        line.repeat_ms = -1;
        driver.disconnect();
        return f;
    };
    std::vector<std::pair<int, std::future<Findings>>> running;
    for (const int repeat_ms : {5, 20, 80}) running.emplace_back(repeat_ms, std::async(std::launch::async, run_row, repeat_ms));
    for (auto& [ms, result] : running) EXPECT_EQ(result.get(), Findings{}) << "copies " << ms << " ms behind";
}

// A unit whose answer to HR:40301 came past its time-out is in doubt for a while: every answer of
// it is watched for another right behind. A repeater copies each answer 50 or 60 ms behind, so
// the previous register's copy comes behind each answer in that time: a copy, which says nothing
// of the answer before it. The unit answers in order, the request sent after the time-out right
// behind the late answer: polled every 500 ms, a unit shown down only after two cycles and a
// time-out gives that request the time. Every register keeps showing its value, the unit is never
// shown down, and no value is another register's. The rows run side by side.
TEST(ModbusRtuLinkFaults, ACopyBehindAnAnswerInDoubtIsACopy) {
    const auto run_row = [](int repeat_ms) {
        Findings f;
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.pace_ms = 8;
        FaultProbe probe;
        ModbusDriver driver;
        driver.set_request_timeout_s(0.3);
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return Findings{"connect: " + driver.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        probe.attach(driver, tags, [](const std::string& tag, const Json& v) { return v == Json(std::stoi(tag.substr(3)) - 40001); });
        driver.start_polling(tags, 500);
        for (const auto& tag : tags)
            if (!probe.await_value(tag, 0, 10)) return Findings{"no value of " + tag + " before the copies"};
        line.repeat_ms = repeat_ms;
        sleep_s(1.5);
        const double on = seconds_now();
        line.hold_next_answer(300, 400, false);
        while (line.held_sent() == 0 && seconds_now() < on + 3) sleep_s(0.005);
        if (line.held_sent() == 0) return Findings{"the held answer was never sent"};
        const double from = seconds_now();
        sleep_s(4.0);
        const double to = seconds_now();
        // Five cycles: the one with the time-out, the longer pause after it, and the held
        // register's reads in doubt.
        for (const auto& tag : tags)
            if (probe.longest_gap(tag, from, to) > 5 * 0.5)
                f.push_back(tag + " went " + std::to_string(probe.longest_gap(tag, from, to)) + " s without a value");
        if (const auto down = probe.report(false, on)) f.push_back("shown down " + std::to_string(*down - on) + " s in");
        for (const auto& w : probe.wrong()) f.push_back(w);
        line.repeat_ms = -1;
        driver.disconnect();
        return f;
    };
    std::vector<std::pair<int, std::future<Findings>>> running;
    for (const int repeat_ms : {50, 60}) running.emplace_back(repeat_ms, std::async(std::launch::async, run_row, repeat_ms));
    for (auto& [ms, result] : running) EXPECT_EQ(result.get(), Findings{}) << "copies " << ms << " ms behind";
}

// A healthy unit whose neighbouring registers all hold the same value (0) gives the same answer to
// every request, which could pass for the previous answer's copy; never seen sending a frame
// unasked, it is still asked each register once a cycle, fast or answering 30 ms late. Such an
// answer is asked again only when it came off the unit's recent pace (it may be another
// register's copy then, and taking it could show another register's value): a loaded machine
// puts an answer off its pace now and then, so a few requests of the cycles may be asked twice,
// never most of them (each one was, before the pace was judged).
TEST(ModbusRtuLinkFaults, AHealthyUnitWhoseRegistersHoldTheSameValueIsAskedEachOnceACycle) {
    for (const int late_ms : {0, 30}) {
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.zeros = true;
        line.slow_ms = late_ms;
        FaultProbe probe;
        ModbusDriver driver;
        ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            << driver.last_error();
        // Too far apart to share a request: six requests a cycle.
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601", "HR:40901", "HR:41201", "HR:41501"};
        probe.attach(driver, tags, [](const std::string&, const Json& v) { return v == Json(0); });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 10)) << tag << ", " << late_ms << " ms late";
        sleep_s(1.5);
        const int requests = line.requests();
        EXPECT_GE(requests, 3 * static_cast<int>(tags.size())) << late_ms << " ms late";
        EXPECT_LE(line.repeated_requests(), requests / 6) << "of " << requests << " requests, " << late_ms << " ms late";
        EXPECT_EQ(probe.wrong(), std::vector<std::string>{}) << late_ms << " ms late";
        driver.disconnect();
    }
}

// A healthy unit whose registers count up fast, and so come back to values they held a moment
// ago: such an answer is the register's own (a value it held), not a copy to look behind. Every
// register keeps its rate and its values, asked once a cycle.
TEST(ModbusRtuLinkFaults, AHealthyUnitWhoseRegistersComeBackToEarlierValuesKeepsItsRate) {
    TempDir dir;
    ModbusRtuDevice line(dir.path());
    // Round the hundred values in half a second: a register asked every 100 ms reads a value it
    // read before within a few seconds.
    line.count_up_ms = 5;
    FaultProbe probe;
    ModbusDriver driver;
    ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
        << driver.last_error();
    const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
    probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
        return v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>());
    });
    driver.start_polling(tags, 100);
    for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 10)) << tag;
    const double from = seconds_now();
    const int requests = line.requests();
    sleep_s(6.0);
    const double to = seconds_now();
    for (const auto& tag : tags) EXPECT_LE(probe.longest_gap(tag, from, to), 0.5) << tag;
    EXPECT_GE(line.requests() - requests, 3 * 6 * 5) << "requests in 6 s at a 100 ms poll";
    EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
    EXPECT_FALSE(probe.report(false, from).has_value());
    driver.disconnect();
}

// A unit never seen sending a frame unasked, answering some 50 ms late, sends its answer to
// HR:40001 once more as late as it answers: the copy comes at the unit's pace, right when the
// answer to the HR:40301 request sent meanwhile would, and is the same frame the unit gave the
// address before. The unit then answers that request 5 ms later than its pace. The copy is never
// shown as HR:40301's value, nor the answer behind it as HR:40001's.
TEST(ModbusRtuLinkFaults, ACopyAtTheUnitsPaceIsNotTakenWhenTheUnitsOwnAnswerComesALittleLate) {
    const auto trial = [] {
        std::vector<std::string> f;
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.slow_ms = 30;
        FaultProbe probe;
        ModbusDriver driver;
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return std::vector<std::string>{"connect: " + driver.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301"};
        probe.attach(driver, tags, [](const std::string& tag, const Json& v) { return v == Json(std::stoi(tag.substr(3)) - 40001); });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags)
            if (!probe.await_value(tag, 0, 10)) f.push_back("no value of " + tag + " before the copy");
        // The unit's pace is known: more answers than the client keeps the times of.
        sleep_s(2.0);
        // As late as the unit answers: its 30 ms, after the 20 ms it takes to read a request off
        // the line.
        line.copy_next_answer_of(0, 50, 5);
        const double copied = seconds_now();
        while (line.duplicates_sent() == 0 && seconds_now() < copied + 2) sleep_s(0.01);
        if (line.duplicates_sent() == 0) f.push_back("no copy sent");
        sleep_s(1.0);
        if (probe.count("HR:40301", copied + 0.5) == 0) f.push_back("no value of HR:40301 after the copy");
        for (const auto& w : probe.wrong()) f.push_back(w);
        driver.disconnect();
        return f;
    };
    std::vector<std::future<std::vector<std::string>>> running;
    for (int i = 0; i < 3; ++i) running.push_back(std::async(std::launch::async, trial));
    for (std::size_t i = 0; i < running.size(); ++i) EXPECT_EQ(running[i].get(), std::vector<std::string>{}) << "trial " << i;
}

// A unit whose every answer a repeater copies 5 ms behind, registers counting up: one read of
// HR:40301 gets that register's previous answer once more first (an extra copy, at the unit's
// pace, every copy of it already come), and its own answer 150 ms behind it, past when it was due
// but well within the time-out. The frame again holds a value the register held, so it may be
// taken; its own answer, still owed, is never taken for HR:40601's, asked next with the same
// function and length. Every register goes on showing its values, and the unit is never shown down.
TEST(ModbusRtuLinkFaults, TheOwnAnswerBehindAnExtraCopyIsNeverTakenForTheNextRequest) {
    const auto trial = [](int behind_ms) {
        Findings f;
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.count_up_ms = 100;
        line.pace_ms = 8;
        FaultProbe probe;
        ModbusDriver driver;
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return Findings{"connect: " + driver.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
            return v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>());
        });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags)
            if (!probe.await_value(tag, 0, 10)) return Findings{"no value of " + tag + " before the copies"};
        line.repeat_ms = 5;
        sleep_s(1.0);
        const double on = seconds_now();
        for (int i = 0; i < 4; ++i) {
            const int sent = line.duplicates_sent();
            line.copy_before_next_answer_of(300, behind_ms);
            const double until = seconds_now() + 3;
            // The extra copy and the repeater's copy of its own answer.
            while (line.duplicates_sent() < sent + 2 && seconds_now() < until) sleep_s(0.005);
            sleep_s(0.5);
        }
        const double from = on, to = seconds_now();
        for (const auto& tag : tags)
            if (probe.longest_gap(tag, from, to) > 0.6)
                f.push_back(tag + " went " + std::to_string(probe.longest_gap(tag, from, to)) + " s without a value");
        if (const auto down = probe.report(false, on)) f.push_back("shown down " + std::to_string(*down - on) + " s in");
        for (const auto& w : probe.wrong()) f.push_back(w);
        line.repeat_ms = -1;
        driver.disconnect();
        return f;
    };
    std::vector<std::pair<int, std::future<Findings>>> running;
    for (const int behind_ms : {60, 150}) running.emplace_back(behind_ms, std::async(std::launch::async, trial, behind_ms));
    for (auto& [ms, result] : running) EXPECT_EQ(result.get(), Findings{}) << "own answer " << ms << " ms behind the extra copy";
}

// A unit never seen sending copies, registers counting up: one read of HR:40001 gets the answer
// before its last one first (a value the register held a moment ago, the first copy the line
// ever brought, at the unit's pace), and its own answer 150 ms behind it, when HR:40301 has been
// asked (what a starved thread finds in the line). The value it held may be taken, but its own
// answer, still to come, is never taken for HR:40301's, of the same function and length.
TEST(ModbusRtuLinkFaults, TheOwnAnswerBehindAFirstCopyOfAnEarlierValueIsNeverTakenForTheNextRequest) {
    TempDir dir;
    ModbusRtuDevice line(dir.path());
    line.count_up_ms = 100;
    line.pace_ms = 8;
    FaultProbe probe;
    ModbusDriver driver;
    ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
        << driver.last_error();
    const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
    probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
        return v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>());
    });
    driver.start_polling(tags, 100);
    for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 10)) << tag;
    sleep_s(1.0);
    for (int i = 0; i < 4; ++i) {
        const int sent = line.duplicates_sent();
        line.copy_before_next_answer_of(0, 150, true);
        const double until = seconds_now() + 3;
        while (line.duplicates_sent() == sent && seconds_now() < until) sleep_s(0.005);
        EXPECT_GT(line.duplicates_sent(), sent) << "copy " << i;
        sleep_s(0.6);
    }
    const double after = seconds_now();
    for (const auto& tag : tags) EXPECT_TRUE(probe.await_value(tag, after, 5)) << tag;
    EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
    driver.disconnect();
}

// A unit seen sending a copy, registers counting up: one read of HR:40001 gets only its last
// answer again (a repeater's copy), and its own answer, a new value, comes with the next
// request's (HR:40301's, or HR:40001's asked again), in front of it, with that old answer once
// more between them: what a thread that reads late finds when the unit answered late. Which read
// the new value answered cannot be told by its bytes: HR:40301 never shows it, and the values go
// on.
TEST(ModbusRtuLinkFaults, AnEarlierReadsLateAnswerFoundWithACopyBehindItIsNeverTakenForTheNextRequest) {
    TempDir dir;
    ModbusRtuDevice line(dir.path());
    line.count_up_ms = 100;
    FaultProbe probe;
    ModbusDriver driver;
    ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
        << driver.last_error();
    const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
    probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
        return v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>());
    });
    driver.start_polling(tags, 100);
    for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 10)) << tag;
    sleep_s(0.5);
    const double on = seconds_now();
    for (int i = 0; i < 4; ++i) {
        // The copy shows the unit as one that sends copies.
        line.duplicate_next = true;
        sleep_s(0.3);
        const int sent = line.starved_sent();
        line.starve_next_answer_of(0);
        const double until = seconds_now() + 3;
        while (line.starved_sent() == sent && seconds_now() < until) sleep_s(0.005);
        EXPECT_GT(line.starved_sent(), sent) << "round " << i;
        sleep_s(0.5);
    }
    const double after = seconds_now();
    for (const auto& tag : tags) EXPECT_TRUE(probe.await_value(tag, after, 5)) << tag;
    EXPECT_FALSE(probe.report(false, on).has_value());
    EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
    driver.disconnect();
}

// A unit behind a repeater that copies every answer 400 ms late, registers that hold still and so
// have answered the same frame twice or more lately, answering 8 ms late: one read of HR:40301
// gets its last answer two or three times
// as soon as it is sent (copies the line still owed, come together) and then its own answer, the
// register having counted one up. Two frames alike are not one copy and the own answer when the
// line owes more than one copy of it: the own answer that comes behind them is HR:40301's, never
// taken for HR:40601's, asked next with the same function and length.
TEST(ModbusRtuLinkFaults, CopiesOfARegistersLastAnswerInFrontOfItsOwnLeaveNoAnswerForTheNextRequest) {
    for (const int copies : {2, 3}) {
        SCOPED_TRACE(std::to_string(copies) + " copies in front");
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.pace_ms = 8;
        FaultProbe probe;
        ModbusDriver driver;
        ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            << driver.last_error();
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        probe.attach(driver, tags, [](const std::string& tag, const Json& v) {
            const int n = std::stoi(tag.substr(3)) - 40001;
            return v == Json(n) || (n == 300 && v == Json(301));
        });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 10)) << tag;
        // A repeater far behind: the unit is known to copy, and every frame's copy is owed a while.
        line.repeat_ms = 400;
        sleep_s(1.0);
        line.copies_in_front_of_next_answer_of(300, copies);
        const double until = seconds_now() + 3;
        while (line.front_copies_sent() == 0 && seconds_now() < until) sleep_s(0.005);
        EXPECT_EQ(line.front_copies_sent(), copies);
        sleep_s(0.5);
        const double after = seconds_now();
        for (const auto& tag : tags) EXPECT_TRUE(probe.await_value(tag, after, 5)) << tag;
        EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
        line.repeat_ms = -1;
        driver.disconnect();
    }
}

// A unit starved of time falls a request behind for a while: each of four reads is answered
// only as the next request comes, past its time-out, right when that request's own answer would
// come, with the same function and length; then it catches up. By when a frame comes nothing can
// tell whose it is, on a machine that starves the unit or the driver for any time: no register
// ever shows another's value, and every one shows its own again once the unit is caught up. For a
// plain unit, one just seen sending a copy, and one whose read was just answered with its old
// frame alone and its own answer late, behind the next request (an answer held while another
// read waits, then asked again). The rows run side by side.
TEST(ModbusRtuLinkFaults, AUnitARequestBehindForAWhileNeverShowsAnotherRegistersValue) {
    enum class Before { Nothing, Copy, OldFrameAlone };
    const auto trial = [](Before before) {
        Findings f;
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.count_up_ms = 100;
        FaultProbe probe;
        ModbusDriver driver;
        driver.set_request_timeout_s(0.5);
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return Findings{"connect: " + driver.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
            return v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>());
        });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags)
            if (!probe.await_value(tag, 0, 10)) return Findings{"no value of " + tag + " before the lag"};
        sleep_s(1.0);
        if (before == Before::Copy) {
            line.duplicate_next = true;
            sleep_s(0.3);
        } else if (before == Before::OldFrameAlone) {
            line.duplicate_next = true;
            sleep_s(0.3);
            line.starve_next_answer_of(0);
            const double until = seconds_now() + 3;
            while (line.starved_sent() == 0 && seconds_now() < until) sleep_s(0.002);
            if (line.starved_sent() == 0) f.push_back("the old frame alone never sent");
        }
        line.lag_next_answers(4);
        const double until = seconds_now() + 20;
        while (line.lagged_sent() < 4 && seconds_now() < until) sleep_s(0.02);
        if (line.lagged_sent() < 4) f.push_back("only " + std::to_string(line.lagged_sent()) + " answers a request behind");
        const double caught_up = seconds_now();
        for (const auto& tag : tags)
            if (!probe.await_value(tag, caught_up, 10)) f.push_back("no value of " + tag + " once the unit caught up");
        for (const auto& w : probe.wrong()) f.push_back(w);
        driver.disconnect();
        return f;
    };
    std::vector<std::pair<std::string, std::future<Findings>>> running;
    running.emplace_back("a plain unit", std::async(std::launch::async, trial, Before::Nothing));
    running.emplace_back("a unit just seen copying", std::async(std::launch::async, trial, Before::Copy));
    running.emplace_back("after a read answered with its old frame alone", std::async(std::launch::async, trial, Before::OldFrameAlone));
    for (auto& [name, result] : running) EXPECT_EQ(result.get(), Findings{}) << name;
}

// HR:40002, read last of the cycle, falls silent for good. Its first miss leaves the unit out of
// step, and the next cycle begins with HR:40001, which a read one register longer (to be told
// from the answer that may still come) would widen to HR:40002: a second miss in a row, the
// longer form's and not the device's. The unit is never shown down, and HR:40001 and HR:40601
// keep showing their values.
TEST(ModbusRtuLinkFaults, AnAddressThatFallsSilentIsNeverCoveredByALongerReadThatWouldShowTheUnitDown) {
    TempDir dir;
    ModbusRtuDevice line(dir.path());
    FaultProbe probe;
    ModbusDriver driver;
    driver.set_request_timeout_s(0.5);
    ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
        << driver.last_error();
    const std::vector<std::string> tags = {"HR:40001", "HR:40601", "HR:40002"};
    probe.attach(driver, tags, [](const std::string& tag, const Json& v) { return v == Json(std::stoi(tag.substr(3)) - 40001); });
    driver.start_polling(tags, 100);
    for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 10)) << tag;
    // Settled: the cycles of a loaded start are behind.
    sleep_s(1.5);
    line.silent_address = 1;
    const double from = seconds_now();
    sleep_s(4.0);
    const double to = seconds_now();
    EXPECT_FALSE(probe.report(false, 0).has_value()) << "shown down " << probe.report(false, 0).value_or(0) - from << " s in";
    // HR:40002's time-out, one more request in doubt, the longer pause after a cycle that
    // failed, and the room of a loaded machine.
    for (const char* tag : {"HR:40001", "HR:40601"}) EXPECT_LE(probe.longest_gap(tag, from, to), 2 * 0.5 + 0.2 + 0.8) << tag;
    EXPECT_EQ(probe.count("HR:40002", from + 0.5), 0);
    EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
    driver.disconnect();
}

// A unit never seen sending a copy, answering 8 ms after each request, registers counting up:
// one read of HR:40301 gets that register's last answer again as soon as the unit has read the
// request (a repeater's first copy, at once), and its own answer at the unit's pace, or later
// than the unit's answer is due (a unit held up a moment); or the copy's last bytes come 5 ms
// after its first, past half the unit's pace (a repeater passing bytes on at a slower speed: a
// frame whose first bytes came that soon came early, however late it is whole, as it is to a
// thread that reads late). The frame
// again holds a value the register held, but the own answer behind it is never taken for
// HR:40601's, asked next with the same function and length. The rows run side by side.
TEST(ModbusRtuLinkFaults, ARegistersLastAnswerAgainAtOnceFromAUnitNeverSeenCopyingNeverGoesToTheNextRequest) {
    const auto trial = [](int behind_ms, int spread_ms) {
        Findings f;
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.count_up_ms = 100;
        line.pace_ms = 8;
        FaultProbe probe;
        ModbusDriver driver;
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return Findings{"connect: " + driver.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
            return v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>());
        });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags)
            if (!probe.await_value(tag, 0, 10)) return Findings{"no value of " + tag + " before the copy"};
        // More answers than the driver keeps the times of: the unit's pace is known.
        sleep_s(1.5);
        line.copy_before_next_answer_of(300, behind_ms, false, spread_ms);
        const double until = seconds_now() + 3;
        while (line.duplicates_sent() == 0 && seconds_now() < until) sleep_s(0.005);
        if (line.duplicates_sent() == 0) f.push_back("no copy sent");
        sleep_s(0.5);
        const double after = seconds_now();
        for (const auto& tag : tags)
            if (!probe.await_value(tag, after, 5)) f.push_back("no value of " + tag + " after the copy");
        for (const auto& w : probe.wrong()) f.push_back(w);
        driver.disconnect();
        return f;
    };
    std::vector<std::pair<std::string, std::future<Findings>>> running;
    for (const auto& [behind_ms, spread_ms] : {std::pair{8, 0}, std::pair{40, 0}, std::pair{40, 5}})
        running.emplace_back("own answer " + std::to_string(behind_ms) + " ms behind" +
                                 (spread_ms > 0 ? ", the copy whole " + std::to_string(spread_ms) + " ms after its first bytes" : ""),
                             std::async(std::launch::async, trial, behind_ms, spread_ms));
    for (auto& [name, result] : running) EXPECT_EQ(result.get(), Findings{}) << name;
}

// HR:40301's read goes unanswered: the unit, busy with it past the driver's time-out, sends that
// answer as the next request comes, in front of that request's own answer, which comes a few ms
// behind it (the unit answers in order, one request at a time). The late answer has the function
// and length of the reads that follow, and nothing in its bytes names the read it answers: no
// register ever shows another's value, and the values go on. A row for each delay of the own
// answer behind the late one, some longer than the line is watched behind an answer, from a unit
// never seen sending copies and from one just seen sending one.
TEST(ModbusRtuLinkFaults, AnOwedAnswerInFrontOfTheNextRequestsOwnIsNeverTakenForThatRequest) {
    for (const auto& [behind_ms, copier] : {std::pair{3, false}, std::pair{15, false}, std::pair{40, false},
                                           std::pair{3, true}, std::pair{15, true}}) {
        SCOPED_TRACE("owed answer " + std::to_string(behind_ms) + " ms behind" + (copier ? ", a unit seen copying" : ""));
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.count_up_ms = 100;
        FaultProbe probe;
        ModbusDriver driver;
        ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            << driver.last_error();
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
            return v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>());
        });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 10)) << tag;
        sleep_s(0.5);
        if (copier) {
            line.duplicate_next = true;
            sleep_s(0.3);
        }
        line.owe_next_answer_of(300, behind_ms);
        const double until = seconds_now() + 8;
        while (line.owed_sent() == 0 && seconds_now() < until) sleep_s(0.02);
        // The late answer came on the line.
        EXPECT_EQ(line.owed_sent(), 1);
        sleep_s(0.5);
        const double after = seconds_now();
        for (const auto& tag : tags) EXPECT_TRUE(probe.await_value(tag, after, 8)) << tag;
        EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
        driver.disconnect();
    }
}

// HR:40301 answers every read "busy" (exception 06), and a repeater copies every answer 10 ms
// behind it while the unit answers 30 ms late: the copy of HR:40301's busy answer comes while
// HR:40601's read waits, before its own answer. An exception answer names no address, so only its
// bytes, a frame whose copy is still owed, tell it for a copy: HR:40601 is never told busy for
// HR:40301, and shows a value every cycle HR:40001 does (the two are read in the same cycles).
TEST(ModbusRtuLinkFaults, ACopyOfAnotherRegistersBusyAnswerIsNeverTakenForARead) {
    TempDir dir;
    ModbusRtuDevice line(dir.path());
    line.pace_ms = 30;
    line.exception_at = 300;
    line.exception_code = 6;
    FaultProbe probe;
    ModbusDriver driver;
    ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
        << driver.last_error();
    const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
    probe.attach(driver, tags, [](const std::string& tag, const Json& v) { return v == Json(std::stoi(tag.substr(3)) - 40001); });
    driver.start_polling(tags, 100);
    for (const char* tag : {"HR:40001", "HR:40601"}) ASSERT_TRUE(probe.await_value(tag, 0, 10)) << tag;
    line.repeat_ms = 10;
    sleep_s(0.5);
    const double from = seconds_now();
    sleep_s(3.0);
    const int first = probe.count("HR:40001", from), last = probe.count("HR:40601", from);
    line.repeat_ms = -1;
    EXPECT_GE(line.duplicates_sent(), 30);
    EXPECT_GE(first, 10);
    EXPECT_GE(last, first - 2) << "values of HR:40601 against HR:40001's " << first;
    EXPECT_EQ(probe.count("HR:40301", 0), 0);
    EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
    driver.disconnect();
}

// HR:40301 answers every read with one exception (each code Modbus defines, the driver's table of
// them), and something on the line copies every exception answer 1 ms into the next request, far
// sooner than the unit's 25 ms: the copy, the same bytes for any register, is the first thing
// HR:40601's read gets, from a unit never seen copying. HR:40601 is never told it has no value
// (nor refused, for a code that refuses), and HR:40001 and HR:40601 go on showing their values.
// The codes run side by side.
TEST(ModbusRtuLinkFaults, ACopyOfAnotherRegistersExceptionOfEveryCodeIsNeverTakenForTheNextRead) {
    const auto run_code = [](int code) {
        Findings f;
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.pace_ms = 25;
        FaultProbe probe;
        ModbusDriver driver;
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return Findings{"connect: " + driver.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        probe.attach(driver, tags, [](const std::string& tag, const Json& v) { return v == Json(std::stoi(tag.substr(3)) - 40001); });
        driver.start_polling(tags, 200);
        for (const char* tag : {"HR:40001", "HR:40301", "HR:40601"})
            if (!probe.await_value(tag, 0, 10)) return Findings{std::string("no value of ") + tag + " before the exceptions"};
        // The unit's pace is known by now.
        sleep_s(1.0);
        line.exception_copy_into_next_ms = 1;
        line.exception_at = 300;
        const double on = seconds_now();
        line.exception_code = code;
        sleep_s(2.5);
        const double to = seconds_now();
        line.exception_code = 0;
        line.exception_copy_into_next_ms = -1;
        if (line.duplicates_sent() < 1) f.push_back("no copy sent");
        for (const char* tag : {"HR:40001", "HR:40601"}) {
            for (const auto& told : probe.no_values(on))
                if (told == tag) f.push_back(told + " was told it has no value");
            if (probe.longest_gap(tag, on, to) > 1.0)
                f.push_back(std::string(tag) + " went " + std::to_string(probe.longest_gap(tag, on, to)) + " s without a value");
        }
        if (const auto down = probe.report(false, on)) f.push_back("shown down " + std::to_string(*down - on) + " s in");
        for (const auto& w : probe.wrong()) f.push_back(w);
        driver.disconnect();
        return f;
    };
    std::vector<std::pair<int, std::future<Findings>>> running;
    for (const ModbusExceptionInfo& e : MODBUS_EXCEPTIONS) running.emplace_back(e.code, std::async(std::launch::async, run_code, e.code));
    for (auto& [code, result] : running) EXPECT_EQ(result.get(), Findings{}) << "exception " << code;
}

// Two repeaters on the line copy every answer, 20 and 80 ms behind it, registers counting up,
// while HR:40301 falls silent: the copies of HR:40001's answer come while HR:40301's read waits
// for an answer that never comes, the second of them once the first has come. That read goes
// unanswered: no register ever shows another register's value, and every one shows its own
// again once the line is plain. The rows run side by side.
TEST(ModbusRtuLinkFaults, ARegisterThatFallsSilentOnALineThatCopiesEveryAnswerTwiceNeverShowsAnothersValue) {
    const auto trial = [](int pace_ms) {
        Findings f;
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.count_up_ms = 100;
        line.pace_ms = pace_ms;
        FaultProbe probe;
        ModbusDriver driver;
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return Findings{"connect: " + driver.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
            return v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>());
        });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags)
            if (!probe.await_value(tag, 0, 10)) return Findings{"no value of " + tag + " before the copies"};
        line.repeat_ms = 20;
        line.repeat_again_ms = 80;
        sleep_s(1.0);
        line.silent_address = 300;
        sleep_s(5.0);
        line.silent_address = -1;
        sleep_s(1.0);
        line.repeat_ms = -1;
        line.repeat_again_ms = -1;
        const double plain = seconds_now();
        for (const auto& tag : tags)
            if (!probe.await_value(tag, plain, 8)) f.push_back("no value of " + tag + " once the line was plain");
        if (line.duplicates_sent() < 30) f.push_back("only " + std::to_string(line.duplicates_sent()) + " copies sent");
        for (const auto& w : probe.wrong()) f.push_back(w);
        driver.disconnect();
        return f;
    };
    std::vector<std::pair<int, std::future<Findings>>> running;
    for (const int pace_ms : {0, 8}) running.emplace_back(pace_ms, std::async(std::launch::async, trial, pace_ms));
    for (auto& [ms, result] : running) EXPECT_EQ(result.get(), Findings{}) << "answers " << ms << " ms late";
}

// A gateway that asks the unit again sends HR:40001's answer twice in one write, the second with
// the register one higher, and a repeater copies both 10 ms behind, while HR:40301's read waits
// for its answer (the unit answers 30 ms late). Read off the line at once, both frames are judged:
// the second, right behind the first, puts that answer in doubt, and its copy is known for one;
// so no register ever shows another's value, and every one shows its own once the line is plain.
TEST(ModbusRtuLinkFaults, ASecondAnswerReadWithTheFirstIsJudgedAndItsCopyNeverTakenForTheNextRequest) {
    TempDir dir;
    ModbusRtuDevice line(dir.path());
    line.count_up_ms = 100;
    line.pace_ms = 30;
    FaultProbe probe;
    ModbusDriver driver;
    ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
        << driver.last_error();
    const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
    probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
        return v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>());
    });
    driver.start_polling(tags, 100);
    for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 10)) << tag;
    line.repeat_ms = 10;
    line.second_answer_at = 0;
    // Three seconds of it, longer on a loaded machine until the line has sent a few.
    const double doubled = seconds_now();
    sleep_s(3.0);
    while (line.second_answers_sent() < 3 && seconds_now() - doubled < 12.0) sleep_s(0.1);
    line.second_answer_at = -1;
    line.repeat_ms = -1;
    const double plain = seconds_now();
    EXPECT_GE(line.second_answers_sent(), 3);
    for (const auto& tag : tags) EXPECT_TRUE(probe.await_value(tag, plain, 8)) << tag << " once the line was plain";
    EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
    driver.disconnect();
}

// Something else on the line sends a well-formed answer of the unit's (one register holding
// 4242) 15, 30 or 45 ms after every eighth request, before that request's own answer, which the
// unit sends 60 ms after each request, registers counting up; or in one write right in front of
// the own answer, as a thread that reads late finds the two. No master can tell such a frame
// from an answer by its bytes, but the own answer behind it is never taken for a later request:
// no register ever shows another register's value, and every one goes on showing its own (two
// frames read together put the unit's answers in doubt a while, each then watched behind). The
// rows run side by side.
TEST(ModbusRtuLinkFaults, AForeignFrameInsideARequestsWaitNeverLeavesTheLaterRequestsAFrameBehind) {
    const auto trial = [](int stray_ms, bool glued) {
        Findings f;
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.count_up_ms = 100;
        line.pace_ms = 60;
        FaultProbe probe;
        ModbusDriver driver;
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return Findings{"connect: " + driver.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
            return v == Json(4242) || (v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>()));
        });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags)
            if (!probe.await_value(tag, 0, 10)) return Findings{"no value of " + tag + " before the strays"};
        sleep_s(1.0);
        line.stray_every = 8;
        line.stray_glued = glued;
        line.stray_after_request_ms = stray_ms;
        const double on = seconds_now();
        sleep_s(5.0);
        // One request in eight has a stray: a loaded machine asks fewer in the time, and the
        // strays go on until the unit has sent enough of them to tell.
        while (line.strays_sent() < 4 && seconds_now() < on + 15) sleep_s(0.1);
        line.stray_after_request_ms = -1;
        const double to = seconds_now();
        if (line.strays_sent() < 4) f.push_back("only " + std::to_string(line.strays_sent()) + " strays sent");
        for (const auto& tag : tags)
            if (probe.longest_gap(tag, on, to) > (glued ? 2.0 : 0.8))
                f.push_back(tag + " went " + std::to_string(probe.longest_gap(tag, on, to)) + " s without a value");
        if (const auto down = probe.report(false, on)) f.push_back("shown down " + std::to_string(*down - on) + " s in");
        for (const auto& w : probe.wrong()) f.push_back(w);
        driver.disconnect();
        return f;
    };
    std::vector<std::pair<std::string, std::future<Findings>>> running;
    for (const int stray_ms : {15, 30, 45})
        running.emplace_back(std::to_string(stray_ms) + " ms after the request", std::async(std::launch::async, trial, stray_ms, false));
    running.emplace_back("in front of the own answer", std::async(std::launch::async, trial, 0, true));
    for (auto& [name, result] : running) EXPECT_EQ(result.get(), Findings{}) << "a foreign frame " << name;
}

// Something else on the line sends a well-formed answer of the unit's (one register holding 4242)
// after a request, and the unit (60 ms late) answers that request later still, the answers after
// it in order behind it: the frame 15 ms after the request, far sooner than the unit answers, and
// the own answer 100 ms late; or the frame 55 ms after it, past the unit's earliest answer (so
// it is taken), and the own answer 15 ms late, 20 ms behind it: that comes as the next request
// waits, sooner than the unit answers that one, whose own answer the unit sends only a pace
// after it. The foreign frame may be shown (nothing in its bytes tells it); the own answer
// behind it never for a later request's. Four such requests, a second apart; the rows run side
// by side.
TEST(ModbusRtuLinkFaults, TheOwnAnswerLateBehindAForeignFrameIsNeverTakenForTheNextRequest) {
    struct Row {
        const char* what;
        int stray_ms;
        int late_ms;
    };
    const Row rows[] = {{"a foreign frame far sooner than the unit answers, the own answer 100 ms late", 15, 100},
                        {"a foreign frame past the unit's earliest answer, the own answer 15 ms late", 55, 15}};
    const auto run_row = [](const Row& row) {
        Findings f;
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.count_up_ms = 100;
        line.pace_ms = 60;
        FaultProbe probe;
        ModbusDriver driver;
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return Findings{"connect: " + driver.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
            return v == Json(4242) || (v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>()));
        });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags)
            if (!probe.await_value(tag, 0, 10)) return Findings{"no value of " + tag + " before the foreign frames"};
        sleep_s(1.5);
        for (int i = 0; i < 4; ++i) {
            const int sent = line.strays_sent();
            line.stray_then_late_answer(row.stray_ms, row.late_ms);
            const double until = seconds_now() + 3;
            while (line.strays_sent() == sent && seconds_now() < until) sleep_s(0.005);
            if (line.strays_sent() == sent) f.push_back("foreign frame " + std::to_string(i) + " not sent");
            sleep_s(1.0);
        }
        const double after = seconds_now();
        for (const auto& tag : tags)
            if (!probe.await_value(tag, after, 5)) f.push_back("no value of " + tag + " after the foreign frames");
        for (const auto& w : probe.wrong()) f.push_back(w);
        driver.disconnect();
        return f;
    };
    std::vector<std::pair<std::string, std::future<Findings>>> running;
    for (const Row& row : rows) running.emplace_back(row.what, std::async(std::launch::async, run_row, row));
    for (auto& [name, result] : running) EXPECT_EQ(result.get(), Findings{}) << name;
}

// A unit just seen sending a copy (so that a frame seen before may be a copy) whose registers
// step once a second: each register is then read several times at one value, and at each step
// a read's new frame may be an earlier read's own answer come late. Such a frame is asked about
// again, and the same bytes come again, as its copy would, or as the register's own answer does:
// the unit has answered, so the line is never left waiting a time-out for an answer that may
// never come (as the unit sees it: it is asked on), the unit is never shown down, no register
// shows another's value, and every register shows its own again.
TEST(ModbusRtuLinkFaults, AReadAskedAgainAndGivenTheSameFrameNeverLeavesTheLineWaitingATimeOut) {
    TempDir dir;
    ModbusRtuDevice line(dir.path());
    line.count_up_ms = 1000;
    FaultProbe probe;
    ModbusDriver driver;
    ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
        << driver.last_error();
    const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
    probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
        return v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>());
    });
    driver.start_polling(tags, 100);
    for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 10)) << tag;
    sleep_s(0.5);
    line.duplicate_next = true;
    const double from = seconds_now();
    // Three steps of the registers, while the unit still counts as one that sends copies.
    sleep_s(3.5);
    const double to = seconds_now();
    // Half a time-out: a loaded machine may hold a cycle up, never for a whole time-out.
    EXPECT_LE(line.longest_unasked_s(from, to), driver.request_timeout_s() / 2);
    EXPECT_FALSE(probe.report(false, from).has_value()) << driver.last_error();
    for (const auto& tag : tags) EXPECT_TRUE(probe.await_value(tag, to, 5)) << tag;
    EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
    driver.disconnect();
}

// A foreign frame comes right in front of every answer, in one write with it: which of the two
// is the answer cannot be told at first, but the unit answers every request and is neither backed
// off nor shown down. Each answer is then watched behind, which costs the line some of its rate,
// never most of it (a back-off leaves a request every second or so), no value is ever another
// register's, and the values come back once the line is plain.
TEST(ModbusRtuLinkFaults, AUnitWhoseEveryAnswerHasAForeignFrameInFrontIsAskedAtItsRateAndNeverShownDown) {
    TempDir dir;
    ModbusRtuDevice line(dir.path());
    line.count_up_ms = 100;
    line.pace_ms = 8;
    FaultProbe probe;
    ModbusDriver driver;
    ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
        << driver.last_error();
    const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
    probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
        return v == Json(4242) || (v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>()));
    });
    driver.start_polling(tags, 100);
    for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 10)) << tag;
    sleep_s(0.5);
    const int before = line.reads();
    sleep_s(2.0);
    const double rate_before = (line.reads() - before) / 2.0;
    line.stray_glued = true;
    line.stray_after_request_ms = 0;
    const double on = seconds_now();
    sleep_s(0.5);
    const int from_reads = line.reads();
    const double from = seconds_now();
    sleep_s(3.0);
    const double rate = (line.reads() - from_reads) / (seconds_now() - from);
    line.stray_after_request_ms = -1;
    // Enough of them to tell, however few requests a loaded machine makes in the time.
    EXPECT_GE(line.strays_sent(), 10);
    EXPECT_GE(rate, 0.2 * rate_before) << "requests a second with the foreign frames, " << rate_before << " before";
    EXPECT_FALSE(probe.report(false, on).has_value()) << driver.last_error();
    const double plain = seconds_now();
    for (const auto& tag : tags) EXPECT_TRUE(probe.await_value(tag, plain, 8)) << tag << " once the line was plain";
    EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
    driver.disconnect();
}

// A disturbed line brings five bytes of noise 0, 1 or 3 ms after every answer, before the next
// request, from a unit that answers at once, 8 or 30 ms late: noise is no second answer, and the
// unit answered. It is asked at the rate it was asked before the noise (measured at the unit),
// every register keeps showing its own value, and it is never shown down. The rows run side by side.
TEST(ModbusRtuLinkFaults, NoiseBehindEveryAnswerCostsTheUnitNeitherItsRateNorItsValues) {
    const auto trial = [](int noise_ms, int pace_ms) {
        Findings f;
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        line.count_up_ms = 100;
        line.pace_ms = pace_ms;
        FaultProbe probe;
        ModbusDriver driver;
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            return Findings{"connect: " + driver.last_error()};
        const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
        probe.attach(driver, tags, [&line](const std::string& tag, const Json& v) {
            return v.is_number_integer() && line.holds(std::stoi(tag.substr(3)) - 40001, v.get<int>());
        });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags)
            if (!probe.await_value(tag, 0, 10)) return Findings{"no value of " + tag + " before the noise"};
        sleep_s(0.5);
        const int before = line.reads();
        sleep_s(2.0);
        const double rate_before = (line.reads() - before) / 2.0;
        line.noise_after_ms = noise_ms;
        const double on = seconds_now();
        sleep_s(0.5);
        const int from_reads = line.reads();
        const double from = seconds_now();
        sleep_s(3.0);
        const double to = seconds_now();
        const double rate = (line.reads() - from_reads) / (to - from);
        line.noise_after_ms = -1;
        if (line.noise_sent() < 20) f.push_back("only " + std::to_string(line.noise_sent()) + " bursts of noise sent");
        for (const auto& tag : tags)
            if (probe.longest_gap(tag, from, to) > 0.5)
                f.push_back(tag + " went " + std::to_string(probe.longest_gap(tag, from, to)) + " s without a value");
        // A loaded machine's slack: a quarter of the rate may go, never most of it.
        if (rate < 0.75 * rate_before)
            f.push_back("asked " + std::to_string(rate) + " times a second with the noise, " + std::to_string(rate_before) + " before");
        if (const auto down = probe.report(false, on)) f.push_back("shown down " + std::to_string(*down - on) + " s into the noise");
        for (const auto& w : probe.wrong()) f.push_back(w);
        driver.disconnect();
        return f;
    };
    std::vector<std::pair<std::string, std::future<Findings>>> running;
    for (const auto& [noise_ms, pace_ms] : {std::pair{0, 0}, std::pair{1, 8}, std::pair{3, 30}})
        running.emplace_back(std::to_string(noise_ms) + " ms behind answers " + std::to_string(pace_ms) + " ms late",
                             std::async(std::launch::async, trial, noise_ms, pace_ms));
    for (auto& [name, result] : running) EXPECT_EQ(result.get(), Findings{}) << "noise " << name;
}

// The unit holds the answer to HR:40301 1.3 time-outs, the requests sent meanwhile answered
// after it in order, and sends it on a line otherwise idle or right before the next answer; from
// a cold start (the very first request's answer, before any answer told how fast the unit is)
// and warm.
TEST(ModbusRtuLinkFaults, AnAnswerPastItsTimeOutIsNeverTakenForALaterRequest) {
    const int late_ms = static_cast<int>(1.3 * BaseDriver::DEFAULT_REQUEST_TIMEOUT_S * 1000);
    for (const bool cold : {true, false}) {
        for (const bool with_next : {false, true}) {
            SCOPED_TRACE(std::string(cold ? "cold" : "warm") + (with_next ? ", before another answer" : ", on an idle line"));
            RtuLine run;
            ASSERT_TRUE(run.start(
                [&] {
                    if (cold) run.line.hold_next_answer(300, late_ms, with_next);
                },
                cold ? std::vector<std::string>{"HR:40301", "HR:40601"} : std::vector<std::string>{}));
            if (!cold) {
                sleep_s(1.0);
                run.line.hold_next_answer(300, late_ms, with_next);
            }
            const double until = seconds_now() + 8;
            while (run.line.held_sent() == 0 && seconds_now() < until) sleep_s(0.05);
            EXPECT_EQ(run.line.held_sent(), 1);
            EXPECT_TRUE(run.values_go_on());
            EXPECT_EQ(run.probe.wrong(), std::vector<std::string>{});
            run.driver.disconnect();
        }
    }
}

// A gateway with three units behind it, two of them dead: the live unit is read at its poll rate
// but for the one request of a dead unit in flight (one time-out), never two in a row, and its
// writes go before any read waiting for the gateway. Arrivals are stamped at the gateway.
// The unit takes a write and the port closes before it answers: the write went out, so it is
// told as not confirmed (the unit may have taken it), never as one that did not take.
TEST(ModbusRtuLinkFaults, AWriteSentAndUnansweredAsThePortClosesIsNotConfirmed) {
    RtuLine run;
    ASSERT_TRUE(run.driver.connect({{"mode", "rtu"}, {"serial_port", run.line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
        << run.driver.last_error();
    run.line.ignore_writes = true;
    std::thread unplug([&] {
        const double until = seconds_now() + 5;
        while (run.line.writes() == 0 && seconds_now() < until) sleep_s(0.01);
        sleep_s(0.3);
        run.line.unplug();
    });
    const auto failure = run.driver.write_checked("HR:40003", 77);
    unplug.join();
    EXPECT_EQ(run.line.writes(), 1);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(write_not_confirmed(*failure)) << *failure;
    EXPECT_EQ(failure->find("Connection reset"), std::string::npos) << *failure;
    run.driver.disconnect();
}

// The device manager's own ends of a device's link (Run mode ended, a device removed from the
// project) are told as the program's: a write waiting for a late answer is answered not
// confirmed in those words, and no line of the device's blames it.
TEST(ModbusTcpLinkFaults, AWriteTheManagerCutsIsToldAsItsEndNotTheDevicesFailure) {
    struct Row {
        const char* name;
        std::function<void(DeviceIOManager&)> end;
        std::string told;
    };
    const std::vector<Row> rows = {
        {"Run mode ended", [](DeviceIOManager& m) { m.disconnect_all("stopped: Run mode ended"); }, "stopped: Run mode ended"},
        {"device removed", [](DeviceIOManager& m) { m.configure(Json::array()); }, "stopped: the device was removed"},
    };
    for (const Row& row : rows) {
        ModbusTcpDevice peer;
        DeviceIOManager mgr(&DriverRegistry::global());
        mgr.configure(Json::array({Json{{"device_id", "a"},
                                        {"name", "Dev a"},
                                        {"protocol", "modbus_tcp"},
                                        {"connection", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}}}));
        ASSERT_TRUE(mgr.connect_one("a").first) << row.name;
        peer.answer_slowly(3000);
        const LogCapture log;
        auto write = std::async(std::launch::async, [&] { return mgr.write_tag("a", "HR:40001", 5); });
        sleep_s(0.2);
        row.end(mgr);
        const std::optional<std::string> answer = write.get();
        ASSERT_TRUE(answer.has_value()) << row.name << ": the cut write was reported written";
        EXPECT_TRUE(write_not_confirmed(*answer)) << row.name << ": " << *answer;
        EXPECT_NE(answer->find(row.told), std::string::npos) << row.name << ": " << *answer;
        for (const auto& line : log.lines())
            EXPECT_EQ(line.find("Dev a"), std::string::npos) << row.name << ": logged after the manager ended the link: " << line;
        peer.answer_slowly(0);
    }
}

TEST(ModbusTcpLinkFaults, DeadUnitsOnASharedGatewayCostTheLiveOneAtMostOneTimeOut) {
    const double timeout = 0.5, interval = 0.05, slack = 0.25;
    ModbusTcpDevice gateway;
    gateway.silent_units = (1u << 7) | (1u << 8);
    ModbusDriver live, dead7, dead8;
    int unit = 1;
    for (ModbusDriver* d : {&live, &dead7, &dead8}) {
        d->set_request_timeout_s(timeout);
        ASSERT_TRUE(d->connect({{"host", "127.0.0.1"}, {"port", gateway.port()}, {"unit_id", unit}})) << d->last_error();
        unit = unit == 1 ? 7 : 8;
    }
    for (ModbusDriver* d : {&live, &dead7, &dead8}) d->start_polling({"HR:40001", "HR:40002"}, static_cast<int>(interval * 1000));
    sleep_s(3.0);  // both dead units found silent and backed off
    EXPECT_FALSE(dead7.is_connected());
    EXPECT_FALSE(dead8.is_connected());
    const double from = seconds_now();
    double slowest_write = 0;
    for (int i = 0; i < 8; ++i) {
        const double at = seconds_now();
        EXPECT_EQ(live.write_checked("HR:40001", i), std::nullopt);
        slowest_write = std::max(slowest_write, seconds_now() - at);
        sleep_s(0.45);
    }
    const double to = seconds_now();
    const std::vector<double> seen = gateway.arrivals(1);
    double gap = 0, last = from;
    for (double at : seen) {
        if (at < from || at > to) continue;
        gap = std::max(gap, at - last);
        last = at;
    }
    EXPECT_LE(gap, timeout + interval + slack) << "the live unit waited behind more than one dead unit's request";
    EXPECT_LE(slowest_write, timeout + slack) << "a write waited behind reads";
    EXPECT_TRUE(live.is_connected());
    for (ModbusDriver* d : {&dead7, &dead8, &live}) d->disconnect();
}

// A unit behind a gateway falls silent while another unit is read: from its very first silent
// cycle on, the live unit waits behind at most one of its unanswered requests, not one for each of
// the requests its cycle would make (its two tags are two requests, as are the silent unit's).
// The silent unit polls more slowly, so that the end of one of its cycles and the start of the
// next are never back to back.
TEST(ModbusTcpLinkFaults, AUnitFallingSilentOnASharedGatewayCostsTheOthersOneTimeOutPerCycle) {
    const double timeout = 0.5, interval = 0.05, slack = 0.25;
    const std::vector<std::string> tags = {"HR:40001", "HR:40301"};
    ModbusTcpDevice gateway;
    FaultProbe probe;
    ModbusDriver live, falling;
    int unit = 1;
    for (ModbusDriver* d : {&live, &falling}) {
        d->set_request_timeout_s(timeout);
        ASSERT_TRUE(d->connect({{"host", "127.0.0.1"}, {"port", gateway.port()}, {"unit_id", unit}})) << d->last_error();
        unit = 7;
    }
    probe.attach(live, tags, [](const std::string& tag, const Json& v) { return v == Json(std::stoi(tag.substr(3)) - 40001); });
    live.start_polling(tags, static_cast<int>(interval * 1000));
    falling.start_polling(tags, static_cast<int>(4 * interval * 1000));
    ASSERT_TRUE(probe.await_value("HR:40301", seconds_now(), 3));
    sleep_s(0.5);
    const double silent_at = seconds_now();
    gateway.silent_units = 1u << 7;
    sleep_s(3.0);
    const double to = seconds_now();
    for (const auto& tag : tags)
        EXPECT_LE(probe.longest_gap(tag, silent_at, to), interval + timeout + slack) << tag;
    EXPECT_FALSE(falling.is_connected());
    EXPECT_FALSE(probe.report(false, 0).has_value());
    EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
    for (ModbusDriver* d : {&falling, &live}) d->disconnect();
}

// Two units behind one gateway, polled every `interval` at the drivers' default time-out, one request
// in flight at a time; one falls silent. Once its first request has timed out, it is asked again
// only at its back-off and briefly, so the other is asked at the gateway at 90 % of its rate
// before, never with a gap over 0.6 s, and each of a burst of writes to it reaches the gateway
// within 0.6 s. Either way round: the unit that falls silent is the first or the second to connect.
Findings gateway_row(int silent_unit, double interval) {
    const double longest_gap = 0.6;
    ModbusTcpDevice gateway;
    ModbusDriver first, second;
    ModbusDriver& silent = silent_unit == 1 ? first : second;
    ModbusDriver& live = silent_unit == 1 ? second : first;
    const int live_unit = silent_unit == 1 ? 7 : 1;
    if (!first.connect({{"host", "127.0.0.1"}, {"port", gateway.port()}, {"unit_id", 1}})) return {"connect: " + first.last_error()};
    if (!second.connect({{"host", "127.0.0.1"}, {"port", gateway.port()}, {"unit_id", 7}})) return {"connect: " + second.last_error()};
    for (ModbusDriver* d : {&first, &second}) d->start_polling({"HR:40001", "HR:40002"}, static_cast<int>(interval * 1000));
    const auto reads_between = [&](double from, double to) {
        const auto seen = gateway.arrivals(live_unit, 0x03);
        return static_cast<double>(std::count_if(seen.begin(), seen.end(), [&](double at) { return at >= from && at <= to; }));
    };
    sleep_s(0.5);
    const double anchor_from = seconds_now();
    sleep_s(std::max(2.0, 8 * interval));
    // A window of few polls may count one more than its length holds: never above the poll rate.
    const double rate_before =
        std::min(1 / interval, reads_between(anchor_from, seconds_now()) / (seconds_now() - anchor_from));
    gateway.silent_units = 1u << silent_unit;
    // Its first request waits out the whole time-out.
    sleep_s(BaseDriver::DEFAULT_REQUEST_TIMEOUT_S + 1.0);
    const double from = seconds_now();
    Findings f;
    const int writes_before = static_cast<int>(gateway.arrivals(live_unit, 0x06).size());
    for (int i = 0; i < 12; ++i) {
        const double at = seconds_now();
        const auto failure = live.write_checked("HR:40011", i);
        if (failure) f.push_back("a write to the live unit failed: " + *failure);
        expect_within(f, "a write to the live unit", seconds_now() - at, longest_gap);
        sleep_s(0.25);
    }
    sleep_s(std::max(0.0, from + 8.0 - seconds_now()));
    const double to = seconds_now();
    if (static_cast<int>(gateway.arrivals(live_unit, 0x06).size()) - writes_before != 12) f.push_back("not every write reached the gateway");
    const double rate = reads_between(from, to) / (to - from);
    if (!(rate >= 0.9 * rate_before))
        f.push_back("the live unit was asked " + std::to_string(rate) + " times a second, against " + std::to_string(rate_before) + " before");
    double gap = 0, last = from;
    for (double at : gateway.arrivals(live_unit, 0x03)) {
        if (at < from || at > to) continue;
        gap = std::max(gap, at - last);
        last = at;
    }
    expect_within(f, "the longest wait between two reads of the live unit", std::max(gap, to - last), longest_gap);
    // At a slow poll the idle part of the live unit's interval holds the silent unit's short
    // wait whole: asked there, it never puts the live unit's due poll off.
    if (interval >= 0.5)
        expect_within(f, "the longest wait between two reads of the live unit, against its interval", std::max(gap, to - last),
                      interval + 0.03);
    if (silent.is_connected()) f.push_back("the silent unit is shown connected");
    if (!live.is_connected()) f.push_back("the live unit is shown down");
    for (ModbusDriver* d : {&first, &second}) d->disconnect();
    return f;
}

TEST(ModbusTcpLinkFaults, ASilentUnitOnASharedGatewayCostsTheOtherNothingOnceItMissedItsFirstRequest) {
    // At a fast poll, and at one where the silent unit's short wait is most of the 0.6 s.
    for (const double interval : {0.1, 0.5}) {
        SCOPED_TRACE("polled every " + std::to_string(interval) + " s");
        auto seven = std::async(std::launch::async, gateway_row, 7, interval);
        auto one = std::async(std::launch::async, gateway_row, 1, interval);
        EXPECT_EQ(seven.get(), Findings{}) << "unit 7 silent, unit 1 live";
        EXPECT_EQ(one.get(), Findings{}) << "unit 1 silent, unit 7 live";
    }
}

// A Modbus TCP device behind a repeater that sends every answer again `copy_ms` later (-1: none),
// polled for three registers too far apart to share a request. What the device and the tags saw.
struct RepeaterRun {
    double requests_a_second = 0;
    int connections = 0;
    int copies = 0;
    std::vector<std::string> findings;
};

RepeaterRun behind_repeater(int copy_ms) {
    constexpr double interval = 0.1, run_s = 4.0;
    const std::vector<std::string> tags = {"HR:40001", "HR:40301", "HR:40601"};
    ModbusTcpDevice peer;
    const auto mbap = [](const std::vector<std::uint8_t>& b) -> std::size_t {
        if (b.size() < 6) return 0;
        const std::size_t n = 6 + (static_cast<std::size_t>(b[4]) << 8 | b[5]);
        return b.size() >= n ? n : 0;
    };
    ReplyFaultProxy repeater(peer.port(), [&](int) { return ReplyFaultProxy::Fault{1, 0, copy_ms}; }, mbap);
    RepeaterRun run;
    ModbusDriver driver;
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", repeater.port()}, {"unit_id", 1}})) {
        run.findings.push_back("connect: " + driver.last_error());
        return run;
    }
    std::mutex m;
    std::map<std::string, int> values;
    for (const auto& tag : tags)
        driver.subscribe(tag, [&, tag](const Json& v) {
            std::lock_guard lock(m);
            if (v.is_null()) return;
            if (v != Json(std::stoi(tag.substr(3)) - 40001)) run.findings.push_back(tag + " showed " + v.dump());
            ++values[tag];
        });
    const LogCapture log;
    driver.start_polling(tags, static_cast<int>(interval * 1000));
    sleep_s(run_s);
    driver.stop_polling();
    const std::vector<double> asked = peer.arrivals(1);
    if (asked.size() > 1) run.requests_a_second = static_cast<double>(asked.size() - 1) / (asked.back() - asked.front());
    run.connections = repeater.connections();
    run.copies = repeater.later_copies();
    std::lock_guard lock(m);
    for (const auto& tag : tags)
        if (values[tag] < 10) run.findings.push_back(tag + " got " + std::to_string(values[tag]) + " values");
    int logged = 0;
    for (const auto& line : log.lines())
        if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos)
            if (++logged <= 3) run.findings.push_back("logged: " + line);
    if (logged > 3) run.findings.push_back(std::to_string(logged) + " warnings in all");
    if (!driver.is_connected()) run.findings.push_back("shown down");
    return run;
}

// A repeater's copy carries the transaction id of the answer it copies: it is no answer to the
// request under way, nor a broken link. It is dropped, the request's own answer taken, and the
// device keeps its link and its rate (against the same device without copies, in the same run).
TEST(ModbusTcpLinkFaults, ARepeatersCopyOfEveryAnswerIsDroppedAndTheDeviceKeepsItsRateAndItsLink) {
    auto anchor = std::async(std::launch::async, behind_repeater, -1);
    std::vector<std::pair<int, std::future<RepeaterRun>>> rows;
    for (const int copy_ms : {5, 20, 80}) rows.emplace_back(copy_ms, std::async(std::launch::async, behind_repeater, copy_ms));
    const RepeaterRun plain = anchor.get();
    ASSERT_EQ(plain.findings, std::vector<std::string>{});
    for (auto& [copy_ms, row] : rows) {
        const RepeaterRun run = row.get();
        SCOPED_TRACE("every answer copied " + std::to_string(copy_ms) + " ms later");
        EXPECT_EQ(run.findings, std::vector<std::string>{});
        EXPECT_GE(run.copies, 30) << "the repeater sent too few copies to tell";
        EXPECT_EQ(run.connections, 1) << "the link was dropped and dialled again";
        EXPECT_GE(run.requests_a_second, 0.8 * plain.requests_a_second)
            << "asked " << run.requests_a_second << " times a second, " << plain.requests_a_second << " without copies";
    }
}

// Where a silent unit's short requests fall on a shared gateway: each right after a request of the
// live unit, in the idle part of its interval, never just before its next due poll. The silent
// unit starts polling half an interval after the live one, so that asked at its own pace its
// requests would come mid-interval; the live unit is polled at the silent one's pace, and a
// little slower (its next request due just after one interval of the silent unit's). Measured at
// the gateway.
std::string short_requests_after_live(double live_interval, double silent_interval) {
    constexpr double right_after = 0.05;
    ModbusTcpDevice gateway;
    gateway.silent_units = 1u << 7;
    ModbusDriver live, silent;
    if (!live.connect({{"host", "127.0.0.1"}, {"port", gateway.port()}, {"unit_id", 1}})) return live.last_error();
    if (!silent.connect({{"host", "127.0.0.1"}, {"port", gateway.port()}, {"unit_id", 7}})) return silent.last_error();
    live.start_polling({"HR:40001"}, static_cast<int>(live_interval * 1000));
    sleep_s(silent_interval / 2);
    silent.start_polling({"HR:40001"}, static_cast<int>(silent_interval * 1000));
    // The first request waits out the whole time-out; the short ones come at the back-off after it.
    const bool asked_enough = velquor::test::wait_until([&] { return gateway.arrivals(7).size() >= 5; }, std::chrono::seconds(30));
    silent.stop_polling();
    live.stop_polling();
    if (!asked_enough) return "the silent unit was asked " + std::to_string(gateway.arrivals(7).size()) + " times";
    const std::vector<double> asked = gateway.arrivals(7), live_asked = gateway.arrivals(1);
    // The first request is not a short one: the unit was not known silent yet.
    std::string told;
    bool late = false;
    for (std::size_t i = 1; i < asked.size(); ++i) {
        double before = -1;
        for (double at : live_asked)
            if (at <= asked[i]) before = at;
        if (before < 0) return "a short request before any of the live unit's";
        late = late || asked[i] - before > right_after;
        told += " " + std::to_string(asked[i] - before);
    }
    if (!late) return {};
    return "the silent unit's short requests came this long (s) after the live unit's last request:" + told;
}

TEST(ModbusTcpLinkFaults, ASilentUnitsShortRequestsGoRightAfterTheLiveUnitsRequests) {
    const std::vector<std::pair<double, double>> paces = {{0.5, 0.5}, {0.6, 0.5}};
    std::vector<std::future<std::string>> rows;
    for (const auto& [live, silent] : paces) rows.push_back(std::async(std::launch::async, short_requests_after_live, live, silent));
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].get(), "") << "live unit polled every " << paces[i].first << " s, the silent one every "
                                     << paces[i].second << " s";
}

}  // namespace modbus_faults

namespace modbus_checked_writes {

using namespace velquor;
using namespace velquor::test;

// What a write reports, for the write half of the link faults: written, refused by the device,
// sent without an answer (not confirmed), or refused at once because the link is known to be down (nothing sent).
// Coils are read only every few seconds, whatever the poll interval, and nothing is asked in
// between: a device whose only tags are coils and that hangs right after a coil read is shown
// down at its next coil read's time-out, not one coil read later, and is asked no more often for it.
TEST(ModbusTcpLinkFaults, ACoilOnlyDeviceThatHangsIsShownDownAtItsFirstUnansweredCoilRead) {
    ModbusTcpDevice peer;
    FaultProbe probe;
    ModbusDriver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) << driver.last_error();
    const double t = BaseDriver::DEFAULT_REQUEST_TIMEOUT_S, slack = 0.4;
    std::atomic<double> hung_at{0.0};
    probe.attach(
        driver, {"CO:1", "CO:2"}, [](const std::string& tag, const Json& v) { return v == Json(tag == "CO:2"); },
        [&](const std::string&) {
            // Hangs right after its first answer, from the poll thread, before the next request.
            double none = 0.0;
            if (hung_at.compare_exchange_strong(none, seconds_now())) peer.set_silent(true);
        });
    driver.start_polling({"CO:1", "CO:2"}, 500);
    const auto down = probe.await_report(false, 0, ModbusDriver::SLOW_KIND_INTERVAL_S * 2 + 2 * t + 3);
    ASSERT_GT(hung_at.load(), 0.0) << "no coil value";
    ASSERT_TRUE(down) << "a hung coil-only device was never shown down";
    EXPECT_LE(*down - hung_at.load(), ModbusDriver::SLOW_KIND_INTERVAL_S + t + slack);
    // Until then, the coil read at the start and the one that went unanswered: nothing else was asked.
    EXPECT_EQ(peer.requests().size(), 2u);
    EXPECT_TRUE(probe.wrong().empty());
    driver.disconnect();
}

// A write that comes just after the device closed its link, before a poll has seen it closed: the
// device could not have read it, so it is not sent, and told in the one wording of a write never
// sent; the device is shown down by it. Whether the device still listens makes no difference.
TEST(ModbusCheckedWrites, AWriteJustAfterTheDeviceClosedItsLinkIsNeverSentAndToldSo) {
    for (const bool listening : {false, true}) {
        ModbusTcpDevice peer;
        ModbusDriver driver;
        driver.set_request_timeout_s(0.3);
        ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}}));
        FaultProbe probe;
        probe.attach(driver, {"HR:40001"}, [](const std::string&, const Json&) { return true; });
        // A slow poll: its next cycle is far off when the write comes.
        driver.start_polling({"HR:40001"}, 5000);
        ASSERT_TRUE(probe.await_value("HR:40001", 0, 3));
        ASSERT_EQ(driver.write_checked("HR:40001", 5), std::nullopt);
        const int sent = peer.writes();
        if (listening) peer.drop_connections();
        else peer.go_away();
        sleep_s(0.05);
        ASSERT_TRUE(driver.is_connected()) << "the poll saw it first: nothing left to test";
        const auto failure = driver.write_checked("HR:40001", 6);
        EXPECT_EQ(failure, std::optional<std::string>(write_refused_link_down("HR:40001"))) << listening;
        EXPECT_EQ(peer.writes(), sent) << listening;
        EXPECT_FALSE(driver.is_connected()) << listening;
        driver.disconnect();
    }
}

TEST(ModbusCheckedWrites, AWriteSaysWhetherItWentAndADownLinkIsNotWrittenTo) {
    ModbusTcpDevice peer;
    ModbusDriver driver;
    driver.set_request_timeout_s(0.3);
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}}));
    EXPECT_EQ(driver.write_checked("HR:40001", 5), std::nullopt);
    EXPECT_EQ(peer.writes(), 1);

    peer.refuse_writes = true;
    const auto refused = driver.write_checked("HR:40001", 6);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->rfind("write HR:40001: ", 0), 0u) << *refused;
    EXPECT_EQ(peer.writes(), 2);
    peer.refuse_writes = false;

    // Sent, and no answer: the device may have carried it out, so it is reported as not
    // confirmed rather than as failed.
    peer.set_silent(true);
    const auto unanswered = driver.write_checked("HR:40001", 61);
    EXPECT_EQ(unanswered, std::optional<std::string>("write HR:40001: no answer within 0.3 s: the device may have taken it"));
    EXPECT_TRUE(unanswered && write_not_confirmed(*unanswered));
    EXPECT_FALSE(write_not_confirmed(*refused));
    EXPECT_EQ(peer.writes(), 3);
    peer.set_silent(false);

    peer.go_away();
    EXPECT_TRUE(driver.write_checked("HR:40001", 7));  // meets the closed link: now known down
    EXPECT_FALSE(driver.is_connected());
    const int sent = peer.writes();
    const auto down = driver.write_checked("HR:40001", 8);
    EXPECT_EQ(down, std::optional<std::string>("write HR:40001: the link to the device is down -- not written"));
    EXPECT_EQ(driver.last_error(), *down);
    peer.come_back();
    sleep_s(0.1);
    EXPECT_TRUE(driver.write_checked("HR:40001", 9)) << "still refused: no poll cycle has answered yet";
    EXPECT_EQ(peer.writes(), sent);
    driver.start_polling({"HR:40001"}, 100);
    const double start = seconds_now();
    while (!driver.is_connected() && seconds_now() - start < 5) sleep_s(0.02);
    EXPECT_EQ(driver.write_checked("HR:40001", 10), std::nullopt);
    EXPECT_EQ(peer.writes(), sent + 1);
    driver.disconnect();
}

}  // namespace modbus_checked_writes
