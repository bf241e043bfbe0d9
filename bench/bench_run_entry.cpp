// Run entry of a large plant with the real unattended runtime: a plant of 10,000 I/O points on
// 40 devices, 150 cylinders, 400 alarms and 20 sequences of 10 steps is built from its brief with
// the project builder and written to its folder; then `run_runtime` is started on it (under the
// X11 display of the environment, a private home) and timed from its start to
//   - the log's "Runtime in Run mode" line,
//   - the STARTUP routine's line,
//   - the logic answering: an OPC UA read of STATUS.Mode_No, which only the logic's Modes routine
//     sets, gives 1 or 2,
// with the process's peak resident memory over the whole compile: the machine-code tier goes on
// making optimized code for seconds after the logic answers, and its largest routines come last.
// The peak is the kernel's high-water mark, read once the tier's compile threads have ended (and
// at least three seconds after the answer), so no sampling interval can miss it; the time the
// last compile thread ended is reported beside it.
// The plant's devices are on 127.0.0.1: in one row nothing listens on their ports (refused), in
// the other their ports accept connections and never answer (silent). The anchor in the same run
// is a small plant of 500 points through the same steps. Every run starts with no compiled code
// on disk but one row, which starts the refused runs' homes again (their code on disk, as after a
// power cut). A last row runs the large plant with the ST routines interpreted only
// (VELQUOR_ST_INTERPRET_ONLY=1), which shows the machine-code tier's share of the time and memory.
// Targets for the large plant: "Run mode" < 5 s, the logic answering < 10 s, peak < 540 MB with
// machine code.
//
//   bench_run_entry [runs]            every row, 5 runs each unless given
//   bench_run_entry --write DIR       writes the large plant's project into DIR (for profiling)
//   bench_run_entry --once [silent]   one run of the large plant, printing the log and the resident
//                                     size as they come
//   bench_run_entry --peaks [runs]    the large plant's peak only, with machine code and interpreted,
//                                     beside the anchor's
// Before Qt, whose `slots` macro the tier's frame would meet.
#include "logic/st/st_native.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <QApplication>

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "run_entry_plant.h"
#include "support/free_port.h"
#include "builder/brief/builder.h"
#include "comms/drivers/opcua_driver.h"
#include "hmi/brief_import/widget_defaults.h"

namespace {

using namespace velquor;
using namespace velquor::bench;
namespace fs = std::filesystem;

// Ports that accept connections and never answer: the kernel completes the handshake into the
// backlog, nobody reads.
class SilentPorts {
public:
    explicit SilentPorts(int count) {
        for (int i = 0; i < count; ++i) {
            const int port = test::free_loopback_port();
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
                std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
                std::exit(1);
            }
            _fds.push_back(fd);
            ports.push_back(static_cast<std::uint16_t>(port));
        }
    }
    ~SilentPorts() {
        for (int fd : _fds) ::close(fd);
    }
    std::vector<std::uint16_t> ports;

private:
    std::vector<int> _fds;
};

std::vector<std::uint16_t> refused_ports(int count) {
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < count; ++i) ports.push_back(static_cast<std::uint16_t>(test::free_loopback_port()));
    return ports;
}

struct Plant {
    std::string file;
    int opcua_port = 0;
    double megabytes = 0;
    double output_program_mb = 0;  // the output program's rungs as the file holds them
};

Plant write_plant(const PlantSize& size, const std::vector<std::uint16_t>& ports, const fs::path& dir) {
    Plant p;
    p.opcua_port = test::free_loopback_port();
    const brief::BuildResult r = brief::build_project(plant_brief(size, ports), "");
    Json project = r.project;
    project["opcua_server"] = Json{{"enabled", true}, {"port", p.opcua_port}, {"tags", Json::array({"STATUS.Mode_No"})}};
    std::error_code ec;
    fs::remove_all(dir, ec);
    p.file = brief::write_project(project, r.report, r.applied, Json::object(), dir.string(), "Plant");
    p.megabytes = static_cast<double>(fs::file_size(p.file)) / 1e6;
    for (const Json& lad : project["ladder_routines"])
        if (lad.value("name", "") == "Output_Program") p.output_program_mb = static_cast<double>(lad.dump(2).size()) / 1e6;
    return p;
}

struct Entry {
    double run_mode = -1, startup = -1, answer = -1;
    double compiled = -1;  // when the last compile thread ended (none: interpreted)
    double peak_mb = 0;
    double rss_top_mb = 0, rss_top_at = -1;  // the largest resident size sampled, and when
};

// How many of the process's threads are the machine-code tier's compile threads.
int compile_threads(pid_t pid) {
    int n = 0;
    std::error_code ec;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        if (std::getline(in, name) && name == logic::NATIVE_COMPILE_THREAD) ++n;
    }
    return n;
}

// The logic's answer: STATUS.Mode_No read over OPC UA is 1 (MANUAL) or 2 (AUTO).
class ModeReader {
public:
    explicit ModeReader(int port) : _url("opc.tcp://127.0.0.1:" + std::to_string(port)) {}
    bool answered() {
        if (!_driver) {
            auto d = std::make_unique<OpcUaDriver>();
            if (!d->connect(Json{{"url", _url}})) return false;
            _driver = std::move(d);
        }
        const std::optional<Json> v = _driver->read_tag("ns=2;s=STATUS.Mode_No");
        return v && v->is_number() && (v->get<double>() == 1 || v->get<double>() == 2);
    }

private:
    std::string _url;
    std::unique_ptr<OpcUaDriver> _driver;
};

// `interpret_only`: the ST routines run without the machine-code tier, to show its share.
Entry run_once(const Plant& plant, const fs::path& home, bool echo, bool interpret_only = false, double timeout_s = 150) {
    Entry e;
    const fs::path runtime = build_dir() / "run_runtime";
    LogFollower log(build_dir() / "error.log");
    fs::create_directories(home);
    const std::vector<std::string> env = environment_with(
        {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()},
         {"XDG_DATA_HOME", (home / ".local/share").string()}, {"QT_QPA_PLATFORM", "xcb"},
         {"VELQUOR_ST_INTERPRET_ONLY", interpret_only ? "1" : ""}});
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = spawn({runtime.string(), plant.file}, env, (home / "runtime.out").string());
    if (pid < 0) {
        std::fprintf(stderr, "cannot start %s\n", runtime.c_str());
        return e;
    }
    ModeReader reader(plant.opcua_port);
    bool shown_refusal = false;
    bool compiling = false;
    double next_echo = 0;
    while (seconds_since(t0) < timeout_s && child_alive(pid)) {
        for (const std::string& line : log.new_lines()) {
            const double t = seconds_since(t0);
            // The devices' refusals repeat every reconnect pass: one line says it.
            const bool device_noise = line.find("Connection refused") != std::string::npos ||
                                      line.find("reconnect attempt failed") != std::string::npos;
            if (echo && (!device_noise || !shown_refusal)) std::printf("%8.3f  %s\n", t, line.substr(0, 200).c_str());
            shown_refusal = shown_refusal || device_noise;
            // Other runtimes of this build (a test run beside the bench) write to the same log:
            // the Run mode line names this run's project, and STARTUP counts only after it.
            if (e.run_mode < 0 && line.find("Runtime in Run mode: " + plant.file) != std::string::npos) e.run_mode = t;
            if (e.run_mode >= 0 && e.startup < 0 && line.find("STARTUP routine") != std::string::npos) e.startup = t;
        }
        if (e.answer < 0 && e.run_mode >= 0 && reader.answered()) e.answer = seconds_since(t0);
        const int threads = compile_threads(pid);
        if (threads > 0) compiling = true;
        const double rss = static_cast<double>(status_kb(pid, "VmRSS")) / 1024.0;
        if (rss > e.rss_top_mb) {
            e.rss_top_mb = rss;
            e.rss_top_at = seconds_since(t0);
        }
        if (echo && seconds_since(t0) >= next_echo) {
            std::printf("%8.3f  rss %5.0f MB, %d compile threads\n", seconds_since(t0), rss, threads);
            next_echo += 0.5;
        }
        if (compiling && threads == 0 && e.compiled < 0) e.compiled = seconds_since(t0);
        if (e.answer >= 0 && seconds_since(t0) > e.answer + 3 && threads == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    e.peak_mb = static_cast<double>(status_kb(pid, "VmHWM")) / 1024.0;
    stop_child(pid);
    if (echo)
        for (const std::string& line : log.new_lines())
            if (line.find("Connection refused") == std::string::npos && line.find("attempt failed") == std::string::npos)
                std::printf("   after  %s\n", line.substr(0, 200).c_str());
    return e;
}

void print_row(const char* label, const std::vector<Entry>& runs) {
    std::vector<double> rm, su, an, co, mb;
    int missing = 0;
    for (const Entry& e : runs) {
        if (e.run_mode < 0 || e.answer < 0) ++missing;
        rm.push_back(e.run_mode);
        su.push_back(e.startup);
        an.push_back(e.answer);
        co.push_back(e.compiled);
        mb.push_back(e.peak_mb);
    }
    const auto [rm0, rm1] = min_median(rm);
    const auto [su0, su1] = min_median(su);
    const auto [an0, an1] = min_median(an);
    const auto [co0, co1] = min_median(co);
    const auto [mb0, mb1] = min_median(mb);
    std::printf("  %-34s Run mode %6.2f / %6.2f s  STARTUP %6.2f / %6.2f s  logic answers %6.2f / %6.2f s  "
                "compiled %6.2f / %6.2f s  peak %5.0f / %5.0f MB%s\n",
                label, rm0, rm1, su0, su1, an0, an1, co0, co1, mb0, mb1,
                missing ? ("  (" + std::to_string(missing) + " runs never got there)").c_str() : "");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
    QApplication app(argc, argv);
    velquor::brief::load_widget_defaults();
    const std::string mode = argc > 1 ? argv[1] : "";
    const fs::path scratch = fs::temp_directory_path() / ("bench_run_entry_" + std::to_string(::getpid()));
    const PlantSize large;
    // The anchor of every mode: a plant of 500 points through the same steps in the same run.
    PlantSize small;
    small.points = 500;
    small.devices = 20;
    small.actuators = 20;
    small.alarms = 40;
    small.sequences = 5;
    if (mode == "--write" && argc == 3) {
        const Plant p = write_plant(large, refused_ports(large.devices), argv[2]);
        std::printf("%s (%.1f MB), OPC UA server on port %d\n", p.file.c_str(), p.megabytes, p.opcua_port);
        return 0;
    }
    if (display.empty()) {
        std::fprintf(stderr, "bench_run_entry starts the runtime on an X11 display: set DISPLAY (e.g. an Xvfb's)\n");
        return 1;
    }
    if (mode == "--once") {
        const bool silent = argc > 2 && std::string(argv[2]) == "silent";
        std::optional<SilentPorts> listening;
        if (silent) listening.emplace(large.devices);
        const Plant p = write_plant(large, silent ? listening->ports : refused_ports(large.devices), scratch / "plant");
        std::printf("%s: %.1f MB\n", p.file.c_str(), p.megabytes);
        const Entry e = run_once(p, scratch / "home", true);
        std::printf("Run mode %.2f s, STARTUP %.2f s, logic answers %.2f s, compiled %.2f s, peak %.0f MB "
                    "(largest sample %.0f MB at %.2f s)\n",
                    e.run_mode, e.startup, e.answer, e.compiled, e.peak_mb, e.rss_top_mb, e.rss_top_at);
        std::error_code ec;
        fs::remove_all(scratch, ec);
        return 0;
    }
    if (mode == "--peaks") {
        // The large plant's peak with machine code beside the same plant interpreted and beside
        // the anchor, the rows' runs taken in turn.
        const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
        const Plant plant = write_plant(large, refused_ports(large.devices), scratch / "plant");
        const Plant anchor = write_plant(small, refused_ports(small.devices), scratch / "small");
        std::printf("Peak resident memory of the 10,000-point plant, devices refused, min / median of %d runs:\n"
                    "  (file %.1f MB, Output_Program %.2f MB; anchor %.1f MB, %.2f MB)\n",
                    runs, plant.megabytes, plant.output_program_mb, anchor.megabytes, anchor.output_program_mb);
        std::vector<Entry> a, b, c;
        for (int i = 0; i < runs; ++i) {
            a.push_back(run_once(anchor, scratch / ("anchor" + std::to_string(i)), false));
            b.push_back(run_once(plant, scratch / ("native" + std::to_string(i)), false));
            c.push_back(run_once(plant, scratch / ("interpreted" + std::to_string(i)), false, true));
        }
        print_row("anchor: 500 points, machine code", a);
        print_row("machine code", b);
        print_row("interpreted", c);
        std::printf("  target: peak < 540 MB with machine code\n");
        std::error_code ec;
        fs::remove_all(scratch, ec);
        return 0;
    }
    const int runs = mode.empty() ? 5 : std::max(1, std::atoi(mode.c_str()));
    std::printf("Run entry with run_runtime, min / median of %d runs (start to the line, to the logic's answer; "
                "peak resident memory):\n",
                runs);
    // Each run starts in a home of its own, as after an installation: the machine-code tier
    // stores its code in the home's data folder and takes it from there the next time. A home
    // named again is a panel started again (after a power cut): its code is on disk.
    const auto row = [&](const char* label, const Plant& plant, const std::string& homes, bool interpret_only = false) {
        std::vector<Entry> entries;
        for (int i = 0; i < runs; ++i)
            entries.push_back(run_once(plant, scratch / (homes + std::to_string(i)), false, interpret_only));
        print_row(label, entries);
    };
    // Rows alternate run by run would mix the caches less; each row's own runs share its files.
    const Plant anchor = write_plant(small, refused_ports(small.devices), scratch / "small");
    const Plant refused = write_plant(large, refused_ports(large.devices), scratch / "refused");
    SilentPorts listening(large.devices);
    const Plant silent = write_plant(large, listening.ports, scratch / "silent");
    std::printf("  (large plant file %.1f MB, its Output_Program %.1f MB; anchor %.1f MB)\n", refused.megabytes,
                refused.output_program_mb, anchor.megabytes);
    row("anchor: 500 points, refused", anchor, "anchor");
    row("10,000 points, devices refused", refused, "refused");
    row("10,000 points, devices silent", silent, "silent");
    row("10,000 points, refused, code on disk", refused, "refused");
    row("10,000 points, refused, interpreted", refused, "interpreted", true);
    std::printf("  targets for 10,000 points: Run mode < 5 s, logic answers < 10 s, peak < 540 MB with machine code\n");
    // What the large plant's rows read before every output rung carried one contact per device,
    // and with them (file 69 MB, Output_Program 17.5 MB), for the eye only: the target is above.
    std::printf("  before: peak 498-507 MB with machine code, file 34 MB; with a contact per device a rung: "
                "705-722 MB, 572-575 MB interpreted\n");
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
