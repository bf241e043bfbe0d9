// The output program's AUTO/MAN rung template, the discovery of the OUTPUTS group and of each
// sequence's step tag, and generated output rungs running in the logic engine.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "logic/codegen/auto_output_rungs.h"
#include "ladder_codegen_support.h"
#include "ladder_run_support.h"

namespace velquor::auto_output {

// Readable failures of the discovery tables.
void PrintTo(const OutputsTagMatch& m, std::ostream* os) { *os << "(" << m.base << ", " << m.member << ")"; }
// googletest finds these overloads by argument-dependent lookup, so they have to stand in the
// namespace of the types they print.
void PrintTo(const OutputsMembers& m, std::ostream* os) {
    *os << "(" << m.base << ", [";
    for (const auto& name : m.members) *os << name << " ";
    *os << "])";
}

}  // namespace velquor::auto_output

namespace {

using namespace velquor;
using namespace velquor::auto_output;
using ladder_test::contact;
using ladder_test::LadderRun;
using ladder_test::parallel;
using ladder_test::series;

// The key order type, op, tag matters, since rungs are compared as dumped text.
Json coil(const std::string& tag) { return Json{{"type", "coil"}, {"op", "OTE"}, {"tag", tag}}; }

// A stand-in extra condition that is no contact, so a test sees it placed unchanged.
Json raw(const std::string& text) { return Json{{"type", "raw"}, {"text", text}}; }

// Passes position and join on exactly as given, so a case can use unknown or differently cased
// words.
ExtraInterlockEntry extra(const std::string& position, const std::string& join, const Json& condition) {
    return ExtraInterlockEntry{position, join, condition};
}

// Operands shared by the tables below: C1 to C3 are the common interlocks, A and M the two modes,
// K the manual command. The raw nodes stand for extra conditions.
const Json C1 = contact("C1"), C2 = contact("C2"), C3 = contact("C3");
const Json A = contact("A"), M = contact("M"), K = contact("K");
const Json X = raw("X"), Y = raw("Y"), Z = raw("Z"), S = raw("S");
const Json S1 = raw("S1"), S2 = raw("S2"), S3 = raw("S3");

struct RungCase {
    const char* name;
    std::vector<std::string> tags;  // comm1, comm2, comm3, auto_mode, man_mode, man_cmd, output_tag
    ExtraInterlocks extras;
    // The items of the outermost series, which is there even when it holds one item or none.
    Json condition_items;
};

TEST(AutoOutputRungs, TemplateCases) {
    // Follows the order of RungCase::tags, so that t[6] is the output in the loop below.
    const std::vector<std::string> all{"C1", "C2", "C3", "A", "M", "K", "O"};
    // The usual core of a rung: A in parallel with M and K in series, that is A + M · K.
    const Json auto_man = parallel(Json::array({series(Json::array({A})), series(Json::array({M, K}))}));
    // The parallel is built only when both the AUTO and the MAN side have something in them. With
    // one side alone its items go straight into the main chain, as in C1, C2, C3, A. Within a
    // side, extras follow the mode contact, and an OR opens a new branch among the extras of that
    // position: S1, OR S2, AND S3 becomes S1 + S2 · S3, in series with A.
    const std::vector<RungCase> cases{
        {"all six tags", all, {}, Json::array({C1, C2, C3, auto_man})},
        {"no common tags", {"", "", "", "A", "M", "K", "O"}, {}, Json::array({auto_man})},
        {"no MAN_CMD: MAN follows Man_Mode alone",
         {"C1", "C2", "C3", "A", "M", "", "O"},
         {},
         Json::array({C1, C2, C3, parallel(Json::array({series(Json::array({A})), series(Json::array({M}))}))})},
        {"AUTO side only", {"C1", "C2", "C3", "A", "", "", "O"}, {}, Json::array({C1, C2, C3, A})},
        {"MAN side only", {"C1", "C2", "C3", "", "M", "K", "O"}, {}, Json::array({C1, C2, C3, M, K})},
        {"every tag blank: an unconditional coil", {"", "", "", "", "", "", "O"}, {}, Json::array()},
        {"auto extra without Auto_Mode still forms the AUTO branch",
         {"C1", "C2", "C3", "", "M", "K", "O"},
         {extra("auto", "AND", S)},
         Json::array({C1, C2, C3, parallel(Json::array({series(Json::array({S})), series(Json::array({M, K}))}))})},
        {"extras in every position",
         all,
         {extra("common", "AND", X), extra("auto", "AND", S1), extra("auto", "OR", S2), extra("auto", "AND", S3),
          extra("man", "OR", Y)},
         Json::array({C1, C2, C3, X,
                      parallel(Json::array(
                          {series(Json::array(
                               {A, parallel(Json::array({series(Json::array({S1})), series(Json::array({S2, S3}))}))})),
                           series(Json::array({M, K, Y}))}))})},
        {"common OR group",
         all,
         {extra("common", "AND", X), extra("common", "OR", Z)},
         Json::array({C1, C2, C3, parallel(Json::array({series(Json::array({X})), series(Json::array({Z}))})),
                      auto_man})},
        {"project from a brief",
         {"", "", "", "STATUS.Auto_Mode", "STATUS.Man_Mode", "MAN_CMD.Fan", "OUTPUTS.Fan"},
         {extra("auto", "AND", contact("SEQ_OUT.Fan"))},
         Json::array({parallel(Json::array(
             {series(Json::array({contact("STATUS.Auto_Mode"), contact("SEQ_OUT.Fan")})),
              series(Json::array({contact("STATUS.Man_Mode"), contact("MAN_CMD.Fan")}))}))})},
        // Blankness is exact: a blank tag in the middle leaves no gap, spaces are a tag name.
        {"blank comm2 between set ones", {"C1", "", "C3", "A", "", "", "O"}, {}, Json::array({C1, C3, A})},
        {"a tag of spaces is not blank", {"  ", "", "", "", "", "", "O"}, {}, Json::array({contact("  ")})},
        {"a lone auto extra ends the main chain", {"C1", "", "", "", "", "", "O"}, {extra("auto", "OR", S)},
         Json::array({C1, S})},
        // Positions other than exactly "auto" and "man" are common; "or" and a first OR are AND.
        {"unknown positions land in the main chain",
         {"", "", "", "A", "M", "", "O"},
         {extra("Auto", "AND", X), extra("", "AND", Y), extra("elsewhere", "or", Z)},
         Json::array({X, Y, Z, parallel(Json::array({series(Json::array({A})), series(Json::array({M}))}))})},
        {"an OR never groups across positions",
         {"", "", "", "A", "", "", "O"},
         {extra("common", "AND", X), extra("auto", "OR", S1), extra("common", "AND", Y), extra("auto", "AND", S2)},
         Json::array({X, Y, A, S1, S2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& t = c.tags;
        // The output tag serves as the rung comment as well, so both places are checked against
        // t[6].
        const Json rung = build_auto_output_rung(t[0], t[1], t[2], t[3], t[4], t[5], t[6], c.extras, t[6]);
        const Json expected{
            {"comment", t[6]}, {"condition", series(c.condition_items)}, {"outputs", Json::array({coil(t[6])})}};
        // Compared as text, so the key order of every node counts too.
        EXPECT_EQ(rung.dump(), expected.dump());
    }
}

TEST(AutoOutputRungs, ExactRungWithKeyOrder) {
    // The same extras in the JSON form of [position, join, condition], handed to the builder
    // directly. Here S1 and the others are real contacts, not the raw nodes of the table above.
    const Json extras = Json::parse(R"([
        ["common", "AND", {"type": "contact", "op": "XIC", "tag": "X"}],
        ["auto", "AND", {"type": "contact", "op": "XIC", "tag": "S1"}],
        ["auto", "OR", {"type": "contact", "op": "XIC", "tag": "S2"}],
        ["auto", "AND", {"type": "contact", "op": "XIC", "tag": "S3"}],
        ["man", "OR", {"type": "contact", "op": "XIC", "tag": "Y"}]])");
    const Json rung = build_auto_output_rung("C1", "C2", "C3", "A", "M", "K", "O", extras, "O");
    // Writes a contact as literal text, so the expected string does not depend on the helper that
    // builds contacts as JSON.
    const auto xic = [](const char* tag) { return std::string(R"({"type":"contact","op":"XIC","tag":")") + tag + "\"}"; };
    const std::string expected =
        R"({"comment":"O","condition":{"type":"series","items":[)" + xic("C1") + "," + xic("C2") + "," + xic("C3") +
        "," + xic("X") + R"(,{"type":"parallel","items":[{"type":"series","items":[)" + xic("A") +
        R"(,{"type":"parallel","items":[{"type":"series","items":[)" + xic("S1") +
        R"(]},{"type":"series","items":[)" + xic("S2") + "," + xic("S3") + R"(]}]}]},{"type":"series","items":[)" +
        xic("M") + "," + xic("K") + "," + xic("Y") +
        R"(]}]}]},"outputs":[{"type":"coil","op":"OTE","tag":"O"}]})";
    // The expected text is written by hand and therefore fixes the nesting and key order without
    // going through series() or parallel().
    EXPECT_EQ(rung.dump(), expected);
}

TEST(AutoOutputRungs, GroupJoinItems) {
    using Items = std::vector<std::pair<std::string, Json>>;
    EXPECT_EQ(_group_join_items({}), Json::array());
    // A first OR has nothing before it to be an alternative to, so it opens no branch and the
    // result is the bare item.
    EXPECT_EQ(_group_join_items(Items{{"OR", X}}), Json::array({X}));
    // Without an OR the items stay a flat list; no series or parallel is wrapped around them.
    EXPECT_EQ(_group_join_items(Items{{"AND", X}, {"AND", Y}, {"", Z}}), Json::array({X, Y, Z}));
    // One OR is enough for a parallel, and its branches are series even when they hold a single
    // item.
    EXPECT_EQ(_group_join_items(Items{{"AND", X}, {"OR", Y}}),
              Json::array({parallel(Json::array({series(Json::array({X})), series(Json::array({Y}))}))}));
    // AND binds tighter than OR: A · B + C · D.
    EXPECT_EQ(_group_join_items(Items{{"AND", S}, {"AND", X}, {"OR", Y}, {"AND", Z}}),
              Json::array({parallel(Json::array({series(Json::array({S, X})), series(Json::array({Y, Z}))}))}));
}

TEST(AutoOutputRungs, ExtrasMustBeTriples) {
    // Stands before the bad entry in the calls below, so a check that looked at the first entry
    // alone would not pass.
    const Json good = Json::array({"auto", "AND", X});
    // Too short, too long and empty arrays, then a text and an object: an entry has to be an array
    // of exactly three.
    for (const Json& bad : {Json::array({"auto", X}), Json::array({"auto", "AND", X, "extra"}), Json::array(),
                            Json("auto"), Json::object({{"position", "auto"}})}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(build_auto_output_rung("C1", "", "", "A", "M", "K", "O", Json::array({good, bad})),
                     std::invalid_argument);
    }
    try {
        // The pair is the second entry, and the message counts from 1, so it must speak of
        // interlock 2 and not 1.
        extra_interlocks_from_json(Json::array({good, Json::array({"man", Y})}));
        ADD_FAILURE() << "a pair was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("Extra interlock 2"), std::string::npos) << e.what();
    }
    // The list itself must be an array too; a bare text is not read as a single entry.
    EXPECT_THROW(extra_interlocks_from_json(Json("auto")), std::invalid_argument);

    // Null is no extras; the saved form reads back as the entries it came from.
    EXPECT_EQ(build_auto_output_rung("", "", "", "A", "", "", "O", Json()),
              build_auto_output_rung("", "", "", "A", "", "", "O"));
    // "man" comes before "common" on purpose: the round trip must keep the order of entry and not
    // sort by position, since order decides how AND and OR group.
    const ExtraInterlocks entries{extra("man", "OR", Y), extra("common", "AND", X)};
    EXPECT_EQ(extra_interlocks_from_json(to_json(entries)), entries);
    // A position or join that is no text is common and AND.
    EXPECT_EQ(extra_interlock_from_json(Json::array({nullptr, 1, X})), extra("", "", X));
}

// ---- Discovery ---------------------------------------------------------------------------------

TEST(AutoOutputRungs, OutputsTagMatcher) {
    struct Case {
        const char* name;
        std::optional<OutputsTagMatch> expected;
    };
    // The group name is matched in any case and may follow a prefix that ends in a colon or a dot.
    // It has to be a whole part of the name, so MY_OUTPUTS does not count, and the member may hold
    // spaces but no further dot or bracket.
    const std::vector<Case> cases{
        {"Soft_PLC:OUTPUTS.Valve_Chamb_Evac", OutputsTagMatch{"Soft_PLC:OUTPUTS", "Valve_Chamb_Evac"}},
        {"OUTPUTS.Pump_1", OutputsTagMatch{"OUTPUTS", "Pump_1"}},
        {"Line2.Outputs.Fan", OutputsTagMatch{"Line2.Outputs", "Fan"}},
        {"dev:outputs.Fan Motor", OutputsTagMatch{"dev:outputs", "Fan Motor"}},
        {"MY_OUTPUTS.Fan", std::nullopt},
        {"OUTPUTS.Fan[2]", std::nullopt},
        {"OUTPUTS[1].Fan", std::nullopt},
        {"OUTPUTS.Fan.Bit", std::nullopt},
        {"OUTPUTS.", std::nullopt},
        {"OUTPUTS", std::nullopt},
        {"", std::nullopt},
        {".Fan", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The base keeps the spelling of the tag ("dev:outputs"), because it is used as a tag path
        // later and not just as a label.
        EXPECT_EQ(OUTPUTS_TAG_RE.match(c.name), c.expected);
    }
}

// Builds a tag list in the order given; that order decides ties between groups.
Json tags_of(const std::vector<std::string>& names) {
    Json tags = Json::array();
    for (const auto& n : names) tags.push_back(Json{{"name", n}, {"data_type", "BOOL"}});
    return tags;
}

TEST(AutoOutputRungs, OutputsTagMembers) {
    struct Case {
        const char* name;
        Json tags;
        std::optional<OutputsMembers> expected;
    };
    // Tags are grouped by base and the group with the most distinct members wins, the earlier one
    // on a tie. Members keep the order in which they were seen: A:OUTPUTS gives X and then W
    // although tags of B stand between them. The repeated A:OUTPUTS.X counts once, which leaves
    // one member against one, so B, seen first, wins.
    const std::vector<Case> cases{
        {"a tie goes to the group seen first",
         tags_of({"A:OUTPUTS.X", "B:OUTPUTS.Y", "B:OUTPUTS.Z", "A:OUTPUTS.W"}),
         OutputsMembers{"A:OUTPUTS", {"X", "W"}}},
        {"more members win over an earlier group",
         tags_of({"B:OUTPUTS.Y", "A:OUTPUTS.X", "A:OUTPUTS.W"}),
         OutputsMembers{"A:OUTPUTS", {"X", "W"}}},
        {"a repeated tag counts once",
         tags_of({"B:OUTPUTS.Y", "A:OUTPUTS.X", "A:OUTPUTS.X"}),
         OutputsMembers{"B:OUTPUTS", {"Y"}}},
        {"bases differing in case are two groups",
         tags_of({"Dev:OUTPUTS.Fan", "dev:outputs.Fan"}),
         OutputsMembers{"Dev:OUTPUTS", {"Fan"}}},
        {"brackets, deep members and entries without a name are ignored",
         Json::array({Json{{"name", "OUTPUTS.Fan[2]"}}, Json{{"name", "OUTPUTS.Fan.Bit"}}, Json{{"data_type", "BOOL"}},
                      "OUTPUTS.Pump", 7, Json{{"name", 3}}, Json{{"name", "Line2.OUTPUTS.Pump"}}}),
         OutputsMembers{"Line2.OUTPUTS", {"Pump"}}},
        {"no match", tags_of({"Valve_1", "MY_OUTPUTS.Fan"}), std::nullopt},
        {"no list", Json(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_outputs_tag_members(c.tags), c.expected);
    }
}

TEST(AutoOutputRungs, OutputsUdtMembers) {
    // The entry's own name is a meaningless "x", so a match can only come from the type name
    // inside the source.
    const auto udt = [](const std::string& source) { return Json{{"name", "x"}, {"source", source}}; };
    // A source that does not parse is passed over, so one broken type does not hide the OUTPUTS
    // type after it.
    const Json broken = udt("TYPE OUTPUTS : STRUCT Fan : BOOL END_STRUCT");  // no END_TYPE
    const Json other = udt("TYPE Motor : STRUCT Run : BOOL; END_STRUCT END_TYPE");
    const Json outputs = udt("TYPE Outputs : STRUCT Valve_1 : BOOL; Pump_2 : BOOL; END_STRUCT END_TYPE");
    const Json second = udt("TYPE OUTPUTS : STRUCT Other : BOOL; END_STRUCT END_TYPE");

    // The first type called OUTPUTS, in any case, gives the members in declared order; a second
    // one is neither merged nor preferred, as the swapped order below shows.
    EXPECT_EQ(find_outputs_udt_members(Json::array({broken, other, Json{{"name", "no source"}}, outputs, second})),
              (std::vector<std::string>{"Valve_1", "Pump_2"}));
    EXPECT_EQ(find_outputs_udt_members(Json::array({second, outputs})), (std::vector<std::string>{"Other"}));
    // No result is nullopt and not an empty list, so a caller can tell that no type was found.
    EXPECT_EQ(find_outputs_udt_members(Json::array({broken, other})), std::nullopt);
    EXPECT_EQ(find_outputs_udt_members(Json()), std::nullopt);
}

TEST(AutoOutputRungs, DefaultManCmdBase) {
    // The last part of the base is exchanged for MAN_CMD and the prefix is kept, in whatever case
    // OUTPUTS was written. A base that ends in anything else, such as Soft_PLC:IO, loses its
    // prefix too and gives the plain MAN_CMD.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"Soft_PLC:OUTPUTS", "Soft_PLC:MAN_CMD"}, {"dev:Outputs", "dev:MAN_CMD"}, {"OUTPUTS", "MAN_CMD"},
        {"Line2.Outputs", "Line2.MAN_CMD"},       {"Soft_PLC:IO", "MAN_CMD"},     {"", "MAN_CMD"},
    };
    for (const auto& [base, expected] : cases) EXPECT_EQ(_default_man_cmd_base(base), expected) << base;
}

TEST(AutoOutputRungs, SequenceStepTags) {
    // The binding key is the routine name with spaces as underscores plus _Auto_Seq_Step, and a
    // name that starts with a digit gets S_ in front: "1st Line" is looked up as
    // S_1st_Line_Auto_Seq_Step. Routine 4 is listed twice to show that the later entry is used,
    // and that its value is trimmed.
    const Json routines = Json::parse(R"([
        {"routine_id": 4, "name": "Fill Tank", "var_bindings": {"Fill_Tank_Auto_Seq_Step": "Stale"}},
        {"routine_id": 4, "name": "Fill Tank", "var_bindings": {"Fill_Tank_Auto_Seq_Step": "  Fill_Step  "}},
        {"routine_id": 5, "name": "1st Line", "var_bindings": {"S_1st_Line_Auto_Seq_Step": "Line_Step",
                                                            "1st_Line_Auto_Seq_Step": "Wrong"}},
        {"routine_id": 6, "name": "Drain", "var_bindings": {"Drain_Auto_Seq_Step": "   "}},
        {"routine_id": 7, "name": "Mix"},
        {"routine_id": 8, "name": "Unnamed", "var_bindings": {"Seq_Auto_Seq_Step": "Seq_Tag"}}])");
    // After the two good sequences come the ones that must be left out: a blank binding, no
    // bindings, an unknown routine, no link and no usable name. None of them is an error.
    const Json sequences = Json::parse(R"([
        {"name": "Fill Tank", "linked_routine_id": 4},
        {"name": "1st Line", "linked_routine_id": 5},
        {"name": "Drain", "linked_routine_id": 6},
        {"name": "Mix", "linked_routine_id": 7},
        {"name": "Orphan", "linked_routine_id": 99},
        {"name": "Unlinked"},
        {"name": "", "linked_routine_id": 8},
        {"linked_routine_id": 8}])");
    // Compared as text, so the result must also keep the order of the sequences.
    EXPECT_EQ(find_sequence_step_tags(sequences, routines).dump(),
              R"({"Fill Tank":"Fill_Step","1st Line":"Line_Step"})");
    EXPECT_EQ(find_sequence_step_tags(Json(), routines), Json::object());
    EXPECT_EQ(find_sequence_step_tags(sequences, Json()), Json::object());
}

// ---- Generated output rungs in the engine -------------------------------------------------------

// Three outputs under two common interlocks: Valve_1 with its MAN_CMD, Pump_2 without one, and
// Valve_3 whose AUTO side also needs S1 + S2 · S3.
class AutoOutputRungsEngine : public ::testing::Test {
protected:
    // Builds the program with the function under test, so the engine runs exactly the rungs that
    // the generator writes. Both common interlocks stand in front of the AUTO and MAN branches in
    // all three rungs.
    static Json program() {
        const char* c1 = "Safety:Door_Closed";
        const char* c2 = "EStop_OK";
        const char* am = "STATUS.Auto_Mode";
        const char* mm = "STATUS.Man_Mode";
        // The second entry starts a new branch and the third joins it by AND, which makes S1 + S2
        // · S3 and not (S1 + S2) · S3.
        const ExtraInterlocks or_group{extra("auto", "AND", contact("S1")), extra("auto", "OR", contact("S2")),
                                       extra("auto", "AND", contact("S3"))};
        Json rungs = Json::array();
        rungs.push_back(build_auto_output_rung(c1, c2, "", am, mm, "Soft_PLC:MAN_CMD.Valve_1",
                                               "Soft_PLC:OUTPUTS.Valve_1", ExtraInterlocks{}, "Valve_1"));
        rungs.push_back(build_auto_output_rung(c1, c2, "", am, mm, "", "Soft_PLC:OUTPUTS.Pump_2", ExtraInterlocks{},
                                               "Pump_2"));
        rungs.push_back(build_auto_output_rung(c1, c2, "", am, mm, "Soft_PLC:MAN_CMD.Valve_3",
                                               "Soft_PLC:OUTPUTS.Valve_3", or_group, "Valve_3"));
        return Json{{"name", "Output_Program"}, {"rungs", rungs}};
    }

    // Starts with both interlocks satisfied and everything else false, so a test switches on just
    // what it is about and an output can only come on through that.
    AutoOutputRungsEngine()
        : run(program(), {},
              {{"Safety:Door_Closed", true},
               {"EStop_OK", true},
               {"STATUS.Auto_Mode", false},
               {"STATUS.Man_Mode", false},
               {"Soft_PLC:MAN_CMD.Valve_1", false},
               {"Soft_PLC:MAN_CMD.Valve_3", false},
               {"S1", false},
               {"S2", false},
               {"S3", false},
               {"Soft_PLC:OUTPUTS.Valve_1", false},
               {"Soft_PLC:OUTPUTS.Pump_2", false},
               {"Soft_PLC:OUTPUTS.Valve_3", false}}) {}

    // Valve_1, Pump_2, Valve_3 after one scan.
    std::vector<Json> outputs() {
        // Changes to run.values take effect with this scan, so each call both advances the program
        // and reads its result.
        run.run(1);
        return {run.values["Soft_PLC:OUTPUTS.Valve_1"], run.values["Soft_PLC:OUTPUTS.Pump_2"],
                run.values["Soft_PLC:OUTPUTS.Valve_3"]};
    }

    // Keeps its values between scans, so within a test the settings add up until they are changed
    // back.
    LadderRun run;
};

using Outs = std::vector<Json>;

TEST_F(AutoOutputRungsEngine, AutoDrivesOutputsWhenInterlocksHold) {
    EXPECT_EQ(outputs(), (Outs{false, false, false}));  // neither mode
    run.values["STATUS.Auto_Mode"] = true;
    // Valve_3 stays off since none of S1, S2 and S3 is true; Auto_Mode by itself is not enough for
    // it.
    EXPECT_EQ(outputs(), (Outs{true, true, false}));
    // Manual commands play no part in AUTO.
    run.values["Soft_PLC:MAN_CMD.Valve_3"] = true;
    EXPECT_EQ(outputs(), (Outs{true, true, false}));
}

TEST_F(AutoOutputRungsEngine, ManNeedsManCmdUnlessNoneIsUsed) {
    run.values["STATUS.Man_Mode"] = true;
    // S1 alone would satisfy Valve_3's AUTO extras, so its staying off shows that they sit in the
    // AUTO branch and not in the main chain.
    run.values["S1"] = true;  // an AUTO-side condition does not reach MAN
    // Pump_2 was built without a manual command and therefore comes on with Man_Mode alone, while
    // the two valves wait for theirs.
    EXPECT_EQ(outputs(), (Outs{false, true, false}));
    run.values["Soft_PLC:MAN_CMD.Valve_1"] = true;
    EXPECT_EQ(outputs(), (Outs{true, true, false}));
    run.values["Soft_PLC:MAN_CMD.Valve_3"] = true;
    EXPECT_EQ(outputs(), (Outs{true, true, true}));
    // The manual commands are still true at this point; without the mode they must not hold an
    // output on.
    run.values["STATUS.Man_Mode"] = false;
    EXPECT_EQ(outputs(), (Outs{false, false, false}));
}

TEST_F(AutoOutputRungsEngine, FalseCommonInterlockForcesOutputsOff) {
    for (const char* mode : {"STATUS.Auto_Mode", "STATUS.Man_Mode"}) {
        SCOPED_TRACE(mode);
        // Both modes are cleared first, because the first pass leaves Auto_Mode on and it would
        // drive the outputs during the MAN pass.
        run.values["STATUS.Auto_Mode"] = false;
        run.values["STATUS.Man_Mode"] = false;
        run.values[mode] = true;
        // Sets what either mode could need, so the same list brings on the three outputs in AUTO
        // and in MAN.
        for (const char* cmd : {"Soft_PLC:MAN_CMD.Valve_1", "Soft_PLC:MAN_CMD.Valve_3", "S1", "S2", "S3"})
            run.values[cmd] = true;
        run.values["EStop_OK"] = true;
        // Shows that the outputs are on before an interlock is taken away; otherwise the false
        // results below would prove nothing.
        EXPECT_EQ(outputs(), (Outs{true, true, true}));
        for (const char* interlock : {"Safety:Door_Closed", "EStop_OK"}) {
            SCOPED_TRACE(interlock);
            run.values[interlock] = false;
            EXPECT_EQ(outputs(), (Outs{false, false, false}));
            // Restored so that in the next round the other interlock is the only false one.
            run.values[interlock] = true;
        }
    }
}

TEST_F(AutoOutputRungsEngine, AutoOrGroupIsS1OrS2AndS3) {
    run.values["STATUS.Auto_Mode"] = true;
    // Runs through the eight combinations, one bit per tag. For bits = 6, S2 and S3 are true and
    // the valve opens; for bits = 2, S2 is alone and it stays shut; for bits = 5, S1 is enough.
    for (int bits = 0; bits < 8; ++bits) {
        const bool s1 = bits & 1, s2 = bits & 2, s3 = bits & 4;
        SCOPED_TRACE("S1=" + std::to_string(s1) + " S2=" + std::to_string(s2) + " S3=" + std::to_string(s3));
        run.values["S1"] = s1;
        run.values["S2"] = s2;
        run.values["S3"] = s3;
        // Index 2 is Valve_3. No reset is needed between rounds, as an OTE coil follows its rung
        // on each scan and drops out when the condition is false.
        EXPECT_EQ(outputs()[2], Json(s1 || (s2 && s3)));
    }
}

}  // namespace

