#pragma once
// The SQL client as the ST SQL blocks see it. The SQL Server runtime of the studio implements
// SqlClient and installs it with set_sql_client(); this library only declares it.
//
// submit() queues one statement on the named connection's worker thread and returns a future
// at once; the scan thread tests the future without waiting. The statement keeps its `?`
// placeholders as written and the parameters travel separately, as typed server-side
// parameters: values are never spliced into the SQL text.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velquor::logic {

// ---- Database values -----------------------------------------------------------------------------

// decimal, numeric and money, as the exact digits the server sent ("-12.50").
struct SqlDecimal {
    std::string text;
    bool operator==(const SqlDecimal&) const = default;
};
struct SqlDate {
    int year = 1900;
    int month = 1;
    int day = 1;
    bool operator==(const SqlDate&) const = default;
};
struct SqlTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    bool operator==(const SqlTime&) const = default;
};
// datetime, datetime2, smalldatetime; datetimeoffset carries its offset from UTC in minutes.
struct SqlDateTime {
    SqlDate date;
    SqlTime time;
    std::optional<int> utc_offset_minutes;
    bool operator==(const SqlDateTime&) const = default;
};
struct SqlBinary {
    std::vector<std::uint8_t> bytes;
    bool operator==(const SqlBinary&) const = default;
};
// uniqueidentifier, bytes in the order of its text form.
struct SqlUuid {
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const SqlUuid&) const = default;
};

// NULL, bit, integers, floats, text, then the kinds above. Also the parameter type.
using SqlValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, SqlDecimal, SqlDateTime,
                              SqlDate, SqlTime, SqlBinary, SqlUuid>;

// The outcome of a statement. With a fetched result set: its columns and rows (at most the
// client's row limit) and rowcount the number of rows; otherwise no columns or rows and
// rowcount the server's count of affected rows, -1 when it reports none. `buffered` is set
// for a write of a store-and-forward connection: true when it was only stored in the outbox.
struct SqlResult {
    std::vector<std::string> columns;
    std::vector<std::vector<SqlValue>> rows;
    std::int64_t rowcount = -1;
    std::optional<bool> buffered;
};

// The client's failure: the connection name, ": " and the driver's text; `number` is the
// server's message number (-1 when none); `transient` when the server was unreachable.
class SqlError : public std::runtime_error {
public:
    explicit SqlError(const std::string& message, int number = -1, bool transient = false)
        : std::runtime_error(message), _number(number), _transient(transient) {}
    int number() const noexcept { return _number; }
    bool transient() const noexcept { return _transient; }

private:
    int _number;
    bool _transient;
};

// ---- The future ----------------------------------------------------------------------------------

// Completed once, by the connection's worker, with a result, a failure or a cancellation; any
// later completion is ignored. done() never waits. The outcome may be read once done() is true.
class SqlFuture {
public:
    enum class Outcome { Pending, Result, Failure, Cancelled };

    bool done() const noexcept { return _state.load(std::memory_order_acquire) >= DONE_RESULT; }
    Outcome outcome() const noexcept;

    // Each returns false when the future was already complete.
    bool set_result(SqlResult result);
    bool set_failure(std::exception_ptr failure);
    bool cancel();

    // Only when done() and outcome() says so.
    const SqlResult& result() const noexcept { return _result; }
    std::exception_ptr failure() const noexcept { return _failure; }

    // A future that is already failed, for requests refused before they are queued.
    static std::shared_ptr<SqlFuture> failed(std::exception_ptr failure);

    // Runs `callback` once the future completes, on the completing thread, or at once on this
    // thread when it already has. done() never takes the callbacks' lock.
    void add_done_callback(std::function<void(SqlFuture&)> callback);

private:
    static constexpr int PENDING = 0, COMPLETING = 1, DONE_RESULT = 2, DONE_FAILURE = 3, DONE_CANCELLED = 4;
    bool claim() noexcept;
    void run_callbacks();

    std::atomic<int> _state{PENDING};
    SqlResult _result;
    std::exception_ptr _failure;
    std::mutex _callback_mutex;
    bool _callbacks_ran = false;
    std::vector<std::function<void(SqlFuture&)>> _callbacks;
};

// ---- The client ----------------------------------------------------------------------------------

class SqlClient {
public:
    virtual ~SqlClient() = default;

    // Queues `query` on the worker of connection `conn_name`. `fetch` asks for the result set;
    // `buffer` lets a store-and-forward connection save the write in its outbox first. An
    // unknown connection name gives a future already failed with SqlError "Unknown SQL
    // connection '<name>' (not in the project's sql_connections)".
    virtual std::shared_ptr<SqlFuture> submit(std::string_view conn_name, std::string_view query,
                                              std::vector<SqlValue> params, bool fetch, bool buffer) = 0;
    // Writes of that connection held in the outbox and not yet delivered; 0 without an outbox.
    virtual std::int64_t pending_count(std::string_view conn_name) = 0;
};

// The client the SQL blocks use; none until the studio installs one.
void set_sql_client(std::shared_ptr<SqlClient> client);
// The installed client, or none on a thread inside a NoSqlClientScope.
std::shared_ptr<SqlClient> sql_client();

// While one lives, sql_client() gives none on the thread that made it, whatever is installed:
// an offline simulation's SQL blocks then fail with "No SQL client is available" instead of
// reaching the project's server. Other threads are not affected; scopes nest.
class NoSqlClientScope {
public:
    NoSqlClientScope() noexcept;
    ~NoSqlClientScope();
    NoSqlClientScope(const NoSqlClientScope&) = delete;
    NoSqlClientScope& operator=(const NoSqlClientScope&) = delete;
};

// Calls `on_marker(i)` for the index of every `?` placeholder of a statement: those outside
// single- and double-quoted text and outside bracketed names. Nothing else of SQL is known: a
// doubled quote closes and reopens, `]]` ends the bracket, comments are not recognised.
template <class F>
void for_each_sql_placeholder(std::string_view query, F&& on_marker) {
    char close = 0;  // the character that ends the quoted stretch we are in
    for (std::size_t i = 0; i < query.size(); ++i) {
        const char c = query[i];
        if (close) {
            if (c == close) close = 0;
            continue;
        }
        if (c == '?') on_marker(i);
        else if (c == '\'' || c == '"') close = c;
        else if (c == '[') close = ']';
    }
}

// The number of `?` placeholders in a statement, as for_each_sql_placeholder finds them.
std::size_t sql_placeholder_count(std::string_view query) noexcept;

}  // namespace velquor::logic
