// Start values, Internal tags and retention across Run sessions, and where the side files live.
#include <QAction>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <iterator>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../main_window/main_window_test_support.h"
#include "comms/drivers/soft_plc_driver.h"
#include "comms/soft_plc_retention_db.h"
#include "session/data/run_side_files.h"
#include "support/test_log.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;

// Drives a real MainWindow through Run sessions by checking and unchecking its edit action, then
// looks at the tag value cache, the driver and the store files in a temporary folder. The fixture
// can replace the window while keeping the project path, which stands in for a program restart:
// what comes back then has come from disk. Its prompter answers no to every question and collects
// box titles, so tests can compare warnings without a modal box blocking them. Order matters
// throughout: stores are read on Run entry and written on a flush or on leaving, so files and
// project data are prepared before the action is checked.
struct Prompts : RunPrompter {
    std::vector<std::string> warnings;
    std::optional<LoginResult> login(const Json&) override { return std::nullopt; }
    bool retry_login() override { return false; }
    // Called from inside warning(), so a test can look at the window's state at the moment a real
    // box would be open.
    std::function<void()> on_warning;
    void warning(const std::string& title, const std::string&) override {
        warnings.push_back(title);
        if (on_warning) on_warning();
    }
    void critical(const std::string& title, const std::string&) override { warnings.push_back(title); }
    bool confirm(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> power_menu(const std::vector<std::string>&, int, int) override { return std::nullopt; }
    void information(const std::string& title, const std::string&) override { warnings.push_back(title); }
    std::optional<ConnectionRequest> connection_settings(const ConnectionDialogArgs&) override { return std::nullopt; }
};

// A path whose folder cannot be created: it lies below a regular file.
fs::path below_a_file(const fs::path& dir) {
    // The temporary stream closes at the end of this statement, so the file is on disk before a
    // path below it is handed out.
    std::ofstream(dir / "plain_file") << "x";
    return dir / "plain_file" / "sub";
}

TEST(RunSideFiles, BesideTheProjectOrInTheFallbackWithAPathHash) {
    TempDir dir;
    const fs::path fallback = dir.path() / "fallback";
    // Without a project path, absent or empty, there is no side file: the result is an empty
    // string, and asking must not create the fallback folder.
    EXPECT_EQ(run_side_file_path(std::nullopt, "_internal_retain.db", fallback), "");
    EXPECT_EQ(run_side_file_path(std::string(), "_internal_retain.db", fallback), "");
    EXPECT_FALSE(fs::exists(fallback));

    // Only the last extension is dropped, so plant.old.hmi becomes plant.old_combo_items.db and
    // the inner dot stays.
    EXPECT_EQ(run_side_file_path((dir.path() / "plant.old.hmi").string(), "_combo_items.db", fallback),
              (dir.path() / "plant.old_combo_items.db").string());

    const fs::path locked = below_a_file(dir.path());
    const std::string a = run_side_file_path((locked / "a" / "plant.hmi").string(), "_soft_plc_retain.db", fallback);
    const std::string b = run_side_file_path((locked / "b" / "plant.hmi").string(), "_soft_plc_retain.db", fallback);
    EXPECT_EQ(fs::path(a).parent_path(), fallback);
    // rfind with position 0 can match only at the very start, so a result of 0 means the name
    // begins with the prefix.
    EXPECT_EQ(fs::path(a).filename().string().rfind("plant_", 0), 0u);
    EXPECT_NE(a, b) << "two projects with one file name keep apart";
    // The name must be the same on each call for one project, or values kept in the fallback
    // folder could not be found again.
    EXPECT_EQ(a, run_side_file_path((locked / "a" / "plant.hmi").string(), "_soft_plc_retain.db", fallback));
    // Only the length counts here: 12345678 holds the place of the eight hash characters between
    // the file stem and the suffix.
    EXPECT_EQ(fs::path(a).filename().string().size(), std::string("plant_12345678_soft_plc_retain.db").size());
}

// Owns the window and the project path that decides where its stores go. The prompts pointer is
// borrowed from the window's prompter, so it changes with each make_window() and is invalid once
// the window is gone.
struct Retention : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    Prompts* prompts = nullptr;
    fs::path project;

    void SetUp() override {
        IsolatedSettings::SetUp();
        project = dir.path() / "line.hmi";
        make_window();
    }
    void make_window() {
        // The assignment below builds the new window before it destroys the old one, so the old
        // session has to end first, saving its values on the way.
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        w = std::make_unique<MainWindow>();
        auto p = std::make_unique<Prompts>();
        prompts = p.get();
        w->_mode.prompter = std::move(p);
        w->_data.side_file_fallback_dir = dir.path() / "fallback";
        // No project file is written; the path alone gives the side files their folder and their
        // stem "line".
        w->set_current_file(project.string());
        // The three tags cover the cases: Count leaves retentive out, Scratch turns it off, and
        // Text has no start value.
        w->_project.tags = Json::array(
            {Json{{"name", "Count"}, {"data_type", "INT"}, {"internal", true}, {"initial_value", "5"}},
             Json{{"name", "Scratch"}, {"data_type", "REAL"}, {"internal", true}, {"retentive", false}, {"initial_value", "1.5"}},
             Json{{"name", "Text"}, {"data_type", "STRING"}, {"internal", true}}});
    }
    void TearDown() override {
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        QTest::qWait(20);
        w.reset();
        // The store is reached through free functions and not through the window, so it is closed
        // separately, before the base class tears down the test's surroundings.
        soft_plc_retention_db::close_database();
        IsolatedSettings::TearDown();
    }
    Json cached(const std::string& n) const { return w->_tag_value_cache.at(n); }
};

// Leaving out the retentive flag means retentive: Count returns as 42, while Scratch drops the
// written 9.0 and starts at 1.5 again.
TEST_F(Retention, InternalValuesSurviveARestartAndOnlyRetentiveOnes) {
    w->_shell.act_edit->setChecked(true);
    EXPECT_EQ(cached("Count"), 5);
    EXPECT_EQ(cached("Scratch"), 1.5);
    EXPECT_EQ(cached("Text"), "");
    w->_tag_io.router->logic_write_tag("Count", 42);
    w->_tag_io.router->logic_write_tag("Scratch", 9.0);
    // A write only marks the name and starts the timer; the store is written at the flush. Scratch
    // is not marked because it is not retentive.
    EXPECT_TRUE(w->_retained.internal_flush_timer->isActive());
    EXPECT_EQ(w->_retained.internal_dirty, Json::array({"Count"}));
    // Leaving Run mode flushes at once instead of waiting for the timer.
    w->_shell.act_edit->setChecked(false);
    EXPECT_TRUE(w->_retained.internal_dirty.empty());
    EXPECT_TRUE(fs::exists(dir.path() / "line_internal_retain.db"));

    make_window();  // a new program start: nothing cached
    w->_shell.act_edit->setChecked(true);
    EXPECT_EQ(cached("Count"), 42);
    EXPECT_EQ(cached("Scratch"), 1.5);
}

TEST_F(Retention, AFailedSaveKeepsTheNamesForTheNextFlush) {
    // The project's folder and, further down, the fallback are both made impossible to create, so
    // the save has nowhere to go.
    project = below_a_file(dir.path()) / "line.hmi";
    make_window();
    // below_a_file() writes its plain file straight into the given folder and does not create that
    // folder.
    fs::create_directories(dir.path() / "second");
    // This has to follow make_window(), which points the fallback at a usable folder.
    w->_data.side_file_fallback_dir = below_a_file(dir.path() / "second") / "nowhere";
    w->_shell.act_edit->setChecked(true);
    w->_tag_io.router->logic_write_tag("Count", 7);
    LogCapture log;
    w->_retained.flush_internal();
    // The name stays marked after the failure; if it were dropped, the value would be lost unless
    // the tag changed again.
    EXPECT_EQ(w->_retained.internal_dirty, Json::array({"Count"}));
    EXPECT_EQ(log.count("velquor.tags", "ERROR", "Internal tag retention save failed ("), 1) << log.text();

    w->_data.side_file_fallback_dir = dir.path() / "fallback";
    w->_tag_io.router->logic_write_tag("Count", 8);
    w->_retained.flush_internal();
    EXPECT_TRUE(w->_retained.internal_dirty.empty());
    // Reads through the path the window itself chose, here in the fallback folder. Values are
    // stored as text, hence "8", the latest write and not the failed 7.
    const auto saved = soft_plc_retention_db::load_values(w->_retained.internal_db_path());
    EXPECT_EQ(saved.at("Count"), "8");
}

TEST_F(Retention, ADamagedInternalStoreIsLoggedAndTheStartValuesApply) {
    // The junk must be in place before Run entry, because that is when the store is loaded.
    std::ofstream(dir.path() / "line_internal_retain.db", std::ios::binary) << std::string(4096, '\x7f');
    LogCapture log;
    w->_shell.act_edit->setChecked(true);
    EXPECT_EQ(cached("Count"), 5);
    EXPECT_EQ(log.count("velquor.tags", "ERROR",
                        "Internal tag retention load failed (" + (dir.path() / "line_internal_retain.db").string() + "): "),
              1)
        << log.text();
}

// A store file that others can write is refused with one line saying why: neither its load nor
// a later save adds an error of its own.
TEST_F(Retention, ARefusedInternalStoreIsOneLineAndTheStartValuesApply) {
    // A first session leaves a valid store holding 42, so the 5 seen later shows that the file was
    // refused and not merely empty.
    w->_shell.act_edit->setChecked(true);
    w->_tag_io.router->logic_write_tag("Count", 42);
    w->_shell.act_edit->setChecked(false);
    // Closed so that the next session has to open the file again and meets its new mode.
    soft_plc_retention_db::close_database();
    const fs::path store = dir.path() / "line_internal_retain.db";
    ASSERT_EQ(::chmod(store.c_str(), 0666), 0);
    const auto bytes = [](const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string before = bytes(store);
    make_window();
    LogCapture log;
    w->_shell.act_edit->setChecked(true);
    EXPECT_EQ(cached("Count"), 5);
    // A retentive write followed by a flush forces a save attempt; the byte comparison at the end
    // shows that it left the file alone.
    w->_tag_io.router->logic_write_tag("Count", 43);
    w->_retained.flush_internal();
    EXPECT_EQ(log.count("velquor.stores", "WARNING", store.string() + " is refused (group or others can write it)"), 1)
        << log.text();
    EXPECT_EQ(log.count("velquor.tags", "ERROR", "retention"), 0) << log.text();
    EXPECT_EQ(bytes(store), before) << "the refused store was written";
}

TEST_F(Retention, SoftPlcRetainedValueWinsOverTheStartValue) {
    w->_project.plc_connection = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    w->_project.tags = Json::array({Json{{"name", "Batch"}, {"data_type", "DINT"}, {"initial_value", "1"}},
                                      Json{{"name", "Temp"}, {"data_type", "DINT"}, {"initial_value", "2"}, {"retentive", false}}});
    w->_shell.act_edit->setChecked(true);
    // The router turns the tag name into the driver's address, so this checks the value held by
    // the PLC and not the cache.
    EXPECT_EQ(w->_conn.driver->read_tag(w->_tag_io.router->resolve_tag_address("Batch")), Json(1));
    w->_tag_io.router->logic_write_tag("Batch", 77);
    w->_tag_io.router->logic_write_tag("Temp", 66);
    w->_shell.act_edit->setChecked(false);  // the soft PLC saves on disconnect
    // With the cache emptied, the 77 below cannot be a leftover of the first session.
    w->_tag_value_cache.clear();

    w->_shell.act_edit->setChecked(true);
    EXPECT_EQ(w->_conn.driver->read_tag(w->_tag_io.router->resolve_tag_address("Batch")), Json(77));
    EXPECT_EQ(cached("Batch"), 77);
    // Only Batch counts as restored. Temp is not retentive, so its 66 is gone and its start value
    // 2 applies.
    EXPECT_EQ(w->_retained.soft_plc_retained_tags, std::set<std::string>{"Batch"});
    EXPECT_EQ(w->_conn.driver->read_tag(w->_tag_io.router->resolve_tag_address("Temp")), Json(2));
    EXPECT_TRUE(prompts->warnings.empty());
}

TEST_F(Retention, BitStartValuesGoIntoTheirWordAndAnEmptyDeviceIsTheMainConnection) {
    for (const char* driver : {"simulator", "soft_plc"}) {
        SCOPED_TRACE(driver);
        make_window();
        if (std::string(driver) == "soft_plc") w->_project.plc_connection = Json{{"driver_type", driver}, {"kwargs", Json::object()}};
        // The bit comes before its word in the list, and one bit clears a bit the word has set.
        w->_project.tags = Json::array(
            {Json{{"name", "Ready"}, {"data_type", "BOOL"}, {"bit_of_tag", "Status"}, {"bit_index", 1}, {"initial_value", "1"},
                  {"retentive", false}},
             Json{{"name", "Fault"}, {"data_type", "BOOL"}, {"bit_of_tag", "Status"}, {"bit_index", 2}, {"initial_value", "0"},
                  {"retentive", false}},
             Json{{"name", "Status"}, {"data_type", "DINT"}, {"initial_value", "5"}, {"retentive", false}},
             Json{{"name", "Speed"}, {"data_type", "INT"}, {"initial_value", "12"}, {"device_id", ""}, {"retentive", false}}});
        // 5 is binary 101; setting bit 1 gives 111 and clearing bit 2 gives 011, which is 3. Were
        // the word written after its bits, it would end as 5.
        w->_shell.act_edit->setChecked(true);
        // 5 with bit 1 set and bit 2 cleared.
        EXPECT_EQ(w->_conn.driver->read_tag(w->_tag_io.router->resolve_tag_address("Status")), Json(3));
        EXPECT_EQ(cached("Status"), 3);
        EXPECT_EQ(cached("Ready"), true);
        EXPECT_EQ(cached("Fault"), false);
        EXPECT_EQ(w->_conn.driver->read_tag(w->_tag_io.router->resolve_tag_address("Speed")), Json(12));
        w->_shell.act_edit->setChecked(false);
    }
}

TEST_F(Retention, DamagedSoftPlcStoreWarnsOnceAndRunsWithoutRetention) {
    std::ofstream(dir.path() / "line_soft_plc_retain.db", std::ios::binary) << std::string(4096, '\x7f');
    w->_project.plc_connection = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    w->_project.tags = Json::array({Json{{"name", "Batch"}, {"data_type", "DINT"}, {"initial_value", "3"}}});
    // A widget bound to Batch gives Run entry a tag to subscribe.
    place(*w, 30, 30)->tag_name = "Batch";
    // While the box is open the logic ticks: by then the connection is complete.
    bool seeded = false, subscribed = false;
    // The null test comes first, so a box shown before the driver exists leaves seeded false
    // instead of crashing the test.
    prompts->on_warning = [&] {
        seeded = w->_conn.driver && w->_conn.driver->read_tag(w->_tag_io.router->resolve_tag_address("Batch")) == Json(3);
        subscribed = w->_tag_io.router->is_subscribed("Batch");
    };
    w->_shell.act_edit->setChecked(true);
    EXPECT_EQ(prompts->warnings, std::vector<std::string>{"Soft PLC Retention"});
    EXPECT_TRUE(seeded);
    EXPECT_TRUE(subscribed);
    // A damaged store costs only the retention: the soft PLC still runs, holds the start value and
    // the logic keeps ticking.
    ASSERT_TRUE(std::dynamic_pointer_cast<SoftPlcDriver>(w->_conn.driver));
    EXPECT_EQ(w->_conn.driver->read_tag(w->_tag_io.router->resolve_tag_address("Batch")), Json(3));
    EXPECT_TRUE(w->_run->logic_timer->isActive());
}

}  // namespace
}  // namespace velquor::test
