#pragma once
// The names the generated routines of a build declare, read back from the build's own routines,
// and briefs that name each of them as a tag of their own in two letter cases.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brief_build_fixture.h"
#include "brief_lift_brief.h"
#include "builder/brief/builder_scope.h"
#include "core/py_regex.h"
#include "core/tag_value.h"

namespace velquor::brief_test {

// The machines: the fixture machines and the lift station.
inline std::vector<std::pair<std::string, Json>> declared_name_machines() {
    std::vector<std::pair<std::string, Json>> out;
    for (const char* m : {"bottle line", "batch mixer", "press line", "tank plant", "build_full"})
        out.emplace_back(m, brief::load_brief(build_folder(m)));
    out.emplace_back("lift station", lift_brief());
    return out;
}

// Every variable, instance and step variable the project's routines declare, once, as declared.
inline std::vector<std::string> declared_names(const Json& project) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const Json& r : project["logic_routines"])
        for (const brief::Declared& d : brief::declared_in(r.value("source", std::string())))
            if (seen.insert(d.name).second) out.push_back(d.name);
    return out;
}

// The machine's brief with every name its build declares, but its own tags' and groups', as an
// undotted tag of the brief, and again in another letter case.
inline Json naming_every_declared_name(const Json& b) {
    const brief::BuildResult r = brief::build_project(b);
    std::set<std::string> own;
    const brief::BriefNames names = brief::brief_names(b);
    for (const auto& [from, to] : names.flats) own.insert(lower_ascii(to));
    for (const auto& [from, to] : names.groups) own.insert(lower_ascii(to));
    Json with = b;
    if (!with["tags"].is_object()) with["tags"] = Json::object();
    if (!with["tags"]["tags"].is_array()) with["tags"]["tags"] = Json::array();
    for (const std::string& n : declared_names(r.project)) {
        if (own.contains(lower_ascii(n))) continue;
        std::string other = n;
        for (char& c : other) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
        with["tags"]["tags"].push_back(Json{{"name", n}, {"data_type", "DINT"}});
        with["tags"]["tags"].push_back(Json{{"name", other}, {"data_type", "REAL"}});
    }
    return with;
}

// What the build's to-do lines say each renamed undotted tag of the brief is named.
inline std::map<std::string, std::string> renamed_tags(const Json& report) {
    static const PyRegex re("^Tag '(.+)': .* -- named (\\S+) instead\\.$");
    std::map<std::string, std::string> out;
    for (const std::string& l : todo_lines(report))
        if (const auto m = re.match(l)) out[m->str(1)] = m->str(2);
    return out;
}

}  // namespace velquor::brief_test
