// The TDS simulator checked against two independent clients: FreeTDS's tsql and python3-tds.
#include <gtest/gtest.h>

#include <cstdio>

#include "peers/tds_sim.h"
#include "support/python_peer.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// What tsql prints for a script of statements, each ended by "go".
std::string run_tsql(const TdsSim& sim, const std::string& user, const std::string& password, const std::string& script) {
    TempDir dir;
    // The script must end in a newline, as each "go" line here does, or "exit" would be joined to
    // its last line and tsql would not see it as a command.
    write_file(dir / "in.sql", script + "exit\n");
    // TDSVER sets the protocol version FreeTDS speaks, and timeout ends a client that hangs. Error
    // output is merged into the result, since the tests look there for server messages.
    const std::string cmd = "TDSVER=7.4 timeout 20 tsql -H 127.0.0.1 -p " + std::to_string(sim.port()) + " -U " +
                            shell_word(user) + " -P " + shell_word(password) + " -D plant < " +
                            shell_word((dir / "in.sql").string()) + " 2>&1";
    // If the client cannot be started the result is empty, and the searches for expected text then
    // fail. The exit status is not looked at, so a refused login shows only in the text.
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The script takes its arguments by position: port, user, password, database, query and, last, the
// parameters as JSON. Null parameters leave that argument out, which is how a query goes as a
// plain batch. The tests expect a refused login or statement to arrive as std::runtime_error.
Json run_pytds(const TdsSim& sim, const std::string& query, const Json& params = nullptr,
               const std::string& password = "secret") {
    std::vector<std::string> args{std::to_string(sim.port()), "sa", password, "plant", query};
    if (!params.is_null()) args.push_back(params.dump());
    return Json::parse(run_python_script(std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/pytds_query.py", args));
}

const Json kTypedRows = typed_rows_rules();

}  // namespace

TEST(TdsSim, TsqlLogsInAndRunsBatches) {
    TdsSim sim(kTypedRows);
    const std::string out = run_tsql(sim, "sa", "secret",
                                     "SELECT @@SERVERNAME, DB_NAME(), @@VERSION\ngo\nSELECT * FROM dbo.Typed\ngo\n"
                                     "UPDATE t SET a = 1\ngo\n");
    EXPECT_NE(out.find("TDSSIM\tplant\tMicrosoft SQL Server"), std::string::npos) << out;
    // tsql prints the time without its seconds, so only the python3-tds test checks those.
    EXPECT_NE(out.find("1\tGrüße\t12.50\tMar  1 2024 10:20AM\t6F9619FF-8B86-D011-B42D-00C04FC964FF\tNULL"), std::string::npos)
        << out;

    const auto logins = sim.requests("login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["user"], "sa");
    EXPECT_EQ(logins[0]["password"], "secret");  // de-obfuscated from the LOGIN7 bytes
    EXPECT_EQ(logins[0]["database"], "plant");
    EXPECT_EQ(logins[0]["tds_version"], "74000004");
    const auto batches = sim.requests("batch");
    // A lower bound, so a batch the client sends on its own account does no harm. For the same
    // reason the statement checked below is the last one.
    ASSERT_GE(batches.size(), 3u);
    EXPECT_EQ(batches.back()["statement"], "UPDATE t SET a = 1\n");
    EXPECT_EQ(sim.requests("prelogin").size(), 1u);
}

TEST(TdsSim, WrongPasswordIsRefusedWithLoginFailed) {
    TdsSim sim;
    const std::string out = run_tsql(sim, "sa", "wrong", "SELECT 1\ngo\n");
    EXPECT_NE(out.find("Login failed for user 'sa'"), std::string::npos) << out;
    EXPECT_NE(out.find("18456"), std::string::npos) << out;
    // The script held a SELECT, so an empty list shows that nothing runs after a refused login.
    EXPECT_TRUE(sim.requests("batch").empty());
    EXPECT_THROW(run_pytds(sim, "SELECT 1", nullptr, "wrong"), std::runtime_error);
}

TEST(TdsSim, PythonTdsReadsTypedRowsThroughExecuteSql) {
    TdsSim sim(kTypedRows);
    const Json info = run_pytds(sim, "SELECT @@SERVERNAME, DB_NAME(), @@VERSION");
    EXPECT_EQ(info["rows"], Json::parse(R"j([["TDSSIM","plant","Microsoft SQL Server 2019 (TDS simulator)"]])j"));

    // %s is the placeholder of python3-tds, which turns the two into @P1 and @P2 and sends the
    // values apart from the text.
    const Json typed = run_pytds(sim, "SELECT * FROM dbo.Typed WHERE id = %s AND name = %s", Json::array({7, "x'y"}));
    EXPECT_EQ(typed["columns"], Json::parse(R"(["id","name","price","at","g","x","ok","big","day","blob"])"));
    // The second row tells empty from missing: its name is an empty string, while its day and blob
    // are null. The bigint has to arrive as an exact integer.
    const Json want = Json::parse(
        "[[1,\"Grüße\",\"12.5\",\"2024-03-01 10:20:30\",\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",null,true,9007199254740993,\"2024-02-29\",\"00ff10\"],"
        "[2,\"\",\"-1.25\",\"1999-12-31 23:59:59\",\"00000000-0000-0000-0000-000000000001\",2.5,false,0,null,null]]");
    EXPECT_EQ(typed["rows"], want);

    const auto rpcs = sim.requests("rpc");
    // Two queries have run but there is one RPC: the first had no parameters and went as a batch.
    ASSERT_EQ(rpcs.size(), 1u);
    EXPECT_EQ(rpcs[0]["proc"], "id:10");  // sp_executesql by its ProcID
    EXPECT_EQ(rpcs[0]["statement"], "SELECT * FROM dbo.Typed WHERE id = @P1 AND name = @P2");
    ASSERT_EQ(rpcs[0]["values"].size(), 2u);
    EXPECT_EQ(rpcs[0]["values"][0]["value"], 7);
    // The quote arrives single, because the value travels as a parameter and is not escaped into
    // the statement.
    EXPECT_EQ(rpcs[0]["values"][1]["value"], "x'y");

    EXPECT_EQ(run_pytds(sim, "UPDATE t SET a = %s", Json::array({1}))["rowcount"], 3);
    EXPECT_THROW(run_pytds(sim, "SELECT * FROM nope"), std::runtime_error);
}

TEST(TdsSim, MessagesSpanSeveralPacketsBothWays) {
    // The row given is a sample and generate sets how many are sent, with the id counting up, so
    // the row at index 2999 has id 3000. The label alone is 35 characters, or 70 bytes, which
    // makes over 200 kB of reply.
    Json rules = {{"rules",
                   {{{"match", "FROM dbo\\.Many"},
                     {"columns", {{{"name", "id"}, {"type", "int"}}, {{"name", "label"}, {"type", "nvarchar"}}}},
                     {"rows", {{1, "a label long enough to fill packets"}}},
                     {"generate", {{"rows", 3000}}}}}}};
    TdsSim sim(rules);
    const std::string filler(6000, 'x');
    const Json many = run_pytds(sim, "SELECT id, label FROM dbo.Many WHERE note <> '" + filler + "'");
    ASSERT_EQ(many["rows"].size(), 3000u);
    EXPECT_EQ(many["rows"][2999][0], 3000);
    const auto batches = sim.requests("batch");
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_GE(batches[0]["packets"].get<int>(), 3);  // 12 kB of UCS-2 text in 4 kB packets
    EXPECT_NE(batches[0]["statement"].get<std::string>().find(filler), std::string::npos);
}
