#pragma once
// The synthetic project of the tag reference benchmarks: 100 screens of 100 widgets, 300
// routines, 50 sequences and 10,000 tags, all named "Dev1:Tag_<n>".
#include <string>

#include "core/json.h"

namespace velquor::bench {

inline std::string tag(int i) { return "Dev1:Tag_" + std::to_string(i); }

inline Json make_project() {
    Json p = Json::object();
    Json screens = Json::array();
    for (int s = 0; s < 100; ++s) {
        Json widgets = Json::array();
        for (int w = 0; w < 100; ++w) {
            const int t = (s * 100 + w) % 10000;
            Json wd = {{"type", w % 3 == 0 ? "PushButton" : "NumericDisplay"},
                       {"widget_id", "w" + std::to_string(s) + "_" + std::to_string(w)},
                       {"label", "Widget " + std::to_string(w)},
                       {"x", w * 10},
                       {"y", s * 10},
                       {"width", 80},
                       {"height", 30},
                       {"font_size", 10},
                       {"tag_name", tag(t)},
                       {"visibility_tag", w % 7 == 0 ? tag((t + 1) % 10000) : ""},
                       {"color_tag", ""}};
            if (w % 10 == 0)
                wd["curves"] = Json::array({Json{{"label", ""}, {"tag_name", tag((t + 2) % 10000)}},
                                            Json{{"label", "Flow"}, {"tag_name", tag((t + 3) % 10000)}}});
            widgets.push_back(std::move(wd));
        }
        screens.push_back({{"screen_id", "s" + std::to_string(s)}, {"name", "Screen " + std::to_string(s)},
                           {"canvas", {{"widgets", std::move(widgets)}}}});
    }
    p["screens"] = std::move(screens);

    Json routines = Json::array();
    for (int r = 0; r < 300; ++r) {
        Json bindings = Json::object();
        std::string source;
        for (int v = 0; v < 5; ++v) {
            const std::string var = "v" + std::to_string(v);
            bindings[var] = tag((r * 5 + v) % 10000);
            source += var + " := " + var + " + 1;\nIF " + var + " > 10 THEN x := 0; END_IF;\n";
        }
        routines.push_back({{"routine_id", "r" + std::to_string(r)}, {"name", "Routine " + std::to_string(r)},
                            {"var_bindings", std::move(bindings)}, {"source", std::move(source)}});
    }
    p["logic_routines"] = std::move(routines);

    Json sequences = Json::array();
    for (int q = 0; q < 50; ++q) {
        Json steps = Json::array();
        for (int s = 0; s < 10; ++s) {
            const int t = (q * 10 + s) % 10000;
            steps.push_back({{"step_number", (s + 1) * 10},
                             {"time_tag", ""},
                             {"transitions", Json::array({Json{{"terms", Json::array({Json{{"tag1", tag(t)}, {"tag2", ""}}})}}})},
                             {"on_activate", Json::array({Json{{"tag1", tag(t + 1)}, {"tag2", "1"},
                                                               {"raw_st", tag(t + 2) + " := " + tag(t) + " + 1;"}}})}});
        }
        sequences.push_back({{"sequence_id", q}, {"name", "Seq " + std::to_string(q)}, {"steps", std::move(steps)},
                             {"watch_tags", Json::array({tag(q)})}});
    }
    p["sequences"] = std::move(sequences);

    Json tags = Json::array();
    for (int i = 0; i < 10000; ++i)
        tags.push_back({{"name", tag(i)}, {"data_type", "INT"}, {"device_id", i < 500 ? 1 : 2}, {"address", 40001 + i}});
    p["tags"] = std::move(tags);
    p["screen_nav_tag"] = tag(5);
    p["io_diag_watch"] = Json::array({tag(1), tag(2)});
    return p;
}

}  // namespace velquor::bench
