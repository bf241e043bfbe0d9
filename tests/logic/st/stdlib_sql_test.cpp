// SQL_READ and SQL_WRITE against a fake SQL client, and the database value conversions.
#include "logic/st/stdlib_sql.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "stdlib_test_support.h"

namespace velquor::logic {
namespace {

using testing::call;
using testing::call_error;
using testing::r;

// Keeps every request; the test completes them. Connections outside `known` fail at once, as the
// real client does.
class FakeSqlClient final : public SqlClient {
public:
    // One submitted request. The future is shared with the block that started it, so a test
    // completes it here and the block notices on its next call.
    struct Request {
        std::string conn, query;
        std::vector<SqlValue> params;
        bool fetch = false, buffer = false;
        std::shared_ptr<SqlFuture> future;
    };

    std::shared_ptr<SqlFuture> submit(std::string_view conn, std::string_view query, std::vector<SqlValue> params,
                                      bool fetch, bool buffer) override {
        if (throw_on_submit) throw std::runtime_error("worker is gone");
        auto f = std::make_shared<SqlFuture>();
        // The future of an unknown connection has already failed when the block receives it, which
        // lets the block report the error in the same call. The request is still recorded below.
        if (!known.count(std::string(conn)))
            f->set_failure(std::make_exception_ptr(SqlError(
                "Unknown SQL connection '" + std::string(conn) + "' (not in the project's sql_connections)", -1)));
        requests.push_back({std::string(conn), std::string(query), std::move(params), fetch, buffer, f});
        return f;
    }
    std::int64_t pending_count(std::string_view conn) override {
        const auto it = pending.find(std::string(conn));
        return it == pending.end() ? 0 : it->second;
    }

    std::set<std::string> known{"Plant"};
    std::map<std::string, std::int64_t> pending;
    std::vector<Request> requests;
    bool throw_on_submit = false;
};

class SqlBlockTest : public ::testing::Test {
protected:
    // The client is set globally, not per block, so the destructor has to take it out again or the
    // fake would outlive its test. The client member is a second hold on the same object, for the
    // test to inspect.
    SqlBlockTest() : client(std::make_shared<FakeSqlClient>()) { set_sql_client(client); }
    ~SqlBlockTest() override { set_sql_client(nullptr); }

    // Needs at least one submitted request, since back() on an empty vector is undefined. It
    // refers to the newest request, whichever block sent it.
    SqlFuture& last() { return *client->requests.back().future; }
    static SqlResult rows(std::vector<std::string> columns, std::vector<std::vector<SqlValue>> data) {
        SqlResult res;
        res.columns = std::move(columns);
        // The count must be taken before data is moved from on the next line.
        res.rowcount = static_cast<std::int64_t>(data.size());
        res.rows = std::move(data);
        return res;
    }
    void read(SQL_READ& b, bool execute, std::string_view query = "SELECT 1", const StValue* dest = nullptr) {
        if (dest) call(b, {{"Execute", execute}, {"Conn", "Plant"}, {"Query", query}, {"Dest", *dest}});
        else call(b, {{"Execute", execute}, {"Conn", "Plant"}, {"Query", query}});
    }

    std::shared_ptr<FakeSqlClient> client;
};

TEST_F(SqlBlockTest, ASingleScanPulseGivesDoneForExactlyOneCall) {
    SQL_READ b;
    read(b, true);  // the first call with Execute TRUE is a rising edge
    ASSERT_EQ(client->requests.size(), 1u);
    EXPECT_TRUE(client->requests[0].fetch);
    EXPECT_FALSE(client->requests[0].buffer);
    EXPECT_EQ(r(b.Busy), "True");
    read(b, false);
    read(b, false);
    EXPECT_EQ(r(b.Busy), "True");  // until completion, whatever Execute does
    // Completing the future changes nothing on the block yet; its outputs follow in the next call,
    // here with Execute long FALSE. Done then lasts for that one call because no TRUE Execute
    // holds it.
    last().set_result(rows({"N"}, {{std::int64_t{42}}}));
    read(b, false);
    EXPECT_EQ(r(b.Busy), "False");
    EXPECT_EQ(r(b.Done), "True");
    EXPECT_EQ(r(b.Value), "42");
    EXPECT_EQ(r(b.RowCount), "1");
    read(b, false);
    EXPECT_EQ(r(b.Done), "False");   // cleared at the start of the next call
    EXPECT_EQ(r(b.Value), "42");     // results stay until the next start
}

TEST_F(SqlBlockTest, DoneLatchesWhileExecuteStaysTrueAndEdgesDuringARequestAreDropped) {
    SQL_READ b;
    read(b, true);
    read(b, false);
    read(b, true);  // a second edge while busy: used up, not queued
    last().set_result(rows({"N"}, {{std::int64_t{1}}}));
    read(b, true);
    EXPECT_EQ(r(b.Done), "True");
    read(b, true);
    EXPECT_EQ(r(b.Done), "True");
    EXPECT_EQ(client->requests.size(), 1u);
    read(b, false);
    EXPECT_EQ(r(b.Done), "False");
    // The edge dropped while busy is not made up for later: holding Execute TRUE after completion
    // started nothing. It took the FALSE call above to make this a new edge, which submits the
    // second request.
    read(b, true);
    EXPECT_EQ(client->requests.size(), 2u);
}

TEST_F(SqlBlockTest, ChecksBeforeSubmitting) {
    SQL_READ blank;
    read(blank, true, "  \t ");
    EXPECT_EQ(r(blank.Error), "True");
    EXPECT_EQ(r(blank.ErrorID), "-1");
    EXPECT_EQ(r(blank.ErrorMsg), "'Query is empty'");
    EXPECT_EQ(r(blank.Busy), "False");
    EXPECT_TRUE(client->requests.empty());

    SQL_READ two;
    // The query has two placeholders and only P1 is given, so the message names P2, the first
    // input that is missing, and nothing reaches the client.
    call(two, {{"Execute", true}, {"Conn", "Plant"}, {"Query", "SELECT * FROM T WHERE A = ? AND B = ?"}, {"P1", 1}});
    EXPECT_EQ(r(two.ErrorMsg), "\"Query has 2 '?' parameters but P2 is not set\"");
    EXPECT_TRUE(client->requests.empty());

    std::string many = "INSERT INTO T VALUES (?";
    // One mark in the opening text plus 2000 from the loop make 2001. No P input is given either,
    // so the message also shows that the upper limit is checked before missing parameters.
    for (int i = 1; i < 2001; ++i) many += ",?";
    many += ")";
    SQL_WRITE over;
    call(over, {{"Execute", true}, {"Conn", "Plant"}, {"Query", many}});
    EXPECT_EQ(r(over.ErrorMsg), "\"Query has 2001 '?' parameters, max is 2000\"");
}

TEST_F(SqlBlockTest, ParametersTravelSeparatelyInPlaceholderOrder) {
    SQL_WRITE w;
    // The query holds six question marks, but those in the brackets, the single quotes and the
    // double quotes are text, which leaves three placeholders. The P inputs come in mixed order
    // and are sent by number, keeping their types: the text 7 of P1 does not become a number.
    const std::string query = "UPDATE [Odd?Name] SET Note = 'why?', Q = \"x?\" WHERE Id = ? AND Ok = ? AND V = ?";
    call(w, {{"Execute", true}, {"Conn", "Plant"}, {"Query", query}, {"P3", 2.5}, {"P1", "7"}, {"P2", true},
             {"P5", 99}});
    ASSERT_EQ(client->requests.size(), 1u);
    const auto& req = client->requests[0];
    EXPECT_EQ(req.query, query);  // never rewritten, never spliced
    EXPECT_TRUE(req.buffer);
    EXPECT_FALSE(req.fetch);
    ASSERT_EQ(req.params.size(), 3u);  // P5 is above the placeholder count: not sent
    EXPECT_EQ(std::get<std::string>(req.params[0]), "7");
    EXPECT_EQ(std::get<bool>(req.params[1]), true);
    EXPECT_EQ(std::get<double>(req.params[2]), 2.5);

    std::string full = "INSERT INTO T VALUES (?";
    for (int i = 1; i < 2000; ++i) full += ",?";
    full += ")";
    std::vector<std::string> names;
    for (int i = 1; i <= 2000; ++i) names.push_back("P" + std::to_string(i));
    std::vector<FbArg> args{{"Execute", true}, {"Conn", "Plant"}, {"Query", full}};
    // Exactly 2000 is still allowed. P1 carries 0 and P2000 carries 1999, so the last check below
    // proves that the parameters are ordered by number and not as text, where P999 would come
    // last.
    for (int i = 0; i < 2000; ++i) args.push_back({names[i], StValue(i)});
    SQL_WRITE big;
    big.update(args);
    ASSERT_EQ(client->requests.size(), 2u);
    EXPECT_EQ(client->requests[1].params.size(), 2000u);
    EXPECT_EQ(std::get<std::int64_t>(client->requests[1].params[1999]), 1999);
}

TEST_F(SqlBlockTest, BadInputNamesFailTheCallAndChangeNothing) {
    // The number after P starts at 1 and has no leading zero, and the P is a capital. The refusal
    // comes before the edge memory changes, so a corrected call with Execute still TRUE counts as
    // a rising edge.
    for (const char* bad : {"P0", "P01", "p1", "P", "Param1"}) {
        SQL_READ b;
        bool type = false;
        EXPECT_EQ(call_error(b, {{"Execute", true}, {"Conn", "Plant"}, {"Query", "SELECT ?"}, {bad, 1}}, &type),
                  "update() got an unexpected keyword argument '" + std::string(bad) + "'");
        EXPECT_TRUE(type);
        EXPECT_EQ(r(b._prev_execute), "False");  // not even the edge memory
    }
    SQL_WRITE w;
    const StValue dest(make_struct({{"A", 0}}));
    EXPECT_EQ(call_error(w, {{"Execute", true}, {"Conn", "Plant"}, {"Query", "X"}, {"Dest", dest}}),
              "update() got an unexpected keyword argument 'Dest'");
    EXPECT_EQ(call_error(w, {{"Execute", true}, {"Query", "X"}}),
              "update() missing 1 required positional argument: 'Conn'");
    EXPECT_TRUE(client->requests.empty());
}

TEST_F(SqlBlockTest, ClientFailuresAreReportedOnTheOutputs) {
    SQL_READ unknown;
    call(unknown, {{"Execute", true}, {"Conn", ""}, {"Query", "SELECT 1"}});
    EXPECT_EQ(r(unknown.Error), "True");  // in the call of the rising edge
    EXPECT_EQ(r(unknown.ErrorID), "-1");
    EXPECT_EQ(r(unknown.ErrorMsg), "\"Unknown SQL connection '' (not in the project's sql_connections)\"");
    EXPECT_EQ(r(unknown.Done), "False");
    EXPECT_EQ(r(unknown.Busy), "False");

    SQL_READ server;
    read(server, true);
    last().set_failure(std::make_exception_ptr(SqlError("Plant: Invalid object name 'T'.", 208)));
    read(server, true);
    EXPECT_EQ(r(server.ErrorID), "208");
    EXPECT_EQ(r(server.ErrorMsg), "\"Plant: Invalid object name 'T'.\"");

    SQL_READ cancelled;
    read(cancelled, true);
    last().cancel();
    read(cancelled, true);
    EXPECT_EQ(r(cancelled.ErrorMsg), "'Query cancelled (SQL connection reconfigured or closed)'");

    SQL_READ longer;
    read(longer, true);
    last().set_failure(std::make_exception_ptr(std::runtime_error(std::string(300, 'x') + "\u00e9")));
    read(longer, true);
    EXPECT_EQ(longer.ErrorMsg.as_text(), std::string(250, 'x'));
    EXPECT_EQ(r(longer.ErrorID), "-1");
}

TEST_F(SqlBlockTest, AFailureWhileSubmittingPassesOutAndTheNextEdgeTriesAgain) {
    SQL_READ b;
    client->throw_on_submit = true;
    // An exception from submit() itself is not turned into ErrorMsg; it leaves the call. Busy must
    // stay FALSE, or the block would wait for a future it never got and drop the edges that
    // follow.
    EXPECT_EQ(call_error(b, {{"Execute", true}, {"Conn", "Plant"}, {"Query", "SELECT 1"}}), "worker is gone");
    EXPECT_EQ(r(b.Busy), "False");
    client->throw_on_submit = false;
    read(b, false);
    read(b, true);
    EXPECT_EQ(client->requests.size(), 1u);
    EXPECT_EQ(r(b.Busy), "True");
}

TEST_F(SqlBlockTest, WithoutAClientTheStartFailsClearly) {
    set_sql_client(nullptr);
    SQL_WRITE w;
    call(w, {{"Execute", true}, {"Conn", "Plant"}, {"Query", "DELETE FROM T"}});
    EXPECT_EQ(r(w.Error), "True");
    EXPECT_EQ(r(w.ErrorMsg), "'No SQL client is available'");
    EXPECT_EQ(r(w.Pending), "0");
}

TEST_F(SqlBlockTest, ParametersWithoutAnSqlTypeAreRefusedBeforeSubmitting) {
    SQL_WRITE w;
    call(w, {{"Execute", true}, {"Conn", "Plant"}, {"Query", "INSERT INTO T VALUES (?)"},
             {"P1", StValue(make_array({1, 2}))}});
    EXPECT_EQ(r(w.Error), "True");
    EXPECT_EQ(r(w.ErrorMsg), "'P1 cannot be sent as an SQL parameter (type ArrayValue)'");
    EXPECT_TRUE(client->requests.empty());
}

TEST_F(SqlBlockTest, WriteReportsRowsBufferingAndTheBacklog) {
    SQL_WRITE w;
    client->pending["Plant"] = 3;
    call(w, {{"Execute", true}, {"Conn", "Plant"}, {"Query", "INSERT INTO T VALUES (1)"}});
    EXPECT_EQ(r(w.Pending), "3");
    SqlResult buffered;
    // A buffered result carries rowcount -1, which reaches RowsAffected unchanged. Done still
    // turns TRUE, so a program has to look at Buffered before it uses the count.
    buffered.rowcount = -1;
    buffered.buffered = true;
    last().set_result(buffered);
    client->pending["Plant"] = 4;
    call(w, {{"Execute", true}, {"Conn", "Plant"}, {"Query", "INSERT INTO T VALUES (1)"}});
    EXPECT_EQ(r(w.Done), "True");
    EXPECT_EQ(r(w.Buffered), "True");
    EXPECT_EQ(r(w.RowsAffected), "-1");
    EXPECT_EQ(r(w.Pending), "4");
    // Pending is asked for again in this call although Execute is FALSE, while Buffered still
    // describes the last result.
    client->pending["Plant"] = 0;
    call(w, {{"Execute", false}, {"Conn", "Plant"}, {"Query", "INSERT INTO T VALUES (1)"}});
    EXPECT_EQ(r(w.Pending), "0");
    EXPECT_EQ(r(w.Buffered), "True");  // result members stay until the next start

    SQL_WRITE direct;
    call(direct, {{"Execute", true}, {"Conn", "Plant"}, {"Query", "DELETE FROM T"}});
    SqlResult res;
    res.rowcount = 17;
    last().set_result(res);
    call(direct, {{"Execute", true}, {"Conn", "Plant"}, {"Query", "DELETE FROM T"}});
    EXPECT_EQ(r(direct.RowsAffected), "17");
    EXPECT_EQ(r(direct.Buffered), "False");
}

TEST_F(SqlBlockTest, ValueIsThePlainFirstCell) {
    const SqlDateTime when{{2024, 5, 1}, {8, 30, 0, 0}, std::nullopt};
    struct Row {
        SqlValue cell;
        const char* value;
    };
    // No receiving member says which type is wanted, so the cell decides: a date with time becomes
    // text, NULL becomes 0, and a decimal becomes a number, losing its trailing zero.
    for (const Row& row : {Row{when, "'2024-05-01 08:30:00'"}, Row{std::monostate{}, "0"},
                           Row{SqlDecimal{"12.50"}, "12.5"}, Row{std::string("ok"), "'ok'"}}) {
        SQL_READ b;
        read(b, true);
        last().set_result(rows({"C"}, {{row.cell}}));
        read(b, true);
        EXPECT_EQ(r(b.Value), row.value);
    }
    SQL_READ none;  // a statement without a result set
    read(none, true);
    last().set_result(SqlResult{});
    read(none, true);
    EXPECT_EQ(r(none.Done), "True");
    EXPECT_EQ(r(none.RowCount), "0");
    EXPECT_EQ(r(none.Value), "0");
}

TEST_F(SqlBlockTest, RowsLandInAUdtDestByCaseInsensitiveName) {
    const StValue inner(make_struct({{"X", 5}}));
    // SUB matches a column but is a structure, so the 1 is not stored in it. Rest has no column
    // and keeps 1.5. The text " yes " becomes TRUE because Ok is a BOOL.
    const StValue dest(make_struct({{"Id", 0}, {"Name", ""}, {"Ok", false}, {"Sub", inner}, {"Rest", 1.5}}));
    SQL_READ b;
    read(b, true, "SELECT", &dest);
    last().set_result(rows({"ID", "NAME", "OK", "SUB"}, {{std::int64_t{7}, std::string("Pump"), std::string(" yes "),
                                                          std::int64_t{1}}}));
    read(b, true, "SELECT", &dest);
    EXPECT_EQ(r(b.Done), "True");
    EXPECT_EQ(r(dest), "{'Id': 7, 'Name': 'Pump', 'Ok': True, 'Sub': {'X': 5}, 'Rest': 1.5}");

    read(b, false, "SELECT", &dest);
    read(b, true, "SELECT", &dest);
    // The zero follows the type of the member and reaches Rest too, although no column names it.
    // Otherwise the row of the previous query would stay in Dest and look like a new result.
    last().set_result(rows({"Id"}, {}));  // no rows: scalars reset, nested left alone
    read(b, true, "SELECT", &dest);
    EXPECT_EQ(r(b.Done), "True");
    EXPECT_EQ(r(dest), "{'Id': 0, 'Name': '', 'Ok': False, 'Sub': {'X': 5}, 'Rest': 0.0}");

    read(b, false, "SELECT", &dest);
    read(b, true, "SELECT", &dest);
    last().set_result(rows({"Other", "More"}, {{std::int64_t{1}, std::int64_t{2}}, {std::int64_t{3}, std::int64_t{4}}}));
    read(b, true, "SELECT", &dest);
    EXPECT_EQ(r(b.Error), "True");
    EXPECT_EQ(r(b.Done), "False");
    EXPECT_EQ(r(b.ErrorMsg), "'No result column name matches a member of Dest (columns: Other, More)'");
    EXPECT_EQ(r(b.Value), "1");
    EXPECT_EQ(r(b.RowCount), "2");
}

TEST_F(SqlBlockTest, RowsLandInArrays) {
    std::vector<StValue> udts;
    for (int i = 0; i < 5; ++i) udts.emplace_back(make_struct({{"Id", 9}, {"V", 9.0}}));
    // Five elements for three rows, with a lower bound of 1: the first row goes to the first
    // element, and the two elements left over are zeroed so that no old content remains behind the
    // result.
    const StValue table(make_array(std::move(udts), 1));
    SQL_READ b;
    read(b, true, "SELECT", &table);
    last().set_result(rows({"id", "v"}, {{std::int64_t{1}, 1.5}, {std::int64_t{2}, 2.5}, {std::int64_t{3}, 3.5}}));
    read(b, true, "SELECT", &table);
    EXPECT_EQ(r(table), "[{'Id': 1, 'V': 1.5}, {'Id': 2, 'V': 2.5}, {'Id': 3, 'V': 3.5}, {'Id': 0, 'V': 0.0}, "
                        "{'Id': 0, 'V': 0.0}]");

    const StValue ints(make_array({1, 1, 1, 1}, 0));
    SQL_READ c;
    read(c, true, "SELECT", &ints);
    // In an array of plain values the cells of the row fill the elements one by one: 10, then the
    // text 7.9 cut to 7, then NULL as 0. The fourth element has no cell and turns from 1 to 0.
    last().set_result(rows({"a", "b", "c"}, {{std::int64_t{10}, std::string("7.9"), std::monostate{}}}));
    read(c, true, "SELECT", &ints);
    EXPECT_EQ(r(ints), "[10, 7, 0, 0]");
    EXPECT_EQ(r(c.Done), "True");

    const StValue scalar(5);
    SQL_READ d;
    read(d, true, "SELECT", &scalar);
    last().set_result(rows({"a"}, {{std::int64_t{1}}}));
    read(d, true, "SELECT", &scalar);
    EXPECT_EQ(r(d.ErrorMsg), "'Dest must be a UDT variable or an ARRAY'");
}

TEST_F(SqlBlockTest, ValuesThatCannotBeStoredReportTheFailure) {
    const StValue dest(make_struct({{"Stamp", 0}}));  // a DT member is an integer
    SQL_READ b;
    read(b, true, "SELECT", &dest);
    // The query itself succeeds, but a date with time has no integer reading, so the block ends in
    // Error and not in Done. The check below looks at the start of the message, as the rest
    // depends on the conversion that failed.
    last().set_result(rows({"Stamp"}, {{SqlDateTime{{2024, 1, 1}, {0, 0, 0, 0}, std::nullopt}}}));
    read(b, true, "SELECT", &dest);
    EXPECT_EQ(r(b.Error), "True");
    EXPECT_EQ(r(b.Done), "False");
    EXPECT_EQ(b.ErrorMsg.as_text().rfind("Result could not be stored: ", 0), 0u) << b.ErrorMsg.as_text();
}

// ---- Conversions -----------------------------------------------------------------------------------

TEST(SqlConversionTest, PlainValues) {
    SqlUuid id;
    // The bytes run 0x00, 0x11, 0x22 up to 0xFF, so a swapped pair would show in the expected
    // text. They are printed in stored order.
    for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(0x10 * (i % 16) + i);
    struct Row {
        SqlValue value;
        const char* expected;
    };
    // Fractions are printed with six digits or left out when zero: 120 microseconds give .000120.
    // The last field of SqlDateTime is an offset in minutes, so -330 becomes -05:30. Binary data
    // that reads as a number gives that number, other bytes give hex text.
    for (const Row& row : {
             Row{std::monostate{}, "0"},
             Row{true, "True"},
             Row{std::int64_t{-4}, "-4"},
             Row{0.25, "0.25"},
             Row{SqlDecimal{"-3.990"}, "-3.99"},
             Row{SqlDateTime{{2024, 5, 1}, {8, 30, 5, 120}, std::nullopt}, "'2024-05-01 08:30:05.000120'"},
             Row{SqlDateTime{{999, 12, 31}, {23, 0, 0, 0}, -330}, "'0999-12-31 23:00:00-05:30'"},
             Row{SqlDateTime{{2024, 5, 1}, {0, 0, 0, 0}, 60}, "'2024-05-01 00:00:00+01:00'"},
             Row{SqlDate{2024, 2, 29}, "'2024-02-29'"},
             Row{SqlTime{7, 5, 3, 0}, "'07:05:03'"},
             Row{SqlTime{7, 5, 3, 5}, "'07:05:03.000005'"},
             Row{id, "'00112233-4455-6677-8899-aabbccddeeff'"},
             Row{SqlBinary{{'1', '2', '.', '5'}}, "12.5"},
             Row{SqlBinary{{0x00, 0xAB}}, "'0x00AB'"},
         }) {
        EXPECT_EQ(r(_sql_plain(row.value)), row.expected);
    }
}

TEST(SqlConversionTest, CoercionFollowsTheReceivingMember) {
    struct Row {
        SqlValue value;
        StValue like;
        const char* expected;
    };
    // The type of like picks the conversion and its value plays no part: NULL gives 0 for 5 and
    // FALSE for TRUE. Integers are cut toward zero, -3.99 to -3, and a text may hold a real
    // number, so 1e3 gives 1000. With a like that holds nothing, the plain value comes back.
    for (const Row& row : {
             Row{std::string(" yes "), false, "True"},  Row{std::string("no"), true, "False"},
             Row{std::string("0"), true, "False"},      Row{std::string("t"), false, "True"},
             Row{std::monostate{}, true, "False"},      Row{std::int64_t{2}, false, "True"},
             Row{SqlDecimal{"0.00"}, true, "False"},    Row{SqlBinary{}, true, "False"},
             Row{SqlDate{2024, 1, 1}, false, "True"},   Row{SqlDecimal{"-3.99"}, 0, "-3"},
             Row{3.99, 0, "3"},                         Row{std::string(" -3 "), 0, "-3"},
             Row{std::string("12.7"), 0, "12"},         Row{std::string("1e3"), 0, "1000"},
             Row{true, 0, "1"},                         Row{std::monostate{}, 5, "0"},
             Row{std::string(" 2.5 "), 0.0, "2.5"},     Row{false, 1.0, "0.0"},
             Row{SqlDecimal{"12.50"}, 0.0, "12.5"},     Row{std::monostate{}, 1.0, "0.0"},
             Row{std::monostate{}, "x", "''"},          Row{std::string("abc"), "x", "'abc'"},
             Row{std::int64_t{5}, "x", "'5'"},          Row{SqlDate{2024, 1, 2}, "x", "'2024-01-02'"},
             Row{std::int64_t{5}, StValue(), "5"},
         }) {
        EXPECT_EQ(r(_sql_coerce(row.value, row.like)), row.expected) << r(row.like);
    }
    EXPECT_THROW(_sql_coerce(std::string("abc"), 0), StValueError);
    EXPECT_THROW(_sql_coerce(std::string("abc"), 0.0), StValueError);
    EXPECT_THROW(_sql_coerce(std::numeric_limits<double>::infinity(), 0), StValueError);
    // A date or time has no numeric reading at all and raises StTypeError, while a number or text
    // that does not fit raises StValueError. The twenty nines below are such a number: a signed
    // 64-bit integer ends at 9223372036854775807.
    EXPECT_THROW(_sql_coerce(SqlDateTime{}, 0), StTypeError);
    EXPECT_THROW(_sql_coerce(SqlTime{}, 0.0), StTypeError);
    EXPECT_THROW(_sql_coerce(SqlDecimal{"99999999999999999999"}, 0), StValueError);
}

TEST(SqlConversionTest, FillTakesTheLaterOfTwoCaseTwinsAndTheLaterOfTwoColumns) {
    // The members id and ID differ only in case, and the later one receives the value. In the
    // other direction the columns X and x both go to member x, where 3 replaces 2. The return
    // value counts the columns stored, 3, and not the members filled, 2.
    StructValue s({{"id", 0}, {"ID", 0}, {"x", 0}});
    const std::vector<std::string> cols{"Id", "X", "x"};
    const std::vector<SqlValue> row{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}};
    EXPECT_EQ(_sql_fill_struct(s, cols, row), 3);
    EXPECT_EQ(r(s.get("id")), "0");
    EXPECT_EQ(r(s.get("ID")), "1");
    EXPECT_EQ(r(s.get("x")), "3");
    const std::vector<SqlValue> shorter{std::int64_t{8}};
    EXPECT_EQ(_sql_fill_struct(s, cols, shorter), 1);  // stops at the shorter of the two
}

TEST(SqlConversionTest, PlaceholdersOutsideQuotesAndBrackets) {
    EXPECT_EQ(sql_placeholder_count("SELECT ?, '?', \"?\", [a?b], ?"), 2u);
    // The doubled quote does not end the text for good, so the first mark stays inside it and the
    // second one counts.
    EXPECT_EQ(sql_placeholder_count("SELECT 'it''s ?' + ?"), 1u);
    EXPECT_EQ(sql_placeholder_count("SELECT 100% ?"), 1u);
    // An unclosed quote runs to the end of the query, so the mark after it is text.
    EXPECT_EQ(sql_placeholder_count("'unclosed ?"), 0u);
}

}  // namespace
}  // namespace velquor::logic
