// The window's logic scan tick: the STARTUP gate, the one-shot system routines and their log
// lines, the engine's tag read and the live tag snapshot.
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>

#include "comms/comms_test_support.h"
#include "logic/logic_test_support.h"
#include "../main_window/main_window_test_support.h"
#include "support/test_log.h"
#include "session/tags/tag_io_test_support.h"

namespace velquor::test {
namespace {

using logic::testing::routine;

// Every test starts from one window with a loaded engine, a hand-driven clock and both one-shot
// flags pending, then calls _scan methods directly instead of waiting for a timer. Results are
// read from _tag_value_cache: TP appears when STARTUP has run, TM when Main has scanned, TS when
// SHUTDOWN has run. Some tests call SetUp again in their body to get a new window with unused
// flags.
struct LogicTick : IsolatedSettings {
    LogCapture log;
    std::unique_ptr<MainWindow> w;
    double now = 100.0;

    void SetUp() override {
        IsolatedSettings::SetUp();
        LogCapture::file();
        log = LogCapture();
        w = std::make_unique<MainWindow>();
        // The lambda reads the member at each call, so assigning now moves the window's clock at
        // once and no test has to sleep.
        w->_scan.monotonic_clock = [this] { return now; };
        w->_project.tags = Json::array({tag("TP", "INT", {{"internal", true}}), tag("TM", "INT", {{"internal", true}}),
                                          tag("TS", "INT", {{"internal", true}})});
        // Start writes 9 and Stop writes 4, so either value can only come from its own routine.
        // Main adds 1 per scan, so TM doubles as a count of the scans since loading.
        w->_project.logic_routines = Json::array(
            {routine("Start", "VAR_OUTPUT P : INT := 9; END_VAR", false, Json{{"P", "TP"}}, "startup"),
             routine("Stop", "VAR_OUTPUT S : INT := 4; END_VAR", false, Json{{"S", "TS"}}, "shutdown"),
             routine("Main", "VAR_OUTPUT M : INT; END_VAR M := M + 1;", true, Json{{"M", "TM"}})});
        w->_scan.engine = std::make_unique<logic::LogicEngine>();
        ASSERT_TRUE(w->_scan.engine->load(w->_project.logic_routines, Json::array()).empty());
        w->_mode.begin_session();
        w->_run->logic_startup_pending = true;
        w->_run->logic_shutdown_pending = true;
        // With now at 100 the deadline is 115. The table in the first test uses exactly that value
        // to show that reaching the deadline is enough.
        w->_run->logic_startup_deadline = now + 15.0;
    }
    // Only the presence of the cache entry is tested. A test that wants to see whether a further
    // scan runs erases TM first and then asks again.
    bool scanned() const { return w->_tag_value_cache.count("TM") > 0; }
    bool started() const { return w->_tag_value_cache.count("TP") > 0; }
};

// Each row sets up one reason to wait, ticks once and checks the flag, STARTUP's tag and Main's
// tag together: a held STARTUP must hold the scan as well.
TEST_F(LogicTick, StartupWaitsForTheDevicesAndInitialReadsThenRunsBeforeTheFirstScan) {
    struct Case {
        const char* what;
        bool connecting;
        double clock;
        bool device_read;
        int plc_read;  // 0 none, 1 the main driver's, 2 a replaced driver's
        bool waits;
    };
    // The deadline bounds only the wait for connecting devices: 115 ends it in the second row. In
    // the third row the clock is at 200, well past the deadline, and a running initial read still
    // holds STARTUP back.
    const Case cases[] = {
        {"devices connecting, before the deadline", true, 100.0, false, 0, true},
        {"devices connecting, deadline passed", true, 115.0, false, 0, false},
        {"device initial reads running", false, 200.0, true, 0, true},
        {"main PLC initial read of the main driver", false, 100.0, false, 1, true},
        {"initial read of a replaced driver", false, 100.0, false, 2, false},
        {"nothing pending", false, 100.0, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each row, so that a cleared flag or a cached tag from the row before
        // cannot decide this one.
        SetUp();
        auto main_driver = std::make_shared<FakeDriver>();
        w->_conn.driver = c.plc_read ? main_driver : nullptr;
        // Case 2 takes a second FakeDriver, so the pending read belongs to a different object than
        // _conn.driver. Such a read must not hold STARTUP, because the driver in use is not the
        // one being read.
        w->_conn.plc_initial_read_driver = c.plc_read == 1 ? main_driver : c.plc_read == 2 ? std::make_shared<FakeDriver>() : nullptr;
        w->_conn.device_connect_all_in_progress = c.connecting;
        w->_conn.device_initial_read_in_progress = c.device_read;
        now = c.clock;
        w->_scan.on_tick();
        EXPECT_EQ(w->_run->logic_startup_pending, c.waits);
        EXPECT_EQ(started(), !c.waits);
        // No Main scan runs before STARTUP is decided; the first one runs in the same tick.
        EXPECT_EQ(scanned(), !c.waits);
        if (!c.waits) {
            // One scan exactly: the tick that ran STARTUP went on to Main, and did so once.
            EXPECT_EQ(w->_tag_value_cache.at("TM"), Json(1));
        }
        w->_conn.driver.reset();
        w->_conn.plc_initial_read_driver.reset();
    }
}

// Erasing TP between the ticks makes a second STARTUP visible, as it would put the entry back. TM
// reaching 2 shows that the second tick did scan, so TP is not missing merely because nothing ran.
TEST_F(LogicTick, StartupRunsOncePerRunPeriodAndLogsItsWrites) {
    w->_scan.on_tick();
    w->_tag_value_cache.erase("TP");
    w->_scan.on_tick();
    EXPECT_EQ(w->_tag_value_cache.count("TP"), 0u);
    EXPECT_EQ(w->_tag_value_cache.at("TM"), Json(2));
    EXPECT_EQ(log.count("velquor.logic", "INFO", "STARTUP routine ran: wrote TP=9 (internal)"), 1);
}

TEST_F(LogicTick, AThrowingTagCallableEndsTheTickLogsOnceAndTheNextTickScansAgain) {
    w->_scan.on_tick();  // STARTUP and the first scan
    int calls = 0;
    // The hook is reached from the internal tag write inside the scan, so the exception starts
    // deep in the tick. It must end there, since on_tick may not let it out to its caller.
    w->_tag_io.note_internal_write_hook = [&calls](const std::string&) {
        ++calls;
        throw std::runtime_error("retention store gone");
    };
    EXPECT_NO_THROW(w->_scan.on_tick());
    EXPECT_NO_THROW(w->_scan.on_tick());
    EXPECT_GE(calls, 2);  // the second tick scanned again
    // Two ticks failed with the same text, and only the first is logged.
    EXPECT_EQ(log.count("velquor.logic", "ERROR", "Logic scan ended by an error: retention store gone"), 1);
    w->_tag_io.note_internal_write_hook = nullptr;
    w->_scan.on_tick();
    // M went on counting through the failures: 1 in the first tick, 2 and 3 in the two that threw,
    // 4 now. A failed write does not set the routine's variables back.
    EXPECT_EQ(w->_tag_value_cache.at("TM"), Json(4));
}

TEST_F(LogicTick, WithoutAStartupRoutineTheScanStartsAndSaysSo) {
    // This load replaces the fixture's routines, so STARTUP is still pending but has no routine to
    // run. The tick must settle the flag, log the reason and scan Main all the same.
    w->_scan.engine->load(Json::array({routine("Main", "VAR_OUTPUT M : INT; END_VAR M := 5;", true, Json{{"M", "TM"}})}),
                           Json::array());
    w->_scan.on_tick();
    EXPECT_EQ(w->_tag_value_cache.at("TM"), Json(5));
    EXPECT_EQ(log.count("velquor.logic", "INFO", "STARTUP routine not run: disabled or failed to compile"), 1);
}

TEST_F(LogicTick, HaltedOrSwitchedOffEngineRunsNothing) {
    // The halt and the engine switch are tried one after the other, each with STARTUP still
    // pending, so that each is shown to stop the tick by itself.
    w->_run->power_action_halted = true;
    w->_scan.on_tick();
    EXPECT_FALSE(started());
    EXPECT_FALSE(scanned());

    w->_run->power_action_halted = false;
    w->_project.logic_engine_enabled = false;
    w->_scan.on_tick();
    EXPECT_FALSE(scanned());
    EXPECT_TRUE(w->_run->logic_startup_pending) << "decided only once the engine runs";
    // SHUTDOWN is not run for a switched-off engine either, but the period still ends.
    w->_scan.run_shutdown_routine();
    // Stop is still loaded in the engine, so the missing TS comes from the switch and not from a
    // missing routine.
    EXPECT_EQ(w->_tag_value_cache.count("TS"), 0u);
    EXPECT_FALSE(w->_run->logic_shutdown_pending);
    EXPECT_FALSE(w->_run->logic_startup_pending);
}

TEST_F(LogicTick, ShutdownRunsOnlyOnceAndEndsAPendingStartup) {
    // No tick has run yet, so STARTUP is still pending here. Ending the period must clear that
    // flag too, or a later tick could run STARTUP after SHUTDOWN.
    w->_scan.run_shutdown_routine();
    w->_tag_value_cache.erase("TS");
    w->_scan.run_shutdown_routine();
    EXPECT_EQ(w->_tag_value_cache.count("TS"), 0u);
    EXPECT_FALSE(w->_run->logic_startup_pending);
    EXPECT_EQ(log.count("velquor.logic", "INFO", "SHUTDOWN routine ran: wrote TS=4 (internal)"), 1);
    // A power action halts the scan but not SHUTDOWN.
    SetUp();
    // The second SetUp was needed because the calls above used up the pending SHUTDOWN.
    w->_run->power_action_halted = true;
    w->_scan.run_shutdown_routine();
    EXPECT_EQ(w->_tag_value_cache.at("TS"), Json(4));
}

// SHUTDOWN sets the safe state: however the session ends (Run mode left, the window closed, a
// signal), a tick the timer still delivers after it must not run Main and undo it.
TEST_F(LogicTick, NoScanFollowsShutdown) {
    // With STARTUP marked as done, the first tick goes straight to Main.
    w->_run->logic_startup_pending = false;
    w->_scan.on_tick();
    ASSERT_TRUE(scanned());
    w->_scan.run_shutdown_routine();
    ASSERT_EQ(w->_tag_value_cache.at("TS"), Json(4));
    // Removing the entry lets scanned() report only what happens after SHUTDOWN.
    w->_tag_value_cache.erase("TM");
    w->_scan.on_tick();
    w->_scan.on_tick();
    EXPECT_FALSE(scanned()) << "Main ran after SHUTDOWN";
}

TEST_F(LogicTick, StartupFaultsAreLoggedAsErrors) {
    w->_scan.engine->load(Json::array({routine("Start", "VAR_INPUT d : INT; END_VAR VAR x : REAL; END_VAR\nx := 1 / d;",
                                                false, Json{{"d", "TP"}}, "startup")}),
                           Json::array());
    // The input d reads TP, so 1 / d divides by zero. The result goes to x, which has no binding,
    // and therefore the routine writes no tag.
    w->_set_cached_tag_value("TP", 0);
    w->_scan.on_tick();
    // A fault does not replace the usual line: the INFO record of the writes and the ERROR line
    // both appear.
    EXPECT_EQ(log.count("velquor.logic", "INFO", "STARTUP routine ran: wrote no bound tags"), 1);
    EXPECT_EQ(log.count("velquor.logic", "ERROR", "STARTUP routine: "), 1);
}

TEST_F(LogicTick, AScanFaultIsLoggedOncePerTextWithItsRoutineAndLineAndTheRecoveryOnce) {
    // Main calls Sub, which divides by the bound TP: zero faults every scan, 2 does not.
    w->_scan.engine->load(
        Json::array({routine("Sub", "VAR_INPUT d : INT; END_VAR VAR x : INT; END_VAR\nx := 10 / d;", false, Json{{"d", "TP"}}),
                     routine("Main", "VAR a : INT; END_VAR\na := 1;\nCALL Sub;\na := a / (a - 1);", true)}),
        Json::array());
    w->_run->logic_startup_pending = false;
    w->_set_cached_tag_value("TP", 0);
    for (int i = 0; i < 5; ++i) w->_scan.on_tick();
    EXPECT_EQ(log.count("velquor.logic", "ERROR", "Logic scan fault: [Sub] line 2: Division by zero"), 1);
    EXPECT_EQ(log.count("velquor.logic", "ERROR", "Logic scan fault: [Main] line 4: Division by zero"), 1);
    EXPECT_EQ(log.count("velquor.logic", "ERROR", "Logic scan fault"), 2);

    // Main's own fault stays; Sub's goes away: no recovery while a fault remains.
    w->_set_cached_tag_value("TP", 2);
    // Sub now computes 10 / 2 without a fault, while Main still divides by zero.
    w->_scan.on_tick();
    EXPECT_EQ(log.count("velquor.logic", "INFO", "Logic scan recovered"), 0);

    // The new Main reads TP, which is still 2, so its first scan is clean. Three clean scans must
    // give one recovery line, not three.
    w->_scan.engine->load(
        Json::array({routine("Main", "VAR_INPUT d : INT; END_VAR VAR x : INT; END_VAR\nx := 10 / d;", true, Json{{"d", "TP"}})}),
        Json::array());
    for (int i = 0; i < 3; ++i) w->_scan.on_tick();
    EXPECT_EQ(log.count("velquor.logic", "INFO", "Logic scan recovered: a scan of Main ran without faults"), 1);

    // After the recovery the same fault is news again.
    w->_set_cached_tag_value("TP", 0);
    w->_scan.on_tick();
    w->_scan.on_tick();
    EXPECT_EQ(log.count("velquor.logic", "ERROR", "Logic scan fault: [Main] line 2: Division by zero"), 1);
}

// A Main that faults on every other scan: each fault is news again after the clean scan between,
// and each clean scan a recovery. The log takes at most its cap of lines in the minute, says once
// that it holds the rest, and the start-up lines stay in the file.
TEST_F(LogicTick, FaultsAlternatingWithCleanScansStayUnderTheMinutesCap) {
    // n is 1 on the first scan, which is clean, and 2 on the second, where the division by z,
    // still 0, faults. Faults and clean scans keep taking turns from there.
    w->_scan.engine->load(
        Json::array({routine("Main", "VAR n : INT; z : INT; END_VAR\nn := n + 1;\nIF n MOD 2 = 0 THEN n := n / z; END_IF;", true)}),
        Json::array());
    w->_run->logic_startup_pending = false;
    // The clock stays at 100 throughout, so all 2000 scans fall within the same minute.
    for (int i = 0; i < 2000; ++i) w->_scan.on_tick();
    const int faults = log.count("velquor.logic", "ERROR", "Logic scan fault: [Main] line 3: Division by zero");
    const int recoveries = log.count("velquor.logic", "INFO", "Logic scan recovered");
    EXPECT_GT(faults, 10);
    EXPECT_GT(recoveries, 10);
    // Faults and recoveries share one cap, hence the sum.
    EXPECT_LE(static_cast<std::size_t>(faults + recoveries), LogicScan::MAX_FAULT_LOG_LINES_PER_MINUTE);
    EXPECT_EQ(log.count("velquor.logic", "ERROR", "lines in a minute; further ones are held until the minute has passed"), 1);
    // The whole file is read because the marker line is not among the lines this test causes.
    std::ifstream in(test::LogCapture::file());
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(whole.find("=== tests starting ==="), std::string::npos);

    // A minute on, lines are written again, the first saying how many were held.
    w->_run->logic_fault_log_times.assign(w->_run->logic_fault_log_times.size(), -1000.0);
    for (int i = 0; i < 2; ++i) w->_scan.on_tick();
    EXPECT_EQ(log.count("velquor.logic", "ERROR", "lines were held"), 1);
    // Two scans bring one fault and one recovery, whichever comes first, so the total grows by
    // exactly two.
    EXPECT_EQ(log.count("velquor.logic", "ERROR", "Logic scan fault: [Main] line 3: Division by zero") +
                  log.count("velquor.logic", "INFO", "Logic scan recovered"),
              faults + recoveries + 2);
}

// The record gives the name, the value and the destination. The value has a fixed spelling: True
// and False with capitals, a whole REAL with its .0, and strings in single quotes.
TEST_F(LogicTick, WriteRecordsNameTheirDestination) {
    w->_project.tags = Json::array({tag("Run", "BOOL"), tag("Mode", "INT", {{"internal", true}}),
                                      tag("Valve", "BOOL", {{"device_id", "dev9"}}), tag("Word", "INT", {{"internal", true}}),
                                      bit("Word_b1", "Word", 1), tag("Ratio", "REAL", {{"internal", true}}),
                                      tag("Name", "STRING", {{"internal", true}})});
    // The window has to be told about the replaced list, or Word_b1 would not be known as a bit of
    // Word.
    w->_on_tag_list_changed();
    w->_set_cached_tag_value("Word", 0);
    EXPECT_EQ(w->_scan.system_routine_write_record("Run", true), "Run=True (DROPPED: main PLC not connected)");
    w->_conn.driver = std::make_shared<FakeDriver>();
    EXPECT_EQ(w->_scan.system_routine_write_record("Run", false), "Run=False (main PLC)");
    EXPECT_EQ(w->_scan.system_routine_write_record("Mode", 2), "Mode=2 (internal)");
    // The main driver set above does not help here: Valve belongs to dev9, and only that device's
    // connection counts.
    EXPECT_EQ(w->_scan.system_routine_write_record("Valve", true), "Valve=True (DROPPED: device dev9 not connected)");
    // A bit tag is listed under its own name but goes where its word goes.
    EXPECT_EQ(w->_scan.system_routine_write_record("Word_b1", true), "Word_b1=True (internal)");
    EXPECT_EQ(w->_scan.system_routine_write_record("Ratio", 12.0), "Ratio=12.0 (internal)");
    EXPECT_EQ(w->_scan.system_routine_write_record("Name", "abc"), "Name='abc' (internal)");
    w->_conn.driver.reset();
}

TEST_F(LogicTick, ReadAndLiveSnapshotAnswerFromTheCache) {
    w->_set_cached_tag_value("TM", 3);
    EXPECT_EQ(w->_scan.read_tag("TM"), Json(3));
    EXPECT_TRUE(w->_scan.read_tag("Nothing").is_null());

    // These routines are never loaded into the engine, so the snapshot must come from the
    // project's bindings. Both bind X, to TM holding 3 and TP holding 8, and Y is bound to a tag
    // without a cached value.
    w->_project.logic_routines = Json::array({routine("A", "", false, Json{{"X", "TM"}, {"Y", "Unseen"}}),
                                      routine("B", "", false, Json{{"X", "TP"}})});
    w->_set_cached_tag_value("TP", 8);
    const Json snap = w->_scan.live_tag_snapshot();
    EXPECT_EQ(snap.at("X"), Json(8)) << "the later routine's tag wins";
    ASSERT_TRUE(snap.contains("Y"));
    EXPECT_TRUE(snap.at("Y").is_null());
    EXPECT_EQ(snap.dump(), R"({"X":8,"Y":null})") << "a repeated path keeps its first place";

    w->_project.logic_engine_enabled = false;
    // With the engine off, the current snapshot falls back to the live one, with zero scan time
    // and no errors.
    const auto [s, ms, errors] = w->_scan.current_snapshot();
    EXPECT_EQ(s, snap);
    EXPECT_EQ(ms, 0.0);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace velquor::test
