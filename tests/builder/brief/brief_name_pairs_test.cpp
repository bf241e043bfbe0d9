// Sequence names that are prefixes and suffixes of each other and of the names the build makes:
// every pair builds within a time bound, and the project's routines, tag groups and types stay
// apart in every letter case, with logic that loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "brief_build_fixture.h"
#include "brief_name_pairs.h"
#include "builder/brief/expr.h"
#include "core/tag_value.h"
#include "logic/st/logic_engine.h"

namespace velquor::brief_test {
namespace {

// Runs `work` on a thread of its own; a run past `bound` ends the test program with a message,
// so a build that never returns fails instead of hanging the suite.
void within(std::chrono::seconds bound, const char* what, const std::function<void()>& work) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        work();
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, bound, [&] { return done; })) {
        std::fprintf(stderr, "FAILED: %s did not end within %lld s\n", what, static_cast<long long>(bound.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    lock.unlock();
    t.join();
}

// Names that meet ignoring letter case: each spelling after the first of one lower-case name.
std::vector<std::string> case_clashes(const std::vector<std::string>& names) {
    std::map<std::string, std::string> first;
    std::vector<std::string> out;
    for (const std::string& n : names) {
        const auto [it, fresh] = first.emplace(lower_ascii(n), n);
        if (!fresh && it->second != n) out.push_back(it->second + " / " + n);
    }
    return out;
}

TEST(BriefNamePairs, EveryPairBuildsInBoundedTimeWithItsNamesApartInAnyCase) {
    within(std::chrono::seconds(240), "the builds of the name pairs", [] {
        for (const auto& [first, second] : sequence_name_pairs()) {
            SCOPED_TRACE(first + " / " + second);
            const Json b = two_sequence_brief(first, second);
            const brief::BriefNames names = brief::brief_names(b);
            ASSERT_EQ(names.sequences.size(), 2u);
            EXPECT_NE(lower_ascii(names.sequences[0]), lower_ascii(names.sequences[1]));
            brief::BuildResult r;
            ASSERT_NO_THROW(r = brief::build_project(b)) << build_refusal(b);

            std::vector<std::string> routines, groups, types;
            for (const Json& rt : r.project["logic_routines"]) routines.push_back(rt["name"]);
            for (const Json& t : r.project["tags"]) {
                const std::string n = t["name"];
                if (const auto dot = n.find('.'); dot != std::string::npos) groups.push_back(n.substr(0, dot));
            }
            for (const Json& u : r.project["logic_udt_defs"]) types.push_back(u["name"]);
            EXPECT_EQ(std::set<std::string>(routines.begin(), routines.end()).size(), routines.size())
                << ::testing::PrintToString(routines);
            EXPECT_EQ(std::set<std::string>(types.begin(), types.end()).size(), types.size())
                << ::testing::PrintToString(types);
            // Routines are apart from each other; tag groups and types, which share ST's names, too.
            EXPECT_TRUE(case_clashes(routines).empty()) << ::testing::PrintToString(case_clashes(routines));
            std::vector<std::string> data = groups;
            data.insert(data.end(), types.begin(), types.end());
            EXPECT_TRUE(case_clashes(data).empty()) << ::testing::PrintToString(case_clashes(data));
            for (const std::string& s : names.sequences)
                EXPECT_EQ(std::count(routines.begin(), routines.end(), s), 1) << s;

            logic::LogicEngine engine;
            const auto errors = engine.load(r.project["logic_routines"], r.project["logic_udt_defs"]);
            EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        }
    });
}

// Names that differ only in letter case meet, as ST and the exports meet them: every entry that
// takes a name gives the second another one, and no two tags or routines differ only in case. A
// tag group meets the step type its name would give it, too.
TEST(BriefNamePairs, NamesDifferingOnlyInLetterCaseMeet) {
    for (const CaseCase& c : case_cases()) {
        SCOPED_TRACE(c.what);
        brief::BuildResult r;
        ASSERT_NO_THROW(r = brief::build_project(c.brief)) << build_refusal(c.brief);
        std::vector<std::string> tags, routines;
        for (const Json& t : r.project["tags"]) tags.push_back(t["name"]);
        for (const Json& rt : r.project["logic_routines"]) routines.push_back(rt["name"]);
        for (const std::string& t : c.tags)
            EXPECT_NE(std::find(tags.begin(), tags.end(), t), tags.end()) << t << " in " << ::testing::PrintToString(tags);
        EXPECT_TRUE(case_clashes(tags).empty()) << ::testing::PrintToString(case_clashes(tags));
        EXPECT_TRUE(case_clashes(routines).empty()) << ::testing::PrintToString(case_clashes(routines));
        EXPECT_EQ(std::set<std::string>(tags.begin(), tags.end()).size(), tags.size()) << "a tag made twice";
        // Tag groups and types share ST's names; devices, and a recipe's columns, meet ignoring case too.
        std::vector<std::string> data, devices, columns;
        // An undotted tag is an ST name beside the groups and types as well.
        for (const std::string& t : tags) {
            const std::string head = t.substr(0, t.find('.'));
            if (std::find(data.begin(), data.end(), head) == data.end()) data.push_back(head);
        }
        for (const Json& u : r.project["logic_udt_defs"]) data.push_back(u["name"]);
        for (const Json& m : r.project["device_io_modules"]) devices.push_back(m["name"]);
        for (const Json& rc : r.project["recipes"])
            for (const Json& t : rc["tags"]) columns.push_back(t);
        for (const auto* names : {&data, &devices, &columns})
            EXPECT_TRUE(case_clashes(*names).empty()) << ::testing::PrintToString(case_clashes(*names));
        const std::vector<std::string> todo = todo_lines(r.report);
        for (const std::string& line : c.todo)
            EXPECT_NE(std::find(todo.begin(), todo.end(), line), todo.end()) << line << " in " << ::testing::PrintToString(todo);
        for (const auto& [name, type] : c.types) {
            const auto it = std::find_if(r.project["tags"].begin(), r.project["tags"].end(),
                                         [&](const Json& t) { return t["name"] == name; });
            ASSERT_NE(it, r.project["tags"].end()) << name;
            EXPECT_EQ(it->value("data_type", ""), type) << name;
        }
        logic::LogicEngine engine;
        const auto errors = engine.load(r.project["logic_routines"], r.project["logic_udt_defs"]);
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    }
}

// The identifiers of an ST text, a dotted name as one.
std::set<std::string> words_of(const std::string& text) {
    std::set<std::string> out;
    std::string w;
    for (const char ch : text + " ") {
        const bool part = std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || (ch == '.' && !w.empty());
        if (part) {
            w += ch;
        } else if (!w.empty()) {
            if (!std::isdigit(static_cast<unsigned char>(w[0]))) out.insert(w);
            w.clear();
        }
    }
    return out;
}

// A word that names two tags differing only in letter case is built on the one it writes exactly,
// the renamed one's new name included, in every place a brief writes expressions; written in
// neither letter case it is refused, every place with a to-do that names both, and neither tag is
// built in its stead.
TEST(BriefNamePairs, AWordOfTwoTagsInLetterCasesIsBuiltOnTheOneItWritesExactly) {
    for (const LetterCaseCase& c : letter_case_cases()) {
        SCOPED_TRACE(std::string(c.what) + ", written " + c.written);
        const Json verdicts = brief::check_brief(c.brief);
        int places = 0;
        for (const Json& v : verdicts) {
            if (!words_of(v["text"].get<std::string>()).contains(c.written)) continue;
            ++places;
            SCOPED_TRACE(v.dump());
            if (c.built.empty()) {
                EXPECT_NE(std::find(v["problems"].begin(), v["problems"].end(), Json(c.refused)), v["problems"].end());
                continue;
            }
            EXPECT_TRUE(v["problems"].empty());
            const std::set<std::string> used = words_of(v["resolved"].get<std::string>());
            EXPECT_TRUE(used.contains(c.built));
            EXPECT_FALSE(used.contains(c.built == c.first_is ? c.second_is : c.first_is));
        }
        EXPECT_EQ(places, 4) << verdicts.dump(1);

        brief::BuildResult r;
        ASSERT_NO_THROW(r = brief::build_project(c.brief)) << build_refusal(c.brief);
        const std::vector<std::string> todo = todo_lines(r.report);
        for (const std::string& line : c.renames)
            EXPECT_NE(std::find(todo.begin(), todo.end(), line), todo.end()) << line << " in " << ::testing::PrintToString(todo);
        std::map<std::string, std::set<std::string>> routine_words;
        for (const Json& rt : r.project["logic_routines"]) {
            std::string body;  // the statements, without the declarations and comments
            bool in_var = false;
            std::size_t at = 0;
            const std::string src = rt["source"];
            while (at < src.size()) {
                const std::size_t end = std::min(src.find('\n', at), src.size());
                std::string line = src.substr(at, end - at);
                at = end + 1;
                line = line.substr(0, line.find("//"));
                const std::string t = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
                if (t.rfind("END_VAR", 0) == 0) in_var = false;
                else if (t.rfind("VAR", 0) == 0) in_var = true;
                else if (!in_var) body += line + "\n";
            }
            routine_words[rt["name"]] = words_of(body);
        }
        const Json* drain_step = nullptr;
        for (const Json& seq : r.project["sequences"])
            if (seq["name"] == "Drain") drain_step = &seq["steps"][0];
        ASSERT_NE(drain_step, nullptr);
        std::set<std::string> written;  // what Drain's step writes
        for (const Json& a : (*drain_step)["on_activate"]) written.insert(a.value("tag1", std::string()));
        for (const Json& o : (*drain_step)["seq_outputs"]) written.insert("OUTPUTS." + o.get<std::string>());
        for (const std::string& candidate : {c.first_is, c.second_is}) {
            const bool built = candidate == c.built;
            SCOPED_TRACE(candidate);
            for (const char* routine : {"Cycle_Start", "Permissives", "Alarms"})
                EXPECT_EQ(routine_words[routine].contains(candidate), built) << routine;
            EXPECT_EQ(written.contains(candidate), built) << (*drain_step).dump();
        }
        if (c.built.empty()) {
            for (const char* where : {"Sequence Fill: start condition", "Conditions to start an AUTO cycle (brief)",
                                      "Sequence Drain step 10", "Alarm ALARMS.Flag_On"}) {
                const auto line = std::find_if(todo.begin(), todo.end(), [&](const std::string& l) {
                    return l.rfind(where, 0) == 0 && l.find(c.refused) != std::string::npos;
                });
                EXPECT_NE(line, todo.end()) << where << " in " << ::testing::PrintToString(todo);
            }
        }
        logic::LogicEngine engine;
        const auto errors = engine.load(r.project["logic_routines"], r.project["logic_udt_defs"]);
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    }
}

// The names a built project holds in ST's one space of names: undotted tags, tag groups, UDT
// types, routines, and the variables each routine declares of its own (not those bound to tags).
std::set<std::string> st_names_of(const Json& project) {
    std::set<std::string> out;
    for (const Json& t : project["tags"]) {
        const std::string n = t["name"];
        out.insert(n.substr(0, n.find('.')));
    }
    for (const Json& u : project["logic_udt_defs"]) out.insert(u["name"].get<std::string>());
    for (const Json& r : project["logic_routines"]) {
        out.insert(r["name"].get<std::string>());
        const Json bound = r.value("var_bindings", Json::object());
        bool in_var = false;
        std::size_t at = 0;
        const std::string src = r.value("source", "");
        while (at < src.size()) {
            const std::size_t end = std::min(src.find('\n', at), src.size());
            std::string line = src.substr(at, end - at);
            at = end + 1;
            line = line.substr(0, line.find("(*"));
            const std::size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos) continue;
            line = line.substr(first);
            if (line.rfind("END_VAR", 0) == 0) {
                in_var = false;
            } else if (line.rfind("VAR", 0) == 0) {
                in_var = true;
            } else if (in_var && line.find(':') != std::string::npos) {
                std::string names = line.substr(0, line.find(':'));
                for (std::size_t p = 0; p <= names.size();) {
                    const std::size_t comma = std::min(names.find(',', p), names.size());
                    std::string n = names.substr(p, comma - p);
                    n.erase(0, n.find_first_not_of(" \t"));
                    n.erase(n.find_last_not_of(" \t") + 1);
                    if (!n.empty() && !bound.contains(n)) out.insert(n);
                    p = comma + 1;
                }
            }
        }
    }
    return out;
}

// Every name the build makes, in the fixture machines, is one that a tag of the brief named so
// does not take: the tag is renamed. A name the build comes to make that the renaming does not
// know fails here (the brief's own names, which it gave, are left out).
TEST(BriefNamePairs, EveryNameTheBuildMakesRenamesABriefTagOfThatName) {
    for (const char* machine : {"build_full", "bottle line", "batch mixer", "press line", "tank plant"}) {
        SCOPED_TRACE(machine);
        const std::string folder = build_folder(machine);
        const Json b = brief::load_brief(folder);
        brief::BuildResult r;
        ASSERT_NO_THROW(r = brief::build_project(b, folder)) << build_refusal(b);
        const brief::BriefNames names = brief::brief_names(b);
        std::set<std::string> own;
        for (const Json& t : brief::map_key(b, "tags").value("tags", Json::array())) {
            const std::string n = names.tag(t.value("name", ""));
            own.insert(lower_ascii(n.substr(0, n.find('.'))));
        }
        for (const auto& [from, to] : names.groups) own.insert(lower_ascii(to));
        int checked = 0;
        for (const std::string& n : st_names_of(r.project)) {
            if (own.count(lower_ascii(n))) continue;
            Json with = b;
            with["tags"]["tags"].push_back(Json{{"name", n}, {"data_type", "DINT"}});
            EXPECT_NE(lower_ascii(brief::brief_names(with).tag(n)), lower_ascii(n)) << n << " is taken by the brief's tag";
            ++checked;
        }
        EXPECT_GT(checked, 40) << "the project's names were not read";
    }
}

// The two forms of a renamed sequence: a number at its end, or before the "_Report" or
// "_Settings" that its step types are cut at, where one at its end would bring the same types.
TEST(BriefNamePairs, ARenameKeepsTheNameAndNumbersItWhereItsStepTypesAreCut) {
    const struct {
        const char* first;
        const char* second;
        const char* second_is;
    } cases[] = {
        {"Oven", "Oven Report", "Oven_2_Report"},
        {"Filling", "Filling Settings", "Filling_2_Settings"},
        {"Oven Report", "Oven", "Oven_2"},
        {"Oven", "OVEN", "OVEN_2"},
        {"PUMP_1", "Pump_1", "Pump_1_2"},
        {"Pump", "Io Mapping", "Io_Mapping_2"},
        {"Al Read", "Al Read", "Al_Read_2"},
        {"A Report B", "A", "A_2"},
        {"A", "A Report B Settings", "A_2_Report_B_Settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        const brief::BriefNames names = brief::brief_names(two_sequence_brief(c.first, c.second));
        ASSERT_EQ(names.sequences.size(), 2u);
        EXPECT_EQ(names.sequences[1], c.second_is);
    }
}

}  // namespace
}  // namespace velquor::brief_test
