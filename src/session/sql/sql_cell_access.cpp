/*
 * Completes saved entry maps, builds the T-SQL for one cell or one mapped row from them, and reads
 * results back as Json values. The builders pass table, key and column names through quote_ident,
 * which splits a name with _ident_parts and brackets each part again, while param_of turns keys
 * and values into parameters. Both write builders end in write_statement, and write_succeeded
 * later reads the same insert_if_missing flag to judge the result. A row read carries its mapping
 * pairs along, so the values from read_row are matched to tags by position.
 */
#include "session/sql/sql_cell_access.h"

#include <unordered_map>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "logic/st/st_value.h"
#include "logic/st/stdlib_sql.h"

namespace velquor::sql_cell_access {
namespace {

std::string strip_text(std::string_view s) { return std::string(logic::strip_py_whitespace(s)); }

Json entry_defaults(const Json& cell_id, std::string_view name) {
    Json e = Json::object();
    e["cell_id"] = cell_id;
    e["name"] = name.empty() ? "SQL Cell " + value_to_text(cell_id) : std::string(name);
    e["enabled"] = true;
    e["connection"] = "";
    e["table"] = "";
    e["key_column"] = "";
    e["column"] = "";
    e["insert_if_missing"] = false;
    e["mode"] = MODE_CELL;
    e["mappings"] = Json::array();
    // The list alone decides which tag keys an entry gets, so a key added to TAG_KEYS has an empty
    // default without a change here.
    for (std::string_view key : TAG_KEYS) e[std::string(key)] = "";
    return e;
}

logic::SqlValue param_of(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return std::monostate{};
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        // A signed 64-bit parameter cannot hold this value, so it goes as a float:
        // 9223372036854775808 is the first to do so, and larger ones may be rounded.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return static_cast<double>(u);
        return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: return v.get<double>();
    case Json::value_t::string: return v.get<std::string>();
    default: throw SqlCellAccessError("a list or map cannot be sent as a SQL parameter");
    }
}

// Quoted table and key column, the first names every builder checks.
std::pair<std::string, std::string> table_and_key(const Json& entry) {
    // The table is quoted first, so when both names are bad the error is about the table.
    std::string table = quote_ident(text_of(entry, "table"));
    std::string key = quote_ident(text_of(entry, "key_column"));
    return {std::move(table), std::move(key)};
}

std::string joined(const std::vector<std::string>& parts, std::string_view suffix) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Parts [A] and [B] with the suffix " = ?" give "[A] = ?, [B] = ?"; an empty list gives an
        // empty text.
        if (i) out += ", ";
        out += parts[i];
        out += suffix;
    }
    return out;
}

// The UPDATE, or the IF EXISTS ... UPDATE ... ELSE INSERT form, of a write of `columns` (quoted)
// with `values` (already parameters) in the same order.
SqlStatement write_statement(const Json& entry, const std::string& t, const std::string& k,
                             const std::vector<std::string>& columns, const std::vector<logic::SqlValue>& values,
                             const logic::SqlValue& key) {
    const std::string set_list = joined(columns, " = ?");
    SqlStatement s;
    if (!is_truthy(json_member(entry, "insert_if_missing"))) {
        s.text = "UPDATE " + t + " SET " + set_list + " WHERE " + k + " = ?";
        // Markers are positional, so the parameters follow the text: values 1 and 2 with key 9 are
        // sent as 1, 2, 9.
        s.params = values;
        s.params.push_back(key);
        return s;
    }
    // One marker more than there are columns, because the key leads the INSERT's column list.
    std::vector<std::string> markers(columns.size() + 1, "?");
    s.text = "IF EXISTS (SELECT 1 FROM " + t + " WHERE " + k + " = ?) UPDATE " + t + " SET " + set_list + " WHERE " +
             k + " = ? ELSE INSERT INTO " + t + " (" + k + ", " + joined(columns, "") + ") VALUES (" +
             joined(markers, "") + ")";
    // The order is that of the markers: EXISTS key, SET values, WHERE key, then the inserted key
    // and values. Values 1 and 2 with key 9 are sent as 9, 1, 2, 9, 9, 1, 2.
    s.params.push_back(key);
    s.params.insert(s.params.end(), values.begin(), values.end());
    s.params.push_back(key);
    s.params.push_back(key);
    s.params.insert(s.params.end(), values.begin(), values.end());
    return s;
}

Json plain(const logic::SqlValue& v) {
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    return logic::to_json(logic::_sql_plain(v));
}

}  // namespace

// ---- Entries -------------------------------------------------------------------------------------

Json new_entry(std::int64_t cell_id, std::string_view name) { return entry_defaults(Json(cell_id), name); }

Json new_mapping(std::string_view column, std::string_view tag, bool read, bool write) {
    Json m = Json::object();
    m["column"] = column;
    m["tag"] = tag;
    m["read"] = read;
    m["write"] = write;
    return m;
}

Json& normalize(Json& entry) {
    if (!entry.is_object()) throw SqlCellAccessError("a SQL cell access entry is not a map");
    const Json& mappings = json_member(entry, "mappings");
    // The mappings are checked in a loop of their own; checking while filling would leave earlier
    // ones completed when a later one throws.
    if (mappings.is_array())
        for (const Json& m : mappings)
            if (!m.is_object()) throw SqlCellAccessError("a column mapping of a SQL cell access entry is not a map");

    const auto id = entry.find("cell_id");
    // The entry's own id goes into the default name, so an entry with only cell_id 4 gets "SQL
    // Cell 4". The id is copied before keys are inserted, and the iterator is not used afterwards.
    const Json defaults = entry_defaults(id == entry.end() ? Json(0) : *id, {});
    for (const auto& [key, value] : defaults.items())
        if (!entry.contains(key)) entry[key] = value;
    // A mappings key holding something else, such as null, becomes an empty list so that the loop
    // below has one to walk.
    if (!entry["mappings"].is_array()) entry["mappings"] = Json::array();
    const Json mapping_defaults = new_mapping();
    for (Json& m : entry["mappings"])
        for (const auto& [key, value] : mapping_defaults.items())
            if (!m.contains(key)) m[key] = value;
    return entry;
}

bool is_row_mode(const Json& entry) {
    const Json& mode = json_member(entry, "mode");
    // get_ref throws on another type, so the type is tested first.
    return mode.is_string() && mode.get_ref<const std::string&>() == MODE_ROW;
}

std::vector<std::pair<std::string, std::string>> row_mappings(const Json& entry, std::string_view direction) {
    const std::string key = py_lower(strip_text(text_of(entry, "key_column")));
    std::vector<std::pair<std::string, std::string>> out;
    for (const Json& m : mapping_list(entry)) {
        if (!m.is_object()) continue;
        std::string column = strip_text(text_of(m, "column"));
        std::string tag = strip_text(text_of(m, "tag"));
        // The direction is itself the name of the flag looked up in the mapping.
        if (column.empty() || tag.empty() || !flag_of(m, direction)) continue;
        // With key_column " ID ", a mapping of column "id" is left out of writes, since both sides
        // are trimmed and lowered.
        if (direction == "write" && py_lower(column) == key) continue;
        out.emplace_back(std::move(column), std::move(tag));
    }
    return out;
}

int match_tags(Json& mappings, const std::vector<std::string>& tag_names, std::string_view prefix, bool overwrite) {
    if (!mappings.is_array()) return 0;
    std::unordered_map<std::string, std::string> by_lower;
    // When two names differ only in letter case, the later one in the list wins.
    for (const std::string& name : tag_names) by_lower[py_lower(name)] = name;
    int count = 0;
    for (Json& m : mappings) {
        if (!m.is_object()) continue;
        if (is_truthy(json_member(m, "tag")) && !overwrite) continue;
        // Prefix "Line1_" and column "Speed" find a tag named "LINE1_SPEED", which is then stored
        // in the spelling of tag_names.
        const auto hit = by_lower.find(py_lower(std::string(prefix) + text_of(m, "column")));
        // Without a match the mapping keeps the tag it had, even with overwrite set.
        if (hit == by_lower.end()) continue;
        m["tag"] = hit->second;
        ++count;
    }
    return count;
}

// ---- Names ---------------------------------------------------------------------------------------

std::vector<std::string> _ident_parts(std::string_view name) {
    std::string_view whole = logic::strip_py_whitespace(name);
    while (!whole.empty() && whole.front() == '\0') whole.remove_prefix(1);
    while (!whole.empty() && whole.back() == '\0') whole.remove_suffix(1);
    if (whole.empty()) throw SqlCellAccessError("name is empty");
    std::vector<std::string> parts;
    std::string current;
    bool in_brackets = false;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const char c = whole[i];
        if (in_brackets) {
            // The doubled bracket must be tested before the closing one: "[a]]b].c" gives the
            // parts "a]b" and "c".
            if (c == ']' && i + 1 < whole.size() && whole[i + 1] == ']') {
                current += ']';
                ++i;
            } else if (c == ']') {
                in_brackets = false;
            } else {
                current += c;
            }
        } else if (c == '[') {
            in_brackets = true;
        } else if (c == '.') {
            // A dot separates parts only outside brackets, so "dbo.[a.b]" gives "dbo" and "a.b".
            parts.push_back(strip_text(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // No dot follows the last part, so it is added here. A trailing dot therefore yields an empty
    // part, which is refused below just as "a..b" is.
    parts.push_back(strip_text(current));
    bool bad = parts.size() > 3;
    for (const std::string& p : parts) bad = bad || p.empty();
    if (bad) throw SqlCellAccessError("invalid name " + py_repr_str(whole));
    return parts;
}

std::string quote_ident(std::string_view name) {
    std::string out;
    for (const std::string& part : _ident_parts(name)) {
        if (!out.empty()) out += '.';
        out += '[';
        for (char c : part) {
            out += c;
            // Reverses the unescaping in _ident_parts, so quoting a name that is already quoted
            // gives the same text again.
            if (c == ']') out += ']';
        }
        out += ']';
    }
    return out;
}

std::pair<std::string, std::string> split_table(std::string_view table) {
    std::vector<std::string> parts = _ident_parts(table);
    if (parts.size() == 1) return {std::string(), std::move(parts[0])};
    // A database part is dropped: "db.dbo.T" gives ("dbo", "T").
    return {std::move(parts[parts.size() - 2]), std::move(parts.back())};
}

// ---- Statements ----------------------------------------------------------------------------------

SqlStatement build_read(const Json& entry, const Json& key_value, std::string_view column) {
    const auto [t, k] = table_and_key(entry);
    const std::string c = quote_ident(column);
    // TOP 1 without an ORDER BY leaves it to the server which row answers when several share the
    // key.
    return {"SELECT TOP 1 " + c + " FROM " + t + " WHERE " + k + " = ?", {param_of(key_value)}};
}

SqlStatement build_write(const Json& entry, const Json& key_value, std::string_view column, const Json& value) {
    const auto [t, k] = table_and_key(entry);
    const std::vector<std::string> columns{quote_ident(column)};
    return write_statement(entry, t, k, columns, {param_of(value)}, param_of(key_value));
}

SqlRowRead build_row_read(const Json& entry, const Json& key_value) {
    std::vector<std::pair<std::string, std::string>> mapped = row_mappings(entry, "read");
    // Without columns the SELECT list would be empty, so this is refused before any name is
    // checked.
    if (mapped.empty()) throw SqlCellAccessError("no columns are mapped for Read");
    const auto [t, k] = table_and_key(entry);
    std::vector<std::string> columns;
    for (const auto& [column, tag] : mapped) columns.push_back(quote_ident(column));
    return {"SELECT TOP 1 " + joined(columns, "") + " FROM " + t + " WHERE " + k + " = ?", {param_of(key_value)},
            std::move(mapped)};
}

SqlStatement build_row_write(const Json& entry, const Json& key_value,
                             const std::vector<std::pair<std::string, Json>>& values) {
    // The pairs are used as given; leaving out the key column is the work of row_mappings, which
    // is not called here.
    if (values.empty()) throw SqlCellAccessError("no columns are mapped for Write");
    const auto [t, k] = table_and_key(entry);
    std::vector<std::string> columns;
    // All names are checked before a value is converted, so a bad name is reported ahead of a list
    // or map value.
    for (const auto& [column, value] : values) columns.push_back(quote_ident(column));
    std::vector<logic::SqlValue> params;
    for (const auto& [column, value] : values) params.push_back(param_of(value));
    return write_statement(entry, t, k, columns, params, param_of(key_value));
}

std::pair<bool, Json> read_value(const logic::SqlResult& result) {
    if (result.rows.empty()) return {false, nullptr};
    const std::vector<logic::SqlValue>& row = result.rows.front();
    // Found is true here, which keeps an existing row apart from a missing one although both give
    // null.
    if (row.empty()) return {true, nullptr};
    return {true, plain(row.front())};
}

std::pair<bool, std::vector<Json>> read_row(const logic::SqlResult& result) {
    if (result.rows.empty()) return {false, {}};
    std::vector<Json> values;
    for (const logic::SqlValue& v : result.rows.front()) values.push_back(plain(v));
    return {true, std::move(values)};
}

bool write_succeeded(const Json& entry, const logic::SqlResult& result) {
    // This form updates or inserts, so rowcount is not consulted. The entry must still hold the
    // flag the statement was built with.
    if (is_truthy(json_member(entry, "insert_if_missing"))) return true;
    return result.rowcount > 0;
}

}  // namespace velquor::sql_cell_access
