/*
 * Exercises a store of combo box items kept in one SQLite file, with one file active at a time.
 * The store is reached through namespace functions, so its state outlives a test and the fixture
 * closes it afterwards. A test picks a file with set_active_db, then adds, loads and removes rows
 * by widget. Two results are checked from outside the store: the table layout through a separate
 * SQLite connection, and released files through the process's open descriptors.
 */
#include <filesystem>
#include <regex>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/sqlite_db.h"
#include "session/data/combo_items_db.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

namespace db = combo_items_db;

class ComboItemsDb : public ::testing::Test {
protected:
    // The active database belongs to the namespace, not to this object. It is closed here, before
    // `dir` is destroyed, so the next test starts with no store open.
    void TearDown() override { db::close(); }

    // Open descriptors of this process that name the file: a closed store leaves none.
    static int open_handles(const std::filesystem::path& file) {
        int n = 0;
        std::error_code ec;
        // The links under /proc/self/fd hold resolved paths, so the wanted path is resolved the
        // same way; the weak form also accepts a file that does not exist.
        const auto want = std::filesystem::weakly_canonical(file, ec);
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            // A descriptor whose link cannot be read is skipped by its own error code, without
            // ending the count.
            std::error_code lec;
            const auto target = std::filesystem::read_symlink(e.path(), lec);
            if (!lec && target == want) ++n;
        }
        return n;
    }

    TempDir dir;
};

// An empty path means no store: loading gives an empty list and changes return false, with no
// exception.
TEST_F(ComboItemsDb, NoStoreForAnUnsavedProject) {
    db::set_active_db("");
    EXPECT_FALSE(db::is_open());
    EXPECT_TRUE(db::load_items("w1").empty());
    EXPECT_FALSE(db::add_item("w1", "Part A", "A"));
    EXPECT_FALSE(db::remove_item("w1", "A"));
}

TEST_F(ComboItemsDb, RowsRoundTripPerWidgetInInsertionOrder) {
    // Neither folder exists yet, so opening has to create both levels.
    const std::filesystem::path path = dir / "nested/folder/Line 1_combo_items.db";
    db::set_active_db(path.string());
    ASSERT_TRUE(db::is_open());
    EXPECT_EQ(db::active_path(), path.string());
    ASSERT_TRUE(db::add_item("w1", "Recipe B", "B"));
    ASSERT_TRUE(db::add_item("w2", "Other", "X"));
    // Quotes and SQL text in a label must come back as plain data, with the table still in place.
    ASSERT_TRUE(db::add_item("w1", "Quote's \"label\"); DROP TABLE combo_items; --", "7"));
    // A value may repeat within a widget; this second "B" also gives the removal below two rows to
    // delete.
    ASSERT_TRUE(db::add_item("w1", "Recipe B again", "B"));
    // The rows come in the order they were added, without the row of w2 that was added between
    // them.
    EXPECT_EQ(db::load_items("w1"),
              (std::vector<Json>{Json{{"label", "Recipe B"}, {"value", "B"}},
                                 Json{{"label", "Quote's \"label\"); DROP TABLE combo_items; --"}, {"value", "7"}},
                                 Json{{"label", "Recipe B again"}, {"value", "B"}}}));

    // Removing deletes every row of that widget with that value, and nothing of other widgets.
    EXPECT_TRUE(db::remove_item("w1", "B"));
    // Removing a value that is not there still returns true: the result does not say whether a row
    // was deleted.
    EXPECT_TRUE(db::remove_item("w1", "no such value"));
    // Three rows less the two with value "B".
    EXPECT_EQ(db::load_items("w1").size(), 1u);
    EXPECT_EQ(db::load_items("w2").size(), 1u);
    EXPECT_TRUE(db::load_items("w3").empty());

    // Opening the same path again keeps the store; after a close the file holds the rows.
    db::set_active_db(path.string());
    EXPECT_TRUE(db::is_open());
    db::close();
    EXPECT_FALSE(db::is_open());
    EXPECT_EQ(db::active_path(), "");
    EXPECT_EQ(open_handles(path), 0);
    db::set_active_db(path.string());
    // The rows deleted before the close stay deleted in the reopened file.
    EXPECT_EQ(db::load_items("w1"), (std::vector<Json>{Json{{"label", "Quote's \"label\"); DROP TABLE combo_items; --"},
                                                             {"value", "7"}}}));
}

TEST_F(ComboItemsDb, FileLayout) {
    const std::filesystem::path path = dir / "p_combo_items.db";
    db::set_active_db(path.string());
    db::add_item("w", "L", "V");
    db::close();
    // The store is closed first, and the file is then read over a separate connection, so the
    // layout is checked as it stands on disk.
    SqliteDatabase raw(path);
    // In each row of table_info, column 1 is the column's name and column 2 its declared type.
    SqliteStatement cols = raw.prepare("PRAGMA table_info(combo_items)");
    std::vector<std::string> names;
    while (cols.step()) names.push_back(cols.column_text(1) + " " + cols.column_text(2));
    EXPECT_EQ(names, (std::vector<std::string>{"id INTEGER", "widget_id TEXT", "label TEXT", "value TEXT",
                                               "added_at TEXT"}));
    // sqlite_master keeps the text that created the index. Its column order serves a lookup by
    // widget that returns rows by id.
    SqliteStatement idx = raw.prepare("SELECT sql FROM sqlite_master WHERE name = 'idx_combo_items_widget'");
    ASSERT_TRUE(idx.step());
    EXPECT_NE(idx.column_text(0).find("(widget_id, id)"), std::string::npos);
    SqliteStatement row = raw.prepare("SELECT added_at FROM combo_items");
    ASSERT_TRUE(row.step());
    EXPECT_TRUE(std::regex_match(row.column_text(0), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

// The good file is opened first, so the failed switch must release the earlier database as well as
// the damaged one.
TEST_F(ComboItemsDb, ADamagedFileIsAnOpenFailureAndLeavesNothingOpen) {
    const std::filesystem::path good = dir / "good_combo_items.db";
    db::set_active_db(good.string());
    ASSERT_TRUE(db::add_item("w", "L", "V"));

    const std::filesystem::path bad = dir / "bad_combo_items.db";
    // A full page of "x" has no SQLite header, so the file exists but is no database.
    write_file(bad, std::string(4096, 'x'));
    try {
        db::set_active_db(bad.string());
        FAIL() << "a damaged file opened";
    } catch (const db::ComboItemsOpenError& e) {
        const std::string prefix = "Cannot open Combo Box items database at \"" + bad.string() + "\": ";
        // rfind with position 0 tests for a prefix. The cause after it is not fixed, so only its
        // presence is checked, by length.
        EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
        EXPECT_GT(std::string(e.what()).size(), prefix.size());
    }
    EXPECT_FALSE(db::is_open());
    EXPECT_EQ(db::active_path(), "");
    EXPECT_FALSE(db::add_item("w", "L2", "V2"));
    EXPECT_EQ(open_handles(bad), 0);
    EXPECT_EQ(open_handles(good), 0);

    // Once repaired, the same path opens (no half-open handle was left behind in the registry).
    std::filesystem::remove(bad);
    db::set_active_db(bad.string());
    EXPECT_TRUE(db::is_open());
    EXPECT_TRUE(db::load_items("w").empty());
}

// A regular file stands where a folder is needed, so creating "sub" below it fails whatever the
// user's permissions are.
TEST_F(ComboItemsDb, AFolderThatCannotBeMadeIsAnOpenFailure) {
    write_file(dir / "plain_file", "x");
    const std::string path = (dir / "plain_file" / "sub" / "p_combo_items.db").string();
    EXPECT_THROW(db::set_active_db(path), db::ComboItemsOpenError);
    EXPECT_FALSE(db::is_open());
}

}  // namespace
}  // namespace velquor::test
