#pragma once
// Runs a node-opcua script of tests/peers under `node`, with node-opcua from .deps, $HOME and
// the PKI folders in a temp folder of its own, a pipe to its standard input and one from its
// standard output. The script prints "READY ..." once it serves; the destructor ends it.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/free_port.h"
#include "support/temp_dir.h"

extern char** environ;

namespace velquor::test {

inline std::filesystem::path peer_script(const std::string& name) {
    return std::filesystem::path(VELQUOR_SOURCE_DIR) / "tests" / "peers" / name;
}

class NodePeer {
public:
    // `args` follow the script; "{pki}" in one of them is replaced by the PKI folder.
    NodePeer(const std::string& script, std::vector<std::string> args) {
        const auto home = _dir / "home";
        const auto pki = _dir / "pki";
        std::filesystem::create_directories(home);
        std::vector<std::string> argv_s{"node", peer_script(script).string()};
        for (auto& a : args) argv_s.push_back(a == "{pki}" ? pki.string() : a);
        std::vector<std::string> env_s;
        for (char** e = environ; *e; ++e) {
            const std::string v(*e);
            if (v.rfind("HOME=", 0) == 0 || v.rfind("NODE_PATH=", 0) == 0) continue;
            env_s.push_back(v);
        }
        env_s.push_back("HOME=" + home.string());
        env_s.push_back("NODE_PATH=" + (std::filesystem::path(VELQUOR_SOURCE_DIR) / ".deps" / "node_modules").string());
        std::vector<char*> argv, envp;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);

        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const std::string err = (_dir / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // No socket of the test's other peers stays open in this one (support/child_process.h).
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        const int rc = posix_spawnp(&_pid, "node", &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        _to = in[1];
        _from = out[0];
        if (rc != 0) {
            _pid = -1;
            throw std::runtime_error("cannot start node");
        }
    }

    ~NodePeer() {
        if (_to >= 0) ::close(_to);
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            for (int i = 0; i < 100 && !exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!exited()) {
                ::kill(_pid, SIGKILL);
                int st = 0;
                waitpid(_pid, &st, 0);
            }
        }
        if (_from >= 0) ::close(_from);
    }
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    // The text after "READY " (lines before it are skipped); throws with the script's error
    // output when it does not come within `limit`.
    std::string wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
            if (!line) break;
            if (*line == "READY") return {};
            if (line->rfind("READY ", 0) == 0) return line->substr(6);
        }
        throw std::runtime_error("node peer " + std::string("not ready: ") + stderr_text());
    }

    void send_line(const std::string& line) {
        const std::string s = line + "\n";
        std::size_t off = 0;
        while (off < s.size()) {
            const ssize_t n = ::write(_to, s.data() + off, s.size() - off);
            if (n <= 0) throw std::runtime_error("node peer gone");
            off += static_cast<std::size_t>(n);
        }
    }

    // One line of its standard output, or nullopt when none comes in time or it ended.
    std::optional<std::string> read_line(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            const auto nl = _buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = _buffer.substr(0, nl);
                _buffer.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{_from, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(_from, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            _buffer.append(buf, static_cast<std::size_t>(n));
        }
    }

    std::string stderr_text() const { return read_file(_dir / "stderr.txt"); }

private:
    bool exited() {
        if (_pid <= 0) return true;
        int st = 0;
        if (waitpid(_pid, &st, WNOHANG) == _pid) {
            _pid = -1;
            return true;
        }
        return false;
    }

    TempDir _dir;
    pid_t _pid = -1;
    int _to = -1;
    int _from = -1;
    std::string _buffer;
};

// Starts a script that takes a port as its first argument on a free loopback port. Another
// process may take the port between asking and listening, so a start that fails with
// EADDRINUSE is tried again on a new port. `ready` gets the text after "READY ".
inline std::unique_ptr<NodePeer> start_on_free_port(const std::string& script, const std::vector<std::string>& args,
                                                    std::string& ready) {
    for (int attempt = 0;; ++attempt) {
        std::vector<std::string> all{std::to_string(free_loopback_port())};
        all.insert(all.end(), args.begin(), args.end());
        auto peer = std::make_unique<NodePeer>(script, all);
        try {
            ready = peer->wait_ready();
            return peer;
        } catch (const std::runtime_error& e) {
            if (attempt >= 4 || std::string(e.what()).find("EADDRINUSE") == std::string::npos) throw;
        }
    }
}

}  // namespace velquor::test
