// The tags a sequence references, and the array tag groups of the project.
#include <algorithm>

#include "core/py_text.h"
#include "core/records_equal.h"
#include "logic/codegen/sequence_codegen.h"
#include "logic/st/st_vocabulary.h"

namespace velquor::seqgen {

namespace {

// The element number as decimal digits without leading zeros; never converted to an integer,
// so an index of any length keeps its value.
std::string canonical_index(std::string_view digits) {
    // "007" becomes "7". Text made only of zeros, such as "000", has no non-zero digit and so
    // falls back to "0".
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

// A shorter number is the smaller one, and equal lengths compare digit by digit, so "9" sorts
// before "10". This matches numeric order only because canonical_index has already removed leading
// zeros.
bool index_less(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The shortest possible element name has four characters, so the length and bracket tests spare
// most names the regular expression. "A[1]" and "A[01]" both store "1" under "A"; the repeat stays
// in the group, and Collector::add drops it later.
void add_group_member(ArrayGroups& groups, std::string_view name) {
    if (name.size() < 4 || name.find('[') == std::string_view::npos) return;  // no "x[N]" without a bracket
    const auto m = ARRAY_ELEMENT_RE().match(name);
    if (!m) return;
    groups.get_or_add(*m->group(1)).push_back(canonical_index(*m->group(2)));
}

void sort_groups(ArrayGroups& groups) {
    for (auto& entry : groups) std::stable_sort(entry.second.begin(), entry.second.end(), index_less);
}

}  // namespace

// Only the names matter here; the data types held as map values are ignored. Sorting waits until
// every name is in, so the order of the members doesn't depend on the order of the tags.
ArrayGroups _array_groups_from_tags(const KnownTags& known_tags) {
    ArrayGroups groups;
    for (const auto& entry : known_tags) add_group_member(groups, entry.first);
    sort_groups(groups);
    return groups;
}

ArrayGroups _array_groups_from_tags(const std::vector<std::string>& tag_names) {
    ArrayGroups groups;
    for (const auto& name : tag_names) add_group_member(groups, name);
    sort_groups(groups);
    return groups;
}

// Anything but an array gives an empty result, and entries without a non-empty string name are
// skipped rather than reported.
KnownTags known_tags_from_tag_list(const Json& tags, std::string_view missing_type) {
    KnownTags known;
    if (!tags.is_array()) return known;
    known.reserve(tags.size());
    for (const Json& tag : tags) {
        const Json& name = json_member(tag, "name");
        if (!name.is_string() || name.get_ref<const std::string&>().empty()) continue;
        // missing_type stands in only when the "data_type" key is absent. A key that is present
        // goes through json_text, whatever its value.
        const bool typed = tag.is_object() && tag.contains("data_type");
        known.set(name.get<std::string>(), typed ? json_text(tag, "data_type") : std::string(missing_type));
    }
    return known;
}

// ---- Referenced tags ------------------------------------------------------------------------

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

struct Span {
    std::size_t begin, end;  // bytes, end exclusive
};

// What the lexer reads as no name at all: quoted texts, "//" and "(* *)" comments, and typed
// literals (T#5S, DT#2024-01-01-00:00:00, 16#FF) with their prefix. Unclosed ones run to the end.
std::vector<Span> non_name_spans(std::string_view text) {
    std::vector<Span> spans;
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Returns the offset where a span ends, with or without its closing mark, or the end of the
    // text when the mark is never found.
    const auto until = [&](std::size_t from, std::string_view close, bool include_close) {
        const std::size_t at = text.find(close, from);
        return at == std::string_view::npos ? n : at + (include_close ? close.size() : 0);
    };
    while (i < n) {
        const char c = text[i];
        std::size_t end = 0;
        if (c == '\'') {
            // The search starts after the opening quote, so that quote can't close itself. A
            // doubled quote needs no special case: 'a''b' gives two touching spans, [0,3) and
            // [3,6), which together cover the whole text.
            end = until(i + 1, "'", true);
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            // The line break stays outside the span, because it ends the comment without belonging
            // to it.
            end = until(i + 2, "\n", false);
        } else if (c == '(' && i + 1 < n && text[i + 1] == '*') {
            // Starting two characters on keeps the star of "(*" from also serving as the star of
            // "*)".
            end = until(i + 2, "*)", true);
        } else if (is_ident_char(c)) {
            // The whole word is read before looking for "#", so a prefix of any length is caught.
            // In "T#5S + A" the word ends at 1, the literal runs on to 4, and the span is [0,4).
            std::size_t j = i;
            while (j < n && is_ident_char(text[j])) ++j;
            if (j >= n || text[j] != '#') {
                i = j;
                continue;
            }
            end = j + 1;
            // Dates and times of day carry "-" and ":" between their digits.
            while (end < n && (is_ident_char(text[end]) || text[end] == '.' ||
                               ((text[end] == '-' || text[end] == ':') && end + 1 < n && digit(text[end + 1]))))
                ++end;
        } else {
            ++i;
            continue;
        }
        spans.push_back({i, end});
        // Each end lies beyond its start, so the loop always advances and the spans come out in
        // ascending order without overlap. Collector::add_raw depends on that order.
        i = end;
    }
    return spans;
}

// Upper-case names of the standard library's functions and blocks.
const NameSet& standard_callables() {
    // Built on the first call and shared afterwards. Lookups must use upper-case text, as
    // called_standard_function does.
    static const NameSet names = [] {
        NameSet s;
        for (const auto& name : st_vocab::instruction_names()) s.insert(py_upper(name));
        return s;
    }();
    return names;
}

// `after` is the byte offset just past the name. Blanks and line breaks may stand before the
// bracket, and without a bracket a tag spelt like a standard function still counts as a tag.
bool called_standard_function(std::string_view text, std::size_t after, std::string_view name) {
    while (after < text.size() &&
           (text[after] == ' ' || text[after] == '\t' || text[after] == '\r' || text[after] == '\n'))
        ++after;
    return after < text.size() && text[after] == '(' && standard_callables().count(py_upper(name)) > 0;
}

// Gathers names in the order they are first met: _seen rejects repeats while _ordered keeps the
// sequence. The internal names and array groups are held by reference, so both must outlive the
// collector.
class Collector {
public:
    Collector(const NameSet& internal_names, const ArrayGroups& array_groups)
        : _internal(internal_names), _groups(array_groups) {}

    // `field`: the name stands alone in a tag field, so it is a tag even when it is spelt like a
    // keyword or a block pin (a tag named R); in free text such a word is the language's own.
    void add(std::string_view candidate, bool field = false) {
        const std::string_view name = py_strip(candidate);
        if (name.empty() || _is_literal(name) || _internal.count(name)) return;
        // A member of the routine's own variables ("Fill_Timer.ET") reads that variable, no tag.
        if (const std::size_t dot = name.find('.');
            dot != std::string_view::npos && _internal.count(name.substr(0, dot)))
            return;
        // Which element a variable index selects is known only at run time, so the index tag and
        // every member of the group count as referenced. With members 1, 2 and 10, "Arr[Idx]" adds
        // Idx, Arr[1], Arr[2] and Arr[10].
        if (const auto ref = _indirect_ref(name)) {
            const auto& [base, index_tag] = *ref;
            const auto* indices = _groups.find(base);
            if (!indices)
                throw SequenceCodegenError("'" + std::string(name) + "' indexes array tag group '" + base +
                                           "[N]', but no '" + base + "[N]' tags exist in the project.");
            add(index_tag);
            for (const auto& i : *indices) add(base + "[" + i + "]");
            return;
        }
        // This test comes after the indirect case, so it judges whole plain names only.
        if (!field && is_st_reserved(name)) return;
        if (_seen.insert(std::string(name)).second) _ordered.emplace_back(name);
    }

    // Tokens inside quoted text, comments or typed literals are passed over; the others go through
    // add with `field` off, so reserved words are dropped.
    void add_raw(std::string_view text) {
        const std::vector<Span> skip = non_name_spans(text);
        std::size_t s = 0;
        try {
            for (const PyMatch& m : RAW_TOKEN_RE().finditer(text)) {
                // Tokens and spans both ascend, so `s` only moves forward and each span is passed
                // once. With a span [0,4), a token at 2 is skipped, while one at 7 first moves `s`
                // beyond the span.
                const std::size_t at = m.byte_start(0);
                while (s < skip.size() && skip[s].end <= at) ++s;
                if (s < skip.size() && skip[s].begin <= at) continue;
                if (const auto ind = m.group("indirect")) {
                    add(*ind);
                    continue;
                }
                const std::string_view plain = *m.group("plain");
                if (called_standard_function(text, m.byte_end(0), plain)) continue;
                add(plain);
            }
        } catch (const RegexLimitError&) {
            throw_scan_limit(text);
        }
    }

    void add_row(const Json& row) {
        require_map(row, "a row");
        // Raw text replaces the row's other fields: when it isn't blank, tag1 and tag2 are not
        // read at all.
        const std::string raw = field_text(row, "raw_st");
        if (!py_strip(raw).empty()) {
            add_raw(raw);
            return;
        }
        add(field_text(row, "tag1"), true);
        add(field_text(row, "tag2"), true);
    }

    void add_rows(const Json& record, const char* key) {
        for (const Json& row : field_list(record, key)) add_row(row);
    }

    // Moves the list out, so it belongs at the very end, once all rows have been added.
    std::vector<std::string> take() { return std::move(_ordered); }

private:
    const NameSet& _internal;
    const ArrayGroups& _groups;
    NameSet _seen;
    std::vector<std::string> _ordered;
};

}  // namespace

// The result follows the walk: start condition first, then each step with its time tags ahead of
// its rows, and the overrides last. Overrides that _valid_overrides would leave out are still
// searched for tags.
std::vector<std::string> _collect_referenced_tags(const Json& sequence, const NameSet& internal_names,
                                                  const ArrayGroups& array_groups) {
    Collector c(internal_names, array_groups);
    c.add_rows(sequence, "start_condition");
    for (const Json& step : field_list(sequence, "steps")) {
        require_map(step, "a step");
        c.add(field_text(step, "time_tag"), true);
        c.add(field_text(step, "timeout_tag"), true);
        for (const Json& transition : field_list(step, "transitions"))
            c.add_rows(require_map(transition, "a transition"), "terms");
        c.add_rows(step, "time_hold");
        c.add_rows(step, "on_activate");
        c.add_rows(step, "while_active");
        c.add_rows(step, "on_deactivate");
    }
    for (const Json& ovr : field_list(sequence, "step_overrides"))
        c.add_rows(require_map(ovr, "a step override"), "trigger");
    return c.take();
}

// ---- Step overrides -------------------------------------------------------------------------

std::vector<const Json*> _valid_overrides(const Json& sequence) {
    // The pointers refer to elements inside `sequence`, so they hold only while it exists and its
    // override list is unchanged.
    std::vector<const Json*> valid;
    const Json& overrides = json_member(sequence, "step_overrides");
    if (!overrides.is_array()) return valid;
    for (const Json& ovr : overrides) {
        const Json& trigger = json_member(ovr, "trigger");
        // An override counts only with a destination and at least one trigger row.
        if (!json_member(ovr, "destination_step").is_null() && trigger.is_array() && !trigger.empty())
            valid.push_back(&ovr);
    }
    return valid;
}

// The number is the position among valid overrides, not in the full list: if the first override
// has no destination, the second gets "_Ovr0_Active". An equal copy of a record is matched too,
// and an override that isn't valid gives an empty string.
std::string override_active_var(const Json& sequence, const Json& ovr) {
    const std::vector<const Json*> valid = _valid_overrides(sequence);
    for (std::size_t k = 0; k < valid.size(); ++k)
        if (valid[k] == &ovr || records_equal(*valid[k], ovr))
            return _sanitize_name(field_text(sequence, "name")) + "_Ovr" + std::to_string(k) + "_Active";
    return {};
}

bool is_one_time_override(const Json& ovr) {
    // Only the exact text "continuous" makes an override continuous; any other text, even
    // "Continuous", means one-time.
    return json_text(ovr, "mode") != "continuous";
}

}  // namespace velquor::seqgen
