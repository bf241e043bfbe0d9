// The PLC-driven data services on real data-log and recipe files in a temporary project folder,
// through a fake window: the trigger rule, the acknowledge handshake, logging, recall, logged-cell
// access, recipe save and load, and the Database File Tags that switch files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/address_utils.h"
#include "comms/drivers/modbus_driver.h"
#include "core/name_characters.h"
#include "core/tag_value.h"
#include "fake_data_host.h"
#include "logic/stores/data_logger.h"
#include "logic/stores/recipe_db.h"
#include "peers/modbus_peer.h"
#include "../tags/tag_io_test_support.h"
#include "session/data/data_services.h"
#include "session/data/trigger_state.h"
#include "support/temp_dir.h"
#include "support/test_log.h"

using namespace velquor;
using namespace velquor::test;
namespace fs = std::filesystem;

namespace {

// Builds a data log's setup with usable defaults; a test passes in `extra` just the keys that
// matter to it. The default key tag is "Batch", so logging twice with one Batch value updates one
// row. Tests that count a row for each rise blank unique_tag.
Json data_log(int id, const std::string& name, Json extra = Json::object()) {
    Json r{{"data_log_id", id}, {"name", name}, {"enabled", true}, {"tags", Json::array({"Batch", "Temp"})},
           {"unique_tag", "Batch"}, {"db_path", ""}, {"log_trigger_tag", "LogTrig"}, {"write_ack_tag", "WAck"},
           {"read_ack_tag", "RAck"}};
    // Assigning by key replaces a default or adds a new key.
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

// The same for a recipe profile. Its acknowledge tags differ from those of data_log, so a test
// using both can tell which one answered.
Json recipe(int id, const std::string& name, Json extra = Json::object()) {
    Json r{{"recipe_id", id}, {"name", name}, {"enabled", true}, {"tags", Json::array({"Speed", "Temp"})},
           {"unique_tag", "RecipeId"}, {"save_trigger_tag", "SaveTrig"}, {"load_trigger_tag", "LoadTrig"},
           {"edit_trigger_tag", "EditTrig"}, {"write_ack_tag", "RWAck"}, {"read_ack_tag", "RRAck"}, {"db_path", ""}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

// Returns a folder path that runs through a regular file. It can never be created, whatever the
// user's permissions, and so stands for a project folder that cannot be written.
fs::path services_below_a_file(const fs::path& dir) {
    std::ofstream(dir / "plain_file") << "x";
    return dir / "plain_file" / "sub";
}

// Joins the services to the fake host in a loop: a fed value goes into the host's cache, the tail
// runs the trigger checks, and the services answer with writes, messages and events that the host
// records.
struct DataServiceFixture : ::testing::Test {
    TempDir dir;
    FakeDataHost host;
    // Declared after `host` because it keeps using it: members are built in order of declaration
    // and destroyed in reverse.
    RuntimeDataServices svc{host};
    std::vector<std::pair<std::string, std::string>> warnings;

    void SetUp() override {
        host.files = SideFiles{(dir.path() / "Line1.hmi").string(), dir.path() / "fallback"};
        // Data logs are checked before recipes for the same value.
        host.tail = [this](const std::string& n, const Json& v) {
            svc.check_data_logging_triggers(n, v);
            svc.check_recipe_triggers(n, v);
        };
    }
    // Both database modules keep their open files outside the fixture, so they are closed here or
    // they would carry over into the next test.
    void TearDown() override {
        data_logger::close_database();
        recipe_db::close_database();
    }
    // A value arriving from a device: cached, then the trigger tail.
    void feed(const std::string& tag, const Json& value) {
        // The cache is filled before the checks run, since they read tag values from it; a log
        // that lists its own trigger tag therefore records the new value.
        host.values[tag] = value;
        host.tail(tag, value);
    }
    // Entering Run mode: until this is called no log or profile has a resolved file, and so none
    // is active.
    void start() { svc.open_run_databases(warnings); }
    // at() throws for a log that is not open, so a test cannot go on with an empty path by
    // mistake.
    std::string log_path(int id) const { return svc._data_log_resolved_paths.at(std::to_string(id)); }
    std::vector<Json> rows(int id) const { return data_logger::fetch_rows(log_path(id)); }
};

// These add nothing to the fixture; TEST_F takes the suite's name from the class.
struct Handshake : DataServiceFixture {};
struct DataLogTrigger : DataServiceFixture {};
struct DataRecall : DataServiceFixture {};
struct DataLogDbFile : DataServiceFixture {};

}  // namespace

// ---- Trigger rule ----------------------------------------------------------------------------------

TEST(TriggerState, TextIsOnOnlyForItsThreeWordsAnyOtherValueByItsTruth) {
    // Text counts as on for "1", "true" and "on", whatever the letter case, and is not trimmed, so
    // " 1" is off. Hence the text "2" is off while the number 2 is on. Other values go by truth:
    // zero, null and an empty list are off.
    struct Case {
        Json value;
        bool on;
    } cases[] = {{"1", true},   {"true", true}, {"TRUE", true}, {"On", true},  {" 1", false}, {"1 ", false},
                 {"1.0", false}, {"2", false},   {"yes", false}, {"", false},  {"0", false},  {true, true},
                 {false, false}, {2, true},      {-1, true},     {0.5, true},  {0, false},    {0.0, false},
                 {Json(), false}, {Json::array({1}), true}, {Json::array(), false}};
    for (const Case& c : cases) EXPECT_EQ(trigger_state(c.value), c.on) << c.value.dump();
}

TEST(TriggerState, EachStepStoresTheNewStateAndReportsTheEdge) {
    std::unordered_map<std::string, bool> prev;
    std::vector<std::pair<bool, bool>> edges;
    // From no stored state the four steps give a rise, nothing, a fall and a rise.
    for (bool v : {true, true, false, true}) {
        const TriggerEdge e = step_trigger(prev, std::string("k"), v);
        edges.emplace_back(e.rose, e.fell);
    }
    EXPECT_EQ(edges, (std::vector<std::pair<bool, bool>>{{true, false}, {false, false}, {false, true}, {true, false}}));
    EXPECT_FALSE(step_trigger(prev, std::string("other"), false).fell) << "an absent state is off";
}

// ---- Handshake -----------------------------------------------------------------------------------

TEST_F(Handshake, ClearsEveryAnswerTagByTheConnectionThatOwnsIt) {
    // Log 1 has blanks around its tag names, which must be trimmed. Log 2 has one acknowledge tag
    // on a device and one in memory. Log 3 is disabled, so its tag must not appear in either pass.
    host.logs = Json::array({data_log(1, "Batch", {{"db_file_tag", "  LogFile "}, {"write_ack_tag", " WAck "}}),
                             data_log(2, "Broken", {{"db_file_tag", "BrokenFile"}, {"write_ack_tag", "DevAck"},
                                                    {"read_ack_tag", "MemAck"}}),
                             data_log(3, "Off", {{"enabled", false}, {"write_ack_tag", "OffAck"}})});
    host.recipe_list = Json::array({recipe(7, "Mix", {{"db_file_tag", "RecipeFile"}, {"read_ack_tag", "OtherDevAck"}})});
    // The second cell has no "enabled" key, and its tag must stay unwritten.
    host.sql = Json::array({Json{{"cell_id", 1}, {"enabled", true}, {"read_ack_tag", "SqlR"}, {"write_ack_tag", "SqlW"},
                                 {"error_tag", "SqlErr"}},
                            Json{{"cell_id", 2}, {"write_ack_tag", "NeverNormalised"}}});
    // A route decides which pass clears a tag. Tags not listed here have no route and are cleared
    // with the internal ones.
    host.routes = {{"DevAck", TagRoute("dev1")}, {"MemAck", TagRoute(std::string(INTERNAL_ROUTE))},
                   {"OtherDevAck", TagRoute("dev2")}};
    host.connected = {"dev1"};
    start();
    // Without a resolved path the log has no file name to announce, so "BrokenFile" is missing
    // below, yet its acknowledge tags are still cleared.
    svc._data_log_resolved_paths.erase("2");  // its database did not open

    // With true the pass covers tags that belong to no device; with false, those of devices that
    // are connected.
    svc.push_data_log_handshake_tags(true);
    // The order is part of the check: data logs, recipes, then SQL cells, and within a log or
    // recipe the file name goes ahead of the acknowledges.
    const std::vector<std::pair<std::string, Json>> main_pass = {
        {"LogFile", "Line1_Batch_datalog.db"}, {"WAck", false}, {"RAck", false}, {"MemAck", false},
        {"RecipeFile", "Line1_Mix_recipe.db"}, {"RWAck", false}, {"SqlR", false}, {"SqlW", false}, {"SqlErr", false}};
    EXPECT_EQ(host.writes, main_pass);

    host.writes.clear();
    svc.push_data_log_handshake_tags(false);
    EXPECT_EQ(host.writes, (std::vector<std::pair<std::string, Json>>{{"DevAck", false}}))
        << "only tags of connected devices";

    // The loaded file name comes back through the trigger check as the file in use.
    EXPECT_TRUE(host.messages.empty()) << host.last_message();
    // The path is as it was before the pass: announcing the name did not set off a switch.
    EXPECT_EQ(svc._data_log_resolved_paths.at("1"), (dir.path() / "Line1_Batch_datalog.db").string());

    // A device that connects again later gets its own pass.
    host.writes.clear();
    // The device's tag was left out of the earlier passes because it was not connected, so it
    // still has to be cleared now.
    host.connected.insert("dev2");
    svc.push_device_handshake_tags("dev2");
    EXPECT_EQ(host.writes, (std::vector<std::pair<std::string, Json>>{{"OtherDevAck", false}}));
}

// ---- Data-log triggers -------------------------------------------------------------------------------

TEST_F(DataLogTrigger, LogTriggerLogsOnEachRiseAndTheAckFollowsTheTrigger) {
    // No key tag, so each rise adds a row, and the trigger itself is one of the logged tags.
    host.logs = Json::array({data_log(1, "Batch", {{"tags", Json::array({"Batch", "Temp", "LogTrig"})}, {"unique_tag", ""}})});
    start();
    ASSERT_TRUE(warnings.empty());
    host.values["Batch"] = "B1";
    host.values["Temp"] = 21.5;
    // On, still on, off, on again: 1 after true is no edge, so the four values make two rises and
    // one fall. That gives two rows and the acknowledges true, false, true.
    for (const Json& v : {Json(true), Json(1), Json(false), Json("TRUE")}) feed("LogTrig", v);
    const auto r = rows(1);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["Temp"], "21.5");
    // Rows come newest first, so index 0 belongs to the "TRUE" fed last. The boolean true of the
    // first rise is stored as the text "True".
    EXPECT_EQ(r[0]["LogTrig"], "TRUE") << "the cache holds the trigger's new value first";
    EXPECT_EQ(r[1]["LogTrig"], "True");
    EXPECT_EQ(host.written("WAck"), (std::vector<Json>{true, false, true}));
    EXPECT_EQ(host.messages.back(), (std::pair<std::string, int>{"Data Log \"Batch\" logged", 1500}));
}

TEST_F(DataLogTrigger, LogTriggerSpentWhileInactiveAndSharedByActiveLogs) {
    host.logs = Json::array({data_log(1, "A", {{"unique_tag", ""}}), data_log(2, "B", {{"unique_tag", ""}}),
                             data_log(3, "Off", {{"enabled", false}, {"unique_tag", ""}})});
    feed("LogTrig", true);  // before Run mode: no log is active
    EXPECT_TRUE(host.writes.empty());
    EXPECT_TRUE(host.messages.empty());
    // The state is stored for an enabled log even while it is inactive, so a trigger already on
    // when Run mode begins does not log by itself.
    EXPECT_EQ(svc._data_log_log_trigger_prev.at("1"), true);
    EXPECT_EQ(svc._data_log_log_trigger_prev.count("3"), 0u) << "a disabled log keeps no state";

    start();
    // Stored on, fed on: no edge, and so no row.
    feed("LogTrig", true);
    EXPECT_EQ(rows(1).size(), 0u) << "the rise was spent while inactive";
    // Forgetting the stored states makes the next on value a rise again, for both logs that share
    // the trigger.
    svc.reset_trigger_state();
    feed("LogTrig", true);
    EXPECT_EQ(rows(1).size(), 1u);
    EXPECT_EQ(rows(2).size(), 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "Line1_Off_datalog.db"));
}

TEST_F(DataLogTrigger, DecimalsFollowPythonsFormatRule) {
    // 2.675 is held in binary as slightly less, so two decimals give 2.67. Exact ties go to the
    // even digit: 2.5 becomes 2 and 3.5 becomes 4. A count of decimals may be a whole number or
    // its text; 2.0, true, -1 and "x" leave the value as it was, with its type.
    struct Case {
        Json value;
        Json decimals;
        Json out;
    } cases[] = {{12.345, 2, "12.35"},  {12.345, "2", "12.35"}, {2.675, 2, "2.67"},   {2.5, 0, "2"},
                 {3.5, 0, "4"},         {"7.125", 1, "7.1"},    {true, 2, "1.00"},    {12.345, 2.0, 12.345},
                 {12.345, true, 12.345}, {12.345, -1, 12.345},  {"abc", 2, "abc"},    {Json(), 2, Json()},
                 {5, "x", 5}};
    for (const Case& c : cases)
        EXPECT_EQ(format_decimals(c.value, c.decimals), c.out) << c.value.dump() << " / " << c.decimals.dump();

    // Temp is rounded to two decimals and Batch, at -1, is logged as it stands.
    host.logs = Json::array({data_log(1, "Batch", {{"unique_tag", ""}, {"tag_decimals", {{"Temp", 2}, {"Batch", -1}}}})});
    start();
    host.values["Temp"] = 12.345;
    host.values["Batch"] = 3.14159;
    feed("LogTrig", true);
    EXPECT_EQ(rows(1)[0]["Temp"], "12.35");
    EXPECT_EQ(rows(1)[0]["Batch"], "3.14159");
}

TEST_F(DataLogTrigger, UniqueKeyUpdatesTheRowAndWriteFailuresAreReportedWithoutAck) {
    // Keyed by Batch here, so a second write with the same key updates the row.
    host.logs = Json::array({data_log(1, "Batch")});
    start();
    feed("LogTrig", true);  // no Batch value yet: the empty key
    feed("LogTrig", false);
    host.values["Temp"] = 5;
    feed("LogTrig", true);
    ASSERT_EQ(rows(1).size(), 1u) << "the second empty key updated the first row";
    EXPECT_EQ(rows(1)[0]["Temp"], "5");

    // A file whose key column carries no unique index refuses the keyed write.
    const std::string other = (dir.path() / "plain.db").string();
    // Opened with no key column, so it has the columns the log needs but lacks the index.
    data_logger::open_database(other, {"Batch", "Temp"}, "");
    // Points the active log at that file directly, without going through a file switch.
    svc._data_log_resolved_paths["1"] = other;
    host.writes.clear();
    LogCapture log;
    // The false below is the answer to this fall. The rise after it fails to write and must not
    // add a true.
    feed("LogTrig", false);
    feed("LogTrig", true);
    EXPECT_EQ(host.written("WAck"), (std::vector<Json>{false}));
    EXPECT_EQ(host.messages.back().second, 5000);
    // Compared up to the dash, written here as its UTF-8 bytes, because the cause that follows
    // comes from the database.
    EXPECT_EQ(host.last_message().rfind("Data Log \"Batch\": write failed \xE2\x80\x94 ", 0), 0u) << host.last_message();
    EXPECT_EQ(log.count("velquor.data_logging", "ERROR", "Data Log \"Batch\": write to '" + other + "' failed:"), 1);
}

TEST_F(DataLogTrigger, OneTagAsSeveralTriggersRunsThemInOrder) {
    // LogTrig now plays five parts in one log: log, get data, open the viewer, read a cell and
    // write a cell.
    host.logs = Json::array({data_log(1, "Batch", {{"get_data_trigger_tag", "LogTrig"}, {"retrieve_trigger_tag", "LogTrig"},
                                                   {"cell_read_trigger_tag", "LogTrig"},
                                                   {"cell_write_trigger_tag", "LogTrig"}})});
    start();
    host.values["Batch"] = "B7";
    host.values["Temp"] = 30;
    feed("LogTrig", true);
    // Logged, then the viewer, then recalled from the row just written; the cell operations wait.
    EXPECT_EQ(rows(1).size(), 1u);
    EXPECT_EQ(host.events, (std::vector<std::string>{"viewer:1"}));
    // The text "30", not the cached number 30, shows that the value came back out of the stored
    // row.
    EXPECT_EQ(host.written("Temp"), (std::vector<Json>{"30"}));
    EXPECT_EQ(host.written("RAck"), (std::vector<Json>{true}));
    // One job for the cell read and one for the cell write, neither of them run yet.
    EXPECT_EQ(host.posted.size(), 2u) << "never inside the pass";
    host.values["Temp"] = 31;
    host.run_posted();  // both need cell tags this log does not name
    // The jobs run in the order they were posted, so the message of the write is the last one.
    EXPECT_EQ(host.last_message(), "Write Cell: Data Log \"Batch\" needs a Unique tag plus Row ID, Column and Value tags");
}

TEST_F(DataLogTrigger, RunEntryOpensEnabledLogsThenProfilesAndReportsWhatCannotOpen) {
    // A regular file in the place of a folder, so that both databases below it fail to open.
    std::ofstream(dir.path() / "plain_file") << "x";
    // Three outcomes in one run: log 1 opens, log 2 fails with a warning, and log 3 has no tags
    // and is passed over without one.
    host.logs = Json::array({data_log(1, "Good"), data_log(2, "Bad", {{"db_path", "plain_file/bad.db"}}),
                             data_log(3, "Empty", {{"tags", Json::array()}})});
    host.recipe_list = Json::array({recipe(7, "Mix", {{"db_path", "plain_file/r.db"}})});
    start();
    EXPECT_EQ(svc._data_log_resolved_paths.size(), 1u);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].first, "Data Logging");
    EXPECT_EQ(warnings[0].second.rfind("Bad: Cannot open data log database at ", 0), 0u) << warnings[0].second;
    EXPECT_EQ(warnings[1].first, "Recipe");
    // A profile that failed to open gets no path and so counts as inactive.
    EXPECT_TRUE(host.recipe_paths.empty());

    // No project file: there is no folder to keep databases in, and the fallback does not stand in
    // for it. The operator gets a brief message instead of a warning.
    host.files = SideFiles{std::nullopt, dir.path() / "fallback"};
    host.messages.clear();
    warnings.clear();
    host.logs = Json::array({data_log(1, "Good")});
    host.recipe_list = Json::array({recipe(7, "Mix")});
    start();
    EXPECT_EQ(host.messages, (std::vector<std::pair<std::string, int>>{
                                 {"Data Log \"Good\" disabled: save the project first", 4000},
                                 {"Recipe \"Mix\" disabled: save the project first", 4000}}));
    // The path from the first run is gone too, so each run entry builds the table anew.
    EXPECT_TRUE(svc._data_log_resolved_paths.empty());
}

// A store that cannot open is told with its path as stored, each hidden character escaped, so that a folder
// named with a right-to-left override is not drawn as another name in either box.
TEST_F(DataLogTrigger, AStoreThatCannotOpenIsToldWithItsPathsHiddenCharactersEscaped) {
    // U+202E makes the text after it draw from right to left, so "lmth.exe" would appear as
    // "exe.html".
    const std::string folder = "Pump\u202elmth.exe";
    // The folder's name is taken by a regular file, so both the data log and the recipe database
    // fail to open and each gives a warning to check.
    std::ofstream(dir.path() / folder) << "x";
    host.logs = Json::array({data_log(2, "Bad", {{"db_path", folder + "/bad.db"}})});
    host.recipe_list = Json::array({recipe(7, "Mix", {{"db_path", folder + "/r.db"}})});
    start();
    ASSERT_EQ(warnings.size(), 2u);
    for (const auto& [title, text] : warnings) {
        SCOPED_TRACE(title);
        EXPECT_EQ(text.find("\u202e"), std::string::npos) << "no raw override";
        // The doubled backslash asks for the escape spelled out as six visible characters in the
        // message.
        EXPECT_NE(text.find("Pump\\u202elmth.exe/"), std::string::npos) << text;
    }
}

// ---- Get Data --------------------------------------------------------------------------------------------

TEST_F(DataRecall, WritesEveryStoredColumnButTheKeyAndStamps) {
    host.logs = Json::array({data_log(1, "Batch", {{"get_data_trigger_tag", "Get"}})});
    // Called directly, without a trigger, to reach the two refusals: first no open database, then
    // an open one whose key tag has no value in the cache.
    EXPECT_FALSE(svc.perform_data_recall(host.logs[0]));
    EXPECT_EQ(host.messages.back(), (std::pair<std::string, int>{"Data Log \"Batch\" is not active", 3000}));
    start();
    EXPECT_FALSE(svc.perform_data_recall(host.logs[0]));
    EXPECT_EQ(host.last_message(), "Get Data: \"Batch\" has no known value yet");

    // Opening the file again with one more column gives it "Old", which the log's own tag list
    // does not have.
    data_logger::open_database(log_path(1), {"Batch", "Temp", "Old"}, "Batch");
    data_logger::log_values(log_path(1), Json{{"Batch", "5"}, {"Temp", "7.5"}, {"Old", "gone"}}, "Batch");
    // Keys are compared as text, so "5.0" does not find the row stored under "5".
    host.values["Batch"] = 5.0;  // a REAL key reads 5.0
    feed("Get", true);
    EXPECT_EQ(host.last_message(), "Get Data: no record found for Batch = \"5.0\"");
    EXPECT_TRUE(host.written("RAck").empty());

    // The trigger has to fall before it can rise again.
    feed("Get", false);
    // A whole number is turned into "5" and matches the stored key.
    host.values["Batch"] = 5;
    host.writes.clear();
    feed("Get", true);
    // The acknowledge comes last, after the values, so a PLC that sees it finds the recalled data
    // already written.
    EXPECT_EQ(host.writes, (std::vector<std::pair<std::string, Json>>{{"Temp", "7.5"}, {"Old", "gone"}, {"RAck", true}}))
        << "a removed tag's column is written too; the key and the stamps never";
    EXPECT_EQ(host.messages.back(), (std::pair<std::string, int>{"Data Log \"Batch\" retrieved", 1500}));
}

// ---- Logged cells ------------------------------------------------------------------------------------------

struct LogCell : DataServiceFixture {
    // The base SetUp goes first because it sets the files and the trigger tail. The log must be
    // open before the row is added, since its path is looked up there. The padded " RowId " and "
    // Operator Remark " check trimming.
    void SetUp() override {
        DataServiceFixture::SetUp();
        host.logs = Json::array({data_log(1, "Batch", {{"tags", Json::array({"Batch", "Temp", "Note"})},
                                                       {"cell_id_tag", " RowId "}, {"cell_column_tag", "Col"},
                                                       {"cell_value_tag", "Val"}, {"cell_read_trigger_tag", "Rd"},
                                                       {"cell_write_trigger_tag", "Wr"},
                                                       {"tag_descriptions", {{"Note", " Operator Remark "}}},
                                                       {"tag_decimals", {{"Temp", 2}}}})});
        start();
        data_logger::log_values(log_path(1), Json{{"Batch", "B1"}, {"Temp", "1"}, {"Note", ""}}, "Batch");
    }
    // Takes the setup and path from the running log, so a case in the table below needs just the
    // raw value of the column tag.
    std::string column(const Json& raw) { return svc.resolve_data_log_cell_column(host.logs[0], log_path(1), raw); }
};

TEST_F(LogCell, ColumnsByNameLetterCaseOrDescription) {
    // Names and descriptions match without regard to letter case or outer blanks. The log time can
    // be reached but the "id" column cannot. Text ends at its first NUL: padding after "Temp" is
    // dropped, while a NUL in front leaves nothing. Those two strings give their length because a
    // bare literal would stop at the NUL.
    struct Case {
        Json raw;
        const char* out;
    } cases[] = {{"Temp", "Temp"},     {"temp", "Temp"},      {"TEMP", "Temp"}, {"operator remark", "Note"},
                 {"  Note ", "Note"},  {"LOGGED_AT", "logged_at"}, {"id", ""},  {"", ""},
                 {std::string("Temp\0\0", 6), "Temp"}, {std::string("\0 Temp", 6), ""}, {Json(), ""},
                 {"nothing", ""}};
    for (const Case& c : cases) EXPECT_EQ(column(c.raw), c.out) << c.raw.dump();
}

TEST_F(LogCell, ReadWritesTheCellOrTheTypesZeroIntoTheValueTag) {
    // The type is given in lower case on purpose. The stored Note is empty, which a number tag
    // cannot take, so the read writes 0 and the message shows "0".
    host.types = {{"Val", "real"}};
    host.values = {{"RowId", "B1"}, {"Col", "Note"}};
    feed("Rd", true);
    EXPECT_TRUE(host.written("Val").empty()) << "posted to the next turn";
    host.run_posted();
    EXPECT_EQ(host.written("Val"), (std::vector<Json>{0}));
    EXPECT_EQ(host.written("RAck"), (std::vector<Json>{true}));
    EXPECT_EQ(host.messages.back(), (std::pair<std::string, int>{"Read Cell: Note @ B1 = \"0\"", 2000}));

    // A text tag can take the log time, which varies from run to run, so its length is checked
    // instead of its text.
    host.types = {{"Val", "STRING"}};
    host.values["Col"] = "logged_at";
    feed("Rd", false);
    feed("Rd", true);
    host.run_posted();
    EXPECT_EQ(host.written("Val").back().get<std::string>().size(), 23u) << "the log time";

    // A Row ID made of blanks counts as missing.
    host.values["RowId"] = "   ";
    feed("Rd", false);
    feed("Rd", true);
    host.run_posted();
    EXPECT_EQ(host.last_message(), "Read Cell: \"RowId\" has no Row ID value");
    host.values["RowId"] = "B9";
    feed("Rd", false);
    feed("Rd", true);
    host.run_posted();
    EXPECT_EQ(host.last_message(), "Read Cell: no record found for Batch = \"B9\"");
    // Two reads succeed and answer true. Each of the three falls answers false, and the two failed
    // reads add nothing, which gives true, false, true, false, false.
    EXPECT_EQ(host.written("RAck"), (std::vector<Json>{true, false, true, false, false}));
}

TEST_F(LogCell, WriteChangesOneExistingCellWithItsDecimals) {
    // Kept for the check further down that changing a cell does not move the row's log time.
    const std::string stamp = rows(1)[0]["logged_at"];
    // "TEMP" resolves to the column Temp, whose two decimals turn 3.14159 into "3.14".
    host.values = {{"RowId", "B1"}, {"Col", "TEMP"}, {"Val", 3.14159}};
    feed("Wr", true);
    host.run_posted();
    EXPECT_EQ(rows(1)[0]["Temp"], "3.14");
    EXPECT_EQ(host.written("WAck"), (std::vector<Json>{true}));
    // An open viewer is told to refresh, since a row it may be showing has changed.
    EXPECT_EQ(host.events, (std::vector<std::string>{"refresh:1"}));
    EXPECT_EQ(host.last_message(), "Write Cell: Temp @ B1 = \"3.14\"");

    // The log time and the key column identify the record, so neither can be written as a cell.
    for (const char* col : {"logged_at", "Batch"}) {
        host.values["Col"] = col;
        feed("Wr", false);
        feed("Wr", true);
        host.run_posted();
        EXPECT_EQ(host.messages.back(), (std::pair<std::string, int>{"Write Cell: \"" + std::string(col) + "\" is read-only", 4000}));
    }
    // The whole cache is replaced; feeding Wr below puts the trigger's value back.
    host.values = {{"RowId", "B2"}, {"Col", "Note"}, {"Val", "x"}};
    feed("Wr", false);
    feed("Wr", true);
    host.run_posted();
    EXPECT_EQ(host.last_message(), "Write Cell: no record found for Batch = \"B2\"");
    ASSERT_EQ(rows(1).size(), 1u) << "a write never adds a row";
    EXPECT_EQ(rows(1)[0]["logged_at"], stamp);
    // The row is still missing, yet the message is now about the column, so the column is checked
    // before the record.
    host.values["Col"] = "nowhere";
    feed("Wr", false);
    feed("Wr", true);
    host.run_posted();
    EXPECT_EQ(host.messages.back(), (std::pair<std::string, int>{"Write Cell: no column \"nowhere\" in Data Log \"Batch\"", 4000}));
}

TEST_F(LogCell, AnOperationOfALogDeletedMeanwhileIsDropped) {
    host.values = {{"RowId", "B1"}, {"Col", "Note"}, {"Val", "x"}};
    // The rise posts the write; the log is then taken out of the host's list before the posted job
    // runs.
    feed("Wr", true);
    host.logs = Json::array();
    LogCapture log;
    // The job looks its log up again when it runs. Finding none, it writes no cell and no
    // acknowledge and leaves one warning in the log.
    host.run_posted();
    EXPECT_TRUE(host.written("WAck").empty());
    EXPECT_EQ(rows(1)[0]["Note"], "");
    EXPECT_EQ(log.count("velquor.data_logging", "WARNING", "Write Cell dropped"), 1);
}

// ---- Data-log Database File Tag ---------------------------------------------------------------------------

TEST_F(DataLogDbFile, SwitchesFilesAndResentValuesTouchNothing) {
    // No key tag, so rows can be logged without a Batch value.
    host.logs = Json::array({data_log(1, "Batch", {{"db_file_tag", "File"}, {"unique_tag", ""}})});
    feed("File", "ignored");  // no log is active outside Run mode
    EXPECT_TRUE(host.messages.empty());
    start();
    const std::string first = log_path(1);

    LogCapture log;
    // A bare name is placed in the project's folder and gets ".db" added.
    feed("File", "archive");
    const std::string archive = (dir.path() / "archive.db").string();
    EXPECT_EQ(log_path(1), archive);
    EXPECT_TRUE(data_logger::is_open(archive));
    EXPECT_FALSE(data_logger::is_open(first)) << "no other log uses the old file";
    EXPECT_EQ(host.events, (std::vector<std::string>{"close_viewer:1"}));
    EXPECT_EQ(host.messages.back(), (std::pair<std::string, int>{"Data Log \"Batch\" now logging to \"archive.db\"", 3000}));
    EXPECT_EQ(log.count("velquor.data_logging", "INFO", "Data Log \"Batch\": database file switched to '" + archive + "'"), 1);
    // Logs once after the switch to show that the row goes to the new file, not just that the path
    // changed.
    feed("LogTrig", true);
    EXPECT_EQ(data_logger::fetch_rows(archive).size(), 1u);

    // A polled driver sends the same text again and again: no file is looked at.
    const int calls = host.side_file_calls;
    const auto messages = host.messages.size();
    // Three spellings of the file in use: without the ending, with it, and padded with NULs as a
    // fixed-length PLC string may be.
    for (const Json& v : {Json("archive"), Json("archive.db"), Json(std::string("archive\0\0", 9))}) feed("File", v);
    EXPECT_EQ(host.side_file_calls, calls);
    EXPECT_EQ(host.messages.size(), messages);

    // A name with a right-to-left override is told escaped, and opened as it is.
    const std::string drawn_as_another = "Pump\xe2\x80\xae" "bd.txt";
    feed("File", drawn_as_another);
    // The name already has the ending ".txt", so no ".db" is added.
    EXPECT_EQ(log_path(1), (dir.path() / drawn_as_another).string());
    EXPECT_EQ(host.messages.back().first, "Data Log \"Batch\" now logging to \"" + visible_name(drawn_as_another) + "\"");
    EXPECT_EQ(host.messages.back().first.find("\xe2\x80\xae"), std::string::npos);

    // Letter case makes another file here.
    feed("File", "ARCHIVE.DB");
    EXPECT_EQ(log_path(1), (dir.path() / "ARCHIVE.DB").string());
    // Empty, blank, NUL-filled and null values name no file, so the log stays where it is.
    for (const Json& v : {Json(""), Json("   "), Json(std::string("\0\0", 2)), Json()}) feed("File", v);
    EXPECT_EQ(log_path(1), (dir.path() / "ARCHIVE.DB").string());
}

TEST_F(DataLogDbFile, KeepsTheOldFileOnFailureAndWhileAnotherLogUsesIt) {
    // Both logs start in one file, so switching log A must not close it under log B.
    host.logs = Json::array({data_log(1, "A", {{"db_file_tag", "File"}, {"db_path", "shared.db"}}),
                             data_log(2, "B", {{"db_path", "shared.db"}})});
    start();
    const std::string shared = (dir.path() / "shared.db").string();
    ASSERT_EQ(log_path(1), shared);
    std::ofstream(dir.path() / "plain_file") << "x";

    LogCapture log;
    // The path runs through a regular file, so the new database cannot be opened. The old file is
    // given up only after the new one opens, and logging goes on without a break.
    feed("File", "plain_file/x");
    EXPECT_EQ(log_path(1), shared);
    // The operator sees the name as sent, with ".db" added, while the log line gives the full
    // path.
    EXPECT_EQ(host.messages.back(), (std::pair<std::string, int>{
                                        "Data Log \"A\": cannot open \"plain_file/x.db\" \xE2\x80\x94 still logging to the previous file", 6000}));
    EXPECT_EQ(log.count("velquor.data_logging", "ERROR", "Data Log \"A\": Database File Tag -> '" +
                                                            (dir.path() / "plain_file/x.db").string() + "' failed:"), 1);

    feed("File", "own");
    EXPECT_EQ(log_path(1), (dir.path() / "own.db").string());
    EXPECT_TRUE(data_logger::is_open(shared)) << "log B still writes there";

    // A name outside the project's folders is refused before anything is created.
    const fs::path outside = dir.path().parent_path() / ("velquor-outside-" + dir.path().filename().string()) / "x.db";
    feed("File", outside.string());
    EXPECT_EQ(log_path(1), (dir.path() / "own.db").string());
    EXPECT_FALSE(fs::exists(outside.parent_path()));
    EXPECT_EQ(host.messages.back().second, 6000);
    EXPECT_EQ(log.count("velquor.data_logging", "WARNING", "refused: outside the project's folders"), 1);
}

TEST_F(DataLogDbFile, ReadOnlyProjectFolderPutsEveryDatabaseInTheFallback) {
    // The project's folder runs through a regular file and cannot be created, so the fallback
    // folder has to be used.
    host.files = SideFiles{(services_below_a_file(dir.path()) / "Line1.hmi").string(), dir.path() / "fallback"};
    host.logs = Json::array({data_log(1, "Batch", {{"db_file_tag", "File"}})});
    host.recipe_list = Json::array({recipe(7, "Mix", {{"db_file_tag", "RFile"}})});
    LogCapture log;
    start();
    EXPECT_EQ(fs::path(log_path(1)).parent_path(), dir.path() / "fallback");
    EXPECT_EQ(fs::path(host.recipe_paths.at("7")).parent_path(), dir.path() / "fallback");
    // Not moved silently: one line names each database where it is kept.
    EXPECT_EQ(log.count("velquor.data_logging", "INFO", "the project's folder cannot be written; its database is kept in"), 1);
    EXPECT_EQ(log.count("velquor.recipe", "INFO", "the project's folder cannot be written; its database is kept in"), 1);
    svc.push_data_log_handshake_tags(true);
    // The tag gets the bare file name, not the fallback path.
    EXPECT_EQ(host.written("File"), (std::vector<Json>{fs::path(log_path(1)).filename().string()}));
    // The announced name comes back through the trigger check and must be recognised as the file
    // in use although it lies in the fallback; otherwise a switch would be reported here.
    EXPECT_TRUE(host.messages.empty()) << host.last_message();
}

TEST_F(DataLogDbFile, ANamedDatabaseOfAReadOnlyProjectIsKeptInAFolderOfItsOwnAndSaysWhere) {
    host.files = SideFiles{(services_below_a_file(dir.path()) / "Line1.hmi").string(), dir.path() / "fallback"};
    // Here the log names its file, where the previous test relied on the default name.
    host.logs = Json::array({data_log(1, "Batch", {{"db_path", "rel.db"}})});
    LogCapture log;
    start();
    EXPECT_EQ(fs::path(log_path(1)).filename(), "rel.db");
    // A file named by the user goes into a separate folder below or beside the plain fallback, as
    // given by own_fallback_folder.
    EXPECT_EQ(fs::path(log_path(1)).parent_path(), host.files.own_fallback_folder());
    EXPECT_EQ(log.count("velquor.data_logging", "INFO", "rel.db"), 1);
}

TEST_F(DataLogDbFile, AWritableProjectFolderKeepsItsDatabasesWithoutALine) {
    // The opposite case: the same named file in a folder that can be written stays there, and the
    // line about the fallback must not appear.
    host.logs = Json::array({data_log(1, "Batch", {{"db_path", "rel.db"}})});
    LogCapture log;
    start();
    EXPECT_EQ(log_path(1), (dir.path() / "rel.db").string());
    EXPECT_EQ(log.count("velquor.data_logging", "INFO", "cannot be written"), 0);
}

// ---- Recipe triggers ---------------------------------------------------------------------------------------

struct RecipeTrigger : DataServiceFixture {
    // Sets one recipe profile but does not start, so a test can still change the list or check
    // what happens while the profile is inactive.
    void SetUp() override {
        DataServiceFixture::SetUp();
        host.recipe_list = Json::array({recipe(7, "Mix")});
    }
    std::string path() const { return host.recipe_paths.at("7"); }
};
// A suite name of its own, with the same single profile already in place.
struct RecipeDbFile : RecipeTrigger {};

TEST_F(RecipeTrigger, SaveLoadAndEditAnswerTheirAcks) {
    start();
    // The two recipe tags and the key tag; the profile saves their current values under "R1".
    host.values = {{"Speed", 120}, {"Temp", 21.5}, {"RecipeId", "R1"}};
    feed("SaveTrig", true);
    EXPECT_EQ(host.written("RWAck"), (std::vector<Json>{true}));
    EXPECT_EQ(host.messages.back(), (std::pair<std::string, int>{"Recipe \"Mix\" saved", 1500}));
    EXPECT_EQ(host.events.back(), "status:Mix:Saved \"R1\"");
    // 1 after true is no edge: no second save. The fall that follows answers false.
    feed("SaveTrig", 1);
    feed("SaveTrig", false);
    EXPECT_EQ(host.written("RWAck"), (std::vector<Json>{true, false}));
    ASSERT_EQ(recipe_db::fetch_rows(path()).size(), 1u);

    // Clears the live speed, so the "120" written below can only have come from the saved row.
    host.values["Speed"] = 0;
    host.writes.clear();
    feed("LoadTrig", "On");
    EXPECT_EQ(host.writes, (std::vector<std::pair<std::string, Json>>{{"Speed", "120"}, {"Temp", "21.5"}, {"RRAck", true}}))
        << "the Recipe ID tag is never written by a load";
    EXPECT_EQ(host.events.back(), "status:Mix:Loaded \"R1\"");
    // The event before the last, so the panel shows the load starting before it shows the result;
    // the trailing bytes are an ellipsis.
    EXPECT_EQ(host.events[host.events.size() - 2], "status:Mix:Loading \"R1\"\xE2\x80\xA6");

    // The key is looked up as the text "9.0", for which nothing was saved.
    host.values["RecipeId"] = 9.0;
    feed("LoadTrig", false);
    feed("LoadTrig", true);
    EXPECT_EQ(host.last_message(), "Recipe \"Mix\": no recipe found for RecipeId = \"9.0\"");
    EXPECT_EQ(host.events.back(), "status:Mix:No recipe for \"9.0\"");
    // The true is from the load that worked and the false from the trigger's fall; the failed load
    // adds no answer.
    EXPECT_EQ(host.written("RRAck"), (std::vector<Json>{true, false}));

    // The trigger stays on for the second value, so the editor opens once.
    feed("EditTrig", true);
    feed("EditTrig", true);
    EXPECT_EQ(host.events.back(), "editor:7:rw");
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), std::string("editor:7:rw")), 1);
}

TEST_F(RecipeTrigger, InactiveDisabledAndSharedTriggers) {
    // "Second" shares its triggers and acknowledge tags with "Mix", so one rise works on both
    // profiles in turn. "Off" is disabled and must stay out of it.
    host.recipe_list.push_back(recipe(8, "Second", {{"tags", Json::array({"Speed"})}}));
    host.recipe_list.push_back(recipe(9, "Off", {{"enabled", false}, {"db_file_tag", "RFile"}}));
    host.values["RecipeId"] = "R1";
    feed("SaveTrig", true);  // not active: nothing at all
    EXPECT_TRUE(host.writes.empty());
    EXPECT_TRUE(host.messages.empty());
    // While inactive, a save trigger does nothing, but a load trigger tells the operator and the
    // recipe panel.
    feed("LoadTrig", true);
    EXPECT_EQ(host.last_message(), "Recipe \"Second\" is not active");
    EXPECT_EQ(host.events[1], "status:Mix:Not active");

    start();
    ASSERT_EQ(host.recipe_paths.count("9"), 0u);
    feed("RFile", "other");
    EXPECT_FALSE(fs::exists(dir.path() / "other.db")) << "a disabled profile ignores its file tag";
    // Both triggers were left on above; forgetting their states lets the next true count as a
    // rise.
    svc.reset_trigger_state();
    // Takes the key tag out of the cache, so the save has no key to file the values under.
    host.values.erase("RecipeId");
    host.writes.clear();
    LogCapture log;
    feed("SaveTrig", true);
    // Without a Recipe ID value neither profile saves: a key never read would file the recipe
    // under an empty key, over the one saved there before.
    EXPECT_TRUE(host.written("RWAck").empty());
    EXPECT_EQ(host.events.back(), "status:Second:Save failed");
    EXPECT_EQ(host.last_message(), "Recipe \"Second\": not saved: its key tag \"RecipeId\" has no value");
    EXPECT_EQ(log.count("velquor.recipe", "WARNING", "Recipe \"Mix\": not saved: its key tag \"RecipeId\" has no value"), 1);
    EXPECT_TRUE(recipe_db::fetch_rows(host.recipe_paths.at("8")).empty());
    EXPECT_TRUE(recipe_db::fetch_rows(path()).empty());

    host.values["RecipeId"] = "R2";
    feed("SaveTrig", false);
    feed("SaveTrig", true);
    // The fall answers false once for each profile and the next rise answers true once for each.
    // The failed saves before them left nothing.
    EXPECT_EQ(host.written("RWAck"), (std::vector<Json>{false, false, true, true})) << "each profile saves, in list order";
    EXPECT_EQ(host.events.back(), "status:Second:Saved \"R2\"");
}

// A recipe value of its tag's type that the tag's device address cannot hold (a DINT on one
// 16-bit register) refuses the whole load before any value goes out, at a real Modbus device
// through the tag router: its registers keep what they held. A recipe whose values fit reaches
// the device whole.
TEST_F(RecipeTrigger, AValueItsTagsAddressCannotHoldRefusesTheWholeLoadAtTheDevice) {
    // A real Modbus server in a separate peer, so the test can see what reaches the registers and
    // not just what the host recorded.
    test::PymodbusTcpPeer peer;
    ASSERT_GT(peer.port(), 0);
    test::RouterRig rig;
    rig.registry.register_driver("modbus_tcp", [] { return std::make_shared<ModbusDriver>(); });
    // "Press" is a second device whose link is down: nothing connects to it.
    rig.modules = Json::array({Json{{"device_id", "dev1"}, {"name", "Line"}, {"protocol", "modbus_tcp"},
                                    {"connection", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}},
                               Json{{"device_id", "dev2"}, {"name", "Press"}, {"protocol", "modbus_tcp"},
                                    {"connection", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}}});
    rig.device_io.configure(rig.modules);
    // Only dev1 is connected. dev2 has the same address and port but no link.
    ASSERT_TRUE(rig.device_io.connect_one("dev1").first);
    const auto on_device = [](const std::string& name, const std::string& type, const std::string& address) {
        return Json{{"name", name}, {"data_type", type}, {"device_id", "dev1"}, {"plc_address", address}};
    };
    // Speed and Temp sit on neighbouring registers, the first two. Temp is a DINT in a single
    // register, so a value may suit the type and still not fit the address.
    rig.tags = Json::array({on_device("Speed", "INT", "HR:40001"), on_device("Temp", "DINT", "HR:40002"),
                            Json{{"name", "RecipeId"}, {"data_type", "STRING"}, {"internal", true}}});
    // The tag list was replaced, so what the router worked out from the old one has to be dropped.
    rig.router.invalidate_bit_index();
    host.types = {{"Speed", "INT"}, {"Temp", "DINT"}, {"RecipeId", "STRING"}};
    // The services ask the host whether a value would be refused, and the host passes the question
    // to the router, which knows the address.
    host.refusal = [&](const std::string& name, const Json& value) { return rig.router.write_refusal(name, value); };
    // The operator-write path goes on to the router, then the trigger tail as before.
    host.tail = [&, triggers = host.tail](const std::string& name, const Json& value) {
        if (name == "Speed" || name == "Temp") rig.router.on_widget_write(name, value);
        triggers(name, value);
    };
    start();
    // A second connection that goes past the router, so the registers are read independently of
    // the code under test.
    ModbusDriver reader;
    ASSERT_TRUE(reader.connect(Json{{"host", "127.0.0.1"}, {"port", peer.port()}}));
    // The rig is settled before reading, then both registers are returned as one text such as
    // "7,8".
    const auto device = [&] {
        rig.settle();
        return reader.read_tag("HR:40001").value_or(Json()).dump() + "," + reader.read_tag("HR:40002").value_or(Json()).dump();
    };
    // Stores a recipe straight into the database, selects it through the key tag, and pulses the
    // load trigger. The fall comes first so that the true counts as a rise even when the trigger
    // was left on.
    const auto load = [&](const std::string& key, const std::string& speed, const std::string& temp) {
        EXPECT_TRUE(recipe_db::save_values(path(), Json{{"RecipeId", key}, {"Speed", speed}, {"Temp", temp}}, "RecipeId"));
        host.values["RecipeId"] = key;
        host.writes.clear();
        feed("LoadTrig", false);
        feed("LoadTrig", true);
    };
    struct Case {
        std::string temp;
        bool refused;
    };
    // The register holds -32768..65535; the tag's DINT type holds far more.
    for (const Case& c : {Case{"100000", true}, Case{"-32769", true}, Case{"65536", true}, Case{"65535", false}}) {
        SCOPED_TRACE("Temp " + c.temp);
        // Both registers get known values first, so an untouched device reads "7,8" and a partly
        // written one would show "120,8".
        peer.set("hr", 0, 7);
        peer.set("hr", 1, 8);
        LogCapture log;
        load("R" + c.temp, "120", c.temp);
        ASSERT_FALSE(host.events.empty());
        if (c.refused) {
            EXPECT_EQ(device(), "7,8") << "nothing of the recipe reached the device";
            // Speed fits its register and comes first, so an empty list shows that the check ran
            // ahead of the first write.
            EXPECT_TRUE(host.written("Speed").empty());
            EXPECT_EQ(host.last_message(), "Recipe \"Mix\": not loaded: the value \"" + c.temp +
                                               "\" of \"Temp\" does not fit its address (value " + c.temp +
                                               " does not fit a register (-32768..65535)); nothing was written");
            EXPECT_EQ(host.events.back(), "status:Mix:Load failed");
        } else {
            EXPECT_EQ(device(), "120," + c.temp);
            EXPECT_EQ(host.events.back(), "status:Mix:Loaded \"R" + c.temp + "\"");
        }
    }
    // A recipe with a value for a device whose link is down is refused whole as well: the other
    // device keeps what it held. Temp moves to "Press".
    {
        // Moving a tag to another device changes its route, so the router's index is dropped
        // again.
        rig.tags[1]["device_id"] = "dev2";
        rig.router.invalidate_bit_index();
        // Set just for this part; the cases above ran without a link check.
        host.link_down = [&](const std::string& name) { return rig.router.link_down_for(name); };
        peer.set("hr", 0, 7);
        peer.set("hr", 1, 8);
        // 121 and 9 both fit their registers, so the link is the one reason left for a refusal.
        ASSERT_TRUE(recipe_db::save_values(path(), Json{{"RecipeId", "RL"}, {"Speed", "121"}, {"Temp", "9"}},
                                           "RecipeId"));
        host.values["RecipeId"] = "RL";
        host.writes.clear();
        feed("LoadTrig", false);
        feed("LoadTrig", true);
        EXPECT_EQ(device(), "7,8") << "nothing of the recipe reached the device whose link is up";
        EXPECT_TRUE(host.written("Speed").empty());
        EXPECT_EQ(host.last_message(),
                  "Recipe \"Mix\": not loaded: the link to device \"Press\" is down (for \"Temp\"); nothing was written");
        EXPECT_EQ(host.events.back(), "status:Mix:Load failed");
    }
    // Ends the extra connection while the peer is still running.
    reader.disconnect();
}

// A recipe is checked whole against its tags' data types and ranges before any value goes out:
// a cell its tag cannot take (whatever column it stands in) refuses the load with one message
// naming the cell, and nothing is written; a recipe whose cells all fit loads. A row for every
// data type the tag list offers.
TEST_F(RecipeTrigger, ARecipeWithACellItsTagCannotTakeIsRefusedWholeBeforeAnyWrite) {
    struct Bad {
        std::string cell;
        std::string why;  // what the message says of the cell of "Speed"
    };
    // For one data type: the cells that must load and those that must be refused, each with the
    // reason expected in the message.
    struct Row {
        std::string type;
        std::vector<std::string> good;
        std::vector<Bad> bad;
    };
    // The message names each type with its article as it is read out.
    static const std::map<std::string, std::string> a_type_of{
        {"BOOL", "a BOOL"}, {"SINT", "a SINT"}, {"INT", "an INT"},   {"DINT", "a DINT"},           {"REAL", "a REAL"},
        {"LREAL", "an LREAL"}, {"STRING", "a STRING"}, {"TIME", "a TIME"}, {"DATE_TIME", "a DATE_TIME"}};
    const auto a_type = [](const std::string& type) { return a_type_of.at(type); };
    // The three helpers build the three kinds of refusal: text that is no value of the type, an
    // empty cell, and a proper value outside the range.
    const auto not_of = [a_type](const std::string& cell, const std::string& type) {
        return Bad{cell, "the value \"" + cell + "\" of \"Speed\" is not " + a_type(type) + " value"};
    };
    const auto empty = [a_type](const std::string& cell, const std::string& type) {
        return Bad{cell, "the cell of \"Speed\" is empty, not " + a_type(type) + " value"};
    };
    const auto outside = [](const std::string& cell, const std::string& type, const std::string& range) {
        return Bad{cell, "the value \"" + cell + "\" of \"Speed\" is outside the " + type + " range " + range};
    };
    // The kind of refusal matters. For a SINT, 128 is a whole number out of range, while 1.9 is no
    // SINT at all. For a REAL, inf and nan count as out of range. Outer blanks are allowed, but a
    // cell of blanks alone is empty. A STRING takes an empty cell.
    const std::vector<Row> rows = {
        // A cell holds a value as the system writes one: a BOOL word, a whole number in plain
        // decimal digits, a real in plain decimal notation; no "+", no digit separators, and for
        // the whole-number types no fraction or exponent.
        {"BOOL",
         {"1", "0", "True", "false", " on ", "OFF", "yes", "no"},
         {not_of("maybe", "BOOL"), not_of("2", "BOOL"), not_of("1.0", "BOOL"), not_of("0.0", "BOOL"), not_of("nan", "BOOL"),
          empty("", "BOOL")}},
        {"SINT", {"-128", "127", " 12 "}, {outside("128", "SINT", "-128..127"), not_of("1.9", "SINT"), not_of("1.2e1", "SINT"), empty("", "SINT")}},
        {"INT",
         {"32767", "-32768", "-0"},
         {outside("40000", "INT", "-32768..32767"), not_of("1.9", "INT"), not_of("12.0", "INT"), not_of("1.5e2", "INT"),
          not_of("+12", "INT"), not_of("1_2", "INT"), not_of("0x10", "INT"), not_of("abc", "INT"), empty("", "INT"),
          empty("  ", "INT")}},
        {"DINT",
         {"2147483647", "-5"},
         {outside("2147483648", "DINT", "-2147483648..2147483647"), outside("99999999999999999999", "DINT", "-2147483648..2147483647"),
          not_of("1e10", "DINT"), not_of("1_000", "DINT"), not_of("0.5", "DINT"), not_of("--5", "DINT"), empty("", "DINT")}},
        {"TIME", {"2147483647", "0"}, {outside("2147483648", "TIME", "-2147483648..2147483647"), not_of("1_000", "TIME"), not_of("+5", "TIME")}},
        {"REAL",
         {"21.5", "-1e38", "7", "1e-05", "2.5E+3", ".5", "5."},
         {not_of("abc", "REAL"), not_of("1_0.5", "REAL"), not_of("+1.5", "REAL"), not_of("1e", "REAL"), not_of(".", "REAL"),
          not_of("1.5.2", "REAL"), outside("1e39", "REAL", "-3.4028235e+38..3.4028235e+38"),
          outside("inf", "REAL", "-3.4028235e+38..3.4028235e+38"), outside("nan", "REAL", "-3.4028235e+38..3.4028235e+38"),
          empty("", "REAL")}},
        {"LREAL", {"1e300", "-0.25"}, {not_of("x1", "LREAL"), not_of("1_000.0", "LREAL"), outside("-inf", "LREAL", "-1.7976931348623157e+308..1.7976931348623157e+308"), empty("", "LREAL")}},
        {"STRING", {"", "maybe", "40000"}, {}},
        {"DATE_TIME", {"1777638896789", "0", "DT#2026-05-01-12:34:56"}, {not_of("abc", "DATE_TIME"), not_of("+5", "DATE_TIME"), not_of("1_000", "DATE_TIME"), empty("", "DATE_TIME")}},
        // A structure's cell is its members' text, taken as it is.
        {"UDT", {"{\"a\": 1}"}, {}},
    };
    std::set<std::string> listed;
    for (const Row& r : rows) listed.insert(r.type);
    // Ties the table to the offered types: a new data type fails here until it gets a row of its
    // own.
    for (std::string_view type : TAG_DATA_TYPES) EXPECT_EQ(listed.count(std::string(type)), 1u) << "a row for " << type;
    start();
    int n = 0;
    // Gives Speed the type under test and saves the cell under a fresh key, so no case can load
    // the row of an earlier one. Temp is a good REAL throughout, and the key is returned for the
    // check of the log line.
    const auto load = [&](const std::string& type, const std::string& cell) {
        host.types = {{"Speed", type}, {"Temp", "REAL"}, {"RecipeId", "STRING"}};
        const std::string key = "R" + std::to_string(++n);
        EXPECT_TRUE(recipe_db::save_values(path(), Json{{"RecipeId", key}, {"Speed", cell}, {"Temp", "21.5"}}, "RecipeId"));
        host.values["RecipeId"] = key;
        host.writes.clear();
        feed("LoadTrig", false);
        feed("LoadTrig", true);
        return key;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        for (const std::string& cell : r.good) {
            SCOPED_TRACE("good cell \"" + cell + "\"");
            load(r.type, cell);
            // The cell goes out as the stored text, unchanged: " 12 " keeps its blanks, and "True"
            // is not turned into a boolean.
            EXPECT_EQ(host.written("Speed"), (std::vector<Json>{cell}));
            EXPECT_EQ(host.written("Temp"), (std::vector<Json>{"21.5"}));
            EXPECT_EQ(host.written("RRAck").back(), Json(true));
        }
        for (const Bad& b : r.bad) {
            SCOPED_TRACE("bad cell \"" + b.cell + "\"");
            LogCapture log;
            const std::string key = load(r.type, b.cell);
            // Temp was good and must be held back too, since a recipe loads whole or not at all.
            EXPECT_TRUE(host.written("Speed").empty() && host.written("Temp").empty()) << "nothing of the recipe";
            // The fall of the trigger may have answered false; a true would claim a load that did
            // not happen.
            for (const Json& ack : host.written("RRAck")) EXPECT_EQ(ack, Json(false));
            EXPECT_EQ(host.last_message(), "Recipe \"Mix\": not loaded: " + b.why + "; nothing was written");
            EXPECT_EQ(host.events.back(), "status:Mix:Load failed");
            // The log line also gives the recipe's key, which the operator's message leaves out.
            EXPECT_EQ(log.count("velquor.recipe", "WARNING", "Recipe \"Mix\" (RecipeId = " + key + "): not loaded: " + b.why), 1);
        }
    }
    // The cell that stops the load may stand in any column: the REAL column's, after a good INT.
    host.types = {{"Speed", "INT"}, {"Temp", "REAL"}, {"RecipeId", "STRING"}};
    ASSERT_TRUE(recipe_db::save_values(path(), Json{{"RecipeId", "Last"}, {"Speed", "120"}, {"Temp", "abc"}}, "RecipeId"));
    host.values["RecipeId"] = "Last";
    host.writes.clear();
    feed("LoadTrig", false);
    feed("LoadTrig", true);
    // Speed comes first and is good, so writing cell by cell would already have sent it before
    // "abc" was reached.
    EXPECT_TRUE(host.written("Speed").empty());
    EXPECT_EQ(host.last_message(), "Recipe \"Mix\": not loaded: the value \"abc\" of \"Temp\" is not a REAL value; nothing was written");
}

TEST_F(RecipeTrigger, FailingSavesAreReportedOnTriggerAndPanel) {
    start();
    // A file whose key column has no unique index refuses the keyed write.
    const std::string plain = (dir.path() / "plain_recipe.db").string();
    // Opened with no key column, so the later save with a key has no index to work on.
    recipe_db::open_database(plain, {"Speed", "Temp"}, "");
    // Points the active profile at that file directly, leaving its setup as it was.
    host.recipe_paths["7"] = plain;
    host.values = {{"Speed", 1}, {"RecipeId", "R1"}};
    LogCapture log;
    feed("SaveTrig", true);
    // No acknowledge, so the PLC is not told that its recipe was stored.
    EXPECT_TRUE(host.written("RWAck").empty());
    EXPECT_EQ(host.last_message().rfind("Recipe \"Mix\": save failed \xE2\x80\x94 ", 0), 0u) << host.last_message();
    EXPECT_EQ(host.events.back(), "status:Mix:Save failed");
    EXPECT_EQ(log.count("velquor.recipe", "ERROR", "Recipe \"Mix\": save to '" + plain + "' failed:"), 1);

    // The operator's Save button is reported the same way, and says "saved" only for a row.
    host.messages.clear();
    // The button names the profile and the Recipe ID itself, so no trigger or key tag takes part.
    svc.on_recipe_save_requested("Mix", "R2");
    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages.back().second, 5000);
    EXPECT_EQ(host.last_message().rfind("Recipe \"Mix\": save failed", 0), 0u);
}

TEST_F(RecipeTrigger, PanelRequestsUseTheChosenIdAndTheFirstProfileOfThatName) {
    // Two profiles have the same name. A request by name must take the first; this one has other
    // tags and would store another row.
    host.recipe_list.push_back(recipe(8, "Mix", {{"tags", Json::array({"Other"})}}));
    svc.on_recipe_save_requested("Mix", "R5");
    EXPECT_EQ(host.messages.back(), (std::pair<std::string, int>{"Recipe \"Mix\" is not active", 3000}));
    start();
    // The live key differs from the one asked for, so saving under "live" instead of "R5" would
    // show up in the row.
    host.values = {{"Speed", 3}, {"Temp", 4}, {"RecipeId", "live"}};
    svc.on_recipe_save_requested("Mix", "R5");
    // The same ID again updates the row, which is why one row is expected below.
    svc.on_recipe_save_requested("Mix", "R5");
    // An unknown profile and an empty ID are both ignored: the message of the last good save is
    // still the latest.
    svc.on_recipe_save_requested("Nobody", "R5");
    svc.on_recipe_save_requested("Mix", "");
    EXPECT_EQ(host.last_message(), "Recipe \"R5\" saved to \"Mix\"");
    const auto rows = recipe_db::fetch_rows(path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["RecipeId"], "R5");
    host.values["Speed"] = 0;
    svc.on_recipe_load_requested("Mix", "R5");
    // The saved 3 comes back as text, in place of the live 0.
    EXPECT_EQ(host.written("Speed"), (std::vector<Json>{"3"}));
    EXPECT_TRUE(host.written("RRAck").empty()) << "a panel request writes no acknowledge";
}

// ---- Recipe Database File Tag ---------------------------------------------------------------------------------

TEST_F(RecipeDbFile, SwitchesLikeTheDataLogs) {
    host.recipe_list[0]["db_file_tag"] = "RFile";
    // "Twin" names in full the file that "Mix" gets by default, so the two profiles share one
    // database from the start.
    host.recipe_list.push_back(recipe(8, "Twin", {{"db_path", (dir.path() / "Line1_Mix_recipe.db").string()}}));
    start();
    const std::string first = path();
    ASSERT_EQ(host.recipe_paths.at("8"), first);

    // A number works as a file name: 12 becomes "12.db" in the project's folder.
    feed("RFile", 12);
    EXPECT_EQ(path(), (dir.path() / "12.db").string());
    EXPECT_TRUE(recipe_db::is_open(first)) << "profile Twin still uses it";
    // The open editor still shows the old file, so it is closed, and the panel fetches its list of
    // IDs again.
    EXPECT_EQ(host.events, (std::vector<std::string>{"close_editor:7", "refresh_ids:Mix"}));
    EXPECT_EQ(host.messages.back(), (std::pair<std::string, int>{"Recipe \"Mix\" now using \"12.db\"", 3000}));

    // No other profile used "12.db", so leaving it closes it.
    feed("RFile", "Batch7");
    EXPECT_FALSE(recipe_db::is_open((dir.path() / "12.db").string())) << "the last user left it";
    const int calls = host.side_file_calls;
    feed("RFile", "Batch7");
    EXPECT_EQ(host.side_file_calls, calls);
    // The whole path of the same file: no switch.
    const auto events = host.events.size();
    // The path is reduced to its plain form before it is compared, so going through "sub" and back
    // still names the file in use.
    feed("RFile", (dir.path() / "sub" / ".." / "Batch7.db").string());
    EXPECT_EQ(host.events.size(), events);

    std::ofstream(dir.path() / "plain_file") << "x";
    // Runs through a regular file, so the open fails and the profile keeps its file.
    feed("RFile", "plain_file/x");
    EXPECT_EQ(path(), (dir.path() / "Batch7.db").string());
    EXPECT_EQ(host.messages.back(),
              (std::pair<std::string, int>{"Recipe \"Mix\": cannot open \"plain_file/x.db\" \xE2\x80\x94 still using the previous file", 6000}));
    // An absolute path outside the project's folders is refused with a message, and the profile
    // keeps its file.
    feed("RFile", "/etc/velquor_recipe");
    EXPECT_EQ(path(), (dir.path() / "Batch7.db").string());
    EXPECT_EQ(host.messages.back().second, 6000);
}

TEST_F(RecipeDbFile, RunEntryWarnsOnceOfProfilesSharingAFileWithDifferentKeys) {
    const std::string shared = (dir.path() / "shared.db").string();
    // One file named by full path and by relative name. A is keyed by RecipeId, B and C by Lot, so
    // A disagrees with both of them, but only the first pair, A and B, is reported.
    host.recipe_list = Json::array({recipe(1, "A", {{"db_path", shared}}), recipe(2, "B", {{"db_path", "shared.db"}, {"unique_tag", "Lot"}}),
                                    recipe(3, "C", {{"db_path", shared}, {"unique_tag", "Lot"}})});
    start();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].first, "Recipe");
    EXPECT_NE(warnings[0].second.find("Recipe \"A\" and Recipe \"B\""), std::string::npos) << warnings[0].second;
    EXPECT_EQ(host.recipe_paths.size(), 3u) << "each still opens";
}
