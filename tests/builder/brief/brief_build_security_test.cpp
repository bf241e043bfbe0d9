// The brief's control notes as report lines, the project's security with one user per group and
// a temporary password each (hashed only, checked by Python's own PBKDF2), and the screen list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "brief_build_logic_fixture.h"
#include "core/password_hash.h"
#include "support/python_peer.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using namespace velquor::brief_test;

constexpr std::string_view ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789";

std::unique_ptr<ProjectBuilder> noted(const Json& b) {
    auto pb = logic_to(b, Upto::outputs);
    pb->notes_and_security();
    return pb;
}

std::vector<std::string> created_lines(const Json& report) {
    std::vector<std::string> out;
    for (const Json& l : report["created"]) out.push_back(l.get<std::string>());
    return out;
}

TEST(BriefBuildSecurity, ControlNotesBecomeCreatedOrToDoLines) {
    const Json with_do = Json::array({io("DI", "Guard", ""), io("DO", "Pump", "")});
    const Json without_do = Json::array({io("DI", "Guard", "")});
    struct Case {
        Json io_list;
        Json control, target;
        std::vector<std::string> created, todo;
    };
    const std::vector<Case> cases{
        {with_do, {{"shutdown", "  All outputs OFF at stop "}}, {}, {"SHUTDOWN switches all outputs OFF (brief: shutdown)"}, {}},
        {without_do, {{"shutdown", "All outputs OFF at stop"}}, {},
         {}, {"Shutdown (brief): 'All outputs OFF at stop' -- implement in the logic."}},
        {with_do, {{"shutdown", "switch off all outputs"}}, {},
         {}, {"Shutdown (brief): 'switch off all outputs' -- implement in the logic."}},
        {with_do, {{"shutdown", "all output off"}}, {}, {"SHUTDOWN switches all outputs OFF (brief: shutdown)"}, {}},
        // The three words must stand on one line.
        {with_do, {{"shutdown", "all\noutputs off"}}, {}, {}, {"Shutdown (brief): 'all\noutputs off' -- implement in the logic."}},
        {with_do, {{"shutdown", "overall outputs off"}}, {}, {}, {"Shutdown (brief): 'overall outputs off' -- implement in the logic."}},
        {with_do, {{"reset_homing", "home the X axis"}}, {}, {}, {"Reset homing (brief): 'home the X axis' -- implement in the logic."}},
        {with_do, {{"startup", "warm up"}, {"counters", "count bottles"}, {"interlocks", "door"}}, {},
         {},
         {"Startup (brief): 'warm up' -- implement in the logic.", "Interlocks (brief): 'door' -- implement in the logic.",
          "Counters (brief): 'count bottles' -- implement in the logic."}},
        {with_do, {{"estop", "red button"}}, {},
         {}, {"Estop (brief): 'red button' -- implement in the logic.", "E-stop must be hard-wired; the HMI only reports it."}},
        // A note found only in the target section counts, but not for the hard-wiring line.
        {with_do, {{"counters", ""}}, {{"estop", "red button"}, {"startup", "warm up"}},
         {}, {"Startup (brief): 'warm up' -- implement in the logic.", "Estop (brief): 'red button' -- implement in the logic."}},
        {with_do, {{"start_conditions", "INPUTS.Guard"}}, {}, {}, {}},
        {with_do, {{"start_conditions", "when the operator is ready"}}, {}, {},
         {"Conditions to start an AUTO cycle (brief): 'when the operator is ready' is not written with tag names "
          "(plain text -- not a known tag: when, the, operator, is) -- STATUS.Ready is always TRUE until you set it in "
          "the Permissives routine."}},
    };
    for (const Case& c : cases) {
        Json b = small_brief(c.io_list);
        b["control"] = c.control;
        if (!c.target.is_null()) b["target"] = c.target;
        const auto pb = logic_to(b, Upto::outputs);
        const std::size_t todo_before = pb->state().report["todo"].size();
        const std::size_t created_before = pb->state().report["created"].size();
        pb->notes_and_security();
        const auto todo = todo_lines(pb->state().report);
        const auto created = created_lines(pb->state().report);
        EXPECT_EQ(std::vector<std::string>(todo.begin() + static_cast<long>(todo_before), todo.end()), c.todo)
            << c.control.dump();
        EXPECT_EQ(std::vector<std::string>(created.begin() + static_cast<long>(created_before), created.end()), c.created)
            << c.control.dump();
    }
}

TEST(BriefBuildSecurity, OneUserPerGroupWithAFreshPasswordOnlyInTheReport) {
    Json b = full_brief();
    b["security"] = {{"enabled", true},
                     {"groups", Json::array({Json{{"group", " Operator "}}, Json{{"group", "  "}}, Json{{"name", "x"}},
                                             Json{{"group", "Maintenance"}}})}};
    const BuildResult r = build_project(b, build_folder("build_full"));
    const Json& users = r.report["users"];
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0][0], "operator");
    EXPECT_EQ(users[0][1], "Operator");
    EXPECT_EQ(users[1][0], "maintenance");
    EXPECT_EQ(users[1][1], "Maintenance");
    const Json& sec = r.project["security"];
    EXPECT_EQ(sec["enabled"], true);
    EXPECT_EQ(sec["groups"], (Json::array({"Operator", "Maintenance"})));
    ASSERT_EQ(sec["users"].size(), 2u);
    const std::string doc = r.project.dump();
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string password = users[i][2].get<std::string>();
        const Json& rec = sec["users"][i];
        EXPECT_EQ(rec["username"], users[i][0]);
        EXPECT_EQ(rec["group"], users[i][1]);
        EXPECT_EQ(rec["enabled"], true);
        EXPECT_TRUE(verify_password(password, rec["password_hash"], rec["salt"]));
        EXPECT_EQ(doc.find(password), std::string::npos) << "the project keeps the hash alone";
        EXPECT_EQ(r.report["todo"].dump().find(password), std::string::npos);
        EXPECT_EQ(r.report["created"].dump().find(password), std::string::npos);
    }
    EXPECT_NE(users[0][2], users[1][2]);
    EXPECT_EQ(r.report["created"][8], "security: on, 2 users");

    // Debian's python3 checks the stored hashes against the handed-out passwords.
    const auto dir = std::filesystem::temp_directory_path() / ("brief_users_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "p.hmi") << r.project.dump(2);
    std::ofstream(dir / "users.json") << users.dump();
    const Json back = Json::parse(test::run_python_script(build_folder("check_users.py"),
                                                          {(dir / "p.hmi").string(), (dir / "users.json").string(),
                                                           std::to_string(_PBKDF2_ITERATIONS)}));
    std::filesystem::remove_all(dir);
    EXPECT_EQ(back["hash_ok"], (Json{{"operator", true}, {"maintenance", true}}));
    EXPECT_EQ(back["password_in_project"], false);

    // Every build draws new passwords.
    const BuildResult again = build_project(b, build_folder("build_full"));
    EXPECT_NE(again.report["users"][0][2], users[0][2]);
}

TEST(BriefBuildSecurity, GroupsDifferingOnlyInCaseGiveOneUserAndAToDo) {
    Json b = full_brief();
    b["security"] = {{"enabled", true},
                     {"groups", Json::array({Json{{"group", "Operator"}}, Json{{"group", "operator"}},
                                             Json{{"group", "Engineer"}}})}};
    const auto pb = noted(b);
    const BuildState& s = pb->state();
    EXPECT_EQ(s.groups, (std::vector<std::string>{"Operator", "operator", "Engineer"}));
    ASSERT_EQ(s.users.size(), 2u);
    EXPECT_EQ(std::get<0>(s.users[0]), "operator");
    EXPECT_EQ(std::get<1>(s.users[0]), "Operator");
    EXPECT_EQ(std::get<0>(s.users[1]), "engineer");
    std::set<std::string> names;
    for (const Json& u : s.security["users"]) names.insert(u["username"].get<std::string>());
    EXPECT_EQ(names.size(), s.security["users"].size()) << "one record per user name";
    const auto todo = todo_lines(s.report);
    EXPECT_NE(std::find(todo.begin(), todo.end(),
                        "Security groups 'Operator' and 'operator' both give the user name 'operator' -- one user "
                        "'operator' was made for group 'Operator'; add a user for group 'operator' in the security "
                        "settings."),
              todo.end());
}

TEST(BriefBuildSecurity, NoUsableGroupLeavesSecurityOff) {
    for (const Json& section : {Json(), Json{{"enabled", true}}, Json{{"enabled", true}, {"groups", Json::array({Json{{"group", " "}}})}}}) {
        Json b = small_brief(Json::array());
        if (!section.is_null()) b["security"] = section;
        const BuildResult r = build_project(b);
        EXPECT_EQ(r.project["security"], (Json{{"enabled", false}, {"groups", Json::array()}, {"users", Json::array()}}))
            << section.dump();
        EXPECT_EQ(r.report["users"], Json::array());
        EXPECT_EQ(r.report["created"][8], "security: off, 0 users");
    }
    Json b = small_brief(Json::array());
    b["security"] = {{"groups", Json::array({Json{{"group", "Operator"}}})}};
    EXPECT_EQ(build_project(b).project["security"]["enabled"], false) << "groups alone do not switch it on";
    b["security"]["groups"].push_back("Engineer");
    EXPECT_THROW(build_project(b), BriefBuildError);
}

TEST(BriefBuildSecurity, TemporaryPasswordsAreLongAndFreeOfLookAlikes) {
    std::set<std::string> seen;
    std::set<char> used;
    for (int i = 0; i < 300; ++i) {
        const std::string p = temporary_password();
        EXPECT_GE(p.size(), 12u);
        for (char c : p) {
            EXPECT_NE(ALPHABET.find(c), std::string_view::npos) << p;
            used.insert(c);
        }
        seen.insert(p);
    }
    EXPECT_EQ(seen.size(), 300u);
    EXPECT_EQ(used.size(), ALPHABET.size()) << "every character of the alphabet turns up";
}

TEST(BriefBuildSecurity, ScreenListIsTheNamedItemsOrTheThreeStandardScreens) {
    Json b = small_brief(Json::array());
    b["screens"] = {{"items", Json::array({Json{{"name", "Overview"}, {"kind", "operation"}, {"access", "Operator"}},
                                           Json{{"name", "  "}}, Json{{"kind", "alarms"}}, Json{{"name", "Recipes"}}})}};
    auto pb = noted(b);
    EXPECT_EQ(pb->state().scr_items,
              (Json::array({Json{{"name", "Overview"}, {"kind", "operation"}, {"access", "Operator"}}, Json{{"name", "Recipes"}}})));
    b["screens"] = {{"items", Json::array({Json{{"name", ""}}})}};
    pb = noted(b);
    EXPECT_EQ(pb->state().scr_items, (Json::array({Json{{"name", "AUTO"}}, Json{{"name", "MAN"}}, Json{{"name", "ALARMS"}}})));
    b.erase("screens");
    EXPECT_EQ(noted(b)->state().scr_items.size(), 3u);
}

}  // namespace
