// Literal TRUE and FALSE taken out of conditions and expressions, BOOL comparisons with 0 and 1
// made bare references, and string functions turned into Rockwell's string statements.
#include <array>

#include "logic/exchange/studio5000_export.h"

#include "core/py_text.h"
#include "core/tag_value.h"
#include "logic/exchange/studio5000_st_support.h"
#include "logic/exchange/studio5000_st_warnings.h"

namespace velquor::studio5000 {

using st_detail::PASS_LIMITS;

const PyRegex& _IF_LITERAL_COND_RE() {
    static const PyRegex re(R"(^(?P<indent>[ \t]*)IF \((?P<cond>TRUE|FALSE)\) THEN[ \t]*$)", 0, PASS_LIMITS);
    return re;
}
const PyRegex& _END_IF_RE() {
    static const PyRegex re(R"(^[ \t]*END_IF;[ \t]*$)", 0, PASS_LIMITS);
    return re;
}
const PyRegex& _BARE_ELSE_RE() {
    static const PyRegex re(R"(^[ \t]*ELSE[ \t]*$)", 0, PASS_LIMITS);
    return re;
}
const PyRegex& _AND_TRUE_RE() {
    static const PyRegex re(R"(\s+AND \(TRUE\)|\(TRUE\) AND\s+)", 0, PASS_LIMITS);
    return re;
}
const PyRegex& _OR_FALSE_RE() {
    static const PyRegex re(R"(\s+OR \(FALSE\)|\(FALSE\) OR\s+)", 0, PASS_LIMITS);
    return re;
}
const PyRegex& _AND_FALSE_OR_TRUE_RE() {
    static const PyRegex re(R"(AND \(FALSE\)|OR \(TRUE\))", 0, PASS_LIMITS);
    return re;
}
const PyRegex& _BOOL_LITERAL_COMPARE_RE() {
    static const PyRegex re(
        R"(\(\s*(?P<tag>[A-Za-z_][A-Za-z0-9_.\[\]]*)\s*(?P<op>=|<>)\s*(?P<lit>[01])\s*\))", 0, PASS_LIMITS);
    return re;
}

namespace {

using st_warnings::fill_warning;

// Every IF line that ends its own line with THEN opens a level, whatever its condition looks
// like; a one-line IF ... END_IF; opens none.
bool opens_if_block(const std::string& line) {
    static const PyRegex opener(R"(^[ \t]*IF\b.*\bTHEN\b)", 0, PASS_LIMITS);
    static const PyRegex closed(R"(\bEND_IF[ \t]*;[ \t]*$)", 0, PASS_LIMITS);
    if (line.find("IF") == std::string::npos) return false;
    return opener.match(line) && !closed.search(line);
}

bool is_elsif_line(const std::string& line) {
    static const PyRegex re(R"(^[ \t]*ELSIF\b)", 0, PASS_LIMITS);
    return line.find("ELSIF") != std::string::npos && re.match(line);
}

std::string simplify_literal_bool_ifs(std::string_view body, std::string_view routine_name,
                                      std::vector<std::string>& warnings) {
    const std::vector<std::string> lines = st_detail::split_lines(body);
    std::vector<std::string> out;
    out.reserve(lines.size());
    std::size_t simplified = 0;
    std::size_t i = 0;
    while (i < lines.size()) {
        const auto m = lines[i].find("IF (") == std::string::npos ? std::nullopt : _IF_LITERAL_COND_RE().match(lines[i]);
        if (!m) {
            out.push_back(lines[i++]);
            continue;
        }
        int depth = 1;
        std::size_t j = i + 1;
        std::optional<std::size_t> else_idx;
        bool has_elsif = false;
        for (; j < lines.size(); ++j) {
            const std::string& l = lines[j];
            if (opens_if_block(l)) {
                ++depth;
            } else if (_END_IF_RE().match(l)) {
                if (--depth == 0) break;
            } else if (depth == 1 && _BARE_ELSE_RE().match(l)) {
                else_idx = j;
            } else if (depth == 1 && is_elsif_line(l)) {
                has_elsif = true;
            }
        }
        if (j == lines.size()) {
            out.push_back(lines[i++]);
            continue;
        }
        if (has_elsif) {
            // Which branch runs depends on the ELSIF conditions: leave the block to the user.
            warnings.push_back(fill_warning(st_warnings::LITERAL_IF_WITH_ELSIF, {{"routine", routine_name}}));
            out.push_back(lines[i++]);
            continue;
        }
        const bool is_true = m->str("cond") == "TRUE";
        std::size_t from = i + 1;
        std::size_t to = else_idx ? *else_idx : j;
        if (!is_true) {
            from = else_idx ? *else_idx + 1 : j;
            to = j;
        }
        const std::string dedent = m->str("indent") + "    ";
        for (std::size_t k = from; k < to; ++k) {
            const std::string& l = lines[k];
            out.push_back(l.compare(0, dedent.size(), dedent) == 0 ? l.substr(dedent.size()) : l);
        }
        ++simplified;
        i = j + 1;
    }
    if (simplified > 0)
        warnings.push_back(
            fill_warning(st_warnings::LITERAL_IFS, {{"routine", routine_name}, {"n", std::to_string(simplified)}}));
    return st_detail::join_lf(out);
}

// Operator levels, loosest first; a neutral fragment may go only where no neighbour binds it
// tighter than its own operator does.
enum class Level { Or, And };

bool is_statement_keyword(const std::string& w) {
    static const std::array<const char*, 12> words{"IF",    "ELSIF", "WHILE", "UNTIL", "THEN", "ELSE",
                                                   "DO",    "OF",    "TO",    "BY",    "CASE", "RETURN"};
    for (const char* k : words)
        if (w == k) return true;
    return w.rfind("END_", 0) == 0;
}

// Whether the operator word `w` (upper case) binds no tighter than `level`.
bool binds_no_tighter(const std::string& w, Level level) {
    if (w == "OR") return true;
    if (level == Level::And) return w == "AND" || w == "XOR";
    return false;
}

// White space trimmed off one end of a neighbour of a match, looking only as far as it reaches:
// py_strip would read the whole rest of the body for every match.
std::string_view trim_end_ws(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t at = end;
        if (!is_py_whitespace(prev_utf8(s, at))) break;
        end = at;
    }
    return s.substr(0, end);
}

std::string_view trim_start_ws(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(s, pos, cp);
        if (n == 0 || !is_py_whitespace(cp)) break;
        pos += n;
    }
    return s.substr(pos);
}

// The text to the left of a fragment "(LIT) OP": what ends there must not bind (LIT) tighter.
bool left_allows(std::string_view before, Level level) {
    before = trim_end_ws(before);
    if (before.empty()) return true;
    const char last = before.back();
    if (last == '(' || last == '[' || last == ',' || last == ';') return true;
    if (before.size() >= 2 && before.substr(before.size() - 2) == ":=") return true;
    if (last == ':') return true;  // a CASE label
    if (last == '&') return level == Level::And;
    std::size_t b = before.size();
    while (b > 0 && st_detail::is_name_char(before[b - 1])) --b;
    if (b == before.size() || (b > 0 && before[b - 1] == '.')) return false;
    const std::string w = upper_ascii(before.substr(b));
    return is_statement_keyword(w) || binds_no_tighter(w, level);
}

// The text to the right of a fragment "OP (LIT)": what starts there must not bind (LIT) tighter.
bool right_allows(std::string_view after, Level level) {
    after = trim_start_ws(after);
    if (after.empty()) return true;
    const char first = after.front();
    if (first == ')' || first == ']' || first == ',' || first == ';') return true;
    if (first == '&') return level == Level::And;
    std::size_t e = 0;
    while (e < after.size() && st_detail::is_name_char(after[e])) ++e;
    if (e == 0) return false;
    const std::string w = upper_ascii(after.substr(0, e));
    return is_statement_keyword(w) || binds_no_tighter(w, level);
}

// Deletes the neutral fragments whose neighbours allow it; counts the deleted and the kept.
std::string delete_neutral(const PyRegex& re, std::string_view text, Level level, std::size_t& deleted,
                           std::size_t& kept) {
    return re.sub(
        [&](const PyMatch& m) {
            const std::string_view subject = m.subject();
            const std::string_view matched = subject.substr(m.byte_start(0), m.byte_end(0) - m.byte_start(0));
            const bool literal_first = matched.front() == '(';
            const bool ok = literal_first ? left_allows(subject.substr(0, m.byte_start(0)), level)
                                          : right_allows(subject.substr(m.byte_end(0)), level);
            if (!ok) {
                ++kept;
                return std::string(matched);
            }
            ++deleted;
            return std::string();
        },
        text);
}

std::string simplify_bool_identities(std::string_view body, std::string_view routine_name,
                                     std::vector<std::string>& warnings) {
    std::size_t deleted = 0;
    std::size_t kept = 0;
    std::string new_body = std::string(body);
    if (body.find("(TRUE)") != std::string_view::npos)
        new_body = delete_neutral(_AND_TRUE_RE(), new_body, Level::And, deleted, kept);
    if (new_body.find("(FALSE)") != std::string::npos)
        new_body = delete_neutral(_OR_FALSE_RE(), new_body, Level::Or, deleted, kept);
    if (_AND_FALSE_OR_TRUE_RE().search(new_body))
        warnings.push_back(fill_warning(st_warnings::DOMINANT_LITERAL, {{"routine", routine_name}}));
    if (deleted > 0)
        warnings.push_back(
            fill_warning(st_warnings::IDENTITIES, {{"routine", routine_name}, {"n", std::to_string(deleted)}}));
    if (kept > 0)
        warnings.push_back(
            fill_warning(st_warnings::NEUTRAL_KEPT, {{"routine", routine_name}, {"n", std::to_string(kept)}}));
    return new_body;
}

std::string simplify_bool_literal_comparisons(std::string_view body, const NameSet& bool_names,
                                              std::string_view routine_name, std::vector<std::string>& warnings) {
    std::size_t count = 0;
    std::string out = _BOOL_LITERAL_COMPARE_RE().sub(
        [&](const PyMatch& m) {
            const std::string tag = m.str("tag");
            if (!bool_names.contains(tag)) return m.str(0);
            ++count;
            const std::string op = m.str("op");
            const std::string lit = m.str("lit");
            const bool is_true_check = (op == "=" && lit == "1") || (op == "<>" && lit == "0");
            return is_true_check ? tag : "NOT " + tag;
        },
        body);
    if (count > 0)
        warnings.push_back(
            fill_warning(st_warnings::BOOL_COMPARISONS, {{"routine", routine_name}, {"n", std::to_string(count)}}));
    return out;
}

}  // namespace

std::string _simplify_literal_bool_ifs(std::string_view body, std::string_view routine_name,
                                       std::vector<std::string>& warnings) {
    return st_detail::guarded_pass(body, routine_name, warnings,
                                   [&] { return simplify_literal_bool_ifs(body, routine_name, warnings); });
}

std::string _simplify_bool_identities(std::string_view body, std::string_view routine_name,
                                      std::vector<std::string>& warnings) {
    return st_detail::guarded_pass(body, routine_name, warnings,
                                   [&] { return simplify_bool_identities(body, routine_name, warnings); });
}

std::string _simplify_bool_literal_comparisons(std::string_view body, const NameSet& bool_names,
                                               std::string_view routine_name, std::vector<std::string>& warnings) {
    return st_detail::guarded_pass(body, routine_name, warnings, [&] {
        return simplify_bool_literal_comparisons(body, bool_names, routine_name, warnings);
    });
}

// ---- String functions ----------------------------------------------------------------------------

const PyRegex& _STRING_FUNC_NAMES_RE() {
    static const PyRegex re(R"(\b(CONCAT|DELETE|REAL_TO_STRING)\s*\()", 0, PASS_LIMITS);
    return re;
}

const PyRegex& _STRING_FUNC_ASSIGN_RE() {
    static const PyRegex re(
        R"(^(?P<dest>[A-Za-z_][A-Za-z0-9_.\[\]]*)\s*:=\s*(?P<func>CONCAT|DELETE|REAL_TO_STRING)\s*\((?P<args>[^;()]*)\)\s*;$)",
        0, PASS_LIMITS);
    return re;
}

namespace {

bool names_string_func(std::string_view text) {
    if (text.find("CONCAT") == std::string_view::npos && text.find("DELETE") == std::string_view::npos &&
        text.find("REAL_TO_STRING") == std::string_view::npos)
        return false;
    return _STRING_FUNC_NAMES_RE().search(text).has_value();
}

std::string one_string_statement(std::string_view stmt, std::string_view routine_name,
                                 std::vector<std::string>& warnings) {
    const auto m = _STRING_FUNC_ASSIGN_RE().match(stmt);
    if (!m) {
        warnings.push_back(
            fill_warning(st_warnings::STRING_NOT_SIMPLE, {{"routine", routine_name}, {"stmt", stmt}}));
        return std::string(stmt);
    }
    const std::string dest = m->str("dest");
    const std::string func = m->str("func");
    std::vector<std::string> args;
    const std::string arg_text = m->str("args");
    for (const std::string_view piece : py_split(arg_text, ",")) args.emplace_back(py_strip(piece));
    if (func == "CONCAT" && args.size() == 2) return "CONCAT(" + args[0] + "," + args[1] + "," + dest + ");";
    if (func == "DELETE" && args.size() == 3) return "DELETE(" + args[0] + "," + args[2] + "," + args[1] + "," + dest + ");";
    if (func == "REAL_TO_STRING" && args.size() == 1) {
        warnings.push_back(fill_warning(st_warnings::STRING_RTOS, {{"routine", routine_name}, {"arg", args[0]}}));
        return "RTOS(" + args[0] + "," + dest + ");";
    }
    warnings.push_back(
        fill_warning(st_warnings::STRING_ARG_COUNT, {{"routine", routine_name}, {"stmt", stmt}, {"func", func}}));
    return std::string(stmt);
}

std::string rockwellize_string_funcs(std::string_view body, std::string_view routine_name,
                                     std::vector<std::string>& warnings) {
    std::vector<std::string> out;
    for (const std::string& line : st_detail::split_lines(body)) {
        if (!names_string_func(line)) {
            out.push_back(line);
            continue;
        }
        const st_detail::LineStatements parts = st_detail::line_statements(line);
        std::vector<std::string> stmts;
        for (const std::string& stmt : parts.statements)
            stmts.push_back(names_string_func(stmt) ? one_string_statement(stmt, routine_name, warnings) : stmt);
        out.push_back(st_detail::lay_out_statements(parts, stmts));
    }
    return st_detail::join_lf(out);
}

}  // namespace

std::string _rockwellize_one_string_statement(std::string_view stmt, std::string_view routine_name,
                                              std::vector<std::string>& warnings) {
    return st_detail::guarded_pass(stmt, routine_name, warnings,
                                   [&] { return one_string_statement(stmt, routine_name, warnings); });
}

std::string _rockwellize_string_funcs(std::string_view body, std::string_view routine_name,
                                      std::vector<std::string>& warnings) {
    return st_detail::guarded_pass(body, routine_name, warnings,
                                   [&] { return rockwellize_string_funcs(body, routine_name, warnings); });
}

}  // namespace velquor::studio5000
