#pragma once
// Helpers of the sequence compiler tests: brief sequence items, the project tags a build asks for
// (grouped into UDT instances as a project holds them), and loading a built sequence's routine
// into the logic engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brief_expr_fixture.h"
#include "builder/brief/core.h"
#include "builder/brief/seqbuild.h"
#include "logic/codegen/sequence_codegen.h"
#include "logic/logic_test_support.h"
#include "logic/st/logic_engine.h"

namespace velquor::brief_test {

// A step table entry; time_s and timeout_s are left out when null.
inline Json step(const char* name, const char* actions = "", const char* transition = "", const Json& time_s = Json(),
                 const Json& timeout_s = Json(), const char* on_timeout = "") {
    Json s{{"name", name}, {"actions", actions}, {"transition", transition}, {"on_timeout", on_timeout}};
    if (!time_s.is_null()) s["time_s"] = time_s;
    if (!timeout_s.is_null()) s["timeout_s"] = timeout_s;
    return s;
}

inline Json sequence_item(const char* name, const Json& steps, const char* start = "") {
    return Json{{"name", name}, {"start_condition", start}, {"steps", steps}};
}

inline brief::SeqBuild build(const Json& item, std::int64_t seq_id = 1,
                             const std::optional<brief::Result>& rdy = std::nullopt) {
    return brief::build_sequence(item, seq_id, language_context(), rdy);
}

// The build's tags in a tag list (which refuses duplicates) and the UDT types of their dotted
// groups, one type per group.
struct ProjectTags {
    brief::TagList list;
    Json udts = Json::array();
};
inline ProjectTags project_tags(const brief::SeqBuild& b) {
    ProjectTags p;
    Json groups = Json::object();
    for (const auto& row : b.tags) {
        p.list.add(row.name, row.data_type, row.description, row.retentive,
                   row.initial ? Json(*row.initial) : Json());
        const auto dot = row.name.find('.');
        if (dot != std::string::npos) groups[row.name.substr(0, dot)] = row.name.substr(0, dot) + "_T";
    }
    p.udts = brief::make_udt_instances(p.list, groups);
    return p;
}

// The project's tag types: the build's tags, then every other name of the brief's context.
inline seqgen::KnownTags known_tags(const ProjectTags& tags) {
    seqgen::KnownTags known = seqgen::known_tags_from_tag_list(tags.list.tags());
    for (const auto& [key, entry] : language_context().by)
        if (!known.contains(entry.name)) known.set(entry.name, entry.type);
    return known;
}

// The load messages of the sequence's routine as Main, with its step UDTs.
inline std::vector<std::string> load_sequence(logic::LogicEngine& engine, const brief::SeqBuild& b,
                                              const ProjectTags& tags) {
    const auto gen = brief::sequence_routine(b.sequence, known_tags(tags));
    return engine.load(Json::array({logic::testing::routine("Main", gen.source, true, gen.var_bindings)}), tags.udts);
}

}  // namespace velquor::brief_test
