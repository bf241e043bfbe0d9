// The outbox store: its file as python3's sqlite3 sees it, the parameter text as python3's json
// writes it, and the bookkeeping of waiting and refused rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "core/sqlite_db.h"
#include "session/sql/sql_client.h"
#include "session/sql/sql_outbox.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::sql;
using namespace velquor::test;
using logic::SqlValue;

namespace {

// Runs a python3 snippet with the given arguments (sys.argv[1:]) and returns what it printed.
std::string python(const TempDir& dir, const std::string& code, const std::vector<std::string>& args) {
    // The script name is fixed, so a second call with the same directory overwrites the first
    // script. Values travel as arguments and need no quoting inside the Python code.
    const auto script = dir / "peer.py";
    write_file(script, code);
    return run_python_script(script.string(), args);
}

std::vector<std::int64_t> ids_of(const std::vector<OutboxRow>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

}  // namespace

TEST(SqlOutbox, FileIsWalWithTheTablesAndSurvivesReopen) {
    TempDir dir;
    // The folder "sub" does not exist yet, so opening the store must create it.
    const std::string path = (dir / "sub" / "line_sql_outbox.db").string();
    {
        // The block ends the store's life before the same file is opened again below, so the later
        // counts must come from the file.
        Outbox box(path);
        EXPECT_EQ(box.add("plant", "INSERT INTO t VALUES (?)", {SqlValue(std::int64_t{1})}), 1);
        EXPECT_EQ(box.add("plant", "INSERT INTO t VALUES (?)", {SqlValue(std::int64_t{2})}), 2);
        // Ids come from one sequence shared by the connections: "lab" gets 3 although it is its
        // first row.
        EXPECT_EQ(box.add("lab", "INSERT INTO u VALUES (?)", {}), 3);
        box.delete_row("plant", 2);
        // The row is committed before add returns: another process sees it while the store is open.
        const std::string out = python(dir, R"(
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
print(c.execute('PRAGMA journal_mode').fetchone()[0])
print(','.join(r[1] for r in c.execute('PRAGMA table_info(outbox)')))
print(','.join(r[1] for r in c.execute('PRAGMA table_info(rejected)')))
print(','.join(r[2] for r in c.execute('PRAGMA index_info(outbox_conn)')))
for r in c.execute('SELECT id, conn, params, created, attempts, last_error FROM outbox ORDER BY id'):
    print(repr(r))
)",
                                       {path});
        // The lines are read in the order of the script's print calls: journal mode, columns of
        // both tables, index columns, then the rows.
        std::istringstream lines(out);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "wal");
        std::getline(lines, line);
        EXPECT_EQ(line, "id,conn,query,params,created,attempts,last_error");
        std::getline(lines, line);
        EXPECT_EQ(line, "id,conn,query,params,created,rejected_at,error");
        std::getline(lines, line);
        // With conn first and id second, SQLite can read one connection's rows in id order
        // straight from the index.
        EXPECT_EQ(line, "conn,id");
        // A new row holds its parameters as JSON text, a creation time to the second, no attempts
        // and an empty error text.
        const std::regex row1(R"(\(1, 'plant', '\[1\]', '\d{4}-\d\d-\d\d \d\d:\d\d:\d\d', 0, ''\))");
        std::getline(lines, line);
        EXPECT_TRUE(std::regex_match(line, row1)) << line;
        std::getline(lines, line);
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\(3, 'lab', '\[\]', .*)"))) << line;
        // Row 2 was deleted, so the output must end after rows 1 and 3.
        EXPECT_FALSE(std::getline(lines, line)) << line;
    }
    Outbox again(path);
    EXPECT_EQ(again.count("plant"), 1);
    EXPECT_EQ(again.count("lab"), 1);
    EXPECT_EQ(again.count("nobody"), 0);
    // An id is never given twice, also after the highest row went.
    again.delete_row("lab", 3);
    // Row 1 is the only one left at this point. Taking the highest existing id plus one would give
    // 2, a number already used, so the store must remember that 3 was the last one given.
    EXPECT_EQ(again.add("lab", "q", {}), 4);
}

TEST(SqlOutbox, ParamsAreWrittenAsPythonJsonWritesThem) {
    TempDir dir;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // No time zone is set, and the expected text "2024-05-01 08:30:00" accordingly carries no
    // offset.
    logic::SqlDateTime when{{2024, 5, 1}, {8, 30, 0, 0}, std::nullopt};
    struct Case {
        std::vector<SqlValue> values;
        const char* python;  // the same values as a python expression
    };
    // Python evaluates the right side and its json module writes the expected text, so the
    // comparison is byte for byte: 1.0 keeps its ".0" and characters beyond ASCII become escapes.
    // The string is split after \x9f because the letter e would otherwise be read as part of the
    // hex escape. The smallest integer is written as a subtraction because its digits alone do not
    // fit the type before the sign is applied.
    const std::vector<Case> cases = {
        {{}, "[]"},
        {{SqlValue(1.0), SqlValue(std::int64_t{1})}, "[1.0, 1]"},
        {{SqlValue(true), SqlValue(false), SqlValue(std::monostate{})}, "[True, False, None]"},
        {{SqlValue(nan), SqlValue(inf), SqlValue(-inf)}, "[float('nan'), float('inf'), float('-inf')]"},
        {{SqlValue(1e-05), SqlValue(1e16), SqlValue(2.5), SqlValue(0.1)}, "[1e-05, 1e16, 2.5, 0.1]"},
        {{SqlValue(std::string("Gr\xc3\xbc\xc3\x9f" "e \"q\" \\ \n\t\b\f\r\x01"))},
         "['Gr\\u00fc\\u00dfe \"q\" \\\\ \\n\\t\\b\\f\\r\\x01']"},
        {{SqlValue(std::string("\xf0\x9f\x98\x80"))}, "['\\U0001F600']"},
        {{SqlValue(when), SqlValue(logic::SqlDecimal{"12.50"})}, "['2024-05-01 08:30:00', '12.50']"},
        {{SqlValue(std::int64_t{-9223372036854775807 - 1})}, "[-9223372036854775808]"},
    };
    std::vector<std::string> exprs;
    for (const auto& c : cases) exprs.emplace_back(c.python);
    // Each expression gives exactly one output line, since json.dumps escapes line breaks inside
    // strings. The loop below can therefore pair lines and cases by position.
    const std::string out = python(dir, R"(
import json, sys
for e in sys.argv[1:]:
    print(json.dumps(eval(e)))
)",
                                   exprs);
    std::istringstream lines(out);
    for (const auto& c : cases) {
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ(_encode_params(c.values), expected) << c.python;
    }
}

TEST(SqlOutbox, ParamsReadBackWithTheirKinds) {
    // The whole number 1, the double 1.0 and true must stay three different kinds, because the
    // kind decides how a value is later bound to the statement.
    const auto back = _decode_params(_encode_params(
        {SqlValue(1.0), SqlValue(std::int64_t{1}), SqlValue(true), SqlValue(std::monostate{}),
         SqlValue(std::numeric_limits<double>::quiet_NaN()), SqlValue(std::string("\xf0\x9f\x98\x80"))}));
    ASSERT_EQ(back.size(), 6u);
    EXPECT_EQ(back[0], SqlValue(1.0));
    EXPECT_EQ(back[1], SqlValue(std::int64_t{1}));
    EXPECT_EQ(back[2], SqlValue(true));
    EXPECT_EQ(back[3], SqlValue(std::monostate{}));
    // NaN is not equal to itself, so the kind and isnan are checked in place of a comparison.
    ASSERT_TRUE(std::holds_alternative<double>(back[4]));
    EXPECT_TRUE(std::isnan(std::get<double>(back[4])));
    EXPECT_EQ(back[5], SqlValue(std::string("\xf0\x9f\x98\x80")));
    // Any whitespace is accepted.
    EXPECT_EQ(_decode_params(" [ 1 ,\n2.0 ] "), (std::vector<SqlValue>{std::int64_t{1}, 2.0}));
    // The text must be one flat list of plain values. The last case is 2^64 - 1, above the signed
    // 64-bit maximum of 9223372036854775807, and must be refused and not wrapped or rounded.
    for (const char* bad : {"", "[1,", "{}", "[[1]]", "[{\"a\": 1}]", "[18446744073709551615]"})
        EXPECT_THROW(_decode_params(bad), std::exception) << bad;
}

TEST(SqlOutbox, PendingIsOrderedPerConnectionAndABadRowIsItsOwnError) {
    TempDir dir;
    const std::string path = (dir / "o.db").string();
    Outbox box(path);
    // Even counters go to "a" and odd ones to "b", so "a" owns ids 1, 3 and 5 and "b" owns 2 and
    // 4.
    for (int i = 0; i < 5; ++i) box.add(i % 2 ? "b" : "a", "INSERT " + std::to_string(i), {SqlValue(std::int64_t{i})});
    EXPECT_EQ(ids_of(box.pending("a")), (std::vector<std::int64_t>{1, 3, 5}));
    // The second argument is the highest id to return, and it is inclusive: 3 yields rows 1 and 3.
    EXPECT_EQ(ids_of(box.pending("a", 3)), (std::vector<std::int64_t>{1, 3}));
    // Zero is a real bound below the first id, not a way to say "no bound"; that is what nullopt
    // is for.
    EXPECT_EQ(ids_of(box.pending("a", 0)), (std::vector<std::int64_t>{}));
    // The third argument limits the number of rows, and the oldest come first.
    EXPECT_EQ(ids_of(box.pending("a", std::nullopt, 2)), (std::vector<std::int64_t>{1, 3}));
    const auto b = box.pending("b");
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].query, "INSERT 3");
    EXPECT_EQ(b[1].params, (std::vector<SqlValue>{std::int64_t{3}}));
    EXPECT_EQ(box.connections_with_backlog(), (std::vector<std::string>{"a", "b"}));

    // A row damaged by outside tools.
    {
        // A second connection changes the file behind the store's back while the store stays open,
        // and it is closed at the end of the block.
        SqliteDatabase raw(path);
        raw.exec("UPDATE outbox SET params = '[1, oops' WHERE id = 3");
    }
    const auto a = box.pending("a");
    // The damaged row keeps its place between its neighbours and carries an error text naming its
    // id. One unreadable row must not hide the others or make the whole call throw.
    ASSERT_EQ(a.size(), 3u);
    EXPECT_FALSE(a[0].error);
    ASSERT_TRUE(a[1].error);
    EXPECT_NE(a[1].error->find("#3"), std::string::npos) << *a[1].error;
    EXPECT_TRUE(a[1].params.empty());
    EXPECT_FALSE(a[2].error);
}

TEST(SqlOutbox, DeleteRejectAndFailuresKeepTheCountsInStep) {
    TempDir dir;
    const std::string path = (dir / "o.db").string();
    Outbox box(path);
    for (int i = 0; i < 3; ++i) box.add("plant", "INSERT ?", {SqlValue(std::int64_t{i})});
    // Each note raises the attempt count and replaces the last error, so only the second text is
    // expected in the file.
    box.note_failure(1, std::string(600, 'x'));
    // The first character takes two bytes. Python counts characters, so its length of 500 shows
    // that the cut is made by characters and not by bytes.
    box.note_failure(1, "\xc3\xa9" + std::string(600, 'y'));
    // An unknown id must be ignored, without a new row or an exception.
    box.note_failure(99, "no such row");
    // Rejecting moves the row from the waiting table to the refused one. Its error text may be
    // longer than that of a waiting row: 1000 characters are kept.
    box.reject("plant", 2, "The INSERT statement conflicted with the FOREIGN KEY constraint. " + std::string(2000, 'z'));
    box.reject("plant", 2, "again");  // gone already: nothing changes
    box.delete_row("plant", 77);      // not there: the count stays
    // Three rows were added and one was rejected. The repeated reject and the delete of row 77
    // must not lower the count a second time.
    EXPECT_EQ(box.count("plant"), 2);
    EXPECT_EQ(box.rejected_count(), 1);
    EXPECT_EQ(box.rejected_count("plant"), 1);
    EXPECT_EQ(box.rejected_count("lab"), 0);
    // contains looks at the waiting rows, so a refused id is no longer found.
    EXPECT_FALSE(box.contains(2));
    EXPECT_TRUE(box.contains(3));
    const std::string out = python(dir, R"(
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
a, e = c.execute('SELECT attempts, last_error FROM outbox WHERE id = 1').fetchone()
print(a, len(e), e[0] == '\u00e9')
r = c.execute('SELECT id, conn, query, params, length(error) FROM rejected').fetchall()
print(repr(r))
)",
                                   {path});
    // Row 2 was added with counter 1, hence the parameters '[1]'. Row 1 has two attempts; the note
    // for row 99 left no trace.
    EXPECT_EQ(out, "2 500 True\n[(2, 'plant', 'INSERT ?', '[1]', 1000)]\n");
    box.delete_row("plant", 1);
    box.delete_row("plant", 3);
    EXPECT_EQ(box.count("plant"), 0);
    // A connection whose count has dropped to zero must leave the backlog list, not stay in it
    // with nothing waiting.
    EXPECT_TRUE(box.connections_with_backlog().empty());
}

TEST(SqlOutbox, TakeOverMovesTheWaitingRowsInOrder) {
    TempDir dir;
    Outbox old_box((dir / "old.db").string());
    Outbox new_box((dir / "new.db").string());
    // The target already holds id 1, so the moved rows cannot keep their old ids.
    new_box.add("lab", "EARLIER", {});
    old_box.add("plant", "W1", {SqlValue(std::string("a"))});
    old_box.add("lab", "W2", {});
    old_box.add("plant", "W3", {SqlValue(2.0)});
    old_box.reject("lab", 2, "refused");
    // Row 2 was refused before the move, which leaves W1 and W3 to be carried over. The return
    // value is the number of rows moved.
    EXPECT_EQ(new_box.take_over(old_box), 2);
    // The old store's count has to drop along with its rows, or it would go on reporting a backlog
    // it no longer has.
    EXPECT_EQ(old_box.count("plant"), 0);
    EXPECT_TRUE(old_box.pending("plant").empty());
    EXPECT_EQ(old_box.rejected_count(), 1);  // refused rows stay where they were
    EXPECT_EQ(new_box.count("plant"), 2);
    const auto rows = new_box.pending("plant");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].query, "W1");
    EXPECT_EQ(rows[1].query, "W3");
    // The new ids must rise in the old order, because pending returns rows by id and the writes
    // are replayed in that order.
    EXPECT_LT(rows[0].id, rows[1].id);
    EXPECT_GT(rows[0].id, 1);
    EXPECT_EQ(rows[1].params, (std::vector<SqlValue>{2.0}));
    // Nothing is left waiting in the old store, so a repeated call moves nothing and makes no
    // duplicates.
    EXPECT_EQ(new_box.take_over(old_box), 0);
}

TEST(SqlOutbox, ClosedStoreStillCountsButRefusesWork) {
    TempDir dir;
    Outbox box((dir / "o.db").string());
    box.add("plant", "W", {});
    box.close();
    box.close();
    // The waiting counts and the backlog list must be available without the open database, while
    // calls that read or write rows throw. The count of refused rows belongs to the second group.
    EXPECT_EQ(box.count("plant"), 1);
    EXPECT_EQ(box.connections_with_backlog(), (std::vector<std::string>{"plant"}));
    EXPECT_THROW(box.add("plant", "W", {}), std::exception);
    EXPECT_THROW(box.pending("plant"), std::exception);
    EXPECT_THROW(box.rejected_count(), std::exception);
}

TEST(SqlOutbox, OpenFailsOnAFileThatIsNoDatabase) {
    TempDir dir;
    // The content lacks the header of an SQLite file, so the constructor must throw and not
    // overwrite the file with a new database.
    write_file(dir / "o.db", std::string(4096, 'x'));
    EXPECT_THROW(Outbox((dir / "o.db").string()), std::exception);
}

TEST(SqlOutbox, ServiceOpensTheStoreOnlyWhenNeededAndMovesItsBacklogWithTheProject) {
    TempDir dir;
    const std::string first = (dir / "line_sql_outbox.db").string();
    const std::string saved_as = (dir / "copy" / "line2_sql_outbox.db").string();
    // The record does not ask for store and forward, so by itself it gives the service no reason
    // to open a store.
    const Json plain = {{"plant", {{"server", "127.0.0.1"}, {"port", 1}}}};
    SqlClientService service;

    service.configure(plain, first);
    EXPECT_FALSE(std::filesystem::exists(first));  // nothing buffers, so no file
    EXPECT_EQ(service.pending_count("plant"), 0);

    // A backlog left by an earlier run is opened even though nothing buffers now.
    {
        // This store is closed at the end of the block, before the service opens the same file.
        Outbox earlier(first);
        earlier.add("plant", "INSERT 1", {});
        earlier.add("plant", "INSERT 2", {});
        earlier.add("plant", "INSERT 3", {});
        earlier.reject("plant", 2, "refused");
    }
    service.configure(plain, first);
    // Three rows were added and one refused, so 1 and 3 are waiting. The file's existence is what
    // makes the service open it, since the configuration is the same as before.
    EXPECT_EQ(service.pending_count("plant"), 2);
    EXPECT_EQ(service.rejected_count(), 1);
    service.configure(plain, std::nullopt);  // none keeps the store
    EXPECT_EQ(service.pending_count("plant"), 2);

    // Save As: the waiting writes follow the project in their order.
    service.configure(plain, saved_as);
    // The count stays 2 because the rows were taken over into the new file, in a folder that had
    // to be created first.
    EXPECT_EQ(service.pending_count("plant"), 2);
    // The refused row stays behind in the first file, so the service, which now reads the new one,
    // reports none.
    EXPECT_EQ(service.rejected_count(), 0);
    {
        Outbox left(first);
        EXPECT_EQ(left.count("plant"), 0);
        Outbox moved(saved_as);
        std::vector<std::string> queries;
        for (const auto& r : moved.pending("plant")) queries.push_back(r.query);
        // Both files are read directly, so the check does not rest on the service's own counts.
        // INSERT 2 is missing because it was refused earlier.
        EXPECT_EQ(queries, (std::vector<std::string>{"INSERT 1", "INSERT 3"}));
    }

    // An empty path means no store at all, unlike nullopt, which keeps the current one.
    service.configure(plain, std::string());
    EXPECT_EQ(service.pending_count("plant"), 0);
    service.shutdown();
}

TEST(SqlOutbox, ServiceWithoutAStoreWhenTheFileCannotBeOpened) {
    TempDir dir;
    write_file(dir / "bad_sql_outbox.db", std::string(4096, 'x'));
    SqlClientService service;
    // store_and_forward makes the store necessary, so the service has to try the unreadable file
    // here.
    const Json buffered = {{"plant", {{"server", "127.0.0.1"}, {"port", 1}, {"store_and_forward", true}}}};
    service.configure(buffered, (dir / "bad_sql_outbox.db").string());
    // The failed open must not escape from configure. The service carries on without a store, and
    // its counts read as zero.
    EXPECT_EQ(service.pending_count("plant"), 0);
    EXPECT_EQ(service.rejected_count(), 0);
    // A needed store is created with its folder.
    service.configure(buffered, (dir / "new" / "p_sql_outbox.db").string());
    EXPECT_TRUE(std::filesystem::exists(dir / "new" / "p_sql_outbox.db"));
    service.shutdown();
}
