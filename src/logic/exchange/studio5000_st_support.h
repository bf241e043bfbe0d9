#pragma once
// Helpers the Studio 5000 ST passes share: line splitting and joining, the matcher limits and
// the guard that turns a match past those limits into an unchanged body and a warning.
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/py_regex.h"

namespace velquor::studio5000::st_detail {

// Bounds on one match of a pass pattern: far above what a real routine needs, low enough that
// a hostile line (thousands of nested starts) fails in milliseconds on the GUI thread.
inline constexpr RegexLimits PASS_LIMITS{2'000'000, 100'000};

// A letter, digit or "_" of ASCII: a character of a Studio 5000 name.
constexpr bool is_name_char(char ch) noexcept {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
}

// str.splitlines(): every line boundary, none kept, no empty last line.
std::vector<std::string> split_lines(std::string_view body);
std::string join_lf(const std::vector<std::string>& lines);
// The run of white space at the start of a line, as Python's \s sees it.
std::string_view leading_ws(std::string_view line);
std::string_view trailing_ws(std::string_view line);

// A line cut into its statements for the statement-wise passes: the pieces between semicolons,
// each trimmed and ended with one ";" (quotes and comments are not looked at).
struct LineStatements {
    std::string indent;
    std::string trailing;
    std::vector<std::string> statements;
};
LineStatements line_statements(std::string_view line);
// The output lines of one source line: each on a line of its own with the source's indentation,
// the source's trailing white space after the last.
std::string lay_out_statements(const LineStatements& source, const std::vector<std::string>& lines);

// Runs one pass. A match past PASS_LIMITS, or text that is no UTF-8, leaves the body as it came
// in: the pass's own warning lines are taken back, every `state` the pass grows in place is put
// back as it was, and one line names the routine instead.
std::string too_complex_warning(std::string_view routine_name);

template <class Pass, class... State>
std::string guarded_pass(std::string_view body, std::string_view routine_name, std::vector<std::string>& warnings,
                         Pass&& pass, State&... state) {
    const std::size_t before = warnings.size();
    const std::tuple<State...> saved(state...);
    try {
        return pass();
    } catch (const RegexLimitError&) {
    } catch (const Utf8Error&) {
    }
    std::tie(state...) = saved;
    warnings.resize(before);
    warnings.push_back(too_complex_warning(routine_name));
    return std::string(body);
}

}  // namespace velquor::studio5000::st_detail
