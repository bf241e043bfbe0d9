// Timers, counters, edge detectors, the block call protocol and the FB_TYPES registry.
#include "logic/st/stdlib_blocks.h"

#include <gtest/gtest.h>

#include "logic/st/stdlib_motion.h"
#include "stdlib_test_support.h"

namespace velquor::logic {
namespace {

using testing::call;
using testing::call_error;
using testing::ManualClock;
using testing::member;
using testing::r;

class TimerTest : public ::testing::Test {
protected:
    ManualClock clock;
};

// ---- TON -----------------------------------------------------------------------------------------

TEST_F(TimerTest, TonTimesFromTheFirstCallThatSeesInAndHoldsEtAtPt) {
    TON t;
    t.update(true, 500);
    EXPECT_EQ(r(t.Q), "False");
    EXPECT_EQ(r(t.ET), "0");
    clock.advance_ms(499);
    t.update(true, 500);
    EXPECT_EQ(r(t.Q), "False");
    EXPECT_EQ(r(t.ET), "499");
    clock.advance_ms(1);
    t.update(true, 500);
    EXPECT_EQ(r(t.Q), "True");
    EXPECT_EQ(r(t.ET), "500");
    clock.advance_ms(300);
    t.update(true, 500);
    EXPECT_EQ(r(t.ET), "500");  // never beyond PT
    t.update(false, 500);
    EXPECT_EQ(r(t.Q), "False");
    EXPECT_EQ(r(t.ET), "0");
    EXPECT_TRUE(t._running_since.is_none());
}

TEST_F(TimerTest, TonWithZeroOrNegativePtIsDoneAtOnce) {
    TON zero;
    zero.update(true, 0);
    EXPECT_EQ(r(zero.Q), "True");
    EXPECT_EQ(r(zero.ET), "0");
    TON negative;
    negative.update(true, -20);
    EXPECT_EQ(r(negative.Q), "True");
    EXPECT_EQ(r(negative.ET), "-20");
}

TEST_F(TimerTest, TonRestartsAfterOneCallWithInFalse) {
    TON t;
    t.update(true, 100);
    clock.advance_ms(80);
    t.update(false, 100);
    clock.advance_ms(10);
    t.update(true, 100);  // timing starts again here
    clock.advance_ms(90);
    t.update(true, 100);
    EXPECT_EQ(r(t.ET), "90");
    EXPECT_EQ(r(t.Q), "False");
}

TEST_F(TimerTest, TonPtChangesTakeEffectFromThePhaseStart) {
    TON t;
    t.update(true, 100);
    clock.advance_ms(150);
    t.update(true, 100);
    ASSERT_EQ(r(t.Q), "True");
    t.update(true, 200);  // raised above the elapsed time: Q falls again
    EXPECT_EQ(r(t.Q), "False");
    EXPECT_EQ(r(t.ET), "150");
    t.update(true, 120);  // lowered below it: done at once
    EXPECT_EQ(r(t.Q), "True");
    EXPECT_EQ(r(t.ET), "120");
}

TEST_F(TimerTest, TonTakesNamedInputsAndReportsBadCallsLikePython) {
    TON t;
    call(t, {{"IN", true}, {"PT", 1000}});
    EXPECT_FALSE(t._running_since.is_none());

    TON fresh;
    bool type = false;
    EXPECT_EQ(call_error(fresh, {{"IN", true}}, &type), "update() missing 1 required positional argument: 'PT'");
    EXPECT_TRUE(type);
    EXPECT_EQ(r(fresh.Q), "False");
    EXPECT_EQ(r(fresh.ET), "0");
    EXPECT_TRUE(fresh._running_since.is_none());
    EXPECT_EQ(call_error(fresh, {}), "update() missing 2 required positional arguments: 'IN' and 'PT'");
    EXPECT_EQ(call_error(fresh, {{"IN", true}, {"PT", 5}, {"Pt", 5}}),
              "update() got an unexpected keyword argument 'Pt'");
    // An undeclared name is reported before a missing one.
    EXPECT_EQ(call_error(fresh, {{"X", 1}}), "update() got an unexpected keyword argument 'X'");
    EXPECT_TRUE(fresh._running_since.is_none());
}

TEST_F(TimerTest, TonWithATextPtFailsAtTheComparisonAfterStartingItsPhase) {
    TON t;
    bool type = false;
    EXPECT_EQ(call_error(t, {{"IN", true}, {"PT", "5s"}}, &type),
              "'<' not supported between instances of 'int' and 'str'");
    EXPECT_TRUE(type);
    EXPECT_FALSE(t._running_since.is_none());  // set before the failing comparison
}

TEST_F(TimerTest, TonKeepsARealPtsKind) {
    TON t;
    t.update(true, 50.0);
    clock.advance_ms(70);
    t.update(true, 50.0);
    EXPECT_EQ(r(t.ET), "50.0");
    EXPECT_EQ(r(t.Q), "True");
}

TEST_F(TimerTest, TonTakesTruthyInputs) {
    TON t;
    t.update("x", 0);  // a non-empty text is TRUE
    EXPECT_EQ(r(t.Q), "True");
    t.update(0.0, 0);
    EXPECT_EQ(r(t.Q), "False");
}

// ---- TOF -----------------------------------------------------------------------------------------

TEST_F(TimerTest, TofHoldsQForPtAfterInFalls) {
    TOF t;
    t.update(false, 300);
    EXPECT_EQ(r(t.Q), "False");  // never TRUE yet
    t.update(true, 300);
    EXPECT_EQ(r(t.Q), "True");
    clock.advance_ms(50);
    t.update(false, 300);  // the delay starts here
    EXPECT_EQ(r(t.Q), "True");
    EXPECT_EQ(r(t.ET), "0");
    clock.advance_ms(299);
    t.update(false, 300);
    EXPECT_EQ(r(t.Q), "True");
    EXPECT_EQ(r(t.ET), "299");
    clock.advance_ms(1);
    t.update(false, 300);
    EXPECT_EQ(r(t.Q), "False");
    EXPECT_EQ(r(t.ET), "0");  // back to 0 on the call Q drops
    clock.advance_ms(1000);
    t.update(false, 300);
    EXPECT_EQ(r(t.Q), "False");
    EXPECT_EQ(r(t.ET), "0");
}

TEST_F(TimerTest, TofInTrueDuringTheDelayRestartsIt) {
    TOF t;
    t.update(true, 100);
    t.update(false, 100);
    clock.advance_ms(90);
    t.update(true, 100);
    EXPECT_EQ(r(t.ET), "0");
    t.update(false, 100);
    clock.advance_ms(90);
    t.update(false, 100);
    EXPECT_EQ(r(t.Q), "True");
    EXPECT_EQ(r(t.ET), "90");
}

TEST_F(TimerTest, TofWithZeroOrNegativePtDropsOnTheFirstCallAfterTheFall) {
    for (int pt : {0, -5}) {
        TOF t;
        t.update(true, pt);
        t.update(false, pt);
        EXPECT_EQ(r(t.Q), "False") << pt;
        EXPECT_EQ(r(t.ET), "0") << pt;
    }
}

// ---- TP ------------------------------------------------------------------------------------------

TEST_F(TimerTest, TpGivesOnePulseAndIgnoresEdgesDuringIt) {
    TP t;
    t.update(true, 200);  // the first call with IN TRUE is a rising edge
    EXPECT_EQ(r(t.Q), "True");
    EXPECT_EQ(r(t.ET), "0");
    clock.advance_ms(50);
    t.update(false, 200);
    EXPECT_EQ(r(t.Q), "True");  // the pulse runs on without IN
    clock.advance_ms(50);
    t.update(true, 200);  // an edge during the pulse: ignored, not carried over
    EXPECT_EQ(r(t.ET), "100");
    clock.advance_ms(100);
    t.update(true, 200);
    EXPECT_EQ(r(t.Q), "False");
    EXPECT_EQ(r(t.ET), "200");
    clock.advance_ms(100);
    t.update(true, 200);  // IN still TRUE: no new pulse
    EXPECT_EQ(r(t.Q), "False");
    t.update(false, 200);
    EXPECT_EQ(r(t.ET), "200");  // ET keeps PT after the pulse, also when IN falls
    t.update(true, 200);
    EXPECT_EQ(r(t.Q), "True");
    EXPECT_EQ(r(t.ET), "0");
}

TEST_F(TimerTest, TpWithZeroOrNegativePtNeverPulses) {
    for (int pt : {0, -7}) {
        TP t;
        t.update(true, pt);
        EXPECT_EQ(r(t.Q), "False") << pt;
        EXPECT_EQ(r(t.ET), std::to_string(pt));
        t.update(false, pt);
        EXPECT_EQ(r(t.ET), std::to_string(pt));
    }
}

// ---- The clock -----------------------------------------------------------------------------------

TEST(TimerClock, TonUnderAVirtualClockFollowsVirtualTimeOnly) {
    VirtualClock vc;
    TON t;
    t.update(true, 10000);
    for (int i = 0; i < 999; ++i) {
        vc.advance(0.01);
        t.update(true, 10000);
        ASSERT_EQ(r(t.Q), "False") << i;
    }
    // 1000 steps of 10 ms: exactly 10 s in integer microseconds, so the timer is not a scan late.
    vc.advance(0.01);
    t.update(true, 10000);
    EXPECT_EQ(r(t.Q), "True");
    EXPECT_EQ(r(t.ET), "10000");
    EXPECT_EQ(vc.elapsed_ms(), 10000);
}

// ---- Counters ------------------------------------------------------------------------------------

TEST(CounterTest, CtuCountsRisingEdgesPastPv) {
    CTU c;
    c.update(true, false, 2);
    c.update(true, false, 2);  // no new edge
    EXPECT_EQ(r(c.CV), "1");
    EXPECT_EQ(r(c.Q), "False");
    c.update(false, false, 2);
    c.update(true, false, 2);
    EXPECT_EQ(r(c.CV), "2");
    EXPECT_EQ(r(c.Q), "True");
    c.update(false, false, 2);
    c.update(true, false, 2);
    EXPECT_EQ(r(c.CV), "3");  // not limited by PV
    EXPECT_EQ(r(c.Q), "True");
}

TEST(CounterTest, CtuResetUsesUpAnEdgeOnTheSameCall) {
    CTU c;
    c.update(true, false, 5);
    c.update(false, false, 5);
    c.update(true, true, 5);  // reset and edge together
    EXPECT_EQ(r(c.CV), "0");
    c.update(true, false, 5);  // the edge was consumed
    EXPECT_EQ(r(c.CV), "0");
}

TEST(CounterTest, CtdCountsDownToZeroAndLoadsPvUnconverted) {
    CTD c;
    c.update(false, false, 3);
    EXPECT_EQ(r(c.CV), "0");
    EXPECT_EQ(r(c.Q), "True");
    c.update(true, true, 3);  // load and edge together: the edge is used up
    EXPECT_EQ(r(c.CV), "3");
    c.update(true, false, 3);
    EXPECT_EQ(r(c.CV), "3");
    c.update(false, false, 3);
    c.update(true, false, 3);
    EXPECT_EQ(r(c.CV), "2");
    EXPECT_EQ(r(c.Q), "False");

    CTD n;
    n.update(false, true, -4);
    EXPECT_EQ(r(n.CV), "-4");
    EXPECT_EQ(r(n.Q), "True");
    n.update(true, false, -4);
    EXPECT_EQ(r(n.CV), "0");  // below zero after a load: the next edge gives 0

    CTD real;
    real.update(false, true, 2.5);
    EXPECT_EQ(r(real.CV), "2.5");
}

TEST(CounterTest, CounterCallsNeedEveryInput) {
    CTU c;
    EXPECT_EQ(call_error(c, {}), "update() missing 3 required positional arguments: 'CU', 'R', and 'PV'");
    CTD d;
    EXPECT_EQ(call_error(d, {{"CD", true}, {"PV", 1}}), "update() missing 1 required positional argument: 'LD'");
    call(d, {{"LD", true}, {"CD", false}, {"PV", 7}});  // any order
    EXPECT_EQ(r(d.CV), "7");
}

TEST(CounterTest, CtuOnAnAssignedTextCountFailsAsATypeFailure) {
    CTU c;
    c.CV = "x";  // what an ST assignment to the member may leave there
    bool type = false;
    EXPECT_EQ(call_error(c, {{"CU", true}, {"R", false}, {"PV", 1}}, &type),
              "unsupported operand type(s) for +: 'str' and 'int'");
    EXPECT_TRUE(type);
}

// ---- Edges ---------------------------------------------------------------------------------------

TEST(EdgeTest, RTrigFiresOncePerRisingEdgeAndOnAFirstTrueCall) {
    R_TRIG t;
    t.update(true);
    EXPECT_EQ(r(t.Q), "True");
    t.update(true);  // the second call in the same scan
    EXPECT_EQ(r(t.Q), "False");
    t.update(false);
    EXPECT_EQ(r(t.Q), "False");
    t.update(5);
    EXPECT_EQ(r(t.Q), "True");
    EXPECT_EQ(r(t._prev), "True");  // the truth of CLK, not CLK itself
}

TEST(EdgeTest, FTrigNeedsATrueCallBeforeItCanFire) {
    F_TRIG t;
    t.update(false);
    EXPECT_EQ(r(t.Q), "False");
    t.update(true);
    EXPECT_EQ(r(t.Q), "False");
    t.update(false);
    EXPECT_EQ(r(t.Q), "True");
    t.update(false);
    EXPECT_EQ(r(t.Q), "False");
    EXPECT_EQ(call_error(t, {{"clk", true}}), "update() got an unexpected keyword argument 'clk'");
}

// ---- Registry and member protocol ----------------------------------------------------------------

TEST(StdlibRegistry, FbTypesHoldsTheSeventeenBlocksInOrder) {
    const char* expected[] = {"TON",     "TOF",      "TP",      "CTU",        "CTD",          "R_TRIG",
                              "F_TRIG",  "PID",      "MC_Power", "MC_Reset",  "MC_Home",      "MC_MoveAbsolute",
                              "MC_MoveRelative", "MC_MoveVelocity", "MC_Stop", "SQL_READ", "SQL_WRITE"};
    ASSERT_EQ(FB_TYPES.size(), std::size(expected));
    for (std::size_t i = 0; i < FB_TYPES.size(); ++i) {
        EXPECT_EQ(FB_TYPES[i].name, expected[i]);
        const Ref<FbInstance> fb = FB_TYPES[i].make();
        ASSERT_TRUE(fb);
        EXPECT_EQ(fb->type_name(), expected[i]);
    }
    EXPECT_EQ(find_fb_type("ton"), nullptr);  // names match exactly
    EXPECT_FALSE(make_fb("MC_Halt"));
    for (std::size_t i = 0; i < MOTION_FB_TYPES.size(); ++i) EXPECT_EQ(MOTION_FB_TYPES[i], FB_TYPES[8 + i].name);
}

// A block that says its ordered run never fails is called with no place for a failure's text, so
// a failure it did tell would be recorded without one: every block of the registry that says so
// is run with each input of every kind, in every combination, from a fresh instance and one left
// by the combinations before.
TEST(StdlibRegistry, BlocksThatTellNoFailureNeverFailWhateverTheirInputsHold) {
    const StValue kinds[] = {StValue(), StValue(true), StValue(false), StValue(7), StValue(0), StValue(-3),
                             StValue(2.5), StValue("abc"), StValue("")};
    constexpr std::size_t K = std::size(kinds);
    int silent = 0;
    for (const FbTypeEntry& type : FB_TYPES) {
        const Ref<FbInstance> probe = type.make();
        if (probe->tells_failures()) continue;
        const std::size_t n = probe->ordered_inputs().size();
        ASSERT_GT(n, 0u) << type.name;
        ASSERT_LE(n, 3u) << type.name;
        ++silent;
        std::size_t combos = 1;
        for (std::size_t i = 0; i < n; ++i) combos *= K;
        const Ref<FbInstance> running = type.make();
        for (std::size_t c = 0; c < combos; ++c) {
            const StValue* in[3] = {};
            for (std::size_t i = 0, rest = c; i < n; ++i, rest /= K) in[i] = &kinds[rest % K];
            const Ref<FbInstance> fresh = type.make();
            std::string why;
            EXPECT_EQ(fresh->try_update_ordered(in, &why), ThrownAs::nothing) << type.name << " combination " << c << ": " << why;
            EXPECT_EQ(running->try_update_ordered(in, &why), ThrownAs::nothing) << type.name << " combination " << c << ": " << why;
        }
    }
    EXPECT_GE(silent, 1);  // the edge detectors
}

TEST(StdlibRegistry, InstancesListTheirMembersInOrderAndStoreAssignmentsAsTheyAre) {
    const Ref<FbInstance> tp = make_fb("TP");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < tp->member_count(); ++i) names.emplace_back(tp->member_name(i));
    EXPECT_EQ(names, (std::vector<std::string>{"Q", "ET", "_running_since", "_prev_in"}));
    EXPECT_EQ(r(tp->member(0)), "False");
    EXPECT_EQ(r(tp->member(2)), "None");

    const Ref<FbInstance> ton = make_fb("TON");
    ton->set_member(*ton->find_member("Q"), 5);
    EXPECT_EQ(r(member(*ton, "Q")), "5");  // kept until the block writes Q itself
    EXPECT_FALSE(ton->has_member("Nope"));
    ManualClock clock;
    call(*ton, {{"IN", false}, {"PT", 10}});
    EXPECT_EQ(r(member(*ton, "Q")), "False");
}

TEST(StdlibRegistry, ClonesKeepStateButNotIdentity) {
    ManualClock clock;
    TON t;
    t.update(true, 100);
    const Ref<FbInstance> copy = t.clone();
    clock.advance_ms(100);
    t.update(true, 100);
    EXPECT_EQ(r(t.Q), "True");
    EXPECT_EQ(r(member(*copy, "Q")), "False");
    call(*copy, {{"IN", true}, {"PT", 100}});
    EXPECT_EQ(r(member(*copy, "Q")), "True");  // its phase started with the original's
}

}  // namespace
}  // namespace velquor::logic
