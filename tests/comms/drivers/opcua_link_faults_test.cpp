// The OPC UA client driver through the link-fault table (link_fault_support.h), against the
// node-opcua server (tests/peers/opcua_driver_server.js) behind a proxy that makes the faults: a
// late reply, every reply held (a hung server), its connections closed, its port gone and back.
// Answers carry their request's handle and the server answers for every node, so the rows of a
// busy device that drops requests and of one silent address do not apply. Each node is read with
// a request of its own.
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <string>

#include "comms/drivers/driver_conformance.h"
#include "comms/drivers/link_fault_support.h"
#include "comms/drivers/opcua_driver.h"
#include "peers/reply_fault_proxy.h"
#include "protocols/opcua/node_peer.h"

namespace opcua_faults {

using namespace velquor;
using namespace velquor::test;

// One server for every row, each row with a proxy of its own.
const std::string& server_url() {
    static std::unique_ptr<NodePeer> server;
    static std::string url;
    static std::once_flag started;
    std::call_once(started, [] { server = start_on_free_port("opcua_driver_server.js", {"{pki}"}, url); });
    return url;
}

int port_of(const std::string& url) {
    std::smatch m;
    return std::regex_search(url, m, std::regex(":([0-9]+)(/|$)")) ? std::stoi(m[1]) : 0;
}

LinkFaultSetup setup() {
    LinkFaultSetup s;
    s.tags = {"ns=1;s=Int16", "ns=1;s=Int32", "ns=1;s=String"};
    s.right = [](const std::string& tag, const Json& v) {
        if (tag == "ns=1;s=Int16") return v == Json(-12);
        if (tag == "ns=1;s=Int32") return v == Json(-123456);
        return v == Json("hello");
    };
    // Each node is read with a request of its own.
    s.requests_a_cycle = first_of(s.tags);
    // The request after a time-out waits what the device takes to answer, not a long floor.
    s.held_with_room_s = 0.02;
    // The client's own threads hand every reply on once more: on a loaded machine its reports
    // come a few tenths later than a socket driver's.
    s.slack_s = 0.8;
    return s;
}

Findings row_of(const LinkFaultRow& row) {
    LinkFaultSetup s = for_row(setup(), row);
    // Written where no other row reads; a write the server refuses goes to its read-only node,
    // and those the hung server carries out each to a node of its own, since the rows run side by
    // side against one server.
    struct Node {
        const char* id;
        Json first;
    };
    const Node node = row.fault == LinkFault::WriteRefused       ? Node{"ns=1;s=ReadOnly", 1}
                      : row.fault == LinkFault::WriteHung        ? Node{"ns=1;s=Int64", 5}
                      : row.fault == LinkFault::HungAtWrite      ? Node{"ns=1;s=UInt16", 60000}
                      : row.fault == LinkFault::HungWritesQueued ? Node{"ns=1;s=Spare", 9}
                      : row.fault == LinkFault::InterruptedWhileWriting ? Node{"ns=1;s=Float", 1.5}
                      : row.fault == LinkFault::DisconnectedWhileWriting ? Node{"ns=1;s=Double", 3.25}
                      : row.fault == LinkFault::WriteGivenUp     ? Node{"ns=1;s=Bool", false}
                      : row.fault == LinkFault::WriteTakenThenClosed ? Node{"ns=1;s=Spare2", 11}
                      : row.fault == LinkFault::DisconnectedUnannouncedWhileWriting ? Node{"ns=1;s=Spare3", 13}
                                                                 : Node{"ns=1;s=Byte", 7};
    if (is_write_row(row.fault)) {
        s.write_tag = node.id;
        s.written = row.fault == LinkFault::WriteGivenUp ? Json(true) : Json(77);
        s.tags.push_back(s.write_tag);
        s.right = [right = s.right, node](const std::string& tag, const Json& v) {
            if (tag == node.id) return v == Json(node.first);
            return right(tag, v);
        };
    }
    const std::string& url = server_url();
    std::atomic<int> late_ms{0}, slow_ms{0};
    std::atomic<bool> duplicate_next{false};
    ReplyFaultProxy proxy(
        port_of(url),
        [&](int) {
            return ReplyFaultProxy::Fault{duplicate_next.exchange(false) ? 2 : 1, std::max(late_ms.exchange(0), slow_ms.load())};
        },
        ReplyFaultProxy::ua_frame);
    FaultProbe probe;
    OpcUaDriver driver;
    driver.set_request_timeout_s(s.timeout_s);
    const std::string through = std::regex_replace(url, std::regex(":[0-9]+"), ":" + std::to_string(proxy.port()),
                                                   std::regex_constants::format_first_only);
    // The node-opcua server shares the machine with the rest of the suite: a session it opens
    // late on a loaded machine is setup, not the row's fault, so it is tried again, for as long
    // as the rows that open theirs at the same moment may keep the server busy.
    bool connected = false;
    for (const double until = seconds_now() + 15; !connected && seconds_now() < until;)
        if (!(connected = driver.connect({{"url", through}}))) sleep_s(0.05);
    if (!connected) return {"connect: " + driver.last_error()};
    FaultyDevice device;
    // The proxy holds the replies behind a late one: the session answers in order.
    device.answers_in_order = true;
    set_connection_faults(device, proxy);
    device.delay_next = [&late_ms](int ms) { late_ms = ms; };
    device.slow = [&slow_ms](int ms) { slow_ms = ms; };
    // A reply left out would break the secure channel's sequence, which no server does: the
    // missed request's reply comes after the time-out instead.
    device.drop_next = [&late_ms, &s] { late_ms = static_cast<int>(s.timeout_s * 1000) + 300; };
    // The proxy passes the copy on at once, right behind the reply.
    device.duplicate_next = [&duplicate_next](bool) { duplicate_next = true; };
    device.silence = [&proxy](bool on) { proxy.hold_replies(on); };
    // The server's time, at the proxy: a session opens with several exchanges, each as slow as
    // the server, which shares the machine with the whole table.
    device.answering_s = [&proxy](double from, double to) { return proxy.answering_s(from, to); };
    device.silence_after = [&proxy](int n) { proxy.hold_replies_after(n); };
    device.refuse_writes = [](bool) {};  // the read-only node refuses every write
    // The server carries out the writes whose replies the proxy holds.
    device.hung_takes_writes = true;
    Findings f = run_link_fault_row(row, s, driver, probe, device);
    if (row.fault == LinkFault::WriteHung || is_hung_writing_row(row.fault) || ended_while_writing(row.fault) ||
        row.fault == LinkFault::WriteGivenUp || row.fault == LinkFault::WriteTakenThenClosed) {
        // The next run of the table finds the first value again.
        OpcUaDriver restore;
        if (!restore.connect({{"url", url}}) || restore.write_checked(s.write_tag, node.first)) f.push_back("could not restore " + s.write_tag);
        restore.disconnect();
    }
    // A client that took the server's own address from its endpoints would miss every fault.
    if (proxy.connections() == 0) f.push_back("the driver never went through the proxy");
    proxy.hold_replies(false);  // the proxy's threads end only once they let go
    return f;
}

const ConformanceEntry opcua_entry{"opcua", {row_of,
                                       {{LinkFault::BusyLate15, "answers carry their request's handle: a late one passes for no other"},
                                        {LinkFault::BusyLate3, "answers carry their request's handle: a late one passes for no other"},
                                        {LinkFault::ColdBusyLate3, "answers carry their request's handle: a late one passes for no other"},
                                        {LinkFault::SilentAddress, "the server answers for every node it is asked"},
                                        {LinkFault::WriteUnanswered, "a session answers in order: a reply left out ends the secure "
                                                                     "channel, and one held back holds the polls' behind it"}},
    [](std::uint16_t port) { return RefusedConnect{{{"url", "opc.tcp://127.0.0.1:" + std::to_string(port)}}, "ns=1;s=Int16", 5}; }}};

}  // namespace opcua_faults

namespace opcua_faults {

// A server that closes every connection for a spell, twice: the session opens again at the first
// attempt after each spell, and the device is shown back at that moment, not one back-off later
// (which, with a second spell soon after, would have it shown down through the normal time
// between them).
TEST(OpcUaLinkFaults, ADeviceIsShownBackAtItsFirstReconnectAfterEachSpellOfClosedConnections) {
    const std::string& url = server_url();
    ReplyFaultProxy proxy(port_of(url), [](int) { return ReplyFaultProxy::Fault{}; }, ReplyFaultProxy::ua_frame);
    const std::string through = std::regex_replace(url, std::regex(":[0-9]+"), ":" + std::to_string(proxy.port()),
                                                   std::regex_constants::format_first_only);
    const std::vector<std::string> tags{"ns=1;s=Int16", "ns=1;s=Int32"};
    FaultProbe probe;
    OpcUaDriver driver;
    bool connected = false;
    for (const double until = seconds_now() + 15; !connected && seconds_now() < until;)
        if (!(connected = driver.connect({{"url", through}}))) sleep_s(0.05);
    ASSERT_TRUE(connected) << driver.last_error();
    probe.attach(driver, tags, [](const std::string& tag, const Json& v) {
        return tag == "ns=1;s=Int16" ? v == Json(-12) : v == Json(-123456);
    });
    driver.start_polling(tags, 100);
    ASSERT_TRUE(probe.await_value(tags[0], 0, 10));
    for (int spell = 1; spell <= 2; ++spell) {
        SCOPED_TRACE("spell " + std::to_string(spell));
        const double began = seconds_now();
        proxy.close_at_requests(true);
        ASSERT_TRUE(probe.await_report(false, began, 3)) << "never shown down in the spell";
        // Long enough for the failed attempts to reach a pause of seconds.
        sleep_s(std::max(0.0, began + 2.5 - seconds_now()));
        const int spell_connections = proxy.connections();
        proxy.close_at_requests(false);
        const double ended = seconds_now();
        // The first connection after the spell is the first reconnect that can open (one the
        // proxy took in the spell's last moment may be it too: then from the spell's end).
        while (seconds_now() < ended + 15 && proxy.connections() == spell_connections && !probe.report(true, ended))
            sleep_s(0.005);
        const double reopened = proxy.connections() == spell_connections ? ended : seconds_now();
        const auto back = probe.await_report(true, ended, 15);
        ASSERT_TRUE(back) << "never shown back after the spell";
        // Opening the session and one read of each node: well under a second on a loaded machine.
        EXPECT_LT(*back - reopened, 1.2) << "shown back " << *back - reopened << " s after the session opened again";
        EXPECT_TRUE(probe.await_value(tags[1], reopened, 3));
        // The next spell follows soon after, as a device that keeps dropping its links does.
        sleep_s(0.5);
    }
    EXPECT_TRUE(probe.wrong().empty());
    driver.disconnect();
}

}  // namespace opcua_faults
