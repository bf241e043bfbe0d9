/*
 * Checks the store of retentive values against real SQLite files in a temporary folder. Saved
 * values go in as JSON and come back from load_values as text by tag address. Both calls open the
 * file when needed and share one handle per file through a registry that lasts beyond a single
 * call, so a test that needs a fresh open has to close the database first.
 */
#include "comms/soft_plc_retention_db.h"

#include <gtest/gtest.h>

#include <thread>

#include "comms_test_support.h"

using namespace velquor;
using namespace velquor::test;
namespace store = velquor::soft_plc_retention_db;
namespace fs = std::filesystem;

namespace {

using Pairs = std::vector<std::pair<std::string, Json>>;

class SoftPlcRetention : public ::testing::Test {
protected:
    // Runs before the member dir is destroyed, so the registry lets go of its files while their
    // folder still exists, and no handle is carried into the next test.
    void TearDown() override { store::close_database(); }
    TempDir dir;
};

}  // namespace

TEST_F(SoftPlcRetention, LoadCreatesFolderFileAndEmptyTable) {
    const fs::path db = dir / "a/b/Line_soft_plc_retain.db";
    EXPECT_TRUE(store::load_values(db).empty());
    ASSERT_TRUE(fs::exists(db));
    // A second connection, apart from the store's own, reads what is really in the file.
    SqliteDatabase raw(db);
    auto stmt = raw.prepare("SELECT sql FROM sqlite_master WHERE type='table'");
    ASSERT_TRUE(stmt.step());
    // The whole statement is compared, so a change of a column's name, type or order fails here;
    // files already written would keep the old table.
    EXPECT_EQ(stmt.column_text(0), "CREATE TABLE retentive_values (tag_address TEXT PRIMARY KEY, value TEXT)");
    EXPECT_FALSE(stmt.step());
}

// The folder is checked rather than the file: an empty save, in either form, has to return before
// it creates any directory.
TEST_F(SoftPlcRetention, EmptySaveTouchesNothing) {
    const fs::path db = dir / "missing/x.db";
    store::save_values(db, Pairs{});
    store::save_values(db, Json::object());
    EXPECT_FALSE(fs::exists(db.parent_path()));
}

TEST_F(SoftPlcRetention, SaveUpsertsAndLeavesOtherKeys) {
    const fs::path db = dir / "r.db";
    store::save_values(db, Pairs{{"A", 5}});
    store::save_values(db, Pairs{{"A", 7}});
    // The same call with a JSON object in place of a list of pairs. It adds B and must leave A at
    // 7, so a save does not replace the whole table.
    store::save_values(db, Json{{"B", 1}});
    EXPECT_EQ(store::load_values(db), (std::map<std::string, std::string>{{"A", "7"}, {"B", "1"}}));
}

// Booleans and floats are expected in Python's spelling: True, 3.0 with its decimal so that it
// stays apart from the integer 3, and 1e-05 with a two-digit exponent. Null becomes empty text.
TEST_F(SoftPlcRetention, ValuesAreStoredAsText) {
    const fs::path db = dir / "r.db";
    store::save_values(db, Pairs{{"int", 42},
                                 {"neg", -3},
                                 {"bool", true},
                                 {"off", false},
                                 {"half", 2.5},
                                 {"three", 3.0},
                                 {"tiny", 1e-05},
                                 {"none", Json()},
                                 {"text", "Line 1 ok"},
                                 {"dt", 1709647629000LL}});
    const auto got = store::load_values(db);
    EXPECT_EQ(got.at("int"), "42");
    EXPECT_EQ(got.at("neg"), "-3");
    EXPECT_EQ(got.at("bool"), "True");
    EXPECT_EQ(got.at("off"), "False");
    EXPECT_EQ(got.at("half"), "2.5");
    EXPECT_EQ(got.at("three"), "3.0");
    EXPECT_EQ(got.at("tiny"), "1e-05");
    EXPECT_EQ(got.at("none"), "");
    EXPECT_EQ(got.at("text"), "Line 1 ok");
    EXPECT_EQ(got.at("dt"), "1709647629000");
}

TEST_F(SoftPlcRetention, OneHandlePerFileReusedUntilClosed) {
    const fs::path db = dir / "r.db";
    const auto a = store::open_database(db);
    EXPECT_EQ(store::open_database(db), a);
    // The registry keys by the file, so another spelling of the same file shares the handle.
    EXPECT_EQ(store::open_database(dir.path() / "." / "r.db"), a);
    store::save_values(db, Pairs{{"A", 1}});
    store::close_database();
    const auto b = store::open_database(db);
    EXPECT_NE(b.get(), nullptr);
    // Read through a newly opened handle, so the value must have reached the file before the
    // close.
    EXPECT_EQ(store::load_values(db).at("A"), "1");
    store::close_database(dir / "never-opened.db");  // no-op
    store::close_database(db);
    EXPECT_EQ(store::load_values(db).at("A"), "1");
}

TEST_F(SoftPlcRetention, FailuresReachTheCallerAndRegisterNothing) {
    const fs::path blocker = dir / "blocker";
    write_file(blocker, "a regular file");
    const fs::path db = blocker / "sub" / "r.db";
    // A regular file stands where a folder is needed, so creating the directories fails before
    // SQLite is reached.
    EXPECT_THROW(store::save_values(db, Pairs{{"A", 1}}), fs::filesystem_error);
    EXPECT_THROW(store::load_values(db), fs::filesystem_error);
    fs::remove(blocker);
    // The same path works once the blocker is gone, which shows that the failed calls left no
    // entry behind for it.
    store::save_values(db, Pairs{{"A", 1}});
    EXPECT_EQ(store::load_values(db).at("A"), "1");

    const fs::path not_db = dir / "not.db";
    write_file(not_db, std::string(4096, 'x'));
    EXPECT_THROW(store::load_values(not_db), SqliteError);
    EXPECT_THROW(store::load_values(not_db), SqliteError);  // tried again from the start
}

TEST_F(SoftPlcRetention, SavesFromSeveralThreadsAreWholeTransactions) {
    const fs::path db = dir / "r.db";
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                Pairs batch;
                // Each thread writes ten keys of its own, T0.0 to T0.9 for the first, so 4 * 10 =
                // 40 rows remain, each with the last i, 49.
                for (int k = 0; k < 10; ++k) batch.emplace_back("T" + std::to_string(t) + "." + std::to_string(k), i);
                store::save_values(db, batch);
            }
        });
    }
    // Destroying a jthread joins it, so every save has ended before the load.
    threads.clear();
    const auto got = store::load_values(db);
    ASSERT_EQ(got.size(), 40u);
    for (const auto& [key, value] : got) EXPECT_EQ(value, "49") << key;
}
