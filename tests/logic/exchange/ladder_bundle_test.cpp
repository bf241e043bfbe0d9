// The ladder routine bundle: the tags a routine takes along (axis members after the rest), the
// file it writes, and the routine that comes back without its links into the exporting project.
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "logic/exchange/ladder_bundle.h"
#include "support/json_peer.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::test;

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

Json contact(const std::string& tag) {
    return Json{{"type", "contact"}, {"op", "XIC"}, {"tag", tag}};
}

Json compare(const std::string& a, const std::string& b) {
    return Json{{"type", "compare"}, {"opr", ">"}, {"tag1", a}, {"tag2", b}};
}

Json motion(const std::string& axis, Json axis_tags, const std::string& position = "") {
    return Json{{"type", "motion"}, {"fb_type", "MC_MoveAbsolute"}, {"instance", "Mv_" + std::to_string(axis.size())},
                {"axis_name", axis}, {"axis_tags", std::move(axis_tags)}, {"position", position}, {"velocity", "100"}};
}

Json sample_routine() {
    const Json rung1{
        {"comment", "Pump \u00B0"},
        {"condition",
         Json{{"type", "series"},
              {"items", Json::array({contact(" Start "), compare("Speed", "5"), compare("Mode", "TRUE"),
                                     compare("Level", "T#0MS"), compare("Name", "'x'"),
                                     Json{{"type", "raw"}, {"text", "Ton.Q OR Start"}},
                                     Json{{"type", "parallel"},
                                          {"items", Json::array({contact("Start"),
                                                                 Json{{"type", "raw"}, {"text", "Aux_1 AND NOT Aux_2"}}})}}})}}},
        {"outputs", Json::array({Json{{"type", "coil"}, {"op", "OTE"}, {"tag", "Out1"}},
                                 Json{{"type", "timer"}, {"fb_type", "TON"}, {"instance", "T1"}, {"preset_ms", 500}},
                                 Json{{"type", "counter"}, {"fb_type", "CTU"}, {"instance", "C1"}, {"preset", 3},
                                      {"acc_tag", "Count_Acc"}, {"reset_condition", contact("Reset_PB")}}})}};
    const Json rung2{
        {"comment", ""},
        {"condition", contact("X_Status")},
        {"outputs", Json::array({motion(" X ", Json{{"ControlWord", "X_CW"}, {"StatusWord", " "}, {"TargetPosition", "X_TP"}},
                                        "Pos_SP"),
                                 motion("X", Json{{"StatusWord", "X_Status"}, {"ControlWord", "Other_CW"},
                                                  {"ErrorCode", "X_Err"}}),
                                 motion("  ", Json{{"ControlWord", "Lost_CW"}}),
                                 motion("Y", Json{{"ControlWord", "Y_CW"}}),
                                 Json{{"type", "raw_st"}, {"text", "Out2 := Start;"}}})}};
    return Json{{"ladder_id", 5},
                {"name", "Pumps"},
                {"rungs", Json::array({rung1, rung2})},
                {"linked_routine_id", 9},
                {"auto_output_source", Json{{"mode", "all"}}}};
}

const Names ORDINARY = {"Start", "Speed", "Mode", "Level", "Name", "Aux_1", "Aux_2", "Out1", "Count_Acc", "Reset_PB",
                        "X_Status", "Pos_SP", "Out2"};
const Names AXIS = {"X_CW", "X_TP", "X_Err", "Y_CW"};

Json tag(const std::string& name, const std::string& address) {
    return Json{{"name", name}, {"data_type", "DINT"}, {"plc_address", address}};
}

}  // namespace

TEST(LadderBundle, ClosureIsTheGeneratorsTagsThenTheAxisMembers) {
    Names want = ORDINARY;
    want.insert(want.end(), AXIS.begin(), AXIS.end());
    EXPECT_EQ(ladder_bundle::referenced_tag_names(sample_routine()), want)
        << "literals, and reserved words in free text, are no tags; an axis member used as a tag keeps its first place; the first "
           "non-blank binding of a member wins; a blank axis binds nothing";
    EXPECT_TRUE(ladder_bundle::referenced_tag_names(Json{{"name", "Empty"}}).empty());
}

TEST(LadderBundle, OnlyRealProjectTagsResolve) {
    Json tags = Json::array();
    for (const std::string& n : ORDINARY) tags.push_back(tag(n, "HR:" + n));
    tags.push_back(tag("X_CW", "  "));        // blanks are an address
    tags.push_back(tag("Out1", "CO:2"));      // the later of two wins
    tags.push_back(tag("Y_CW", ""));          // a status tag of the pickers' list
    tags[2]["plc_address"] = nullptr;         // no address at all
    const TagResolution r = ladder_bundle::resolve_ladder_tags(sample_routine(), tags);
    EXPECT_EQ(r.missing, (Names{"Mode", "X_TP", "X_Err", "Y_CW"}));
    ASSERT_EQ(r.included.size(), 13u);
    EXPECT_EQ(r.included[6], &tags[tags.size() - 2]);
    EXPECT_EQ(r.included_names().back(), "X_CW");
}

TEST(LadderBundle, ExportImportRoundTripKeepsTheRoutineButItsLinks) {
    TempDir dir;
    const fs::path file = dir / "pumps.hmiladder";
    Json tags = Json::array();
    for (const std::string& n : AXIS) tags.push_back(tag(n, "HR:" + n));
    for (const std::string& n : ORDINARY) tags.push_back(tag(n, "HR:" + n));
    tags.push_back(tag("Unused", "HR:1"));
    const TaggedItemExport r = ladder_bundle::export_routine(sample_routine(), tags, file);
    Names written = ORDINARY;
    written.insert(written.end(), AXIS.begin(), AXIS.end());
    EXPECT_EQ(r.included_names, written) << "axis member tags follow the ordinary ones, whatever the list order";
    EXPECT_TRUE(r.missing_names.empty());

    EXPECT_EQ(read_text(file), run_python_script(JSON_PEER, {"dump", file.string()}));
    const Json doc = read_json_file(file);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (Names{"format", "version", "routine", "tags"}));
    EXPECT_EQ(doc["routine"], sample_routine()) << "written as held, links included";

    const TaggedItemImport in = ladder_bundle::import_routine(file);
    Json want = sample_routine();
    want["ladder_id"] = nullptr;
    want["linked_routine_id"] = nullptr;
    want.erase("auto_output_source");
    EXPECT_EQ(in.item, want);
    EXPECT_EQ(in.tags, doc["tags"]);

    // An empty routine writes an empty tag list; a file without the links gets both as null.
    const TaggedItemExport none = ladder_bundle::export_routine(Json{{"name", "E"}, {"rungs", Json::array()}}, tags, file);
    EXPECT_TRUE(none.included_names.empty() && none.missing_names.empty());
    EXPECT_EQ(read_json_file(file)["tags"], Json::array());
    EXPECT_EQ(ladder_bundle::import_routine(file).item,
              (Json{{"name", "E"}, {"rungs", Json::array()}, {"ladder_id", nullptr}, {"linked_routine_id", nullptr}}));
}

TEST(LadderBundle, RungsOfTheWrongKindAreRefusedWhole) {
    TempDir dir;
    const fs::path file = dir / "bad.hmiladder";
    const auto import_with = [&](const Json& rungs) -> std::string {
        Json doc{{"format", "hmi_ladder_bundle"}, {"version", 1}, {"routine", {{"name", "R"}, {"rungs", rungs}}},
                 {"tags", Json::array()}};
        write_text(file, doc.dump());
        try {
            ladder_bundle::import_routine(file);
        } catch (const BundleError& e) {
            return e.what();
        }
        return "";
    };
    Json deep = contact("A");
    for (int i = 0; i < 300; ++i) deep = Json{{"type", "series"}, {"items", Json::array({deep})}};
    const Json coil_list = Json::array({Json{{"type", "coil"}, {"tag", "Y"}}});
    struct Case {
        Json rungs;
        const char* problem;
    };
    const Case cases[] = {
        {"x", "the rung list is not a list"},
        {Json::array({5}), "Rung 1 is not a map"},
        {Json::array({{{"comment", Json::array()}}}), "Rung 1: \"comment\" is not text"},
        {Json::array({{{"condition", "XIC A"}}}), "Rung 1 condition is not a map"},
        {Json::array({{{"condition", {{"op", "XIC"}}}}}), "Rung 1 condition has no \"type\""},
        {Json::array({{{"condition", {{"type", "contact"}, {"tag", Json::array({"A"})}}}}}),
         "Rung 1 condition: \"tag\" is not text"},
        {Json::array({{{"condition", {{"type", "series"}, {"items", contact("A")}}}}}),
         "Rung 1 condition: \"items\" is not a list"},
        {Json::array({{{"condition", {{"type", "parallel"}, {"items", coil_list}}}}}),
         "Rung 1 condition item 1 has the type 'coil', which is no condition element"},
        {Json::array({{{"condition", deep}}}), "is nested deeper than 256 levels"},
        {Json::array({{{"outputs", coil_list[0]}}}), "Rung 1: \"outputs\" is not a list"},
        {Json::array({Json::object(), {{"outputs", Json::array({contact("A")})}}}),
         "Rung 2 output 1 has the type 'contact', which is no output element"},
        {Json::array({{{"outputs", Json::array({{{"type", "timer"}, {"preset_ms", "5s"}}})}}}),
         "Rung 1 output 1: \"preset_ms\" is not a number"},
        {Json::array({{{"outputs", Json::array({{{"type", "counter"}, {"reset_condition", Json::array({1})}}})}}}),
         "Rung 1 output 1 reset condition is not a map"},
        {Json::array({{{"outputs", Json::array({{{"type", "motion"}, {"axis_tags", Json::array({"X_CW"})}}})}}}),
         "Rung 1 output 1: \"axis_tags\" is not a map"},
        {Json::array({{{"outputs", Json::array({{{"type", "motion"}, {"axis_tags", {{"ControlWord", {{"t", 1}}}}}}})}}}),
         "Rung 1 output 1: the tag of axis member 'ControlWord' is not text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rungs.dump().substr(0, 120));
        const std::string message = import_with(c.rungs);
        EXPECT_EQ(message.rfind("Ladder bundle's rungs are malformed (", 0), 0u) << message;
        EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    }
    // What the designer draws from already: no rungs, an unconditional rung, scalars for text,
    // a counter preset written as text, and the sample's every node kind.
    for (const Json& fine : {Json(), Json::array(),
                             Json::array({{{"condition", nullptr}, {"outputs", coil_list}, {"comment", 3}},
                                          {{"outputs", Json::array({{{"type", "counter"}, {"preset", "5"},
                                                                      {"instance", 7}}})}}}),
                             sample_routine()["rungs"]}) {
        SCOPED_TRACE(fine.dump().substr(0, 120));
        EXPECT_EQ(import_with(fine), "");
    }
}
