// Naming rules of the ST generators: literals, identifiers, local names, array group dispatches
// and the rewriting of free-form ST.
#include "logic/st/st_name_rules.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/name_characters.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"
#include "logic/codegen/sequence_codegen.h"
#include "logic/st/st_literals.h"
#include "logic/st/st_vocabulary.h"

namespace velquor::seqgen {

namespace {

bool ident_start(char c) {
    return is_ident_char(c) && !(c >= '0' && c <= '9');
}

// Every character that is not an identifier character becomes one "_", per code point (a byte
// that is no well-formed UTF-8 counts as one character).
void append_replacing_foreign(std::string& out, std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char c = s[pos];
        if (is_ident_char(c)) {
            out += c;
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(s, pos, cp);
        pos += n == 0 ? 1 : n;
        out += '_';
    }
}

std::string element_name(std::string_view base, std::string_view index) {
    std::string name(base);
    name += '[';
    name += index;
    name += ']';
    return name;
}

// str() of a step number as Python writes it.
std::string number_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_number_float()) return py_float_repr(v.get<double>());
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return py_int_str(v.get<std::int64_t>());
    return v.dump();
}

}  // namespace

// ---- Literals and identifiers ---------------------------------------------------------------

bool _is_literal(std::string_view text) {
    const std::string_view s = py_strip(text);
    if (s.empty()) return true;
    // A name (the common case) is a literal only as TRUE, FALSE or a T# time: decided without
    // the pattern, which every generator runs over thousands of operands.
    if (ident_start(s[0]) && !(s.size() > 1 && s[1] == '#' && (s[0] == 'T' || s[0] == 't'))) {
        if (s.size() != 4 && s.size() != 5) return false;
        const std::string upper = upper_ascii(s);
        return upper == "TRUE" || upper == "FALSE";
    }
    return LITERAL_RE().match(s).has_value();
}

std::string _sanitize_name(std::string_view name) {
    if (name.empty()) name = "Seq";
    std::string out;
    out.reserve(name.size());
    append_replacing_foreign(out, name);
    if (out.empty() || !ident_start(out[0])) out.insert(0, "S_");
    return out;
}

std::string _sanitize_tag_name(std::string_view name) {
    std::string dotted;
    dotted.reserve(name.size() + 8);
    for (const char c : name) {
        if (c == '.')
            dotted += "__";
        else
            dotted += c;
    }
    // A final "[digits]" (before a last line feed too, as "$" reads) becomes "_digits".
    std::size_t end = dotted.size();
    if (end > 0 && dotted[end - 1] == '\n') --end;
    if (end >= 3 && dotted[end - 1] == ']') {
        std::size_t d = end - 1;
        while (d > 0 && dotted[d - 1] >= '0' && dotted[d - 1] <= '9') --d;
        if (d < end - 1 && d > 0 && dotted[d - 1] == '[') {
            const std::string digits = dotted.substr(d, end - 1 - d);
            dotted.replace(d - 1, end - d + 1, "_" + digits);
        }
    }
    std::string out;
    out.reserve(dotted.size());
    append_replacing_foreign(out, dotted);
    return out;
}

std::optional<std::pair<std::string, std::string>> _indirect_ref(std::string_view name) {
    const std::string_view s = py_strip(name);
    if (s.find('[') == std::string_view::npos) return std::nullopt;  // the common case, without a match
    const auto m = INDIRECT_RE().match(s);
    if (!m) return std::nullopt;
    return std::make_pair(m->str(1), m->str(2));
}

std::int64_t _ms(double secs) {
    const double ms = secs * 1000.0;
    if (!std::isfinite(ms))
        throw std::out_of_range("time of " + py_float_repr(secs) + " seconds is not a finite number");
    if (ms <= 0.0) return 0;
    // The milliseconds become the digits of a T# literal: they must fit the engine's 64-bit times.
    if (ms >= 9223372036854775807.0)
        throw std::out_of_range("time of " + py_float_repr(secs) + " seconds is out of range");
    return py_round_to_int(ms);
}

std::int64_t _ms(const Json& secs) {
    if (secs.is_null()) return 0;
    if (secs.is_boolean()) return secs.get<bool>() ? 1000 : 0;
    if (secs.is_number_unsigned()) return _ms(static_cast<double>(secs.get<std::uint64_t>()));
    if (secs.is_number_integer()) return _ms(static_cast<double>(secs.get<std::int64_t>()));
    if (secs.is_number_float()) return _ms(secs.get<double>());
    if (secs.is_string()) {
        const std::string text = secs.get<std::string>();
        return text.empty() ? 0 : _ms(py_float(text));
    }
    throw std::invalid_argument("time must be a number of seconds, not " + secs.dump());
}

std::string _step_desc_text(const Json& step) {
    const std::string desc(py_strip(field_text(step, "description")));
    if (!desc.empty()) return desc;
    const std::string name = field_text(step, "name");
    if (!py_strip(name).empty()) return name;
    const Json& number = json_member(step, "step_number");
    if (number.is_null()) throw std::invalid_argument("step has no step_number");
    return "Step " + number_text(number);
}

std::string _esc_st_string(std::string_view text) {
    // A description stays on its line; its quotes are kept, doubled as literals hold them.
    std::string one_line(text);
    std::replace_if(one_line.begin(), one_line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    std::string out;
    logic::append_st_string_body(out, one_line);
    return out;
}

std::string comment_text(std::string_view text, bool block) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(text, pos, cp);
        if (n == 0) {  // a stray byte is no line break: kept as it is
            out += text[pos++];
            continue;
        }
        if (is_py_line_break(cp)) {
            out += ' ';
        } else if (block && cp == '*' && pos + 1 < text.size() && text[pos + 1] == ')') {
            out += "* ";
        } else if (cp != U'\t' && (cp >= 0x7F || cp < 0x20)) {
            // A right-to-left override or a zero-width space would show the comment, or the name
            // in it, as another text: written as its escape, as every dialog shows a name.
            out += visible_name(text.substr(pos, n));
        } else {
            out.append(text, pos, n);
        }
        pos += n;
    }
    return out;
}

std::string tag_comment_text(std::string_view tag) { return comment_text(visible_name(tag)); }

// ---- Local names ----------------------------------------------------------------------------

LocalNameMap _build_local_name_map(const std::vector<std::string>& referenced_tags, const NameSet& internal_names,
                                   std::string_view scratch_prefix) {
    LocalNameMap out;
    out.reserve(referenced_tags.size());
    NameSet used = internal_names;
    used.reserve(internal_names.size() + referenced_tags.size());
    for (const auto& tag : referenced_tags) {
        std::string base = _sanitize_tag_name(tag);
        // A local named like a scratch variable could meet one that the allocator hands out later.
        // A tag named like a keyword or a block pin (AND, R, Q) needs a local name the parser and
        // the engine do not take for the word itself.
        if (base.empty() || !ident_start(base[0]) || is_st_reserved(base) ||
            (!scratch_prefix.empty() && base.compare(0, scratch_prefix.size(), scratch_prefix) == 0))
            base.insert(0, "T_");
        std::string candidate = base;
        for (std::int64_t n = 2; used.count(candidate); ++n) candidate = base + "_" + std::to_string(n);
        used.insert(candidate);
        out.set(tag, std::move(candidate));
    }
    return out;
}

std::string _local(std::string_view name, const LocalNameMap& local_map) {
    if (_is_literal(name)) return std::string(name);
    const std::string* local = local_map.find(name);
    return local ? *local : std::string(name);
}

std::string TempAllocator::new_name(std::string_view base, std::string_view dtype) {
    ++_counter;
    std::string name = _prefix + "_Idx_" + _sanitize_tag_name(base) + "_" + std::to_string(_counter);
    decls.emplace_back(name, std::string(dtype));
    return name;
}

std::string _array_elem_type(std::string_view base, const ArrayGroups& array_groups, const KnownTags& known_tags) {
    const auto& indices = array_groups.at(base);
    if (indices.empty()) return "BOOL";
    const std::string* type = known_tags.find(element_name(base, indices.front()));
    return type ? *type : std::string("BOOL");
}

namespace {

const std::string& element_local(std::string_view base, std::string_view index, const LocalNameMap& local_map) {
    const std::string name = element_name(base, index);
    if (const std::string* local = local_map.find(name)) return *local;
    throw std::out_of_range("array tag '" + name + "' has no local name in this routine");
}

}  // namespace

Lines _array_read_case(std::string_view base, std::string_view index_local, const ArrayGroups& array_groups,
                       const KnownTags& known_tags, const LocalNameMap& local_map, std::string_view temp_var) {
    const std::string dtype = _array_elem_type(base, array_groups, known_tags);
    Lines lines;
    lines.push_back("CASE " + std::string(index_local) + " OF");
    for (const auto& i : array_groups.at(base))
        lines.push_back("    " + i + ": " + std::string(temp_var) + " := " + element_local(base, i, local_map) + ";");
    lines.emplace_back("    ELSE");
    lines.push_back("        " + std::string(temp_var) + " := " + std::string(type_default(dtype)) + ";");
    lines.emplace_back("END_CASE;");
    return lines;
}

Lines _array_write_case(std::string_view base, std::string_view index_local, const ArrayGroups& array_groups,
                        const LocalNameMap& local_map, std::string_view value_local) {
    Lines lines;
    lines.push_back("CASE " + std::string(index_local) + " OF");
    for (const auto& i : array_groups.at(base))
        lines.push_back("    " + i + ": " + element_local(base, i, local_map) + " := " + std::string(value_local) +
                        ";");
    lines.emplace_back("END_CASE;");
    return lines;
}

Rendered _resolve_read(std::string_view raw, const LocalNameMap& local_map, const ArrayGroups& array_groups,
                       const KnownTags& known_tags, TempAllocator& temp_alloc) {
    if (auto ref = _indirect_ref(raw); ref && array_groups.contains(ref->first)) {
        const auto& [base, index_tag] = *ref;
        const std::string index_local = _local(index_tag, local_map);
        const std::string temp = temp_alloc.new_name(base, _array_elem_type(base, array_groups, known_tags));
        Lines dispatch = _array_read_case(base, index_local, array_groups, known_tags, local_map, temp);
        return {temp, std::move(dispatch)};
    }
    // Operands are collected trimmed, so they are looked up trimmed: " Tank.Level " must meet
    // the local of "Tank.Level", not pass through as an undeclared member access.
    return {_local(py_strip(raw), local_map), {}};
}

// ---- Free-form Structured Text --------------------------------------------------------------

std::string _tok_repl(const PyMatch& m, const LocalNameMap& local_map, const ArrayGroups& array_groups,
                      const KnownTags& known_tags, TempAllocator& temp_alloc, Lines& preamble) {
    if (const auto ind = m.group("indirect")) {
        const auto ref = _indirect_ref(*ind);
        if (!ref || !array_groups.contains(ref->first)) return std::string(*ind);
        auto [value, dispatch] = _resolve_read(*ind, local_map, array_groups, known_tags, temp_alloc);
        preamble.insert(preamble.end(), std::make_move_iterator(dispatch.begin()),
                        std::make_move_iterator(dispatch.end()));
        return value;
    }
    if (const auto plain = m.group("plain")) {
        // In free text a keyword or pin is the language's own, even when a tag field elsewhere
        // names a tag spelt alike (IF, R).
        if (is_st_reserved(*plain)) return std::string(*plain);
        const std::string* local = local_map.find(*plain);
        return local ? *local : std::string(*plain);
    }
    return m.str(0);
}

Rendered _substitute_raw(std::string_view raw_st, const LocalNameMap& local_map, const ArrayGroups& array_groups,
                         const KnownTags& known_tags, TempAllocator& temp_alloc) {
    Lines preamble;
    const auto tokens = [&](std::string_view text) {
        return RAW_TOKEN_RE().sub(
            [&](const PyMatch& t) { return _tok_repl(t, local_map, array_groups, known_tags, temp_alloc, preamble); },
            text);
    };
    std::string text;
    try {
        text = RAW_MASTER_RE().sub(
            [&](const PyMatch& m) -> std::string {
                const auto lhs = m.group("write_lhs");
                if (!lhs) return _tok_repl(m, local_map, array_groups, known_tags, temp_alloc, preamble);
                const auto ref = _indirect_ref(*lhs);
                if (!ref || !array_groups.contains(ref->first)) return tokens(*m.group(0));
                const std::string rhs(py_strip(tokens(*m.group("write_rhs"))));
                const Lines lines =
                    _array_write_case(ref->first, _local(ref->second, local_map), array_groups, local_map, rhs);
                return py_join("\n", lines);
            },
            raw_st);
    } catch (const RegexLimitError&) {
        throw_scan_limit(raw_st);
    }
    return {std::move(text), std::move(preamble)};
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Past the body of a typed literal that starts after its "#" at `i`: digits, letters, "_", ".",
// ":" (times of day), a leading sign, and "-" inside dates.
std::size_t skip_literal_body(std::string_view s, std::size_t i, bool dated) {
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    while (i < s.size() && (is_ident_char(s[i]) || s[i] == '.' || s[i] == ':' || (dated && s[i] == '-'))) ++i;
    return i;
}

bool is_date_prefix(std::string_view word) {
    const std::string upper = upper_ascii(word);
    return upper == "D" || upper == "DATE" || upper == "DT" || upper == "DATE_AND_TIME" || upper == "TOD" ||
           upper == "TIME_OF_DAY";
}

// Words of the language itself; a function name is recognised by its call instead, since a tag
// may well be named like one (Limit, Right).
bool is_keyword_or_type(std::string_view word) {
    const std::string upper = upper_ascii(word);
    const auto in = [&](const auto& words) { return std::find(words.begin(), words.end(), upper) != words.end(); };
    return in(st_vocab::KEYWORDS) || in(st_vocab::TYPES);
}

std::size_t skip_ident(std::string_view s, std::size_t i) {
    while (i < s.size() && is_ident_char(s[i])) ++i;
    return i;
}

}  // namespace

namespace {

// Where the code of a free-form text ends: one past its last character outside comments (0 for
// none), and whether a "//" comment comes anywhere.
struct CodeExtent {
    std::size_t end = 0;
    bool line_comment = false;
};

CodeExtent code_extent(std::string_view s) {
    CodeExtent out;
    for (std::size_t i = 0, n = s.size(); i < n;) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            ++i;
            while (i < n && s[i] != c) i += s[i] == '$' ? 2 : 1;
            i = std::min(i + 1, n);
            out.end = i;
        } else if (c == '(' && i + 1 < n && s[i + 1] == '*') {
            const std::size_t end = s.find("*)", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            out.line_comment = true;
            const std::size_t eol = s.find('\n', i);
            i = eol == std::string_view::npos ? n : eol;
        } else {
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out.end = i + 1;
            ++i;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> terminated_statements(std::string_view text) {
    const std::size_t end = code_extent(text).end;
    if (end == 0) return std::nullopt;
    std::string out(text);
    if (text[end - 1] != ';') out.insert(end, ";");
    return out;
}

std::string raw_condition(std::string_view s) {
    const bool line_comment = code_extent(s).line_comment;
    std::string out = "(";
    out += s;
    out += line_comment ? "\n)" : ")";
    return out;
}

std::vector<std::string> raw_st_tag_refs(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            // "$" escapes the next character inside an ST string.
            ++i;
            while (i < n && s[i] != c) i += s[i] == '$' ? 2 : 1;
            i = std::min(i + 1, n);
        } else if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            const std::size_t eol = s.find('\n', i);
            i = eol == std::string_view::npos ? n : eol;
        } else if (c == '(' && i + 1 < n && s[i + 1] == '*') {
            const std::size_t end = s.find("*)", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
        } else if (is_digit(c)) {
            while (i < n && (is_digit(s[i]) || s[i] == '_')) ++i;
            if (i + 1 < n && s[i] == '.' && is_digit(s[i + 1])) i = skip_ident(s, i + 1);
            if (i < n && (s[i] == 'e' || s[i] == 'E')) i = skip_ident(s, i + 1);
            if (i < n && s[i] == '#') i = skip_literal_body(s, i + 1, false);  // 16#FF, 2#1010
        } else if (ident_start(c)) {
            const std::size_t start = i;
            i = skip_ident(s, i);
            const std::string_view first = s.substr(start, i - start);
            if (i < n && s[i] == '#') {
                i = skip_literal_body(s, i + 1, is_date_prefix(first));
                continue;
            }
            if (i + 1 < n && s[i] == ':' && ident_start(s[i + 1])) i = skip_ident(s, i + 1);
            while (i + 1 < n && s[i] == '.' && ident_start(s[i + 1])) i = skip_ident(s, i + 1);
            if (i + 2 < n && s[i] == '[' && is_digit(s[i + 1])) {
                std::size_t j = i + 1;
                while (j < n && is_digit(s[j])) ++j;
                if (j < n && s[j] == ']') i = j + 1;
            }
            std::size_t next = i;
            while (next < n && (s[next] == ' ' || s[next] == '\t' || s[next] == '\r' || s[next] == '\n')) ++next;
            const bool called = next < n && s[next] == '(' && !(next + 1 < n && s[next + 1] == '*');
            if (!called && !is_keyword_or_type(first)) out.emplace_back(s.substr(start, i - start));
        } else {
            ++i;
        }
    }
    return out;
}

void throw_scan_limit(std::string_view text) {
    throw RegexLimitError("the Structured Text (" + std::to_string(utf8_count(text)) +
                          " characters) is too complex to scan for tag references");
}

// ---- Record fields --------------------------------------------------------------------------

std::string field_text(const Json& record, const char* key) {
    const Json& v = json_member(record, key);
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    throw std::invalid_argument(std::string("'") + key + "' must be text, not " + v.dump());
}

const Json& require_map(const Json& record, const char* what) {
    if (!record.is_object()) throw std::invalid_argument(std::string(what) + " must be a map, not " + record.dump());
    return record;
}

}  // namespace velquor::seqgen
