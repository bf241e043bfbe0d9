#include "logic/codegen/auto_output_rungs.h"

#include <cstddef>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/name_characters.h"
#include "core/py_text.h"
#include "logic/model/sequence_record.h"
#include "logic/st/st_name_rules.h"
#include "logic/st/st_parser.h"

namespace velquor::auto_output {

namespace {

using JoinItems = std::vector<std::pair<std::string, Json>>;

Json contact(std::string_view tag) { return Json{{"type", "contact"}, {"op", "XIC"}, {"tag", std::string(tag)}}; }

Json series(Json items) { return Json{{"type", "series"}, {"items", std::move(items)}}; }

void append_all(Json& chain, const Json& nodes) {
    for (const auto& node : nodes) chain.push_back(node);
}

std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

constexpr std::string_view OUTPUTS_WORD = "OUTPUTS";

// True when the text ends in OUTPUTS, any ASCII letter case.
bool ends_in_outputs(std::string_view text) {
    return text.size() >= OUTPUTS_WORD.size() &&
           ascii_iequal(text.substr(text.size() - OUTPUTS_WORD.size()), OUTPUTS_WORD);
}

// (base, member) of a "<group>OUTPUTS.<member>" name, as views into it.
std::optional<std::pair<std::string_view, std::string_view>> split_outputs_tag(std::string_view tag_name) {
    const std::size_t dot = tag_name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view base = tag_name.substr(0, dot);
    const std::string_view member = tag_name.substr(dot + 1);
    if (member.empty() || member.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    if (!ends_in_outputs(base)) return std::nullopt;
    if (base.size() > OUTPUTS_WORD.size()) {
        const char before = base[base.size() - OUTPUTS_WORD.size() - 1];
        if (before != ':' && before != '.') return std::nullopt;
    }
    return std::pair{base, member};
}

}  // namespace

// ---- Rung builder -----------------------------------------------------------------------------

Json to_json(const ExtraInterlockEntry& entry) { return Json::array({entry.position, entry.join, entry.condition}); }

Json to_json(const ExtraInterlocks& entries) {
    Json out = Json::array();
    for (const auto& e : entries) out.push_back(to_json(e));
    return out;
}

ExtraInterlockEntry extra_interlock_from_json(const Json& entry) {
    if (!entry.is_array() || entry.size() != 3) {
        const std::string what = entry.is_array() ? std::to_string(entry.size()) + " element(s)" : "no list";
        throw std::invalid_argument("An extra interlock must be (position, join, condition); got " + what + ".");
    }
    return ExtraInterlockEntry{text_or_empty(entry[0]), text_or_empty(entry[1]), entry[2]};
}

ExtraInterlocks extra_interlocks_from_json(const Json& entries) {
    ExtraInterlocks out;
    if (entries.is_null()) return out;
    if (!entries.is_array()) throw std::invalid_argument("The extra interlocks must be a list.");
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        try {
            out.push_back(extra_interlock_from_json(entries[i]));
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("Extra interlock " + std::to_string(i + 1) + ": " + e.what());
        }
    }
    return out;
}

Json _group_join_items(const JoinItems& items) {
    Json groups = Json::array();
    for (const auto& [join, node] : items) {
        // The first item opens the first group whatever its join says.
        if (groups.empty() || join == JOIN_OR) groups.push_back(Json::array());
        groups.back().push_back(node);
    }
    if (groups.size() <= 1) return groups.empty() ? Json::array() : groups[0];
    Json branches = Json::array();
    for (auto& group : groups) branches.push_back(series(std::move(group)));
    return Json::array({Json{{"type", "parallel"}, {"items", std::move(branches)}}});
}

Json build_auto_output_rung(std::string_view comm1, std::string_view comm2, std::string_view comm3,
                            std::string_view auto_mode, std::string_view man_mode, std::string_view man_cmd,
                            std::string_view output_tag, const ExtraInterlocks& extra_interlocks,
                            std::string_view comment) {
    // Each position is grouped on its own, so an OR never reaches across into another branch.
    JoinItems common_items;
    JoinItems auto_items;
    JoinItems man_items;
    for (const auto& e : extra_interlocks) {
        JoinItems& target = e.position == POSITION_AUTO ? auto_items : e.position == POSITION_MAN ? man_items : common_items;
        target.emplace_back(e.join, e.condition);
    }

    Json auto_branch = Json::array();
    if (!auto_mode.empty()) auto_branch.push_back(contact(auto_mode));
    append_all(auto_branch, _group_join_items(auto_items));

    Json man_branch = Json::array();
    if (!man_mode.empty()) man_branch.push_back(contact(man_mode));
    if (!man_cmd.empty()) man_branch.push_back(contact(man_cmd));
    append_all(man_branch, _group_join_items(man_items));

    Json chain = Json::array();
    for (const std::string_view tag : {comm1, comm2, comm3}) {
        if (!tag.empty()) chain.push_back(contact(tag));
    }
    append_all(chain, _group_join_items(common_items));
    if (!auto_branch.empty() && !man_branch.empty()) {
        chain.push_back(Json{{"type", "parallel"},
                             {"items", Json::array({series(std::move(auto_branch)), series(std::move(man_branch))})}});
    } else {
        // An OR of one branch is that branch: its items join the main chain directly.
        append_all(chain, auto_branch.empty() ? man_branch : auto_branch);
    }

    return Json{{"comment", std::string(comment)},
                {"condition", series(std::move(chain))},
                {"outputs", Json::array({Json{{"type", "coil"}, {"op", "OTE"}, {"tag", std::string(output_tag)}}})}};
}

Json build_auto_output_rung(std::string_view comm1, std::string_view comm2, std::string_view comm3,
                            std::string_view auto_mode, std::string_view man_mode, std::string_view man_cmd,
                            std::string_view output_tag, const Json& extra_interlocks, std::string_view comment) {
    return build_auto_output_rung(comm1, comm2, comm3, auto_mode, man_mode, man_cmd, output_tag,
                                  extra_interlocks_from_json(extra_interlocks), comment);
}

std::string output_rung_comment(std::string_view output_tag) { return visible_name(output_tag); }

// ---- Discovery --------------------------------------------------------------------------------

std::optional<OutputsTagMatch> OutputsTagMatcher::match(std::string_view tag_name) const {
    const auto parts = split_outputs_tag(tag_name);
    if (!parts) return std::nullopt;
    return OutputsTagMatch{std::string(parts->first), std::string(parts->second)};
}

std::optional<std::vector<std::string>> find_outputs_udt_members(const Json& logic_udt_defs) {
    if (!logic_udt_defs.is_array()) return std::nullopt;
    for (const auto& def : logic_udt_defs) {
        logic::UdtDecl decl;
        try {
            decl = logic::parse_udt(json_text(def, "source"));
        } catch (const logic::ParseError&) {
            continue;  // a type the user is still writing must not hide a later OUTPUTS type
        }
        if (py_upper(decl.name) != OUTPUTS_WORD) continue;
        std::vector<std::string> names;
        names.reserve(decl.members.size());
        for (const auto& m : decl.members) names.push_back(m.name);
        return names;
    }
    return std::nullopt;
}

std::optional<OutputsMembers> find_outputs_tag_members(const Json& tags) {
    if (!tags.is_array()) return std::nullopt;
    // Views into the tag list, which is not changed during the call: projects hold 100,000 tags,
    // and only the winning group's names are copied.
    struct Group {
        std::string_view base;
        std::vector<std::string_view> members;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string_view, std::size_t> group_of;
    // The split is at the last ".", so the whole name stands for its (base, member) pair.
    std::unordered_set<std::string_view> seen;
    for (const auto& tag : tags) {
        const Json& name = json_member(tag, "name");
        if (!name.is_string()) continue;
        const std::string_view text = name.get_ref<const std::string&>();
        const auto parts = split_outputs_tag(text);
        if (!parts || !seen.insert(text).second) continue;
        const auto [it, added] = group_of.try_emplace(parts->first, groups.size());
        if (added) groups.push_back(Group{parts->first, {}});
        groups[it->second].members.push_back(parts->second);
    }
    if (groups.empty()) return std::nullopt;
    const Group* best = &groups.front();
    for (const auto& g : groups) {
        if (g.members.size() > best->members.size()) best = &g;
    }
    OutputsMembers out{std::string(best->base), {}};
    out.members.assign(best->members.begin(), best->members.end());
    return out;
}

std::string _default_man_cmd_base(std::string_view outputs_base) {
    if (!ends_in_outputs(outputs_base)) return "MAN_CMD";
    return std::string(outputs_base.substr(0, outputs_base.size() - OUTPUTS_WORD.size())) + "MAN_CMD";
}

Json find_sequence_step_tags(const Json& sequences, const Json& logic_routines) {
    Json out = Json::object();
    const logic::RoutinesById by_id = logic::routines_by_id(logic_routines);
    if (!sequences.is_array()) return out;
    for (const auto& seq : sequences) {
        const std::string name = json_text(seq, "name");
        if (name.empty()) continue;
        const Json* routine = logic::linked_routine(by_id, seq);
        if (!routine) continue;
        const std::string var = seqgen::_sanitize_name(name) + "_Auto_Seq_Step";
        const std::string tag(py_strip(json_text(json_member(*routine, "var_bindings"), var.c_str())));
        if (!tag.empty()) out[name] = tag;
    }
    return out;
}

}  // namespace velquor::auto_output
