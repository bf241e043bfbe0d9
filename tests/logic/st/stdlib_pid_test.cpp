// The PID block.
#include "logic/st/stdlib_pid.h"

#include <gtest/gtest.h>

#include <cmath>

#include "stdlib_test_support.h"

namespace velquor::logic {
namespace {

using testing::call;
using testing::call_error;
using testing::ManualClock;
using testing::r;

class PidTest : public ::testing::Test {
protected:
    // clock is declared before pid, so it is built first and destroyed last. The block takes its
    // time from it: a first call stores 5,000,000 ms, and the tests move time on with
    // advance_ms().
    ManualClock clock;
    PID pid;
};

TEST_F(PidTest, FirstCallIsProportionalOnly) {
    // With no earlier call there is no time step, so Ki and Kd add nothing and OUT = 2 * (50 - 40)
    // = 20.
    call(pid, {{"PV", 40}, {"SP", 50}, {"Kp", 2}, {"Ki", 1.0}, {"Kd", 5.0}});
    EXPECT_EQ(r(pid.Error), "10.0");
    EXPECT_EQ(r(pid.OUT), "20.0");
    EXPECT_EQ(r(pid._integral), "0.0");
    EXPECT_EQ(r(pid._prev_time_ms), std::to_string(5'000'000));

    PID below;
    below.update(60, 50, 2);
    EXPECT_EQ(r(below.Error), "-10.0");
    EXPECT_EQ(r(below.OUT), "0.0");  // the default OutMin
}

TEST_F(PidTest, IntegratesAndDifferentiatesOverBlockClockTime) {
    pid.update(40, 50, 1.0, 0.5, 0.2);
    clock.advance_ms(500);
    pid.update(42, 50, 1.0, 0.5, 0.2);
    // e = 8, dt = 0.5 s: I = 4, de/dt = -4; OUT = 8 + 0.5*4 + 0.2*(-4)
    EXPECT_EQ(r(pid._integral), "4.0");
    EXPECT_DOUBLE_EQ(pid.OUT.as_real(), 8.0 + 2.0 - 0.8);
    // A second call in the same millisecond: no time step, no derivative, no integration.
    pid.update(41, 50, 1.0, 0.5, 0.2);
    EXPECT_EQ(r(pid._integral), "4.0");
    EXPECT_DOUBLE_EQ(pid.OUT.as_real(), 9.0 + 0.5 * 4.0);
}

TEST_F(PidTest, IntegralFreezesWhileTheCandidateOutputIsSaturated) {
    // The candidate integral is the old value plus error times dt. It is kept when the output it
    // would give lies within the limits and dropped otherwise, which stops the integral from
    // running away while OUT cannot follow.
    pid.update(0, 100, 0.0, 1.0);  // proportional 0; OUT from the integral only
    clock.advance_ms(1000);
    pid.update(0, 100, 0.0, 1.0);  // candidate 100.0 == OutMax: inside, taken
    EXPECT_EQ(r(pid._integral), "100.0");
    EXPECT_EQ(r(pid.OUT), "100.0");
    clock.advance_ms(1000);
    pid.update(0, 100, 0.0, 1.0);  // candidate 200: frozen
    EXPECT_EQ(r(pid._integral), "100.0");
    clock.advance_ms(1000);
    pid.update(0, 100, 0.0, 1.0, 0.0, 0.0, 250.0);  // limit raised: integration resumes
    EXPECT_EQ(r(pid._integral), "200.0");
    EXPECT_EQ(r(pid.OUT), "200.0");
    clock.advance_ms(1000);
    pid.update(0, 100, 0.0, 1.0, 0.0, 0.0, 50.0);  // frozen, and OUT limited from the kept integral
    EXPECT_EQ(r(pid._integral), "200.0");
    EXPECT_EQ(r(pid.OUT), "50.0");
}

TEST_F(PidTest, InvertedLimitsAlwaysGiveOutMin) {
    // OutMin 50 lies above OutMax 20. The lower limit has the last word, so the proportional 10
    // and the manual 30 below both end as 50.
    pid.update(0, 10, 1.0, 1.0, 0.0, 50.0, 20.0);
    EXPECT_EQ(r(pid.OUT), "50.0");
    clock.advance_ms(1000);
    pid.update(0, 10, 1.0, 1.0, 0.0, 50.0, 20.0);
    EXPECT_EQ(r(pid.OUT), "50.0");
    EXPECT_EQ(r(pid._integral), "0.0");  // candidate never inside [50, 20]
    pid.update(0, 10, 1.0, 1.0, 0.0, 50.0, 20.0, false, 30.0);
    EXPECT_EQ(r(pid.OUT), "50.0");
}

TEST_F(PidTest, ManualModeTracksTheIntegralForABumplessReturn) {
    call(pid, {{"PV", 40}, {"SP", 50}, {"Kp", 2}, {"Ki", 0.5}, {"Auto", false}, {"ManualOutput", 60}});
    EXPECT_EQ(r(pid.OUT), "60.0");
    EXPECT_EQ(r(pid._integral), "80.0");  // (60 - 2*10) / 0.5
    clock.advance_ms(200);
    call(pid, {{"PV", 40}, {"SP", 50}, {"Kp", 2}, {"Ki", 0.5}});
    // Back in automatic, the sum starts from the tracked value, 20 + 0.5 * 80 = 60. One step of
    // 0.2 s adds 0.5 * 10 * 0.2 = 1, giving 61 without a jump.
    EXPECT_DOUBLE_EQ(pid.OUT.as_real(), 60.0 + 0.5 * 10.0 * 0.2);

    PID no_ki;
    // With Ki 0 the tracking formula would divide by zero, so the integral stays 0. The manual 150
    // is limited to OutMax like an automatic output.
    no_ki.update(40, 50, 2, 0.0, 0.0, 0.0, 100.0, false, 150);
    EXPECT_EQ(r(no_ki.OUT), "100.0");
    EXPECT_EQ(r(no_ki._integral), "0.0");
}

TEST_F(PidTest, ResetClearsTheHistoryEveryCallItIsTrue) {
    pid.update(40, 50, 1.0, 1.0);
    clock.advance_ms(1000);
    pid.update(40, 50, 1.0, 1.0);
    ASSERT_EQ(r(pid._integral), "10.0");
    clock.advance_ms(1000);
    // A second has passed, yet the integral is 0 and not 10: after Reset this call has no time
    // step to integrate over, and OUT is the proportional 10 alone.
    call(pid, {{"PV", 40}, {"SP", 50}, {"Kp", 1.0}, {"Ki", 1.0}, {"Reset", true}});
    EXPECT_EQ(r(pid._integral), "0.0");
    EXPECT_EQ(r(pid.OUT), "10.0");
    // Reset together with manual: cleared, then tracked again in the same call.
    call(pid, {{"PV", 40}, {"SP", 50}, {"Kp", 1.0}, {"Ki", 1.0}, {"Reset", 1}, {"Auto", 0}, {"ManualOutput", 30}});
    // (30 - 1 * 10) / 1 = 20. The integers 1 and 0 serve as BOOL inputs here.
    EXPECT_EQ(r(pid._integral), "20.0");
}

TEST_F(PidTest, ANanSumGivesOutMax) {
    // NaN compares false with every number, so the result hangs on how the limits are compared.
    // Pinned here is the default OutMax, so OUT stays a usable number.
    pid.update(std::nan(""), 50, 1.0);
    EXPECT_EQ(r(pid.OUT), "100.0");
}

TEST_F(PidTest, BadCallsChangeNothing) {
    bool type = false;
    EXPECT_EQ(call_error(pid, {{"PV", 1}, {"SP", 2}}, &type), "update() missing 1 required positional argument: 'Kp'");
    EXPECT_TRUE(type);
    EXPECT_EQ(call_error(pid, {{"PV", 1}, {"SP", 2}, {"KP", 1}}), "update() got an unexpected keyword argument 'KP'");
    EXPECT_EQ(call_error(pid, {{"PV", "abc"}, {"SP", 2}, {"Kp", 1}}, &type), "could not convert string to float: 'abc'");
    EXPECT_FALSE(type);  // a general failure
    EXPECT_EQ(call_error(pid, {{"PV", 1}, {"SP", StValue(make_array({1}))}, {"Kp", 1}}, &type),
              "float() argument must be a string or a real number, not 'ArrayValue'");
    EXPECT_TRUE(type);
    // PV and SP are converted before a member is written, so the bad calls leave no trace and the
    // next good one still counts as the first, with no time step.
    EXPECT_EQ(r(pid.Error), "0.0");
    EXPECT_TRUE(pid._prev_time_ms.is_none());
    // Texts holding numbers are read.
    call(pid, {{"PV", " 4e1 "}, {"SP", "50"}, {"Kp", "2"}, {"OutMax", "+15."}});
    EXPECT_EQ(r(pid.OUT), "15.0");
    // A bad ManualOutput fails after Error was set.
    EXPECT_EQ(call_error(pid, {{"PV", 1}, {"SP", 2}, {"Kp", 1}, {"Auto", false}, {"ManualOutput", "x"}}),
              "could not convert string to float: 'x'");
    EXPECT_EQ(r(pid.Error), "1.0");
}

}  // namespace
}  // namespace velquor::logic
