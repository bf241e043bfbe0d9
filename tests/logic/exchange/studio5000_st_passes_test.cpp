// The Studio 5000 ST rewriting passes on their edge tables; every converted output also goes
// through the Logix-ST lint.
#include <gtest/gtest.h>

#include "logic/exchange/studio5000_export.h"
#include "logic/exchange/studio5000_st_support.h"
#include "logix_st_lint.h"

namespace velquor::studio5000 {
namespace {

::testing::AssertionResult lint_clean(const std::string& body) {
    const auto problems = test::logix_st_lint(body);
    if (problems.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problems.front() << " in:\n" << body;
}

bool has_warning(const std::vector<std::string>& warnings, std::string_view piece) {
    for (const auto& w : warnings)
        if (w.find(piece) != std::string::npos) return true;
    return false;
}

std::string timers(const std::string& body, const NameSet& names, std::vector<std::string>* warnings = nullptr,
                   std::vector<std::string>* done = nullptr) {
    std::vector<std::string> local;
    return _rockwellize_timers(body, names, 10, "Main", warnings ? *warnings : local, done);
}

// ---- Timers ---------------------------------------------------------------------------------------

TEST(Studio5000St, TimerCallBecomesAnAccumulatorAndItsReadsComparisons) {
    std::vector<std::string> warnings;
    const std::string out = timers("    T1(IN:=Start, PT:=T#500MS);\nDone := T1.Q;\nE := T1.ET;\r\n", {"T1"}, &warnings);
    EXPECT_EQ(out,
              "    IF (Start) THEN\n"
              "        IF (T1ACC + 10) < (500) THEN\n"
              "            T1ACC := T1ACC + 10;\n"
              "        ELSE\n"
              "            T1ACC := 500;\n"
              "        END_IF;\n"
              "    ELSE\n"
              "        T1ACC := 0;\n"
              "    END_IF;\n"
              "Done := (T1ACC >= 500);\n"
              "E := T1ACC;");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "Routine 'Main': 1 TON instance(s) (T1) replaced with manual DINT scan accumulators -- Studio 5000 rejects "
              "TON as a directly declarable tag type unless 'IEC 61131-3 compliant timer/counter instructions' is enabled "
              "project-wide, which this export can't guarantee. Requires the exported task to actually run periodically "
              "at the assumed 10ms rate for the accumulated time to be accurate -- see the MainTask's Rate in the "
              "generated L5X.");
    EXPECT_TRUE(lint_clean(out));
}

TEST(Studio5000St, TimerCallFormsByInput) {
    struct Case {
        const char* line;
        const char* want;
    };
    const Case cases[] = {
        {"T1(IN:=TRUE, PT:=T#50MS);",
         "IF (T1ACC + 10) < (50) THEN\n    T1ACC := T1ACC + 10;\nELSE\n    T1ACC := 50;\nEND_IF;"},
        {"  X := 1; T1(IN:= FALSE ,PT:=Preset); Y := 2;", "  X := 1; T1ACC := 0; Y := 2;"},
        // Blanks before the comma stay in the input; a tab after it is allowed; a bare number.
        {"T1(IN:=A AND B ,\tPT:=250);",
         "IF (A AND B ) THEN\n    IF (T1ACC + 10) < (250) THEN\n        T1ACC := T1ACC + 10;\n    ELSE\n"
         "        T1ACC := 250;\n    END_IF;\nELSE\n    T1ACC := 0;\nEND_IF;"},
        // Lower-case true and a parenthesised TRUE take the general form.
        {"T1(IN:=true, PT:=T#5MS);",
         "IF (true) THEN\n    IF (T1ACC + 10) < (5) THEN\n        T1ACC := T1ACC + 10;\n    ELSE\n        T1ACC := 5;\n"
         "    END_IF;\nELSE\n    T1ACC := 0;\nEND_IF;"},
        {"T1(IN:=(TRUE), PT:=T#5MS);",
         "IF ((TRUE)) THEN\n    IF (T1ACC + 10) < (5) THEN\n        T1ACC := T1ACC + 10;\n    ELSE\n        T1ACC := 5;\n"
         "    END_IF;\nELSE\n    T1ACC := 0;\nEND_IF;"},
        // Only the first call of a line is rewritten.
        {"T1(IN:=FALSE, PT:=T#5MS); T1(IN:=A, PT:=T#5MS);", "T1ACC := 0; T1(IN:=A, PT:=T#5MS);"},
        // Call shapes that are not recognised stay as written.
        {"T1(IN:=A, PT:=T#5S);", "T1(IN:=A, PT:=T#5S);"},
        {"T1(IN:=A, PT:=T#1S500MS);", "T1(IN:=A, PT:=T#1S500MS);"},
        {"T1(in:=A, PT:=T#5MS);", "T1(in:=A, PT:=T#5MS);"},
        {"T1 (IN:=A, PT:=T#5MS);", "T1 (IN:=A, PT:=T#5MS);"},
        {"T1( IN:=A, PT:=T#5MS);", "T1( IN:=A, PT:=T#5MS);"},
        {"T1(IN := A, PT:=T#5MS);", "T1(IN := A, PT:=T#5MS);"},
        {"T1(IN:=A, PT:=T#5MS) ;", "T1(IN:=A, PT:=T#5MS) ;"},
        // A call of an instance that is no timer.
        {"C1(IN:=A, PT:=T#5MS);", "C1(IN:=A, PT:=T#5MS);"},
    };
    for (const Case& c : cases) EXPECT_EQ(timers(c.line, {"T1"}), c.want) << c.line;
}

TEST(Studio5000St, TimerReadsFollowTheNearestPresetAbove) {
    const std::string body =
        "A := T1.Q;\n"                       // above every call: the first call's preset
        "T1(IN:=Go, PT:=T#100MS);\n"
        "B := T1.Q AND NOT T1.PT;\n"         // PT reads stay
        "T1(IN:=Go, PT:=Limit);\n"
        "C := T1.Q OR MyT1.Q OR T1.QX;\n"    // other names are no reads of T1
        "D := T9.Q; F := T9.ET;";            // never called: never done
    std::vector<std::string> warnings;
    const std::string out = timers(body, {"T9", "T1"}, &warnings);
    EXPECT_NE(out.find("A := (T1ACC >= 100);"), std::string::npos) << out;
    EXPECT_NE(out.find("B := (T1ACC >= 100) AND NOT T1.PT;"), std::string::npos) << out;
    EXPECT_NE(out.find("C := (T1ACC >= Limit) OR MyT1.Q OR T1.QX;"), std::string::npos) << out;
    EXPECT_NE(out.find("D := (T9ACC < 0); F := T9ACC;"), std::string::npos) << out;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("2 TON instance(s) (T1, T9) replaced"), std::string::npos);
    EXPECT_TRUE(lint_clean(out));
}

TEST(Studio5000St, TimerReadsOnTheCallLineAreRewrittenToo) {
    const std::string out = timers("T2(IN:=T1.Q, PT:=T#30MS); X := T2.Q; Y := T2.ET;", {"T1", "T2"});
    EXPECT_NE(out.find("IF ((T1ACC < 0)) THEN"), std::string::npos) << out;
    EXPECT_NE(out.find("END_IF; X := (T2ACC >= 30); Y := T2ACC;"), std::string::npos) << out;
    // A timer enabled by its own Q sees the preset of the previous call.
    const std::string self = timers("T1(IN:=Go, PT:=T#20MS);\nT1(IN:=NOT T1.Q, PT:=T#40MS);", {"T1"});
    EXPECT_NE(self.find("IF (NOT (T1ACC >= 20)) THEN\n    IF (T1ACC + 10) < (40) THEN"), std::string::npos) << self;
}

TEST(Studio5000St, ZeroPresetTimerReadsItsDoneTag) {
    std::vector<std::string> warnings;
    std::vector<std::string> done;
    const std::string out = timers("Q0 := T0.Q;\nT0(IN:=Go, PT:=T#0MS);\nQ1 := T0.Q;\nT5(IN:=FALSE, PT:=T#0MS);",
                                   {"T0", "T5"}, &warnings, &done);
    EXPECT_EQ(done, (std::vector<std::string>{"T0DN", "T5DN"}));
    EXPECT_NE(out.find("Q0 := T0DN;"), std::string::npos) << out;
    EXPECT_NE(out.find("Q1 := T0DN;"), std::string::npos) << out;
    EXPECT_NE(out.find("    END_IF;\n    T0DN := (T0ACC >= 0);\nELSE\n    T0ACC := 0;\n    T0DN := 0;\nEND_IF;"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("T5ACC := 0;\nT5DN := 0;"), std::string::npos) << out;
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[1].find("2 TON instance(s) with a preset of 0 (T0, T5)"), std::string::npos);
    EXPECT_TRUE(lint_clean(out));
}

TEST(Studio5000St, TimerPassWithoutTimersOrCalls) {
    std::vector<std::string> warnings;
    EXPECT_EQ(timers("A := T1.Q;\r\n", {}, &warnings), "A := T1.Q;\r\n");
    EXPECT_TRUE(warnings.empty());
    // A timer without any call is still counted; CR LF becomes LF.
    EXPECT_EQ(timers("X := 1;\r\nY := 2;\r\n", {"T1"}, &warnings), "X := 1;\nY := 2;");
    EXPECT_EQ(warnings.size(), 1u);
}

// ---- Function-block calls ---------------------------------------------------------------------------

const Json MOTOR_FB = Json::array({Json{{"name", "Motor"},
                                        {"source", "FUNCTION_BLOCK Motor\nVAR_INPUT Start : BOOL; Stop : BOOL; "
                                                   "Speed : REAL; END_VAR\nVAR_OUTPUT Running : BOOL; Fault : BOOL; "
                                                   "END_VAR\nRunning := Start AND NOT Stop;\nEND_FUNCTION_BLOCK"}},
                                   Json{{"name", "NoOut"},
                                        {"source", "FUNCTION_BLOCK NoOut\nVAR_INPUT A : INT; END_VAR\nEND_FUNCTION_BLOCK"}},
                                   Json{{"name", "NoIn"},
                                        {"source", "FUNCTION_BLOCK NoIn\nVAR_OUTPUT Y : INT; END_VAR\nY := 1;\n"
                                                   "END_FUNCTION_BLOCK"}},
                                   Json{{"name", "Broken"}, {"source", "FUNCTION_BLOCK Broken\nVAR_INPUT x : ; END_VAR"}}});

std::string fb_calls(const std::string& body, std::vector<std::string>* warnings = nullptr) {
    std::vector<std::string> local;
    const std::map<std::string, std::string, std::less<>> instances{
        {"M1", "Motor"}, {"M2", "Motor"}, {"N1", "NoOut"}, {"I1", "NoIn"}, {"B1", "Broken"}, {"G1", "Gone"}};
    return _rockwellize_fb_calls(body, instances, MOTOR_FB, "Main", warnings ? *warnings : local);
}

TEST(Studio5000St, FbCallBecomesPositionalWithItsOutputCopyFolded) {
    std::vector<std::string> warnings;
    const std::string out =
        fb_calls("  M1(Start := a AND b, Speed := LIMIT(0, x, 100));  \nOther := 1;\nRun := M1.Running;\nZ := 2;", &warnings);
    EXPECT_EQ(out, "  Motor(M1,a AND b,M1.Stop,LIMIT(0, x, 100),Run,M1.Fault);\nOther := 1;\nZ := 2;");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "Routine 'Main': 1 FB instance call(s) converted from this app's own 'Inst(Param := Value)' keyword-argument "
              "form to Rockwell's positional Add-On Instruction call syntax (e.g. "
              "'AOI_Name(Instance,Input1,...,Output1,...);') -- confirmed against Logix Designer's own Structured Text "
              "instruction syntax, which takes positional arguments in Parameter order, never a keyword form.");
    EXPECT_TRUE(lint_clean(out));
}

TEST(Studio5000St, FbCallArgumentsAndBlockShapes) {
    const std::pair<const char*, const char*> cases[] = {
        // Unknown names, other letter case, an output and a bare value are dropped; the later setting wins.
        {"M1(start := 1, Running := 2, 7, Stop := 3, Stop := 4);", "Motor(M1,M1.Start,4,M1.Speed,M1.Running,M1.Fault);"},
        {"M1 ( Start:=x ) ;", "Motor(M1,x,M1.Stop,M1.Speed,M1.Running,M1.Fault);"},
        {"N1(A := 5);", "NoOut(N1,5);"},
        {"I1();\nv := I1.Y;", "NoIn(I1,v);"},
        {"B1(x := 1);", "Broken(B1);"},
        {"G1(Start := a);", "Gone(G1);"},
        // Not a call line of its own: stays as written.
        {"IF go THEN M1(Start := a); END_IF;", "IF go THEN M1(Start := a); END_IF;"},
        {"M1(Start := 'a;b');", "M1(Start := 'a;b');"},
        {"m1(Start := a);", "m1(Start := a);"},
        {"M10(Start := a);", "M10(Start := a);"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(fb_calls(in), want) << in;
}

TEST(Studio5000St, FbOutputCopiesFoldOnlyInTheCallsOwnBlock) {
    const std::pair<const char*, const char*> cases[] = {
        // A copy under a later IF runs conditionally: not folded.
        {"M1(Start := a);\nIF b THEN\n  Run := M1.Running;\nEND_IF;",
         "Motor(M1,a,M1.Stop,M1.Speed,M1.Running,M1.Fault);\nIF b THEN\n  Run := M1.Running;\nEND_IF;"},
        // A copy after the next call of the same instance belongs to that call.
        {"M1(Start := a);\nM1(Start := b);\nRun := M1.Running;",
         "Motor(M1,a,M1.Stop,M1.Speed,M1.Running,M1.Fault);\nMotor(M1,b,M1.Stop,M1.Speed,Run,M1.Fault);"},
        // Inside the same branch, before its END_IF: folded, and the line vanishes.
        {"IF go THEN\n    M1(Start := a);\n    x := 1;\n    Run := M1.Running;\n    Flt := M1.Fault;\nEND_IF;",
         "IF go THEN\n    Motor(M1,a,M1.Stop,M1.Speed,Run,Flt);\n    x := 1;\nEND_IF;"},
        // After the branch ends: not folded.
        {"IF go THEN\n    M1(Start := a);\nELSE\n    Run := M1.Running;\nEND_IF;",
         "IF go THEN\n    Motor(M1,a,M1.Stop,M1.Speed,M1.Running,M1.Fault);\nELSE\n    Run := M1.Running;\nEND_IF;"},
        {"CASE s OF\n1:\n    M1(Start := a);\n2:\n    Run := M1.Running;\nEND_CASE;",
         "CASE s OF\n1:\n    Motor(M1,a,M1.Stop,M1.Speed,M1.Running,M1.Fault);\n2:\n    Run := M1.Running;\nEND_CASE;"},
        // A copy that shares its line with a comment or another statement stays.
        {"M1(Start := a);\nRun := M1.Running; (* c *)\nGo := M1.Running; x := 1;\nArr[2].v := M1.Running;",
         "Motor(M1,a,M1.Stop,M1.Speed,Arr[2].v,M1.Fault);\nRun := M1.Running; (* c *)\nGo := M1.Running; x := 1;"},
        // Copies of another instance stay with their own call.
        {"M1(Start := a);\nM2(Start := b);\nR2 := M2.Running;\nR1 := M1.Running;",
         "Motor(M1,a,M1.Stop,M1.Speed,R1,M1.Fault);\nMotor(M2,b,M2.Stop,M2.Speed,R2,M2.Fault);"},
    };
    for (const auto& [in, want] : cases) {
        const std::string out = fb_calls(in);
        EXPECT_EQ(out, want) << in;
        EXPECT_TRUE(lint_clean(out));
    }
    std::vector<std::string> warnings;
    fb_calls("x := 1;", &warnings);
    EXPECT_TRUE(warnings.empty());
}

TEST(Studio5000St, LongHostileLinesFinishAndAreKept) {
    // Long runs of blanks, commas and unfinished call or IF shapes: every pass finishes and
    // leaves such text as it is.
    std::string line;
    for (int i = 0; i < 20000; ++i) line += "T1(IN:= , PT:=  (X =  ";
    const std::string body = line + "\n" + std::string(200000, ' ') + "AND (TRUE\nM1(" + std::string(100000, ')') + "; ;";
    std::vector<std::string> warnings;
    const NameSet bools{"X"};
    std::string out = _rockwellize_timers(body, {"T1"}, 10, "Main", warnings);
    out = _rockwellize_fb_calls(out, {{"M1", "Motor"}}, MOTOR_FB, "Main", warnings);
    out = _simplify_literal_bool_ifs(out, "Main", warnings);
    out = _simplify_bool_identities(out, "Main", warnings);
    out = _simplify_bool_literal_comparisons(out, bools, "Main", warnings);
    out = _rockwellize_string_funcs(out, "Main", warnings);
    EXPECT_TRUE(out == body) << out.size() << " vs " << body.size();
    // The timer summary and nothing else: the FB call line has no call shape.
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(Studio5000St, AMatchPastTheLimitsLeavesTheBodyWithOneWarning) {
    std::vector<std::string> warnings{"earlier"};
    const std::string out = st_detail::guarded_pass("A := 1;", "Main", warnings, [&]() -> std::string {
        warnings.push_back("half done");
        throw RegexLimitError("match limit exceeded");
    });
    EXPECT_EQ(out, "A := 1;");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "earlier");
    EXPECT_EQ(warnings[1],
              "Routine 'Main': part of the body was too complex for the Studio 5000 rewriting to scan and was left as "
              "written -- check it by hand before importing.");
}

// ---- Boolean literals --------------------------------------------------------------------------------

std::string literal_ifs(const std::string& body, std::vector<std::string>* warnings = nullptr) {
    std::vector<std::string> local;
    return _simplify_literal_bool_ifs(body, "Main", warnings ? *warnings : local);
}

TEST(Studio5000St, LiteralIfBlocksBecomeTheirBranch) {
    struct Case {
        const char* in;
        const char* out;
        std::size_t simplified;
    };
    const Case cases[] = {
        {"IF (TRUE) THEN\n    X := 1;\nELSE\n    X := 2;\nEND_IF;", "X := 1;", 1},
        {"IF (FALSE) THEN\n    X := 1;\nELSE\n    X := 2;\nEND_IF;", "X := 2;", 1},
        {"IF (FALSE) THEN\n    X := 1;\nEND_IF;\nY := 1;", "Y := 1;", 1},
        {"IF (TRUE) THEN\n    IF (A > B) THEN\n        X := 1;\n    ELSE\n        X := 2;\n    END_IF;\nEND_IF;",
         "IF (A > B) THEN\n    X := 1;\nELSE\n    X := 2;\nEND_IF;", 1},
        // A nested IF without brackets opens a level as well: the block ends at its own END_IF.
        {"IF (TRUE) THEN\n    IF A THEN\n        X := 1;\n    END_IF;\n    Y := 2;\nEND_IF;",
         "IF A THEN\n    X := 1;\nEND_IF;\nY := 2;", 1},
        {"IF (TRUE) THEN\n    IF A THEN X := 1; END_IF;\n    Y := 2;\nEND_IF;", "IF A THEN X := 1; END_IF;\nY := 2;", 1},
        {"IF (TRUE) THEN\n    X := 1;\n    END_IF\n    Y := 2;\nEND_IF;", "X := 1;\nEND_IF\nY := 2;", 1},
        {"  IF (TRUE) THEN\n      X := 1;\n   Y := 2;\n  END_IF;", "X := 1;\n   Y := 2;", 1},
        {"\tIF (TRUE) THEN\n\t\tX := 1;\n\tEND_IF;", "\t\tX := 1;", 1},
        {"IF (TRUE) THEN X := 1; END_IF;\nIF TRUE THEN\nif (true) then", "IF (TRUE) THEN X := 1; END_IF;\nIF TRUE THEN\nif (true) then", 0},
        {"IF (TRUE) THEN\n    X := 1;\nIF (FALSE) THEN\n    Y := 1;\nEND_IF;", "IF (TRUE) THEN\n    X := 1;", 1},
        {"A := 1;\r\nB := 2;\r\n", "A := 1;\nB := 2;", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_EQ(literal_ifs(c.in, &warnings), c.out) << c.in;
        EXPECT_EQ(warnings.size(), c.simplified ? 1u : 0u) << c.in;
        if (c.simplified) {
            EXPECT_EQ(warnings[0], "Routine 'Main': " + std::to_string(c.simplified) +
                                       " 'IF (TRUE)'/'IF (FALSE)' block(s) simplified to their unconditional branch -- "
                                       "Studio 5000 rejects a bare TRUE/FALSE literal as an IF condition.");
        }
    }
}

TEST(Studio5000St, LiteralIfWithAnElsifIsLeftWhole) {
    for (const std::string in : {"IF (TRUE) THEN\n    A := 1;\nELSIF b THEN\n    A := 2;\nEND_IF;",
                                 "IF (FALSE) THEN\n    A := 1;\nELSIF c THEN\n    A := 2;\nELSE\n    A := 3;\nEND_IF;"}) {
        std::vector<std::string> warnings;
        EXPECT_EQ(literal_ifs(in, &warnings), in);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("with an ELSIF branch was left as-is"), std::string::npos);
    }
    // An ELSIF of a nested block is no reason to keep the outer one.
    std::vector<std::string> warnings;
    EXPECT_EQ(literal_ifs("IF (TRUE) THEN\n    IF a THEN\n        X := 1;\n    ELSIF b THEN\n        X := 2;\n    END_IF;\nEND_IF;",
                          &warnings),
              "IF a THEN\n    X := 1;\nELSIF b THEN\n    X := 2;\nEND_IF;");
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(Studio5000St, NeutralFragmentsGoWhereTheyChangeNothing) {
    struct Case {
        const char* in;
        const char* out;
        std::size_t removed;
        bool dominant;
        std::size_t kept;
    };
    const Case cases[] = {
        {"IF Auto_TimerACC >= (500) AND (TRUE) THEN", "IF Auto_TimerACC >= (500) THEN", 1, false, 0},
        {"X := (TRUE) AND Ready;\nY := Ready OR (FALSE);", "X := Ready;\nY := Ready;", 2, false, 0},
        {"X := Ready\n    AND (TRUE);", "X := Ready;", 1, false, 0},
        {"AND (TRUE) x", "AND (TRUE) x", 0, false, 0},
        {"X := Ready AND (FALSE); Y := Ready AND (FALSE);", "X := Ready AND (FALSE); Y := Ready AND (FALSE);", 0, true, 0},
        {"X := Ready XOR (TRUE);", "X := Ready XOR (TRUE);", 0, true, 0},
        {"IF A AND (TRUE) OR B THEN", "IF A OR B THEN", 1, false, 0},
        {"X := (TRUE) AND B OR C;", "X := B OR C;", 1, false, 0},
        {"X := A OR (FALSE) OR B;", "X := A OR B;", 1, false, 0},
        // A neighbour that binds tighter: deleting would change the meaning.
        {"X := A OR (FALSE) AND B;", "X := A OR (FALSE) AND B;", 0, false, 1},
        {"X := A AND (TRUE) = B;", "X := A AND (TRUE) = B;", 0, false, 1},
        {"X := NOT (TRUE) AND B;", "X := NOT (TRUE) AND B;", 0, false, 1},
        {"X := C AND (FALSE) OR B;", "X := C AND (FALSE) OR B;", 0, true, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_EQ(_simplify_bool_identities(c.in, "Main", warnings), c.out) << c.in;
        EXPECT_EQ(warnings.size(), (c.removed > 0) + c.dominant + (c.kept > 0)) << c.in;
        EXPECT_EQ(has_warning(warnings, std::to_string(c.removed) + " 'AND (TRUE)'/'OR (FALSE)' identity"), c.removed > 0)
            << c.in;
        EXPECT_EQ(has_warning(warnings, "was left as-is -- collapsing"), c.dominant) << c.in;
        EXPECT_EQ(has_warning(warnings, "because a neighbouring operator binds tighter"), c.kept > 0) << c.in;
        if (c.dominant) {
            EXPECT_NE(warnings[0].find("an 'AND (FALSE)' or 'OR (TRUE)'"), std::string::npos);
        }
    }
}

TEST(Studio5000St, BoolComparisonsWithZeroAndOne) {
    const std::tuple<const char*, NameSet, const char*, std::size_t> cases[] = {
        {"IF (Start_PB = 1) AND (Stop_PB = 0) THEN", {"Start_PB", "Stop_PB"}, "IF Start_PB AND NOT Stop_PB THEN", 2},
        {"IF (Start_PB = 1) AND (Stop_PB = 0) THEN", {"Start_PB"}, "IF Start_PB AND (Stop_PB = 0) THEN", 1},
        {"X := (Run_Ok <> 0) OR ( Run_Ok<>1 );", {"Run_Ok"}, "X := Run_Ok OR NOT Run_Ok;", 2},
        {"X := (Step = 1);", {"Run_Ok"}, "X := (Step = 1);", 0},
        {"X := (Grp.Bit[2] = 1) OR (Grp.Bit[3] = 1);", {"Grp.Bit[2]"}, "X := Grp.Bit[2] OR (Grp.Bit[3] = 1);", 1},
        {"IF Start_PB = 1 THEN X := (Start_PB >= 1) OR (Start_PB = 10); END_IF;", {"Start_PB"},
         "IF Start_PB = 1 THEN X := (Start_PB >= 1) OR (Start_PB = 10); END_IF;", 0},
    };
    for (const auto& [in, names, want, count] : cases) {
        std::vector<std::string> warnings;
        EXPECT_EQ(_simplify_bool_literal_comparisons(in, names, "Main", warnings), want) << in;
        EXPECT_EQ(warnings.size(), count ? 1u : 0u);
        if (count) {
            EXPECT_EQ(warnings[0], "Routine 'Main': " + std::to_string(count) +
                                       " BOOL-tag comparison(s) against a numeric literal (e.g. 'Tag = 1') were "
                                       "simplified to a bare BOOL reference (or 'NOT Tag') -- Studio 5000 rejects "
                                       "comparing a BOOL tag directly against a DINT/INT literal.");
        }
    }
}

// ---- String functions ---------------------------------------------------------------------------------

TEST(Studio5000St, StringFunctionsBecomeRockwellStatements) {
    struct Case {
        const char* in;
        const char* out;
        std::vector<std::string> warnings;  // a piece of each warning, in order
    };
    const Case cases[] = {
        {"X := CONCAT(A, B);", "CONCAT(A,B,X);", {}},
        {"  Rec.Txt[2] := CONCAT(A,B);  ", "  CONCAT(A,B,Rec.Txt[2]);  ", {}},
        {"S := DELETE(S, 3, 2);", "DELETE(S,2,3,S);", {}},
        {"X := REAL_TO_STRING(V);", "RTOS(V,X);", {"'REAL_TO_STRING(V)' was converted to Rockwell's RTOS"}},
        {"X := REAL_TO_STRING(V, 2);", "X := REAL_TO_STRING(V, 2);", {"unexpected argument count for REAL_TO_STRING"}},
        {"X := CONCAT(A, B, C);", "X := CONCAT(A, B, C);", {"'X := CONCAT(A, B, C);' has an unexpected argument count for CONCAT"}},
        {"X := CONCAT();", "X := CONCAT();", {"unexpected argument count for CONCAT"}},
        {"X := CONCAT(A, LEFT(B, 2));", "X := CONCAT(A, LEFT(B, 2));", {"wasn't in a simple"}},
        {"    A := CONCAT(B,C);D := REAL_TO_STRING(E);", "    CONCAT(B,C,A);\n    RTOS(E,D);", {"RTOS"}},
        {"IF Go THEN X := CONCAT(A,B); END_IF;", "IF Go THEN X := CONCAT(A,B);\nEND_IF;", {"'IF Go THEN X := CONCAT(A,B);' wasn't"}},
        {"X := CONCAT(A,B)", "CONCAT(A,B,X);", {}},
        {"X := CONCAT(A,B); (* join *)", "CONCAT(A,B,X);\n(* join *);", {}},
        {"X := CONCAT(A,';'); y := 1;", "X := CONCAT(A,';\n');\ny := 1;", {"wasn't"}},
        {"x := concat(a, b);\r\nY := 1;  ", "x := concat(a, b);\nY := 1;  ", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_EQ(_rockwellize_string_funcs(c.in, "Main", warnings), c.out) << c.in;
        ASSERT_EQ(warnings.size(), c.warnings.size()) << c.in;
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_NE(warnings[i].find(c.warnings[i]), std::string::npos) << warnings[i];
            EXPECT_EQ(warnings[i].rfind("Routine 'Main': ", 0), 0u);
        }
        if (c.warnings.empty()) {
            EXPECT_TRUE(lint_clean(_rockwellize_string_funcs(c.in, "Main", warnings)));
        }
    }
    std::vector<std::string> warnings;
    _rockwellize_one_string_statement("X := REAL_TO_STRING(V);", "R1", warnings);
    EXPECT_EQ(warnings.at(0),
              "Routine 'R1': 'REAL_TO_STRING(V)' was converted to Rockwell's RTOS instruction -- RTOS takes no format "
              "argument at all (Source, Dest only; confirmed against Rockwell's own instruction reference) and always "
              "uses its own fixed internal formatting, which won't exactly match Velquor Studio's own str(float) formatting, so "
              "any code that slices specific character positions out of the result (this routine's DELETE calls do) may "
              "need the position numbers adjusted by hand after checking the actual output in Studio 5000.");
}

}  // namespace
}  // namespace velquor::studio5000
