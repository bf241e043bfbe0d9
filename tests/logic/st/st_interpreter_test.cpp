// Expressions and statements of the ST interpreter, run through the engine's Main routine: the
// values variables hold after a number of scans, and the fault texts of the scan.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "logic/logic_test_support.h"
#include "logic/st/st_native.h"
#include "logic/st/st_stack_budget.h"

namespace velquor::logic {
namespace {

using testing::run_main;
using testing::runtime_error;
using testing::var;

struct ValueCase {
    const char* name;
    const char* source;
    int scans;
    std::vector<std::pair<const char*, const char*>> expected;  // variable, printed value
};

class ProgramValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ProgramValues, VariablesAfterScans) {
    const ValueCase& c = GetParam();
    LogicEngine engine;
    run_main(engine, c.source, c.scans);
    for (const auto& [name, value] : c.expected) EXPECT_EQ(var(engine, name), value) << name;
    EXPECT_EQ(runtime_error(engine), "");
}

const ValueCase VALUE_CASES[] = {
    {"CounterAcrossScans", "VAR n : INT; END_VAR n := n + 1;", 5, {{"n", "5"}}},
    {"TrueDivisionIsReal", "VAR x : INT; y : REAL; END_VAR x := 7 / 2; y := 6 / 3;", 1, {{"x", "3.5"}, {"y", "2.0"}}},
    // Past 2^53 neither integer is a double: the quotient is the true one, correctly rounded.
    {"TrueDivisionOfIntegersPast53Bits",
     "VAR n : DINT := 9007199254740993; m : DINT := 3; lo : DINT; a : REAL; b : REAL; c : REAL; d : REAL; e : REAL; END_VAR "
     "lo := -9223372036854775807 - 1; a := n / m; b := n / -m; c := 9223372036854775807 / 10; d := lo / 3; e := lo / lo;",
     1,
     {{"a", "3002399751580331.0"}, {"b", "-3002399751580331.0"}, {"c", "9.223372036854776e+17"}, {"d", "-3.0744573456182584e+18"},
      {"e", "1.0"}}},
    // A down counter loaded with the least integer: the next edge counts it to 0.
    {"DownCounterLoadedWithTheLeastInteger",
     "VAR c : CTD; lo : DINT; v : DINT; q : BOOL; END_VAR lo := -9223372036854775807 - 1; "
     "c(CD := FALSE, LD := TRUE, PV := lo); q := c.Q; c(CD := TRUE, LD := FALSE, PV := lo); v := c.CV;",
     1,
     {{"v", "0"}, {"q", "True"}}},
    // An integer beside a truth value: the truth value counts as 1 or 0 and the operators work
    // on the bits, in variables and constants alike.
    {"LogicOfAnIntegerWithATruthValue",
     "VAR a : DINT := 6; t : BOOL := TRUE; f : BOOL := FALSE; w : DINT; x : DINT; y : DINT; z : DINT; v : DINT; "
     "k : DINT; END_VAR w := 7 AND t; x := a AND t; y := a OR t; z := a XOR t; v := (a OR 1) AND NOT f; k := 6 XOR TRUE;",
     1,
     {{"w", "1"}, {"x", "0"}, {"y", "7"}, {"z", "7"}, {"v", "1"}, {"k", "7"}}},
    {"FlooredMod",
     "VAR a : INT; b : INT; c : REAL; END_VAR a := -7 MOD 3; b := 7 MOD -3; c := 7.5 MOD 2;",
     1,
     {{"a", "2"}, {"b", "-2"}, {"c", "1.5"}}},
    {"ModAcrossThe32BitBoundary",
     "VAR a : DINT; b : DINT; c : DINT; d : DINT; END_VAR a := 4294967295 MOD 1000; b := 4294967296 MOD 1000; "
     "c := 7 MOD 4294967296; d := -4294967297 MOD 10;",
     1,
     {{"a", "295"}, {"b", "296"}, {"c", "7"}, {"d", "3"}}},
    {"NoWrapAtDeclaredWidth", "VAR x : INT := 32767; END_VAR x := x + 1;", 1, {{"x", "32768"}}},
    {"NotIsLogical", "VAR a : BOOL; b : BOOL; END_VAR a := NOT 5; b := NOT 0;", 1, {{"a", "False"}, {"b", "True"}}},
    {"BitwiseOnIntegers",
     "VAR a : INT; b : INT; c : INT; d : INT; END_VAR a := 12 AND 10; b := 12 XOR 10; c := -1 AND 255; d := TRUE AND 5;",
     1,
     {{"a", "8"}, {"b", "6"}, {"c", "255"}, {"d", "1"}}},
    {"Comparisons",
     "VAR a : BOOL; b : BOOL; c : BOOL; d : BOOL; e : BOOL; f : BOOL; END_VAR a := 'abc' = 1; b := 'abc' < 'abd'; "
     "c := 'B' < 'a'; d := TRUE = 1; e := 1 = 1.0; f := 'abc' <> 1;",
     1,
     {{"a", "False"}, {"b", "True"}, {"c", "True"}, {"d", "True"}, {"e", "True"}, {"f", "True"}}},
    // An integer and a real compare by their exact values: 2^53 + 1 is no double, and NaN is
    // unequal to everything.
    {"IntegerAgainstRealComparedExactly",
     "VAR big : DINT := 9007199254740993; r : LREAL := 9007199254740992.0; n : LREAL; a : BOOL; b : BOOL; c : BOOL; "
     "d : BOOL; e : BOOL; f : BOOL; g : BOOL; h : BOOL; k : BOOL; m : BOOL; END_VAR "
     "a := big > r; b := big = r; c := -big < -r; d := big - 1 = r; e := 2 < 2.5; f := 3 >= 3.0; "
     "n := 1.0E308 * 10.0; n := n - n; g := n = n; h := n <> n; k := 1 < n; m := n >= 1;",
     1,
     {{"a", "True"}, {"b", "False"}, {"c", "True"}, {"d", "True"}, {"e", "True"}, {"f", "True"}, {"g", "False"},
      {"h", "True"}, {"k", "False"}, {"m", "False"}}},
    {"NegKeepsKind", "VAR a : INT; b : REAL; c : INT; END_VAR a := -(3); b := -(2.5); c := -TRUE;", 1,
     {{"a", "-3"}, {"b", "-2.5"}, {"c", "-1"}}},
    {"AssignmentStoresUnconverted", "VAR x : INT; b : INT; END_VAR x := 2.5; b := TRUE;", 1, {{"x", "2.5"}, {"b", "True"}}},
    {"FunctionsCaseInsensitive", "VAR r : REAL; END_VAR r := sqrt(16.0) + Sqrt(4.0);", 1, {{"r", "6.0"}}},
    {"ForCountsAndKeepsLastValue", "VAR i : INT; n : INT; END_VAR FOR i := 1 TO 3 DO n := n + 1; END_FOR;", 1,
     {{"i", "3"}, {"n", "3"}}},
    {"ForWithoutPassLeavesVariable", "VAR i : INT := 7; n : INT; END_VAR FOR i := 3 TO 1 DO n := n + 1; END_FOR;", 1,
     {{"i", "7"}, {"n", "0"}}},
    {"ForDownward",
     "VAR i : INT; s : STRING; END_VAR FOR i := 3 TO 1 BY -1 DO s := CONCAT(s, INT_TO_STRING(i)); END_FOR;",
     1,
     {{"s", "'321'"}}},
    {"ForBoundsTruncated", "VAR i : INT; n : INT; END_VAR FOR i := 1.9 TO 3.9 DO n := n * 10 + i; END_FOR;", 1,
     {{"n", "123"}}},
    {"ForLoopVariableOverwrittenEachPass",
     "VAR i : INT; n : INT; END_VAR FOR i := 1 TO 3 DO n := n + 1; i := 10; END_FOR;",
     1,
     {{"i", "10"}, {"n", "3"}}},
    {"ForCreatesUndeclaredVariable", "VAR n : INT; END_VAR FOR k := 1 TO 2 DO n := n + k; END_FOR;", 1,
     {{"k", "2"}, {"n", "3"}}},
    {"ForOfExactlyTheCapCompletes", "VAR i : DINT; n : DINT; END_VAR FOR i := 1 TO 100000 DO n := n + 1; END_FOR;", 1,
     {{"n", "100000"}}},
    {"RepeatEndingOnTheLastAllowedPass",
     "VAR n : DINT; END_VAR REPEAT n := n + 1; UNTIL n >= 100001 END_REPEAT;",
     1,
     {{"n", "100001"}}},
    {"ExitEndsOnlyTheInnerLoop",
     "VAR i : INT; w : INT; n : INT; END_VAR WHILE w < 2 DO w := w + 1; FOR i := 1 TO 10 DO IF i = 3 THEN EXIT; END_IF; "
     "n := n + 1; END_FOR; END_WHILE;",
     1,
     {{"n", "4"}, {"w", "2"}}},
    {"ReturnInMainEndsTheRun", "VAR a : INT; b : INT; END_VAR a := 1; RETURN; b := 1;", 1, {{"a", "1"}, {"b", "0"}}},
    {"IfTakesFirstTrueBranchOnly",
     "VAR r : INT; END_VAR IF TRUE THEN r := 1; ELSIF 1 / 0 > 0 THEN r := 2; ELSE r := 3; END_IF;",
     1,
     {{"r", "1"}}},
    {"CaseMatchesNumerically",
     "VAR x : REAL := 2.0; b : INT := 1; s : STRING := '1'; r1 : INT; r2 : INT; r3 : INT; END_VAR "
     "CASE x OF 1, 2: r1 := 1; ELSE r1 := 9; END_CASE; "
     "CASE b OF TRUE: r2 := 1; ELSE r2 := 9; END_CASE; "
     "CASE s OF 1: r3 := 1; ELSE r3 := 9; END_CASE;",
     1,
     {{"r1", "1"}, {"r2", "1"}, {"r3", "9"}}},
    {"ArrayWithLowerBound",
     "VAR a : ARRAY[3..12] OF INT; f : INT; l : INT; END_VAR a[3] := 1; a[12] := 2; a[2.7 + 1] := 5; f := a[3]; l := a[12];",
     1,
     {{"f", "5"}, {"l", "2"}}},
    {"TimerMemberRead", "VAR t1 : TON; q : BOOL; END_VAR t1(IN := TRUE, PT := T#0ms); q := t1.Q;", 1, {{"q", "True"}}},
    {"MemberWriteOnBuiltinBlock", "VAR t1 : TON; q : BOOL; END_VAR t1.Q := TRUE; q := t1.Q;", 1, {{"q", "True"}}},
};

INSTANTIATE_TEST_SUITE_P(Interpreter, ProgramValues, ::testing::ValuesIn(VALUE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The UDT used by the cases above.
TEST(ProgramValues, UdtCaseNeedsItsType) {
    LogicEngine engine;
    run_main(engine, "VAR a : Pt; b : Pt; x : INT; END_VAR b.X := 4; a := b; b.X := 9; x := a.X;", 1,
             Json::array({testing::udt("Pt", "TYPE Pt : STRUCT X : INT; Y : INT; END_STRUCT END_TYPE")}));
    EXPECT_EQ(var(engine, "x"), "4");
}

struct FaultCase {
    const char* name;
    const char* source;
    const char* runtime;  // the scan's joined fault texts
};

class ProgramFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ProgramFaults, FaultTextOfTheScan) {
    const FaultCase& c = GetParam();
    LogicEngine engine;
    run_main(engine, c.source, 1,
             Json::array({testing::udt("Tank", "TYPE Tank : STRUCT Level : INT; END_STRUCT END_TYPE")}));
    EXPECT_EQ(runtime_error(engine), c.runtime);
}

const FaultCase FAULT_CASES[] = {
    {"DivisionByZero", "VAR x : INT; END_VAR\nx := 5 / 0;", "[Main] line 2: Division by zero"},
    {"DivisionByRealZero", "VAR x : INT; END_VAR\nx := 5 / 0.0;", "[Main] line 2: Division by zero"},
    {"ModByZero", "VAR x : INT; END_VAR\nx := 5 MOD 0;", "[Main] line 2: Division by zero (MOD)"},
    {"BothOperandsEvaluated", "VAR x : BOOL; END_VAR\nx := FALSE AND (1 / 0 > 0);", "[Main] line 2: Division by zero"},
    {"StringArithmetic", "VAR x : STRING; END_VAR\nx := 'abc' + 'd';\nx := -'abc';",
     "[Main] line 2: STRING operands require CONCAT(), not arithmetic operators; "
     "[Main] line 3: STRING operands require CONCAT(), not arithmetic operators"},
    {"LogicOnReal", "VAR x : BOOL; END_VAR\nx := 1.5 AND TRUE;", "[Main] line 2: AND requires BOOL or INT operands"},
    {"UnknownFunction", "VAR x : INT; END_VAR\nx := Foo(1);", "[Main] line 2: Unknown function 'Foo'"},
    {"ArgumentFaultWinsOverUnknownFunction", "VAR x : INT; END_VAR\nx := Foo(1 / 0);", "[Main] line 2: Division by zero"},
    {"FunctionFailureNamedAsWritten", "VAR x : DT; END_VAR\nx := string_to_dt('abc');",
     "[Main] line 2: string_to_dt(): 'abc' is not a date/time"},
    {"CaseSensitiveNames", "VAR Speed : INT; END_VAR\nSpeed := speed;", "[Main] line 2: Unknown variable 'speed'"},
    {"AssignmentNeverCreates", "VAR x : INT; END_VAR\nnope := 1;", "[Main] line 2: Unknown variable 'nope'"},
    {"ArrayOutOfBounds", "VAR a : ARRAY[3..12] OF INT; END_VAR\na[13] := 1;", "[Main] line 2: Array index 13 out of bounds on 'a'"},
    {"RealIndexShownAsEvaluated", "VAR a : ARRAY[1..4] OF INT; x : INT; END_VAR\nx := a[20.5];",
     "[Main] line 2: Array index 20.5 out of bounds on 'a'"},
    {"RealIndexPastTheIntegers", "VAR a : ARRAY[1..4] OF INT; x : INT; END_VAR\nx := a[9.3E18];\nx := a[-1.0E19];\na[9.223372036854775808E18] := 1;",
     "[Main] line 2: Array index 9.3e+18 out of bounds on 'a'; [Main] line 3: Array index -1e+19 out of bounds on 'a'; "
     "[Main] line 4: Array index 9.223372036854776e+18 out of bounds on 'a'"},
    {"TextIndexShownAsText", "VAR a : ARRAY[1..4] OF INT; x : INT; END_VAR\nx := a['7'];",
     "[Main] line 2: Array index 7 out of bounds on 'a'"},
    {"NotAnArray", "VAR s : STRING; x : INT; END_VAR\nx := s[1];", "[Main] line 2: 's' is not an array"},
    {"NoMemberOnScalar", "VAR s : STRING; x : INT; END_VAR\nx := s.X;", "[Main] line 2: 's' has no member 'X'"},
    {"UnknownUdtMember", "VAR t : Tank; x : INT; END_VAR\nx := t.Nope;", "[Main] line 2: Unknown member 'Nope'"},
    {"NoMemberOnTimer", "VAR t : TON; x : INT; END_VAR\nx := t.Nope;", "[Main] line 2: 't' has no member 'Nope'"},
    {"DeepMemberNamesRoot", "VAR t : ARRAY[1..2] OF Tank; x : INT; END_VAR\nx := t[1].Level.Nope;",
     "[Main] line 2: 't' has no member 'Nope'"},
    {"ScalarToUdtRefused", "VAR t : Tank; END_VAR\nt := 0;",
     "[Main] line 2: Cannot assign 0 to a structure (UDT) -- assign its members individually or copy another variable of "
     "the same type"},
    {"TextToArrayRefused", "VAR a : ARRAY[1..2] OF INT; END_VAR\na := 'x';",
     "[Main] line 2: Cannot assign 'x' to an array -- assign its members individually or copy another variable of the "
     "same type"},
    {"ForStepZero", "VAR i : INT; n : INT; END_VAR\nFOR i := 1 TO 5 BY 0 DO n := n + 1; END_FOR;",
     "[Main] line 2: FOR step cannot be 0"},
    {"ForBeyondCap", "VAR i : DINT; END_VAR\nFOR i := 1 TO 100001 DO END_FOR;",
     "[Main] line 2: FOR loop exceeded max iterations (possible runaway)"},
    {"RepeatBeyondCap", "VAR n : DINT; END_VAR\nREPEAT n := n + 1; UNTIL n > 100001 END_REPEAT;",
     "[Main] line 2: REPEAT loop exceeded max iterations (possible runaway)"},
    {"FbCallOnUdt", "VAR t : Tank; END_VAR\nt(IN := TRUE);", "[Main] line 2: 't' is not a function block instance"},
    {"FbCallOnInt", "VAR n : INT; END_VAR\nn(IN := TRUE);", "[Main] line 2: 'n' is not a function block instance"},
    {"BuiltinBlockTypeFailure", "VAR t : TON; END_VAR\nt(IN := TRUE);",
     "[Main] line 2: t(): update() missing 1 required positional argument: 'PT'"},
    {"UnknownRoutine", "VAR n : INT; END_VAR\nCALL Nowhere;\nn := 1;", "[Main] line 2: Unknown routine 'Nowhere'"},
    // Chains of members and variables: the fault of the first operand that faults, or of the
    // operator where an operand is of a kind it refuses, at the statement's line, a condition's
    // and a block input's too.
    {"BoolChainOperandFaults",
     "VAR t : TON; c : CTU; k : Tank; n : INT; x : BOOL; s : STRING := 'a'; END_VAR\n"
     "x := t.Q OR c.Q OR t.Nope;\n"
     "x := t.Q AND n.Q AND nope.Q;\n"
     "x := c.Q XOR k.Nope XOR t.Q;\n"
     "x := t.Q OR c.CV OR s;\n"
     "IF c.Q OR missing THEN n := 1; END_IF;\n"
     "c(CU := t.Q AND k.Level AND 1.5, R := FALSE, PV := 1);\n"
     "x := TRUE OR t.Q OR x.Q;",
     "[Main] line 2: 't' has no member 'Nope'; [Main] line 3: 'n' has no member 'Q'; [Main] line 4: Unknown member 'Nope'; "
     "[Main] line 5: OR requires BOOL or INT operands; [Main] line 6: Unknown variable 'missing'; "
     "[Main] line 7: AND requires BOOL or INT operands; [Main] line 8: 'x' has no member 'Q'"},
    {"FaultIsolatedPerStatement", "VAR a : INT; b : INT; END_VAR\na := 1 / 0;\nb := 2;\na := a[1];",
     "[Main] line 2: Division by zero; [Main] line 4: 'a' is not an array"},
};

INSTANTIATE_TEST_SUITE_P(Interpreter, ProgramFaults, ::testing::ValuesIn(FAULT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Statements, WhileTrueRunsCapPlusOnePassesThenFaults) {
    LogicEngine engine;
    run_main(engine, "VAR x : DINT; END_VAR\nWHILE TRUE DO x := x + 1; END_WHILE;");
    EXPECT_EQ(var(engine, "x"), "100001");
    EXPECT_EQ(runtime_error(engine), "[Main] line 2: WHILE loop exceeded max iterations (possible runaway)");
}

TEST(Statements, FaultInLoopBodyRecordedPerPassAndLoopGoesOn) {
    LogicEngine engine;
    run_main(engine, "VAR i : INT; n : INT; END_VAR\nFOR i := 1 TO 3 DO\nn := n / 0;\nn := n + 1;\nEND_FOR;");
    EXPECT_EQ(var(engine, "n"), "3");
    EXPECT_EQ(runtime_error(engine), "[Main] line 3: Division by zero; [Main] line 3: Division by zero; "
                                     "[Main] line 3: Division by zero");
}

TEST(Statements, FaultRecordedAgainEveryScanAndClearedWhenGone) {
    LogicEngine engine;
    ASSERT_TRUE(engine.load(Json::array({testing::routine("Main", "VAR_INPUT d : INT; END_VAR VAR x : REAL; END_VAR\nx := 10 / d;",
                                                          true, Json{{"d", "D"}})}),
                            Json::array())
                    .empty());
    testing::TagStore tags;
    tags.values["D"] = 0;
    tags.tick(engine);
    tags.tick(engine);
    EXPECT_EQ(runtime_error(engine), "[Main] line 2: Division by zero");
    tags.values["D"] = 4;
    tags.tick(engine);
    EXPECT_FALSE(engine.last_errors().contains("_runtime"));
    EXPECT_EQ(var(engine, "x"), "2.5");
}

// Nested loops that each stay under their own cap can still make billions of passes; the scan
// stops them at the cap for one run.
TEST(Statements, TotalLoopPassesPerScanAreCapped) {
    LogicEngine engine;
    run_main(engine,
             "VAR i : DINT; j : DINT; n : DINT; END_VAR\nFOR i := 1 TO 100000 DO\nFOR j := 1 TO 100000 DO\nn := n + 1;\n"
             "END_FOR;\nEND_FOR;\nn := n + 0;");
    const std::string err = runtime_error(engine);
    EXPECT_NE(err.find("line 3: Loops exceeded 2000000 passes in total in one scan (possible runaway)"), std::string::npos)
        << err;
    EXPECT_LE(engine.snapshot().at("n").as_int(), MAX_LOOP_PASSES_PER_RUN);
    // The next scan starts with a fresh allowance.
    testing::TagStore tags;
    tags.tick(engine);
    EXPECT_GT(engine.snapshot().at("n").as_int(), MAX_LOOP_PASSES_PER_RUN);
}

// A loop whose statements fault on every pass: the scan keeps the first faults with their
// texts and counts the rest, in every tier alike (TwinEngines compares them scan by scan), and
// the statements after the loop still run. Faults of a CALLed routine count in the same list.
TEST(Statements, FaultsOfOneScanAreCappedWithACountOfTheRest) {
    LogicEngine engine;
    testing::TwinEngines twins(engine);
    const auto messages =
        twins.load(Json::array({testing::routine("Main",
                                                 "VAR i : DINT; x : DINT; d : DINT; after : DINT; END_VAR\n"
                                                 "FOR i := 1 TO 30000 DO\nx := x / d;\nCALL Side;\nEND_FOR;\nafter := after + 1;",
                                                 true),
                                testing::routine("Side", "\nx := x MOD d;")}));
    ASSERT_TRUE(messages.empty()) << messages.front();
    for (int scan = 1; scan <= 2; ++scan) {
        SCOPED_TRACE(scan);
        twins.tick();
        for (LogicEngine* e : {&twins.compiled(), &twins.walked(), &twins.native(), &twins.quick()}) {
            const auto& faults = e->last_scan_faults();
            ASSERT_EQ(faults.size(), MAX_RUN_FAULTS + 1);
            for (std::size_t k = 0; k < MAX_RUN_FAULTS; ++k)
                EXPECT_EQ(faults[k], k % 2 ? "[Side] line 2: Division by zero (MOD)" : "[Main] line 3: Division by zero") << k;
            EXPECT_EQ(faults.back(), "and " + std::to_string(60000 - MAX_RUN_FAULTS) + " more faults not listed");
            EXPECT_EQ(var(*e, "after"), std::to_string(scan));
        }
    }
    if (native_built()) {
        EXPECT_GT(twins.native().machine_code_routines(), 0u) << "the machine code ran none of it";
    }
}

// Loops cut at their pass limit once the scan's list is full: each cut is still said, after the
// faults kept and before the count of the rest, in every tier alike, up to MAX_RUN_LOOP_CUTS of
// them (the run's own limit, met in the inner loop, is the last kept; its cut of the outer loop
// is counted).
TEST(Statements, ALoopCutAfterTheFaultListIsFullIsStillSaid) {
    LogicEngine engine;
    testing::TwinEngines twins(engine);
    const auto messages = twins.load(Json::array({testing::routine(
        "Main",
        "VAR i : DINT; j : DINT; x : DINT; d : DINT; n : DINT; after : DINT; END_VAR\n"
        "FOR i := 1 TO 150 DO x := x / d; END_FOR;\n"
        "WHILE TRUE DO n := n + 1; END_WHILE;\n"
        "REPEAT n := n + 1; UNTIL FALSE END_REPEAT;\n"
        "FOR i := 1 TO 30 DO\n"
        "FOR j := 1 TO 200000 DO n := n + 1; END_FOR;\n"
        "END_FOR;\n"
        "after := after + 1;",
        true)}));
    ASSERT_TRUE(messages.empty()) << messages.front();
    twins.tick();
    std::vector<std::string> expected(MAX_RUN_FAULTS, "[Main] line 2: Division by zero");
    expected.push_back("[Main] line 3: WHILE loop exceeded max iterations (possible runaway)");
    expected.push_back("[Main] line 4: REPEAT loop exceeded max iterations (possible runaway)");
    while (expected.size() < MAX_RUN_FAULTS + MAX_RUN_LOOP_CUTS - 1)
        expected.push_back("[Main] line 6: FOR loop exceeded max iterations (possible runaway)");
    expected.push_back("[Main] line 6: Loops exceeded 2000000 passes in total in one scan (possible runaway)");
    expected.push_back("and 51 more faults not listed");
    for (LogicEngine* e : {&twins.compiled(), &twins.walked(), &twins.native(), &twins.quick()}) {
        EXPECT_EQ(e->last_scan_faults(), expected);
        EXPECT_EQ(var(*e, "after"), "1");
    }
}

// A long FOR of literal bounds whose body counts no passes keeps the run's count to itself in
// machine code: whichever way it is left (its end, EXIT, RETURN, its own cap), its passes count
// towards the run's limit, which then cuts the loop around it in the same pass in every tier.
TEST(Statements, EveryWayOutOfALongLoopCountsItsPassesIntoTheRun) {
    const struct {
        const char* way;
        const char* body;
    } ways[] = {
        {"end", "FOR j := 1 TO 99998 DO n := n + 1; END_FOR;"},
        {"EXIT", "FOR j := 1 TO 200000 DO n := n + 1; IF j = 99998 THEN EXIT; END_IF; END_FOR;"},
        {"RETURN", "FOR j := 1 TO 200000 DO n := n + 1; IF j = 99998 THEN RETURN; END_IF; END_FOR;"},
        {"its own cap", "FOR j := 1 TO 200000 DO n := n + 1; END_FOR;"},
    };
    const auto run_cap = [](const std::string& routine) {
        return "[" + routine + "] line 2: Loops exceeded 2000000 passes in total in one scan (possible runaway)";
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        LogicEngine engine;
        testing::TwinEngines twins(engine);
        const auto messages = twins.load(Json::array(
            {testing::routine("Main", "VAR k : DINT; after : DINT; END_VAR\nFOR k := 1 TO 100 DO CALL Sub; END_FOR;\nafter := after + 1;",
                              true),
             testing::routine("Sub", std::string("VAR j : DINT; n : DINT; END_VAR\n") + w.body)}));
        ASSERT_TRUE(messages.empty()) << messages.front();
        twins.tick();
        for (LogicEngine* e : {&twins.compiled(), &twins.walked(), &twins.native(), &twins.quick()}) {
            const auto& faults = e->last_scan_faults();
            ASSERT_FALSE(faults.empty());
            // Cut in the called loop, and so in the loop around the call.
            EXPECT_EQ(std::count(faults.begin(), faults.end(), run_cap("Sub")), 1);
            EXPECT_EQ(faults.back(), run_cap("Main"));
            EXPECT_EQ(faults, twins.walked().last_scan_faults());
            EXPECT_EQ(var(*e, "after"), "1");
        }
        if (native_built()) {
            EXPECT_GT(twins.native().machine_code_routines(), 0u) << "the machine code ran none of it";
        }
    }
}

// A stop asked while a scan faults on every pass (the program is ending on a signal) ends that
// scan at its next fault, interpreted and as machine code: the routine's run says so after the
// faults kept, far fewer faults are counted than the loop would make, and the statement after
// the loop does not run. Cleared, the next scan runs whole. Such a scan lasts milliseconds, so
// scans follow each other until the stop, asked from another thread, lands in one.
TEST(Statements, AStopAskedDuringAFaultingScanEndsItAtTheNextFault) {
    const std::string source = "VAR i : DINT; j : DINT; x : DINT; d : DINT; after : DINT; END_VAR\n"
                               "FOR i := 1 TO 1000 DO\nFOR j := 1 TO 1000 DO\nx := x / d;\nEND_FOR;\nEND_FOR;\n"
                               "after := after + 1;";
    for (const bool machine : {false, true}) {
        if (machine && !native_built()) continue;
        SCOPED_TRACE(machine ? "machine code" : "interpreted");
        LogicEngine engine;
        engine.set_machine_code(machine);
        ASSERT_TRUE(engine.load(Json::array({testing::routine("Main", source, true)}), Json::array()).empty());
        if (machine) {
            ASSERT_TRUE(engine.wait_machine_code(std::chrono::seconds(60)));
        }
        testing::TagStore tags;
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            request_scan_stop();
        });
        const auto stopped = [&] {
            for (const std::string& f : engine.last_scan_faults())
                if (f.find(SCAN_STOPPED_TEXT) != std::string::npos) return true;
            return false;
        };
        int whole = 0;  // scans that ran to their end before the stop
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            tags.tick(engine);
            if (stopped() || std::chrono::steady_clock::now() > give_up) break;
            ++whole;
        }
        stopper.join();
        clear_scan_stop();
        if (machine) {
            EXPECT_GT(engine.machine_code_routines(), 0u);
        }
        const auto& faults = engine.last_scan_faults();
        ASSERT_TRUE(stopped()) << "no scan was stopped";
        ASSERT_GE(faults.size(), 1u);
        // Named by its routine as every other entry is, at the line where it was met: the
        // division's, or a loop's at a pass's end (the outer one's when the stop lands just
        // after the inner loop's last pass).
        for (const std::string& f : faults)
            if (f.find(SCAN_STOPPED_TEXT) != std::string::npos) {
                EXPECT_TRUE(f == std::string("[Main] line 4: ") + SCAN_STOPPED_TEXT || f == std::string("[Main] line 3: ") + SCAN_STOPPED_TEXT ||
                            f == std::string("[Main] line 2: ") + SCAN_STOPPED_TEXT)
                    << f;
            }
        EXPECT_EQ(faults[faults.size() - (faults.size() >= 2 ? 2 : 1)].find(SCAN_STOPPED_TEXT) != std::string::npos ||
                      faults.back().find(SCAN_STOPPED_TEXT) != std::string::npos,
                  true)
            << faults.back();
        const std::string& more = faults.back();
        if (more.rfind("and ", 0) == 0) {
            EXPECT_LT(std::stoll(more.substr(4)), 1000000 - static_cast<long long>(MAX_RUN_FAULTS)) << more;
        }
        EXPECT_EQ(var(engine, "after"), std::to_string(whole));
        tags.tick(engine);
        EXPECT_EQ(var(engine, "after"), std::to_string(whole + 1));
    }
}

// A stop asked while a long loop runs a short one of literal bounds and plain statements on
// each pass (the inner loop reads the request only at its entry), or plain statements alone,
// ends the scan in the long loop, whichever kind it is, interpreted and as machine code: the
// stop is said at the line of one of the two loops and the statements after them do not run.
// Cleared, the next scan runs whole.
TEST(Statements, AStopAskedDuringALongLoopOfShortLoopsEndsItInTheLongLoop) {
    std::string inner = "FOR j := 0 TO 999 DO\n";
    for (int k = 0; k < 8; ++k) inner += "r := r * 0.999 + 0.5; IF r > 400.0 THEN r := 0.0; END_IF;\n";
    inner += "END_FOR;\n";
    struct Row {
        const char* kind;
        std::string loop;
    };
    const Row rows[] = {
        {"WHILE", "WHILE n < 1900 DO\n" + inner + "n := n + 1;\nEND_WHILE;\n"},
        {"REPEAT", "REPEAT\n" + inner + "n := n + 1;\nUNTIL n >= 1900 END_REPEAT;\n"},
        {"FOR to a variable", "FOR m := 1 TO last DO\n" + inner + "n := n + 1;\nEND_FOR;\n"},
        // No short loop inside: only the long loop's own pass reads the request.
        {"WHILE of plain statements",
         "WHILE n < 99000 DO\nr := r * 0.999 + 0.5; IF r > 400.0 THEN r := 0.0; END_IF;\nn := n + 1;\nEND_WHILE;\n"},
        // Machine code's copy of the loop that counts no pass of the run's (its bounds keep it
        // within the caps) reads the request by its own count of passes.
        {"FOR to a variable of plain statements",
         "FOR m := 1 TO most DO\nr := r * 0.999 + 0.5; IF r > 400.0 THEN r := 0.0; END_IF;\nn := n + 1;\nEND_FOR;\n"},
    };
    for (const Row& row : rows) {
        const std::string source = "VAR n : DINT; m : DINT; j : DINT; last : DINT := 1900; most : DINT := 99000; r : REAL; after : DINT; END_VAR\n" +
                                   row.loop + "after := after + 1;\nn := 0;";
        for (const bool machine : {false, true}) {
            if (machine && !native_built()) continue;
            SCOPED_TRACE(std::string(row.kind) + (machine ? ", machine code" : ", interpreted"));
            LogicEngine engine;
            engine.set_machine_code(machine);
            ASSERT_TRUE(engine.load(Json::array({testing::routine("Main", source, true)}), Json::array()).empty());
            if (machine) {
                ASSERT_TRUE(engine.wait_machine_code(std::chrono::seconds(60)));
            }
            testing::TagStore tags;
            tags.tick(engine);
            ASSERT_TRUE(engine.last_scan_faults().empty()) << engine.last_scan_faults().front();
            ASSERT_EQ(var(engine, "after"), "1");
            std::thread stopper([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                request_scan_stop();
            });
            const auto stopped = [&] {
                for (const std::string& f : engine.last_scan_faults())
                    if (f.find(SCAN_STOPPED_TEXT) != std::string::npos) return true;
                return false;
            };
            int whole = 1;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (;;) {
                tags.tick(engine);
                if (stopped() || std::chrono::steady_clock::now() > give_up) break;
                ++whole;
            }
            stopper.join();
            clear_scan_stop();
            // The cap machine code holds its passes to is the run's again: left lowered, every
            // later pass would take the slow way.
            EXPECT_EQ(*static_cast<const std::int64_t*>(loop_pass_limit()), MAX_LOOP_PASSES_PER_RUN);
            if (machine) {
                EXPECT_GT(engine.machine_code_routines(), 0u);
            }
            ASSERT_TRUE(stopped()) << "no scan was stopped";
            for (const std::string& f : engine.last_scan_faults())
                if (f.find(SCAN_STOPPED_TEXT) != std::string::npos) {
                    EXPECT_TRUE(f == std::string("[Main] line 2: ") + SCAN_STOPPED_TEXT ||
                                f == std::string("[Main] line 3: ") + SCAN_STOPPED_TEXT)
                        << f;
                }
            EXPECT_EQ(var(engine, "after"), std::to_string(whole));
            tags.tick(engine);
            EXPECT_TRUE(engine.last_scan_faults().empty()) << engine.last_scan_faults().front();
            EXPECT_EQ(var(engine, "after"), std::to_string(whole + 1));
        }
    }
}

// A division by nought on every pass of a loop, in both tiers: the first faults of the scan kept
// with their lines, the rest counted, each statement ended without its store, and the statements
// after it run. A text operand meets its own fault first, as when the fault was thrown.
TEST(Statements, AFaultOnEveryPassIsKeptThenCountedAndEndsOnlyItsStatement) {
    const std::string source = "VAR i : DINT; d : DINT; x : DINT := 5; a : ARRAY[1..2] OF DINT; s : STRING; after : DINT; END_VAR\n"
                               "x := s / d;\n"
                               "FOR i := 1 TO 150 DO\n"
                               "x := x / d;\n"
                               "a[i] := 1 MOD d;\n"
                               "after := after + 1;\n"
                               "END_FOR;";
    for (const bool machine : {false, true}) {
        if (machine && !native_built()) continue;
        SCOPED_TRACE(machine ? "machine code" : "interpreted");
        LogicEngine engine;
        engine.set_machine_code(machine);
        ASSERT_TRUE(engine.load(Json::array({testing::routine("Main", source, true)}), Json::array()).empty());
        if (machine) {
            ASSERT_TRUE(engine.wait_machine_code(std::chrono::seconds(60)));
        }
        testing::TagStore tags;
        tags.tick(engine);
        if (machine) {
            EXPECT_EQ(engine.machine_code_routines(), 1u);
        }
        std::vector<std::string> expected = {"[Main] line 2: STRING operands require CONCAT(), not arithmetic operators"};
        while (expected.size() < MAX_RUN_FAULTS) {
            expected.push_back("[Main] line 4: Division by zero");
            expected.push_back("[Main] line 5: Division by zero (MOD)");
        }
        expected.resize(MAX_RUN_FAULTS);
        expected.push_back("and " + std::to_string(1 + 2 * 150 - MAX_RUN_FAULTS) + " more faults not listed");
        EXPECT_EQ(engine.last_scan_faults(), expected);
        EXPECT_EQ(var(engine, "x"), "5");
        EXPECT_EQ(var(engine, "after"), "150");
    }
}

TEST(Statements, CallSharesScopeAndReturnContinuesCaller) {
    LogicEngine engine;
    const auto msgs = engine.load(Json::array({testing::routine("Main", "VAR a : INT; b : INT; END_VAR\nCALL Sub;\nb := a + 1;", true),
                                               testing::routine("Sub", "a := 5;\nRETURN;\na := 6;")}),
                                  Json::array());
    ASSERT_TRUE(msgs.empty());
    testing::TagStore tags;
    tags.tick(engine);
    EXPECT_EQ(var(engine, "a"), "5");
    EXPECT_EQ(var(engine, "b"), "6");
}

TEST(Statements, FaultInCalledRoutineCarriesItsPrefixAndCallerGoesOn) {
    LogicEngine engine;
    engine.load(Json::array({testing::routine("Main", "VAR a : INT; b : INT; END_VAR\nCALL Sub;\nb := 1;\na := 1 / 0;", true),
                             testing::routine("Sub", "\n\na := 2 / 0;")}),
                Json::array());
    testing::TagStore tags;
    tags.tick(engine);
    EXPECT_EQ(var(engine, "b"), "1");
    EXPECT_EQ(runtime_error(engine), "[Sub] line 3: Division by zero; [Main] line 4: Division by zero");
}

TEST(Statements, ExitInCalledRoutineEndsCallersLoop) {
    LogicEngine engine;
    engine.load(Json::array({testing::routine("Main", "VAR i : INT; n : INT; END_VAR\nFOR i := 1 TO 10 DO CALL Sub; n := n + 1; END_FOR;", true),
                             testing::routine("Sub", "IF i = 3 THEN EXIT; END_IF;")}),
                Json::array());
    testing::TagStore tags;
    tags.tick(engine);
    EXPECT_EQ(var(engine, "n"), "2");
    EXPECT_EQ(var(engine, "i"), "3");
    EXPECT_EQ(runtime_error(engine), "");
}

TEST(Statements, RecursiveCallStopsAtDepthLimit) {
    LogicEngine engine;
    engine.load(Json::array({testing::routine("Main", "VAR n : INT; END_VAR\nCALL Rec;", true),
                             testing::routine("Rec", "n := n + 1;\nCALL Rec;")}),
                Json::array());
    testing::TagStore tags;
    tags.tick(engine);
    EXPECT_EQ(var(engine, "n"), std::to_string(MAX_CALL_DEPTH));
    EXPECT_EQ(runtime_error(engine),
              "[Rec] line 2: CALL Rec nests more than 32 routines deep (a routine that CALLs itself?)");
    tags.tick(engine);  // and again next scan, with the engine intact
    EXPECT_EQ(var(engine, "n"), std::to_string(2 * MAX_CALL_DEPTH));
}

}  // namespace
}  // namespace velquor::logic

namespace velquor::logic {
namespace {

// The stack the engine runs on may be as small as a Windows main thread's. A sanitized build's
// frames are larger, up to about 17 times under AddressSanitizer (red zones around every local)
// and about twice under ThreadSanitizer, so its thread gets that much more with room to spare,
// in proportion to the plain build's.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t SANITIZER_FRAMES = 24;
#elif defined(__SANITIZE_THREAD__)
constexpr std::size_t SANITIZER_FRAMES = 4;
#else
constexpr std::size_t SANITIZER_FRAMES = 1;
#endif
constexpr std::size_t SMALLEST_STACK = 1024 * 1024 * SANITIZER_FRAMES;

// Runs `body` on a thread of `stack_bytes` of stack and waits for it.
void run_on_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
    pthread_t thread;
    const auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// A program whose deepest run grows with `k`: Deep CALLs itself as deep as CALLs nest, and each
// kind of nesting takes its largest frames at the bottom.
struct DeepProgram {
    const char* kind;
    std::function<Json(int k)> routines;
    std::function<Json(int k)> blocks = [](int) { return Json::array(); };
};

Json deep_routines(const std::string& deep_body, const std::string& extra_vars = "") {
    return Json::array({testing::routine("Main", "VAR n : INT; x : INT; i : INT;" + extra_vars + " END_VAR\nCALL Deep;", true),
                        testing::routine("Deep", "n := n + 1;\n" + deep_body)});
}

const DeepProgram DEEP_PROGRAMS[] = {
    {"statements",
     [](int k) {
         return deep_routines("IF n < 1000 THEN " + repeated("FOR i := 1 TO 1 DO ", k) + "CALL Deep;" +
                              repeated(" END_FOR;", k) + " END_IF;");
     }},
    {"expressions",
     [](int k) {
         // Right operands nest deepest (the left value waits on each frame); a chain of left
         // operands goes past the parser's limit on parentheses.
         return deep_routines("IF n < 1000 THEN CALL Deep; END_IF;\nx := (" + repeated("n + (", 200) + "n" +
                              repeated(")", 200) + ")" + repeated(" + n", k) + ";");
     }},
    {"function blocks",
     [](int) { return deep_routines("IF n < 1000 THEN CALL Deep; END_IF;\nb();", " b : F1;"); },
     [](int k) {
         Json blocks = Json::array();
         for (int i = 1; i <= k + 1; ++i) {
             const std::string name = "F" + std::to_string(i);
             blocks.push_back(testing::fb(name, "FUNCTION_BLOCK " + name + "\n" +
                                                    (i <= k ? "VAR inner : F" + std::to_string(i + 1) + "; END_VAR\ninner();\n"
                                                            : "VAR_OUTPUT q : INT; END_VAR\nq := 1;\n") +
                                                    "END_FUNCTION_BLOCK"));
         }
         return blocks;
     }},
    {"elements of arrays of function blocks",
     [](int) { return deep_routines("IF n < 1000 THEN CALL Deep; END_IF;\nb[2]();", " b : ARRAY[1..2] OF F1;"); },
     [](int k) {
         Json blocks = Json::array();
         for (int i = 1; i <= k + 1; ++i) {
             const std::string name = "F" + std::to_string(i);
             blocks.push_back(testing::fb(name, "FUNCTION_BLOCK " + name + "\n" +
                                                    (i <= k ? "VAR inner : ARRAY[1..1] OF F" + std::to_string(i + 1) +
                                                                  "; END_VAR\ninner[1]();\n"
                                                            : "VAR_OUTPUT q : INT; END_VAR\nq := 1;\n") +
                                                    "END_FUNCTION_BLOCK"));
         }
         return blocks;
     }},
};

// The deepest program of each kind the engine loads runs on the smallest stack, down to the
// last CALL; one step deeper is refused at load, and nothing of it runs.
TEST(Statements, TheDeepestRunTheEngineLoadsFitsTheSmallestStack) {
    for (const DeepProgram& program : DEEP_PROGRAMS) {
        SCOPED_TRACE(program.kind);
        const auto load = [&](LogicEngine& engine, int k) {
            return engine.load(program.routines(k), Json::array(), program.blocks(k));
        };
        int loads = 0, refused = 1;
        {
            LogicEngine probe;
            while (load(probe, refused).empty()) refused *= 2;
            while (refused - loads > 1) {
                const int mid = (loads + refused) / 2;
                (load(probe, mid).empty() ? loads : refused) = mid;
            }
        }
        LogicEngine too_deep;
        const std::vector<std::string> messages = load(too_deep, refused);
        ASSERT_EQ(messages.size(), 1u) << messages.front();
        EXPECT_EQ(messages[0].rfind("'Deep': nests too deeply for the scan's stack", 0), 0u) << messages[0];
        testing::TagStore silent;
        silent.tick(too_deep);
        EXPECT_EQ(var(too_deep, "n"), "0") << "Main runs, and its CALL of the refused routine faults";
        EXPECT_EQ(runtime_error(too_deep), "[Main] line 2: Unknown routine 'Deep'");

        run_on_stack(SMALLEST_STACK, [&] {
            LogicEngine engine;
            ASSERT_TRUE(load(engine, loads).empty());
            testing::TagStore tags;
            tags.tick(engine);
            EXPECT_EQ(var(engine, "n"), std::to_string(MAX_CALL_DEPTH));
            EXPECT_NE(runtime_error(engine).find("nests more than"), std::string::npos);
        });
    }
}

// A routine refused at load leaves the others: Main runs, and only its CALL of the refused
// routine faults; a Main that nests too deeply itself leaves the engine without a Main.
TEST(Statements, ARoutineThatNestsTooDeeplyIsRefusedAlone) {
    const std::string deep = "IF n < 1000 THEN " + repeated("IF TRUE THEN ", 100) + "CALL Deep;" +
                             repeated(" END_IF;", 100) + " END_IF;";
    LogicEngine engine;
    const auto messages = engine.load(Json::array({testing::routine("Main", "VAR n : INT; m : INT; END_VAR\nm := m + 1;\nCALL Deep;\nCALL Calm;", true),
                                                   testing::routine("Deep", "n := n + 1;\n" + deep),
                                                   testing::routine("Calm", "n := n + 10;")}),
                                      Json::array());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("more than the " + std::to_string(MAX_SCAN_NESTING)), std::string::npos) << messages[0];
    EXPECT_EQ(engine.last_errors().value("Deep", ""), messages[0]);
    testing::TagStore tags;
    tags.tick(engine);
    EXPECT_EQ(var(engine, "m"), "1");
    EXPECT_EQ(var(engine, "n"), "10");

    LogicEngine alone;
    const std::string recursive = "IF n < 1000 THEN " + repeated("IF TRUE THEN ", 100) + "CALL Main;" +
                                  repeated(" END_IF;", 100) + " END_IF;";
    const auto refused = alone.load(
        Json::array({testing::routine("Main", "VAR n : INT; END_VAR\nn := n + 1;\n" + recursive, true)}), Json::array());
    ASSERT_EQ(refused.size(), 1u) << "no second message that no routine is Main";
    EXPECT_EQ(refused[0].rfind("'Main': nests too deeply", 0), 0u) << refused[0];
    alone.tick([](const std::string&) { return Json(); }, [](const std::string&, const Json&) {});
    EXPECT_EQ(var(alone, "n"), "<absent>");
}

}  // namespace
}  // namespace velquor::logic

#include "logic/st/st_parser.h"

namespace velquor::logic {
namespace {

TEST(Statements, FaultingInputExpressionLeavesTheBlockUncalled) {
    LogicEngine engine;
    run_main(engine, "VAR t1 : TON; q : BOOL; END_VAR\nt1(IN := TRUE, PT := 1 / 0);\nq := t1.Q;");
    EXPECT_EQ(var(engine, "q"), "False");
    EXPECT_EQ(runtime_error(engine), "[Main] line 2: Division by zero");
}

// The routine runner on its own: faults of the top body carry the given name, or none, while a
// CALLed routine's faults always carry the CALLed name; the stack is empty before and after.
TEST(Statements, ExecuteRoutinePrefixesByRunningRoutine) {
    auto layout = std::make_shared<ScopeLayout>();
    const RoutineAst main = parse_routine("\n\n\nx := 1 / 0;\nCALL Sub;");
    const RoutineAst sub = parse_routine("x := 'a' + 1;");
    CallTable calls;
    calls.routines["Sub"] = std::make_shared<const CompiledBody>(compile_body(sub.body, *layout));
    const CompiledBody body = compile_body(main.body, *layout);
    Scope scope(layout);
    scope.set("x", 0);
    EXPECT_EQ(execute_routine(body, scope, calls, "Main"),
              (std::vector<std::string>{"[Main] line 4: Division by zero",
                                        "[Sub] line 1: STRING operands require CONCAT(), not arithmetic operators"}));
    EXPECT_TRUE(calls.routine_stack.empty());
    EXPECT_EQ(execute_routine(body, scope, calls),
              (std::vector<std::string>{"line 4: Division by zero",
                                        "[Sub] line 1: STRING operands require CONCAT(), not arithmetic operators"}));
    int hook_calls = 0;
    calls.before_call = [&](const std::string&) { ++hook_calls; };
    execute_routine(body, scope, calls);
    EXPECT_EQ(hook_calls, 1);
}

}  // namespace
}  // namespace velquor::logic
