#include "hmi/tags/udt_editor_service.h"

#include "logic/model/udt_editor_renames.h"
#include "hmi/tags/udt_editor_dialogs.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

std::vector<std::string> UdtEditorService::type_names(const Json& udt_defs) const {
    std::vector<std::string> out;
    for (const auto& [name, decl] : logic::parse_udt_registry(udt_defs)) out.push_back(name);
    return out;
}

UdtExpansion UdtEditorService::expand(const std::string& type_name, const Json& udt_defs) const {
    return logic::expand_udt_members(type_name, logic::parse_udt_registry(udt_defs));
}

std::pair<Json, std::vector<std::string>> UdtEditorService::build_instance_tags(
    const std::string& instance, const std::string& type_name, const Json& udt_defs, const std::string& base_address,
    const std::string& description, bool retentive) const {
    return logic::build_udt_instance_tags(instance, type_name, udt_defs, base_address, description, retentive);
}

UdtManagerResult UdtEditorService::open_types_manager(
    Json& udt_defs, Json& tags, QWidget* parent,
    const std::function<TagReferenceMap(const std::vector<std::string>&)>& find_references) const {
    UdtTypesManagerDialog dlg(udt_defs, tags, parent, find_references, _prompts);
    // Its edits are in the project's lists as they are made; a close or a signal while it is
    // open finds them here.
    const Json defs_before = udt_defs;
    const Json tags_before = tags;
    new InPlaceEdits(&dlg, [&] { return udt_defs != defs_before || tags != tags_before; });
    _prompts.run_modal(&dlg);
    return UdtManagerResult{dlg.renamed, dlg.member_renames, dlg.edited};
}

std::set<std::string> UdtEditorService::types_using(const std::set<std::string>& names, const Json& udt_defs) const {
    return logic::udt_types_using(names, udt_defs);
}

std::vector<std::string> UdtEditorService::instances(const Json& tags, const std::string& type_name) const {
    return logic::udt_instances(tags, type_name);
}

Json UdtEditorService::sync_instance(Json& tags, const std::string& instance, const std::string& type_name,
                                     const Json& udt_defs, bool remove_orphans) const {
    return logic::sync_udt_instance(tags, instance, type_name, udt_defs, remove_orphans).to_json();
}

Json UdtEditorService::plan_member_renames(const Json& tags, const Json& member_renames, const Json& udt_defs) const {
    return logic::plan_member_renames(tags, member_renames, udt_defs);
}

void UdtEditorService::apply_member_renames(Json& tags, const Json& plan) const {
    logic::apply_member_renames(tags, plan);
}

std::string UdtEditorService::instance_rename_root(const Json& tags, const std::string& instance) const {
    return logic::instance_rename_root(tags, instance);
}

Json UdtEditorService::plan_structure_rename(const Json& tags, const std::string& old_name, const std::string& new_name,
                                             bool update_addresses) const {
    return logic::plan_structure_rename(tags, old_name, new_name, update_addresses);
}

void UdtEditorService::apply_structure_rename(Json& tags, const Json& plan) const {
    logic::apply_structure_rename(tags, plan);
}

void install_udt_editor_service() { set_udt_services(std::make_shared<UdtEditorService>()); }

}  // namespace velquor
