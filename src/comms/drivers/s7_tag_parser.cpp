#include "comms/drivers/s7_tag_parser.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>

#include "core/address_utils.h"
#include "core/tag_value.h"

namespace velquor {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> HEADER_ALIASES{{
    {"name", "name"},
    {"tag name", "name"},
    {"symbol", "name"},
    {"tag", "name"},
    {"data type", "data_type"},
    {"datatype", "data_type"},
    {"type", "data_type"},
    {"address", "address"},
    {"plc address", "address"},
    {"plc_address", "address"},
    {"logical address", "address"},
    {"description", "description"},
    {"comment", "description"},
    {"array dim", "array_dim"},
    {"array_dim", "array_dim"},
    {"count", "array_dim"},
    {"length", "array_dim"},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_s7_word(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The parts of "DB<n>.<offset>.<type>[.<bit>]" (any letter case), or nothing.
struct S7Shape {
    std::string_view block;  // "DB1" as written
    std::string_view offset;
    std::string_view type;
    std::optional<std::string_view> bit;
};

std::optional<S7Shape> s7_shape(std::string_view a) {
    if (a.size() < 2 || upper_ascii(a.substr(0, 2)) != "DB") return std::nullopt;
    std::size_t i = 2;
    auto run = [&](auto pred) {
        const std::size_t b = i;
        while (i < a.size() && pred(a[i])) ++i;
        return a.substr(b, i - b);
    };
    S7Shape s;
    if (run(is_digit).empty()) return std::nullopt;
    s.block = a.substr(0, i);
    if (i >= a.size() || a[i++] != '.') return std::nullopt;
    s.offset = run(is_digit);
    if (s.offset.empty() || i >= a.size() || a[i++] != '.') return std::nullopt;
    s.type = run(is_s7_word);
    if (s.type.empty()) return std::nullopt;
    if (i < a.size()) {
        if (a[i++] != '.') return std::nullopt;
        s.bit = run(is_digit);
        if (s.bit->empty() || i != a.size()) return std::nullopt;
    }
    return s;
}

int element_size(std::string_view type_word) {
    const std::string t = upper_ascii(type_word);
    if (t == "LREAL") return 8;
    return s7_type_size(t).value_or(4);
}

std::string cell(const std::vector<std::string>& cells, const std::map<std::string_view, std::size_t>& columns,
                 std::string_view key) {
    const auto it = columns.find(key);
    if (it == columns.end() || it->second >= cells.size()) return {};
    return std::string(strip_ascii(cells[it->second]));
}

}  // namespace

S7CsvReport parse_s7_csv_report(const std::filesystem::path& path) {
    const auto records = read_csv_file(path);
    if (records.empty()) throw TagImportError("File is empty.");

    std::map<std::string_view, std::size_t> columns;
    const auto& header = records.front().cells;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string h = lower_ascii(strip_ascii(header[i]));
        for (const auto& [alias, key] : HEADER_ALIASES) {
            if (h == alias) columns[key] = i;  // a later column of the same key wins
        }
    }
    std::string missing;
    for (std::string_view key : {"name", "data_type", "address"}) {
        if (!columns.count(key)) missing += (missing.empty() ? "" : ", ") + std::string(key);
    }
    if (!missing.empty())
        throw TagImportError("CSV must have Name, Data Type, and Address columns (header aliases like 'Tag Name', "
                             "'Type', 'PLC Address' are accepted). Missing: " + missing);

    S7CsvReport report;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const auto& cells = records[r].cells;
        const auto line = static_cast<std::int64_t>(r + 1);
        if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return strip_ascii(c).empty(); })) continue;
        S7Tag tag;
        tag.name = cell(cells, columns, "name");
        tag.data_type = upper_ascii(cell(cells, columns, "data_type"));
        tag.address = cell(cells, columns, "address");
        tag.description = cell(cells, columns, "description");
        const std::string size_text = cell(cells, columns, "array_dim");
        if (tag.name.empty()) {
            report.skipped.push_back({line, "missing Name"});
            continue;
        }
        if (std::find(TAG_DATA_TYPES.begin(), TAG_DATA_TYPES.end(), tag.data_type) == TAG_DATA_TYPES.end()) {
            report.skipped.push_back({line, "unknown Data Type '" + tag.data_type + "'"});
            continue;
        }
        const auto shape = s7_shape(tag.address);
        if (!shape) {
            report.skipped.push_back({line, "Address '" + tag.address + "' is not DB<n>.<offset>.TYPE format"});
            continue;
        }
        tag.array_dim = std::max<std::int64_t>(1, int_from_text(size_text).value_or(1));
        if (tag.array_dim > MAX_S7_ARRAY_DIM) {
            report.skipped.push_back({line, "Array Dim " + std::to_string(tag.array_dim) + " is too large (at most " +
                                                std::to_string(MAX_S7_ARRAY_DIM) + " elements)"});
            continue;
        }
        // Every element's offset must stay a number the address can hold.
        const auto offset = int_from_text(shape->offset);
        if (!offset || *offset > (INT64_MAX / 2) - (tag.array_dim - 1) * element_size(shape->type)) {
            report.skipped.push_back({line, "Address '" + tag.address + "' has a byte offset out of range"});
            continue;
        }
        report.tags.push_back(std::move(tag));
    }
    return report;
}

Json expand_s7_tags(const std::vector<S7Tag>& tags) {
    Json out = Json::array();
    auto record = [&out](const S7Tag& t, std::string name, std::string address, std::int64_t dim) {
        Json r = Json::object();
        r["name"] = std::move(name);
        r["data_type"] = t.data_type;
        r["description"] = t.description;
        r["plc_address"] = std::move(address);
        r["array_dim"] = dim;
        out.push_back(std::move(r));
    };
    for (const S7Tag& t : tags) {
        if (t.array_dim <= 1) {
            record(t, t.name, t.address, 1);
            continue;
        }
        const auto shape = s7_shape(t.address);
        for (std::int64_t i = 0; i < t.array_dim; ++i) {
            std::string address;
            if (i == 0 || !shape) {
                address = increment_plc_address(t.address, i, t.data_type);
            } else {
                // The DB part as written, the offset stepped, the type word upper-cased, the bit kept.
                const std::int64_t offset = int_from_text(shape->offset).value_or(0) + i * element_size(shape->type);
                address = std::string(shape->block) + "." + std::to_string(offset) + "." + upper_ascii(shape->type);
                if (shape->bit) address += "." + std::string(*shape->bit);
            }
            record(t, t.name + "[" + std::to_string(i) + "]", std::move(address), t.array_dim);
        }
    }
    return out;
}

}  // namespace velquor
