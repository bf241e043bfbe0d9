#include "hmi/tags/udt_services.h"

namespace velquor {

namespace {
std::shared_ptr<const UdtServices>& installed() {
    static std::shared_ptr<const UdtServices> services;
    return services;
}
}  // namespace

const UdtServices* udt_services() { return installed().get(); }

void set_udt_services(std::shared_ptr<const UdtServices> services) { installed() = std::move(services); }

bool is_structure_member(std::string_view name, std::string_view structure) {
    if (structure.empty() || name.size() <= structure.size()) return false;
    if (name.substr(0, structure.size()) != structure) return false;
    const char next = name[structure.size()];
    return next == '.' || next == '[';
}

}  // namespace velquor
