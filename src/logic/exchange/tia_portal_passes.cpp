// The body passes of the TIA Portal export: tag-bound locals as data block references, "#" before
// a block's own variables, timer ET reads, the standard functions TIA Portal spells differently
// and leftover TIME literals.
#include <algorithm>
#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "logic/exchange/studio5000_st_support.h"
#include "logic/exchange/tia_portal_export.h"
#include "logic/st/st_literals.h"

namespace velquor::tia_portal {
namespace {

using studio5000::st_detail::is_name_char;
using WordMap = std::map<std::string, std::string, std::less<>>;

// The length of the character at `pos` (1 for a byte that is no UTF-8) and whether it is a word
// character as \w sees it: a letter, digit or "_" of any script.
std::size_t char_at(std::string_view s, std::size_t pos, bool& word) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
        word = is_name_char(static_cast<char>(c));
        return 1;
    }
    char32_t cp = 0;
    const std::size_t n = utf8_sequence(s, pos, cp);
    word = n != 0 && py_char_isalnum(cp);
    return n == 0 ? 1 : n;
}

std::size_t word_end(std::string_view s, std::size_t pos) {
    bool word = true;
    while (pos < s.size()) {
        const std::size_t n = char_at(s, pos, word);
        if (!word) break;
        pos += n;
    }
    return pos;
}

bool word_at(std::string_view s, std::size_t pos) {
    bool word = false;
    if (pos < s.size()) char_at(s, pos, word);
    return word;
}

// Where the white space (as \s sees it) that ends s[0, end) begins.
std::size_t rstrip_ws(std::string_view s, std::size_t end) {
    while (end > 0) {
        const auto c = static_cast<unsigned char>(s[end - 1]);
        if (c < 0x80) {
            if (!is_py_whitespace(c)) break;
            --end;
            continue;
        }
        std::size_t p = end;
        if (!is_py_whitespace(prev_utf8(s, p))) break;
        end = p;
    }
    return end;
}

// Whether the text after `pos` (blanks and line breaks skipped) starts with ":=" or "=>".
bool names_a_parameter(std::string_view body, std::size_t pos) {
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t' || body[pos] == '\r' || body[pos] == '\n'))
        ++pos;
    if (pos + 1 >= body.size()) return false;
    return (body[pos] == ':' && body[pos + 1] == '=') || (body[pos] == '=' && body[pos + 1] == '>');
}

// The index just after the parenthesis that closes the one before `pos`, or the text's end.
std::size_t balanced_end(std::string_view s, std::size_t pos, bool& closed) {
    int depth = 1;
    while (pos < s.size() && depth > 0) {
        if (s[pos] == '(') ++depth;
        else if (s[pos] == ')') --depth;
        ++pos;
    }
    closed = depth == 0;
    return pos;
}

bool ascii_ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

std::size_t ident_end(std::string_view s, std::size_t pos) {
    while (pos < s.size() && is_name_char(s[pos])) ++pos;
    return pos;
}

// The end of the bracket or parenthesis group opening at `pos`, or npos when it does not close.
std::size_t group_end(std::string_view s, std::size_t pos) {
    const char open = s[pos];
    const char close = open == '(' ? ')' : ']';
    int depth = 0;
    for (std::size_t i = pos; i < s.size(); ++i) {
        if (s[i] == open) ++depth;
        else if (s[i] == close && --depth == 0) return i + 1;
    }
    return std::string_view::npos;
}

bool is_integer_literal(std::string_view s) {
    if (s.empty() || s[0] < '0' || s[0] > '9') return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool is_real_literal(std::string_view s) {
    if (s.empty() || s[0] < '0' || s[0] > '9') return false;
    bool dot = false, exp = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if ((c >= '0' && c <= '9') || c == '_') continue;
        if (c == '.' && !dot && !exp) dot = true;
        else if ((c == 'e' || c == 'E') && !exp) {
            exp = true;
            if (i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) ++i;
        } else {
            return false;
        }
    }
    return dot || exp;
}

// An operand that needs no brackets inside a formula: a name or path (with "#", a quoted block
// name, members, indexes), a call, a literal, or a whole parenthesised expression.
bool single_operand(std::string_view s) {
    if (s.empty()) return true;
    std::size_t i = 0;
    const char c = s[0];
    if (c == '(') {
        i = group_end(s, 0);
    } else if (c == '\'') {
        i = 1;
        while (i < s.size() && s[i] != '\'') i += s[i] == '$' ? 2 : 1;
        i = i < s.size() ? i + 1 : std::string_view::npos;
    } else if (c == '"') {
        const std::size_t close = s.find('"', 1);
        i = close == std::string_view::npos ? close : close + 1;
    } else if (c == '#') {
        if (s.size() < 2 || !ascii_ident_start(s[1])) return false;
        i = ident_end(s, 1);
    } else if (c >= '0' && c <= '9') {
        i = 1;
        while (i < s.size() && (is_name_char(s[i]) || s[i] == '.' || s[i] == '#' ||
                                ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
            ++i;
    } else if (ascii_ident_start(c)) {
        i = ident_end(s, 0);
        if (i < s.size() && s[i] == '#') {  // a typed literal: T#5S, LREAL#1.5
            ++i;
            while (i < s.size() && (is_name_char(s[i]) || s[i] == '.' || s[i] == '#' || s[i] == ':')) ++i;
        }
    } else {
        return false;
    }
    while (i != std::string_view::npos && i < s.size()) {
        if (s[i] == '.' && i + 1 < s.size() && ascii_ident_start(s[i + 1])) {
            i = ident_end(s, i + 1);
        } else if (s[i] == '[' || s[i] == '(') {
            i = group_end(s, i);
        } else {
            return false;
        }
    }
    return i == s.size();
}

std::string bracketed(const std::string& operand) {
    return single_operand(operand) ? operand : "(" + operand + ")";
}

const NameSet& lreal_convertible() {
    static const NameSet types{"SINT", "INT", "DINT", "LINT", "USINT", "UINT", "UDINT", "ULINT", "REAL"};
    return types;
}

struct StdlibRewrite {
    std::string_view name;
    std::size_t argc;
    std::string_view note;
};

constexpr std::array<StdlibRewrite, 4> STDLIB_REWRITES{{
    {"EXPT", 2, "converted to SCL's native '**' power operator (TIA has no EXPT function)"},
    {"SCALE", 5,
     "expanded to an inline linear-rescale expression (TIA has no SCALE instruction available under this "
     "project's CPU/library version)"},
    {"CONCAT", 2,
     "rewritten to a keyword-parameter call (Siemens' documented IN1/IN2 names) instead of positional -- TIA "
     "rejected both a plain positional call and the native '+' operator"},
    {"DELETE", 3,
     "rewritten to a keyword-parameter call with an unnumbered 'IN' (a numbered 'IN1' was confirmed wrong -- TIA "
     "named it invalid even though the identical numbering style worked for CONCAT's IN1/IN2, so DELETE's single "
     "string input is plausibly just 'IN')"},
}};

// Past this depth of calls nested in arguments the inner text is kept as written.
constexpr int MAX_CALL_NESTING = 64;

// One scan that rewrites every call of the four functions, the calls inside a call's arguments
// before the call itself, so an inner call never stays in its positional form.
class StdlibRewriter {
public:
    StdlibRewriter(std::string_view subject, const OperandTypes& types) : _subject(subject), _types(types) {}

    std::string rewrite(std::string_view text, int depth) {
        std::string out;
        out.reserve(text.size() + text.size() / 8);
        std::size_t copied = 0;
        std::size_t i = 0;
        while (i < text.size()) {
            bool word = false;
            const std::size_t n = char_at(text, i, word);
            if (!word) {
                i += n;
                continue;
            }
            const std::size_t end = word_end(text, i);
            const int k = function_index(text.substr(i, end - i));
            std::size_t open = end;
            if (k >= 0) {
                while (open < text.size()) {
                    char32_t cp = 0;
                    const std::size_t m = utf8_sequence(text, open, cp);
                    if (m == 0 || !is_py_whitespace(cp)) break;
                    open += m;
                }
            }
            if (k < 0 || open >= text.size() || text[open] != '(') {
                i = end;
                continue;
            }
            bool closed = false;
            const std::size_t stop = balanced_end(text, open + 1, closed);
            const std::string_view inner = text.substr(open + 1, (closed ? stop - 1 : stop) - open - 1);
            const std::string args = depth < MAX_CALL_NESTING ? rewrite(inner, depth + 1) : std::string(inner);
            std::vector<std::string> pieces = studio5000::_split_top_level_commas(args);
            for (std::string& p : pieces) p = std::string(py_strip(p));
            out.append(text.substr(copied, i - copied));
            const StdlibRewrite& f = STDLIB_REWRITES[static_cast<std::size_t>(k)];
            if (pieces.size() == f.argc) {
                out += format(static_cast<std::size_t>(k), pieces);
                ++_count[static_cast<std::size_t>(k)];
            } else {
                out.append(text.substr(i, open + 1 - i));
                out += args;
                if (closed) out += ')';
                _lines[static_cast<std::size_t>(k)].push_back(
                    _subject + ": '" + std::string(f.name) + "(...)' called with " + std::to_string(pieces.size()) +
                    " argument(s), expected " + std::to_string(f.argc) + " -- left as-is; TIA Portal has no '" +
                    std::string(f.name) +
                    "' function under that name/shape and will reject this line as exported. Fix it by hand.");
            }
            copied = i = stop;
        }
        out.append(text.substr(copied));
        return out;
    }

    // Per function, in the table's order: its argument-count and operand lines, then its count.
    void report(std::vector<std::string>& warnings) const {
        for (std::size_t k = 0; k < STDLIB_REWRITES.size(); ++k) {
            warnings.insert(warnings.end(), _lines[k].begin(), _lines[k].end());
            if (_count[k] > 0)
                warnings.push_back(_subject + ": " + std::to_string(_count[k]) + " " +
                                   std::string(STDLIB_REWRITES[k].name) + "(...) call(s) " +
                                   std::string(STDLIB_REWRITES[k].note) + ".");
        }
    }

private:
    static int function_index(std::string_view word) {
        for (std::size_t k = 0; k < STDLIB_REWRITES.size(); ++k)
            if (STDLIB_REWRITES[k].name == word) return static_cast<int>(k);
        return -1;
    }

    // The operand in LReal: an integer literal written as a real one, a known integer or REAL
    // operand through its conversion function; an operand of unknown type is kept and named.
    std::string lreal(const std::string& operand, std::vector<std::string>& unknown) const {
        if (operand.empty() || is_real_literal(operand)) return operand;
        if (is_integer_literal(operand)) return operand + ".0";
        if (_lreal_results.contains(operand)) return operand;
        if (operand[0] == '-' && (is_integer_literal(operand.substr(1)) || is_real_literal(operand.substr(1))))
            return "-" + lreal(operand.substr(1), unknown);
        if (const auto type = _types.type_of(operand)) {
            if (*type == "LREAL") return operand;
            if (lreal_convertible().contains(*type)) return *type + "_TO_LREAL(" + operand + ")";
        }
        unknown.push_back("'" + operand + "'");
        return operand;
    }

    std::string format(std::size_t k, const std::vector<std::string>& a) {
        std::vector<std::string> unknown;
        std::string out;
        switch (k) {
            case 0:
                out = "(" + bracketed(lreal(a[0], unknown)) + " ** " + bracketed(a[1]) + ")";
                break;
            case 1: {
                // The project computes SCALE in floating point; with integer operands SCL would
                // truncate and overflow, so every difference starts from an LReal.
                const std::string val = bracketed(lreal(a[0], unknown));
                const std::string in_min = bracketed(a[1]);
                const std::string in_max = bracketed(lreal(a[2], unknown));
                const std::string out_min = bracketed(a[3]);
                const std::string out_max = bracketed(lreal(a[4], unknown));
                out = "((" + val + " - " + in_min + ") * (" + out_max + " - " + out_min + ") / (" + in_max + " - " +
                      in_min + ") + " + out_min + ")";
                break;
            }
            case 2:
                out = "CONCAT(IN1 := " + a[0] + ", IN2 := " + a[1] + ")";
                break;
            default:
                out = "DELETE(IN := " + a[0] + ", L := " + a[2] + ", P := " + a[1] + ")";
                break;
        }
        // A power or rescale over known operands is LReal itself, as an operand of an outer call.
        if (k <= 1 && unknown.empty()) _lreal_results.insert(out);
        if (!unknown.empty()) {
            std::string list;
            for (const std::string& u : unknown) list += (list.empty() ? "" : ", ") + u;
            _lines[k].push_back(_subject + ": " + std::string(STDLIB_REWRITES[k].name) + "(...) operand(s) " + list +
                                " of unknown type were not converted to LReal -- if they are integers, TIA Portal "
                                "computes that part in integer arithmetic (truncation, overflow); convert them by "
                                "hand.");
        }
        return out;
    }

    std::string _subject;
    const OperandTypes& _types;
    std::array<std::size_t, STDLIB_REWRITES.size()> _count{};
    std::array<std::vector<std::string>, STDLIB_REWRITES.size()> _lines{};
    std::set<std::string, std::less<>> _lreal_results;
};

// The type of a tag path (without prefix) as the tag list gives it, upper case; an array member
// named without an index is "ARRAY[0..<n-1>] OF <type>".
std::optional<std::string> tag_path_type(std::string_view stripped, const UdtMap& udts,
                                         const std::vector<FlatTag>& flat_tags) {
    const auto m = studio5000::_ALIAS_TARGET_RE().match(stripped);
    if (!m) return std::nullopt;
    const std::string name = lower_ascii(m->str(1));
    const auto member = m->group(2);
    const bool indexed = m->group(3).has_value();
    const auto typed = [&](const std::string& data_type, std::int64_t dimension) -> std::string {
        const std::string t = upper_ascii(data_type);
        if (indexed || dimension == 0) return t;
        return "ARRAY[0.." + std::to_string(dimension - 1) + "] OF " + t;
    };
    if (!member) {
        for (const FlatTag& f : flat_tags)
            if (lower_ascii(f.name) == name) return typed(f.data_type, f.dimension);
        return std::nullopt;
    }
    const std::string member_name = lower_ascii(*member);
    for (const auto& [group, members] : udts) {
        if (lower_ascii(group) != name) continue;
        for (const UdtMember& u : members)
            if (lower_ascii(u.name) == member_name) return typed(u.data_type, u.dimension);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string _replace_block_words(std::string_view body, const WordMap& words) {
    if (words.empty()) return std::string(body);
    std::string out;
    out.reserve(body.size() + body.size() / 8);
    int depth = 0;
    std::size_t i = 0;
    while (i < body.size()) {
        const char c = body[i];
        if (c == '"') {
            // A quoted block or type name ("HMI_Tags") is never one of the block's variables.
            const std::size_t close = body.find_first_of("\"\n", i + 1);
            if (close != std::string_view::npos && body[close] == '"') {
                out.append(body.substr(i, close + 1 - i));
                i = close + 1;
                continue;
            }
        }
        bool word = false;
        const std::size_t n = char_at(body, i, word);
        if (!word) {
            if (c == '(') ++depth;
            else if (c == ')' && depth > 0) --depth;
            out.append(body.substr(i, n));
            i += n;
            continue;
        }
        const std::size_t end = word_end(body, i);
        const std::string_view w = body.substr(i, end - i);
        const auto it = words.find(w);
        const bool member = i > 0 && body[i - 1] == '.';
        // Inside call parentheses "Name :=" / "Name =>" is the callee's formal parameter, never
        // one of this block's variables, even when a local shares its name.
        if (it != words.end() && !member && !(depth > 0 && names_a_parameter(body, end))) out += it->second;
        else out += w;
        i = end;
    }
    return out;
}

std::string _prefix_block_locals(std::string_view body, const NameSet& locals) {
    WordMap words;
    for (const std::string& l : locals) words.emplace(l, "#" + l);
    return _replace_block_words(body, words);
}

std::optional<std::string> OperandTypes::type_of(std::string_view operand) const {
    if (const auto it = types.find(operand); it != types.end()) return it->second;
    if (operand.ends_with(']')) {
        int depth = 0;
        for (std::size_t i = operand.size(); i-- > 0;) {
            if (operand[i] == ']') ++depth;
            else if (operand[i] == '[' && --depth == 0) {
                if (i == 0) return std::nullopt;
                const auto base = type_of(operand.substr(0, i));
                if (!base || !base->starts_with("ARRAY[")) return std::nullopt;
                const std::size_t of = base->find("] OF ");
                if (of == std::string::npos) return std::nullopt;
                return base->substr(of + 5);
            }
        }
        return std::nullopt;
    }
    // A conversion call "<X>_TO_<Y>(...)" is of type Y.
    if (!operand.empty() && ascii_ident_start(operand[0])) {
        const std::size_t name_end = ident_end(operand, 0);
        const std::string_view name = operand.substr(0, name_end);
        const std::size_t to = name.rfind("_TO_");
        if (to != std::string_view::npos && to > 0 && name_end < operand.size() && operand[name_end] == '(' &&
            group_end(operand, name_end) == operand.size())
            return upper_ascii(name.substr(to + 4));
    }
    return std::nullopt;
}

void OperandTypes::add_locals(const DeclPairs& decls) {
    for (const auto& [name, text] : decls) {
        const std::size_t init = text.find(" := ");
        types["#" + name] = upper_ascii(std::string_view(text).substr(0, init));
    }
}

RewiredBindings _rewire_tag_bindings(std::string_view body, const Json& var_bindings, std::string_view prefix,
                                     const UdtMap& udts, const std::vector<FlatTag>& flat_tags,
                                     const NameRenames& renames, std::string_view db_name,
                                     std::string_view subject, std::vector<std::string>& warnings) {
    RewiredBindings r;
    WordMap words;
    const std::string who(subject);
    if (var_bindings.is_object()) {
        for (const auto& [local, value] : var_bindings.items()) {
            const std::string target = value.is_string() ? value.get<std::string>() : std::string();
            const std::string stripped = studio5000::strip_prefix(target, prefix);
            const bool local_io = studio5000::_LOCAL_IO_ALIAS_RE().match(stripped).has_value();
            if (local_io || !studio5000::_alias_target_exists(stripped, udts, flat_tags)) {
                r.orphaned[local] = target;
                warnings.push_back(
                    who + ": tag binding '" + local + "' -> '" + target +
                    (local_io ? "' is a Rockwell-native physical I/O address (Studio 5000's own 'Local:<slot>:I/O' "
                                "convention) -- TIA Portal has no equivalent tag. Declared as a standalone internal "
                                "variable instead; map it to the real TIA I/O tag/address by hand after import."
                              : "' doesn't resolve against the exported tag list (likely a stale binding after a tag "
                                "rename/delete in Velquor Studio) -- declared as a standalone internal variable instead; it "
                                "will never sync with a real project tag until the binding is fixed there."));
                continue;
            }
            const std::string ref = "\"" + std::string(db_name) + "\"." + _rename_resolved_path(stripped, renames);
            if (const auto type = tag_path_type(stripped, udts, flat_tags)) r.types.types[ref] = *type;
            words.insert_or_assign(local, ref);
            r.resolved.insert(local);
        }
    }
    r.body = _replace_block_words(body, words);
    return r;
}

std::string _wrap_timer_et_reads(std::string_view body, const DeclPairs& decls, std::string_view subject,
                                 std::vector<std::string>& warnings) {
    NameSet timers;
    for (const auto& [name, type] : decls)
        if (type == "TON" || type == "TOF" || type == "TP") timers.insert(name);
    if (timers.empty()) return std::string(body);
    std::string out;
    out.reserve(body.size());
    std::size_t count = 0;
    std::size_t copied = 0;
    for (std::size_t i = body.find('#'); i != std::string_view::npos; i = body.find('#', i + 1)) {
        const std::size_t end = word_end(body, i + 1);
        if (!timers.contains(body.substr(i + 1, end - i - 1)) || body.substr(end, 3) != ".ET" || word_at(body, end + 3))
            continue;
        out.append(body.substr(copied, i - copied));
        out += "TIME_TO_DINT(";
        out.append(body.substr(i, end + 3 - i));
        out += ')';
        copied = end + 3;
        i = end + 2;
        ++count;
    }
    if (count == 0) return std::string(body);
    out.append(body.substr(copied));
    warnings.push_back(std::string(subject) + ": " + std::to_string(count) +
                       " timer '.ET' read(s) wrapped in TIME_TO_DINT(...) -- Siemens' native TON/TOF/TP .ET member "
                       "is TIME-typed and TIA rejects comparing/using it against a plain DInt/Real value directly.");
    return out;
}

std::string _rewrite_stdlib_calls(std::string_view body, std::string_view subject, std::vector<std::string>& warnings,
                                  const OperandTypes& types) {
    StdlibRewriter rewriter(subject, types);
    std::string out = rewriter.rewrite(body, 0);
    rewriter.report(warnings);
    return out;
}

std::string _strip_leftover_time_literals(std::string_view body, std::string_view subject,
                                          std::vector<std::string>& warnings) {
    std::size_t count = 0;
    std::string out = studio5000::_TIME_LITERAL_RE().sub(
        [&](const PyMatch& m) {
            // A timer's PT argument must stay a TIME value: "PT", optional space, ":=" before it.
            std::size_t end = rstrip_ws(body, m.byte_start());
            if (end >= 2 && body.substr(end - 2, 2) == ":=") {
                end = rstrip_ws(body, end - 2);
                if (end >= 2 && body.substr(end - 2, 2) == "PT") return m.str(0);
            }
            ++count;
            return m.str(1);
        },
        body);
    if (count > 0)
        warnings.push_back(std::string(subject) + ": " + std::to_string(count) +
                           " 'T#<n>MS' TIME literal(s) (not a real TON PT:= argument) were assigned to or compared "
                           "against a plain DInt/Real variable -- stripped to bare millisecond integers (TIA rejects "
                           "comparing/assigning TIME against a non-TIME type directly).");
    return out;
}

std::string _scl_string_literals(std::string_view body) {
    if (body.find('\'') == std::string_view::npos) return std::string(body);
    std::string out;
    out.reserve(body.size() + body.size() / 16);
    std::size_t i = 0;
    while (i < body.size()) {
        const char c = body[i];
        const char n = i + 1 < body.size() ? body[i + 1] : '\0';
        std::size_t end = i + 1;
        if (c == '/' && n == '/') {
            end = std::min(body.find('\n', i), body.size());
        } else if (c == '(' && n == '*') {
            const std::size_t close = body.find("*)", i + 2);
            end = close == std::string_view::npos ? body.size() : close + 2;
        } else if (c == '\'') {
            // The literal runs to a quote that is not one of a pair, as the ST lexer reads it.
            std::size_t q = i + 1;
            while (q < body.size()) {
                if (body[q] != '\'') {
                    ++q;
                } else if (q + 1 < body.size() && body[q + 1] == '\'') {
                    q += 2;
                } else {
                    break;
                }
            }
            if (q >= body.size()) {  // unterminated: left for TIA Portal to point at
                out.append(body, i, std::string_view::npos);
                break;
            }
            out += _scl_string_literal(logic::string_literal_value(body.substr(i, q + 1 - i)));
            i = q + 1;
            continue;
        }
        out.append(body, i, end - i);
        i = end;
    }
    return out;
}

std::string _run_body_passes(std::string_view body, const DeclPairs& decls, const OperandTypes& types,
                             std::string_view subject, std::vector<std::string>& warnings) {
    std::string out = _wrap_timer_et_reads(body, decls, subject, warnings);
    out = _rewrite_stdlib_calls(out, subject, warnings, types);
    out = _strip_leftover_time_literals(out, subject, warnings);
    return _scl_string_literals(out);
}

}  // namespace velquor::tia_portal
