#include "label_engine/template_fill.h"

#include <utf8proc.h>

#include "core/py_text.h"
#include "label_engine/label_errors.h"
#include "label_engine/spec_values.h"

namespace velquor::label {
namespace {

// The code point at `i` and its length in bytes; -1 for a byte that starts no valid sequence.
std::pair<std::int32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    utf8proc_int32_t cp = -1;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) return {-1, 1};
    return {cp, static_cast<std::size_t>(n)};
}

// \s of a Python text pattern (an invalid byte, -1, is none).
bool is_space(std::int32_t c) { return c >= 0 && is_py_whitespace(static_cast<char32_t>(c)); }

// A character of a placeholder name: \w (letters and numbers of any script, the underscore), the
// space, the full stop and the hyphen-minus.
bool is_name_char(std::int32_t c) {
    if (c < 0) return false;
    if (c == '_' || c == ' ' || c == '.' || c == '-') return true;
    return py_char_isalnum(static_cast<char32_t>(c));
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const auto [c, n] = decode(s, i);
        if (!is_space(c)) break;
        i += n;
    }
    return i;
}

// Matches {{ \s* name+? \s* }} at `start` the way a backtracking regular expression does: the
// leading whitespace greedy (giving back characters one by one), the name as short as the closing
// braces allow. Returns the end of the match and the name, or npos.
std::size_t match_at(std::string_view s, std::size_t start, std::string& name) {
    if (s.compare(start, 2, "{{") != 0) return std::string_view::npos;
    const std::size_t ws_begin = start + 2;
    std::vector<std::size_t> ws_ends{ws_begin};
    for (std::size_t i = ws_begin; i < s.size();) {
        const auto [c, n] = decode(s, i);
        if (!is_space(c)) break;
        i += n;
        ws_ends.push_back(i);
    }
    for (auto it = ws_ends.rbegin(); it != ws_ends.rend(); ++it) {
        const std::size_t name_begin = *it;
        std::size_t e = name_begin;
        while (e < s.size()) {
            const auto [c, n] = decode(s, e);
            if (!is_name_char(c)) break;
            e += n;
            const std::size_t close = skip_spaces(s, e);
            if (s.compare(close, 2, "}}") == 0) {
                name.assign(s.substr(name_begin, e - name_begin));
                return close + 2;
            }
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::string substitute(std::string_view value, const Json& row) {
    std::string out;
    std::size_t i = 0, copied = 0;
    std::string name;
    while (i < value.size()) {
        if (value[i] == '{') {
            const std::size_t end = match_at(value, i, name);
            if (end != std::string_view::npos) {
                out.append(value.substr(copied, i - copied));
                if (const Json* v = find_field(row, name)) out += text_form(*v);
                else out.append(value.substr(i, end - i));
                i = copied = end;
                continue;
            }
        }
        ++i;
    }
    out.append(value.substr(copied));
    return out;
}

Json fill_spec(const Json& spec, const Json& row) {
    if (!spec.is_object()) throw SpecError("A label spec must be a map");
    Json copy = spec;
    Json elements = Json::array();
    if (const Json* src = find_field(spec, "elements")) {
        if (!src->is_array()) throw SpecError("'elements' must be a list");
        for (const Json& el : *src) {
            if (!el.is_object()) throw SpecError("Every label element must be a map");
            Json e = el;
            for (const char* key : {"text", "data"}) {
                auto it = e.find(key);
                if (it != e.end() && it->is_string()) *it = substitute(it->get_ref<const std::string&>(), row);
            }
            elements.push_back(std::move(e));
        }
    }
    copy["elements"] = std::move(elements);
    return copy;
}

}  // namespace velquor::label
