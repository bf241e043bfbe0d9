// The web viewer page in headless Chromium, driven by Playwright, against the server in process on
// 127.0.0.1. Fails, and says what to install, when node, chromium or playwright-core is missing.
#include <gtest/gtest.h>

#include "support/programs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "core/json_codec.h"
#include "hmi/comms/web_viewer_server.h"
#include "support/temp_dir.h"

namespace velquor {
using test::quoted;
namespace {

namespace fs = std::filesystem;

// Runs a Playwright script under node against a viewer service living in this process and passes
// when the script exits with 0 and prints its success line. A second thread runs the script and
// collects its output, while the test thread keeps the server and acts on it when asked. The two
// sides talk through files: a request is a file in the signals directory, and the answer is the
// same name with ".done" added. Output and exit status belong to the runner thread until it is
// joined.
TEST(WebViewerPage, ListsDrawsScalesAndFollowsTheServerInChromium) {
    const test::BrowserTools tools = test::browser_tools(VELQUOR_SOURCE_DIR);
    ASSERT_TRUE(tools.missing.empty()) << tools.missing;
    const fs::path& node = tools.node;
    const fs::path& chromium = tools.chromium;
    const fs::path& playwright = tools.playwright;

    // Ids 10, 2 and 1; screen 1 has a type without a renderer between two probes.
    const Json screens = json_loads(R"({
        "10": {"name": "Ten", "widgets": []},
        "2": {"widgets": [{"type": "probe", "tag": "A"}]},
        "1": {"name": "One", "canvas_width": 1600, "canvas_height": 900, "background_color": "#123456",
              "widgets": [{"type": "probe", "widget_id": "p1", "tag": "A", "blink": true},
                          {"type": "no-such-widget", "widget_id": "gone"},
                          {"type": "probe", "tag": "B"}]}})");
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(json_loads(R"({"A": 1, "B": "x"})"), 0, "127.0.0.1", screens)) << viewer.last_error();
    // Started on port 0, the server gets a free port from the system. The number is kept because
    // the restart must come back at the URL the page already has.
    const auto port = viewer.port();

    test::TempDir dir;
    const fs::path signals = dir / "signals";
    fs::create_directories(signals);
    const std::string cmd = "env VIEWER_URL=" + quoted("http://127.0.0.1:" + std::to_string(port) + "/") +
                            " CHROMIUM=" + quoted(chromium.string()) + " PLAYWRIGHT_CORE=" + quoted(playwright.string()) +
                            " SIGNAL_DIR=" + quoted(signals.string()) + " HOME=" + quoted(dir.path().string()) + " " +
                            quoted(node.string()) + " " +
                            quoted(std::string(VELQUOR_SOURCE_DIR) + "/tests/hmi/comms/web_viewer_page.js") + " 2>&1";
    std::string out;
    int status = -1;
    std::atomic<bool> finished{false};
    std::thread runner([&] {
        std::FILE* p = ::popen(cmd.c_str(), "r");
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        // A script that did not exit by itself, for instance one killed by a signal, keeps -1 and
        // so fails the status check.
        const int s = ::pclose(p);
        status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        // Set last, after output and status are written, as it ends the polling loop.
        finished = true;
    });

    // Answers the script's requests until it ends.
    auto answer = [&](const std::string& request, const std::function<void()>& action) {
        // A request with its ".done" file present is finished, so polling every 10 ms runs each
        // action once.
        if (!fs::exists(signals / request) || fs::exists(signals / (request + ".done"))) return;
        action();
        std::ofstream(signals / (request + ".done")).put('\n');
    };
    while (!finished) {
        answer("publish", [&] { viewer.publish("A", 2); });
        answer("stop", [&] { viewer.stop(); });
        answer("restart", [&] {
            ASSERT_TRUE(viewer.start(json_loads(R"({"A": 99})"), port, "127.0.0.1", screens)) << viewer.last_error();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    runner.join();
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("web viewer page: all checks passed"), std::string::npos) << out;
}

}  // namespace
}  // namespace velquor
