// Whole-list writes to a large S7 array, where a label program sees them: the time the label
// bridge takes to answer POST /write of a whole INT[2000] list at DB1.0 of an S7 main PLC (the
// test peer tests/peers/s7_scripted_peer.h, on 127.0.0.1), while the runtime polls that array
// every cycle. Beside the answer, the processor time the runtime spent over the writes (its own
// work on each list and on each cycle's elements, whatever the machine's load does to the answers).
// This build's run_runtime and an anchor's run in turn in the same run, ROUNDS times each, and the
// medians of each are printed with their ratios.
//
//   bench_s7_list_writes [writes] [elements]                 50 writes of 2000 elements a run
//   BENCH_ANCHOR_DIR=DIR bench_s7_list_writes ...             the run_runtime (and its modules) of the build to stand beside
//   ROUNDS=n                                                  runs of each build (3 by default)
// Exits 1 when this build's median answer or its processor time passes the anchor's by more than a tenth.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core/json.h"
#include "core/json_codec.h"
#include "peers/s7_scripted_peer.h"
#include "support/raw_http.h"

namespace {

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::bench;
using velquor::test::RawConnection;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Json project(int plc_port, int elements) {
    return Json{{"version", 1},
                {"screens", Json::array({Json{{"name", "Main"}, {"canvas", Json{{"widgets", Json::array()}}}}})},
                {"tags", Json::array({Json{{"name", "Big"}, {"data_type", "INT"}, {"plc_address", "DB1.0.INT"}, {"array_dim", elements}}})},
                {"plc_connection", Json{{"driver_type", "siemens"},
                                        {"kwargs", Json{{"host", "127.0.0.1"}, {"port", plc_port}, {"rack", 0}, {"slot", 1}}}}}};
}

// The processor time `pid` has used, user and system, in ms.
double cpu_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    double ticks = 0;
    // Fields 3 onwards; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i >= 14) ticks += std::atof(f.c_str());
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct RunResult {
    double cpu = 0;
    std::vector<double> ms;
    int not_taken = 0;
    std::string note;
};

RunResult run(const fs::path& programs, const fs::path& dir, int writes, int elements) {
    RunResult r;
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    for (const char* f : {"run_runtime", "velquor_st_jit.so", "velquor_vision_module.so"}) {
        if (!fs::exists(programs / f)) continue;
        std::error_code ec;
        fs::create_hard_link(programs / f, dir / "bin" / f, ec);
        if (ec) fs::copy_file(programs / f, dir / "bin" / f);
    }
    for (const char* d : {"local", "home", "runtime", "work", "share", "config"}) fs::create_directories(dir / d);
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    const std::vector<std::string> env = environment_with({{"QT_QPA_PLATFORM", "offscreen"},
                                                           {"LOCALAPPDATA", (dir / "local").string()},
                                                           {"HOME", (dir / "home").string()},
                                                           {"XDG_DATA_HOME", (dir / "share").string()},
                                                           {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                           {"XDG_RUNTIME_DIR", (dir / "runtime").string()}});
    velquor::test::S7ScriptedPeer plc;
    const fs::path file = dir / "work" / "Plant.hmi";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << json_dumps(project(plc.port(), elements));
    }
    const pid_t pid = spawn({(dir / "bin" / "run_runtime").string(), file.string()}, env, (dir / "stderr.txt").string());
    if (pid < 0) {
        r.note = "did not start";
        return r;
    }
    const fs::path discovery = dir / "local" / "Velquor" / "hmi_tag_bridge.json";
    const auto t0 = Clock::now();
    bool up = false;
    while (seconds_since(t0) < 120 && child_alive(pid) && !up) {
        up = slurp(dir / "bin" / "error.log").find("Runtime in Run mode") != std::string::npos && fs::exists(discovery);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The array's polls under way before the writes.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Json found = Json::parse(slurp(discovery), nullptr, false);
    const std::string url = found.is_object() ? found.value("url", std::string()) : std::string();
    const std::size_t colon = url.rfind(':');
    if (!up || colon == std::string::npos) {
        r.note = "the runtime did not come up";
        stop_child(pid);
        return r;
    }
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
    const std::string token = found.value("token", std::string());
    const double cpu_before = cpu_ms(pid);
    for (int w = 0; w < writes; ++w) {
        Json list = Json::array();
        for (int i = 0; i < elements; ++i) list.push_back(w + 1);
        const std::string body = json_dumps(Json{{"name", "Big"}, {"value", list}});
        const auto at = Clock::now();
        RawConnection conn(port);
        conn.send("POST /write HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
                  "X-Bridge-Token: " + token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        const std::string reply = conn.read_reply(std::chrono::seconds(30));
        r.ms.push_back(seconds_since(at) * 1000);
        if (!(reply.rfind("HTTP/1.", 0) == 0 && reply.compare(8, 5, " 200 ") == 0)) {
            if (r.not_taken++ == 0) r.note = reply.substr(0, reply.find("\r\n"));
        }
        // A user's writes come apart, not back to back.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + (w % 5) * 20));
    }
    r.cpu = cpu_ms(pid) - cpu_before;
    stop_child(pid);
    return r;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const int writes = argc > 1 ? std::atoi(argv[1]) : 50;
    const int elements = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 3;
    const char* anchor = std::getenv("BENCH_ANCHOR_DIR");
    const fs::path mine = build_dir();
    const fs::path work = fs::temp_directory_path() / ("bench_s7_list_writes." + std::to_string(::getpid()));
    std::vector<double> mine_medians, anchor_medians, mine_cpu, anchor_cpu;
    for (int round = 0; round < rounds; ++round) {
        for (int which = 0; which < (anchor ? 2 : 1); ++which) {
            const fs::path programs = which == 0 ? mine : fs::path(anchor);
            const RunResult r = run(programs, work / (which == 0 ? "mine" : "anchor"), writes, elements);
            const double median = quantile(r.ms, 0.5);
            std::printf("%-7s round %d: %zu writes of INT[%d], answered median %.0f ms, p90 %.0f, max %.0f; runtime CPU %.0f ms; not 200: %d %s\n",
                        which == 0 ? "this" : "anchor", round + 1, r.ms.size(), elements, median, quantile(r.ms, 0.9),
                        quantile(r.ms, 1.0), r.cpu, r.not_taken, r.note.c_str());
            std::fflush(stdout);
            (which == 0 ? mine_medians : anchor_medians).push_back(median);
            (which == 0 ? mine_cpu : anchor_cpu).push_back(r.cpu);
        }
    }
    fs::remove_all(work);
    const double m = min_median(mine_medians).second;
    const double mc = min_median(mine_cpu).second;
    std::printf("this build: median of medians %.0f ms, runtime CPU %.0f ms\n", m, mc);
    if (!anchor) return 0;
    const double a = min_median(anchor_medians).second;
    const double ac = min_median(anchor_cpu).second;
    std::printf("anchor (%s): median of medians %.0f ms, runtime CPU %.0f ms; ratios %.2f and %.2f\n", anchor, a, ac,
                a > 0 ? m / a : 0.0, ac > 0 ? mc / ac : 0.0);
    return m > a * 1.1 || mc > ac * 1.1 ? 1 : 0;
}
