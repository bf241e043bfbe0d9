// SQL cell access entries: defaults, completion of loaded entries, the mapping selection and the
// tag bookkeeping; then the T-SQL builders, name quoting and the result readers.
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "session/sql/sql_cell_access.h"

namespace velquor::test {
namespace {

using namespace velquor::sql_cell_access;
using logic::SqlValue;
using TextPairs = std::vector<std::pair<std::string, std::string>>;
using Params = std::vector<SqlValue>;

// Returns the keys in the order in which the object holds them, so comparing the vectors checks
// the saved order as well as the set of keys.
std::vector<std::string> cell_keys_of(const Json& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map.items()) out.push_back(k);
    return out;
}

// normalize changes its argument and returns a reference to it. Returning by value copies the
// entry before the local one is gone.
Json entry_from(const char* text) {
    Json e = json_loads(text);
    return normalize(e);
}

// ---- Entries -------------------------------------------------------------------------------------

TEST(SqlCellAccess, NewEntryHasEveryKeyInSavedOrderWithItsDefault) {
    const Json e = new_entry(3);
    EXPECT_EQ(cell_keys_of(e), (std::vector<std::string>{"cell_id", "name", "enabled", "connection", "table", "key_column",
                                                     "column", "insert_if_missing", "mode", "mappings", "row_id_tag",
                                                     "column_tag", "value_tag", "read_trigger_tag", "write_trigger_tag",
                                                     "read_ack_tag", "write_ack_tag", "error_tag"}));
    EXPECT_EQ(e["cell_id"], 3);
    EXPECT_EQ(e["name"], "SQL Cell 3");
    EXPECT_EQ(e["enabled"], true);
    EXPECT_EQ(e["insert_if_missing"], false);
    EXPECT_EQ(e["mode"], "cell");
    EXPECT_EQ(e["mappings"], Json::array());
    for (std::string_view key : TAG_KEYS) EXPECT_EQ(e[std::string(key)], "") << key;
    EXPECT_EQ(new_entry(3, "Orders")["name"], "Orders");

    const Json m = new_mapping("Qty");
    // Comparing the dumped text also pins the key order and the two flags as real booleans.
    EXPECT_EQ(json_dumps(m), R"({"column": "Qty", "tag": "", "read": true, "write": true})");
    EXPECT_EQ(json_dumps(new_mapping("A", "T", false, true)), R"({"column": "A", "tag": "T", "read": false, "write": true})");
}

TEST(SqlCellAccess, NormalizeAddsMissingKeysAndKeepsPresentOnesAsTheyAre) {
    Json empty = Json::object();
    normalize(empty);
    // Without a cell_id the entry takes id 0, and its name follows from that.
    EXPECT_EQ(empty, new_entry(0));

    // Present values keep their type, a null included; unknown keys stay; only the missing name
    // is derived from the entry's own id.
    Json e = json_loads(R"({"cell_id": 7, "mode": "ROW", "table": null, "custom": 1, "mappings": null})");
    Json& same = normalize(e);
    EXPECT_EQ(&same, &e);
    EXPECT_EQ(e["name"], "SQL Cell 7");
    EXPECT_EQ(e["mode"], "ROW");
    // The mode is compared exactly. "ROW" is kept as it was loaded but does not select row mode.
    EXPECT_FALSE(is_row_mode(e));
    EXPECT_TRUE(e["table"].is_null());
    EXPECT_EQ(e["custom"], 1);
    // mappings is the exception to keeping a null: anything but a list becomes an empty list, so
    // later code can loop over it without a check.
    EXPECT_EQ(e["mappings"], Json::array());
    EXPECT_EQ(cell_keys_of(e).front(), "cell_id");
    for (const char* text : {R"({"mappings": {}})", R"({"mappings": "x"})"})
        EXPECT_EQ(entry_from(text)["mappings"], Json::array()) << text;

    Json partial = json_loads(R"({"mappings": [{"column": "Qty"}, {"tag": "T", "read": null}]})");
    normalize(partial);
    // Missing keys are added behind the present ones, so the second mapping keeps tag and read in
    // front and gets column and write after them. Its null for read stays null.
    EXPECT_EQ(json_dumps(partial["mappings"]),
              R"([{"column": "Qty", "tag": "", "read": true, "write": true}, )"
              R"({"tag": "T", "read": null, "column": "", "write": true}])");

    EXPECT_TRUE(is_row_mode(entry_from(R"({"mode": "row"})")));
    // An entry that was never normalized and has no mode is not in row mode.
    EXPECT_FALSE(is_row_mode(json_loads(R"({})")));
}

TEST(SqlCellAccess, NormalizeRefusesAMappingThatIsNoMapWithoutChangingTheEntry) {
    // The first mapping lacks three keys and would be completed. The 5 behind it makes the call
    // fail, and the comparison with the copy shows that the first one was not touched either.
    Json e = json_loads(R"({"mappings": [{"column": "A"}, 5]})");
    const Json before = e;
    EXPECT_THROW(normalize(e), SqlCellAccessError);
    EXPECT_EQ(e, before);
    Json list = Json::array();
    EXPECT_THROW(normalize(list), SqlCellAccessError);
}

TEST(SqlCellAccess, RowMappingsTakeCompleteMappingsOfTheirDirection) {
    // Each mapping stands for one rule: a key column with blanks and other case, a tag with
    // blanks, a direction switched off, an empty tag, an empty column, a number as column name,
    // and a second mapping of the same column whose read flag is 1 instead of true.
    const Json e = entry_from(R"({"key_column": " OrderID ", "mappings": [
        {"column": " orderid ", "tag": "T1"},
        {"column": "Qty", "tag": " TQ ", "write": false},
        {"column": "Price", "tag": "TP", "read": false},
        {"column": "Empty", "tag": ""},
        {"column": "", "tag": "TX"},
        {"column": 42, "tag": "TN"},
        {"column": "Qty", "tag": "TQ2", "read": 1}]})");
    // Columns and tags are trimmed, 42 becomes text, and a flag of 1 counts as on. Qty appears
    // twice because duplicates are not merged.
    EXPECT_EQ(row_mappings(e, "read"), (TextPairs{{"orderid", "T1"}, {"Qty", "TQ"}, {"42", "TN"}, {"Qty", "TQ2"}}));
    // orderid is missing here although its write flag is on: trimmed and without regard to case it
    // is the key column, which a write must not change. The first Qty is missing because its write
    // flag is off.
    EXPECT_EQ(row_mappings(e, "write"), (TextPairs{{"Price", "TP"}, {"42", "TN"}, {"Qty", "TQ2"}}));
    EXPECT_TRUE(row_mappings(json_loads(R"({"mappings": null})"), "read").empty());
}

TEST(SqlCellAccess, TagRefsReportEveryTagWithWhetherTheRuntimeWritesIt) {
    const Json e = entry_from(R"({"mode": "row", "row_id_tag": "RID", "column_tag": "CT", "value_tag": "V",
        "write_trigger_tag": "WT", "error_tag": "ERR", "mappings": [
        {"column": "Qty", "tag": "TQ"}, {"column": "Price", "tag": "TP", "read": false}, {"column": "X", "tag": ""}]})");
    // Fixed tag keys come first, then the mappings in their order; empty tags are left out. The
    // flag is true where the runtime puts something into the tag, such as a value read, an
    // acknowledgement or an error. Price has reading switched off, so its tag is only a source and
    // gets false.
    EXPECT_EQ(tag_refs(e), (std::vector<TagRef>{{"Row ID Tag", "RID", false},
                                                {"Column Tag", "CT", false},
                                                {"Value Tag", "V", true},
                                                {"Write Trigger Tag", "WT", false},
                                                {"Error Tag", "ERR", true},
                                                {"Column \"Qty\" Tag", "TQ", true},
                                                {"Column \"Price\" Tag", "TP", false}}));
    const Json acks = entry_from(R"({"read_trigger_tag": "RT", "read_ack_tag": "RA", "write_ack_tag": "WA"})");
    EXPECT_EQ(tag_refs(acks), (std::vector<TagRef>{{"Read Trigger Tag", "RT", false},
                                                   {"Read ACK Tag", "RA", true},
                                                   {"Write ACK Tag", "WA", true}}));
}

TEST(SqlCellAccess, RenameTagChangesExactMatchesInKeysAndMappings) {
    // Holds near misses of Motor1: a longer name, one with a leading blank and one in other case.
    // None of them may be renamed along with it.
    Json e = entry_from(R"({"row_id_tag": "Motor1", "value_tag": "Motor10", "error_tag": " Motor1",
        "mappings": [{"column": "A", "tag": "Motor1"}, {"column": "B", "tag": "motor1"}]})");
    EXPECT_EQ(rename_tag(e, "motor1x", "M"), 0);
    // The result counts the changed places, here row_id_tag and the first mapping.
    EXPECT_EQ(rename_tag(e, "Motor1", "Pump1"), 2);
    EXPECT_EQ(e["row_id_tag"], "Pump1");
    EXPECT_EQ(e["value_tag"], "Motor10");
    EXPECT_EQ(e["error_tag"], " Motor1");
    EXPECT_EQ(e["mappings"][0]["tag"], "Pump1");
    EXPECT_EQ(e["mappings"][1]["tag"], "motor1");
    EXPECT_EQ(rename_tag(e, "motor1", "Pump2"), 1);
}

TEST(SqlCellAccess, MatchTagsFillsTagsByPrefixAndColumnIgnoringCase) {
    // The prefix and the column together are compared with the tag names. "recipe1." and "QTY"
    // find Recipe1.Qty, and the tag is stored in its own spelling, not in the mapping's.
    Json mappings = json_loads(R"([{"column": "QTY", "tag": ""}, {"column": "Price", "tag": "Old"},
        {"column": "Missing", "tag": ""}, {"column": "Price ", "tag": ""}])");
    const std::vector<std::string> names{"recipe1.price", "Recipe1.Qty", "Recipe1.Price"};
    // Just the first mapping changes: Price already has a tag, and the other two find no name.
    EXPECT_EQ(match_tags(mappings, names, "recipe1."), 1);
    EXPECT_EQ(mappings[0]["tag"], "Recipe1.Qty");
    EXPECT_EQ(mappings[1]["tag"], "Old");
    EXPECT_EQ(mappings[3]["tag"], "");  // the column is not trimmed
    // With overwrite, a set tag is replaced (of names differing in case the last wins) and a
    // mapping set again to its own tag still counts; a miss keeps its tag.
    EXPECT_EQ(match_tags(mappings, names, "RECIPE1.", true), 2);
    EXPECT_EQ(mappings[1]["tag"], "Recipe1.Price");
    EXPECT_EQ(mappings[2]["tag"], "");
}

// ---- Names ---------------------------------------------------------------------------------------

TEST(TsqlBuild, IdentPartsSplitAndQuoteNames) {
    struct Case {
        std::string name;
        std::vector<std::string> parts;
        std::string quoted;
    };
    // Within brackets a dot does not split and ]] stands for one ]; a bracket left open runs to
    // the end of the name. Outside them a lone ] is an ordinary character, and so is a double
    // quote. Blanks around a part are dropped, inside brackets too. The name with zero characters
    // is built with its length, because a plain literal would end at the first of them.
    const Case cases[] = {
        {"Orders", {"Orders"}, "[Orders]"},
        {"dbo.Orders", {"dbo", "Orders"}, "[dbo].[Orders]"},
        {"db.schema.table", {"db", "schema", "table"}, "[db].[schema].[table]"},
        {"[My Table]", {"My Table"}, "[My Table]"},
        {"dbo.[My Table]", {"dbo", "My Table"}, "[dbo].[My Table]"},
        {"a]b", {"a]b"}, "[a]]b]"},
        {"[a]]b]", {"a]b"}, "[a]]b]"},
        {"[a.b].c", {"a.b", "c"}, "[a.b].[c]"},
        {"[a[b]", {"a[b"}, "[a[b]"},
        {" dbo . Orders ", {"dbo", "Orders"}, "[dbo].[Orders]"},
        {"[ Orders ]", {"Orders"}, "[Orders]"},
        {"[Order Details", {"Order Details"}, "[Order Details]"},
        {"[x.y", {"x.y"}, "[x.y]"},
        {"a[b]c", {"abc"}, "[abc]"},
        {"\"Quoted\"", {"\"Quoted\""}, "[\"Quoted\"]"},
        {std::string("\0Orders\0", 8), {"Orders"}, "[Orders]"},
        {"x]; DROP TABLE y--", {"x]; DROP TABLE y--"}, "[x]]; DROP TABLE y--]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_ident_parts(c.name), c.parts) << c.name;
        // Quoting starts from the plain parts and doubles each ] in them. A name such as "x]; DROP
        // TABLE y--" therefore stays one identifier that ends at the last bracket.
        EXPECT_EQ(quote_ident(c.name), c.quoted) << c.name;
    }
}

TEST(TsqlBuild, BadNamesRaiseTheirMessage) {
    struct Case {
        std::string name;
        std::string message;
    };
    // A name with nothing left after trimming is "empty"; one with an empty part or more than
    // three parts is "invalid", and so is []. The message shows the trimmed name and changes to
    // double quotes when the name contains an apostrophe.
    const Case cases[] = {
        {"", "name is empty"},
        {" \t\n", "name is empty"},
        {std::string("\0\0", 2), "name is empty"},
        {"a.b.c.d", "invalid name 'a.b.c.d'"},
        {"a..b", "invalid name 'a..b'"},
        {".a", "invalid name '.a'"},
        {"a.", "invalid name 'a.'"},
        {"[]", "invalid name '[]'"},
        {"[  ].x", "invalid name '[  ].x'"},
        {"  a..b  ", "invalid name 'a..b'"},
        {"it's..x", "invalid name \"it's..x\""},
    };
    for (const Case& c : cases) {
        // The unary plus turns each lambda into a plain function pointer. Without it the three
        // would have different types and could not stand in one list.
        for (const auto& call : {+[](std::string_view n) { (void)_ident_parts(n); },
                                 +[](std::string_view n) { (void)quote_ident(n); },
                                 +[](std::string_view n) { (void)split_table(n); }}) {
            try {
                call(c.name);
                ADD_FAILURE() << "accepted: " << c.name;
            } catch (const SqlCellAccessError& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

TEST(TsqlBuild, SplitTableGivesSchemaAndTable) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(split_table("Orders"), (P{"", "Orders"}));
    EXPECT_EQ(split_table("dbo.Orders"), (P{"dbo", "Orders"}));
    // The database part is dropped, and a name without a schema gives an empty one.
    EXPECT_EQ(split_table("db.schema.table"), (P{"schema", "table"}));
    EXPECT_EQ(split_table("[sales.eu].[Order Details]"), (P{"sales.eu", "Order Details"}));
}

// ---- Statements ----------------------------------------------------------------------------------

Json orders(bool insert) {
    // The entry shared by the statement tests. The insert flag chooses between a plain UPDATE and
    // the form that inserts a missing row.
    Json e = new_entry(1);
    e["table"] = "dbo.Orders";
    e["key_column"] = "OrderID";
    e["insert_if_missing"] = insert;
    return e;
}

TEST(TsqlBuild, CellStatementsHaveTheirTextAndParameterOrder) {
    struct Case {
        const char* what;
        SqlStatement got;
        std::string text;
        Params params;
    };
    // The ? markers are filled by position, so the parameters have to follow the text. The insert
    // form needs the key three times, for EXISTS, WHERE and INSERT, which gives key, value, key,
    // key, value. A read takes no notice of the insert flag. A null becomes the empty SQL value,
    // and true stays a boolean.
    const Case cases[] = {
        {"read", build_read(orders(false), 1042, "Qty"), "SELECT TOP 1 [Qty] FROM [dbo].[Orders] WHERE [OrderID] = ?",
         {std::int64_t{1042}}},
        {"read, insert form", build_read(orders(true), "A-1", "[Unit Price]"),
         "SELECT TOP 1 [Unit Price] FROM [dbo].[Orders] WHERE [OrderID] = ?", {std::string("A-1")}},
        {"write", build_write(orders(false), 1042, "Qty", 5), "UPDATE [dbo].[Orders] SET [Qty] = ? WHERE [OrderID] = ?",
         {std::int64_t{5}, std::int64_t{1042}}},
        {"write, insert form", build_write(orders(true), 1042, "Qty", 5),
         "IF EXISTS (SELECT 1 FROM [dbo].[Orders] WHERE [OrderID] = ?) UPDATE [dbo].[Orders] SET [Qty] = ? WHERE "
         "[OrderID] = ? ELSE INSERT INTO [dbo].[Orders] ([OrderID], [Qty]) VALUES (?, ?)",
         {std::int64_t{1042}, std::int64_t{5}, std::int64_t{1042}, std::int64_t{1042}, std::int64_t{5}}},
        {"write of typed values", build_write(orders(false), true, "Flag", nullptr),
         "UPDATE [dbo].[Orders] SET [Flag] = ? WHERE [OrderID] = ?", {std::monostate{}, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.text) << c.what;
        EXPECT_EQ(c.got.params, c.params) << c.what;
        // Counts the markers in the text itself, so a statement that gains a ? without a matching
        // parameter fails here.
        EXPECT_EQ(logic::sql_placeholder_count(c.got.text), c.got.params.size()) << c.what;
    }
}

TEST(TsqlBuild, RowStatementsHaveTheirTextAndParameterOrder) {
    const std::vector<std::pair<std::string, Json>> values{{"Qty", 5}, {"Price", 2.5}};
    const SqlStatement insert = build_row_write(orders(true), 1042, values);
    EXPECT_EQ(insert.text,
              "IF EXISTS (SELECT 1 FROM [dbo].[Orders] WHERE [OrderID] = ?) UPDATE [dbo].[Orders] SET [Qty] = ?, "
              "[Price] = ? WHERE [OrderID] = ? ELSE INSERT INTO [dbo].[Orders] ([OrderID], [Qty], [Price]) VALUES (?, ?, ?)");
    // The key three times and each value twice: two columns make 2 * 2 + 3 = 7 parameters, in the
    // order key, values, key, key, values.
    EXPECT_EQ(insert.params, (Params{std::int64_t{1042}, std::int64_t{5}, 2.5, std::int64_t{1042}, std::int64_t{1042},
                                     std::int64_t{5}, 2.5}));

    const SqlStatement update = build_row_write(orders(false), 1042, values);
    EXPECT_EQ(update.text, "UPDATE [dbo].[Orders] SET [Qty] = ?, [Price] = ? WHERE [OrderID] = ?");
    EXPECT_EQ(update.params, (Params{std::int64_t{5}, 2.5, std::int64_t{1042}}));

    Json e = orders(false);
    e["mode"] = "row";
    // The mappings include the key column, a name with blanks and one column that is only written.
    e["mappings"] = Json::array({new_mapping("OrderID", "TK"), new_mapping(" Qty ", "TQ"),
                                 new_mapping("Price", "TP", false, true), new_mapping("Note", "TN")});
    const SqlRowRead read = build_row_read(e, 1042);
    EXPECT_EQ(read.text, "SELECT TOP 1 [OrderID], [Qty], [Note] FROM [dbo].[Orders] WHERE [OrderID] = ?");
    EXPECT_EQ(read.params, (Params{std::int64_t{1042}}));
    // The columns are listed in the order of the SELECT, so a value's position in the row leads to
    // its tag. Price is left out because its read flag is off.
    EXPECT_EQ(read.columns, (TextPairs{{"OrderID", "TK"}, {"Qty", "TQ"}, {"Note", "TN"}}));
}

TEST(TsqlBuild, KeyValuesNeverEnterTheStatementText) {
    const std::string key = "1'; DROP TABLE x--";
    // Keys with quotes, brackets or a percent sign all have to give the same statement text and
    // arrive unchanged as the parameter.
    for (const Json& k : {Json(key), Json("a]b"), Json("[x]"), Json("50%"), Json("")}) {
        const SqlStatement s = build_read(orders(false), k, "Qty");
        EXPECT_EQ(s.text, "SELECT TOP 1 [Qty] FROM [dbo].[Orders] WHERE [OrderID] = ?") << k;
        EXPECT_EQ(s.params, (Params{k.get<std::string>()}));
    }
    const SqlStatement w = build_write(orders(true), key, "Qty", "v'); --");
    // The key contains both DROP and --, and the value contains -- too, so either of them leaking
    // into the text would be found.
    EXPECT_EQ(w.text.find("DROP"), std::string::npos);
    EXPECT_EQ(w.text.find("--"), std::string::npos);
}

TEST(TsqlBuild, BuildersRaiseTheFirstFailingNameOrMissingColumns) {
    // Returns "no error" when the call does not throw, so an accepted name shows up as a failed
    // comparison.
    const auto message = [](auto&& build) {
        try {
            build();
        } catch (const SqlCellAccessError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    Json no_table = orders(false);
    no_table["table"] = "";
    no_table["key_column"] = "a..b";
    // Table, key column and column are all bad here, and the table is reported because it is
    // checked first. The next check has a good table and shows the key column ahead of the column.
    EXPECT_EQ(message([&] { build_read(no_table, 1, "x..y"); }), "name is empty");
    Json bad_key = orders(false);
    bad_key["key_column"] = "a..b";
    EXPECT_EQ(message([&] { build_write(bad_key, 1, "", 1); }), "invalid name 'a..b'");
    EXPECT_EQ(message([&] { build_write(orders(true), 1, "[]", 1); }), "invalid name '[]'");
    // A passes, so the message names the second column.
    EXPECT_EQ(message([&] { build_row_write(orders(false), 1, {{"A", 1}, {"B.", 2}}); }), "invalid name 'B.'");

    // Nothing mapped is reported before any name is looked at.
    Json nothing = orders(false);
    nothing["table"] = "";
    // One mapping has no tag and the other is only written, so nothing remains to read.
    nothing["mappings"] = Json::array({new_mapping("A", ""), new_mapping("B", "TB", false, true)});
    EXPECT_EQ(message([&] { build_row_read(nothing, 1); }), "no columns are mapped for Read");
    EXPECT_EQ(message([&] { build_row_write(nothing, 1, {}); }), "no columns are mapped for Write");

    // A list or map has no SQL parameter kind.
    EXPECT_EQ(message([&] { build_read(orders(false), Json::array({1}), "Qty"); }),
              "a list or map cannot be sent as a SQL parameter");
    EXPECT_EQ(message([&] { build_row_write(orders(false), 1, {{"A", Json::object()}}); }),
              "a list or map cannot be sent as a SQL parameter");
}

// ---- Results -------------------------------------------------------------------------------------

logic::SqlResult rows_of(std::vector<std::vector<SqlValue>> rows, std::int64_t rowcount = -1) {
    // Builds a result as the client would return it. The default row count of -1 stands for a
    // statement that reported none.
    logic::SqlResult r;
    r.rows = std::move(rows);
    r.rowcount = rowcount;
    return r;
}

TEST(TsqlBuild, ReadValueAndReadRowGivePlainValuesAndKeepNull) {
    using Found = std::pair<bool, Json>;
    // The first member tells whether a row was found, the second is its first value. This keeps a
    // missing row, false with null, apart from a row whose column is NULL, true with null.
    EXPECT_EQ(read_value(rows_of({})), (Found{false, nullptr}));
    EXPECT_EQ(read_value(rows_of({{}})), (Found{true, nullptr}));
    EXPECT_EQ(read_value(rows_of({{std::monostate{}, std::int64_t{1}}})), (Found{true, nullptr}));
    EXPECT_EQ(read_value(rows_of({{logic::SqlDecimal{"12.50"}}})), (Found{true, 12.5}));
    // Further rows are ignored, as are further columns in the case with two values above.
    EXPECT_EQ(read_value(rows_of({{std::string("x")}, {std::string("second")}})), (Found{true, "x"}));
    const logic::SqlDateTime at{{2024, 5, 1}, {8, 30, 0, 0}, std::nullopt};
    EXPECT_EQ(read_value(rows_of({{at}})), (Found{true, "2024-05-01 08:30:00"}));

    using Row = std::pair<bool, std::vector<Json>>;
    EXPECT_EQ(read_row(rows_of({})), (Row{false, {}}));
    // A NULL inside the row keeps its place as null, so later values still line up with their
    // columns.
    EXPECT_EQ(read_row(rows_of({{std::int64_t{1}, std::monostate{}, std::string("text")}})),
              (Row{true, {1, nullptr, "text"}}));
    EXPECT_EQ(read_row(rows_of({{true, 2.5, logic::SqlDate{2024, 1, 2}}})), (Row{true, {true, 2.5, "2024-01-02"}}));
}

TEST(TsqlBuild, WriteSucceedsOnlyWhenARowChangedUnlessItMayInsert) {
    // Without the insert flag a count of 0 means that no row had the key, and -1 means that no
    // count is known; neither proves a change. With the flag the statement writes in either
    // branch, so the count is not consulted.
    for (std::int64_t count : {-1, 0, 1, 3}) {
        logic::SqlResult r = rows_of({}, count);
        EXPECT_EQ(write_succeeded(orders(false), r), count > 0) << count;
        EXPECT_TRUE(write_succeeded(orders(true), r)) << count;
    }
}

}  // namespace
}  // namespace velquor::test
