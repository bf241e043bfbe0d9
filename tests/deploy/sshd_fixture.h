#pragma once
// A throw-away OpenSSH server on 127.0.0.1 (tests/peers/start_sshd.sh) with stub commands that
// log their calls, this PC's key in a folder of its own, and the studio's data folder (and so the
// pin file) inside the test's folder. Stopped through its pid file when the test ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "deploy/device_deploy_ssh.h"
#include "peers/sshd_peer.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velquor::test {

inline std::vector<std::string> file_lines(const std::filesystem::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class SshdTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = free_loopback_port();
        sshd = std::make_unique<SshdPeer>(dir, port);
        // This PC's default key, where libssh looks for it.
        std::filesystem::create_directories(dir / "client_ssh");
        std::filesystem::copy_file(dir / "client_key", dir / "client_ssh" / "id_ed25519");
        std::filesystem::permissions(dir / "client_ssh" / "id_ed25519", std::filesystem::perms::owner_read |
                                                                             std::filesystem::perms::owner_write);
        use_default_key(true);
    }
    void TearDown() override {
        sshd.reset();
        device_deploy::set_ssh_settings({});
    }
    void restart_with_new_host_key() { sshd->restart_with_new_host_key(); }

    // With `on`, this PC's default key is the trusted client key; without, it has none.
    void use_default_key(bool on) {
        std::filesystem::create_directories(dir / "no_keys");
        device_deploy::set_ssh_settings({on ? dir / "client_ssh" : dir / "no_keys", std::chrono::seconds(15)});
    }

    std::unique_ptr<device_deploy::SshClient> connect(const std::string& password = "") {
        return device_deploy::_connect_ssh("127.0.0.1", port, "root", password);
    }

    std::filesystem::path pin_file() const { return dir / "Velquor" / "ssh_known_hosts"; }
    std::string host_key_base64() const { return py_field(read_file(dir / "host_ed25519_key.pub"), 1); }
    std::vector<std::string> calls() const { return file_lines(dir / "calls.log"); }
    void set_status(const std::string& stub, int status) const {
        write_file(dir / "status" / stub, std::to_string(status));
    }

    static std::string py_field(const std::string& line, std::size_t i) {
        std::vector<std::string> parts;
        std::string cur;
        for (const char c : line) {
            if (c == ' ' || c == '\n') {
                if (!cur.empty()) parts.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) parts.push_back(cur);
        return i < parts.size() ? parts[i] : std::string();
    }

    TempDir tmp;
    std::filesystem::path dir = tmp.path();
    int port = 0;
    std::unique_ptr<SshdPeer> sshd;
    // The studio's data folder and so the pin file land in the test's folder; no agent of the
    // machine running the tests takes part.
    ScopedEnv local_app_data{"LOCALAPPDATA", tmp.path().c_str()};
    ScopedEnv no_agent{"SSH_AUTH_SOCK", nullptr};
};

}  // namespace velquor::test
