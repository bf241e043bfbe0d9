// SCL names: validity, reserved words, safe replacements, block names, the project-wide renaming
// and tag paths in the final names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/exchange/tia_portal_export.h"

namespace {

using namespace velquor::tia_portal;
using velquor::studio5000::UdtMap;

// Validity and reservation are separate answers: "Date" is a well-formed identifier and still
// reserved, while "Motor Speed" is malformed but not reserved. A caller has to test both before it
// keeps a name.
TEST(TiaPortalNames, IdentifierValidityAndReservedWords) {
    struct Case {
        std::string name;
        bool valid;
        bool reserved;
    };
    // The length limit sits between 128 characters, accepted, and 129, refused. Reserved words
    // match in any capitals, so "date" and "DATE" both count. A block prefix is reserved when
    // digits follow it directly, as in "FB1" or "Udt12"; "DB" alone, "FB_1" and "FBX1" stay
    // usable.
    const std::vector<Case> cases{
        {"Group__Member", false, false}, {"Speed_", false, false}, {"3rd_Stage", false, false},
        {"Motor Speed", false, false},   {"Motor-1", false, false}, {"", false, false},
        {std::string(129, 'a'), false, false}, {"_", false, false}, {"Level\n", false, false},
        {"_Hidden", true, false},        {"Tag", true, false},      {"Q1", true, false},
        {std::string(128, 'a'), true, false},  {"x", true, false},   {"Motör", false, false},
        {"Date", true, true},  {"date", true, true},   {"DATE", true, true}, {"FB1", true, true},
        {"db5", true, true},   {"Udt12", true, true},  {"sfb10", true, true}, {"VAT3", true, true},
        {"in", true, true},    {"r", true, true},      {"FB_1", true, false}, {"FBX1", true, false},
        {"DB", true, false},   {"DT", true, false},    {"S", true, false},    {"DATE_AND_TIME", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_is_valid_scl_identifier(c.name), c.valid) << c.name;
        EXPECT_EQ(_is_scl_reserved(c.name), c.reserved) << c.name;
    }
    // Pins the size of the word list, so a word added or dropped fails here even if no case above
    // names it.
    EXPECT_EQ(_SCL_RESERVED_WORDS().size(), 92u);
}

// Illegal characters turn into underscores, runs of underscores shrink to one and those at the
// ends go. A leading digit gets an "N" in front, and a name with nothing left becomes "Tag". A
// result that is reserved or taken then gets the first free number: "Date" with "Date_1" taken
// gives "Date_2".
TEST(TiaPortalNames, SafeNames) {
    struct Case {
        std::string name;
        NameSet taken;
        std::string safe;
    };
    // Cutting this name plus "__y" at 128 characters would leave an underscore at the end, which
    // is illegal, so the expected result is the bare 127 characters.
    const std::string x127(127, 'x');
    // The taken set is compared exactly as given, so "abc" is free beside "ABC", whereas the
    // reserved check ignores capitals and moves "time" to "time_1".
    const std::vector<Case> cases{
        {"Group__Member", {}, "Group_Member"}, {"Speed_", {}, "Speed"},     {"__x__", {}, "x"},
        {"Motor Speed", {}, "Motor_Speed"},    {"Motor-1", {}, "Motor_1"},  {"3rd_Stage", {}, "N3rd_Stage"},
        {"", {}, "Tag"},                       {"%%%", {}, "Tag"},          {"\xC3\xA9\xC3\xA8", {}, "Tag"},
        {"", {"Tag"}, "Tag_1"},                {"Date", {}, "Date_1"},      {"Date", {"Date_1"}, "Date_2"},
        {"date", {}, "date_1"},                {"FB1", {}, "FB1_1"},        {"db5", {}, "db5_1"},
        {"IN", {}, "IN_1"},                    {"R", {}, "R_1"},            {"abc", {"ABC"}, "abc"},
        {"time", {}, "time_1"},                {"TIME", {}, "TIME_1"},      {"Tür", {}, "T_r"},
        {x127 + "__y", {}, x127},
    };
    for (const Case& c : cases) EXPECT_EQ(_make_scl_safe_name(c.name, c.taken), c.safe) << c.name;

    // Suffixes never make a name longer than 128 characters.
    const std::string a130(130, 'a');
    NameSet taken{std::string(128, 'a')};
    EXPECT_EQ(_make_scl_safe_name(a130, {}), std::string(128, 'a'));
    // The base is shortened to make room for the suffix: 126 characters plus "_1" is 128.
    // Appending first and cutting afterwards would lose the number.
    EXPECT_EQ(_make_scl_safe_name(a130, taken), std::string(126, 'a') + "_1");
    // With "_1" to "_9" used up, the suffix grows to three characters and the base must shrink
    // again, to 125.
    for (int n = 1; n <= 9; ++n) taken.insert(std::string(126, 'a') + "_" + std::to_string(n));
    const std::string tenth = _make_scl_safe_name(a130, taken);
    EXPECT_EQ(tenth, std::string(125, 'a') + "_10");
    EXPECT_EQ(tenth.size(), 128u);
}

// The prefix test is case-sensitive: "FB_" at the start is kept, while "fb_" counts as part of the
// name and gets a prefix of its own.
TEST(TiaPortalNames, BlockNames) {
    EXPECT_EQ(_block_name("Mixer"), "FB_Mixer");
    EXPECT_EQ(_block_name("FB_Convert_LR_Real"), "FB_Convert_LR_Real");
    EXPECT_EQ(_block_name("fb_mix"), "FB_fb_mix");
}

// Every member gets the same type and the initial value "1", so a test can check that a renamed
// member keeps its other fields.
UdtMap udts_of(const std::vector<std::pair<std::string, std::vector<std::string>>>& groups) {
    UdtMap map;
    for (const auto& [group, members] : groups) {
        auto& list = map[group];
        for (const auto& m : members) list.push_back(UdtMember{m, "REAL", 0, "1"});
    }
    return map;
}

TEST(TiaPortalNames, SanitizingRenamesOnlyFailingNamesAndRecordsEveryName) {
    std::vector<std::string> warnings;
    const auto udts = udts_of({{"Date", {"Hour", "Date"}}, {"Motor", {"Speed", "In"}}, {"Pump", {"Speed"}}});
    const std::vector<FlatTag> flat{{"Level", "REAL", 0, "tank"}, {"FB1", "BOOL", 0, ""}, {"Date_1", "INT", 0, ""}};
    const SanitizedNames out = _sanitize_project_names(udts, flat, warnings);

    // The legal flat tag Date_1 is seen before the group is renamed, so the group gets Date_2.
    std::vector<std::string> groups;
    for (const auto& [g, members] : out.udts) groups.push_back(g);
    EXPECT_EQ(groups, (std::vector<std::string>{"Date_2", "Motor", "Pump"}));
    // The member may be called Date_1 although a flat tag has that name, because members don't
    // compete with groups or flat tags.
    EXPECT_EQ(out.udts.find("Date_2")->at(1).name, "Date_1");
    EXPECT_EQ(out.udts.find("Date_2")->at(1).initial_value, "1");
    EXPECT_EQ(out.udts.find("Motor")->at(1).name, "In_1");
    EXPECT_EQ(out.udts.find("Pump")->at(0).name, "Speed");  // members have a namespace per group
    ASSERT_EQ(out.flat_tags.size(), 3u);
    EXPECT_EQ(out.flat_tags[0], (FlatTag{"Level", "REAL", 0, "tank"}));
    EXPECT_EQ(out.flat_tags[1].name, "FB1_1");
    EXPECT_EQ(out.flat_tags[2].name, "Date_1");

    // Keys are the original names in lower case, and names that didn't change are recorded too, so
    // a lookup works for any spelling of any tag.
    EXPECT_EQ(out.renames.group.at("date"), "Date_2");
    EXPECT_EQ(out.renames.group.at("pump"), "Pump");
    // The key holds the group's original name, not Date_2, because bindings still use the old
    // path.
    EXPECT_EQ(out.renames.member.at({"date", "date"}), "Date_1");
    EXPECT_EQ(out.renames.member.at({"motor", "speed"}), "Speed");
    EXPECT_EQ(out.renames.flat.at("fb1"), "FB1_1");
    EXPECT_EQ(out.renames.flat.at("level"), "Level");

    // Comparing the whole list also proves that legal names such as Motor and Speed produce no
    // line. Each group's line comes before those of its members, and flat tags come last.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "UDT group 'Date' isn't a legal/available SCL identifier (reserved word or invalid "
                            "character) -- renamed to 'Date_2' throughout the export.",
                            "UDT 'Date' member 'Date' isn't a legal/available SCL identifier -- renamed to 'Date_1' "
                            "throughout the export.",
                            "UDT 'Motor' member 'In' isn't a legal/available SCL identifier -- renamed to 'In_1' "
                            "throughout the export.",
                            "Tag 'FB1' isn't a legal/available SCL identifier -- renamed to 'FB1_1' throughout the "
                            "export.",
                        }));
}

TEST(TiaPortalNames, NoFinalNameIsGivenTwice) {
    // Renamed names and legal names after them, in each namespace.
    std::vector<std::string> warnings;
    // The group Time can't become Time_1, a legal group, or Time_2, a legal flat tag that comes
    // later, so it ends as Time_3. Legal names must therefore be reserved before the first rename.
    const auto udts = udts_of({{"Time", {"Q", "Q_1"}}, {"Time_1", {"A"}}});
    const std::vector<FlatTag> flat{{"Time", "BOOL", 0, ""}, {"Tag 2", "BOOL", 0, ""}, {"Tag_2", "BOOL", 0, ""},
                                    {"Time_2", "BOOL", 0, ""}};
    const SanitizedNames out = _sanitize_project_names(udts, flat, warnings);
    // Groups and flat tags share this one set, while each group starts a fresh set for its
    // members.
    std::set<std::string> names;
    for (const auto& [g, members] : out.udts) {
        EXPECT_TRUE(names.insert(g).second) << g;
        std::set<std::string> member_names;
        for (const auto& m : members) EXPECT_TRUE(member_names.insert(m.name).second) << g << "." << m.name;
    }
    for (const auto& t : out.flat_tags) EXPECT_TRUE(names.insert(t.name).second) << t.name;
    EXPECT_EQ(out.udts.find("Time_3") != nullptr, true);
    EXPECT_EQ(out.udts.find("Time_3")->at(0).name, "Q_2");
}

TEST(TiaPortalNames, PathsResolveThroughTheRenames) {
    NameRenames r;
    r.group["date"] = "Date_1";
    r.member[{"date", "hour"}] = "Hour";
    r.flat["level"] = "Level";
    // An unrecorded member such as Minute keeps its spelling while its group is still renamed. A
    // constant index is carried over unchanged, as in "[07]". "Date" without a member isn't looked
    // up as a group, and I/O addresses and deeper paths come back as written.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Date.Hour", "Date_1.Hour"}, {"DATE.HOUR[3]", "Date_1.Hour[3]"}, {"Date.Minute", "Date_1.Minute"},
        {"level", "Level"},           {"LEVEL[07]", "Level[07]"},         {"Local:1:I.Data", "Local:1:I.Data"},
        {"Local:3:O", "Local:3:O"},   {"A.B.C", "A.B.C"},                 {"Date", "Date"},
        {"Level[i+1]", "Level[i+1]"}, {"Other", "Other"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(_rename_resolved_path(path, r), want) << path;
    EXPECT_EQ(_rename_resolved_path("DATE.HOUR[3]", NameRenames{}), "DATE.HOUR[3]");
}

TEST(TiaPortalNames, BindingsFollowTheSanitisedNames) {
    std::vector<std::string> warnings;
    const auto udts = udts_of({{"Date", {"Hour"}}});
    SanitizedNames out = _sanitize_project_names(udts, {}, warnings);
    EXPECT_EQ(_rename_resolved_path("DATE.HOUR[3]", out.renames), "Date_1.Hour[3]");
    // A legal flat tag Date_1 keeps its name; the renamed group and every path into it move on.
    out = _sanitize_project_names(udts, {{"Date_1", "INT", 0, ""}}, warnings);
    EXPECT_EQ(_rename_resolved_path("DATE.HOUR[3]", out.renames), "Date_2.Hour[3]");
    // The flat tag and the renamed group stay apart: "date_1" leads to the tag, not to the group
    // that would have had this name without it.
    EXPECT_EQ(_rename_resolved_path("date_1", out.renames), "Date_1");
}

}  // namespace
