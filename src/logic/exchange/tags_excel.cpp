// The tag list workbook's writers: the export of a project's tags and the blank template.
#include "logic/exchange/tags_excel.h"

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/address_utils.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"
#include "logic/exchange/xlsx_writer.h"

namespace velquor::logic {

namespace {

struct ColumnHelp {
    std::string_view column, required, help;
};

std::string data_types_joined(std::string_view sep) {
    std::string out;
    for (std::string_view t : TAG_DATA_TYPES) out += (out.empty() ? "" : std::string(sep)) + std::string(t);
    return out;
}

const std::array<ColumnHelp, 8>& column_help() {
    static const std::string types = "One of: " + data_types_joined(", ") + ".";
    static const std::array<ColumnHelp, 8> help{{
        {"UDT_Name", "Optional",
         "Structure (instance) name, e.g. Motor1. Rows sharing a UDT_Name become one UDT instance. Leave blank for "
         "a plain tag."},
        {"Element", "Required", "Tag name, or the member name inside the UDT (e.g. Run, Speed)."},
        {"Data Type", "Required", types},
        {"DIM", "Optional", "Array length. Blank or 1 = single tag; 3 = Name[0]..Name[2]."},
        {"ADDRESS", "Optional",
         "PLC address, e.g. HR:40001, DB1.0.REAL, D100. Blank = the tag's own name (symbolic addressing)."},
        {"UDT_Type", "Optional",
         "UDT type name, e.g. Motor_UDT. Blank = named after UDT_Name. Created in UDT Types if the project doesn't "
         "have it yet."},
        {"Description", "Optional", "Free text shown in the Tag Browser."},
        {"Initial Value", "Optional", "Start-up value, e.g. 0, 12.5, TRUE, or text for STRING."},
    }};
    return help;
}

// The template's example rows; DIM is the number 1 on every row.
constexpr std::array<std::array<std::string_view, 8>, 4> TEMPLATE_EXAMPLES{{
    {"", "Auto_Mode", "BOOL", "1", "", "", "Machine in automatic mode", "FALSE"},
    {"", "Tank_Level", "REAL", "1", "HR:40001", "", "Tank level in %", "0"},
    {"Motor1", "Run", "BOOL", "1", "", "Motor_UDT", "Motor running", "FALSE"},
    {"Motor1", "Speed", "REAL", "1", "", "Motor_UDT", "Motor speed setpoint", "50"},
}};

constexpr int DIM_COLUMN = 3;
// The template's checks and text formats reach down to this sheet row.
constexpr int TEMPLATE_LAST_ROW = 1000;

XlsxStyle tags_header_style() {
    XlsxStyle s = workbook_header_style();
    s.centre = true;
    return s;
}

void write_titles(XlsxSheetWriter& ws, int row, const XlsxStyle& style) {
    for (std::size_t c = 0; c < TAGS_COLUMNS.size(); ++c) ws.write_string(row, static_cast<int>(c), TAGS_COLUMNS[c], &style);
}

// The TAGS_List header: frozen panes, the styled titles, the row height and the widths.
void _write_header(XlsxSheetWriter& ws) {
    ws.freeze_panes(1, 0);
    write_titles(ws, 0, tags_header_style());
    ws.set_row_height(0, 20);
    for (std::size_t c = 0; c < TAGS_COLUMN_WIDTHS.size(); ++c) ws.set_column_width(static_cast<int>(c), TAGS_COLUMN_WIDTHS[c]);
}

// A field of a tag record as text: absent and null give the empty text.
std::string text_field(const Json& tag, const char* key) {
    const auto it = tag.find(key);
    if (it == tag.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return value_to_text(*it);
}

// A field written as stored: a text as text, a number as a number, nothing as an empty cell.
void write_stored(XlsxSheetWriter& ws, int row, int col, const Json& tag, const char* key) {
    const auto it = tag.find(key);
    if (it == tag.end() || it->is_null()) return;
    if (it->is_number_integer() || it->is_number_float()) ws.write_number(row, col, it->get<double>());
    else ws.write_string(row, col, it->is_string() ? it->get<std::string>() : value_to_text(*it));
}

// The tag's name, trimmed; a name that is no text is refused, as the list should never hold one.
std::string tag_name(const Json& tag) {
    const auto it = tag.find("name");
    if (it == tag.end() || it->is_null()) return {};
    if (!it->is_string()) throw XlsxError("A tag name is not text: " + value_to_text(*it));
    return std::string(py_strip(it->get_ref<const std::string&>()));
}

struct ArrayElement {
    std::string base;
    std::string index;  // decimal digits without leading zeros ("0" for zero)
};

// "name[digits]": the base is the longest prefix that leaves a final bracketed index, the index
// any run of decimal digits (of any script, as a regular expression's \d reads them).
std::optional<ArrayElement> array_element(std::string_view name) {
    if (name.size() < 4 || name.back() != ']') return std::nullopt;
    const std::size_t open = name.rfind('[');
    if (open == std::string_view::npos || open == 0 || open + 2 > name.size() - 1) return std::nullopt;
    const std::string_view base = name.substr(0, open);
    if (base.find('\n') != std::string_view::npos) return std::nullopt;
    const std::string_view digits = name.substr(open + 1, name.size() - open - 2);
    std::string index;
    for (std::size_t pos = 0; pos < digits.size();) {
        const int v = py_char_decimal_value(next_utf8(digits, pos));
        if (v < 0) return std::nullopt;
        if (!index.empty() || v != 0) index += static_cast<char>('0' + v);
    }
    if (index.empty()) index = "0";
    return ArrayElement{std::string(base), std::move(index)};
}

}  // namespace

std::pair<std::string, std::string> split_udt_element(std::string_view tag_name) {
    const std::size_t dot = tag_name.rfind('.');
    if (dot == std::string_view::npos) return {std::string(), std::string(tag_name)};
    return {std::string(tag_name.substr(0, dot)), std::string(tag_name.substr(dot + 1))};
}

void export_tags_to_excel(const Json& tags, const std::filesystem::path& path) {
    XlsxWriter book(path);
    XlsxSheetWriter ws = book.add_sheet(std::string(TAGS_SHEET_TITLE));
    _write_header(ws);

    const Json empty = Json::array();
    const Json& list = tags.is_array() ? tags : empty;
    // First pass: the elements of each array, by base name and index (a later duplicate wins).
    std::unordered_map<std::string, std::map<std::string, const Json*>> groups;
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const Json& tag : list) {
        names.push_back(tag.is_object() ? tag_name(tag) : std::string());
        if (names.back().empty()) continue;
        if (std::optional<ArrayElement> el = array_element(names.back())) groups[el->base][el->index] = &tag;
    }

    std::unordered_set<std::string> written;
    int r = 1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& name = names[i];
        if (name.empty()) continue;
        const Json* source = &list[i];
        std::pair<std::string, std::string> split;
        std::size_t dim = 1;
        if (std::optional<ArrayElement> el = array_element(name)) {
            if (!written.insert(el->base).second) continue;
            const std::map<std::string, const Json*>& group = groups[el->base];
            if (const auto zero = group.find("0"); zero != group.end()) source = zero->second;
            split = split_udt_element(el->base);
            dim = group.size();
        } else {
            split = split_udt_element(name);
        }
        const Json& src = *source;
        const auto inst = src.find("udt_instance");
        const bool member = inst != src.end() && inst->is_string() && inst->get_ref<const std::string&>() == split.first;
        ws.write_string(r, 0, split.first);
        ws.write_string(r, 1, split.second);
        write_stored(ws, r, 2, src, "data_type");
        ws.write_number(r, DIM_COLUMN, static_cast<double>(dim));
        write_stored(ws, r, 4, src, "plc_address");
        if (member) ws.write_string(r, 5, text_field(src, "udt_type"));
        write_stored(ws, r, 6, src, "description");
        ws.write_string(r, 7, text_field(src, "initial_value"));
        ++r;
    }
    book.save();
}

void write_tags_template(const std::filesystem::path& path) {
    XlsxWriter book(path);
    XlsxSheetWriter ws = book.add_sheet(std::string(TAGS_SHEET_TITLE));
    _write_header(ws);

    std::vector<std::string> types(TAG_DATA_TYPES.begin(), TAG_DATA_TYPES.end());
    ws.list_validation(1, 2, TEMPLATE_LAST_ROW - 1, types, "Data Type", "Pick a data type from the list.");
    ws.whole_number_validation(1, DIM_COLUMN, TEMPLATE_LAST_ROW - 1, 1, "DIM", "DIM must be a whole number of 1 or more.");
    XlsxStyle text;
    text.number_format = "@";
    for (int row = 1; row < TEMPLATE_LAST_ROW; ++row) {
        ws.write_blank(row, 7, text);
        ws.write_blank(row, 4, text);
    }

    XlsxSheetWriter help = book.add_sheet("Instructions");
    XlsxStyle title;
    title.bold = true;
    title.font_size = 13;
    help.write_string(0, 0, "How to fill in the TAGS_List sheet", &title);
    help.write_string(1, 0,
                      "One row per tag. Only Element and Data Type are required. Keep the header row as it is. Import "
                      "with Tags (Excel) -> Import Tags from Excel.");
    const XlsxStyle table_head = workbook_header_style();
    help.write_string(3, 0, "Column", &table_head);
    help.write_string(3, 1, "Required?", &table_head);
    help.write_string(3, 2, "What to enter", &table_head);
    XlsxStyle bold;
    bold.bold = true;
    XlsxStyle wrapped;
    wrapped.wrap = true;
    wrapped.top = true;
    int row = 4;
    for (const ColumnHelp& h : column_help()) {
        help.write_string(row, 0, h.column, &bold);
        help.write_string(row, 1, h.required);
        help.write_string(row, 2, h.help, &wrapped);
        ++row;
    }
    ++row;
    XlsxStyle caption;
    caption.bold = true;
    caption.font_size = 12;
    help.write_string(row++, 0, "Example rows (copy into TAGS_List if useful)", &caption);
    write_titles(help, row++, table_head);
    for (const auto& example : TEMPLATE_EXAMPLES) {
        for (std::size_t c = 0; c < example.size(); ++c) {
            if (static_cast<int>(c) == DIM_COLUMN) help.write_number(row, DIM_COLUMN, 1);
            else help.write_string(row, static_cast<int>(c), example[c]);
        }
        ++row;
    }
    help.set_column_width(0, 16);
    help.set_column_width(1, 12);
    help.set_column_width(2, 80);
    for (std::size_t c = DIM_COLUMN; c < TAGS_COLUMN_WIDTHS.size(); ++c) help.set_column_width(static_cast<int>(c), TAGS_COLUMN_WIDTHS[c]);

    ws.activate();
    book.save();
}

}  // namespace velquor::logic
