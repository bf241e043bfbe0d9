// Every name a generated routine declares (inputs, locals, instances, step variables), read back
// from the build's own routines, that a tag of the brief meets without letter case: the tag is
// renamed with a to-do line, and the logic has no variable that is two tags at once.
#include <gtest/gtest.h>

#include <string>

#include "brief_declared_names.h"
#include "builder/brief/expr.h"

namespace velquor::brief_test {
namespace {

TEST(BriefDeclaredNames, EveryNameTheRoutinesDeclareRenamesATagOfTheBriefInEitherLetterCase) {
    for (const auto& [machine, b] : declared_name_machines()) {
        SCOPED_TRACE(machine);
        const Json with = naming_every_declared_name(b);
        const std::size_t given = b.value("tags", Json::object()).value("tags", Json::array()).size();
        ASSERT_GT(with["tags"]["tags"].size(), given + 60) << "the build's names were not read";
        brief::BuildResult r;
        ASSERT_NO_THROW(r = brief::build_project(with)) << build_refusal(with);
        const std::map<std::string, std::string> renamed = renamed_tags(r.report);
        // The project's name of each tag the brief gives, and each added one renamed with a to-do.
        std::set<std::string> tags;
        for (std::size_t i = 0; i < with["tags"]["tags"].size(); ++i) {
            const std::string n = with["tags"]["tags"][i]["name"];
            const auto it = renamed.find(n);
            if (i >= given) {
                EXPECT_NE(it, renamed.end()) << n << " is not renamed with a to-do";
            }
            tags.insert(it == renamed.end() ? n : it->second);
        }
        // No declared variable meets a tag of the brief but its own (one of its name, bound to it
        // alone).
        for (const Json& rt : r.project["logic_routines"]) {
            const Json& bindings = rt["var_bindings"];
            for (const brief::Declared& d : brief::declared_in(rt["source"])) {
                for (const std::string& t : tags) {
                    if (lower_ascii(t) != lower_ascii(d.name)) continue;
                    const bool own = d.name == t && d.kind != brief::Declared::Kind::Local && bindings.contains(d.name) &&
                                     bindings[d.name] == t;
                    EXPECT_TRUE(own) << rt["name"] << " declares " << d.name << ", which meets the brief's tag " << t;
                }
            }
        }
    }
}

}  // namespace
}  // namespace velquor::brief_test
