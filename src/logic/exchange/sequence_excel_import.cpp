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

class SequenceReader {
public:
    explicit SequenceReader(const std::vector<XlsxRow>& rows) : _rows(rows) {}

    Json read() {
        check_header();
        for (std::size_t i = 1; i < _rows.size(); ++i) read_row(i);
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
        const std::size_t c = static_cast<std::size_t>(col_idx(title) - 1);
        return c < _row->size() ? (*_row)[c] : empty;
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
        const Json n = _int_or_none(cell("Step_Number"));
        if (n.is_null()) fail(type + " row is missing Step_Number");
        Json& step = get_step(n.get<std::int64_t>());
        if (type == "STEP") {
            step["name"] = _str(cell("Step_Name"));
            step["description"] = _str(cell("Description"));
            step["time_secs"] = _num(cell("Time_Secs"));
            step["timeout_secs"] = _num(cell("TimeOut_Secs"));
            step["timeout_next_step"] = _int_or_none(cell("TimeOut_Next_Step"));
            step["time_tag"] = _str(cell("Time_Tag"));
            step["timeout_tag"] = _str(cell("TimeOut_Tag"));
            step["canvas_x"] = _num(cell("Canvas_X"), NumCast::Whole);
            step["canvas_y"] = _num(cell("Canvas_Y"), NumCast::Whole);
        } else if (type == "TRANSITION1" || type == "TRANSITION2") {
            Json& tr = get_transition(step, type == "TRANSITION1" ? 0 : 1, _int_or_none(cell("Target_Step")));
            auto [term, real] = read_condition_term();
            if (real) tr["terms"].push_back(std::move(term));
        } else {
            read_action(step[py_lower(type)]);
        }
    }

    Json& get_step(std::int64_t n) {
        const auto [it, added] = _step_index.try_emplace(n, _steps.size());
        if (added) _steps.push_back(new_step(n));
        return _steps[it->second];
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

    const std::vector<XlsxRow>& _rows;
    const XlsxRow* _row = nullptr;
    std::int64_t _row_no = 0;
    std::string _name;
    Json _start = Json::array();
    std::vector<Json> _steps;
    std::unordered_map<std::int64_t, std::size_t> _step_index;
};

}  // namespace

Json import_sequence_from_excel(const std::filesystem::path& path) {
    const XlsxSheet sheet = open_workbook_sheet(path, std::string(SHEET_TITLE), true);
    return SequenceReader(sheet.rows).read();
}

}  // namespace velquor::logic
