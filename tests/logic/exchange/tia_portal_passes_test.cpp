// The body passes of the TIA Portal export: tag bindings to data block references, timer ET
// reads, the standard-function rewrites and leftover TIME literals.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/exchange/tia_portal_export.h"

namespace {

using namespace velquor;
using namespace velquor::tia_portal;

const std::string R = "Routine 'R'";

std::string summary(const std::string& func, int count) {
    static const std::map<std::string, std::string> notes{
        {"EXPT", "converted to SCL's native '**' power operator (TIA has no EXPT function)"},
        {"SCALE",
         "expanded to an inline linear-rescale expression (TIA has no SCALE instruction available under this "
         "project's CPU/library version)"},
        {"CONCAT",
         "rewritten to a keyword-parameter call (Siemens' documented IN1/IN2 names) instead of positional -- TIA "
         "rejected both a plain positional call and the native '+' operator"},
        {"DELETE",
         "rewritten to a keyword-parameter call with an unnumbered 'IN' (a numbered 'IN1' was confirmed wrong -- "
         "TIA named it invalid even though the identical numbering style worked for CONCAT's IN1/IN2, so DELETE's "
         "single string input is plausibly just 'IN')"},
    };
    return R + ": " + std::to_string(count) + " " + func + "(...) call(s) " + notes.at(func) + ".";
}

std::string wrong_count(const std::string& func, int count, int expected) {
    return R + ": '" + func + "(...)' called with " + std::to_string(count) + " argument(s), expected " +
           std::to_string(expected) + " -- left as-is; TIA Portal has no '" + func +
           "' function under that name/shape and will reject this line as exported. Fix it by hand.";
}

std::string untyped(const std::string& func, const std::string& operands) {
    return R + ": " + func + "(...) operand(s) " + operands +
           " of unknown type were not converted to LReal -- if they are integers, TIA Portal computes that part in "
           "integer arithmetic (truncation, overflow); convert them by hand.";
}

// Cases of a pass that counts what it changed in one summary line.
struct CountedCase {
    const char* body;
    const char* want;
    int count;
};

template <class Pass>
void expect_counted(const std::vector<CountedCase>& cases, Pass pass, const std::string& line) {
    for (const CountedCase& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_EQ(pass(c.body, warnings), c.want) << c.body;
        std::vector<std::string> want;
        if (c.count) want.push_back(R + ": " + std::to_string(c.count) + line);
        EXPECT_EQ(warnings, want) << c.body;
    }
}

TEST(TiaPortalRoutine, TagBindingsBecomeDataBlockReferences) {
    std::vector<std::string> inference;
    const Json tags = Json::array({Json{{"name", "PLC1:Motor.Run"}, {"data_type", "BOOL"}},
                                   Json{{"name", "PLC1:Pump.Cmd"}, {"data_type", "BOOL"}},
                                   Json{{"name", "PLC1:date.Speed"}, {"data_type", "INT"}},
                                   Json{{"name", "PLC1:Alarms[0]"}, {"data_type", "BOOL"}, {"array_dim", 8}}});
    const auto inferred = studio5000::infer_udts(tags, "PLC1", inference);
    const auto names = _sanitize_project_names(inferred.udts, inferred.flat_tags, inference);
    // Bound with other capitals than the tag list, to a renamed group, to an array, to a local
    // I/O address and to a deleted tag.
    const Json bindings = Json::parse(R"({"Run": "PLC1:Motor.Run", "Motor": "PLC1:Pump.Cmd",
        "Spd": "PLC1:DATE.speed", "Al": "PLC1:Alarms", "Raw": "PLC1:Local:1:I.Data.0", "Gone": "PLC1:Deleted.Tag"})");
    std::vector<std::string> warnings;
    const RewiredBindings r = _rewire_tag_bindings(
        "IF Run AND NOT Motor.Fault THEN\n"
        "  Valve1(Run := Run, Done => Motor);\n"
        "END_IF;\n"
        "Other.Run := RunTime OR RUN; // Run\n"
        "x := Spd + Al[2];\ny := Raw;\nz := Gone;",
        bindings, "PLC1", inferred.udts, inferred.flat_tags, names.renames, "HMI_Tags", R, warnings);
    // Members after ".", other words and spellings, and the callee's formal parameters stay; the
    // inserted path is not replaced again although Motor is bound too.
    EXPECT_EQ(r.body,
              "IF \"HMI_Tags\".Motor.Run AND NOT \"HMI_Tags\".Pump.Cmd.Fault THEN\n"
              "  Valve1(Run := \"HMI_Tags\".Motor.Run, Done => \"HMI_Tags\".Pump.Cmd);\n"
              "END_IF;\n"
              "Other.Run := RunTime OR RUN; // \"HMI_Tags\".Motor.Run\n"
              "x := \"HMI_Tags\".date_1.Speed + \"HMI_Tags\".Alarms[2];\ny := Raw;\nz := Gone;");
    EXPECT_EQ(r.resolved, (NameSet{"Al", "Motor", "Run", "Spd"}));
    ASSERT_EQ(r.orphaned.size(), 2u);
    EXPECT_EQ(*r.orphaned.find("Raw"), "PLC1:Local:1:I.Data.0");
    EXPECT_EQ(*r.orphaned.find("Gone"), "PLC1:Deleted.Tag");
    EXPECT_EQ(r.orphaned.entries().front().first, "Raw");
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  R + ": tag binding 'Raw' -> 'PLC1:Local:1:I.Data.0' is a Rockwell-native physical I/O address "
                      "(Studio 5000's own 'Local:<slot>:I/O' convention) -- TIA Portal has no equivalent tag. "
                      "Declared as a standalone internal variable instead; map it to the real TIA I/O tag/address by "
                      "hand after import.",
                  R + ": tag binding 'Gone' -> 'PLC1:Deleted.Tag' doesn't resolve against the exported tag list "
                      "(likely a stale binding after a tag rename/delete in Velquor Studio) -- declared as a standalone "
                      "internal variable instead; it will never sync with a real project tag until the binding is "
                      "fixed there."}));
    // The operand types the standard-function pass needs, an array's element included.
    EXPECT_EQ(r.types.type_of("\"HMI_Tags\".date_1.Speed"), "INT");
    EXPECT_EQ(r.types.type_of("\"HMI_Tags\".Alarms"), "ARRAY[0..7] OF BOOL");
    EXPECT_EQ(r.types.type_of("\"HMI_Tags\".Alarms[#i]"), "BOOL");

    std::vector<std::string> none;
    const RewiredBindings unbound =
        _rewire_tag_bindings("x := Run;", Json::object(), "PLC1", inferred.udts, inferred.flat_tags, names.renames,
                             "HMI_Tags", R, none);
    EXPECT_EQ(unbound.body, "x := Run;");
    EXPECT_TRUE(unbound.resolved.empty());
    EXPECT_TRUE(none.empty());
}

TEST(TiaPortalRoutine, TimerElapsedTimeReads) {
    const DeclPairs decls{{"T1", "TON"}, {"T2", "TOF"}, {"Edge", "R_TRIG"}, {"T10", "Int"}};
    expect_counted(
        {
            {"IF #T1.ET >= 500 THEN", "IF TIME_TO_DINT(#T1.ET) >= 500 THEN", 1},
            {"x := #T1.ET + #T2.ET;", "x := TIME_TO_DINT(#T1.ET) + TIME_TO_DINT(#T2.ET);", 2},
            // Edge detectors and other types, reads without "#", longer members and names, members of others.
            {"#Edge.ET T1.ET #T1.ETA #T10.ET #Other.T1.ET #T1x.ET",
             "#Edge.ET T1.ET #T1.ETA #T10.ET #Other.T1.ET #T1x.ET", 0},
        },
        [&](const char* body, std::vector<std::string>& w) { return _wrap_timer_et_reads(body, decls, R, w); },
        " timer '.ET' read(s) wrapped in TIME_TO_DINT(...) -- Siemens' native TON/TOF/TP .ET member is TIME-typed "
        "and TIA rejects comparing/using it against a plain DInt/Real value directly.");
}

TEST(TiaPortalRoutine, StandardFunctionRewrites) {
    OperandTypes types;
    types.add_locals({{"Raw", "Int"}, {"Lo", "Int"}, {"Hi", "Int := 10"}, {"Lvl", "Real"}, {"Big", "LReal"},
                      {"A", "Array[0..3] of DInt"}});
    types.types["\"HMI_Tags\".AI.Raw"] = "INT";
    struct Case {
        const char* body;
        const char* want;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases{
        {"x := EXPT(#Lvl, 2);", "x := (REAL_TO_LREAL(#Lvl) ** 2);", {summary("EXPT", 1)}},
        {"x := EXPT (#Big,\n 0.5);", "x := (#Big ** 0.5);", {summary("EXPT", 1)}},
        {"MYEXPT(a, b) + EXPTX(a) + expt(a, b)", "MYEXPT(a, b) + EXPTX(a) + expt(a, b)", {}},
        // A full stop ends a word, so a member call is rewritten too.
        {"X.EXPT(#Big, b)", "X.(#Big ** b)", {summary("EXPT", 1)}},
        {"SCALE(#Raw, 0, 100, 0.0, 5.0)", "((INT_TO_LREAL(#Raw) - 0) * (5.0 - 0.0) / (100.0 - 0) + 0.0)",
         {summary("SCALE", 1)}},
        // INT operands: every difference starts from an LReal, so 27648 * 100 cannot overflow.
        {"SCALE(\"HMI_Tags\".AI.Raw, 0, 27648, 0, 100)",
         "((INT_TO_LREAL(\"HMI_Tags\".AI.Raw) - 0) * (100.0 - 0) / (27648.0 - 0) + 0)", {summary("SCALE", 1)}},
        // Arguments that are no single operand keep their own brackets.
        {"SCALE(#Big, #Lo + 1, #Hi, 0.0, 1.0)", "((#Big - (#Lo + 1)) * (1.0 - 0.0) / (INT_TO_LREAL(#Hi) - (#Lo + 1)) + 0.0)",
         {summary("SCALE", 1)}},
        {"SCALE(#Big, -10, 10, -1.5, 1.5)", "((#Big - (-10)) * (1.5 - (-1.5)) / (10.0 - (-10)) + (-1.5))",
         {summary("SCALE", 1)}},
        {"SCALE(x, 0, 10, 0, hi)", "((x - 0) * (hi - 0) / (10.0 - 0) + 0)",
         {untyped("SCALE", "'x', 'hi'"), summary("SCALE", 1)}},
        {"EXPT(#A[#i], 2) + EXPT(TIME_TO_DINT(#T1.ET), 2)",
         "(DINT_TO_LREAL(#A[#i]) ** 2) + (DINT_TO_LREAL(TIME_TO_DINT(#T1.ET)) ** 2)", {summary("EXPT", 2)}},
        {"EXPT(#Big + 1, #Lo - 1)", "((#Big + 1) ** (#Lo - 1))", {untyped("EXPT", "'#Big + 1'"), summary("EXPT", 1)}},
        {"DELETE(#s, 3, 2); CONCAT(#a, #b)", "DELETE(IN := #s, L := 2, P := 3); CONCAT(IN1 := #a, IN2 := #b)",
         {summary("CONCAT", 1), summary("DELETE", 1)}},
        // Calls inside arguments are rewritten first, whichever function is outside.
        {"CONCAT(CONCAT(#a, #b), DELETE(#s, 1, 2))",
         "CONCAT(IN1 := CONCAT(IN1 := #a, IN2 := #b), IN2 := DELETE(IN := #s, L := 2, P := 1))",
         {summary("CONCAT", 2), summary("DELETE", 1)}},
        {"EXPT(EXPT(#Big, 2), 3)", "((#Big ** 2) ** 3)", {summary("EXPT", 2)}},
        {"EXPT(SCALE(#Raw, 0, 10, 0, 1), 2)", "(((INT_TO_LREAL(#Raw) - 0) * (1.0 - 0) / (10.0 - 0) + 0) ** 2)",
         {summary("EXPT", 1), summary("SCALE", 1)}},
        {"DELETE(CONCAT(#a, #b), 1, LEN(#c))", "DELETE(IN := CONCAT(IN1 := #a, IN2 := #b), L := LEN(#c), P := 1)",
         {summary("CONCAT", 1), summary("DELETE", 1)}},
        // Wrong argument counts: left as written (inner calls still rewritten), one line per call.
        {"EXPT(#Big) + EXPT()", "EXPT(#Big) + EXPT()", {wrong_count("EXPT", 1, 2), wrong_count("EXPT", 1, 2)}},
        {"CONCAT('a, b', #c)", "CONCAT('a, b', #c)", {wrong_count("CONCAT", 3, 2)}},
        {"EXPT(CONCAT(#a, #b))", "EXPT(CONCAT(IN1 := #a, IN2 := #b))", {wrong_count("EXPT", 1, 2), summary("CONCAT", 1)}},
        {"EXPT(#Big, 2) + EXPT(#Big) + EXPT(2, 3)", "(#Big ** 2) + EXPT(#Big) + (2.0 ** 3)",
         {wrong_count("EXPT", 1, 2), summary("EXPT", 2)}},
        // A body that ends inside a call is scanned to its end.
        {"x := EXPT(#Big, b", "x := (#Big ** b)", {summary("EXPT", 1)}},
        {"LIMIT(0, ABS(x), 10)", "LIMIT(0, ABS(x), 10)", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_EQ(_rewrite_stdlib_calls(c.body, R, warnings, types), c.want) << c.body;
        EXPECT_EQ(warnings, c.warnings) << c.body;
    }
}

TEST(TiaPortalRoutine, LeftoverTimeLiterals) {
    expect_counted(
        {
            {"IF #StepTime >= T#900MS THEN", "IF #StepTime >= 900 THEN", 1},
            {"#T1(IN := #Go, PT := T#500MS); x := T#5MS;", "#T1(IN := #Go, PT := T#500MS); x := 5;", 1},
            {"#T1(PT:=T#5MS); #T2(PT :=\n   T#20MS);", "#T1(PT:=T#5MS); #T2(PT :=\n   T#20MS);", 0},
            // "PT" needs no word boundary and is case-sensitive.
            {"#D(Delay_PT := T#5MS); #E(pt := T#5MS);", "#D(Delay_PT := T#5MS); #E(pt := 5);", 1},
            {"x := T#5S; y := t#5ms;", "x := T#5S; y := t#5ms;", 0},
        },
        [](const char* body, std::vector<std::string>& w) { return _strip_leftover_time_literals(body, R, w); },
        " 'T#<n>MS' TIME literal(s) (not a real TON PT:= argument) were assigned to or compared against a plain "
        "DInt/Real variable -- stripped to bare millisecond integers (TIA rejects comparing/assigning TIME against a "
        "non-TIME type directly).");
}

// A literal means in SCL what it meant in the routine: a doubled quote is one quote, a dollar
// sign and a control character are themselves; quotes in comments start no literal.
TEST(TiaPortalRoutine, StringLiteralsKeepTheirTextInScl) {
    const std::pair<const char*, const char*> cases[] = {
        {"#Msg := 'it''s';", "#Msg := 'it$'s';"},
        {"#Msg := 'a$Nb' + '''';", "#Msg := 'a$$Nb' + '$'';"},
        {"#Msg := '';", "#Msg := '';"},
        {"#Msg := 'two\nlines\t';", "#Msg := 'two$Llines$T';"},
        {"// don't\n#M := 'x'; (* it's *) #N := 'y''';", "// don't\n#M := 'x'; (* it's *) #N := 'y$'';"},
        {"#M := '// not a comment' + 'caf\xc3\xa9';", "#M := '// not a comment' + 'caf\xc3\xa9';"},
        {"#M := 'open", "#M := 'open"},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(_scl_string_literals(body), want) << body;
}

TEST(TiaPortalRoutine, BlockWordReplacement) {
    const std::map<std::string, std::string, std::less<>> words{{"PT", "PT_1"}, {"HMI_Tags", "#HMI_Tags"}};
    // A formal parameter inside call parentheses, a member and a quoted name keep their text; an
    // assignment target outside parentheses is a variable.
    EXPECT_EQ(_replace_block_words("T1(IN := x, PT := PT); PT := T1.PT; y := \"HMI_Tags\".PT + HMI_Tags;", words),
              "T1(IN := x, PT := PT_1); PT_1 := T1.PT; y := \"HMI_Tags\".PT + #HMI_Tags;");
    // A lone double quote is no quoted name; words in other scripts are whole words.
    EXPECT_EQ(_replace_block_words("x := 5\" + PT + PTé + éPT;", words), "x := 5\" + PT_1 + PTé + éPT;");
}

}  // namespace
