// The tag list workbook's readers: rows to tag entries, and rows sharing a UDT_Name to UDT
// instances with their types.
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/name_characters.h"
#include "core/address_utils.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/utf8.h"
#include "logic/exchange/io_mapping_excel.h"
#include "logic/st/st_name_rules.h"
#include "logic/st/st_parser.h"
#include "logic/exchange/tags_excel.h"
#include "logic/exchange/xlsx_reader.h"

namespace velquor::logic {

namespace {

// Turns the rows of a tag list sheet into Json tag entries, and rows that share a UDT_Name into
// instances of a UDT type. Both importers first run _read_tag_rows, which checks a row completely
// before keeping it and fills the TagSheetSource that later notes need to name a cell. The kept
// rows then pass through one UniqueEntries object per import, so a name given twice keeps its
// first row. The UDT importer also groups rows by instance, compares their members with the known
// types and falls back to plain tags when a group cannot form a type.
constexpr std::string_view TAG_MISSING_COLUMNS =
    "Could not find all required columns.\n"
    "Expected at least 'Element' and 'Data Type' in the header row (UDT_Name, UDT_Type, DIM, ADDRESS, Description "
    "and Initial Value are optional).";

// The tag readers' text of a cell: booleans in capitals, a whole float without its ".0", any
// other value as Python prints it, trimmed.
std::string cell_text(const XlsxRow& row, std::optional<std::size_t> pos) {
    // A row can be shorter than the header, so a position past its end reads as empty text, the
    // same as a column the sheet lacks.
    if (!pos || *pos >= row.size()) return {};
    const XlsxValue& v = row[*pos];
    if (std::holds_alternative<std::monostate>(v)) return {};
    if (const bool* b = std::get_if<bool>(&v)) return *b ? "TRUE" : "FALSE";
    // The finite test matters: an infinity equals its own trunc and would otherwise be taken for a
    // whole number. So 5.0 gives "5", while 5.5 and infinity go on to xlsx_value_str.
    if (const double* d = std::get_if<double>(&v); d && std::isfinite(*d) && std::trunc(*d) == *d) {
        // 9e18 lies just below the largest 64-bit integer (about 9.22e18), so the cast stays in
        // range; larger values are printed from the double itself.
        if (std::fabs(*d) < 9e18) return py_int_str(static_cast<std::int64_t>(*d));
        // The largest finite double has 309 digits, so 400 bytes hold it with sign and terminator.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", *d);  // exact digits of a whole double
        return buf;
    }
    if (const std::string* s = std::get_if<std::string>(&v)) return std::string(py_strip(*s));
    return std::string(py_strip(xlsx_value_str(v)));
}

// Gives the leftmost header that passes the test, so when two headers match, the one further left
// is used.
std::optional<std::size_t> first_key(const std::vector<std::string>& keys, bool (*test)(std::string_view)) {
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (test(keys[i])) return i;
    return std::nullopt;
}

bool key_has(std::string_view key, std::string_view word) { return key.find(word) != std::string_view::npos; }

// Turns a missing map entry into nullopt, which cell_text reads as empty text; optional columns
// therefore need no test at their use.
std::optional<std::size_t> role(const std::map<std::string, std::size_t>& cols, const char* key) {
    const auto it = cols.find(key);
    if (it == cols.end()) return std::nullopt;
    return it->second;
}

// Joins what the sheet keeps in two columns: "Motor1" and "Speed" give "Motor1.Speed", and an
// empty UDT_Name gives just "Speed". Address checks, notes and entries all use this one form of
// the name.
std::string row_name(const TagSheetRow& r) { return r.udt_name.empty() ? r.elem : r.udt_name + "." + r.elem; }

// The first `count` code points of a text, for a note that quotes a very long one.
std::string first_chars(std::string_view text, std::size_t count) {
    // Moves by whole code points, so the cut cannot fall inside a multi-byte character; a shorter
    // text comes back whole.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) next_utf8(text, pos);
    return std::string(text.substr(0, pos));
}

// The shape of the names the routines, the designers and the alarm lists find in their text.
bool usable_tag_name(const std::string& name) {
    return seqgen::IDENT_RE().fullmatch(name).has_value() && !seqgen::is_st_reserved(name);
}

}  // namespace

// Problems fall into two kinds: a row that cannot become tags goes to the skipped list with its
// reason, while a row that is merely odd is kept and gets a cell note. Errors in the workbook or
// its header end the whole read with an exception instead.
std::pair<std::vector<TagSheetRow>, SkippedRows> _read_tag_rows(const std::filesystem::path& path, CellNotes* notes,
                                                                TagSheetSource* source) {
    const XlsxSheet sheet = open_workbook_sheet(path);
    const std::vector<XlsxRow>& rows = sheet.rows;
    // The header is read from rows[0] below, so an empty sheet has to be refused before that.
    if (rows.empty()) _refuse_empty_sheet(sheet);
    SheetNotes report(sheet, notes);

    const std::vector<std::string> keys = _header_keys(rows[0]);
    const std::map<std::string, std::size_t> cols = _find_columns(keys);
    const std::optional<std::size_t> c_elem = role(cols, "elem"), c_dtype = role(cols, "dtype");
    if (!c_elem || !c_dtype) throw WorkbookError(std::string(TAG_MISSING_COLUMNS));
    const std::optional<std::size_t> c_udt = role(cols, "udt"), c_address = role(cols, "address"),
                                     c_dim = role(cols, "array_dim");
    // "type" alone would also match the Data Type column, hence the demand for "udt" and the
    // refusal of "data"; refusing "name" keeps a header such as "udt type name" out of this role.
    const std::optional<std::size_t> c_udt_type = first_key(keys, [](std::string_view k) {
        return key_has(k, "udt") && key_has(k, "type") && !key_has(k, "name") && !key_has(k, "data");
    });
    const std::optional<std::size_t> c_desc = first_key(keys, [](std::string_view k) { return key_has(k, "desc"); });
    const std::optional<std::size_t> c_init = first_key(keys, [](std::string_view k) { return key_has(k, "init"); });
    // Only the two required columns count here. With Element at index 1 and Data Type at index 2
    // this is 2, and a row that ends before an optional column is still usable.
    const std::size_t needed = std::max(*c_elem, *c_dtype);
    // Set only once the required columns are found, so a caller's source stays untouched when the
    // read throws earlier.
    if (source) *source = TagSheetSource{sheet.title, *c_elem};
    {
        std::vector<std::size_t> used;
        for (const auto& c : {c_elem, c_dtype, c_udt, c_address, c_dim, c_udt_type, c_desc, c_init})
            if (c) used.push_back(*c);
        report.formulas_without_result(used);
    }

    std::vector<TagSheetRow> out;
    out.reserve(rows.size());
    SkippedRows skipped;
    // The callback's return drops just the current row. It adds to the same skipped list that is
    // handed to _for_each_data_row, so both sets of reasons end up in one report.
    _for_each_data_row(rows, needed, skipped, [&](std::int64_t row_no, const XlsxRow& row) {
        TagSheetRow r;
        r.row_no = row_no;
        r.elem = cell_text(row, c_elem);
        // Capitals first, because the type check here and the member type lookup in the UDT import
        // compare exact upper-case words; "bool" is thus accepted as BOOL.
        r.dtype = py_upper(cell_text(row, c_dtype));
        if (r.elem.empty() || r.dtype.empty()) {
            skipped.emplace_back(row_no, "missing Element or Data Type");
            return;
        }
        if (!_is_tag_data_type(r.dtype)) {
            skipped.emplace_back(row_no, "unknown Data Type '" + r.dtype + "'");
            return;
        }
        // A missing column, a short row or an empty cell leaves dim at its default of 1, a single
        // tag, without a note.
        if (c_dim && *c_dim < row.size() && !std::holds_alternative<std::monostate>(row[*c_dim])) {
            const std::optional<std::int64_t> dim = _array_dim_of(row[*c_dim]);
            if (!dim) {
                skipped.emplace_back(row_no, "DIM too large");
                return;
            }
            r.dim = *dim;
            if (std::optional<std::string> note = _array_dim_note(row[*c_dim], *dim)) report.add(row_no, *c_dim, *note);
        }
        r.udt_name = cell_text(row, c_udt);
        r.udt_type = cell_text(row, c_udt_type);
        r.address = cell_text(row, c_address);
        r.description = cell_text(row, c_desc);
        r.initial_value = cell_text(row, c_init);
        // Tested for the whole array before any element exists, so a bad address or size drops the
        // row as a unit and never leaves half an array. Without an address the row's name is
        // tested instead, as the entries will be addressed by name.
        if (std::optional<std::string> problem =
                _array_address_problem(r.address.empty() ? row_name(r) : r.address, r.dim, r.dtype)) {
            skipped.emplace_back(row_no, std::move(*problem));
            return;
        }
        // Characters that check_tag_name_characters refuses cost the row its place; the name
        // checks after this only add a note and keep it.
        try {
            check_tag_name_characters(row_name(r));
        } catch (const NameCharacterError& e) {
            skipped.emplace_back(row_no, e.what());
            return;
        }
        if (const std::string name = row_name(r); !usable_tag_name(name))
            report.add(row_no, *c_elem,
                       "the tag name \"" + name +
                           "\" is no name that routines and designers can refer to (letters, digits and _ not "
                           "beginning with a digit, parts joined by \".\", no Structured Text word); taken as written");
        else if (const std::size_t chars = utf8_count(name); chars > TAG_NAME_NOTE_CHARS)
            report.add(row_no, *c_elem,
                       "the tag name \"" + first_chars(name, 40) + "...\" is " + std::to_string(chars) +
                           " characters long, more than the " + std::to_string(TAG_NAME_NOTE_CHARS) +
                           " a tag name should hold; taken as written");
        // Has to stay last in the callback: r is moved from here, and the checks above still read
        // its fields.
        out.push_back(std::move(r));
    });
    return {std::move(out), std::move(skipped)};
}

namespace {

// Appends the row's tag entries to `out` and returns how many.
std::size_t append_flat_entries(const TagSheetRow& r, Json& out) {
    // Shared by _flat_entries and UniqueEntries, so both expand a row alike. Entries go to the end
    // of `out`, which lets the caller find them by the returned count.
    const std::string name = row_name(r);
    const auto entry = [&r, &out](std::string n, std::string address, std::int64_t dim) {
        // Built in place with room for the three UDT links: tens of thousands of these make an
        // import, and growing each map key by key would dominate it.
        Json::object_t& e = out.emplace_back(Json::value_t::object).get_ref<Json::object_t&>();
        // Nine is the six fields written here plus the three UDT fields that
        // import_tags_and_udts_from_excel may append later.
        e.reserve(9);
        e.emplace_back("name", std::move(n));
        e.emplace_back("data_type", r.dtype);
        e.emplace_back("description", r.description);
        e.emplace_back("plc_address", std::move(address));
        e.emplace_back("array_dim", dim);
        e.emplace_back("initial_value", r.initial_value);
    };
    // A DIM of 1 gives a plain tag called "Speed", not "Speed[0]".
    if (r.dim <= 1) {
        entry(name, r.address.empty() ? name : r.address, 1);
        return 1;
    }
    // DIM 3 on "Speed" gives "Speed[0]", "Speed[1]" and "Speed[2]", with array_dim 3 on each. The
    // address is stepped by i from the row's own address, not from the previous element's, so the
    // elements do not depend on one another.
    for (std::int64_t i = 0; i < r.dim; ++i) {
        std::string element = name + "[" + std::to_string(i) + "]";
        // Without an address each element is addressed by its own name, element 0 included
        // (stepping the bare name would leave element 0 at the array's name).
        std::string address = r.address.empty() ? element : increment_plc_address(r.address, i, r.dtype);
        entry(std::move(element), std::move(address), r.dim);
    }
    return static_cast<std::size_t>(r.dim);
}

}  // namespace

// The tag list holds one tag per name and keeps the first it is given: an entry whose name an
// earlier row gave is left out here, where the sheet can still say which cell it came from.
class UniqueEntries {
public:
    // Keeps a reference to the source and a plain pointer to the notes, so both must outlive this
    // object. A null notes pointer still drops repeats, only silently.
    UniqueEntries(const TagSheetSource& source, CellNotes* notes) : _source(source), _notes(notes) {}

    // Appends the row's entries with new names to `out`; returns how many.
    std::size_t append(const TagSheetRow& r, Json& out) {
        // Entries before this index belong to earlier rows and are not touched; the row is
        // expanded behind them and then thinned out in place.
        const std::size_t start = out.size();
        append_flat_entries(r, out);
        std::size_t kept = start;
        // Only the first repeated name is remembered, so a row yields at most one note however
        // many of its elements repeat.
        std::optional<std::pair<std::string, std::int64_t>> repeat;
        for (std::size_t i = start; i < out.size(); ++i) {
            std::string name = out[i]["name"].get<std::string>();
            // try_emplace leaves an existing record alone, so the stored row number remains that
            // of the first row to give the name.
            const auto [it, fresh] = _first_row.try_emplace(name, r.row_no);
            if (!fresh) {
                if (!repeat) repeat.emplace(std::move(name), it->second);
                continue;
            }
            // Closes gaps as it goes. If a row adds entries 10 to 14 and 11 and 12 are repeats, 13
            // moves to 11 and 14 to 12, kept ends at 13 and the loop below cuts off the last two.
            // The test avoids moving an entry onto itself.
            if (kept != i) out[kept] = std::move(out[i]);
            ++kept;
        }
        // Counted before the tail is erased, as the note needs it: 5 given and 3 kept reads "2 of
        // its elements are left out".
        const std::size_t given = out.size() - start;
        while (out.size() > kept) out.erase(out.size() - 1);
        if (repeat && _notes)
            _notes->push_back(CellNote{_source.title, xlsx_cell_ref(r.row_no, _source.element_column),
                                       "the tag \"" + repeat->first + "\" is given already by row " +
                                           std::to_string(repeat->second) +
                                           (kept == start ? "; this row is left out"
                                                          : "; " + std::to_string(given - (kept - start)) +
                                                                " of its elements are left out")});
        return kept - start;
    }

private:
    const TagSheetSource& _source;
    CellNotes* _notes;
    std::unordered_map<std::string, std::int64_t> _first_row;
};

// Expands one row by itself, without the check for names that other rows gave.
Json _flat_entries(const TagSheetRow& r) {
    Json out = Json::array();
    append_flat_entries(r, out);
    return out;
}

std::pair<Json, SkippedRows> import_tags_from_excel(const std::filesystem::path& path, CellNotes* notes) {
    TagSheetSource source;
    auto [rows, skipped] = _read_tag_rows(path, notes, &source);
    UniqueEntries unique(source, notes);
    Json entries = Json::array();
    // One UniqueEntries serves the whole sheet; a new one per row would forget the earlier names
    // and let repeats through.
    for (const TagSheetRow& r : rows) unique.append(r, entries);
    return {std::move(entries), std::move(skipped)};
}

// ---- tags and UDT types ------------------------------------------------------------------------

const std::array<std::string_view, 46> ST_RESERVED{
    "AND",      "ARRAY",   "BOOL",   "BY",        "CASE",    "DATE_AND_TIME", "DATE_TIME", "DINT",   "DO",
    "DT",       "ELSE",    "ELSIF",  "END_CASE",  "END_FOR", "END_IF",        "END_REPEAT", "END_STRUCT",
    "END_TYPE", "END_VAR", "END_WHILE", "EXIT",   "FALSE",   "FOR",           "IF",        "INT",    "LREAL",
    "MOD",      "NOT",     "OF",     "OR",        "REAL",    "REPEAT",        "RETURN",    "SINT",   "STRING",
    "STRUCT",   "THEN",    "TIME",   "TO",        "TRUE",    "TYPE",          "UDT",       "UNTIL",  "VAR",
    "WHILE",    "XOR"};

// Accepts ASCII letters, digits and "_" only, with no digit in front, so a dotted name fails. The
// reserved list is in capitals, so the name is raised first and "if" is refused like "IF".
bool _valid_ident(std::string_view name) {
    if (name.empty()) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(name[0])) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::find(ST_RESERVED.begin(), ST_RESERVED.end(), upper) == ST_RESERVED.end();
}

// Writes names and types as given, without checking them, so callers validate them first. A REAL
// "Speed" with DIM 1 becomes "Speed : REAL;" and an INT "Temps" with DIM 4 becomes "Temps :
// ARRAY[0..3] OF INT;".
std::string _udt_source(std::string_view type_name,
                        const std::vector<std::tuple<std::string, std::string, std::int64_t>>& members) {
    std::string out = "TYPE " + std::string(type_name) + " :\nSTRUCT\n";
    for (const auto& [name, type, dim] : members) {
        out += "    " + name + " : ";
        if (dim > 1) out += "ARRAY[0.." + std::to_string(dim - 1) + "] OF ";
        out += type + ";\n";
    }
    out += "END_STRUCT\nEND_TYPE";
    return out;
}

namespace {

// Expects the upper-case type the row reader produces. DATE_TIME is the one type renamed, to DT; a
// type outside the table gives nullopt, which sends its whole group to plain tags.
std::optional<std::string_view> member_type_for_tag(std::string_view data_type) {
    static const std::array<std::pair<std::string_view, std::string_view>, 7> table{{{"BOOL", "BOOL"},
                                                                                      {"INT", "INT"},
                                                                                      {"DINT", "DINT"},
                                                                                      {"REAL", "REAL"},
                                                                                      {"LREAL", "LREAL"},
                                                                                      {"STRING", "STRING"},
                                                                                      {"DATE_TIME", "DT"}}};
    for (const auto& [tag, st] : table)
        if (tag == data_type) return st;
    return std::nullopt;
}

// Only a ParseError turns into nullopt, so source that does not parse is an ordinary answer here;
// other exceptions pass through.
std::optional<UdtDecl> decl_of(const std::string& source) {
    try {
        return parse_udt(source);
    } catch (const ParseError&) {
        return std::nullopt;
    }
}

struct KnownType {
    std::string name;  // as its source writes it
    UdtDecl decl;
};

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

TagWorkbookImport import_tags_and_udts_from_excel(const std::filesystem::path& path, const Json& udt_defs) {
    TagWorkbookImport result;
    TagSheetSource source;
    auto [rows, skipped] = _read_tag_rows(path, &result.cells, &source);
    result.skipped = std::move(skipped);
    UniqueEntries unique(source, &result.cells);

    // Groups point into `rows`, which must not change while they are in use. The hash map has no
    // useful order, so `order` records each instance at its first row; rows of one instance need
    // not be next to each other.
    std::unordered_map<std::string, std::vector<const TagSheetRow*>> groups;
    std::vector<std::string> order;
    for (const TagSheetRow& r : rows) {
        auto [it, fresh] = groups.try_emplace(r.udt_name);
        if (fresh) order.push_back(r.udt_name);
        it->second.push_back(&r);
    }

    std::unordered_map<std::string, KnownType> known;
    std::unordered_set<std::int64_t> used_ids;
    if (udt_defs.is_array()) {
        for (const Json& def : udt_defs) {
            if (!def.is_object()) continue;
            const auto id = def.find("udt_id");
            // A definition without a whole-number udt_id counts as 0, which takes nothing away
            // since new ids start at 1.
            std::int64_t udt_id = 0;
            if (id != def.end() && id->is_number_integer()) udt_id = id->get<std::int64_t>();
            else if (id != def.end() && id->is_number_float() && std::trunc(id->get<double>()) == id->get<double>() &&
                     std::fabs(id->get<double>()) < 9e18)
                udt_id = static_cast<std::int64_t>(id->get<double>());
            // Recorded before the source is looked at, so the id of a type whose source is absent
            // or does not parse is not handed out again.
            used_ids.insert(udt_id);
            const auto src = def.find("source");
            if (src == def.end() || !src->is_string()) continue;
            if (std::optional<UdtDecl> decl = decl_of(src->get<std::string>())) {
                // Keys are in capitals, so "Motor" and "MOTOR" are one type; KnownType.name keeps
                // the spelling for messages and links.
                const std::string key = py_upper(decl->name);
                // Braced initialisers run left to right, so the name is copied before the
                // declaration is moved away.
                known[key] = KnownType{decl->name, std::move(*decl)};
            }
        }
    }

    for (const std::string& inst : order) {
        const std::vector<const TagSheetRow*>& group = groups[inst];
        if (inst.empty()) {
            for (const TagSheetRow* r : group) unique.append(*r, result.entries);
            continue;
        }
        // Only the part after the first colon must be an identifier: "A:Motor1" is judged as
        // "Motor1", while the entries below keep the full text as their instance.
        const std::size_t colon = inst.find(':');
        const std::string bare = colon == std::string::npos ? inst : inst.substr(colon + 1);
        // The first row of the group with a UDT_Type decides the type; if none has one, the type
        // is named after the instance.
        std::string type_name = bare;
        for (const TagSheetRow* r : group) {
            if (!r->udt_type.empty()) {
                type_name = r->udt_type;
                break;
            }
        }

        // Stays empty as long as the group can become a UDT instance; each failed check fills it,
        // and the code after the checks goes by that alone.
        std::string reason;
        std::vector<std::tuple<std::string, std::string, std::int64_t>> members;
        if (!_valid_ident(bare)) {
            reason = in_quotes(inst) + " is not a plain structure name";
        } else if (!_valid_ident(type_name)) {
            reason = "type name " + in_quotes(type_name) + " is not a valid identifier";
        } else {
            std::unordered_set<std::string> seen;
            for (const TagSheetRow* r : group) {
                if (!_valid_ident(r->elem)) {
                    reason = "element " + in_quotes(r->elem) + " is not a valid member name";
                    break;
                }
                // Compared in capitals, so "Speed" and "SPEED" in one instance clash.
                if (!seen.insert(py_upper(r->elem)).second) {
                    reason = "element " + in_quotes(r->elem) + " appears twice";
                    break;
                }
                const std::optional<std::string_view> st = member_type_for_tag(r->dtype);
                if (!st) {
                    reason = r->dtype + " cannot be a UDT member type";
                    break;
                }
                members.emplace_back(r->elem, std::string(*st), r->dim);
            }
        }
        if (reason.empty()) {
            // The members are written as source and parsed again, so they are compared with the
            // project's types in the same parsed form.
            const std::string source = _udt_source(type_name, members);
            std::optional<UdtDecl> candidate = decl_of(source);
            const std::string key = py_upper(type_name);
            if (!candidate) {
                reason = "its members do not form a valid UDT";
            } else if (const auto it = known.find(key); it != known.end()) {
                // Equal members let the instance share the existing type under its existing
                // spelling. Different members never alter that type; the group becomes plain tags
                // and the reason tells the user what to change.
                if (it->second.decl.members != candidate->members)
                    reason = "UDT type " + in_quotes(it->second.name) +
                             " already exists with different members (put a new name in the UDT_Type column, or edit "
                             "the type first)";
                else type_name = it->second.name;
            } else {
                // Takes the lowest free id: with 1, 2 and 4 in use the first new type gets 3 and
                // the next gets 5.
                std::int64_t id = 1;
                while (used_ids.count(id)) ++id;
                used_ids.insert(id);
                Json def = Json::object();
                def["udt_id"] = id;
                def["name"] = type_name;
                def["source"] = source;
                result.new_udt_defs.push_back(std::move(def));
                // Registered at once, so a later instance in the same sheet with the same members
                // reuses this type and does not define it twice.
                known[key] = KnownType{type_name, std::move(*candidate)};
            }
        }

        if (!reason.empty()) {
            // A group that cannot form a type still gives its tags, without UDT fields, and the
            // note explains why.
            result.notes.push_back(inst + ": imported as plain tags -- " + reason + ".");
            for (const TagSheetRow* r : group) unique.append(*r, result.entries);
            continue;
        }
        for (const TagSheetRow* r : group) {
            // The row's new entries are the last `added` ones: with 12 entries and 3 added,
            // indexes 9 to 11 get the links. A row made up of repeats adds 0 and the loop does
            // nothing.
            const std::size_t added = unique.append(*r, result.entries);
            for (std::size_t i = result.entries.size() - added; i < result.entries.size(); ++i) {
                Json::object_t& e = result.entries[i].get_ref<Json::object_t&>();
                e.emplace_back("udt_type", type_name);
                e.emplace_back("udt_instance", inst);
                e.emplace_back("udt_base_address", inst);
            }
        }
    }
    return result;
}

}  // namespace velquor::logic
