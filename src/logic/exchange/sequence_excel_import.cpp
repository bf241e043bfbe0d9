// The sequence workbook's reader: rows in any order, grouped by step number, with the
// vocabulary checked and the first structural fault reported by its sheet row or step.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/py_number.h"
#include "core/py_text.h"
#include "logic/exchange/sequence_excel.h"

namespace velquor::logic {

namespace sequence_excel {

namespace {

// The doubles that cut toward zero still fit a 64-bit integer.
constexpr double INT64_BOUND = 9223372036854775808.0;

std::optional<std::int64_t> whole_of(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    if (t < -INT64_BOUND || t >= INT64_BOUND) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

// A real from a number cell or a text that reads as one; words for infinity and not-a-number
// are no step time.
std::optional<double> real_of(const XlsxValue& value) {
    if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (const double* d = std::get_if<double>(&value)) return *d;
    if (const bool* b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
    if (const std::string* s = std::get_if<std::string>(&value)) {
        const std::optional<double> d = py_float_from_text(*s);
        if (d && std::isfinite(*d)) return d;
    }
    return std::nullopt;
}

bool blank(const XlsxValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return true;
    const std::string* s = std::get_if<std::string>(&value);
    return s && py_strip(*s).empty();
}

}  // namespace

std::string _str(const XlsxValue& value) {
    if (const std::string* s = std::get_if<std::string>(&value)) return std::string(py_strip(*s));
    if (std::holds_alternative<std::monostate>(value)) return {};
    return std::string(py_strip(xlsx_value_str(value)));
}

Json _num(const XlsxValue& value, NumCast cast, const Json& fallback) {
    if (blank(value)) return fallback;
    if (cast == NumCast::Real) {
        const std::optional<double> d = real_of(value);
        return d ? Json(*d) : fallback;
    }
    if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return *i;
    if (const double* d = std::get_if<double>(&value)) {
        const std::optional<std::int64_t> w = whole_of(*d);
        return w ? Json(*w) : fallback;
    }
    if (const bool* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
    if (const std::string* s = std::get_if<std::string>(&value)) {
        try {
            return py_int(*s);
        } catch (const std::invalid_argument&) {
        } catch (const std::overflow_error&) {
        }
    }
    return fallback;
}

Json _int_or_none(const XlsxValue& value) {
    if (blank(value)) return Json();
    // An integer cell is taken exactly, not through a double.
    if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return *i;
    const std::optional<double> d = real_of(value);
    const std::optional<std::int64_t> w = d ? whole_of(*d) : std::nullopt;
    return w ? Json(*w) : Json();
}

}  // namespace sequence_excel

using namespace sequence_excel;

namespace {

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

Json new_step(std::int64_t n) {
    Json s = Json::object();
    s["step_number"] = n;
    s["name"] = "";
    s["description"] = "";
    s["time_secs"] = 0;
    s["timeout_secs"] = 0;
    s["timeout_next_step"] = nullptr;
    s["time_tag"] = "";
    s["timeout_tag"] = "";
    s["transitions"] = Json::array();
    s["on_activate"] = Json::array();
    s["while_active"] = Json::array();
    s["on_deactivate"] = Json::array();
    s["canvas_x"] = 0;
    s["canvas_y"] = 0;
    return s;
}

// What a number cell was read as, when that is not the value written: a text that is no number,
// a fraction cut to a whole number, a boolean taken as a number.
std::optional<std::string> number_note(const XlsxValue& v, const Json& read) {
    if (blank(v)) return std::nullopt;
    const std::string as = read.is_null()             ? std::string("empty")
                           : read.is_number_integer() ? std::to_string(read.get<std::int64_t>())
                                                      : py_float_repr(read.get<double>());
    if (const std::string* s = std::get_if<std::string>(&v)) {
        if (read.is_null() || !real_of(v)) return "text \"" + std::string(py_strip(*s)) + "\" is no number; read as " + as;
        if (read.is_number_integer() && *real_of(v) != read.get<double>())
            return "text \"" + std::string(py_strip(*s)) + "\" is no whole number; read as " + as;
        return std::nullopt;
    }
    if (std::holds_alternative<bool>(v)) return "a truth value in a number column; read as " + as;
    const std::optional<double> d = real_of(v);
    if (!d) return xlsx_value_str(v) + " is no number; read as " + as;
    if (read.is_null()) return py_float_repr(*d) + " is out of range; read as empty";
    if (read.is_number_integer() && *d != read.get<double>()) return py_float_repr(*d) + " cut to " + as;
    return std::nullopt;
}

class SequenceReader {
public:
    SequenceReader(const XlsxSheet& sheet, CellNotes* notes) : _rows(sheet.rows), _report(sheet, notes) {}

    Json read() {
        check_header();
        std::vector<std::size_t> all(COLUMNS.size());
        for (std::size_t c = 0; c < all.size(); ++c) all[c] = c;
        _report.formulas_without_result(all);
        for (std::size_t i = 1; i < _rows.size(); ++i) read_row(i);
        note_steps_and_targets();
        for (Json& step : _steps) drop_open_transitions(step);
        Json out = Json::object();
        out["sequence_id"] = nullptr;
        out["name"] = _name;
        out["start_condition"] = std::move(_start);
        out["steps"] = Json::array();
        for (Json& step : _steps) out["steps"].push_back(std::move(step));
        return out;
    }

private:
    const XlsxValue& cell(std::string_view title) const {
        static const XlsxValue empty;
        const std::size_t c = column(title);
        return c < _row->size() ? (*_row)[c] : empty;
    }

    static std::size_t column(std::string_view title) { return static_cast<std::size_t>(col_idx(title) - 1); }

    void note(std::string_view title, std::string action) { _report.add(_row_no, column(title), std::move(action)); }

    // _num and _int_or_none of a cell, with a note when the value read is not the value written.
    Json num(std::string_view title, NumCast cast = NumCast::Real) {
        Json v = _num(cell(title), cast);
        if (std::optional<std::string> n = number_note(cell(title), v)) note(title, std::move(*n));
        return v;
    }
    Json int_or_none(std::string_view title) {
        Json v = _int_or_none(cell(title));
        if (std::optional<std::string> n = number_note(cell(title), v)) note(title, std::move(*n));
        return v;
    }

    [[noreturn]] void fail(const std::string& reason) const {
        throw WorkbookError("Row " + std::to_string(_row_no) + ": " + reason);
    }

    void check_header() const {
        std::vector<std::string> found(COLUMNS.size());
        if (!_rows.empty())
            for (std::size_t c = 0; c < found.size() && c < _rows[0].size(); ++c) found[c] = _str(_rows[0][c]);
        if (std::equal(found.begin(), found.end(), COLUMNS.begin())) return;
        throw WorkbookError("Unexpected header row -- expected columns " +
                            py_repr_list(std::vector<std::string>(COLUMNS.begin(), COLUMNS.end())) + ", got " +
                            py_repr_list(found));
    }

    void read_row(std::size_t index) {
        _row = &_rows[index];
        _row_no = static_cast<std::int64_t>(index) + 1;
        const std::string type = _str(cell("Row_Type"));
        if (type.empty()) return;
        if (!one_of(ROW_TYPES, type)) fail("unknown Row_Type '" + type + "'");
        if (type == "SEQUENCE") {
            _name = _str(cell("Step_Name"));
            return;
        }
        if (type == "START_COND") {
            auto [term, real] = read_condition_term();
            if (real) _start.push_back(std::move(term));
            return;
        }
        if (_int_or_none(cell("Step_Number")).is_null()) fail(type + " row is missing Step_Number");
        const std::int64_t n = int_or_none("Step_Number").get<std::int64_t>();
        Json& step = get_step(n);
        if (type == "STEP") {
            if (const auto [first, fresh] = _step_rows.try_emplace(n, _row_no); !fresh)
                note("Row_Type", "a second STEP row for step " + std::to_string(n) + " (the first is row " +
                                     std::to_string(first->second) + "); its name, times and description replace the first's");
            step["name"] = _str(cell("Step_Name"));
            step["description"] = _str(cell("Description"));
            step["time_secs"] = num("Time_Secs");
            step["timeout_secs"] = num("TimeOut_Secs");
            step["timeout_next_step"] = int_or_none("TimeOut_Next_Step");
            if (!step["timeout_next_step"].is_null()) _targets.push_back({_row_no, column("TimeOut_Next_Step"), step["timeout_next_step"].get<std::int64_t>()});
            step["time_tag"] = _str(cell("Time_Tag"));
            step["timeout_tag"] = _str(cell("TimeOut_Tag"));
            step["canvas_x"] = num("Canvas_X", NumCast::Whole);
            step["canvas_y"] = num("Canvas_Y", NumCast::Whole);
        } else if (type == "TRANSITION1" || type == "TRANSITION2") {
            const Json target = int_or_none("Target_Step");
            if (!target.is_null()) _targets.push_back({_row_no, column("Target_Step"), target.get<std::int64_t>()});
            Json& tr = get_transition(step, type == "TRANSITION1" ? 0 : 1, target);
            auto [term, real] = read_condition_term();
            if (real) tr["terms"].push_back(std::move(term));
        } else {
            read_action(step[py_lower(type)]);
        }
    }

    Json& get_step(std::int64_t n) {
        const auto [it, added] = _step_index.try_emplace(n, _steps.size());
        if (added) {
            _steps.push_back(new_step(n));
            _first_rows.push_back(_row_no);
        }
        return _steps[it->second];
    }

    // Steps that only transition or action rows named were made with the defaults; targets that
    // name no step of the sheet lead nowhere. Both are taken, and said.
    void note_steps_and_targets() {
        for (std::size_t i = 0; i < _steps.size(); ++i) {
            const std::int64_t n = _steps[i]["step_number"].get<std::int64_t>();
            if (!_step_rows.count(n))
                _report.add(_first_rows[i], column("Step_Number"),
                            "step " + std::to_string(n) + " has no STEP row; it was made with an empty name and no times");
        }
        for (const Target& t : _targets)
            if (!_step_index.count(t.step) && !(t.column == column("TimeOut_Next_Step") && t.step == -1))
                _report.add(t.row_no, t.column, "step " + std::to_string(t.step) + " is no step of the sheet; kept as written");
    }

    static Json& get_transition(Json& step, std::size_t slot, const Json& target) {
        Json& list = step["transitions"];
        while (list.size() <= slot) list.push_back(Json{{"terms", Json::array()}, {"target_step", nullptr}});
        Json& tr = list[slot];
        if (!target.is_null()) tr["target_step"] = target;
        return tr;
    }

    // The row's term, and whether it is one: a row with neither RAW_ST nor OPR only holds a
    // place (its Target_Step still counts).
    std::pair<Json, bool> read_condition_term() const {
        const std::string join = py_upper(_str(cell("JOIN")));
        if (!join.empty() && !one_of(JOIN_VALUES, join)) fail("invalid JOIN '" + join + "' (expected AND or OR)");
        Json term = Json::object();
        std::string raw = _str(cell("RAW_ST"));
        bool real = true;
        if (!raw.empty()) {
            term["raw_st"] = std::move(raw);
        } else {
            std::string opr = py_upper(_str(cell("OPR")));
            if (!opr.empty() && !one_of(CONDITION_OPRS, opr)) fail("invalid condition OPR '" + opr + "'");
            real = !opr.empty();
            term["tag1"] = _str(cell("TAG_1"));
            term["opr"] = std::move(opr);
            term["tag2"] = _str(cell("TAG_2"));
        }
        if (!join.empty()) term["join"] = join;
        return {std::move(term), real};
    }

    void read_action(Json& list) const {
        std::string raw = _str(cell("RAW_ST"));
        if (!raw.empty()) {
            list.push_back(Json{{"raw_st", std::move(raw)}});
            return;
        }
        const std::string opr = py_upper(_str(cell("OPR")));
        if (!opr.empty() && opr != "=")
            fail("action rows only support OPR '=' (or a RAW_ST value), got '" + opr + "'");
        list.push_back(Json{{"tag1", _str(cell("TAG_1"))}, {"opr", "="}, {"tag2", _str(cell("TAG_2"))}});
    }

    // A transition that never got a target is dropped when empty; with terms it cannot be
    // followed, which is the sheet's fault.
    static void drop_open_transitions(Json& step) {
        Json kept = Json::array();
        for (Json& tr : step["transitions"]) {
            if (!tr["target_step"].is_null()) {
                kept.push_back(std::move(tr));
            } else if (!tr["terms"].empty()) {
                throw WorkbookError("Step " + step["step_number"].dump() + ": a transition has no Target_Step");
            }
        }
        step["transitions"] = std::move(kept);
    }

    struct Target {
        std::int64_t row_no;
        std::size_t column;
        std::int64_t step;
    };

    const std::vector<XlsxRow>& _rows;
    SheetNotes _report;
    std::unordered_map<std::int64_t, std::int64_t> _step_rows;  // step number -> row of its STEP row
    std::vector<std::int64_t> _first_rows;                       // per step, the row that first named it
    std::vector<Target> _targets;                                // step numbers that rows point at
    const XlsxRow* _row = nullptr;
    std::int64_t _row_no = 0;
    std::string _name;
    Json _start = Json::array();
    std::vector<Json> _steps;
    std::unordered_map<std::int64_t, std::size_t> _step_index;
};

}  // namespace

Json import_sequence_from_excel(const std::filesystem::path& path, CellNotes* notes) {
    const XlsxSheet sheet = open_workbook_sheet(path, std::string(SHEET_TITLE), true);
    return SequenceReader(sheet, notes).read();
}

}  // namespace velquor::logic
