// The unattended runtime on small project files that ask for much: screens of near 20,000 minimal
// widgets and a megabyte caption. Each file is run by the real runtime in a process of its own,
// and what it took up to Run mode is read from the system (the process's peak resident memory and
// its CPU time): a file of 1 MiB or less takes at most 512 MB and 5 s of work, a larger one at
// most 20 times its size plus 64 MB.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_codec.h"
#include "session/project/project_document.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace velquor::test {
namespace {

// A field of /proc/<pid>/status in kB ("VmHWM"), 0 when it cannot be read.
std::size_t status_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
    return 0;
}

// The process's CPU time so far (user and system, fields 14 and 15 of /proc/<pid>/stat).
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long ticks = 0;
    for (int n = 3; n <= 15 && fields >> f; ++n)
        if (n >= 14) ticks += std::stoull(f);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Case {
    const char* what;
    Json widgets;
    bool refused;  // the screen is past its build budget: the runtime says so and runs without it
};

Json many(const char* type, std::size_t n, const std::string& caption = {}) {
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        Json w{{"type", type}};
        if (!caption.empty()) w["widget_label"] = caption;
        list.push_back(std::move(w));
    }
    return list;
}

TEST(RuntimeBudget, SmallFilesThatAskForMuchStayWithinTheMemoryAndTimeGoal) {
    TempDir dir;
    // The runtime logs beside its program: a folder of its own.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path exe = bin / "run_runtime";
    for (const fs::path& from : {fs::path(VELQUOR_RUNTIME_EXE), fs::path(VELQUOR_RUNTIME_EXE).parent_path() / "velquor_st_jit.so"}) {
        if (!fs::exists(from)) continue;
        std::error_code ec;
        fs::create_hard_link(from, bin / from.filename(), ec);
        if (ec) fs::copy_file(from, bin / from.filename());
    }
    for (const char* sub : {"home", "local", "runtime"}) fs::create_directories(dir / sub);
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "LOCALAPPDATA=" + (dir / "local").string(),
                                          "HOME=" + (dir / "home").string(),
                                          "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};

    const std::vector<Case> cases = {
        {"5,000 minimal gauges, within a screen's budget", many("Gauge", 5000), false},
        {"19,990 minimal gauges", many("Gauge", 19990), true},
        {"19,990 minimal trend charts", many("TrendChart", 19990), true},
        {"19,990 minimal labels", many("StaticLabel", 19990), true},
        {"16,000 labels with captions", many("StaticLabel", 16000, std::string(12, 'L')), true},
        {"one label of a megabyte", many("StaticLabel", 1, std::string(1'040'000, 'w')), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json doc = project_to_document(blank_project_state(nullptr, Json::array()));
        ASSERT_TRUE(doc["screens"].is_array() && !doc["screens"].empty());
        doc["screens"][0]["canvas"]["widgets"] = c.widgets;
        const fs::path file = dir / "panel.hmi";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << json_dumps(doc);
        }
        const std::size_t size = fs::file_size(file);
        ASSERT_LE(size, std::size_t{1} << 20);
        fs::remove(bin / "error.log");

        ChildProcess runtime(exe.string(), {file.string()}, env, dir / "stderr.txt");
        ASSERT_TRUE(runtime.started());
        double cpu = 0;
        const bool up = wait_until(
            [&] {
                if (read_file(bin / "error.log").find("Runtime in Run mode") == std::string::npos) return false;
                cpu = cpu_seconds(runtime.pid());
                return true;
            },
            std::chrono::seconds(120));
        ASSERT_TRUE(up) << read_file(bin / "error.log") << read_file(dir / "stderr.txt");
        // What the first turns of Run mode build (the shown screen's first paint) counts too.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::size_t peak_mb = status_kb(runtime.pid(), "VmHWM") / 1024;
        const std::string log = read_file(bin / "error.log");
        runtime.stop();

        EXPECT_LE(peak_mb, 512u) << "a file of " << size << " bytes";
        EXPECT_LE(cpu, 5.0) << "CPU seconds up to Run mode";
        EXPECT_EQ(log.find("not loaded: about ") != std::string::npos, c.refused) << log;
        if (c.refused) {
            EXPECT_NE(log.find("a screen is given"), std::string::npos) << log;
        }
    }
}

}  // namespace
}  // namespace velquor::test
