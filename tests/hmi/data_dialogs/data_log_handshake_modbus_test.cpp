// A data log driven by a real PLC: pymodbus on 127.0.0.1 is the main connection, a second
// Modbus client raises the Log Trigger (a word: the driver reads coils only every few seconds),
// the studio polls it, logs holding register 0 into the log's file beside the project and
// answers on the Write ACK coil, which falls with the trigger. Python's sqlite3 reads the file back. Then a Database File Tag moves the log.
#include <QStatusBar>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <set>

#include "logic/stores/data_logger.h"
#include "logic/stores/recipe_db.h"
#include "hmi/main_window/main_window.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "session/data/data_services.h"
#include "hmi/main_window/main_window_test_support.h"
#include "peers/modbus_peer.h"

using namespace velquor;
using namespace velquor::test;
namespace fs = std::filesystem;

namespace {

// A line from the child, with the GUI's event loop running meanwhile.
std::optional<std::string> line_pumping(PeerProcess& p, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (auto line = p.read_line(std::chrono::milliseconds(5))) return line;
        QTest::qWait(5);
    }
    return std::nullopt;
}

// The rows of the file's log_entries as "id|logged_at|<tag columns>" lines, read by python3.
std::vector<std::string> python_rows(const fs::path& db, const std::string& column) {
    PeerProcess py({VELQUOR_PYTHON, "-c",
                    "import sqlite3, sys\n"
                    "c = sqlite3.connect(sys.argv[1])\n"
                    "for r in c.execute('SELECT id, \"' + sys.argv[2] + '\" FROM log_entries ORDER BY id'):\n"
                    "    print('ROW', r[0], r[1])\n"
                    "print('END')\n",
                    db.string(), column});
    std::vector<std::string> out;
    while (auto line = py.read_line(std::chrono::seconds(10))) {
        if (*line == "END") break;
        out.push_back(*line);
    }
    return out;
}

struct DataLogModbus : IsolatedSettings {
    PymodbusTcpPeer peer;
    std::unique_ptr<MainWindow> w;

    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        w->_data.side_file_fallback_dir = dir.path() / "fallback";
        w->set_current_file((dir.path() / "Line1.hmi").string());
        w->_project.tags = Json::array({
            Json{{"name", "Trig"}, {"data_type", "INT"}, {"plc_address", "HR:40002"}},
            Json{{"name", "Ack"}, {"data_type", "BOOL"}, {"plc_address", "CO:2"}},
            Json{{"name", "Level"}, {"data_type", "INT"}, {"plc_address", "HR:40001"}},
            Json{{"name", "DbFile"}, {"data_type", "STRING"}, {"internal", true}},
        });
        w->_project.data_logging_configs = Json::array({Json{{"data_log_id", 1}, {"name", "Batch"}, {"enabled", true},
                                                     {"tags", Json::array({"Level"})}, {"unique_tag", ""},
                                                     {"db_path", ""}, {"log_trigger_tag", "Trig"},
                                                     {"write_ack_tag", "Ack"}, {"db_file_tag", "DbFile"}}});
        w->_project.plc_connection =
            Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}};
        w->show();
    }
    void TearDown() override {
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        QTest::qWait(20);
        w.reset();
        data_logger::close_database();
        recipe_db::close_database();
        IsolatedSettings::TearDown();
    }
};

}  // namespace

TEST_F(DataLogModbus, ARisingCoilLogsTheRegisterAndTheAckCoilFollowsTheTrigger) {
    peer.set("co", 1, 1);  // an acknowledge left on by an earlier run
    peer.set("hr", 0, 1234);
    PeerProcess plc({VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/modbus_coil_client.py",
                     std::to_string(peer.port())});
    ASSERT_EQ(plc.read_line(std::chrono::seconds(20)), std::optional<std::string>("READY"));

    w->_shell.act_edit->setChecked(true);
    const fs::path db = dir.path() / "Line1_Batch_datalog.db";
    ASSERT_EQ(w->_data.services->_data_log_resolved_paths.at("1"), db.string());
    // The handshake clears the stale acknowledge once the initial read is in.
    plc.write_line("wait 1 0 5");
    auto cleared = line_pumping(plc, std::chrono::seconds(8));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->substr(0, 4), "CO 0") << *cleared;

    plc.write_line("register 1 1");
    ASSERT_EQ(line_pumping(plc, std::chrono::seconds(5)), std::optional<std::string>("WROTE"));
    plc.write_line("wait 1 1 1.0");
    auto up = line_pumping(plc, std::chrono::seconds(3));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->substr(0, 4), "CO 1") << "the ACK rises within 1 s: " << *up;
    EXPECT_EQ(python_rows(db, "Level"), (std::vector<std::string>{"ROW 1 1234"}));

    plc.write_line("register 1 0");
    ASSERT_EQ(line_pumping(plc, std::chrono::seconds(5)), std::optional<std::string>("WROTE"));
    plc.write_line("wait 1 0 1.0");
    auto down = line_pumping(plc, std::chrono::seconds(3));
    ASSERT_TRUE(down);
    EXPECT_EQ(down->substr(0, 4), "CO 0") << "the ACK falls with the trigger within 1 s: " << *down;
    QTest::qWait(600);  // the trigger stays off for a few polls: no further row
    EXPECT_EQ(python_rows(db, "Level").size(), 1u);

    // Another writer of the Database File Tag moves the log; the same name again touches nothing.
    w->_on_widget_write("DbFile", "archive");
    const fs::path archive = dir.path() / "archive.db";
    EXPECT_EQ(w->_data.services->_data_log_resolved_paths.at("1"), archive.string());
    EXPECT_EQ(w->statusBar()->currentMessage(), "Data Log \"Batch\" now logging to \"archive.db\"");
    const auto stamp = fs::last_write_time(archive);
    w->statusBar()->clearMessage();
    w->_on_widget_write("DbFile", "archive");
    EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty());
    EXPECT_EQ(fs::last_write_time(archive), stamp);

    peer.set("hr", 0, 77);
    QTest::qWait(600);
    plc.write_line("register 1 1");
    ASSERT_EQ(line_pumping(plc, std::chrono::seconds(5)), std::optional<std::string>("WROTE"));
    plc.write_line("wait 1 1 1.0");
    ASSERT_TRUE(line_pumping(plc, std::chrono::seconds(3)));
    EXPECT_EQ(python_rows(archive, "Level"), (std::vector<std::string>{"ROW 1 77"}));
    EXPECT_EQ(python_rows(db, "Level").size(), 1u);

    const fs::path outside = dir.path().parent_path() / ("velquor-outside-" + dir.path().filename().string() + ".db");
    w->_on_widget_write("DbFile", Json(outside.string()));
    EXPECT_EQ(to_std(w->statusBar()->currentMessage()),
              "Data Log \"Batch\": cannot open \"" + outside.string() + "\" \xE2\x80\x94 still logging to the previous file");
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(w->_data.services->_data_log_resolved_paths.at("1"), archive.string());
    plc.write_line("");
}

// A Data Exchange device that comes back after the connect-time handshake (here: its memory kept
// a true acknowledge) gets its own acknowledge tags cleared when the watchdog reconnects it.
TEST_F(DataLogModbus, AReconnectedDeviceHasItsAcknowledgeClearedAgain) {
    PymodbusTcpPeer device;
    w->_project.plc_connection = Json::object();
    w->_project.device_io_modules = Json::array({Json{{"device_id", "d1"}, {"name", "Press"}, {"protocol", "modbus_tcp"},
                                              {"enabled", true},
                                              {"connection", {{"host", "127.0.0.1"}, {"port", device.port()}}}}});
    w->_project.tags.push_back(Json{{"name", "DevAck"}, {"data_type", "BOOL"}, {"plc_address", "CO:1"}, {"device_id", "d1"}});
    w->_project.data_logging_configs[0]["write_ack_tag"] = "DevAck";
    device.set("co", 0, 1);
    PeerProcess check({VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/modbus_coil_client.py",
                       std::to_string(device.port())});
    ASSERT_EQ(check.read_line(std::chrono::seconds(20)), std::optional<std::string>("READY"));

    w->_shell.act_edit->setChecked(true);
    check.write_line("wait 0 0 8");
    auto first = line_pumping(check, std::chrono::seconds(10));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->substr(0, 4), "CO 0") << "the device pass of the connect-all: " << *first;

    device.set("co", 0, 1);
    w->_devices.on_reconnect_finished(Json{{"d1", true}});
    check.write_line("wait 0 0 2");
    auto again = line_pumping(check, std::chrono::seconds(4));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->substr(0, 4), "CO 0") << *again;
    check.write_line("");
}

namespace {

// The log's rows as "id|<each column's value>" lines, read by python3 (NULL as "None").
std::vector<std::string> python_row_values(const fs::path& db, const std::vector<std::string>& columns) {
    std::string select;
    for (const std::string& c : columns) select += ", \"" + c + "\"";
    PeerProcess py({VELQUOR_PYTHON, "-c",
                    "import sqlite3, sys\n"
                    "c = sqlite3.connect(sys.argv[1])\n"
                    "for r in c.execute('SELECT id" + select + " FROM log_entries ORDER BY id'):\n"
                    "    print('ROW ' + '|'.join(str(v) for v in r))\n"
                    "print('END')\n",
                    db.string()});
    std::vector<std::string> out;
    while (auto line = py.read_line(std::chrono::seconds(10))) {
        if (*line == "END") break;
        out.push_back(*line);
    }
    return out;
}

}  // namespace

// A log whose trigger is already on when Run mode starts logs one first row with the values the
// PLC holds, wherever the trigger stands in the tag list (before the logged tags, after them) and
// also when the trigger is the always-on system tag.
TEST_F(DataLogModbus, ATriggerOnAtStartLogsAFirstRowWithThePlcsValuesWhereverItIsListed) {
    const Json trig = Json{{"name", "Trig"}, {"data_type", "INT"}, {"plc_address", "HR:40002"}};
    const Json level = Json{{"name", "Level"}, {"data_type", "INT"}, {"plc_address", "HR:40001"}};
    const Json count = Json{{"name", "Count"}, {"data_type", "INT"}, {"plc_address", "HR:40003"}};
    const Json run = Json{{"name", "Run"}, {"data_type", "BOOL"}, {"plc_address", "CO:4"}};
    struct Case {
        const char* what;
        Json tags;
        const char* trigger;
    };
    const Case cases[] = {
        {"trigger listed first", Json::array({trig, level, count, run}), "Trig"},
        {"trigger listed last", Json::array({level, count, run, trig}), "Trig"},
        {"always-on trigger", Json::array({level, count, run}), "_Always_ON"},
    };
    peer.set("hr", 0, 1234);
    peer.set("hr", 1, 1);
    peer.set("hr", 2, 77);
    peer.set("co", 3, 1);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = "Start" + std::to_string(++n);
        w->set_current_file((dir.path() / (file + ".hmi")).string());
        w->_project.tags = c.tags;
        w->_project.data_logging_configs = Json::array({Json{{"data_log_id", 1}, {"name", "Batch"}, {"enabled", true},
                                                             {"tags", Json::array({"Level", "Count", "Run"})},
                                                             {"unique_tag", ""}, {"db_path", ""},
                                                             {"log_trigger_tag", c.trigger}}});
        w->_shell.act_edit->setChecked(true);
        const fs::path db = dir.path() / (file + "_Batch_datalog.db");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !python_row_values(db, {"Level"}).empty(); }, 10000));
        QTest::qWait(300);
        EXPECT_EQ(python_row_values(db, {"Level", "Count", "Run"}), (std::vector<std::string>{"ROW 1|1234|77|True"}));
        w->_shell.act_edit->setChecked(false);
        QTest::qWait(50);
        data_logger::close_database();
    }
}

// A recipe whose key tag is a PLC tag that no screen shows: the key is polled like the recipe's
// other tags, so a save on the PLC's trigger files the recipe under the key the PLC holds, and a
// second key a second recipe beside it.
TEST_F(DataLogModbus, ARecipesKeyTagIsPolledSoATriggeredSaveFilesItUnderThePlcsKey) {
    w->_project.tags = Json::array({Json{{"name", "Save"}, {"data_type", "INT"}, {"plc_address", "HR:40002"}},
                                    Json{{"name", "Speed"}, {"data_type", "INT"}, {"plc_address", "HR:40001"}},
                                    Json{{"name", "RecipeNo"}, {"data_type", "INT"}, {"plc_address", "HR:40003"}}});
    w->_project.data_logging_configs = Json::array();
    w->_project.recipes = Json::array({Json{{"recipe_id", 1}, {"name", "Mix"}, {"enabled", true},
                                            {"tags", Json::array({"Speed"})}, {"unique_tag", "RecipeNo"},
                                            {"db_path", ""}, {"save_trigger_tag", "Save"}}});
    peer.set("hr", 0, 120);
    peer.set("hr", 1, 0);
    peer.set("hr", 2, 5);
    w->_shell.act_edit->setChecked(true);
    const std::string db = (dir.path() / "Line1_Mix_recipe.db").string();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_tag_value_cache.count("Save") && w->_tag_value_cache.at("Save") == Json(0); }, 10000));
    for (const auto& [key, speed] : {std::pair{5, 120}, std::pair{6, 90}}) {
        peer.set("hr", 2, key);
        peer.set("hr", 0, speed);
        QTest::qWait(600);
        peer.set("hr", 1, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return recipe_db::fetch_rows(db).size() == static_cast<std::size_t>(key - 4); }, 10000))
            << "key " << key;
        peer.set("hr", 1, 0);
        QTest::qWait(600);
    }
    const std::vector<Json> rows = recipe_db::fetch_rows(db);
    ASSERT_EQ(rows.size(), 2u);
    std::set<std::string> keys;
    for (const Json& r : rows) keys.insert(value_to_text(r["RecipeNo"]) + ":" + value_to_text(r["Speed"]));
    EXPECT_EQ(keys, (std::set<std::string>{"5:120", "6:90"}));
}
