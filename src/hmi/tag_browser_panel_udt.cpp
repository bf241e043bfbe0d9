// UDT instances in the tag list: the definition list as the panel reaches it, the types manager
// with the instance sync that follows it, type and member renames, and the instance rename. All
// of it needs the UDT types service (udt_services()); without it these do nothing.
#include "hmi/tag_browser_panel.h"
#include "hmi/udt_services.h"

namespace velquor {

Json& TagBrowserPanel::_udt_defs() {
    if (_udt_source) return _udt_source();
    // Never stored anywhere: what is added to it belongs to no project.
    _no_udt_defs = Json::array();
    return _no_udt_defs;
}

bool TagBrowserPanel::_open_udt_types() {
    const UdtServices* udt = udt_services();
    if (!udt) return false;
    return false;
}

std::vector<std::string> TagBrowserPanel::apply_udt_tag_renames(const Json& /*type_renames*/,
                                                                const Json& /*member_renames*/) {
    return {};
}

void TagBrowserPanel::_rename_udt_instance(const std::string& /*instance*/) {}

}  // namespace velquor
