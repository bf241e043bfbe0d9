#pragma once
// SQL cell access: PLC trigger tags read or write one cell, or one mapped row, of a SQL Server
// table without any logic. An entry is a Json map saved under the project's "sql_cell_access"
// list; this module makes and completes entries, does their tag bookkeeping and turns them into
// parameterised T-SQL and their results back into plain tag values.
//
// Everything here is a pure function over the maps it is given: no state, no GUI, no threads.
// Names reach the statement text only as bracketed identifiers with "]" doubled; key and column
// values never enter the text and always travel as "?" parameters.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/model/sql_cell_access_tags.h"
#include "logic/st/sql_client.h"

namespace velquor::sql_cell_access {

// A bad name, an entry with nothing mapped, or a malformed entry; the text is for the user.
class SqlCellAccessError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

inline constexpr std::string_view MODE_CELL = "cell";
inline constexpr std::string_view MODE_ROW = "row";

// ---- Entries -------------------------------------------------------------------------------------

// A new entry with every key in saved order; an empty name gives "SQL Cell <id>".
Json new_entry(std::int64_t cell_id, std::string_view name = {});
// A new column mapping holding exactly the values given.
Json new_mapping(std::string_view column = {}, std::string_view tag = {}, bool read = true, bool write = true);

// Adds every missing key of an entry and of its mappings with its default, in place; present
// keys keep their value and type. Throws SqlCellAccessError for an entry or a mapping that is
// no map, before anything is changed.
Json& normalize(Json& entry);

// Only a `mode` of exactly "row" is row mode.
bool is_row_mode(const Json& entry);

// The (column, tag) pairs, trimmed, of the complete mappings whose flag for `direction` ("read"
// or "write") is set; a write never includes the key column.
std::vector<std::pair<std::string, std::string>> row_mappings(const Json& entry, std::string_view direction);

// Fills each mapping's tag with the tag named `prefix` + its column, ignoring letter case;
// mappings that already have a tag are kept unless `overwrite`. Returns how many it set.
int match_tags(Json& mappings, const std::vector<std::string>& tag_names, std::string_view prefix,
               bool overwrite = false);

// ---- Names ---------------------------------------------------------------------------------------

// The one to three unquoted parts of a table or column name (brackets quote, "]]" is "]").
std::vector<std::string> _ident_parts(std::string_view name);
// The name as bracketed T-SQL identifiers joined by ".": dbo.Orders gives [dbo].[Orders].
std::string quote_ident(std::string_view name);
// (schema, table) for catalogue lookups; the schema is empty for a one-part name.
std::pair<std::string, std::string> split_table(std::string_view table);

// ---- Statements ----------------------------------------------------------------------------------

struct SqlStatement {
    std::string text;
    std::vector<logic::SqlValue> params;
};
struct SqlRowRead {
    std::string text;
    std::vector<logic::SqlValue> params;
    std::vector<std::pair<std::string, std::string>> columns;  // (column, tag) of each result value
};

// Key and column values are tag values (null, boolean, integer, float or text) and are sent as
// they are; a list or map is refused, as SQL Server has no parameter of that kind.
SqlStatement build_read(const Json& entry, const Json& key_value, std::string_view column);
SqlStatement build_write(const Json& entry, const Json& key_value, std::string_view column, const Json& value);
SqlRowRead build_row_read(const Json& entry, const Json& key_value);
SqlStatement build_row_write(const Json& entry, const Json& key_value,
                             const std::vector<std::pair<std::string, Json>>& values);

// (found, value) of the first cell; a SQL NULL stays null, other values become plain tag values.
std::pair<bool, Json> read_value(const logic::SqlResult& result);
// (found, values) of the first row, in column order.
std::pair<bool, std::vector<Json>> read_row(const logic::SqlResult& result);
// An insert-form write always succeeds; a plain update only when it changed a row.
bool write_succeeded(const Json& entry, const logic::SqlResult& result);

}  // namespace velquor::sql_cell_access
