// SIGTERM of the runtime while its devices are still being connected: a device that takes the
// connection and never answers (an OPC UA server, a Logix controller, an EtherNet/IP adapter),
// during the run's first connect pass and during the watchdog's reconnect attempt. The runtime
// ends at once, and no line against the device follows "Ending on signal 15".
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_codec.h"
#include "session/project/project_document.h"
#include "support/child_process.h"
#include "support/main_routine.h"
#include "support/runtime_sandbox.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using velquor::Json;
using velquor::test::ChildProcess;
using velquor::test::read_file;
using velquor::test::TempDir;

namespace runtime_owner_stop {

// Accepts every connection on 127.0.0.1 and never sends a byte.
class SilentDevice {
public:
    SilentDevice() {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(_fd, 16) == 0) {
            socklen_t len = sizeof a;
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
            _port = ntohs(a.sin_port);
        }
        _thread = std::thread([this] {
            while (!_stop.load()) {
                pollfd p{_fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const int c = ::accept(_fd, nullptr, nullptr);
                if (c >= 0) {
                    _held.push_back(c);
                    _accepted.fetch_add(1);
                }
            }
        });
    }
    ~SilentDevice() {
        _stop.store(true);
        _thread.join();
        for (const int c : _held) ::close(c);
        ::close(_fd);
    }
    int port() const { return _port; }
    int accepted() const { return _accepted.load(); }

private:
    int _fd = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<int> _accepted{0};
    std::vector<int> _held;
    std::thread _thread;
};

struct Row {
    const char* name;
    const char* protocol;
    Json (*connection)(int port);
    int attempt;  // the dial SIGTERM follows: 1 the first connect, 2 the watchdog's reconnect attempt
};

Json project(const Row& row, int port) {
    const Json device{{"device_id", "dev"},    {"name", "SilentDev"},      {"protocol", row.protocol},
                      {"enabled", true},        {"poll_interval_ms", 200},  {"connection", row.connection(port)},
                      {"process_bytes", Json::array()}};
    Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, Json::array()));
    doc["device_io_modules"] = Json::array({device});
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    velquor::test::put_main_routine(doc, 50, "VAR N : INT; END_VAR\nN := N + 1;\nIF N > 30000 THEN N := 0; END_IF;\n",
                                    Json::object());
    return doc;
}

// The error log's lines after the runtime's own "Ending on signal 15".
std::vector<std::string> lines_after_ending(const std::string& log) {
    std::vector<std::string> after;
    std::istringstream in(log);
    bool ending = false;
    for (std::string line; std::getline(in, line);) {
        if (ending) after.push_back(line);
        if (line.find("Ending on signal " + std::to_string(SIGTERM)) != std::string::npos) ending = true;
    }
    return after;
}

TEST(RuntimeOwnersStop, SigtermDuringADevicesConnectOrReconnectAttemptEndsTheRuntimeAtOnceAndBlamesNoDevice) {
    constexpr double EXIT_BOUND_S = 1.0;
    const Row rows[] = {
        {"OPC UA server, first connect", "opcua",
         [](int p) { return Json{{"url", "opc.tcp://127.0.0.1:" + std::to_string(p)}}; }, 1},
        {"OPC UA server, reconnect attempt", "opcua",
         [](int p) { return Json{{"url", "opc.tcp://127.0.0.1:" + std::to_string(p)}}; }, 2},
        {"Logix controller, first connect", "ab_plc",
         [](int p) { return Json{{"host", "127.0.0.1:" + std::to_string(p)}, {"slot", 0}}; }, 1},
        {"Logix controller, reconnect attempt", "ab_plc",
         [](int p) { return Json{{"host", "127.0.0.1:" + std::to_string(p)}, {"slot", 0}}; }, 2},
        {"EtherNet/IP adapter, first connect", "ethernet_ip",
         [](int p) { return Json{{"host", "127.0.0.1:" + std::to_string(p)}, {"input_instance", 100}, {"input_size", 8}}; }, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const fs::path bin = dir / "bin";
        const std::vector<std::string> env = velquor::test::runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
        SilentDevice device;
        ASSERT_GT(device.port(), 0);
        const fs::path file = dir / "work" / "Silent.hmi";
        velquor::write_json_file(file, project(row, device.port()));
        ChildProcess runtime((bin / "run_runtime").string(), {file.string()}, env, dir / "stderr.txt");
        ASSERT_TRUE(runtime.started());
        const auto logs = [&] { return read_file(bin / "error.log") + read_file(dir / "stderr.txt"); };
        ASSERT_TRUE(velquor::test::wait_until([&] { return device.accepted() >= row.attempt; }, std::chrono::seconds(40)))
            << "the device was not dialed " << row.attempt << " time(s)\n" << logs();
        // Into the attempt, well before the 2 s the device would have been waited.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto signalled = std::chrono::steady_clock::now();
        runtime.signal(SIGTERM);
        const bool ended = velquor::test::wait_until([&] { return !runtime.running(); }, std::chrono::seconds(20));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        ASSERT_TRUE(ended) << logs();
        std::printf("[ figure ] %s: ended %.3f s after SIGTERM\n", row.name, took);
        EXPECT_LT(took, EXIT_BOUND_S) << "the runtime waited for the device's attempt\n" << logs();
        std::string blamed;
        for (const std::string& line : lines_after_ending(read_file(bin / "error.log")))
            if (line.find("SilentDev") != std::string::npos) blamed += "\n  " + line;
        EXPECT_TRUE(blamed.empty()) << "told against the device after the stop:" << blamed;
        EXPECT_NE(read_file(bin / "error.log").find("Ending on signal"), std::string::npos) << logs();
    }
}

}  // namespace runtime_owner_stop
