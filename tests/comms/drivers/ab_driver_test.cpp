// The Logix tag driver against the CIP simulator on 127.0.0.1: the clock probe, single reads and
// writes, the chunked initial read, the batched poll with its isolation of bad tags, back-off and
// stopping, and a Data Exchange device through the device manager.
#include "comms/drivers/ab_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "comms/device_io_manager.h"
#include "comms/driver_registry.h"
#include "peers/cip_simulator.h"
#include "protocols/cip_client.h"
#include "support/test_log.h"
#include "support/wait.h"

namespace velquor::test {
namespace {

std::string host_of(const CipSimulator& sim) { return "127.0.0.1:" + std::to_string(sim.port()); }

// The driver with its waits recorded and shortened, and its clock in the test's hands when set.
class TestABDriver : public ABDriver {
public:
    ~TestABDriver() override { disconnect(); }

    std::vector<double> waits() const {
        std::lock_guard lock(_m);
        return _waits;
    }
    std::size_t cycles() const {
        std::lock_guard lock(_m);
        return _waits.size();
    }
    // The routed-request count of the simulator when each cycle ended.
    std::vector<std::size_t> marks() const {
        std::lock_guard lock(_m);
        return _marks;
    }
    // The last error when each cycle ended (a stop may cut the cycle after it short).
    std::vector<std::string> errors_at_cycle_end() const {
        std::lock_guard lock(_m);
        return _errors;
    }
    CipSimulator* sim = nullptr;
    double step_s = 0.0;  // added to the clock at every reading, when set
    bool real_waits = false;
    double stop_wait_s = ABDriver::STOP_POLLING_JOIN_S;

protected:
    bool _pause(const std::stop_token& stop, double seconds) override {
        const std::string error = last_error();
        {
            std::lock_guard lock(_m);
            _waits.push_back(seconds);
            _errors.push_back(error);
            if (sim) _marks.push_back(sim->routed().size());
        }
        return PollThread::sleep_for(stop, real_waits ? seconds : 0.002);
    }
    double _stop_wait_s() const override { return stop_wait_s; }
    double _monotonic_now() const override {
        if (step_s == 0.0) return ABDriver::_monotonic_now();
        return _clock += step_s;
    }

private:
    mutable std::mutex _m;
    std::vector<double> _waits;
    std::vector<std::size_t> _marks;
    std::vector<std::string> _errors;
    mutable double _clock = 1000.0;
};

// Values each subscriber received, by address.
struct Received {
    std::mutex m;
    std::map<std::string, std::vector<Json>> values;
    void subscribe(BaseDriver& d, const std::vector<std::string>& tags) {
        for (const auto& t : tags)
            d.subscribe(t, [this, t](const Json& v) {
                std::lock_guard lock(m);
                values[t].push_back(v);
            });
    }
    std::size_t count(const std::string& t) {
        std::lock_guard lock(m);
        const auto it = values.find(t);
        return it == values.end() ? 0 : it->second.size();
    }
    Json last(const std::string& t) {
        std::lock_guard lock(m);
        const auto it = values.find(t);
        return it == values.end() || it->second.empty() ? Json() : it->second.back();
    }
};

std::vector<std::string> dints(CipSimulator& sim, int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        names.push_back("Tag" + std::to_string(i));
        sim.set_dint(names.back(), 1000 + i);
    }
    return names;
}

}  // namespace

TEST(ABDriver, ConnectProbesTheControllerClockOnTheRouteToItsSlot) {
    CipSimulator sim;
    sim.expected_route = {0x01, 0x02};
    ABDriver d;
    EXPECT_TRUE(d.connect(Json{{"host", host_of(sim)}, {"slot", 2}}));
    const auto routed = sim.routed();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].service, 0x03) << "Get_Attribute_List";
    EXPECT_EQ(routed[0].path, (Bytes{0x20, 0x8B, 0x24, 0x01})) << "of the Wall Clock Time object";
    EXPECT_EQ(routed[0].route, (Bytes{0x01, 0x02}));
    EXPECT_EQ(d.last_error(), "");
    d.disconnect();

    struct Case {
        Json settings;
        const char* error_start;
    };
    const std::vector<Case> cases = {
        {Json{{"host", host_of(sim)}, {"slot", 0}}, "connect: Connection failure (extended status 0x0312)"},
        {Json{{"host", host_of(sim)}, {"slot", "x"}}, "connect: invalid literal for int() with base 10: 'x'"},
        {Json{{"host", host_of(sim)}, {"slot", 300}}, "connect: slot 300 is not 0-255"},
        {Json{{"host", "127.0.0.1:1"}, {"slot", 2}}, "connect: "},
    };
    for (const Case& c : cases) {
        ABDriver failing;
        EXPECT_FALSE(failing.connect(c.settings)) << c.settings.dump();
        EXPECT_EQ(failing.last_error().rfind(c.error_start, 0), 0u) << failing.last_error();
        failing.disconnect();
        EXPECT_EQ(failing.read_tag("A"), std::nullopt);
    }
    sim.clock_status = 0x08;
    ABDriver refused;
    EXPECT_FALSE(refused.connect(Json{{"host", host_of(sim)}, {"slot", 2}}));
    EXPECT_EQ(refused.last_error(), "connect: Service not supported");
}

TEST(ABDriver, ReadsAndWritesOneTagAtATimeAndNothingOnceDisconnected) {
    CipSimulator sim;
    sim.set_dint("Qty", 5);
    sim.set_string("Lot", "A-17");
    ABDriver d;
    ASSERT_TRUE(d.connect(Json{{"host", host_of(sim)}}));
    EXPECT_EQ(d.read_tag("Qty"), std::optional<Json>(Json(5)));
    EXPECT_EQ(d.read_tag("Lot"), std::optional<Json>(Json("A-17")));
    EXPECT_EQ(d.read_tag("Missing"), std::nullopt);
    EXPECT_EQ(d.last_error(), "read Missing: Path segment error");

    // The type was learnt by the read above: the write goes out at once, as DINT.
    const std::size_t before = sim.routed().size();
    d.write_tag("Qty", Json(77));
    EXPECT_EQ(sim.dint_value("Qty"), 77);
    auto routed = sim.routed();
    ASSERT_EQ(routed.size(), before + 1);
    EXPECT_EQ(routed.back().service, 0x4D);
    EXPECT_EQ(routed.back().data, (Bytes{0xC4, 0x00, 0x01, 0x00, 77, 0, 0, 0}));
    // A tag never read: one read to learn its type, cached for the next write.
    sim.set_int("Speed", 0);
    d.write_tag("Speed", Json(12));
    d.write_tag("Speed", Json(13));
    routed = sim.routed();
    std::vector<int> services;
    for (std::size_t k = before + 1; k < routed.size(); ++k) services.push_back(routed[k].service);
    EXPECT_EQ(services, (std::vector<int>{0x4C, 0x4D, 0x4D}));
    d.write_tag("Speed", Json(70000));
    EXPECT_EQ(d.last_error(), "write Speed: value 70000 out of range");
    d.write_tag("Missing", Json(1));
    EXPECT_EQ(d.last_error(), "write Missing: Path segment error");

    d.disconnect();
    const std::size_t after = sim.routed().size();
    EXPECT_EQ(d.read_tag("Qty"), std::nullopt);
    EXPECT_TRUE(d.read_tags({"Qty"}).empty());
    // Nothing goes out, and the write is not taken for done: still shown up (a reconnect's
    // disconnect comes before its connect), the caller hears it was not written.
    d.set_link_state(true);
    EXPECT_EQ(d.write_checked("Qty", Json(1)), std::optional<std::string>("write Qty: the link to the device is down -- not written"));
    EXPECT_EQ(sim.routed().size(), after);
    EXPECT_EQ(sim.dint_value("Qty"), 77);
}

TEST(ABDriver, InitialReadGoesInChunksOfFiftyAndStopsAtItsBudget) {
    CipSimulator sim;
    const auto names = dints(sim, 120);
    TestABDriver d;
    ASSERT_TRUE(d.connect(Json{{"host", host_of(sim)}}));
    const std::size_t before = sim.routed().size();
    const Json all = d.read_tags(names);
    ASSERT_EQ(all.size(), 120u);
    EXPECT_EQ(all["Tag119"], Json(1119));
    // No packet spans two chunks: the running count meets 50, 100 and 120 at packet ends.
    std::set<std::size_t> ends;
    std::size_t carried = 0;
    const auto routed = sim.routed();
    for (std::size_t k = before; k < routed.size(); ++k) {
        EXPECT_EQ(routed[k].service, 0x0A);
        carried += CipSimulator::batch_count(routed[k]);
        ends.insert(carried);
    }
    for (std::size_t end : {50u, 100u, 120u}) EXPECT_TRUE(ends.count(end)) << end;

    // Every clock reading moves 12 s: the budget of 30 s is gone before the third chunk.
    d.step_s = 12.0;
    const Json part = d.read_tags(names);
    EXPECT_EQ(part.size(), 100u);
    EXPECT_FALSE(part.contains("Tag100"));
    EXPECT_EQ(d.last_error(), "initial read: stopped after 30s, 20 tag(s) not read");
}

TEST(ABDriver, InitialReadOfAChunkThatRaisesRetriesItOneTagAtATime) {
    CipSimulator sim;
    sim.set_dint("A", 1);
    sim.set_tag("Odd", CipSimulator::UNKNOWN_TYPE, Bytes{1, 2, 3, 4});
    sim.set_dint("B", 2);
    ABDriver d;
    ASSERT_TRUE(d.connect(Json{{"host", host_of(sim)}}));
    const Json got = d.read_tags({"A", "Odd", "Missing", "B"});
    EXPECT_EQ(got, (Json{{"A", 1}, {"B", 2}}));
    // The chunk's failure is recorded; the single reads' statuses are left out silently.
    EXPECT_EQ(d.last_error(), "initial read: unsupported CIP data type 0xDA -- retrying chunk one tag at a time");
}

// The initial read ends at the first unanswered request of a controller that has answered
// nothing, and shows it down; one that answered its first chunk is not shown down for one silent
// tag of the next, even the first of it (its chunk's miss and its own read alone right behind
// are one miss), but is when it hangs there, without a time-out for each tag left.
TEST(ABDriver, InitialReadShowsTheControllerDownOnlyWhenNothingOfItAnswered) {
    enum class Fault { SilentTagInSecondChunk, NothingAnswers, HangsAfterFirstChunk };
    for (const Fault fault : {Fault::SilentTagInSecondChunk, Fault::NothingAnswers, Fault::HangsAfterFirstChunk}) {
        SCOPED_TRACE(static_cast<int>(fault));
        CipSimulator sim;
        const auto names = dints(sim, 60);
        ABDriver d;
        d.set_request_timeout_s(0.3);
        ASSERT_TRUE(d.connect(Json{{"host", host_of(sim)}}));
        std::atomic<int> down_reports{0};
        d.set_connection_status_callback([&](bool up) {
            if (!up) ++down_reports;
        });
        if (fault == Fault::SilentTagInSecondChunk) sim.set_silent_tag("Tag50");
        if (fault == Fault::NothingAnswers) sim.set_silent(true);
        if (fault == Fault::HangsAfterFirstChunk) {
            // A chunk goes in as many packets as it needs: the controller answers the first
            // chunk's, as another client counts them, and hangs.
            ABDriver counter;
            ASSERT_TRUE(counter.connect(Json{{"host", host_of(sim)}}));
            const std::size_t before = sim.requests().size();
            ASSERT_EQ(counter.read_tags(std::vector<std::string>(names.begin(), names.begin() + 50)).size(), 50u);
            const auto packets = static_cast<int>(sim.requests().size() - before);
            counter.disconnect();
            sim.fall_silent_after(packets);
        }
        const std::size_t asked = sim.requests().size();
        const auto started = std::chrono::steady_clock::now();
        const Json got = d.read_tags(names);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        switch (fault) {
            case Fault::SilentTagInSecondChunk:
                EXPECT_EQ(got.size(), 59u);
                EXPECT_FALSE(got.contains("Tag50"));
                EXPECT_TRUE(d.is_connected());
                EXPECT_EQ(down_reports.load(), 0);
                break;
            case Fault::NothingAnswers:
                EXPECT_TRUE(got.empty());
                EXPECT_FALSE(d.is_connected());
                EXPECT_EQ(down_reports.load(), 1);
                EXPECT_EQ(sim.requests().size(), asked + 1) << "asked once";
                EXPECT_LT(took, 0.3 + 0.5);
                break;
            case Fault::HangsAfterFirstChunk:
                EXPECT_EQ(got.size(), 50u);
                EXPECT_FALSE(d.is_connected());
                EXPECT_EQ(down_reports.load(), 1);
                // The second chunk, its first tag alone and the next: three time-outs, not eleven.
                EXPECT_LT(took, 5 * 0.3) << "a time-out for each tag left";
                break;
        }
        d.disconnect();
    }
}

TEST(ABDriver, PollIsolatesTheFailingTagsOnceAndThenBatchesTheRest) {
    CipSimulator sim;
    std::vector<std::string> names = dints(sim, 118);
    sim.set_tag("Odd", CipSimulator::UNKNOWN_TYPE, Bytes{1, 2, 3, 4});
    names.insert(names.begin() + 40, "Missing");
    names.insert(names.begin() + 80, "Odd");
    TestABDriver d;
    d.sim = &sim;
    Received got;
    got.subscribe(d, names);
    ASSERT_TRUE(d.connect(Json{{"host", host_of(sim)}}));
    const std::size_t connected_at = sim.routed().size();
    d.start_polling(names, 250);
    ASSERT_TRUE(wait_until([&] { return d.cycles() >= 4; }));
    d.stop_polling();

    // The first cycle's batch failed on Odd; each tag was then read alone, and the good ones
    // still got their value in that cycle.
    const auto marks = d.marks();
    const auto routed = sim.routed();
    std::size_t singles = 0;
    for (std::size_t k = connected_at; k < marks[0]; ++k) singles += routed[k].service == 0x4C;
    EXPECT_EQ(singles, names.size());
    EXPECT_EQ(d.bad_tags(), (std::vector<std::string>{"Missing", "Odd"}));
    EXPECT_EQ(d.last_error(), "bad tag, excluding from further polls: Odd: unsupported CIP data type 0xDA");
    EXPECT_EQ(got.count("Missing"), 0u);
    EXPECT_EQ(got.count("Odd"), 0u);
    EXPECT_GE(got.count("Tag0"), 4u) << "a value every cycle, the isolation cycle included";
    EXPECT_EQ(got.last("Tag117"), Json(1117));
    // From the second cycle on: Multiple Service Packets only, carrying the 118 good tags.
    for (std::size_t c = 1; c < 4; ++c) {
        std::size_t carried = 0;
        for (std::size_t k = marks[c - 1]; k < marks[c]; ++k) {
            EXPECT_EQ(routed[k].service, 0x0A) << "cycle " << c;
            carried += CipSimulator::batch_count(routed[k]);
        }
        EXPECT_EQ(carried, 118u) << "cycle " << c;
    }
    EXPECT_EQ(d.waits()[0], 0.25);
    EXPECT_TRUE(d.has_answered());
}

TEST(ABDriver, ATagTheControllerRefusesInTheBatchIsLoggedOncePerConnectionAndKeptPolled) {
    CipSimulator sim;
    sim.set_dint("A", 1);
    sim.set_dint("B", 2);
    TestABDriver d;
    d.sim = &sim;
    Received got;
    const std::vector<std::string> names = {"A", "Missing", "B", "not a tag"};
    got.subscribe(d, names);
    const auto refused = [](const LogCapture& log, const std::string& tag) {
        return log.count("velquor.comms.ABDriver", "WARNING",
                         "tag not read by the controller, still polling: " + tag + ": ");
    };
    for (int connection = 1; connection <= 2; ++connection) {
        SCOPED_TRACE(connection);
        LogCapture log;
        // The second pass is the reconnect of the main PLC: the same driver connects again.
        ASSERT_TRUE(d.connect(Json{{"host", host_of(sim)}}));
        const std::size_t connected_at = sim.routed().size();
        const std::size_t cycles_before = d.cycles();
        d.start_polling(names, 500);
        ASSERT_TRUE(wait_until([&] { return d.cycles() >= cycles_before + 4; }));
        d.stop_polling();
        EXPECT_EQ(got.last("A"), Json(1));
        EXPECT_EQ(got.last("B"), Json(2));
        EXPECT_EQ(got.count("Missing"), 0u);
        EXPECT_EQ(got.count("not a tag"), 0u);
        EXPECT_EQ(refused(log, "Missing"), 1) << log.text();
        EXPECT_EQ(refused(log, "not a tag"), 1) << log.text();
        // The controller's own status text names the reason.
        EXPECT_NE(log.text().find("still polling: Missing: Path segment error"), std::string::npos) << log.text();
        EXPECT_TRUE(d.bad_tags().empty()) << "a tag downloaded later must still be found";
        const auto routed = sim.routed();
        for (std::size_t k = connected_at; k < routed.size(); ++k) EXPECT_EQ(routed[k].service, 0x0A);
        EXPECT_EQ(d.waits().back(), 0.5) << "cycles that read a tag are successes";
        d.disconnect();
    }
    // Once it exists it is delivered by the same poll list.
    sim.set_dint("Missing", 7);
    ASSERT_TRUE(d.connect(Json{{"host", host_of(sim)}}));
    d.start_polling(names, 500);
    EXPECT_TRUE(wait_until([&] { return got.last("Missing") == Json(7); }));
    d.stop_polling();
}

// A batch that fails has each tag read alone; one the controller then answers with a status that
// says it cannot serve it now loses its value (never its last one shown as current) and stays
// polled, while one it refuses and one whose reply does not decode are excluded. Each status of the
// tables (the general statuses and the Logix extended ones) takes its own way.
TEST(ABDriver, ATagReadAloneThatGetsAPassingStatusHasNoValueAndStaysPolled) {
    struct Status {
        std::string_view name;
        int code, extended;
        bool refuses_request;
    };
    std::vector<Status> statuses;
    for (const protocols::CipGeneralStatusInfo& s : protocols::CIP_GENERAL_STATUSES)
        statuses.push_back({s.name, s.code, -1, s.refuses_request});
    for (const protocols::LogixExtendedStatusInfo& s : protocols::LOGIX_EXTENDED_STATUSES)
        statuses.push_back({s.name, s.general, s.extended, s.refuses_request});
    for (const Status& status : statuses) {
        SCOPED_TRACE(std::string(status.name));
        CipSimulator sim;
        sim.set_dint("A", 1);
        sim.set_dint("B", 2);
        TestABDriver d;
        Received got;
        const std::vector<std::string> names = {"A", "B", "Odd"};
        got.subscribe(d, names);
        ASSERT_TRUE(d.connect(Json{{"host", host_of(sim)}}));
        d.start_polling(names, 100);
        ASSERT_TRUE(wait_until([&] { return got.last("B") == Json(2); }));
        // The batch keeps answering B; alone, the controller answers it with the status. A tag that
        // does not decode makes the next batch fail, and each tag is read alone.
        sim.set_alone_read_status("B", status.code, status.extended);
        sim.set_tag("Odd", CipSimulator::UNKNOWN_TYPE, Bytes{1, 2, 3, 4});
        // B is read alone before Odd, which is excluded last.
        ASSERT_TRUE(wait_until([&] {
            const auto bad = d.bad_tags();
            return std::count(bad.begin(), bad.end(), "Odd") > 0;
        }));
        // The batch after the failed one gives B its value back at once: what B was told meanwhile
        // is looked for in all it was given.
        const auto told_none = [&] {
            std::lock_guard lock(got.m);
            const auto& values = got.values["B"];
            return std::any_of(values.begin(), values.end(), [](const Json& v) { return v.is_null(); });
        };
        EXPECT_TRUE(wait_until(told_none)) << "B kept its last value";
        const auto excluded = d.bad_tags();
        const bool b_excluded = std::count(excluded.begin(), excluded.end(), "B") > 0;
        EXPECT_EQ(b_excluded, status.refuses_request);
        sim.set_alone_read_status("B", 0);
        if (!status.refuses_request) {
            EXPECT_TRUE(wait_until([&] { return got.last("B") == Json(2); })) << "B is asked again and has its value back";
        }
        EXPECT_EQ(got.last("A"), Json(1));
        d.stop_polling();
    }
}

TEST(ABDriver, BackOffDoublesFromTheIntervalUpToTenSeconds) {
    struct Row {
        std::int64_t failed;
        double at_250ms, at_500ms;
    };
    const std::vector<Row> table = {{0, 0.25, 0.5}, {1, 0.5, 1.0}, {2, 1.0, 2.0}, {3, 2.0, 4.0},
                                    {4, 4.0, 8.0}, {5, 8.0, 10.0}, {9, 8.0, 10.0}};
    for (const Row& r : table) {
        EXPECT_DOUBLE_EQ(ABDriver::backoff_wait_s(0.25, r.failed), r.at_250ms) << r.failed;
        EXPECT_DOUBLE_EQ(ABDriver::backoff_wait_s(0.5, r.failed), r.at_500ms) << r.failed;
    }
}

TEST(ABDriver, ALostConnectionExcludesNothingBacksOffAndReportsTheLinkDown) {
    CipSimulator sim;
    const auto names = dints(sim, 3);
    TestABDriver d;
    std::atomic<int> downs{0};
    d.set_connection_status_callback([&](bool up) { downs += up ? 0 : 1; });
    ASSERT_TRUE(d.connect(Json{{"host", host_of(sim)}}));
    d.start_polling(names, 500);
    ASSERT_TRUE(wait_until([&] { return d.cycles() >= 1; }));
    // The controller goes away for good: each later cycle tries to open the link again and fails.
    sim.stop();
    // The waits are not slept, so any number of good cycles may end before the
    // drop lands: wait for six failed ones after them.
    const auto first_failed_wait = [](const std::vector<double>& waits) {
        std::size_t i = 0;
        while (i < waits.size() && waits[i] == 0.5) ++i;
        return i;
    };
    ASSERT_TRUE(wait_until([&] {
        const auto w = d.waits();
        return w.size() >= first_failed_wait(w) + 6;
    }));
    d.stop_polling();
    EXPECT_TRUE(d.bad_tags().empty());
    const auto errors = d.errors_at_cycle_end();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
        return e.rfind(ABDriver::CONNECTION_ISSUE_TEXT, 0) == 0;
    }));
    EXPECT_EQ(errors.back().rfind("reconnect: ", 0), 0u) << errors.back();
    EXPECT_FALSE(d.is_connected());
    EXPECT_EQ(downs.load(), 1);
    // The drop is shown down at once, and the waits after it follow the back-off table of a
    // 0.5 s interval.
    const auto waits = d.waits();
    const std::size_t first_fail = first_failed_wait(waits);
    ASSERT_LE(first_fail + 6, waits.size());
    const std::vector<double> expected = {1.0, 2.0, 4.0, 8.0, 10.0, 10.0};
    EXPECT_EQ(std::vector<double>(waits.begin() + static_cast<std::ptrdiff_t>(first_fail),
                                  waits.begin() + static_cast<std::ptrdiff_t>(first_fail + 6)),
              expected);
}

TEST(ABDriver, StopPollingCutsALongBackOffShortAndASubscriberMayStopTheLoop) {
    CipSimulator sim;
    sim.set_dint("A", 1);
    {
        TestABDriver d;
        d.real_waits = true;
        ASSERT_TRUE(d.connect(Json{{"host", host_of(sim)}}));
        d.start_polling({"A"}, 10000);
        ASSERT_TRUE(wait_until([&] { return d.cycles() >= 1; }));
        const auto started = std::chrono::steady_clock::now();
        d.stop_polling();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "not the 10 s wait";
        EXPECT_FALSE(d.poll_thread_alive());
        EXPECT_EQ(d.last_error(), "");
    }
    TestABDriver d;
    std::atomic<int> calls{0};
    d.subscribe("A", [&](const Json&) {
        ++calls;
        d.stop_polling();
    });
    ASSERT_TRUE(d.connect(Json{{"host", host_of(sim)}}));
    d.start_polling({"A"}, 250);
    ASSERT_TRUE(wait_until([&] { return !d.poll_thread_alive(); }));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(d.last_error(), "") << "no wait on itself, no stop record";
}

TEST(ABDriver, APollThreadThatOutlivesTheStopWaitIsRecordedAndNeverTakesTheNextStart) {
    CipSimulator sim;
    sim.set_dint("A", 1);
    TestABDriver d;
    d.stop_wait_s = 1.0;
    std::mutex m;
    std::condition_variable cv;
    bool blocked = false, release = false;
    std::atomic<int> deliveries{0};
    d.subscribe("A", [&](const Json&) {
        ++deliveries;
        std::unique_lock lock(m);
        if (blocked) return;
        blocked = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    ASSERT_TRUE(d.connect(Json{{"host", host_of(sim)}}));
    d.start_polling({"A"}, 250);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return blocked; }));
    }
    d.stop_polling();
    EXPECT_EQ(d.last_error(), "stop_polling: poll thread still running after 1s -- disconnect() is closing the socket out "
                              "from under it anyway; a following reconnect may briefly overlap with its last in-flight "
                              "request");
    EXPECT_FALSE(d.poll_thread_alive()) << "the handle is let go";
    // A new start while the old thread still hangs; released, the old one ends at its next check.
    d.start_polling({"A"}, 250);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    const int before = deliveries.load();
    ASSERT_TRUE(wait_until([&] { return deliveries.load() >= before + 3; })) << "the new loop polls";
    d.stop_polling();
    EXPECT_FALSE(d.poll_thread_alive());
}

TEST(ABDriver, InterruptedIoEndsAnInitialReadOfASilentControllerAtOnce) {
    CipSimulator sim;
    const auto names = dints(sim, 120);
    ABDriver d;
    ASSERT_TRUE(d.connect(Json{{"host", host_of(sim)}}));
    sim.set_silent(true);
    const std::size_t asked = sim.requests().size();
    std::atomic<bool> done{false};
    Json got;
    std::thread reader([&] {
        got = d.read_tags(names);
        done = true;
    });
    ASSERT_TRUE(wait_until([&] { return sim.requests().size() > asked; }));
    const auto started = std::chrono::steady_clock::now();
    d.interrupt_io();
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500)) << "not the 2 s time-out";
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(sim.requests().size(), asked + 1) << "nothing more is asked once interrupted";
    d.disconnect();
}

TEST(ABDriver, RawBytesBecomeTextUpToTheFirstNul) {
    const auto bytes = [](std::vector<std::uint8_t> b) { return Json::binary(std::move(b)); };
    const std::vector<std::pair<Json, Json>> cases = {
        {bytes({0x4F, 0x4B, 0x00, 0x00}), Json("OK")},
        {bytes({0x4F, 0x4B}), Json("OK")},
        {bytes({}), Json("")},
        {bytes({0x41, 0xFF, 0x42, 0xE2, 0x82}), Json("A\xEF\xBF\xBD" "B\xEF\xBF\xBD")},
        {bytes({0xC3, 0xA9, 0x00, 0x41}), Json("\xC3\xA9")},
        {Json(12), Json(12)},
        {Json("text"), Json("text")},
        {Json(), Json()},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ABDriver::_decode_value(in), out) << in.dump();
}

TEST(ABDriver, ConnectionStatusesAreTheLinksNotTheTags) {
    EXPECT_TRUE(is_connection_status("Connection failure"));
    EXPECT_TRUE(is_connection_status("Connection lost"));
    EXPECT_TRUE(is_connection_status("Connection failure (extended status 0x0312)"));
    EXPECT_FALSE(is_connection_status("Connection failures"));
    EXPECT_FALSE(is_connection_status("Path segment error"));
    EXPECT_TRUE(_is_connection_error(velquor::protocols::CipConnectionError("reset")));
    EXPECT_FALSE(_is_connection_error(velquor::protocols::CipError("unsupported CIP data type 0xDA")));
}

TEST(ABDriver, DataExchangeDeviceReadsOncePollsAndWritesThroughTheDeviceManager) {
    CipSimulator sim;
    sim.expected_route = {0x01, 0x01};
    sim.set_dint("Count", 41);
    sim.set_real("Level", 2.5f);
    ASSERT_TRUE(DriverRegistry::global().contains("ab_plc"));
    DeviceIOManager io;
    io.configure(Json::array({Json{{"device_id", "ab1"},
                                   {"name", "Line PLC"},
                                   {"protocol", "ab_plc"},
                                   {"poll_interval_ms", 100},
                                   {"connection", Json{{"host", host_of(sim)}, {"slot", 1}}}}}));
    const auto [ok, message] = io.connect_one("ab1");
    ASSERT_TRUE(ok) << message;
    ASSERT_TRUE(std::dynamic_pointer_cast<ABDriver>(io.driver("ab1")));
    EXPECT_EQ(io.initial_read("ab1", {"Count", "Level"}), (Json{{"Count", 41}, {"Level", 2.5}}));
    std::mutex m;
    std::map<std::string, Json> seen;
    io.subscribe_and_poll("ab1", {{"PartCount", "Count"}, {"TankLevel", "Level"}},
                          [&](const std::string& name, const Json& v) {
                              std::lock_guard lock(m);
                              seen[name] = v;
                          },
                          100);
    io.write_tag("ab1", "Count", Json(42));
    EXPECT_EQ(sim.dint_value("Count"), 42);
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return seen["PartCount"] == Json(42) && seen["TankLevel"] == Json(2.5);
    }));
    EXPECT_TRUE(io.is_actually_connected("ab1"));
    EXPECT_TRUE(io.diagnostics("ab1")["poll_thread_alive"].get<bool>());
    io.disconnect_one("ab1");
    EXPECT_FALSE(io.is_connected("ab1"));
}

}  // namespace velquor::test
