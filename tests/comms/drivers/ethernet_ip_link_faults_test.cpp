// The EtherNet/IP adapter driver through the link-fault table (link_fault_support.h), against the
// CIP simulator's adapter. Its inputs are read as one assembly, so no single field can fall silent
// on its own; the driver waits its own socket time-out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/drivers/driver_conformance.h"
#include "comms/drivers/ethernet_ip_driver.h"
#include "comms/drivers/link_fault_support.h"
#include "peers/cip_simulator.h"

namespace enip_faults {

using namespace velquor;
using namespace velquor::test;

// Two INT fields of the input assembly: 42 at byte 2, 7 at byte 4.
LinkFaultSetup setup() {
    LinkFaultSetup s;
    s.timeout_s = EtherNetIPDriver::_SOCKET_TIMEOUT_S;
    s.default_timeout_s = s.timeout_s;
    s.tags = {"EI:IN:2:2:INT", "EI:IN:4:2:INT"};
    s.right = [](const std::string& tag, const Json& v) { return v == Json(tag == "EI:IN:2:2:INT" ? 42 : 7); };
    // The request after a time-out waits what the device takes to answer, not a long floor.
    s.held_with_room_s = 0.02;
    return s;
}

// The adapter's settings: its input assembly 100 of 16 bytes, and an Output assembly of 8 bytes
// at `output_instance` (0: none), refreshed as the device manager has it for a device with
// outputs.
Json adapter_settings(const CipSimulator& adapter, int output_instance) {
    return {{"host", "127.0.0.1:" + std::to_string(adapter.port())},
            {"input_instance", 100},
            {"input_size", 16},
            {"output_instance", output_instance},
            {"output_size", output_instance != 0 ? 8 : 0},
            {"config_instance", 0},
            {"config_size", 0},
            {"watchdog_ms", 0},
            {"refresh_outputs", output_instance != 0}};
}

Findings row_of(const LinkFaultRow& row) {
    LinkFaultSetup s = for_row(setup(), row);
    CipSimulator adapter;
    adapter.set_assembly(100, Bytes{0, 0, 42, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The rows that end the driver while a write waits judge the write's answer only: the Output
    // field is not polled there (its value while a send is on its way is another row's matter).
    const bool writes = is_write_row(row.fault) && !ended_while_writing(row.fault);
    if (ended_while_writing(row.fault)) {
        s.write_tag = "EI:OUT:0:2:INT";
        s.written = 77;
    }
    if (writes) {
        // An Output field, written; it holds what the adapter's Output assembly holds.
        s.write_tag = "EI:OUT:0:2:INT";
        s.written = 77;
        s.tags.push_back(s.write_tag);
        s.right = [right = s.right, &adapter](const std::string& tag, const Json& v) {
            if (tag != "EI:OUT:0:2:INT") return right(tag, v);
            const Bytes out = adapter.assembly(150);
            return out.size() >= 2 && v == Json(static_cast<std::int16_t>(out[0] | out[1] << 8));
        };
        // A write left without an answer is what every later send carries: once the adapter
        // answers again it holds it.
        s.right_asks_the_device = true;
        s.written_copy_has_no_value_in_doubt = true;
    }
    FaultProbe probe;
    EtherNetIPDriver driver;
    const Json settings = adapter_settings(adapter, writes || ended_while_writing(row.fault) ? 150 : 0);
    if (!driver.connect(settings)) return {"connect: " + driver.last_error()};
    FaultyDevice device = framed_faults(adapter);
    // One session for good: a reply given up on keeps the adapter's later answers behind it.
    device.answers_in_order = true;
    device.refuse_writes = [&](bool on) { adapter.refuse_writes = on; };
    device.ignore_writes = [&](bool on) { adapter.ignore_writes = on; };
    // (Not for a write given up on: the polls' refresh sends the Output copy again meanwhile,
    // which says nothing of that write; its answer and the copy's value tell.)
    if (writes && row.fault != LinkFault::WriteGivenUp) device.writes_received = [&] { return adapter.assembly_writes_received(150); };
    return run_link_fault_row(row, s, driver, probe, device);
}

const ConformanceEntry enip_entry{"ethernet_ip", {row_of, {{LinkFault::SilentAddress, "the inputs are read as one assembly: no field falls silent on its own"}, {LinkFault::SilentAddressReadFirst, "the inputs are read as one assembly: no field falls silent on its own"},
                                                       {LinkFault::HungDefault2, "the inputs are read as one assembly: one request a cycle"}, {LinkFault::HungDefault3, "the inputs are read as one assembly: one request a cycle"}, {LinkFault::HungFast2, "the inputs are read as one assembly: one request a cycle"}, {LinkFault::HungFast3, "the inputs are read as one assembly: one request a cycle"},
                                                       {LinkFault::HungAtSecond, "the inputs are read as one assembly: one request a cycle"}, {LinkFault::HungFastAtSecond, "the inputs are read as one assembly: one request a cycle"}},
    [](std::uint16_t port) {
        return RefusedConnect{{{"host", "127.0.0.1:" + std::to_string(port)}, {"input_instance", 100}, {"input_size", 16}, {"output_instance", 150}, {"output_size", 8}},
                              "EI:OUT:0:2:INT", 77};
    }}};

}  // namespace enip_faults

namespace enip_faults {

// RegisterSession requests among `requests`.
int register_sessions(const std::vector<Bytes>& requests) {
    int n = 0;
    for (const Bytes& r : requests)
        if (r.size() >= 2 && r[0] == 0x65 && r[1] == 0x00) ++n;
    return n;
}

// An adapter that hangs at its Identity Status read, the second request of a cycle whose input
// assembly answered. That read's time-out is a request without an answer, not a broken link: the
// session stays (no RegisterSession), and the next cycle's read, in doubt, shows the adapter down;
// it is read again on the same session once it answers.
TEST(EtherNetIPLinkFaults, AnAdapterHungAtItsStatusReadIsShownDownOnItsSession) {
    for (const int interval_ms : {100, 500}) {
        SCOPED_TRACE(std::to_string(interval_ms) + " ms poll");
        CipSimulator adapter;
        adapter.set_assembly(100, Bytes{0, 0, 42, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        FaultProbe probe;
        EtherNetIPDriver driver;
        const Json settings = adapter_settings(adapter, 0);
        ASSERT_TRUE(driver.connect(settings)) << driver.last_error();
        const std::vector<std::string> tags = {"EI:IN:2:2:INT"};
        probe.attach(driver, tags, [](const std::string&, const Json& v) { return v == Json(42); });
        driver.start_polling(tags, interval_ms);
        ASSERT_TRUE(probe.await_value(tags.front(), 0, 5));
        const double hung_from = seconds_now();
        adapter.clear_requests();
        adapter.hang_at_identity_status = true;
        const auto down = probe.await_report(false, hung_from, 2 * EtherNetIPDriver::_STATUS_CHECK_S + 8);
        const std::vector<Bytes> asked = adapter.requests();
        ASSERT_TRUE(down) << "the hung adapter was never shown down";
        EXPECT_FALSE(adapter.hang_at_identity_status.load()) << "the status was never read";
        EXPECT_EQ(register_sessions(asked), 0) << "RegisterSessions before the adapter was shown down";
        adapter.set_silent(false);
        EXPECT_TRUE(probe.await_report(true, *down, 8)) << "the adapter was never shown back";
        EXPECT_EQ(adapter.connections_accepted(), 1);
        driver.disconnect();
        for (const auto& w : probe.wrong()) ADD_FAILURE() << w;
    }
}

// A write that waits behind a poll read the adapter hangs at goes out once the read has timed out,
// on the same session: the adapter gets it and leaves it unanswered too, so it is not confirmed
// (never "not written" while the adapter is shown up). It waits its own whole time-out, and the
// poll behind it still shows the adapter down in its time. The driver reads it again once it answers.
TEST(EtherNetIPLinkFaults, AWriteBehindAReadTheAdapterHangsAtIsSentAndNotConfirmed) {
    CipSimulator adapter;
    adapter.set_assembly(100, Bytes{0, 0, 42, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    adapter.set_assembly(150, Bytes(8, 0));
    FaultProbe probe;
    EtherNetIPDriver driver;
    Json settings = adapter_settings(adapter, 150);
    settings["refresh_outputs"] = false;  // no refresh send of its own in the way
    ASSERT_TRUE(driver.connect(settings)) << driver.last_error();
    const std::vector<std::string> tags = {"EI:IN:2:2:INT"};
    probe.attach(driver, tags, [](const std::string&, const Json& v) { return v == Json(42); });
    driver.start_polling(tags, 100);
    ASSERT_TRUE(probe.await_value(tags.front(), 0, 5));
    // The next request, a poll read, is the first the adapter leaves unanswered.
    const std::size_t asked = adapter.requests().size();
    const double hung_at = seconds_now();
    adapter.fall_silent_after(0);
    const double until = seconds_now() + 3;
    while (adapter.requests().size() <= asked && seconds_now() < until) sleep_s(0.005);
    ASSERT_GT(adapter.requests().size(), asked) << "no poll request came";
    const int sent_before = adapter.assembly_writes_received(150);
    const auto failure = driver.write_checked("EI:OUT:0:2:INT", 77);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(write_not_confirmed(*failure)) << *failure;
    EXPECT_EQ(adapter.assembly_writes_received(150), sent_before + 1) << "the write never reached the adapter";
    const auto down = probe.report(false, hung_at);
    ASSERT_TRUE(down) << "the hung adapter was never shown down";
    // Two polls and one time-out from its last answer, which came before the hang.
    EXPECT_LE(*down - hung_at, 2 * 0.1 + EtherNetIPDriver::_SOCKET_TIMEOUT_S + 0.4);
    const double back_at = seconds_now();
    adapter.set_silent(false);
    EXPECT_TRUE(probe.await_value(tags.front(), back_at, 8)) << "the adapter was never read again";
    EXPECT_EQ(adapter.connections_accepted(), 1);
    driver.disconnect();
    for (const auto& w : probe.wrong()) ADD_FAILURE() << w;
}

// One reply held past the socket time-out while the adapter (a gateway in front of it) goes on
// answering the others: the held request is only unanswered, so the session stays (one Forward
// Open, one connection), the device is never shown down, and the held reply, when it comes, is
// passed over: every value is the adapter's own. One poll of a dropped session would open another.
TEST(EtherNetIPLinkFaults, AReplyHeldPastTheTimeOutKeepsTheSessionAndTheLinkUp) {
    CipSimulator adapter;
    adapter.set_assembly(100, Bytes{0, 0, 42, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    FaultProbe probe;
    EtherNetIPDriver driver;
    ASSERT_TRUE(driver.connect(adapter_settings(adapter, 0))) << driver.last_error();
    const std::vector<std::string> tags = {"EI:IN:2:2:INT", "EI:IN:4:2:INT"};
    probe.attach(driver, tags, [](const std::string& tag, const Json& v) { return v == Json(tag == "EI:IN:2:2:INT" ? 42 : 7); });
    driver.start_polling(tags, 100);
    ASSERT_TRUE(probe.await_value(tags.front(), 0, 5));
    const std::size_t opens = adapter.forward_opens().size();
    const double held_at = seconds_now();
    adapter.hold_next_reply(static_cast<int>(1.5 * EtherNetIPDriver::_SOCKET_TIMEOUT_S * 1000));
    sleep_s(1.5 * EtherNetIPDriver::_SOCKET_TIMEOUT_S + 1.0);
    EXPECT_FALSE(probe.report(false, held_at)) << "one held reply showed the device down";
    EXPECT_EQ(adapter.forward_opens().size(), opens) << "a Forward Open after the time-out";
    EXPECT_EQ(adapter.connections_accepted(), 1);
    for (const auto& tag : tags)
        EXPECT_TRUE(probe.await_value(tag, seconds_now(), 2)) << "no value of " << tag << " after the held reply";
    // The time-out's own wording, not a broken connection's.
    EXPECT_NE(driver.last_error().find("no reply within"), std::string::npos) << driver.last_error();
    driver.disconnect();
    for (const auto& w : probe.wrong()) ADD_FAILURE() << w;
}

}  // namespace enip_faults

namespace enip_faults {

// Every value an address was given, with when.
struct Shown {
    struct Value {
        double at;
        Json value;
    };
    void attach(EtherNetIPDriver& driver, const std::string& tag) {
        driver.subscribe(tag, [this](const Json& v) {
            std::lock_guard lock(mutex);
            values.push_back({seconds_now(), v});
        });
    }
    std::vector<Value> since(double from) const {
        std::lock_guard lock(mutex);
        std::vector<Value> out;
        for (const Value& v : values)
            if (v.at >= from) out.push_back(v);
        return out;
    }
    // When `value` was first shown from `from` on, waiting up to `within_s` for it.
    std::optional<double> await(const Json& value, double from, double within_s) const {
        const double until = seconds_now() + within_s;
        for (;;) {
            for (const Value& v : since(from))
                if (v.value == value) return v.at;
            if (seconds_now() >= until) return std::nullopt;
            sleep_s(0.01);
        }
    }
    mutable std::mutex mutex;
    std::vector<Value> values;
};

std::int16_t int_at(const Bytes& b, std::size_t at) { return static_cast<std::int16_t>(b[at] | b[at + 1] << 8); }

// The adapter takes a write of an Output field and closes the connection before its answer (an
// adapter that resets, a cut after the request arrived). The write went out: it is not confirmed,
// never "not written". The session is opened again and the Output assembly read back: the field
// shows what the adapter holds, never the value it held before, and the next write of another
// field is made on what the adapter holds, so the taken value is never put back. With and without
// the refresh of outputs, which sends the copy again by itself.
TEST(EtherNetIPLinkFaults, AWriteTakenBeforeTheConnectionClosedIsNotConfirmedAndItsValueShownAndKept) {
    for (const bool refresh : {false, true}) {
        SCOPED_TRACE(refresh ? "outputs refreshed" : "outputs not refreshed");
        CipSimulator adapter;
        adapter.set_assembly(100, Bytes(16, 0));
        adapter.set_assembly(150, Bytes{11, 0, 0, 0, 0, 0, 0, 0});
        EtherNetIPDriver driver;
        Json settings = adapter_settings(adapter, 150);
        settings["refresh_outputs"] = refresh;
        ASSERT_TRUE(driver.connect(settings)) << driver.last_error();
        const std::string dev = "EI:OUT:0:2:INT", other = "EI:OUT:4:1:BOOL:0";
        Shown shown;
        shown.attach(driver, dev);
        driver.start_polling({dev, other, "EI:IN:0:2:INT"}, 100);
        ASSERT_TRUE(shown.await(Json(11), 0, 5));

        // At the write's Set: with the refresh on, a refresh of the old copy may go just before.
        adapter.close_after_next_change = true;
        const double written_at = seconds_now();
        const auto failure = driver.write_checked(dev, 95);
        ASSERT_TRUE(failure) << "a write whose answer never came was reported written";
        EXPECT_TRUE(write_not_confirmed(*failure)) << *failure;
        EXPECT_NE(failure->find("the connection ended before the device answered"), std::string::npos) << *failure;
        EXPECT_EQ(int_at(adapter.assembly(150), 0), 95) << "the adapter never took the write";
        EXPECT_FALSE(adapter.close_after_next_change.load());

        // Shown as the adapter holds it, once the session is back; never the old value again.
        EXPECT_TRUE(shown.await(Json(95), written_at, 8)) << "the value the adapter took was never shown";
        for (const auto& v : shown.since(written_at))
            EXPECT_NE(v.value, Json(11)) << "the old value shown " << v.at - written_at << " s after the write";

        // Another Output field, once the adapter is shown back: the send carries what it holds.
        const double until = seconds_now() + 5;
        while (!driver.is_connected() && seconds_now() < until) sleep_s(0.01);
        ASSERT_TRUE(driver.is_connected()) << "the adapter was never shown back";
        const auto next = driver.write_checked(other, true);
        EXPECT_FALSE(next) << *next;
        const Bytes out = adapter.assembly(150);
        EXPECT_EQ(int_at(out, 0), 95) << "the next send put the old value back";
        EXPECT_EQ(out[4] & 1, 1);
        sleep_s(0.5);
        EXPECT_EQ(int_at(adapter.assembly(150), 0), 95) << "a later send put the old value back";
        for (const auto& v : shown.since(written_at)) EXPECT_NE(v.value, Json(11));
        driver.disconnect();
    }
}

// An adapter that restarts: its Output assembly zeroed and the connection dropped, no write made.
// Once the session is opened again the Output fields show what the adapter holds (0), never the
// outputs it held before its restart, and a write of another field does not send those back.
TEST(EtherNetIPLinkFaults, AfterAnAdapterRestartTheOutputFieldsShowWhatItHoldsNotWhatItHeldBefore) {
    CipSimulator adapter;
    adapter.set_assembly(100, Bytes(16, 0));
    adapter.set_assembly(150, Bytes{11, 0, 0, 0, 0, 0, 0, 0});
    EtherNetIPDriver driver;
    // Not refreshed: the adapter's own outputs stand once it is back.
    Json settings = adapter_settings(adapter, 150);
    settings["refresh_outputs"] = false;
    ASSERT_TRUE(driver.connect(settings)) << driver.last_error();
    const std::string dev = "EI:OUT:0:2:INT", other = "EI:OUT:4:1:BOOL:0";
    Shown shown;
    shown.attach(driver, dev);
    driver.start_polling({dev, other, "EI:IN:0:2:INT"}, 100);
    ASSERT_TRUE(shown.await(Json(11), 0, 5));

    const double restarted_at = seconds_now();
    adapter.set_assembly(150, Bytes(8, 0));
    adapter.drop_connections();
    const auto zero_at = shown.await(Json(0), restarted_at, 8);
    ASSERT_TRUE(zero_at) << "the restarted adapter's outputs were never shown";
    for (const auto& v : shown.since(*zero_at))
        EXPECT_NE(v.value, Json(11)) << "the outputs from before the restart shown again";
    const double until = seconds_now() + 5;
    while (!driver.is_connected() && seconds_now() < until) sleep_s(0.01);
    ASSERT_TRUE(driver.is_connected()) << "the adapter was never shown back";
    const auto next = driver.write_checked(other, true);
    EXPECT_FALSE(next) << *next;
    const Bytes out = adapter.assembly(150);
    EXPECT_EQ(int_at(out, 0), 0) << "a write of another field sent the outputs from before the restart";
    EXPECT_EQ(out[4] & 1, 1);
    sleep_s(0.5);
    for (const auto& v : shown.since(*zero_at)) EXPECT_NE(v.value, Json(11));
    driver.disconnect();
}

}  // namespace enip_faults
