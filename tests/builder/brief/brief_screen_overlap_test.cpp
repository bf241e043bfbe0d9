// The generated screens place no widget over another, the header master's included, on wide and
// narrow panels, for every kind of screen the build makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brief_build_fixture.h"

namespace velquor::brief_test {
namespace {

struct Box {
    std::string what;
    double x, y, w, h;
};

std::vector<Box> boxes_of(const Json& canvas, const std::string& where) {
    std::vector<Box> out;
    for (const Json& w : canvas["widgets"])
        out.push_back({where + " " + w["type"].get<std::string>() + " '" + w.value("label", std::string()) + "'",
                       w["x"].get<double>(), w["y"].get<double>(), w["w"].get<double>(), w["h"].get<double>()});
    return out;
}

// Two widgets overlap when their rectangles share more than an edge. The header's and tab bar's
// bands (ShapeWidget) are meant to lie under the widgets on them.
bool overlap(const Box& a, const Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

TEST(BriefScreenLayout, NoGeneratedWidgetLiesOverAnother) {
    std::vector<std::pair<std::string, Json>> briefs;
    for (const char* folder : {"build_full", "press line", "tank plant", "bottle line", "line3_brief"})
        briefs.emplace_back(folder, brief::load_brief(build_folder(folder)));
    // A dozen sequences on one screen.
    Json many = brief::load_brief(build_folder("tank plant"));
    const Json one = many["sequences"]["items"][0];
    many["sequences"]["items"] = Json::array();
    for (int i = 1; i <= 12; ++i) {
        Json sq = one;
        sq["name"] = "Cycle " + std::to_string(i);
        many["sequences"]["items"].push_back(sq);
    }
    briefs.emplace_back("twelve sequences", many);
    std::vector<std::pair<std::string, Json>> cases;
    for (const auto& [name, b] : briefs)
        for (const char* res : {"1280 x 800", "1024 x 768", "800 x 600", "1920 x 1080"}) {
            Json c = b;
            c["target"]["resolution"] = res;
            // Every standard kind of screen.
            c["screens"]["items"] = Json::array({Json{{"name", "AUTO"}}, Json{{"name", "MANUAL"}}, Json{{"name", "ALARMS"}},
                                                 Json{{"name", "SETTINGS"}}, Json{{"name", "Trends"}}});
            cases.emplace_back(name + " at " + res, c);
        }
    for (const auto& [what, b] : cases) {
        SCOPED_TRACE(what);
        const Json project = brief::build_project(b, build_folder("build_full")).project;
        std::vector<Box> master;
        for (const Json& m : project["masters"]) {
            for (const Box& x : boxes_of(m["canvas"], "header")) master.push_back(x);
        }
        for (const Json& screen : project["screens"]) {
            std::vector<Box> all = master;
            for (const Box& x : boxes_of(screen["canvas"], screen["name"].get<std::string>())) all.push_back(x);
            for (std::size_t i = 0; i < all.size(); ++i)
                for (std::size_t j = i + 1; j < all.size(); ++j)
                    if (overlap(all[i], all[j]) && all[i].what.find("ShapeWidget") == std::string::npos &&
                        all[j].what.find("ShapeWidget") == std::string::npos)
                        ADD_FAILURE() << all[i].what << " (" << all[i].x << "," << all[i].y << " " << all[i].w << "x"
                                      << all[i].h << ") over " << all[j].what << " (" << all[j].x << "," << all[j].y
                                      << " " << all[j].w << "x" << all[j].h << ")";
        }
    }
}

}  // namespace
}  // namespace velquor::brief_test
