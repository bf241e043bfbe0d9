// Every SQLite store the program reads back refuses a file that another user planted or may still
// change, and one whose schema holds what no store makes: each store of the list the code names
// writes its own file, the file is then planted on in one way, and opening it again through the
// store fails naming why, logs the refusal once, and leaves the file as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "builder/ai/ai_usage.h"
#include "builder/brief/builder.h"
#include "builder/brief/update.h"
#include "comms/soft_plc_retention_db.h"
#include "core/file_trust.h"
#include "core/json_codec.h"
#include "core/safe_file.h"
#include "logic/model/project_todo.h"
#include "session/data/run_side_files.h"
#include "core/sqlite_db.h"
#include "logic/stores/data_logger.h"
#include "logic/stores/pump_health_db.h"
#include "logic/stores/recipe_db.h"
#include "session/data/combo_items_db.h"
#include "session/data/hmi_model_db.h"
#include "session/sql/sql_outbox.h"
#include "support/temp_dir.h"
#include "support/test_log.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;

// What the tests need to drive one store without knowing it. use opens the file anew and reads,
// and its text is for the failure message; a refusal comes out of it as an exception. close drops
// what the store keeps open between calls, so that the next use starts from the file.
struct StoreRow {
    std::string table;                              // one the store makes, for the planted trigger
    std::function<void(const std::string&)> fill;   // writes a value through the store
    std::function<std::string(const std::string&)> use;  // opens and reads it back
    std::function<void()> close;
};

// The outbox is an object, where the other stores are reached through free functions. It is held
// here so that it stays open from fill or use until close.
std::unique_ptr<sql::Outbox>& outbox() {
    static std::unique_ptr<sql::Outbox> o;
    return o;
}

// One row per store kind; a kind without a row fails the table below.
const std::map<SqliteStore, StoreRow>& rows() {
    static const std::map<SqliteStore, StoreRow> all = {
        {SqliteStore::DataLog,
         {"log_entries",
          [](const std::string& f) {
              data_logger::open_database(f, {"Level"});
              data_logger::log_values(f, Json{{"Level", 42}});
          },
          [](const std::string& f) {
              data_logger::open_database(f, {"Level"});
              return std::to_string(data_logger::fetch_rows(f).size()) + " rows";
          },
          [] { data_logger::close_database(); }}},
        {SqliteStore::Recipe,
         {"recipe_entries",
          [](const std::string& f) {
              recipe_db::open_database(f, {"Tank1_HighLimit"});
              recipe_db::save_values(f, Json{{"Tank1_HighLimit", 9999}});
          },
          [](const std::string& f) {
              recipe_db::open_database(f, {"Tank1_HighLimit"});
              return std::to_string(recipe_db::fetch_rows(f).size()) + " rows";
          },
          [] { recipe_db::close_database(); }}},
        {SqliteStore::TwinHistory,
         {"pump_health_cycles",
          [](const std::string& f) {
              pump_health_db::open_database(f);
              pump_health_db::insert_cycle(f, "w", {.tau = 1.5});
          },
          [](const std::string& f) {
              pump_health_db::open_database(f);
              return std::to_string(pump_health_db::fetch_recent(f, "w", 10).size()) + " cycles";
          },
          [] { pump_health_db::close_database(); }}},
        {SqliteStore::ComboItems,
         {"combo_items",
          [](const std::string& f) {
              combo_items_db::set_active_db(f);
              combo_items_db::add_item("w", "Batch", "123456");
          },
          [](const std::string& f) {
              combo_items_db::set_active_db(f);
              return std::to_string(combo_items_db::load_items("w").size()) + " items";
          },
          [] { combo_items_db::close(); }}},
        {SqliteStore::PanelModels,
         {"hmi_models",
          [](const std::string& f) {
              hmi_model_db::set_path(f);
              hmi_model_db::add_model("Planted 9999", "7\"", 800, 480);
          },
          [](const std::string& f) {
              hmi_model_db::set_path(f);
              return std::to_string(hmi_model_db::list_models().size()) + " models";
          },
          [] { hmi_model_db::reset(); }}},
        {SqliteStore::SqlOutbox,
         {"outbox",
          [](const std::string& f) {
              outbox() = std::make_unique<sql::Outbox>(f);
              outbox()->add("plant", "INSERT INTO t VALUES (?)", {std::int64_t{9999}});
          },
          [](const std::string& f) {
              // The new outbox is built before the old pointer is replaced. When the constructor
              // refuses the file it throws, and outbox() stays empty as close left it.
              outbox() = std::make_unique<sql::Outbox>(f);
              return std::to_string(outbox()->rejected_count()) + " rejected";
          },
          [] { outbox().reset(); }}},
        {SqliteStore::Retention,
         {"retentive_values",
          [](const std::string& f) {
              soft_plc_retention_db::save_values(f, Json{{"Tank1_HighLimit", 9999}, {"Batch_Count", 123456}});
          },
          [](const std::string& f) {
              return std::to_string(soft_plc_retention_db::load_values(f).size()) + " values";
          },
          [] { soft_plc_retention_db::close_database(); }}},
    };
    return all;
}

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Works on the file with plain SQLite, past the store and its checks, as another program would.
// sql may hold several statements; they run in order up to the first that fails. ASSERT leaves
// this helper only: the failure is recorded and the caller goes on.
void exec_raw(const std::string& file, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Gives an empty string when the file or the table cannot be read. In the rows of table_info
// column 1 is the name, and the first step gives the table's first column.
std::string first_column(const std::string& file, const std::string& table) {
    sqlite3* raw = nullptr;
    std::string name;
    if (sqlite3_open(file.c_str(), &raw) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(raw, ("PRAGMA table_info(" + table + ")").c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        // The text belongs to the statement, so it is copied into name before this. Finalizing a
        // null statement does nothing, which covers a failed prepare.
        sqlite3_finalize(st);
    }
    sqlite3_close(raw);
    return name;
}

// One way to tamper with a store that is closed. plant uses what it needs of the folder, the file
// and the table. reason is looked for both in the exception and in the log, so it must fit both
// texts.
struct Planting {
    std::string name;
    std::string reason;  // what the refusal says
    bool needs_root;     // giving a file away takes root (CI runs as root)
    std::function<void(const fs::path& folder, const std::string& file, const std::string& table)> plant;
};

// The first five change who owns or may write the file, its journal or its folder and leave the
// database's bytes alone; the other five change the database's contents and leave owner and mode
// alone. Each planting thus gives its own ground for a refusal, and reason tells which one was
// found.
const std::vector<Planting>& plantings() {
    static const std::vector<Planting> all = {
        {"another owner's file", "owned by another user", true,
         [](const fs::path&, const std::string& f, const std::string&) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }},
        {"a file everyone can write", "group or others can write it", false,
         [](const fs::path&, const std::string& f, const std::string&) { ASSERT_EQ(::chmod(f.c_str(), 0666), 0); }},
        {"a journal everyone can write", "group or others can write it", false,
         [](const fs::path&, const std::string& f, const std::string&) {
             // The journal is made here with one byte and opened to all; the database keeps its
             // own mode, so the refusal has to come from looking at the file beside it.
             const std::string journal = f + "-journal";
             std::ofstream(journal).put('\0');
             ASSERT_EQ(::chmod(journal.c_str(), 0666), 0);
         }},
        {"a folder the group can write", "group or others can write its folder", false,
         [](const fs::path& folder, const std::string&, const std::string&) { ASSERT_EQ(::chmod(folder.c_str(), 0775), 0); }},
        {"a folder of another owner", "its folder is another user's", true,
         [](const fs::path& folder, const std::string&, const std::string&) {
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         }},
        {"a trigger in the schema", "it holds a trigger \"planted\" that this program did not make", false,
         [](const fs::path&, const std::string& f, const std::string& table) {
             // The trigger is made but not fired here. In a store that took the file, the next
             // insert into its own table would first count a recursion of 100000000 rows.
             exec_raw(f, "CREATE TRIGGER planted AFTER INSERT ON " + table +
                             " BEGIN SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                             "SELECT x FROM c LIMIT 100000000); END");
         }},
        {"a view in the schema", "it holds a view \"planted\" that this program did not make", false,
         [](const fs::path&, const std::string& f, const std::string&) { exec_raw(f, "CREATE VIEW planted AS SELECT 1"); }},
        // An index on an expression, or a CHECK, runs its expression at every row written.
        {"an index on an expression", "it holds an index \"planted\" that this program did not make", false,
         [](const fs::path&, const std::string& f, const std::string& table) {
             // hex writes two digits a byte, so 1000 bytes give 2000 characters, and for a row
             // whose first column holds 1 the index entry is 2001. The column is looked up because
             // the table differs from store to store.
             exec_raw(f, "CREATE INDEX planted ON " + table + " (length(hex(zeroblob(1000)) || " +
                             first_column(f, table) + "))");
         }},
        {"a CHECK on a table of the store", "is not the one this program makes", false,
         [](const fs::path&, const std::string& f, const std::string& table) {
             // The table's own CREATE text is edited in sqlite_master: the closing parenthesis is
             // cut off, then the CHECK and a new one are appended, so "CREATE TABLE t (x)" becomes
             // "CREATE TABLE t (x, CHECK (...))". The check holds for any row, 2000 being more
             // than 0, so rows already there stay valid and just the schema's text gives the
             // change away.
             exec_raw(f, "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = substr(sql, 1, length(sql) - 1) || "
                         "', CHECK (length(hex(zeroblob(1000))) > 0))' WHERE type = 'table' AND name = '" +
                             table + "'");
         }},
        {"a table the store does not make", "it holds a table \"planted\" that this program did not make", false,
         [](const fs::path&, const std::string& f, const std::string&) {
             exec_raw(f, "CREATE TABLE planted (x); INSERT INTO planted VALUES (9999)");
         }},
    };
    return all;
}

// Keeps the table complete: the loops below pass over a kind without a row, so a kind added to
// SQLITE_STORES fails here instead of going untested in silence.
TEST(StoreTrust, EveryStoreKindHasARow) {
    for (const SqliteStore store : SQLITE_STORES)
        EXPECT_TRUE(rows().count(store)) << sqlite_store_label(store) << " has no row in this table";
}

// For each store and planting: write the file through the store, prove that it opens, tamper with
// it while it is closed, then open it twice more. Both opens must throw, the first alone is
// logged, and the bytes must be those from just after the tampering.
TEST(StoreTrust, EveryStoreRefusesAPlantedOrSharedFileAndLeavesItAlone) {
    const bool root = ::geteuid() == 0;
    for (const SqliteStore store : SQLITE_STORES) {
        const auto it = rows().find(store);
        if (it == rows().end()) continue;
        const StoreRow& row = it->second;
        for (const Planting& planting : plantings()) {
            if (planting.needs_root && !root) continue;
            SCOPED_TRACE(std::string(sqlite_store_label(store)) + ", " + planting.name);
            TempDir dir;
            // canonical, because the refusal is searched for this exact path and a temporary
            // folder may be reached through a link. The store gets a folder below it, whose mode
            // and owner can change while the temporary folder stays as it is.
            const fs::path folder = fs::canonical(dir.path()) / "project";
            fs::create_directories(folder);
            // Set outright, since a umask could leave the new folder writable by the group, which
            // is itself a ground for refusal.
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
            const std::string file = (folder / "plant_store.db").string();
            // The store's own file, written and read back as it is before anything is planted.
            row.fill(file);
            row.close();
            // Together with row.close this leaves no connection behind, so the next use has to
            // open the file from disk.
            SqliteRegistry::close_all();
            // The control: the file must open before the planting, so that the refusal after it is
            // the planting's doing.
            ASSERT_NO_THROW(row.use(file));
            row.close();
            SqliteRegistry::close_all();
            planting.plant(folder, file, row.table);
            // Taken after the planting, which may itself change the file.
            const std::string before = bytes_of(file);
            const LogCapture log;
            std::string refusal;
            try {
                const std::string read = row.use(file);
                ADD_FAILURE() << "the store read the planted file: " << read;
            } catch (const std::exception& e) {
                refusal = e.what();
            }
            EXPECT_NE(refusal.find(file), std::string::npos) << refusal;
            EXPECT_NE(refusal.find(planting.reason), std::string::npos) << refusal;
            EXPECT_EQ(log.count("velquor.stores", "WARNING", "The " + std::string(sqlite_store_label(store))), 1)
                << log.text();
            EXPECT_EQ(log.count("velquor.stores", "WARNING", planting.reason), 1) << log.text();
            // Refused again, without a second line.
            EXPECT_ANY_THROW(row.use(file));
            EXPECT_EQ(log.count("velquor.stores", "WARNING", planting.reason), 1);
            row.close();
            SqliteRegistry::close_all();
            // Compared after the close, so that a write held back until then would show too.
            EXPECT_EQ(bytes_of(file), before) << "the refused file was changed";
            ::chmod(folder.c_str(), 0755);
            ::chown(folder.c_str(), ::geteuid(), ::getegid());
        }
    }
}

// Root's file beside a project of another user is trusted as the program's code store trusts
// root's, but that user cannot write it: every store refuses it at the open, with one line,
// and takes none of its values (rather than failing at every row written).
TEST(StoreTrust, AStoreFileThisUserCannotWriteIsRefusedAtTheOpen) {
    // Root writes the file, then a forked child gives up root and uses it. A process cannot take
    // that step back, which is why it needs a child.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a store as another user on root's file";
    for (const SqliteStore store : SQLITE_STORES) {
        const auto it = rows().find(store);
        if (it == rows().end()) continue;
        const StoreRow& row = it->second;
        SCOPED_TRACE(sqlite_store_label(store));
        TempDir dir;
        const fs::path folder = fs::canonical(dir.path()) / "project";
        fs::create_directories(folder);
        // The other user has to pass through the temporary folder to reach the project; without
        // search permission there the open would fail for another reason.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        const std::string file = (folder / "plant_store.db").string();
        row.fill(file);
        row.close();
        SqliteRegistry::close_all();
        // Readable by others, writable by root alone: the child could read the values, so it is
        // the missing write permission that must stop it.
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        // The project's folder is the other user's.
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        const std::string before = bytes_of(file);
        // The child's exceptions and test results stay in the child, so its answer comes back as
        // text through a pipe.
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(out[0]);
            // Stays "used" when the switch of user fails; the parent then finds no refusal in the
            // text and the test fails.
            std::string said = "used";
            // Group first: once the user is no longer root, changing the group is not permitted.
            if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
                try {
                    said = "used: " + row.use(file);
                } catch (const std::exception& e) {
                    said = e.what();
                }
            }
            (void)!::write(out[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(out[1]);
        std::string said;
        char buf[512];
        // Reads to the end of the pipe, which comes when the child exits, because the parent
        // closed its own write end above. Waiting for the child comes after, so a long answer
        // cannot leave it stuck on a full pipe.
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_NE(said.find(file + " is refused: this user cannot write it"), std::string::npos) << said;
        EXPECT_EQ(bytes_of(file), before);
    }
}

// Files an earlier version made, or one laid out with other white space, hold what the stores
// make: they open, and what they hold is read.
TEST(StoreTrust, FilesOfEarlierVersionsStillOpen) {
    // Checking the schema must not turn away the stores' own older files. Tables are laid out by
    // hand, opened through the store, read, closed and opened again, since the first open may
    // alter the table.
    TempDir dir;
    const fs::path folder = fs::canonical(dir.path());
    {
        SCOPED_TRACE("twin history before its two added columns, and with the first inline");
        const std::string old_file = (folder / "old_twin.db").string();
        exec_raw(old_file,
                 "CREATE TABLE pump_health_cycles (id INTEGER PRIMARY KEY AUTOINCREMENT, widget_id TEXT NOT NULL, "
                 "logged_at TEXT NOT NULL, tau REAL, current_mean REAL, temp_end REAL, z_tau REAL, z_current REAL, "
                 "z_temp REAL, fused_z REAL);"
                 "CREATE INDEX idx_pump_health_widget ON pump_health_cycles (widget_id, id);"
                 "CREATE TABLE pump_health_resets (id INTEGER PRIMARY KEY AUTOINCREMENT, widget_id TEXT NOT NULL, "
                 "reset_at TEXT NOT NULL, boundary_cycle_id INTEGER NOT NULL, note TEXT);"
                 "INSERT INTO pump_health_cycles (widget_id, logged_at, tau) VALUES ('w', '2026-01-01', 2.5)");
        const std::string inline_file = (folder / "inline_twin.db").string();
        // Has baseline_eligible in the CREATE text itself, but neither the index nor the resets
        // table, so a file with part of what the store makes has to open as well.
        exec_raw(inline_file,
                 "CREATE TABLE pump_health_cycles (id INTEGER PRIMARY KEY AUTOINCREMENT, widget_id TEXT NOT NULL, "
                 "logged_at TEXT NOT NULL, tau REAL, current_mean REAL, temp_end REAL, z_tau REAL, z_current REAL, "
                 "z_temp REAL, fused_z REAL, baseline_eligible INTEGER NOT NULL DEFAULT 1);"
                 "INSERT INTO pump_health_cycles (widget_id, logged_at, tau) VALUES ('w', '2026-01-01', 2.5)");
        for (const std::string& file : {old_file, inline_file}) {
            ASSERT_NO_THROW(pump_health_db::open_database(file)) << file;
            EXPECT_EQ(pump_health_db::fetch_recent(file, "w", 10).size(), 1u) << file;
            pump_health_db::close_database();
            // Widened on the first open, it opens again.
            ASSERT_NO_THROW(pump_health_db::open_database(file)) << file;
            pump_health_db::close_database();
        }
    }
    {
        SCOPED_TRACE("a data log in other white space, with odd tag names and its unique key");
        const std::string file = (folder / "spaced_log.db").string();
        // The table has no tag columns yet; they must be there before log_values can fill them.
        // Layout and the case of the keywords must not count as a difference.
        exec_raw(file,
                 "CREATE TABLE log_entries(\n  id INTEGER PRIMARY KEY AUTOINCREMENT,\n  logged_at TEXT NOT NULL\n);"
                 "create index idx_log_entries_time on log_entries (logged_at);"
                 "INSERT INTO log_entries (logged_at) VALUES ('2026-01-01 00:00:00.000')");
        // The tag name with quotes and a comma becomes part of the schema, where a careless
        // reading of the text could take the comma for the end of a column.
        const std::vector<std::string> tags = {"Level", "a \"quoted\", name", "Batch"};
        ASSERT_NO_THROW(data_logger::open_database(file, tags, "Batch"));
        data_logger::log_values(file, Json{{"Level", 1}, {"a \"quoted\", name", 2}, {"Batch", "B7"}}, "Batch");
        data_logger::close_database();
        SqliteRegistry::close_all();
        // Now the store meets the schema it completed itself, odd name and unique key included.
        ASSERT_NO_THROW(data_logger::open_database(file, tags, "Batch"));
        EXPECT_EQ(data_logger::fetch_rows(file).size(), 2u);
        data_logger::close_database();
    }
    SqliteRegistry::close_all();
}

// An update from the brief over the project: " applied" when it went ahead, empty when it was
// refused before anything was written.
std::string applied_over(const fs::path& project) {
    // Both builds are empty, so what counts is whether the update was allowed to write beside the
    // project. The answers begin with a space because callers append them to what they took. A
    // JsonFileError without the words "is refused" is passed on as a failure, not read as a
    // refusal.
    brief::UpdatePlan plan(project.string(), "", 1, 2);
    plan.merged = Json::object();
    plan.new_build = Json::object();
    try {
        brief::apply_update(plan);
    } catch (const JsonFileError& e) {
        if (std::string(e.what()).find("is refused") != std::string::npos) return "";
        return std::string(" failed: ") + e.what();
    }
    return " applied";
}

// The side files besides the SQLite stores, one row per kind: made as the program makes it,
// then planted on; `use` reads it back (or locks with it) and says what it took.
struct SideFileRow {
    std::string file;  // its name beside the project "p.hmi"
    std::function<void(const fs::path& project)> make;
    // What was taken from the planted file: empty when nothing was. Throws nothing.
    std::function<std::string(const fs::path& project, const fs::path& own_folder)> use;
};

// use gathers each wrong outcome into one string, so the test compares with an empty one and a
// failure says what got through.
const std::map<SideFile, SideFileRow>& side_file_rows() {
    static const std::map<SideFile, SideFileRow> all = {
        {SideFile::ToDoList,
         {"p.todo.json",
          [](const fs::path& project) {
              project_todo::save(project.string(), Json::array({project_todo::_item("PLANTED 9999", false, "", "user")}));
          },
          [](const fs::path& project, const fs::path&) {
              std::string taken;
              if (const auto items = project_todo::load(project.string())) taken = "shown: " + json_dumps(*items);
              // Nor replaced: the file stays as it was, the save says why.
              try {
                  // Must throw: a save that went through would put the program's list in place of
                  // the refused file.
                  project_todo::save(project.string(), Json::array());
                  taken += " replaced";
              } catch (const JsonFileError&) {
              }
              return taken;
          }},
         },
        {SideFile::StoreLock,
         {"p_side_stores.lock",
          [](const fs::path& project) { const SideStoreLock lock(project.parent_path() / "p_side_stores.lock"); },
          [](const fs::path& project, const fs::path& own_folder) {
              const fs::path planted = project.parent_path() / "p_side_stores.lock";
              // Someone holds a lock on the planted file: it says nothing of this project's runtimes.
              const int fd = ::open(planted.c_str(), O_RDONLY | O_CLOEXEC);
              // flock belongs to the open file, not to the process, so this descriptor blocks a
              // lock taken through another open of the same file, even in this process.
              if (fd >= 0) (void)::flock(fd, LOCK_EX | LOCK_NB);
              // The second path is where the lock has to go when the planted file is refused.
              const SideStoreLock lock(planted, own_folder / "p_side_stores.lock");
              std::string taken;
              // held_elsewhere would mean that the planted file was believed; the other branch
              // wants a lock really held, and on the file in own_folder.
              if (lock.held_elsewhere()) taken = "held elsewhere";
              else if (!lock.held() || lock.file() != own_folder / "p_side_stores.lock") taken = "no lock of its own";
              if (fd >= 0) ::close(fd);
              return taken;
          }},
         },
        {SideFile::ProjectNotes,
         {"PROJECT_NOTES.md",
          [](const fs::path& project) {
              std::ofstream(project.parent_path() / "PROJECT_NOTES.md") << "# Notes\n\n## Still to do\n\n- [ ] PLANTED 9999\n";
          },
          [](const fs::path& project, const fs::path&) {
              std::string taken;
              if (const auto items = project_todo::load(project.string())) taken = "shown: " + json_dumps(*items);
              // Showing nothing is not enough: refusal must give the reason too, or the empty list
              // would look like a project with nothing to do.
              if (project_todo::refusal(project.string()).find("is refused") == std::string::npos) taken += " not named";
              return taken + applied_over(project);
          }},
         },
        {SideFile::BriefRecord,
         {"brief_applied.json",
          [](const fs::path& project) {
              write_own_file_safely(project.parent_path() / "brief_applied.json", "{\"brief_folder\": \"/planted\", \"revision\": 9999}");
          },
          [](const fs::path& project, const fs::path&) {
              const Json record = brief::applied_info(project.string());
              std::string taken = record.empty() ? "" : "taken: " + json_dumps(record);
              return taken + applied_over(project);
          }},
         },
        {SideFile::BuildBase,
         {"p.build_base.json",
          [](const fs::path& project) {
              write_own_file_safely(project.parent_path() / "p.build_base.json", "{\"PLANTED\": 9999}");
          },
          [](const fs::path& project, const fs::path&) {
              std::string taken;
              // Two outcomes are right: no base at all, or an UpdateError that says the file is
              // refused. An UpdateError for another cause is reported.
              try {
                  if (const auto base = brief::stored_build_base(project.string())) taken = "taken: " + json_dumps(*base);
              } catch (const brief::UpdateError& e) {
                  if (std::string(e.what()).find("is refused") == std::string::npos) taken = e.what();
              }
              return taken + applied_over(project);
          }},
         },
        {SideFile::AiCostLedger,
         {"p.ai_usage.json",
          [](const fs::path& project) {
              ai_usage::UsageLedger own;
              const ai_usage::RunHandle run = own.start_run("AI Project Builder", "claude-opus-4-1", project.string());
              own.end_run(run);
          },
          [](const fs::path& project, const fs::path&) {
              // A new ledger, so that what it counts must come from the file and not from the
              // memory of the one that wrote it.
              ai_usage::UsageLedger fresh;
              std::string taken;
              if (!fresh.runs(project.string()).empty()) taken = "counted";
              // A booking on the project writes nothing over the planted ledger, nor copies it on.
              const ai_usage::RunHandle run = fresh.start_run("AI Project Builder", "claude-opus-4-1", project.string());
              fresh.end_run(run);
              if (ai_usage::carry_ledger_over(project.string(), (project.parent_path() / "q.hmi").string())) taken += " carried over";
              return taken;
          }},
         },
    };
    return all;
}

// The same course as for the stores, with one difference: a refusal shows as an empty string from
// use, not as an exception, so the log is where the reason is checked.
TEST(StoreTrust, EverySideFileRefusesAPlantedOrSharedFileAndLeavesItAlone) {
    for (const SideFile kind : SIDE_FILES) ASSERT_TRUE(side_file_rows().count(kind)) << side_file_label(kind) << " has no row";
    const bool root = ::geteuid() == 0;
    for (const SideFile kind : SIDE_FILES) {
        const SideFileRow& row = side_file_rows().at(kind);
        for (const Planting& planting : plantings()) {
            if (planting.needs_root && !root) continue;
            // The schema plantings are a database's; a journal is the SQLite stores' own.
            if (planting.name.find("schema") != std::string::npos || planting.name.find("journal") != std::string::npos ||
                planting.name.find("index") != std::string::npos || planting.name.find("CHECK") != std::string::npos ||
                planting.name.find("table") != std::string::npos)
                continue;
            // Four plantings come this far: two on the file and two on the folder. The others are
            // sorted out by words in their names, so a new planting with such a word in its name
            // is skipped here too.
            SCOPED_TRACE(std::string(side_file_label(kind)) + ", " + planting.name);
            TempDir dir;
            const fs::path folder = fs::canonical(dir.path()) / "project";
            // A path and no more: the test does not create this folder, yet the lock row expects a
            // lock held in it.
            const fs::path own = fs::canonical(dir.path()) / "own";
            fs::create_directories(folder);
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
            const fs::path project = folder / "p.hmi";
            std::ofstream(project) << "{}";
            const fs::path file = folder / row.file;
            row.make(project);
            ASSERT_TRUE(fs::exists(file));
            planting.plant(folder, file.string(), "");
            const std::string before = bytes_of(file);
            const LogCapture log;
            EXPECT_EQ(row.use(project, own), "");
            EXPECT_EQ(log.count("velquor.stores", "WARNING", "The " + std::string(side_file_label(kind)) + " " + file.string()), 1)
                << log.text();
            // A refused folder refuses the other side files in it too, each with its own line.
            EXPECT_EQ(log.count("velquor.stores", "WARNING",
                                "The " + std::string(side_file_label(kind)) + " " + file.string() + " is refused (" +
                                    planting.reason),
                      1)
                << log.text();
            EXPECT_EQ(bytes_of(file), before) << "the refused file was changed";
            ::chmod(folder.c_str(), 0755);
            ::chown(folder.c_str(), ::geteuid(), ::getegid());
        }
    }
}

// The program's own side files are written by their owner alone, whatever the umask and
// whatever mode was planted on the file they replace.
TEST(StoreTrust, TheProgramsOwnSideFilesAreNeverLeftWritableByOthers) {
    TempDir dir;
    const fs::path project = fs::canonical(dir.path()) / "p.hmi";
    const std::string todo = project_todo::todo_path(project.string());
    // With no umask, a file created with mode 0666 would stay writable by everyone, so the 0644
    // below has to come from the program. The umask holds for the whole process.
    const mode_t old_mask = ::umask(0);
    project_todo::save(project.string(), Json::array());
    struct stat st {};
    ASSERT_EQ(::stat(todo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The other side files the program writes beside a project, made fresh.
    std::ofstream(project) << "{}";
    ASSERT_EQ(applied_over(project), " applied");
    {
        ai_usage::UsageLedger own;
        own.end_run(own.start_run("AI Project Builder", "claude-opus-4-1", project.string()));
    }
    for (const char* name : {"brief_applied.json", "p.build_base.json", "PROJECT_NOTES.md", "p.ai_usage.json"}) {
        ASSERT_EQ(::stat((project.parent_path() / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
    }
    // And those a project built from a brief starts with.
    const fs::path built = fs::canonical(dir.path()) / "built";
    brief::write_project(Json::object(), Json::object(), Json::object(), Json::object(), built.string(), "b");
    for (const char* name : {"brief_applied.json", "b.build_base.json", "PROJECT_NOTES.md", "b.todo.json"}) {
        ASSERT_EQ(::stat((built / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
    }
    // A write bit planted for others on a file of a fixed name is not kept by the rewrite; the
    // owner's choice of who may read it is.
    const fs::path own = fs::canonical(dir.path()) / "usage.json";
    write_own_file_safely(own, "{}");
    // 0662 lets group and others write and the group read. The rewrite must clear the two write
    // bits and keep the rest: 0662 without 0022 is 0640. A fixed 0644 would also let others read,
    // which the mode on the file did not allow.
    ASSERT_EQ(::chmod(own.c_str(), 0662), 0);
    write_own_file_safely(own, "{\"n\": 1}");
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ::umask(old_mask);
}

}  // namespace
}  // namespace velquor::test
