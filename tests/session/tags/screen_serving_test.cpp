// The web viewer serves the studio's screen export as it is: the screens in project order, only
// the types a browser draws, no access keys.
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "comms/servers/web_client.h"
#include "comms/servers/web_viewer_server.h"
#include "session/tags/tag_server_seams.h"

namespace velquor {
namespace {

TEST(ScreenExport, TheWebViewerServesTheExportAtGetScreens) {
    // The button is expected to vanish from the export, and the display to stay but lose auth_mode
    // and allowed_groups.
    const Json widgets = Json::array({Json{{"type", "PushButton"}, {"widget_id", "a"}},
                                      Json{{"type", "NumericDisplay"}, {"widget_id", "b"}, {"auth_mode", "Hidden"},
                                           {"allowed_groups", Json::array()}}});
    Json screens = Json::array();
    // The ids are deliberately unsorted: an export ordered by key would give 1, 2, 3 and fail the
    // last check.
    for (int id : {3, 1, 2}) screens.push_back(Json{{"screen_id", id}, {"name", "S" + std::to_string(id)},
                                                   {"canvas", Json{{"widgets", widgets}}}});
    TagWebViewerService viewer;
    // Port 0 lets the system pick a free one, which is read back from the viewer for the request.
    ASSERT_TRUE(viewer.start(Json::object(), 0, "127.0.0.1", screen_exporter()(screens, Json::array())))
        << viewer.last_error();
    const auto reply = test::web_request(viewer.port(), "/screens");
    // The viewer is stopped before the reply is checked, since a failing ASSERT returns from the
    // test at once and would skip it.
    viewer.stop();
    ASSERT_EQ(reply.status, 200);
    const Json served = json_loads(reply.body);
    std::vector<std::string> keys;
    for (const auto& [key, screen] : served.items()) {
        keys.push_back(key);
        ASSERT_EQ(screen["widgets"].size(), 1u) << key;
        EXPECT_EQ(screen["widgets"][0], (Json{{"type", "NumericDisplay"}, {"widget_id", "b"}})) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"3", "1", "2"}));
}

}  // namespace
}  // namespace velquor
