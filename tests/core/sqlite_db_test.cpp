/*
 * Runs the SQLite wrapper against real database files in temporary folders, from opening and
 * binding to errors and time limits. Handles come either from the registry, which shares one per
 * file, or from a SqliteDatabase built directly. Failures arrive as SqliteError, with separate
 * types for timeouts and refused paths, and the tests check codes and texts as well as types. The
 * endless queries end only through a deadline, so a broken deadline shows up as a hanging test.
 */
#include "core/sqlite_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sqlite3.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;
using velquor::test::TempDir;

TEST(SqliteRegistry, OneHandlePerFileWhateverThePathSpelling) {
    TempDir dir;
    // The folder must exist, because the system resolves sub/.. only through a real folder.
    fs::create_directories(dir / "sub");
    auto a = SqliteRegistry::open(dir / "values.db");
    auto b = SqliteRegistry::open(dir / "sub" / ".." / "values.db");
    EXPECT_EQ(a.get(), b.get());
    auto c = SqliteRegistry::open(dir / "other.db");
    EXPECT_NE(a.get(), c.get());
    SqliteRegistry::close(dir / "values.db");
    auto d = SqliteRegistry::open(dir / "values.db");
    // Closing makes the registry forget the file: the same path now gives a handle other than the
    // one still held in a.
    EXPECT_NE(a.get(), d.get());
    // The registry is reached through static calls and outlives this test, so it is emptied while
    // the temporary folder still exists.
    SqliteRegistry::close_all();
}

TEST(SqliteDatabase, ValuesTravelAsBoundParameters) {
    TempDir dir;
    SqliteDatabase db(dir / "t.db");
    // The value column has no declared type, so SQLite stores each value as bound. Declared TEXT,
    // it would turn -42 into the text "-42".
    db.exec("CREATE TABLE t (name TEXT, value)");
    const std::string hostile = "x'); DROP TABLE t; --";
    auto ins = db.prepare("INSERT INTO t VALUES (?, ?)");
    const Json values[] = {Json(nullptr), Json(true), Json(-42), Json(2.5), Json("text ü"), Json(hostile)};
    for (const Json& v : values) {
        // Parameters are numbered from 1, but the columns read below from 0. SQLite refuses new
        // bindings on a statement that has been stepped and not reset, hence the reset in each
        // round.
        ins.bind(1, hostile).bind(2, v).run();
        ins.reset();
    }
    // Ordering by rowid gives the rows back in insertion order, on which the checks by index rely.
    auto sel = db.prepare("SELECT name, value FROM t ORDER BY rowid");
    std::vector<Json> back;
    while (sel.step()) {
        EXPECT_EQ(sel.column_text(0), hostile);
        back.push_back(sel.column_value(1));
    }
    // An ASSERT, because the lines below index back[0] to back[5] and must not run on a shorter
    // vector.
    ASSERT_EQ(back.size(), 6u);
    EXPECT_TRUE(back[0].is_null());
    // SQLite has no boolean type, so true comes back as the integer 1.
    EXPECT_EQ(back[1], 1);
    EXPECT_EQ(back[2], -42);
    EXPECT_TRUE(back[3].is_number_float());
    EXPECT_EQ(back[3], 2.5);
    EXPECT_EQ(back[4], "text ü");
    EXPECT_EQ(back[5], hostile);
    EXPECT_THROW(ins.bind(1, Json::array()), SqliteError);
}

TEST(SqliteDatabase, ErrorsAreClearAndTransactionsRollBack) {
    TempDir dir;
    SqliteDatabase db(dir / "t.db");
    db.exec("CREATE TABLE t (k INTEGER PRIMARY KEY)");
    EXPECT_THROW(db.prepare("SELEC nonsense"), SqliteError);
    // The first insert succeeds and the second repeats its key. The count of 0 below shows that
    // the first was undone with it.
    EXPECT_THROW(db.transaction([&] {
        db.exec("INSERT INTO t VALUES (1)");
        db.exec("INSERT INTO t VALUES (1)");  // constraint violation
    }),
                 SqliteError);
    auto count = db.prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.column_int(0), 0);

    // A regular file in the place of a parent folder makes the open fail, and the error must name
    // the path.
    velquor::test::write_file(dir / "blocker", "x");
    try {
        SqliteDatabase bad(dir / "blocker" / "t.db");
        FAIL() << "opened a database below a regular file";
    } catch (const SqliteError& e) {
        EXPECT_NE(std::string(e.what()).find("blocker"), std::string::npos) << e.what();
    }
}

TEST(SqliteDatabase, DoubleQuotedNamesThatAreNoColumnFailWhenTheFallbackIsOff) {
    TempDir dir;
    SqliteDatabase lax(dir / "t.db");
    // Inside a quoted SQL name a doubled quote stands for one, so the column is called a "b".
    lax.exec("CREATE TABLE t (\"a \"\"b\"\"\" TEXT)");
    lax.exec("INSERT INTO t VALUES ('v')");
    // By default SQLite may read an unknown double-quoted name as a string literal, so a misspelt
    // column prepares without an error.
    EXPECT_NO_THROW(lax.prepare("SELECT \"missing\" FROM t"));
    SqliteOptions strict_options;
    strict_options.double_quoted_strings = false;
    SqliteDatabase strict(dir / "t.db", strict_options);
    try {
        strict.prepare("SELECT \"missing\" FROM t");
        FAIL() << "read as a string literal";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.sqlite_message(), "no such column: missing");
    }
    // The helper must double the inner quotes to reach the column made above. With the fallback
    // off, a wrongly quoted name fails here instead of being read as text.
    auto st = strict.prepare("SELECT " + sql_quote_identifier("a \"b\"") + " FROM t");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column_text(0), "v");
}

TEST(SqliteDatabase, ADeadlineStopsAnEndlessQueryOfItsOwnThreadOnly) {
    TempDir dir;
    SqliteDatabase db(dir / "t.db");
    // Creating the view runs nothing. The recursion has no end condition, so count(*) over it
    // never finishes by itself.
    db.exec("CREATE VIEW endless AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c");
    const auto started = std::chrono::steady_clock::now();
    try {
        // The deadline lives only inside the try block, so it is gone before the later statements
        // run.
        const SqliteDeadline deadline(db, std::chrono::milliseconds(200));
        db.prepare("SELECT count(*) FROM endless").step();
        ADD_FAILURE() << "the endless query returned";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), SQLITE_INTERRUPT);
    }
    // Five seconds is a loose bound over the 200 milliseconds, leaving room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Once the deadline is gone, statements run to their end again.
    auto st = db.prepare("SELECT count(*) FROM (SELECT x FROM endless LIMIT 100000)");
    // The LIMIT ends the recursion after 100000 rows, so the same view can be read to an end here.
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column_int(0), 100000);
    EXPECT_EQ(db.object_type("ENDLESS"), "view");
    EXPECT_EQ(db.object_type("missing"), "");
}

// The stores' one helper: a statement that the deadline stops becomes a message naming the kind of
// store and its file; other failures and results pass unchanged.
TEST(SqliteDatabase, AnOperationPastItsDeadlineSaysWhichStoreDidNotAnswer) {
    TempDir dir;
    SqliteDatabase db(dir / "t.db");
    db.exec("CREATE VIEW endless AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c");
    const auto endless = [&] { db.prepare("SELECT count(*) FROM endless").step(); };
    const std::chrono::milliseconds limit(300);
    const auto started = std::chrono::steady_clock::now();
    try {
        run_with_deadline(db, limit, "test store", endless);
        ADD_FAILURE() << "the endless query returned";
    } catch (const SqliteTimeoutError& e) {
        EXPECT_EQ(std::string(e.what()), "The test store " + (dir / "t.db").string() +
                                             " did not answer within 300 milliseconds; the operation was stopped.");
        EXPECT_EQ(e.sqlite_message(), e.what());
        EXPECT_EQ(e.code(), SQLITE_INTERRUPT);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Built without a database, this checks the wording alone: a limit given in seconds is
    // reported in seconds, where the 300 above stayed milliseconds.
    EXPECT_STREQ(SqliteTimeoutError("recipe database", "/p/r.db", std::chrono::seconds(10)).what(),
                 "The recipe database /p/r.db did not answer within 10 seconds; the operation was stopped.");

    // A store's operation inside another keeps the inner store's words.
    try {
        // The inner limit of 300 milliseconds passes long before the outer 30 seconds, and the
        // outer call must let the inner error through without rewording it.
        run_with_deadline(db, std::chrono::seconds(30), "outer store", [&] { run_with_deadline(db, limit, "inner store", endless); });
        ADD_FAILURE() << "the endless query returned";
    } catch (const SqliteTimeoutError& e) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(std::string(e.what()).rfind("The inner store ", 0), 0u) << e.what();
    }

    try {
        run_with_deadline(db, limit, "test store", [&] { db.exec("SELEC 1"); });
        ADD_FAILURE() << "no error";
    } catch (const SqliteTimeoutError& e) {
        ADD_FAILURE() << "a syntax error is no timeout: " << e.what();
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), SQLITE_ERROR);
    }
    // The callback's result is handed back through the call, so a query that ends in time can be
    // used as an expression.
    EXPECT_EQ(run_with_deadline(db, limit, "test store",
                                [&] {
                                    auto st = db.prepare("SELECT count(*) FROM (SELECT x FROM endless LIMIT 1000)");
                                    st.step();
                                    return st.column_int(0);
                                }),
              1000);
}

// A file reached through a linked folder (a project opened by a link to its folder) opens; only
// a link under the database's own name is refused.
TEST(SqliteDatabase, AFileReachedThroughALinkedFolderOpens) {
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    {
        // The inner block closes the database before the same file is tried under its alias.
        SqliteDatabase db(dir / "linked" / "t.db");
        db.exec("CREATE TABLE t (k INTEGER)");
    }
    EXPECT_TRUE(fs::exists(dir / "real" / "t.db"));
    fs::create_symlink(dir / "real" / "t.db", dir / "real" / "alias.db");
    // The alias leads to a valid database, so the refusal comes from the link in the last part of
    // the path and not from its content.
    EXPECT_THROW(SqliteDatabase(dir / "linked" / "alias.db"), SqliteRefusedError);
}
