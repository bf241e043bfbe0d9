/*
 * Turns changes of trigger tags into background SQL jobs and their results back into tag values.
 * check_triggers finds the edges and posts a start; start_cell_op or, for a row entry,
 * start_row_op gathers key and values from the tag cache, builds the statement, submits it and
 * queues the job. poll later hands each finished job to _finish, which writes the tags and then
 * answers through the Error and ACK tags. Refusals before the submit and failed results both end
 * in fail, which raises the Error tag and leaves the ACK tag alone. The stored trigger states link
 * the two ends: _finish looks there before it raises an ACK.
 */
#include "session/data/sql_cell_jobs.h"

#include "core/error_log.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "session/data/data_services.h"
#include "session/data/trigger_state.h"
#include "session/sql/sql_cell_access.h"
#include "session/sql/sql_client.h"

namespace velquor {

namespace {

// The explicit length keeps the single NUL; a view made from the literal alone would end at its
// first character and be empty.
constexpr std::string_view NUL{"\0", 1};
const char* const ELLIPSIS = "\xE2\x80\xA6";

std::string sql_quoted(const std::string& s) { return "\"" + s + "\""; }
std::string label_of(const std::string& op) { return op == "read" ? "Read" : "Write"; }
std::string trimmed(const std::string& s) { return std::string(py_strip(s)); }
// A Row ID or column text: white space off both ends, then NUL characters.
std::string key_text(std::string_view s) { return std::string(py_strip(py_strip(s), NUL)); }

// nullptr means the tag has no cached value at all, which callers report differently from a value
// that is null or empty. The pointer leads into the map, so use it before anything can change the
// cache.
const Json* cell_cached(const std::unordered_map<std::string, Json>& values, const std::string& name) {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

const char* trigger_key(const std::string& op) { return op == "read" ? "read_trigger_tag" : "write_trigger_tag"; }
const char* ack_key(const std::string& op) { return op == "read" ? "read_ack_tag" : "write_ack_tag"; }

}  // namespace

SqlCellJobs::SqlCellJobs(Links links) : _l(std::move(links)), _epoch(std::make_shared<int>(0)) {}
SqlCellJobs::~SqlCellJobs() = default;

// States are kept per entry and operation, so one tag may drive several entries. With a stored
// state of off, "TRUE" starts the operation, a second "TRUE" does nothing, and "0" then drops the
// ACK. Entries that are not enabled are skipped before the step, so their stored state does not
// follow the tag. A tag named for both triggers of an entry posts the read first.
void SqlCellJobs::check_triggers(const std::string& tag_name, const Json& value) {
    if (tag_name.empty() || !_l.entries.is_array() || _l.entries.empty()) return;
    const bool on = trigger_state(value);
    for (const Json& entry : _l.entries) {
        if (!entry.is_object() || entry.value("enabled", Json()) != Json(true)) continue;
        for (const std::string op : {"read", "write"}) {
            if (record_text(entry, trigger_key(op)) != tag_name) continue;
            const TriggerEdge edge = step_trigger(_prev, std::pair(record_id(entry, "cell_id"), std::string(trigger_key(op))), on);
            if (edge.fell) _l.ack(entry, ack_key(op), false);
            if (edge.rose) {
                // Never inside the check: a collection pass may be running under it.
                _l.post([weak = std::weak_ptr<int>(_epoch), this, entry, op] {
                    // The lambda holds its own copy of the entry, since the list may change before
                    // it runs. The weak pointer also expires when this object is destroyed, so it
                    // must be checked before any member is touched.
                    if (weak.lock()) start_cell_op(entry, op);
                });
            }
        }
    }
}

// Each check that fails reports through fail and returns before anything is submitted. A row entry
// needs only the Row ID Tag here, as its value tags come from its column mappings.
void SqlCellJobs::start_cell_op(const Json& entry, const std::string& op) {
    const std::string label = label_of(op);
    const bool row_mode = sql_cell_access::is_row_mode(entry);
    const std::string id_tag = trimmed(record_text(entry, "row_id_tag"));
    const std::string value_tag = trimmed(record_text(entry, "value_tag"));
    if (id_tag.empty() || (!row_mode && value_tag.empty()))
        return fail(entry, label, "needs a Row ID Tag and a Value Tag");
    const Json* raw_key = cell_cached(_l.values, id_tag);
    Json key = raw_key ? *raw_key : Json();
    // Only text is trimmed: " 42" followed by two NULs becomes "42", while a numeric key goes on
    // with its own type.
    if (key.is_string()) key = key_text(key.get_ref<const std::string&>());
    if (!raw_key || (key.is_string() && key.get_ref<const std::string&>().empty()))
        return fail(entry, label, sql_quoted(id_tag) + " has no Row ID value");
    if (row_mode) return start_row_op(entry, op, label, key);

    std::string column = record_text(entry, "column");
    // A Column Tag replaces the entry's fixed column completely: when it has no value or an empty
    // one, the column becomes empty and does not fall back to the fixed name.
    if (const std::string column_tag = trimmed(record_text(entry, "column_tag")); !column_tag.empty()) {
        const Json* v = cell_cached(_l.values, column_tag);
        column = v && is_truthy(*v) ? key_text(value_to_text(*v)) : std::string();
    }
    // No tag writer may re-key rows: the key column is never written through a cell.
    if (op != "read" && !trimmed(column).empty() &&
        py_lower(trimmed(column)) == py_lower(trimmed(record_text(entry, "key_column"))))
        return fail(entry, label, sql_quoted(trimmed(column)) + " is the Key Column and is read-only");

    sql_cell_access::SqlStatement stmt;
    try {
        if (op == "read") {
            stmt = sql_cell_access::build_read(entry, key, column);
        } else {
            // The value is taken when the start runs, which for a triggered write is a later turn
            // of the event loop than the edge.
            const Json* v = cell_cached(_l.values, value_tag);
            if (!v) return fail(entry, label, sql_quoted(value_tag) + " has no value yet");
            stmt = sql_cell_access::build_write(entry, key, column, *v);
        }
    } catch (const sql_cell_access::SqlCellAccessError&) {
        return fail(entry, label, "Table, Key Column and Column (or Column Tag value) must all be set");
    }
    // The job keeps the key and column the statement was built with, because their tags may have
    // changed by the time the result arrives.
    _queue(SqlCellJob{_l.submit(record_text(entry, "connection"), stmt.text, std::move(stmt.params), op == "read"),
                      entry, op, key, column});
}

void SqlCellJobs::start_row_op(const Json& entry, const std::string& op, const std::string& label, const Json& key) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string text;
    std::vector<logic::SqlValue> params;
    try {
        if (op == "read") {
            auto read = sql_cell_access::build_row_read(entry, key);
            text = std::move(read.text);
            params = std::move(read.params);
            // _finish pairs these columns with the returned row by index, so they must stay in the
            // order the builder gave.
            pairs = std::move(read.columns);
        } else {
            pairs = sql_cell_access::row_mappings(entry, "write");
            std::vector<std::string> missing;
            std::vector<std::pair<std::string, Json>> values;
            for (const auto& [column, tag] : pairs) {
                const Json* v = cell_cached(_l.values, tag);
                // A row is written whole or not at all: one tag without a value refuses the write.
                // With seven such tags the message names five and ends in an ellipsis.
                if (!v) missing.push_back(tag);
                else values.emplace_back(column, *v);
            }
            if (!missing.empty()) {
                std::string names;
                for (std::size_t i = 0; i < missing.size() && i < 5; ++i) names += (i ? ", " : "") + missing[i];
                if (missing.size() > 5) names += std::string(" ") + ELLIPSIS;
                return fail(entry, label, "no value yet for " + names);
            }
            auto write = sql_cell_access::build_row_write(entry, key, values);
            text = std::move(write.text);
            params = std::move(write.params);
        }
    } catch (const sql_cell_access::SqlCellAccessError& e) {
        return fail(entry, label, std::string("Table and Key Column must be set (") + e.what() + ")");
    }
    _queue(SqlCellJob{_l.submit(record_text(entry, "connection"), text, std::move(params), op == "read"), entry, op,
                      key, std::move(pairs)});
}

void SqlCellJobs::_queue(SqlCellJob job) {
    _jobs.push_back(std::move(job));
    _l.timer(true);
}

void SqlCellJobs::fail(const Json& entry, const std::string& label, const std::string& message) {
    const std::string name = record_text(entry, "name");
    get_logger("sql").error("SQL Cell Access {}: {}: {}", sql_quoted(name), label, message);
    _l.status("SQL " + label + " " + sql_quoted(name) + ": " + message, 6000);
    _l.ack(entry, "error_tag", true);
}

// Stands in for a database NULL: 0 for the listed types, BOOL included, and empty text for any
// other or unknown type. The type name is matched whole, whatever its case, so "dint" gives 0.
Json SqlCellJobs::null_for_tag(const std::string& tag) const {
    static const char* const numeric[] = {"BOOL", "INT", "DINT", "SINT", "LINT", "TIME", "REAL", "LREAL"};
    const std::string type = py_upper(_l.tag_data_type(tag));
    for (const char* t : numeric)
        if (type == t) return 0;
    return "";
}

// The result refers into the entry list or to the job's own copy, so it is good only while neither
// changes.
const Json& SqlCellJobs::_live_entry(const Json& started) const {
    const Json& id = started.value("cell_id", Json());
    if (_l.entries.is_array())
        for (const Json& e : _l.entries)
            if (e.is_object() && e.value("cell_id", Json()) == id) return e;
    return started;
}

void SqlCellJobs::_finish(const SqlCellJob& job) {
    // Edits made while the query ran count for the Value, Error and ACK tags, but the key, the
    // column and the row's column-tag pairs stay those of the start.
    const Json& entry = _live_entry(job.entry);
    const std::string label = label_of(job.op);
    const logic::SqlFuture& f = *job.future;
    if (f.outcome() == logic::SqlFuture::Outcome::Cancelled) return fail(entry, label, "CancelledError");
    if (f.outcome() == logic::SqlFuture::Outcome::Failure) return fail(entry, label, sql::error_text(f.failure()));
    const logic::SqlResult& result = f.result();
    const std::string key = message_text(job.key_value);
    const auto no_row = [&] {
        fail(entry, label, "no row with " + record_text(entry, "key_column") + " = " + sql_quoted(key));
    };
    const auto* pairs = std::get_if<std::vector<std::pair<std::string, std::string>>>(&job.column);
    std::string message;
    if (job.op == "read" && pairs) {
        auto [found, values] = sql_cell_access::read_row(result);
        if (!found) return no_row();
        for (std::size_t i = 0; i < pairs->size(); ++i) {
            const std::string& tag = (*pairs)[i].second;
            // A row shorter than the mapping is treated like NULLs: with three pairs and two
            // values, the third tag gets its type's 0 or empty text.
            const Json v = i < values.size() && !values[i].is_null() ? values[i] : null_for_tag(tag);
            _l.write(tag, v);
        }
        message = "SQL Read: row " + key + " (" + std::to_string(pairs->size()) + " columns)";
    } else if (job.op == "read") {
        auto [found, value] = sql_cell_access::read_value(result);
        if (!found) return no_row();
        const std::string tag = trimmed(record_text(entry, "value_tag"));
        if (value.is_null()) value = null_for_tag(tag);
        _l.write(tag, value);
        message = "SQL Read: " + std::get<std::string>(job.column) + " @ " + key + " = " + sql_quoted(message_text(value));
    } else {
        if (!sql_cell_access::write_succeeded(entry, result)) return no_row();
        message = "SQL Write: " +
                  (pairs ? "row (" + std::to_string(pairs->size()) + " columns)" : std::get<std::string>(job.column)) +
                  " @ " + key + " saved";
    }
    // The tags are written before this point, so the PLC finds the data in place when the ACK
    // rises.
    _l.ack(entry, "error_tag", false);
    const auto it = _prev.find({record_id(entry, "cell_id"), trigger_key(job.op)});
    // The ACK rises only while the trigger is still on. Had the PLC dropped it during the query,
    // the falling edge would already have passed, and an ACK raised now would have no edge left to
    // clear it.
    if (it != _prev.end() && it->second) _l.ack(entry, ack_key(job.op), true);
    _l.status(message, 2000);
}

void SqlCellJobs::poll() {
    // The list is emptied first because _finish writes tags, and jobs queued meanwhile must not
    // disturb this loop. If A is still running and finishing B leads to C being queued, the list
    // ends as A, C.
    std::vector<SqlCellJob> jobs = std::move(_jobs);
    _jobs.clear();
    std::vector<SqlCellJob> pending;
    for (SqlCellJob& job : jobs) {
        if (!job.future || !job.future->done()) {
            pending.push_back(std::move(job));
            continue;
        }
        // A job is handled once: one whose result cannot be applied is reported and dropped.
        try {
            _finish(job);
        } catch (const std::exception& e) {
            get_logger("sql").error("SQL Cell Access {}: result not applied: {}", sql_quoted(record_text(job.entry, "name")),
                                    e.what());
        }
    }
    for (SqlCellJob& job : _jobs) pending.push_back(std::move(job));
    _jobs = std::move(pending);
    if (_jobs.empty()) _l.timer(false);
}

void SqlCellJobs::detach_jobs() {
    // Only the identity of the new object matters, never the number in it: replacing the old one
    // makes the weak pointers of posted starts expire. Stored trigger states are not touched here;
    // reset_trigger_state clears them.
    _epoch = std::make_shared<int>(0);
    if (!_jobs.empty())
        get_logger("sql").info("SQL Cell Access: {} pending job(s) of the previous project dropped", _jobs.size());
    _jobs.clear();
    _l.timer(false);
}

}  // namespace velquor
