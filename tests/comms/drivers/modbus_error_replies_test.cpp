// The Modbus driver against a device that answers every read with one of the exceptions Modbus
// defines (the driver's own table of them, every code) for a second, then answers again
// (error_reply_support.h). Modbus TCP and RTU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "comms/drivers/error_log_support.h"
#include "comms/drivers/write_failure_log_support.h"
#include "comms/drivers/error_reply_support.h"
#include "comms/drivers/modbus_driver.h"
#include "peers/modbus_rtu_device.h"
#include "peers/modbus_tcp_device.h"
#include "peers/reply_fault_proxy.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::test;

namespace modbus_error_replies {

// Two registers read with one request, one read alone; register n holds n - 40001.
const std::vector<std::string> TAGS = {"HR:40001", "HR:40002", "HR:40301"};

bool right(const std::string& tag, const Json& v) { return v == Json(std::stoi(tag.substr(3)) - 40001); }

std::string code_name(const ModbusExceptionInfo& e) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", e.code);
    return std::string("exception ") + hex + " (" + std::string(e.name) + ")";
}

// A device on TCP behind a proxy that records its answering, and its driver connected through it.
struct TcpUnit {
    ModbusTcpDevice peer;
    ReplyFaultProxy proxy{peer.port(), nullptr, ReplyFaultProxy::mbap_frame};
    ModbusDriver driver;
    ErrorDevice device{[this](int c) { peer.exception_code = c; }, [this] { return static_cast<int>(peer.arrivals(1, 0x03).size()); }};
    TcpUnit() {
        device.peer_wait_s = waits_at(proxy);
        device.silence = [this](bool on) { proxy.hold_replies(on); };
        driver.set_request_timeout_s(SPELL_TIMEOUT_S);
    }
    Findings connect() { return connected(driver, {{"host", "127.0.0.1"}, {"port", proxy.port()}}, device.peer_wait_s); }
};

// A unit on a serial line, which records when its serving did not run, and its driver.
struct RtuUnit {
    TempDir dir;
    ModbusRtuDevice line{dir.path()};
    ModbusDriver driver;
    ErrorDevice device{[this](int c) { line.exception_code = c; }, [this] { return line.reads(); }};
    RtuUnit() {
        device.peer_wait_s = [this](double from, double to) { return line.longest_stall_s(from, to); };
        device.silence = [this](bool on) { line.frozen = on; };
        driver.set_request_timeout_s(SPELL_TIMEOUT_S);
    }
    Findings connect() {
        return connected(driver, {{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}},
                         device.peer_wait_s);
    }
};

// `every`: the exception answers every that many-th read (0: every read).
Findings tcp_spell(int code, int every) {
    return once_more_if_the_peer_did_not_answer([code, every] {
        TcpUnit u;
        u.peer.exception_every = every;
        u.device.at_pace = !modbus_exception_refuses_request(code);
        if (Findings f = u.connect(); !f.empty()) return f;
        return run_error_spell(u.driver, TAGS, right, u.device, code, every > 1);
    });
}

Findings rtu_spell(int code, int every) {
    return once_more_if_the_peer_did_not_answer([code, every] {
        RtuUnit u;
        u.line.exception_every = every;
        u.device.at_pace = !modbus_exception_refuses_request(code);
        if (Findings f = u.connect(); !f.empty()) return f;
        return run_error_spell(u.driver, TAGS, right, u.device, code, every > 1);
    });
}

// The device cannot serve a read now, for one reason after another: busy, a gateway without its
// path or target, a failure of its own.
const ErrorLogSpell PASSING_TROUBLE{{0x06, 0x0A, 0x0B, 0x04}, "HR", "busy", 0x02};

Findings tcp_log_spell(const std::string& label) {
    return once_more_if_the_peer_did_not_answer([&label] {
        TcpUnit u;
        if (Findings f = u.connect(); !f.empty()) return f;
        return run_error_log_spell(u.driver, TAGS, u.device, PASSING_TROUBLE, label);
    });
}

Findings rtu_log_spell(const std::string& label) {
    return once_more_if_the_peer_did_not_answer([&label] {
        RtuUnit u;
        if (Findings f = u.connect(); !f.empty()) return f;
        return run_error_log_spell(u.driver, TAGS, u.device, PASSING_TROUBLE, label);
    });
}

// Writes refused with exception 04 (server device failure), then 06 (server device busy).
Findings tcp_write_log(const std::string& label) {
    ModbusTcpDevice peer;
    ModbusDriver driver;
    driver.set_request_timeout_s(SPELL_TIMEOUT_S);
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) return {"connect: " + driver.last_error()};
    return run_write_failure_log(driver, "HR:40001", 5, [&](int c) { peer.write_exception_code = c; }, {0x04, 0x06}, label);
}

Findings rtu_write_log(const std::string& label) {
    TempDir dir;
    ModbusRtuDevice line(dir.path());
    ModbusDriver driver;
    driver.set_request_timeout_s(SPELL_TIMEOUT_S);
    if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
        return {"connect: " + driver.last_error()};
    return run_write_failure_log(driver, "HR:40001", 5, [&](int c) { line.write_exception_code = c; }, {0x04, 0x06}, label);
}

const WriteFailureLogEntry tcp_write_entry{"modbus_tcp", {tcp_write_log, {}}};
const WriteFailureLogEntry rtu_write_entry{"modbus_rtu", {rtu_write_log, {}}};

const ErrorLogEntry tcp_log_entry{"modbus_tcp", {tcp_log_spell, {}}};
const ErrorLogEntry rtu_log_entry{"modbus_rtu", {rtu_log_spell, {}}};

const ErrorReplyEntry tcp_reply_entry{"modbus_tcp", {"exception 06 (server device busy)", [] { return tcp_spell(6, 0); }, {}}};
const ErrorReplyEntry rtu_reply_entry{"modbus_rtu", {"exception 06 (server device busy)", [] { return rtu_spell(6, 0); }, {}}};

}  // namespace modbus_error_replies

// Each exception Modbus defines (the driver's table of them) and two codes it does not (09, 0C),
// given to a write over TCP and over RTU: 05 (acknowledge: the device took the request and is
// still carrying it out) is a write not confirmed, every other a failed write; a code Modbus does
// not define is said so, never as a number of the Modbus library's own.
TEST(ModbusErrorReplies, EachExceptionToAWriteIsToldForWhatItSays) {
    struct Row {
        int code;
        std::string says;  // what the failure must say of it (besides "write HR:40001: ")
    };
    std::vector<Row> rows;
    for (const ModbusExceptionInfo& e : MODBUS_EXCEPTIONS) rows.push_back({e.code, ""});
    rows.push_back({0x09, "exception 09 (a code Modbus does not define)"});
    rows.push_back({0x0C, "a code Modbus does not define"});
    const auto check = [&](BaseDriver& driver, const std::function<void(int)>& answer_with, const char* how) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(how) + " exception " + std::to_string(r.code));
            answer_with(r.code);
            const std::optional<std::string> failure = driver.write_checked("HR:40001", 5);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->rfind("write HR:40001: ", 0), 0u) << *failure;
            EXPECT_EQ(write_not_confirmed(*failure), r.code == 0x05) << *failure;
            EXPECT_NE(failure->find(r.says), std::string::npos) << *failure;
            EXPECT_EQ(failure->find("Unknown error"), std::string::npos) << *failure;
        }
        answer_with(0);
        EXPECT_FALSE(driver.write_checked("HR:40001", 5));
    };
    {
        ModbusTcpDevice peer;
        ModbusDriver driver;
        ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) << driver.last_error();
        check(driver, [&](int c) { peer.write_exception_code = c; }, "TCP");
    }
    {
        TempDir dir;
        ModbusRtuDevice line(dir.path());
        ModbusDriver driver;
        ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
            << driver.last_error();
        check(driver, [&](int c) { line.write_exception_code = c; }, "RTU");
    }
}

// Every code to every read; and each code that says the device cannot serve a read now (busy,
// failed, a gateway without its target) to every second read: an address that got one is asked
// again at the next cycle, not held back a minute like one the device refuses.
TEST(ModbusErrorReplies, AnExceptionForASecondNeverStopsTheDeviceFromBeingAsked) {
    using namespace modbus_error_replies;
    std::vector<std::pair<std::string, std::function<Findings()>>> spells;
    for (const ModbusExceptionInfo& e : MODBUS_EXCEPTIONS) {
        for (const int every : {0, 2}) {
            if (every > 1 && e.refuses_request) continue;
            const std::string how = code_name(e) + (every > 1 ? " to every second read" : " to every read");
            spells.emplace_back("TCP, " + how, [code = e.code, every] { return tcp_spell(code, every); });
            spells.emplace_back("RTU, " + how, [code = e.code, every] { return rtu_spell(code, every); });
        }
    }
    // Codes the table does not name (one libmodbus keeps, three it tells only as invalid) are the
    // device's passing trouble too: an answer, never a link out of step.
    for (const int code : {0x09, 0x0C, 0x11, 0x7F}) {
        const std::string how = "code " + std::to_string(code) + ", outside the table, to every read";
        spells.emplace_back("TCP, " + how, [code] { return tcp_spell(code, 0); });
        spells.emplace_back("RTU, " + how, [code] { return rtu_spell(code, 0); });
    }
    // A few devices at a time: each spell is timed, and the rest of the suite runs beside it.
    constexpr std::size_t AT_ONCE = 6;
    for (std::size_t first = 0; first < spells.size(); first += AT_ONCE) {
        std::vector<std::pair<std::string, std::future<Findings>>> running;
        for (std::size_t i = first; i < std::min(spells.size(), first + AT_ONCE); ++i)
            running.emplace_back(spells[i].first, std::async(std::launch::async, spells[i].second));
        for (auto& [name, result] : running) EXPECT_EQ(result.get(), Findings{}) << name;
    }
}

// Busy for a second, then refused (02) for a while: a refusal is no normal answer, so the spell
// is not told as ended until the device reads the address again.
TEST(ModbusErrorReplies, ARefusalAfterBusyRepliesDoesNotEndTheSpell) {
    using namespace modbus_error_replies;
    EXPECT_EQ(once_more_if_the_peer_did_not_answer([] {
        TcpUnit u;
        if (Findings f = u.connect(); !f.empty()) return f;
        const LogCapture log;
        u.driver.set_log_label("edge");
        SpellLog values;
        values.attach(u.driver, {"HR:40001"});
        const SpellPolling polling(u.driver, {"HR:40001"});
        if (Findings missing = first_values_missing(values, {"HR:40001"}, u.device.peer_wait_s); !missing.empty()) return missing;
        const auto ended = [&] {
            for (const auto& line : lines_of(log, "edge"))
                if (line.find("answers normally again, after") != std::string::npos) return true;
            return false;
        };
        std::vector<Judged> found;
        u.peer.exception_code = 0x06;
        sleep_s(1.0);
        u.peer.exception_code = 0x02;
        sleep_s(1.5);
        std::string told;
        for (const auto& line : lines_of(log, "edge")) told += "\n  " + line;
        // Only a normal answer ends it: no silence of the device's can.
        if (ended()) found.push_back({"told as ended while the device refused the address:" + told});
        u.peer.exception_code = 0;
        const double off_at = seconds_now();
        while (!ended() && seconds_now() < off_at + SPELL_BACK_WITHIN_S) sleep_s(0.02);
        if (!ended()) found.push_back({"the end not told once the address read again", off_at, seconds_now()});
        return judge(found, u.device.peer_wait_s);
    }), Findings{});
}
