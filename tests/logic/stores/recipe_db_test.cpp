#include "logic/stores/recipe_db.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "logic/stores/data_logger.h"
#include "logic/stores/pump_health_db.h"
#include "support/bounded_run.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::recipe_db {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string peer(const std::vector<std::string>& args) {
    return test::run_python_script(VELQUOR_SOURCE_DIR "/tests/logic/data/recipe_db_peer.py", args);
}

Json peer_json(const std::vector<std::string>& args) { return Json::parse(peer(args)); }

class RecipeDb : public ::testing::Test {
protected:
    void TearDown() override { close_database(); }
    std::string path(const std::string& name) const { return (_dir.path() / name).string(); }
    TempDir _dir;
};

TEST(RecipeDbValueText, MatchesPythonStrOfEachKind) {
    const struct {
        Json value;
        const char* text;
    } cases[] = {
        {nullptr, ""},
        {true, "True"},
        {false, "False"},
        {0, "0"},
        {-12, "-12"},
        {std::int64_t{1734567890123}, "1734567890123"},
        {100.0, "100.0"},
        {0.0001, "0.0001"},
        {2.5, "2.5"},
        {1e-05, "1e-05"},
        {1e16, "1e+16"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
        {"text, as is", "text, as is"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_text(c.value), c.text) << c.value.dump();
    EXPECT_THROW(value_text(Json::array({1})), std::invalid_argument);
}

TEST_F(RecipeDb, PathThatIsNotOpenGivesTheEmptyResults) {
    const std::string db = path("never.db");
    EXPECT_FALSE(is_open(db));
    EXPECT_FALSE(save_values(db, Json{{"A", 1}}));
    EXPECT_FALSE(update_row(db, 1, Json{{"A", 1}}));
    EXPECT_EQ(insert_blank_row(db), -1);
    delete_row(db, 1);
    EXPECT_TRUE(fetch_rows(db).empty());
    EXPECT_TRUE(fetch_by_key(db, "A", "x").is_null());
    EXPECT_TRUE(existing_values(db, "A").empty());
    EXPECT_TRUE(column_names(db).empty());
    close_database(db);
    const std::string csv = path("out.csv");
    export_csv(db, csv);
    EXPECT_EQ(test::read_file(csv), "\r\n");
    EXPECT_FALSE(fs::exists(db));
    EXPECT_TRUE(open_paths().empty());
}

TEST_F(RecipeDb, SchemaOfQuotedNamesAndUniqueKeyAsPythonReadsIt) {
    const std::string db = path("deep/er/recipes.db");
    open_database(db, {"Mix.1", "a \"b\"", "[x]"}, "Batch");
    EXPECT_TRUE(is_open(db));
    EXPECT_EQ(peer_json({"columns", db}), (Json{"_recipe_row_id", "Mix.1", "a \"b\"", "[x]", "Batch"}));
    EXPECT_EQ(peer_json({"indexes", db}), (Json{{UNIQUE_INDEX_NAME, 1, {"Batch"}}}));
    EXPECT_EQ(column_names(db), (std::vector<std::string>{"Mix.1", "a \"b\"", "[x]", "Batch"}));

    EXPECT_TRUE(save_values(db, Json{{"Mix.1", 1.5}, {"a \"b\"", true}, {"Batch", "B1"}}, "Batch"));
    const std::int64_t id = fetch_rows(db).at(0)["_recipe_row_id"].get<std::int64_t>();
    EXPECT_TRUE(save_values(db, Json{{"Mix.1", 2}, {"[x]", nullptr}, {"Batch", "B1"}}, "Batch"));
    const Json rows = peer_json({"rows", db});
    ASSERT_EQ(rows.size(), 1u);
    // The second save's columns are updated, the others and the id are kept.
    EXPECT_EQ(rows[0], (Json{{"_recipe_row_id", id}, {"Mix.1", "2"}, {"a \"b\"", "True"}, {"[x]", ""}, {"Batch", "B1"}}));

    // A key-only save adds a row for a new key and leaves an existing one alone.
    EXPECT_TRUE(save_values(db, Json{{"Batch", "B1"}}, "Batch"));
    EXPECT_TRUE(save_values(db, Json{{"Batch", "B2"}}, "Batch"));
    auto after = fetch_rows(db);
    ASSERT_EQ(after.size(), 2u);
    // Conflicting inserts use up ids too, so the new row's id is only known to be higher.
    EXPECT_GT(after[0]["_recipe_row_id"].get<std::int64_t>(), id);
    after[0].erase("_recipe_row_id");
    EXPECT_EQ(after[0], (Json{{"Mix.1", nullptr}, {"a \"b\"", nullptr}, {"[x]", nullptr}, {"Batch", "B2"}}));
    EXPECT_EQ(after[1]["Mix.1"], "2");
    EXPECT_FALSE(save_values(db, Json::object(), "Batch"));

    const Json found = fetch_by_key(db, "Batch", "B1");
    ASSERT_TRUE(found.is_object());
    EXPECT_EQ(found.begin().key(), "_recipe_row_id");
    EXPECT_EQ(found["_recipe_row_id"], id);
    EXPECT_TRUE(fetch_by_key(db, "Batch", "B9").is_null());
    EXPECT_TRUE(fetch_by_key(db, "", "B1").is_null());
}

TEST_F(RecipeDb, KeyLookupGoesThroughTheUniqueIndex) {
    const std::string db = path("plan.db");
    open_database(db, {"Speed"}, "Batch");
    SqliteDatabase raw(db);
    auto st = raw.prepare("EXPLAIN QUERY PLAN SELECT * FROM recipe_entries WHERE \"Batch\" = ? LIMIT 1");
    std::string plan;
    while (st.step()) plan += st.column_text(3) + "\n";
    EXPECT_NE(plan.find(UNIQUE_INDEX_NAME), std::string::npos) << plan;
    // A number key matches the text that saving the same number stored.
    ASSERT_TRUE(save_values(db, Json{{"Speed", 1}, {"Batch", 2.5}}, "Batch"));
    EXPECT_EQ(fetch_by_key(db, "Batch", 2.5)["Speed"], "1");
}

TEST_F(RecipeDb, ReopeningAddsColumnsAndFollowsTheLatestUniqueTag) {
    const std::string db = path("grow.db");
    open_database(db, {"A"}, "Key");
    ASSERT_TRUE(save_values(db, Json{{"A", "1"}, {"Key", "K"}}, "Key"));
    open_database(db, {"A", "B", "Key", "C"}, "Key");
    EXPECT_EQ(column_names(db), (std::vector<std::string>{"A", "Key", "B", "C"}));
    EXPECT_EQ(fetch_rows(db).size(), 1u);
    EXPECT_EQ(peer_json({"indexes", db}).size(), 1u);

    // No unique tag drops the index; a later plain save appends even for a stored key text.
    open_database(db, {"A"});
    EXPECT_EQ(peer_json({"indexes", db}), Json::array());
    // An upsert needs the index: without it SQLite refuses the statement and nothing is written.
    EXPECT_THROW(save_values(db, Json{{"A", "2"}, {"Key", "K"}}, "Key"), RecipeDbError);
    EXPECT_EQ(fetch_rows(db).size(), 1u);
    EXPECT_TRUE(save_values(db, Json{{"A", "3"}, {"Key", "K"}}));
    EXPECT_EQ(existing_values(db, "Key"), (std::set<std::string>{"K"}));
    EXPECT_EQ(peer_json({"rows", db}).size(), 2u);
    // Two equal keys now stop the key from being designated again, yet the path stays open.
    try {
        open_database(db, {"A", "D"}, "Key");
        FAIL() << "duplicates accepted";
    } catch (const RecipeValueError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot mark \"Key\" as the unique key — duplicate values already exist for it in the recipe table.");
    }
    EXPECT_TRUE(is_open(db));
    EXPECT_EQ(column_names(db).back(), "D");
    EXPECT_EQ(peer_json({"indexes", db}), Json::array());
}

TEST_F(RecipeDb, DuplicateCheckIgnoresNullsButCountsEmptyText) {
    const std::string db = path("dups.db");
    open_database(db, {"A", "Key"});
    insert_blank_row(db);
    insert_blank_row(db);
    EXPECT_NO_THROW(open_database(db, {"A"}, "Key"));
    close_database(db);
    open_database(db, {"A"});
    ASSERT_TRUE(save_values(db, Json{{"Key", nullptr}}));
    ASSERT_TRUE(save_values(db, Json{{"Key", ""}}));
    EXPECT_THROW(open_database(db, {"A"}, "Key"), RecipeValueError);
    EXPECT_EQ(existing_values(db, "Key"), (std::set<std::string>{""}));
    EXPECT_TRUE(existing_values(db, "").empty());
}

TEST_F(RecipeDb, SqliteFailuresAreDatabaseErrorsAndUniqueRefusalsConstraintErrors) {
    const std::string db = path("errors.db");
    open_database(db, {"Name", "Speed"}, "Name");
    // A case variant of an existing column, and a tag listed twice: the columns before it stay.
    EXPECT_THROW(open_database(db, {"Name", "Extra", "SPEED"}, "Name"), RecipeDbError);
    EXPECT_EQ(column_names(db), (std::vector<std::string>{"Name", "Speed", "Extra"}));
    EXPECT_THROW(open_database(db, {"Twice", "Twice"}, "Name"), RecipeDbError);
    EXPECT_EQ(column_names(db).back(), "Twice");

    // A value for a column that does not exist writes nothing, also not the valid columns.
    EXPECT_THROW(save_values(db, Json{{"Speed", 1}, {"Nope", 2}}), RecipeDbError);
    EXPECT_THROW(update_row(db, 1, Json{{"Nope", 2}}), RecipeDbError);
    EXPECT_TRUE(fetch_rows(db).empty());
    // A quoted name that is no column is an error, not a string literal.
    EXPECT_THROW(fetch_by_key(db, "Nope", "x"), RecipeDbError);
    EXPECT_THROW(existing_values(db, "Nope"), RecipeDbError);

    ASSERT_TRUE(save_values(db, Json{{"Name", "A"}, {"Speed", 1}}, "Name"));
    ASSERT_TRUE(save_values(db, Json{{"Name", "B"}, {"Speed", 2}}, "Name"));
    const std::int64_t b = fetch_rows(db).at(0)["_recipe_row_id"].get<std::int64_t>();
    EXPECT_THROW(update_row(db, b, Json{{"Name", "A"}}), RecipeConstraintError);
    EXPECT_THROW(save_values(db, Json{{"Name", "A"}}), RecipeConstraintError);
    try {
        save_values(db, Json{{"Name", "B"}, {"Speed", 3}});
        FAIL();
    } catch (const RecipeConstraintError& e) {
        EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_STREQ(e.what(), "UNIQUE constraint failed: recipe_entries.Name");
    }
    EXPECT_EQ(fetch_by_key(db, "Name", "B")["Speed"], "2");
    // A file that is no SQLite database fails on the first statement, and stays registered.
    const std::string junk = path("junk.db");
    test::write_file(junk, std::string(4096, 'x'));
    EXPECT_THROW(open_database(junk, {"A"}), RecipeDbError);
    EXPECT_TRUE(is_open(junk));
}

TEST_F(RecipeDb, OpenFailureIsAValueErrorAndRegistersNothing) {
    test::write_file(_dir.path() / "plain", "x");
    const std::string db = path("plain/sub/r.db");
    try {
        open_database(db, {"A"});
        FAIL();
    } catch (const RecipeValueError& e) {
        const std::string prefix = "Cannot open recipe database at \"" + db + "\": ";
        EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
        EXPECT_GT(std::string(e.what()).size(), prefix.size());
        EXPECT_EQ(std::string(e.what()).substr(prefix.size()),
                  "its folder \"" + path("plain/sub") + "\" cannot be made: Not a directory");
        EXPECT_THROW(std::rethrow_if_nested(e), SqliteError);
    }
    EXPECT_FALSE(is_open(db));
    const std::string dir_as_db = _dir.path().string();
    EXPECT_THROW(open_database(dir_as_db), RecipeValueError);
    EXPECT_TRUE(open_paths().empty());
}

TEST_F(RecipeDb, RowsEditsIdsAndLimits) {
    const std::string db = path("rows.db");
    open_database(db, {"A", "B"});
    const std::int64_t first = insert_blank_row(db);
    const std::int64_t second = insert_blank_row(db);
    EXPECT_GT(second, first);
    delete_row(db, second);
    const std::int64_t third = insert_blank_row(db);
    EXPECT_GT(third, second);  // a deleted id is never given again
    EXPECT_TRUE(update_row(db, third, Json{{"B", 7}, {"A", nullptr}}));
    EXPECT_TRUE(update_row(db, 9999, Json{{"A", "x"}}));
    EXPECT_FALSE(update_row(db, third, Json::object()));
    const auto rows = fetch_rows(db);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Json{{"_recipe_row_id", third}, {"A", ""}, {"B", "7"}}));
    EXPECT_EQ(rows[1], (Json{{"_recipe_row_id", first}, {"A", nullptr}, {"B", nullptr}}));
    EXPECT_TRUE(fetch_rows(db, 0).empty());
    EXPECT_EQ(fetch_rows(db, -1).size(), 2u);
    EXPECT_EQ(fetch_rows(db, 1).size(), 1u);
}

TEST_F(RecipeDb, OpensAFileThatPythonBuiltWithMoreColumns) {
    const std::string db = path("legacy.db");
    peer({"prebuild", db});
    open_database(db, {"Mix", "New"}, "Mix");
    EXPECT_EQ(column_names(db), (std::vector<std::string>{"Old", "Mix", "New"}));
    const auto rows = fetch_rows(db);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], (Json{{"_recipe_row_id", 1}, {"Old", "legacy"}, {"Mix", "M1"}, {"New", nullptr}}));
    EXPECT_EQ(fetch_by_key(db, "Mix", "M2")["Old"], nullptr);
    EXPECT_EQ(peer_json({"indexes", db}), (Json{{UNIQUE_INDEX_NAME, 1, {"Mix"}}}));
}

TEST_F(RecipeDb, RegistryKeepsExactPathTextsInOpeningOrder) {
    const std::string a = path("a.db"), b = path("b.db");
    const std::string a_again = (_dir.path() / "sub" / ".." / "a.db").string();
    fs::create_directories(_dir.path() / "sub");
    open_database(b);
    open_database(a, {"X"});
    open_database(a_again);
    EXPECT_EQ(open_paths(), (std::vector<std::string>{b, a, a_again}));
    close_database(a);
    // The other text for the same file still works on it.
    EXPECT_EQ(column_names(a_again), (std::vector<std::string>{"X"}));
    close_database(path("unknown.db"));
    EXPECT_EQ(open_paths(), (std::vector<std::string>{b, a_again}));
    close_database();
    EXPECT_TRUE(open_paths().empty());

    // A path without a directory part lands in the working folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(_dir.path());
    open_database("here.db", {"A"});
    fs::current_path(cwd);
    EXPECT_TRUE(fs::exists(_dir.path() / "here.db"));
}

TEST_F(RecipeDb, CsvExportIsByteIdenticalToPythonsWriter) {
    const std::string db = path("export.db");
    open_database(db, {"Name", "Note", "Multi", "Empty"}, "Name");
    ASSERT_TRUE(save_values(db, Json{{"Name", "a,b"}, {"Note", "say \"hi\""}, {"Multi", "line1\nline2"}, {"Empty", ""}}, "Name"));
    ASSERT_TRUE(save_values(db, Json{{"Name", "=1+2"}, {"Note", "caf\u00e9"}, {"Multi", "cr\rhere"}}, "Name"));
    insert_blank_row(db);
    const Json descriptions{{"Name", "Recipe name"}, {"Multi", "Two, lines"}};
    const std::string ours = path("ours.csv"), theirs = path("theirs.csv");
    export_csv(db, ours, 0, descriptions);
    peer({"csv", db, theirs, descriptions.dump()});
    const std::string bytes = test::read_file(ours);
    EXPECT_EQ(bytes, test::read_file(theirs));
    EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")), "Recipe name,Note,\"Two, lines\",Empty");

    // One column: a row holding the empty text is written as "", like Python's writer.
    const std::string single = path("single.db");
    open_database(single, {"Only"});
    ASSERT_TRUE(save_values(single, Json{{"Only", ""}}));
    ASSERT_TRUE(save_values(single, Json{{"Only", "v"}}));
    export_csv(single, ours, 1);
    EXPECT_EQ(test::read_file(ours), "Only\r\nv\r\n");
    export_csv(single, ours, -5);
    peer({"csv", single, theirs, "{}"});
    EXPECT_EQ(test::read_file(ours), test::read_file(theirs));
    EXPECT_EQ(test::read_file(ours), "Only\r\nv\r\n\"\"\r\n");

    EXPECT_THROW(export_csv(db, path("missing/dir/out.csv")), fs::filesystem_error);
}

}  // namespace
}  // namespace velquor::recipe_db

namespace velquor::recipe_db {

// Files of other programs whose table name is a view (over an endless recursive query) or an
// index: the stores of user-chosen files refuse them at once, say why, and keep nothing open.
TEST(StoresOfForeignFiles, AViewOrIndexUnderTheTableNameIsRefusedWithinBounds) {
    test::TempDir dir;
    struct Store {
        std::function<void(const std::string&)> open;
        std::function<bool(const std::string&)> is_open;
        std::string is_not;  // how the refusal names what the file is not
    };
    const Store recipes{[](const std::string& f) { open_database(f, {"A"}); }, is_open, "a recipe database"};
    const Store logs{[](const std::string& f) { data_logger::open_database(f, {"A"}); }, data_logger::is_open,
                     "a data log"};
    const Store twins{pump_health_db::open_database, pump_health_db::is_open, "a Digital Twin database"};
    const std::string endless = " AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x AS ";
    struct Case {
        const Store& store;
        std::string table, object, kind;
    };
    const std::vector<Case> cases = {
        {recipes, "recipe_entries", "CREATE VIEW recipe_entries" + endless + "_recipe_row_id FROM c", "a view"},
        {logs, "log_entries", "CREATE VIEW Log_Entries" + endless + "id FROM c", "a view"},
        {recipes, "recipe_entries", "CREATE TABLE other (a); CREATE INDEX recipe_entries ON other(a)", "an index"},
        // The curves table carries no index, so the schema step alone would take the view.
        {twins, "pump_health_curves", "CREATE VIEW pump_health_curves" + endless + "widget_id FROM c", "a view"},
        {twins, "pump_health_cycles", "CREATE TABLE other (a); CREATE INDEX pump_health_cycles ON other(a)",
         "an index"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string file = (dir.path() / ("foreign" + std::to_string(i) + ".db")).string();
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, c.object.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
        const test::BoundedResult r = test::run_bounded([&] {
            try {
                c.store.open(file);
            } catch (const std::exception& e) {
                return std::string(e.what()) + (c.store.is_open(file) ? " (open)" : "");
            }
            return std::string("accepted");
        });
        ASSERT_TRUE(r.finished) << r.failure;
        // No store makes a view, nor the table "other": the open refuses it before the store
        // looks at its tables.
        if (c.kind == "a view")
            EXPECT_NE(r.text.find(file + " is refused: it holds a view"), std::string::npos) << r.text;
        else
            EXPECT_NE(r.text.find(file + " is refused: it holds a table \"other\" that this program did not make"),
                      std::string::npos)
                << r.text;
        EXPECT_EQ(r.text.find("(open)"), std::string::npos) << r.text;
    }

    // A twin file that another program changed while it was open is refused at the next open.
    const std::string twin = (dir.path() / "twin.db").string();
    pump_health_db::open_database(twin);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(twin.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, ("DROP TABLE pump_health_curves; CREATE VIEW pump_health_curves" + endless + "kind FROM c").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    EXPECT_THROW(pump_health_db::open_database(twin), pump_health_db::TwinDbOpenError);
    EXPECT_FALSE(pump_health_db::is_open(twin));
}

}  // namespace velquor::recipe_db

namespace velquor::recipe_db {

namespace {
// True when a second connection of this process takes the file's write lock at once (no busy
// wait): no statement of the store's connection is left in the middle of a read.
bool other_connection_writes_now(const std::string& file) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        return false;
    }
    const int rc = sqlite3_exec(raw, "BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    return rc == SQLITE_OK;
}
}  // namespace

// The stores' reads run from statements kept for reuse. Each read ends before the call returns,
// even one that takes only the first row, so another program may write the file at once and a
// schema step of a later open (dropping the unique index, adding a column) is not refused; and
// a kept SELECT * sees the columns added since it was first run.
TEST(StoresOfReusedStatements, ReadsEndWithTheCallAndFollowSchemaChanges) {
    test::TempDir dir;
    const std::string recipes = (dir.path() / "recipes.db").string();
    open_database(recipes, {"A"}, "Key");
    ASSERT_TRUE(save_values(recipes, Json{{"A", "1"}, {"Key", "K1"}}, "Key"));
    ASSERT_TRUE(save_values(recipes, Json{{"A", "2"}, {"Key", "K2"}}, "Key"));
    EXPECT_EQ(fetch_by_key(recipes, "Key", "K1")["A"], "1");
    EXPECT_TRUE(other_connection_writes_now(recipes));
    EXPECT_EQ(fetch_rows(recipes, 1).size(), 1u);
    EXPECT_TRUE(other_connection_writes_now(recipes));
    EXPECT_EQ(existing_values(recipes, "A"), (std::set<std::string>{"1", "2"}));
    EXPECT_EQ(fetch_by_key(recipes, "Key", "nothing"), nullptr);
    EXPECT_TRUE(other_connection_writes_now(recipes));
    EXPECT_EQ(fetch_by_key(recipes, "Key", "K2")["A"], "2");
    ASSERT_NO_THROW(open_database(recipes, {"A", "B"}, "A"));
    EXPECT_EQ(fetch_by_key(recipes, "Key", "K2"),
              (Json{{"_recipe_row_id", 2}, {"A", "2"}, {"Key", "K2"}, {"B", nullptr}}));
    const std::int64_t blank = insert_blank_row(recipes);
    EXPECT_EQ(fetch_rows(recipes, 1).at(0)["_recipe_row_id"], blank);
    delete_row(recipes, blank);
    delete_row(recipes, 1);
    EXPECT_EQ(fetch_rows(recipes).size(), 1u);
    EXPECT_TRUE(other_connection_writes_now(recipes));
    close_database();

    const std::string logs = (dir.path() / "log.db").string();
    data_logger::open_database(logs, {"V", "Key"}, "Key");
    ASSERT_NE(data_logger::log_values(logs, Json{{"V", 1}, {"Key", "K1"}}, "Key"), "");
    ASSERT_NE(data_logger::log_values(logs, Json{{"V", 2}, {"Key", "K2"}}, "Key"), "");
    EXPECT_EQ(data_logger::fetch_by_key(logs, "Key", "K1")["V"], "1");
    EXPECT_TRUE(other_connection_writes_now(logs));
    EXPECT_EQ(data_logger::fetch_cell(logs, "Key", "K2", "V"), (std::pair<bool, Json>{true, "2"}));
    EXPECT_TRUE(other_connection_writes_now(logs));
    EXPECT_EQ(data_logger::fetch_rows(logs, 1).size(), 1u);
    ASSERT_NO_THROW(data_logger::open_database(logs, {"V", "Key", "W"}, "V"));
    EXPECT_EQ(data_logger::fetch_by_key(logs, "Key", "K1")["W"], nullptr);
    EXPECT_TRUE(data_logger::fetch_by_key(logs, "Key", "K1").contains("W"));
    EXPECT_TRUE(other_connection_writes_now(logs));
    data_logger::close_database();
}

}  // namespace velquor::recipe_db
