// Break before make across links: an output whose record names outputs kept apart from it is
// written ON only once each of them has been written OFF and its device has taken that write.
// The rig's writer threads run at once; their reports reach the router only when the test hands
// them over, as the window's event loop would, so a device that is slow to confirm is at hand.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_log.h"
#include "tag_io_test_support.h"

namespace velquor::test {
namespace {

// "A" on the main PLC and "B" on device dev1, kept apart; "U" on the main PLC is unrelated.
struct ApartRig : RouterRig {
    std::shared_ptr<FakeDriver> plc = use_fake_driver();
    std::shared_ptr<FakeDriver> dev = connect_device();

    ApartRig() {
        tags = Json::array({tag("A", "BOOL", {{"plc_address", "C1"}, {std::string(BREAK_BEFORE_MAKE_KEY), Json::array({"B"})}}),
                            tag("B", "BOOL", {{"device_id", "dev1"}, {"plc_address", "CO:1"},
                                              {std::string(BREAK_BEFORE_MAKE_KEY), Json::array({"A"})}}),
                            tag("U", "BOOL", {{"plc_address", "C2"}})});
        // The first scan writes every output.
        router.logic_write_tag("A", false);
        router.logic_write_tag("B", false);
        settle();
    }
    // The writer threads have run; their reports are kept back.
    std::vector<TagWriteResult> sent() {
        EXPECT_TRUE(router.wait_for_writes(std::chrono::seconds(10)));
        std::lock_guard lock(emitted.m);
        return std::exchange(emitted.write_results, {});
    }
    void confirm(const std::vector<TagWriteResult>& results) {
        for (const TagWriteResult& r : results) router.on_write_result(r);
        settle();
    }
    static int writes_of(const FakeDriver& d, const std::string& address, bool value) {
        const auto w = d.written();
        return static_cast<int>(std::count(w.begin(), w.end(), std::pair<std::string, Json>{address, Json(value)}));
    }
};

// One scan switches B off and A on: A reaches its link only after B's device has taken the OFF,
// in either direction; an unrelated ON of the same scan is not held back.
TEST(TagBreakBeforeMake, AnOnWaitsUntilTheDeviceOfEachOutputKeptApartHasTakenItsOff) {
    for (const bool a_first : {true, false}) {
        SCOPED_TRACE(a_first ? "A on, B off" : "B on, A off");
        ApartRig rig;
        const std::string on = a_first ? "A" : "B", off = a_first ? "B" : "A";
        FakeDriver& on_link = a_first ? *rig.plc : *rig.dev;
        const std::string on_address = a_first ? "C1" : "CO:1";
        rig.router.logic_write_tag(off, true);
        rig.settle();
        // The scan that switches over.
        rig.router.logic_write_tag(off, false);
        rig.router.logic_write_tag(on, true);
        rig.router.logic_write_tag("U", true);
        const std::vector<TagWriteResult> results = rig.sent();
        EXPECT_EQ(rig.writes_of(on_link, on_address, true), 0) << "the ON went before the OFF was taken";
        EXPECT_EQ(rig.writes_of(*rig.plc, "C2", true), 1) << "an unrelated write waited";
        EXPECT_EQ(rig.cache.at(on), Json(true)) << "the readers see the ON at once";
        rig.confirm(results);
        EXPECT_EQ(rig.writes_of(on_link, on_address, true), 1) << "the ON went once the OFF was taken";
    }
}

// What keeps an ON held back: the OFF of what is kept apart failed (the output is as unknown as
// before), or nothing tells it is off yet (not written, not read off from its device), or a
// poll read off while its OFF is still on its way. An OFF of the held output replaces its ON,
// and a later confirmed OFF releases what waits.
TEST(TagBreakBeforeMake, AnOnStaysHeldWhileTheOtherIsNotKnownOffAndAnOffReplacesIt) {
    {
        SCOPED_TRACE("the OFF failed");
        ApartRig rig;
        rig.router.logic_write_tag("B", true);
        rig.settle();
        rig.dev->set_failing("CO:1");
        rig.router.logic_write_tag("B", false);
        rig.router.logic_write_tag("A", true);
        rig.settle();
        EXPECT_EQ(rig.writes_of(*rig.plc, "C1", true), 0);
        // The logic drops A again: its ON is never sent, its OFF is.
        const int offs = rig.writes_of(*rig.plc, "C1", false);
        rig.router.logic_write_tag("A", false);
        rig.settle();
        EXPECT_EQ(rig.writes_of(*rig.plc, "C1", false), offs + 1);
        rig.router.logic_write_tag("A", true);
        rig.settle();
        EXPECT_EQ(rig.writes_of(*rig.plc, "C1", true), 0);
        // B's device, reconnected, takes an OFF: A goes.
        rig.device_io.disconnect_one("dev1");
        ASSERT_TRUE(rig.device_io.connect_one("dev1").first);
        rig.router.logic_write_tag("B", false);
        rig.settle();
        EXPECT_EQ(rig.writes_of(*rig.plc, "C1", true), 1);
    }
    for (const bool by_poll : {false, true}) {
        SCOPED_TRACE(by_poll ? "the other not written yet, then read off from its device"
                             : "the other not written yet, then written off");
        RouterRig rig;
        auto plc = rig.use_fake_driver();
        rig.connect_device();
        rig.tags = Json::array({tag("A", "BOOL", {{"plc_address", "C1"}, {std::string(BREAK_BEFORE_MAKE_KEY), Json::array({"B"})}}),
                                tag("B", "BOOL", {{"device_id", "dev1"}, {"plc_address", "CO:1"}})});
        rig.router.logic_write_tag("A", true);
        rig.settle();
        rig.router.on_tag_received("B", true);
        rig.settle();
        EXPECT_TRUE(plc->written().empty());
        if (by_poll) rig.router.on_tag_received("B", false);
        else rig.router.logic_write_tag("B", false);
        rig.settle();
        EXPECT_EQ(plc->written(), (std::vector<std::pair<std::string, Json>>{{"C1", Json(true)}}));
    }
    {
        // Once the other is written, a poll of it may have been read before the write reached
        // its device: only the device's taking of the OFF counts.
        SCOPED_TRACE("a poll of the other while its OFF is on its way");
        ApartRig rig;
        rig.router.logic_write_tag("B", true);
        rig.settle();
        rig.router.logic_write_tag("B", false);
        rig.router.logic_write_tag("A", true);
        const std::vector<TagWriteResult> results = rig.sent();
        rig.router.on_tag_received("B", false);
        rig.settle();
        EXPECT_EQ(rig.writes_of(*rig.plc, "C1", true), 0);
        rig.confirm(results);
        EXPECT_EQ(rig.writes_of(*rig.plc, "C1", true), 1);
    }
}

// A write of the other that its device did not take (refused, or its link lost before it was
// sent) leaves nothing on its way: the device's value tells again, so an ON the other never made
// at its device holds nothing back for good, also when the logic writes the other no more. One
// sent and never answered may still be carried out: the other stays unknown until an OFF is taken.
TEST(TagBreakBeforeMake, AWriteOfTheOtherItsDeviceDidNotTakeLeavesItsDevicesValueToTell) {
    struct Row {
        const char* name;
        bool answered;   // the device answered that it did not take B's ON
        int a_ons_after;  // A's ONs sent once the device is read with B off
    };
    for (const Row& row : {Row{"B's ON not taken", true, 1}, Row{"B's ON never answered", false, 0}}) {
        SCOPED_TRACE(row.name);
        ApartRig rig;
        if (row.answered) rig.dev->set_failing("CO:1");
        else rig.dev->set_unanswered("CO:1");
        rig.router.logic_write_tag("B", true);
        rig.settle();
        EXPECT_EQ(rig.writes_of(*rig.dev, "CO:1", true), 1);
        // Its device lost meanwhile, the logic drops B (refused) and later switches A on.
        rig.router.logic_write_tag("B", false);
        rig.router.logic_write_tag("A", true);
        rig.settle();
        // The device, back, is read with B off.
        rig.router.on_tag_received("B", false);
        rig.settle();
        EXPECT_EQ(rig.writes_of(*rig.plc, "C1", true), row.a_ons_after);
    }
}

// A write of the other sent and never answered may have been carried out or not. A poll of the
// cycle that ran while it ended may have been read before it reached the device; the first poll
// begun after it reads what the device holds, and from then on the device's value tells: an
// OFF read back frees what waits, an ON read back holds it until the device is read off. The
// logic never writes the other again (its tag is FALSE already).
TEST(TagBreakBeforeMake, AWriteOfTheOtherNeverAnsweredIsDecidedByThePollBegunAfterIt) {
    struct Row {
        const char* name;
        bool on_unanswered;  // B's ON is the write never answered (else its OFF)
        bool read_on;        // the device reads B ON after it
        int a_ons_after;
    };
    const Row rows[] = {{"B's OFF never answered, read back OFF", false, false, 1},
                        {"B's OFF never answered, read back ON", false, true, 0},
                        {"B's ON never answered, read back OFF", true, false, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ApartRig rig;
        rig.router.subscribe_tags({"A", "B"}, false);
        rig.dev->stop_polling();  // the test runs B's device's cycles
        if (row.on_unanswered) rig.dev->set_unanswered("CO:1");
        rig.router.logic_write_tag("B", true);
        rig.settle();
        rig.dev->set_unanswered("CO:1");
        rig.router.logic_write_tag("B", false);
        rig.router.logic_write_tag("A", true);
        rig.settle();
        // As the window gets them: the poll's value, then what its cycle tells of the write.
        const auto poll = [&](bool next_cycle, bool on) {
            if (next_cycle) rig.dev->cycle(true);
            rig.dev->notify("CO:1", on);
            rig.router.on_tag_received("B", on);
            rig.settle();
        };
        poll(false, false);
        EXPECT_EQ(rig.writes_of(*rig.plc, "C1", true), 0) << "read by the cycle that ran while the write ended";
        poll(true, row.read_on);
        poll(true, row.read_on);
        EXPECT_EQ(rig.writes_of(*rig.plc, "C1", true), row.a_ons_after);
        if (row.read_on) {
            poll(true, false);
            EXPECT_EQ(rig.writes_of(*rig.plc, "C1", true), 1) << "the device read off later";
        }
    }
}

// A partner that answers its polls but never confirms its OFF holds the other's ON for ever: the
// wait is logged once, naming both, when it has lasted past the partner's link time-out (polls
// measure it), and once more when the ON is sent or an OFF replaces it. A wait within the time-out
// logs nothing.
TEST(TagBreakBeforeMake, AnOnHeldPastThePartnersTimeOutIsLoggedOnceAndSoIsItsEnd) {
    struct Case {
        const char* name;
        double waited_s;
        bool off_replaces;  // the held ON is dropped by an OFF rather than sent
    };
    const Case cases[] = {{"within the time-out", 1.5, false},
                          {"past the time-out, then sent", 2.5, false},
                          {"past the time-out, then replaced by an OFF", 2.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApartRig rig;
        rig.dev->set_request_timeout_s(2.0);
        double now = 100.0;
        rig.router.set_clock([&] { return now; });
        rig.router.logic_write_tag("B", true);
        rig.settle();
        rig.confirm(rig.sent());
        LogCapture log;
        rig.router.logic_write_tag("B", false);
        rig.router.logic_write_tag("A", true);
        const std::vector<TagWriteResult> results = rig.sent();
        const auto waits = [&] { return log.count("velquor.tag_io", "WARNING", "\"A\" is held OFF at its device"); };
        const auto ends = [&] { return log.count("velquor.tag_io", "WARNING", "\"A\" is no longer held OFF"); };
        for (int poll = 0; poll < 10; ++poll) {
            now += c.waited_s / 10;
            rig.router.on_tag_received("U", poll % 2 == 0);
        }
        rig.router.on_tag_received("U", true);
        rig.router.logic_write_tag("A", true);  // the logic writes it again: still one line
        const bool past = c.waited_s > 2.0;
        EXPECT_EQ(waits(), past ? 1 : 0) << log.text();
        if (past) {
            EXPECT_NE(log.text().find("for \"B\" to be taken OFF"), std::string::npos) << log.text();
        }
        if (c.off_replaces) {
            rig.router.logic_write_tag("A", false);
            rig.settle();
        } else {
            rig.confirm(results);
            EXPECT_EQ(rig.writes_of(*rig.plc, "C1", true), 1);
        }
        EXPECT_EQ(ends(), past ? 1 : 0) << log.text();
        EXPECT_EQ(waits(), past ? 1 : 0);
    }
}

}  // namespace
}  // namespace velquor::test
