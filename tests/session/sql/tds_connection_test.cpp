// The db-lib adaptor against the TDS simulator: what reaches the wire and what comes back.
#include <gtest/gtest.h>

#include "session/sql/tds_connection.h"
#include "peers/tds_sim.h"

using namespace velquor;
using namespace velquor::sql;
using namespace velquor::test;
using logic::SqlValue;

namespace {

// The defaults are the credentials the simulator accepts, and a test that wants a refused login
// passes another password. The port comes from the simulator, so it must already be constructed.
TdsLogin sim_login(const TdsSim& sim, const std::string& password = "secret") {
    TdsLogin l;
    l.server = "127.0.0.1";
    l.port = sim.port();
    l.user = "sa";
    l.password = password;
    l.database = "plant";
    l.login_timeout_s = 5;
    return l;
}

// Adds two rules to the shared typed-row rules: a result longer than the row limit the tests pass,
// and a statement that loses the connection.
Json adaptor_rules() {
    Json r = typed_rows_rules();
    // 10001 rows is one more than the 10000 the tests allow, so a fetch that ignored its limit
    // would show. The generated ids count up from the 1 in the sample row.
    r["rules"].push_back({{"match", "FROM dbo\\.Many"},
                          {"columns", {{{"name", "id"}, {"type", "int"}}}},
                          {"rows", {{1}}},
                          {"generate", {{"rows", 10001}}}});
    r["rules"].push_back({{"match", "^DROPME"}, {"drop", true}});
    return r;
}

const Json kTdsRules = adaptor_rules();

}  // namespace

TEST(SqlWorker, ExecuteSqlFormTable) {
    // The sent field counts the values that travel as parameters. It can be smaller than params,
    // because an empty string is written into the statement instead.
    struct Case {
        std::string query;
        std::vector<SqlValue> params;
        std::string statement, declaration;
        std::size_t sent;
    };
    // A question mark becomes a parameter only outside quotes and brackets, so '5%?', [a?] and "?"
    // stay as written. In the INSERT case the empty string turns into N'' and uses up no number,
    // so the 7 after it is @P1 and one value is sent for two parameters. A NULL has no type of its
    // own and is declared as nvarchar(4000).
    const std::vector<Case> cases = {
        {"SELECT a FROM t WHERE k = ?", {std::string("1'; DROP TABLE x--")}, "SELECT a FROM t WHERE k = @P1",
         "@P1 nvarchar(4000)", 1},
        {"UPDATE t SET a=?, b=?, c=?, d=? WHERE e LIKE '5%?'",
         {std::string("x"), std::int64_t{2}, 2.5, true},
         "UPDATE t SET a=@P1, b=@P2, c=@P3, d=@P4 WHERE e LIKE '5%?'",
         "@P1 nvarchar(4000), @P2 bigint, @P3 float, @P4 bit", 4},
        {"INSERT [a?] VALUES (?, ?, \"?\")", {std::string(""), std::int64_t{7}}, "INSERT [a?] VALUES (N'', @P1, \"?\")",
         "@P1 bigint", 1},
        {"SELECT ?", {SqlValue{}}, "SELECT @P1", "@P1 nvarchar(4000)", 1},
    };
    for (const auto& c : cases) {
        const ExecuteSqlCall call = build_execute_sql(c.query, c.params);
        EXPECT_EQ(call.statement, c.statement) << c.query;
        EXPECT_EQ(call.declaration, c.declaration) << c.query;
        EXPECT_EQ(call.values.size(), c.sent) << c.query;
    }
    // The limit is that of nvarchar(4000): 4000 characters pass and 4001 throw, so long text is
    // refused and not cut short.
    EXPECT_THROW(build_execute_sql("SELECT ?", {std::string(4001, 'x')}), TdsError);
    EXPECT_NO_THROW(build_execute_sql("SELECT ?", {std::string(4000, 'x')}));
    // A decimal is not accepted as a parameter, and neither is a list with fewer values than the
    // statement has markers.
    EXPECT_THROW(build_execute_sql("SELECT ?", {logic::SqlDecimal{"1.5"}}), TdsError);
    EXPECT_THROW(build_execute_sql("SELECT ?, ?", {std::int64_t{1}}), TdsError);
}

TEST(SqlWorker, AdaptorSendsTypedParametersOfExecuteSql) {
    TdsSim sim(kTdsRules);
    auto conn = TdsConnection::open(sim_login(sim));
    // Five parameters go in, but the empty string becomes N'' in the text, so four values reach
    // the wire. The last two arguments ask for the rows and limit them to 10000.
    const auto r = conn->execute("SELECT id FROM dbo.Typed WHERE k = ? AND s = ? AND n = ? AND f = ? AND b = ?",
                                 {std::string("1'; DROP TABLE x--"), std::string(""), std::int64_t{-5}, 2.5, true}, true,
                                 10000);
    ASSERT_EQ(r.rows.size(), 2u);
    const auto rpcs = sim.requests("rpc");
    ASSERT_EQ(rpcs.size(), 1u);
    EXPECT_EQ(rpcs[0]["statement"], "SELECT id FROM dbo.Typed WHERE k = @P1 AND s = N'' AND n = @P2 AND f = @P3 AND b = @P4");
    EXPECT_EQ(rpcs[0]["statement_type"], "nvarchar");
    EXPECT_EQ(rpcs[0]["declaration"], "@P1 nvarchar(4000), @P2 bigint, @P3 float, @P4 bit");
    const Json& v = rpcs[0]["values"];
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0]["type"], "nvarchar");
    EXPECT_EQ(v[0]["value"], "1'; DROP TABLE x--");
    // The second value sent is the third one passed, since the empty string before it took no
    // slot.
    EXPECT_EQ(v[1]["type"], "bigint");
    EXPECT_EQ(v[1]["value"], -5);
    EXPECT_EQ(v[2]["type"], "float");
    EXPECT_EQ(v[2]["value"], 2.5);
    EXPECT_EQ(v[3]["type"], "bit");
    EXPECT_EQ(v[3]["value"], true);

    const auto logins = sim.requests("login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["app"], "Velquor HMI");
    EXPECT_EQ(logins[0]["database"], "plant");
}

TEST(SqlWorker, AdaptorDecodesColumnTypes) {
    TdsSim sim(kTdsRules);
    auto conn = TdsConnection::open(sim_login(sim));
    const auto r = conn->execute("SELECT * FROM dbo.Typed", {}, true, 10000);
    EXPECT_EQ(r.columns,
              (std::vector<std::string>{"id", "name", "price", "at", "g", "x", "ok", "big", "day", "blob"}));
    ASSERT_EQ(r.rows.size(), 2u);
    const auto& row = r.rows[0];
    EXPECT_EQ(row[0], SqlValue(std::int64_t{1}));
    EXPECT_EQ(row[1], SqlValue(std::string("Grüße")));
    // The decimal is compared as text with its trailing zero, so the scale of the column must
    // survive decoding.
    EXPECT_EQ(row[2], SqlValue(logic::SqlDecimal{"12.50"}));
    EXPECT_EQ(row[3], SqlValue(logic::SqlDateTime{{2024, 3, 1}, {10, 20, 30, 0}, std::nullopt}));
    logic::SqlUuid g;
    // The bytes stand in the order the GUID is printed. SQL Server sends the first three groups
    // little-endian, so a plain copy from the wire would not match.
    const std::uint8_t want[16] = {0x6F, 0x96, 0x19, 0xFF, 0x8B, 0x86, 0xD0, 0x11, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};
    std::copy(std::begin(want), std::end(want), g.bytes.begin());
    EXPECT_EQ(row[4], SqlValue(g));
    EXPECT_EQ(row[5], SqlValue(std::monostate{}));
    EXPECT_EQ(row[6], SqlValue(true));
    // This is 2^53 + 1, which a double cannot hold: decoding bigint through one would give
    // 9007199254740992.
    EXPECT_EQ(row[7], SqlValue(std::int64_t{9007199254740993LL}));
    EXPECT_EQ(row[8], SqlValue(logic::SqlDate{2024, 2, 29}));
    EXPECT_EQ(row[9], SqlValue(logic::SqlBinary{{0x00, 0xff, 0x10}}));
    EXPECT_EQ(r.rows[1][1], SqlValue(std::string()));  // empty, not NULL
    EXPECT_EQ(r.rows[1][8], SqlValue(std::monostate{}));
    EXPECT_EQ(r.rowcount, 2);
    // Without parameters the text goes as a batch, "?" and "%" untouched.
    EXPECT_EQ(sim.requests("batch").back()["statement"], "SELECT * FROM dbo.Typed");
}

TEST(SqlWorker, AdaptorCountsRowsLimitsFetchesAndReportsErrors) {
    TdsSim sim(kTdsRules);
    auto conn = TdsConnection::open(sim_login(sim));
    const auto upd = conn->execute("UPDATE t SET a = ?", {std::int64_t{1}}, true, 10000);
    EXPECT_TRUE(upd.columns.empty());
    EXPECT_EQ(upd.rowcount, 3);
    // The simulator offers 10001 rows, and rowcount tells how many were returned, not how many the
    // server had.
    const auto many = conn->execute("SELECT id FROM dbo.Many", {}, true, 10000);
    EXPECT_EQ(many.rows.size(), 10000u);
    EXPECT_EQ(many.rowcount, 10000);
    EXPECT_EQ(many.rows.back()[0], SqlValue(std::int64_t{10000}));
    // With fetching off the rows are dropped, yet the connection must take the next statement, so
    // unread results may not be left pending on it.
    const auto nofetch = conn->execute("SELECT id FROM dbo.Many", {}, false, 10000);
    EXPECT_TRUE(nofetch.rows.empty());
    try {
        conn->execute("SELECT * FROM nope WHERE a = ?", {std::int64_t{1}}, true, 10000);
        FAIL() << "no error";
    } catch (const TdsError& e) {
        EXPECT_EQ(e.number(), 208);
        EXPECT_EQ(e.kind(), TdsError::Kind::Statement);
        EXPECT_STREQ(e.what(), "Invalid object name 'nope'.");
    }
    // Still usable after a refused statement.
    EXPECT_EQ(conn->execute("UPDATE t SET a = 2", {}, false, 10000).rowcount, 3);
    // A lost connection has its own kind, which lets a caller tell it from a refused statement,
    // after which the same connection still works. This comes last because the connection is gone
    // afterwards.
    try {
        conn->execute("DROPME", {}, false, 10000);
        FAIL() << "no error";
    } catch (const TdsError& e) {
        EXPECT_EQ(e.kind(), TdsError::Kind::Closed) << e.what();
    }
}

TEST(SqlWorker, AdaptorLoginFailuresAndLongStatements) {
    TdsSim sim(kTdsRules);
    try {
        TdsConnection::open(sim_login(sim, "wrong"));
        FAIL() << "no error";
    } catch (const TdsError& e) {
        EXPECT_EQ(e.kind(), TdsError::Kind::Login);
        EXPECT_EQ(e.number(), 18456);
        EXPECT_NE(std::string(e.what()).find("Login failed for user 'sa'"), std::string::npos) << e.what();
        // The password tried is "wrong", so finding that word would mean the error text gives the
        // password away.
        EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos);
    }
    auto conn = TdsConnection::open(sim_login(sim));
    // The filler is part of the statement and not a parameter, so the 4000 character limit on
    // string values does not apply to it.
    const std::string filler(5000, 'x');
    conn->execute("UPDATE t SET a = ? WHERE b <> '" + filler + "'", {std::int64_t{1}}, false, 10000);
    const auto rpcs = sim.requests("rpc");
    ASSERT_EQ(rpcs.size(), 1u);
    // Too long for nvarchar(4000): db-lib sends the ntext parameter in its TDS 7.2 form.
    EXPECT_EQ(rpcs[0]["statement_type"], "nvarchar(max)");
    // Some 5000 characters at two bytes each make about 10 kB, which needs at least three packets
    // of 4 kB.
    EXPECT_GE(rpcs[0]["packets"].get<int>(), 3);
    EXPECT_EQ(rpcs[0]["statement"], "UPDATE t SET a = @P1 WHERE b <> '" + filler + "'");

    // No user or password is set, because the attempt ends before a login could be sent. A server
    // that cannot be reached is reported with the same kind as a refused login.
    TdsLogin refused;
    refused.server = "127.0.0.1";
    refused.port = 1;  // nothing listens there
    refused.login_timeout_s = 2;
    try {
        TdsConnection::open(refused);
        FAIL() << "no error";
    } catch (const TdsError& e) {
        EXPECT_EQ(e.kind(), TdsError::Kind::Login);
        EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos) << e.what();
    }
}
