// What a panel's outputs do when its runtime ends, watched at the device: the runtime program,
// headless on Qt's offscreen platform, keeps a Modbus coil on from its logic. Ended in order
// (SIGTERM, as a service stop or `kill` sends it) it runs SHUTDOWN, which drops the coil; killed,
// as a power loss or a crash ends it, it writes nothing more and the coil stays on. The documents
// tell a user to set the device's own watchdog for that second case.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "core/device_tags.h"
#include "core/json_codec.h"
#include "peers/modbus_peer.h"
#include "session/project/project_document.h"
#include "support/child_process.h"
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
    Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, Json::array()));
    doc["tags"] = tags;
    doc["device_io_modules"] = Json::array({device});
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    doc["logic_engine_enabled"] = true;
    doc["logic_scan_ms"] = 50;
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
};

// Ended in order while the device answers 0.2 s late, SHUTDOWN's OFF still reaches it: the end
// waits for SHUTDOWN's writes (bounded) before it drops the links.
TEST(RuntimeOutputs, AnOrderlyEndRunsShutdownAndAKilledRuntimeLeavesTheCoilOn) {
    const Ending endings[] = {{"SIGTERM", SIGTERM, 0, 0},
                              {"SIGTERM, the device answering 0.2 s late", SIGTERM, 0, 0.2},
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

        if (e.answers_late_s > 0) peer.delay_answers(e.answers_late_s);
        runtime.signal(e.signal);
        ASSERT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(30))) << "the runtime did not end";
        // Sampled at the device for three seconds after the end: an output the runtime left stays.
        EXPECT_TRUE(coil_holds(e.coil_after, 3)) << read_file(bin / "error.log");
        if (e.coil_after == 1) {
            EXPECT_FALSE(coil_holds(0, 3)) << "the coil dropped with no one writing it";
        }
        coil.write_line("");
        peer.stop();
    }
}

}  // namespace
