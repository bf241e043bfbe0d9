#pragma once
// SQL cell and row access at run time: a PLC trigger's rising edge reads one cell (or a row of
// mapped columns) of a SQL Server table into tags, or writes tags into it, as a background job
// on the SQL client; a collection pass on a 50 ms timer writes the results back and answers the
// PLC through the entry's ACK and Error tags. GUI thread only; the GUI never waits for the
// database.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "logic/st/sql_client.h"

namespace velquor {

struct SqlCellJob {
    std::shared_ptr<logic::SqlFuture> future;
    // The entry as it was when the job started; results read the live entry of the same
    // cell_id when the list still has one.
    Json entry;
    std::string op;  // "read" or "write"
    Json key_value;
    // Cell mode: the column; row mode: the (column, tag) pairs.
    std::variant<std::string, std::vector<std::pair<std::string, std::string>>> column;
};

class SqlCellJobs {
public:
    struct Links {
        // The project's "sql_cell_access" list, a member of the main window's state: it never moves.
        const Json& entries;
        const std::unordered_map<std::string, Json>& values;
        std::function<void(const std::string& name, const Json& value)> write;
        std::function<void(const Json& record, const std::string& key, bool state)> ack;
        std::function<std::string(const std::string& name)> tag_data_type;
        std::function<void(const std::string& text, int ms)> status;
        // Runs `op` at the next turn of the event loop.
        std::function<void(std::function<void()> op)> post;
        std::function<std::shared_ptr<logic::SqlFuture>(const std::string& conn, const std::string& query,
                                                        std::vector<logic::SqlValue> params, bool fetch)>
            submit;
        // The collection timer: started when a job is queued, stopped when none waits.
        std::function<void(bool run)> timer;
    };

    explicit SqlCellJobs(Links links);
    ~SqlCellJobs();

    void check_triggers(const std::string& tag_name, const Json& value);
    void start_cell_op(const Json& entry, const std::string& op);
    void start_row_op(const Json& entry, const std::string& op, const std::string& label, const Json& key_value);
    void fail(const Json& entry, const std::string& label, const std::string& message);
    // One collection pass.
    void poll();
    Json null_for_tag(const std::string& tag) const;

    // Project load, new, Run entry and an edit of the entries.
    void reset_trigger_state() { _prev.clear(); }
    // The project is being replaced: pending jobs are dropped (one log line) and never write
    // into the next project's tags; deferred starts already posted are dropped too.
    void detach_jobs();

    const std::vector<SqlCellJob>& jobs() const { return _jobs; }
    // (cell_id text, trigger key) to the last trigger state seen.
    std::map<std::pair<std::string, std::string>, bool> _prev;

private:
    void _queue(SqlCellJob job);
    const Json& _live_entry(const Json& started) const;
    void _finish(const SqlCellJob& job);

    Links _l;
    std::vector<SqlCellJob> _jobs;
    // Starts posted before a detach find a different epoch and do nothing.
    std::shared_ptr<int> _epoch;
};

}  // namespace velquor
