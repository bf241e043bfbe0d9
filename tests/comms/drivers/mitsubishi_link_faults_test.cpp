// The Mitsubishi MC driver through the link-fault table (link_fault_support.h), against the MC
// simulator. The driver delivers changes only, so the simulator's words change with every read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comms/drivers/mitsubishi_driver.h"
#include "comms/drivers/driver_conformance.h"
#include "comms/drivers/error_log_support.h"
#include "comms/drivers/write_failure_log_support.h"
#include "comms/drivers/error_reply_support.h"
#include "comms/drivers/link_fault_support.h"
#include "peers/mc_simulator.h"
#include "peers/reply_fault_proxy.h"
#include "support/wait.h"

namespace mc_faults {

using namespace velquor;
using namespace velquor::test;

// D0, D100 and D200 are read as blocks of their own, D400 to D402 as one; D401 falls silent. A
// cycle opens with three one-word reads of different values: a copy of one reply has the length
// of the next one's, and a copy that shifts the replies by one is not caught by the next length.
LinkFaultSetup setup() {
    LinkFaultSetup s;
    s.tags = {"D0", "D100", "D200", "D400", "D401", "D402"};
    s.silent_tag = "D401";
    s.right = [](const std::string& tag, const Json& v) {
        return v.is_number_integer() && (v.get<std::int64_t>() >> 8) == (std::stoi(tag.substr(1)) & 0x7F);
    };
    s.write_tag = "D400";
    s.written = 77;
    // Too far apart to share a block.
    s.requests_a_cycle = first_of({"D0", "D200", "D400"});
    // The request after a time-out waits what the device takes to answer, not a long floor.
    s.held_with_room_s = 0.02;
    return s;
}

Findings row_of(const LinkFaultRow& row) {
    const LinkFaultSetup s = for_row(setup(), row);
    McSimulator plc;
    plc.counting_reads = true;
    FaultProbe probe;
    MitsubishiDriver driver;
    driver.set_request_timeout_s(s.timeout_s);
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", plc.port()}, {"series", "iQ-R (3E)"}}))
        return {"connect: " + driver.last_error()};
    FaultyDevice device = framed_faults(plc);
    device.silence_one = [&](bool on) { plc.silent_d = on ? 401 : -1; };
    device.refuse_writes = [&](bool on) { plc.refuse_writes = on; };
    device.ignore_writes = [&](bool on) { plc.ignore_writes = on; };
    return run_link_fault_row(row, s, driver, probe, device);
}

// The CPU answering every read with an end code while told to, behind a proxy that records its
// answering, and its driver connected through it.
struct EndCodeCpu {
    McSimulator plc;
    ReplyFaultProxy proxy{plc.port(), nullptr, ReplyFaultProxy::mc3e_frame};
    MitsubishiDriver driver;
    ErrorDevice device{[this](int c) { plc.read_end_code = c; }, [this] { return plc.reads_received(); }};
    EndCodeCpu() {
        plc.counting_reads = true;
        device.peer_wait_s = waits_at(proxy);
        device.silence = [this](bool on) { proxy.hold_replies(on); };
        driver.set_request_timeout_s(SPELL_TIMEOUT_S);
    }
    Findings connect() {
        return connected(driver, {{"host", "127.0.0.1"}, {"port", proxy.port()}, {"series", "iQ-R (3E)"}}, device.peer_wait_s);
    }
};

// End codes one after another: ASCII data that cannot be converted, too many bit points, the CPU
// cannot read the device, its range exceeded.
Findings log_spell(const std::string& label) {
    return once_more_if_the_peer_did_not_answer([&label] {
        EndCodeCpu c;
        if (Findings f = c.connect(); !f.empty()) return f;
        return run_error_log_spell(c.driver, {"D0", "D400", "D401"}, c.device, {{0xC050, 0xC051, 0xC05B, 0x4031}, "D0", "C050", 0xC056},
                                   label);
    });
}

// Batch writes refused with end code 0xC051, then 0xC05B.
Findings write_log(const std::string& label) {
    McSimulator plc;
    MitsubishiDriver driver;
    driver.set_request_timeout_s(SPELL_TIMEOUT_S);
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", plc.port()}, {"series", "iQ-R (3E)"}}))
        return {"connect: " + driver.last_error()};
    return run_write_failure_log(driver, "D0", 5, [&](int c) { plc.write_end_code = c; }, {0xC051, 0xC05B}, label);
}

const WriteFailureLogEntry mitsubishi_write_entry{"mitsubishi", {write_log, {}}};

const ErrorLogEntry mitsubishi_log_entry{"mitsubishi", {log_spell, {}}};

// The end code `code` to every read for a second (error_reply_support.h). D0 is read alone, D400
// and D401 together.
Findings spell(int code) {
    return once_more_if_the_peer_did_not_answer([code] {
        EndCodeCpu c;
        if (Findings f = c.connect(); !f.empty()) return f;
        return run_error_spell(c.driver, {"D0", "D400", "D401"}, setup().right, c.device, code);
    });
}

const ErrorReplyEntry mitsubishi_reply_entry{"mitsubishi", {"end code 0xC05B (the CPU cannot read or write the device)",
                                                      [] { return spell(0xC05B); }, {}}};

const ConformanceEntry mitsubishi_entry{"mitsubishi", {row_of, {},
    [](std::uint16_t port) { return RefusedConnect{{{"host", "127.0.0.1"}, {"port", port}, {"series", "iQ-R (3E)"}}, "D400", 77}; }}};

// The end codes a MELSEC CPU answers a batch read with (the MC protocol's table of them), each
// to every read for a second (error_reply_support.h). D0 is read alone, D400 and D401 together.
TEST(MitsubishiErrorReplies, AnEndCodeForASecondNeverStopsTheDeviceFromBeingAsked) {
    struct EndCode {
        int code;
        const char* meaning;
    };
    const EndCode codes[] = {
        {0xC050, "ASCII data that cannot be converted"},
        {0xC051, "too many bit points to read or write"},
        {0xC052, "too many word points to read or write"},
        {0xC053, "too many bit points for random access"},
        {0xC054, "too many word points for random access"},
        {0xC056, "past the last device number"},
        {0xC058, "request data length does not match"},
        {0xC059, "command or subcommand not served"},
        {0xC05B, "the CPU cannot read or write the device"},
        {0xC05C, "request content wrong"},
        {0xC05F, "request not served by the target"},
        {0xC060, "request content wrong for bits"},
        {0xC061, "request data length wrong"},
        {0x4031, "device range of the CPU exceeded"},
    };
    std::vector<std::pair<std::string, std::future<Findings>>> running;
    for (const EndCode& c : codes) {
        char name[64];
        std::snprintf(name, sizeof name, "end code 0x%04X (%s)", c.code, c.meaning);
        running.emplace_back(name, std::async(std::launch::async, spell, c.code));
    }
    // The driver tells no end code from another: one the table does not name is the same answer.
    running.emplace_back("end code 0xCFFF, outside the table", std::async(std::launch::async, spell, 0xCFFF));
    for (auto& [name, result] : running) EXPECT_EQ(result.get(), Findings{}) << name;
}

// The initial read, made before polling begins: a PLC that answers none of it is shown down at its
// first time-out, before any poll; one that answers part of it and leaves a block unanswered (a
// word it does not serve) has answered, and is not.
TEST(MitsubishiLinkFaults, TheInitialReadShowsThePlcDownOnlyWhenNothingOfItAnswered) {
    for (const bool answers_some : {true, false}) {
        SCOPED_TRACE(answers_some ? "D0 answers, the block of D401 does not" : "nothing answers");
        McSimulator plc;
        plc.silent_d = 401;
        MitsubishiDriver driver;
        driver.set_request_timeout_s(0.3);
        ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", plc.port()}, {"series", "iQ-R (3E)"}}));
        std::atomic<int> down_reports{0};
        driver.set_connection_status_callback([&](bool up) {
            if (!up) ++down_reports;
        });
        if (!answers_some) plc.set_silent(true);
        const Json read = driver.read_tags({"D0", "D400", "D401"});
        EXPECT_EQ(read.contains("D0"), answers_some);
        EXPECT_EQ(driver.is_connected(), answers_some);
        EXPECT_EQ(down_reports.load(), answers_some ? 0 : 1);
        driver.disconnect();
    }
}

// After its first failed request the driver opened the link again at the next one.
TEST(MitsubishiLinkFaults, AClosedConnectionIsOpenedAgainByTheNextRequest) {
    McSimulator plc;
    plc.set_word(McSimulator::D, 7, 77);
    MitsubishiDriver driver;
    driver.set_request_timeout_s(0.3);
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", plc.port()}, {"series", "iQ-R (3E)"}}));
    EXPECT_EQ(driver.read_tag("D7"), Json(77));
    plc.drop_connections();
    EXPECT_FALSE(driver.read_tag("D7").has_value());
    EXPECT_EQ(driver.read_tag("D7"), Json(77)) << driver.last_error();
    EXPECT_EQ(plc.connections_accepted(), 2);
}

// A device whose stack sends each reply's copy as a write of its own, held (Nagle) until the
// reply is acknowledged: a client that waits to acknowledge until its next request gets the copy
// right behind that request, where it passes for its reply. Polled fast, one-word reads of three
// addresses, every value shown is its own address's.
TEST(MitsubishiLinkFaults, AReplysCopyHeldUntilItIsAcknowledgedIsNeverTakenForTheNextReply) {
    McSimulator plc;
    plc.counting_reads = true;
    MitsubishiDriver driver;
    driver.set_request_timeout_s(0.5);
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", plc.port()}, {"series", "iQ-R (3E)"}}));
    const std::vector<std::string> tags = {"D0", "D100", "D200"};
    std::mutex m;
    std::map<std::string, int> right, wrong;
    for (const std::string& tag : tags)
        driver.subscribe(tag, [&, tag](const Json& v) {
            if (v.is_null()) return;
            const bool own = v.is_number_integer() && (v.get<std::int64_t>() >> 8) == (std::stoi(tag.substr(1)) & 0x7F);
            std::lock_guard lock(m);
            ++(own ? right : wrong)[tag];
        });
    driver.start_polling(tags, 20);
    ASSERT_TRUE(wait_until([&] { return driver.has_answered(); }, std::chrono::seconds(5)));
    plc.duplicate_every_reply(true, true);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    plc.duplicate_every_reply(false);
    std::map<std::string, int> right_during;
    {
        std::lock_guard lock(m);
        right_during = right;
    }
    // An answer that may be a copy is not taken, so values may pause; they come back after.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    driver.stop_polling();
    std::lock_guard lock(m);
    for (const std::string& tag : tags) {
        EXPECT_EQ(wrong[tag], 0) << tag << " showed another address's value " << wrong[tag] << " times";
        EXPECT_GT(right[tag], right_during[tag]) << tag << " was not read again once the copies ended";
    }
}

}  // namespace mc_faults
