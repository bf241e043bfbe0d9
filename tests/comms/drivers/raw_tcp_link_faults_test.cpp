// The raw TCP driver through the link-fault table (link_fault_support.h), against the byte-buffer
// device. Its tags are read as one span, so no single address can fall silent on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comms/drivers/driver_conformance.h"
#include "comms/drivers/error_log_support.h"
#include "comms/drivers/write_failure_log_support.h"
#include "comms/drivers/link_fault_support.h"
#include "comms/drivers/raw_tcp_driver.h"
#include "peers/byte_buffer_server.h"
#include "support/wait.h"

namespace raw_tcp_faults {

using namespace velquor;
using namespace velquor::test;

// Two INTs, 10 at byte 0 and 20 at byte 2.
LinkFaultSetup setup() {
    LinkFaultSetup s;
    s.tags = {"PB:0:2:INT", "PB:2:2:INT"};
    s.right = [](const std::string& tag, const Json& v) { return v == Json(tag == "PB:0:2:INT" ? 10 : 20); };
    s.write_tag = "PB:2:2:INT";
    s.written = 77;
    // The request after a time-out waits what the device takes to answer, not a long floor.
    s.held_with_room_s = 0.02;
    return s;
}

Findings row_of(const LinkFaultRow& row) {
    const LinkFaultSetup s = for_row(setup(), row);
    ByteBufferServer peer;
    peer.set_bytes(0, {0, 10, 0, 20});
    FaultProbe probe;
    RawTcpDriver driver;
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}, {"timeout", s.timeout_s}}))
        return {"connect: " + driver.last_error()};
    FaultyDevice device = framed_faults(peer);
    device.refuse_writes = [&](bool on) { peer.set_ack(on ? 0 : 1); };
    device.ignore_writes = [&](bool on) { peer.ignore_writes = on; };
    device.writes_received = [&] { return peer.writes(); };
    return run_link_fault_row(row, s, driver, probe, device);
}

const WriteFailureLogEntry raw_tcp_write_entry{"raw_tcp", {nullptr, "its replies are the device's own text, with no error reply the protocol defines"}};
const ErrorLogEntry raw_tcp_log_entry{"raw_tcp", {nullptr, "its replies are the device's own text, with no error reply the protocol defines"}};
const ErrorReplyEntry raw_tcp_reply_entry{"raw_tcp", {{}, nullptr, "its replies are the device's own text, with no error reply the protocol defines"}};

const ConformanceEntry raw_tcp_entry{"raw_tcp", {row_of, {{LinkFault::SilentAddress, "its tags are read as one span: no address falls silent on its own"}, {LinkFault::SilentAddressReadFirst, "its tags are read as one span: no address falls silent on its own"},
                                                  {LinkFault::HungDefault2, "its tags are read as one span: one request a cycle"}, {LinkFault::HungDefault3, "its tags are read as one span: one request a cycle"}, {LinkFault::HungFast2, "its tags are read as one span: one request a cycle"}, {LinkFault::HungFast3, "its tags are read as one span: one request a cycle"},
                                                  {LinkFault::HungAtSecond, "its tags are read as one span: one request a cycle"}, {LinkFault::HungFastAtSecond, "its tags are read as one span: one request a cycle"}},
    [](std::uint16_t port) { return RefusedConnect{{{"host", "127.0.0.1"}, {"port", port}, {"timeout", 0.5}}, "PB:2:2:INT", 77}; }}};

// A write that is sent and never acknowledged is not confirmed: the device may have written it.
TEST(RawTcpWrites, AWriteWithoutAnAckIsNotConfirmed) {
    ByteBufferServer peer;
    RawTcpDriver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}, {"timeout", 0.3}}));
    EXPECT_EQ(driver.write_checked("PB:0:2:INT", 5), std::nullopt);
    peer.set_silent(true);
    const auto unanswered = driver.write_checked("PB:0:2:INT", 6);
    EXPECT_EQ(unanswered, std::optional<std::string>("write PB:0:2:INT: no answer within 0.3 s: the device may have taken it"));
    driver.disconnect();
}

// Once the polls ended, a poll read that was waiting for the link when they did is not sent: only
// the request on its way then ends as it would, and the run's last writes follow with nothing
// between them. The scans write a slow device all the time, so the poll loop is often waiting
// for the link behind one of their writes.
TEST(RawTcpWrites, NoPollReadGoesAfterThePollsEnded) {
    ByteBufferServer peer;
    RawTcpDriver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}, {"timeout", 2.0}}));
    driver.subscribe("PB:0:2:INT", [](const Json&) {});
    driver.start_polling({"PB:0:2:INT"}, 10);
    ASSERT_TRUE(wait_until([&] { return peer.requests().size() >= 3; }));
    peer.answer_slowly(50);
    std::atomic<bool> scanning{true};
    std::thread scans([&] {
        for (int v = 0; scanning; ++v) driver.write_checked("PB:20:2:INT", v % 100);
    });
    // The end comes while one of the scans' writes is on its way: the poll read is behind it.
    const auto scan_write_on_its_way = [&] {
        const auto asked = peer.requests();
        return !asked.empty() && asked.back()[0] == 'W';
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(wait_until(scan_write_on_its_way));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    driver.end_polls();
    const std::size_t at_end = peer.requests().size();
    {
        const BaseDriver::LastWrites last;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(driver.write_checked("PB:" + std::to_string(2 * i) + ":2:INT", i), std::nullopt);
    }
    scanning = false;
    scans.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto asked = peer.requests();
    std::string after_end;
    for (std::size_t i = at_end; i < asked.size(); ++i) after_end += static_cast<char>(asked[i][0]) + std::to_string(asked[i][2]) + " ";
    EXPECT_EQ(after_end, "W0 W2 W4 W6 ") << "the requests that reached the device after the polls ended";
    driver.disconnect();
}

}  // namespace raw_tcp_faults
