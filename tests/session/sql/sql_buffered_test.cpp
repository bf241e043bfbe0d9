// Buffered SQL writes end to end: saved in the outbox, delivered in order to the TDS simulator,
// parked when refused, kept across a kill of the program and retried after an outage.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "core/json_codec.h"
#include "session/sql/sql_client.h"
#include "session/sql/sql_future_checks.h"
#include "session/sql/sql_outbox.h"
#include "peers/tds_sim.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/python_peer.h"
#include "support/test_log.h"
#include "support/wait.h"

using namespace velquor;
using namespace velquor::sql;
using namespace velquor::test;
using namespace std::chrono_literals;
using logic::SqlValue;

namespace {

// Carries the outbox path from the parent test to its child process. In an ordinary run it is
// unset, and the child test then skips itself.
constexpr const char* CHILD_OUTBOX_VAR = "VELQUOR_TEST_SQL_OUTBOX";

// An INSERT with the literal VALUES (2) fits both the error pattern and the general INSERT
// pattern, and the tests count on it being refused with 547. The parentheses are part of the
// pattern, so VALUES (20) or a statement with ? markers is not refused. HOLD is answered late, to
// keep a worker busy.
const Json kRules = {{"rules",
                      {{{"match", "^HOLD"}, {"delay", 1}, {"count", 0}},
                       {{"match", "VALUES \\(2\\)"},
                        {"error",
                         {{"number", 547},
                          {"message", "The INSERT statement conflicted with the CHECK constraint \"ck_n\"."}}}},
                       {{"match", "^INSERT"}, {"count", 1}}}}};

// Builds the connection settings for a server on the local port. Keys in extra replace the
// defaults or are added, as with a wrong password or store_and_forward switched off.
Json record_for(int port, Json extra = Json::object()) {
    Json r = {{"server", "127.0.0.1"}, {"port", port},          {"database", "plant"},
              {"user", "sa"},          {"password", "secret"}, {"login_timeout_s", 2},
              {"store_and_forward", true}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

// Tells "saved, not yet delivered" from a real delivery: a buffered answer is a successful result
// with row count -1, while a delivered INSERT gives buffered false and the server's count of 1.
bool is_buffered(const std::shared_ptr<SqlFuture>& f) {
    return f->outcome() == SqlFuture::Outcome::Result && f->result().buffered == true && f->result().rowcount == -1;
}

// The statements the simulator received, in order (batches and sp_executesql calls alike).
std::vector<std::string> statements(const TdsSim& sim) {
    std::vector<std::string> out;
    // The request log holds logins as well, so records are picked by kind.
    for (const Json& r : sim.requests())
        if (r.value("kind", "") == "batch" || r.value("kind", "") == "rpc") out.push_back(r.value("statement", ""));
    return out;
}

// What python3's sqlite3 sees in an outbox file: the journal mode, then one line per table row.
std::string inspect(const TempDir& dir, const std::string& db) {
    const auto script = dir / "inspect.py";
    // Reading the file with another SQLite client keeps these checks independent of Outbox's own
    // reading code. Rows are printed as the repr of a tuple, so text stands in quotes and a
    // backslash is doubled; the searches in the tests rely on that form and on the column order.
    write_file(script, R"(
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
print(c.execute('PRAGMA journal_mode').fetchone()[0])
for r in c.execute('SELECT id, conn, query, params, attempts, last_error FROM outbox ORDER BY id'):
    print('outbox', repr(r))
for r in c.execute('SELECT id, conn, query, error FROM rejected ORDER BY id'):
    print('rejected', repr(r))
)");
    return run_python_script(script.string(), {db});
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// A clock the test moves by hand.
struct FakeClock {
    // Atomic because the test thread moves the time while a worker may be reading it.
    std::atomic<std::int64_t> ns{0};
    const std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
    // The returned function keeps a pointer to this object, so the clock has to outlive the worker
    // that uses it; declare it before the worker.
    ConnWorker::Clock fn() {
        return [this] { return base + std::chrono::nanoseconds(ns.load()); };
    }
    // Sets the time since base and does not add to it: set(10) followed by set(30) leaves the
    // clock 30 s after base.
    void set(double seconds) { ns.store(static_cast<std::int64_t>(seconds * 1e9)); }
};

}  // namespace

TEST(SqlBuffered, RefusedWriteIsParkedAndTheRowsBehindItGoOn) {
    TdsSim sim(kRules);
    TempDir dir;
    const std::string db = (dir / "line_sql_outbox.db").string();
    LogCapture log;
    SqlClientService service;
    // Both connections lead to the same simulator and differ only in store_and_forward, so the
    // second one shows what happens without buffering.
    service.configure({{"plant", record_for(sim.port())}, {"direct", record_for(sim.port(), {{"store_and_forward", false}})}},
                      db);

    std::vector<std::shared_ptr<SqlFuture>> fs;
    for (int n = 1; n <= 3; ++n)
        fs.push_back(service.submit("plant", "INSERT INTO log (n) VALUES (" + std::to_string(n) + ")", {}, false, true));
    for (auto& f : fs) ASSERT_TRUE(finish(f));
    EXPECT_EQ(fs[0]->outcome(), SqlFuture::Outcome::Result);
    EXPECT_EQ(fs[0]->result().rowcount, 1);
    // The server was reachable, so the caller gets the server's own answer even though the write
    // passed through the outbox.
    EXPECT_FALSE(fs[0]->result().buffered);
    const SqlError refused = failure_of(fs[1]);
    EXPECT_EQ(refused.number(), 547);
    // A refusal by the server is permanent. That is why the row is parked: treated as transient,
    // it would stay at the head of the queue and hold up row 3.
    EXPECT_FALSE(refused.transient());
    EXPECT_EQ(fs[2]->outcome(), SqlFuture::Outcome::Result);
    EXPECT_EQ(statements(sim), (std::vector<std::string>{"INSERT INTO log (n) VALUES (1)", "INSERT INTO log (n) VALUES (2)",
                                                         "INSERT INTO log (n) VALUES (3)"}));
    // Parking moves the row from one table to the other, so it no longer counts as pending.
    EXPECT_EQ(service.pending_count("plant"), 0);
    EXPECT_EQ(service.rejected_count("plant"), 1);
    EXPECT_EQ(log.count("velquor.sql_client", "ERROR", "'plant' rejected buffered write #2 (plant: The INSERT statement"),
              1);

    const std::string seen = inspect(dir, db);
    EXPECT_TRUE(lines_starting(seen, "outbox").empty()) << seen;
    const auto parked = lines_starting(seen, "rejected");
    ASSERT_EQ(parked.size(), 1u) << seen;
    // The parked row keeps the id 2 it had in the outbox, which is also the number in the log
    // message.
    EXPECT_NE(parked[0].find("(2, 'plant', 'INSERT INTO log (n) VALUES (2)', 'plant: The INSERT"), std::string::npos)
        << parked[0];

    // Only writes of a buffering connection that fetch nothing go through the outbox.
    sim.clear_log();
    const auto read = service.submit("plant", "INSERT INTO log (n) VALUES (4)", {}, true, true);
    const auto plain = service.submit("direct", "INSERT INTO log (n) VALUES (5)", {}, false, true);
    ASSERT_TRUE(finish(read) && finish(plain));
    // Both statements reached the server. One asks for rows and the other belongs to a connection
    // that does not buffer.
    EXPECT_EQ(statements(sim).size(), 2u);
    EXPECT_EQ(lines_starting(inspect(dir, db), "outbox").size(), 0u);
    EXPECT_EQ(log.count("velquor.sql_client", "ERROR", "rejected buffered write"), 1);
    service.shutdown();
}

// The child: three buffered writes while the server is down, then it waits to be killed.
TEST(SqlBufferedChild, WritesThreeWhileTheServerIsDown) {
    const char* db = std::getenv(CHILD_OUTBOX_VAR);
    if (!db) GTEST_SKIP() << "runs only as the child of SqlBuffered";
    SqlClientService service;
    service.configure({{"plant", record_for(1)}}, std::string(db));  // nothing listens on port 1
    for (int n = 1; n <= 3; ++n) {
        // The values travel as parameters, one of them with a non-ASCII letter, so the restart
        // also shows that stored parameters come back unchanged.
        const auto f = service.submit("plant", "INSERT INTO log (n, at) VALUES (?, ?)",
                                      {SqlValue(std::int64_t{n}), SqlValue(std::string("Schicht ü"))}, false, true);
        ASSERT_TRUE(finish(f));
        ASSERT_TRUE(is_buffered(f)) << n;
    }
    // Written after the third write was answered as buffered, so once the parent sees this file,
    // the three rows are in the outbox.
    write_file(std::string(db) + ".ready", "3");
    // Returning would run the service's destructor. The process has to die with the service still
    // open, as in a crash.
    for (;;) std::this_thread::sleep_for(1s);
}

TEST(SqlBuffered, WritesOfAKilledProgramAreDeliveredInOrderAfterARestart) {
    TempDir dir;
    const std::string db = (dir / "line_sql_outbox.db").string();
    {
        // /proc/self/exe starts this same test binary again, with a filter that leaves just the
        // child test.
        ChildProcess child("/proc/self/exe", {"--gtest_filter=SqlBufferedChild.WritesThreeWhileTheServerIsDown"},
                           {std::string(CHILD_OUTBOX_VAR) + "=" + db}, dir / "child_stderr.txt");
        ASSERT_TRUE(child.started());
        // The wait also ends when the child dies early, which would otherwise use up the full two
        // minutes. The next assertion tells the two cases apart and shows the child's error
        // output.
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(db + ".ready") || !child.running(); }, 120000ms));
        ASSERT_TRUE(child.running()) << read_file(dir / "child_stderr.txt");
        // SIGKILL cannot be caught, so no cleanup code runs in the child; what is found afterwards
        // was already in the database files.
        child.signal(SIGKILL);
        child.stop();
    }
    const std::string killed = inspect(dir, db);
    EXPECT_EQ(lines_starting(killed, "wal").size(), 1u) << killed;
    const auto rows = lines_starting(killed, "outbox");
    ASSERT_EQ(rows.size(), 3u) << killed;
    EXPECT_NE(rows[0].find("(1, 'plant', 'INSERT INTO log (n, at) VALUES (?, ?)', '[1, \"Schicht \\\\u00fc\"]', 1, "),
              std::string::npos)
        << rows[0];

    // The server starts only now, so the rows it receives can come from nowhere but the file.
    TdsSim sim(kRules);
    SqlClientService service;
    service.configure(Json::object(), std::string());  // a load first clears the old project
    service.configure({{"plant", record_for(sim.port())}}, db);
    // Nothing is submitted after the restart: configuring a connection that has stored rows is
    // enough to get them delivered.
    ASSERT_TRUE(wait_until([&] { return service.pending_count("plant") == 0; }, 60000ms));
    std::vector<std::int64_t> values;
    for (const Json& r : sim.requests("rpc")) {
        // The ? markers of the stored text are sent as numbered parameters.
        EXPECT_EQ(r["statement"], "INSERT INTO log (n, at) VALUES (@P1, @P2)");
        values.push_back(r["values"][0]["value"].get<std::int64_t>());
        EXPECT_EQ(r["values"][1]["value"], "Schicht ü");
    }
    EXPECT_EQ(values, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(lines_starting(inspect(dir, db), "outbox").empty());
    service.shutdown();
}

TEST(SqlBuffered, AnOutageIsRetriedFromTheWorkerAndLoggedOnce) {
    const int port = free_loopback_port();  // nothing listens there until the server comes back
    TempDir dir;
    const std::string db = (dir / "line_sql_outbox.db").string();
    LogCapture log;
    SqlClientService service;
    service.configure({{"plant", record_for(port, {{"retry_s", 0.2}})}}, db);  // 0.2 s is raised to 1 s
    std::vector<std::shared_ptr<SqlFuture>> fs;
    // The values are 10, 20 and 30 so that none of them meets the rule that refuses VALUES (2).
    for (int n = 1; n <= 3; ++n)
        fs.push_back(service.submit("plant", "INSERT INTO log VALUES (" + std::to_string(n * 10) + ")", {}, false, true));
    for (auto& f : fs) {
        ASSERT_TRUE(finish(f));
        EXPECT_TRUE(is_buffered(f));
    }
    EXPECT_EQ(service.pending_count("plant"), 3);
    // The loop retries by itself; each failed retry notes one more attempt on the first row. A
    // slow look at the file may miss the third, so any count from three on will do.
    const auto first_row_attempts = [&] {
        const auto rows = lines_starting(inspect(dir, db), "outbox");
        // Takes the attempts number out of a printed row. In "..., 3, 'plant: ..." error is the
        // comma after the 3; the search backwards from there finds the comma before it, and atoi
        // reads from two characters further on up to the next comma. The connection column reads
        // 'plant' without a colon, so it cannot match by mistake.
        const std::size_t error = rows.empty() ? std::string::npos : rows[0].find(", 'plant: ");
        // A row without an error text counts as 0 attempts, which keeps the wait going.
        if (error == std::string::npos) return 0;
        const std::size_t digits = rows[0].rfind(", ", error - 1);
        return digits == std::string::npos ? 0 : std::atoi(rows[0].c_str() + digits + 2);
    };
    ASSERT_TRUE(wait_until([&] { return first_row_attempts() >= 3; }, 60000ms));
    // At least three attempts have failed by now, yet there is one warning: the log reports the
    // change of state, not each failure.
    EXPECT_EQ(log.count("velquor.sql_client", "WARNING", "'plant' unreachable (plant: "), 1);
    EXPECT_EQ(log.count("velquor.sql_client", "WARNING", "retrying every 1 s"), 1);

    // The server comes back on the port that the worker has been trying all along.
    TdsSim back(kRules, "sa", "secret", {"--port", std::to_string(port)});
    ASSERT_TRUE(wait_until([&] { return service.pending_count("plant") == 0; }, 60000ms));
    EXPECT_EQ(statements(back),
              (std::vector<std::string>{"INSERT INTO log VALUES (10)", "INSERT INTO log VALUES (20)",
                                        "INSERT INTO log VALUES (30)"}));
    // The message may be logged a moment after the last row is gone, so it is waited for instead
    // of checked at once.
    ASSERT_TRUE(wait_until([&] { return log.count("velquor.sql_client", "INFO", "'plant' reachable again") == 1; }));
    EXPECT_EQ(log.count("velquor.sql_client", "WARNING", "unreachable"), 1);
    service.shutdown();
}

TEST(SqlBuffered, RefusedLoginsBackOffUpToFiveMinutes) {
    TempDir dir;
    // The worker is built directly on an outbox, without the service, so that the test can hand it
    // a clock. A buffered write is first added to the outbox and then submitted by its id.
    auto box = std::make_shared<Outbox>((dir / "o.db").string());
    const std::int64_t id = box->add("plant", "INSERT INTO log VALUES (7)", {});
    FakeClock clock;
    LogCapture log;
    // A port of its own, kept from other programs between the two servers.
    const int port = free_loopback_port();
    auto sim = std::make_unique<TdsSim>(kRules, "sa", "secret", std::vector<std::string>{"--port", std::to_string(port)});
    ConnWorker w("plant", record_for(port, {{"password", "wrong"}, {"retry_s", 10}}), box, clock.fn());
    // Looks through the sim pointer at each call, so it must not be called while sim is empty.
    const auto logins = [&] { return sim->requests("login").size(); };

    const auto first = w.submit_buffered(id);
    ASSERT_TRUE(finish(first));
    EXPECT_TRUE(is_buffered(first));
    ASSERT_EQ(logins(), 1u);
    // The time of the latest refused login. Each window is measured from it, not from the latest
    // submission, so early submissions do not extend the wait.
    double failed_at = 0;
    // The wait starts at retry_s, 10 s, and doubles after each refusal. After 160 s it would be
    // 320 s but stops at 300 s, and the second 300 shows that it stays there.
    for (const double wait : {10.0, 20.0, 40.0, 80.0, 160.0, 300.0, 300.0}) {
        const std::size_t before = logins();
        clock.set(failed_at + wait - 0.5);
        const auto early = w.submit_buffered(id);  // inside the window: answered without a login
        ASSERT_TRUE(finish(early));
        EXPECT_TRUE(is_buffered(early));
        EXPECT_EQ(logins(), before) << "before a wait of " << wait << " s";
        clock.set(failed_at + wait);
        const auto due = w.submit_buffered(id);
        ASSERT_TRUE(finish(due));
        EXPECT_TRUE(is_buffered(due));
        EXPECT_EQ(logins(), before + 1) << "after a wait of " << wait << " s";
        // The login just refused opens the next window. After the waits of 10 and 20 s failed_at
        // is 30, so the third window ends at 70.
        failed_at += wait;
    }
    // Eight logins have been refused by now, the first one and seven in the loop, but the log
    // names the condition once.
    EXPECT_EQ(log.count("velquor.sql_client", "WARNING", "'plant' login refused"), 1);
    EXPECT_EQ(log.count("velquor.sql_client", "WARNING", "'plant' unreachable"), 1);
    EXPECT_EQ(box->count("plant"), 1);

    // The account works again (here: a server that takes any login on the same port).
    sim.reset();
    // The old server has to be gone before this line: make_unique starts the new one before the
    // assignment would release the old one, and both use the same port.
    sim = std::make_unique<TdsSim>(kRules, "", "", std::vector<std::string>{"--port", std::to_string(port)});
    // The last window was at the 300 s limit, so this is the first moment at which another login
    // is due.
    clock.set(failed_at + 300);
    const auto delivered = w.submit_buffered(id);
    ASSERT_TRUE(finish(delivered));
    ASSERT_EQ(delivered->outcome(), SqlFuture::Outcome::Result);
    EXPECT_EQ(delivered->result().rowcount, 1);
    EXPECT_EQ(box->count("plant"), 0);
    EXPECT_EQ(log.count("velquor.sql_client", "INFO", "'plant' login accepted again"), 1);
    EXPECT_EQ(log.count("velquor.sql_client", "INFO", "'plant' reachable again"), 1);
    w.shutdown();
    w.join();
}

TEST(SqlBuffered, AKickDeliversEverythingAndAWaitingRefusalIsNeverForgotten) {
    TdsSim sim(kRules);
    TempDir dir;
    auto box = std::make_shared<Outbox>((dir / "o.db").string());
    // Two rows more than the cap, so a single flush produces more outcomes than are normally kept.
    // Rows 2 and 3 are among the oldest, the likeliest to be dropped if nobody were waiting for
    // them.
    const std::size_t rows = MAX_KEPT_RESULTS + 2;
    // Ids in a new outbox start at 1, so id n holds VALUES (n), and id 2 is the row that the rules
    // refuse.
    for (std::size_t n = 1; n <= rows; ++n) box->add("plant", "INSERT INTO log VALUES (" + std::to_string(n) + ")", {});
    ConnWorker w("plant", record_for(sim.port()), box);
    // Everything queues behind a slow statement, so the kick's flush delivers all rows (and
    // keeps more outcomes than the cap) before the two deliveries ask for theirs.
    const auto hold = w.submit("HOLD", {}, false);
    w.kick();
    const auto second = w.submit_buffered(2);
    const auto third = w.submit_buffered(3);
    ASSERT_TRUE(finish(hold) && finish(second, 30000ms) && finish(third, 30000ms));
    // The flush has already taken row 2 out of the pending table, but its caller still has to get
    // the server's error and not a success.
    EXPECT_EQ(failure_of(second).number(), 547);
    ASSERT_EQ(third->outcome(), SqlFuture::Outcome::Result);
    EXPECT_EQ(third->result().rowcount, 1);
    EXPECT_FALSE(third->result().buffered);
    EXPECT_EQ(box->count("plant"), 0);
    EXPECT_EQ(box->rejected_count("plant"), 1);
    // One HOLD and each row once: asking for rows 2 and 3 sent nothing a second time.
    EXPECT_EQ(statements(sim).size(), rows + 1);
    w.shutdown();
    w.join();
}

TEST(SqlBuffered, AStoredRowThatDoesNotReadBackStopsItsConnection) {
    TdsSim sim(kRules);
    TempDir dir;
    const std::string db = (dir / "o.db").string();
    auto box = std::make_shared<Outbox>(db);
    for (int n = 1; n <= 3; ++n) box->add("plant", "INSERT INTO log VALUES (?)", {SqlValue(std::int64_t{n * 100})});
    {
        const auto script = dir / "spoil.py";
        // Cuts the stored JSON of row 2 short, from outside the program, so that the row exists
        // but its parameters cannot be parsed.
        write_file(script, "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\n"
                           "c.execute(\"UPDATE outbox SET params = '[1,' WHERE id = 2\")\nc.commit()\n");
        run_python_script(script.string(), {db});
    }
    LogCapture log;
    ConnWorker w("plant", record_for(sim.port()), box);
    // Row 3 is asked for, but delivery starts at the oldest row: row 1 goes out, row 2 cannot be
    // read, and the caller waiting for row 3 gets the error about row 2.
    const auto f = w.submit_buffered(3);
    ASSERT_TRUE(finish(f));
    const SqlError e = failure_of(f);
    EXPECT_FALSE(e.transient());
    EXPECT_NE(std::string(e.what()).find("#2"), std::string::npos) << e.what();
    EXPECT_EQ(sim.requests("rpc").size(), 1u);  // row 1 only; row 3 waits behind the bad one
    // Rows 2 and 3 both stay stored. An unreadable row is neither parked nor skipped, because
    // skipping it would break the order of the writes.
    EXPECT_EQ(box->count("plant"), 2);
    EXPECT_EQ(log.count("velquor.sql_client", "ERROR", "'plant' cannot send buffered write #2"), 1);
    const auto again = w.submit_buffered(3);
    ASSERT_TRUE(finish(again));
    // Unlike an outage, this is logged again at each attempt.
    EXPECT_EQ(log.count("velquor.sql_client", "ERROR", "'plant' cannot send buffered write #2"), 2);
    const auto seen = lines_starting(inspect(dir, db), "outbox");
    ASSERT_EQ(seen.size(), 2u);
    // The 2 after the broken parameters counts the two attempts on this row.
    EXPECT_NE(seen[0].find("(2, 'plant', 'INSERT INTO log VALUES (?)', '[1,', 2, "), std::string::npos) << seen[0];
    w.shutdown();
    w.join();
}

TEST(SqlBuffered, AWriteTheOutboxCannotTakeIsSentUnbuffered) {
    TdsSim sim(kRules);
    TempDir dir;
    const std::string db = (dir / "line_sql_outbox.db").string();
    LogCapture log;
    SqlClientService service;
    // This comes before the script because a trigger can only be attached to a table that exists.
    service.configure({{"plant", record_for(sim.port())}}, db);
    {
        // Every insert into the store now fails, as on a full disk.
        const auto script = dir / "refuse.py";
        write_file(script, "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\n"
                           "c.execute(\"CREATE TRIGGER full BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'disk is "
                           "full'); END\")\nc.commit()\n");
        run_python_script(script.string(), {db});
    }
    const auto f = service.submit("plant", "INSERT INTO log (n) VALUES (9)", {}, false, true);
    ASSERT_TRUE(finish(f));
    ASSERT_EQ(f->outcome(), SqlFuture::Outcome::Result);
    // The caller gets the server's direct answer, so a failing store costs the buffering but not
    // the write.
    EXPECT_FALSE(f->result().buffered);
    EXPECT_EQ(f->result().rowcount, 1);
    EXPECT_EQ(statements(sim), std::vector<std::string>{"INSERT INTO log (n) VALUES (9)"});
    EXPECT_EQ(service.pending_count("plant"), 0);
    // These two texts are the beginning and the end of the message, with room between them for
    // SQLite's own wording.
    EXPECT_EQ(log.count("velquor.sql_client", "ERROR", "SQL outbox write failed ("), 1);
    EXPECT_EQ(log.count("velquor.sql_client", "ERROR", "disk is full); sending 'plant' write unbuffered"), 1);
    service.shutdown();
}
