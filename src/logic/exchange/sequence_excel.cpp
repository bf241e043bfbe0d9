// The sequence workbook's writer.
#include "logic/exchange/sequence_excel.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/py_text.h"
#include "logic/exchange/xlsx_writer.h"

namespace velquor::logic {

using namespace sequence_excel;

namespace {

constexpr double HEADER_HEIGHT = 26;
// The drop-downs reach down to this sheet row; rows after it are typed without a list.
constexpr int LAST_CHECKED_ROW = 2000;

constexpr std::array<std::pair<std::string_view, double>, 8> COLUMN_WIDTHS{{
    {"Row_Type", 14},
    {"Step_Name", 18},
    {"Description", 24},
    {"JOIN", 8},
    {"TAG_1", 14},
    {"OPR", 8},
    {"TAG_2", 14},
    {"RAW_ST", 32},
}};

// The sheet's 0-based column of a title.
constexpr int col(std::string_view title) { return col_idx(title) - 1; }

const Json& null_json() {
    static const Json none;
    return none;
}

// A record's field as the writer copies it: the stored value when the key is present (null
// included), else `fallback`.
Json field(const Json& map, const char* key, const Json& fallback = null_json()) {
    if (!map.is_object()) return fallback;
    const auto it = map.find(key);
    return it == map.end() ? fallback : *it;
}

const Json& list_field(const Json& map, const char* key) {
    static const Json empty = Json::array();
    const Json& v = json_member(map, key);
    return v.is_array() ? v : empty;
}

// A non-empty raw_st replaces the operands.
bool has_raw(const Json& item) {
    const Json& raw = json_member(item, "raw_st");
    return raw.is_string() && !raw.get_ref<const std::string&>().empty();
}

class SequenceSheet {
public:
    explicit SequenceSheet(XlsxSheetWriter ws) : _ws(ws) {}

    // One data row: Row_Type, then each (column title, value); a null or an empty text leaves
    // the cell empty.
    void write(std::string_view row_type, std::initializer_list<std::pair<std::string_view, Json>> fields) {
        _ws.write_string(_row, 0, row_type);
        for (const auto& [title, value] : fields) put(col(title), value);
        ++_row;
    }

    // A start-condition or transition term, counted from 1 within its list.
    void write_term(std::string_view row_type, const Json& step_number, std::size_t count, const Json& term,
                    const Json& target) {
        const Json seq = static_cast<std::int64_t>(count);
        const Json join = count == 1 ? Json() : field(term, "join");
        if (has_raw(term)) {
            write(row_type, {{"Step_Number", step_number}, {"Seq_No", seq}, {"ACTN", seq}, {"JOIN", join},
                             {"RAW_ST", field(term, "raw_st")}, {"Target_Step", target}});
        } else {
            write(row_type, {{"Step_Number", step_number}, {"Seq_No", seq}, {"ACTN", seq}, {"JOIN", join},
                             {"TAG_1", field(term, "tag1")}, {"OPR", field(term, "opr")}, {"TAG_2", field(term, "tag2")},
                             {"Target_Step", target}});
        }
    }

    void write_action(std::string_view row_type, const Json& step_number, std::size_t count, const Json& action) {
        const Json seq = static_cast<std::int64_t>(count);
        if (has_raw(action)) {
            write(row_type, {{"Step_Number", step_number}, {"Seq_No", seq}, {"ACTN", seq}, {"RAW_ST", field(action, "raw_st")}});
            return;
        }
        // An action only ever assigns, so a missing operator is the assignment.
        Json opr = field(action, "opr");
        if (opr.is_null() || (opr.is_string() && opr.get_ref<const std::string&>().empty())) opr = "=";
        write(row_type, {{"Step_Number", step_number}, {"Seq_No", seq}, {"ACTN", seq}, {"TAG_1", field(action, "tag1")},
                         {"OPR", opr}, {"TAG_2", field(action, "tag2")}});
    }

private:
    // Texts stay texts and numbers numbers, so the reader sees what the record held.
    void put(int c, const Json& v) {
        if (v.is_null()) return;
        if (v.is_string()) {
            const std::string& s = v.get_ref<const std::string&>();
            if (!s.empty()) _ws.write_string(_row, c, s);
        } else if (v.is_boolean()) {
            _ws.write_number(_row, c, v.get<bool>() ? 1 : 0);
        } else if (v.is_number()) {
            _ws.write_number(_row, c, v.get<double>());
        } else {
            throw XlsxError("Cannot write " + v.dump() + " to a cell of the " + std::string(COLUMNS[c]) + " column");
        }
    }

    XlsxSheetWriter _ws;
    int _row = 1;
};

XlsxStyle header_style() {
    XlsxStyle s = workbook_header_style();
    s.centre = true;
    s.wrap = true;
    return s;
}

std::vector<std::string> texts(const auto& items) { return {items.begin(), items.end()}; }

}  // namespace

void export_sequence_to_excel(const Json& sequence, const std::filesystem::path& path) {
    XlsxWriter book(path);
    XlsxSheetWriter ws = book.add_sheet(std::string(SHEET_TITLE));
    ws.freeze_panes(1, 0);
    const XlsxStyle head = header_style();
    for (std::size_t c = 0; c < COLUMNS.size(); ++c) ws.write_string(0, static_cast<int>(c), COLUMNS[c], &head);
    ws.set_row_height(0, HEADER_HEIGHT);
    ws.list_validation(1, col("Row_Type"), LAST_CHECKED_ROW - 1, texts(ROW_TYPES), "", "");
    ws.list_validation(1, col("JOIN"), LAST_CHECKED_ROW - 1, texts(JOIN_VALUES), "", "");
    ws.list_validation(1, col("OPR"), LAST_CHECKED_ROW - 1, texts(CONDITION_OPRS), "", "");

    SequenceSheet sheet(ws);
    sheet.write("SEQUENCE", {{"Step_Name", field(sequence, "name")}});

    const Json& steps = list_field(sequence, "steps");
    const Json first_step = steps.empty() ? Json() : field(steps[0], "step_number");
    std::size_t count = 0;
    for (const Json& term : list_field(sequence, "start_condition"))
        sheet.write_term("START_COND", Json(), ++count, term, first_step);

    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Json& step = steps[i];
        // Every other row of the step refers to it by number; without one the sheet could not
        // be read back.
        const Json n = field(step, "step_number");
        if (n.is_null()) throw XlsxError("Step " + std::to_string(i + 1) + " of the sequence has no step_number");
        sheet.write("STEP", {{"Step_Number", n},
                             {"Step_Name", field(step, "name")},
                             {"Description", field(step, "description")},
                             {"Time_Secs", field(step, "time_secs", 0)},
                             {"TimeOut_Secs", field(step, "timeout_secs", 0)},
                             {"TimeOut_Next_Step", field(step, "timeout_next_step")},
                             {"Canvas_X", field(step, "canvas_x", 0)},
                             {"Canvas_Y", field(step, "canvas_y", 0)},
                             {"Time_Tag", field(step, "time_tag")},
                             {"TimeOut_Tag", field(step, "timeout_tag")}});

        const Json& transitions = list_field(step, "transitions");
        for (std::size_t slot = 0; slot < 2 && slot < transitions.size(); ++slot) {
            const Json& tr = transitions[slot];
            const Json target = field(tr, "target_step");
            if (target.is_null()) continue;
            const std::string_view type = slot == 0 ? "TRANSITION1" : "TRANSITION2";
            const Json& terms = list_field(tr, "terms");
            if (terms.empty()) {
                sheet.write(type, {{"Step_Number", n}, {"Seq_No", 1}, {"ACTN", 1}, {"Target_Step", target}});
                continue;
            }
            for (std::size_t t = 0; t < terms.size(); ++t) sheet.write_term(type, n, t + 1, terms[t], target);
        }

        for (const std::string_view type : ACTION_ROW_TYPES) {
            const std::string key = py_lower(type);
            const Json& actions = list_field(step, key.c_str());
            for (std::size_t a = 0; a < actions.size(); ++a) sheet.write_action(type, n, a + 1, actions[a]);
        }
    }

    for (const auto& [title, width] : COLUMN_WIDTHS) ws.set_column_width(col(title), width);
    book.save();
}

}  // namespace velquor::logic
