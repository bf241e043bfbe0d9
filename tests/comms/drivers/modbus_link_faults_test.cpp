// The Modbus driver against TCP and RTU devices that misbehave while it polls: an answer late by
// 1.5 and 3 time-outs, the connection closed, the device gone (peer away, port unplugged), one
// register that never answers, no answers at all. In every row no value is ever another
// register's, the healthy registers keep their poll rate within the row's bound, a dead device is
// shown down within its bound and back without anyone's help, and stopping takes at most about
// one time-out. Small time-outs keep the rows short; the rows of a table run side by side.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "comms/drivers/modbus_driver.h"
#include "comms/drivers/link_fault_support.h"
#include "peers/modbus_rtu_device.h"
#include "peers/modbus_tcp_device.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::test;

namespace {

constexpr double T = 0.3;         // request time-out
constexpr double INTERVAL = 0.2;  // poll interval
// Scheduling slack of a busy test machine.
constexpr double SLACK = 0.4;
// A device that answers nothing is shown down within two cycles (each with its time-out) and one
// time-out more for the request in flight when it fell silent.
constexpr double DOWN_BOUND = 2 * (INTERVAL + T) + T + SLACK;

// Three registers read as one batch, two read alone (too far apart for one request).
const std::vector<std::string> TAGS = {"HR:40001", "HR:40002", "HR:40003", "HR:40301", "HR:40601"};

bool right_value(const std::string& tag, const Json& v) { return v == Json(std::stoi(tag.substr(3)) - 40001); }

enum class Fault { Late15, Late3, Closed, Gone, SilentAddress, Silent };

struct Row {
    const char* name;
    Fault fault;
};

const std::vector<Row> ROWS = {
    {"one answer 1.5 time-outs late", Fault::Late15},
    {"one answer 3 time-outs late", Fault::Late3},
    {"connection closed by the device", Fault::Closed},
    {"device gone (TCP: peer away; RTU: port unplugged), then back", Fault::Gone},
    {"one register never answers", Fault::SilentAddress},
    {"no answer at all, then answers again", Fault::Silent},
};

// What one row saw; empty when all held.
using Findings = std::vector<std::string>;

void expect_within(Findings& f, const std::string& what, double seconds, double bound) {
    if (!(seconds <= bound)) f.push_back(what + " took " + std::to_string(seconds) + " s, bound " + std::to_string(bound) + " s");
}

// The device's side of a row, TCP or RTU.
struct Device {
    std::function<void(int ms)> delay_next;
    std::function<void()> close_connections;  // empty for a serial line
    std::function<void()> go_away, come_back;
    std::function<void(int)> silence_address;
    std::function<void(bool)> silence;
    std::function<int(int)> reads_covering;  // empty when the device cannot count them
    bool answers_in_order = false;            // one request at a time, as on a serial line
};

Findings run_row(const Row& row, ModbusDriver& driver, FaultProbe& probe, Device& device) {
    Findings f;
    probe.attach(driver, TAGS, right_value);
    driver.start_polling(TAGS, static_cast<int>(INTERVAL * 1000));
    const double warm = seconds_now();
    for (const auto& tag : TAGS)
        if (!probe.await_value(tag, warm, 5)) f.push_back("no first value of " + tag);
    const std::vector<std::string> healthy =
        row.fault == Fault::SilentAddress ? std::vector<std::string>{"HR:40001", "HR:40003", "HR:40301", "HR:40601"} : TAGS;
    const double fault_at = seconds_now();
    switch (row.fault) {
        case Fault::Late15:
        case Fault::Late3: {
            const double late = (row.fault == Fault::Late15 ? 1.5 : 3.0) * T;
            device.delay_next(static_cast<int>(late * 1000));
            sleep_s(late + 1.5);
            // The given-up request costs its cycle a time-out and the failed cycle's longer pause.
            // A device on a serial line answers in order, so it is deaf until its late answer is
            // out, and the cycles it failed meanwhile pause longer.
            const double bound = device.answers_in_order ? late + T + 4 * INTERVAL : T + 3 * INTERVAL;
            for (const auto& tag : healthy)
                expect_within(f, "the longest wait for " + tag, probe.longest_gap(tag, fault_at, seconds_now()),
                              bound + SLACK);
            if (probe.report(false, fault_at)) f.push_back("one late answer showed the device down");
            break;
        }
        case Fault::Closed: {
            device.close_connections();
            const auto down = probe.await_report(false, fault_at, 3);
            if (!down) {
                f.push_back("a closed connection was never shown down");
                break;
            }
            expect_within(f, "showing a closed connection down", *down - fault_at, INTERVAL + SLACK);
            const auto up = probe.await_report(true, *down, 3);
            if (!up) f.push_back("the connection was never opened again");
            else expect_within(f, "opening it again", *up - *down, 2 * INTERVAL + T + SLACK);
            break;
        }
        case Fault::Gone: {
            device.go_away();
            const auto down = probe.await_report(false, fault_at, 3);
            if (!down) {
                f.push_back("a device that went away was never shown down");
                break;
            }
            expect_within(f, "showing a device that went away down", *down - fault_at, INTERVAL + SLACK);
            sleep_s(1.0);
            const double back_at = seconds_now();
            device.come_back();
            // The pause after the failed cycles of a one-second outage, one cycle, and its answer.
            const auto up = probe.await_report(true, back_at, 5);
            if (!up) f.push_back("the device was never shown back");
            else expect_within(f, "showing it back", *up - back_at, 8 * INTERVAL + T + SLACK);
            break;
        }
        case Fault::SilentAddress: {
            device.silence_address(1);
            // The silent register is found and held back within a few cycles; from then on the
            // others keep the poll rate, a cycle that asks it again taking one time-out more.
            sleep_s(3.0);
            const double from = seconds_now();
            const int asked_before = device.reads_covering ? device.reads_covering(1) : 0;
            sleep_s(3.0);
            const double to = seconds_now();
            for (const auto& tag : healthy)
                expect_within(f, "the longest wait for " + tag, probe.longest_gap(tag, from, to), INTERVAL + T + SLACK);
            if (probe.count("HR:40002", fault_at + T) > 0) f.push_back("the silent register showed a value");
            if (probe.report(false, fault_at)) f.push_back("one silent register showed the device down");
            if (device.reads_covering) {
                const int asked = device.reads_covering(1) - asked_before;
                // Held back, yet still asked: at most every other cycle, at least every 10 s.
                if (asked < 1 || asked > static_cast<int>((to - from) / INTERVAL / 2))
                    f.push_back("the silent register was asked " + std::to_string(asked) + " times in 3 s");
            }
            break;
        }
        case Fault::Silent: {
            device.silence(true);
            const auto down = probe.await_report(false, fault_at, 5);
            if (!down) {
                f.push_back("a device that answers nothing was never shown down");
                break;
            }
            expect_within(f, "showing a silent device down", *down - fault_at, DOWN_BOUND);
            sleep_s(0.5);
            const double back_at = seconds_now();
            device.silence(false);
            const auto up = probe.await_report(true, back_at, 5);
            if (!up) f.push_back("the device was never shown back");
            else expect_within(f, "showing it back", *up - back_at, 8 * INTERVAL + T + SLACK);
            // Stopped while a request waits for an answer that does not come.
            device.silence(true);
            sleep_s(INTERVAL + 0.05);
            break;
        }
    }
    const double stop = time_to([&] { driver.disconnect(); });
    expect_within(f, "stopping", stop, T + SLACK);
    for (const auto& w : probe.wrong()) f.push_back(w);
    return f;
}

Findings tcp_row(const Row& row) {
    ModbusTcpDevice peer;
    FaultProbe probe;
    ModbusDriver driver;
    driver.set_request_timeout_s(T);
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) return {"connect: " + driver.last_error()};
    Device device;
    device.delay_next = [&](int ms) { peer.delay_next_reply(ms); };
    device.close_connections = [&] { peer.drop_connections(); };
    device.go_away = [&] { peer.go_away(); };
    device.come_back = [&] { peer.come_back(); };
    device.silence_address = [&](int a) { peer.silent_address = a; };
    device.silence = [&](bool on) { peer.set_silent(on); };
    device.reads_covering = [&](int a) { return peer.reads_covering(a); };
    return run_row(row, driver, probe, device);
}

Findings rtu_row(const Row& row) {
    TempDir dir;
    ModbusRtuDevice line(dir.path());
    FaultProbe probe;
    ModbusDriver driver;
    driver.set_request_timeout_s(T);
    if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
        return {"connect: " + driver.last_error()};
    Device device;
    device.answers_in_order = true;
    device.delay_next = [&](int ms) { line.delay_next_answer(ms); };
    device.go_away = [&] { line.unplug(); };
    device.come_back = [&] { line.plug_in(); };
    device.silence_address = [&](int a) { line.silent_address = a; };
    device.silence = [&](bool on) { line.silent = on; };
    return run_row(row, driver, probe, device);
}

void run_table(const std::function<Findings(const Row&)>& run, bool serial) {
    std::vector<std::pair<const Row*, std::future<Findings>>> running;
    for (const Row& row : ROWS) {
        if (serial && row.fault == Fault::Closed) continue;  // a serial line has no connection to close
        running.emplace_back(&row, std::async(std::launch::async, run, std::cref(row)));
    }
    for (auto& [row, result] : running) EXPECT_EQ(result.get(), Findings{}) << row->name;
}

}  // namespace

TEST(ModbusTcpLinkFaults, EachFaultShowsOnlyTrueValuesKeepsTheRateAndIsShownDownAndBack) { run_table(tcp_row, false); }

TEST(ModbusRtuLinkFaults, EachFaultShowsOnlyTrueValuesKeepsTheRateAndIsShownDownAndBack) { run_table(rtu_row, true); }
