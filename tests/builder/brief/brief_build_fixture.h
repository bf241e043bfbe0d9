#pragma once
// Briefs for the project builder's tests: the two fixture folders and small briefs made in code.
#include <memory>
#include <string>
#include <vector>

#include "brief_fixture.h"
#include "core/json.h"
#include "builder/brief/builder.h"
#include "builder/brief/core.h"

namespace velquor::brief_test {

inline std::string build_folder(const char* which) {
    return std::string(VELQUOR_SOURCE_DIR "/tests/builder/brief/data/") + which;
}
inline Json minimal_brief() { return brief::load_brief(build_folder("build_minimal")); }
inline Json full_brief() { return brief::load_brief(build_folder("build_full")); }

// A brief with only what the I/O stage needs, plus the given sections merged over it.
inline Json small_brief(const Json& io_list, const Json& devices = Json::array(), const Json& more = Json::object()) {
    Json b{{"project", {{"project_name", "Cell"}}},
           {"tags", Json::object()},
           {"io", {{"io_list", io_list}, {"devices", devices}}}};
    for (const auto& [k, v] : more.items()) b[k] = v;
    return b;
}
inline Json io(const char* kind, const char* tag, const char* device, const Json& more = Json::object()) {
    Json r{{"kind", kind}, {"tag", tag}, {"device", device}};
    for (const auto& [k, v] : more.items()) r[k] = v;
    return r;
}
inline Json dev(const char* name, const char* protocol, const Json& more = Json::object()) {
    Json r{{"name", name}, {"protocol", protocol}};
    for (const auto& [k, v] : more.items()) r[k] = v;
    return r;
}
// The builder after the given number of stages (1 set-up, 2 devices, 3 I/O tags, 4 HMI tags,
// 5 sequences and recipes, 6 UDT types).
inline std::unique_ptr<brief::ProjectBuilder> built_to(const Json& b, int stages, const std::string& dir = "/briefs/cell") {
    auto pb = std::make_unique<brief::ProjectBuilder>(b, dir);
    if (stages >= 1) pb->setup();
    if (stages >= 2) pb->points_and_devices();
    if (stages >= 3) pb->io_tags();
    if (stages >= 4) pb->command_status_alarms();
    if (stages >= 5) pb->sequences_and_recipes();
    if (stages >= 6) pb->udt_types();
    return pb;
}
// The message a build ends with, or "(built)" when it goes through.
inline std::string build_refusal(const Json& b) {
    try {
        brief::build_project(b);
    } catch (const brief::BriefBuildError& e) {
        return e.what();
    }
    return "(built)";
}
inline std::vector<std::string> todo_lines(const Json& report) {
    std::vector<std::string> out;
    for (const Json& l : report["todo"]) out.push_back(l.get<std::string>());
    return out;
}
inline std::vector<std::string> tag_names(const brief::TagList& t) {
    std::vector<std::string> out;
    for (const Json& r : t.tags()) out.push_back(r["name"].get<std::string>());
    return out;
}

}  // namespace velquor::brief_test
