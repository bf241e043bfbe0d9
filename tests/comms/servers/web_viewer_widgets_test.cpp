// The web viewer's widget renderers in headless Chromium against the real viewer on 127.0.0.1:
// the shared rules through the page's own functions, then the drawn DOM and SVG of each widget.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>

#include "core/json_codec.h"
#include "comms/servers/page_script.h"
#include "comms/servers/web_viewer_server.h"

namespace velquor {
namespace {

// Screen 1 holds one widget of each kind; screen 2 two hundred of them, to time the drawing.
Json widget_screens() {
    Json screens = json_loads(R"json({"1": {"name": "Widgets", "canvas_width": 800, "canvas_height": 600, "widgets": [
        {"type": "Indicator", "widget_id": "lamp", "x": 10, "y": 10, "w": 200, "h": 40, "label": "Pump",
         "tag_name": "Run", "lamp_shape": "Rectangle", "font_size": 10, "lamp_ratio": 2},
        {"type": "NumericDisplay", "widget_id": "num", "x": 10, "y": 60, "w": 150, "h": 60, "tag_name": "Level",
         "decimals": 2, "units": "bar", "color_tag": "Level", "color_default": "#f8faff",
         "color_map": [{"min": 0, "max": 50, "color": "#00ff00"}, {"min": 50, "max": 100, "color": "#ff0000",
                        "blink": true}]},
        {"type": "DateTimeEntryWidget", "widget_id": "date", "x": 10, "y": 130, "w": 200, "h": 40,
         "tag_name": "Stamp", "mode": "Date", "date_format": "DD-MMM-YYYY"},
        {"type": "StaticLabel", "widget_id": "label", "x": 10, "y": 180, "w": 300, "h": 30, "label": "idle",
         "tag_name": "Text", "show_frame": false, "color_tag": "Color",
         "color_map": [{"value": 1, "color": "#ff0000"}]},
        {"type": "StaticLabel", "widget_id": "message", "x": 10, "y": 220, "w": 300, "h": 30,
         "message_enabled": true, "message_tag": "State", "message_default": "unknown", "show_frame": true,
         "message_map": [{"value": 1, "message": "Stopped"}, {"value": 2, "message": "Running"},
                         {"value": "Run", "message": "Text run"}],
         "color_tag": "State", "color_map": [{"value": 2, "color": "#00ff00"}]},
        {"type": "Gauge", "widget_id": "gauge", "x": 400, "y": 10, "w": 200, "h": 150, "tag_name": "Speed",
         "tag_min": 0, "tag_max": 100, "rotation": 90,
         "color_map": [{"value": 50, "color": "#00e676"}, {"value": 80, "color": "#f59e0b"},
                       {"value": 100, "color": "#c53030"}]},
        {"type": "Gauge", "widget_id": "bare"},
        {"type": "NumericDisplay", "widget_id": "odd", "decimals": "many", "units": 7, "color_map": "none",
         "text_color": "red; background: url(x)", "label": ["not", "text"]},
        {"type": "TankWidget", "widget_id": "tank", "x": 10, "y": 300, "w": 120, "h": 160, "tag_name": "Tank",
         "tag_min": 0, "tag_max": 200, "rotation": 90, "tank_shape": "Cylinder"},
        {"type": "ValveWidget", "widget_id": "valve", "x": 150, "y": 300, "w": 110, "h": 100, "tag_name": "Valve"},
        {"type": "ValveWidget", "widget_id": "actuator", "x": 150, "y": 420, "w": 110, "h": 120,
         "tag_name": "Valve", "valve_shape": "Electric Actuator", "label": "V1"},
        {"type": "MotorWidget", "widget_id": "motor", "x": 280, "y": 300, "w": 100, "h": 110, "tag_name": "Motor"},
        {"type": "MotorWidget", "widget_id": "skid", "x": 280, "y": 420, "w": 160, "h": 110, "tag_name": "Motor",
         "motor_shape": "Pump Skid"},
        {"type": "PipeWidget", "widget_id": "pipe", "x": 400, "y": 300, "w": 160, "h": 40, "tag_name": "Flow",
         "pipe_width": 1},
        {"type": "PistonWidget", "widget_id": "piston", "x": 400, "y": 360, "w": 160, "h": 60,
         "tag_forward": "Fwd", "tag_reverse": "Rev"},
        {"type": "GridView", "widget_id": "grid", "x": 600, "y": 200, "w": 180, "h": 120, "label": "Line 1",
         "grid_rows": 2, "grid_cols": 3, "col_fracs": [2, 1], "merges": [{"row": 0, "col": 0, "rows": 2, "cols": 2}],
         "cells": [[{"cell_type": "Button", "label": "Start", "color_tag": "Btn"}, {"cell_type": "Text", "label": "gone"},
                    {"cell_type": "Indicator", "tag_name": "Ind", "value_min": 0, "value_max": 10}],
                   [{}, {}, {"cell_type": "Bar", "tag_name": "Bar", "unit": "mm", "label": "Gap",
                             "bg_color_tag": "Bar", "color_map": [{"value": 40, "color": "#ff0000"}]}]]},
        {"type": "GridView", "widget_id": "cells", "x": 600, "y": 330, "w": 120, "h": 60, "show_label": false,
         "col_fracs": [3, 1], "cells": [[{"tag_name": "Level", "decimals": 2}, {"cell_type": "Text", "tag_name": "Text"}]]},
        {"type": "TrendChart", "widget_id": "trend", "x": 400, "y": 440, "w": 300, "h": 150, "x_samples": 5,
         "curves": [{"tag_name": "Trend", "color": "#ff0000", "label": "T"}, {"tag_name": "Level", "visible": false}]},
        {"type": "TrendChart", "widget_id": "hidden_names", "x": 400, "y": 600, "w": 300, "h": 150, "show_legend": true,
         "curves": [{"tag_name": "Qa1\u202eQb1", "color": "#00ff00"}]},
        {"type": "GridView", "widget_id": "hidden_button", "x": 600, "y": 400, "w": 120, "h": 60, "show_label": false,
         "cells": [[{"cell_type": "Button", "tag_name": "Go\u200bNow"}]]}]}})json");
    // The 200 widgets carry no widget_id, and all of them follow Level, so one change of that tag
    // concerns the whole screen.
    Json many = Json::array();
    const char* kinds[] = {"Indicator", "NumericDisplay", "DateTimeEntryWidget", "StaticLabel", "Gauge",
                           "TankWidget",  "ValveWidget",    "MotorWidget",         "PipeWidget",  "PistonWidget"};
    // Twenty columns of 40 by ten rows of 60 fill the 800 by 600 canvas exactly, without overlap.
    // Widget 37, for example, is kinds[7], a MotorWidget, at x = 17 * 40 = 680 and y = 1 * 60 =
    // 60. Each kind comes up 20 times; a new entry in kinds needs the 10 changed as well, or it is
    // never drawn.
    for (int i = 0; i < 200; ++i)
        many.push_back({{"type", kinds[i % 10]}, {"x", (i % 20) * 40}, {"y", (i / 20) * 60}, {"w", 40}, {"h", 60},
                        {"tag_name", "Level"}, {"label", "w" + std::to_string(i)}});
    screens["2"] = {{"name", "Many"}, {"canvas_width", 800}, {"canvas_height", 600}, {"widgets", many}};
    return screens;
}

// The viewer runs in this process and the page script is given its port. The checks on the drawing
// are the script's own; here only its outcome is judged, from the exit status and the printed
// text.
TEST(WebViewerWidgets, DrawAndFollowTheirTagsInChromium) {
    TagWebViewerService viewer;
    // Port 0 asks for any free port, and the one obtained is read back with port() below. Only Run
    // and Level have a start value; Speed, Text and the other tags named by the widgets are not in
    // this list.
    ASSERT_TRUE(viewer.start(json_loads(R"({"Run": false, "Level": 0})"), 0, "127.0.0.1", widget_screens()))
        << viewer.last_error();
    // The lambda is handed over under the name "publish", not called on this line, so its values
    // arrive while the script is running. It captures the viewer by reference, which therefore has
    // to outlive the run.
    const auto run = test::run_page_script(
        "web_viewer_widgets.js", viewer.port(),
        {{"publish", [&] {
              // Text is shown by the widget "label" and by a cell of "cells". The value is markup
              // whose onerror handler would run if either of them put it into the page as HTML
              // instead of as characters.
              viewer.publish("Text", "<img src=x onerror=alert(1)>");
              // No widget follows List. JSON has no number for NaN, so this value tries the
              // encoding on the way to the page, inside a list rather than on its own.
              viewer.publish("List", Json::array({1, std::nan("")}));
              // On the gauge's range of 0 to 100 this is a quarter of the scale, below the first
              // entry of its color_map at 50.
              viewer.publish("Speed", 25);
          }}});
    // Checked first, because a failed ASSERT prints the text of missing and ends the test before
    // the status and output are judged.
    ASSERT_EQ(run.missing, "");
    ASSERT_EQ(run.status, 0) << run.output;
    // A script that stopped early could still exit with 0, so its closing line is required too.
    EXPECT_NE(run.output.find("web viewer widgets: all checks passed"), std::string::npos) << run.output;
    const auto timing = run.output.find("drawing a screen of 200 widgets");
    // The time is printed and not compared with a limit, so a slow machine does not fail here. If
    // no newline follows, find gives npos and the count becomes larger than the text, which substr
    // cuts at its end.
    if (timing != std::string::npos) std::cout << run.output.substr(timing, run.output.find('\n', timing) - timing) << "\n";
}

}  // namespace
}  // namespace velquor
