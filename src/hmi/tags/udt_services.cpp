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

}  // namespace velquor
