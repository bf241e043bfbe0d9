#pragma once
// The SQL client service: the project's named SQL Server connections, one worker thread and one
// persistent login per name, statements queued and answered through futures. Callers (the GUI
// thread, the ST SQL blocks, the dialogs) never wait on the network.
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "logic/st/sql_client.h"
#include "session/sql/sql_outbox.h"

namespace velquor::sql {

class TdsConnection;
struct TdsLogin;

using logic::SqlError;
using logic::SqlFuture;
using logic::SqlResult;
using logic::SqlValue;

// The most rows one fetching statement returns; the rest are dropped without notice.
inline constexpr std::size_t MAX_ROWS = 10000;

// The ST form of a statement for a client taking "%s" markers: each `?` outside quotes and
// brackets becomes "%s", every "%" is doubled; with the number of markers.
std::pair<std::string, std::size_t> to_pyformat(std::string_view query);

// The text to show for a failure: the first non-empty message along its nested chain, else the
// outermost error's type name.
std::string error_text(std::exception_ptr failure);
// Whether a failure means the server cannot be reached or is not available right now.
bool is_transient(std::exception_ptr failure);

// One named connection: a FIFO thread "sql-<name>" and one login, dropped on any failure and
// made again by the next statement. With an outbox it also delivers that connection's buffered
// writes, strictly in id order, and retries them after an outage from its own loop.
class ConnWorker {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Throws SqlError (not transient) when the record's retry_s is not a number. `clock` is the
    // monotonic clock of the offline window (steady_clock when empty).
    ConnWorker(std::string name, Json cfg, std::shared_ptr<Outbox> outbox = nullptr, Clock clock = {});
    ~ConnWorker();
    ConnWorker(const ConnWorker&) = delete;
    ConnWorker& operator=(const ConnWorker&) = delete;

    std::shared_ptr<SqlFuture> submit(std::string query, std::vector<SqlValue> params, bool fetch);
    // Delivers the outbox row `row_id` after every older row of this connection. The future
    // gives the server's result, the buffered result while the row waits, or the refusal.
    std::shared_ptr<SqlFuture> submit_buffered(std::int64_t row_id);
    // Queues a delivery of the whole backlog; nothing once the worker is closed.
    void kick();
    // Accepts no more work, cancels what waits in the queue and wakes a statement in progress.
    // Callable from any thread, the worker's own included; never waits for the thread.
    void shutdown();
    // Waits for the thread to end; only after shutdown(), never on the worker's own thread.
    void join();
    bool finished() const;

    const std::string& name() const { return _name; }
    double retry_s() const { return _retry_s; }
    // The db-lib login the record asks for; throws SqlError for a value that does not convert.
    TdsLogin login_args() const;

private:
    enum class Kind { Statement, Deliver, Flush };
    struct Task {
        Kind kind = Kind::Statement;
        std::string query;
        std::vector<SqlValue> params;
        bool fetch = false;
        std::int64_t row_id = 0;
        std::shared_ptr<SqlFuture> future;
    };
    using Outcome = std::variant<SqlResult, std::exception_ptr>;
    using TimePoint = std::chrono::steady_clock::time_point;

    std::shared_ptr<SqlFuture> enqueue(Task task);
    bool closed();
    void loop();
    SqlResult run(const std::string& query, const std::vector<SqlValue>& params, bool fetch);
    SqlResult deliver(std::int64_t row_id);
    void flush(std::optional<std::int64_t> up_to);
    void keep(std::int64_t row_id, Outcome outcome);
    void go_offline(const SqlError& error);
    void close_conn();

    const std::string _name;
    const Json _cfg;
    const std::shared_ptr<Outbox> _outbox;
    const Clock _clock;
    double _retry_s = 10.0;

    std::mutex _queue_mutex;
    std::condition_variable _wake;
    std::deque<Task> _queue;
    std::multiset<std::int64_t> _awaited;  // rows whose delivery is queued; their outcomes are kept
    bool _closed = false;
    bool _started = false;
    std::atomic<bool> _finished{false};
    std::thread _thread;

    // Worker thread only.
    std::list<std::pair<std::int64_t, Outcome>> _results;  // oldest first
    std::map<std::int64_t, std::list<std::pair<std::int64_t, Outcome>>::iterator> _result_index;
    std::optional<TimePoint> _offline_until;
    std::optional<TimePoint> _retry_at;
    double _login_backoff_s = 0;  // the grown wait after refused logins; 0 while logins succeed

    // Guards the connection's lifetime against shutdown() waking it from another thread; only
    // the worker thread opens and closes it.
    mutable std::mutex _conn_mutex;
    std::unique_ptr<TdsConnection> _conn;
};

// The most outcomes of delivered buffered writes a worker keeps for deliveries still to answer.
inline constexpr std::size_t MAX_KEPT_RESULTS = 1000;
// The longest wait between retries after refused logins.
inline constexpr double MAX_LOGIN_BACKOFF_S = 300.0;

// The service the studio installs with logic::set_sql_client.
class SqlClientService : public logic::SqlClient {
public:
    SqlClientService();
    ~SqlClientService() override;

    // Replaces the connection map (non-object entries dropped) and closes the workers whose
    // record changed or went. `outbox_path`: none keeps the current outbox, "" closes it, another
    // path opens that file (only when a connection buffers or the file exists) and moves the
    // writes still waiting in the old one into it.
    void configure(const Json& connections, std::optional<std::string> outbox_path = std::nullopt);
    std::shared_ptr<SqlFuture> submit(std::string_view conn_name, std::string_view query, std::vector<SqlValue> params,
                                      bool fetch, bool buffer = false) override;
    // One statement on a throwaway worker "Connection test" built from an unsaved record.
    std::shared_ptr<SqlFuture> probe(const Json& cfg, std::string_view query, std::vector<SqlValue> params = {},
                                     bool fetch = true);
    // Stops every worker; closed workers are joined (a statement in progress is woken first).
    void shutdown();

    std::int64_t pending_count(std::string_view conn_name) override;
    std::int64_t rejected_count(std::optional<std::string_view> conn_name = std::nullopt);
    std::vector<std::string> connection_names() const;

private:
    using ConfigMap = std::map<std::string, Json>;
    std::shared_ptr<ConnWorker> get_worker(const std::string& name, const Json& cfg);  // _lock held
    void reap(std::shared_ptr<ConnWorker> worker);
    void join_reaped(bool all);

    std::mutex _lock;
    std::shared_ptr<const ConfigMap> config_snapshot() const;

    mutable std::mutex _config_mutex;          // only for swapping and copying the pointer
    std::shared_ptr<const ConfigMap> _config;  // replaced whole; read as a snapshot
    std::map<std::string, std::shared_ptr<ConnWorker>> _workers;
    // Swapped under _lock; read without it by the scan's pending_count.
    std::atomic<std::shared_ptr<Outbox>> _outbox;

    std::mutex _reaper_mutex;
    std::vector<std::shared_ptr<ConnWorker>> _reaped;
};

// The studio's one service, created on first use.
SqlClientService& client();
std::shared_ptr<SqlClientService> client_ptr();

}  // namespace velquor::sql
