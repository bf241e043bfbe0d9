#pragma once
// What the start benchmarks need to run another program of the build as users start it: spawn it
// with an environment of its own, read its memory from /proc, follow a log file as it grows, and
// stop it as a service manager would.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velquor::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The folder of the build: the benchmarks live in its bench/ folder.
inline std::filesystem::path build_dir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// This process's environment with `changes` applied (an empty value removes the variable).
inline std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty()) env.push_back(name + "=" + value);
    return env;
}

// Starts `argv[0]` with `env`, its output streams into `output` (or /dev/null); -1 on failure.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& output = "/dev/null") {
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); 0 when the process is gone.
inline long status_kb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string want = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
    return 0;
}

// SIGTERM, then SIGKILL after `grace`; reaps the child either way.
inline void stop_child(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds(5000)) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto until = Clock::now() + grace;
    int status = 0;
    while (Clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

inline bool child_alive(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// The lines a log file gains from the moment the follower is made (a rotation starts it over).
class LogFollower {
public:
    explicit LogFollower(std::filesystem::path path) : _path(std::move(path)) {
        std::error_code ec;
        _offset = std::filesystem::file_size(_path, ec);
        if (ec) _offset = 0;
    }
    std::vector<std::string> new_lines() {
        std::vector<std::string> lines;
        std::error_code ec;
        const auto size = std::filesystem::file_size(_path, ec);
        if (ec) return lines;
        if (size < _offset) _offset = 0;
        std::ifstream in(_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(_offset));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto end = text.rfind('\n');
        if (end == std::string::npos) return lines;
        _offset += end + 1;
        std::size_t start = 0;
        while (start <= end) {
            const auto nl = text.find('\n', start);
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
        return lines;
    }

private:
    std::filesystem::path _path;
    std::uintmax_t _offset = 0;
};

// Min and median of a set of figures.
inline std::pair<double, double> min_median(std::vector<double> v) {
    if (v.empty()) return {0, 0};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2};
}

}  // namespace velquor::bench
