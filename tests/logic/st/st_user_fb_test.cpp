// User function block instances: private state, the input checks of a call, member access,
// failures inside the body and the RETURN and EXIT signals that leave it.
#include <gtest/gtest.h>

#include "logic/logic_test_support.h"

namespace velquor::logic {
namespace {

using testing::runtime_error;
using testing::var;

// Lines 1 to 9 of the block's own source.
const char* USER_FB_PUMP =
    "FUNCTION_BLOCK Pump\n"
    "VAR_INPUT Start : BOOL; Speed : INT; END_VAR\n"
    "VAR_OUTPUT Running : BOOL; Out1 : INT; END_VAR\n"
    "VAR Count : INT; END_VAR\n"
    "Count := Count + 1;\n"
    "Running := Start;\n"
    "Out1 := Speed * 2;\n"
    "IF Speed = 99 THEN Out1 := 1 / 0; END_IF;\n"
    "IF Speed = 98 THEN WHILE TRUE DO Count := Count + 1; END_WHILE; END_IF;\n"
    "END_FUNCTION_BLOCK";

// Main is the one routine flagged true, and the empty array in the middle is where structure types
// go. What load returns is a list of messages, so the tests assert it is empty before they scan;
// otherwise a source that failed to load would show up later as a puzzling value.
std::vector<std::string> load_with_pump(LogicEngine& engine, const std::string& main_source) {
    return engine.load(Json::array({testing::routine("Main", main_source, true)}), Json::array(),
                       Json::array({testing::fb("Pump", USER_FB_PUMP)}));
}

// The tag store is new for each scan, so whatever a test sees carried from one scan to the next
// was kept by the engine and not by the tags.
void scan(LogicEngine& engine) {
    testing::TagStore tags;
    tags.tick(engine);
}

// P2 is declared but never called, so its Out1 must stay at the initial 0 while P1 works out 5 * 2
// = 10. If the two variables shared one instance, b would read 10 as well.
TEST(UserFb, InstancesKeepSeparateState) {
    LogicEngine engine;
    ASSERT_TRUE(load_with_pump(engine, "VAR P1 : Pump; P2 : Pump; a : INT; b : INT; c : INT; r : BOOL; END_VAR\n"
                                       "P1(Start := TRUE, Speed := 5);\n"
                                       "a := P1.Out1; b := P2.Out1; c := P1.Count; r := P1.Running;")
                    .empty());
    // Two scans are needed: Count goes 0, 1, 2 only if the instance survives the first one. An
    // instance made anew for each scan would leave c at 1.
    scan(engine);
    scan(engine);
    EXPECT_EQ(var(engine, "a"), "10");
    EXPECT_EQ(var(engine, "b"), "0");
    EXPECT_EQ(var(engine, "c"), "2");  // locals are members too, and keep state across scans
    EXPECT_EQ(var(engine, "r"), "True");
    EXPECT_EQ(runtime_error(engine), "");
}

// The cases fix which fault wins when a call has several. A missing input is reported before an
// unexpected one, as in the last case, where Speed is missing and X is unknown. Within one sort
// the name that sorts first is reported, so B comes before X although X is written first.
TEST(UserFb, CallInputChecks) {
    struct Case {
        const char* call;
        const char* fault;
    };
    const Case cases[] = {
        {"P1(Speed := 5);", "[Main] line 2: P1(): missing required argument: 'Start'"},
        {"P1();", "[Main] line 2: P1(): missing required argument: 'Speed'"},  // first in sorted order
        {"P1(Start := TRUE, Speed := 1, X := 1, B := 2);", "[Main] line 2: P1(): unexpected keyword argument 'B'"},
        {"P1(Start := TRUE, X := 1);", "[Main] line 2: P1(): missing required argument: 'Speed'"},
    };
    for (const Case& c : cases) {
        LogicEngine engine;
        ASSERT_TRUE(load_with_pump(engine, std::string("VAR P1 : Pump; END_VAR\n") + c.call).empty());
        scan(engine);
        EXPECT_EQ(runtime_error(engine), c.fault) << c.call;
        // Nothing ran and no input changed.
        const StValue p = engine.snapshot().at("P1");
        // The body's first statement adds 1 to Count, so a 0 here proves that the body was not
        // entered.
        EXPECT_EQ(repr(*p.as_fb().member_ptr("Count")), "0");
        // Two of the cases pass Start := TRUE together with a bad argument list. False shows that
        // the checks are finished before the first input is stored, so a refused call leaves no
        // half-written inputs.
        EXPECT_EQ(repr(*p.as_fb().member_ptr("Start")), "False");
    }
}

// A call site binds its arguments to the block's inputs once: in any written order, on every
// scan, and anew when a reload changes the block.
TEST(UserFb, ArgumentsReachTheirInputsOnEveryScanAndAfterAReload) {
    // P1 is given Speed before Start, the reverse of the declaration. Matching by position would
    // put 7 into Start, so the expected results hold only when arguments are matched by name.
    LogicEngine engine;
    const std::string main = "VAR P1 : Pump; P2 : Pump; a : INT; b : INT; r : BOOL; END_VAR\n"
                             "P1(Speed := 7, Start := TRUE);\n"
                             "P2(Start := FALSE, Speed := P1.Out1);\n"
                             "a := P1.Out1; b := P2.Out1; r := P2.Running;";
    ASSERT_TRUE(load_with_pump(engine, main).empty());
    // The second pass runs calls that have already been bound once. The values repeat: P1.Out1 is
    // 7 * 2 = 14, P2 takes that 14 as Speed and gives 28. Only Count moves, and it equals the pass
    // number.
    for (int pass = 1; pass <= 2; ++pass) {
        scan(engine);
        EXPECT_EQ(engine.last_scan_faults(), std::vector<std::string>{}) << pass;
        EXPECT_EQ(var(engine, "a"), "14");
        EXPECT_EQ(var(engine, "b"), "28");
        EXPECT_EQ(var(engine, "r"), "False");
        EXPECT_EQ(repr(*engine.snapshot().at("P1").as_fb().member_ptr("Count")), std::to_string(pass));
    }
    // The same call against a block that now has a third input, then one that lost Speed.
    const std::string grown = std::string(USER_FB_PUMP).replace(std::string(USER_FB_PUMP).find("Speed : INT;"), 12, "Speed : INT; Gain : INT;");
    ASSERT_TRUE(engine.load(Json::array({testing::routine("Main", main, true)}), Json::array(),
                            Json::array({testing::fb("Pump", grown)}))
                    .empty());
    // The fault must come back on the second pass too, since a failed binding must not be taken
    // for a finished one. Both lines are listed in each scan because a refused call ends only its
    // own statement and Main goes on to the next.
    for (int pass = 1; pass <= 2; ++pass) {
        scan(engine);
        EXPECT_EQ(engine.last_scan_faults(),
                  (std::vector<std::string>{"[Main] line 2: P1(): missing required argument: 'Gain'",
                                            "[Main] line 3: P2(): missing required argument: 'Gain'"}))
            << pass;
    }
    // Start is still supplied, so nothing is missing and the leftover Speed becomes the fault. The
    // outputs are also declared in the opposite order from before, so member positions remembered
    // from the earlier block would no longer fit.
    const std::string shrunk = "FUNCTION_BLOCK Pump\nVAR_INPUT Start : BOOL; END_VAR\nVAR_OUTPUT Out1 : INT; Running : BOOL; "
                               "END_VAR\nOut1 := 3;\nEND_FUNCTION_BLOCK";
    ASSERT_TRUE(engine.load(Json::array({testing::routine("Main", main, true)}), Json::array(),
                            Json::array({testing::fb("Pump", shrunk)}))
                    .empty());
    scan(engine);
    EXPECT_EQ(engine.last_scan_faults(),
              (std::vector<std::string>{"[Main] line 2: P1(): unexpected keyword argument 'Speed'",
                                        "[Main] line 3: P2(): unexpected keyword argument 'Speed'"}));
}

// Outputs can be written from outside the block, and inputs are stored as given. The 1.5 passed to
// the INT input Speed is neither rounded nor refused, so the body computes 1.5 * 2 and Out1
// becomes the real 3.0.
TEST(UserFb, MemberWriteAndUnconvertedInputs) {
    LogicEngine engine;
    ASSERT_TRUE(load_with_pump(engine, "VAR P1 : Pump; a : INT; b : INT; s : INT; n : INT; END_VAR\n"
                                       "P1.Out1 := 5; a := P1.Out1;\n"
                                       "P1(Start := FALSE, Speed := 1.5); b := P1.Out1; s := P1.Speed;\n"
                                       "n := P1.Nope;")
                    .empty());
    // The unknown member is read in the last statement, so the values assigned before it still
    // stand when the fault is recorded.
    scan(engine);
    EXPECT_EQ(var(engine, "a"), "5");
    EXPECT_EQ(var(engine, "b"), "3.0");
    EXPECT_EQ(var(engine, "s"), "1.5");
    EXPECT_EQ(runtime_error(engine), "[Main] line 4: 'P1' has no member 'Nope'");
}

TEST(UserFb, FailuresInsideTheBody) {
    LogicEngine engine;
    ASSERT_TRUE(load_with_pump(engine, "VAR P1 : Pump; a : INT; END_VAR\n\n"
                                       "P1(Start := TRUE, Speed := 99);\n"
                                       "a := 1;\n"
                                       "P1(Start := TRUE, Speed := 98);")
                    .empty());
    scan(engine);
    // A division by zero in the body takes the call's line; the loop cap keeps the body's line.
    EXPECT_EQ(runtime_error(engine), "[Main] line 3: Division by zero; "
                                     "[Main] line 9: WHILE loop exceeded max iterations (possible runaway)");
    // This assignment stands between the two failing calls. It shows that a failure in a body ends
    // that call and not the routine around it.
    EXPECT_EQ(var(engine, "a"), "1");
    const StValue p = engine.snapshot().at("P1");
    EXPECT_EQ(repr(*p.as_fb().member_ptr("Out1")), "196");  // set before the failing statement
}

// Reach reads a variable that exists in Main, and Caller calls a routine that exists in the
// engine. Both are unknown inside a body, and both faults carry the line of the call in Main, not
// the line in the block.
TEST(UserFb, BodySeesOnlyItsOwnScopeAndCannotCall) {
    LogicEngine engine;
    const char* reach = "FUNCTION_BLOCK Reach\nVAR_OUTPUT Q : INT; END_VAR\nQ := Global;\nEND_FUNCTION_BLOCK";
    const char* caller = "FUNCTION_BLOCK Caller\nVAR_OUTPUT Q : INT; END_VAR\nCALL Sub;\nEND_FUNCTION_BLOCK";
    ASSERT_TRUE(engine.load(Json::array({testing::routine("Main", "VAR Global : INT; R : Reach; C : Caller; END_VAR\n"
                                                                  "R();\nC();",
                                                          true),
                                         testing::routine("Sub", "Global := 1;")}),
                            Json::array(), Json::array({testing::fb("Reach", reach), testing::fb("Caller", caller)}))
                    .empty());
    scan(engine);
    EXPECT_EQ(runtime_error(engine), "[Main] line 2: Unknown variable 'Global'; [Main] line 3: Unknown routine 'Sub'");
    // Sub would set Global to 1, so 0 confirms that the refused CALL did not run it.
    EXPECT_EQ(var(engine, "Global"), "0");
}

// A signal raised in a body is not absorbed by the block call. It passes through to the code
// around the call, where EXIT ends the nearest loop and RETURN ends the routine.
TEST(UserFb, ReturnInBodyEndsTheCallingRoutineAndExitItsLoop) {
    LogicEngine engine;
    const char* ret = "FUNCTION_BLOCK Ret\nVAR_INPUT X : INT; END_VAR\nRETURN;\nEND_FUNCTION_BLOCK";
    // With X = 1 the block does nothing and n becomes 1. With X = 2 the EXIT leaves the loop
    // before n := n + 1 is reached, so n stays at 1 and passes 3 to 5 never happen.
    const char* ex = "FUNCTION_BLOCK Ex\nVAR_INPUT X : INT; END_VAR\nIF X = 2 THEN EXIT; END_IF;\nEND_FUNCTION_BLOCK";
    ASSERT_TRUE(engine.load(Json::array({testing::routine("Main", "VAR a : INT; b : INT; n : INT; i : INT; E : Ex; END_VAR\n"
                                                                  "FOR i := 1 TO 5 DO E(X := i); n := n + 1; END_FOR;\n"
                                                                  "CALL Sub;\nb := 1;",
                                                          true),
                                         testing::routine("Sub", "VAR R : Ret; END_VAR\nR(X := 1);\na := 1;")}),
                            Json::array(), Json::array({testing::fb("Ret", ret), testing::fb("Ex", ex)}))
                    .empty());
    scan(engine);
    EXPECT_EQ(var(engine, "n"), "1");  // EXIT in the block ended Main's FOR in its second pass
    EXPECT_EQ(var(engine, "a"), "0");  // RETURN in the block ended Sub
    EXPECT_EQ(var(engine, "b"), "1");  // and Main went on after its CALL
    // RETURN and EXIT are control flow, so neither may be recorded as a fault.
    EXPECT_EQ(runtime_error(engine), "");
}

// Each Outer owns an Inner of its own. O1 passes 1 * 10 and gets 11, O2 passes 2 * 10 and gets 21.
// With a shared Inner, one result would overwrite the other.
TEST(UserFb, NestedBlocksKeepTheirOwnInstances) {
    LogicEngine engine;
    const char* inner = "FUNCTION_BLOCK Inner\nVAR_INPUT X : INT; END_VAR\nVAR_OUTPUT Y : INT; END_VAR\nY := X + 1;\n"
                        "END_FUNCTION_BLOCK";
    // In I(X := X * 10) the left X is Inner's input and the right X is Outer's. T is never called;
    // it is there so that a built-in block is also declared as a local beside a user one.
    const char* outer = "FUNCTION_BLOCK Outer\nVAR_INPUT X : INT; END_VAR\nVAR_OUTPUT Y : INT; END_VAR\n"
                        "VAR I : Inner; T : TON; END_VAR\nI(X := X * 10); Y := I.Y;\nEND_FUNCTION_BLOCK";
    // b goes through two members, O2.I.Y, so a block held inside a block can be read from outside
    // as well.
    ASSERT_TRUE(engine.load(Json::array({testing::routine("Main", "VAR O1 : Outer; O2 : Outer; a : INT; b : INT; END_VAR\n"
                                                                  "O1(X := 1); O2(X := 2); a := O1.Y; b := O2.I.Y;",
                                                          true)}),
                            Json::array(), Json::array({testing::fb("Inner", inner), testing::fb("Outer", outer)}))
                    .empty());
    scan(engine);
    EXPECT_EQ(var(engine, "a"), "11");
    EXPECT_EQ(var(engine, "b"), "21");
}

}  // namespace
}  // namespace velquor::logic

namespace velquor::logic {
namespace {

// Structures, arrays and instances are stored by reference where the target is no structure or
// array; one stored inside itself would make a value without end (and every printout of it
// recurse until the stack runs out).
TEST(ValueCycles, StoringAValueInsideItselfIsRefused) {
    LogicEngine engine;
    // The body is empty, so the fault from H(X := H) can only come from storing the input.
    const char* holder = "FUNCTION_BLOCK Holder\nVAR_INPUT X : INT; END_VAR\nVAR_OUTPUT Out1 : INT; END_VAR\nEND_FUNCTION_BLOCK";
    ASSERT_TRUE(engine.load(Json::array({testing::routine(
                                "Main",
                                "VAR a : Pt; b : Pt; arr : ARRAY[1..2] OF INT; H : Holder; x : INT; END_VAR\n"
                                "a.X := a;\n"
                                "arr[1] := arr;\n"
                                "H.Out1 := H;\n"
                                "H(X := H);\n"
                                "b.X := a;\n"
                                "x := a;",
                                true)}),
                            Json::array({testing::udt("Pt", "TYPE Pt : STRUCT X : INT; END_STRUCT END_TYPE")}),
                            Json::array({testing::fb("Holder", holder)}))
                    .empty());
    testing::TagStore tags;
    tags.tick(engine);
    const std::string fault =
        "Cannot store a value inside itself -- the value contains the structure, array or instance it would be stored in";
    EXPECT_EQ(testing::runtime_error(engine), "[Main] line 2: " + fault + "; [Main] line 3: " + fault +
                                                  "; [Main] line 4: " + fault + "; [Main] line 5: " + fault);
    // The refused store leaves the old member value in place, so X is still 0.
    EXPECT_EQ(var(engine, "a"), "{'X': 0}");
    // Sharing without a cycle stays as it was: b.X and x refer to a.
    EXPECT_EQ(var(engine, "b"), "{'X': {'X': 0}}");
    EXPECT_EQ(var(engine, "x"), "{'X': 0}");
}

}  // namespace
}  // namespace velquor::logic
