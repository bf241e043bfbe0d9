// What the unattended runtime shows of a device that hangs, watched from outside: the runtime
// program, headless, polls a Modbus TCP device (a python peer that can stop answering with its
// connection open) and its logic copies the device's Connected tag onto a lamp coil of a second
// device, as a user interlocks an output on it. The lamp is sampled at its peer: the device must be
// shown down within two poll intervals and one time-out of the hang, however many requests a
// cycle it makes and wherever in its cycle it fell silent, and a write the logic keeps making
// must stop reaching the hung device once it is shown down.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/device_tags.h"
#include "core/json_codec.h"
#include "peers/modbus_peer.h"
#include "session/project/project_document.h"
#include "support/child_process.h"
#include "support/main_routine.h"
#include "support/runtime_sandbox.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using velquor::Json;
using velquor::test::ChildProcess;
using velquor::test::PeerProcess;
using velquor::test::read_file;
using velquor::test::TempDir;

namespace runtime_device_link {

// tests/peers/modbus_hang_peer.py, its lines gathered on a thread of their own.
class HangPeer {
public:
    struct Event {
        std::string kind;
        int unit = 0, function = 0, address = 0, value = 0;
        double at = 0;
    };

    HangPeer()
        : _process({VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/modbus_hang_peer.py"}) {
        const auto ready = _process.read_line(std::chrono::seconds(20));
        if (ready && ready->rfind("READY ", 0) == 0) _port = std::stoi(ready->substr(6));
        _reader = std::thread([this] {
            while (!_stop) {
                const auto line = _process.read_line(std::chrono::milliseconds(100));
                if (!line) continue;
                std::istringstream in(*line);
                Event e;
                in >> e.kind;
                if (e.kind == "ACK") {
                    std::string word;
                    std::vector<std::string> words;
                    while (in >> word) words.push_back(word);
                    e.at = std::stod(words.back());
                } else if (e.kind == "WRITE") {
                    in >> e.unit >> e.function >> e.address >> e.value >> e.at;
                } else {
                    in >> e.unit >> e.function >> e.address >> e.at;
                }
                std::lock_guard lock(_mutex);
                _events.push_back(e);
            }
        });
    }
    ~HangPeer() {
        _stop = true;
        _reader.join();
    }
    int port() const { return _port; }
    // The command's time at the peer, once it is in force.
    std::optional<double> command(const std::string& line) {
        const std::size_t seen = count();
        _process.write_line(line);
        std::optional<double> at;
        velquor::test::wait_until([&] { return (at = find("ACK", seen)).has_value(); }, std::chrono::seconds(5));
        return at;
    }
    std::size_t count() const {
        std::lock_guard lock(_mutex);
        return _events.size();
    }
    std::vector<Event> events() const {
        std::lock_guard lock(_mutex);
        return _events;
    }
    std::optional<double> find(const std::string& kind, std::size_t from) const {
        std::lock_guard lock(_mutex);
        for (std::size_t i = from; i < _events.size(); ++i)
            if (_events[i].kind == kind) return _events[i].at;
        return std::nullopt;
    }
    // The first answered write of `value` to `address` at or after `since`.
    std::optional<double> write_of(int address, int value, double since) const {
        std::lock_guard lock(_mutex);
        for (const Event& e : _events)
            if (e.kind == "WRITE" && e.address == address && e.value == value && e.at >= since) return e.at;
        return std::nullopt;
    }

private:
    PeerProcess _process;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::thread _reader;
    mutable std::mutex _mutex;
    std::vector<Event> _events;
};

struct LinkRow {
    const char* name;
    std::vector<const char*> read_kinds;  // one request a cycle each
    bool logic_writes;                    // the logic writes a holding register of the device every scan
    bool hung_at_write = false;           // the device falls silent right as a write is sent to it
};
// A row by its name (in a parameterized test's name, never its bytes).
inline void PrintTo(const LinkRow& row, std::ostream* os) { *os << row.name; }

Json field(const std::string& name, int offset, const char* kind, const char* direction, const char* type = "INT") {
    return Json{{"name", name},        {"offset", offset},       {"length", 1},
                {"data_type", type},   {"register_kind", kind},  {"direction", direction}};
}

// Line: the device that hangs, read at `interval_ms` (its default time-out); Lamp: a coil the
// logic sets from Line.Connected.
Json line_project(int line_port, int lamp_port, const LinkRow& row, int interval_ms) {
    Json fields = Json::array();
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < row.read_kinds.size(); ++i) {
        fields.push_back(field("In" + std::to_string(i), 0, row.read_kinds[i], "Read"));
        inputs.push_back("In" + std::to_string(i));
    }
    if (row.logic_writes) fields.push_back(field("Out", 1, "Holding Register", "Write"));
    const Json line{{"device_id", "line"},  {"name", "Line"}, {"protocol", "modbus_tcp"}, {"enabled", true},
                    {"poll_interval_ms", interval_ms},
                    {"connection", Json{{"host", "127.0.0.1"}, {"port", line_port}}}, {"process_bytes", fields}};
    const Json lamp{{"device_id", "lamp"}, {"name", "Lamp"}, {"protocol", "modbus_tcp"}, {"enabled", true},
                    {"poll_interval_ms", 100}, {"connection", Json{{"host", "127.0.0.1"}, {"port", lamp_port}}},
                    {"process_bytes", Json::array({field("On", 0, "Coil", "Write", "BOOL")})}};
    Json tags = velquor::generate_tags_for_module(line, Json::array()).tags;
    const Json lamp_tags = velquor::generate_tags_for_module(lamp, tags).tags;
    for (const Json& t : lamp_tags) tags.push_back(t);
    const auto tag_of = [&](const std::string& suffix) {
        for (const Json& t : tags) {
            const std::string n = t["name"].get<std::string>();
            if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) return n;
        }
        return std::string();
    };
    std::string decl = "VAR_INPUT C : BOOL;", body = "L := C;\n";
    Json bindings{{"C", "Line.Connected"}, {"L", tag_of("On")}};
    for (const std::string& in : inputs) {
        decl += " " + in + " : INT;";
        bindings[in] = tag_of(in);
    }
    decl += " END_VAR\nVAR_OUTPUT L : BOOL;";
    if (row.logic_writes) {
        decl += " W : INT;";
        bindings["W"] = tag_of("Out");
        body += "N := N + 1;\nIF N > 30000 THEN N := 0; END_IF;\nW := N;\n";
    }
    decl += " END_VAR\nVAR N : INT; END_VAR\n";
    Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, Json::array()));
    doc["tags"] = tags;
    doc["device_io_modules"] = Json::array({line, lamp});
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    velquor::test::put_main_routine(doc, 50, decl + body, bindings);
    return doc;
}

// Two units behind one gateway (one address and port), each read every 100 ms, and a coil of
// each switched by the logic at 2 Hz: a burst of writes to both while one of them is silent.
Json gateway_project(int port) {
    Json tags = Json::array();
    Json modules = Json::array();
    Json bindings{{"F", "_2Hz_Flasher"}};
    std::string decl = "VAR_INPUT F : BOOL;";
    std::string outputs = "VAR_OUTPUT", body;
    for (const int unit : {1, 7}) {
        const std::string u = std::to_string(unit);
        const Json fields = Json::array({field("Level", 0, "Holding Register", "Read"), field("Valve", 0, "Coil", "Write", "BOOL")});
        const Json module{{"device_id", "u" + u},  {"name", "Unit" + u}, {"protocol", "modbus_tcp"}, {"enabled", true},
                          {"poll_interval_ms", 100},
                          {"connection", Json{{"host", "127.0.0.1"}, {"port", port}, {"unit_id", unit}}},
                          {"process_bytes", fields}};
        modules.push_back(module);
        for (const Json& t : velquor::generate_tags_for_module(module, tags).tags) {
            tags.push_back(t);
            const std::string n = t["name"].get<std::string>();
            if (n.ends_with("Level")) {
                decl += " L" + u + " : INT;";
                bindings["L" + u] = n;
            } else if (n.ends_with("Valve")) {
                outputs += " V" + u + " : BOOL;";
                bindings["V" + u] = n;
                body += "V" + u + " := F;\n";
            }
        }
    }
    Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, Json::array()));
    doc["tags"] = tags;
    doc["device_io_modules"] = modules;
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    velquor::test::put_main_routine(doc, 50, decl + " END_VAR\n" + outputs + " END_VAR\n" + body, bindings);
    return doc;
}

}  // namespace runtime_device_link

namespace {

using runtime_device_link::HangPeer;
using runtime_device_link::LinkRow;
using runtime_device_link::line_project;
using runtime_device_link::gateway_project;

// A runtime folder of its own, and the runtime started on `doc` there.
struct RuntimeRun {
    TempDir dir;
    fs::path bin = dir / "bin";
    std::optional<ChildProcess> process;

    explicit RuntimeRun(const Json& doc) {
        const std::vector<std::string> env = velquor::test::runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
        const fs::path project = dir / "work" / "Plant.hmi";
        velquor::write_json_file(project, doc);
        process.emplace((bin / "run_runtime").string(), std::vector<std::string>{project.string()}, env, dir / "stderr.txt");
    }
    std::string logs() const { return read_file(bin / "error.log") + read_file(dir / "stderr.txt"); }
};

// Each row a test of its own.
const LinkRow HUNG_DEVICE_ROWS[] = {
    {"one request a cycle", {"Holding Register"}, false},
    {"two requests a cycle", {"Holding Register", "Input Register"}, false},
    {"three requests a cycle", {"Holding Register", "Input Register", "Discrete Input"}, false},
    {"one request a cycle and a write every scan", {"Holding Register"}, true},
    {"two requests a cycle and a write every scan, hung at a write", {"Holding Register", "Input Register"}, true, true},
};
struct HungDevice : ::testing::TestWithParam<LinkRow> {};

TEST_P(HungDevice, IsShownDownWithinTwoPollsAndOneTimeOutWhateverItsRequestsACycle) {
    constexpr int INTERVAL_MS = 500;
    const double bound = 2 * INTERVAL_MS / 1000.0 + 2.0;  // the drivers' default time-out
    {
        const LinkRow& row = GetParam();
        SCOPED_TRACE(row.name);
        TempDir dir;
        const fs::path bin = dir / "bin";
        const std::vector<std::string> env = velquor::test::runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
        HangPeer line, lamp;
        ASSERT_GT(line.port(), 0);
        ASSERT_GT(lamp.port(), 0);
        const fs::path project = dir / "work" / "Line.hmi";
        velquor::write_json_file(project, line_project(line.port(), lamp.port(), row, INTERVAL_MS));
        ChildProcess runtime((bin / "run_runtime").string(), {project.string()}, env, dir / "stderr.txt");
        ASSERT_TRUE(runtime.started());
        const auto logs = [&] { return read_file(bin / "error.log") + read_file(dir / "stderr.txt"); };
        ASSERT_TRUE(velquor::test::wait_until([&] { return lamp.write_of(0, 1, 0).has_value(); }, std::chrono::seconds(40)))
            << "the lamp never showed the device connected\n" << logs();
        // A few cycles at the poll rate, then hung right after the answer to a cycle's first request:
        // the requests after it in that cycle go unanswered first.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::size_t before = line.count();
        ASSERT_TRUE(velquor::test::wait_until(
            [&] {
                const auto ev = line.events();
                for (std::size_t i = before; i < ev.size(); ++i)
                    if (ev[i].kind == "ASK" && ev[i].function == 3 && ev[i].address == 0) return true;
                return false;
            },
            std::chrono::seconds(5)));
        std::optional<double> hung_at;
        if (row.hung_at_write) {
            // Hung from the next write on, which is dropped: the hang begins at that write.
            ASSERT_TRUE(line.command("hangw"));
            ASSERT_TRUE(velquor::test::wait_until(
                [&] {
                    for (const HangPeer::Event& e : line.events())
                        if (e.kind == "DROP" && e.function == 6) {
                            hung_at = e.at;
                            return true;
                        }
                    return false;
                },
                std::chrono::seconds(5)))
                << "no write reached the device\n" << logs();
        } else {
            hung_at = line.command("hang");
        }
        ASSERT_TRUE(hung_at);
        const bool shown = velquor::test::wait_until([&] { return lamp.write_of(0, 0, *hung_at).has_value(); },
                                                     std::chrono::seconds(15));
        ASSERT_TRUE(shown) << "the hung device was never shown down\n" << logs();
        const double down = *lamp.write_of(0, 0, *hung_at) - *hung_at;
        EXPECT_LE(down, bound) << "Connected went FALSE " << down << " s after the hang\n" << logs();
        std::printf("[ figure ] %s: shown down %.3f s after the hang (bound %.1f s)\n", row.name, down, bound);
        if (row.logic_writes) {
            // Refused once shown down: nothing more reaches the device, while the logic keeps writing.
            const double shown_at = *hung_at + down;
            std::this_thread::sleep_for(std::chrono::seconds(3));
            int late_writes = 0;
            for (const HangPeer::Event& e : line.events())
                if (e.kind == "DROP" && e.function == 6 && e.at > shown_at + 0.1) ++late_writes;
            EXPECT_EQ(late_writes, 0) << "writes reached the device after it was shown down";
            EXPECT_NE(read_file(bin / "error.log").find("is down"), std::string::npos) << logs();
        }
        // Back by itself once it answers again.
        const std::optional<double> live_at = line.command("live");
        ASSERT_TRUE(live_at);
        EXPECT_TRUE(velquor::test::wait_until([&] { return lamp.write_of(0, 1, *live_at).has_value(); },
                                              std::chrono::seconds(20)))
            << "the device was never shown back\n" << logs();
    }
}

INSTANTIATE_TEST_SUITE_P(RuntimeDeviceLink, HungDevice, ::testing::ValuesIn(HUNG_DEVICE_ROWS),
                         [](const ::testing::TestParamInfo<LinkRow>& info) {
                             // The row's name in words, as a test name: "OneRequestACycle".
                             std::string name;
                             bool upper = true;
                             for (const char* c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) {
                                     name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
                                     upper = false;
                                 } else {
                                     upper = true;
                                 }
                             }
                             return name;
                         });

// A silent unit on a shared gateway costs the live one little once it has missed its first
// request: counted at the gateway, the live unit keeps 90 % of its poll rate with no gap over
// 0.6 s, and its coil writes (a 2 Hz burst the logic makes to both units) still reach it in time,
// either way round.
TEST(RuntimeDeviceLink, ASilentUnitOnASharedGatewayLeavesTheOtherItsPollRateAndItsWrites) {
    struct Way {
        int silent, live;
    };
    for (const Way way : {Way{1, 7}, Way{7, 1}}) {
        SCOPED_TRACE("unit " + std::to_string(way.silent) + " silent, unit " + std::to_string(way.live) + " live");
        HangPeer gateway;
        ASSERT_GT(gateway.port(), 0);
        RuntimeRun run(gateway_project(gateway.port()));
        ASSERT_TRUE(run.process->started());
        const auto writes_of = [&](int unit, double from, double to) {
            std::vector<double> at;
            for (const HangPeer::Event& e : gateway.events())
                if (e.kind == "WRITE" && e.unit == unit && e.at >= from && e.at <= to) at.push_back(e.at);
            return at;
        };
        const auto reads_of = [&](int unit, double from, double to) {
            std::vector<double> at;
            for (const HangPeer::Event& e : gateway.events())
                if (e.kind == "ASK" && e.unit == unit && e.function == 3 && e.at >= from && e.at <= to) at.push_back(e.at);
            return at;
        };
        ASSERT_TRUE(velquor::test::wait_until(
            [&] { return writes_of(way.live, 0, 1e12).size() >= 2 && writes_of(way.silent, 0, 1e12).size() >= 2; },
            std::chrono::seconds(40)))
            << "the logic's writes never reached both units\n" << run.logs();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double before_from = *gateway.command("unmute 0");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double rate_before = static_cast<double>(reads_of(way.live, before_from, before_from + 3).size()) / 3;
        const std::optional<double> muted_at = gateway.command("mute " + std::to_string(way.silent));
        ASSERT_TRUE(muted_at);
        // From its first missed request on (the full time-out at most), for five seconds.
        const double from = *muted_at + 2.2, to = from + 5;
        std::this_thread::sleep_for(std::chrono::duration<double>(to + 0.5 - *gateway.command("unmute 0")));
        const std::vector<double> reads = reads_of(way.live, from, to);
        const double rate = static_cast<double>(reads.size()) / (to - from);
        double gap = 0, last = from;
        for (const double at : reads) gap = std::max(gap, at - last), last = at;
        gap = std::max(gap, to - last);
        EXPECT_GE(rate, 0.9 * rate_before) << "the live unit was read " << rate << " times a second, " << rate_before
                                           << " before";
        EXPECT_LE(gap, 0.6) << "the live unit waited " << gap << " s for a read";
        // The flasher changes every 0.25 s: each change reaches the live unit within 0.6 s.
        const std::vector<double> writes = writes_of(way.live, from, to);
        double write_gap = 0;
        last = from;
        for (const double at : writes) write_gap = std::max(write_gap, at - last), last = at;
        write_gap = std::max(write_gap, to - last);
        EXPECT_LE(write_gap, 0.25 + 0.6) << "a write to the live unit waited " << write_gap - 0.25 << " s too long";
        EXPECT_GE(writes.size(), static_cast<std::size_t>(0.9 * (to - from) / 0.25)) << "writes to the live unit were lost";
        std::printf("[ figure ] unit %d silent: unit %d read %.1f/s (%.1f/s before), longest gap %.3f s, longest write gap %.3f s\n",
                    way.silent, way.live, rate, rate_before, gap, write_gap);
        gateway.command("unmute " + std::to_string(way.silent));
    }
}

}  // namespace
