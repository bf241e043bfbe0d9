#pragma once
// The store-and-forward outbox: a SQLite file that holds the buffered SQL Server writes of a
// project until the server has accepted them, so a flaky link never loses a production record.
// One handle, shared by the GUI thread and every connection worker under the store's own lock.
// The per-connection counts are published as an immutable snapshot, so the scan's Pending
// output never waits on the disk. What the GUI thread runs (opening, add, rejected_count) stops at
// OUTBOX_QUERY_DEADLINE with a SqliteTimeoutError; the workers' deliveries run unbounded.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logic/st/sql_client.h"

namespace velquor {
class SqliteDatabase;
}

namespace velquor::sql {

// The longest one operation of the GUI thread may take; past it SQLite stops the statement.
inline constexpr std::chrono::milliseconds OUTBOX_QUERY_DEADLINE{10000};

// The parameters as the JSON array text the outbox keeps: null, truth values, integers, reals
// and texts as themselves, any other value as its text form; json.dumps' default form.
std::string _encode_params(const std::vector<logic::SqlValue>& params);
// Reads that text back; throws std::runtime_error for text that is no array of scalars.
std::vector<logic::SqlValue> _decode_params(std::string_view text);
// The local wall-clock time as "YYYY-MM-DD HH:MM:SS".
std::string _now();

struct OutboxRow {
    std::int64_t id = 0;
    std::string query;
    std::vector<logic::SqlValue> params;
    // Set when the stored parameters do not read back; `params` is empty then.
    std::optional<std::string> error;
};

class Outbox {
public:
    // Opens or creates the file (and its folder); throws on any failure.
    explicit Outbox(std::string db_path);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    const std::string& path() const { return _path; }

    // Commits one write before returning; the new row's id.
    std::int64_t add(const std::string& conn, const std::string& query, const std::vector<logic::SqlValue>& params);
    // The next waiting rows of one connection in id order, at most `limit`, ids up to `up_to`.
    std::vector<OutboxRow> pending(const std::string& conn, std::optional<std::int64_t> up_to = std::nullopt,
                                   std::int64_t limit = 200);
    bool contains(std::int64_t row_id);
    void delete_row(const std::string& conn, std::int64_t row_id);
    void note_failure(std::int64_t row_id, const std::string& error);
    // Moves a refused row to `rejected` in one transaction.
    void reject(const std::string& conn, std::int64_t row_id, const std::string& error);
    // Moves every waiting row of `from` into this store in id order, in one transaction, and
    // returns how many moved. The ids are this store's own.
    std::int64_t take_over(Outbox& from);

    // From the published counts; no database access, never blocks on the store's lock.
    std::int64_t count(std::string_view conn) const;
    std::int64_t rejected_count(std::optional<std::string_view> conn = std::nullopt);
    std::vector<std::string> connections_with_backlog() const;
    // Closes the handle; never fails. Later database work throws, the counts still answer.
    void close();

private:
    using Counts = std::vector<std::pair<std::string, std::int64_t>>;
    void adjust_count(const std::string& conn, std::int64_t delta);  // _lock held
    SqliteDatabase& db();                                               // _lock held; throws when closed

    const std::string _path;
    std::mutex _lock;
    std::unique_ptr<SqliteDatabase> _db;
    Counts _counts;  // in first-seen order; guarded by _lock
    std::atomic<std::shared_ptr<const Counts>> _published;
};

}  // namespace velquor::sql
