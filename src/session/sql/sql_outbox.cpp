/*
 * Keeps buffered SQL writes in a SQLite file, one row per write, until the write is delivered,
 * refused or moved to another store. A write enters through add, is read back by pending in id
 * order, and leaves through delete_row, reject or take_over; note_failure records a failed attempt
 * and leaves the row waiting. Database work shares one handle under _lock and fetches it through
 * db(), which throws after close. Changes to the number of waiting rows go through adjust_count,
 * which publishes a fresh snapshot that count reads without the lock.
 */
#include "session/sql/sql_outbox.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "core/datetime_value.h"
#include "core/json_codec.h"
#include "core/sqlite_db.h"
#include "logic/st/stdlib_sql.h"

namespace velquor::sql {

using logic::SqlValue;

namespace {

constexpr std::size_t LAST_ERROR_CHARS = 500;
constexpr std::size_t REJECT_ERROR_CHARS = 1000;

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
    // Counts only bytes that start a character: UTF-8 continuation bytes have the form 10xxxxxx,
    // so the mask leaves 0x80 for them. The cut falls on the first byte of character n+1, so no
    // character is split. With n = 1, "aé" (61 C3 A9) stops at index 1 and gives "a"; text of n
    // characters or fewer comes back whole.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

constexpr const char* STORE_KIND = "SQL outbox";

}  // namespace

std::string _encode_params(const std::vector<SqlValue>& params) {
    Json list = Json::array();
    for (const SqlValue& v : params) {
        // The case numbers follow the order of the alternatives in SqlValue. Reordering them there
        // without changing this switch makes std::get throw or sends a value down the wrong
        // branch.
        switch (v.index()) {
        case 0: list.push_back(nullptr); break;
        case 1: list.push_back(std::get<bool>(v)); break;
        case 2: list.push_back(std::get<std::int64_t>(v)); break;
        case 3: list.push_back(std::get<double>(v)); break;
        case 4: list.push_back(std::get<std::string>(v)); break;
        // The original type is not stored, so _decode_params returns such a value as a plain
        // string.
        default: list.push_back(logic::_sql_text(v)); break;
        }
    }
    return json_dumps(list);
}

std::vector<SqlValue> _decode_params(std::string_view text) {
    const Json list = json_loads(text);
    if (!list.is_array()) throw std::runtime_error("stored parameters are not a list");
    std::vector<SqlValue> out;
    out.reserve(list.size());
    for (const Json& v : list) {
        if (v.is_null()) out.emplace_back(std::monostate{});
        else if (v.is_boolean()) out.emplace_back(v.get<bool>());
        else if (v.is_number_integer() && !v.is_number_unsigned()) out.emplace_back(v.get<std::int64_t>());
        else if (v.is_number_unsigned()) {
            // An integer may parse as unsigned, but SqlValue holds only signed 64-bit ones.
            // 9223372036854775807 still converts; 9223372036854775808 throws instead of wrapping
            // to a negative number.
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) throw std::runtime_error("stored parameter out of range");
            out.emplace_back(static_cast<std::int64_t>(u));
        } else if (v.is_number_float()) out.emplace_back(v.get<double>());
        else if (v.is_string()) out.emplace_back(v.get<std::string>());
        else throw std::runtime_error("stored parameter is not a single value");
    }
    return out;
}

std::string _now() { return datetime_value::local_stamp_now(); }

namespace {
// Everything the outbox file holds; a file holding anything else is not opened.
const SqliteSchema& outbox_schema() {
    // AUTOINCREMENT keeps SQLite from giving a deleted row's id to a later write, so an id held by
    // a queued delivery cannot come to mean another row. The table of refused rows has a plain key
    // because reject copies the outbox id into it. The index on (conn, id) matches the filter and
    // order that pending uses.
    static const SqliteSchema s{
        {"CREATE TABLE IF NOT EXISTS outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, conn TEXT NOT NULL, "
         "query TEXT NOT NULL, params TEXT NOT NULL, created TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, "
         "last_error TEXT NOT NULL DEFAULT '')",
         "CREATE INDEX IF NOT EXISTS outbox_conn ON outbox (conn, id)",
         "CREATE TABLE IF NOT EXISTS rejected (id INTEGER PRIMARY KEY, conn TEXT NOT NULL, query TEXT NOT NULL, "
         "params TEXT NOT NULL, created TEXT NOT NULL, rejected_at TEXT NOT NULL, error TEXT NOT NULL)"},
        {},
        {}};
    return s;
}
}  // namespace

Outbox::Outbox(std::string db_path) : _path(std::move(db_path)) {
    const std::filesystem::path p(_path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    _db = std::make_unique<SqliteDatabase>(p, SqliteOptions{.store = SqliteStore::SqlOutbox, .schema = &outbox_schema()});
    _db->exec("PRAGMA journal_mode=WAL");
    // In WAL mode NORMAL syncs the log at checkpoints rather than at each commit, which shortens
    // the commit in add.
    _db->exec("PRAGMA synchronous=NORMAL");
    outbox_schema().create_missing(*_db);
    // The first read of a file that may be another program's: bounded, as the GUI thread waits.
    run_with_deadline(*_db, OUTBOX_QUERY_DEADLINE, STORE_KIND, [&] {
        auto st = _db->prepare("SELECT conn, COUNT(*) FROM outbox GROUP BY conn");
        while (st.step()) _counts.emplace_back(st.column_text(0), st.column_int(1));
    });
    // count dereferences the snapshot without a null check, so one has to be published before the
    // constructor returns, even for an empty outbox.
    _published.store(std::make_shared<const Counts>(_counts));
}

Outbox::~Outbox() { close(); }

SqliteDatabase& Outbox::db() {
    if (!_db) throw std::runtime_error("the SQL outbox " + _path + " is closed");
    return *_db;
}

// Adds delta to one connection's count, creating the entry at 0 for a new name, and replaces the
// published snapshot with a copy. Readers holding the previous snapshot are unaffected by the
// change. An entry that falls to 0 stays in the list, and the result is clamped, so 0 with delta
// -1 remains 0.
void Outbox::adjust_count(const std::string& conn, std::int64_t delta) {
    auto it = _counts.begin();
    while (it != _counts.end() && it->first != conn) ++it;
    if (it == _counts.end()) {
        _counts.emplace_back(conn, 0);
        it = std::prev(_counts.end());
    }
    it->second = std::max<std::int64_t>(0, it->second + delta);
    _published.store(std::make_shared<const Counts>(_counts));
}

// Encoding and the timestamp are done before taking the lock, which keeps the locked section to
// the insert and the count. The id is read under the same lock, so another add on this handle
// cannot slip in between and change it. If the insert throws, the count stays as it was.
std::int64_t Outbox::add(const std::string& conn, const std::string& query, const std::vector<SqlValue>& params) {
    const std::string encoded = _encode_params(params);
    const std::string created = _now();
    std::lock_guard lock(_lock);
    SqliteDatabase& d = db();
    // Called by the logic scan on the GUI thread.
    const std::int64_t id = run_with_deadline(d, OUTBOX_QUERY_DEADLINE, STORE_KIND, [&] {
        auto& st = d.prepare_cached("INSERT INTO outbox (conn, query, params, created) VALUES (?, ?, ?, ?)");
        st.bind(1, conn).bind(2, query).bind(3, encoded).bind(4, created);
        st.run();
        return d.last_insert_rowid();
    });
    adjust_count(conn, 1);
    return id;
}

// Copies the raw rows under the lock and decodes them after releasing it, so parsing does not hold
// up other threads. A row whose parameters fail to decode is still returned in its place, with
// error set, so the caller can deal with it without losing the order or the rest of the batch.
std::vector<OutboxRow> Outbox::pending(const std::string& conn, std::optional<std::int64_t> up_to, std::int64_t limit) {
    std::vector<std::pair<OutboxRow, std::string>> raw;
    {
        std::lock_guard lock(_lock);
        auto& st = db().prepare_cached(up_to ? "SELECT id, query, params FROM outbox WHERE conn = ? AND id <= ? ORDER BY id LIMIT ?"
                                             : "SELECT id, query, params FROM outbox WHERE conn = ? ORDER BY id LIMIT ?");
        const SqliteResetOnExit done(st);
        // The limit's position depends on the statement chosen: it is parameter 3 when up_to is
        // given and 2 otherwise.
        int i = 1;
        st.bind(i++, conn);
        if (up_to) st.bind(i++, *up_to);
        st.bind(i, limit);
        while (st.step()) {
            OutboxRow row;
            row.id = st.column_int(0);
            row.query = st.column_text(1);
            raw.emplace_back(std::move(row), st.column_text(2));
        }
    }
    std::vector<OutboxRow> out;
    out.reserve(raw.size());
    for (auto& [row, text] : raw) {
        try {
            row.params = _decode_params(text);
        } catch (const std::exception& e) {
            row.error = std::string("bad stored parameters of buffered write #") + std::to_string(row.id) + ": " +
                        e.what();
        }
        out.push_back(std::move(row));
    }
    return out;
}

bool Outbox::contains(std::int64_t row_id) {
    std::lock_guard lock(_lock);
    auto& st = db().prepare_cached("SELECT 1 FROM outbox WHERE id = ?");
    // The query stops at its first row without being stepped to the end, so the cached statement
    // has to be reset on return to end its read.
    const SqliteResetOnExit done(st);
    st.bind(1, row_id);
    return st.step();
}

// The caller must pass the connection the row belongs to: the delete goes by id alone, while conn
// decides which count drops.
void Outbox::delete_row(const std::string& conn, std::int64_t row_id) {
    std::lock_guard lock(_lock);
    SqliteDatabase& d = db();
    auto& st = d.prepare_cached("DELETE FROM outbox WHERE id = ?");
    st.bind(1, row_id);
    st.run();
    // Deleting an id that is already gone changes no row and must not lower the count.
    if (d.changes() > 0) adjust_count(conn, -1);
}

void Outbox::note_failure(std::int64_t row_id, const std::string& error) {
    std::lock_guard lock(_lock);
    auto& st = db().prepare_cached("UPDATE outbox SET attempts = attempts + 1, last_error = ? WHERE id = ?");
    const SqliteResetOnExit done(st);
    st.bind(1, first_chars(error, LAST_ERROR_CHARS)).bind(2, row_id);
    st.run();
}

// Copy and delete share one transaction, so the row ends up in exactly one of the two tables. For
// an unknown id the SELECT yields nothing, the delete changes nothing and the count stays. As in
// delete_row, conn must be the row's own connection.
void Outbox::reject(const std::string& conn, std::int64_t row_id, const std::string& error) {
    std::lock_guard lock(_lock);
    SqliteDatabase& d = db();
    int deleted = 0;
    d.transaction([&] {
        auto copy = d.prepare(
            "INSERT OR REPLACE INTO rejected (id, conn, query, params, created, rejected_at, error) "
            "SELECT id, conn, query, params, created, ?, ? FROM outbox WHERE id = ?");
        copy.bind(1, _now()).bind(2, first_chars(error, REJECT_ERROR_CHARS)).bind(3, row_id);
        copy.run();
        auto del = d.prepare("DELETE FROM outbox WHERE id = ?");
        del.bind(1, row_id);
        del.run();
        deleted = d.changes();
    });
    // Runs after the transaction has returned, so a rollback leaves the count alone.
    if (deleted > 0) adjust_count(conn, -1);
}

std::int64_t Outbox::take_over(Outbox& from) {
    // Without this check the same mutex would be locked twice below.
    if (&from == this) return 0;
    // Not bounded by the deadline: a long backlog may take a while to move, and stopping between
    // the two transactions would leave the rows in both files. Both stores answered their
    // bounded first read over this table when they were opened.
    // Both locks in address order, so two stores taking over from each other cannot deadlock.
    std::scoped_lock locks(_lock, from._lock);
    SqliteDatabase& src = from.db();
    SqliteDatabase& dst = db();
    std::vector<std::array<std::string, 3>> rows;  // conn, query, params; created kept below
    std::vector<std::string> created;
    std::vector<std::int64_t> ids;
    {
        auto st = src.prepare("SELECT id, conn, query, params, created FROM outbox ORDER BY id");
        while (st.step()) {
            ids.push_back(st.column_int(0));
            rows.push_back({st.column_text(1), st.column_text(2), st.column_text(3)});
            created.push_back(st.column_text(4));
        }
    }
    if (rows.empty()) return 0;
    // Inserting in the old id order keeps the delivery order, since each new id is higher than the
    // last. If this store's highest id so far was 12, old rows 3 and 7 become 13 and 14, behind
    // what already waits here.
    dst.transaction([&] {
        auto ins = dst.prepare("INSERT INTO outbox (conn, query, params, created) VALUES (?, ?, ?, ?)");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ins.reset();
            ins.bind(1, rows[i][0]).bind(2, rows[i][1]).bind(3, rows[i][2]).bind(4, created[i]);
            ins.run();
        }
    });
    // The rows are safe in this store now; dropping them from the old one keeps a later reopen
    // of the old file from sending them twice.
    src.transaction([&] {
        auto del = src.prepare("DELETE FROM outbox WHERE id = ?");
        for (const std::int64_t id : ids) {
            del.reset();
            del.bind(1, id);
            del.run();
        }
    });
    // One step per moved row: three rows of a connection raise its count here by 3 and lower it in
    // the old store by 3.
    for (const auto& r : rows) {
        adjust_count(r[0], 1);
        from.adjust_count(r[0], -1);
    }
    return static_cast<std::int64_t>(rows.size());
}

// Holding the snapshot pointer for the whole loop keeps the list alive if adjust_count publishes a
// newer one meanwhile. An unknown name gives 0.
std::int64_t Outbox::count(std::string_view conn) const {
    const auto snap = _published.load();
    for (const auto& [name, n] : *snap)
        if (name == conn) return n;
    return 0;
}

// Unlike count, this queries the file and can wait for the lock while another thread uses the
// store.
std::int64_t Outbox::rejected_count(std::optional<std::string_view> conn) {
    std::lock_guard lock(_lock);
    SqliteDatabase& d = db();
    return run_with_deadline(d, OUTBOX_QUERY_DEADLINE, STORE_KIND, [&] {
        auto st = d.prepare(conn ? "SELECT COUNT(*) FROM rejected WHERE conn = ?" : "SELECT COUNT(*) FROM rejected");
        if (conn) st.bind(1, *conn);
        // COUNT(*) yields one row even for an empty table, so the result of the step needs no
        // check.
        st.step();
        return st.column_int(0);
    });
}

std::vector<std::string> Outbox::connections_with_backlog() const {
    std::vector<std::string> out;
    for (const auto& [name, n] : *_published.load())
        if (n > 0) out.push_back(name);
    return out;
}

// Taking the lock lets an operation in progress finish before the handle goes. A repeated call,
// such as the destructor's after an explicit close, finds nothing left to release.
void Outbox::close() {
    std::lock_guard lock(_lock);
    try {
        _db.reset();
    } catch (...) {
    }
}

}  // namespace velquor::sql
