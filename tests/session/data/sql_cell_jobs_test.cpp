// SQL cell and row jobs through a fake window: the test completes the jobs' futures itself, runs
// the deferred starts and the collection passes, and reads what reached the tags, the ACK and
// Error tags and the status bar. One case runs end to end against the TDS simulator.
#include <gtest/gtest.h>

#include <deque>

#include "session/data/sql_cell_jobs.h"
#include "session/sql/sql_cell_access.h"
#include "session/sql/sql_client.h"
#include "peers/tds_sim.h"
#include "support/test_log.h"
#include "support/wait.h"

using namespace velquor;
using namespace velquor::test;
using namespace std::string_literals;
using logic::SqlFuture;
using logic::SqlResult;
using logic::SqlValue;

namespace {

// Builds one record with a tag of its own for each role. The fields of extra are laid over these
// last and replace them: entry(2, {{"value_tag", "Text"}}) keeps RowId and RTrig but reads into
// Text.
Json entry(int id, Json extra = Json::object()) {
    Json e = sql_cell_access::new_entry(id, "Cell " + std::to_string(id));
    e.update(Json{{"connection", "Line"}, {"table", "dbo.Orders"}, {"key_column", "id"}, {"column", "qty"},
                  {"row_id_tag", "RowId"}, {"value_tag", "Val"}, {"read_trigger_tag", "RTrig"},
                  {"write_trigger_tag", "WTrig"}, {"read_ack_tag", "RAck"}, {"write_ack_tag", "WAck"},
                  {"error_tag", "Err"}});
    // An extra left as {} in the table of cases is a null Json, not an empty object, and update
    // takes an object.
    if (extra.is_object()) e.update(extra);
    return e;
}

struct Submitted {
    std::string conn, query;
    std::vector<SqlValue> params;
    bool fetch = false;
    std::shared_ptr<SqlFuture> future;
};

// The jobs reach the window through links to its members. Tests fill entries and values after
// construction and the jobs act on them, so these must stay the same objects for the window's
// life. The lambdas hold this, so a window is not to be copied or moved.
struct Window {
    Json entries = Json::array();
    std::unordered_map<std::string, Json> values;
    std::vector<std::pair<std::string, Json>> writes;  // tags, ACK and Error tags in order
    std::vector<std::pair<std::string, int>> statuses;
    std::deque<std::function<void()>> posted;
    std::vector<Submitted> submitted;
    std::map<std::string, std::string> types{{"Val", "REAL"}, {"Flag", "BOOL"}, {"Text", "STRING"}};
    bool timer = false;
    // Null: a fake future the test completes; else the real client.
    sql::SqlClientService* client = nullptr;
    // jobs stands last because its links take the members above, which must exist before it and
    // outlive it.
    SqlCellJobs jobs{SqlCellJobs::Links{
        entries, values, [this](const std::string& n, const Json& v) { deliver(n, v, true); },
        [this](const Json& rec, const std::string& key, bool state) {
            const std::string tag = rec.value(key, std::string());
            if (!tag.empty()) deliver(tag, state, true);
        },
        [this](const std::string& n) {
            const auto it = types.find(n);
            return it == types.end() ? std::string() : it->second;
        },
        [this](const std::string& t, int ms) { statuses.emplace_back(t, ms); },
        [this](std::function<void()> op) { posted.push_back(std::move(op)); },
        [this](const std::string& c, const std::string& q, std::vector<SqlValue> p, bool fetch) {
            // With a client, p is passed on first and moved into the record afterwards; the other
            // order would send an empty parameter list.
            auto f = client ? client->submit(c, q, p, fetch, false) : std::make_shared<SqlFuture>();
            submitted.push_back({c, q, std::move(p), fetch, f});
            return f;
        },
        [this](bool run) { timer = run; }}};

    // The value is stored before the triggers are checked, so a start finds it. A tag that a job
    // writes can itself be a trigger: the call then comes back in here one level deeper.
    void deliver(const std::string& name, const Json& value, bool written = false) {
        if (written) writes.emplace_back(name, value);
        values[name] = value;
        jobs.check_triggers(name, value);
    }
    // Runs what is posted until nothing is left, including what a running start posts. Each is
    // taken off the queue before it runs, so the queue may grow meanwhile.
    void run_posted() {
        while (!posted.empty()) {
            auto op = std::move(posted.front());
            posted.pop_front();
            op();
        }
    }
    // A value, then the next turn of the event loop.
    void pulse(const std::string& name, const Json& value) {
        deliver(name, value);
        run_posted();
    }
    std::string last_status() const { return statuses.empty() ? std::string() : statuses.back().first; }
};

SqlResult rows(std::vector<std::vector<SqlValue>> r) {
    SqlResult out;
    out.rows = std::move(r);
    out.rowcount = static_cast<std::int64_t>(out.rows.size());
    return out;
}
SqlResult count(std::int64_t n) {
    SqlResult out;
    out.rowcount = n;
    return out;
}

using Writes = std::vector<std::pair<std::string, Json>>;

TEST(SqlCellJob, ARiseStartsAJobOnlyAtTheNextTurn) {
    Window w;
    w.entries.push_back(entry(1));
    // The s suffix keeps the two NULs, which a plain literal would lose. Blanks and NULs are
    // trimmed, so the parameter below is A17 alone.
    w.values["RowId"] = "  A17\0\0"s;
    w.deliver("RTrig", 1);
    EXPECT_TRUE(w.submitted.empty());
    w.run_posted();
    ASSERT_EQ(w.submitted.size(), 1u);
    EXPECT_EQ(w.submitted[0].conn, "Line");
    EXPECT_TRUE(w.submitted[0].fetch);
    EXPECT_EQ(w.submitted[0].query, "SELECT TOP 1 [qty] FROM [dbo].[Orders] WHERE [id] = ?");
    EXPECT_EQ(w.submitted[0].params, (std::vector<SqlValue>{std::string("A17")}));
    EXPECT_TRUE(w.timer);
    w.pulse("RTrig", "on");  // still on
    EXPECT_EQ(w.submitted.size(), 1u);
}

// RTrig rises once for four jobs: entry 1 reads, entry 2 writes, and entry 4 has it under both
// keys and does both. Starts go by entry, and within an entry the read comes before the write.
TEST(SqlCellJob, TriggersSharedBetweenEntries) {
    Window w;
    w.entries = Json::array({entry(1), entry(2, {{"read_trigger_tag", "X"}, {"write_trigger_tag", "RTrig"}}),
                             entry(3, {{"enabled", false}}), entry(4, {{"write_trigger_tag", "RTrig"}})});
    w.values["RowId"] = 0;  // a number 0 is a key
    w.values["Val"] = 2.5;
    w.pulse("RTrig", true);
    ASSERT_EQ(w.submitted.size(), 4u);
    EXPECT_TRUE(w.submitted[0].fetch);   // entry 1 read
    EXPECT_FALSE(w.submitted[1].fetch);  // entry 2 write
    EXPECT_TRUE(w.submitted[2].fetch);   // entry 4 read, then its write
    EXPECT_FALSE(w.submitted[3].fetch);
    EXPECT_EQ(w.jobs._prev.count({"3", "read_trigger_tag"}), 0u);  // the disabled entry keeps nothing
    w.writes.clear();
    // The fall resets the ACK tags at once, with no turn of the loop between: RAck for entry 1,
    // WAck for entry 2, both for entry 4. Entry 2's RAck stays out, since its read trigger is X.
    w.deliver("RTrig", 0);
    EXPECT_EQ(w.writes, (Writes{{"RAck", false}, {"WAck", false}, {"RAck", false}, {"WAck", false}}));
}

TEST(SqlCellJob, FailuresBeforeSubmitNameTheProblem) {
    struct Case {
        Json extra;
        std::unordered_map<std::string, Json> values;
        std::string op;
        std::string message;
    };
    // The number 0 was a valid row ID in the test above, but 0 in a column tag names no column. A
    // table name that is set but not usable, as a]b.c.d.e, gets the same message as an empty one.
    // " ID " is trimmed and matches the key column id whatever the case, and the message keeps the
    // tag's spelling.
    const std::vector<Case> cases = {
        {{{"row_id_tag", " "}}, {}, "RTrig", "needs a Row ID Tag and a Value Tag"},
        {{{"value_tag", ""}}, {{"RowId", 1}}, "RTrig", "needs a Row ID Tag and a Value Tag"},
        {{}, {{"RowId", " \0"s}}, "RTrig", "\"RowId\" has no Row ID value"},
        {{}, {}, "RTrig", "\"RowId\" has no Row ID value"},
        {{}, {{"RowId", 1}}, "WTrig", "\"Val\" has no value yet"},
        {{{"column_tag", "Col"}}, {{"RowId", 1}, {"Col", 0}}, "RTrig",
         "Table, Key Column and Column (or Column Tag value) must all be set"},
        {{{"column_tag", "Col"}}, {{"RowId", 1}}, "RTrig",
         "Table, Key Column and Column (or Column Tag value) must all be set"},
        {{{"table", "a]b.c.d.e"}}, {{"RowId", 1}}, "RTrig",
         "Table, Key Column and Column (or Column Tag value) must all be set"},
        // The key column is never written through a cell, whatever a tag names.
        {{{"column_tag", "Col"}}, {{"RowId", 1}, {"Col", " ID "}, {"Val", 5}}, "WTrig",
         "\"ID\" is the Key Column and is read-only"},
        {{{"mode", "row"}, {"value_tag", ""}}, {{"RowId", 1}}, "RTrig",
         "Table and Key Column must be set (no columns are mapped for Read)"},
    };
    for (const Case& c : cases) {
        Window w;
        w.entries.push_back(entry(1, c.extra));
        w.values = c.values;
        w.pulse(c.op, 1);
        EXPECT_TRUE(w.submitted.empty()) << c.message;
        const std::string label = c.op == "RTrig" ? "Read" : "Write";
        EXPECT_EQ(w.last_status(), "SQL " + label + " \"Cell 1\": " + c.message);
        EXPECT_EQ(w.writes.back(), (std::pair<std::string, Json>{"Err", true})) << c.message;
        EXPECT_FALSE(w.timer);
    }
}

// Seven mapped tags have no value; the message lists T1 to T5, and the ellipsis, given here as its
// UTF-8 bytes, stands for T6 and T7. A row with values missing is not written in part.
TEST(SqlCellJob, RowWriteNamesFiveMissingTagsThenAnEllipsis) {
    Window w;
    Json mappings = Json::array();
    for (int i = 1; i <= 7; ++i) mappings.push_back(sql_cell_access::new_mapping("c" + std::to_string(i), "T" + std::to_string(i)));
    w.entries.push_back(entry(1, {{"mode", "row"}, {"mappings", mappings}}));
    w.values["RowId"] = 4;
    w.pulse("WTrig", 1);
    EXPECT_EQ(w.last_status(), "SQL Write \"Cell 1\": no value yet for T1, T2, T3, T4, T5 \xE2\x80\xA6");
    EXPECT_TRUE(w.submitted.empty());
}

// The order matters to the PLC: the value is in its tag and the error cleared before RAck rises,
// so a program that waits for the ACK reads the new value.
TEST(SqlJobResult, CellReadWritesTheValueThenErrorThenAck) {
    Window w;
    w.entries.push_back(entry(1));
    w.values["RowId"] = 7;
    w.pulse("RTrig", 1);
    w.jobs.poll();  // not done yet
    EXPECT_TRUE(w.timer);
    w.submitted[0].future->set_result(rows({{logic::SqlDecimal{"12.50"}}}));
    w.writes.clear();
    w.jobs.poll();
    EXPECT_EQ(w.writes, (Writes{{"Val", 12.5}, {"Err", false}, {"RAck", true}}));
    EXPECT_EQ(w.statuses.back(), (std::pair<std::string, int>{"SQL Read: qty @ 7 = \"12.5\"", 2000}));
    EXPECT_FALSE(w.timer);
}

// A NULL has to become something the tag can hold: 0 for numbers and BOOL, an empty string for the
// others here, the empty type included. Upper or lower case in the type name makes no difference,
// as "bool" shows.
TEST(SqlJobResult, NullFollowsTheTagType) {
    const std::vector<std::pair<std::string, Json>> cases = {
        {"REAL", 0}, {"bool", 0}, {"LINT", 0}, {"STRING", ""}, {"DATE_TIME", ""}, {"", ""}};
    for (const auto& [type, expected] : cases) {
        Window w;
        w.types["Val"] = type;
        EXPECT_EQ(w.jobs.null_for_tag("Val"), expected) << type;
    }
    Window w;
    w.entries.push_back(entry(1));
    w.values["RowId"] = 7;
    w.pulse("RTrig", 1);
    w.submitted[0].future->set_result(rows({{std::monostate{}}}));
    w.jobs.poll();
    EXPECT_EQ(w.values["Val"], 0);
    EXPECT_EQ(w.last_status(), "SQL Read: qty @ 7 = \"0\"");
}

// Four failures of different kinds in one pass: no row read, no row changed, a server error, a
// cancelled future. One job's failure does not keep the next from being collected.
TEST(SqlJobResult, FailuresSetErrorAndNoAck) {
    Window w;
    w.entries.push_back(entry(1));
    w.values["RowId"] = 7;
    w.values["Val"] = 1;
    // Even rounds read, odd rounds write. The triggers are dropped around each rise, so that the
    // next 1 is a rise again: round 0 gives submitted[0], a read, and round 3 gives submitted[3],
    // a write.
    for (int i = 0; i < 4; ++i) {
        w.pulse("RTrig", 0);
        w.pulse(i % 2 ? "WTrig" : "RTrig", 1);
        w.pulse("WTrig", 0);
    }
    ASSERT_EQ(w.submitted.size(), 4u);
    w.submitted[0].future->set_result(rows({}));
    w.submitted[1].future->set_result(count(0));
    w.submitted[2].future->set_failure(std::make_exception_ptr(logic::SqlError("Line: Invalid object name 'x'.")));
    w.submitted[3].future->cancel();
    LogCapture log;
    w.writes.clear();
    w.statuses.clear();
    w.jobs.poll();
    EXPECT_EQ(w.writes, (Writes{{"Err", true}, {"Err", true}, {"Err", true}, {"Err", true}}));
    ASSERT_EQ(w.statuses.size(), 4u);
    EXPECT_EQ(w.statuses[0].first, "SQL Read \"Cell 1\": no row with id = \"7\"");
    EXPECT_EQ(w.statuses[1].first, "SQL Write \"Cell 1\": no row with id = \"7\"");
    EXPECT_EQ(w.statuses[2].first, "SQL Read \"Cell 1\": Line: Invalid object name 'x'.");
    EXPECT_EQ(w.statuses[3].first, "SQL Write \"Cell 1\": CancelledError");
    EXPECT_EQ(w.statuses[3].second, 6000);
    EXPECT_EQ(log.count("velquor.sql", "ERROR", "SQL Cell Access \"Cell 1\": Read: no row with id = \"7\""), 1);
}

// With insert_if_missing a count of 0 is no failure, where the plain write above reports a missing
// row. The empty string in Val counts as a value, unlike a tag that is absent from values.
TEST(SqlJobResult, InsertFormWriteSucceedsWithoutChangedRows) {
    Window w;
    w.entries.push_back(entry(1, {{"insert_if_missing", true}}));
    w.values["RowId"] = "K";
    w.values["Val"] = "";
    w.pulse("WTrig", 1);
    w.submitted[0].future->set_result(count(0));
    w.writes.clear();
    w.jobs.poll();
    EXPECT_EQ(w.writes, (Writes{{"Err", false}, {"WAck", true}}));
    EXPECT_EQ(w.last_status(), "SQL Write: qty @ K saved");
}

// Values go out in the order of the mappings, one column each, and the NULL in b follows its tag's
// type. The answer is still delivered after the trigger fell, but RAck stays down: raised now, it
// would have missed the fall that resets it.
TEST(SqlJobResult, RowReadInPairOrderAndNoAckOnceTheTriggerFell) {
    Window w;
    Json mappings = Json::array({sql_cell_access::new_mapping("a", "Flag"), sql_cell_access::new_mapping("b", "Text"),
                                 sql_cell_access::new_mapping("c", "Val")});
    w.entries.push_back(entry(1, {{"mode", "row"}, {"mappings", mappings}}));
    w.values["RowId"] = 3;
    w.pulse("RTrig", 1);
    w.pulse("RTrig", 1);
    w.pulse("RTrig", 0);  // the PLC dropped the trigger before the answer
    w.submitted[0].future->set_result(rows({{true, std::monostate{}, 1.5}}));
    w.writes.clear();
    w.jobs.poll();
    EXPECT_EQ(w.writes, (Writes{{"Flag", true}, {"Text", ""}, {"Val", 1.5}, {"Err", false}}));
    EXPECT_EQ(w.last_status(), "SQL Read: row 3 (3 columns)");
}

// submitted holds entry 1, entry 2, then the same two again. Answers arrive as 3, 0, 1, yet the
// pass handles 0, 1, 3: the last status is "d", from number 3. Number 2 stays behind and does not
// hold up the one after it.
TEST(SqlJobResult, JobsFinishInStartOrderAndWaitingOnesStay) {
    Window w;
    w.entries = Json::array({entry(1), entry(2, {{"value_tag", "Text"}})});
    w.values["RowId"] = 1;
    w.pulse("RTrig", 1);
    w.pulse("RTrig", 0);
    w.pulse("RTrig", 1);
    ASSERT_EQ(w.submitted.size(), 4u);
    w.submitted[3].future->set_result(rows({{std::string("d")}}));
    w.submitted[0].future->set_result(rows({{1}}));
    w.submitted[1].future->set_result(rows({{std::string("b")}}));
    w.jobs.poll();
    EXPECT_EQ(w.jobs.jobs().size(), 1u);  // the third is still on its way
    EXPECT_EQ(w.last_status(), "SQL Read: qty @ 1 = \"d\"");
    EXPECT_TRUE(w.timer);
    w.submitted[2].future->set_result(rows({{2}}));
    w.jobs.poll();
    EXPECT_EQ(w.values["Val"], 2);
    EXPECT_FALSE(w.timer);
}

// Detaching has to stop work in two places: a job whose future is still open and a start still in
// the queue. The first loses its result, the second submits nothing when it runs.
TEST(SqlJobResult, DetachedJobsNeverWriteIntoTheNextProject) {
    Window w;
    w.entries.push_back(entry(1));
    w.values["RowId"] = 1;
    w.pulse("RTrig", 1);
    w.deliver("RTrig", 0);
    w.deliver("RTrig", 1);  // a start still posted
    LogCapture log;
    w.jobs.detach_jobs();
    EXPECT_FALSE(w.timer);
    w.run_posted();
    EXPECT_EQ(w.submitted.size(), 1u);
    w.submitted[0].future->set_result(rows({{9}}));
    w.writes.clear();
    w.jobs.poll();
    EXPECT_TRUE(w.writes.empty());
    EXPECT_EQ(log.count("velquor.sql", "INFO", "1 pending job(s) of the previous project dropped"), 1);
}

// The real client talks to the simulator, which covers what a fake future leaves out: the ?
// placeholder goes out as @P1 through sp_executesql, and the row ID travels as the number 17, not
// as text.
TEST(SqlJobResult, EndToEndAgainstTheTdsSimulator) {
    TdsSim sim(Json::parse(R"({"rules": [
        {"match": "^SELECT TOP 1 \\[qty\\]", "columns": [{"name": "qty", "type": "int"}], "rows": [[42]]}]})"));
    sql::SqlClientService client;
    client.configure({{"Line", {{"server", "127.0.0.1"}, {"port", sim.port()}, {"database", "plant"}, {"user", "sa"},
                                {"password", "secret"}, {"login_timeout_s", 5}}}},
                     "");
    Window w;
    w.client = &client;
    w.entries.push_back(entry(1));
    w.values["RowId"] = 17;
    w.values["Err"] = true;
    w.pulse("RTrig", 1);
    // The client completes the future in its own time; the tags are written by the poll below, on
    // the test's thread.
    ASSERT_TRUE(wait_until([&] { return w.submitted.size() == 1 && w.submitted[0].future->done(); }));
    w.writes.clear();
    w.jobs.poll();
    EXPECT_EQ(w.writes, (Writes{{"Val", 42}, {"Err", false}, {"RAck", true}}));
    const auto rpcs = sim.requests("rpc");
    ASSERT_EQ(rpcs.size(), 1u);
    EXPECT_EQ(rpcs[0]["proc"], "sp_executesql");
    EXPECT_EQ(rpcs[0]["statement"], "SELECT TOP 1 [qty] FROM [dbo].[Orders] WHERE [id] = @P1");
    ASSERT_GE(rpcs[0]["values"].size(), 1u);
    EXPECT_EQ(rpcs[0]["values"][0]["value"], 17);
    client.shutdown();
}

}  // namespace
