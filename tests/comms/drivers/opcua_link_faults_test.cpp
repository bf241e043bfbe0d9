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
#include <thread>
#include <vector>

#include "comms/device_io_manager.h"
#include "comms/drivers/driver_conformance.h"
#include "comms/drivers/link_fault_support.h"
#include "comms/drivers/opcua_driver.h"
#include "peers/reply_fault_proxy.h"
#include "protocols/opcua/node_peer.h"
#include "protocols/opcua/ua_client.h"
#include "protocols/opcua/ua_services.h"
#include "support/test_log.h"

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
                                        {LinkFault::SilentAddress, "the server answers for every node it is asked"}, {LinkFault::SilentAddressReadFirst, "the server answers for every node it is asked"},
                                        {LinkFault::WriteUnanswered, "a session answers in order: a reply left out ends the secure "
                                                                     "channel, and one held back holds the polls' behind it"}},
    [](std::uint16_t port) { return RefusedConnect{{{"url", "opc.tcp://127.0.0.1:" + std::to_string(port)}}, "ns=1;s=Int16", 5}; }}};

}  // namespace opcua_faults

namespace opcua_faults {

// A server that closes every connection for a spell, twice: the session opens again at the first
// attempt after each spell, and the device is shown back at that moment, not one back-off later
// (which, with a second spell soon after, would have it shown down through the normal time
// between them).
// A server that opens the session (hello, secure channel, session created and activated) and then
// answers no read, the namespace table's at the end of the opening included: the device is shown
// down once that read has timed out, not connected for one time-out more at the first read of
// its nodes; a read once before polling then asks nothing more than that one read, and the poll
// shows the device back at its first answer. The server that answers that read keeps the device
// up.
TEST(OpcUaLinkFaults, AServerThatOpensTheSessionAndAnswersNoReadIsShownDownAtTheEndOfTheConnect) {
    for (const bool answers_reads : {false, true}) {
        SCOPED_TRACE(answers_reads ? "reads answered" : "no read answered");
        const std::string& url = server_url();
        ReplyFaultProxy proxy(port_of(url), nullptr, ReplyFaultProxy::ua_frame);
        // Acknowledge, open the channel, create and activate the session: four replies.
        if (!answers_reads) proxy.hold_replies_after(4);
        const std::string through = std::regex_replace(url, std::regex(":[0-9]+"), ":" + std::to_string(proxy.port()),
                                                       std::regex_constants::format_first_only);
        OpcUaDriver driver;
        driver.set_request_timeout_s(0.5);
        std::atomic<int> down_reports{0};
        driver.set_connection_status_callback([&](bool up) {
            if (!up) ++down_reports;
        });
        ASSERT_TRUE(driver.connect({{"url", through}})) << driver.last_error();
        EXPECT_EQ(driver.is_connected(), answers_reads);
        const double read_at = seconds_now();
        const Json read = driver.read_tags({"ns=1;s=Int16", "ns=1;s=Int32", "ns=1;s=String"});
        const double took = seconds_now() - read_at;
        EXPECT_EQ(read.size(), answers_reads ? 3u : 0u);
        EXPECT_EQ(down_reports.load(), answers_reads ? 0 : 1);
        // The first node's read, one time-out: not one for each node.
        if (!answers_reads) {
            EXPECT_LT(took, 2 * 0.5 + 0.5);
            proxy.hold_replies(false);
            driver.start_polling({"ns=1;s=Int16"}, 100);
            const double back_at = seconds_now();
            while (!driver.is_connected() && seconds_now() < back_at + 10) sleep_s(0.05);
            EXPECT_TRUE(driver.is_connected()) << "never shown back";
        }
        driver.disconnect();
        proxy.hold_replies(false);
    }
    // So at a run's start: the device manager connects it, and reads nothing more of it before
    // the run goes on to show it down.
    ReplyFaultProxy proxy(port_of(server_url()), nullptr, ReplyFaultProxy::ua_frame);
    proxy.hold_replies_after(4);
    DeviceIOManager io;
    io.configure(Json::array({Json{{"device_id", "ua"},
                                   {"name", "Server"},
                                   {"protocol", "opcua"},
                                   {"poll_interval_ms", 100},
                                   {"connection", Json{{"url", std::regex_replace(server_url(), std::regex(":[0-9]+"),
                                                                                  ":" + std::to_string(proxy.port()),
                                                                                  std::regex_constants::format_first_only)}}}}}));
    ASSERT_TRUE(io.connect_one("ua").first);
    EXPECT_FALSE(io.is_actually_connected("ua"));
    const double read_at = seconds_now();
    EXPECT_EQ(io.initial_read("ua", {"ns=1;s=Int16", "ns=1;s=Int32"}), Json::object());
    EXPECT_LT(seconds_now() - read_at, 0.3) << "the initial read waited for a device shown down";
    io.disconnect_all();
    proxy.hold_replies(false);
}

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
        // Opening the session and one read of each node: well under a second of the driver's own
        // on a loaded machine, beside what the server itself took to answer them (measured at
        // the proxy: one node process serves every test that runs beside this one).
        const double server_s = proxy.answering_s(reopened, *back);
        EXPECT_LT(*back - reopened - server_s, 1.2) << "shown back " << *back - reopened << " s after the session opened again, of which the server took " << server_s << " s";
        EXPECT_TRUE(probe.await_value(tags[1], reopened, 3));
        // The next spell follows soon after, as a device that keeps dropping its links does.
        sleep_s(0.5);
    }
    EXPECT_TRUE(probe.wrong().empty());
    driver.disconnect();
}

}  // namespace opcua_faults

namespace opcua_faults {

// The exchanges that open a session, told apart by their replies as they go back through the
// proxy: the transport's Acknowledge, the secure channel's opening, the session's creation and
// activation, and the read of the server's namespace table that follows it.
enum class Opening { Acknowledge, SecureChannel, CreateSession, ActivateSession, NamespaceRead, None };

// `activated`: the connection's session was just activated (its next Read answer is the
// namespace table's).
Opening opening_of(const std::vector<std::uint8_t>& reply, std::atomic<bool>& activated) {
    namespace ua = protocols::opcua;
    if (reply.size() < 8) return Opening::None;
    const std::string kind(reply.begin(), reply.begin() + 3);
    if (kind == "ACK") return Opening::Acknowledge;
    if (kind == "OPN") return Opening::SecureChannel;
    // A message: the header (8 bytes), the channel and token ids, the sequence number and the
    // request id (4 each), then the response's type as a four-byte NodeId of namespace 0.
    if (kind != "MSG" || reply.size() < 28 || reply[24] != 0x01 || reply[25] != 0) return Opening::None;
    const std::uint32_t type = reply[26] | static_cast<std::uint32_t>(reply[27]) << 8;
    if (type == ua::CreateSessionResponse::encoding_id) return Opening::CreateSession;
    if (type == ua::ActivateSessionResponse::encoding_id) {
        activated = true;
        return Opening::ActivateSession;
    }
    if (type == ua::ReadResponse::encoding_id && activated.exchange(false)) return Opening::NamespaceRead;
    return Opening::None;
}

std::string through_proxy(const std::string& url, const ReplyFaultProxy& proxy) {
    return std::regex_replace(url, std::regex(":[0-9]+"), ":" + std::to_string(proxy.port()), std::regex_constants::format_first_only);
}

// The server's own namespace (index 1), for an address that names it by its URI.
std::string own_namespace_uri(const std::string& url) {
    protocols::opcua::Client client;
    for (const double until = seconds_now() + 15;; sleep_s(0.05)) {
        try {
            client.connect(url);
            const auto ns = client.namespace_array();
            client.disconnect();
            return ns.size() > 1 ? ns[1] : std::string();
        } catch (const protocols::opcua::UaError&) {
            if (seconds_now() > until) throw;
        }
    }
}

// A server whose session opening is slower than its reads: each exchange of the opening (one
// row each, and one with all of them slow) answered at twice the device's short read time-out.
// The session opens, values flow, and when the server closes the connection the session opens
// again through the same slow exchanges and values flow again: the device is never shown down
// for good while it answers.
TEST(OpcUaLinkFaults, ASessionWhoseOpeningIsSlowerThanItsReadsOpensAndOpensAgain) {
    const std::string& url = server_url();
    const std::string nsu = own_namespace_uri(url);
    ASSERT_FALSE(nsu.empty());
    constexpr double TIMEOUT_S = 0.3;
    constexpr int LATE_MS = 600;
    const std::vector<std::pair<const char*, std::vector<Opening>>> rows = {
        {"the Acknowledge", {Opening::Acknowledge}},
        {"the secure channel's opening", {Opening::SecureChannel}},
        {"CreateSession", {Opening::CreateSession}},
        {"ActivateSession", {Opening::ActivateSession}},
        {"the namespace table's read", {Opening::NamespaceRead}},
        {"every exchange of the opening",
         {Opening::Acknowledge, Opening::SecureChannel, Opening::CreateSession, Opening::ActivateSession, Opening::NamespaceRead}},
    };
    // Each row on its own: one that fails leaves the others to run.
    for (const auto& [name, slow] : rows) [&, &slow = slow, name = name] {
        SCOPED_TRACE(name);
        ReplyFaultProxy proxy(port_of(url), {}, ReplyFaultProxy::ua_frame);
        std::atomic<bool> activated{false};
        std::atomic<int> slowed{0};
        proxy.script_replies([&, slow = slow](int, const std::vector<std::uint8_t>& reply) {
            if (std::find(slow.begin(), slow.end(), opening_of(reply, activated)) == slow.end()) return ReplyFaultProxy::Fault{};
            ++slowed;
            return ReplyFaultProxy::Fault{1, LATE_MS};
        });
        // An address by its namespace URI needs the namespace read of each session.
        const std::vector<std::string> tags{"ns=1;s=Int16", "nsu=" + nsu + ";s=Int32"};
        FaultProbe probe;
        OpcUaDriver driver;
        driver.set_request_timeout_s(TIMEOUT_S);
        // A loaded server may be slower still: tried again, as the table's rows do.
        bool connected = false;
        for (const double until = seconds_now() + 15; !connected && seconds_now() < until;)
            if (!(connected = driver.connect({{"url", through_proxy(url, proxy)}}))) sleep_s(0.05);
        ASSERT_TRUE(connected) << driver.last_error();
        EXPECT_GE(slowed.load(), static_cast<int>(slow.size())) << "the opening was not slowed";
        probe.attach(driver, tags, [](const std::string& tag, const Json& v) {
            return tag == "ns=1;s=Int16" ? v == Json(-12) : v == Json(-123456);
        });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags) EXPECT_TRUE(probe.await_value(tag, 0, 5)) << "no value of " << tag;

        // The server closes the connection: the next session opens through the same slow exchanges.
        const int slowed_before = slowed.load();
        proxy.drop_connections();
        const double dropped = seconds_now();
        while (slowed.load() < slowed_before + static_cast<int>(slow.size()) && seconds_now() < dropped + 10) sleep_s(0.005);
        EXPECT_GE(slowed.load(), slowed_before + static_cast<int>(slow.size())) << "the session was not opened again slowly";
        const double reopened = seconds_now();
        for (const auto& tag : tags)
            EXPECT_TRUE(probe.await_value(tag, reopened, 10)) << "no value of " << tag << " after the session opened again";
        EXPECT_TRUE(driver.is_connected());
        EXPECT_TRUE(probe.wrong().empty());
        driver.disconnect();
    }();
}

// The owner stops the driver while a session opening waits on a server that holds one exchange
// of it: the stop ends at once, not after the opening's time-out, nothing blames the server for
// the owner's own cut, and no session is opened behind the owner's back. Every exchange of the
// opening held in turn, for each way an owner stops a driver that is opening: a disconnect during
// its first connect (the studio leaving Run mode while it connects), a disconnect while its poll
// loop opens the session again (a device removed), and the driver dropped without a disconnect.
TEST(OpcUaLinkFaults, AStopDuringASlowSessionOpeningEndsAtOnce) {
    const std::string& url = server_url();
    // Longer than the rest of the held exchange would wait at the read time-out: a stop that
    // waited for the opening, at its own time-out or at the read time-out, is over it.
    constexpr double BOUND_S = 0.5;
    constexpr double STOP_INTO_S = 0.3;
    enum class Stop { DisconnectDuringConnect, DisconnectDuringReopen, DroppedDuringReopen };
    const std::vector<std::pair<const char*, Stop>> rows = {
        {"disconnected during its first connect", Stop::DisconnectDuringConnect},
        {"disconnected while its poll loop opens the session again", Stop::DisconnectDuringReopen},
        {"dropped while its poll loop opens the session again", Stop::DroppedDuringReopen},
    };
    const std::vector<std::pair<const char*, Opening>> steps = {
        {"the Acknowledge held", Opening::Acknowledge},
        {"the secure channel's opening held", Opening::SecureChannel},
        {"CreateSession held", Opening::CreateSession},
        {"ActivateSession held", Opening::ActivateSession},
        {"the namespace table's read held", Opening::NamespaceRead},
    };
    for (const auto& [name, stop] : rows)
    for (const auto& [step_name, held_step] : steps) [&, name = name, stop = stop, step_name = step_name, held_step = held_step] {
        SCOPED_TRACE(std::string(name) + ", " + step_name);
        ReplyFaultProxy proxy(port_of(url), {}, ReplyFaultProxy::ua_frame);
        std::atomic<bool> activated{false}, hold{stop == Stop::DisconnectDuringConnect};
        std::atomic<double> held_at{0};
        proxy.script_replies([&](int, const std::vector<std::uint8_t>& reply) {
            if (opening_of(reply, activated) != held_step || !hold) return ReplyFaultProxy::Fault{};
            held_at = seconds_now();
            return ReplyFaultProxy::Fault{1, 5000};
        });
        const std::vector<std::string> tags{"ns=1;s=Int16"};
        const LogCapture log;
        FaultProbe probe;
        auto driver = std::make_unique<OpcUaDriver>();
        driver->set_request_timeout_s(1.0);
        driver->set_log_label("SlowOpening");
        const auto await_held = [&] {
            for (const double until = seconds_now() + 10; held_at.load() == 0 && seconds_now() < until;) sleep_s(0.002);
            return held_at.load() > 0;
        };
        double took = 0;
        if (stop == Stop::DisconnectDuringConnect) {
            std::atomic<double> connect_ended{0};
            bool connected = true;
            std::thread connecting([&] {
                connected = driver->connect({{"url", through_proxy(url, proxy)}});
                connect_ended = seconds_now();
            });
            const bool held = await_held();
            if (held) sleep_s(STOP_INTO_S);
            const double stopped = seconds_now();
            driver->disconnect();
            took = seconds_now() - stopped;
            connecting.join();
            ASSERT_TRUE(held) << "the exchange was never held";
            EXPECT_FALSE(connected);
            EXPECT_LE(connect_ended.load() - stopped, BOUND_S) << "the connect went on " << connect_ended.load() - stopped << " s after the stop";
        } else {
            bool connected = false;
            for (const double until = seconds_now() + 15; !connected && seconds_now() < until;)
                if (!(connected = driver->connect({{"url", through_proxy(url, proxy)}}))) sleep_s(0.05);
            ASSERT_TRUE(connected) << driver->last_error();
            probe.attach(*driver, tags, [](const std::string&, const Json& v) { return v == Json(-12); });
            driver->start_polling(tags, 100);
            ASSERT_TRUE(probe.await_value(tags[0], 0, 5));
            hold = true;
            proxy.drop_connections();
            ASSERT_TRUE(await_held()) << "the exchange was never held";
            sleep_s(STOP_INTO_S);
            took = time_to([&] {
                if (stop == Stop::DisconnectDuringReopen) driver->disconnect();
                driver.reset();
            });
        }
        EXPECT_LE(took, BOUND_S) << "stopping took " << took << " s";
        driver.reset();
        // Nothing opened behind the owner's back.
        const int connections = proxy.connections();
        sleep_s(0.5);
        EXPECT_EQ(proxy.connections(), connections);
        // The owner's cut is no news of the server.
        for (const auto& line : log.lines())
            EXPECT_TRUE(line.find("SlowOpening: connect: ") == std::string::npos &&
                        line.find("disconnected while connecting") == std::string::npos)
                << line;
        hold = false;
    }();
}

}  // namespace opcua_faults
