// The vornel program itself, started from a folder of its own as a user starts it: it serves the
// designer page on 127.0.0.1 from the "frontend" folder beside it, keeps /api to its own page,
// and does not start without that folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <boost/asio.hpp>

#include "backend/api_client.h"
#include "core/app_paths.h"
#include "support/wait.h"

extern char** environ;

using namespace velquor;
using namespace velquor::test;
namespace fs = std::filesystem;

namespace {

// The vornel built beside this test program (build/tests/backend_tests, build/vornel).
fs::path built_vornel() { return executable_path().parent_path().parent_path() / "vornel"; }

// The program in a process group of its own, so that stopping it also stops the web view's
// helper processes it started.
class Program {
public:
    Program(const fs::path& exe, const fs::path& home) {
        std::vector<std::string> env_s;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("HOME=", 0) && v.rfind("XDG_RUNTIME_DIR=", 0) && v.rfind("QT_QPA_PLATFORM=", 0)) env_s.push_back(v);
        }
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        env_s.push_back("HOME=" + home.string());
        env_s.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
        env_s.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = exe.string();
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (home / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (home / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&_pid, program.c_str(), &actions, &attr, argv, envp.data()) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    ~Program() { stop(); }
    pid_t pid() const { return _pid; }
    // The exit status once the program has ended within `limit`, else nullopt.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        std::optional<int> out;
        wait_until([&] {
            int status = 0;
            if (_pid > 0 && ::waitpid(_pid, &status, WNOHANG) == _pid) {
                out = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                _reaped = true;
                return true;
            }
            return false;
        }, limit);
        return out;
    }
    void stop() {
        if (_pid <= 0) return;
        ::kill(-_pid, SIGTERM);
        if (!_reaped && !wait_exit(std::chrono::seconds(5))) {
            ::kill(-_pid, SIGKILL);
            int status = 0;
            ::waitpid(_pid, &status, 0);
        }
        // Helpers still in the group end with it.
        wait_until([&] { return ::kill(-_pid, 0) != 0; }, std::chrono::seconds(3));
        ::kill(-_pid, SIGKILL);
        _pid = -1;
    }

private:
    pid_t _pid = -1;
    bool _reaped = false;
};

// The TCP ports that process `pid` listens on, from /proc.
std::vector<std::uint16_t> listening_ports(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<std::uint16_t> ports;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream ss(line);
        std::string sl, local, remote, st, queues, tr, retr, uid, timeout, inode;
        ss >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode;
        // 0100007F is 127.0.0.1; state 0A is LISTEN
        if (st == "0A" && inodes.count(inode) && local.rfind("0100007F:", 0) == 0)
            ports.push_back(static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
    }
    return ports;
}

// Connections that a client holds open to 127.0.0.1:port (server side, state ESTABLISHED).
int established_to(std::uint16_t port) {
    char want[16];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    int n = 0;
    while (std::getline(tcp, line)) {
        std::istringstream ss(line);
        std::string sl, local, remote, st;
        ss >> sl >> local >> remote >> st;
        if (st == "01" && local == want) ++n;
    }
    return n;
}

void copy_program(const fs::path& to, bool with_page) {
    fs::create_directories(to);
    fs::copy_file(built_vornel(), to / "vornel");
    if (with_page) fs::copy(fs::path(VELQUOR_SOURCE_DIR) / "frontend", to / "frontend", fs::copy_options::recursive);
}

}  // namespace

TEST(VornelProgram, ServesTheDesignerOnAPortOfItsOwn) {
    ASSERT_TRUE(fs::is_regular_file(built_vornel())) << built_vornel() << " is missing: build the target vornel";
    TempDir dir;
    copy_program(dir / "app", true);
    // Another instance holds 8010: this launch must take a port of its own.
    boost::asio::io_context io;
    boost::system::error_code held_ec;
    boost::asio::ip::tcp::acceptor held(io);
    held.open(boost::asio::ip::tcp::v4());
    held.bind({boost::asio::ip::make_address("127.0.0.1"), 8010}, held_ec);
    if (!held_ec) held.listen();

    Program vornel(dir / "app" / "vornel", dir.path());
    ASSERT_GT(vornel.pid(), 0);
    // The child inherited this test's listener on 8010 as an open descriptor: its own is the other.
    std::vector<std::uint16_t> ports;
    auto own_ports = [&] {
        ports = listening_ports(vornel.pid());
        if (!held_ec) ports.erase(std::remove(ports.begin(), ports.end(), 8010), ports.end());
        return !ports.empty();
    };
    ASSERT_TRUE(wait_until(own_ports, std::chrono::seconds(20))) << read_file(dir / "stderr.txt");
    ASSERT_EQ(ports.size(), 1u);
    const std::uint16_t port = ports[0];
    if (!held_ec) {
        EXPECT_NE(port, 8010);
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // The web view opens the page (and keeps its connection for the heartbeats).
    EXPECT_TRUE(wait_until([&] { return established_to(port) > 0; }, std::chrono::seconds(20)))
        << read_file(dir / "stderr.txt");

    Reply page = http("GET", base + "/ui/");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(std::regex_search(page.body, std::regex("src=\"app\\.js\\?v=\\d+\"")));
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
    EXPECT_EQ(http("GET", base + "/ui/app.js").body, read_file(fs::path(VELQUOR_SOURCE_DIR) / "frontend" / "app.js"));
    // Only its own page holds the token: nothing else can print or write PLC tags through it.
    EXPECT_EQ(http("GET", base + "/api/printers").status, 401);
    EXPECT_EQ(http("POST", base + "/api/print", "{}", {"Content-Type: application/json"}).status, 401);
    EXPECT_EQ(http("GET", base + "/ui/", "", {"Host: attacker.example:" + std::to_string(port)}).status, 400);
    // Still running: the web view keeps it alive.
    EXPECT_FALSE(vornel.wait_exit(std::chrono::milliseconds(200)));
}

TEST(VornelProgram, DoesNotStartWithoutItsPage) {
    ASSERT_TRUE(fs::is_regular_file(built_vornel())) << built_vornel() << " is missing: build the target vornel";
    TempDir dir;
    copy_program(dir / "app", false);
    Program vornel(dir / "app" / "vornel", dir.path());
    const auto status = vornel.wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_NE(read_file(dir / "stderr.txt").find("The designer page's folder does not exist"), std::string::npos)
        << read_file(dir / "stderr.txt");
    EXPECT_TRUE(listening_ports(vornel.pid()).empty());
}
