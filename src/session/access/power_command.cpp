/*
 * Spawns a program and polls it for a short while, so that an immediate failure comes back as text
 * while a longer run counts as started.
 */
#include "session/access/power_command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace velquor {

std::optional<std::string> start_power_command(const std::vector<std::string>& argv, int early_ms) {
    if (argv.empty() || argv.front().empty()) return std::string("empty command");
    std::vector<char*> args;
    // The pointers borrow the strings of `argv`, which outlive the spawn call; the list must end
    // with a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (rc != 0) return std::string(std::strerror(rc));
    // sudo refusing, or a program that is missing, ends at once: that must not pass as started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(early_ms);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
            if (WIFEXITED(status)) {
                const int code = WEXITSTATUS(status);
                // 127 is the status shells use for a command they cannot find.
                return code == 127 ? std::string("command not found")
                                   : "exited with status " + std::to_string(code);
            }
            return std::string("ended by signal ") + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        // The child's status cannot be had, for instance because SIGCHLD is ignored and the system
        // reaped it; with no failure known, it counts as started.
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace velquor
