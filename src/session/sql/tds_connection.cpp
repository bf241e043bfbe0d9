/*
 * Runs SQL Server statements through db-lib and turns its error callbacks and raw column data into
 * exceptions and typed values. Opening a connection installs the process-wide handlers once, logs
 * in, and attaches a message record to the new DBPROCESS. Before that attachment the handlers find
 * the record through a thread-local pointer. Executing clears the record, sends either a plain
 * batch or an sp_executesql call, and walks the results, reading columns by their wire type. When
 * a step fails, the record decides the error's kind, number and text, so one connection serves one
 * statement at a time.
 */
#include "session/sql/tds_connection.h"

#include <sybdb.h>
#include <sybfront.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace velquor::sql {

using logic::SqlValue;

// ---- process-wide db-lib setup and message routing -----------------------------------------------

// Named, not file-local: a connection's state, a type the header declares, holds one (a unity
// build would warn about a member of a file-local type).
namespace tds_detail {

// What the handlers saw for one connection (or one login in progress).
struct Messages {
    // Negative means no error seen yet. on_message stores a number only in that state, so the
    // first server error wins over the follow-up errors it causes.
    int server_number = -1;  // first server message above severity 10
    std::string server_text;
    int dblib_number = 0;  // first db-lib error
    std::string dblib_text;
    std::string os_text;
    bool timed_out = false;
    bool dead = false;

    void clear() { *this = Messages{}; }
};

}  // namespace tds_detail

namespace {

using tds_detail::Messages;

// TDS 7's nvarchar (two-byte lengths and a collation); db-lib's SYBNVARCHAR is the older form.
constexpr int kNVarChar = 231;

// dbopen has no DBPROCESS to carry user data yet: its messages go to the opening thread's record.
thread_local Messages* t_opening = nullptr;

// Finds the record a handler should write to. During a login the DBPROCESS is absent or carries no
// user data yet, so the opening thread's record is used; outside a login that pointer is null and
// the handlers drop the message.
Messages* route(DBPROCESS* p) {
    if (p) {
        if (BYTE* data = dbgetuserdata(p)) return reinterpret_cast<Messages*>(data);
    }
    return t_opening;
}

// db-lib calls this for its own errors. INT_CANCEL makes the failing db-lib call return a failure
// code, which the caller then turns into a TdsError; nothing is thrown from here, as an exception
// would have to pass through C frames.
int on_error(DBPROCESS* p, int /*severity*/, int dberr, int /*oserr*/, char* dberrstr, char* oserrstr) {
    Messages* m = route(p);
    if (!m) return INT_CANCEL;
    if (dberr == SYBETIME) m->timed_out = true;
    // The flags are set for every error, before the first-error test below, so a time-out or a
    // lost connection is noticed even when an earlier error already holds the text.
    if (dberr == SYBEWRIT || dberr == SYBEREAD || (p && DBDEAD(p))) m->dead = true;
    if (m->dblib_number == 0) {
        m->dblib_number = dberr;
        m->dblib_text = dberrstr ? dberrstr : "";
        // An operating system text of "Success" would only add noise such as "(Success)" to the
        // final message.
        if (oserrstr && *oserrstr && std::strcmp(oserrstr, "Success") != 0) m->os_text = oserrstr;
    }
    return INT_CANCEL;
}

int on_message(DBPROCESS* p, DBINT msgno, int /*state*/, int severity, char* msgtext, char* /*srvname*/,
               char* /*procname*/, int /*line*/) {
    if (severity <= 10) return 0;  // informational: row counts, database changes, PRINT
    Messages* m = route(p);
    if (m && m->server_number < 0) {
        m->server_number = msgno;
        m->server_text = msgtext ? msgtext : "";
    }
    return 0;
}

// Safe to call before each login: call_once runs the body for the first caller and makes
// concurrent callers wait until the handlers are in place.
void init_dblib() {
    static std::once_flag once;
    std::call_once(once, [] {
        dbinit();
        dberrhandle(on_error);
        dbmsghandle(on_message);
    });
}

// dbsetlogintime is process-wide; the lock keeps it and its dbopen together.
std::mutex g_open_mutex;

// Strips blanks, tabs and line ends from the end, but only blanks from the start.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && s[start] == ' ') ++start;
    return s.substr(start);
}

// The best text of what the handlers saw, and the error number to report.
std::string message_text(const Messages& m, const char* fallback) {
    // The server's own text says more than db-lib's, which often just reports that the server sent
    // an error. Without either the fallback is used, and an operating system text is appended in
    // parentheses.
    if (!m.server_text.empty()) return trimmed(m.server_text);
    std::string text = m.dblib_text.empty() ? std::string(fallback) : trimmed(m.dblib_text);
    if (!m.os_text.empty()) text += " (" + trimmed(m.os_text) + ")";
    return text;
}

// db-lib takes whole seconds and reads 0 as no limit, so fractions round up and the result is at
// least 1: 0.2 gives 1, 2.1 gives 3, 0 gives 1.
int seconds_arg(double s) { return std::max(1, static_cast<int>(std::ceil(s))); }

bool is_text(const SqlValue& v) { return std::holds_alternative<std::string>(v); }

}  // namespace

// ---- sp_executesql form ---------------------------------------------------------------------------

ExecuteSqlCall build_execute_sql(std::string_view query, const std::vector<SqlValue>& params) {
    ExecuteSqlCall call;
    std::size_t next = 0, copied = 0, markers = 0;
    logic::for_each_sql_placeholder(query, [&](std::size_t at) {
        ++markers;
        call.statement.append(query.substr(copied, at - copied));
        // Skips the one-byte marker, so the next piece starts right after it.
        copied = at + 1;
        if (next >= params.size()) {
            call.statement += '?';  // a marker without a value: the server reports it
            return;
        }
        const SqlValue& v = params[next++];
        if (is_text(v) && std::get<std::string>(v).empty()) {
            call.statement += "N''";
            return;
        }
        // Numbered by the values really sent, not by marker position, so an empty text leaves no
        // gap in the @P names.
        const std::size_t n = call.values.size() + 1;
        const std::string name = "@P" + std::to_string(n);
        call.statement += name;
        if (!call.declaration.empty()) call.declaration += ", ";
        const char* type = nullptr;
        // A null has no type of its own; it is declared as nvarchar, matching the type execute
        // sends it with.
        if (std::holds_alternative<std::monostate>(v)) type = "nvarchar(4000)";
        else if (std::holds_alternative<bool>(v)) type = "bit";
        else if (std::holds_alternative<std::int64_t>(v)) type = "bigint";
        else if (std::holds_alternative<double>(v)) type = "float";
        else if (is_text(v)) {
            // The limit counts UTF-8 bytes. A text never has more UTF-16 units than UTF-8 bytes,
            // so whatever passes fits nvarchar(4000). The position in the message is 1-based
            // because next has already moved on.
            if (std::get<std::string>(v).size() > kMaxTextParamBytes)
                throw TdsError(TdsError::Kind::Refused, "parameter " + std::to_string(next) + " is a text of " +
                                                            std::to_string(std::get<std::string>(v).size()) +
                                                            " bytes; at most 4000 bytes can be sent");
            type = "nvarchar(4000)";
        } else {
            throw TdsError(TdsError::Kind::Refused, "parameter " + std::to_string(next) +
                                                        " must be a text, integer, real or boolean value");
        }
        call.declaration += name + " " + type;
        // Appended together with its declaration entry, so values[i] is the parameter named
        // @P(i+1).
        call.values.push_back(v);
    });
    call.statement.append(query.substr(copied));
    // Surplus values are caught here too, as they never reach the callback: one marker with two
    // values is refused.
    if (markers != params.size())
        throw TdsError(TdsError::Kind::Refused, "the statement has " + std::to_string(markers) + " '?' parameter(s) but " +
                                                    std::to_string(params.size()) + " value(s) were given");
    return call;
}

// ---- the connection -------------------------------------------------------------------------------

struct TdsConnection::State {
    DBPROCESS* proc = nullptr;
    // db-lib keeps this member's address as user data, so it must not move while proc is open.
    // State lives on the heap, and handing over its unique_ptr leaves the address unchanged.
    Messages messages;
};

TdsConnection::TdsConnection(std::unique_ptr<State> state) : _state(std::move(state)) {}

TdsConnection::~TdsConnection() {
    // Runs before _state is released, so a handler called during the close still finds its record.
    if (_state->proc) dbclose(_state->proc);
}

int TdsConnection::socket_fd() const { return _state->proc ? dbiordesc(_state->proc) : -1; }

// Logs in and returns a connection that is ready for execute. The login record is freed on success
// and on a failed dbopen alike, and the error text is copied out before the state is destroyed.
std::unique_ptr<TdsConnection> TdsConnection::open(const TdsLogin& login) {
    init_dblib();
    auto state = std::make_unique<State>();
    LOGINREC* rec = dblogin();
    if (!rec) throw TdsError(TdsError::Kind::Login, "db-lib could not allocate a login");
    DBSETLAPP(rec, login.app_name.c_str());
    // Makes the client side of the conversion UTF-8, so statements, parameters and text columns
    // are UTF-8 in std::string.
    DBSETLCHARSET(rec, "UTF-8");
    // Since TDS 7.3 date, time, datetime2 and datetimeoffset travel as types of their own, which
    // read_value's SYBMS cases rely on.
    DBSETLVERSION(rec, DBVERSION_74);
    if (login.windows_auth) {
        // Integrated login: Kerberos with the process's credentials, no user or password sent.
        DBSETLNETWORKAUTH(rec, TRUE);
    } else {
        DBSETLUSER(rec, login.user.c_str());
        DBSETLPWD(rec, login.password.c_str());
    }
    if (!login.database.empty()) DBSETLDBNAME(rec, login.database.c_str());
    std::string server = login.server;
    // An explicit port replaces the instance name: "HOST\INST" with port 1500 becomes "HOST:1500".
    // Without a backslash find returns npos and the whole name is kept.
    if (login.port) server = server.substr(0, server.find('\\')) + ":" + std::to_string(*login.port);

    DBPROCESS* proc = nullptr;
    {
        std::lock_guard lock(g_open_mutex);
        // Must be set before dbopen, whose errors have no DBPROCESS with user data, and reset
        // after it so that the pointer does not outlive this state.
        t_opening = &state->messages;
        dbsetlogintime(seconds_arg(login.login_timeout_s));
        proc = dbopen(rec, server.c_str());
        t_opening = nullptr;
    }
    dbloginfree(rec);
    if (!proc) {
        const Messages& m = state->messages;
        // A server error number is reported as it is; otherwise -2 marks a time-out and -1 any
        // other failure. execute uses the same numbers.
        throw TdsError(TdsError::Kind::Login, message_text(m, "Login failed"),
                       m.server_number >= 0 ? m.server_number : (m.timed_out ? -2 : -1));
    }
    state->proc = proc;
    // From here on the handlers reach the record through the DBPROCESS, whichever thread makes the
    // call.
    dbsetuserdata(proc, reinterpret_cast<BYTE*>(&state->messages));
    const std::string timeout = std::to_string(seconds_arg(login.timeout_s));
    dbsetopt(proc, DBSETTIME, timeout.c_str(), 0);
    // Drops what a successful login left behind, so it cannot be taken for a statement's error.
    state->messages.clear();
    return std::unique_ptr<TdsConnection>(new TdsConnection(std::move(state)));
}

namespace {

// uniqueidentifier's type code; sybdb.h gives it no name.
constexpr int kUniqueIdentifier = 36;

// Converts one column of the current row; columns count from 1. A case that cannot convert its
// data breaks out of the switch and falls through to the text conversion at the end.
SqlValue read_value(DBPROCESS* p, int col) {
    BYTE* data = dbdata(p, col);
    if (!data) return std::monostate{};
    const DBINT len = dbdatlen(p, col);
    const int type = dbcoltype(p, col);
    switch (type) {
    case SYBBIT: case SYBBITN: return *data != 0;
    case SYBINT1: return static_cast<std::int64_t>(*reinterpret_cast<const DBTINYINT*>(data));
    case SYBINT2: return static_cast<std::int64_t>(*reinterpret_cast<const DBSMALLINT*>(data));
    case SYBINT4: return static_cast<std::int64_t>(*reinterpret_cast<const DBINT*>(data));
    case SYBINT8: return static_cast<std::int64_t>(*reinterpret_cast<const DBBIGINT*>(data));
    case SYBFLT8: return static_cast<double>(*reinterpret_cast<const DBFLT8*>(data));
    case SYBREAL: return static_cast<double>(*reinterpret_cast<const DBREAL*>(data));
    case SYBCHAR: case SYBVARCHAR: case SYBTEXT: case SYBNVARCHAR: case SYBNTEXT:
        // The length comes from db-lib because the data has no terminating zero and may contain
        // zero bytes.
        return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    case SYBBINARY: case SYBVARBINARY: case SYBIMAGE:
        return logic::SqlBinary{std::vector<std::uint8_t>(data, data + len)};
    case kUniqueIdentifier: {
        // On the wire the first three groups are little-endian; keep the text form's order.
        logic::SqlUuid u;
        if (len == 16) {
            // Wire bytes 33 22 11 00 of the first group come out as 00 11 22 33; the last eight
            // bytes keep their places.
            static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
            for (int i = 0; i < 16; ++i) u.bytes[static_cast<std::size_t>(i)] = data[order[i]];
        }
        return u;
    }
    case SYBDATETIME: case SYBDATETIME4: case SYBDATETIMN: case SYBMSDATE: case SYBMSTIME: case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET: {
        DBDATEREC2 rec{};
        if (dbanydatecrack(p, &rec, type, data) != SUCCEED) break;
        // The cracked month counts from 0, so January arrives as 0 and becomes 1. The fraction
        // below goes from nanoseconds to microseconds.
        const logic::SqlDate d{rec.dateyear, rec.datemonth + 1, rec.datedmonth};
        const logic::SqlTime t{rec.datehour, rec.dateminute, rec.datesecond, rec.datensecond / 1000};
        if (type == SYBMSDATE) return d;
        if (type == SYBMSTIME) return t;
        logic::SqlDateTime dt{d, t, std::nullopt};
        if (type == SYBMSDATETIMEOFFSET) dt.utc_offset_minutes = rec.datetzone;
        return dt;
    }
    case SYBDECIMAL: case SYBNUMERIC: case SYBMONEY: case SYBMONEY4: {
        char buf[64];
        // Kept as decimal text rather than a double, which could not hold every digit of a decimal
        // or money value.
        const DBINT n = dbconvert(p, type, data, len, SYBCHAR, reinterpret_cast<BYTE*>(buf), sizeof buf - 1);
        if (n < 0) break;
        return logic::SqlDecimal{trimmed(std::string(buf, static_cast<std::size_t>(n)))};
    }
    default: break;
    }
    // Anything else as its text form.
    std::string text(256, '\0');
    const DBINT n = dbconvert(p, type, data, len, SYBCHAR, reinterpret_cast<BYTE*>(text.data()),
                              static_cast<DBINT>(text.size()));
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

}  // namespace

// Clears the record, sends the statement, then reads result after result until db-lib has no more.
logic::SqlResult TdsConnection::execute(std::string_view query, const std::vector<SqlValue>& params, bool fetch,
                                        std::size_t max_rows) {
    DBPROCESS* p = _state->proc;
    Messages& m = _state->messages;
    m.clear();
    auto fail = [&](const char* fallback) -> TdsError {
        TdsError::Kind kind = TdsError::Kind::Statement;
        // Time-out is tested first, so a statement that ran out of time reports Timeout even if
        // the connection was also marked dead.
        if (m.timed_out) kind = TdsError::Kind::Timeout;
        else if (m.dead || DBDEAD(p)) kind = TdsError::Kind::Closed;
        const int number = m.server_number >= 0 ? m.server_number : (m.timed_out ? -2 : -1);
        return TdsError(kind, message_text(m, fallback), number);
    };

    if (params.empty()) {
        if (dbcmd(p, std::string(query).c_str()) != SUCCEED || dbsqlexec(p) != SUCCEED) throw fail("The statement failed");
    } else {
        // Built before the RPC is started, so a refused parameter leaves no half-made call on the
        // connection.
        ExecuteSqlCall call = build_execute_sql(query, params);
        if (dbrpcinit(p, "sp_executesql", 0) != SUCCEED) throw fail("The statement could not be prepared");
        // Passes a pointer into the string, which db-lib reads when the call is sent. The strings
        // in call therefore have to live, unchanged, until dbrpcsend.
        auto text_param = [&](const std::string& text, int type) {
            return dbrpcparam(p, nullptr, 0, type, -1, static_cast<DBINT>(text.size()),
                              reinterpret_cast<BYTE*>(const_cast<char*>(text.data())));
        };
        // nvarchar holds 4000 characters; a longer statement travels as ntext.
        const int stmt_type = call.statement.size() > kMaxTextParamBytes ? SYBNTEXT : kNVarChar;
        // The parameters are unnamed and match by position: the statement, its declaration, then
        // the values in @P order.
        bool ok = text_param(call.statement, stmt_type) == SUCCEED && text_param(call.declaration, kNVarChar) == SUCCEED;
        // Sized up front because db-lib keeps the addresses of the elements; growing a vector in
        // the loop would move them.
        std::vector<std::int64_t> ints(call.values.size());
        std::vector<double> reals(call.values.size());
        std::vector<DBBIT> bits(call.values.size());
        for (std::size_t i = 0; ok && i < call.values.size(); ++i) {
            const SqlValue& v = call.values[i];
            RETCODE rc = FAIL;
            if (const auto* s = std::get_if<std::string>(&v)) rc = text_param(*s, kNVarChar);
            else if (const auto* n = std::get_if<std::int64_t>(&v)) {
                ints[i] = *n;
                rc = dbrpcparam(p, nullptr, 0, SYBINT8, -1, 8, reinterpret_cast<BYTE*>(&ints[i]));
            } else if (const auto* d = std::get_if<double>(&v)) {
                reals[i] = *d;
                rc = dbrpcparam(p, nullptr, 0, SYBFLT8, -1, 8, reinterpret_cast<BYTE*>(&reals[i]));
            } else if (const auto* b = std::get_if<bool>(&v)) {
                bits[i] = *b ? 1 : 0;
                rc = dbrpcparam(p, nullptr, 0, SYBBITN, -1, 1, &bits[i]);
            } else {
                // A null pointer with length 0 sends NULL.
                rc = dbrpcparam(p, nullptr, 0, kNVarChar, -1, 0, nullptr);
            }
            ok = rc == SUCCEED;
        }
        if (!ok) {
            // Discards the partly built call so that the next dbrpcinit starts afresh.
            dbrpcinit(p, "", DBRPCRESET);
            throw fail("The statement's parameters could not be prepared");
        }
        if (dbrpcsend(p) != SUCCEED || dbsqlok(p) != SUCCEED) throw fail("The statement failed");
    }

    logic::SqlResult result;
    bool have_set = false;
    std::int64_t count = -1;
    while (true) {
        const RETCODE rc = dbresults(p);
        if (rc == NO_MORE_RESULTS) break;
        if (rc != SUCCEED) throw fail("The statement failed");
        const int ncols = dbnumcols(p);
        // Only the first set with columns is kept; later sets, and all sets without fetch, are
        // cancelled unread in the branch below.
        if (ncols > 0 && fetch && !have_set) {
            have_set = true;
            for (int c = 1; c <= ncols; ++c) result.columns.emplace_back(dbcolname(p, c));
            STATUS row;
            while ((row = dbnextrow(p)) != NO_MORE_ROWS) {
                if (row == FAIL) throw fail("Reading the result failed");
                // Checked after a row was read, so a set of exactly max_rows rows ends normally
                // and only a further row triggers the cancel. With max_rows 0 the columns are
                // still returned.
                if (result.rows.size() >= max_rows) {
                    if (dbcanquery(p) != SUCCEED) throw fail("Reading the result failed");
                    break;
                }
                std::vector<SqlValue> values;
                values.reserve(static_cast<std::size_t>(ncols));
                for (int c = 1; c <= ncols; ++c) values.push_back(read_value(p, c));
                result.rows.push_back(std::move(values));
            }
        } else if (ncols > 0) {
            if (dbcanquery(p) != SUCCEED) throw fail("Reading the result failed");
        }
        // Overwritten by each result that has a count, so a batch updating 3 and then 5 rows
        // leaves 5.
        if (dbiscount(p)) count = dbcount(p);
    }
    // A server error after the rows (a failing later statement of the batch) still fails.
    if (m.server_number >= 0) throw fail("The statement failed");
    // With a kept set this is the number of rows returned, not the full size: 250 rows cut at 100
    // give 100. Otherwise it is the last count, or -1 if none came.
    result.rowcount = have_set ? static_cast<std::int64_t>(result.rows.size()) : count;
    return result;
}

}  // namespace velquor::sql
