#pragma once
// A throw-away OpenSSH server on 127.0.0.1 (start_sshd.sh beside this file) in a folder of its
// own: its host key, a trusted client key "client_key", stub commands under stubs/ and the
// session's home panel_home/. Stopped through its pid file with the object, together with every
// program still running in its folder (a runtime its sessions started in the background).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/free_port.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velquor::test {

class SshdPeer {
public:
    SshdPeer(std::filesystem::path dir, int port) : _dir(std::move(dir)), _port(port) { start(); }
    ~SshdPeer() {
        // Stopped ones first get going again, so that they can end.
        signal_sessions(SIGCONT);
        for (const pid_t pid : programs_in_folder()) ::kill(pid, SIGKILL);
        stop();
    }
    SshdPeer(const SshdPeer&) = delete;
    SshdPeer& operator=(const SshdPeer&) = delete;

    int port() const { return _port; }
    const std::filesystem::path& dir() const { return _dir; }

    void start() {
        const std::string out = command_output(shell_word(VELQUOR_SOURCE_DIR "/tests/peers/start_sshd.sh") + " " +
                                               shell_word(_dir.string()) + " " + std::to_string(_port));
        if (out.rfind("ready ", 0) != 0) throw std::runtime_error("sshd did not start: " + read_file(_dir / "sshd.log"));
    }
    void stop() {
        const std::string pid_text = read_file(_dir / "sshd.pid");
        if (pid_text.empty()) return;
        const pid_t pid = std::stoi(pid_text);
        ::kill(pid, SIGTERM);
        // The daemon's parent is init, which may reap it late: a zombie has let go of its port.
        wait_until([&] {
            if (::kill(pid, 0) != 0) return true;
            const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
            const std::size_t paren = stat.rfind(')');
            return paren == std::string::npos || (paren + 2 < stat.size() && stat[paren + 2] == 'Z');
        });
        std::filesystem::remove(_dir / "sshd.pid");
    }
    // Restarts the server with a newly made host key.
    void restart_with_new_host_key() {
        stop();
        std::filesystem::remove(_dir / "host_ed25519_key");
        std::filesystem::remove(_dir / "host_ed25519_key.pub");
        start();
    }

    // Sends `sig` to the server's session processes (everything below the listening server), as
    // a panel that freezes (SIGSTOP), resumes (SIGCONT) or drops off (SIGKILL) does to them.
    // Returns how many were signalled.
    int signal_sessions(int sig) const {
        const std::string pid_text = read_file(_dir / "sshd.pid");
        if (pid_text.empty()) return 0;
        const pid_t listener = std::stoi(pid_text);
        std::vector<pid_t> below{listener};
        // Parents come before their children in no guaranteed order: repeat until nothing is added.
        for (bool added = true; added;) {
            added = false;
            for (const auto& [pid, parent] : processes()) {
                if (std::find(below.begin(), below.end(), parent) != below.end() &&
                    std::find(below.begin(), below.end(), pid) == below.end()) {
                    below.push_back(pid);
                    added = true;
                }
            }
        }
        int n = 0;
        for (std::size_t i = 1; i < below.size(); ++i) n += ::kill(below[i], sig) == 0 ? 1 : 0;
        return n;
    }

    // The processes whose working folder lies in the server's folder.
    std::vector<pid_t> programs_in_folder() const {
        std::vector<pid_t> out;
        const std::string root = std::filesystem::weakly_canonical(_dir).string() + "/";
        for (const auto& [pid, parent] : processes()) {
            std::error_code ec;
            const auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
            if (!ec && pid != ::getpid() && (cwd.string() + "/").rfind(root, 0) == 0) out.push_back(pid);
        }
        return out;
    }

private:
    // Every process of the machine with its parent.
    static std::vector<std::pair<pid_t, pid_t>> processes() {
        std::vector<std::pair<pid_t, pid_t>> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = read_file(e.path() / "stat");
            // "pid (name) state ppid ...": the name may hold blanks and parentheses.
            const std::size_t paren = stat.rfind(')');
            if (paren == std::string::npos || paren + 4 >= stat.size()) continue;
            out.emplace_back(std::stoi(name), std::atoi(stat.c_str() + paren + 4));
        }
        return out;
    }

    std::filesystem::path _dir;
    int _port;
};

}  // namespace velquor::test
