// SIGTERM of the runtime while its devices are still being connected: a device that takes the
// connection and never answers (an OPC UA server, a Logix controller, an EtherNet/IP adapter),
// during the run's first connect pass and during the watchdog's reconnect attempt; and while a
// read waits for a device that never answers (a Modbus RTU unit or a text device on a serial
// line, an ASI 35 detector). The runtime ends at once, and no line against the device follows
// "Ending on signal 15".
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_codec.h"
#include "session/project/project_document.h"
#include "support/child_process.h"
#include "support/main_routine.h"
#include "support/runtime_sandbox.h"
#include "support/silent_pty_line.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using velquor::Json;
using velquor::test::ChildProcess;
using velquor::test::read_file;
using velquor::test::TempDir;

namespace runtime_owner_stop {

// A listening socket on a free port of 127.0.0.1; the port is 0 when none could be had.
int listen_on_loopback(int& port) {
    // The descriptor is returned whether or not bind and listen worked, and the caller owns and
    // closes it. Callers tell failure by the port alone, which the tests assert to be above 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0 and bind lets the kernel choose a free port; getsockname then reads
    // the chosen one back into the same structure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    port = 0;
    // Once the socket listens, the kernel completes handshakes by itself, so a client's connect
    // can succeed before the device's thread has called accept.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0) {
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    return fd;
}

// Accepts every connection on 127.0.0.1 and never sends a byte.
class SilentDevice {
public:
    // The socket listens before the thread starts, so port() is final once the constructor returns
    // and can go straight into a project file.
    SilentDevice() {
        _fd = listen_on_loopback(_port);
        _thread = std::thread([this] {
            while (!_stop.load()) {
                // The 20 ms time-out lets the loop look at _stop regularly; a bare accept with no
                // client would block and the destructor's join would hang.
                pollfd p{_fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const int c = ::accept(_fd, nullptr, nullptr);
                if (c >= 0) {
                    // The connection is kept open on purpose: closing it would give the runtime an
                    // end of stream, which ends its wait, instead of silence.
                    _held.push_back(c);
                    _accepted.fetch_add(1);
                }
            }
        });
    }
    ~SilentDevice() {
        // Order matters: stop, join, then close. The thread uses _fd and _held without a lock, so
        // neither may be touched here until it has ended.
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
    // Written by the device's thread and polled by the test's, hence atomic; _held needs no such
    // care because it is read elsewhere only after the join.
    std::atomic<int> _accepted{0};
    std::vector<int> _held;
    std::thread _thread;
};

// The connection is a function of the port because the port is known only once the row's device
// listens; lambdas without captures convert to this plain pointer.
struct Row {
    const char* name;
    const char* protocol;
    Json (*connection)(int port);
    int attempt;  // the dial SIGTERM follows: 1 the first connect, 2 the watchdog's reconnect attempt
};

// Builds on a blank project and adds one enabled device with no process bytes, so connecting is
// what the row exercises. The main PLC entry carries no address, and the silent port stands in the
// device's record alone.
Json project(const Row& row, int port) {
    // The name "SilentDev" is what the tests search the error log for; change it here and the
    // check for blaming lines would pass without checking anything.
    const Json device{{"device_id", "dev"},    {"name", "SilentDev"},      {"protocol", row.protocol},
                      {"enabled", true},        {"poll_interval_ms", 200},  {"connection", row.connection(port)},
                      {"process_bytes", Json::array()}};
    Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, Json::array()));
    doc["device_io_modules"] = Json::array({device});
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    // The counter wraps so that the INT never overflows: at 30000 the next scan makes 30001, which
    // is above the limit, and N goes back to 0, well short of 32767.
    velquor::test::put_main_routine(doc, 50, "VAR N : INT; END_VAR\nN := N + 1;\nIF N > 30000 THEN N := 0; END_IF;\n",
                                    Json::object());
    return doc;
}

// The error log's lines after the runtime's own "Ending on signal 15".
std::vector<std::string> lines_after_ending(const std::string& log) {
    // The result is empty both when nothing follows the ending line and when that line is missing,
    // so callers must also check that the line is there.
    std::vector<std::string> after;
    std::istringstream in(log);
    bool ending = false;
    for (std::string line; std::getline(in, line);) {
        // Tested before the flag is set below, so the ending line itself is not among the lines
        // returned.
        if (ending) after.push_back(line);
        if (line.find("Ending on signal " + std::to_string(SIGTERM)) != std::string::npos) ending = true;
    }
    return after;
}

// Each row starts a runtime against its own silent device, waits for the dial it names, sends
// SIGTERM 300 ms later and measures the time to the exit. The error log is judged after the
// process has gone, when nothing more can be added to it.
TEST(RuntimeOwnersStop, SigtermDuringADevicesConnectOrReconnectAttemptEndsTheRuntimeAtOnceAndBlamesNoDevice) {
    // Tells a prompt end from one that waits the attempt out: with a 2 s wait and the signal 0.3 s
    // into it, about 1.7 s would remain, which is over this bound.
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
        // Declared before the runtime, so it is destroyed after it and the port keeps accepting
        // for as long as the runtime object exists.
        SilentDevice device;
        ASSERT_GT(device.port(), 0);
        const fs::path file = dir / "work" / "Silent.hmi";
        velquor::write_json_file(file, project(row, device.port()));
        ChildProcess runtime((bin / "run_runtime").string(), {file.string()}, env, dir / "stderr.txt");
        ASSERT_TRUE(runtime.started());
        // Reads both files anew at each call, so a failure message shows the logs as they stand at
        // that moment.
        const auto logs = [&] { return read_file(bin / "error.log") + read_file(dir / "stderr.txt"); };
        // Counts accepted connections: for attempt 2 the first must have been given up and a
        // second one made. It compares with >= because the count may move on between two looks.
        ASSERT_TRUE(velquor::test::wait_until([&] { return device.accepted() >= row.attempt; }, std::chrono::seconds(40)))
            << "the device was not dialed " << row.attempt << " time(s)\n" << logs();
        // Into the attempt, well before the 2 s the device would have been waited.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto signalled = std::chrono::steady_clock::now();
        runtime.signal(SIGTERM);
        // Waits far longer than the bound, so a slow end still yields a measured time instead of
        // just a time-out.
        const bool ended = velquor::test::wait_until([&] { return !runtime.running(); }, std::chrono::seconds(20));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        ASSERT_TRUE(ended) << logs();
        std::printf("[ figure ] %s: ended %.3f s after SIGTERM\n", row.name, took);
        EXPECT_LT(took, EXIT_BOUND_S) << "the runtime waited for the device's attempt\n" << logs();
        std::string blamed;
        for (const std::string& line : lines_after_ending(read_file(bin / "error.log")))
            if (line.find("SilentDev") != std::string::npos) blamed += "\n  " + line;
        EXPECT_TRUE(blamed.empty()) << "told against the device after the stop:" << blamed;
        // Without this, a log that lacks the ending line would give no lines after it, and the
        // check above would pass for nothing.
        EXPECT_NE(read_file(bin / "error.log").find("Ending on signal"), std::string::npos) << logs();
    }
}

// The far end of a device that reads what it is sent and never answers: when each chunk came.
class Heard {
public:
    void heard() {
        // The time is taken under the lock, so entries are stored in time order, which first_since
        // relies on to return the earliest match.
        std::lock_guard lock(_mutex);
        _at.push_back(std::chrono::steady_clock::now());
    }
    // The first chunk at or after `t`.
    std::optional<std::chrono::steady_clock::time_point> first_since(std::chrono::steady_clock::time_point t) const {
        std::lock_guard lock(_mutex);
        for (const auto at : _at)
            if (at >= t) return at;
        return std::nullopt;
    }

private:
    // Mutable so that the const first_since can lock it; the far end's reader adds times while the
    // test's thread searches them.
    mutable std::mutex _mutex;
    std::vector<std::chrono::steady_clock::time_point> _at;
};

// A serial line (a pty) whose device reads every request and never answers.
class SilentLine : public Heard {
public:
    // The base class is built before _line and destroyed after it, so the callback has a live
    // mutex and list for as long as the line exists.
    SilentLine() : _line([this] { heard(); }) {}
    const std::string& path() const { return _line.path(); }

private:
    velquor::test::SilentPtyLine _line;
};

// A TCP device on 127.0.0.1 that reads every request and never answers.
class SilentReader : public Heard {
public:
    SilentReader() {
        _fd = listen_on_loopback(_port);
        _thread = std::thread([this] {
            std::vector<int> held;
            while (!_stop.load()) {
                // Rebuilt on each pass: entry 0 is the listening socket, and the entries from 1 on
                // are the connections held when the pass began. One accepted during the pass is
                // read from the next pass on.
                std::vector<pollfd> fds{{_fd, POLLIN, 0}};
                for (const int c : held) fds.push_back({c, POLLIN, 0});
                if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
                if (fds[0].revents & POLLIN)
                    if (const int c = ::accept(_fd, nullptr, nullptr); c >= 0) held.push_back(c);
                // Walks the pass's own copy, so erasing from held inside the loop does not disturb
                // it.
                for (std::size_t i = 1; i < fds.size(); ++i) {
                    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    char buf[256];
                    // The bytes are dropped and only the arrival counts. A request longer than the
                    // buffer is noted more than once: 300 bytes take two reads. Zero or an error
                    // means the peer has gone, and the connection is closed and forgotten.
                    if (::read(fds[i].fd, buf, sizeof buf) > 0) {
                        heard();
                    } else {
                        ::close(fds[i].fd);
                        std::erase(held, fds[i].fd);
                    }
                }
            }
            for (const int c : held) ::close(c);
        });
    }
    ~SilentReader() {
        // The join must come before the listening socket is closed and before the base's list
        // goes, as the thread uses both; the thread closes its held connections itself.
        _stop.store(true);
        _thread.join();
        ::close(_fd);
    }
    int port() const { return _port; }

private:
    int _fd = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Both far ends exist in every row; serial says which of them the device is connected to. The
// connection function gets the line and the port and uses the one it needs.
struct ReadRow {
    const char* name;
    const char* protocol;
    bool serial;
    Json (*connection)(const std::string& line, int port);
    const char* address;
    const char* type;
    bool later;  // a read after the first one went unanswered
};

// One device tag, read by the logic, on a device polled every 100 ms.
Json read_project(const ReadRow& row, const std::string& line, int port) {
    // row.type serves as the tag's data type and as the type of the routine's input I, which keeps
    // the two in agreement across the binding.
    const Json device{{"device_id", "dev"},    {"name", "SilentDev"},     {"protocol", row.protocol},
                      {"enabled", true},        {"poll_interval_ms", 100}, {"connection", row.connection(line, port)},
                      {"process_bytes", Json::array()}};
    Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, Json::array()));
    doc["tags"] = Json::array({Json{{"name", "SilentDev.In"}, {"data_type", row.type}, {"plc_address", row.address},
                                    {"array_dim", 1}, {"description", ""}, {"device_id", "dev"}}});
    doc["device_io_modules"] = Json::array({device});
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    velquor::test::put_main_routine(doc, 50,
                                    std::string("VAR_INPUT I : ") + row.type + "; END_VAR\nVAR N : INT; END_VAR\nN := N + 1;\n"
                                    "IF N > 30000 THEN N := 0; END_IF;\n",
                                    Json{{"I", "SilentDev.In"}});
    return doc;
}

// Works as the connect test does, but the moment for SIGTERM comes from the time at which the far
// end heard a request, so the signal falls inside a read's wait.
TEST(RuntimeOwnersStop, SigtermDuringAReadOnASilentSerialLineOrDetectorEndsTheRuntimeAtOnceAndBlamesNoDevice) {
    constexpr double EXIT_BOUND_S = 1.0;
    const auto rtu = [](const std::string& line, int) { return Json{{"serial_port", line}, {"baudrate", 115200}, {"unit_id", 1}}; };
    const auto text_line = [](const std::string& line, int) {
        // The test's timing rests on these 2 s: the signal comes 0.3 s into the wait, and a later
        // read is looked for from 1.5 s after the first. Change them together.
        return Json{{"serial_port", line}, {"baudrate", 115200}, {"timeout_s", 2.0}, {"mode", "request_response"}};
    };
    const auto detector = [](const std::string&, int p) { return Json{{"host", "127.0.0.1"}, {"port", p}, {"timeout_s", 2.0}}; };
    const ReadRow rows[] = {
        {"Modbus RTU unit, first read", "modbus_rtu", true, rtu, "HR:40001", "INT", false},
        {"Modbus RTU unit, a later read", "modbus_rtu", true, rtu, "HR:40001", "INT", true},
        {"text device on a serial line, first read", "raw_serial", true, text_line, "SER:R1?", "STRING", false},
        {"ASI 35 detector, first read", "pfeiffer_asi35", false, detector, "ASI:LE", "REAL", false},
        {"ASI 35 detector, a later read", "pfeiffer_asi35", false, detector, "ASI:LE", "REAL", true},
    };
    for (const ReadRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const fs::path bin = dir / "bin";
        const std::vector<std::string> env = velquor::test::runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
        SilentLine line;
        SilentReader detector_end;
        ASSERT_FALSE(line.path().empty());
        ASSERT_GT(detector_end.port(), 0);
        // The cast gives both branches one type; the two classes share just their base, and the
        // reference binds to the chosen object without a copy.
        const Heard& device = row.serial ? static_cast<const Heard&>(line) : detector_end;
        const fs::path file = dir / "work" / "Silent.hmi";
        velquor::write_json_file(file, read_project(row, line.path(), detector_end.port()));
        // Taken before the start, so no request the runtime sends can be earlier than this.
        const auto began = std::chrono::steady_clock::now();
        ChildProcess runtime((bin / "run_runtime").string(), {file.string()}, env, dir / "stderr.txt");
        ASSERT_TRUE(runtime.started());
        const auto logs = [&] { return read_file(bin / "error.log") + read_file(dir / "stderr.txt"); };
        std::optional<std::chrono::steady_clock::time_point> asked;
        // The predicate also stores the time it finds, so after a successful wait asked holds the
        // moment the request arrived, not the moment it was noticed.
        ASSERT_TRUE(velquor::test::wait_until([&] { return (asked = device.first_since(began)).has_value(); },
                                              std::chrono::seconds(40)))
            << "the device was never asked\n" << logs();
        // The next read: after the first one's 2 s time-out.
        if (row.later) {
            // Skips further chunks of the first read. With that read at 0 s, chunks before 1.5 s
            // are ignored, the next read comes after the 2 s time-out, and asked moves to it, so
            // the signal goes out at about 2.3 s.
            const auto first = *asked + std::chrono::milliseconds(1500);
            ASSERT_TRUE(velquor::test::wait_until([&] { return (asked = device.first_since(first)).has_value(); },
                                                  std::chrono::seconds(10)))
                << "the device was asked nothing after its first read went unanswered\n" << logs();
        }
        // Into the read's wait, well before its 2 s time-out.
        std::this_thread::sleep_until(*asked + std::chrono::milliseconds(300));
        // Taken just before the signal is sent, so the measured time covers its delivery as well
        // as the runtime's whole way out.
        const auto signalled = std::chrono::steady_clock::now();
        runtime.signal(SIGTERM);
        const bool ended = velquor::test::wait_until([&] { return !runtime.running(); }, std::chrono::seconds(20));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        ASSERT_TRUE(ended) << logs();
        std::printf("[ figure ] %s: ended %.3f s after SIGTERM\n", row.name, took);
        EXPECT_LT(took, EXIT_BOUND_S) << "the runtime waited for the device's read\n" << logs();
        std::string blamed;
        // Reads error.log alone, not the standard error output, and gathers each line naming the
        // device so that a failure shows them together.
        for (const std::string& l : lines_after_ending(read_file(bin / "error.log")))
            if (l.find("SilentDev") != std::string::npos) blamed += "\n  " + l;
        EXPECT_TRUE(blamed.empty()) << "told against the device after the stop:" << blamed;
        EXPECT_NE(read_file(bin / "error.log").find("Ending on signal"), std::string::npos) << logs();
    }
}

}  // namespace runtime_owner_stop
