// The tag namespace of the export and the UDTs inferred from dotted tag names.
#include <cmath>
#include <stdexcept>

#include "logic/exchange/studio5000_export.h"

#include "core/py_number.h"
#include "core/tag_value.h"

namespace velquor::studio5000 {

const PyRegex& _ARRAY_ELEMENT_RE() {
    static const PyRegex re(R"(^(?P<base>.+)\[(?P<idx>\d+)\]$)");
    return re;
}

std::optional<std::string> select_export_prefix(const Json& tags) {
    if (!tags.is_array()) return std::nullopt;
    OrderedMap<std::size_t> counts;
    for (const Json& tag : tags) {
        const std::string name = json_text(tag, "name");
        if (name.empty()) continue;
        const std::size_t colon = name.find(':');
        const std::string_view ns = colon == std::string::npos ? std::string_view() : std::string_view(name).substr(0, colon);
        if (colon != std::string::npos && ns == "sim") continue;
        ++counts[ns];
    }
    if (counts.empty()) return std::nullopt;
    const auto* best = &*counts.begin();
    for (const auto& entry : counts)
        if (entry.second > best->second) best = &entry;
    return best->first;
}

std::vector<const Json*> _real_tags(const Json& tags, std::string_view prefix) {
    std::vector<const Json*> out;
    if (!tags.is_array()) return out;
    const std::string lead = std::string(prefix) + ":";
    for (const Json& tag : tags) {
        const std::string name = json_text(tag, "name");
        if (prefix.empty() ? name.find(':') == std::string::npos : name.starts_with(lead)) out.push_back(&tag);
    }
    return out;
}

std::string strip_prefix(std::string_view name, std::string_view prefix) {
    if (!prefix.empty() && name.size() > prefix.size() && name.starts_with(prefix) && name[prefix.size()] == ':')
        return std::string(name.substr(prefix.size() + 1));
    return std::string(name);
}

namespace {

// A tag's array_dim as an integer, 1 when missing or empty. A value that is no whole number is
// counted as 1 with a warning instead of failing the whole export.
std::int64_t read_array_dim(const Json& tag, const std::string& full_name, std::vector<std::string>& warnings) {
    const Json& v = json_member(tag, "array_dim");
    const auto refuse = [&] {
        warnings.push_back("Tag '" + full_name + "': array_dim '" + value_to_text(v) +
                           "' isn't a whole number -- exported as a scalar. Fix it in Velquor Studio's tag list.");
        return std::int64_t{1};
    };
    if (v.is_null()) return 1;
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return refuse();
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return refuse();
        return static_cast<std::int64_t>(d);
    }
    if (v.is_string()) {
        const std::string text = v.get<std::string>();
        if (text.empty()) return 1;
        try {
            return py_int(text);
        } catch (const std::exception&) {
            return refuse();
        }
    }
    return refuse();
}

std::string case_warning(const std::string& full_name, const std::string& first) {
    return "Tag '" + full_name + "' differs only in letter case from '" + first +
           "' (Studio 5000 names aren't case-sensitive) -- excluded from the export. Rename it in Velquor Studio's tag list.";
}

std::string size_warning(const std::string& what, std::int64_t stored, std::int64_t now) {
    return what + "': inconsistent array size (" + std::to_string(stored) + " vs " + std::to_string(now) +
           ") across tag entries -- kept " + std::to_string(std::max(stored, now)) +
           " (the larger; a smaller/scalar duplicate is almost always the stale one).";
}

// Entries by exact name, with the first spelling of each name in lower case.
template <class V>
struct CaselessMap {
    OrderedMap<V> entries;
    std::unordered_map<std::string, std::string> first_spelling;

    // The entry of exactly this name (nullptr when new), or the earlier spelling that differs
    // only in case through `clash`.
    V* find(const std::string& name, std::string& clash) {
        if (V* v = entries.find(name)) return v;
        const auto it = first_spelling.find(lower_ascii(name));
        if (it != first_spelling.end()) clash = it->second;
        return nullptr;
    }
    V& add(const std::string& name) {
        first_spelling.emplace(lower_ascii(name), name);
        return entries[name];
    }
};

}  // namespace

UdtInference infer_udts(const Json& tags, std::string_view prefix, std::vector<std::string>& warnings) {
    CaselessMap<CaselessMap<UdtMember>> groups;
    CaselessMap<FlatTag> flats;
    for (const Json* tag : _real_tags(tags, prefix)) {
        const std::string full = json_text(*tag, "name");
        const std::string stripped = strip_prefix(full, prefix);
        std::string data_type = json_text(*tag, "data_type");
        if (data_type.empty()) data_type = "BOOL";
        const std::int64_t array_dim = read_array_dim(*tag, full, warnings);
        const std::int64_t dim = array_dim > 1 ? array_dim : 0;

        std::string base = stripped;
        if (const auto m = _ARRAY_ELEMENT_RE().match(stripped)) base = m->str("base");

        const std::size_t dot = base.find('.');
        if (dot != std::string::npos) {
            const std::string group = base.substr(0, dot), member = base.substr(dot + 1);
            if (!_is_valid_studio_identifier(group) || !_is_valid_studio_identifier(member)) {
                warnings.push_back("Tag '" + full +
                                   "' has an invalid Studio 5000 identifier (UDT/member names must start with a letter "
                                   "or underscore, contain only letters/digits/underscores, and can't end with an "
                                   "underscore) -- excluded from the export. Fix or delete this tag in Velquor Studio's tag list.");
                continue;
            }
            std::string clash;
            auto* members = groups.find(group, clash);
            if (!members) {
                if (!clash.empty()) {
                    warnings.push_back(case_warning(full, clash + "." + member));
                    continue;
                }
                members = &groups.add(group);
            }
            UdtMember* existing = members->find(member, clash);
            if (!existing) {
                if (!clash.empty()) {
                    warnings.push_back(case_warning(full, group + "." + clash));
                    continue;
                }
                const Json& init = json_member(*tag, "initial_value");
                members->add(member) = UdtMember{member, data_type, dim, dim == 0 ? value_to_text(init) : ""};
            } else if (existing->dimension != dim) {
                warnings.push_back(size_warning("UDT '" + group + "." + member, existing->dimension, dim));
                if (dim > existing->dimension) *existing = UdtMember{member, data_type, dim, ""};
            }
            continue;
        }

        if (!_is_valid_studio_identifier(base)) {
            warnings.push_back("Tag '" + full +
                               "' has an invalid Studio 5000 identifier -- excluded from the export. Fix or delete "
                               "this tag in Velquor Studio's tag list.");
            continue;
        }
        std::string clash;
        FlatTag* existing = flats.find(base, clash);
        if (!existing) {
            if (!clash.empty()) {
                warnings.push_back(case_warning(full, clash));
                continue;
            }
            flats.add(base) = FlatTag{base, data_type, dim, json_text(*tag, "description")};
        } else if (existing->dimension != dim) {
            warnings.push_back(size_warning("Tag '" + base, existing->dimension, dim));
            if (dim > existing->dimension) *existing = FlatTag{base, data_type, dim, json_text(*tag, "description")};
        }
    }

    UdtInference out;
    out.udts.reserve(groups.entries.size());
    for (auto& [name, members] : groups.entries) {
        auto& list = out.udts[name];
        list.reserve(members.entries.size());
        for (auto& entry : members.entries) list.push_back(std::move(entry.second));
    }
    out.flat_tags.reserve(flats.entries.size());
    for (auto& [name, flat] : flats.entries) {
        const auto udt = groups.first_spelling.find(lower_ascii(name));
        if (udt != groups.first_spelling.end()) {
            warnings.push_back("Tag '" + name + "' collides with inferred UDT '" + udt->second +
                               "' (a scalar tag with the same name as a UDT group) -- the scalar tag was dropped from "
                               "the export.");
            continue;
        }
        out.flat_tags.push_back(std::move(flat));
    }
    return out;
}

}  // namespace velquor::studio5000
