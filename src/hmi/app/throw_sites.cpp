// No <cxxabi.h> here: its declaration of __cxa_throw would clash with the definition below.
#include "hmi/app/throw_sites.h"

#include "core/caught_throws.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <typeinfo>

namespace velquor {
namespace {

constexpr std::size_t RING = 8;
thread_local ThrowSite t_sites[RING];
thread_local std::size_t t_next = 0;
thread_local bool t_busy = false;

void record_throw(const void* object) noexcept {
    if (t_busy) return;  // a throw from inside backtrace() itself
    if (CaughtThrows::active()) return;
    t_busy = true;
    ThrowSite& site = t_sites[t_next++ % RING];
    site.object = object;
    site.depth = backtrace(site.frames, ThrowSite::MAX_FRAMES);
    t_busy = false;
}

}  // namespace

const ThrowSite* find_throw_site(const void* object) {
    if (!object) return nullptr;
    // Newest first: an address can be reused by a later exception.
    for (std::size_t i = 1; i <= RING; ++i) {
        const ThrowSite& s = t_sites[(t_next - i) % RING];
        if (s.object == object) return &s;
    }
    return nullptr;
}

}  // namespace velquor

// Every C++ throw of the process passes here first (this interposes the C++ runtime's own).
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
    using RealThrow = void (*)(void*, std::type_info*, void (*)(void*));
    static const RealThrow real = reinterpret_cast<RealThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    velquor::record_throw(object);
    real(object, type, destructor);
    __builtin_unreachable();
}
