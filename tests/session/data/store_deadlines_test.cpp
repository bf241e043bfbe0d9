// Every SQLite store that the GUI thread reads stops a read that never ends: each store opens its
// file, another program of this user then puts an endless view under the store's table name
// while the store holds it open, and the next read
// returns at the store's deadline with a message naming the store and its file.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "comms/soft_plc_retention_db.h"
#include "core/sqlite_db.h"
#include "session/data/hmi_model_db.h"
#include "session/sql/sql_outbox.h"
#include "session/data/combo_items_db.h"
#include "logic/stores/data_logger.h"
#include "logic/stores/pump_health_db.h"
#include "logic/stores/recipe_db.h"
#include "support/bounded_run.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct GuiStore {
    std::string name;   // of the test case
    std::string kind;   // how the message names the store
    milliseconds limit;
    std::string table;  // what the other program turns into a view
    std::function<void(const std::string& file)> open;
    std::function<void(const std::string& file)> read;
};

std::ostream& operator<<(std::ostream& out, const GuiStore& s) { return out << s.name; }

// The table becomes a view with the same columns over a recursion without end that yields no row:
// a read scans it for ever in constant memory. The columns are expressions, not x itself, so
// SQLite cannot carry a read's "column = ?" into "x < 0" and skip the scan. Runs in the child, so
// it answers with SQLite's complaint instead of asserting; empty when done.
std::string make_endless(const std::string& file, const std::string& table) {
    sqlite3* raw = nullptr;
    if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK) return "cannot open " + file;
    std::string columns;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw, ("PRAGMA table_info(" + table + ")").c_str(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            columns += std::string(columns.empty() ? "" : ", ") + "x + 0 AS " +
                       sql_quote_identifier(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    std::string problem = columns.empty() ? "no table " + table : "";
    const std::string sql = "DROP TABLE " + table + "; CREATE VIEW " + table +
                            " AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT " + columns +
                            " FROM c WHERE x < 0";
    char* error = nullptr;
    if (problem.empty() && sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        problem = error ? error : "failed";
    sqlite3_free(error);
    sqlite3_close(raw);
    return problem;
}

std::unique_ptr<sql::Outbox>& open_outbox() {
    static std::unique_ptr<sql::Outbox> outbox;
    return outbox;
}

const std::vector<GuiStore>& stores() {
    static const std::vector<GuiStore> all = {
        {"Recipes", "recipe database", recipe_db::RECIPE_QUERY_DEADLINE, "recipe_entries",
         [](const std::string& f) { recipe_db::open_database(f, {"Name"}); },
         [](const std::string& f) { recipe_db::fetch_rows(f); }},
        {"DataLogs", "data log", data_logger::DATA_LOG_QUERY_DEADLINE, "log_entries",
         [](const std::string& f) { data_logger::open_database(f, {"Level"}); },
         [](const std::string& f) { data_logger::fetch_rows(f); }},
        {"TwinHistory", "Digital Twin database", pump_health_db::TWIN_DB_QUERY_DEADLINE, "pump_health_cycles",
         pump_health_db::open_database, [](const std::string& f) { pump_health_db::fetch_recent(f, "w"); }},
        {"Retention", "retention database", soft_plc_retention_db::RETENTION_QUERY_DEADLINE, "retentive_values",
         [](const std::string& f) { soft_plc_retention_db::load_values(f); },
         [](const std::string& f) { soft_plc_retention_db::load_values(f); }},
        {"ComboItems", "Combo Box items database", combo_items_db::COMBO_ITEMS_QUERY_DEADLINE, "combo_items",
         combo_items_db::set_active_db, [](const std::string&) { combo_items_db::load_items("w"); }},
        {"PanelModels", "panel-model database", hmi_model_db::PANEL_MODEL_QUERY_DEADLINE, "hmi_models",
         [](const std::string& f) {
             hmi_model_db::set_path(f);
             hmi_model_db::list_models();
         },
         [](const std::string&) { hmi_model_db::list_models(); }},
        {"SqlOutbox", "SQL outbox", sql::OUTBOX_QUERY_DEADLINE, "rejected",
         // Kept open: a fresh open refuses a file with a view in it before any read.
         [](const std::string& f) { open_outbox() = std::make_unique<sql::Outbox>(f); },
         [](const std::string&) { open_outbox()->rejected_count(); }},
    };
    return all;
}

class GuiThreadStore : public ::testing::TestWithParam<GuiStore> {};

TEST_P(GuiThreadStore, AReadThatNeverEndsStopsAtTheDeadlineWithAClearMessage) {
    const GuiStore& store = GetParam();
    TempDir dir;
    const fs::path folder = fs::canonical(dir.path());
    const std::string file = (folder / "store.db").string();
    const auto seconds = static_cast<int>(store.limit.count() / 1000);
    // The real deadline, in a child that may take it and a little more, under a memory limit.
    const BoundedResult r = run_bounded(
        [&] {
            store.open(file);
            if (const std::string problem = make_endless(file, store.table); !problem.empty())
                return "the view was not made: " + problem;
            const auto started = std::chrono::steady_clock::now();
            try {
                store.read(file);
            } catch (const std::exception& e) {
                const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
                return std::string(e.what()) + (took < store.limit ? " (early)" : "");
            }
            return std::string("returned");
        },
        256, seconds + 5);
    ASSERT_TRUE(r.finished) << r.failure;
    EXPECT_EQ(r.text, "The " + store.kind + " " + file + " did not answer within " + std::to_string(seconds) +
                          " seconds; the operation was stopped.");
}

INSTANTIATE_TEST_SUITE_P(Stores, GuiThreadStore, ::testing::ValuesIn(stores()),
                         [](const ::testing::TestParamInfo<GuiStore>& info) { return info.param.name; });

}  // namespace
}  // namespace velquor::test
