// Tag names of sequence steps and transitions, for the delete check.
#include "logic/model/sequence_reference_scan.h"

#include <algorithm>
#include <unordered_set>

#include "core/py_text.h"
#include "logic/codegen/sequence_codegen.h"
#include "logic/st/st_name_rules.h"

namespace velquor::logic {

namespace {

bool word_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool word_char(char c) { return word_start(c) || (c >= '0' && c <= '9'); }
bool is_scan_digit(char c) { return c >= '0' && c <= '9'; }

// Collects distinct names, trimmed, skipping blanks, literals and reserved words.
struct NameCollector {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    void add(std::string_view raw) {
        const std::string name(py_strip(raw));
        if (name.empty() || seqgen::_is_literal(name) || seqgen::is_st_reserved(name)) return;
        if (seen.insert(name).second) out.push_back(name);
    }
    void add_value(const Json& v) {
        // A number or other non-text operand is a literal.
        if (v.is_string()) add(v.get<std::string>());
    }
};

// How the raw text of a row is split into candidate names.
using RawScan = std::vector<std::string> (*)(std::string_view raw);

void collect_rows(const Json& rows, RawScan scan, NameCollector& names) {
    if (!rows.is_array()) return;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        const std::string raw = json_text(row, "raw_st");
        if (!py_strip(raw).empty()) {
            for (const std::string& token : scan(raw)) names.add(token);
            continue;
        }
        names.add_value(json_member(row, "tag1"));
        names.add_value(json_member(row, "tag2"));
    }
}

}  // namespace

std::vector<std::string> st_name_tokens(std::string_view text, bool keep_index) {
    std::vector<std::string> out;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            const std::size_t end = text.find(c, i + 1);
            i = end == std::string_view::npos ? n : end + 1;
            continue;
        }
        if (c == '(' && i + 1 < n && text[i + 1] == '*') {
            const std::size_t end = text.find("*)", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            const std::size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? n : end + 1;
            continue;
        }
        if (is_scan_digit(c)) {
            // A number, or a token beginning with a digit (16#FF, 2e5): never a tag.
            while (i < n && (word_char(text[i]) || text[i] == '#' || text[i] == '.')) ++i;
            continue;
        }
        if (!word_start(c)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && word_char(text[j])) ++j;
        if (j < n && text[j] == '#') {
            // A typed literal: T#5S, TIME#1h2m, INT#5.
            ++j;
            while (j < n && (word_char(text[j]) || text[j] == '.' || text[j] == ':' || text[j] == '-')) ++j;
            i = j;
            continue;
        }
        // An optional device part and members: Dev1:Motor.Speed (":=" ends the name).
        if (j + 1 < n && text[j] == ':' && text[j + 1] != '=' && word_start(text[j + 1])) {
            ++j;
            while (j < n && word_char(text[j])) ++j;
        }
        while (j + 1 < n && text[j] == '.' && word_start(text[j + 1])) {
            ++j;
            while (j < n && word_char(text[j])) ++j;
        }
        std::string name(text.substr(i, j - i));
        if (j < n && text[j] == '[') {
            std::size_t k = j + 1;
            while (k < n && is_scan_digit(text[k])) ++k;
            if (k > j + 1 && k < n && text[k] == ']') {
                if (keep_index) name.append(text.substr(j, k + 1 - j));
                j = k + 1;
            }
        }
        out.push_back(std::move(name));
        i = j;
    }
    return out;
}

std::vector<std::string> _step_referenced_tags(const Json& step) {
    NameCollector names;
    const RawScan scan = [](std::string_view raw) { return st_name_tokens(raw, false); };
    for (const char* key : {"time_hold", "on_activate", "while_active", "on_deactivate"})
        collect_rows(json_member(step, key), scan, names);
    return names.out;
}

std::vector<std::string> _transition_referenced_tags(const Json& transition) {
    NameCollector names;
    // The generator's own token scan, so that "Base[Idx]" stays one name as the generated
    // condition reads it. It also finds the pieces inside quoted texts and typed literals
    // ('Done', T#5S), which only widens what is listed.
    const RawScan scan = [](std::string_view raw) {
        std::vector<std::string> out;
        for (seqgen::RawToken& t : seqgen::raw_tokens(raw)) out.push_back(std::move(t.text));
        return out;
    };
    collect_rows(json_member(transition, "terms"), scan, names);
    return names.out;
}

}  // namespace velquor::logic
