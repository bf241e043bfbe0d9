// Conditions, actions and time presets of a sequence, rendered as Structured Text.
#include <algorithm>

#include "core/py_text.h"
#include "logic/codegen/sequence_codegen.h"

namespace velquor::seqgen {

// Lets callers loop without a null check. The result is a reference, either into `record` or to
// one shared empty array, which is static so that it outlives the call.
const Json& field_list(const Json& record, const char* key) {
    static const Json none = Json::array();
    const Json& v = json_member(record, key);
    if (v.is_null()) return none;
    if (v.is_array()) return v;
    throw std::invalid_argument(std::string("'") + key + "' must be a list, not " + v.dump());
}

// An empty result means no problem was found. Rows with raw text pass unchecked, since their other
// fields aren't used, and values that aren't objects are left to the caller's own check.
std::string term_row_problem(const Json& term) {
    if (!term.is_object() || !py_strip(field_text(term, "raw_st")).empty()) return {};
    const std::string tag1(py_strip(field_text(term, "tag1")));
    const std::string opr(py_strip(field_text(term, "opr")));
    const std::string tag2(py_strip(field_text(term, "tag2")));
    // The outer strip removes the gaps left by missing ends: a blank tag1 with ">" and "5" is
    // shown as '> 5'.
    const std::string shown = "'" + std::string(py_strip(tag1 + " " + opr + " " + tag2)) + "'";
    // Tested first, because an entirely blank row would otherwise be reported as lacking its left
    // tag.
    if (tag1.empty() && opr.empty() && tag2.empty()) return "a condition row is empty -- fill it in or remove it";
    if (tag1.empty()) return "the condition row " + shown + " has no tag on the left";
    if (!opr.empty() && tag2.empty())
        return "the condition row " + shown + " has no tag or value on the right of '" + opr + "'";
    if (opr.empty() && !tag2.empty()) return "the condition row " + shown + " has no operator";
    // A tag on its own, with neither operator nor right side, gets here and is accepted.
    return {};
}

namespace {

void append_lines(Lines& to, Lines&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Returns the condition together with the statements that must run before it. The preamble stays
// separate because statements can't stand inside an expression.
Rendered _term_expr(const Json& term, const LocalNameMap& local_map, const ArrayGroups& array_groups,
                    const KnownTags& known_tags, TempAllocator& temp_alloc) {
    require_map(term, "a row");
    const std::string raw = field_text(term, "raw_st");
    if (const std::string_view trimmed = py_strip(raw); !trimmed.empty()) {
        auto [text, preamble] = _substitute_raw(trimmed, local_map, array_groups, known_tags, temp_alloc);
        return {raw_condition(text), std::move(preamble)};
    }
    // Checked before anything is resolved, so an incomplete row stops generation with a readable
    // message instead of producing broken code.
    if (const std::string problem = term_row_problem(term); !problem.empty()) throw std::invalid_argument(problem);
    auto [left, preamble] = _resolve_read(field_text(term, "tag1"), local_map, array_groups, known_tags, temp_alloc);
    auto [right, right_pre] = _resolve_read(field_text(term, "tag2"), local_map, array_groups, known_tags, temp_alloc);
    // The left operand's statements stay ahead of the right operand's, in the order they were
    // resolved.
    append_lines(preamble, std::move(right_pre));
    // The brackets keep the comparison whole once rows are joined: Level, ">" and 5 give "(Level >
    // 5)" when both names resolve to themselves.
    return {"(" + left + " " + field_text(term, "opr") + " " + right + ")", std::move(preamble)};
}

Rendered _terms_to_expr(const Json& terms, const LocalNameMap& local_map, const ArrayGroups& array_groups,
                        const KnownTags& known_tags, TempAllocator& temp_alloc) {
    // No rows means no restriction, so the condition always holds.
    if (terms.is_null() || terms.empty()) return {"TRUE", {}};
    if (!terms.is_array()) throw std::invalid_argument("a condition must be a list of rows, not " + terms.dump());
    std::string expr;
    Lines preamble;
    bool first = true;
    for (const Json& row : terms) {
        auto [text, pre] = _term_expr(row, local_map, array_groups, known_tags, temp_alloc);
        // A row's join links it to the row before, so the first row's join is ignored. "(A > 1)"
        // followed by "(B > 2)" with join " or " gives "(A > 1) OR (B > 2)". No brackets are put
        // around joined rows, so AND binds tighter than OR.
        if (!first) {
            // A blank join would leave two expressions side by side: it counts as absent.
            std::string join = py_upper(py_strip(field_text(row, "join")));
            expr += " " + (join.empty() ? std::string("AND") : join) + " ";
        }
        expr += text;
        // The preambles of all rows are gathered in front of the whole expression, whatever the
        // joins are.
        append_lines(preamble, std::move(pre));
        first = false;
    }
    return {std::move(expr), std::move(preamble)};
}

Lines _action_stmt_lines(const Json& row, const LocalNameMap& local_map, const ArrayGroups& array_groups,
                         const KnownTags& known_tags, TempAllocator& temp_alloc) {
    require_map(row, "a row");
    const std::string raw = field_text(row, "raw_st");
    if (const std::string_view trimmed = py_strip(raw); !trimmed.empty()) {
        auto [text, lines] = _substitute_raw(trimmed, local_map, array_groups, known_tags, temp_alloc);
        // A comment alone stays as it is: a ";" would be an empty statement.
        if (auto ended = terminated_statements(text)) text = std::move(*ended);
        // Split into single lines so that _action_lines can indent each of them.
        for (const std::string_view line : py_split(text, "\n")) lines.emplace_back(line);
        return std::move(lines);
    }
    // The source is resolved first, so any statements it needs come before the write that uses its
    // value.
    auto [source, lines] = _resolve_read(field_text(row, "tag2"), local_map, array_groups, known_tags, temp_alloc);
    const std::string target = field_text(row, "tag1");
    // With a variable index there is no single name to assign to, so the write becomes a choice
    // among the group's members. A target whose base has no group falls through to a plain
    // assignment.
    if (const auto ref = _indirect_ref(target); ref && array_groups.contains(ref->first)) {
        append_lines(lines, _array_write_case(ref->first, _local(ref->second, local_map), array_groups, local_map, source));
        return std::move(lines);
    }
    // Targets are collected trimmed; look them up the same way.
    lines.push_back(_local(py_strip(target), local_map) + " := " + source + ";");
    return std::move(lines);
}

Lines _action_lines(const Json& rows, std::string_view indent, const LocalNameMap& local_map,
                    const ArrayGroups& array_groups, const KnownTags& known_tags, TempAllocator& temp_alloc) {
    Lines out;
    if (rows.is_null()) return out;
    if (!rows.is_array()) throw std::invalid_argument("actions must be a list of rows, not " + rows.dump());
    for (const Json& row : rows)
        for (auto& line : _action_stmt_lines(row, local_map, array_groups, known_tags, temp_alloc))
            out.push_back(std::string(indent) + line);
    return out;
}

// The flag is true for a run-time expression and false for a constant. A tag wins over the seconds
// field; it holds seconds, hence the factor of 1000.
std::pair<bool, std::string> _ms_literal_or_expr(const Json& step, const char* secs_field, const char* tag_field,
                                                 const LocalNameMap& local_map) {
    const std::string tag_text = field_text(step, tag_field);
    // The tag is collected trimmed, and a blank name names no tag.
    if (const std::string_view tag = py_strip(tag_text); !tag.empty()) {
        // A tag without a local name is used under its own trimmed name.
        const std::string* local = local_map.find(tag);
        return {true, "(" + (local ? *local : std::string(tag)) + " * 1000)"};
    }
    // When _ms returns 2500, the text is "T#2500MS".
    return {false, "T#" + std::to_string(_ms(json_member(step, secs_field))) + "MS"};
}

// The timeout counts only when it is positive and has a step to go to. Then 5000 and 30000 give
// 30000, so the timer can reach both marks; otherwise the preset is at least LARGE_PT_MS, and more
// if the step time is longer.
std::int64_t _effective_pt_ms(const Json& step) {
    const std::int64_t time = _ms(json_member(step, "time_secs"));
    const std::int64_t timeout = _ms(json_member(step, "timeout_secs"));
    const bool has_timeout = timeout > 0 && !json_member(step, "timeout_next_step").is_null();
    return has_timeout ? std::max(time, timeout) : std::max(time, LARGE_PT_MS);
}

}  // namespace velquor::seqgen
