// The data-log store on real files, read back by python3's own sqlite3 and csv modules.
#include "logic/stores/data_logger.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include "core/json_codec.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::data_logger {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const char* kPeer = VELQUOR_SOURCE_DIR "/tests/logic/data/data_logger_peer.py";

// What the python3 peer printed, without the last line end.
std::string peer(const std::vector<std::string>& args) {
    std::string out = test::run_python_script(kPeer, args);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

Json peer_json(const std::vector<std::string>& args) { return Json::parse(peer(args)); }

class DataLogger : public ::testing::Test {
protected:
    void TearDown() override { close_database(); }
    std::string path(const std::string& name) const { return (_dir.path() / name).string(); }
    TempDir _dir;
};

TEST_F(DataLogger, SchemaIndexAndUpsertAsPythonReadsThem) {
    const std::string db = path("new/folders/log.db");
    open_database(db, {"Temp", "Batch"}, "Batch");
    EXPECT_EQ(peer({"columns", db}), "id:INTEGER\nlogged_at:TEXT\nTemp:TEXT\nBatch:TEXT");
    EXPECT_EQ(peer_json({"indexes", db}),
              Json::array({Json::array({"idx_log_entries_time", "CREATE INDEX idx_log_entries_time ON log_entries(logged_at)"}),
                           Json::array({UNIQUE_INDEX_NAME,
                                        "CREATE UNIQUE INDEX idx_log_entries_unique_key ON log_entries(\"Batch\")"})}));

    const std::string first = log_values(db, Json{{"Temp", 21.5}, {"Batch", "B7"}}, "Batch");
    const std::string second = log_values(db, Json{{"Temp", 22.0}, {"Batch", "B7"}}, "Batch");
    // id | tag columns | length of the stamp
    EXPECT_EQ(peer({"rows", db}), "1|22.0|B7|23");
    EXPECT_LE(first, second);
    EXPECT_EQ(fetch_rows(db).at(0), (Json{{"id", 1}, {"logged_at", second}, {"Temp", "22.0"}, {"Batch", "B7"}}));

    // A write that does not carry a column keeps the stored value; the row keeps its id and place.
    ASSERT_NE(log_values(db, Json{{"Batch", "B8"}, {"Temp", 1}}, "Batch"), "");
    ASSERT_NE(log_values(db, Json{{"Batch", "B7"}}, "Batch"), "");
    // A missing value is stored as empty text, and that text is a key like any other.
    ASSERT_NE(log_values(db, Json{{"Temp", 5}, {"Batch", nullptr}}, "Batch"), "");
    ASSERT_NE(log_values(db, Json{{"Temp", 6}, {"Batch", nullptr}}, "Batch"), "");
    std::vector<std::string> keys, temps;
    for (const Json& r : fetch_rows(db)) {
        keys.push_back(r["Batch"]);
        temps.push_back(r["Temp"]);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"", "B8", "B7"}));
    EXPECT_EQ(temps, (std::vector<std::string>{"6", "1", "22.0"}));
    EXPECT_EQ(fetch_rows(db).back()["id"], 1);
    EXPECT_EQ(log_values(db, Json::object(), "Batch"), "");
}

TEST_F(DataLogger, ValuesAreStoredAsPythonsStrOfThem) {
    const Json table = json_loads(test::read_file(VELQUOR_SOURCE_DIR "/tests/logic/data/data_logger_values.json"));
    const std::string db = path("values.db");
    open_database(db, {"V"});
    std::vector<std::string> expected;
    for (const Json& c : table) {
        const Json value = c[2].get<bool>() ? Json(std::strtod(c[0].get<std::string>().c_str(), nullptr)) : c[0];
        ASSERT_NE(log_values(db, Json{{"V", value}}), "");
        expected.push_back(c[1].get<std::string>());
    }
    const Json rows = peer_json({"rows_json", db});
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i]["V"], expected[i]) << table[i].dump();
    // Keys are turned into text by the same rules: the real 12 finds the row that stored 12.0.
    open_database(db, {"V", "K"}, "K");
    ASSERT_NE(log_values(db, Json{{"V", "twelve"}, {"K", 12.0}}, "K"), "");
    EXPECT_EQ(fetch_cell(db, "K", 12.0, "V"), (std::pair<bool, Json>{true, "twelve"}));
    EXPECT_TRUE(fetch_cell(db, "K", 12, "V").first == false);
}

TEST_F(DataLogger, StampIsLocalTimeWithTheMillisecondsTruncated) {
    // A zone away from UTC, so a stamp in UTC would show.
    struct Zone {
        std::optional<test::ScopedEnv> tz{std::in_place, "TZ", "EST5EDT"};
        Zone() { tzset(); }
        ~Zone() {
            tz.reset();
            tzset();
        }
    } zone;
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 2;
    tm.tm_hour = 14;
    tm.tm_min = 3;
    tm.tm_sec = 7;
    tm.tm_isdst = -1;
    const auto at = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(458999);
    EXPECT_EQ(log_stamp(at), "2024-05-02 14:03:07.458");
    EXPECT_EQ(log_stamp(at + std::chrono::nanoseconds(999)), "2024-05-02 14:03:07.458");
    EXPECT_EQ(log_stamp(at - std::chrono::microseconds(458999)), "2024-05-02 14:03:07.000");

    const std::string db = path("stamp.db");
    open_database(db, {"A"});
    const std::string before = log_stamp(std::chrono::system_clock::now());
    const std::string stamp = log_values(db, Json{{"A", 1}});
    const std::string after = log_stamp(std::chrono::system_clock::now());
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"))) << stamp;
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

TEST_F(DataLogger, ReopeningAppendsColumnsAndKeepsOldOnes) {
    const std::string db = path("grow.db");
    open_database(db, {"A", "Key"}, "Key");
    ASSERT_NE(log_values(db, Json{{"A", "a1"}, {"Key", "K1"}}, "Key"), "");
    // A new tag goes to the end; a tag left out keeps its column and gets NULL in new rows.
    open_database(db, {"Key", "B"}, "Key");
    EXPECT_EQ(open_paths(), std::vector<std::string>{db});
    EXPECT_EQ(column_names(db), (std::vector<std::string>{"A", "Key", "B"}));
    ASSERT_NE(log_values(db, Json{{"Key", "K2"}, {"B", "b2"}}, "Key"), "");
    const auto rows = fetch_rows(db);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["A"], nullptr);
    EXPECT_EQ(rows[1], (Json{{"id", 1}, {"logged_at", rows[1]["logged_at"]}, {"A", "a1"}, {"Key", "K1"}, {"B", nullptr}}));
    // A row older than a column holds NULL there.
    EXPECT_EQ(fetch_cell(db, "Key", "K1", "B"), (std::pair<bool, Json>{true, nullptr}));
    EXPECT_EQ(fetch_cell(db, "Key", "K9", "B"), (std::pair<bool, Json>{false, nullptr}));

    // A unique tag that is not logged drops the index: every write then adds a row.
    open_database(db, {"A"}, "Key");
    EXPECT_EQ(peer_json({"indexes", db}).size(), 1u);
    ASSERT_NE(log_values(db, Json{{"A", "x"}, {"Key", "K1"}}), "");
    EXPECT_EQ(fetch_rows(db).size(), 3u);
}

TEST_F(DataLogger, DuplicateKeysBlockTheUniqueMarkAndLeaveThePathOpen) {
    const std::string db = path("dups.db");
    open_database(db, {"Batch", "Lot", "Note"}, "Lot");
    // Two NULL cells are no duplicates; two empty texts are.
    ASSERT_NE(log_values(db, Json{{"Batch", ""}, {"Lot", "L1"}}, "Lot"), "");
    ASSERT_NE(log_values(db, Json{{"Note", "n"}}), "");
    ASSERT_NE(log_values(db, Json{{"Note", "m"}}), "");
    EXPECT_NO_THROW(open_database(db, {"Batch", "Lot", "Note"}, "Batch"));
    open_database(db, {"Batch", "Lot", "Note"}, "Lot");
    ASSERT_NE(log_values(db, Json{{"Batch", ""}, {"Lot", "L2"}}, "Lot"), "");
    try {
        open_database(db, {"Batch", "Lot", "Note", "Extra"}, "Batch");
        FAIL() << "duplicates accepted";
    } catch (const DataLogOpenError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot mark \"Batch\" as the unique key — duplicate values already exist for it in the log.");
    }
    EXPECT_TRUE(is_open(db));
    EXPECT_EQ(column_names(db).back(), "Extra");
    // The index on the other column is still there and still upserts.
    EXPECT_EQ(peer_json({"indexes", db}).at(1).at(1),
              "CREATE UNIQUE INDEX idx_log_entries_unique_key ON log_entries(\"Lot\")");
    ASSERT_NE(log_values(db, Json{{"Note", "again"}, {"Lot", "L1"}}, "Lot"), "");
    EXPECT_EQ(fetch_rows(db).size(), 4u);
}

// Each form of a path whose folder cannot be made is told in words that name the folder and why,
// and a path that climbs out of a folder that is not there opens where it names without making
// that folder.
TEST_F(DataLogger, AFolderThatCannotBeMadeIsToldByNameAndAClimbingPathLeavesNoFolderBehind) {
    test::write_file(_dir.path() / "plain", "x");
    fs::create_directories(_dir.path() / "locked");
    fs::permissions(_dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        std::string path;
        std::string folder;
        std::string why;
    };
    fs::create_symlink(_dir.path() / "nowhere", _dir.path() / "gone");
    const std::string leads_nowhere = "\"" + path("gone") + "\" is a link that leads nowhere";
    std::vector<Case> cases = {
        {path("plain/sub/log.db"), path("plain/sub"), "Not a directory"},
        {path("plain/log.db"), path("plain"), "Not a directory"},
        {path("gone/log.db"), path("gone"), leads_nowhere},
        {path("gone/sub/log.db"), path("gone/sub"), leads_nowhere},
    };
    if (::geteuid() != 0) {  // root writes any folder
        cases.push_back({path("locked/sub/log.db"), path("locked/sub"), "Permission denied"});
        cases.push_back({path("locked/sub/../new/log.db"), path("locked/new"), "Permission denied"});
    }
    for (const Case& c : cases) {
        try {
            open_database(c.path, {"A"});
            ADD_FAILURE() << c.path;
        } catch (const DataLogOpenError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open data log database at \"" + c.path + "\": its folder \"" +
                                                 c.folder + "\" cannot be made: " + c.why);
        }
    }
    fs::permissions(_dir.path() / "locked", fs::perms::owner_all);
    EXPECT_TRUE(open_paths().empty());
    EXPECT_TRUE(fs::is_symlink(_dir.path() / "gone") && !fs::exists(_dir.path() / "nowhere")) << "the link is left as it is";

    const std::string climbing = path("sub/../x.db");
    ASSERT_NO_THROW(open_database(climbing, {"A"}));
    EXPECT_TRUE(fs::is_regular_file(_dir.path() / "x.db"));
    EXPECT_FALSE(fs::exists(_dir.path() / "sub")) << "a folder made only to climb out of it";
    ASSERT_NE(log_values(climbing, Json{{"A", 1}}), "");
    EXPECT_EQ(fetch_rows(climbing).size(), 1u);
    close_database(climbing);
}

TEST_F(DataLogger, OpenErrorsAndDatabaseErrorsKeepTheRegistryAsTheyShould) {
    // A folder that cannot be created: the open error, nothing registered.
    test::write_file(_dir.path() / "plain", "x");
    const std::string below_file = path("plain/sub/log.db");
    try {
        open_database(below_file, {"A"});
        FAIL();
    } catch (const DataLogOpenError& e) {
        const std::string prefix = "Cannot open data log database at \"" + below_file + "\": ";
        EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
        EXPECT_GT(std::string(e.what()).size(), prefix.size());
    }
    EXPECT_THROW(open_database(_dir.path().string()), DataLogOpenError);
    EXPECT_TRUE(open_paths().empty());

    // Tag names that would be the table's own columns or cut the SQL short: refused before
    // anything is opened or created.
    const std::string db = path("reserved.db");
    for (const std::string& tag : std::vector<std::string>{"ID", "id", "Logged_At", "logged_at", std::string("a\0b", 3)}) {
        try {
            open_database(db, {"Temp", tag});
            FAIL() << tag;
        } catch (const DataLogOpenError& e) {
            const std::string m = e.what();
            EXPECT_TRUE(m.ends_with("is a reserved column name.") || m.ends_with("cannot hold a NUL character."))
                << m;
            if (tag == "ID") {
                EXPECT_EQ(m, "Cannot log the tag \"ID\": it is a reserved column name.");
            }
        }
    }
    EXPECT_FALSE(fs::exists(db));
    EXPECT_TRUE(open_paths().empty());
    EXPECT_NO_THROW(open_database(db, {"Identity", "logged"}));
    EXPECT_THROW(log_values(db, Json{{"Id", 5}}), DataLogDbError);
    EXPECT_TRUE(fetch_rows(db).empty());

    // A case variant of a column, and a tag listed twice: SQLite's duplicate column error, with
    // the columns before it kept and the path still open.
    try {
        open_database(db, {"Identity", "Next", "IDENTITY"});
        FAIL();
    } catch (const DataLogDbError& e) {
        EXPECT_NE(std::string(e.what()).find("duplicate column name"), std::string::npos) << e.what();
    }
    EXPECT_EQ(column_names(db), (std::vector<std::string>{"Identity", "logged", "Next"}));
    EXPECT_THROW(open_database(db, {"Twice", "Twice"}), DataLogDbError);
    EXPECT_TRUE(is_open(db));

    // A file that is not a database fails at the first statement and stays registered.
    const std::string junk = path("junk.db");
    test::write_file(junk, std::string(4096, 'x'));
    EXPECT_THROW(open_database(junk, {"A"}), DataLogDbError);
    EXPECT_TRUE(is_open(junk));
    // Lookups without a unique tag never reach the database.
    EXPECT_TRUE(fetch_by_key(junk, "", "k").is_null());
    EXPECT_EQ(fetch_cell(junk, "", "k", "A"), (std::pair<bool, Json>{false, nullptr}));
    EXPECT_FALSE(update_cell(junk, "", "k", "A", 1));
    EXPECT_THROW(fetch_rows(junk), DataLogDbError);
}

TEST_F(DataLogger, WritesThatSqliteRefusesWriteNothing) {
    const std::string db = path("refuse.db");
    open_database(db, {"A", "Key", "a \"q\" [x].y"});
    EXPECT_EQ(column_names(db).back(), "a \"q\" [x].y");
    // A key that is no column, and an upsert without a unique index on the key.
    EXPECT_THROW(log_values(db, Json{{"A", 1}, {"Nope", 2}}), DataLogDbError);
    EXPECT_THROW(log_values(db, Json{{"A", 1}, {"Key", "K"}}, "Key"), DataLogDbError);
    EXPECT_TRUE(fetch_rows(db).empty());
    // A quoted name that is no column is an error, never the text literal "Nope".
    ASSERT_NE(log_values(db, Json{{"Key", "Nope"}, {"a \"q\" [x].y", "v"}}), "");
    EXPECT_THROW(fetch_by_key(db, "Nope", "Nope"), DataLogDbError);
    EXPECT_THROW(fetch_cell(db, "Key", "Nope", "Nope"), DataLogDbError);
    EXPECT_THROW(update_cell(db, "Key", "Nope", "Nope", 1), DataLogDbError);
    EXPECT_EQ(fetch_cell(db, "Key", "Nope", "a \"q\" [x].y"), (std::pair<bool, Json>{true, "v"}));
}

TEST_F(DataLogger, CellUpdatesChangeStoredRowsOnly) {
    const std::string db = path("cells.db");
    open_database(db, {"Key", "V"}, "Key");
    const std::string stamp = log_values(db, Json{{"Key", "K1"}, {"V", 1}}, "Key");
    EXPECT_TRUE(update_cell(db, "Key", "K1", "V", 2.5));
    EXPECT_EQ(fetch_by_key(db, "Key", "K1"), (Json{{"id", 1}, {"logged_at", stamp}, {"Key", "K1"}, {"V", "2.5"}}));
    EXPECT_TRUE(update_cell(db, "Key", "K1", "V", nullptr));
    EXPECT_EQ(fetch_cell(db, "Key", "K1", "V"), (std::pair<bool, Json>{true, ""}));
    EXPECT_FALSE(update_cell(db, "Key", "K9", "V", 1));
    EXPECT_EQ(fetch_rows(db).size(), 1u);
    // Without the unique index every row with the key text changes.
    open_database(db, {"Key", "V"});
    ASSERT_NE(log_values(db, Json{{"Key", "K1"}, {"V", 7}}), "");
    EXPECT_TRUE(update_cell(db, "Key", "K1", "V", "all"));
    EXPECT_EQ(peer({"rows", db}), "1|K1|all|23\n2|K1|all|23");
}

TEST_F(DataLogger, PathsThatAreNotOpenGiveTheNeutralResults) {
    const std::string db = path("never.db");
    EXPECT_FALSE(is_open(db));
    EXPECT_EQ(log_values(db, Json{{"A", 1}}), "");
    EXPECT_TRUE(fetch_rows(db).empty());
    EXPECT_TRUE(column_names(db).empty());
    EXPECT_TRUE(fetch_by_key(db, "A", "x").is_null());
    EXPECT_EQ(fetch_cell(db, "A", "x", "A"), (std::pair<bool, Json>{false, nullptr}));
    EXPECT_FALSE(update_cell(db, "A", "x", "A", 1));
    close_database(db);
    const std::string csv = path("out.csv");
    write_csv(db, csv, {Json{{"logged_at", "2026-01-01 00:00:00.000"}, {"A", "1"}}});
    EXPECT_EQ(test::read_file(csv), "Logged At\r\n2026-01-01 00:00:00.000\r\n");
    EXPECT_FALSE(fs::exists(db));
}

TEST_F(DataLogger, FetchRowsNewestFirstWithinTheLimit) {
    const std::string db = path("many.db");
    peer({"fill", db, "600"});
    open_database(db, {"Temp", "Batch"}, "Batch");
    const auto rows = fetch_rows(db);
    ASSERT_EQ(rows.size(), 500u);
    EXPECT_EQ(rows.front()["id"], 600);
    EXPECT_EQ(rows.back()["id"], 101);
    EXPECT_EQ(rows.back()["Batch"], "B100");
    EXPECT_TRUE(fetch_rows(db, 0).empty());
    EXPECT_EQ(fetch_rows(db, -1).size(), 600u);
    EXPECT_EQ(fetch_by_key(db, "Batch", "B599")["id"], 600);
}

TEST_F(DataLogger, CsvAsPythonsReaderSeesIt) {
    const std::string db = path("export.db");
    open_database(db, {"Name", "Note", "Plain"});
    ASSERT_NE(log_values(db, Json{{"Name", "a,b"}, {"Note", "say \"hi\"\r\nthere"}, {"Plain", "=1+2"}}), "");
    ASSERT_NE(log_values(db, Json{{"Name", "caf\u00e9"}, {"Note", true}}), "");
    const Json descriptions{{"Name", "Batch, name"}, {"Note", "Note \"1\""}, {"Unused", "x"}};
    const std::string out = path("out.csv");
    test::write_file(out, std::string(10000, 'z'));  // replaced, not overwritten in place
    export_csv(db, out, 0, descriptions);
    const std::string bytes = test::read_file(out);
    EXPECT_EQ(bytes.substr(0, bytes.find("\r\n") + 2), "Logged At,\"Batch, name\",\"Note \"\"1\"\"\",Plain\r\n");
    EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
    const auto rows = fetch_rows(db);
    const std::string t1 = rows[1]["logged_at"], t2 = rows[0]["logged_at"];
    // Formula-like cells are written as they are.
    EXPECT_EQ(peer_json({"csv", db, out}),
              (Json{{"Logged At", "Batch, name", "Note \"1\"", "Plain"},
                    {t2, "caf\u00e9", "True", ""},
                    {t1, "a,b", "say \"hi\"\r\nthere", "=1+2"}}));

    // Rows as the viewer hands them: any order, missing keys and non-text values.
    write_csv(db, out, {Json{{"Plain", 3}, {"logged_at", "t"}}, Json::object()});
    EXPECT_EQ(test::read_file(out), "Logged At,Name,Note,Plain\r\nt,,,3\r\n,,,\r\n");
    write_csv(db, out, {});
    EXPECT_EQ(test::read_file(out), "Logged At,Name,Note,Plain\r\n");
    export_csv(db, out, 1);
    EXPECT_EQ(peer_json({"csv", db, out}).size(), 2u);

    EXPECT_THROW(write_csv(db, path("plain.txt/out.csv"), {}), fs::filesystem_error);
    test::write_file(_dir.path() / "plain.txt", "x");
    EXPECT_THROW(write_csv(db, path("plain.txt/out.csv"), {}), fs::filesystem_error);
    // A device that refuses every write: the error reaches the caller.
    if (fs::exists("/dev/full")) {
        EXPECT_THROW(export_csv(db, "/dev/full"), fs::filesystem_error);
    }
}

TEST_F(DataLogger, RegistryKeysAreThePathTextsSharingOneConnection) {
    fs::create_directories(_dir.path() / "sub");
    const std::string a = path("a.db"), b = path("b.db");
    const std::string a_again = (_dir.path() / "sub" / ".." / "a.db").string();
    open_database(b);
    open_database(a, {"X"}, "X");
    open_database(a_again, {"X"}, "X");
    EXPECT_EQ(open_paths(), (std::vector<std::string>{b, a, a_again}));
    // One connection behind both texts: a write through one is seen through the other at once.
    ASSERT_NE(log_values(a, Json{{"X", "1"}}, "X"), "");
    EXPECT_EQ(fetch_rows(a_again).size(), 1u);
    close_database(a);
    EXPECT_FALSE(is_open(a));
    EXPECT_EQ(column_names(a_again), std::vector<std::string>{"X"});
    close_database(path("unknown.db"));
    close_database();
    EXPECT_TRUE(open_paths().empty());
}

}  // namespace
}  // namespace velquor::data_logger
