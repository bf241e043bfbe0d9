#pragma once
// One SQL Server login over FreeTDS db-lib. Values always travel as typed parameters of
// sp_executesql; the statement text never carries them.
//
// db-lib's handlers and login time-out are process-wide: the adaptor installs its own handlers
// once and routes each message to the connection it belongs to.
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "logic/st/sql_client.h"

namespace velquor::sql {

// What the login needs; the caller has already applied the record's defaults.
struct TdsLogin {
    std::string server = "localhost";  // "host" or "HOST\\INSTANCE"
    std::optional<int> port;
    std::string database;  // empty: the login's default database
    bool windows_auth = false;
    std::string user;
    std::string password;
    double timeout_s = 10;
    double login_timeout_s = 5;
    std::string app_name = "Velquor HMI";
};

// A failure of db-lib or the server. `kind` says what it means for the connection.
class TdsError : public std::runtime_error {
public:
    enum class Kind {
        Statement,  // the server refused the statement; the connection is still usable
        Login,      // dbopen failed (unreachable server, refused login)
        Closed,     // the connection died (DBDEAD, read or write failure)
        Timeout,    // the statement time-out ran out
        Refused,    // our own check refused the request before anything was sent
    };
    TdsError(Kind kind, const std::string& message, int number = -1)
        : std::runtime_error(message), _kind(kind), _number(number) {}
    Kind kind() const noexcept { return _kind; }
    int number() const noexcept { return _number; }

private:
    Kind _kind;
    int _number;
};

// The most bytes a text parameter (and a statement sent as nvarchar) may hold.
inline constexpr std::size_t kMaxTextParamBytes = 4000;

// The sp_executesql form of a statement with parameters: `?` markers become @P1..@Pn (by
// for_each_sql_placeholder), an empty text parameter becomes the constant N'' and is not sent
// (db-lib would send it as NULL). Throws TdsError(Refused) for a parameter that cannot travel.
struct ExecuteSqlCall {
    std::string statement;
    std::string declaration;           // "@P1 nvarchar(4000), @P2 bigint, ..."
    std::vector<logic::SqlValue> values;  // the parameters actually sent, in @P order
};
ExecuteSqlCall build_execute_sql(std::string_view query, const std::vector<logic::SqlValue>& params);

class TdsConnection {
public:
    // Logs in; throws TdsError(Login) with the handlers' best text.
    static std::unique_ptr<TdsConnection> open(const TdsLogin& login);
    ~TdsConnection();
    TdsConnection(const TdsConnection&) = delete;
    TdsConnection& operator=(const TdsConnection&) = delete;

    // Runs one statement and drains every result. With `fetch`, the first result set's columns
    // and at most `max_rows` rows are kept. Without parameters the text goes as a batch,
    // unchanged. Throws TdsError.
    logic::SqlResult execute(std::string_view query, const std::vector<logic::SqlValue>& params, bool fetch,
                             std::size_t max_rows);

    // The socket, so another thread can wake a blocked call with ::shutdown(); -1 when none.
    int socket_fd() const;

    struct State;

private:
    explicit TdsConnection(std::unique_ptr<State> state);
    std::unique_ptr<State> _state;
};

}  // namespace velquor::sql
