// The IO_Mapping workbook reader, its mappings and the tags they need; the header and row rules
// it shares with the tag list importer.
#include "logic/exchange/io_mapping_excel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/address_utils.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"

namespace velquor::logic {

namespace {

constexpr std::string_view MISSING_COLUMNS =
    "Could not find all required columns.\n"
    "Expected: 'UDT_Name', 'Element', 'Data Type', 'ADDRESS' in the header row.";

bool has(std::string_view key, std::string_view word) { return key.find(word) != std::string_view::npos; }

// This sheet's text of a cell: the value as Python prints it ("4.0", "True"), trimmed.
std::string cell_text(const XlsxRow& row, std::size_t pos) {
    if (pos >= row.size()) return {};
    const XlsxValue& v = row[pos];
    if (const std::string* s = std::get_if<std::string>(&v)) return std::string(py_strip(*s));
    return std::string(py_strip(xlsx_value_str(v)));
}

void append_record(Json& list, std::initializer_list<std::pair<const char*, Json>> fields) {
    // Built in place in the fixed key order: a workbook of thousands of points makes as many.
    Json::object_t& e = list.emplace_back(Json::value_t::object).get_ref<Json::object_t&>();
    e.reserve(fields.size());
    for (const auto& [key, value] : fields) e.emplace_back(key, value);
}

std::string name_text(const Json& v) { return v.is_string() ? v.get<std::string>() : value_to_text(v); }

}  // namespace

std::map<std::string, std::size_t> _find_columns(const std::vector<std::string>& header) {
    std::map<std::string, std::size_t> cols;
    const auto take = [&cols](const char* role, bool passes, std::size_t i) {
        if (!passes || cols.count(role)) return false;
        cols[role] = i;
        return true;
    };
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& h = header[i];
        bool dim = false;
        for (std::string_view alias : ARRAY_DIM_ALIASES) dim = dim || has(h, alias);
        if (take("udt", has(h, "udt") && has(h, "name"), i)) continue;
        if (take("elem", has(h, "element"), i)) continue;
        if (take("dtype", has(h, "data") && has(h, "type"), i)) continue;
        if (take("address", has(h, "address"), i)) continue;
        take("array_dim", dim, i);
    }
    return cols;
}

std::vector<std::string> _header_keys(const XlsxRow& header) {
    std::vector<std::string> keys;
    keys.reserve(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) keys.push_back(py_lower(py_strip(xlsx_value_str(header[c]))));
    return keys;
}

bool _blank_sheet_row(const XlsxRow& row) {
    for (const auto& [col, v] : row.cells()) {
        const std::string* s = std::get_if<std::string>(&v);
        if (!s || !py_strip(*s).empty()) return false;
    }
    return true;
}

bool _is_tag_data_type(std::string_view t) {
    return std::find(TAG_DATA_TYPES.begin(), TAG_DATA_TYPES.end(), t) != TAG_DATA_TYPES.end();
}

std::optional<std::int64_t> _array_dim_of(const XlsxValue& cell) {
    std::optional<std::int64_t> n;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&cell)) {
        n = *i;
    } else if (const bool* b = std::get_if<bool>(&cell)) {
        n = *b ? 1 : 0;
    } else if (const double* d = std::get_if<double>(&cell)) {
        if (std::isfinite(*d)) {
            if (*d >= 9e18) return std::nullopt;
            if (*d > -9e18) n = static_cast<std::int64_t>(std::trunc(*d));
        }
    } else if (const std::string* s = std::get_if<std::string>(&cell)) {
        try {
            n = py_int(*s);
        } catch (const std::overflow_error&) {
            if (py_strip(*s).substr(0, 1) != "-") return std::nullopt;
        } catch (const std::invalid_argument&) {
        }
    }
    const std::int64_t dim = std::max<std::int64_t>(1, n.value_or(1));
    if (dim > MAX_ARRAY_ELEMENTS) return std::nullopt;
    return dim;
}

std::optional<std::string> _array_dim_note(const XlsxValue& cell, std::int64_t dim) {
    const std::string used = "; DIM " + std::to_string(dim) + " used";
    std::optional<std::int64_t> written;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&cell)) {
        written = *i;
    } else if (const double* d = std::get_if<double>(&cell)) {
        if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9e18) written = static_cast<std::int64_t>(*d);
        else return py_float_repr(*d) + " is no whole number" + used;
    } else if (const std::string* s = std::get_if<std::string>(&cell)) {
        try {
            written = py_int(*s);
        } catch (const std::exception&) {
            return "text \"" + std::string(py_strip(*s)) + "\" is no whole number" + used;
        }
    } else if (std::holds_alternative<std::monostate>(cell)) {
        return std::nullopt;
    } else {
        return xlsx_value_str(cell) + " is no whole number" + used;
    }
    if (*written == dim) return std::nullopt;
    return std::to_string(*written) + " is below 1" + used;
}

std::optional<std::string> _array_address_problem(std::string_view base, std::int64_t dim, std::string_view data_type) {
    if (dim <= 1) return std::nullopt;
    // The last element's number is the largest; a register stepped past the integer range has
    // no address to give.
    try {
        increment_plc_address(base, dim - 1, data_type);
    } catch (const std::out_of_range&) {
        return "address out of range for DIM " + std::to_string(dim);
    }
    return std::nullopt;
}

std::pair<std::vector<IoMappingRow>, SkippedRows> parse_io_mapping_excel(const std::filesystem::path& path,
                                                                         CellNotes* notes) {
    const XlsxSheet sheet = open_workbook_sheet(path);
    const std::vector<XlsxRow>& rows = sheet.rows;
    if (rows.empty()) _refuse_empty_sheet(sheet);
    SheetNotes report(sheet, notes);

    const std::map<std::string, std::size_t> cols = _find_columns(_header_keys(rows[0]));
    for (const char* role : {"udt", "elem", "dtype", "address"})
        if (!cols.count(role)) throw WorkbookError(std::string(MISSING_COLUMNS));
    const std::size_t c_udt = cols.at("udt"), c_elem = cols.at("elem"), c_dtype = cols.at("dtype"),
                      c_address = cols.at("address");
    const auto dim_col = cols.find("array_dim");
    const std::size_t needed = std::max({c_udt, c_elem, c_dtype, c_address});
    std::vector<std::size_t> used{c_udt, c_elem, c_dtype, c_address};
    if (dim_col != cols.end()) used.push_back(dim_col->second);
    report.formulas_without_result(used);

    std::vector<IoMappingRow> out;
    out.reserve(rows.size());
    SkippedRows skipped;
    // The bridge tag of each row taken so far: a repeated one is mapped twice, and said so.
    std::unordered_map<std::string, std::int64_t> first_row;
    _for_each_data_row(rows, needed, skipped, [&](std::int64_t row_no, const XlsxRow& row) {
        IoMappingRow r;
        r.udt_name = cell_text(row, c_udt);
        r.element = cell_text(row, c_elem);
        r.address = cell_text(row, c_address);
        r.data_type = py_upper(cell_text(row, c_dtype));
        if (r.udt_name.empty() || r.element.empty() || r.data_type.empty()) {
            skipped.emplace_back(row_no, "missing UDT_Name, Element, or Data Type");
            return;
        }
        if (!_is_tag_data_type(r.data_type)) {
            skipped.emplace_back(row_no, "unknown Data Type '" + r.data_type + "'");
            return;
        }
        if (dim_col != cols.end() && dim_col->second < row.size() &&
            !std::holds_alternative<std::monostate>(row[dim_col->second])) {
            // A count no array could have would otherwise make as many mappings and tags.
            const std::optional<std::int64_t> dim = _array_dim_of(row[dim_col->second]);
            if (!dim) {
                skipped.emplace_back(row_no, "DIM too large");
                return;
            }
            r.array_dim = *dim;
            if (std::optional<std::string> note = _array_dim_note(row[dim_col->second], *dim))
                report.add(row_no, dim_col->second, std::move(*note));
        }
        if (!r.address.empty()) {
            if (std::optional<std::string> problem = _array_address_problem(r.address, r.array_dim, r.data_type)) {
                skipped.emplace_back(row_no, std::move(*problem));
                return;
            }
        }
        const auto [first, fresh] = first_row.try_emplace(r.udt_name + "." + r.element, row_no);
        if (!fresh)
            report.add(row_no, c_elem,
                       "\"" + first->first + "\" repeats row " + std::to_string(first->second) + "; both rows are mapped");
        out.push_back(std::move(r));
    });
    return {std::move(out), std::move(skipped)};
}

Json build_mappings(const std::vector<IoMappingRow>& rows) {
    Json out = Json::array();
    for (const IoMappingRow& r : rows) {
        if (r.address.empty()) continue;
        const char* direction = has(py_upper(r.udt_name), "OUTPUT") ? "Write" : "Read";
        const std::string bridge = r.udt_name + "." + r.element;
        if (r.array_dim <= 1) {
            append_record(out, {{"raw_tag", r.address}, {"bridge_tag", bridge}, {"direction", direction},
                                {"data_type", r.data_type}});
            continue;
        }
        for (std::int64_t i = 0; i < r.array_dim; ++i)
            append_record(out, {{"raw_tag", increment_plc_address(r.address, i, r.data_type)},
                                {"bridge_tag", bridge + "[" + std::to_string(i) + "]"},
                                {"direction", direction},
                                {"data_type", r.data_type}});
    }
    return out;
}

Json ensure_tags_exist(const Json& mappings, const Json& existing_tags) {
    Json out = existing_tags.is_array() ? existing_tags : Json::array();
    std::unordered_set<std::string> names;
    names.reserve(out.size() + (mappings.is_array() ? mappings.size() * 2 : 0));
    for (const Json& t : out) {
        const Json& name = json_member(t, "name");
        if (!name.is_null()) names.insert(name_text(name));
    }
    if (!mappings.is_array()) return out;
    for (const Json& m : mappings) {
        const Json& type = json_member(m, "data_type");
        const std::string data_type = is_truthy(type) ? name_text(type) : std::string("BOOL");
        for (const char* key : {"raw_tag", "bridge_tag"}) {
            std::string name = name_text(json_member(m, key));
            // A mapping without the name makes no nameless tag.
            if (name.empty() || !names.insert(name).second) continue;
            append_record(out, {{"name", name}, {"data_type", data_type}, {"description", ""}, {"plc_address", name},
                                {"array_dim", 1}});
        }
    }
    return out;
}

}  // namespace velquor::logic
