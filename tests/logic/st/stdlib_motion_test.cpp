// The DS402 motion blocks on an axis structure.
#include "logic/st/stdlib_motion.h"

#include <gtest/gtest.h>

#include "stdlib_test_support.h"

namespace velquor::logic {
namespace {

using testing::call;
using testing::r;

// An AXIS_REF with every member 0.
StValue new_axis() {
    std::vector<StructValue::Member> members;
    for (std::string_view m : AXIS_REF_MEMBERS) members.emplace_back(std::string(m), StValue(0));
    return StValue(make_struct(std::move(members)));
}

// Both helpers take the axis as const yet reach the structure inside it, so put() changes what a
// block finds on its next call and get() reads back what the block wrote. The tests play the drive
// this way, setting StatusWord by hand between calls.
StValue get(const StValue& axis, std::string_view m) { return axis.as_struct().get(m); }
void put(const StValue& axis, std::string_view m, StValue v) { axis.as_struct().set(m, std::move(v)); }

TEST(MotionTest, TablesDescribeTheAxis) {
    EXPECT_EQ(AXIS_REF_MEMBERS.size(), 10u);
    EXPECT_EQ(AXIS_REF_UDT_SOURCE.substr(0, 24), "TYPE AXIS_REF :\nSTRUCT\n ");
    // The 14 line ends are TYPE and STRUCT, one line for each of the 10 members, then END_STRUCT
    // and END_TYPE: 2 + 10 + 2. The member table and the source text have to be changed together.
    EXPECT_EQ(std::count(AXIS_REF_UDT_SOURCE.begin(), AXIS_REF_UDT_SOURCE.end(), '\n'), 14);
    EXPECT_NE(AXIS_REF_UDT_SOURCE.find("\n    ControlWord : INT;\n"), std::string_view::npos);
    EXPECT_NE(AXIS_REF_UDT_SOURCE.find("\n    ErrorCode : INT;\nEND_STRUCT\nEND_TYPE\n"), std::string_view::npos);
}

TEST(MotionTest, PowerStepsTheDriveStateMachine) {
    struct Row {
        int status;
        int control_after;
        const char* status_out;
    };
    // The rows are DS402 states with the command that leads on from them: 64 (switch on disabled)
    // asks for 6, 33 (ready to switch on) for 7, 35 (switched on) for 15. At 39 (operation
    // enabled) the preset 99 survives, which shows that nothing is written.
    for (const Row& row : {Row{64, 6, "False"}, Row{33, 7, "False"}, Row{35, 15, "False"}, Row{39, 99, "True"}}) {
        const StValue axis = new_axis();
        put(axis, "StatusWord", row.status);
        put(axis, "ControlWord", 99);
        MC_Power p;
        p.update(axis, true);
        EXPECT_EQ(r(get(axis, "ControlWord")), std::to_string(row.control_after)) << row.status;
        EXPECT_EQ(r(p.Status), row.status_out) << row.status;
        EXPECT_EQ(r(p.Error), "False");
    }
}

TEST(MotionTest, PowerMirrorsAFaultAndNeverResetsIt) {
    const StValue axis = new_axis();
    // 8 is the fault bit alone. With Enable TRUE the block reports the fault and leaves
    // ControlWord as it is; with Enable FALSE it writes 0, yet Error stays TRUE because StatusWord
    // still carries the bit.
    put(axis, "StatusWord", 8);
    put(axis, "ErrorCode", 12.7);  // a REAL code is truncated
    put(axis, "ControlWord", 15);
    MC_Power p;
    call(p, {{"Axis", axis}, {"Enable", true}});
    EXPECT_EQ(r(p.Error), "True");
    EXPECT_EQ(r(p.ErrorID), "12");
    EXPECT_EQ(r(p.Status), "False");
    EXPECT_EQ(r(get(axis, "ControlWord")), "15");  // untouched
    call(p, {{"Axis", axis}, {"Enable", false}});
    EXPECT_EQ(r(get(axis, "ControlWord")), "0");
    EXPECT_EQ(r(p.Error), "True");
}

TEST(MotionTest, AMissingStatusMemberReadsZero) {
    // The structure has no StatusWord at all. The block takes it as 0, finds no enabled state and
    // asks for 6. The second pass gives 6 again, because calling more often does not advance the
    // sequence while the status stays the same.
    const StValue axis(make_struct({{"ControlWord", 0}}));
    MC_Power p;
    for (int i = 0; i < 2; ++i) {
        p.update(axis, true);
        EXPECT_EQ(r(get(axis, "ControlWord")), "6");
    }
}

TEST(MotionTest, ResetHoldsFaultResetWhileTheFaultLasts) {
    const StValue axis = new_axis();
    MC_Reset reset;
    reset.update(axis, true);  // no fault: done at once
    EXPECT_EQ(r(get(axis, "ControlWord")), "0");
    EXPECT_EQ(r(reset.Done), "True");
    EXPECT_EQ(r(reset.Busy), "False");

    const StValue faulty = new_axis();
    put(faulty, "StatusWord", SW_FAULT);
    put(faulty, "ControlWord", 6);
    MC_Reset r2;
    r2.update(faulty, true);
    r2.update(faulty, true);
    EXPECT_EQ(r(get(faulty, "ControlWord")), "134");  // bit 7 set, others kept
    EXPECT_EQ(r(r2.Busy), "True");
    r2.update(faulty, false);
    EXPECT_EQ(r(get(faulty, "ControlWord")), "134");  // dropping Execute leaves bit 7
    EXPECT_EQ(r(r2.Done), "False");
    EXPECT_EQ(r(r2.Busy), "False");
    // With the fault gone, a new rising edge takes bit 7 out again, 134 - 128 = 6, so the other
    // command bits survive the whole reset.
    put(faulty, "StatusWord", 0);
    r2.update(faulty, true);
    EXPECT_EQ(r(get(faulty, "ControlWord")), "6");
    EXPECT_EQ(r(r2.Done), "True");
}

TEST(MotionTest, HomeStartsOnTheEdgeAndEndsInErrorBeforeDone) {
    const StValue axis = new_axis();
    // Both success bits are set before the start, as an earlier homing could leave them. The
    // starting call must not take them for its own result, so it writes mode 6 and bit 4 (16) and
    // enters HOMING.
    put(axis, "StatusWord", SW_HOMING_ATTAINED | SW_TARGET_REACHED);
    MC_Home home;
    home.update(axis, true);
    EXPECT_EQ(r(get(axis, "ModeOfOperation")), "6");
    EXPECT_EQ(r(get(axis, "ControlWord")), "16");
    EXPECT_EQ(r(home.Busy), "True");
    EXPECT_EQ(r(home.Done), "False");  // judged from the next call
    EXPECT_EQ(r(home._state), "'HOMING'");
    // Success and error bits together: the error wins. ErrorID comes from ErrorCode, and the start
    // bit is taken back, so ControlWord goes from 16 to 0.
    put(axis, "StatusWord", SW_HOMING_ATTAINED | SW_TARGET_REACHED | SW_HOMING_ERROR);
    put(axis, "ErrorCode", 77);
    home.update(axis, true);
    EXPECT_EQ(r(home.Error), "True");
    EXPECT_EQ(r(home.ErrorID), "77");
    EXPECT_EQ(r(home.Done), "False");
    EXPECT_EQ(r(get(axis, "ControlWord")), "0");
    home.update(axis, false);
    EXPECT_EQ(r(home.Error), "False");
    EXPECT_EQ(r(home._state), "'IDLE'");

    MC_Home ok;
    put(axis, "StatusWord", 0);
    ok.update(axis, true);
    put(axis, "StatusWord", SW_HOMING_ATTAINED | SW_TARGET_REACHED);
    ok.update(axis, true);
    EXPECT_EQ(r(ok.Done), "True");
    EXPECT_EQ(r(ok._state), "'DONE'");
}

TEST(MotionTest, MoveAbsoluteRunsTheSetpointHandshake) {
    const StValue axis = new_axis();
    put(axis, "TargetVelocity", 111);
    MC_MoveAbsolute move;
    call(move, {{"Axis", axis}, {"Execute", true}, {"Position", 5000}, {"Acceleration", 20}});
    EXPECT_EQ(r(get(axis, "ModeOfOperation")), "1");
    EXPECT_EQ(r(get(axis, "TargetPosition")), "5000");
    EXPECT_EQ(r(get(axis, "TargetVelocity")), "111");  // Velocity 0 keeps the axis's value
    EXPECT_EQ(r(get(axis, "ProfileAcceleration")), "20");
    // 63 is 15 (enable operation) plus bit 4, New Setpoint, and bit 5, change at once: 15 + 16 +
    // 32. The acknowledge below takes bit 4 away again, 63 - 16 = 47.
    EXPECT_EQ(r(get(axis, "ControlWord")), "63");
    EXPECT_EQ(r(move.Busy), "True");
    EXPECT_EQ(r(move.Active), "True");
    put(axis, "StatusWord", SW_SETPOINT_ACK);
    move.update(axis, true, 5000);
    EXPECT_EQ(r(get(axis, "ControlWord")), "47");  // New Setpoint dropped after the acknowledge
    EXPECT_EQ(r(move._state), "'MOVING'");
    put(axis, "StatusWord", SW_SETPOINT_ACK | SW_TARGET_REACHED);
    move.update(axis, true, 5000);
    EXPECT_EQ(r(move.Done), "False");  // the acknowledge must drop first
    put(axis, "StatusWord", SW_TARGET_REACHED);
    move.update(axis, true, 5000);
    EXPECT_EQ(r(move.Done), "True");
    EXPECT_EQ(r(move.Busy), "False");
    put(axis, "StatusWord", 0);
    move.update(axis, true, 9999);  // Execute held: nothing more happens
    EXPECT_EQ(r(move.Done), "True");
    EXPECT_EQ(r(get(axis, "TargetPosition")), "5000");
    move.update(axis, false, 9999);
    EXPECT_EQ(r(move.Done), "False");
    // The target is taken on the rising edge. The held call with 9999 left TargetPosition at 5000
    // and the FALSE call rearmed the block, so 9999 arrives with this new edge.
    move.update(axis, true, 9999);
    EXPECT_EQ(r(get(axis, "TargetPosition")), "9999");
}

TEST(MotionTest, AMoveStartedWhileTheOldAcknowledgeIsStillSetGoesToMovingAtOnce) {
    for (const bool relative : {false, true}) {
        const StValue axis = new_axis();
        put(axis, "StatusWord", SW_SETPOINT_ACK);
        Ref<FbInstance> move = make_fb(relative ? "MC_MoveRelative" : "MC_MoveAbsolute");
        call(*move, {{"Axis", axis}, {"Execute", true}, {"Position", 10.5}, {"Velocity", 3}});
        // The acknowledge is seen in the starting call itself, so New Setpoint is already gone
        // when it returns. The relative move differs by bit 6: 47 + 64 = 111.
        EXPECT_EQ(r(get(axis, "ControlWord")), relative ? "111" : "47");
        EXPECT_EQ(r(get(axis, "TargetPosition")), "10.5");  // written as received
        EXPECT_EQ(r(get(axis, "TargetVelocity")), "3");
        EXPECT_EQ(r(*move->member_ptr("_state")), "'MOVING'");
    }
}

TEST(MotionTest, MoveVelocityWritesTheTargetEveryCall) {
    const StValue axis = new_axis();
    put(axis, "TargetVelocity", 50);
    MC_MoveVelocity mv;
    // Unlike MC_MoveAbsolute, where Velocity 0 keeps the axis's value, 0 is a real target here and
    // replaces the 50. The target also follows the input while Execute is held, so 250 arrives
    // below without a new edge.
    mv.update(axis, true, 0);
    EXPECT_EQ(r(get(axis, "TargetVelocity")), "0");  // 0 is written too
    EXPECT_EQ(r(get(axis, "ModeOfOperation")), "3");
    EXPECT_EQ(r(get(axis, "ControlWord")), "15");
    EXPECT_EQ(r(mv.InVelocity), "False");
    put(axis, "StatusWord", SW_TARGET_REACHED);
    mv.update(axis, true, 250);
    EXPECT_EQ(r(get(axis, "TargetVelocity")), "250");
    EXPECT_EQ(r(mv.InVelocity), "True");
    EXPECT_EQ(r(mv.Done), "False");
    EXPECT_EQ(r(mv.Busy), "True");
    mv.update(axis, false, 250);
    EXPECT_EQ(r(mv.InVelocity), "False");
    EXPECT_EQ(r(mv.Busy), "False");
}

TEST(MotionTest, StopClearsQuickStopAndIsDoneAtRest) {
    struct Row {
        StValue velocity;
        const char* done;
    };
    // A small speed counts as rest: 1.9 and -1 give Done, while 2 and -2.5 keep the block Busy.
    // ControlWord goes from 15 to 11 in all rows, since bit 2 (value 4) is cleared whatever the
    // speed.
    for (const Row& row : {Row{0, "True"}, Row{1.9, "True"}, Row{-1, "True"}, Row{2, "False"}, Row{-2.5, "False"}}) {
        const StValue axis = new_axis();
        put(axis, "ControlWord", 15);
        put(axis, "ActualVelocity", row.velocity);
        MC_Stop stop;
        stop.update(axis, true, 400);
        EXPECT_EQ(r(get(axis, "ControlWord")), "11") << r(row.velocity);
        EXPECT_EQ(r(get(axis, "ProfileDeceleration")), "400");
        EXPECT_EQ(r(stop.Done), row.done) << r(row.velocity);
        EXPECT_EQ(r(stop.Busy), std::string(row.done) == "True" ? "False" : "True");
    }
    const StValue axis = new_axis();
    MC_Stop stop;
    stop.update(axis, true);
    put(axis, "ActualVelocity", 300);
    put(axis, "ControlWord", 15);
    stop.update(axis, true);
    EXPECT_EQ(r(stop.Done), "True");  // stays done once at rest
    EXPECT_EQ(r(get(axis, "ControlWord")), "11");  // bit 2 kept clear every call
    stop.update(axis, false);
    put(axis, "ControlWord", 15);
    stop.update(axis, false);
    EXPECT_EQ(r(get(axis, "ControlWord")), "15");  // not touched without Execute
}

TEST(MotionTest, WrongCallsSetErrorInsteadOfFailing) {
    const StValue axis = new_axis();
    MC_MoveVelocity mv;
    // A bad call shows on the outputs of these blocks, where PID and the SQL blocks throw. The
    // failure comes before the edge memory is updated, so Execute TRUE in the first good call
    // below still counts as a rising edge.
    call(mv, {{"axis", axis}, {"Execute", true}, {"Velocity", 1}});  // misspelt: no failure
    EXPECT_EQ(r(mv.Error), "True");
    EXPECT_EQ(r(mv.ErrorID), "-1");
    EXPECT_EQ(r(mv.Busy), "False");
    EXPECT_EQ(r(mv._prev_execute), "False");  // failed before looking at Execute
    call(mv, {{"Axis", axis}, {"Execute", true}});  // Velocity missing
    EXPECT_EQ(r(mv.ErrorID), "-1");
    call(mv, {{"Axis", axis}, {"Execute", true}, {"Velocity", 7}});  // a rising edge; Error stays
    EXPECT_EQ(r(get(axis, "TargetVelocity")), "7");
    EXPECT_EQ(r(mv.Error), "True");
    EXPECT_EQ(r(mv.Busy), "True");
    call(mv, {{"Axis", axis}, {"Execute", false}, {"Velocity", 7}});
    EXPECT_EQ(r(mv.Error), "False");
    EXPECT_EQ(r(mv.ErrorID), "0");

    // An INT Axis: MC_Power fails on every call, the others only with Execute TRUE.
    MC_Power p;
    p.update(5, false);
    EXPECT_EQ(r(p.ErrorID), "-1");
    MC_Reset reset;
    reset.update(5, false);
    EXPECT_EQ(r(reset.Error), "False");
    reset.update(5, true);
    EXPECT_EQ(r(reset.Error), "True");
    EXPECT_EQ(r(reset.ErrorID), "-1");
    reset.update(5, false);
    EXPECT_EQ(r(reset.Error), "True");  // MC_Reset never clears it
    MC_Stop stop;
    stop.update(5, false);
    EXPECT_EQ(r(stop.Error), "False");
    stop.update(5, true);
    EXPECT_EQ(r(stop.Error), "True");
    EXPECT_EQ(r(stop.Active), "False");

    // A member with no integer reading.
    const StValue bad = new_axis();
    put(bad, "StatusWord", "ready");
    MC_Power p2;
    p2.update(bad, true);
    EXPECT_EQ(r(p2.Error), "True");
    EXPECT_EQ(r(p2.ErrorID), "-1");
    put(bad, "StatusWord", " 39 ");  // a text holding a whole number is read
    // 39 reads as operation enabled, so Status turns TRUE. Error goes back to FALSE in the same
    // call, where MC_Reset above keeps it.
    p2.update(bad, true);
    EXPECT_EQ(r(p2.Status), "True");
    EXPECT_EQ(r(p2.Error), "False");
}

}  // namespace
}  // namespace velquor::logic
