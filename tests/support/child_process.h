#pragma once
// Starts a program with a given environment and stderr captured in a file, for end-to-end tests.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/wait.h"

extern char** environ;

namespace velquor::test {

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env, const std::filesystem::path& stderr_file,
                 const std::filesystem::path& cwd = {}) {
        std::vector<std::string> argv_s{program};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A name given in extra_env replaces the inherited one: getenv finds the first entry of
        // a name, so an inherited HOME listed before the test's own would win.
        const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
        std::vector<std::string> env_s;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const bool replaced = std::any_of(extra_env.begin(), extra_env.end(),
                                              [&](const std::string& x) { return name_of(x) == name_of(entry); });
            if (!replaced) env_s.push_back(entry);
        }
        env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> envp;
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Nothing else of the test's: a peer's listening socket held open in the child would
        // keep that device answering after the test took it away.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        if (posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() { stop(); }
    bool started() const { return _pid > 0; }
    pid_t pid() const { return _pid; }
    bool running() {
        if (_pid <= 0) return false;
        int status = 0;
        const pid_t r = waitpid(_pid, &status, WNOHANG);
        if (r == _pid) {
            _pid = -1;
            _exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return r == 0;
    }
    // How the process ended, once running() has seen it end (128 + the signal for a signal);
    // -1 before.
    int exit_status() const { return _exit_status; }
    void signal(int sig) {
        if (_pid > 0) ::kill(_pid, sig);
    }
    void stop() {
        if (_pid <= 0) return;
        ::kill(_pid, SIGTERM);
        for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            int status = 0;
            waitpid(_pid, &status, 0);
            _pid = -1;
        }
    }

private:
    pid_t _pid = -1;
    int _exit_status = -1;
};

}  // namespace velquor::test
