#include "core/thread_name.h"

#include <pthread.h>

namespace velquor {

std::string thread_name_cut(std::string_view name) {
    if (name.size() <= THREAD_NAME_BYTES) return std::string(name);
    std::size_t end = THREAD_NAME_BYTES;
    // Back off continuation bytes (10xxxxxx) so that no character is left half.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return std::string(name.substr(0, end));
}

void set_thread_name(std::string_view name) {
    const std::string cut = thread_name_cut(name);
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace velquor
