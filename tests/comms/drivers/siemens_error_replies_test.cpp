// The S7 driver against a CPU that answers every data-block read with one of the error replies S7
// defines (the driver's own table of them: the header's error classes and the data item's return
// codes) for a second, then answers again (error_reply_support.h).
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
#include "comms/drivers/siemens_driver.h"
#include "peers/reply_fault_proxy.h"
#include "peers/s7_scripted_peer.h"

using namespace velquor;
using namespace velquor::test;

namespace s7_error_replies {

// A request per data block; block n's INT at offset 0 tells which block it came from.
const std::vector<std::string> TAGS = {"DB1.0.INT", "DB2.0.INT", "DB3.0.INT"};

bool right(const std::string& tag, const Json& v) { return v == Json(S7ScriptedPeer::int_of(tag[2] - '0')); }

// The CPU, behind a proxy that records its answering, and its driver connected through it.
struct Cpu {
    S7ScriptedPeer cpu;
    ReplyFaultProxy proxy{cpu.port(), nullptr, ReplyFaultProxy::tpkt_frame};
    SiemensDriver driver;
    ErrorDevice device{[this](int c) { cpu.error_reply = c; },
                       [this] { return cpu.reads_of(1) + cpu.reads_of(2) + cpu.reads_of(3); }};
    Cpu() {
        device.peer_wait_s = waits_at(proxy);
        device.silence = [this](bool on) { proxy.hold_replies(on); };
        driver.set_request_timeout_s(SPELL_TIMEOUT_S);
    }
    Findings connect() { return connected(driver, {{"host", "127.0.0.1"}, {"port", proxy.port()}}, device.peer_wait_s); }
};

// `error`: as S7ScriptedPeer::error_reply takes it.
Findings spell(int error) {
    return once_more_if_the_peer_did_not_answer([error] {
        Cpu c;
        if (Findings f = c.connect(); !f.empty()) return f;
        return run_error_spell(c.driver, TAGS, right, c.device, error);
    });
}

// No resources, then a hardware fault, an application relationship error, a lack of resources.
Findings log_spell(const std::string& label) {
    return once_more_if_the_peer_did_not_answer([&label] {
        Cpu c;
        if (Findings f = c.connect(); !f.empty()) return f;
        return run_error_log_spell(c.driver, TAGS, c.device, {{0x8304, 0x01, 0x8104, 0x02}, "DB", "0x83", 0x05}, label);
    });
}

// Writes refused with return code 0x01 (hardware fault), then error class 0x83 (no resources).
Findings write_log(const std::string& label) {
    S7ScriptedPeer cpu;
    SiemensDriver driver;
    driver.set_request_timeout_s(SPELL_TIMEOUT_S);
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", cpu.port()}})) return {"connect: " + driver.last_error()};
    return run_write_failure_log(driver, "DB2.0.INT", 5, [&](int c) { cpu.write_error_reply = c; }, {0x01, 0x8304}, label);
}

const WriteFailureLogEntry write_entry{"siemens", {write_log, {}}};

const ErrorLogEntry log_entry{"siemens", {log_spell, {}}};

const ErrorReplyEntry reply_entry{"siemens", {"error class 0x83 (no resources)", [] { return spell(0x8304); }, {}}};

}  // namespace s7_error_replies

// Every error class and every return code of the table, and a class and a return code outside it
// (the CPU's passing trouble): the CPU keeps being asked, each address has no value meanwhile, the
// link is never shown down, and the values are back after the spell.
TEST(SiemensErrorReplies, AnErrorReplyForASecondNeverStopsTheCpuFromBeingAsked) {
    using namespace s7_error_replies;
    std::vector<std::pair<std::string, int>> errors;
    char name[96];
    for (const S7ErrorReplyInfo& e : S7_ERROR_REPLIES) {
        std::snprintf(name, sizeof name, "%s 0x%02X (%.*s)", e.header_class ? "error class" : "return code", e.code,
                      static_cast<int>(e.name.size()), e.name.data());
        // A header error names its case within the class in its code byte.
        errors.emplace_back(name, e.header_class ? (e.code << 8) | 0x04 : e.code);
    }
    errors.emplace_back("error class 0x86, outside the table", 0x8601);
    errors.emplace_back("return code 0x04, outside the table", 0x04);
    // A few CPUs at a time: each spell is timed, and the rest of the suite runs beside it.
    constexpr std::size_t AT_ONCE = 6;
    for (std::size_t first = 0; first < errors.size(); first += AT_ONCE) {
        std::vector<std::pair<std::string, std::future<Findings>>> running;
        for (std::size_t i = first; i < std::min(errors.size(), first + AT_ONCE); ++i)
            running.emplace_back(errors[i].first, std::async(std::launch::async, spell, errors[i].second));
        for (auto& [what, result] : running) EXPECT_EQ(result.get(), Findings{}) << what;
    }
}

// A write the CPU answers with an error reply (every error class and return code of the table, and
// one of each outside it): told as refused, in the CPU's own code and its meaning; and a reply is
// an answer, so the link stays open (the CPU sees no new connection), the next read takes it, and
// the device is never shown down.
TEST(SiemensErrorReplies, AWriteAnsweredWithAnErrorReplyIsToldAsRefusedAndKeepsTheLink) {
    struct Row {
        std::string name;
        int error;  // as S7ScriptedPeer::write_error_reply takes it
        std::string told;
    };
    std::vector<Row> rows;
    char told[128];
    for (const S7ErrorReplyInfo& e : S7_ERROR_REPLIES) {
        const std::string name(e.name);
        if (e.header_class)
            std::snprintf(told, sizeof told, "refused by the CPU: %s (error class 0x%02X, code 0x04)", name.c_str(), e.code);
        else
            std::snprintf(told, sizeof told, "refused by the CPU: %s (return code 0x%02X)", name.c_str(), e.code);
        rows.push_back({name, e.header_class ? (e.code << 8) | 0x04 : e.code, told});
    }
    rows.push_back({"error class 0x86, outside the table", 0x8601, "refused by the CPU: unknown error (error class 0x86, code 0x01)"});
    rows.push_back({"return code 0x04, outside the table", 0x04, "refused by the CPU: unknown error (return code 0x04)"});
    // Each finding judged over the row's whole run: a write the CPU left unanswered is told
    // otherwise, and the CPU shares the machine with the rest of the suite.
    const auto run = [](const Row& row) {
        s7_error_replies::Cpu c;
        std::vector<bool> shown;
        c.driver.set_connection_status_callback([&](bool up) { shown.push_back(up); });
        const double from = seconds_now();
        if (Findings f = c.connect(); !f.empty()) return f;
        std::vector<std::string> found;
        c.cpu.write_error_reply = row.error;
        // A BOOL's byte is read first, and that read is answered as usual.
        for (const char* tag : {"DB2.0.INT", "DB2.4.DINT", "DB2.8.REAL", "DB2.12.BOOL.3"}) {
            const auto failure = c.driver.write_checked(tag, 5);
            if (!failure) found.push_back(std::string(tag) + ": the write was told as done");
            else if (*failure != std::string("write ") + tag + ": " + row.told) found.push_back("told " + *failure);
        }
        if (c.cpu.writes.load() != 4) found.push_back("the CPU was sent " + std::to_string(c.cpu.writes.load()) + " writes, not 4");
        // The next request goes on the same connection and is answered.
        if (c.driver.read_tag("DB1.0.INT") != std::optional<Json>(Json(S7ScriptedPeer::int_of(1))))
            found.push_back("the read after the refused writes did not read its value");
        c.cpu.write_error_reply = 0;
        if (const auto failure = c.driver.write_checked("DB2.0.INT", 6)) found.push_back("a write taken again was told: " + *failure);
        if (c.cpu.connections() != 1) found.push_back("the link was opened again after the error reply");
        if (!c.driver.is_connected()) found.push_back("not shown connected");
        if (std::count(shown.begin(), shown.end(), false) != 0) found.push_back("shown down");
        std::vector<Judged> judged;
        for (const std::string& what : found) judged.push_back({what, from, seconds_now()});
        c.driver.disconnect();
        return judge(judged, c.device.peer_wait_s);
    };
    for (const Row& row : rows) EXPECT_EQ(once_more_if_the_peer_did_not_answer([&] { return run(row); }), Findings{}) << row.name;
}
