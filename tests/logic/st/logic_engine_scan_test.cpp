// The engine's scan: input refresh, change-only write-back, forced writes and alias
// synchronisation of STARTUP and SHUTDOWN, and failures of the caller's tag callables.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "core/text_budget.h"
#include "logic/logic_test_support.h"

namespace velquor::logic {
namespace {

using testing::routine;
using testing::TagStore;
using testing::var;

std::vector<std::string> written_tags(const TagStore& tags) {
    std::vector<std::string> out;
    for (const auto& [tag, value] : tags.writes) out.push_back(tag + "=" + value.dump());
    return out;
}

TEST(EngineScan, NotLoadedOrWithoutMainCallsNothing) {
    LogicEngine engine;
    TagStore tags;
    tags.tick(engine);
    EXPECT_TRUE(engine.run_startup(tags.reader(), tags.writer()).empty());
    engine.load(Json::array({routine("S", "VAR_INPUT a : INT; END_VAR", false, Json{{"a", "A"}}, "startup")}), Json::array());
    tags.tick(engine);
    EXPECT_TRUE(tags.reads.empty());
    EXPECT_EQ(engine.last_scan_ms(), 0.0);
    EXPECT_TRUE(engine.last_errors().empty());
    engine.stop();
    tags.tick(engine);
    EXPECT_TRUE(tags.reads.empty());
}

TEST(EngineScan, InputsRefreshedAndOnlyChangedOutputsWritten) {
    LogicEngine engine;
    ASSERT_TRUE(engine.load(Json::array({routine("Main",
                                                 "VAR_INPUT In1 : INT; END_VAR VAR_OUTPUT Out1 : INT; Copy : INT; END_VAR\n"
                                                 "Out1 := 7; Copy := In1;",
                                                 true, Json{{"In1", "I"}, {"Out1", "O"}, {"Copy", "C"}})}),
                            Json::array())
                    .empty());
    TagStore tags;
    tags.values["I"] = 3;
    tags.tick(engine);
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"O=7", "C=3"}));  // first pass writes every output
    tags.writes.clear();
    tags.tick(engine);
    EXPECT_TRUE(tags.writes.empty());
    tags.values["I"] = 4;
    tags.tick(engine);
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"C=4"}));
    tags.writes.clear();
    tags.values.erase("I");  // no value: the variable keeps its last one
    tags.tick(engine);
    EXPECT_TRUE(tags.writes.empty());
    EXPECT_EQ(var(engine, "In1"), "4");
    EXPECT_EQ(tags.reads, (std::vector<std::string>{"I", "I", "I", "I"}));  // input-only bindings are never written
    EXPECT_GE(engine.last_scan_ms(), 0.0);
}

// The scan's duration is read from the processor's counter once its rate is known (after the
// first 50 ms of readings): before and after, it is the time the scan took.
TEST(EngineScan, ScanDurationIsTheTimeTheScanTook) {
    LogicEngine engine;
    ASSERT_TRUE(engine.load(Json::array({routine("Main", "VAR_INPUT In1 : INT; END_VAR VAR n : INT; END_VAR n := In1;", true,
                                                 Json{{"In1", "I"}})}),
                            Json::array())
                    .empty());
    const TagWriter write = [](const std::string&, const Json&) {};
    for (const int sleep_ms : {15, 15, 15, 15, 2, 30}) {
        const TagReader slow_read = [&](const std::string&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
            return Json(1);
        };
        const auto before = std::chrono::steady_clock::now();
        engine.tick(slow_read, write);
        const double outside_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
        EXPECT_GE(engine.last_scan_ms(), sleep_ms * 0.99) << "a scan that slept " << sleep_ms << " ms";
        EXPECT_LE(engine.last_scan_ms(), outside_ms + 0.01) << "a scan that slept " << sleep_ms << " ms";
    }
}

TEST(EngineScan, InvalidateWritesAnUnchangedOutputAgain) {
    LogicEngine engine;
    engine.load(Json::array({routine("Main", "VAR_OUTPUT Out1 : INT; END_VAR Out1 := 7;", true, Json{{"Out1", "O"}})}),
                Json::array());
    TagStore tags;
    tags.tick(engine);
    tags.writes.clear();
    engine.invalidate_output_tag("Nope");
    tags.tick(engine);
    EXPECT_TRUE(tags.writes.empty());
    engine.invalidate_output_tag("O");
    tags.tick(engine);
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"O=7"}));
}

TEST(EngineScan, InOutComparedWithTheValueJustRead) {
    LogicEngine engine;
    engine.load(Json::array({routine("Main", "VAR_IN_OUT R : REAL; END_VAR VAR_INPUT Set : REAL; END_VAR\nR := Set;", true,
                                     Json{{"R", "TR"}, {"Set", "TS"}})}),
                Json::array());
    struct Case {
        Json set;
        Json tag_reads;
        bool written;
    };
    const Case cases[] = {
        {100.0, 100.00005, false}, {100.0, 100.001, true}, {0.0, 1e-13, false}, {0.0, 1e-11, true},
        {5, 5.0, false},           {1.0, true, false},     {7.5, 7.5, false},
    };
    for (const Case& c : cases) {
        TagStore tags;
        tags.values["TS"] = c.set;
        tags.values["TR"] = c.tag_reads;
        tags.tick(engine);
        EXPECT_EQ(!tags.writes.empty(), c.written) << c.set.dump() << " vs " << c.tag_reads.dump();
    }
    // An outside change of the in-out tag is not overwritten while the routine leaves it alone.
    LogicEngine keep;
    keep.load(Json::array({routine("Main", "VAR_IN_OUT R : INT; END_VAR", true, Json{{"R", "TR"}})}), Json::array());
    TagStore tags;
    tags.values["TR"] = 1;
    tags.tick(keep);
    tags.values["TR"] = 2;
    tags.tick(keep);
    EXPECT_TRUE(tags.writes.empty());
}

// An in-out is written back only once a routine stored into it. Each case runs STARTUP (when it
// has one) and three scans with no value on the bound tags yet, as at Run entry before a device
// answers: a routine that only reads an in-out never writes its tag, whatever way it reads it;
// every way a routine writes one is written, its initial value included.
TEST(EngineScan, InOutsAreWrittenOnlyWhereARoutineWritesThem) {
    const Json udts = Json::array({testing::udt("Pt", "TYPE Pt : STRUCT X : INT; Y : INT; END_STRUCT END_TYPE")});
    const Json fbs = Json::array({testing::fb(
        "Fill", "FUNCTION_BLOCK Fill VAR_INPUT S : Pt; END_VAR S.X := 9; END_FUNCTION_BLOCK")});
    const std::string decls =
        "VAR_IN_OUT L : INT; P : Pt; A : ARRAY[1..2] OF INT; END_VAR VAR x : INT; i : INT := 1; go : BOOL; "
        "n : INT; tmp : INT; Q : Pt; f : Fill; t : TON; END_VAR\n";
    const Json bound{{"L", "TL"}, {"P.X", "TPX"}, {"P.Y", "TPY"}, {"A[1]", "TA1"}, {"A[2]", "TA2"}};
    struct Case {
        const char* name;
        std::string main;
        std::string startup;  // empty: no STARTUP routine
        bool startup_binds;   // STARTUP binds the same paths
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"read in expressions, conditions, loops and block inputs",
         "x := L + P.X + A[i]; IF L > 0 THEN x := 1; END_IF; CASE P.Y OF 1: x := 2; END_CASE;\n"
         "FOR x := A[1] TO L DO go := TRUE; END_FOR; WHILE A[2] > 100 DO EXIT; END_WHILE;\n"
         "t(IN := L > 0, PT := T#1s); Q := P; Q.X := 3; x := LEN(A);",
         "", false, {}},
        {"read by STARTUP that binds it too", "x := L;", "x := L + P.Y;", true, {}},
        {"assigned its initial value", "L := 0;", "", false, {"TL=0"}},
        {"incremented every scan", "L := L + 1;", "", false, {"TL=1", "TL=2", "TL=3"}},
        {"assigned in a branch not taken", "IF go THEN L := 5; P.X := 5; END_IF;", "", false, {}},
        {"assigned its initial value in the third scan", "n := n + 1; IF n = 3 THEN L := 0; END_IF;", "", false, {"TL=0"}},
        {"assigned in a CASE branch taken", "CASE i OF 1: A[1] := 6; 2: A[2] := 6; END_CASE;", "", false, {"TA1=6"}},
        {"FOR counter", "FOR L := 1 TO 3 DO x := x + 1; END_FOR;", "", false, {"TL=3"}},
        {"one member", "P.X := 0;", "", false, {"TPX=0"}},
        {"one member, another in a branch not taken", "P.Y := 2; IF go THEN P.X := 5; END_IF;", "", false, {"TPY=2"}},
        {"the whole structure", "Q.Y := 2; P := Q;", "", false, {"TPX=0", "TPY=2"}},
        {"a constant element", "A[2] := 0;", "", false, {"TA2=0"}},
        {"an element by a computed index: the element it changed", "A[i] := 4;", "", false, {"TA1=4"}},
        {"a structure handed to a block: the member the block changed", "f(S := P);", "", false, {"TPX=9"}},
        {"a structure shared through an assignment, written through the alias", "tmp := P; tmp.Y := 4;", "", false,
         {"TPY=4"}},
        {"written by STARTUP, bound only by Main", "x := L;", "L := 7;", false, {"TL=7"}},
        {"written by STARTUP that binds it", "x := L;", "L := 7;", true, {"TL=7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json routines = Json::array({routine("Main", decls + c.main, true, bound)});
        if (!c.startup.empty())
            routines.push_back(routine("Boot", c.startup, false, c.startup_binds ? bound : Json::object(), "startup"));
        LogicEngine engine;
        const auto messages = engine.load(routines, udts, fbs);
        ASSERT_TRUE(messages.empty()) << messages.front();
        TagStore tags;
        EXPECT_TRUE(engine.run_startup(tags.reader(), tags.writer()).empty());
        for (int scan = 0; scan < 3; ++scan) tags.tick(engine);
        EXPECT_EQ(testing::runtime_error(engine), "");
        EXPECT_EQ(written_tags(tags), c.written);
    }
}

// A routine that may write an in-out but did not in this pass leaves its tag alone, STARTUP's
// forced writes included; once it writes, the change is written.
TEST(EngineScan, AnInOutTheRoutineLeftAloneIsNotWrittenNorForced) {
    LogicEngine engine;
    engine.load(Json::array({routine("Main", "VAR_IN_OUT R : INT; END_VAR VAR_INPUT Go : BOOL; END_VAR\nIF Go THEN R := 5; END_IF;",
                                     true, Json{{"R", "TR"}, {"Go", "TG"}}),
                             routine("Boot", "IF Go THEN R := 1; END_IF;", false, Json{{"R", "TR"}, {"Go", "TG"}}, "startup")}),
                Json::array());
    TagStore tags;
    tags.values["TG"] = false;
    EXPECT_TRUE(engine.run_startup(tags.reader(), tags.writer()).empty());
    for (int i = 0; i < 3; ++i) tags.tick(engine);
    EXPECT_TRUE(tags.writes.empty());
    // The device's value arrives and the routine still leaves it alone.
    tags.values["TR"] = 50;
    tags.tick(engine);
    engine.run_startup(tags.reader(), tags.writer());
    EXPECT_TRUE(tags.writes.empty());
    tags.values["TG"] = true;
    tags.tick(engine);
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"TR=5"}));
    // STARTUP that writes it is forced even with the value the tag holds.
    tags.writes.clear();
    tags.values["TR"] = 1;
    engine.run_startup(tags.reader(), tags.writer());
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"TR=1"}));
}

// STARTUP's alias synchronisation takes no initial value of an input or in-out for a change:
// with no value on the tag, the read-only in-out and the input keep their own values and
// nothing is written; a written output still counts, as before.
TEST(EngineScan, AliasSynchronisationIgnoresInitialValuesOfReadPaths) {
    LogicEngine engine;
    engine.load(Json::array({routine("Boot", "VAR_IN_OUT L : INT := 5; END_VAR VAR x : INT; END_VAR\nx := L;\nCALL Probe;", false,
                                     Json{{"L", "T"}}, "startup"),
                             routine("Probe", "VAR_INPUT A : INT := 9; END_VAR VAR seen : INT; END_VAR\nseen := A;", false,
                                     Json{{"A", "T"}}),
                             routine("Main", "", true)}),
                Json::array());
    TagStore tags;
    engine.run_startup(tags.reader(), tags.writer());
    EXPECT_EQ(var(engine, "L"), "5");
    EXPECT_EQ(var(engine, "seen"), "9");
    EXPECT_TRUE(tags.writes.empty());
}

TEST(EngineScan, OutputEqualityRules) {
    const StValue one(1), real_one(1.0), yes(true), text_one("1");
    EXPECT_TRUE(same_output_value(&one, yes));
    EXPECT_TRUE(same_output_value(&real_one, yes));
    EXPECT_FALSE(same_output_value(&one, text_one));
    EXPECT_FALSE(same_output_value(nullptr, one));
    const StValue nan(std::numeric_limits<double>::quiet_NaN()), inf(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(same_output_value(&nan, nan));
    EXPECT_TRUE(same_output_value(&inf, inf));

    LogicEngine engine;  // an output holding NaN is written on every scan
    engine.load(Json::array({routine("Main", "VAR_OUTPUT X : REAL; END_VAR VAR n : INT; END_VAR n := n + 1;", true,
                                     Json{{"X", "TX"}})}),
                Json::array());
    engine.scope()->set("X", nan);
    TagStore tags;
    tags.tick(engine);
    tags.tick(engine);
    tags.tick(engine);
    EXPECT_EQ(tags.writes.size(), 3u);
}

TEST(EngineScan, TwoOutputsOnOneTagWrittenInBindingOrder) {
    LogicEngine engine;
    engine.load(Json::array({routine("Main", "VAR_OUTPUT A : INT; B : INT; END_VAR VAR n : INT; END_VAR n := n + 1; A := n; B := n * 10;",
                                     true, Json{{"A", "T"}, {"B", "T"}})}),
                Json::array());
    TagStore tags;
    tags.tick(engine);
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"T=1", "T=10"}));
    EXPECT_EQ(engine.bound_tags(), std::vector<std::string>{"T"});
}

TEST(EngineScan, CyclicWritesBackOutputsOfUncalledRoutinesButNotSystemOnes) {
    LogicEngine engine;
    engine.load(Json::array({routine("Main", "VAR_OUTPUT M : INT; END_VAR M := 1;", true, Json{{"M", "TM"}}),
                             routine("Side", "VAR_OUTPUT S : INT := 5; END_VAR", false, Json{{"S", "TS"}}),
                             routine("Start", "VAR_OUTPUT P : INT := 9; END_VAR", false, Json{{"P", "TP"}}, "startup")}),
                Json::array());
    TagStore tags;
    tags.tick(engine);
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"TM=1", "TS=5"}));
}

TEST(EngineScan, StartupForcesItsOwnOutputsAndWritesCalledOnesWhenChanged) {
    LogicEngine engine;
    engine.load(Json::array({routine("Start", "VAR_OUTPUT P : INT := 9; END_VAR\nCALL R;", false, Json{{"P", "TP"}}, "startup"),
                             routine("R", "VAR_OUTPUT Q : INT := 3; END_VAR", false, Json{{"Q", "TQ"}}),
                             routine("Main", "", true)}),
                Json::array());
    TagStore tags;
    EXPECT_TRUE(engine.run_startup(tags.reader(), tags.writer()).empty());
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"TP=9", "TQ=3"}));
    tags.writes.clear();
    engine.run_startup(tags.reader(), tags.writer());
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"TP=9"}));  // forced; Q unchanged
}

TEST(EngineScan, StartupSynchronisesAliasesBeforeCallsAndAfterTheBody) {
    LogicEngine engine;
    engine.load(Json::array({routine("Start", "VAR_OUTPUT B : INT; END_VAR VAR seen : INT; END_VAR\nB := 5;\nCALL Probe;", false,
                                     Json{{"B", "T"}}, "startup"),
                             routine("Probe", "VAR_INPUT A : INT; END_VAR\nseen := A;", false, Json{{"A", "T"}}),
                             routine("Main", "", true)}),
                Json::array());
    TagStore tags;
    tags.values["T"] = 1;
    engine.run_startup(tags.reader(), tags.writer());
    EXPECT_EQ(var(engine, "seen"), "5");
    EXPECT_EQ(var(engine, "A"), "5");
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"T=5"}));
    // The cyclic scan never synchronises.
    engine.scope()->set("B", 8);
    tags.values["T"] = 2;
    tags.tick(engine);
    EXPECT_EQ(var(engine, "A"), "2");
}

// Routines that name one tag by different variables see each other's writes in the same scan,
// as the routines of one PLC program share its tags: a request ended by one routine never
// reaches an interlocked output one scan late. The chain Station -> Requests -> Output, with the
// interlock read fresh each scan, is the shape that let a valve pulse after a stop.
TEST(EngineScan, RoutinesSeeAnEarlierRoutinesWriteOfATagInTheSameScan) {
    LogicEngine engine;
    ASSERT_TRUE(engine.load(Json::array({routine("Main", "CALL Station;\nCALL Requests;\nCALL Lamp;\nCALL Output;", true),
                                         routine("Lamp", "VAR_OUTPUT Lamp_On : BOOL; END_VAR", false,
                                                 Json{{"Lamp_On", "STEP.Hold"}}),
                                         routine("Station", "VAR_INPUT Stop : BOOL; END_VAR VAR_IN_OUT Hold : BOOL; END_VAR\n"
                                                            "Hold := NOT Stop;",
                                                 false, Json{{"Stop", "STOP"}, {"Hold", "STEP.Hold"}}),
                                         routine("Requests", "VAR_INPUT Step_Hold : BOOL; END_VAR VAR_IN_OUT Req : BOOL; END_VAR\n"
                                                             "Req := Step_Hold;",
                                                 false, Json{{"Step_Hold", "STEP.Hold"}, {"Req", "REQ"}}),
                                         routine("Output", "VAR_INPUT Guard : BOOL; Request : BOOL; END_VAR "
                                                           "VAR_IN_OUT Valve : BOOL; END_VAR\nValve := Guard AND Request;",
                                                 false, Json{{"Guard", "GUARD"}, {"Request", "REQ"}, {"Valve", "VALVE"}})}),
                            Json::array())
                    .empty());
    TagStore tags;
    tags.values["STOP"] = false;
    tags.values["GUARD"] = true;
    tags.values["STEP.Hold"] = false;
    tags.values["REQ"] = false;
    tags.values["VALVE"] = false;
    tags.tick(engine);
    EXPECT_EQ(tags.values["VALVE"], Json(true)) << "the request reaches the output in the scan that makes it";
    // The stop opens the guard; the guard closes again in the very next scan.
    tags.values["STOP"] = true;
    tags.values["GUARD"] = false;
    tags.tick(engine);
    EXPECT_EQ(tags.values["VALVE"], Json(false));
    tags.values["GUARD"] = true;
    tags.writes.clear();
    tags.tick(engine);
    EXPECT_EQ(tags.values["VALVE"], Json(false)) << "the ended request pulsed the valve";
    EXPECT_TRUE(tags.writes.empty()) << ::testing::PrintToString(written_tags(tags));
    // The lamp's output took the step's value over: the tag gets one write of it, not two.
    tags.values["STOP"] = false;
    tags.writes.clear();
    tags.tick(engine);
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"STEP.Hold=true", "REQ=true", "VALVE=true"}));
    EXPECT_EQ(var(engine, "Lamp_On"), "True");
}

// A store into an input-only variable never reaches the tag, so it reaches none of its aliases:
// two inputs of a tag that has no value yet keep what the routine stored into each, which is how
// generated alarm routines tell whether a device input has been read.
TEST(EngineScan, StoresIntoInputsOfOneTagStayTheirOwn) {
    LogicEngine engine;
    ASSERT_TRUE(engine.load(Json::array({routine("Main", "CALL Probe;\nCALL Other;", true),
                                         routine("Probe", "VAR_INPUT A : BOOL; B : BOOL; END_VAR VAR_OUTPUT Read : BOOL; END_VAR\n"
                                                          "Read := A = B;\nA := FALSE;\nB := TRUE;",
                                                 false, Json{{"A", "DI"}, {"B", "DI"}, {"Read", "READ"}}),
                                         routine("Other", "VAR_INPUT C : BOOL; END_VAR", false, Json{{"C", "DI"}})}),
                            Json::array())
                    .empty());
    TagStore tags;
    for (int scan = 0; scan < 3; ++scan) tags.tick(engine);
    EXPECT_EQ(tags.values["READ"], Json(false)) << "the input has no value yet";
    tags.values["DI"] = true;
    tags.tick(engine);
    EXPECT_EQ(tags.values["READ"], Json(true));
}

// Two routines count on one tag through variables of their own; the later-called one is listed
// first, so binding order alone would write the first routine's count last.
TEST(EngineScan, TwoRoutinesCountingOnOneTagKeepEveryIncrement) {
    LogicEngine engine;
    ASSERT_TRUE(engine.load(Json::array({routine("Drain", "VAR_IN_OUT D : DINT; END_VAR\nD := D + 1;", false, Json{{"D", "N"}}),
                                         routine("Fill", "VAR_IN_OUT F : DINT; END_VAR\nF := F + 1;", false, Json{{"F", "N"}}),
                                         routine("Main", "CALL Fill;\nCALL Drain;", true)}),
                            Json::array())
                    .empty());
    TagStore tags;
    tags.values["N"] = 0;
    for (int scan = 0; scan < 5; ++scan) tags.tick(engine);
    EXPECT_EQ(tags.values["N"], Json(10));
    tags.writes.clear();
    tags.tick(engine);
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"N=12"})) << "one write of the agreed count";
}

TEST(EngineScan, AliasGroupTakesTheLastChangedValue) {
    LogicEngine engine;
    engine.load(Json::array({routine("Stop", "VAR_OUTPUT X : INT; Y : INT; END_VAR\nX := 1;\nY := 2;", false,
                                     Json{{"X", "T"}, {"Y", "T"}}, "shutdown")}),
                Json::array());
    TagStore tags;
    engine.run_shutdown(tags.reader(), tags.writer());
    EXPECT_EQ(var(engine, "X"), "2");
    EXPECT_EQ(var(engine, "Y"), "2");
}

TEST(EngineScan, OneShotFaultsKeptUnderTheirKeyUntilACleanRun) {
    LogicEngine engine;
    engine.load(Json::array({routine("Start", "VAR_INPUT d : INT; END_VAR VAR x : REAL; END_VAR\nx := 1 / d;", false,
                                     Json{{"d", "D"}}, "startup")}),
                Json::array());
    TagStore tags;
    tags.values["D"] = 0;
    EXPECT_EQ(engine.run_startup(tags.reader(), tags.writer()), std::vector<std::string>{"[Start] line 2: Division by zero"});
    EXPECT_EQ(engine.last_errors()["_startup"], "[Start] line 2: Division by zero");
    EXPECT_FALSE(engine.last_errors().contains("_runtime"));
    tags.values["D"] = 2;
    engine.run_startup(tags.reader(), tags.writer());
    EXPECT_FALSE(engine.last_errors().contains("_startup"));
}

TEST(EngineScan, WriteBackStepFailureIsOneFaultAndOthersStillWritten) {
    LogicEngine engine;
    engine.load(Json::array({routine("Main", "VAR_OUTPUT A : ARRAY[1..2] OF INT; B : INT; END_VAR VAR C : ARRAY[1..1] OF INT; "
                                             "END_VAR\nA := C; B := 4;",
                                     true, Json{{"A[2]", "TA"}, {"B", "TB"}})}),
                Json::array());
    TagStore tags;
    tags.tick(engine);
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"TB=4"}));
    EXPECT_EQ(testing::runtime_error(engine), "write-back 'A[2]' -> 'TA': index [2] is outside the array");
}

TEST(EngineScan, CallableFailuresPassThroughAndLeaveTheEngineUsable) {
    LogicEngine engine;
    engine.load(Json::array({routine("Main", "VAR_OUTPUT A : INT; B : INT; END_VAR VAR n : INT; END_VAR\nn := n + 1; A := n; B := n;\nn := n / 0;",
                                     true, Json{{"A", "TA"}, {"B", "TB"}})}),
                Json::array());
    TagStore tags;
    tags.tick(engine);
    ASSERT_EQ(testing::runtime_error(engine), "[Main] line 3: Division by zero");
    const double scan_ms = engine.last_scan_ms();
    int calls = 0;
    const TagWriter failing = [&](const std::string& tag, const Json& value) {
        ++calls;
        if (tag == "TA") throw std::runtime_error("device gone");
        tags.writes.emplace_back(tag, value);
    };
    tags.writes.clear();
    EXPECT_THROW(engine.tick(tags.reader(), failing), std::runtime_error);
    EXPECT_EQ(calls, 1);  // B after the failing A was not handled
    EXPECT_EQ(engine.last_scan_ms(), scan_ms);
    tags.tick(engine);  // the next scan is a fresh pass: A again (not cached), B changed
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"TA=3", "TB=3"}));

    const TagReader failing_read = [](const std::string&) -> Json { throw std::runtime_error("read failed"); };
    LogicEngine reader_engine;
    reader_engine.load(Json::array({routine("Main", "VAR_INPUT I : INT; END_VAR", true, Json{{"I", "TI"}})}), Json::array());
    EXPECT_THROW(reader_engine.tick(failing_read, tags.writer()), std::runtime_error);
}

TEST(EngineScan, SnapshotIsACopyOfTheVariableMap) {
    LogicEngine engine;
    engine.load(Json::array({routine("Main", "VAR a : INT; u : Pt; END_VAR a := 1;", true)}),
                Json::array({testing::udt("Pt", "TYPE Pt : STRUCT X : INT; END_STRUCT END_TYPE")}));
    TagStore tags;
    tags.tick(engine);
    EngineSnapshot snap = engine.snapshot();
    snap.add("extra", 1);
    EXPECT_FALSE(engine.snapshot().contains("extra"));
    // Structures are the live objects.
    EXPECT_EQ(&snap.at("u").as_struct(), &engine.snapshot().at("u").as_struct());
    Json errors = engine.last_errors();
    errors["x"] = "y";
    EXPECT_FALSE(engine.last_errors().contains("x"));
}

TEST(EngineScan, ReloadRestartsVariablesAndOutputs) {
    LogicEngine engine;
    const Json routines = Json::array({routine("Main", "VAR_OUTPUT n : INT; END_VAR n := n + 1;", true, Json{{"n", "TN"}})});
    engine.load(routines, Json::array());
    TagStore tags;
    tags.tick(engine);
    tags.tick(engine);
    EXPECT_EQ(var(engine, "n"), "2");
    engine.load(routines, Json::array());
    tags.writes.clear();
    tags.tick(engine);
    EXPECT_EQ(var(engine, "n"), "1");
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"TN=1"}));
}

}  // namespace
}  // namespace velquor::logic

namespace velquor::logic {
namespace {

TEST(EngineScan, RoleClosureFollowsCallsOnceAndCyclicSkipsSystemOutputs) {
    LogicEngine engine;
    ASSERT_TRUE(engine.load(Json::array({routine("Start", "VAR_OUTPUT P : INT := 1; END_VAR\nCALL A;", false,
                                                 Json{{"P", "TP"}}, "startup"),
                                         routine("A", "VAR_OUTPUT QA : INT := 2; END_VAR\nIF QA < 0 THEN CALL B; END_IF;",
                                                 false, Json{{"QA", "TA"}}),
                                         routine("B", "VAR_OUTPUT QB : INT := 3; END_VAR\nIF QB < 0 THEN CALL A; END_IF;",
                                                 false, Json{{"QB", "TB"}}),
                                         routine("Main", "CALL Start;", true)}),
                            Json::array())
                    .empty());
    TagStore tags;
    engine.run_startup(tags.reader(), tags.writer());
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"TP=1", "TA=2", "TB=3"}));
    tags.writes.clear();
    engine.scope()->set("P", 5);
    tags.tick(engine);  // Main CALLs Start, but P belongs to the startup role only
    for (const auto& [tag, value] : tags.writes) EXPECT_NE(tag, "TP");
}

TEST(EngineScan, StartupValuesAreThereForTheFirstScan) {
    LogicEngine engine;
    engine.load(Json::array({routine("Start", "VAR seed : INT; END_VAR seed := 41;", false, Json::object(), "startup"),
                             routine("Main", "VAR_OUTPUT O : INT; END_VAR O := seed + 1;", true, Json{{"O", "TO"}})}),
                Json::array());
    TagStore tags;
    engine.run_startup(tags.reader(), tags.writer());
    tags.tick(engine);
    EXPECT_EQ(written_tags(tags), (std::vector<std::string>{"TO=42"}));
    EXPECT_TRUE(engine.run_shutdown(tags.reader(), tags.writer()).empty());  // no SHUTDOWN routine
    EXPECT_FALSE(engine.last_errors().contains("_shutdown"));
}

// A text bound to an array tag is held as its element's value and again in the array's list: the
// write-back asks room for twice a single tag's copies. With room left for one and a half times a
// single tag's, a scalar's text is written, and an element's is refused with the bound's fault.
// Each row a fresh engine.
TEST(EngineScan, ATextForAnArrayTagAsksRoomForItsCopiesAsElementAndInTheList) {
    struct Case {
        const char* tag;
        bool written;
    };
    const Case cases[] = {
        {"TS", true},
        {"TA[0]", false},
        {"Recipe.Lines[12]", false},
    };
    constexpr std::size_t TEXT = std::size_t{1} << 19;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        LogicEngine engine;
        engine.load(Json::array({routine("Main",
                                         "VAR_OUTPUT s : STRING; END_VAR VAR p : STRING; i : INT; END_VAR\n"
                                         "p := 'x'; FOR i := 1 TO 19 DO p := CONCAT(p, p); END_FOR;\ns := p;",
                                         true, Json{{"s", c.tag}})}),
                    Json::array());
        // Beside the copies asked for: the routine's own texts as it builds them.
        const std::size_t room = TAG_TEXT_COPIES * TEXT * 3 / 2 + 3 * TEXT;
        const CountedTextBytes elsewhere(OTHER_TEXT_BYTES - other_text_bytes() - room);
        TagStore tags;
        tags.tick(engine);
        EXPECT_EQ(!tags.writes.empty(), c.written) << testing::runtime_error(engine) << engine.last_errors().dump();
        if (!c.written) {
            EXPECT_NE(testing::runtime_error(engine).find(TEXTS_TOO_LARGE), std::string::npos) << testing::runtime_error(engine) << engine.last_errors().dump();
        }
    }
}

// The logic's room is the bound less the OPC UA clients' share, whatever the clients hold: a line
// whose text fits beside the other texts runs while the clients' share is full (and never waits
// for them), and a line whose text does not fit faults while the share is empty.
TEST(EngineScan, ALinesRoomIsTheBoundLessTheClientsShareWhateverTheyHold) {
    constexpr std::size_t TEXT = std::size_t{1} << 19;
    const struct {
        const char* what;
        std::size_t clients, room;
        bool faults;
    } cases[] = {
        {"the clients' share full, room for the text beside the other texts", CLIENT_TEXT_SHARE, 2 * TEXT, false},
        {"the clients' share empty, room for half the text beside the other texts", 0, TEXT / 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogicEngine engine;
        engine.load(Json::array({routine("Main",
                                         "VAR p : STRING; i : INT; END_VAR\n"
                                         "p := 'x'; FOR i := 1 TO 19 DO p := CONCAT(p, p); END_FOR;",
                                         true, Json::object())}),
                    Json::array());
        const ClientTextBytes clients(c.clients);
        const CountedTextBytes elsewhere(OTHER_TEXT_BYTES - other_text_bytes() - c.room);
        TagStore tags;
        tags.tick(engine);
        const std::string fault = testing::runtime_error(engine);
        if (c.faults) EXPECT_NE(fault.find(TEXTS_TOO_LARGE), std::string::npos) << fault;
        else EXPECT_EQ(fault, "");
    }
}

}  // namespace
}  // namespace velquor::logic
