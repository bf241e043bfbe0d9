// The S7 driver through the link-fault table (link_fault_support.h), against the scripted CPU:
// here the "address" that falls silent is a whole data block, read at two offsets.
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "comms/drivers/siemens_driver.h"
#include "comms/drivers/driver_conformance.h"
#include "comms/drivers/link_fault_support.h"
#include "peers/s7_scripted_peer.h"

using namespace velquor;
using namespace velquor::test;

namespace s7_faults {

// Byte i of data block n holds n*0x10 + i (s7_scripted_peer.h).
Json int_at(int db, int offset) {
    const int hi = db * 0x10 + offset, lo = hi + 1;
    return static_cast<std::int64_t>(static_cast<std::int16_t>(hi << 8 | lo));
}

LinkFaultSetup setup() {
    LinkFaultSetup s;
    s.tags = {"DB1.0.INT", "DB2.0.INT", "DB2.2.INT", "DB3.0.INT"};
    s.silent_tag = "DB2.0.INT";
    s.right = [](const std::string& tag, const Json& v) { return v == int_at(tag[2] - '0', tag[4] - '0'); };
    s.write_tag = "DB3.0.INT";
    s.written = 77;
    // A request per data block.
    s.requests_a_cycle = first_of({"DB1.0.INT", "DB2.0.INT", "DB3.0.INT"});
    s.replies_name_their_request = true;  // the PDU reference
    // The request after a time-out waits what the device takes to answer, not a long floor.
    s.held_with_room_s = 0.02;
    return s;
}

struct Script {
    std::atomic<int> delay_next_ms{0};
    std::atomic<int> slow_ms{0};           // every read answered this late
    std::atomic<bool> drop_next{false};    // the next read never answered
    std::atomic<bool> duplicate_next{false};  // the next read answered twice
    std::atomic<bool> copy_with_next{false};  // ... the copy ahead of the next read's answer
    std::atomic<bool> duplicate_every{false};  // every read answered twice
    std::atomic<bool> every_apart{false};      // ... the copy a send of its own
    // The next read is answered this late, and the reads that come meanwhile never.
    std::atomic<int> busy_next_ms{0};
    std::atomic<int> silent_db{-1};
    std::atomic<bool> silent{false};
    std::atomic<int> answers_before_silence{-1};  // -1: no hang set
    std::atomic<int> reads_of_silent{0};
    std::chrono::steady_clock::time_point busy_until;  // the peer's thread only
    S7ScriptedPeer::Reply operator()(int db, int) {
        if (db == 2) ++reads_of_silent;
        const auto now = std::chrono::steady_clock::now();
        if (answers_before_silence.load() == 0) {
            answers_before_silence = -1;
            silent = true;
        }
        if (silent || db == silent_db || now < busy_until) return {0, 0, 0};
        if (answers_before_silence.load() > 0) --answers_before_silence;
        if (const int busy = busy_next_ms.exchange(0); busy > 0) {
            busy_until = now + std::chrono::milliseconds(busy);
            return {busy, 1, 0};
        }
        if (drop_next.exchange(false)) return {0, 0, 0};
        if (duplicate_every) return {slow_ms.load(), 2, 0, false, every_apart.load()};
        return {std::max(delay_next_ms.exchange(0), slow_ms.load()), duplicate_next.exchange(false) ? 2 : 1, 0, copy_with_next.load()};
    }
};

Findings row_of(const LinkFaultRow& row) {
    LinkFaultSetup s = for_row(setup(), row);
    Script script;
    S7ScriptedPeer peer([&](int db, int nth) { return script(db, nth); });
    // A hung CPU leaves the driver's redial unanswered as well.
    peer.hang_handshakes_while([&] { return script.silent.load(); });
    FaultProbe probe;
    SiemensDriver driver;
    driver.set_request_timeout_s(s.timeout_s);
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) return {"connect: " + driver.last_error()};
    FaultyDevice device;
    set_connection_faults(device, peer);
    device.delay_next = [&](int ms) { script.delay_next_ms = ms; };
    device.slow = [&](int ms) { script.slow_ms = ms; };
    device.drop_next = [&] { script.drop_next = true; };
    device.duplicate_next = [&](bool with_next) {
        script.copy_with_next = with_next;
        script.duplicate_next = true;
    };
    device.duplicate_every = [&](bool on, bool apart) {
        script.every_apart = apart;
        script.duplicate_every = on;
    };
    device.busy = [&](int ms) { script.busy_next_ms = ms; };
    device.silence_after = [&](int n) { script.answers_before_silence = n; };
    device.silence_one = [&](bool on) { script.silent_db = on ? 2 : -1; };
    device.silence = [&](bool on) {
        script.silent = on;
        peer.silent_writes = on;
    };
    device.refuse_writes = [&](bool on) { peer.write_return = on ? 0x03 : 0xFF; };
    device.ignore_writes = [&](bool on) { peer.silent_writes = on; };
    device.writes_received = [&] { return peer.writes.load(); };
    device.asks_of_silent = [&] { return script.reads_of_silent.load(); };
    // The block's other offset is as silent as the one the table watches.
    if (row.fault == LinkFault::SilentAddress || row.fault == LinkFault::SilentAddressReadFirst) s.tags.erase(s.tags.begin() + 2);
    return run_link_fault_row(row, s, driver, probe, device);
}


const ConformanceEntry siemens_entry{"siemens", {row_of, {},
    [](std::uint16_t port) { return RefusedConnect{{{"host", "127.0.0.1"}, {"port", port}}, "DB3.0.INT", 77}; }}};

// Run entry reads every tag once: a data block that does not answer costs one time-out, not one
// per address, and the other blocks are read.
TEST(SiemensLinkFaults, TheInitialReadAsksASilentBlockOnce) {
    const LinkFaultSetup s = setup();
    Script script;
    script.silent_db = 2;
    S7ScriptedPeer peer([&](int db, int nth) { return script(db, nth); });
    SiemensDriver driver;
    driver.set_request_timeout_s(s.timeout_s);
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) << driver.last_error();
    const std::vector<std::string> tags = {"DB2.0.INT", "DB2.2.INT", "DB2.4.INT", "DB1.0.INT", "DB3.0.INT"};
    const double start = seconds_now();
    const Json got = driver.read_tags(tags);
    const double took = seconds_now() - start;
    EXPECT_EQ(got, (Json{{"DB1.0.INT", int_at(1, 0)}, {"DB3.0.INT", int_at(3, 0)}}));
    EXPECT_EQ(script.reads_of_silent.load(), 1);
    EXPECT_LT(took, 2 * s.timeout_s + s.slack_s);
}

}  // namespace s7_faults

namespace s7_faults {

// A CPU that ends each connection at once, at a read or at the connection request a reconnect
// sends: the driver tells what the CPU did (closed, or reset), at the moment it did it, never as a
// time-out it did not wait for; connect, as the main PLC's reconnects call it, likewise.
TEST(SiemensLinkFaults, ALinkTheCpuEndsIsToldAsClosedOrResetAtOnce) {
    struct Case {
        const char* what;
        bool at_connect;
        bool reset;
        const char* told;
    };
    const Case cases[] = {
        {"closed at a read", false, false, "the PLC closed the connection"},
        {"closed at the connection request", true, false, "the PLC closed the connection"},
        {"reset at the connection request", true, true, "the PLC reset the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        S7ScriptedPeer peer([&](int db, int nth) { return script(db, nth); });
        FaultProbe probe;
        SiemensDriver driver;
        driver.set_request_timeout_s(2.0);
        ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) << driver.last_error();
        probe.attach(driver, {"DB1.0.INT"}, [](const std::string&, const Json& v) { return v == int_at(1, 0); });
        driver.start_polling({"DB1.0.INT"}, 100);
        ASSERT_TRUE(probe.await_value("DB1.0.INT", 0, 5));
        const double faulted = seconds_now();
        if (c.at_connect) {
            peer.end_at_connection_requests(true, c.reset);
            peer.drop_connections();
        } else {
            peer.close_at_requests(true);
        }
        const auto down = probe.await_report(false, faulted, 5);
        ASSERT_TRUE(down) << "never shown down";
        // Well inside the 2 s time-out a wait would have taken.
        EXPECT_LT(*down - faulted, 1.0);
        // The redials the poll makes meanwhile.
        sleep_s(1.0);
        const std::string polled = driver.last_error();
        EXPECT_NE(polled.find(c.told), std::string::npos) << polled;
        EXPECT_EQ(polled.find("timed out"), std::string::npos) << polled;
        driver.disconnect();
        SiemensDriver again;
        again.set_request_timeout_s(2.0);
        const double dialled = seconds_now();
        const bool opened = again.connect({{"host", "127.0.0.1"}, {"port", peer.port()}});
        if (c.at_connect) {
            EXPECT_FALSE(opened);
            EXPECT_LT(seconds_now() - dialled, 1.0);
            EXPECT_NE(again.last_error().find(c.told), std::string::npos) << again.last_error();
            EXPECT_EQ(again.last_error().find("timed out"), std::string::npos) << again.last_error();
        }
        again.disconnect();
        peer.end_at_connection_requests(false);
        peer.close_at_requests(false);
    }
}

}  // namespace s7_faults
