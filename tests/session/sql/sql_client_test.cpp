// The SQL client service and its connection workers against the TDS simulator.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>

#include "session/sql/sql_client.h"
#include "session/sql/sql_future_checks.h"
#include "session/sql/tds_connection.h"
#include "peers/tds_sim.h"
#include "support/wait.h"

using namespace velquor;
using namespace velquor::sql;
using namespace velquor::test;
using namespace std::chrono_literals;

namespace {

// Builds a connection record aimed at the simulator's own port on this machine. Keys in extra are
// copied over the defaults, so a test can replace one value, such as the password, and keep the
// rest.
Json sim_record(const TdsSim& sim, Json extra = Json::object()) {
    Json r = {{"server", "127.0.0.1"}, {"port", sim.port()}, {"database", "plant"}, {"user", "sa"},
              {"password", "secret"},  {"login_timeout_s", 5}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

// Shared replies of the simulator. "SELECT * FROM nope" does not begin with "SELECT v", so it gets
// error 208 and not the row holding 42. The 30 in the SLOW rule is far above the time limits in
// the tests, so a statement that waited for its reply would be noticed.
const Json kClientRules = {{"rules",
                      {{{"match", "^SLOW"}, {"delay", 30}, {"count", 1}},
                       {{"match", "^SELECT v"},
                        {"columns", {{{"name", "v"}, {"type", "int"}}}},
                        {"rows", {{42}}}},
                       {{"match", "^UPDATE"}, {"count", 2}},
                       {{"match", "nope"}, {"error", {{"number", 208}, {"message", "Invalid object name 'nope'."}}}},
                       {{"match", "deadlock"}, {"error", {{"number", 1205}, {"message", "Deadlock victim."}}}}}}};

// Linux lists a process's threads as numbered directories under /proc/self/task, and the comm file
// in each holds the thread's name. Reading them shows whether a worker thread exists without
// asking the classes under test.
std::vector<std::string> thread_names() {
    std::vector<std::string> out;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            // A thread may end between the directory read and this open. The read then fails and
            // an empty name is stored, which matches none of the names the tests look for.
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(in, name);
            out.push_back(name);
        }
        closedir(d);
    }
    return out;
}

// The kernel keeps at most 15 bytes of a thread name, so callers must pass the name already cut to
// that length. A longer one would never be found.
bool has_thread(const std::string& name) {
    const auto names = thread_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

TEST(SqlClient, ToPyformatTable) {
    struct Case {
        const char* in;
        const char* out;
        std::size_t n;
    };
    // A question mark inside quotes or brackets stays and is not counted, while a percent sign is
    // doubled even inside a literal, since the result is pyformat text. The first closing bracket
    // ends a bracketed name, so "[a]]?]" counts one placeholder. Comments are not skipped, and an
    // unclosed quote runs to the end of the text.
    const Case cases[] = {
        {"SELECT * FROM t WHERE a = ? AND b = ?", "SELECT * FROM t WHERE a = %s AND b = %s", 2},
        {"SELECT '?', \"?\", [?] FROM t WHERE c = ?", "SELECT '?', \"?\", [?] FROM t WHERE c = %s", 1},
        {"SELECT * FROM t WHERE a LIKE '5%'", "SELECT * FROM t WHERE a LIKE '5%%'", 0},
        {"SELECT 'it''s ?'", "SELECT 'it''s ?'", 0},
        {"SELECT [a]]?] ", "SELECT [a]]%s] ", 1},
        {"SELECT 1 -- why?", "SELECT 1 -- why%s", 1},
        {"SELECT 'open ?", "SELECT 'open ?", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        const auto [text, n] = to_pyformat(c.in);
        EXPECT_EQ(text, c.out) << c.in;
        EXPECT_EQ(n, c.n) << c.in;
        EXPECT_EQ(n, logic::sql_placeholder_count(c.in)) << c.in;  // the ST blocks count the same way
    }
}

TEST(SqlClient, ErrorTextAndTransientWalkTheChain) {
    std::exception_ptr chained;
    try {
        try {
            throw std::system_error(std::make_error_code(std::errc::connection_refused), "connect");
        } catch (...) {
            // throw_with_nested attaches the exception being handled, so it has to run inside this
            // catch block. The outer message is blank on purpose: error_text must pass over it and
            // reach the inner "connect".
            std::throw_with_nested(std::runtime_error("  "));
        }
    } catch (...) {
        chained = std::current_exception();
    }
    EXPECT_NE(error_text(chained).find("connect"), std::string::npos);
    EXPECT_TRUE(is_transient(chained));
    // With an empty message and nothing nested, the type name is what remains to show.
    EXPECT_EQ(error_text(std::make_exception_ptr(std::runtime_error(""))), "std::runtime_error");
    EXPECT_TRUE(is_transient(std::make_exception_ptr(SqlError("x", 1205))));
    EXPECT_FALSE(is_transient(std::make_exception_ptr(SqlError("x", 208, true))));  // its flag is not consulted
    // Login and Closed errors count as transient by their kind, without a number. A Statement
    // error is judged by its number: 208 is permanent, 40501 is transient.
    EXPECT_TRUE(is_transient(std::make_exception_ptr(TdsError(TdsError::Kind::Login, "login"))));
    EXPECT_TRUE(is_transient(std::make_exception_ptr(TdsError(TdsError::Kind::Closed, "gone"))));
    EXPECT_FALSE(is_transient(std::make_exception_ptr(TdsError(TdsError::Kind::Statement, "bad", 208))));
    EXPECT_TRUE(is_transient(std::make_exception_ptr(TdsError(TdsError::Kind::Statement, "busy", 40501))));
}

TEST(SqlClient, UnknownConnectionFailsAtOnceWithoutAWorker) {
    SqlClientService svc;
    // Neither name was configured. The future must already be done when submit returns, so there
    // is nothing to wait for here.
    for (const std::string name : {"Plant", ""}) {
        const auto f = svc.submit(name, "SELECT 1", {}, true, false);
        ASSERT_TRUE(f->done());
        const SqlError e = failure_of(f);
        EXPECT_EQ(std::string(e.what()), "Unknown SQL connection '" + name + "' (not in the project's sql_connections)");
        EXPECT_EQ(e.number(), -1);
        EXPECT_FALSE(e.transient());
    }
    EXPECT_FALSE(has_thread("sql-Plant"));
    EXPECT_EQ(svc.pending_count("Plant"), 0);
    EXPECT_EQ(svc.rejected_count(), 0);
}

TEST(SqlClient, ConfigureKeepsUnchangedWorkersAndClosesChangedOnes) {
    TdsSim sim(kClientRules);
    SqlClientService svc;
    Json conns = {{"B", sim_record(sim)}, {"A", sim_record(sim)}, {"junk", 5}};
    svc.configure(conns, "");
    EXPECT_EQ(svc.connection_names(), (std::vector<std::string>{"A", "B"}));  // sorted; non-records dropped
    // Runs one statement to its end. A worker without a login has to make one for it, so the
    // simulator's login count tells whether a worker was kept or replaced.
    auto run = [&](const char* name) {
        const auto f = svc.submit(name, "SELECT v", {}, true, false);
        EXPECT_TRUE(finish(f));
        EXPECT_EQ(f->outcome(), SqlFuture::Outcome::Result) << error_text(f->failure());
    };
    run("A");
    run("B");
    EXPECT_EQ(sim.requests("login").size(), 2u);
    svc.configure(conns, std::nullopt);  // same map: both keep their logins
    run("A");
    run("B");
    EXPECT_EQ(sim.requests("login").size(), 2u);
    conns["B"]["retry_s"] = 30;  // one key of one record
    svc.configure(conns, std::nullopt);
    run("A");
    run("B");
    // Two logins from the first round plus one for the replaced B. A's record did not change, so A
    // still uses its first login.
    EXPECT_EQ(sim.requests("login").size(), 3u);
    svc.configure(nullptr);
    EXPECT_TRUE(svc.connection_names().empty());
    // With the map cleared, "A" is an unknown name again and the statement must not reach the
    // simulator's row.
    EXPECT_FALSE(svc.submit("A", "SELECT v", {}, true, false)->outcome() == SqlFuture::Outcome::Result);
    svc.shutdown();
    // A second shutdown finds nothing left to stop and must return normally.
    svc.shutdown();
}

TEST(SqlClient, ShutdownCancelsQueuedWorkAndWakesARunningStatement) {
    TdsSim sim(kClientRules);
    SqlClientService svc;
    svc.configure({{"Line", sim_record(sim)}}, "");
    // SLOW occupies the connection's one worker, so the SELECT submitted next stays in the queue
    // behind it.
    const auto slow = svc.submit("Line", "SLOW", {}, false, false);
    const auto queued = svc.submit("Line", "SELECT v", {}, true, false);
    // Shutdown has to meet a statement that is already running. Without this wait SLOW might still
    // be queued and would be cancelled instead of failing.
    ASSERT_TRUE(wait_until([&] { return !sim.requests("batch").empty(); }));
    const auto t0 = std::chrono::steady_clock::now();
    svc.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // not the simulator's 30 s
    ASSERT_TRUE(slow->done());
    // The interrupted statement ends as a transient failure, while the one that never started ends
    // as Cancelled. Callers can tell the two apart by the outcome.
    EXPECT_TRUE(failure_of(slow).transient());
    EXPECT_EQ(queued->outcome(), SqlFuture::Outcome::Cancelled);
    EXPECT_FALSE(has_thread("sql-Line"));
    // A submit after shutdown makes a new worker.
    const auto again = svc.submit("Line", "SELECT v", {}, true, false);
    ASSERT_TRUE(finish(again));
    EXPECT_EQ(again->outcome(), SqlFuture::Outcome::Result);
}

TEST(SqlClient, ProbeRunsOnAThrowawayWorkerThatEndsItself) {
    TdsSim sim(kClientRules);
    SqlClientService svc;
    // Atomic because the callback may run on the worker's thread while this thread reads the
    // count.
    std::atomic<int> called{0};
    const auto f = svc.probe(sim_record(sim), "SELECT v");
    f->add_done_callback([&](SqlFuture&) { ++called; });
    ASSERT_TRUE(finish(f));
    EXPECT_EQ(f->outcome(), SqlFuture::Outcome::Result);
    EXPECT_EQ(f->result().rows.at(0).at(0), SqlValue(std::int64_t{42}));
    // The future can be done before the callback has run and before the thread has ended, so both
    // are polled. The name is the first 15 bytes of a longer one, which is why it ends in a space.
    EXPECT_TRUE(wait_until([&] { return called == 1 && !has_thread("sql-Connection "); }));
    EXPECT_TRUE(svc.connection_names().empty());
    // A callback added after completion runs at once, on this thread.
    bool late = false;
    f->add_done_callback([&](SqlFuture&) { late = true; });
    EXPECT_TRUE(late);
    // A record that the worker's constructor refuses must come back as a failed future, not as an
    // exception out of probe.
    const auto bad = svc.probe({{"retry_s", "soon"}}, "SELECT 1");
    ASSERT_TRUE(bad->done());
    EXPECT_FALSE(failure_of(bad).transient());
}

TEST(SqlWorker, RetryAndLoginArgumentsFromTheRecord) {
    struct Retry {
        Json value;
        double want;
    };
    // Null, zero and empty text fall back to 10 seconds. Other values are read as numbers, also
    // from text, and raised to at least 1: 0.2 gives 1.0, while 2.5 stays.
    const Retry retries[] = {{nullptr, 10}, {0, 10}, {"", 10}, {0.2, 1.0}, {"5", 5}, {2.5, 2.5}};
    for (const auto& r : retries) EXPECT_EQ(ConnWorker("c", {{"retry_s", r.value}}).retry_s(), r.want) << r.value;
    EXPECT_EQ(ConnWorker("c", Json::object()).retry_s(), 10);
    EXPECT_THROW(ConnWorker("c", {{"retry_s", "soon"}}), SqlError);

    const TdsLogin d = ConnWorker("c", Json::object()).login_args();
    EXPECT_EQ(d.server, "localhost");
    EXPECT_FALSE(d.port);
    EXPECT_EQ(d.timeout_s, 10);
    EXPECT_EQ(d.login_timeout_s, 5);
    // The default "localhost" stands in for a missing key. An empty server that was written down
    // is kept as it is.
    EXPECT_EQ(ConnWorker("c", {{"server", ""}}).login_args().server, "");
    EXPECT_FALSE(ConnWorker("c", {{"port", 0}}).login_args().port);
    EXPECT_EQ(ConnWorker("c", {{"port", "1433"}}).login_args().port, 1433);
    EXPECT_THROW(ConnWorker("c", {{"port", "x"}}).login_args(), SqlError);
    // Unlike retry_s, a null timeout does not fall back to the default but is an error.
    EXPECT_THROW(ConnWorker("c", {{"timeout_s", nullptr}}).login_args(), SqlError);
    // Windows authentication wins over stored credentials: both are blanked here, before a login
    // is built from them.
    const TdsLogin w = ConnWorker("c", {{"windows_auth", true}, {"user", "u"}, {"password", "p"}}).login_args();
    EXPECT_TRUE(w.windows_auth);
    EXPECT_EQ(w.user, "");
    EXPECT_EQ(w.password, "");
}

TEST(SqlWorker, OneLoginReusedUntilAFailureAndStatementsInOrder) {
    TdsSim sim(kClientRules);
    ConnWorker w("Ofen Süd 12 Linie", sim_record(sim));
    std::vector<std::shared_ptr<SqlFuture>> fs;
    // The slow statement keeps the worker busy, so its thread is certain to be there while the
    // name is read.
    fs.push_back(w.submit("SLOW", {}, false));
    ASSERT_TRUE(wait_until([&] { return has_thread("sql-Ofen Süd 1"); }));  // 15 bytes, cut before a character
    ASSERT_TRUE(wait_until([&] { return !sim.requests("batch").empty(); }));
    w.shutdown();
    ASSERT_TRUE(finish(fs[0]));
    w.join();

    ConnWorker v("Line", sim_record(sim));
    std::vector<std::shared_ptr<SqlFuture>> order;
    for (int i = 0; i < 5; ++i) order.push_back(v.submit("UPDATE t SET a = ?", {std::int64_t{i}}, false));
    for (auto& f : order) ASSERT_TRUE(finish(f));
    const auto rpcs = sim.requests("rpc");
    ASSERT_EQ(rpcs.size(), 5u);
    // The parameter is the loop counter, so the order in which the simulator received the calls
    // shows that the queue is first in, first out.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rpcs[static_cast<std::size_t>(i)]["values"][0]["value"], i);
    // The simulator also served the first worker, so its logins are part of this count. The later
    // check compares against this baseline and not against a fixed number.
    const std::size_t logins = sim.requests("login").size();
    EXPECT_EQ(order[4]->result().rowcount, 2);

    const auto bad = v.submit("SELECT * FROM nope", {}, true);
    ASSERT_TRUE(finish(bad));
    const SqlError e = failure_of(bad);
    // The worker puts its connection name before the server's message.
    EXPECT_EQ(std::string(e.what()), "Line: Invalid object name 'nope'.");
    EXPECT_EQ(e.number(), 208);
    EXPECT_FALSE(e.transient());
    const auto dl = v.submit("EXEC deadlock", {}, false);
    ASSERT_TRUE(finish(dl));
    EXPECT_TRUE(failure_of(dl).transient());
    const auto ok = v.submit("SELECT v", {}, true);
    ASSERT_TRUE(finish(ok));
    EXPECT_EQ(ok->outcome(), SqlFuture::Outcome::Result);
    // The deadlock statement logs in again after the 208 error, and the last SELECT logs in again
    // after the deadlock. Nothing else between the two counts needs a login.
    EXPECT_EQ(sim.requests("login").size(), logins + 2);  // each failure cost the login

    const std::size_t before = sim.requests("rpc").size();
    // A text of 4001 characters and a bare date are both turned down before sending. The failures
    // are permanent, since the same values would be refused at the next try too.
    const auto refused = v.submit("UPDATE t SET a = ?", {std::string(4001, 'x')}, false);
    const auto structure = v.submit("UPDATE t SET a = ?", {logic::SqlDate{2024, 1, 1}}, false);
    ASSERT_TRUE(finish(refused) && finish(structure));
    EXPECT_FALSE(failure_of(refused).transient());
    EXPECT_FALSE(failure_of(structure).transient());
    EXPECT_EQ(sim.requests("rpc").size(), before);  // nothing sent
}

TEST(SqlWorker, LoginFailuresAreTransientAndKeepThePasswordOut) {
    TdsSim sim(kClientRules);
    ConnWorker w("Line", sim_record(sim, {{"password", "hunter2"}}));
    const auto f = w.submit("SELECT v", {}, true);
    ASSERT_TRUE(finish(f));
    const SqlError e = failure_of(f);
    EXPECT_TRUE(e.transient());
    // 18456 is SQL Server's number for a failed login. It is transient here, so a wrong password
    // is treated like a server that is down.
    EXPECT_EQ(e.number(), 18456);
    EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("Login failed"), std::string::npos);

    // Nothing is expected to listen on port 1, so this covers a failure to connect, before any
    // login is exchanged.
    ConnWorker refused("Down", {{"server", "127.0.0.1"}, {"port", 1}, {"login_timeout_s", 2}});
    const auto r = refused.submit("SELECT 1", {}, true);
    ASSERT_TRUE(finish(r));
    EXPECT_TRUE(failure_of(r).transient());
}

TEST(SqlWorker, WindowsAuthenticationSendsNoUserOrPassword) {
    TdsSim sim(kClientRules, "");
    ConnWorker w("Win", sim_record(sim, {{"windows_auth", true}, {"user", "plant\\op"}, {"password", "hunter2"}}));
    const auto f = w.submit("SELECT v", {}, true);
    ASSERT_TRUE(finish(f));
    // The outcome of the statement is not checked, because this test is about what reached the
    // simulator.
    for (const Json& login : sim.requests("login")) {
        EXPECT_EQ(login["user"], "");
        EXPECT_EQ(login["password_len"], 0);
    }
    EXPECT_EQ(sim.log_path().find("hunter2"), std::string::npos);
    for (const Json& any : sim.requests()) EXPECT_EQ(any.dump().find("hunter2"), std::string::npos);
}

TEST(SqlWorker, StatementTimeOutIsTransientAndCostsTheLogin) {
    TdsSim sim(kClientRules);
    // One second against the simulator's delay of 30, so the client's own limit has to end the
    // statement.
    ConnWorker w("Line", sim_record(sim, {{"timeout_s", 1}}));
    const auto t0 = std::chrono::steady_clock::now();
    const auto f = w.submit("SLOW", {}, false);
    ASSERT_TRUE(finish(f));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    const SqlError e = failure_of(f);
    EXPECT_TRUE(e.transient()) << e.what();
    // rfind with start position 0 can match at the very beginning and nowhere else, so this tests
    // for the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Line: ", 0), 0u) << e.what();
    const auto next = w.submit("SELECT v", {}, true);  // a new login after the failure
    ASSERT_TRUE(finish(next));
    EXPECT_EQ(next->outcome(), SqlFuture::Outcome::Result);
    EXPECT_EQ(sim.requests("login").size(), 2u);
}
