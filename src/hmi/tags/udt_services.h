#pragma once
// What the tag editors need of the UDT types service: the registry of parsed types, expansion of
// a type into element tags, the types manager dialog, instance sync and rename planning. The
// service installs itself with set_udt_services(); until it does, udt_services() is null and
// every editor leaves its UDT features out (the UDT entries of a data-type list, the types
// manager button, instance preview, sync and renames stay absent or disabled).
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/model/udt_editor_types.h"
#include "hmi/tags/editor_hooks.h"

class QWidget;

namespace velquor {

// What the types manager reports after it closed.
struct UdtManagerResult {
    Json renamed = Json::object();         // type name when opened -> current name
    Json member_renames = Json::object();  // current type name -> {old member -> new member}
    std::set<std::string> edited;          // current names of types whose record changed
};

class UdtServices {
public:
    virtual ~UdtServices() = default;
    // The type names that parse, sorted by code point.
    virtual std::vector<std::string> type_names(const Json& udt_defs) const = 0;
    // Throws UdtValueError.
    virtual UdtExpansion expand(const std::string& type_name, const Json& udt_defs) const = 0;
    // The element tag records of one instance and the skipped member texts. Throws UdtValueError.
    virtual std::pair<Json, std::vector<std::string>> build_instance_tags(
        const std::string& instance, const std::string& type_name, const Json& udt_defs,
        const std::string& base_address, const std::string& description, bool retentive) const = 0;
    // Runs the modal types manager over the live definition and tag lists.
    virtual UdtManagerResult open_types_manager(
        Json& udt_defs, Json& tags, QWidget* parent,
        const std::function<TagReferenceMap(const std::vector<std::string>&)>& find_references) const = 0;
    virtual std::set<std::string> types_using(const std::set<std::string>& names, const Json& udt_defs) const = 0;
    virtual std::vector<std::string> instances(const Json& tags, const std::string& type_name) const = 0;
    // {"added", "retyped", "orphaned"}; throws UdtValueError before changing anything.
    virtual Json sync_instance(Json& tags, const std::string& instance, const std::string& type_name,
                               const Json& udt_defs, bool remove_orphans) const = 0;
    // {"names", "addresses", "conflicts"}.
    virtual Json plan_member_renames(const Json& tags, const Json& member_renames, const Json& udt_defs) const = 0;
    virtual void apply_member_renames(Json& tags, const Json& plan) const = 0;
    virtual std::string instance_rename_root(const Json& tags, const std::string& instance) const = 0;
    // {"names", "instances", "addresses", "conflicts", "error"}.
    virtual Json plan_structure_rename(const Json& tags, const std::string& old_name, const std::string& new_name,
                                       bool update_addresses) const = 0;
    virtual void apply_structure_rename(Json& tags, const Json& plan) const = 0;
};

// Null until the UDT types service is installed.
const UdtServices* udt_services();
// Installs (or, with null, removes) the service; GUI thread.
void set_udt_services(std::shared_ptr<const UdtServices> services);

using logic::is_structure_member;

}  // namespace velquor
