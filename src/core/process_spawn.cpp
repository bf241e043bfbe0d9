#ifndef _WIN32
#include "core/process_spawn.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace velquor {

namespace {

// Everything posix_spawn reads, made before any fork so the forked side allocates nothing.
class SpawnPlan {
public:
    SpawnPlan(const std::vector<std::string>& cmd, const ChildSetup& setup, bool own_session) : _args(cmd) {
        if (cmd.empty()) throw std::invalid_argument("empty command");
        for (auto& a : _args) _argv.push_back(a.data());
        _argv.push_back(nullptr);
        if (setup.env) {
            _env = *setup.env;
            for (auto& e : _env) _envp.push_back(e.data());
            _envp.push_back(nullptr);
        }
        _search = setup.search_path;
        posix_spawn_file_actions_init(&_actions);
        if (setup.stdin_null) posix_spawn_file_actions_addopen(&_actions, 0, "/dev/null", O_RDONLY, 0);
        if (setup.output_null) {
            posix_spawn_file_actions_addopen(&_actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&_actions, 2, "/dev/null", O_WRONLY, 0);
        }
        if (setup.output_fd >= 0) {
            posix_spawn_file_actions_adddup2(&_actions, setup.output_fd, 1);
            posix_spawn_file_actions_adddup2(&_actions, setup.output_fd, 2);
        }
        if (!setup.cwd.empty()) posix_spawn_file_actions_addchdir_np(&_actions, setup.cwd.c_str());
        // Descriptors opened without close-on-exec (by a library, say) would otherwise live on in
        // the child, keeping sockets and files of this process open as long as the child runs.
        if (setup.close_other_fds) posix_spawn_file_actions_addclosefrom_np(&_actions, 3);
        posix_spawnattr_init(&_attr);
        if (own_session) posix_spawnattr_setflags(&_attr, POSIX_SPAWN_SETSID);
    }
    ~SpawnPlan() {
        posix_spawn_file_actions_destroy(&_actions);
        posix_spawnattr_destroy(&_attr);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    // The posix_spawn result: 0, or the error number of the failed start.
    int run(pid_t& pid) noexcept {
        char** envp = _envp.empty() ? environ : _envp.data();
        return _search ? posix_spawnp(&pid, _argv[0], &_actions, &_attr, _argv.data(), envp)
                       : posix_spawn(&pid, _argv[0], &_actions, &_attr, _argv.data(), envp);
    }
    const std::string& program() const { return _args.front(); }

private:
    std::vector<std::string> _args, _env;
    std::vector<char*> _argv, _envp;
    bool _search = false;
    posix_spawn_file_actions_t _actions;
    posix_spawnattr_t _attr;
};

[[noreturn]] void cannot_start(int error, const std::string& program) {
    throw std::system_error(error, std::generic_category(), "cannot start " + program);
}

}  // namespace

pid_t spawn_process(const std::vector<std::string>& cmd, const ChildSetup& setup) {
    SpawnPlan plan(cmd, setup, false);
    pid_t pid = -1;
    if (const int rc = plan.run(pid); rc != 0) cannot_start(rc, plan.program());
    return pid;
}

void spawn_detached(const std::vector<std::string>& cmd, const ChildSetup& setup) {
    SpawnPlan plan(cmd, setup, true);
    // A short-lived middle process starts the program and ends at once; init adopts the program,
    // so no zombie is left here whenever it ends. The pipe carries the start's result back.
    int result_pipe[2];
    if (::pipe2(result_pipe, O_CLOEXEC) != 0) cannot_start(errno, plan.program());
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(result_pipe[0]);
        ::close(result_pipe[1]);
        cannot_start(error, plan.program());
    }
    if (middle == 0) {
        ::close(result_pipe[0]);
        pid_t pid = -1;
        const int rc = plan.run(pid);
        [[maybe_unused]] const ssize_t n = ::write(result_pipe[1], &rc, sizeof rc);
        ::_exit(0);
    }
    ::close(result_pipe[1]);
    int rc = 0;
    ssize_t got = 0;
    do got = ::read(result_pipe[0], &rc, sizeof rc);
    while (got < 0 && errno == EINTR);
    ::close(result_pipe[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof rc)) cannot_start(ECHILD, plan.program());
    if (rc != 0) cannot_start(rc, plan.program());
}

std::optional<unsigned long long> process_start_ticks(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // The stream buffer throws when the read fails, as it does for a process that ends between
    // the open and the read (ESRCH): that process is gone.
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
    // The command name in parentheses may hold blanks and parentheses itself: fields are counted
    // after its last ')', which ends field 2.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22 && fields >> field; ++n)
        if (n == 22) {
            try {
                return std::stoull(field);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    return std::nullopt;
}

}  // namespace velquor
#endif
