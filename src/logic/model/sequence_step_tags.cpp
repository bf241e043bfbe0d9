// Names of the six automatic tags of a sequence step.
#include "logic/model/sequence_step_tags.h"

#include <stdexcept>

#include "core/py_text.h"
#include "logic/st/st_name_rules.h"

namespace velquor::logic {

namespace {

constexpr std::string_view PLACEHOLDER = "{seq}";

// The template's own placeholder replaced by the sequence name (braces in the name stay).
std::string tag_name(std::string_view name_template, std::string_view seq_name, std::string_view step_name) {
    std::string out(seq_name);
    out += name_template.substr(PLACEHOLDER.size());
    out += '.';
    out += step_name;
    return out;
}

}  // namespace

const std::array<std::pair<std::string_view, std::string_view>, 6>& group_suffixes() {
    static const auto table = [] {
        std::array<std::pair<std::string_view, std::string_view>, 6> t{};
        for (std::size_t i = 0; i < STEP_TAG_GROUPS.size(); ++i)
            t[i] = {STEP_TAG_GROUPS[i].name_template.substr(PLACEHOLDER.size()), STEP_TAG_GROUPS[i].data_type};
        return t;
    }();
    return table;
}

Json step_tag_entries(std::string_view seq_name, std::string_view step_name) {
    Json entries = Json::array();
    for (const auto& g : STEP_TAG_GROUPS)
        entries.push_back({{"name", tag_name(g.name_template, seq_name, step_name)}, {"data_type", g.data_type}});
    return entries;
}

std::vector<std::string> step_tag_names(std::string_view seq_name, std::string_view step_name) {
    std::vector<std::string> names;
    for (const auto& g : STEP_TAG_GROUPS) names.push_back(tag_name(g.name_template, seq_name, step_name));
    return names;
}

std::string step_min_tag(std::string_view seq_name, std::string_view step_name) {
    return tag_name(STEP_TAG_GROUPS[0].name_template, seq_name, step_name);
}
std::string step_max_tag(std::string_view seq_name, std::string_view step_name) {
    return tag_name(STEP_TAG_GROUPS[1].name_template, seq_name, step_name);
}
std::string step_time_tag(std::string_view seq_name, std::string_view step_name) {
    return tag_name(TIME_GROUP, seq_name, step_name);
}
std::string step_timeout_tag(std::string_view seq_name, std::string_view step_name) {
    return tag_name(TIMEOUT_GROUP, seq_name, step_name);
}

std::vector<std::pair<std::string, std::string>> rename_step_tag_names(std::string_view old_time_tag,
                                                                       std::string_view old_step_name,
                                                                       std::string_view new_step_name) {
    std::vector<std::pair<std::string, std::string>> renames;
    if (old_step_name.empty()) return renames;
    const std::string time_suffix = std::string(TIME_SUFFIX) + "." + std::string(old_step_name);
    if (old_time_tag.size() < time_suffix.size() ||
        old_time_tag.substr(old_time_tag.size() - time_suffix.size()) != time_suffix)
        return renames;
    const std::string_view prefix = old_time_tag.substr(0, old_time_tag.size() - time_suffix.size());
    for (const auto& [suffix, type] : group_suffixes()) {
        const std::string head = std::string(prefix) + std::string(suffix) + ".";
        renames.emplace_back(head + std::string(old_step_name), head + std::string(new_step_name));
    }
    return renames;
}

StepTagNames sequence_tag_names_for(const Json& sequence, const Json& step) {
    StepTagNames names{seqgen::field_text(sequence, "name"), seqgen::field_text(step, "name")};
    if (names.seq_name.empty()) names.seq_name = "Seq";
    const Json& number = json_member(step, "step_number");
    names.step_name = step_tag_step_name(names.step_name, number);
    if (names.step_name.empty())
        throw std::invalid_argument("a step without a name needs an integer step_number, not " + number.dump());
    return names;
}

std::string step_tag_step_name(std::string_view name, const Json& step_number) {
    if (!py_strip(name).empty()) return std::string(name);
    return step_number.is_number_integer() ? "Step" + step_number.dump() : std::string();
}

}  // namespace velquor::logic
