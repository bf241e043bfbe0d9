#pragma once
// Names the calling thread as tools see it (top -H, perf, /proc/<pid>/task/*/comm), so that CPU
// figures can be read per thread. The system keeps 15 bytes: a longer name is cut there, at a
// character boundary of its UTF-8.
#include <string>
#include <string_view>

namespace velquor {

inline constexpr std::size_t THREAD_NAME_BYTES = 15;

// The name as the system would keep it.
std::string thread_name_cut(std::string_view name);
void set_thread_name(std::string_view name);

}  // namespace velquor
