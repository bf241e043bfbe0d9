/*
 * Checks how type renames are carried into the source text of user-defined types and how member
 * renames are worked out from two versions of a definition. The helpers build a one-line
 * definition and parse the result back, so most checks compare members and not layout. Type
 * renames edit the list of records in place and return the names of the records they changed.
 * Member detection takes two source texts and returns an object from old to new name.
 */
#include "logic/model/udt_editor_renames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_codec.h"
#include "logic/st/st_parser.h"
#include "logic/model/udt_editor_types.h"

namespace velquor::logic {
namespace {

using Strings = std::vector<std::string>;

// The members text must bring its own semicolons. It lands on one line, so a // comment in it
// needs a line break after it, or it would swallow END_STRUCT.
std::string type_text(const std::string& name, const std::string& members) {
    return "TYPE " + name + " : STRUCT " + members + " END_STRUCT END_TYPE";
}

Json udt_record(const std::string& name, const std::string& members) {
    return Json{{"name", name}, {"source", type_text(name, members)}};
}

// The member list of a definition after the rewrite, as "name : type" texts.
Strings members(const Json& d) {
    Strings out;
    // Goes through the parser, so spacing and comments do not affect the comparison.
    for (const VarDecl& m : parse_udt(json_text(d, "source")).members) out.push_back(m.name + " : " + type_spec_text(m.type_spec));
    return out;
}

TEST(UdtTypeRenames, TypeRenameRewritesWholeWordUsesOnly) {
    // Drive uses Motor but already bears the new name, so it is skipped. In Cell, the longer
    // names, the member called Motor and the lower-case motor stay, while nested array element
    // types change. Broken has no END_TYPE and is left as it is.
    Json defs = Json::array(
        {udt_record("Drive", "Self : Motor; X : INT;"),
         udt_record("Cell", "M1 : Motor; Ms : ARRAY[0..3] OF Motor; G : ARRAY[0..1] OF ARRAY[0..2] OF Motor; E : Motor_Ext; "
                     "Y : MyMotor; Motor : INT; L : motor;"),
         udt_record("Plain", "A : INT;"), Json{{"name", "Broken"}, {"source", "TYPE Broken : STRUCT A : Motor END_STRUCT"}},
         Json{{"name", "Described"}, {"source", type_text("Described", "M : Motor; // old comment\n N : INT;")},
              {"descriptions", {{"M", "the motor"}}}, {"udt_id", 7}}});
    const Json before = defs;
    EXPECT_EQ(rename_type_in_udts(defs, "Motor", "Drive"), (Strings{"Cell", "Described"}));
    EXPECT_EQ(defs[0], before[0]);  // the renamed type itself
    EXPECT_EQ(members(defs[1]), (Strings{"M1 : Drive", "Ms : ARRAY[0..3] OF Drive", "G : ARRAY[0..1] OF ARRAY[0..2] OF Drive",
                                         "E : Motor_Ext", "Y : MyMotor", "Motor : INT", "L : motor"}));
    EXPECT_EQ(defs[2], before[2]);
    EXPECT_EQ(defs[3], before[3]);
    // A changed record is written out again in a standard layout, with the comment taken from
    // descriptions and not from the old source.
    EXPECT_EQ(defs[4]["source"], "TYPE Described :\nSTRUCT\n    M : Drive;  // the motor\n    N : INT;\nEND_STRUCT\nEND_TYPE");
    EXPECT_EQ(defs[4]["udt_id"], 7);

    Json none = Json::array({udt_record("A", "X : INT;")});
    const Json kept = none;
    EXPECT_TRUE(rename_type_in_udts(none, "Motor", "Drive").empty());
    EXPECT_EQ(json_dumps(none), json_dumps(kept));
    Json null_list;
    EXPECT_TRUE(rename_type_in_udts(null_list, "Motor", "Drive").empty());
}

// Several renames at once are simultaneous: a swap keeps the two types apart, a shift moves each
// use one step only.
TEST(UdtTypeRenames, SeveralTypeRenamesApplyInOnePass) {
    // In the first call A and B are both new names, so their own records are skipped and just User
    // changes. In the second, Q goes from A to B and stops there, where one rename after another
    // would have carried it on to C. The pair with an empty old name has no effect.
    Json defs = Json::array({udt_record("User", "P : A; Q : B; R : ARRAY[0..1] OF C;"), udt_record("A", "X : B;"), udt_record("B", "Y : A;")});
    EXPECT_EQ(rename_types_in_udts(defs, {{"A", "B"}, {"B", "A"}}), (Strings{"User"}));
    EXPECT_EQ(members(defs[0]), (Strings{"P : B", "Q : A", "R : ARRAY[0..1] OF C"}));
    // Now A is no longer a renamed type, while B (renamed to C) is.
    EXPECT_EQ(rename_types_in_udts(defs, {{"A", "B"}, {"B", "C"}, {"", "Z"}}), (Strings{"User", "A"}));
    EXPECT_EQ(members(defs[0]), (Strings{"P : C", "Q : B", "R : ARRAY[0..1] OF C"}));
    EXPECT_EQ(members(defs[1]), (Strings{"X : C"}));
}

// The whole-token rule is python3's re over the same pattern.
TEST(UdtTypeRenames, TokenReplacementAgreesWithPythonRe) {
    const Json table = read_json_file(std::string(VELQUOR_SOURCE_DIR) + "/tests/logic/data/udt_patterns.json");
    // An empty table would let the loop pass without checking anything.
    ASSERT_FALSE(table["tokens"].empty());
    for (const Json& row : table["tokens"]) {
        std::map<std::string, std::string> renames;
        for (const auto& [k, v] : row[0].items()) renames[k] = v.get<std::string>();
        EXPECT_EQ(replace_type_tokens(row[1].get<std::string>(), renames), row[2].get<std::string>()) << row[1];
    }
}

struct DetectCase {
    const char* old_members;
    const char* new_members;
    Json expected;
};

// Members at the same position with the same type pair first, then leftovers whose type is unique
// on both sides. In the fourth case B pairs with X at position 1, which leaves A and Y as the last
// INT members, so they pair next. In the seventh no position fits and two INT members remain on
// each side, so nothing is guessed. Array bounds count as part of the type.
TEST(UdtTypeRenames, DetectMemberRenamesPairsByPositionThenByUniqueType) {
    const std::vector<DetectCase> cases{
        {"A : INT; B : REAL;", "A : INT; C : REAL;", Json{{"B", "C"}}},
        {"A : INT; B : REAL;", "C : REAL; A : INT;", Json{{"B", "C"}}},
        {"A : INT; B : INT;", "C : INT; D : INT;", Json{{"A", "C"}, {"B", "D"}}},
        {"A : INT; B : INT; C : REAL;", "C : REAL; X : INT; Y : INT;", Json{{"B", "X"}, {"A", "Y"}}},
        {"A : INT; B : INT;", "X : INT;", Json{{"A", "X"}}},
        {"A : INT; B : INT;", "X : DINT; Y : INT;", Json{{"B", "Y"}}},
        {"A : INT; B : INT;", "K : REAL; L : REAL; X : INT; Y : INT;", Json::object()},
        {"A : INT;", "B : DINT;", Json::object()},
        {"speed : REAL;", "Speed : REAL;", Json{{"speed", "Speed"}}},
        {"A : ARRAY[0..3] OF INT; B : BOOL;", "X : ARRAY[0..4] OF INT; B : BOOL;", Json::object()},
    };
    for (const DetectCase& c : cases) {
        const Json got = detect_member_renames(type_text("T", c.old_members), type_text("T", c.new_members));
        // Order matters: dumps compare keys in sequence.
        EXPECT_EQ(json_dumps(got), json_dumps(c.expected)) << c.old_members << " -> " << c.new_members;
    }
    // A text that does not parse, old or new, gives an empty object and no error.
    EXPECT_EQ(detect_member_renames("TYPE T : STRUCT A : INT;", type_text("T", "B : INT;")), Json::object());
    EXPECT_EQ(detect_member_renames(type_text("T", "A : INT;"), ""), Json::object());
}

}  // namespace
}  // namespace velquor::logic
