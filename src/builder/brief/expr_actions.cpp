// The step action language: items split at runs of ",", ";" and line feeds, each a target, a
// target ON or OFF, or an assignment, resolved all or nothing.
#include <algorithm>

#include "core/py_text.h"
#include "builder/brief/expr.h"
#include "builder/brief/expr_parse.h"

namespace velquor::brief {

namespace {

// Cuts at each separator and drops the pieces that strip to nothing, so a run of separators counts
// as one: "A;; B" gives "A", an empty piece that is skipped, then "B". The views point into the
// caller's text, which must outlive them.
std::vector<std::string_view> action_items(std::string_view text) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    // The last item has no separator after it: the search returns npos, min() turns that into
    // text.size(), and start then moves to size + 1, which ends the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(",;\n", start), text.size());
        const std::string_view item = py_strip(text.substr(start, end - start));
        if (!item.empty()) items.push_back(item);
        start = end + 1;
    }
    return items;
}

}  // namespace

// Text with nothing but separators and blanks gives nullopt, not an empty success. Otherwise each
// item is tried even after another has failed, so one pass gathers the unknown names and problems
// of them all.
std::optional<Result> parse_actions(std::string_view text, const TagContext& ctx) {
    if (!is_utf8(text)) return invalid_text_result("actions", text);
    const std::vector<std::string_view> items = action_items(text);
    if (items.empty()) return std::nullopt;
    Result r;
    r.kind = "actions";
    r.text = std::string(text);
    OnceList unknown(r.unknown), refs(r.refs);
    std::vector<std::string> rendered;

    for (const std::string_view item : items) {
        const std::string quoted = "\"" + std::string(item) + "\"";
        std::vector<Token> toks = tokenize(item);
        // Both shorthands are rewritten into the other forms here, in any letter case. "Pump ON"
        // loses its second word and goes on as the bare target "Pump"; "Pump OFF" becomes the
        // three tokens of "Pump := FALSE" and goes on as an assignment.
        if (toks.size() == 2 && toks[0].kind == TokenKind::word && toks[1].kind == TokenKind::word) {
            const std::string second = py_upper(toks[1].text);
            if (second == "ON") {
                toks.pop_back();
            } else if (second == "OFF") {
                toks[1] = Token{TokenKind::op, ":="};
                toks.push_back(Token{TokenKind::word, "FALSE"});
            }
        }
        // Three tokens or more, not exactly three, so that "A := 1 2" still counts as an
        // assignment and gets the message about writing one value below.
        const bool assignment =
            toks.size() >= 3 && toks[1].kind == TokenKind::op && (toks[1].text == ":=" || toks[1].text == "=");
        if (toks[0].kind != TokenKind::word || !keyword_of(toks[0].text).empty() || (toks.size() > 1 && !assignment)) {
            auto [words, problems] = _unknown_words(ctx, toks, Mode::act);
            for (const auto& w : words) unknown.add(w);
            r.problems.insert(r.problems.end(), problems.begin(), problems.end());
            // The general message is added only when the word check found nothing to report, so a
            // bad item never fails silently.
            if (words.empty() && problems.empty()) r.problems.push_back(quoted + " is not a tag or Tag := value");
            continue;
        }

        const Resolution target = _resolve(ctx, toks[0].text, Mode::act);
        if (target.problem) {
            r.problems.push_back(*target.problem);
            continue;
        }
        if (!target.name) {
            unknown.add(toks[0].text);
            continue;
        }
        // A target without an entry skips this test. An entry tied to an actuator passes even when
        // it isn't writable itself.
        const Entry* entry = ctx.lookup(toks[0].text).entry;
        if (entry && entry->actuator.empty() && !entry->writable) {
            r.problems.push_back(*target.name + " is " + (entry->io.empty() ? "read-only" : "an input") +
                                 "; a step can't switch it");
            continue;
        }

        std::string value = "TRUE";
        if (assignment) {
            const std::string one_value = quoted + ": write one value after :=";
            if (toks.size() != 3) {
                r.problems.push_back(one_value);
                continue;
            }
            const Token& v = toks[2];
            const std::string kw = v.kind == TokenKind::word ? keyword_of(v.text) : std::string();
            // A word that is no keyword must be a tag. It is resolved in condition mode, since it
            // is read here and not switched, and its resolved name becomes the value.
            if (v.kind == TokenKind::word && kw.empty()) {
                const Resolution source = _resolve(ctx, v.text, Mode::cond);
                if (source.problem) {
                    r.problems.push_back(*source.problem);
                    continue;
                }
                if (!source.name) {
                    unknown.add(v.text);
                    continue;
                }
                value = *source.name;
                refs.add(value);
            } else if (kw == "TRUE" || kw == "FALSE") {
                value = kw;
            } else if (v.kind == TokenKind::num) {
                value = v.text;
            } else {
                // Also AND, OR, XOR and NOT: no consumer of a step's actions reads them as a value.
                r.problems.push_back(one_value);
                continue;
            }
        } else if (target.type != "BOOL") {
            // Only a BOOL can stand alone, because the implied value is TRUE.
            r.problems.push_back(*target.name + " is " + target.type + ": give it a value, e.g. " + *target.name +
                                 " := 0");
            continue;
        }

        refs.add(*target.name);
        // Rows of plain tags carry null for both the actuator and its side.
        const bool side = entry && !entry->actuator.empty();
        r.actions.push_back(Json{{"tag", *target.name},
                                 {"value", value},
                                 {"actuator", side ? Json(entry->actuator) : Json()},
                                 {"side", side ? Json(entry->side) : Json()}});
        // A bare target is rendered as its name alone, while a written "Pump := TRUE" keeps its
        // assignment.
        rendered.push_back(value == "TRUE" && !assignment ? *target.name : *target.name + " := " + value);
    }

    // One bad item empties the whole action list and leaves resolved unset; refs, unknown names
    // and problems stay for the report.
    r.ok = r.unknown.empty() && r.problems.empty();
    if (r.ok) r.resolved = py_join(", ", rendered);
    else r.actions = Json::array();
    return r;
}

// Turns parsed actions into rows of tag1, "=" and tag2, with TRUE written as "1" and FALSE as "0";
// numbers and tag names pass unchanged. An empty target function means the action's own tag is
// used; otherwise it receives the whole action, so it can choose by actuator and side.
Json to_action_rows(const Json& actions, const std::function<std::string(const Json&)>& target) {
    Json rows = Json::array();
    for (const Json& a : actions) {
        const std::string value = a.at("value").get<std::string>();
        const std::string tag = target ? target(a) : a.at("tag").get<std::string>();
        const std::string tag2 = value == "TRUE" ? "1" : value == "FALSE" ? "0" : value;
        rows.push_back(Json{{"tag1", tag}, {"opr", "="}, {"tag2", tag2}});
    }
    return rows;
}

}  // namespace velquor::brief
