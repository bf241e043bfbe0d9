#include "logic/exchange/sequence_bundle.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "logic/codegen/sequence_codegen.h"
#include "logic/model/sequence_step_tags.h"
#include "logic/st/st_name_rules.h"
#include "logic/model/tag_cross_reference.h"

namespace velquor::sequence_bundle {

namespace {

const BundleTexts SEQUENCE_TEXTS{
    "hmi_sequence_bundle",
    "sequence",
    "Could not read sequence bundle: ",
    " is not a Sequence Designer export file.",
    "This sequence bundle was created by a newer version of this app (bundle version ",
    "Sequence bundle is missing its sequence data.",
    "Sequence bundle is missing its tag list.",
};

constexpr const char* ACTION_LISTS[] = {"on_activate", "while_active", "on_deactivate"};

// The list under `key`, or null when the record has none (absent, null or no list).
template <class J>
J* list_in(J& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it != record.end() && it->is_array() ? &*it : nullptr;
}

// Every condition and action row of the sequence, and its step time tags, in the order the
// bundle lists them; the watch list is left to the caller.
template <class J, class RowFn, class NameFn>
void walk_sequence(J& sequence, RowFn&& on_row, NameFn&& on_name) {
    auto rows = [&](J* list) {
        if (list)
            for (J& row : *list)
                if (row.is_object()) on_row(row);
    };
    rows(list_in(sequence, "start_condition"));
    if (J* steps = list_in(sequence, "steps"))
        for (J& step : *steps) {
            if (!step.is_object()) continue;
            on_name(step, "time_tag");
            on_name(step, "timeout_tag");
            if (J* transitions = list_in(step, "transitions"))
                for (J& t : *transitions) rows(list_in(t, "terms"));
            for (const char* key : ACTION_LISTS) rows(list_in(step, key));
        }
    if (J* overrides = list_in(sequence, "step_overrides"))
        for (J& o : *overrides) rows(list_in(o, "trigger"));
}

// A non-empty raw_st text makes the row a raw row.
bool is_raw_row(const Json& row) {
    const Json& raw = json_member(row, "raw_st");
    return raw.is_string() && !raw.get_ref<const std::string&>().empty();
}

// Names in insertion order, each once.
class NameList {
public:
    bool add(std::string name) {
        if (!_seen.insert(name).second) return false;
        _names.push_back(std::move(name));
        return true;
    }
    bool contains(const std::string& name) const { return _seen.count(name) > 0; }
    std::vector<std::string> take() { return std::move(_names); }
    const std::vector<std::string>& names() const { return _names; }

private:
    std::vector<std::string> _names;
    std::unordered_set<std::string> _seen;
};

// A candidate of the sequence's own references: trimmed; literals, repeats and names led by a
// reserved word are dropped.
void add_candidate(NameList& out, const Json& value) {
    if (!value.is_string()) return;
    const std::string_view name = py_strip(value.get_ref<const std::string&>());
    if (name.empty() || seqgen::_is_literal(name) || seqgen::is_st_reserved(name)) return;
    out.add(std::string(name));
}

// ---- Renaming ---------------------------------------------------------------------------------

// The step-tag group suffixes, longest first, in table order among equal lengths.
const std::vector<std::string_view>& owned_suffixes() {
    static const std::vector<std::string_view> list = [] {
        std::vector<std::string_view> out;
        for (const auto& [suffix, type] : logic::group_suffixes()) out.push_back(suffix);
        std::stable_sort(out.begin(), out.end(), [](auto a, auto b) { return a.size() > b.size(); });
        return out;
    }();
    return list;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// The length of a device prefix ("Dev1:") at `pos`, 0 when there is none.
std::size_t device_prefix_at(std::string_view text, std::size_t pos) {
    std::size_t i = pos;
    while (i < text.size() && seqgen::is_ident_char(text[i])) ++i;
    return i > pos && i < text.size() && text[i] == ':' ? i + 1 - pos : 0;
}

// Matches the old name, then an optional owned suffix, then "." or "[" or what `ends_at` accepts
// at that point.
class OwnedName {
public:
    explicit OwnedName(std::string old_name) : _old(std::move(old_name)) {}

    // The length of the device prefix and old name matched at `pos`, or 0.
    template <class EndsAt>
    std::size_t match_at(std::string_view text, std::size_t pos, EndsAt&& ends_at) const {
        const std::size_t prefix = device_prefix_at(text, pos);
        for (const std::size_t p : {prefix, std::size_t{0}}) {
            if (text.compare(pos + p, _old.size(), _old) != 0) {
                if (p == 0) break;
                continue;
            }
            const std::size_t after_old = pos + p + _old.size();
            if (tail_ok(text, after_old, ends_at)) return p + _old.size();
            if (p == 0) break;
        }
        return 0;
    }

    // A whole name: from its first character, ending at the end of the name.
    std::string rename_name(const std::string& name, const std::string& new_name) const {
        const std::size_t n = match_at(name, 0, [&](std::size_t end) { return end == name.size(); });
        if (n == 0) return name;
        const std::size_t prefix = n - _old.size();
        return name.substr(0, prefix) + new_name + name.substr(n);
    }

    // Every whole token of free ST text, left to right without overlap.
    std::string rename_tokens(std::string_view text, const std::string& new_name) const {
        std::string out;
        std::size_t done = 0;
        for (std::size_t pos = 0; pos < text.size(); ++pos) {
            if (pos < done || !_token_starts_at(text, pos)) continue;
            const std::size_t n = match_at(text, pos, [&](std::size_t end) { return _token_ends_at(text, end); });
            if (n == 0) continue;
            const std::size_t prefix = n - _old.size();
            out.append(text.substr(done, pos + prefix - done)).append(new_name);
            done = pos + n;
            pos = done - 1;
        }
        out.append(text.substr(done));
        return out;
    }

private:
    template <class EndsAt>
    static bool tail_ok(std::string_view text, std::size_t at, EndsAt&& ends_at) {
        auto boundary = [&](std::size_t end) {
            return (end < text.size() && (text[end] == '.' || text[end] == '[')) || ends_at(end);
        };
        for (const std::string_view suffix : owned_suffixes())
            if (starts_with_nocase(text.substr(at), suffix) && boundary(at + suffix.size())) return true;
        return boundary(at);
    }

    std::string _old;
};

}  // namespace

std::vector<std::string> _base_referenced_names(const Json& sequence) {
    NameList out;
    walk_sequence(
        sequence,
        [&](const Json& row) {
            if (is_raw_row(row)) {
                for (const seqgen::RawToken& token : seqgen::raw_tokens(json_text(row, "raw_st")))
                    add_candidate(out, Json(token.text));
                return;
            }
            add_candidate(out, json_member(row, "tag1"));
            add_candidate(out, json_member(row, "tag2"));
        },
        [&](const Json& step, const char* key) { add_candidate(out, json_member(step, key)); });
    if (const Json* watch = list_in(sequence, "watch_tags"))
        for (const Json& name : *watch) add_candidate(out, name);
    return out.take();
}

std::vector<std::string> _auto_step_tag_names(const Json& sequence) {
    std::vector<std::string> names;
    const Json* steps = list_in(sequence, "steps");
    if (!steps) return names;
    for (const Json& step : *steps) {
        if (!step.is_object()) continue;
        logic::StepTagNames n;
        try {
            n = logic::sequence_tag_names_for(sequence, step);
        } catch (const std::invalid_argument&) {
            continue;  // a step the designer could not have made tags for
        }
        for (std::string& name : logic::step_tag_names(n.seq_name, n.step_name)) names.push_back(std::move(name));
    }
    return names;
}

namespace {

std::vector<std::string> expand(const std::vector<std::string>& names, const seqgen::ArrayGroups& groups) {
    NameList out;
    for (const std::string& name : names) out.add(name);
    for (const std::string& name : names) {
        const auto ref = seqgen::_indirect_ref(name);
        if (!ref) continue;
        out.add(ref->second);
        if (const auto* indices = groups.find(ref->first))
            for (const std::string& i : *indices) out.add(ref->first + "[" + i + "]");
    }
    return out.take();
}

}  // namespace

std::vector<std::string> _expand_indirect_refs(const std::vector<std::string>& names,
                                               const std::vector<std::string>& project_tag_names) {
    return expand(names, seqgen::_array_groups_from_tags(project_tag_names));
}

std::vector<std::string> referenced_tag_names(const Json& sequence, const Json& routine) {
    NameList out;
    for (std::string& name : _auto_step_tag_names(sequence)) out.add(std::move(name));
    for (std::string& name : _base_referenced_names(sequence)) out.add(std::move(name));
    const Json& bindings = json_member(routine, "var_bindings");
    if (bindings.is_object())
        for (const auto& [var, value] : bindings.items())
            if (value.is_string() && !value.get_ref<const std::string&>().empty()) out.add(value.get<std::string>());
    return out.take();
}

TagResolution resolve_sequence_tags(const Json& sequence, const Json& project_tags, const Json& routine) {
    // Only element names ("Base[3]") make array groups; the rest need no copy.
    std::vector<std::string> tag_names;
    if (project_tags.is_array())
        for (const Json& t : project_tags)
            if (const Json& n = json_member(t, "name");
                n.is_string() && n.get_ref<const std::string&>().find('[') != std::string::npos)
                tag_names.push_back(n.get<std::string>());
    const seqgen::ArrayGroups groups = seqgen::_array_groups_from_tags(tag_names);
    std::vector<std::string> names = expand(referenced_tag_names(sequence, routine), groups);
    // "Arr[Idx]" names no tag; when the array has elements they stand for it, and only a
    // reference into an array the project lacks is worth reporting.
    std::erase_if(names, [&](const std::string& name) {
        const auto ref = seqgen::_indirect_ref(name);
        const auto* indices = ref ? groups.find(ref->first) : nullptr;
        return indices && !indices->empty();
    });
    return resolve_eligible_tags(names, project_tags);
}

TaggedItemExport export_sequence(const Json& sequence, const Json& project_tags, const std::filesystem::path& path,
                                 const Json& routine) {
    return write_tagged_bundle(SEQUENCE_TEXTS, sequence, resolve_sequence_tags(sequence, project_tags, routine), path);
}

TaggedItemImport import_sequence(const std::filesystem::path& path) {
    TaggedItemImport in = read_tagged_bundle(SEQUENCE_TEXTS, path);
    // Ids of the exporting project: a kept routine link could make Generate ST or Auto Sync
    // overwrite an unrelated routine that reuses the number here.
    set_item_member(in.item, "sequence_id", nullptr);
    set_item_member(in.item, "linked_routine_id", nullptr);
    return in;
}

SequenceRename rename_sequence_tags(const Json& sequence, const Json& tags, const std::string& new_seq_name) {
    SequenceRename r{sequence, tags.is_array() ? tags : Json::array(), {}};
    const std::string old_name(py_strip(json_text(sequence, "name")));
    if (r.sequence.is_object()) r.sequence["name"] = new_seq_name;
    if (old_name.empty() || old_name == new_seq_name) return r;

    const OwnedName owned(old_name);
    seqgen::OrderedNameMap<std::string> mapping;
    auto rename = [&](const Json& value) -> Json {
        if (!value.is_string() || value.get_ref<const std::string&>().empty()) return value;
        const std::string& name = value.get_ref<const std::string&>();
        std::string renamed = owned.rename_name(name, new_seq_name);
        if (renamed != name) mapping.set(name, renamed);
        return renamed;
    };
    // A row field may also be "Arr[Index]": the index is a name of its own, renamed like raw ST.
    auto rename_field = [&](const Json& value) -> Json {
        Json renamed = rename(value);
        if (!renamed.is_string()) return renamed;
        const std::string& text = renamed.get_ref<const std::string&>();
        if (!seqgen::_indirect_ref(text)) return renamed;
        const std::size_t open = text.rfind('['), close = text.rfind(']');
        return text.substr(0, open + 1) + owned.rename_tokens(text.substr(open + 1, close - open - 1), new_seq_name) +
               text.substr(close);
    };
    auto set_if_set = [](Json& record, const char* key, auto&& fn) {
        const auto it = record.find(key);
        if (it != record.end() && is_truthy(*it)) *it = fn(*it);
    };
    walk_sequence(
        r.sequence,
        [&](Json& row) {
            if (is_raw_row(row)) row["raw_st"] = owned.rename_tokens(json_text(row, "raw_st"), new_seq_name);
            set_if_set(row, "tag1", rename_field);
            set_if_set(row, "tag2", rename_field);
        },
        [&](Json& step, const char* key) { set_if_set(step, key, rename); });
    if (Json* watch = list_in(r.sequence, "watch_tags"))
        for (Json& name : *watch) name = rename(name);

    for (Json& tag : r.tags) {
        if (!tag.is_object()) continue;
        const std::string before = json_text(tag, "name");
        if (tag.contains("name")) tag["name"] = rename(tag.at("name"));
        if (!before.empty() && json_text(tag, "plc_address") == before && tag.contains("plc_address"))
            tag["plc_address"] = json_text(tag, "name");
        set_if_set(tag, "bit_of_tag", rename);
        // A renamed member of an instance named after the sequence belongs to the renamed
        // instance; left alone, the structure sync would take it for a member of the old one.
        if (json_text(tag, "name") != before)
            for (const char* key : {"udt_instance", "udt_base_address"}) {
                const std::string value = json_text(tag, key);
                if (!value.empty()) tag[key] = owned.rename_name(value, new_seq_name);
            }
    }
    for (auto& [from, to] : mapping) r.mapping.emplace_back(from, to);
    return r;
}

}  // namespace velquor::sequence_bundle
