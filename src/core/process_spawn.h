#pragma once
// Child processes started from argument vectors, never through a shell: the one place that sets up
// a child's standard streams, folder, environment and inherited descriptors.
#ifndef _WIN32
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velquor {

struct ChildSetup {
    std::filesystem::path cwd;                      // empty: this process's folder
    const std::vector<std::string>* env = nullptr;  // NAME=value entries; null: this process's environment
    bool stdin_null = false;                        // standard input from /dev/null
    bool output_null = false;                       // standard output and error to /dev/null
    int output_fd = -1;                             // >= 0: standard output and error into this descriptor
    bool search_path = false;                       // the program is sought on PATH
    bool close_other_fds = false;                   // the child keeps no descriptor above 2
};

// Starts cmd (the program first); the caller waits for the child. Throws std::system_error
// ("cannot start <program>") when it cannot be started.
pid_t spawn_process(const std::vector<std::string>& cmd, const ChildSetup& setup);

// Starts cmd in a session of its own as a child of init: nothing is left to wait for and the child
// outlives this process. Returns once the program runs; throws as spawn_process does.
void spawn_detached(const std::vector<std::string>& cmd, const ChildSetup& setup);

// When the process `pid` started, in clock ticks since boot (field 22 of /proc/<pid>/stat); none
// when there is no such process. With the pid it names one process for good: a pid is reused,
// the pair is not.
std::optional<unsigned long long> process_start_ticks(pid_t pid);

}  // namespace velquor
#endif
