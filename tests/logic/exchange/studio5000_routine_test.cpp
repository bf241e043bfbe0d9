// One ST routine converted for Studio 5000: golden results of generator-written routines, the
// edge cases of the conversion, the array dispatch collapse, string literals and SCALE, runs of
// converted bodies in the logic engine, and the Logix-ST lint with declared names over them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "logic/st/logic_simulation.h"
#include "logic/codegen/sequence_codegen.h"
#include "logic/exchange/studio5000_export.h"
#include "logic/logic_test_support.h"
#include "logix_st_lint.h"
#include "studio5000_support.h"
#include "support/temp_dir.h"

namespace velquor::studio5000 {
namespace {

using logic::LogicEngine;
using logic::testing::TagStore;
using logic::testing::var;

// The macro holds the source tree's path and joins the literal at compile time, so the files are
// found whatever the working directory is.
const std::string kDir = VELQUOR_SOURCE_DIR "/tests/logic/exchange/studio5000_st/";

// The bindings map a local name to the tag it stands for. They default to an empty object, so a
// plain source needs just two arguments.
Json routine_of(const std::string& name, const std::string& source, Json bindings = Json::object()) {
    return Json{{"name", name}, {"source", source}, {"var_bindings", std::move(bindings)}};
}

Json tag(const std::string& name, const std::string& type, int dim = 0) {
    Json t{{"name", name}, {"data_type", type}};
    // A scalar leaves the key out altogether; it does not carry a dimension of 0.
    if (dim) t["array_dim"] = dim;
    return t;
}

UdtInference exported(const Json& tags, const std::string& prefix = "") {
    // Inference warnings are dropped here, since these tests look at the routine's own warnings.
    std::vector<std::string> warnings;
    return infer_udts(tags, prefix, warnings);
}

// Holds all compared parts of a result but the body, which has a golden file of its own. Alias and
// local tags are written as arrays of pairs so that a change in their order shows up as a
// difference.
Json result_json(const StRoutineResult& r) {
    Json out{{"name", r.name}};
    out["alias_tags"] = Json::array();
    for (const auto& [l, t] : r.alias_tags) out["alias_tags"].push_back({l, t});
    out["local_tags"] = Json::array();
    for (const auto& [n, t] : r.local_tags) out["local_tags"].push_back({n, t});
    out["called_routines"] = r.called_routines;
    out["string_initial_values"] = Json::object();
    for (const auto& [k, v] : r.string_initial_values) out["string_initial_values"][k] = v;
    out["scalar_initial_values"] = Json::object();
    for (const auto& [k, v] : r.scalar_initial_values) out["scalar_initial_values"][k] = {v.type, v.value};
    out["alias_declared_types"] = Json::object();
    for (const auto& [k, v] : r.alias_declared_types) out["alias_declared_types"][k] = v;
    out["warnings"] = r.warnings;
    return out;
}

// The names a converted body may use: its tags, the controller tags and the add-on instructions.
std::vector<std::string> declared_names(const StRoutineResult& r, const UdtInference& tags,
                                        const std::vector<std::string>& aois = {}) {
    // Starts with the add-on instructions and adds aliases, locals, flat tags and UDT groups.
    // Group members are not listed: the group name in front of the dot is what has to be declared.
    std::vector<std::string> out = aois;
    for (const auto& [l, t] : r.alias_tags) out.push_back(l);
    for (const auto& [n, t] : r.local_tags) out.push_back(n);
    for (const auto& f : tags.flat_tags) out.push_back(f.name);
    for (const auto& [g, m] : tags.udts) out.push_back(g);
    return out;
}

::testing::AssertionResult converted_cleanly(const StRoutineResult& r, const UdtInference& tags,
                                             const std::vector<std::string>& aois = {}) {
    // Joins two checks, the syntax lint and the search for undeclared names. Only the first
    // problem is printed, followed by the whole body, because its line number refers to the
    // converted text.
    auto problems = test::logix_st_lint(r.body);
    const auto undeclared = test::logix_undeclared(r.body, declared_names(r, tags, aois));
    problems.insert(problems.end(), undeclared.begin(), undeclared.end());
    if (problems.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problems.front() << " in:\n" << r.body;
}

// ---- Golden results of generator-written routines ----------------------------------------------------

struct Fixture {
    // Also the base name of the files on disk: .st for the source, .bindings.json for the bindings
    // and the two .golden files for the result.
    const char* name;
    Json tags;
    Json function_blocks;
    std::vector<std::string> known_problems{};  // what the conversion leaves for the user
};

// Compares with the golden files; VELQUOR_UPDATE_GOLDEN=1 writes them instead (review the diff).
void expect_golden(const std::string& fixture, const StRoutineResult& r) {
    const std::string body_file = kDir + fixture + ".golden.st";
    const std::string json_file = kDir + fixture + ".golden.json";
    const std::string json_text = result_json(r).dump(2) + "\n";
    // After writing, the function goes on to the comparison, so an update run also proves that the
    // files read back as they were written.
    if (std::getenv("VELQUOR_UPDATE_GOLDEN")) {
        test::write_file(body_file, r.body);
        test::write_file(json_file, json_text);
    }
    EXPECT_EQ(r.body, test::read_file(body_file)) << fixture;
    EXPECT_EQ(json_text, test::read_file(json_file)) << fixture;
}

TEST(Studio5000Routine, GeneratorRoutinesMatchTheirGoldenResults) {
    // The tag lists decide which bindings are confirmed and so replaced in the body; a tag missing
    // here would leave its local as an alias and change the golden result.
    const Fixture fixtures[] = {
        {"seq_step_machine",
         Json::array({tag("Start_PB", "BOOL"), tag("Stop_PB", "BOOL"), tag("Sel", "INT"), tag("Pump[0]", "BOOL", 2),
                      tag("Pump[1]", "BOOL", 2), tag("Tank.Level", "REAL"), tag("Valve_In", "BOOL"),
                      tag("Heat_Time", "REAL"), tag("Temp", "REAL"), tag("Heater", "BOOL")}),
         Json::array()},
        {"ladder_timer",
         Json::array({tag("Start_PB", "BOOL"), tag("Motor.Fault", "BOOL"), tag("Pump_Run", "BOOL"),
                      tag("Count_PB", "BOOL"), tag("Batch_Count", "DINT"), tag("Reset_PB", "BOOL")}),
         Json::array(),
         // Edge and counter blocks keep their keyword calls: only TON and project blocks are rewritten.
         {"keyword call COUNTEDGE(CLK := (line 19)", "keyword call BATCH(CU := (line 20)"}},
        {"analog_scaling",
         Json::array({tag("AI_Level_Raw", "INT"), tag("Tank1.Level", "REAL"), tag("AI_Flow_Raw", "INT")}),
         Json::array()},
    };
    for (const Fixture& f : fixtures) {
        const Json routine = routine_of(f.name, test::read_file(kDir + f.name + ".st"),
                                        Json::parse(test::read_file(kDir + f.name + ".bindings.json")));
        const UdtInference tags = exported(f.tags);
        // The conversion gets the tags both ways, as grouped UDTs and as flat tags, because a
        // binding may point at either. It is called again at the end of the loop with the same
        // input, and equality there shows that no counter or name set survives from one call to
        // the next.
        const StRoutineResult r = build_st_routine(routine, "", 10, tags.udts, tags.flat_tags, f.function_blocks);
        expect_golden(f.name, r);
        if (f.known_problems.empty()) {
            EXPECT_TRUE(converted_cleanly(r, tags)) << f.name;
        } else {
            // The list is compared exactly, so a new problem fails the test and so does a listed
            // one that goes away.
            EXPECT_EQ(test::logix_st_lint(r.body), f.known_problems) << r.body;
            // ... whose parameter names are no tags.
            EXPECT_EQ(test::logix_undeclared(r.body, declared_names(r, tags)),
                      (std::vector<std::string>{"undeclared CLK (line 19)", "undeclared CU (line 20)",
                                                "undeclared R (line 20)", "undeclared PV (line 20)"}));
        }
        // Converting the same routine again gives the same result.
        EXPECT_EQ(build_st_routine(routine, "", 10, tags.udts, tags.flat_tags, f.function_blocks), r);
    }
}

TEST(Studio5000Routine, StepMachineBodyIsLegalLogix) {
    // The routine is deliberately not named after its file: locals such as Line_1_TimerACC are
    // looked up below by the names the source itself uses.
    const Json routine = routine_of("Line_1", test::read_file(kDir + "seq_step_machine.st"),
                                    Json::parse(test::read_file(kDir + "seq_step_machine.bindings.json")));
    // Just two of the tags are given, so one conversion shows both outcomes: the binding to
    // Tank.Level is confirmed and replaced, and bindings to tags not listed here stay aliases.
    const UdtInference tags = exported(Json::array({tag("Start_PB", "BOOL"), tag("Tank.Level", "REAL")}));
    const StRoutineResult r = build_st_routine(routine, "", 10, tags.udts, tags.flat_tags);
    // A TON leaves no instance behind, only a DINT accumulator named after it with ACC appended.
    EXPECT_NE(std::find(r.local_tags.begin(), r.local_tags.end(), std::make_pair(std::string("Line_1_TimerACC"),
                                                                                   std::string("DINT"))),
              r.local_tags.end());
    // This and the next three checks look for leftovers that Logix rejects or that the conversion
    // should have consumed: a literal TRUE as condition, a string literal being assigned, a block
    // call with named arguments, and a time literal.
    EXPECT_EQ(r.body.find("IF (TRUE)"), std::string::npos);
    EXPECT_EQ(r.body.find(":= '"), std::string::npos);
    EXPECT_EQ(r.body.find("(IN:="), std::string::npos);
    EXPECT_EQ(r.body.find("T#"), std::string::npos);
    EXPECT_TRUE(converted_cleanly(r, tags));
    // The description texts are copied from tags that carry them, where the assignments stood.
    EXPECT_NE(r.body.find("COP(Str_Lit_1,Line_1_Desc_Idle,1);"), std::string::npos) << r.body;
    // The find result is dereferenced directly, so a missing key would crash the test here instead
    // of failing it; the COP check above has already looked for the name.
    EXPECT_EQ(*r.string_initial_values.find("Str_Lit_1"), "Idle");
    // A doubled quote is one quote of the text the tag carries.
    EXPECT_EQ(*r.string_initial_values.find("Str_Lit_3"), "Fill the tank's lower half");
    // Unconfirmed bindings stay aliases; confirmed ones name their tags.
    EXPECT_NE(r.body.find("((Tank.Level >= 80))"), std::string::npos);
    // A replaced local must also leave the alias list, or the export would declare a tag that
    // nothing uses.
    for (const auto& [local, target] : r.alias_tags) EXPECT_NE(local, "Tank__Level");
}

// The generator writes an empty start condition as IF (TRUE) and a transition without terms as
// "AND (TRUE)": both go, and the step machine stays balanced.
TEST(Studio5000Routine, SequenceWithoutConditionsLosesItsLiteralBooleans) {
    // Both empty lists matter: the empty start condition produces the literal IF, and the empty
    // terms produce the literal AND operand.
    const Json sequence = Json::parse(R"({"name": "Mix", "start_condition": [],
        "steps": [{"step_number": 10, "name": "Stir", "time_secs": 1,
                   "transitions": [{"target_step": 9999, "terms": []}],
                   "while_active": [{"tag1": "Mixer", "tag2": "TRUE"}]}]})");
    seqgen::KnownTags known;
    known.set("Mixer", "BOOL");
    const auto generated = seqgen::generate_st(sequence, known);
    // The two assertions guard the test itself: if the generator stopped writing these forms, the
    // checks on the converted body would pass without testing anything.
    ASSERT_NE(generated.source.find("IF (TRUE) THEN"), std::string::npos) << generated.source;
    ASSERT_NE(generated.source.find("AND (TRUE)"), std::string::npos) << generated.source;
    const UdtInference tags = exported(Json::array({tag("Mixer", "BOOL")}));
    const StRoutineResult r =
        build_st_routine(routine_of("Mix", generated.source, generated.var_bindings), "", 10, tags.udts, tags.flat_tags);
    EXPECT_EQ(r.body.find("(TRUE)"), std::string::npos) << r.body;
    // Step 0 has to survive as a label with its comment. Removing an IF together with its END_IF
    // must not take neighbouring lines along.
    EXPECT_NE(r.body.find("    0:\n        // Idle"), std::string::npos) << r.body;
    // Out of the IF, losing its whole indentation prefix (the IF's own and one level).
    EXPECT_NE(r.body.find("\nMix_Step := 10;\n"), std::string::npos) << r.body;
    EXPECT_TRUE(converted_cleanly(r, tags));
    // Counts warnings, not blocks: the simplifications are reported together in one message. Each
    // comparison adds 0 or 1.
    std::size_t simplified = 0;
    for (const auto& w : r.warnings) simplified += w.find("block(s) simplified") != std::string::npos;
    EXPECT_EQ(simplified, 1u);
}

// ---- Conversion edge cases --------------------------------------------------------------------------

NamePairs pair_list(std::initializer_list<std::pair<const char*, const char*>> items) {
    // Keeps the order given, because the alias and local lists are compared element by element.
    NamePairs out;
    for (const auto& [a, b] : items) out.emplace_back(a, b);
    return out;
}

TEST(Studio5000Routine, DeclarationsBecomeLocalsAliasesAndTimers) {
    // Repeated and bound declarations are mixed on purpose. X is declared twice and unbound, B
    // twice and bound, Ignored is bound and has an initial value, and T0 is a TIME with an initial
    // value.
    const std::string source =
        "VAR\n    T1 : TON;\n    X : INT := 3;\n    X : REAL;\n    B : BOOL;\n    B : DINT;\n    M : STRING := 'hi';\n"
        "    Ignored : INT := 7;\n    T0 : TIME := T#2S;\nEND_VAR\nT1(IN:=TRUE, PT:=T#100MS);\nX := X + 1;";
    const StRoutineResult r = build_st_routine(routine_of("R", source, {{"B", "Dev1:Grp.Val"}, {"Ignored", "Dev1:Ig"}}),
                                               "Dev1");
    // Of the two X declarations the first one wins, with its type INT. T1 appears only as its
    // accumulator, and the bound names B and Ignored are missing because they belong to the alias
    // list.
    EXPECT_EQ(r.local_tags, pair_list({{"T1ACC", "DINT"}, {"X", "INT"}, {"M", "STRING"}, {"T0", "TIME"}}));
    // "Dev1:" is cut from the targets, since the controller being exported is that device.
    EXPECT_EQ(r.alias_tags, pair_list({{"B", "Grp.Val"}, {"Ignored", "Ig"}}));
    EXPECT_EQ(*r.alias_declared_types.find("B"), "DINT");  // of repeated declarations the last
    // X alone: the 7 of Ignored is dropped, as a bound local has no storage of its own to
    // initialize, and the TIME value is reported in a warning instead.
    EXPECT_EQ(r.scalar_initial_values.size(), 1u);
    EXPECT_EQ(*r.scalar_initial_values.find("X"), (DeclaredValue{"INT", 3}));
    EXPECT_EQ(*r.string_initial_values.find("M"), "hi");
    EXPECT_EQ(r.body.find("VAR"), std::string::npos);
    EXPECT_EQ(r.body.find("T1("), std::string::npos);
    ASSERT_GE(r.warnings.size(), 2u);
    EXPECT_EQ(r.warnings[0], "Routine 'R': initial value of 'T0' (TIME) isn't exported -- set it on the Studio 5000 tag by hand.");
    EXPECT_NE(r.warnings[1].find("1 TON instance(s) (T1)"), std::string::npos);

    // Without a name every warning names the empty routine.
    const StRoutineResult unnamed = build_st_routine(Json{{"source", "x := T#5MS;"}}, "");
    // The source has neither a name nor bindings, and the one warning is about the time literal,
    // so missing keys count as empty without being reported.
    ASSERT_EQ(unnamed.warnings.size(), 1u);
    EXPECT_EQ(unnamed.warnings[0].rfind("Routine '': 1 'T#<n>MS' TIME literal(s)", 0), 0u) << unnamed.warnings[0];
    EXPECT_EQ(unnamed.body, "x := 5;");
}

TEST(Studio5000Routine, ConfirmedBindingsNameTheirTagsOnlyWithUdts) {
    // Other.L tests the dot rule and L.3 the opposite side of it: the name after a dot is a member
    // and stays, while the name in front of one is the local and is replaced.
    const Json routine = routine_of("R", "VAR\n    L : BOOL;\nEND_VAR\nL := NOT L; Other.L := L.3;\nIO := 1;",
                                    {{"L", "Dev1:Grp.Val"}, {"IO", "Dev1:Local:1:I.Data"}});
    // The tag is spelled grp.VAL here and Grp.Val in the binding. The match ignores case, and the
    // body below takes the binding's spelling.
    const UdtInference tags = exported(Json::array({tag("Dev1:grp.VAL", "DINT")}), "Dev1");
    // Without UDT information nothing is confirmed.
    const StRoutineResult plain = build_st_routine(routine, "Dev1");
    EXPECT_EQ(plain.alias_tags, pair_list({{"L", "Grp.Val"}, {"IO", "Local:1:I.Data"}}));
    EXPECT_NE(plain.body.find("L := NOT L;"), std::string::npos);
    // Names compare without case; a member named like the local stays a member.
    const StRoutineResult confirmed = build_st_routine(routine, "Dev1", 10, tags.udts, tags.flat_tags);
    EXPECT_NE(confirmed.body.find("Grp.Val := NOT Grp.Val; Other.L := Grp.Val.3;"), std::string::npos) << confirmed.body;
    EXPECT_NE(confirmed.body.find("Local:1:I.Data := 1;"), std::string::npos);
    // Both locals were replaced by their targets, so no alias and no declared type may remain for
    // them.
    EXPECT_TRUE(confirmed.alias_tags.empty());
    EXPECT_TRUE(confirmed.alias_declared_types.empty());
    // An empty UDT map still confirms a local I/O address.
    const StRoutineResult empty = build_st_routine(routine, "Dev1", 10, UdtMap{});
    EXPECT_EQ(empty.alias_tags, pair_list({{"L", "Grp.Val"}}));
    EXPECT_NE(empty.body.find("Local:1:I.Data := 1;"), std::string::npos);
    // Whole identifiers only: a local that begins a longer one is not replaced inside it.
    const UdtInference flat = exported(Json::array({tag("T1", "DINT"), tag("T2", "DINT")}));
    // Replacing Dev_Exp as plain text would turn the right side into T1_Conv; with whole
    // identifiers the line becomes "T1 := T2;".
    const StRoutineResult words = build_st_routine(
        routine_of("R", "Dev_Exp := Dev_Exp_Conv;", {{"Dev_Exp", "T1"}, {"Dev_Exp_Conv", "T2"}}), "", 10, flat.udts,
        flat.flat_tags);
    EXPECT_EQ(words.body, "T1 := T2;");
}

TEST(Studio5000Routine, IllegalNamesAreRenamedInEveryList) {
    // A double underscore is not allowed in a Logix name, so the three locals lose one underscore
    // each. They cover the three kinds that have to follow the rename: a bound BOOL, a number with
    // an initial value and a STRING with a text.
    const std::string source =
        "VAR\n    Grp__Val : BOOL;\n    Step__No : DINT := 4;\n    Txt__A : STRING := 'a';\nEND_VAR\n"
        "IF (Grp__Val = 1) THEN Step__No := Step__No + 1; END_IF;\nTxt__A := 'b';";
    const UdtInference tags = exported(Json::array({tag("Known_Tag", "DINT")}));
    // Missing.Val is not among the tags, so Grp__Val stays an alias and has to be renamed.
    // Known_Tag is there, so Ok__Local disappears from the body before a rename is needed.
    const StRoutineResult r = build_st_routine(
        routine_of("R", source, {{"Grp__Val", "Missing.Val"}, {"Ok__Local", "Known_Tag"}}), "", 10, tags.udts,
        tags.flat_tags);
    // Only the local side is renamed; the target keeps its text.
    EXPECT_EQ(r.alias_tags, pair_list({{"Grp_Val", "Missing.Val"}}));
    EXPECT_EQ(*r.alias_declared_types.find("Grp_Val"), "BOOL");
    // The tag for the literal 'b' comes after the declared locals, and its initial value is kept
    // apart from the 'a' that Txt_A was declared with.
    EXPECT_EQ(r.local_tags, pair_list({{"Step_No", "DINT"}, {"Txt_A", "STRING"}, {"Str_Lit_1", "STRING"}}));
    EXPECT_EQ(*r.scalar_initial_values.find("Step_No"), (DeclaredValue{"DINT", 4}));
    EXPECT_EQ(*r.string_initial_values.find("Txt_A"), "a");
    EXPECT_EQ(*r.string_initial_values.find("Str_Lit_1"), "b");
    // The renamed BOOL still counts as one for the comparison pass.
    EXPECT_NE(r.body.find("IF Grp_Val THEN Step_No := Step_No + 1; END_IF;"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("COP(Str_Lit_1,Txt_A,1);"), std::string::npos) << r.body;
    std::size_t renames = 0;
    for (const auto& w : r.warnings) renames += w.find("isn't a legal Studio 5000 tag name") != std::string::npos;
    // One warning each for Grp__Val, Step__No and Txt__A.
    EXPECT_EQ(renames, 3u);  // the confirmed Ok__Local is substituted, never renamed
    EXPECT_TRUE(converted_cleanly(r, tags));
}

TEST(Studio5000Routine, CallsTimeLiteralsAndPrefixedNames) {
    // "CALL Bad" has its semicolon on the next line, which the pattern for this statement does not
    // accept, so it is passed through unchanged. Of the time literals only the upper-case
    // whole-millisecond form becomes a number.
    const StRoutineResult r = build_st_routine(
        routine_of("R", "CALL Sub1;\ncall sub2 ;\nIF x THEN CALL Sub1; END_IF;\nCALL Bad\n;\n"
                        "y := T#1500MS + T#2S + t#500ms;\nDev1:Motor.Speed := Dev1:Motor.Speed + 1;"),
        "Dev1");
    // The list keeps order and repeats: Sub1 is named twice because it is called twice, and sub2
    // keeps its lower-case spelling.
    EXPECT_EQ(r.called_routines, (std::vector<std::string>{"Sub1", "sub2", "Sub1"}));
    EXPECT_EQ(r.body,
              "JSR(Sub1,0);\nJSR(sub2,0);\nIF x THEN JSR(Sub1,0); END_IF;\nCALL Bad\n;\n"
              "y := 1500 + T#2S + t#500ms;\nMotor.Speed := Motor.Speed + 1;");
    EXPECT_NE(std::find(r.warnings.begin(), r.warnings.end(),
                        "Routine 'R': 2 direct 'Dev1:' tag reference(s) in the source (not routed through var_bindings) "
                        "were prefix-stripped in place."),
              r.warnings.end());
    // With an empty prefix there is nothing to strip, so the name keeps its device part.
    EXPECT_EQ(build_st_routine(routine_of("R", "a := Dev1:X;"), "").body, "a := Dev1:X;");
}

TEST(Studio5000Routine, RejectedSourceIsStillConverted) {
    // "IF THEN" has no condition and is never closed, so the parser rejects the whole source. The
    // valid timer in front of it and the CRLF line ends show what the text-based steps still do.
    const StRoutineResult r = build_st_routine(
        routine_of("R", "VAR\n    T1 : TON;\n    N : INT := 5;\nEND_VAR\r\nT1(IN:=Go, PT:=T#10MS);\r\nIF THEN\r\n"), "");
    ASSERT_FALSE(r.warnings.empty());
    // Only the start and the end of the message are checked, so the test does not depend on the
    // parser's own wording in between.
    EXPECT_EQ(r.warnings[0].rfind("Routine 'R': Velquor Studio's own ST parser rejects this source (line ", 0), 0u)
        << r.warnings[0];
    EXPECT_NE(r.warnings[0].find(") -- this line will also fail to compile in Studio 5000. Exported as-is; fix it in "
                                 "Velquor Studio and re-export."),
              std::string::npos);
    // N is declared with 5, yet no scalar value is exported when the source is rejected.
    EXPECT_TRUE(r.scalar_initial_values.empty());
    // The timer call is expanded all the same: its input becomes the IF condition, and its preset
    // T#10MS appears as 10 in the comparison with the accumulator.
    EXPECT_NE(r.body.find("IF (Go) THEN\n    IF (T1ACC + 10) < (10) THEN"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find('\r'), std::string::npos);
    // Nothing throws for text no step can read.
    const StRoutineResult odd = build_st_routine(routine_of("R", "x := 1;", {{"Bad\xff", "T"}}), "", 10, UdtMap{});
    EXPECT_FALSE(odd.warnings.empty());
    // A JSON string in place of an object must be tolerated too, as an exported project may hold a
    // damaged entry.
    EXPECT_NO_THROW(build_st_routine(Json("not a routine"), ""));
}

TEST(Studio5000Routine, LiteralAssignmentsCopyFromTagsThatCarryTheText) {
    // 'Done' is assigned to two different tags, N is no STRING, and the last literal has 90
    // characters, 8 more than a Logix STRING holds.
    const std::string source =
        "VAR\n    Msg : STRING := 'Start';\n    Other : STRING;\n    N : INT;\nEND_VAR\n"
        "IF Done THEN\n    Msg := 'Done';\nELSE\n    Msg := 'Busy';\nEND_IF;\nOther := 'Done';\nOther := Msg;\n"
        "N := 'x';\nMsg := '" + std::string(90, 'L') + "';";
    const StRoutineResult r = build_st_routine(routine_of("R", source), "");
    // Both assignments of 'Done' copy from Str_Lit_1, so equal texts share one tag. Msg to Other
    // is copied directly because both are STRINGs, and the line on the INT is left as it was.
    EXPECT_EQ(r.body,
              "\nIF Done THEN\n    COP(Str_Lit_1,Msg,1);\nELSE\n    COP(Str_Lit_2,Msg,1);\nEND_IF;\n"
              "COP(Str_Lit_1,Other,1);\nCOP(Msg,Other,1);\nN := 'x';\nCOP(Str_Lit_3,Msg,1);");
    EXPECT_EQ(*r.string_initial_values.find("Msg"), "Start");  // the declared value stays
    EXPECT_EQ(*r.string_initial_values.find("Str_Lit_1"), "Done");
    EXPECT_EQ(*r.string_initial_values.find("Str_Lit_2"), "Busy");
    // New literal tags are appended after the declared locals, numbered by first appearance.
    EXPECT_EQ(r.local_tags, pair_list({{"Msg", "STRING"}, {"Other", "STRING"}, {"N", "INT"}, {"Str_Lit_1", "STRING"},
                                       {"Str_Lit_2", "STRING"}, {"Str_Lit_3", "STRING"}}));
    EXPECT_NE(std::find(r.warnings.begin(), r.warnings.end(),
                        "Routine 'R': the literal '" + std::string(90, 'L') +
                            "' is longer than the 82 characters a Studio 5000 STRING holds -- its tag 'Str_Lit_3' keeps "
                            "only the first 82; shorten the text in Velquor Studio."),
              r.warnings.end());
    // The 4 are 'Done', 'Busy', 'Done' again and the long text: assignments are counted, not the
    // three tags they share.
    EXPECT_NE(std::find(r.warnings.begin(), r.warnings.end(),
                        "Routine 'R': 4 STRING literal assignment(s) became COP instructions from a STRING tag that "
                        "carries the text as its initial value and 1 tag-to-tag STRING copy/copies became COP "
                        "instructions -- Studio 5000 doesn't allow a string literal to be assigned to a STRING tag "
                        "with ':=' at runtime."),
              r.warnings.end());
    // A bound STRING local: the copy goes to the tag, whose own initial value is not touched.
    const UdtInference tags = exported(Json::array({tag("Grp.Msg", "STRING")}));
    const StRoutineResult bound = build_st_routine(
        routine_of("R", "VAR\n    M : STRING;\nEND_VAR\nM := 'Hi';", {{"M", "Grp.Msg"}}), "", 10, tags.udts,
        tags.flat_tags);
    EXPECT_EQ(bound.body, "\nCOP(Str_Lit_1,Grp.Msg,1);");
    // One entry only: the literal's own tag. A value for Grp.Msg would overwrite the initial value
    // that tag has in the controller.
    EXPECT_EQ(bound.string_initial_values.size(), 1u);
    EXPECT_EQ(*bound.string_initial_values.find("Str_Lit_1"), "Hi");
}

// ---- String literal passes ----------------------------------------------------------------------

TEST(Studio5000Routine, StringLiteralPassEdgeCases) {
    struct Case {
        const char* in;
        const char* out;
    };
    // An assignment is converted only when it is alone on its line, with at most a case label in
    // front. A comment or a second statement behind it leaves the line unchanged. An empty text
    // still needs a tag to copy from. Trailing blanks and the final line break are dropped, and
    // CRLF becomes LF.
    const Case cases[] = {
        {"  0: Msg := 'Idle';", "  0: COP(Str_Lit_1,Msg,1);"},
        {"Dest := 'x';", "Dest := 'x';"},  // not a STRING name
        {"Msg := 'x'; (* c *)", "Msg := 'x'; (* c *)"},
        {"Msg := 'x'; Msg := 'y';", "Msg := 'x'; Msg := 'y';"},
        {"Msg := '';", "COP(Str_Lit_1,Msg,1);"},
        {"5: Msg := Src;  ", "5: COP(Src,Msg,1);"},
        {"Msg := Other;", "Msg := Other;"},  // Other is no STRING
        {"Msg := 'a';\r\nMsg := 'a';\r\n", "COP(Str_Lit_1,Msg,1);\nCOP(Str_Lit_1,Msg,1);"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        // Fresh name set and literal store per case, so the numbering starts at Str_Lit_1 each
        // time.
        NameSet taken;
        StringLiteralTags literals;
        EXPECT_EQ(_rockwellize_string_literals(c.in, {"Msg", "Src"}, "R", warnings, taken, literals), c.out) << c.in;
    }
}

TEST(Studio5000Routine, LiteralOperandsAreHoistedIntoTags) {
    std::vector<std::string> warnings;
    // The first name is already taken, so ' - ' has to become Str_Lit_1_1; the texts after it go
    // on with 2 and 3.
    NameSet taken{"Str_Lit_1"};
    StringLiteralTags literals;
    const std::string out = _hoist_string_literal_args(
        "CONCAT(A,' - ',B);\nDELETE(' - ',2,1,C);\nCONCAT( A , B , C );\nCONCAT ( 'x' , B , C );\n"
        "CONCAT(A,'a,b',C);\nCONCAT(A,'y','a,b');\nCONCAT(A,LEFT(B,2),'z');",
        "R", taken, warnings, literals);
    // A call is left alone as a whole when one of its operands is itself a call, so 'z' stays
    // beside LEFT. An operand with a comma inside its quotes stays too, though 'y' in the same
    // call is still hoisted. Only calls that change are rewritten without blanks; "CONCAT( A , B ,
    // C )" keeps its spacing.
    EXPECT_EQ(out,
              "CONCAT(A,Str_Lit_1_1,B);\nDELETE(Str_Lit_1_1,2,1,C);\nCONCAT( A , B , C );\nCONCAT(Str_Lit_2,B,C);\n"
              "CONCAT(A,'a,b',C);\nCONCAT(A,Str_Lit_3,'a,b');\nCONCAT(A,LEFT(B,2),'z');");
    EXPECT_EQ(literals.new_tags, pair_list({{"Str_Lit_1_1", "STRING"}, {"Str_Lit_2", "STRING"}, {"Str_Lit_3", "STRING"}}));
    // The blanks around the dash belong to the text and must survive the trimming of operands.
    EXPECT_EQ(*literals.initial_values.find("Str_Lit_1_1"), " - ");
    EXPECT_TRUE(taken.contains("Str_Lit_3"));
    // One warning per new tag: the second use of ' - ' in DELETE reuses the tag and adds none.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0],
              "Routine 'R': the literal ' - ' used directly inside CONCAT(...) isn't accepted by Studio 5000 (its string "
              "instructions only take a STRING tag for each operand, never a literal) -- hoisted into a new STRING tag "
              "'Str_Lit_1_1' with that text as its initial value.");
}

// ---- SCALE -------------------------------------------------------------------------------------------

TEST(Studio5000Routine, ScaleBecomesSevenStatementsOnAScaleTag) {
    std::vector<std::string> warnings;
    // Y_SCL is taken beforehand, so the first conversion for Y gets Y_SCL_1 and a later one
    // Y_SCL_2.
    NameSet taken{"Y_SCL"};
    const auto [out, tags] = _rockwellize_scale(
        "    Y := SCALE(Raw, 0, 4095, 0.0, 100.0);\nTank.Level := SCALE(Raw,0,10,0,1);\nArr[2] := SCALE(Raw,0,10,0,1);\n"
        "Y := SCALE(Raw, 0, 4095, 100.0);\nY := SCALE(ABS(Raw), 0, 10, 0, 1);\n"
        "X := 1; Y := SCALE(Raw, 0, 10, 0, 1);\nz := scale(a,b,c,d,e);",
        "R", taken, warnings);
    // Each statement repeats the indentation of the line it replaces. The tag name comes from the
    // destination with its separators turned into underscores, so Tank.Level gives Tank_Level_SCL
    // and Arr[2] gives Arr_2_SCL. Where SCALE follows another statement on the line, the seven
    // start on a line of their own.
    EXPECT_EQ(out,
              "    Y_SCL_1.In := Raw;\n    Y_SCL_1.InRawMin := 0;\n    Y_SCL_1.InRawMax := 4095;\n"
              "    Y_SCL_1.InEUMin := 0.0;\n    Y_SCL_1.InEUMax := 100.0;\n    SCL(Y_SCL_1);\n    Y := Y_SCL_1.Out;\n"
              "Tank_Level_SCL.In := Raw;\nTank_Level_SCL.InRawMin := 0;\nTank_Level_SCL.InRawMax := 10;\n"
              "Tank_Level_SCL.InEUMin := 0;\nTank_Level_SCL.InEUMax := 1;\nSCL(Tank_Level_SCL);\n"
              "Tank.Level := Tank_Level_SCL.Out;\n"
              "Arr_2_SCL.In := Raw;\nArr_2_SCL.InRawMin := 0;\nArr_2_SCL.InRawMax := 10;\nArr_2_SCL.InEUMin := 0;\n"
              "Arr_2_SCL.InEUMax := 1;\nSCL(Arr_2_SCL);\nArr[2] := Arr_2_SCL.Out;\n"
              "Y := SCALE(Raw, 0, 4095, 100.0);\nY := SCALE(ABS(Raw), 0, 10, 0, 1);\n"
              "X := 1;\nY_SCL_2.In := Raw;\nY_SCL_2.InRawMin := 0;\nY_SCL_2.InRawMax := 10;\nY_SCL_2.InEUMin := 0;\n"
              "Y_SCL_2.InEUMax := 1;\nSCL(Y_SCL_2);\nY := Y_SCL_2.Out;\nz := scale(a,b,c,d,e);");
    EXPECT_EQ(tags, pair_list({{"Y_SCL_1", "SCALE"}, {"Tank_Level_SCL", "SCALE"}, {"Arr_2_SCL", "SCALE"},
                               {"Y_SCL_2", "SCALE"}}));
    // The wrong argument count and the nested ABS call are reported and left as they stand. The
    // lower-case scale call is neither converted nor reported, as the match is case-sensitive.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0],
              "Routine 'R': 'Y := SCALE(Raw, 0, 4095, 100.0);' has 4 argument(s), expected 5 (val, inMin, inMax, "
              "outMin, outMax) -- not converted; this will not compile in Studio 5000 as exported, convert it by hand.");
    EXPECT_EQ(warnings[1],
              "Routine 'R': 'Y := SCALE(ABS(Raw), 0, 10, 0, 1);' wasn't in a simple 'X := SCALE(...);' form and couldn't "
              "be auto-converted -- Rockwell's real SCL instruction operates on a structured tag instance, not a plain "
              "expression, so this will not compile in Studio 5000 as exported; convert it by hand.");
    EXPECT_TRUE(test::logix_st_lint(out).empty());
}

// ---- Indirect array dispatch ---------------------------------------------------------------------------

struct Dispatch {
    // The alias list ties Elem0 to Elem4 to array elements; the tags supply the dimension the
    // branch count is checked against.
    NamePairs aliases;
    UdtInference tags;
};

Dispatch five_elements(int dim = 5) {
    Dispatch d;
    for (int k = 0; k < 5; ++k)
        d.aliases.emplace_back("Elem" + std::to_string(k), "Group.Member[" + std::to_string(k) + "]");
    // An alias that has nothing to do with the array, present to show that only element aliases
    // are removed.
    d.aliases.emplace_back("Other", "Some_Tag");
    // Listing element 0 with its dimension is enough to describe the array; dim changes
    // Group.Member only, while Test_Value keeps 5.
    d.tags = exported(Json::array({tag("Group.Member[0]", "DINT", dim), tag("Test_Value[0]", "DINT", 5)}));
    return d;
}

// Builds one branch per element. Any form other than "cop" gives assignments, and sep is the text
// between label and statement, so an empty one gives "0:Elem0 := X;".
std::string case_block(const std::string& form, int n = 5, const std::string& sep = " ") {
    std::string out = "  CASE Test_ID OF\n";
    for (int k = 0; k < n; ++k) {
        const std::string e = "Elem" + std::to_string(k);
        out += "    " + std::to_string(k) + ":" + sep + (form == "cop" ? "COP(Src," + e + ",1);" : e + " := X;") + "\n";
    }
    return out + "  END_CASE;";
}

// The selector becomes the index and the labels 0 to 4 become the bounds. The guard is needed
// because a CASE without a matching label does nothing, whereas an index outside the array is a
// fault.
const std::string GUARDED = "  IF (Test_ID >= 0) AND (Test_ID <= 4) THEN\n      Group.Member[Test_ID] := X;\n  END_IF;";

TEST(Studio5000Routine, ArrayDispatchCollapsesIntoAGuardedIndex) {
    struct Case {
        std::string body;
        std::string want;  // "" for unchanged
    };
    const std::string lone_labels = "  CASE Test_ID OF\n    0:\n    Elem0 := X;\n\n    1:\n    Elem1 := X;\n    2:\n"
                                    "    Elem2 := X;\n    3:\n    Elem3 := X;\n    4:\n    Elem4 := X;\n  END_CASE;";
    std::string mixed = case_block("assign");
    // 11 is the length of "Elem1 := X;". One COP among assignments is enough to make the branches
    // differ in form.
    mixed.replace(mixed.find("Elem1 := X;"), 11, "COP(X,Elem1,1);");
    // A collapse needs branches that are alike except for the element, labels that run through the
    // whole array without repeats, one statement per label, no ELSE and a plain selector name.
    // Each unchanged case breaks at least one of these. The two very long labels must be handled
    // without an overflow while they are read as numbers.
    const Case cases[] = {
        {case_block("assign"), GUARDED},
        {lone_labels, GUARDED},
        {case_block("assign", 5, ""), GUARDED},
        {case_block("cop"),
         "  IF (Test_ID >= 0) AND (Test_ID <= 4) THEN\n      COP(Src,Group.Member[Test_ID],1);\n  END_IF;"},
        {mixed, ""},
        {"CASE Test_ID OF\n1: Alarm_ID := 61;\n2: Alarm_ID := 62;\nEND_CASE;", ""},
        {case_block("assign", 4), ""},  // 4 branches over a 5-element array
        {"CASE Test_ID OF\n0: Elem0 := X;\n1: Elem1 := X;\nELSE\nEND_CASE;", ""},
        {"CASE Test_ID OF\n0: Elem0 := X;\n0 : Elem1 := X;\nEND_CASE;", ""},
        {"CASE Test_ID OF\n0: Elem0 := X;\n1: Elem1 := Y;\nEND_CASE;", ""},
        {"CASE Test_ID OF\n0: Elem0 := X;\n1:\nEND_CASE;", ""},
        {"CASE Seq.Step OF\n0: Elem0 := X;\nEND_CASE;", ""},
        {"CASE Test_ID OF\n0: Elem0 := X;\n00000000000000000000001: Elem1 := X;\nEND_CASE;", ""},
        {"CASE Test_ID OF\n0: Elem0 := X;\n99999999999999999999999: Elem1 := X;\nEND_CASE;", ""},
    };
    const Dispatch d = five_elements();
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        const auto [out, keep] =
            _collapse_indirect_array_dispatch(c.body, d.aliases, d.tags.udts, d.tags.flat_tags, "R", warnings);
        if (c.want.empty()) {
            EXPECT_EQ(out, c.body) << c.body;
            // Six names are kept: the five elements and Other.
            EXPECT_EQ(keep.size(), 6u) << c.body;
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(out, c.want) << c.body;
            // Once the body names the array directly, the element aliases are unused and only
            // Other is left to declare.
            EXPECT_EQ(keep, NameSet{"Other"}) << c.body;
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find("R': 1 indirect array-element CASE dispatch(es) collapsed"), std::string::npos);
            EXPECT_NE(warnings[0].find(" 5 now-unused per-element alias tag(s) were removed."), std::string::npos);
            EXPECT_TRUE(test::logix_st_lint(out).empty());
        }
    }
    // The element count must be the branch count.
    std::vector<std::string> warnings;
    // Five branches over six elements: collapsing would let selector 5 write an element that the
    // CASE left alone.
    const Dispatch six = five_elements(6);
    EXPECT_EQ(_collapse_indirect_array_dispatch(case_block("assign"), six.aliases, six.tags.udts, six.tags.flat_tags,
                                                "R", warnings)
                  .first,
              case_block("assign"));
}

TEST(Studio5000Routine, ArrayDispatchKeepsAliasesStillNamedAndFlatArrays) {
    const Dispatch d = five_elements();
    std::vector<std::string> warnings;
    // substr(18) cuts off the helper's own first line, "  CASE Test_ID OF" with its line break, so
    // that each block can have a different selector. The line behind the blocks still reads Elem2.
    const auto [out, keep] = _collapse_indirect_array_dispatch(
        "CASE A OF\n" + case_block("assign").substr(18) + "\nCASE B OF\n" + case_block("cop").substr(18) +
            "\nY := Elem2;\r\n",
        d.aliases, d.tags.udts, d.tags.flat_tags, "R", warnings);
    // Elem2 must stay declared although both of its branches are gone, because the last line uses
    // it; that leaves 4 removed aliases in the warning.
    EXPECT_EQ(keep, (NameSet{"Elem2", "Other"}));
    EXPECT_NE(out.find("IF (A >= 0) AND (A <= 4) THEN\n    Group.Member[A] := X;\nEND_IF;"), std::string::npos) << out;
    EXPECT_NE(out.find("COP(Src,Group.Member[B],1);"), std::string::npos) << out;
    ASSERT_EQ(warnings.size(), 1u);
    // Both blocks are reported in one warning with a count.
    EXPECT_NE(warnings[0].find(": 2 indirect"), std::string::npos);
    EXPECT_NE(warnings[0].find(" 4 now-unused"), std::string::npos);

    NamePairs flat;
    // The same collapse on an array that is a tag by itself, with no group in front, which is
    // found among the flat tags.
    for (int k = 0; k < 5; ++k) flat.emplace_back("V" + std::to_string(k), "Test_Value[" + std::to_string(k) + "]");
    std::string body = "CASE S OF\n";
    for (int k = 0; k < 5; ++k) body += std::to_string(k) + ": V" + std::to_string(k) + " := 0;\n";
    warnings.clear();
    EXPECT_EQ(_collapse_indirect_array_dispatch(body + "END_CASE;", flat, d.tags.udts, d.tags.flat_tags, "R", warnings)
                  .first,
              "IF (S >= 0) AND (S <= 4) THEN\n    Test_Value[S] := 0;\nEND_IF;");
}

// ---- Converted bodies in the engine ------------------------------------------------------------------

// The converted routine as project ST again: its local tags declared, the body as converted.
std::string as_project_st(const StRoutineResult& r) {
    // Declares only the local tags. Aliases are left out, so this suits routines without bindings.
    std::string out = "VAR\n";
    for (const auto& [n, t] : r.local_tags) out += "    " + n + " : " + t + ";\n";
    return out + "END_VAR\n" + r.body;
}

TEST(Studio5000Routine, GuardedDispatchOutsideTheArrayChangesNothing) {
    NamePairs aliases;
    for (int k = 0; k < 5; ++k) aliases.emplace_back("Elem" + std::to_string(k), "Arr[" + std::to_string(k) + "]");
    const UdtInference tags = exported(Json::array({tag("Arr[0]", "INT", 5)}));
    std::vector<std::string> warnings;
    // substr(2) drops the block's leading indentation. The resulting text names Arr itself, so the
    // engine can run it without the aliases.
    const std::string collapsed =
        _collapse_indirect_array_dispatch(case_block("assign").substr(2), aliases, tags.udts, tags.flat_tags, "R", warnings)
            .first;
    const std::string decls = "VAR\n    Arr : ARRAY[0..4] OF INT;\n    Test_ID : INT;\n    X : INT;\n    S : INT;\nEND_VAR\n";
    // Covers both sides of each bound: -1 and 5 lie just outside, 0 and 4 just inside.
    for (const int sel : {-1, 0, 2, 4, 5, 7}) {
        LogicEngine engine;
        // S gives each element its own decimal place, so the result tells which one was written:
        // selector 2 gives 9 * 100 = 900, and an element written by mistake would show up as
        // another digit.
        logic::testing::run_main(engine, decls + "X := 9;\nTest_ID := " + std::to_string(sel) + ";\n" + collapsed +
                                             "\nS := Arr[0] + Arr[1] * 10 + Arr[2] * 100 + Arr[3] * 1000 + Arr[4] * 10000;");
        EXPECT_EQ(logic::testing::runtime_error(engine), "") << sel;
        // Outside 0 to 4 the expected sum is 0, because no element may change. Selector 4 expects
        // 90000, more than a 16-bit INT holds, so the check relies on the engine not wrapping S.
        const int want = sel >= 0 && sel <= 4 ? 9 * (sel == 0 ? 1 : sel == 1 ? 10 : sel == 2 ? 100 : sel == 3 ? 1000 : 10000) : 0;
        EXPECT_EQ(var(engine, "S"), std::to_string(want)) << sel;
    }
    // Without the guard the index faults.
    LogicEngine engine;
    // Proves that the engine does check bounds; otherwise the empty runtime errors above would say
    // nothing about the guard.
    logic::testing::run_main(engine, decls + "X := 9;\nTest_ID := 7;\nArr[Test_ID] := X;");
    EXPECT_NE(logic::testing::runtime_error(engine), "");
}

TEST(Studio5000Routine, LeftoverTimeLiteralsKeepTheRoutinesMeaning) {
    // n counts scans, so in each 50 of them Start is on for 35 and off for 15. At 10 ms a scan
    // that is up to 350 ms, enough to pass both the 120 ms comparison and the 300 ms preset before
    // the timer resets.
    const std::string source =
        "VAR\n    T1 : TON;\n    Start : BOOL;\n    Half : BOOL;\n    n : INT;\nEND_VAR\n"
        "n := n + 1;\nStart := (n MOD 50) < 35;\nT1(IN:=Start, PT:=T#300MS);\nHalf := T1.ET >= T#120MS;";
    const StRoutineResult r = build_st_routine(routine_of("Main", source), "");
    // The comparison with T#120MS must have become a plain number, since the accumulator it is
    // compared with is a DINT.
    ASSERT_EQ(r.body.find("T#"), std::string::npos) << r.body;
    const auto run = [](const std::string& src, int scans) {
        LogicEngine engine;
        // An empty result means the source loaded without errors, for the converted body as well
        // as for the first one.
        EXPECT_TRUE(engine.load(Json::array({logic::testing::routine("Main", src, true)}), Json::array()).empty()) << src;
        TagStore store;
        logic::LogicSimulation sim(engine, store.reader(), store.writer());
        std::vector<bool> half;
        for (int k = 0; k < scans; ++k) {
            // The same step of 10 as in the converted timer, whose accumulator grows by 10 per
            // pass; another value would make the two runs drift apart.
            sim.scan(10);
            half.push_back(var(engine, "Half") == "True");
        }
        return half;
    };
    // One scan more than the converted run, so that before[k + 1] exists for the last k.
    const auto before = run(source, 201);
    const auto after = run(as_project_st(r), 200);
    int rises = 0;
    for (std::size_t k = 0; k < after.size(); ++k) {
        rises += k > 0 && before[k] && !before[k - 1];
        // Accepts the value of the same scan or of the next one: the converted timer may switch
        // one scan earlier, but not later.
        EXPECT_TRUE(after[k] == before[k] || after[k] == before[k + 1]) << k;
    }
    // Two runs in which Half never changed would also agree; the 200 scans hold four on-phases, so
    // at least three rises must be seen.
    EXPECT_GE(rises, 3);
}

// The final substitution's pattern: a lookbehind and an alternation of escaped names, as python3 reads it.
TEST(Studio5000Routine, SubstitutionPatternMatchesLikePython) {
    // Dev_Exp begins Dev_Exp_Conv and comes first in the alternation. On the longer name the first
    // alternative matches but fails at the word boundary, as an underscore is a word character,
    // and the engine has to go back and try the next one.
    const std::vector<std::string> locals{"Dev_Exp", "Dev_Exp_Conv", "Run", "R\xc3\xa9", "Sp"};
    std::string alternatives;
    for (const auto& l : locals) alternatives += (alternatives.empty() ? "" : "|") + py_re_escape(l);
    // The lookbehind skips names after a dot, which are members and not locals.
    const std::string pattern = "(?<!\\.)\\b(" + alternatives + ")\\b";
    const PyRegex re(pattern);
    std::vector<Json> cases;
    // The pieces are chosen to join into near misses: a suffix that lengthens a local, a dot in
    // front of one, and an accented letter, which counts as a word character for the boundary.
    for (const auto& t : test::random_texts(11, 200, {"Dev_Exp", "_Conv", "Run", ".", " ", "R\xc3\xa9", "Sp", "x",
                                                      "\xc3\xa9", "(", ":=", "\n", "Other.", "1"})) {
        Json c = test::regex_case(pattern, re, t, true);
        // This pattern is built at run time and is not one of the named ones, so the case carries
        // its text along for the oracle.
        c["source"] = pattern;
        cases.push_back(std::move(c));
    }
    const Json summary = test::python_oracle("--regex", cases);
    // Prints just the first difference instead of the whole summary.
    EXPECT_EQ(summary["differences"], 0) << summary["first"].dump(1);
    EXPECT_EQ(summary["compared"], cases.size());
}

}  // namespace
}  // namespace velquor::studio5000
