// The export's tag namespace, UDT inference, and the DataType and tag elements.
#include <gtest/gtest.h>

#include "logic/exchange/studio5000_export.h"
#include "studio5000_support.h"

using namespace velquor;
using namespace velquor::studio5000;
using velquor::test::parses_as_xml;

namespace {

Json names(std::initializer_list<const char*> list) {
    Json tags = Json::array();
    for (const char* n : list) tags.push_back({{"name", n}});
    return tags;
}

Json tag(const char* name, const char* type, Json extra = Json::object()) {
    Json t = {{"name", name}, {"data_type", type}};
    for (auto& [k, v] : extra.items()) t[k] = v;
    return t;
}

std::size_t count_containing(const std::vector<std::string>& warnings, const std::string& piece) {
    return static_cast<std::size_t>(
        std::count_if(warnings.begin(), warnings.end(), [&](const std::string& w) { return w.find(piece) != std::string::npos; }));
}

}  // namespace

TEST(Studio5000Tags, SelectExportPrefix) {
    struct Case {
        Json tags;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {names({"PLC1:A", "PLC2:B", "PLC2:C", "D"}), "PLC2"},
        {names({"PLC1:A", "D"}), "PLC1"},
        {names({"D", "PLC1:A"}), ""},
        {names({"sim:A", "sim:B"}), std::nullopt},
        {Json::array(), std::nullopt},
        {names({"sim:A", "SIM:X"}), "SIM"},
        {names({":A", "P:B"}), ""},
        {names({"", "", "P:B"}), "P"},
        {Json::array({Json::object(), {{"name", 3}}}), std::nullopt},
        {names({"a:b:c", "a:d", "b:x"}), "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(select_export_prefix(c.tags), c.want) << c.tags.dump();
}

TEST(Studio5000Tags, RealTagsAndStripPrefix) {
    Json tags = names({"Pump.Run", "PLC1:Pump.Run", "a:b", ":A", "PLC10:X"});
    tags.push_back(Json::object());
    const auto plain = _real_tags(tags, "");
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0], &tags[0]);  // the maps themselves, not copies
    EXPECT_EQ(plain[1], &tags[5]);
    const auto plc1 = _real_tags(tags, "PLC1");
    ASSERT_EQ(plc1.size(), 1u);
    EXPECT_EQ(plc1[0], &tags[1]);

    EXPECT_EQ(strip_prefix("PLC1:PLC1:X", "PLC1"), "PLC1:X");
    EXPECT_EQ(strip_prefix("PLC10:X", "PLC1"), "PLC10:X");
    EXPECT_EQ(strip_prefix("PLC1:X", ""), "PLC1:X");
    EXPECT_EQ(strip_prefix("X", "PLC1"), "X");
}

TEST(Studio5000Tags, InferUdtsGroupsMembersAndFlatTags) {
    Json tags = Json::array({tag("PLC1:Motor1.Speed", "REAL"), tag("PLC1:Motor1.Run", "BOOL", {{"initial_value", "1"}}),
                             tag("PLC1:Other", "", {{"description", "spare"}}), tag("Pump.Run", "BOOL")});
    for (int i = 0; i < 10; ++i)
        tags.push_back(tag(("PLC1:Levels[" + std::to_string(i) + "]").c_str(), "DINT", {{"array_dim", 10}}));
    for (int i = 0; i < 3; ++i) tags.push_back(tag(("PLC1:Loose[" + std::to_string(i) + "]").c_str(), "INT"));
    std::vector<std::string> warnings;
    const UdtInference r = infer_udts(tags, "PLC1", warnings);
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(r.udts.size(), 1u);
    const auto* motor = r.udts.find("Motor1");
    ASSERT_TRUE(motor);
    EXPECT_EQ(*motor, (std::vector<UdtMember>{{"Speed", "REAL", 0, ""}, {"Run", "BOOL", 0, "1"}}));
    EXPECT_EQ(r.flat_tags, (std::vector<FlatTag>{{"Other", "BOOL", 0, "spare"}, {"Levels", "DINT", 10, ""},
                                                 {"Loose", "INT", 0, ""}}));
}

TEST(Studio5000Tags, InferUdtsArraySizesResolveToTheLarger) {
    const std::string want = "UDT 'Recipe.Values': inconsistent array size (0 vs 5) across tag entries -- kept 5 "
                             "(the larger; a smaller/scalar duplicate is almost always the stale one).";
    {
        std::vector<std::string> warnings;
        const Json tags = {tag("Recipe.Values", "DINT", {{"initial_value", "3"}}),
                           tag("Recipe.Values[0]", "REAL", {{"array_dim", 5}, {"initial_value", "9"}})};
        const auto r = infer_udts(tags, "", warnings);
        EXPECT_EQ(warnings, std::vector<std::string>{want});
        EXPECT_EQ(r.udts.find("Recipe")->front(), (UdtMember{"Values", "REAL", 5, ""}));
    }
    {
        std::vector<std::string> warnings;
        const Json tags = {tag("Recipe.Values[0]", "REAL", {{"array_dim", 5}}), tag("Recipe.Values", "DINT")};
        const auto r = infer_udts(tags, "", warnings);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("(5 vs 0)"), std::string::npos) << warnings[0];
        EXPECT_EQ(r.udts.find("Recipe")->front(), (UdtMember{"Values", "REAL", 5, ""}));
    }
    {
        std::vector<std::string> warnings;
        const Json tags = {tag("Lv", "INT", {{"description", "old"}}), tag("Other", "INT"),
                           tag("Lv[1]", "DINT", {{"array_dim", "4"}, {"description", "new"}})};
        const auto r = infer_udts(tags, "", warnings);
        EXPECT_EQ(count_containing(warnings, "Tag 'Lv': inconsistent array size (0 vs 4)"), 1u);
        EXPECT_EQ(r.flat_tags.front(), (FlatTag{"Lv", "DINT", 4, "new"}));  // replaced in its old position
    }
}

TEST(Studio5000Tags, InferUdtsLeavesOutInvalidNamesAndCollisions) {
    std::vector<std::string> warnings;
    const Json tags = {tag("Grp[2].Member", "BOOL"), tag("A.B.C", "BOOL"), Json::object(), tag("Motor1", "INT"),
                       tag("Motor1.Run", "BOOL")};
    const auto r = infer_udts(tags, "", warnings);
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_TRUE(warnings[0].starts_with("Tag 'Grp[2].Member' has an invalid Studio 5000 identifier (UDT/member"));
    EXPECT_TRUE(warnings[1].starts_with("Tag 'A.B.C' has an invalid"));
    EXPECT_EQ(warnings[2], "Tag '' has an invalid Studio 5000 identifier -- excluded from the export. Fix or delete "
                           "this tag in Velquor Studio's tag list.");
    EXPECT_EQ(warnings[3], "Tag 'Motor1' collides with inferred UDT 'Motor1' (a scalar tag with the same name as a "
                           "UDT group) -- the scalar tag was dropped from the export.");
    EXPECT_TRUE(r.flat_tags.empty());
    EXPECT_EQ(r.udts.size(), 1u);
}

TEST(Studio5000Tags, InferUdtsNamesDifferingOnlyInCaseCollide) {
    std::vector<std::string> warnings;
    const Json tags = {tag("Speed", "REAL"), tag("SPEED", "DINT"), tag("Motor1.Run", "BOOL"), tag("motor1.Fwd", "BOOL"),
                       tag("Motor1.RUN", "INT"), tag("Motor1.Fwd", "BOOL"), tag("MOTOR1", "INT")};
    const auto r = infer_udts(tags, "", warnings);
    EXPECT_EQ(r.flat_tags, (std::vector<FlatTag>{{"Speed", "REAL", 0, ""}}));
    ASSERT_EQ(r.udts.size(), 1u);
    EXPECT_EQ(*r.udts.find("Motor1"), (std::vector<UdtMember>{{"Run", "BOOL", 0, ""}, {"Fwd", "BOOL", 0, ""}}));
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_TRUE(warnings[0].starts_with("Tag 'SPEED' differs only in letter case from 'Speed'")) << warnings[0];
    EXPECT_TRUE(warnings[1].starts_with("Tag 'motor1.Fwd' differs only in letter case from 'Motor1.Fwd'")) << warnings[1];
    EXPECT_TRUE(warnings[2].starts_with("Tag 'Motor1.RUN' differs only in letter case from 'Motor1.Run'")) << warnings[2];
    EXPECT_EQ(warnings[3].rfind("Tag 'MOTOR1' collides with inferred UDT 'Motor1'", 0), 0u) << warnings[3];
}

TEST(Studio5000Tags, InferUdtsArrayDimValues) {
    struct Case {
        Json dim;
        std::int64_t want;
        bool warned;
    };
    const Case cases[] = {
        {1, 0, false},     {0, 0, false},      {Json(), 0, false},  {-3, 0, false},   {"", 0, false},
        {4, 4, false},     {" 6 ", 6, false},  {7.9, 7, false},     {"abc", 0, true}, {"2.5", 0, true},
        {1e300, 0, true},  {Json::array(), 0, true}, {true, 0, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        Json t = tag("X", "DINT");
        if (!c.dim.is_null()) t["array_dim"] = c.dim;
        const auto r = infer_udts(Json::array({t}), "", warnings);
        ASSERT_EQ(r.flat_tags.size(), 1u) << c.dim.dump();
        EXPECT_EQ(r.flat_tags[0].dimension, c.want) << c.dim.dump();
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.dim.dump();
        if (c.warned) {
            EXPECT_TRUE(warnings[0].starts_with("Tag 'X': array_dim '")) << warnings[0];
        }
    }
}
