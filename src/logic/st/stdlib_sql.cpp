/*
 * Runs SQL requests for cyclic blocks without waiting for the database: a rising edge of Execute
 * submits the query, and later calls poll the future until it is done. SqlFB::_cycle holds that
 * handshake for both blocks; SQL_READ and SQL_WRITE supply only _clear_result and _apply, which
 * reset and store their own outputs. The conversion functions turn database values into ST values,
 * either in their natural form or in the type the receiving variable already has. Failures in the
 * query, its parameters or its result end up in Error, ErrorID and ErrorMsg, while badly named,
 * repeated or missing inputs are returned to the caller.
 */
#include "logic/st/stdlib_sql.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/tag_value.h"

namespace velquor::logic {

namespace {

std::string two(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string iso_date(const SqlDate& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::string iso_time(const SqlTime& t) {
    char buf[40];
    // The fraction appears only when it is not zero, so 08:05:00 has no trailing digits and 250
    // microseconds gives 08:05:00.000250.
    if (t.microsecond != 0)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06d", t.hour, t.minute, t.second, t.microsecond);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

std::string iso_datetime(const SqlDateTime& dt) {
    std::string out = iso_date(dt.date) + " " + iso_time(dt.time);
    if (dt.utc_offset_minutes) {
        const int m = *dt.utc_offset_minutes;
        // The sign is taken off before the division, so that hours and minutes are both positive:
        // -330 gives "-05:30".
        const int a = m < 0 ? -m : m;
        out += m < 0 ? '-' : '+';
        out += two(a / 60) + ":" + two(a % 60);
    }
    return out;
}

std::string uuid_text(const SqlUuid& u) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping of hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += HEX[u.bytes[i] >> 4];
        out += HEX[u.bytes[i] & 0xF];
    }
    return out;
}

// Binary data as text, if every byte is ASCII.
std::optional<std::string> ascii_of(const SqlBinary& b) {
    std::string s;
    s.reserve(b.bytes.size());
    for (const std::uint8_t c : b.bytes) {
        if (c >= 0x80) return std::nullopt;
        s += static_cast<char>(c);
    }
    return s;
}

std::string binary_text(const SqlBinary& b) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (const std::uint8_t c : b.bytes) {
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
    return out;
}

// The Python type name of a database value, for failure texts.
std::string_view db_type_name(const SqlValue& v) {
    // The case numbers are the positions of the alternatives in SqlValue. The other switches on
    // index() here use the same numbering, so reordering or inserting an alternative means
    // changing them all.
    switch (v.index()) {
    case 0: return "NoneType";
    case 1: return "bool";
    case 2: return "int";
    case 3: return "float";
    case 4: return "str";
    case 5: return "decimal.Decimal";
    case 6: return "datetime.datetime";
    case 7: return "datetime.date";
    case 8: return "datetime.time";
    case 9: return "bytes";
    default: return "UUID";
    }
}

// An exact decimal truncated toward zero.
std::int64_t decimal_to_int(const SqlDecimal& d) {
    std::string_view s = strip_py_whitespace(d.text);
    // Text with an exponent, and NaN or infinity (both contain an n), goes through a double. Plain
    // digits stay in integer arithmetic below, which keeps all 64 bits exact.
    if (s.find_first_of("eE") != std::string_view::npos || s.find_first_of("nN") != std::string_view::npos) {
        if (auto r = parse_real_text(s)) return to_int(StValue(*r));
        throw StValueError("invalid decimal " + repr_text(d.text));
    }
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    const std::size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    const std::string_view frac = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    // The fraction is checked for stray characters but then dropped, which is the truncation:
    // "-12.99" gives -12 and ".5" gives 0. A lone "." or sign has no digits and is refused.
    if ((whole.empty() && frac.empty()) || whole.find_first_not_of("0123456789") != std::string_view::npos ||
        frac.find_first_not_of("0123456789") != std::string_view::npos)
        throw StValueError("invalid decimal " + repr_text(d.text));
    std::uint64_t magnitude = 0;
    for (const char c : whole) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, because unsigned arithmetic would wrap around silently
        // and a huge number would look like a small one.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            throw StValueError("decimal " + std::string(d.text) + " is out of the 64-bit range");
        magnitude = magnitude * 10 + digit;
    }
    constexpr auto max_pos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further than the positive: -9223372036854775808 passes, the
    // same number without the sign does not.
    if (magnitude > max_pos + (negative ? 1 : 0))
        throw StValueError("decimal " + std::string(d.text) + " is out of the 64-bit range");
    // The smallest value has no positive counterpart in int64, so it is returned directly instead
    // of being negated.
    if (negative) return magnitude == max_pos + 1 ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// Looks for a digit 1 to 9 ahead of any exponent, without converting. "0.00" and "0E5" are false,
// since the 5 belongs to the exponent; "0.001" is true even where an integer conversion would give
// 0.
bool decimal_nonzero(const SqlDecimal& d) {
    for (const char c : d.text) {
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return true;
    }
    return false;
}

bool db_truth(const SqlValue& v) {
    switch (v.index()) {
    case 0: return false;
    case 1: return std::get<bool>(v);
    case 2: return std::get<std::int64_t>(v) != 0;
    case 3: return std::get<double>(v) != 0.0;
    case 4: {
        // Case and surrounding whitespace do not matter, but only these five words are true. Other
        // text, such as "2" or "ON", is false rather than an error.
        const std::string word = upper_ascii(strip_py_whitespace(std::get<std::string>(v)));
        return word == "1" || word == "TRUE" || word == "T" || word == "Y" || word == "YES";
    }
    case 5: return decimal_nonzero(std::get<SqlDecimal>(v));
    case 9: return !std::get<SqlBinary>(v).bytes.empty();
    default: return true;  // dates, times and identifiers
    }
}

std::int64_t db_int(const SqlValue& v) {
    switch (v.index()) {
    case 0: return 0;
    case 1: return std::get<bool>(v) ? 1 : 0;
    case 2: return std::get<std::int64_t>(v);
    case 3: return to_int(StValue(std::get<double>(v)));
    // Text is read as a real first, so whole numbers beyond 2^53 may lose their last digits here;
    // a decimal value takes the exact path instead.
    case 4: return to_int(StValue(to_real(StValue(std::get<std::string>(v)))));
    case 5: return decimal_to_int(std::get<SqlDecimal>(v));
    case 9:
        if (auto s = ascii_of(std::get<SqlBinary>(v))) return to_int(StValue(*s));
        throw StValueError("invalid literal for int() with base 10: " + binary_text(std::get<SqlBinary>(v)));
    default:
        throw StTypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                          std::string(db_type_name(v)) + "'");
    }
}

double db_real(const SqlValue& v) {
    switch (v.index()) {
    case 0: return 0.0;
    case 1: return std::get<bool>(v) ? 1.0 : 0.0;
    case 2: return static_cast<double>(std::get<std::int64_t>(v));
    case 3: return std::get<double>(v);
    case 4: return to_real(StValue(std::get<std::string>(v)));
    case 5:
        if (auto r = parse_real_text(std::get<SqlDecimal>(v).text)) return *r;
        throw StValueError("invalid decimal " + repr_text(std::get<SqlDecimal>(v).text));
    case 9:
        if (auto s = ascii_of(std::get<SqlBinary>(v)))
            if (auto r = parse_real_text(*s)) return *r;
        throw StValueError("could not convert bytes to float: " + binary_text(std::get<SqlBinary>(v)));
    default:
        throw StTypeError("float() argument must be a string or a real number, not '" + std::string(db_type_name(v)) +
                          "'");
    }
}

std::string join_columns(std::span<const std::string> columns) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ", ";
        out += columns[i];
    }
    return out;
}

// P followed by a digit 1-9 and any further digits: the parameter inputs.
bool is_param_name(std::string_view name) {
    // P1 and P12 pass; P, P0, P01 and a lower-case p1 do not. Ruling out a leading zero gives each
    // parameter number a single spelling, so the repeated-name check in bind_sql_inputs is enough
    // to catch duplicates.
    if (name.size() < 2 || name[0] != 'P' || name[1] < '1' || name[1] > '9') return false;
    return name.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// The number of a parameter name, saturated far above any placeholder count.
std::size_t param_number(std::string_view name) {
    std::size_t n = 0;
    for (const char c : name.substr(1)) {
        n = n * 10 + static_cast<std::size_t>(c - '0');
        if (n > 1000000) return 1000000;
    }
    return n;
}

// A parameter as the client sends it.
SqlValue param_value(const StValue& v, std::size_t k) {
    switch (v.kind()) {
    case StValue::Kind::None: return std::monostate{};
    case StValue::Kind::Bool: return v.as_bool();
    case StValue::Kind::Int: return v.as_int();
    case StValue::Kind::Real: return v.as_real();
    case StValue::Kind::Text: return v.as_text();
    default:
        throw StTypeError("P" + std::to_string(k) + " cannot be sent as an SQL parameter (type " +
                          std::string(type_name(v)) + ")");
    }
}

// Conn and Query: a false value gives the empty text, any other its text.
std::string input_text(const StValue& v) { return truthy(v) ? str(v) : std::string(); }

}  // namespace

// ---- Conversions ---------------------------------------------------------------------------------

StValue _sql_plain(const SqlValue& value) {
    // NULL becomes 0. A decimal becomes a real, or stays text if it cannot be read as one. Binary
    // data is tried as a number written in ASCII first: the bytes 31 32 (hex) give 12.0, while 41
    // 42 give the text "0x4142".
    switch (value.index()) {
    case 0: return StValue(0);
    case 1: return StValue(std::get<bool>(value));
    case 2: return StValue(std::get<std::int64_t>(value));
    case 3: return StValue(std::get<double>(value));
    case 4: return StValue(std::get<std::string>(value));
    case 5: {
        const SqlDecimal& d = std::get<SqlDecimal>(value);
        if (auto r = parse_real_text(d.text)) return StValue(*r);
        return StValue(d.text);
    }
    case 6: return StValue(iso_datetime(std::get<SqlDateTime>(value)));
    case 7: return StValue(iso_date(std::get<SqlDate>(value)));
    case 8: return StValue(iso_time(std::get<SqlTime>(value)));
    case 9: {
        const SqlBinary& b = std::get<SqlBinary>(value);
        if (auto s = ascii_of(b))
            if (auto r = parse_real_text(*s)) return StValue(*r);
        return StValue(binary_text(b));
    }
    default: return StValue(uuid_text(std::get<SqlUuid>(value)));
    }
}

// Decimals keep the digits the database sent, and binary data is shown as hex even where
// _sql_plain would read a number from it.
std::string _sql_text(const SqlValue& value) {
    switch (value.index()) {
    case 5: return std::get<SqlDecimal>(value).text;
    case 9: return binary_text(std::get<SqlBinary>(value));
    default: return str(_sql_plain(value));
    }
}

// The kind of like decides the result, so a variable keeps its type whatever the column holds.
// NULL gives FALSE, 0, 0.0 or the empty text. A like of any other kind takes the value in its
// natural form.
StValue _sql_coerce(const SqlValue& value, const StValue& like) {
    switch (like.kind()) {
    case StValue::Kind::Bool: return StValue(db_truth(value));
    case StValue::Kind::Int: return StValue(db_int(value));
    case StValue::Kind::Real: return StValue(db_real(value));
    case StValue::Kind::Text:
        if (std::holds_alternative<std::monostate>(value)) return StValue("");
        if (const auto* s = std::get_if<std::string>(&value)) return StValue(*s);
        return StValue(str(_sql_plain(value)));
    default: return _sql_plain(value);
    }
}

std::int64_t _sql_fill_struct(StructValue& target, std::span<const std::string> columns,
                              std::span<const SqlValue> row) {
    // Lower-case member names; of two that differ only in case, the later one wins.
    std::vector<std::string> lower;
    lower.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) lower.push_back(lower_ascii(target.name_at(i)));
    std::int64_t written = 0;
    const std::size_t n = std::min(columns.size(), row.size());
    for (std::size_t c = 0; c < n; ++c) {
        const std::string key = lower_ascii(columns[c]);
        // i is one past the index being compared, so 0 means no match. Searching from the end is
        // what lets the later of two equal names win.
        std::size_t i = lower.size();
        while (i > 0 && lower[i - 1] != key) --i;
        if (i == 0) continue;
        StValue& member = target.value_at(i - 1);
        if (member.is_struct() || member.is_array()) continue;  // nested members are never written
        member = _sql_coerce(row[c], member);
        ++written;
    }
    // The count lets the caller tell a result whose columns match no member from one that was
    // stored.
    return written;
}

void _sql_reset_struct(StructValue& target) {
    static const SqlValue null_value;
    for (std::size_t i = 0; i < target.size(); ++i) {
        StValue& member = target.value_at(i);
        if (member.is_struct() || member.is_array()) continue;
        // Coercing NULL to the member's present type clears it without changing that type.
        member = _sql_coerce(null_value, member);
    }
}

// ---- The shared block ----------------------------------------------------------------------------

namespace detail {

// Leaves Busy and the block's result members alone; _cycle drives the first, and _clear_result
// handles the others at the start of a request.
void SqlFB::_reset_outputs() {
    Done = false;
    Error = false;
    ErrorID = 0;
    ErrorMsg = "";
}

void SqlFB::_fail(std::string_view message, std::int64_t error_id) {
    Error = true;
    ErrorID = error_id;
    // The message is cut to ERROR_MSG_MAX, since database errors and column lists can be long.
    ErrorMsg = StValue(utf8_window(message, 0, ERROR_MSG_MAX));
}

// Sorts the inputs into the block's named slots and the numbered query parameters. A repeated
// input is reported first, then a missing one of the first three, then an unknown name. The
// pointers handed back refer to the caller's inputs and hold only as long as those do.
template <std::size_t N>
ThrownAs SqlFB::bind_sql_inputs(FbArgs inputs, const std::array<std::string_view, N>& names, std::array<const StValue*, N>& slots,
                                std::vector<const FbArg*>& params, std::string* why) const {
    slots = {};
    params.clear();
    for (const FbArg& a : inputs) {
        std::size_t k = 0;
        while (k < N && !same_name(names[k], a.name)) ++k;
        if (k == N) {
            for (const FbArg* p : params)
                if (p->name == a.name) return tell_repeated_input(a.name, why);
            params.push_back(&a);
            continue;
        }
        if (slots[k]) return tell_repeated_input(a.name, why);
        slots[k] = &a.value;
    }
    if (!slots[0] || !slots[1] || !slots[2]) return tell_missing_inputs(slots, names, 3, why);
    for (const FbArg* p : params)
        if (!is_param_name(p->name)) return tell_unexpected_input(p->name, why);
    return ThrownAs::nothing;
}

// One call goes through up to three steps: clear outputs left over from the last call, start a
// request on a rising edge, and collect a finished one. params are converted when the request
// starts, so later changes to them have no effect on it. dest is the one given in the call that
// collects the result.
void SqlFB::_cycle(const StValue& Execute, const StValue& Conn, const StValue& Query,
                   std::span<const FbArg* const> params, bool fetch, const StValue* dest, bool buffer) {
    // Set when a request ended with Execute already FALSE. The outputs were then visible for one
    // call, and this call takes them back.
    if (truthy(_clear_next_scan)) {
        _clear_next_scan = false;
        _reset_outputs();
    }
    const bool rising = truthy(Execute) && !truthy(_prev_execute);
    // Updated even while a request is running, so an edge that arrives then is not remembered:
    // Execute must fall and rise again after the request has ended.
    _prev_execute = truthy(Execute);

    if (rising && !_future) {
        _reset_outputs();
        _clear_result();
        const std::string query = input_text(Query);
        const std::size_t n = sql_placeholder_count(query);
        if (strip_py_whitespace(query).empty()) {
            _fail("Query is empty");
        } else if (n > SQL_MAX_PARAMS) {
            _fail("Query has " + std::to_string(n) + " '?' parameters, max is " + std::to_string(SQL_MAX_PARAMS));
        } else {
            std::vector<const StValue*> given(n, nullptr);
            for (const FbArg* p : params) {
                const std::size_t k = param_number(p->name);
                // Parameters numbered above the count of placeholders are ignored. A null entry
                // means the input was not given; an input that holds None is present and is sent
                // as NULL.
                if (k >= 1 && k <= n) given[k - 1] = &p->value;
            }
            // Finds the lowest gap: with three placeholders and only P1 and P3 given, the message
            // names P2.
            std::size_t missing = 0;
            while (missing < n && given[missing]) ++missing;
            if (missing < n) {
                _fail("Query has " + std::to_string(n) + " '?' parameters but P" + std::to_string(missing + 1) +
                      " is not set");
            } else {
                std::vector<SqlValue> values;
                values.reserve(n);
                std::string refused;
                for (std::size_t k = 0; k < n && refused.empty(); ++k) {
                    // Caught here so that a value of an unsuitable type, such as a structure,
                    // becomes an error of the block and nothing is submitted. The loop ends at the
                    // first refusal.
                    try {
                        values.push_back(param_value(*given[k], k + 1));
                    } catch (const StTypeError& e) {
                        refused = e.what();
                    }
                }
                const std::shared_ptr<SqlClient> client = sql_client();
                if (!refused.empty()) {
                    _fail(refused);
                } else if (!client) {
                    _fail("No SQL client is available");
                } else {
                    // A failure of the client itself, rather than through the future, passes out.
                    std::shared_ptr<SqlFuture> f = client->submit(input_text(Conn), query, std::move(values), fetch, buffer);
                    if (!f) throw StValueError("the SQL client returned no request");
                    _future = std::move(f);
                    Busy = true;
                }
            }
        }
    }

    // Also reached in the call that submitted, so a request that is done at once is collected
    // there and Busy is already FALSE again when the call returns.
    if (_future && _future->done()) {
        // The future leaves the block before its outcome is examined. Whatever the handling below
        // does, the block is free for the next rising edge.
        const std::shared_ptr<SqlFuture> f = std::move(_future);
        _future.reset();
        Busy = false;
        switch (f->outcome()) {
        case SqlFuture::Outcome::Failure:
            try {
                // Rethrowing is how the stored exception's type is found. SqlError comes first
                // because it carries the server's number for ErrorID.
                std::rethrow_exception(f->failure());
            } catch (const SqlError& e) {
                _fail(e.what(), e.number());
            } catch (const std::exception& e) {
                _fail(e.what());
            } catch (...) {
                _fail("Query failed");
            }
            break;
        case SqlFuture::Outcome::Cancelled: _fail("Query cancelled (SQL connection reconfigured or closed)"); break;
        default:
            try {
                _apply(f->result(), dest);
                // _apply can report a failure through _fail without throwing, so Done depends on
                // Error still being FALSE.
                if (!truthy(Error)) Done = true;
            } catch (const std::exception& e) {
                _fail(std::string("Result could not be stored: ") + e.what());
            }
            break;
        }
        if (!truthy(Execute)) _clear_next_scan = true;
    } else if (!truthy(Execute) && !_future && !truthy(_clear_next_scan)) {
        // Idle with Execute FALSE clears the status outputs. The result members keep their values
        // until the next rising edge.
        _reset_outputs();
    }
}

}  // namespace detail

// ---- SQL_READ ------------------------------------------------------------------------------------

ThrownAs SQL_READ::try_update(FbArgs inputs, std::string* why) {
    std::vector<const FbArg*> params;
    std::array<const StValue*, INPUTS.size()> in;
    if (const ThrownAs told = bind_sql_inputs(inputs, INPUTS, in, params, why); told != ThrownAs::nothing) return told;
    // Asks for rows and for no buffering. Dest is optional: in[3] is null when it is not given,
    // and only Value and RowCount are then filled.
    _cycle(*in[0], *in[1], *in[2], params, true, in[3], false);
    return ThrownAs::nothing;
}

void SQL_READ::_clear_result() {
    // Runs before the query is checked, so a refused request does not leave the previous result
    // standing.
    Value = 0;
    RowCount = 0;
}

void SQL_READ::_apply(const SqlResult& result, const StValue* dest) {
    const auto& columns = result.columns;
    const auto& rows = result.rows;
    // Value and RowCount are set before Dest is looked at, so they hold even if storing into Dest
    // fails.
    RowCount = static_cast<std::int64_t>(rows.size());
    Value = !rows.empty() && !rows[0].empty() ? _sql_plain(rows[0][0]) : StValue(0);
    if (!dest || dest->is_none()) return;

    if (dest->is_struct()) {
        if (rows.empty()) {
            _sql_reset_struct(dest->as_struct());
        } else if (_sql_fill_struct(dest->as_struct(), columns, rows[0]) == 0) {
            _fail("No result column name matches a member of Dest (columns: " + join_columns(columns) + ")");
        }
        return;
    }
    if (dest->is_array()) {
        // Keep the array alive even if a conversion below replaces the variable that held it.
        const Ref<ArrayValue> array = dest->array_ref();
        auto& elements = array->elements;
        // The first element decides how the array is filled. For structures, row k goes to element
        // k: five elements and three rows leave the last two cleared, while rows beyond the array
        // are dropped though RowCount still counts them.
        if (!elements.empty() && elements[0].is_struct()) {
            std::int64_t written = 0;
            for (std::size_t k = 0; k < elements.size(); ++k) {
                // Elements before this one are already written. _cycle catches the exception and
                // reports that the result could not be stored.
                if (!elements[k].is_struct())
                    throw StTypeError("element " + std::to_string(array->lower + static_cast<std::int64_t>(k)) +
                                      " of Dest is not a structure");
                if (k < rows.size()) written += _sql_fill_struct(elements[k].as_struct(), columns, rows[k]);
                else _sql_reset_struct(elements[k].as_struct());
            }
            // An empty result is no error, it just clears the elements. With rows present, no
            // match in any of them points to wrong column names.
            if (!rows.empty() && written == 0)
                _fail("No result column name matches a member of Dest's element type (columns: " +
                      join_columns(columns) + ")");
            return;
        }
        static const std::vector<SqlValue> no_row;
        // An array of plain values takes the columns of the first row in order. Elements beyond
        // the last column, or all of them when there is no row, are set to the NULL value of their
        // type.
        const std::vector<SqlValue>& first = rows.empty() ? no_row : rows[0];
        static const SqlValue null_value;
        for (std::size_t k = 0; k < elements.size(); ++k) {
            if (elements[k].is_struct() || elements[k].is_array()) continue;
            elements[k] = _sql_coerce(k < first.size() ? first[k] : null_value, elements[k]);
        }
        return;
    }
    _fail("Dest must be a UDT variable or an ARRAY");
}

// ---- SQL_WRITE -----------------------------------------------------------------------------------

ThrownAs SQL_WRITE::try_update(FbArgs inputs, std::string* why) {
    std::vector<const FbArg*> params;
    std::array<const StValue*, INPUTS.size()> in;
    if (const ThrownAs told = bind_sql_inputs(inputs, INPUTS, in, params, why); told != ThrownAs::nothing) return told;
    _cycle(*in[0], *in[1], *in[2], params, false, nullptr, true);
    const std::shared_ptr<SqlClient> client = sql_client();
    // Read on each successful call, also without a request, and after _cycle so that a write
    // submitted just now can already be counted. Without a client it is 0.
    Pending = client ? client->pending_count(input_text(*in[1])) : 0;
    return ThrownAs::nothing;
}

void SQL_WRITE::_clear_result() {
    RowsAffected = 0;
    Buffered = false;
}

void SQL_WRITE::_apply(const SqlResult& result, const StValue* /*dest*/) {
    RowsAffected = result.rowcount;
    // A result that does not say whether it was buffered counts as not buffered.
    Buffered = result.buffered.value_or(false);
}

}  // namespace velquor::logic
