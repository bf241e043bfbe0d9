#pragma once
// SQL_READ and SQL_WRITE: ST logic's exchange with SQL Server over the project's named SQL
// connections, and the conversions between database values and ST values.
//
// Neither block waits on the network. A rising edge of Execute checks the statement and its
// parameters and hands it to the SQL client (sql_client.h), which runs it on the connection's
// worker thread; every later call tests the returned future without waiting and, once it is
// complete, stores the outcome. Parameters are the inputs P1, P2, ..., bound in order to the
// statement's `?` placeholders and sent as typed parameters.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logic/st/sql_client.h"
#include "logic/st/stdlib_blocks.h"

// The blocks name a member slots(), which Qt's keyword macro would rewrite where a Qt header
// came first (a unity batch of GUI files).
#pragma push_macro("slots")
#undef slots

namespace velquor::logic {

// ---- Conversions ---------------------------------------------------------------------------------

// The ST value nearest to a database value: NULL gives 0; truth values, integers, reals and
// texts stay; dates and times become ISO texts ("2024-05-01 08:30:00", microseconds and the UTC
// offset only when present); exact decimals become reals; a unique identifier its 36-character
// text; binary data a real when it reads as a number, else "0x" and its bytes in hex.
StValue _sql_plain(const SqlValue& value);

// The text form of a value that has no plain JSON kind: decimals as their digits, dates and times
// as for _sql_plain, binary data as "0x" and hex; the scalars as their ST text.
std::string _sql_text(const SqlValue& value);

// A database value converted to the kind of `like`, the current value of the member or element
// that receives it: truth value, integer, real or text (a text member receives the text form of
// the plain value); anything else receives _sql_plain. Throws when the conversion is impossible
// (text that is no number for a number, a date or time for a number, an infinite real for an
// integer).
StValue _sql_coerce(const SqlValue& value, const StValue& like);

// Writes one row into a structure by column name (case-insensitive; nested structures and
// arrays are never written) and returns the number of members written.
std::int64_t _sql_fill_struct(StructValue& target, std::span<const std::string> columns,
                              std::span<const SqlValue> row);

// Sets every member that is not a structure or an array to its kind's zero value.
void _sql_reset_struct(StructValue& target);

// ---- Blocks --------------------------------------------------------------------------------------

namespace detail {

// The Execute handshake, outputs and failure reporting shared by both blocks.
class SqlFB : public FbInstance {
public:
    static constexpr std::size_t SQL_MAX_PARAMS = 2000;
    static constexpr std::size_t ERROR_MSG_MAX = 250;  // characters

    StValue Done{false};
    StValue Busy{false};
    StValue Error{false};
    StValue ErrorID{0};
    StValue ErrorMsg{""};
    StValue _prev_execute{false};
    // The outstanding request. A handle of the client, not an ST value, so no member of its own.
    std::shared_ptr<SqlFuture> _future;
    StValue _clear_next_scan{false};

protected:
    void _reset_outputs();
    void _fail(std::string_view message, std::int64_t error_id = -1);
    // One call's request state machine. `params` are the call's inputs other than the declared
    // ones, in call order, already checked to be P1, P2, ...; `dest` may be null.
    void _cycle(const StValue& Execute, const StValue& Conn, const StValue& Query,
                std::span<const FbArg* const> params, bool fetch, const StValue* dest, bool buffer);
    virtual void _clear_result() {}
    virtual void _apply(const SqlResult& /*result*/, const StValue* /*dest*/) {}

    // Binds the declared inputs (the first three required) and collects the others, which must be
    // named P followed by a number without leading zero, or tells the failure. Nothing of the
    // block changes on failure.
    template <std::size_t N>
    ThrownAs bind_sql_inputs(FbArgs inputs, const std::array<std::string_view, N>& names, std::array<const StValue*, N>& slots,
                             std::vector<const FbArg*>& params, std::string* why) const;
};

}  // namespace detail

// A statement with a result: Value is the first column of the first row, RowCount the number of
// rows, and a Dest variable (a UDT, an array of UDTs or an array of scalars) receives the rows.
class SQL_READ final : public BuiltinFb<SQL_READ, detail::SqlFB> {
public:
    static constexpr std::string_view TYPE = "SQL_READ";
    static constexpr std::array<std::string_view, 9> MEMBERS{"Done",          "Busy",  "Error",   "ErrorID",
                                                             "ErrorMsg",      "_prev_execute", "_clear_next_scan",
                                                             "Value",         "RowCount"};
    static constexpr std::array<std::string_view, 4> INPUTS{"Execute", "Conn", "Query", "Dest"};
    std::array<StValue*, 9> slots() {
        return {&Done, &Busy, &Error, &ErrorID, &ErrorMsg, &_prev_execute, &_clear_next_scan, &Value, &RowCount};
    }

    StValue Value{0};
    StValue RowCount{0};

    // A failure to bind the inputs is told; the query's own failures land in Error and ErrorMsg.
    ThrownAs try_update(FbArgs inputs, std::string* why) override;
    void update(FbArgs inputs) override {
        std::string why;
        throw_told(try_update(inputs, &why), why);
    }

protected:
    void _clear_result() override;
    void _apply(const SqlResult& result, const StValue* dest) override;
};

// A statement that changes data: RowsAffected is the server's count (-1 when none, or when the
// write was only stored in the outbox, which Buffered then tells); Pending is the connection's
// outbox backlog, refreshed on every call.
class SQL_WRITE final : public BuiltinFb<SQL_WRITE, detail::SqlFB> {
public:
    static constexpr std::string_view TYPE = "SQL_WRITE";
    static constexpr std::array<std::string_view, 10> MEMBERS{"Done",         "Busy",     "Error",
                                                              "ErrorID",      "ErrorMsg", "_prev_execute",
                                                              "_clear_next_scan", "RowsAffected", "Buffered",
                                                              "Pending"};
    static constexpr std::array<std::string_view, 3> INPUTS{"Execute", "Conn", "Query"};
    std::array<StValue*, 10> slots() {
        return {&Done,     &Busy, &Error, &ErrorID, &ErrorMsg, &_prev_execute, &_clear_next_scan, &RowsAffected,
                &Buffered, &Pending};
    }

    StValue RowsAffected{0};
    StValue Buffered{false};
    StValue Pending{0};

    // A failure to bind the inputs is told; the query's own failures land in Error and ErrorMsg.
    ThrownAs try_update(FbArgs inputs, std::string* why) override;
    void update(FbArgs inputs) override {
        std::string why;
        throw_told(try_update(inputs, &why), why);
    }

protected:
    void _clear_result() override;
    void _apply(const SqlResult& result, const StValue* dest) override;
};

}  // namespace velquor::logic

#pragma pop_macro("slots")
