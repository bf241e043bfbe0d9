#pragma once
// Runs a Playwright script of tests/comms/servers against a viewer on 127.0.0.1 and answers its
// requests: the script creates a file named after a request in SIGNAL_DIR and waits for
// "<request>.done", which is written once the matching action has run on the test's thread.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "support/programs.h"
#include "support/temp_dir.h"

namespace velquor::test {

struct PageScriptRun {
    int status = -1;  // the script's exit status; -1 when it did not exit normally
    std::string output;
    std::string missing;  // what to install when the browser tools are not there
};

inline PageScriptRun run_page_script(const std::string& script, std::uint16_t port,
                                     const std::map<std::string, std::function<void()>>& actions = {},
                                     const std::map<std::string, std::string>& env = {}) {
    namespace fs = std::filesystem;
    PageScriptRun run;
    const BrowserTools tools = browser_tools(VELQUOR_SOURCE_DIR);
    if (!tools.missing.empty()) {
        run.missing = tools.missing;
        return run;
    }
    TempDir dir;
    const fs::path signal_dir = dir / "signal_dir";
    fs::create_directories(signal_dir);
    const std::string cmd = "env VIEWER_URL=" + quoted("http://127.0.0.1:" + std::to_string(port) + "/") +
                            " CHROMIUM=" + quoted(tools.chromium.string()) +
                            " PLAYWRIGHT_CORE=" + quoted(tools.playwright.string()) +
                            " SIGNAL_DIR=" + quoted(signal_dir.string()) + " HOME=" + quoted(dir.path().string()) + " " +
                            [&] {
                                std::string more;
                                for (const auto& [key, value] : env) more += key + "=" + quoted(value) + " ";
                                return more;
                            }() +
                            quoted(tools.node.string()) + " " +
                            quoted(std::string(VELQUOR_SOURCE_DIR) + "/tests/comms/servers/" + script) + " 2>&1";
    std::atomic<bool> finished{false};
    std::thread runner([&] {
        std::FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) {
            finished = true;
            return;
        }
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) run.output.append(buf, n);
        const int s = ::pclose(p);
        run.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        finished = true;
    });
    while (!finished) {
        for (const auto& [request, action] : actions) {
            if (!fs::exists(signal_dir / request) || fs::exists(signal_dir / (request + ".done"))) continue;
            action();
            std::ofstream(signal_dir / (request + ".done")).put('\n');
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    runner.join();
    return run;
}

}  // namespace velquor::test
