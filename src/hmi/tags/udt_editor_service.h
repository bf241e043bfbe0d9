#pragma once
// The UDT types service the tag editors reach through udt_services(): the type layer's registry,
// expansion, instance sync and rename planning, and the types manager dialog.
#include <memory>

#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/tags/udt_services.h"

namespace velquor {

class UdtEditorService : public UdtServices {
public:
    // The boxes and nested dialogs of the types manager and its member editor go through these.
    explicit UdtEditorService(LogicPrompts prompts = LogicPrompts::standard()) : _prompts(std::move(prompts)) {}

    std::vector<std::string> type_names(const Json& udt_defs) const override;
    UdtExpansion expand(const std::string& type_name, const Json& udt_defs) const override;
    std::pair<Json, std::vector<std::string>> build_instance_tags(const std::string& instance,
                                                                  const std::string& type_name, const Json& udt_defs,
                                                                  const std::string& base_address,
                                                                  const std::string& description,
                                                                  bool retentive) const override;
    UdtManagerResult open_types_manager(
        Json& udt_defs, Json& tags, QWidget* parent,
        const std::function<TagReferenceMap(const std::vector<std::string>&)>& find_references) const override;
    std::set<std::string> types_using(const std::set<std::string>& names, const Json& udt_defs) const override;
    std::vector<std::string> instances(const Json& tags, const std::string& type_name) const override;
    Json sync_instance(Json& tags, const std::string& instance, const std::string& type_name, const Json& udt_defs,
                       bool remove_orphans) const override;
    Json plan_member_renames(const Json& tags, const Json& member_renames, const Json& udt_defs) const override;
    void apply_member_renames(Json& tags, const Json& plan) const override;
    std::string instance_rename_root(const Json& tags, const std::string& instance) const override;
    Json plan_structure_rename(const Json& tags, const std::string& old_name, const std::string& new_name,
                               bool update_addresses) const override;
    void apply_structure_rename(Json& tags, const Json& plan) const override;

private:
    LogicPrompts _prompts;
};

// Installs the service for the whole program (with the standard boxes).
void install_udt_editor_service();

}  // namespace velquor
