#include "hmi/tags/udt_services.h"

namespace velquor {

namespace {
std::shared_ptr<const UdtServices>& installed_udt_services() {
    static std::shared_ptr<const UdtServices> services;
    return services;
}
}  // namespace

const UdtServices* udt_services() { return installed_udt_services().get(); }

void set_udt_services(std::shared_ptr<const UdtServices> services) { installed_udt_services() = std::move(services); }

}  // namespace velquor
