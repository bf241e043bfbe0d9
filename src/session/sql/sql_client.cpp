/*
 * Runs statements for named connections, each on a worker thread of its own, and can keep writes
 * in an outbox until the server takes them. SqlClientService finds or makes the ConnWorker for a
 * name, stores a bufferable write first, and returns a future. The worker's loop takes tasks in
 * order, opens the connection when one is needed and settles the futures. Stored rows leave
 * through flush, which keeps each outcome until deliver collects it. _queue_mutex covers the
 * queue, the closed flag and the awaited ids, while _conn_mutex covers exchanging the connection,
 * which shutdown reads from other threads.
 */
#include "session/sql/sql_client.h"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/core/demangle.hpp>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>
#include <typeinfo>

#include "core/error_log.h"
#include "core/utf8.h"
#include "session/sql/tds_connection.h"

namespace velquor::sql {

// ---- stateless helpers ----------------------------------------------------------------------------

std::pair<std::string, std::size_t> to_pyformat(std::string_view query) {
    std::vector<std::size_t> markers;
    logic::for_each_sql_placeholder(query, [&](std::size_t i) { markers.push_back(i); });
    std::string out;
    out.reserve(query.size() + markers.size() + 8);
    std::size_t next = 0;
    for (std::size_t i = 0; i < query.size(); ++i) {
        // Only the next marker is compared, so the positions have to arrive in ascending order.
        if (next < markers.size() && markers[next] == i) {
            out += "%s";
            ++next;
        } else if (query[i] == '%') {
            // A literal percent sign is doubled so that it is not taken for a format marker: "LIKE
            // 'a%' AND b = ?" becomes "LIKE 'a%%' AND b = %s" with a count of 1.
            out += "%%";
        } else {
            out += query[i];
        }
    }
    return {out, markers.size()};
}

namespace {

// Server numbers that mean "not reachable or not available right now"; -2 is the client's time-out.
const std::set<int> kTransientNumbers = {-2, 233, 1205, 1222, 4060, 10053, 10054, 10060, 18452, 18456, 40197, 40501, 40613};

std::string strip(std::string_view s) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Calls `visit(e)` for the failure and each error nested in it, outermost first, until it
// returns true; a chain of more than 64 links is cut (a nested chain cannot loop back).
template <class F>
bool walk_chain(std::exception_ptr failure, F&& visit) {
    for (int depth = 0; failure && depth < 64; ++depth) {
        std::exception_ptr next;
        try {
            // An exception_ptr gives no access to its exception, so each link is thrown again and
            // caught to be looked at.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            if (visit(&e)) return true;
            // throw_with_nested adds the nested_exception base this cast finds; an error without
            // it ends the walk.
            if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
        } catch (...) {
            // Something thrown that is no std::exception reaches the visitor as null, so every
            // visitor has to accept null.
            if (visit(nullptr)) return true;
        }
        // Replaced only after the handler has ended, because dropping the old pointer may free the
        // exception that e refers to.
        failure = next;
    }
    return false;
}

}  // namespace

std::string error_text(std::exception_ptr failure) {
    std::string text;
    walk_chain(failure, [&](const std::exception* e) {
        if (e) text = strip(e->what());
        // A blank message does not stop the walk, so the first error in the chain with some text
        // supplies it.
        return !text.empty();
    });
    if (!text.empty()) return text;
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // With no message anywhere in the chain, the type name of the outermost error is used.
        return boost::core::demangle(typeid(e).name());
    } catch (...) {
    }
    return "unknown error";
}

bool is_transient(std::exception_ptr failure) {
    return walk_chain(failure, [](const std::exception* e) {
        if (!e) return false;
        if (dynamic_cast<const std::system_error*>(e)) return true;  // time-outs, refused or reset sockets
        if (const auto* t = dynamic_cast<const TdsError*>(e)) {
            // dbopen failures and dead connections are db-lib's "login" and "closed connection" errors.
            if (t->kind() == TdsError::Kind::Login || t->kind() == TdsError::Kind::Closed ||
                t->kind() == TdsError::Kind::Timeout)
                return true;
            // False only moves the walk on to the nested error, so one transient cause anywhere
            // makes the whole failure transient.
            return kTransientNumbers.count(t->number()) > 0;
        }
        // The -1 that this code gives errors without a server number is not in the set, so such an
        // error is judged by what is nested in it.
        if (const auto* s = dynamic_cast<const SqlError*>(e)) return kTransientNumbers.count(s->number()) > 0;
        return false;
    });
}

// ---- the worker -----------------------------------------------------------------------------------

namespace {

// Null, false, 0 and an empty text count as not set; a list or map does not, even when empty.
bool falsy(const Json& v) {
    return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0.0) ||
           (v.is_string() && v.get<std::string>().empty());
}

// A record number as Python's float() takes it: a number, a boolean or a numeric text.
std::optional<double> to_real(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        const std::string s = strip(v.get<std::string>());
        if (s.empty()) return std::nullopt;
        try {
            std::size_t used = 0;
            const double d = std::stod(s, &used);
            // stod stops at the first character it cannot use, so "10s" reads as 10 with 2 of 3
            // characters used and is refused here.
            if (used == s.size()) return d;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::string record_text(const Json& cfg, const char* key, const char* fallback) {
    const auto it = cfg.find(key);
    if (it == cfg.end()) return fallback;
    // The fallback is for a missing key only; a number such as 5 is taken as its JSON text "5".
    return it->is_string() ? it->get<std::string>() : it->dump();
}

double record_seconds(const Json& cfg, const char* key, double fallback) {
    const auto it = cfg.find(key);
    if (it == cfg.end()) return fallback;
    const auto d = to_real(*it);
    // A key that is present but null or not numeric fails instead of using the fallback.
    if (!d) throw SqlError(std::string("could not convert ") + key + " to a number", -1, false);
    return *d;
}

// The thread name: "sql-" and the connection name, cut to the kernel's 15 bytes at a character boundary.
std::string thread_name(const std::string& name) {
    std::string full = "sql-" + name;
    if (full.size() <= 15) return full;
    std::size_t cut = 0, pos = 0;
    while (pos < full.size()) {
        char32_t cp = 0;
        // At least one byte is taken each time, so the loop moves on even where no sequence is
        // recognised.
        const std::size_t n = std::max<std::size_t>(1, utf8_sequence(full, pos, cp));
        // "sql-" and six two-byte characters make 16 bytes; the cut falls at 14, as the sixth
        // character would end past 15.
        if (pos + n > 15) break;
        pos += n;
        cut = pos;
    }
    return full.substr(0, cut);
}

}  // namespace

ConnWorker::ConnWorker(std::string name, Json cfg, std::shared_ptr<Outbox> outbox, Clock clock)
    : _name(std::move(name)),
      _cfg(std::move(cfg)),
      _outbox(std::move(outbox)),
      _clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
    const auto it = _cfg.find("retry_s");
    // A retry_s that is missing, null, 0 or empty keeps the member's initial value.
    if (it != _cfg.end() && !falsy(*it)) {
        const auto d = to_real(*it);
        if (!d) throw SqlError(_name + ": retry_s must be a number of seconds", -1, false);
        _retry_s = *d;
    }
    // At least one second lies between retries, so 0.2 or a negative number becomes 1.
    _retry_s = std::max(_retry_s, 1.0);
}

ConnWorker::~ConnWorker() {
    // The worker has to be told to stop before it is joined, or an idle loop would wait on _wake
    // for good.
    shutdown();
    if (_thread.joinable()) {
        if (_thread.get_id() == std::this_thread::get_id()) _thread.detach();
        else _thread.join();
    }
}

TdsLogin ConnWorker::login_args() const {
    TdsLogin l;
    l.server = record_text(_cfg, "server", "localhost");
    l.database = record_text(_cfg, "database", "");
    if (const auto it = _cfg.find("port"); it != _cfg.end() && !falsy(*it)) {
        const auto d = to_real(*it);
        // The number 1433.0 and the text "1433" both pass, while 1433.5 is refused rather than cut
        // to a whole number.
        if (!d || *d != std::floor(*d) || *d < 0 || *d > 65535) throw SqlError("invalid port " + it->dump(), -1, false);
        l.port = static_cast<int>(*d);
    }
    l.timeout_s = record_seconds(_cfg, "timeout_s", 10);
    l.login_timeout_s = record_seconds(_cfg, "login_timeout_s", 5);
    const auto wa = _cfg.find("windows_auth");
    l.windows_auth = wa != _cfg.end() && !falsy(*wa);
    // With Windows authentication a user or password still in the record is not passed on.
    if (!l.windows_auth) {
        l.user = record_text(_cfg, "user", "");
        l.password = record_text(_cfg, "password", "");
    }
    return l;
}

std::shared_ptr<SqlFuture> ConnWorker::enqueue(Task task) {
    auto future = std::make_shared<SqlFuture>();
    task.future = future;
    {
        std::lock_guard lock(_queue_mutex);
        // Tested under the lock that shutdown takes to close and empty the queue, so a task is
        // either refused here or cancelled there and its future is not forgotten.
        if (_closed) {
            future->set_failure(std::make_exception_ptr(std::runtime_error("cannot schedule new futures after shutdown")));
            return future;
        }
        // Registered in the same locked step as the queueing, so keep cannot discard this row's
        // outcome while its delivery is waiting in the queue.
        if (task.kind == Kind::Deliver) _awaited.insert(task.row_id);
        _queue.push_back(std::move(task));
        if (!_started) {
            _started = true;
            // The thread starts with the first task, so a worker that is never used costs none. It
            // waits for the lock held here before it looks at the queue.
            _thread = std::thread([this] { loop(); });
        }
    }
    _wake.notify_one();
    return future;
}

std::shared_ptr<SqlFuture> ConnWorker::submit(std::string query, std::vector<SqlValue> params, bool fetch) {
    Task t;
    t.query = std::move(query);
    t.params = std::move(params);
    t.fetch = fetch;
    return enqueue(std::move(t));
}

// The row must already be in the outbox, since the task carries only its id.
std::shared_ptr<SqlFuture> ConnWorker::submit_buffered(std::int64_t row_id) {
    Task t;
    t.kind = Kind::Deliver;
    t.row_id = row_id;
    return enqueue(std::move(t));
}

void ConnWorker::kick() {
    Task t;
    // A flush task names no row, so it covers the connection's whole backlog.
    t.kind = Kind::Flush;
    enqueue(std::move(t));  // refused once closed; nobody reads a flush's future
}

bool ConnWorker::closed() {
    std::lock_guard lock(_queue_mutex);
    return _closed;
}

void ConnWorker::shutdown() {
    std::deque<Task> cancelled;
    {
        std::lock_guard lock(_queue_mutex);
        _closed = true;
        // The tasks are taken out under the lock but cancelled after it is released, so whatever a
        // cancelled future sets off does not run with the queue locked.
        cancelled.swap(_queue);
        _awaited.clear();
    }
    _wake.notify_all();
    for (auto& t : cancelled) t.future->cancel();
    // Wake a statement in progress; the worker thread itself closes the connection.
    std::lock_guard lock(_conn_mutex);
    if (_conn) {
        const int fd = _conn->socket_fd();
        // Shutting the socket down makes a blocked read or write return but leaves the descriptor
        // open. Holding _conn_mutex keeps close_conn from taking the connection away in the
        // meantime.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
}

void ConnWorker::join() {
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
}

// Pairs with the release store at the end of loop: once true, the connection has been closed and a
// join waits only for the thread to return.
bool ConnWorker::finished() const { return _finished.load(std::memory_order_acquire); }

void ConnWorker::loop() {
    const std::string tname = thread_name(_name);
    ::pthread_setname_np(::pthread_self(), tname.c_str());
    while (true) {
        Task task;
        {
            std::unique_lock lock(_queue_mutex);
            // Every condition is tested again after each wake, which also covers wakes without a
            // cause.
            while (true) {
                if (_closed) break;
                // A due retry goes before queued work, so a busy queue cannot starve the backlog.
                if (_retry_at && _clock() >= *_retry_at) {
                    // Cleared before the flush, which sets a new time through go_offline if the
                    // server is still away.
                    _retry_at.reset();
                    task.kind = Kind::Flush;
                    break;
                }
                if (!_queue.empty()) {
                    task = std::move(_queue.front());
                    _queue.pop_front();
                    break;
                }
                // If the due time has passed since the test above, the interval is not positive
                // and the wait ends at once.
                if (_retry_at) _wake.wait_for(lock, *_retry_at - _clock());
                else _wake.wait(lock);
            }
            if (_closed) break;
        }
        try {
            switch (task.kind) {
            case Kind::Statement: task.future->set_result(run(task.query, task.params, task.fetch)); break;
            case Kind::Deliver: task.future->set_result(deliver(task.row_id)); break;
            case Kind::Flush:
                flush(std::nullopt);
                // A retry made by the loop itself did not go through enqueue and has no future.
                if (task.future) task.future->set_result(SqlResult{});
                break;
            }
        } catch (...) {
            // Failures go into the future and not out of the thread, so the worker carries on with
            // the next task.
            if (task.future) task.future->set_failure(std::current_exception());
        }
    }
    close_conn();
    _finished.store(true, std::memory_order_release);
}

namespace {

bool refused_login(int number) { return number == 18456 || number == 18452; }

// A retry interval as the log shows it: general notation, no trailing zeros ("10", "2.5").
std::string seconds_text(double s) { return fmt::format("{:g}", s); }

}  // namespace

// Called on the worker thread only, which is also the only one to replace _conn, so reading the
// pointer here needs no lock. Statement failures leave as a SqlError carrying the connection name,
// with the original nested inside.
SqlResult ConnWorker::run(const std::string& query, const std::vector<SqlValue>& params, bool fetch) {
    try {
        // A parameter that cannot travel is refused before anything is sent.
        if (!params.empty()) build_execute_sql(query, params);
        if (!_conn) {
            // The login runs without _conn_mutex held, because shutdown takes that mutex and would
            // otherwise wait for the whole login.
            auto conn = TdsConnection::open(login_args());
            {
                std::lock_guard lock(_conn_mutex);
                _conn = std::move(conn);
            }
            if (_login_backoff_s > 0) {
                // Only an accepted login ends the growing wait; go_offline reads zero as no
                // refusal so far.
                _login_backoff_s = 0;
                get_logger("sql_client").info("SQL store-and-forward: '{}' login accepted again", _name);
            }
            // A shutdown during the login found no socket to wake; it is seen here instead.
            if (closed()) throw TdsError(TdsError::Kind::Closed, "the connection was closed");
        }
        return _conn->execute(query, params, fetch, MAX_ROWS);
    } catch (const SqlError& e) {
        close_conn();
        std::throw_with_nested(SqlError(_name + ": " + e.what(), e.number(), false));
    } catch (const TdsError& e) {
        // After a refused statement the connection stays open for the next one. Other failures
        // drop it, and the next run logs in again.
        if (e.kind() != TdsError::Kind::Refused) close_conn();
        const std::exception_ptr cause = std::current_exception();
        // Number 0 stands for no server number here and is passed on as -1.
        const int number = e.number() != 0 ? e.number() : -1;
        // Whether to retry is decided from the original error and stored, so flush only has to ask
        // transient().
        std::throw_with_nested(SqlError(_name + ": " + error_text(cause), number, is_transient(cause)));
    } catch (const std::exception& e) {
        close_conn();
        const std::exception_ptr cause = std::current_exception();
        std::throw_with_nested(SqlError(_name + ": " + error_text(cause), -1, is_transient(cause)));
    }
}

SqlResult ConnWorker::deliver(std::int64_t row_id) {
    // However this ends, the row's outcome no longer has a delivery waiting for it.
    struct Answered {
        ConnWorker& w;
        std::int64_t id;
        // Runs on a throw as well. One entry is removed by iterator, so another delivery waiting
        // for the same id would keep its own.
        ~Answered() {
            std::lock_guard lock(w._queue_mutex);
            if (const auto it = w._awaited.find(id); it != w._awaited.end()) w._awaited.erase(it);
        }
    } answered{*this, row_id};
    // While offline the row just waits: no login is tried for it until the window ends.
    if (!_result_index.count(row_id) && (!_offline_until || _clock() >= *_offline_until)) flush(row_id);
    std::optional<Outcome> outcome;
    // An earlier flush may have sent this row already. If a retry sent rows 5, 6 and 7 together,
    // their three deliveries only pick up the outcomes here, each handed out once.
    if (const auto it = _result_index.find(row_id); it != _result_index.end()) {
        outcome = std::move(it->second->second);
        _results.erase(it->second);
        _result_index.erase(it);
    }
    if (!outcome) {
        SqlResult buffered;
        // No outcome is not an error: the caller gets a result marked as buffered.
        buffered.buffered = true;
        return buffered;
    }
    // A rejected write surfaces here, and loop passes the exception on to the future of that
    // delivery.
    if (auto* failure = std::get_if<std::exception_ptr>(&*outcome)) std::rethrow_exception(*failure);
    return std::get<SqlResult>(std::move(*outcome));
}

// Sends stored rows in the order pending gives them, up to the given id or all without one. A
// transient failure ends it quietly with the rows still stored; a permanent one sets that row
// aside and goes on.
void ConnWorker::flush(std::optional<std::int64_t> up_to) {
    if (!_outbox || closed()) return;
    Logger& log = get_logger("sql_client");
    while (!closed()) {
        // Asked again after each batch, so rows stored while the last one was being sent are
        // picked up too.
        const auto rows = _outbox->pending(_name, up_to);
        if (rows.empty()) break;
        for (const OutboxRow& row : rows) {
            if (row.error) {
                // It cannot be sent as stored, and skipping it would break the order: the
                // connection's delivery stops here until someone mends or removes the row.
                log.error("SQL store-and-forward: '{}' cannot send buffered write #{} ({}); delivery stops", _name,
                          row.id, *row.error);
                _outbox->note_failure(row.id, *row.error);
                throw SqlError(_name + ": " + *row.error, -1, false);
            }
            SqlResult result;
            try {
                result = run(row.query, row.params, false);
            } catch (const SqlError& e) {
                if (e.transient()) {
                    _outbox->note_failure(row.id, e.what());
                    go_offline(e);
                    // Returning leaves this row and the later ones for the next attempt, in order.
                    // It does not throw, so deliver reports the write as buffered.
                    return;
                }
                // A statement the server will not take would block everything behind it, so it
                // leaves the queue of waiting rows.
                _outbox->reject(_name, row.id, e.what());
                log.error("SQL store-and-forward: '{}' rejected buffered write #{} ({}); moved to the outbox 'rejected' "
                          "table",
                          _name, row.id, e.what());
                keep(row.id, std::current_exception());
                continue;
            }
            // Removed only after run has returned: a stop in between leaves the row to be sent
            // again, whereas deleting first could lose the write.
            _outbox->delete_row(_name, row.id);
            keep(row.id, std::move(result));
        }
    }
    if (_offline_until) log.info("SQL store-and-forward: '{}' reachable again, backlog delivered", _name);
    _offline_until.reset();
    _retry_at.reset();
}

void ConnWorker::keep(std::int64_t row_id, Outcome outcome) {
    // An older outcome for the same id is dropped first, so the list and the index stay one to
    // one.
    if (const auto it = _result_index.find(row_id); it != _result_index.end()) {
        _results.erase(it->second);
        _result_index.erase(it);
    }
    _results.emplace_back(row_id, std::move(outcome));
    // The index holds a position in _results, so an outcome must leave both together.
    _result_index[row_id] = std::prev(_results.end());
    if (_results.size() <= MAX_KEPT_RESULTS) return;
    // The oldest outcomes go first, but never one that a queued delivery is still to answer:
    // it would report a refused write as merely buffered.
    std::lock_guard lock(_queue_mutex);
    // The list may stay above the limit when the outcomes left in it are all awaited.
    for (auto it = _results.begin(); it != _results.end() && _results.size() > MAX_KEPT_RESULTS;) {
        if (_awaited.count(it->first)) {
            ++it;
            continue;
        }
        _result_index.erase(it->first);
        it = _results.erase(it);
    }
}

void ConnWorker::go_offline(const SqlError& error) {
    Logger& log = get_logger("sql_client");
    // Set until a flush gets through, so an outage is logged once and not at every failed retry.
    if (!_offline_until)
        log.warning("SQL store-and-forward: '{}' unreachable ({}); buffering writes, retrying every {} s", _name,
                    error.what(), seconds_text(_retry_s));
    double wait = _retry_s;
    if (refused_login(error.number())) {
        // A refused login retried at full rate can lock out a password-policy or domain
        // account, so each further refusal doubles the wait.
        if (_login_backoff_s == 0) {
            _login_backoff_s = _retry_s;
            log.warning("SQL store-and-forward: '{}' login refused; retrying less often, at most every {} s", _name,
                        seconds_text(std::max(_retry_s, MAX_LOGIN_BACKOFF_S)));
        } else {
            // With a retry of 10 s the waits after refused logins are 10, 20, 40 and so on up to
            // the limit. A retry_s above that limit is itself the limit, so the wait never drops
            // below it.
            _login_backoff_s = std::min(_login_backoff_s * 2, std::max(_retry_s, MAX_LOGIN_BACKOFF_S));
        }
        wait = _login_backoff_s;
    }
    const auto until = _clock() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(wait));
    // The two times do different work: this one keeps deliver from trying a login early, while
    // _retry_at wakes the loop for the next flush.
    _offline_until = until;
    std::lock_guard lock(_queue_mutex);
    if (!_closed) _retry_at = until;
}

void ConnWorker::close_conn() {
    std::unique_ptr<TdsConnection> conn;
    {
        std::lock_guard lock(_conn_mutex);
        // Swapped out under the lock and destroyed after it, so shutdown sees either a live
        // connection or none and does not wait for the close.
        conn.swap(_conn);
    }
    conn.reset();  // dbclose, on the worker thread
}

// ---- the service ----------------------------------------------------------------------------------

SqlClientService::SqlClientService() : _config(std::make_shared<const ConfigMap>()) {}

// The map is const and replaced as a whole, so a caller can go on reading its snapshot while
// configure publishes another.
std::shared_ptr<const SqlClientService::ConfigMap> SqlClientService::config_snapshot() const {
    std::lock_guard lock(_config_mutex);
    return _config;
}

SqlClientService::~SqlClientService() {
    shutdown();
    join_reaped(true);
}

void SqlClientService::reap(std::shared_ptr<ConnWorker> worker) {
    std::lock_guard lock(_reaper_mutex);
    _reaped.push_back(std::move(worker));
}

void SqlClientService::join_reaped(bool all) {
    std::vector<std::shared_ptr<ConnWorker>> done;
    {
        std::lock_guard lock(_reaper_mutex);
        // Workers to keep are moved to the front and the others are taken from the back; with all
        // set, none are kept.
        auto keep = std::partition(_reaped.begin(), _reaped.end(),
                                   [&](const std::shared_ptr<ConnWorker>& w) { return !all && !w->finished(); });
        done.assign(std::make_move_iterator(keep), std::make_move_iterator(_reaped.end()));
        _reaped.erase(keep, _reaped.end());
    }
    // Joined without the lock, since a join can last as long as the statement in progress.
    for (auto& w : done) w->join();
}

namespace {

bool stores_and_forwards(const Json& rec) {
    const auto it = rec.find("store_and_forward");
    // Only a JSON true turns buffering on; 1 or the text "true" does not.
    return it != rec.end() && it->is_boolean() && it->get<bool>();
}

bool any_store_and_forward(const std::map<std::string, Json>& config) {
    return std::any_of(config.begin(), config.end(), [](const auto& entry) { return stores_and_forwards(entry.second); });
}

std::shared_ptr<Outbox> open_outbox(const std::string& path) {
    try {
        return std::make_shared<Outbox>(path);
    } catch (const std::exception& e) {
        get_logger("sql_client").error("SQL store-and-forward outbox could not be opened at {}: {}", path, e.what());
        // Null means no store, and writes are then sent unbuffered.
        return nullptr;
    }
}

}  // namespace

void SqlClientService::configure(const Json& connections, std::optional<std::string> outbox_path) {
    auto fresh = std::make_shared<ConfigMap>();
    if (connections.is_object())
        for (auto it = connections.begin(); it != connections.end(); ++it)
            if (it.value().is_object()) (*fresh)[it.key()] = it.value();
    // No file is created for a project that does not buffer; an existing one (a backlog of an
    // earlier run) is still opened, and so is a new one that the open store's backlog moves to.
    const auto open_box = _outbox.load();
    const bool backlog = open_box && !open_box->connections_with_backlog().empty();
    if (outbox_path && !outbox_path->empty() && !backlog && !any_store_and_forward(*fresh)) {
        std::error_code ec;
        // An empty path means that no store is wanted, while an absent one leaves the current
        // store as it is.
        if (!std::filesystem::exists(*outbox_path, ec)) outbox_path = std::string();
    }
    {
        std::lock_guard lock(_lock);
        const auto current = _outbox.load();
        // A missing store compares as an empty path, so going from none to none moves nothing.
        const bool moves = outbox_path && *outbox_path != (current ? current->path() : std::string());
        const ConfigMap& old = *config_snapshot();
        for (auto it = _workers.begin(); it != _workers.end();) {
            const auto o = old.find(it->first);
            const auto n = fresh->find(it->first);
            const bool same = o != old.end() && n != fresh->end() && o->second == n->second;
            // An unchanged record keeps its worker with its connection and queue. A move replaces
            // them all, because each got its outbox when it was made.
            if (same && !moves) {
                ++it;
                continue;
            }
            // Futures still queued here are cancelled, but a write already stored is in the outbox
            // and not lost with them.
            it->second->shutdown();
            reap(std::move(it->second));
            it = _workers.erase(it);
        }
        if (moves) {
            std::shared_ptr<Outbox> next = outbox_path->empty() ? nullptr : open_outbox(*outbox_path);
            if (current && next) {
                // Save As or a moved project: the waiting writes go with it rather than staying
                // behind in a file nobody opens again.
                try {
                    if (const auto moved = next->take_over(*current))
                        get_logger("sql_client").info("moved {} waiting SQL writes from {} to {}", moved,
                                                      current->path(), next->path());
                } catch (const std::exception& e) {
                    get_logger("sql_client").error("SQL outbox rows could not be moved from {} to {}: {}",
                                                   current->path(), next->path(), e.what());
                }
            }
            // The new store is published before the old one is closed, so a count taken from now
            // on does not load the closed one.
            _outbox.store(next);
            if (current) current->close();
        }
        {
            std::lock_guard config_lock(_config_mutex);
            // Published while _lock is still held, so submit cannot pair the new records with a
            // worker made from the old ones.
            _config = fresh;
        }
        // Every call wakes every backlog, so writes left by an earlier run (or an outage that
        // outlived the last retry) start moving as soon as the project is loaded or saved.
        if (const auto box = _outbox.load()) {
            for (const std::string& name : box->connections_with_backlog()) {
                const auto rec = fresh->find(name);
                if (rec == fresh->end() || !stores_and_forwards(rec->second)) continue;
                try {
                    // A worker that cannot be made, for instance over a bad retry_s, is logged and
                    // does not hold up the other backlogs.
                    get_worker(name, rec->second)->kick();
                } catch (const std::exception& e) {
                    get_logger("sql_client").error("SQL store-and-forward: '{}' backlog not started: {}", name, e.what());
                }
            }
        }
    }
    // Only finished workers are joined here, so loading or saving a project does not wait for a
    // running statement.
    join_reaped(false);
}

// The caller holds _lock, which guards the map of workers.
std::shared_ptr<ConnWorker> SqlClientService::get_worker(const std::string& name, const Json& cfg) {
    auto& slot = _workers[name];
    if (!slot) {
        try {
            slot = std::make_shared<ConnWorker>(name, cfg, _outbox.load());
        } catch (...) {
            // The lookup above has already added an empty slot; left in place, it would be
            // dereferenced by configure and shutdown.
            _workers.erase(name);
            throw;
        }
    }
    return slot;
}

std::shared_ptr<SqlFuture> SqlClientService::submit(std::string_view conn_name, std::string_view query,
                                                    std::vector<SqlValue> params, bool fetch, bool buffer) {
    // Held from storing the row to queueing its delivery, so rows are queued in the order they
    // were stored.
    std::lock_guard lock(_lock);
    const std::string name(conn_name);
    const auto config = config_snapshot();
    const auto it = config->find(name);
    if (it == config->end())
        return SqlFuture::failed(std::make_exception_ptr(
            SqlError("Unknown SQL connection '" + name + "' (not in the project's sql_connections)", -1, false)));
    try {
        const auto worker = get_worker(name, it->second);
        if (const auto box = _outbox.load(); buffer && !fetch && box && stores_and_forwards(it->second)) {
            // Durable before the block can report Done; delivery follows on the worker.
            try {
                // The parameters are not moved here because the unbuffered send below still needs
                // them if storing fails.
                return worker->submit_buffered(box->add(name, std::string(query), params));
            } catch (const std::exception& e) {
                get_logger("sql_client").error("SQL outbox write failed ({}); sending '{}' write unbuffered", e.what(),
                                               name);
            }
        }
        return worker->submit(std::string(query), std::move(params), fetch);
    } catch (...) {
        return SqlFuture::failed(std::current_exception());
    }
}

std::shared_ptr<SqlFuture> SqlClientService::probe(const Json& cfg, std::string_view query, std::vector<SqlValue> params,
                                                   bool fetch) {
    std::shared_ptr<ConnWorker> worker;
    try {
        // This worker has no outbox and is not in _workers, so a test neither buffers nor touches
        // the project's connection of the same server.
        worker = std::make_shared<ConnWorker>("Connection test", cfg.is_object() ? cfg : Json::object());
    } catch (...) {
        return SqlFuture::failed(std::current_exception());
    }
    auto future = worker->submit(std::string(query), std::move(params), fetch);
    // The reaper owns the worker, so the callback's copy is never the last one on its own thread.
    reap(worker);
    // Stops the worker once its one statement is answered. shutdown does not join, so it can be
    // called from the worker's own thread.
    future->add_done_callback([worker](SqlFuture&) { worker->shutdown(); });
    join_reaped(false);
    return future;
}

void SqlClientService::shutdown() {
    {
        std::lock_guard lock(_lock);
        for (auto& [name, worker] : _workers) {
            // All workers are told to stop before any is joined, so their endings overlap instead
            // of adding up.
            worker->shutdown();
            reap(std::move(worker));
        }
        _workers.clear();
        // Taken out first and then closed, so later count calls find no store and return 0.
        if (const auto box = _outbox.exchange(nullptr)) box->close();
    }
    // Waits after _lock is released, so other calls are not held up by a worker that is slow to
    // end.
    join_reaped(true);
}

std::int64_t SqlClientService::pending_count(std::string_view conn_name) {
    const auto box = _outbox.load();
    return box ? box->count(conn_name) : 0;
}

std::int64_t SqlClientService::rejected_count(std::optional<std::string_view> conn_name) {
    const auto box = _outbox.load();
    if (!box) return 0;
    try {
        return box->rejected_count(conn_name);
    } catch (const std::exception&) {
        return 0;  // a store closed by a concurrent configure has nothing to report
    }
}

std::vector<std::string> SqlClientService::connection_names() const {
    const auto config = config_snapshot();
    std::vector<std::string> names;
    for (const auto& [name, cfg] : *config) names.push_back(name);
    return names;  // std::map keeps byte order, which for UTF-8 is code-point order
}

std::shared_ptr<SqlClientService> client_ptr() {
    // Made on the first call, which C++ makes thread-safe. A holder of the returned pointer keeps
    // the service alive even past the destruction of statics at exit.
    static const std::shared_ptr<SqlClientService> service = std::make_shared<SqlClientService>();
    return service;
}

SqlClientService& client() { return *client_ptr(); }

}  // namespace velquor::sql
