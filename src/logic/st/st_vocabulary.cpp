#include "logic/st/st_vocabulary.h"

#include <algorithm>

#include "logic/st/stdlib_blocks.h"
#include "logic/st/stdlib_math_funcs.h"
#include "logic/st/stdlib_string_funcs.h"

namespace velquor::st_vocab {

namespace {

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// \w of the patterns: non-ASCII bytes belong to letters and digits of other scripts.
bool is_word(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool is_ident_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::size_t skip_space(std::string_view t, std::size_t i) {
    while (i < t.size() && is_space(static_cast<unsigned char>(t[i]))) ++i;
    return i;
}

// [A-Za-z_]\w* from i; returns the end or npos.
std::size_t ident_end(std::string_view t, std::size_t i) {
    if (i >= t.size() || !is_ident_start(static_cast<unsigned char>(t[i]))) return std::string_view::npos;
    ++i;
    while (i < t.size() && is_word(static_cast<unsigned char>(t[i]))) ++i;
    return i;
}

// A declaration at line start `start`: the name span, the end of the whole match and the type.
struct RawDecl {
    std::size_t name_begin, name_end, end;
    std::optional<std::pair<std::size_t, std::size_t>> type;
};

std::optional<RawDecl> decl_at(std::string_view t, std::size_t start, bool want_type) {
    const std::size_t nb = skip_space(t, start);
    std::size_t ne = ident_end(t, nb);
    if (ne == std::string_view::npos) return std::nullopt;
    // (?:\.\w+)*
    while (ne + 1 < t.size() && t[ne] == '.' && is_word(static_cast<unsigned char>(t[ne + 1]))) {
        ne += 1;
        while (ne < t.size() && is_word(static_cast<unsigned char>(t[ne]))) ++ne;
    }
    std::size_t i = skip_space(t, ne);
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    ++i;
    if (!want_type) {
        if (i < t.size() && t[i] == '=') return std::nullopt;
        return RawDecl{nb, ne, i, std::nullopt};
    }
    const std::size_t tb = skip_space(t, i);
    const std::size_t te = ident_end(t, tb);
    if (te == std::string_view::npos) return std::nullopt;
    return RawDecl{nb, ne, te, std::make_pair(tb, te)};
}

template <class F>
void each_decl(std::string_view t, bool want_type, F&& f) {
    std::size_t line = 0;
    while (line <= t.size()) {
        if (auto m = decl_at(t, line, want_type)) {
            f(*m);
            // The next match starts at a line start at or after this one's end.
            const std::size_t from = m->end;
            if (from > 0 && t[from - 1] == '\n') {
                line = from;
                continue;
            }
            const std::size_t nl = t.find('\n', from);
            if (nl == std::string_view::npos) break;
            line = nl + 1;
        } else {
            const std::size_t nl = t.find('\n', line);
            if (nl == std::string_view::npos) break;
            line = nl + 1;
        }
    }
}

}  // namespace

std::string dialog_style() { return std::string("background:") + C_PANEL_BG + "; color:#1e2d4a;"; }
std::string primary_button_style() {
    return std::string("QPushButton{background:") + C_ACCENT + ";color:white;padding:5px 16px;border-radius:4px;}";
}
std::string status_style(bool ok) { return std::string("color:") + (ok ? C_OK : C_ERROR) + "; font-weight:bold;"; }

const std::array<std::string_view, 40> KEYWORDS{
    "IF",     "THEN",      "ELSIF",      "ELSE",     "END_IF",     "CASE",           "OF",
    "END_CASE", "FOR",     "TO",         "BY",       "DO",         "END_FOR",        "WHILE",
    "END_WHILE", "REPEAT", "UNTIL",      "END_REPEAT", "VAR",      "VAR_INPUT",      "VAR_OUTPUT",
    "VAR_IN_OUT", "END_VAR", "TYPE",     "STRUCT",   "END_STRUCT", "END_TYPE",       "FUNCTION_BLOCK",
    "END_FUNCTION_BLOCK", "ARRAY", "CALL", "RETURN", "EXIT",       "TRUE",           "FALSE",
    "AND",    "OR",        "XOR",        "NOT",      "MOD"};

const std::array<std::string_view, 10> TYPES{"BOOL", "INT",    "DINT", "REAL",          "LREAL",
                                             "STRING", "TIME", "DT",   "DATE_AND_TIME", "DATE_TIME"};

const std::vector<std::string>& instruction_names() {
    static const std::vector<std::string> names = [] {
        std::set<std::string> all;
        for (const auto& e : logic::STRING_FUNCS) all.emplace(e.name);
        for (const auto& e : logic::MATH_FUNCS) all.emplace(e.name);
        for (const auto& e : logic::DATETIME_FUNCS) all.emplace(e.name);
        for (const auto& e : logic::FB_TYPES) all.emplace(e.name);
        return std::vector<std::string>(all.begin(), all.end());  // std::set orders by code unit
    }();
    return names;
}

const std::set<std::string>& non_tag_words() {
    static const std::set<std::string> words = [] {
        std::set<std::string> w;
        for (auto k : KEYWORDS) w.insert(upper_ascii(k));
        for (auto k : TYPES) w.insert(upper_ascii(k));
        for (const auto& k : instruction_names()) w.insert(upper_ascii(k));
        return w;
    }();
    return words;
}

bool is_non_tag_word(std::string_view word) { return non_tag_words().count(upper_ascii(word)) > 0; }

const std::vector<std::pair<std::string, std::vector<std::string>>>& builtin_fb_members() {
    static const auto table = [] {
        std::vector<std::pair<std::string, std::vector<std::string>>> t;
        for (const auto& e : logic::FB_TYPES) {
            auto inst = e.make();
            std::vector<std::string> members;
            for (std::size_t i = 0; i < inst->member_count(); ++i) {
                std::string name(inst->member_name(i));
                if (!name.empty() && name[0] != '_') members.push_back(std::move(name));
            }
            std::sort(members.begin(), members.end());
            t.emplace_back(std::string(e.name), std::move(members));
        }
        return t;
    }();
    return table;
}

const std::vector<std::string>* builtin_fb_member_list(std::string_view type_name) {
    for (const auto& [name, members] : builtin_fb_members())
        if (name == type_name) return &members;
    return nullptr;
}

std::vector<std::string> var_decl_names(std::string_view text) {
    std::vector<std::string> out;
    each_decl(text, false, [&](const RawDecl& m) { out.emplace_back(text.substr(m.name_begin, m.name_end - m.name_begin)); });
    return out;
}

std::vector<DeclMatch> var_decl_types(std::string_view text) {
    std::vector<DeclMatch> out;
    each_decl(text, true, [&](const RawDecl& m) {
        out.push_back({std::string(text.substr(m.name_begin, m.name_end - m.name_begin)),
                       std::string(text.substr(m.type->first, m.type->second - m.type->first))});
    });
    return out;
}

bool is_decl_non_var(std::string_view name) {
    const std::string u = upper_ascii(name);
    return u == "TRUE" || u == "FALSE";
}

std::optional<std::string> ident_at_end(std::string_view text) {
    // "$" also matches before one final line break.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    auto in_class = [](unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9') || c == '.'; };
    std::size_t begin = text.size();
    while (begin > 0 && in_class(static_cast<unsigned char>(text[begin - 1]))) --begin;
    while (begin < text.size() && !is_ident_start(static_cast<unsigned char>(text[begin]))) ++begin;
    if (begin >= text.size()) return std::nullopt;
    return std::string(text.substr(begin));
}

}  // namespace velquor::st_vocab
