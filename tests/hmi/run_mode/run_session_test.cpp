// Run mode entered and left again and again: each session starts from nothing and leaves nothing
// behind (no timer, thread or socket of an earlier session), and the tenth works as the first.
#include <QAction>
#include <QLabel>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "comms/drivers/modbus_driver.h"
#include "hmi/main_window/main_window.h"
#include "hmi/run_mode/run_mode_test_support.h"
#include "session/tags/tag_io_test_support.h"
#include "peers/modbus_peer.h"
#include "support/test_log.h"

namespace velquor::logic {
// Whether the build has the machine-code tier; asking loads its module (the engine's header
// cannot be read beside Qt's keywords).
bool native_built() noexcept;
}  // namespace velquor::logic

namespace velquor::test {
namespace {

std::size_t entries_of(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

struct Resources {
    std::size_t threads = 0;
    std::size_t descriptors = 0;
    int active_timers = 0;
    bool operator==(const Resources&) const = default;
};

std::string text_of(const Resources& r) {
    return std::to_string(r.threads) + " threads, " + std::to_string(r.descriptors) + " descriptors, " +
           std::to_string(r.active_timers) + " active timers";
}

struct RunSessionLifetime : RunWindow {
    void SetUp() override {
        RunWindow::SetUp();
        make_window();
        use_fake_prompter();
        w->show();
    }
    Resources resources() const {
        Resources r;
        r.threads = entries_of("/proc/self/task");
        r.descriptors = entries_of("/proc/self/fd");
        for (const QTimer* t : w->findChildren<QTimer*>())
            if (t->isActive()) ++r.active_timers;
        return r;
    }
    Json cached(const std::string& name) const {
        const auto it = w->_tag_value_cache.find(name);
        return it == w->_tag_value_cache.end() ? Json() : it->second;
    }
};

TEST_F(RunSessionLifetime, TenSessionsWithAModbusPlcAndTheSoftPlcLeaveNothingBehind) {
    PymodbusTcpPeer peer;
    // Level is the PLC's input register 30006; Main adds one to it into an internal tag and counts
    // its scans; Cmd is written by the operator into holding register 40003.
    w->_project.tags = Json::array({tag("Level", "INT", {{"plc_address", "IR:30006"}}),
                                    tag("Cmd", "INT", {{"plc_address", "HR:40003"}}),
                                    tag("Seen", "INT", {{"internal", true}}), tag("Scans", "DINT", {{"internal", true}})});
    w->_project.logic_routines = Json::array({Json{
        {"routine_id", 1},
        {"name", "Main"},
        {"enabled", true},
        {"is_main", true},
        {"source", "VAR_INPUT L : INT; C : DINT; END_VAR VAR_OUTPUT S : INT; N : DINT; END_VAR\n"
                   "S := L + 1;\nN := C + 1;"},
        {"var_bindings", Json{{"L", "Level"}, {"S", "Seen"}, {"C", "Scans"}, {"N", "Scans"}}}}});
    place(*w, 10, 10)->tag_name = "Level";
    w->_project.plc_connection =
        Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}};
    // Process-wide, not the session's: the error log, opened once, the machine-code module, and Qt's shared pool, whose idle
    // threads would otherwise linger for half a minute after a job of any session (or of whatever
    // ran in this process before).
    LogCapture::file();
    (void)logic::native_built();
    QThreadPool::globalInstance()->setExpiryTimeout(0);
    QThreadPool::globalInstance()->waitForDone();
    // A new window's first moments have threads of their own that end by themselves: Edit mode is
    // what is left once they have (the same for half a second).
    Resources edit_mode = resources();
    (void)QTest::qWaitFor(
        [&] {
            QTest::qWait(500);
            const Resources now = resources();
            const bool settled = now == edit_mode;
            edit_mode = now;
            return settled;
        },
        10000);

    for (int session = 1; session <= 10; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        const int level = 500 + session;
        peer.set("ir", 5, level);
        LogCapture log;
        w->_shell.act_edit->setChecked(true);
        ASSERT_TRUE(w->run_mode_active());
        ASSERT_TRUE(w->_run);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->_shell.lbl_comms->text() == QString::fromUtf8("\u25CF Connected"); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_run->logic_startup_pending; }, 10000));
        // This session's value, read from the PLC and passed through the scan.
        ASSERT_TRUE(QTest::qWaitFor([&] { return cached("Seen") == Json(level + 1); }, 5000))
            << "Seen is " << cached("Seen").dump();
        const Json scans = cached("Scans");
        ASSERT_TRUE(scans.is_number_integer());
        ASSERT_TRUE(QTest::qWaitFor([&] { return cached("Scans").get<long long>() >= scans.get<long long>() + 3; }, 5000))
            << "the scan keeps running";

        w->_on_widget_write("Cmd", Json(100 + session));
        ModbusDriver check;
        ASSERT_TRUE(check.connect(Json{{"host", "127.0.0.1"}, {"port", peer.port()}}));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return check.read_tag("HR:40003") == std::optional<Json>(Json(100 + session)); }, 3000));
        check.disconnect();

        w->_shell.act_edit->setChecked(false);
        ASSERT_FALSE(w->run_mode_active());
        EXPECT_FALSE(w->_run) << "leaving Run mode ends the session";
        // Threads end and sockets close as the session goes; a moment for the joins to finish.
        (void)QTest::qWaitFor(
            [&] { return resources() == edit_mode && w->findChildren<RunSession*>().empty(); }, 5000);
        EXPECT_EQ(text_of(resources()), text_of(edit_mode)) << "what Edit mode had before the first session";
        EXPECT_TRUE(w->findChildren<RunSession*>().empty()) << "the session object itself is gone";

        // One connect and one STARTUP pass per session, and nothing logged as an error.
        EXPECT_EQ(log.count("velquor.comms", "INFO", "connect() returned ok=True"), 1);
        EXPECT_EQ(log.count("velquor.comms", "ERROR", ""), 0);
        EXPECT_EQ(log.count("velquor.logic", "ERROR", ""), 0);
    }
}

}  // namespace
}  // namespace velquor::test
