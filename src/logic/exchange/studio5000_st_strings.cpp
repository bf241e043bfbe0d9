// String literals moved into STRING tags (assignments and CONCAT/DELETE operands), copies between
// STRING tags as COP, and SCALE calls as SCL instructions on a SCALE tag.
#include "logic/exchange/studio5000_export.h"

#include "core/py_text.h"
#include "logic/exchange/studio5000_st_support.h"
#include "logic/exchange/studio5000_st_warnings.h"
#include "logic/st/st_literals.h"

namespace velquor::studio5000 {

using st_detail::PASS_LIMITS;
using st_warnings::fill_warning;

namespace {
// An optional numeric CASE label in front of a statement, kept in front of what it becomes.
constexpr const char* CASE_LABEL_PREFIX = R"((?P<label>\d+\s*:\s*)?)";
}  // namespace

// Anchored at both ends, so a line matches only when it is one whole assignment: a second
// statement or a comment after the semicolon leaves it unmatched. Inside the literal a doubled
// quote counts as text, so 'it''s' is taken as one literal and not as two.
const PyRegex& _STRING_LITERAL_ASSIGN_RE() {
    static const PyRegex re(std::string("^") + CASE_LABEL_PREFIX +
                                R"((?P<dest>[A-Za-z_][A-Za-z0-9_]*)\s*:=\s*(?P<literal>'(?:[^']|'')*')\s*;$)",
                            0, PASS_LIMITS);
    return re;
}
// The form alone cannot tell a STRING copy from a numeric one: "Total := Count;" matches as well.
// The pass therefore has to look up both names before it acts on a match.
const PyRegex& _STRING_VAR_COPY_RE() {
    static const PyRegex re(std::string("^") + CASE_LABEL_PREFIX +
                                R"((?P<dest>[A-Za-z_][A-Za-z0-9_]*)\s*:=\s*(?P<source>[A-Za-z_][A-Za-z0-9_]*)\s*;$)",
                            0, PASS_LIMITS);
    return re;
}
// The argument part admits no parentheses, so in a nested call such as CONCAT(CONCAT(A,'x'),B) it
// is the inner call that matches, with "A,'x'" as group 2.
const PyRegex& _ROCKWELL_STRING_CALL_ARGS_RE() {
    static const PyRegex re(R"(\b(CONCAT|DELETE)\s*\(([^()]*)\))", 0, PASS_LIMITS);
    return re;
}
const PyRegex& _QUOTED_STRING_LITERAL_RE() {
    static const PyRegex re(R"(^'(?:[^']|'')*'$)", 0, PASS_LIMITS);
    return re;
}

// Gives each distinct text one tag. A text met before returns its earlier name with created false,
// and nothing is added. A new text gets the next counter value, passed through
// _make_studio_safe_name: if counter 3 meets a project that already uses Str_Lit_3, the tag
// becomes Str_Lit_3_1. The sharing reaches as far as the caller passes the same StringLiteralTags
// object.
std::string StringLiteralTags::tag_for(const std::string& text, NameSet& taken, std::string_view routine_name,
                                       std::vector<std::string>& warnings, bool& created) {
    created = false;
    if (const auto it = names_by_text.find(text); it != names_by_text.end()) return it->second;
    created = true;
    // Raised even when the name then needs a suffix, so a number is not handed out twice while the
    // object keeps its state.
    ++counter;
    std::string tag = _make_studio_safe_name("Str_Lit_" + std::to_string(counter), taken);
    // _make_studio_safe_name only reads the set. Without this insert a later tag could be given
    // the same name.
    taken.insert(tag);
    names_by_text.emplace(text, tag);
    new_tags.emplace_back(tag, "STRING");
    initial_values[tag] = text;
    // The length is counted in code points, not bytes. A text over the limit still gets its tag
    // and its full initial value; the warning is the only difference.
    if (utf8_count(text) > _STRING_MAX_LEN)
        warnings.push_back(fill_warning(st_warnings::LITERAL_TOO_LONG,
                                        {{"routine", routine_name}, {"text", text}, {"tag", tag}}));
    return tag;
}

namespace {

// Works line by line and rewrites a line only if the whole of it is one assignment to a name in
// string_names. Lines that fit neither pattern go out exactly as they came, so their order and the
// control flow around them stay the same. The result is joined with LF whatever line ends the body
// had.
std::string rockwellize_string_literals(std::string_view body, const NameSet& string_names,
                                        std::string_view routine_name, std::vector<std::string>& warnings,
                                        NameSet& taken, StringLiteralTags& literals) {
    std::vector<std::string> out;
    std::size_t literal_count = 0;
    std::size_t copy_count = 0;
    for (const std::string& line : st_detail::split_lines(body)) {
        if (line.find(":=") == std::string::npos) {
            out.push_back(line);
            continue;
        }
        // The patterns are anchored, so they need the line without its outer white space. The
        // indentation is kept aside and put back in front of the COP.
        const std::string stripped(py_strip(line));
        const std::string indent(st_detail::leading_ws(line));
        if (const auto m = _STRING_LITERAL_ASSIGN_RE().match(stripped); m && string_names.contains(m->str("dest"))) {
            // The text lives in a tag of its own and is copied where the assignment stood, so
            // the statement still runs when and as often as it did.
            bool created = false;
            // The created flag is not needed here: the closing summary counts statements, not
            // tags. Two assignments of 'Run' make one tag but count as two.
            const std::string tag =
                literals.tag_for(logic::string_literal_value(m->str("literal")), taken, routine_name, warnings, created);
            // The label stays in front so the statement remains under its CASE branch: "10: Msg :=
            // 'Run';" becomes "10: COP(Str_Lit_1,Msg,1);". The length 1 counts destination
            // elements, here one whole STRING, not characters.
            out.push_back(indent + m->str("label") + "COP(" + tag + "," + m->str("dest") + ",1);");
            ++literal_count;
            continue;
        }
        // Both sides must be known STRING tags. With the check on one side only, an assignment
        // involving another type would turn into a COP, which copies raw bytes and converts
        // nothing.
        if (const auto m = _STRING_VAR_COPY_RE().match(stripped);
            m && string_names.contains(m->str("dest")) && string_names.contains(m->str("source"))) {
            out.push_back(indent + m->str("label") + "COP(" + m->str("source") + "," + m->str("dest") + ",1);");
            ++copy_count;
            continue;
        }
        out.push_back(line);
    }
    // One summary per routine, and none when nothing was rewritten.
    if (literal_count > 0 || copy_count > 0)
        warnings.push_back(fill_warning(st_warnings::STRING_LITERALS, {{"routine", routine_name},
                                                                       {"n", std::to_string(literal_count)},
                                                                       {"m", std::to_string(copy_count)}}));
    return st_detail::join_lf(out);
}

// Replaces quoted arguments of CONCAT and DELETE by literal tags and leaves the call in its place.
// "CONCAT(A, 'x', B)" becomes "CONCAT(A,Str_Lit_1,B)": a changed call is rebuilt from its trimmed
// arguments, so blanks around the commas go.
std::string hoist_string_literal_args(std::string_view body, std::string_view routine_name, NameSet& taken,
                                      std::vector<std::string>& warnings, StringLiteralTags& literals) {
    // Without a quote there can be no literal, so the body goes back untouched and the regex is
    // not run.
    if (body.find('\'') == std::string_view::npos) return std::string(body);
    const auto replace_call = [&](const PyMatch& m) {
        const std::string func = m.str(1);
        std::vector<std::string> new_args;
        bool changed = false;
        const auto arg_text = m.group(2).value_or(std::string_view());
        for (const std::string_view piece : py_split(arg_text, ",")) {
            const std::string a(py_strip(piece));
            // The whole piece must be one literal. Names, numbers and expressions are passed on as
            // they are.
            if (!_QUOTED_STRING_LITERAL_RE().match(a)) {
                new_args.push_back(a);
                continue;
            }
            bool created = false;
            const std::string tag = literals.tag_for(logic::string_literal_value(a), taken, routine_name, warnings, created);
            // Warns only when the text gets its tag, so a literal used in several calls is
            // reported once. A text that already has a tag from an assignment is replaced without
            // this warning.
            if (created)
                warnings.push_back(fill_warning(st_warnings::LITERAL_ARG,
                                                {{"routine", routine_name}, {"arg", a}, {"func", func}, {"tag", tag}}));
            new_args.push_back(tag);
            changed = true;
        }
        // Returns the matched text itself, so a call without literals keeps its spacing.
        if (!changed) return m.str(0);
        return func + "(" + py_join(",", new_args) + ")";
    };
    return _ROCKWELL_STRING_CALL_ARGS_RE().sub(replace_call, body);
}

}  // namespace

// The name set and the literal tags are handed to the guard together. If a match fails on a late
// line, tags made for earlier lines must vanish too, because the body goes back without the COPs
// that would use them.
std::string _rockwellize_string_literals(std::string_view body, const NameSet& string_names,
                                         std::string_view routine_name, std::vector<std::string>& warnings,
                                         NameSet& taken, StringLiteralTags& literals) {
    return st_detail::guarded_pass(
        body, routine_name, warnings,
        [&] { return rockwellize_string_literals(body, string_names, routine_name, warnings, taken, literals); }, taken,
        literals);
}

// Same guard as the assignment pass. After a failure, both taken and literals are again as they
// were on entry, including tags that earlier passes had added.
std::string _hoist_string_literal_args(std::string_view body, std::string_view routine_name, NameSet& taken,
                                       std::vector<std::string>& warnings, StringLiteralTags& literals) {
    return st_detail::guarded_pass(
        body, routine_name, warnings,
        [&] { return hoist_string_literal_args(body, routine_name, taken, warnings, literals); }, taken, literals);
}

// ---- SCALE --------------------------------------------------------------------------------------

const PyRegex& _SCALE_FUNC_RE() {
    static const PyRegex re(R"(\bSCALE\s*\()", 0, PASS_LIMITS);
    return re;
}
// The destination may be a member path or an indexed element. The arguments may hold no
// parentheses, so a nested call or a bracketed expression does not match and the statement is left
// for a warning.
const PyRegex& _SCALE_ASSIGN_RE() {
    static const PyRegex re(R"(^(?P<dest>[A-Za-z_][A-Za-z0-9_.\[\]]*)\s*:=\s*SCALE\s*\((?P<args>[^;()]*)\)\s*;$)", 0,
                            PASS_LIMITS);
    return re;
}

namespace {

// The plain search comes first because it is cheap and rules out lines without the word; the regex
// then asks for a whole word followed by "(", which "RESCALE(" or "SCALE_MAX" does not satisfy.
bool names_scale(std::string_view text) {
    return text.find("SCALE") != std::string_view::npos && _SCALE_FUNC_RE().search(text).has_value();
}

// The destination as the start of a tag name: a member path or an index ("Tank.Level",
// "Arr[2]") holds characters that no tag name may hold.
std::string identifier_chars(std::string_view dest) {
    std::string out(dest);
    for (char& ch : out)
        if (!st_detail::is_name_char(ch)) ch = '_';
    return out;
}

// Returns the lines that replace one statement, plus the tag to declare for them. A statement it
// cannot convert comes back as its only line, with no tag and one warning, so the caller can
// append the result in either case.
ScaleStatement one_scale_statement(std::string_view stmt, std::string_view routine_name, NameSet& taken,
                                   std::vector<std::string>& warnings) {
    const auto m = _SCALE_ASSIGN_RE().match(stmt);
    if (!m) {
        warnings.push_back(fill_warning(st_warnings::SCALE_NOT_SIMPLE, {{"routine", routine_name}, {"stmt", stmt}}));
        return {{std::string(stmt)}, std::nullopt};
    }
    const std::string dest = m->str("dest");
    std::vector<std::string> args;
    const std::string arg_text = m->str("args");
    for (const std::string_view piece : py_split(arg_text, ",")) args.emplace_back(py_strip(piece));
    // The five inputs are taken by position: value, raw minimum, raw maximum, engineering minimum,
    // engineering maximum. The check also guards the indexing of args below.
    if (args.size() != 5) {
        warnings.push_back(fill_warning(st_warnings::SCALE_ARG_COUNT, {{"routine", routine_name},
                                                                       {"stmt", stmt},
                                                                       {"n", std::to_string(args.size())}}));
        return {{std::string(stmt)}, std::nullopt};
    }
    // "Arr[2]" gives "Arr_2_" and then "Arr_2__SCL", which the name helper shortens to
    // "Arr_2_SCL". A second SCALE into the same element gets "Arr_2_SCL_1", since the first name
    // is in taken by then.
    const std::string inst = _make_studio_safe_name(identifier_chars(dest) + "_SCL", taken);
    taken.insert(inst);
    // The order matters: SCL reads the members when it runs, so the inputs are set before it and
    // Out is read after it. "Level := SCALE(Raw, 0, 4095, 0, 100);" sets Level_SCL.In to Raw and
    // InRawMax to 4095, runs SCL(Level_SCL), then assigns Level_SCL.Out to Level.
    return {{inst + ".In := " + args[0] + ";", inst + ".InRawMin := " + args[1] + ";",
             inst + ".InRawMax := " + args[2] + ";", inst + ".InEUMin := " + args[3] + ";",
             inst + ".InEUMax := " + args[4] + ";", "SCL(" + inst + ");", dest + " := " + inst + ".Out;"},
            std::make_pair(inst, std::string("SCALE"))};
}

std::pair<std::string, NamePairs> rockwellize_scale(std::string_view body, std::string_view routine_name,
                                                    NameSet& taken, std::vector<std::string>& warnings) {
    NamePairs new_tags;
    std::vector<std::string> out;
    for (const std::string& line : st_detail::split_lines(body)) {
        if (!names_scale(line)) {
            out.push_back(line);
            continue;
        }
        // Only a line that names SCALE is cut into statements and laid out again; other lines keep
        // their exact text.
        const st_detail::LineStatements parts = st_detail::line_statements(line);
        std::vector<std::string> converted;
        for (const std::string& stmt : parts.statements) {
            if (!names_scale(stmt)) {
                converted.push_back(stmt);
                continue;
            }
            ScaleStatement s = one_scale_statement(stmt, routine_name, taken, warnings);
            converted.insert(converted.end(), s.lines.begin(), s.lines.end());
            if (s.new_tag) new_tags.push_back(*s.new_tag);
        }
        // The converted statements go in as one entry that may hold several LF, so the final join
        // still works per source line.
        out.push_back(st_detail::lay_out_statements(parts, converted));
    }
    return {st_detail::join_lf(out), std::move(new_tags)};
}

}  // namespace

ScaleStatement _rockwellize_one_scale_statement(std::string_view stmt, std::string_view routine_name, NameSet& taken,
                                                std::vector<std::string>& warnings) {
    return one_scale_statement(stmt, routine_name, taken, warnings);
}

std::pair<std::string, NamePairs> _rockwellize_scale(std::string_view body, std::string_view routine_name,
                                                     NameSet& taken, std::vector<std::string>& warnings) {
    // Filled only after the pass has returned. If the pass throws, the list is still empty, so no
    // SCALE tag is declared for a body that was not changed.
    NamePairs tags;
    std::string out = st_detail::guarded_pass(
        body, routine_name, warnings,
        [&] {
            auto r = rockwellize_scale(body, routine_name, taken, warnings);
            tags = std::move(r.second);
            return std::move(r.first);
        },
        taken, tags);
    return {std::move(out), std::move(tags)};
}

}  // namespace velquor::studio5000
