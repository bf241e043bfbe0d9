#include "comms/soft_plc_retention_db.h"

#include <mutex>
#include <stdexcept>

#include "core/tag_value.h"

namespace fs = std::filesystem;

namespace velquor::soft_plc_retention_db {

namespace {

constexpr const char* CREATE_SQL =
    "CREATE TABLE IF NOT EXISTS retentive_values (tag_address TEXT PRIMARY KEY, value TEXT)";
// Everything a retention file holds; a file holding anything else is not opened.
const SqliteSchema& schema() {
    static const SqliteSchema s{{CREATE_SQL}, {}, {}};
    return s;
}
constexpr const char* LOAD_SQL = "SELECT tag_address, value FROM retentive_values";
constexpr const char* SAVE_SQL =
    "INSERT INTO retentive_values (tag_address, value) VALUES (?, ?) "
    "ON CONFLICT(tag_address) DO UPDATE SET value=excluded.value";

// The files this store has opened and prepared, by the registry's key.
struct Opened {
    std::mutex mutex;
    std::map<fs::path, std::shared_ptr<SqliteDatabase>> files;
};

Opened& opened() {
    static Opened o;
    return o;
}

// One load or save, bounded: the GUI thread loads at Run entry and must not wait on a file that
// never answers (a view over an endless query under the table's name).
template <typename F> auto guarded(SqliteDatabase& db, F&& body) {
    return run_with_deadline(db, RETENTION_QUERY_DEADLINE, "retention database", std::forward<F>(body));
}

}  // namespace

std::shared_ptr<SqliteDatabase> open_database(const fs::path& db_path) {
    Opened& o = opened();
    const fs::path key = SqliteRegistry::key(db_path);
    std::lock_guard lock(o.mutex);
    if (const auto it = o.files.find(key); it != o.files.end()) return it->second;
    if (db_path.has_parent_path()) fs::create_directories(db_path.parent_path());
    auto db = SqliteRegistry::open(db_path, {.store = SqliteStore::Retention, .schema = &schema()});
    try {
        db->exec(CREATE_SQL);
    } catch (...) {
        SqliteRegistry::close(db_path);
        throw;
    }
    o.files.emplace(key, db);
    return db;
}

void close_database() {
    Opened& o = opened();
    std::lock_guard lock(o.mutex);
    for (const auto& [key, db] : o.files) SqliteRegistry::close(key);
    o.files.clear();
}

void close_database(const fs::path& db_path) {
    Opened& o = opened();
    const fs::path key = SqliteRegistry::key(db_path);
    std::lock_guard lock(o.mutex);
    if (o.files.erase(key) != 0) SqliteRegistry::close(key);
}

std::map<std::string, std::string> load_values(const fs::path& db_path) {
    const auto db = open_database(db_path);
    return guarded(*db, [&] {
        std::map<std::string, std::string> out;
        SqliteStatement stmt = db->prepare(LOAD_SQL);
        while (stmt.step()) out[stmt.column_text(0)] = stmt.column_text(1);
        return out;
    });
}

void save_values(const fs::path& db_path, const std::vector<std::pair<std::string, Json>>& values) {
    if (values.empty()) return;
    const auto db = open_database(db_path);
    // A text is saved as it is held, not copied first: the texts of every value saved at once
    // would be held once more.
    struct Row {
        const std::string* key;
        const std::string* text;
        std::string own;
    };
    std::vector<Row> batch;
    batch.reserve(values.size());
    for (const auto& [key, value] : values) {
        if (value.is_string()) batch.push_back({&key, &value.get_ref<const std::string&>(), {}});
        else batch.push_back({&key, nullptr, value_to_text(value)});
    }
    guarded(*db, [&] {
        db->transaction([&] {
            SqliteStatement stmt = db->prepare(SAVE_SQL);
            for (const Row& row : batch) {
                stmt.bind(1, *row.key).bind(2, row.text ? *row.text : row.own);
                stmt.run();
                stmt.reset();
            }
        });
    });
}

void save_values(const fs::path& db_path, const Json& values) {
    if (!values.is_object()) throw std::invalid_argument("retentive values must be a map of key to value");
    std::vector<std::pair<std::string, Json>> pairs;
    for (const auto& [key, value] : values.items()) pairs.emplace_back(key, value);
    save_values(db_path, pairs);
}

}  // namespace velquor::soft_plc_retention_db
