#include "logic/exchange/ladder_bundle.h"

#include <unordered_set>

#include "core/py_text.h"
#include "logic/codegen/ladder_codegen.h"
#include "logic/model/ladder_record.h"

namespace velquor::ladder_bundle {

namespace {

const BundleTexts LADDER_TEXTS{
    "hmi_ladder_bundle",
    "routine",
    "Could not read ladder bundle: ",
    " is not a Ladder Designer export file.",
    "This ladder bundle was created by a newer version of this app (bundle version ",
    "Ladder bundle is missing its routine data.",
    "Ladder bundle is missing its tag list.",
};

}  // namespace

std::vector<std::string> referenced_tag_names(const Json& routine) {
    const laddergen::Collected collected = laddergen::_collect(routine);
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string_view raw) {
        std::string name(py_strip(raw));
        if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
    };
    for (const std::string& name : collected.tag_names) add(name);
    // An axis member binds to a member of an AXIS_REF, not to an in-out variable, but it is a
    // real project tag all the same.
    for (const auto& [axis, members] : collected.axis_members)
        for (const auto& [member, tag] : members) add(tag);
    return names;
}

TagResolution resolve_ladder_tags(const Json& routine, const Json& project_tags) {
    return resolve_eligible_tags(referenced_tag_names(routine), project_tags);
}

TaggedItemExport export_routine(const Json& routine, const Json& project_tags, const std::filesystem::path& path) {
    return write_tagged_bundle(LADDER_TEXTS, routine, resolve_ladder_tags(routine, project_tags), path);
}

TaggedItemImport import_routine(const std::filesystem::path& path) {
    TaggedItemImport in = read_tagged_bundle(LADDER_TEXTS, path);
    // The rungs go straight onto the canvas and into the generator: a file edited by hand must
    // not reach them with a node of the wrong kind.
    const Json& rungs = json_member(in.item, "rungs");
    if (!rungs.is_null())
        if (const std::string problem = laddergen::rung_list_problem(rungs); !problem.empty())
            throw BundleError("Ladder bundle's rungs are malformed (" + problem + ").");
    // Links into the exporting project: a kept routine id could point the designer's ST sync at
    // an unrelated routine here, and a kept generator marker would let the output program
    // generator take this routine over as its own.
    set_item_member(in.item, "ladder_id", nullptr);
    set_item_member(in.item, "linked_routine_id", nullptr);
    in.item.erase("auto_output_source");
    return in;
}

}  // namespace velquor::ladder_bundle
