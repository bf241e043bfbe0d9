// What a panel's outputs do when its runtime ends, watched at the device: the runtime program,
// headless on Qt's offscreen platform, keeps a Modbus coil on from its logic. Ended in order
// (SIGTERM, as a service stop or `kill` sends it) it runs SHUTDOWN, which drops the coil; killed,
// as a power loss or a crash ends it, it writes nothing more and the coil stays on. The documents
// tell a user to set the device's own watchdog for that second case.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/device_tags.h"
#include "core/json_codec.h"
#include "comms/driver_registry.h"
#include "peers/mc_simulator.h"
#include "peers/modbus_peer.h"
#include "peers/modbus_rtu_device.h"
#include "peers/reply_fault_proxy.h"
#include "peers/byte_buffer_server.h"
#include "peers/cip_simulator.h"
#include "peers/pty_pair.h"
#include "peers/s7_scripted_peer.h"
#include "protocols/opcua/node_peer.h"
#include "comms/drivers/ascii_tcp_test_support.h"
#include "session/project/project_document.h"
#include "support/child_process.h"
#include "support/runtime_sandbox.h"
#include "support/wait.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velquor::Json;
using velquor::test::ChildProcess;
using velquor::test::PeerProcess;
using velquor::test::PymodbusTcpPeer;
using velquor::test::read_file;
using velquor::test::TempDir;
using velquor::test::wait_until;

namespace {

// A project of the soft PLC, scanning every 50 ms, with `device` and its `tags`.
Json soft_plc_project(const Json& tags, const Json& device) {
    Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, Json::array()));
    doc["tags"] = tags;
    doc["device_io_modules"] = Json::array({device});
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    doc["logic_engine_enabled"] = true;
    doc["logic_scan_ms"] = 50;
    return doc;
}

// A project whose Main switches coil 0 of the device on every scan and whose SHUTDOWN switches it
// off, as a user writes the safe state.
Json motor_project(int port) {
    const Json device{{"device_id", "d1"},
                      {"name", "RIO"},
                      {"protocol", "modbus_tcp"},
                      {"enabled", true},
                      {"poll_interval_ms", 100},
                      {"connection", Json{{"host", "127.0.0.1"}, {"port", port}}},
                      {"process_bytes", Json::array({Json{{"name", "Motor"},
                                                          {"offset", 0},
                                                          {"length", 1},
                                                          {"data_type", "BOOL"},
                                                          {"register_kind", "Coil"},
                                                          {"direction", "Write"}}})}};
    const Json tags = velquor::generate_tags_for_module(device, Json::array()).tags;
    const std::string motor = tags.at(0)["name"].get<std::string>();
    Json doc = soft_plc_project(tags, device);
    doc["logic_routines"] = Json::array(
        {Json{{"routine_id", 1},
              {"name", "Main"},
              {"enabled", true},
              {"is_main", true},
              {"source", "VAR_OUTPUT M : BOOL; END_VAR\nM := TRUE;"},
              {"var_bindings", Json{{"M", motor}}}},
         Json{{"routine_id", 2},
              {"name", "SHUTDOWN"},
              {"enabled", true},
              {"is_main", false},
              {"system_role", "shutdown"},
              {"source", "VAR_OUTPUT M : BOOL; END_VAR\nM := FALSE;"},
              {"var_bindings", Json{{"M", motor}}}}});
    return doc;
}

struct Ending {
    const char* how;
    int signal;
    int coil_after;  // what the device holds once the runtime is gone
    double answers_late_s;  // the device answers every request this late from just before the end
    bool refuses_writes = false;  // the device refuses every write from just before the end
    bool link_down = false;       // the device is gone from just before the end
};

// Ended in order while the device answers 0.2 s late, SHUTDOWN's OFF still reaches it: the end
// waits for SHUTDOWN's writes (bounded) before it drops the links.
TEST(RuntimeOutputs, AnOrderlyEndRunsShutdownAndAKilledRuntimeLeavesTheCoilOn) {
    const Ending endings[] = {{"SIGTERM", SIGTERM, 0, 0},
                              {"SIGTERM, the device answering 0.2 s late", SIGTERM, 0, 0.2},
                              {"SIGTERM, the device refusing writes", SIGTERM, 1, 0, true},
                              {"SIGTERM, the device gone", SIGTERM, 1, 0, false, true},
                              {"SIGKILL", SIGKILL, 1, 0}};
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.how);
        TempDir dir;
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        fs::copy_file(VELQUOR_RUNTIME_EXE, bin / "run_runtime");
        for (const char* d : {"local", "home", "runtime", "work"}) fs::create_directories(dir / d);
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        PymodbusTcpPeer peer;
        const fs::path project = dir / "work" / "Line1.hmi";
        velquor::write_json_file(project, motor_project(peer.port()));

        ChildProcess runtime((bin / "run_runtime").string(), {project.string()},
                             {"QT_QPA_PLATFORM=offscreen", "LOCALAPPDATA=" + (dir / "local").string(),
                              "HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "share").string(),
                              "XDG_CONFIG_HOME=" + (dir / "config").string(),
                              "XDG_RUNTIME_DIR=" + (dir / "runtime").string()},
                             dir / "stderr.txt");
        ASSERT_TRUE(runtime.started());

        PeerProcess coil({VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/modbus_coil_client.py",
                          std::to_string(peer.port())});
        ASSERT_EQ(coil.read_line(std::chrono::seconds(20)), std::optional<std::string>("READY"));
        const auto coil_holds = [&](int value, double seconds) {
            coil.write_line("wait 0 " + std::to_string(value) + " " + std::to_string(seconds));
            const std::optional<std::string> answer = coil.read_line(std::chrono::seconds(static_cast<int>(seconds) + 10));
            return answer && answer->rfind("CO " + std::to_string(value) + " ", 0) == 0;
        };
        ASSERT_TRUE(coil_holds(1, 30)) << "the headless runtime never switched the coil on\n"
                                       << read_file(bin / "error.log") << read_file(dir / "stderr.txt");

        // A device that answers late carries out only what reaches it on a link still open: what
        // the runtime reports written must be what the device got.
        if (e.answers_late_s > 0) peer.answer_late_on_open_links(e.answers_late_s);
        if (e.refuses_writes) peer.refuse_writes(true);
        if (e.link_down) {
            coil.write_line("");
            peer.stop();
        }
        runtime.signal(e.signal);
        ASSERT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(30))) << "the runtime did not end";
        // Sampled at the device for three seconds after the end: an output the runtime left stays.
        if (!e.link_down) {
            EXPECT_TRUE(coil_holds(e.coil_after, 3)) << read_file(bin / "error.log");
            if (e.coil_after == 1) {
                EXPECT_FALSE(coil_holds(0, 3)) << "the coil dropped with no one writing it";
            }
        }
        // The log's summary says SHUTDOWN wrote the OFF only when the device took it, and else that
        // it was not written and why; an OFF the device refused is told in a line of its own too.
        const std::string log = read_file(bin / "error.log");
        if (e.signal == SIGTERM) {
            const std::size_t at = log.find("SHUTDOWN routine ran: wrote ");
            ASSERT_NE(at, std::string::npos) << log;
            const std::string summary = log.substr(at, log.find('\n', at) - at);
            const std::size_t not_written = std::min(summary.find("; not written: "), summary.find("; not confirmed: "));
            const bool taken = !e.refuses_writes && !e.link_down;
            EXPECT_EQ(not_written == std::string::npos, taken) << summary;
            if (!taken) {
                EXPECT_EQ(summary.find("=False", 0), summary.find("=False", not_written)) << "named as written: " << summary;
                EXPECT_GT(summary.size(), not_written + 20) << "no why: " << summary;
            }
            if (e.refuses_writes) {
                EXPECT_NE(log.find("was not taken by its device"), std::string::npos) << log;
            }
            if (taken) {
                EXPECT_EQ(log.find("was not taken by its device"), std::string::npos) << log;
            }
        }
        if (!e.link_down) {
            coil.write_line("");
            peer.stop();
        }
    }
}

// One write the device carried out or refused, as the peer's write log has it.
struct DeviceWrite {
    std::string kind;
    int address = 0;
    int value = 0;
    bool taken = false;
    double at = 0.0;
};

std::vector<DeviceWrite> device_writes(const fs::path& log) {
    std::vector<DeviceWrite> out;
    std::istringstream in(read_file(log));
    std::string word, result;
    DeviceWrite w;
    while (in >> word >> w.kind >> w.address >> w.value >> result >> w.at) {
        w.taken = result == "taken";
        out.push_back(w);
    }
    return out;
}

std::string tag_named(const Json& tags, const std::string& part) {
    for (const Json& t : tags)
        if (t["name"].get<std::string>().find(part) != std::string::npos) return t["name"].get<std::string>();
    throw std::runtime_error("no generated tag for " + part);
}

int lines_with(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A project whose Main drives the motor coil ON until the device's Stop coil is set, bound as
// `motor_decl` declares it, and counts a beat into a holding register at every scan, as a
// watchdog word a PLC's program expects.
Json stop_project(int port, const std::string& motor_decl, std::string& motor) {
    const auto field = [](const char* name, int offset, const char* type, const char* kind, const char* direction) {
        return Json{{"name", name},        {"offset", offset},        {"length", 1},
                    {"data_type", type},   {"register_kind", kind},   {"direction", direction}};
    };
    const Json device{{"device_id", "d1"},
                      {"name", "RIO"},
                      {"protocol", "modbus_tcp"},
                      {"enabled", true},
                      {"poll_interval_ms", 100},
                      {"connection", Json{{"host", "127.0.0.1"}, {"port", port}}},
                      {"process_bytes", Json::array({field("Motor", 0, "BOOL", "Coil", "Write"),
                                                     field("Stop", 5, "BOOL", "Coil", "Read"),
                                                     field("Beat", 0, "INT", "Holding Register", "Write")})}};
    const Json tags = velquor::generate_tags_for_module(device, Json::array()).tags;
    motor = tag_named(tags, "Motor");
    Json doc = soft_plc_project(tags, device);
    doc["logic_routines"] = Json::array(
        {Json{{"routine_id", 1},
              {"name", "Main"},
              {"enabled", true},
              {"is_main", true},
              {"source", "VAR_INPUT Stop : BOOL; END_VAR\n" + motor_decl +
                             "\nVAR_OUTPUT Beat : INT; END_VAR\nM := NOT Stop;\nBeat := (Beat + 1) MOD 1000;"},
              {"var_bindings", Json{{"M", motor}, {"Stop", tag_named(tags, "Stop")}, {"Beat", tag_named(tags, "Beat")}}}}});
    return doc;
}

// The device stops taking writes, the logic switches the motor OFF meanwhile, and the device
// takes writes again: the OFF reaches it within 0.2 s of the first write it takes (the beat's),
// however the output is bound. While it refuses, the OFF is asked again only at the retry
// spacing, and the log has one line for the refusal and one for its end.
TEST(RuntimeOutputs, ARefusedOffReachesTheDeviceSoonAfterItTakesWritesAgainHoweverTheOutputIsBound) {
    struct Binding {
        const char* how;
        const char* decl;
    };
    const Binding bindings[] = {{"VAR_OUTPUT", "VAR_OUTPUT M : BOOL; END_VAR"},
                                {"VAR_IN_OUT", "VAR_IN_OUT M : BOOL; END_VAR"}};
    constexpr double REFUSING_S = 2.5;
    for (const Binding& b : bindings) {
        SCOPED_TRACE(b.how);
        TempDir dir;
        const std::vector<std::string> env = velquor::test::runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
        const fs::path writes = dir / "writes.log";
        PymodbusTcpPeer peer(0, "", "", "", {"--write-times", writes.string()});
        const fs::path project = dir / "work" / "Line1.hmi";
        std::string motor;
        velquor::write_json_file(project, stop_project(peer.port(), b.decl, motor));
        ChildProcess runtime((dir / "bin" / "run_runtime").string(), {project.string()}, env, dir / "stderr.txt");
        ASSERT_TRUE(runtime.started());
        const auto motor_written = [&](int value, bool taken) {
            for (const DeviceWrite& w : device_writes(writes))
                if (w.kind == "co" && w.address == 0 && w.value == value && w.taken == taken) return true;
            return false;
        };
        ASSERT_TRUE(wait_until([&] { return motor_written(1, true); }, std::chrono::seconds(40)))
            << "the motor never went ON\n" << read_file(dir / "bin" / "error.log") << read_file(dir / "stderr.txt");

        peer.refuse_writes(true);
        peer.set("co", 5, 1);
        ASSERT_TRUE(wait_until([&] { return motor_written(0, false); }, std::chrono::seconds(10)))
            << "the OFF never reached the refusing device";
        std::this_thread::sleep_for(std::chrono::duration<double>(REFUSING_S));
        peer.refuse_writes(false);
        ASSERT_TRUE(wait_until([&] { return motor_written(0, true); }, std::chrono::seconds(10)))
            << "the refused OFF never reached the device once it took writes again\n"
            << read_file(dir / "bin" / "error.log");

        const std::vector<DeviceWrite> all = device_writes(writes);
        std::optional<double> refusing_from, first_taken, off_taken;
        int off_refused = 0;
        for (const DeviceWrite& w : all) {
            const bool off = w.kind == "co" && w.address == 0 && w.value == 0;
            if (off && !w.taken) {
                ++off_refused;
                if (!refusing_from) refusing_from = w.at;
            }
            if (refusing_from && w.taken && !first_taken) first_taken = w.at;
            if (off && w.taken && !off_taken) off_taken = w.at;
        }
        ASSERT_TRUE(first_taken && off_taken);
        EXPECT_LE(*off_taken - *first_taken, 0.2) << "the OFF came " << *off_taken - *first_taken
                                                  << " s after the device's first write it took again";
        // One ask, then one a retry spacing: never one at every scan.
        EXPECT_LE(off_refused, static_cast<int>(REFUSING_S / 1.0) + 3) << off_refused << " refused OFFs";
        // The runtime logs the write's answer once it hears it, a moment after the device took it.
        const std::string took_again = "Write to \"" + motor + "\" (value False) took again";
        wait_until([&] { return lines_with(read_file(dir / "bin" / "error.log"), took_again) > 0; }, std::chrono::seconds(10));
        const std::string log = read_file(dir / "bin" / "error.log");
        EXPECT_EQ(lines_with(log, "Write to \"" + motor + "\" (value False) did not take"), 1) << log;
        EXPECT_EQ(lines_with(log, took_again), 1) << log;
        runtime.signal(SIGTERM);
        ASSERT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(30)));
        peer.stop();
    }
}

}  // namespace

namespace {

// What a device was asked, in the order it came: a read, or a write of `address` (as the row
// names it) with `value`; a new connection is an event too.
struct Asked {
    enum Kind { Read, Write, Connect } kind;
    std::string address;
    int value = 0;
    int request = 0;  // a write's request, where the device tells it (0: it does not)
};

std::string shown(const std::vector<Asked>& asked, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < asked.size() && i < from + 12; ++i) {
        const Asked& a = asked[i];
        out += a.kind == Asked::Read ? "read" : a.kind == Asked::Connect ? "connect" : a.address + "=" + std::to_string(a.value);
        out += ", ";
    }
    return out;
}

// A device of `protocol` whose outputs M1, M2 (bits), K and H (words) the project binds; Main
// switches both bits on and counts K up every scan, SHUTDOWN writes the safe state.
struct LateDevice {
    virtual ~LateDevice() = default;
    virtual Json module() const = 0;
    virtual std::vector<std::pair<std::string, std::string>> addresses() const = 0;  // name, PLC address
    // Every answer `seconds` late from now on.
    virtual void answer_late(double seconds) = 0;
    virtual bool bits_on() const = 0;
    virtual std::vector<Asked> asked() const = 0;
    // Whether the last writes the device got at `first` and at `second` were both 1.
    bool last_written_on(const std::string& first, const std::string& second) const {
        bool m1 = false, m2 = false;
        for (const Asked& a : asked())
            if (a.kind == Asked::Write) {
                if (a.address == first) m1 = a.value == 1;
                if (a.address == second) m2 = a.value == 1;
            }
        return m1 && m2;
    }
    // Whether the device answers a write: one that only takes bytes has none to be late with.
    virtual bool confirms_writes() const { return true; }
    // Whether its driver sends the whole block the four outputs are in at once: SHUTDOWN's four
    // writes then go in one request, in time even 0.8 s late.
    virtual bool one_request_for_the_block() const { return false; }
    // The main connection, for a device reached as the main PLC (module() is then null).
    virtual Json main_plc() const { return Json(); }
    // Whether all four are confirmed within the 1000 ms bound when every answer is `late_s` late
    // (a driver that sends them one by one).
    virtual bool all_in_time(double late_s) const { return late_s < 0.2; }
    // How many of SHUTDOWN's four writes reach the device within the 1000 ms bound when every
    // answer is `late_s` late; 0: not judged.
    virtual std::size_t writes_within_bound(double) const { return 0; }
    // A word of the device that Main writes every scan and SHUTDOWN leaves alone.
    virtual std::string spare_address() const = 0;
    // Whether the device can refuse the next write it is sent (refuse_next_write), late as its
    // other answers: the one in flight when the run ends.
    virtual bool refuses_on_demand() const { return false; }
    virtual void refuse_next_write() {}
    std::string m1;  // M1's address as asked() spells it
    std::string p;   // the spare word's address as asked() spells it
};

struct ModbusLateDevice : LateDevice {
    ModbusLateDevice() {
        m1 = "co0";
        p = "hr40";
    }
    TempDir logs;
    PymodbusTcpPeer peer{0, "", (logs / "requests.log").string(), "", {"--write-log", (logs / "writes.log").string()}};
    Json module() const override {
        const auto field = [](const char* name, int offset, const char* type, const char* kind) {
            return Json{{"name", name},      {"offset", offset},     {"length", 1},
                        {"data_type", type}, {"register_kind", kind}, {"direction", "Write"}};
        };
        return Json{{"device_id", "d1"},
                    {"name", "RIO"},
                    {"protocol", "modbus_tcp"},
                    {"enabled", true},
                    {"poll_interval_ms", 100},
                    {"connection", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}},
                    {"process_bytes", Json::array({field("M1", 0, "BOOL", "Coil"), field("M2", 1, "BOOL", "Coil"),
                                                   field("K", 20, "INT", "Holding Register"),
                                                   field("H", 30, "INT", "Holding Register")})}};
    }
    std::vector<std::pair<std::string, std::string>> addresses() const override {
        return {{"M1", "CO:1"}, {"M2", "CO:2"}, {"K", "HR:40021"}, {"H", "HR:40031"}};
    }
    std::string spare_address() const override { return "HR:40041"; }
    void answer_late(double seconds) override { peer.delay_answers(seconds); }
    bool bits_on() const override { return last_written_on("co0", "co1"); }
    // The request log has each request's function code in order; the write log each write's
    // address and value, in the same order.
    std::vector<Asked> asked() const override {
        std::vector<Asked> out;
        std::istringstream writes(read_file(logs / "writes.log"));
        std::istringstream requests(read_file(logs / "requests.log"));
        std::string word;
        while (requests >> word) {
            if (word == "CONNECT") {
                requests >> word;
                out.push_back({Asked::Connect, "", 0});
                continue;
            }
            int fc = 0;
            std::string port, at;
            requests >> fc >> port >> at;
            if (fc == 5 || fc == 6 || fc == 15 || fc == 16) {
                std::string w, kind;
                int address = 0, value = 0;
                if (!(writes >> w >> kind >> address >> value)) break;  // logged a moment later
                out.push_back({Asked::Write, kind + std::to_string(address), value});
            } else {
                out.push_back({Asked::Read, "", 0});
            }
        }
        return out;
    }
};

struct McLateDevice : LateDevice {
    McLateDevice() {
        m1 = "Y0";
        p = "D40";
    }
    velquor::test::McSimulator plc;
    Json module() const override {
        return Json{{"device_id", "d1"},
                    {"name", "RIO"},
                    {"protocol", "mitsubishi"},
                    {"enabled", true},
                    {"poll_interval_ms", 100},
                    {"connection", Json{{"host", "127.0.0.1"}, {"port", plc.port()}}},
                    {"process_bytes", Json::array()}};
    }
    std::vector<std::pair<std::string, std::string>> addresses() const override {
        return {{"M1", "Y0"}, {"M2", "Y1"}, {"K", "D20"}, {"H", "D30"}};
    }
    std::string spare_address() const override { return "D40"; }
    void answer_late(double seconds) override { plc.answer_slowly(static_cast<int>(seconds * 1000)); }
    bool bits_on() const override {
        return plc.bit(velquor::test::McSimulator::Y, 0) && plc.bit(velquor::test::McSimulator::Y, 1);
    }
    // 3E binary frames: command at 11, subcommand at 13, head device at 15, its code at 18,
    // points at 19, the data from 21.
    std::vector<Asked> asked() const override {
        std::vector<Asked> out;
        for (const auto& r : plc.requests()) {
            if (r.size() < 21) continue;
            const int command = r[11] | (r[12] << 8);
            if (command == 0x0401) {
                out.push_back({Asked::Read, "", 0});
                continue;
            }
            const int head = r[15] | (r[16] << 8) | (r[17] << 16);
            const bool bits = (r[13] | (r[14] << 8)) == 1;
            const std::string code = r[18] == velquor::test::McSimulator::Y ? "Y" : r[18] == velquor::test::McSimulator::D ? "D" : "?";
            int value = 0;
            if (bits && r.size() > 21) value = (r[21] >> 4) & 1;
            else if (r.size() > 22) value = static_cast<std::int16_t>(r[21] | (r[22] << 8));
            out.push_back({Asked::Write, code + std::to_string(head), value});
        }
        return out;
    }
};

// An OPC UA server (node-opcua) behind a proxy that holds each reply back while it is late; the
// server keeps what it was asked in order, and the proxy counts the connections.
struct OpcUaLateDevice : LateDevice {
    OpcUaLateDevice() {
        m1 = "RowM1";
        p = "RowP";
        server = velquor::test::start_on_free_port("opcua_driver_server.js", {"{pki}"}, url);
        const std::smatch port = [&] {
            std::smatch m;
            std::regex_search(url, m, std::regex(":([0-9]+)"));
            return m;
        }();
        proxy = std::make_unique<velquor::test::ReplyFaultProxy>(
            std::stoi(port[1].str()),
            [this](int) { return velquor::test::ReplyFaultProxy::Fault{1, late_ms.load()}; },
            velquor::test::ReplyFaultProxy::ua_frame);
        through = std::regex_replace(url, std::regex(":[0-9]+"), ":" + std::to_string(proxy->port()),
                                     std::regex_constants::format_first_only);
    }
    std::string url, through;
    std::atomic<int> late_ms{0};
    std::unique_ptr<velquor::test::NodePeer> server;
    std::unique_ptr<velquor::test::ReplyFaultProxy> proxy;
    int connections_before_late = 0;
    Json module() const override {
        return Json{{"device_id", "d1"},       {"name", "RIO"},
                    {"protocol", "opcua"},     {"enabled", true},
                    {"poll_interval_ms", 100}, {"connection", Json{{"url", through}}},
                    {"process_bytes", Json::array()}};
    }
    std::vector<std::pair<std::string, std::string>> addresses() const override {
        return {{"M1", "ns=1;s=RowM1"}, {"M2", "ns=1;s=RowM2"}, {"K", "ns=1;s=RowK"}, {"H", "ns=1;s=RowH"}};
    }
    std::string spare_address() const override { return "ns=1;s=RowP"; }
    void answer_late(double seconds) override {
        connections_before_late = proxy->connections();
        late_ms.store(static_cast<int>(seconds * 1000));
    }
    bool bits_on() const override { return last_written_on("RowM1", "RowM2"); }
    std::vector<Asked> asked() const override {
        std::vector<Asked> out;
        server->send_line("ASKED");
        // The server may print lines of its own (a session closed) before its answer.
        std::optional<std::string> line;
        for (int skipped = 0; skipped < 100; ++skipped) {
            line = server->read_line(std::chrono::seconds(10));
            if (!line || line->rfind("ASKED ", 0) == 0) break;
        }
        if (!line || line->rfind("ASKED ", 0) != 0) return out;
        std::istringstream entries(line->substr(6));
        std::string entry;
        while (std::getline(entries, entry, ',')) {
            std::istringstream words(entry);
            std::string kind, name;
            int value = 0;
            words >> kind >> name >> value;
            if (kind == "R") out.push_back({Asked::Read, "", 0});
            else if (kind == "W") out.push_back({Asked::Write, name, value});
        }
        // A link opened once the answers came late: its place among the requests is not known,
        // so it is told last, where the row finds any.
        if (connections_before_late > 0 && proxy->connections() > connections_before_late)
            out.push_back({Asked::Connect, "", 0});
        return out;
    }
};

// An ASI 35 detector (tests/peers/asi35_peer.py) that acknowledges every command: the outputs are
// its "=" commands, each written with the value behind its mnemonic and read as the mnemonic alone.
struct Asi35LateDevice : LateDevice {
    Asi35LateDevice() : peer({VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/asi35_peer.py"}) {
        m1 = "MA";
        p = "PP";
        const auto line = peer.read_line(std::chrono::seconds(20));
        if (!line || line->rfind("READY ", 0) != 0) throw std::runtime_error("the ASI 35 peer did not start");
        port = std::stoi(line->substr(6));
        control("default 06");
        // The poll asks each output's mnemonic alone: answered with a value ("0" in hex).
        for (const char* polled : {"3d4d41", "3d4d42", "3d4b4b", "3d4848", "3d5050"}) control(std::string("set ") + polled + " 30 06 0");
    }
    mutable PeerProcess peer;
    mutable std::vector<std::string> lines;  // "CONN", or a command's text
    int port = 0;
    Json module() const override {
        return Json{{"device_id", "d1"},       {"name", "RIO"},
                    {"protocol", "pfeiffer_asi35"}, {"enabled", true},
                    {"poll_interval_ms", 100}, {"connection", Json{{"host", "127.0.0.1"}, {"port", port}}},
                    {"process_bytes", Json::array()}};
    }
    std::vector<std::pair<std::string, std::string>> addresses() const override {
        return {{"M1", "ASI:=MA"}, {"M2", "ASI:=MB"}, {"K", "ASI:=KK"}, {"H", "ASI:=HH"}};
    }
    std::string spare_address() const override { return "ASI:=PP"; }
    void answer_late(double seconds) override { control("late " + std::to_string(static_cast<int>(seconds * 1000))); }
    bool bits_on() const override { return last_written_on("MA", "MB"); }
    std::vector<Asked> asked() const override {
        while (auto l = peer.read_line(std::chrono::milliseconds(50))) take(*l);
        std::vector<Asked> out;
        for (const std::string& l : lines) {
            if (l == "CONN") {
                out.push_back({Asked::Connect, "", 0});
            } else if (l.size() > 3 && l[0] == '=') {
                const std::string address = l.substr(1, 2), text = l.substr(3);
                const int value = text == "True" ? 1 : text == "False" ? 0 : std::atoi(text.c_str());
                out.push_back({Asked::Write, address, value});
            } else {
                out.push_back({Asked::Read, "", 0});
            }
        }
        return out;
    }

private:
    void take(const std::string& l) const {
        if (l == "CONN") lines.push_back(l);
        if (l.rfind("CMD ", 0) != 0) return;
        std::string text;
        for (std::size_t i = 4; i + 1 < l.size(); i += 2) text += static_cast<char>(std::stoi(l.substr(i, 2), nullptr, 16));
        lines.push_back(text);
    }
    void control(const std::string& line) {
        peer.write_line(line);
        while (auto l = peer.read_line(std::chrono::seconds(5))) {
            if (*l == "OK") return;
            take(*l);
        }
        throw std::runtime_error("the ASI 35 peer did not answer");
    }
};

// An ASCII device the driver dials, which takes each command as a line: the bits as ON|OFF pairs,
// the words as a command with the value in it. It answers nothing, so it cannot answer late.
struct AsciiLateDevice : LateDevice {
    AsciiLateDevice() {
        m1 = "M1";
        p = "P";
    }
    velquor::test::ListeningDevice device;
    Json module() const override {
        return Json{{"device_id", "d1"},
                    {"name", "RIO"},
                    {"protocol", "ascii_tcp"},
                    {"enabled", true},
                    {"poll_interval_ms", 100},
                    {"connection", Json{{"host", "127.0.0.1"}, {"port", device.port()}, {"mode", "client"}, {"terminator", "CR"}, {"timeout", 2.0}}},
                    {"process_bytes", Json::array()}};
    }
    std::vector<std::pair<std::string, std::string>> addresses() const override {
        return {{"M1", "ATCP:M1ON|M1OFF"}, {"M2", "ATCP:M2ON|M2OFF"}, {"K", "ATCP:K={}"}, {"H", "ATCP:H={}"}};
    }
    std::string spare_address() const override { return "ATCP:P={}"; }
    void answer_late(double) override {}
    bool confirms_writes() const override { return false; }
    bool bits_on() const override { return last_written_on("M1", "M2"); }
    std::vector<Asked> asked() const override {
        std::vector<Asked> out;
        for (std::size_t c = 0; c < device.connections(); ++c) {
            out.push_back({Asked::Connect, "", 0});
            std::istringstream lines(device.received(c));
            std::string line;
            while (std::getline(lines, line, '\r')) {
                // "M1ON", "M1OFF", "K=5"
                if (const std::size_t eq = line.find('='); eq != std::string::npos)
                    out.push_back({Asked::Write, line.substr(0, eq), std::atoi(line.c_str() + eq + 1)});
                else if (line.ends_with("OFF")) out.push_back({Asked::Write, line.substr(0, line.size() - 3), 0});
                else if (line.ends_with("ON")) out.push_back({Asked::Write, line.substr(0, line.size() - 2), 1});
            }
        }
        return out;
    }
};

// An S7 CPU (tests/peers/s7_scripted_peer.h) as the main PLC: the main connection takes a port,
// where a Data Exchange S7 device is reached at port 102 only. M1 and M2 are bits, K and H words,
// all four items of one multi-variable write; each item is told as a write, with its request.
struct S7LateDevice : LateDevice {
    S7LateDevice() {
        m1 = "DB5.0";
        p = "DB5.6";
    }
    velquor::test::S7ScriptedPeer plc;
    Json module() const override { return Json(); }
    Json main_plc() const override {
        return Json{{"driver_type", "siemens"},
                    {"kwargs", Json{{"host", "127.0.0.1"}, {"port", plc.port()}, {"rack", 0}, {"slot", 1}}}};
    }
    std::vector<std::pair<std::string, std::string>> addresses() const override {
        return {{"M1", "DB5.0.BOOL.0"}, {"M2", "DB5.1.BOOL.0"}, {"K", "DB5.2.INT"}, {"H", "DB5.4.INT"}};
    }
    std::string spare_address() const override { return "DB5.6.INT"; }
    void answer_late(double seconds) override { plc.late_ms = static_cast<int>(seconds * 1000); }
    bool one_request_for_the_block() const override { return true; }
    bool bits_on() const override { return last_written_on("DB5.0", "DB5.1"); }
    std::vector<Asked> asked() const override {
        const auto all = plc.asked();
        std::vector<Asked> out;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const auto& a = all[i];
            if (a.kind == 'C') {
                out.push_back({Asked::Connect, "", 0});
            } else if (a.kind == 'R') {
                out.push_back({Asked::Read, "", 0});
            } else {
                const int value = a.data.size() == 1   ? a.data[0] & 1
                                  : a.data.size() == 2 ? static_cast<std::int16_t>(a.data[0] << 8 | a.data[1])
                                                       : -1;
                out.push_back({Asked::Write, "DB" + std::to_string(a.db) + "." + std::to_string(a.start), value, a.request});
            }
        }
        return out;
    }
};

// An EtherNet/IP adapter (the CIP simulator) whose Output assembly 150 holds the four outputs:
// M1 and M2 bits 0 and 1 of byte 0, K an INT at byte 2, H one at byte 4. Each Set of the
// assembly is told as a write of every field it changed, in the fields' order; a Set that changed
// none (a refresh) as a write of the whole assembly.
struct EthernetIpLateDevice : LateDevice {
    EthernetIpLateDevice() {
        m1 = "M1";
        p = "P";
        adapter.set_assembly(100, velquor::test::Bytes(8, 0));
        adapter.set_assembly(150, velquor::test::Bytes(8, 0));
    }
    velquor::test::CipSimulator adapter;
    Json module() const override {
        const auto field = [](const char* name, int offset, const char* type) {
            return Json{{"name", name}, {"offset", offset}, {"length", 1}, {"data_type", type}, {"direction", "Write"}};
        };
        return Json{{"device_id", "d1"},
                    {"name", "RIO"},
                    {"protocol", "ethernet_ip"},
                    {"enabled", true},
                    {"poll_interval_ms", 100},
                    {"connection", Json{{"host", "127.0.0.1:" + std::to_string(adapter.port())},
                                        {"input_instance", 100},
                                        {"input_size", 8},
                                        {"output_instance", 150},
                                        {"output_size", 8}}},
                    {"process_bytes", Json::array({field("M1", 0, "BOOL"), field("K", 2, "INT"), field("H", 4, "INT")})}};
    }
    std::vector<std::pair<std::string, std::string>> addresses() const override {
        return {{"M1", "EI:OUT:0:1:BOOL:0"}, {"M2", "EI:OUT:0:1:BOOL:1"}, {"K", "EI:OUT:2:2:INT"}, {"H", "EI:OUT:4:2:INT"}};
    }
    std::string spare_address() const override { return "EI:OUT:6:2:INT"; }
    bool refuses_on_demand() const override { return true; }
    void refuse_next_write() override { adapter.refuse_next_sets = 1; }
    void answer_late(double seconds) override { adapter.answer_slowly(static_cast<int>(seconds * 1000)); }
    bool one_request_for_the_block() const override { return true; }
    bool bits_on() const override {
        const velquor::test::Bytes out = adapter.assembly(150);
        return out.size() == 8 && (out[0] & 3) == 3;
    }
    static std::vector<int> fields(const velquor::test::Bytes& a) {
        return {a[0] & 1, (a[0] >> 1) & 1, static_cast<std::int16_t>(a[2] | a[3] << 8), static_cast<std::int16_t>(a[4] | a[5] << 8),
                static_cast<std::int16_t>(a[6] | a[7] << 8)};
    }
    // Encapsulation frames in order: RegisterSession opens a link; SendUnitData carries the
    // connected request (sequence count, service, path, data).
    std::vector<Asked> asked() const override {
        static const char* const names[] = {"M1", "M2", "K", "H", "P"};
        std::vector<Asked> out;
        std::vector<int> held = fields(velquor::test::Bytes(8, 0));
        for (const velquor::test::Bytes& r : adapter.requests()) {
            if (r.size() < 24) continue;
            const int command = r[0] | (r[1] << 8);
            if (command == 0x65) out.push_back({Asked::Connect, "", 0});
            if (command != 0x70) continue;
            std::size_t pos = 24 + 6;
            const int items = r[pos] | (r[pos + 1] << 8);
            pos += 2;
            for (int i = 0; i < items && pos + 4 <= r.size(); ++i) {
                const int type = r[pos] | (r[pos + 1] << 8);
                const std::size_t len = static_cast<std::size_t>(r[pos + 2] | (r[pos + 3] << 8));
                pos += 4;
                if (type == 0xB1 && len >= 4 && pos + len <= r.size()) {
                    const std::uint8_t service = r[pos + 2];
                    const std::size_t data_at = pos + 4 + 2 * static_cast<std::size_t>(r[pos + 3]);
                    if (service != 0x10) {
                        out.push_back({Asked::Read, "", 0});
                    } else if (pos + len >= data_at + 8) {
                        const std::vector<int> now = fields(velquor::test::Bytes(r.begin() + static_cast<long>(data_at),
                                                                                 r.begin() + static_cast<long>(data_at + 8)));
                        bool changed = false;
                        for (std::size_t f = 0; f < now.size(); ++f)
                            if (now[f] != held[f]) {
                                out.push_back({Asked::Write, names[f], now[f]});
                                changed = true;
                            }
                        if (!changed) out.push_back({Asked::Write, "assembly", 0});
                        held = now;
                    }
                }
                pos += len;
            }
        }
        return out;
    }
};

// A Logix controller (the CIP simulator) whose controller tags M1, M2 (BOOL), K and H (INT) are
// the outputs: each Write Tag is a write, any other routed request a read; a link opened once
// the answers came late is told last, as its place among the requests is not kept.
struct LogixLateDevice : LateDevice {
    LogixLateDevice() {
        m1 = "M1";
        p = "P";
        plc.set_bool("M1", false);
        plc.set_bool("M2", false);
        plc.set_int("K", 0);
        plc.set_int("H", 0);
        plc.set_int("P", 0);
    }
    velquor::test::CipSimulator plc;
    int connections_before_late = 0;
    Json module() const override {
        return Json{{"device_id", "d1"},
                    {"name", "RIO"},
                    {"protocol", "ab_plc"},
                    {"enabled", true},
                    {"poll_interval_ms", 100},
                    {"connection", Json{{"host", "127.0.0.1:" + std::to_string(plc.port())}, {"slot", 0}}},
                    {"process_bytes", Json::array()}};
    }
    std::vector<std::pair<std::string, std::string>> addresses() const override {
        return {{"M1", "M1"}, {"M2", "M2"}, {"K", "K"}, {"H", "H"}};
    }
    std::string spare_address() const override { return "P"; }
    void answer_late(double seconds) override {
        connections_before_late = plc.connections_accepted();
        plc.answer_slowly(static_cast<int>(seconds * 1000));
    }
    bool bits_on() const override {
        const auto m1 = plc.tag("M1"), m2 = plc.tag("M2");
        return m1 && m2 && !m1->data.empty() && !m2->data.empty() && m1->data[0] != 0 && m2->data[0] != 0;
    }
    std::vector<Asked> asked() const override {
        std::vector<Asked> out;
        for (const auto& r : plc.routed()) {
            if (r.service != 0x4D) {
                out.push_back({Asked::Read, "", 0});
                continue;
            }
            // One symbolic segment: 0x91, its length, the name; then type, count and the value.
            std::string name;
            if (r.path.size() >= 2 && r.path[0] == 0x91 && r.path.size() >= 2u + r.path[1])
                name.assign(r.path.begin() + 2, r.path.begin() + 2 + r.path[1]);
            int value = 0;
            if (r.data.size() >= 5) {
                const int type = r.data[0] | (r.data[1] << 8);
                value = type == velquor::test::CipSimulator::BOOL
                            ? (r.data[4] != 0 ? 1 : 0)
                            : static_cast<std::int16_t>(r.data[4] | (r.data.size() > 5 ? r.data[5] << 8 : 0));
            }
            out.push_back({Asked::Write, name, value});
        }
        if (connections_before_late > 0 && plc.connections_accepted() > connections_before_late)
            out.push_back({Asked::Connect, "", 0});
        return out;
    }
};

// With `spare`, Main also counts the device's spare word up every scan, which SHUTDOWN does not bind.
// A byte-buffer device (tests/peers/byte_buffer_server.h) the raw TCP driver reads in spans and
// writes field by field, each write acknowledged: M1 and M2 a byte each, K, H and P 16-bit words.
struct RawTcpLateDevice : LateDevice {
    RawTcpLateDevice() {
        m1 = "PB:0";
        p = "PB:6";
    }
    velquor::test::ByteBufferServer buffer;
    Json module() const override {
        return Json{{"device_id", "d1"},       {"name", "RIO"},
                    {"protocol", "raw_tcp"},   {"enabled", true},
                    {"poll_interval_ms", 100}, {"connection", Json{{"host", "127.0.0.1"}, {"port", buffer.port()}}},
                    {"process_bytes", Json::array()}};
    }
    std::vector<std::pair<std::string, std::string>> addresses() const override {
        return {{"M1", "PB:0:1:BOOL"}, {"M2", "PB:1:1:BOOL"}, {"K", "PB:2:2:INT"}, {"H", "PB:4:2:INT"}};
    }
    std::string spare_address() const override { return "PB:6:2:INT"; }
    void answer_late(double seconds) override { buffer.answer_slowly(static_cast<int>(seconds * 1000)); }
    bool bits_on() const override {
        const velquor::test::Bytes b = buffer.bytes(0, 2);
        return b[0] != 0 && b[1] != 0;
    }
    // "R" offset length, or "W" offset length and the bytes (16-bit big-endian fields).
    std::vector<Asked> asked() const override {
        std::vector<Asked> out;
        for (const velquor::test::Bytes& r : buffer.requests()) {
            if (r.size() < 5) continue;
            const int offset = r[1] << 8 | r[2];
            const std::size_t n = static_cast<std::size_t>(r[3] << 8 | r[4]);
            if (r[0] != 'W') {
                out.push_back({Asked::Read, "", 0});
                continue;
            }
            int value = -1;
            if (n == 1 && r.size() >= 6) value = r[5] != 0 ? 1 : 0;
            else if (n == 2 && r.size() >= 7) value = static_cast<std::int16_t>(r[5] << 8 | r[6]);
            out.push_back({Asked::Write, "PB:" + std::to_string(offset), value});
        }
        return out;
    }
};

// A text instrument on a serial line (a socat pty pair) the raw serial driver asks one command at
// a time: the outputs are commands with the value behind their mnemonic ("MATrue", "HH1234"), each
// answered "OK", and the poll asks each output's command as it is written ("MA{}"), answered "0".
// It takes each command as it arrives and answers in order, every answer late as set.
struct RawSerialLateDevice : LateDevice {
    RawSerialLateDevice() : pty(line_dir.path()) {
        m1 = "MA";
        p = "PP";
        serving = std::thread([this] { serve(); });
    }
    ~RawSerialLateDevice() override {
        run = false;
        serving.join();
    }
    TempDir line_dir;
    velquor::test::PtyPair pty;
    std::atomic<bool> run{true};
    std::atomic<int> late_ms{0};
    mutable std::mutex mutex;
    std::vector<std::string> commands;  // as received, without the terminator
    std::thread serving;
    Json module() const override {
        return Json{{"device_id", "d1"},       {"name", "RIO"},
                    {"protocol", "raw_serial"}, {"enabled", true},
                    {"poll_interval_ms", 100}, {"connection", Json{{"serial_port", pty.port()}, {"timeout_s", 1.0}}},
                    {"process_bytes", Json::array()}};
    }
    std::vector<std::pair<std::string, std::string>> addresses() const override {
        return {{"M1", "SER:MA{}"}, {"M2", "SER:MB{}"}, {"K", "SER:KK{}"}, {"H", "SER:HH{}"}};
    }
    std::string spare_address() const override { return "SER:PP{}"; }
    void answer_late(double seconds) override { late_ms = static_cast<int>(seconds * 1000); }
    // An answer is whole once the line has been quiet about as long again as it took: each write
    // takes some three times the delay, and four of them behind the poll command in flight do not
    // fit the bound at 0.1 s. The first (at 0.1 s two) still does.
    bool all_in_time(double) const override { return false; }
    std::size_t writes_within_bound(double late_s) const override { return late_s < 0.2 ? 2 : 1; }
    bool bits_on() const override { return last_written_on("MA", "MB"); }
    std::vector<Asked> asked() const override {
        std::lock_guard lock(mutex);
        std::vector<Asked> out;
        for (const std::string& c : commands) {
            if (c.size() < 3 || c.find("{}") != std::string::npos) {
                out.push_back({Asked::Read, "", 0});
                continue;
            }
            const std::string text = c.substr(2);
            const int value = text == "True" ? 1 : text == "False" ? 0 : std::atoi(text.c_str());
            out.push_back({Asked::Write, c.substr(0, 2), value});
        }
        return out;
    }

private:
    void serve() {
        std::string pending;
        while (run) {
            pending += pty.receive_until("\r", std::chrono::milliseconds(20));
            if (pending.empty() || pending.back() != '\r') continue;
            std::string command = std::exchange(pending, std::string());
            command.pop_back();
            {
                std::lock_guard lock(mutex);
                commands.push_back(command);
            }
            if (const int late = late_ms.load(); late > 0) std::this_thread::sleep_for(std::chrono::milliseconds(late));
            try {
                pty.send(command.find("{}") != std::string::npos ? "0\r" : "OK\r");
            } catch (const std::exception&) {
                // The line closed with the runtime: nobody to answer.
            }
        }
    }
};

// A Modbus RTU unit on a serial line (tests/peers/modbus_rtu_device.h) whose holding registers 0
// to 4 are the outputs, M1 and M2 as words of 0 or 1; every request logged as the unit received it.
struct ModbusRtuLateDevice : LateDevice {
    ModbusRtuLateDevice() : unit(line_dir.path()) {
        m1 = "hr0";
        p = "hr4";
    }
    TempDir line_dir;
    velquor::test::ModbusRtuDevice unit;
    Json module() const override {
        return Json{{"device_id", "d1"},
                    {"name", "RIO"},
                    {"protocol", "modbus_rtu"},
                    {"enabled", true},
                    {"poll_interval_ms", 100},
                    {"connection", Json{{"serial_port", unit.port()}, {"unit_id", 1}, {"baudrate", 115200}}},
                    {"process_bytes", Json::array()}};
    }
    std::vector<std::pair<std::string, std::string>> addresses() const override {
        return {{"M1", "HR:40001"}, {"M2", "HR:40002"}, {"K", "HR:40003"}, {"H", "HR:40004"}};
    }
    std::string spare_address() const override { return "HR:40005"; }
    void answer_late(double seconds) override { unit.slow_ms = static_cast<int>(seconds * 1000); }
    // One request at a time on the line: behind the read in flight, the first goes within the bound.
    std::size_t writes_within_bound(double late_s) const override { return late_s < 0.2 ? 4 : 1; }
    bool bits_on() const override { return last_written_on("hr0", "hr1"); }
    // Function 6 a write of one register (address, value), any other a read.
    std::vector<Asked> asked() const override {
        std::vector<Asked> out;
        for (const std::string& r : unit.request_log()) {
            const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(r[i]); };
            if (byte(1) != 0x06) {
                out.push_back({Asked::Read, "", 0});
                continue;
            }
            out.push_back({Asked::Write, "hr" + std::to_string(byte(2) << 8 | byte(3)),
                           static_cast<std::int16_t>(byte(4) << 8 | byte(5))});
        }
        return out;
    }
};

Json late_device_project(const LateDevice& device, bool spare = false) {
    const Json module = device.module();
    Json tags = Json::array();
    Json bindings = Json::object();
    std::vector<std::pair<std::string, std::string>> addresses = device.addresses();
    if (spare) addresses.emplace_back("P", device.spare_address());
    for (const auto& [name, address] : addresses) {
        tags.push_back(Json{{"name", "RIO." + name},
                            {"data_type", name[0] == 'M' ? "BOOL" : "INT"},
                            {"plc_address", address},
                            {"array_dim", 1},
                            {"description", ""},
                            {"device_id", "d1"}});
        if (module.is_null()) tags.back().erase("device_id");
        bindings[name] = "RIO." + name;
    }
    Json doc = soft_plc_project(tags, module);
    if (module.is_null()) {
        doc["device_io_modules"] = Json::array();
        doc["plc_connection"] = device.main_plc();
    }
    const std::string decl = "VAR_OUTPUT M1 : BOOL; M2 : BOOL; K : INT; H : INT; END_VAR\n";
    Json shutdown_bindings = bindings;
    shutdown_bindings.erase("P");
    doc["logic_routines"] = Json::array(
        {Json{{"routine_id", 1}, {"name", "Main"}, {"enabled", true}, {"is_main", true},
              {"source", spare ? "VAR_OUTPUT M1 : BOOL; M2 : BOOL; K : INT; H : INT; P : INT; END_VAR\n"
                                 "M1 := TRUE; M2 := TRUE; K := K + 1; P := P + 1;"
                               : decl + "M1 := TRUE; M2 := TRUE; K := K + 1;"},
              {"var_bindings", bindings}},
         Json{{"routine_id", 2}, {"name", "SHUTDOWN"}, {"enabled", true}, {"is_main", false}, {"system_role", "shutdown"},
              {"source", decl + "M1 := FALSE; M2 := FALSE; K := 0; H := 1234;"}, {"var_bindings", shutdown_bindings}}});
    return doc;
}

// Every driver with a device here that takes SHUTDOWN's writes, by the name the registry lists.
std::map<std::string, std::function<std::unique_ptr<LateDevice>()>> late_devices();

// SHUTDOWN's writes, a row for each driver that talks to a device, as the registry lists them.
class ShutdownWrites : public ::testing::TestWithParam<std::string> {};
std::vector<std::string> device_protocols() {
    std::vector<std::string> protocols;
    for (const std::string& protocol : velquor::DriverRegistry::global().protocols())
        if (protocol != "soft_plc" && protocol != "simulator") protocols.push_back(protocol);  // no device
    return protocols;
}
INSTANTIATE_TEST_SUITE_P(Registry, ShutdownWrites, ::testing::ValuesIn(device_protocols()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The summary line SHUTDOWN's end leaves in the log, split at its parts.
struct ShutdownSummary {
    std::string line, wrote, not_confirmed, not_written;
};
ShutdownSummary shutdown_summary(const std::string& log);

}  // namespace

// SHUTDOWN's writes against a device that answers late, watched at the device: once SHUTDOWN runs
// nothing more is read, its writes go first, in their order, with no read between them, no value
// of Main's reaches an address after SHUTDOWN's, and nothing is opened or read after them. In
// time (4 writes 0.1 s late each, or one request carrying all four 0.4 s late) every one is
// confirmed; past the 1 s bound the log names the ones left over, and its summary tells each
// write by its fate as the device's own log has it: written only what the device took, not
// confirmed one it received with no answer in time, not written one that never reached it. A table over every registered driver that takes writes and
// has a peer that answers late here.
TEST_P(ShutdownWrites, GoFirstInOrderToADeviceThatAnswersLate) {
    const std::string& protocol = GetParam();
    const auto rows = late_devices();
    // Rows also run later than 0.4 s. A late answer to a request in flight when SHUTDOWN runs
    // decides whether one request 0.5 s or 0.8 s late is answered within the bound: either may
    // come, and the summary must say which did.
    const std::map<std::string, std::vector<double>> also_late = {{"siemens", {0.5}}};
    const std::map<std::string, std::set<double>> either = {{"siemens", {0.5, 0.8}}};
    ASSERT_TRUE(rows.count(protocol)) << protocol << " has no row of SHUTDOWN's writes";
    const bool block = rows.at(protocol)()->one_request_for_the_block();
    std::vector<double> lates = {0.1, 0.4};
    if (block) lates.push_back(0.8);
    if (const auto more = also_late.find(protocol); more != also_late.end()) lates.insert(lates.end(), more->second.begin(), more->second.end());
    for (const double late_s : lates) {
        SCOPED_TRACE(protocol + ", every answer " + std::to_string(late_s) + " s late");
        const std::unique_ptr<LateDevice> device = rows.at(protocol)();
        // All of them confirmed within the 1 s bound: four requests each in time, or one.
        const bool in_time = device->all_in_time(late_s) || !device->confirms_writes() || (block && late_s < 0.45);
        const bool may_be_in_time = either.count(protocol) && either.at(protocol).count(late_s);
        TempDir dir;
        const std::vector<std::string> env = velquor::test::runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
        const fs::path project = dir / "work" / "Line1.hmi";
        velquor::write_json_file(project, late_device_project(*device));
        ChildProcess runtime((dir / "bin" / "run_runtime").string(), {project.string()}, env, dir / "stderr.txt");
        ASSERT_TRUE(runtime.started());
        ASSERT_TRUE(wait_until([&] { return device->bits_on(); }, std::chrono::seconds(40)))
            << "Main never switched the outputs on\n" << read_file(dir / "bin" / "error.log") << read_file(dir / "stderr.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        device->answer_late(late_s);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        runtime.signal(SIGTERM);
        ASSERT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(30))) << "the runtime did not end";
        std::this_thread::sleep_for(std::chrono::duration<double>(4 * late_s + 0.5));
        const std::string log = read_file(dir / "bin" / "error.log");
        const std::vector<std::pair<std::string, std::string>> names = device->addresses();
        const std::vector<Asked> asked = device->asked();
        const std::vector<int> safe = {0, 0, 0, 1234};
        std::size_t first = asked.size();
        for (std::size_t i = 0; i < asked.size() && first == asked.size(); ++i)
            if (asked[i].kind == Asked::Write && asked[i].address == device->m1 && asked[i].value == 0) first = i;
        ASSERT_LT(first, asked.size()) << "SHUTDOWN's M1 OFF never reached the device\n" << log;
        // In time every one reaches the device; past the bound what is left is not sent.
        std::size_t reached = 0;
        while (first + reached < asked.size() && reached < 4 && asked[first + reached].kind == Asked::Write) ++reached;
        // One request carries them all, sent within the bound even when its answer is not.
        if (in_time || block) {
            EXPECT_EQ(reached, 4u) << "from SHUTDOWN on: " << shown(asked, first) << "\n" << log;
        } else if (const std::size_t within = device->writes_within_bound(late_s); within > 0) {
            EXPECT_GE(reached, within) << "from SHUTDOWN on: " << shown(asked, first) << "\n" << log;
        }
        // Where the device tells its requests: the block's four in one.
        if (block && reached == 4) {
            EXPECT_EQ(asked[first].request, asked[first + 3].request) << "SHUTDOWN's writes in more than one request";
        }
        std::vector<std::string> shutdown_addresses;
        for (std::size_t k = 0; k < reached; ++k) {
            const Asked& a = asked[first + k];
            EXPECT_EQ(a.value, safe[k]) << "SHUTDOWN's write " << names[k].first << "=" << safe[k]
                                        << " is not the device's request " << k + 1
                                        << " from SHUTDOWN on: " << shown(asked, first);
            shutdown_addresses.push_back(a.address);
        }
        for (std::size_t i = first + reached; i < asked.size(); ++i) {
            const Asked& a = asked[i];
            EXPECT_NE(a.kind, Asked::Read) << "a read after SHUTDOWN's writes: " << shown(asked, first);
            EXPECT_NE(a.kind, Asked::Connect) << "a link opened after SHUTDOWN's writes: " << shown(asked, first);
            if (a.kind == Asked::Write && std::find(shutdown_addresses.begin(), shutdown_addresses.end(), a.address) !=
                                              shutdown_addresses.end())
                ADD_FAILURE() << "a write after SHUTDOWN's to " << a.address << ": " << shown(asked, first);
        }
        const std::string unconfirmed = "SHUTDOWN routine: not confirmed by their devices after 1000 ms: ";
        const std::string unsent = "SHUTDOWN routine: not sent to their devices within 1000 ms: ";
        // The summary names as written only what its device took, and the rest as not written.
        const ShutdownSummary summary = shutdown_summary(log);
        ASSERT_FALSE(summary.line.empty()) << log;
        const bool left_over = log.find(unconfirmed) != std::string::npos || log.find(unsent) != std::string::npos;
        if (in_time || (may_be_in_time && !left_over)) {
            EXPECT_FALSE(left_over) << log;
            EXPECT_TRUE(summary.not_confirmed.empty() && summary.not_written.empty()) << summary.line;
            EXPECT_NE(summary.wrote.find("RIO.H=1234"), std::string::npos) << summary.line;
        } else {
            EXPECT_TRUE(left_over) << log;
            EXPECT_EQ(summary.wrote.find("RIO.H=1234"), std::string::npos) << "named as written: " << summary.line;
        }
        // Each write by its true fate, as the device's own log has it: one the device received
        // is never told as not written, one it never received is told as not written (never
        // as possibly taken), and each is told once.
        const char* const records[] = {"RIO.M1=False", "RIO.M2=False", "RIO.K=0", "RIO.H=1234"};
        for (std::size_t k = 0; k < 4; ++k) {
            const bool told_written = summary.wrote.find(records[k]) != std::string::npos;
            const bool told_unconfirmed = summary.not_confirmed.find(records[k]) != std::string::npos;
            const bool told_not_written = summary.not_written.find(records[k]) != std::string::npos;
            EXPECT_EQ(told_written + told_unconfirmed + told_not_written, 1) << records[k] << ": " << summary.line;
            if (k < reached)
                EXPECT_FALSE(told_not_written) << records[k] << " reached the device, told not written: " << summary.line
                                               << "\nfrom SHUTDOWN on: " << shown(asked, first);
            else
                EXPECT_TRUE(told_not_written) << records[k] << " never reached the device, not told not written: "
                                              << summary.line << "\nfrom SHUTDOWN on: " << shown(asked, first);
        }
    }
}

namespace {

std::map<std::string, std::function<std::unique_ptr<LateDevice>()>> late_devices() {
    return {
        {"modbus_tcp", [] { return std::make_unique<ModbusLateDevice>(); }},
        {"mitsubishi", [] { return std::make_unique<McLateDevice>(); }},
        {"opcua", [] { return std::make_unique<OpcUaLateDevice>(); }},
        {"pfeiffer_asi35", [] { return std::make_unique<Asi35LateDevice>(); }},
        {"ascii_tcp", [] { return std::make_unique<AsciiLateDevice>(); }},
        {"siemens", [] { return std::make_unique<S7LateDevice>(); }},
        {"ethernet_ip", [] { return std::make_unique<EthernetIpLateDevice>(); }},
        {"ab_plc", [] { return std::make_unique<LogixLateDevice>(); }},
        {"raw_tcp", [] { return std::make_unique<RawTcpLateDevice>(); }},
        {"raw_serial", [] { return std::make_unique<RawSerialLateDevice>(); }},
        {"modbus_rtu", [] { return std::make_unique<ModbusRtuLateDevice>(); }},
    };
}

// The connection of the project's one device, or of its main PLC.
Json& device_connection(Json& doc) {
    if (!doc["device_io_modules"].empty()) return doc["device_io_modules"][0]["connection"];
    return doc["plc_connection"]["kwargs"];
}

int connection_port(const Json& c) {
    if (c.contains("port")) return c["port"].get<int>();
    const std::string text = c.contains("url") ? c["url"].get<std::string>() : c["host"].get<std::string>();
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(":([0-9]+)"))) throw std::runtime_error("no port in " + c.dump());
    return std::stoi(m[1].str());
}

void set_connection_port(Json& c, int port) {
    if (c.contains("port")) {
        c["port"] = port;
        return;
    }
    const char* key = c.contains("url") ? "url" : "host";
    c[key] = std::regex_replace(c[key].get<std::string>(), std::regex(":[0-9]+"), ":" + std::to_string(port),
                                std::regex_constants::format_first_only);
}

ShutdownSummary shutdown_summary(const std::string& log) {
    ShutdownSummary s;
    const std::string head = "SHUTDOWN routine ran: wrote ";
    const std::size_t at = log.find(head);
    if (at == std::string::npos) return s;
    s.line = log.substr(at, log.find('\n', at) - at);
    const std::size_t nc = s.line.find("; not confirmed: "), nw = s.line.find("; not written: ");
    s.wrote = s.line.substr(head.size(), std::min(nc, nw) - head.size());
    if (nc != std::string::npos) s.not_confirmed = s.line.substr(nc, nw == std::string::npos || nw < nc ? std::string::npos : nw - nc);
    if (nw != std::string::npos) s.not_written = s.line.substr(nw);
    return s;
}

}  // namespace

// SHUTDOWN with its device's link down: the driver sends nothing, and the summary names each of
// its writes as not written, with why, never as written. The link goes down at a proxy in front
// of the device (its connections closed, its port refusing) 2 s before the end. A table over every
// registered driver.
TEST_P(ShutdownWrites, WithTheLinkDownAreToldNotWrittenNeverWritten) {
    const std::string& protocol = GetParam();
    const auto rows = late_devices();
    const std::map<std::string, std::string> without = {
        {"modbus_rtu", "the same driver as the modbus_tcp row, on a line"},
        {"raw_serial", "a serial line: the refusal and the summary are the router's, the same for every driver of the rows"},
    };
    if (without.count(protocol)) GTEST_SKIP() << without.at(protocol);
    ASSERT_TRUE(rows.count(protocol)) << protocol << " has no row of SHUTDOWN with the link down";
    SCOPED_TRACE(protocol);
    const std::unique_ptr<LateDevice> device = rows.at(protocol)();
    Json doc = late_device_project(*device);
    Json& connection = device_connection(doc);
    velquor::test::ReplyFaultProxy proxy(
        connection_port(connection), [](int) { return velquor::test::ReplyFaultProxy::Fault{}; },
        [](const std::vector<std::uint8_t>& b) { return b.size(); });
    set_connection_port(connection, proxy.port());
    TempDir dir;
    const std::vector<std::string> env = velquor::test::runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
    const fs::path project = dir / "work" / "Line1.hmi";
    velquor::write_json_file(project, doc);
    ChildProcess runtime((dir / "bin" / "run_runtime").string(), {project.string()}, env, dir / "stderr.txt");
    ASSERT_TRUE(runtime.started());
    ASSERT_TRUE(wait_until([&] { return device->bits_on(); }, std::chrono::seconds(40)))
        << "Main never switched the outputs on\n" << read_file(dir / "bin" / "error.log") << read_file(dir / "stderr.txt");
    proxy.go_away();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t asked_before = device->asked().size();
    runtime.signal(SIGTERM);
    ASSERT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(30))) << "the runtime did not end";
    const std::string log = read_file(dir / "bin" / "error.log");
    EXPECT_EQ(device->asked().size(), asked_before) << "the device was reached with its link down\n" << log;
    const ShutdownSummary summary = shutdown_summary(log);
    ASSERT_FALSE(summary.line.empty()) << log;
    EXPECT_EQ(summary.wrote, "nothing") << summary.line;
    for (const char* written : {"RIO.M1=False", "RIO.M2=False", "RIO.K=0", "RIO.H=1234"}) {
        const std::size_t at = summary.not_written.find(written);
        ASSERT_NE(at, std::string::npos) << written << " not named as not written: " << summary.line;
        // Its why follows it: the link, not a device's answer.
        const std::size_t why = summary.not_written.find(" (", at);
        EXPECT_EQ(summary.not_written.compare(why, 14, " (the link to "), 0)
            << written << " without the link's why: " << summary.line;
    }
}

// Once SHUTDOWN's writes go, nothing of Main's reaches a device: a word Main counts up every scan
// and SHUTDOWN leaves alone (P) is not written after them, neither by a write of Main's still
// waiting when the run ended nor, on an adapter that refuses the send in flight then, by the copy
// it is put back on. Watched at the device, a table over every registered driver.
TEST_P(ShutdownWrites, NothingOfMainsReachesADeviceAfterThem) {
    const std::string& protocol = GetParam();
    const auto rows = late_devices();
    struct Ending {
        double late_s;
        bool refused_in_flight;
    };
    ASSERT_TRUE(rows.count(protocol)) << protocol << " has no row of Main's writes after SHUTDOWN's";
    std::vector<Ending> endings = {{0.1, false}, {0.3, false}};
    for (std::size_t k = 0; k < endings.size(); ++k) {
        const Ending e = endings[k];
        SCOPED_TRACE(protocol + ", every answer " + std::to_string(e.late_s) + " s late" +
                     (e.refused_in_flight ? ", the write in flight at the end refused" : ""));
        const std::unique_ptr<LateDevice> device = rows.at(protocol)();
        if (k == 0 && device->refuses_on_demand()) endings.push_back({0.3, true});
        TempDir dir;
        const std::vector<std::string> env = velquor::test::runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
        const fs::path project = dir / "work" / "Line1.hmi";
        velquor::write_json_file(project, late_device_project(*device, true));
        ChildProcess runtime((dir / "bin" / "run_runtime").string(), {project.string()}, env, dir / "stderr.txt");
        ASSERT_TRUE(runtime.started());
        ASSERT_TRUE(wait_until([&] { return device->bits_on(); }, std::chrono::seconds(40)))
            << "Main never switched the outputs on\n" << read_file(dir / "bin" / "error.log") << read_file(dir / "stderr.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        device->answer_late(e.late_s);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (e.refused_in_flight) device->refuse_next_write();
        runtime.signal(SIGTERM);
        ASSERT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(30))) << "the runtime did not end";
        std::this_thread::sleep_for(std::chrono::duration<double>(4 * e.late_s + 0.5));
        const std::string log = read_file(dir / "bin" / "error.log");
        const std::vector<Asked> asked = device->asked();
        int main_p = 0;
        for (const Asked& a : asked) main_p += a.kind == Asked::Write && a.address == device->p;
        ASSERT_GT(main_p, 0) << "Main's spare word never reached the device: " << shown(asked, 0);
        std::size_t first = asked.size();
        for (std::size_t i = 0; i < asked.size() && first == asked.size(); ++i)
            if (asked[i].kind == Asked::Write && asked[i].address == device->m1 && asked[i].value == 0) first = i;
        ASSERT_LT(first, asked.size()) << "SHUTDOWN's M1 OFF never reached the device\n" << log;
        for (std::size_t i = first; i < asked.size(); ++i)
            if (asked[i].kind == Asked::Write && asked[i].address == device->p)
                ADD_FAILURE() << "Main's " << device->p << "=" << asked[i].value
                              << " reached the device after SHUTDOWN's writes: " << shown(asked, first) << "\n" << log;
    }
}
