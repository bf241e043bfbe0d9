// The web viewer page in headless Chromium, driven by Playwright, against the server in process on
// 127.0.0.1. Fails, and says what to install, when node, chromium or playwright-core is missing.
#include <gtest/gtest.h>

#include <string>

#include "core/json_codec.h"
#include "comms/servers/page_script.h"
#include "comms/servers/web_viewer_server.h"

namespace velquor {
namespace {

TEST(WebViewerPage, ListsDrawsScalesAndFollowsTheServerInChromium) {
    // Ids 10, 2 and 1; screen 1 has a type without a renderer between two probes; screen 10's name
    // holds a character that would draw it as another name.
    const Json screens = json_loads(R"({
        "10": {"name": "Ten\u202elmth.exe", "widgets": []},
        "2": {"widgets": [{"type": "probe", "tag": "A"}]},
        "1": {"name": "One", "canvas_width": 1600, "canvas_height": 900, "background_color": "#123456",
              "widgets": [{"type": "probe", "widget_id": "p1", "tag": "A", "blink": true},
                          {"type": "no-such-widget", "widget_id": "gone"},
                          {"type": "probe", "tag": "B"}]}})");
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(json_loads(R"({"A": 1, "B": "x"})"), 0, "127.0.0.1", screens)) << viewer.last_error();
    const auto port = viewer.port();

    const auto run = test::run_page_script(
        "web_viewer_page.js", port,
        {{"publish", [&] { viewer.publish("A", 2); }},
         {"burst", [&] {
              for (int i = 0; i < 1000; ++i) {
                  viewer.publish("B", "b" + std::to_string(i));
                  viewer.publish("C", i);
              }
          }},
         {"stop", [&] { viewer.stop(); }},
         {"restart", [&] {
              ASSERT_TRUE(viewer.start(json_loads(R"({"A": 99})"), port, "127.0.0.1", screens)) << viewer.last_error();
          }}});
    ASSERT_EQ(run.missing, "");
    const std::string& out = run.output;
    ASSERT_EQ(run.status, 0) << out;
    EXPECT_NE(out.find("web viewer page: all checks passed"), std::string::npos) << out;
}

}  // namespace
}  // namespace velquor
