// The OPC UA client driver against a node-opcua server (tests/peers/opcua_driver_server.js) whose
// node answers every read with one of the Bad status codes a read's result may carry (the driver's
// own table of them) for a second, then answers again (error_reply_support.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "comms/drivers/error_log_support.h"
#include "comms/drivers/write_failure_log_support.h"
#include "comms/drivers/error_reply_support.h"
#include "comms/drivers/opcua_driver.h"
#include "peers/reply_fault_proxy.h"
#include "protocols/opcua/node_peer.h"

using namespace velquor;
using namespace velquor::test;
namespace ua = velquor::protocols::opcua;

namespace opcua_error_replies {

// One server for every spell; spell k reads node Spell<k>, which holds 100 + k.
struct Server {
    std::unique_ptr<NodePeer> peer;
    std::string url;
    std::mutex mutex;  // one command and its answer at a time

    // The line the server answers `command` with, which begins with `answer`.
    std::string ask(const std::string& command, const std::string& answer) {
        std::lock_guard lock(mutex);
        peer->send_line(command);
        // node-opcua writes its own warnings to the same output now and then.
        while (auto line = peer->read_line(std::chrono::seconds(10)))
            if (line->rfind(answer, 0) == 0) return *line;
        return {};
    }
};

Server& server() {
    static Server s;
    static std::once_flag started;
    std::call_once(started, [] { s.peer = start_on_free_port("opcua_driver_server.js", {"{pki}"}, s.url); });
    return s;
}

// The server's node Spell<k> answering `code` while told to, behind a proxy that records the
// server's answering, and a driver connected through it.
struct SpellNode {
    Server& srv = server();
    int k;
    ReplyFaultProxy proxy;
    OpcUaDriver driver;
    ErrorDevice device;
    static int port_of(const std::string& url) {
        std::smatch m;
        return std::regex_search(url, m, std::regex(":([0-9]+)")) ? std::stoi(m[1]) : 0;
    }
    explicit SpellNode(int node)
        : k(node), proxy(port_of(srv.url), nullptr, ReplyFaultProxy::ua_frame),
          device{[this](int c) { srv.ask("SPELL " + std::to_string(k) + " " + std::to_string(static_cast<std::uint32_t>(c)), "SPELL"); },
                 [this] {
                     const std::string prefix = "READS " + std::to_string(k) + " ";
                     const std::string line = srv.ask("READS " + std::to_string(k), prefix);
                     return line.empty() ? 0 : std::stoi(line.substr(prefix.size()));
                 }} {
        device.peer_wait_s = waits_at(proxy);
        device.silence = [this](bool on) { proxy.hold_replies(on); };
    }
    Findings connect() {
        const std::string through = std::regex_replace(srv.url, std::regex(":[0-9]+"), ":" + std::to_string(proxy.port()),
                                                       std::regex_constants::format_first_only);
        return connected(driver, {{"url", through}}, device.peer_wait_s);
    }
};

Findings spell(int k, ua::StatusCode code) {
    return once_more_if_the_peer_did_not_answer([k, code] {
        SpellNode n(k);
        if (Findings f = n.connect(); !f.empty()) return f;
        const auto right = [k](const std::string&, const Json& v) { return v == Json(100 + k); };
        return run_error_spell(n.driver, {"ns=1;s=Spell" + std::to_string(k)}, right, n.device, static_cast<int>(code.value));
    });
}

// Node Spell39, which the table above leaves alone: the device behind the server failed, then
// no communication, out of service, a sensor failure.
Findings log_spell(const std::string& label) {
    return once_more_if_the_peer_did_not_answer([&label] {
        SpellNode n(39);
        if (Findings f = n.connect(); !f.empty()) return f;
        const auto code = [](ua::StatusCode c) { return static_cast<int>(c.value); };
        return run_error_log_spell(n.driver, {"ns=1;s=Spell39"}, n.device,
                                   {{code(ua::status::BadDeviceFailure), code(ua::status::BadNoCommunication),
                                     code(ua::status::BadOutOfService), code(ua::status::BadSensorFailure)},
                                    "ns=1;s=Spell39",
                                    "BadDeviceFailure",
                                    code(ua::status::BadNodeIdUnknown)},
                                   label);
    });
}

// Writes of node WriteRefused answered BadNotWritable, then BadOutOfRange.
Findings write_log(const std::string& label) {
    Server& srv = server();
    OpcUaDriver driver;
    if (!driver.connect({{"url", srv.url}})) return {"connect: " + driver.last_error()};
    const auto refuse_with = [&](int c) { srv.ask("WRITESTATUS " + std::to_string(static_cast<std::uint32_t>(c)), "WRITESTATUS"); };
    const auto code = [](ua::StatusCode c) { return static_cast<int>(c.value); };
    const Findings f = run_write_failure_log(driver, "ns=1;s=WriteRefused", 5, refuse_with,
                                             {code(ua::status::BadNotWritable), code(ua::status::BadOutOfRange)}, label);
    refuse_with(0);
    return f;
}

const WriteFailureLogEntry write_entry{"opcua", {write_log, {}}};

const ErrorLogEntry log_entry{"opcua", {log_spell, {}}};

// Node Spell38, which the table above leaves alone too.
const ErrorReplyEntry reply_entry{"opcua", {std::string(OPCUA_READ_STATUSES[0].code.name()),
                                      [] { return spell(38, OPCUA_READ_STATUSES[0].code); }, {}}};

}  // namespace opcua_error_replies

// Every Bad status of the table, and one outside it (the server's passing trouble): the server
// keeps being asked, the node has no value meanwhile, the link is never shown down, and the value
// is back after the spell. Among them the ones a gateway answers for a device it cannot reach
// (not connected, a communication error, a time-out of its own): answers, not a lost link.
TEST(OpcUaErrorReplies, ABadStatusForASecondNeverStopsTheServerFromBeingAsked) {
    using namespace opcua_error_replies;
    std::vector<std::pair<std::string, ua::StatusCode>> codes;
    for (const OpcUaReadStatusInfo& s : OPCUA_READ_STATUSES) codes.emplace_back(std::string(s.code.name()), s.code);
    codes.emplace_back("BadViewIdUnknown, outside the table", ua::status::BadViewIdUnknown);
    ASSERT_TRUE(server().peer) << "no OPC UA server";
    // A few spells at a time: each is timed, and the rest of the suite runs beside it.
    constexpr std::size_t AT_ONCE = 6;
    for (std::size_t first = 0; first < codes.size(); first += AT_ONCE) {
        std::vector<std::pair<std::string, std::future<Findings>>> running;
        for (std::size_t i = first; i < std::min(codes.size(), first + AT_ONCE); ++i)
            running.emplace_back(codes[i].first, std::async(std::launch::async, spell, static_cast<int>(i), codes[i].second));
        for (auto& [what, result] : running) EXPECT_EQ(result.get(), Findings{}) << what;
    }
}
