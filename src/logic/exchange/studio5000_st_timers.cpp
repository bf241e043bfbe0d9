// TON instances as DINT scan accumulators, and keyword function-block calls as positional
// add-on-instruction calls.
#include <algorithm>

#include "logic/exchange/studio5000_export.h"

#include "core/py_text.h"
#include "logic/st/st_parser.h"
#include "logic/exchange/studio5000_st_support.h"
#include "logic/exchange/studio5000_st_warnings.h"

namespace velquor::studio5000 {

using st_detail::PASS_LIMITS;

const PyRegex& _TIMER_CALL_RE() {
    static const PyRegex re(R"((\w+)\(IN:=(.*?),\s*PT:=(T#\d+MS|\w+)\);)", 0, PASS_LIMITS);
    return re;
}

namespace {

// Every timer's reads: the Q and ET patterns, and what a Q read becomes before any call.
struct TimerReads {
    std::string name;
    std::string acc;
    std::string dn;  // the done tag, for a timer with a preset of 0; else empty
    PyRegex q;
    PyRegex et;
    std::optional<std::string> first_pt;  // the preset of the timer's first call in the text
};

bool is_zero_preset(std::string_view pt_plain) {
    const auto v = decimal_digits_value(pt_plain);
    return v && *v == 0;
}

std::string replace_all_literal(const PyRegex& re, std::string_view text, const std::string& with) {
    return re.sub([&with](const PyMatch&) { return with; }, text);
}

// The Q and ET reads of every timer on one piece of a line, each Q read against the preset the
// timer has at this point of the text.
std::string rewrite_reads(std::string text, std::vector<TimerReads>& timers,
                          const std::map<std::string, std::string, std::less<>>& last_pt) {
    for (TimerReads& t : timers) {
        if (text.find(t.name) == std::string::npos) continue;
        std::string q_read;
        if (!t.dn.empty()) {
            q_read = t.dn;
        } else if (const auto it = last_pt.find(t.name); it != last_pt.end()) {
            q_read = "(" + t.acc + " >= " + it->second + ")";
        } else if (t.first_pt) {
            // A read above the first call sees the preset of that call, as the timer has it.
            q_read = "(" + t.acc + " >= " + *t.first_pt + ")";
        } else {
            // Never called: the accumulator stays at 0 and the timer is never done.
            q_read = "(" + t.acc + " < 0)";
        }
        if (text.find(".Q") != std::string::npos) text = replace_all_literal(t.q, text, q_read);
        if (text.find(".ET") != std::string::npos) text = replace_all_literal(t.et, text, t.acc);
    }
    return text;
}

std::vector<std::string> timer_statement(std::string_view cond, const std::string& acc, const std::string& pt,
                                         const std::string& scan, const std::string& dn) {
    const std::string trimmed(py_strip(cond));
    const std::string step = acc + " := " + acc + " + " + scan + ";";
    const std::string clamp = "IF (" + acc + " + " + scan + ") < (" + pt + ") THEN";
    if (trimmed == "FALSE") {
        std::vector<std::string> lines{acc + " := 0;"};
        if (!dn.empty()) lines.push_back(dn + " := 0;");
        return lines;
    }
    if (trimmed == "TRUE") {
        std::vector<std::string> lines{clamp, "    " + step, "ELSE", "    " + acc + " := " + pt + ";", "END_IF;"};
        if (!dn.empty()) lines.push_back(dn + " := (" + acc + " >= " + pt + ");");
        return lines;
    }
    std::vector<std::string> lines{"IF (" + std::string(cond) + ") THEN",
                                   "    " + clamp,
                                   "        " + step,
                                   "    ELSE",
                                   "        " + acc + " := " + pt + ";",
                                   "    END_IF;"};
    if (!dn.empty()) lines.push_back("    " + dn + " := (" + acc + " >= " + pt + ");");
    lines.push_back("ELSE");
    lines.push_back("    " + acc + " := 0;");
    if (!dn.empty()) lines.push_back("    " + dn + " := 0;");
    lines.push_back("END_IF;");
    return lines;
}

std::string joined_names(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

std::string rockwellize_timers(std::string_view body, const NameSet& timer_names, std::int64_t scan_ms,
                               std::string_view routine_name, std::vector<std::string>& warnings,
                               std::vector<std::string>* done_tags) {
    const std::vector<std::string> lines = st_detail::split_lines(body);
    const PyRegex& call_re = _TIMER_CALL_RE();
    const std::string scan = std::to_string(scan_ms);

    // The first call of every line, found once: the pre-scan for first presets and zero presets
    // and the rewrite below both use it.
    std::vector<std::optional<PyMatch>> calls(lines.size());
    std::map<std::string, std::string, std::less<>> first_pt;
    NameSet zero_preset;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("(IN:=") == std::string::npos) continue;
        auto m = call_re.search(lines[i]);
        if (!m || !timer_names.contains(m->str(1))) continue;
        const std::string pt = _pt_expr_to_plain(m->str(3));
        first_pt.emplace(m->str(1), pt);
        if (is_zero_preset(pt)) zero_preset.insert(m->str(1));
        calls[i] = std::move(m);
    }

    std::vector<TimerReads> timers;
    timers.reserve(timer_names.size());
    for (const std::string& name : timer_names) {
        const std::string esc = py_re_escape(name);
        TimerReads t{name, name + "ACC", zero_preset.contains(name) ? name + "DN" : std::string(),
                     PyRegex("\\b" + esc + "\\.Q\\b", 0, PASS_LIMITS), PyRegex("\\b" + esc + "\\.ET\\b", 0, PASS_LIMITS),
                     std::nullopt};
        if (const auto it = first_pt.find(name); it != first_pt.end()) t.first_pt = it->second;
        timers.push_back(std::move(t));
    }

    std::map<std::string, std::string, std::less<>> last_pt;
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!calls[i]) {
            out.push_back(rewrite_reads(line, timers, last_pt));
            continue;
        }
        const PyMatch& m = *calls[i];
        const std::string name = m.str(1);
        const auto t = std::find_if(timers.begin(), timers.end(), [&](const TimerReads& r) { return r.name == name; });
        const std::string indent(st_detail::leading_ws(line));
        const std::string pt = _pt_expr_to_plain(m.str(3));
        // Reads before the call and in its input see the timer as the previous call left it.
        const std::string before = rewrite_reads(line.substr(0, m.byte_start(0)), timers, last_pt);
        const std::string cond = rewrite_reads(m.str(2), timers, last_pt);
        last_pt[name] = pt;
        const std::string after = rewrite_reads(line.substr(m.byte_end(0)), timers, last_pt);
        std::vector<std::string> stmt = timer_statement(cond, t->acc, pt, scan, t->dn);
        std::string first = before + stmt.front();
        if (stmt.size() == 1) {
            out.push_back(first + after);
            continue;
        }
        out.push_back(std::move(first));
        for (std::size_t k = 1; k + 1 < stmt.size(); ++k) out.push_back(indent + stmt[k]);
        out.push_back(indent + stmt.back() + after);
    }

    std::vector<std::string> sorted(timer_names.begin(), timer_names.end());  // byte order is code point order
    warnings.push_back(st_warnings::fill_warning(st_warnings::TIMERS, {{"routine", routine_name},
                                                                      {"n", std::to_string(sorted.size())},
                                                                      {"names", joined_names(sorted)},
                                                                      {"scan_ms", scan}}));
    if (!zero_preset.empty()) {
        std::vector<std::string> zero(zero_preset.begin(), zero_preset.end());
        warnings.push_back(st_warnings::fill_warning(st_warnings::TIMER_ZERO_PRESET,
                                                     {{"routine", routine_name},
                                                      {"n", std::to_string(zero.size())},
                                                      {"names", joined_names(zero)}}));
        if (done_tags)
            for (const auto& z : zero) done_tags->push_back(z + "DN");
    }
    return st_detail::join_lf(out);
}

}  // namespace

std::string _rockwellize_timers(std::string_view body, const NameSet& timer_names, std::int64_t scan_ms,
                                std::string_view routine_name, std::vector<std::string>& warnings,
                                std::vector<std::string>* done_tags) {
    if (timer_names.empty()) return std::string(body);
    std::vector<std::string> done;
    std::string out = st_detail::guarded_pass(
        body, routine_name, warnings,
        [&] { return rockwellize_timers(body, timer_names, scan_ms, routine_name, warnings, &done); }, done);
    if (done_tags) done_tags->insert(done_tags->end(), done.begin(), done.end());
    return out;
}

NameSet _timers_with_unrewritten_calls(std::string_view body, const NameSet& timer_names) {
    NameSet kept;
    if (timer_names.empty()) return kept;
    std::vector<std::pair<std::string, PyRegex>> calls;
    for (const std::string& name : timer_names)
        calls.emplace_back(name, PyRegex("\\b" + py_re_escape(name) + "\\s*\\(", 0, PASS_LIMITS));
    for (const std::string& line : st_detail::split_lines(body)) {
        // The one call of the line that the timer pass rewrites, as it finds it.
        std::optional<PyMatch> rewritten = _TIMER_CALL_RE().search(line);
        if (rewritten && !timer_names.contains(rewritten->str(1))) rewritten.reset();
        for (const auto& [name, re] : calls) {
            if (kept.contains(name) || line.find(name) == std::string::npos) continue;
            for (const PyMatch& m : re.finditer(line))
                if (!rewritten || rewritten->str(1) != name || rewritten->byte_start(0) != m.byte_start(0)) {
                    kept.insert(name);
                    break;
                }
        }
    }
    return kept;
}

// ---- Function-block calls --------------------------------------------------------------------------

const PyRegex& _FB_CALL_ARG_RE() {
    static const PyRegex re(R"(^([A-Za-z_][A-Za-z0-9_]*)\s*:=\s*(.+)$)", 0, PASS_LIMITS);
    return re;
}

namespace {

using ParamLists = std::pair<std::vector<std::string>, std::vector<std::string>>;

ParamLists block_params(const Json& function_blocks, const std::string& fb_type) {
    std::string source;
    if (function_blocks.is_array()) {
        for (const Json& fb : function_blocks) {
            if (!fb.is_object()) continue;
            const auto name = fb.find("name");
            if (name == fb.end() || !name->is_string() || name->get<std::string>() != fb_type) continue;
            const auto src = fb.find("source");
            if (src != fb.end() && src->is_string()) source = src->get<std::string>();
            break;
        }
    }
    ParamLists params;
    try {
        const logic::FunctionBlockAst ast = logic::parse_function_block(source);
        for (const auto& d : ast.var_input) params.first.push_back(d.name);
        for (const auto& d : ast.var_output) params.second.push_back(d.name);
    } catch (const std::exception&) {
        return {};
    }
    return params;
}

// A line that opens, continues or closes a control structure, or a CASE label: an output copy
// beyond it runs under another condition than the call, so the search for copies stops there.
bool is_control_flow_line(std::string_view trimmed) {
    static const PyRegex keyword(
        R"(^(?:IF|ELSIF|ELSE|END_IF|CASE|END_CASE|FOR|END_FOR|WHILE|END_WHILE|REPEAT|UNTIL|END_REPEAT|EXIT|RETURN)\b)",
        re_flags::IGNORECASE, PASS_LIMITS);
    static const PyRegex case_label(R"(^[\w#.,+\- ]+:(?!=))", 0, PASS_LIMITS);
    if (trimmed.empty()) return false;
    return keyword.match(trimmed) || case_label.match(trimmed);
}

// Whether the line calls the instance in any shape: the instance name as a whole word before "(".
bool calls_instance(std::string_view trimmed, std::string_view inst) {
    for (std::size_t pos = trimmed.find(inst); pos != std::string_view::npos; pos = trimmed.find(inst, pos + 1)) {
        if (pos > 0 && (st_detail::is_name_char(trimmed[pos - 1]) || trimmed[pos - 1] == '.')) continue;
        std::size_t k = pos + inst.size();
        if (k < trimmed.size() && st_detail::is_name_char(trimmed[k])) continue;
        while (k < trimmed.size() && (trimmed[k] == ' ' || trimmed[k] == '\t')) ++k;
        if (k < trimmed.size() && trimmed[k] == '(') return true;
    }
    return false;
}

std::string rockwellize_fb_calls(std::string_view body, const std::map<std::string, std::string, std::less<>>& fb_instances,
                                 const Json& function_blocks, std::string_view routine_name,
                                 std::vector<std::string>& warnings) {
    std::string alternatives;
    for (const auto& [inst, type] : fb_instances) {
        if (!alternatives.empty()) alternatives += '|';
        alternatives += py_re_escape(inst);
    }
    const PyRegex call_re("^(?P<inst>" + alternatives + R"()\s*\((?P<args>[^;]*)\)\s*;$)", 0, PASS_LIMITS);
    const std::vector<std::string> lines = st_detail::split_lines(body);
    std::vector<std::string> trimmed(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) trimmed[i] = std::string(py_strip(lines[i]));

    std::map<std::string, ParamLists, std::less<>> param_cache;
    std::map<std::string, PyRegex, std::less<>> copy_patterns;  // "<inst>.<output>" to its copy line
    std::vector<bool> consumed(lines.size(), false);
    std::vector<std::string> out;
    out.reserve(lines.size());
    std::size_t converted = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (consumed[i]) continue;
        const std::string& t = trimmed[i];
        std::optional<PyMatch> m;
        if (!t.empty() && t.back() == ';' && t.find('(') != std::string::npos) m = call_re.match(t);
        if (!m) {
            out.push_back(lines[i]);
            continue;
        }
        const std::string inst = m->str("inst");
        const std::string& fb_type = fb_instances.find(inst)->second;
        auto cached = param_cache.find(fb_type);
        if (cached == param_cache.end()) cached = param_cache.emplace(fb_type, block_params(function_blocks, fb_type)).first;
        const auto& [inputs, outputs] = cached->second;

        std::map<std::string, std::string, std::less<>> given;
        for (const std::string& raw : _split_top_level_commas(m->str("args"))) {
            const std::string piece(py_strip(raw));
            if (piece.empty()) continue;
            if (const auto a = _FB_CALL_ARG_RE().match(piece)) given[a->str(1)] = std::string(py_strip(a->str(2)));
        }
        std::vector<std::string> positional{inst};
        for (const std::string& in : inputs) {
            const auto it = given.find(in);
            positional.push_back(it != given.end() ? it->second : inst + "." + in);
        }
        for (const std::string& o : outputs) {
            const std::string member = inst + "." + o;
            auto pattern = copy_patterns.find(member);
            if (pattern == copy_patterns.end())
                pattern = copy_patterns
                              .emplace(member, PyRegex(R"(^(?P<dest>[A-Za-z_][A-Za-z0-9_.\[\]]*)\s*:=\s*)" +
                                                           py_re_escape(inst) + "\\." + py_re_escape(o) + R"(\s*;$)",
                                                       0, PASS_LIMITS))
                              .first;
            const PyRegex& copy_re = pattern->second;
            std::optional<std::string> dest;
            for (std::size_t k = i + 1; k < lines.size(); ++k) {
                if (consumed[k]) continue;
                const std::string& c = trimmed[k];
                if (is_control_flow_line(c) || calls_instance(c, inst)) break;
                if (c.find(member) == std::string::npos) continue;
                if (const auto cm = copy_re.match(c)) {
                    dest = cm->str("dest");
                    consumed[k] = true;
                    break;
                }
            }
            positional.push_back(dest ? *dest : member);
        }
        ++converted;
        std::string call(st_detail::leading_ws(lines[i]));
        call += fb_type + "(";
        for (std::size_t k = 0; k < positional.size(); ++k) {
            if (k) call += ',';
            call += positional[k];
        }
        call += ");";
        out.push_back(std::move(call));
    }
    if (converted > 0)
        warnings.push_back(st_warnings::fill_warning(st_warnings::FB_CALLS,
                                                     {{"routine", routine_name}, {"n", std::to_string(converted)}}));
    return st_detail::join_lf(out);
}

}  // namespace

std::string _rockwellize_fb_calls(std::string_view body, const std::map<std::string, std::string, std::less<>>& fb_instances,
                                  const Json& function_blocks, std::string_view routine_name,
                                  std::vector<std::string>& warnings) {
    if (fb_instances.empty()) return std::string(body);
    return st_detail::guarded_pass(body, routine_name, warnings, [&] {
        return rockwellize_fb_calls(body, fb_instances, function_blocks, routine_name, warnings);
    });
}

}  // namespace velquor::studio5000
