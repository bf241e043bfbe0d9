/*
 * Computes one PID step per call from the inputs and the time since the previous call. try_update
 * binds the caller's inputs, fills in the defaults and hands over to told, which does the
 * arithmetic. Between calls the block keeps the integral, the last error and the last time stamp.
 * Both manual and automatic mode refresh them, so either can follow the other. A failed conversion
 * returns early with its reason in why.
 */
#include "logic/st/stdlib_pid.h"

#include <string>

namespace velquor::logic {

namespace {

// An internal member as a real for arithmetic. It only holds something else when ST code has
// assigned it; then the arithmetic fails as it would on that operand.
ThrownAs arith_real(const StValue& v, char op, double& out, std::string* why) {
    if (v.is_real()) {
        out = v.as_real();
        return ThrownAs::nothing;
    }
    if (v.is_number()) {
        out = static_cast<double>(v.as_int());
        return ThrownAs::nothing;
    }
    if (why) *why = std::string("unsupported operand type(s) for ") + op + ": '" + std::string(type_name(v)) + "' and 'float'";
    return ThrownAs::type_error;
}

}  // namespace

ThrownAs PID::try_update(FbArgs inputs, std::string* why) {
    std::array<const StValue*, 10> in;
    VQ_TOLD(try_bind_inputs(inputs, INPUTS, 3, in, why));
    // An input the caller left out is a null pointer in the bound array, and one of these stands
    // in for it.
    static const StValue ZERO(0.0), HUNDRED(100.0), YES(true), NO(false);
    return told(*in[0], *in[1], *in[2], in[3] ? *in[3] : ZERO, in[4] ? *in[4] : ZERO, in[5] ? *in[5] : ZERO,
                in[6] ? *in[6] : HUNDRED, in[7] ? *in[7] : YES, in[8] ? *in[8] : ZERO, in[9] ? *in[9] : NO, why);
}

ThrownAs PID::told(const StValue& PV, const StValue& SP, const StValue& Kp, const StValue& Ki, const StValue& Kd,
                   const StValue& OutMin, const StValue& OutMax, const StValue& Auto, const StValue& ManualOutput,
                   const StValue& Reset, std::string* why) {
    const std::int64_t now = _now_ms();
    // Every conversion before any member changes.
    double pv = 0, sp = 0, kp = 0, ki = 0, kd = 0, out_min = 0, out_max = 0;
    VQ_TOLD(try_to_real(PV, pv, why));
    VQ_TOLD(try_to_real(SP, sp, why));
    VQ_TOLD(try_to_real(Kp, kp, why));
    VQ_TOLD(try_to_real(Ki, ki, why));
    VQ_TOLD(try_to_real(Kd, kd, why));
    VQ_TOLD(try_to_real(OutMin, out_min, why));
    VQ_TOLD(try_to_real(OutMax, out_max, why));
    const auto limit = [&](double x) {
        const double y = x < out_max ? x : out_max;
        return y > out_min ? y : out_min;
    };

    const double error = sp - pv;
    Error = error;

    if (truthy(Reset)) {
        _integral = 0.0;
        _prev_error = StValue();
        _prev_time_ms = StValue();
    }

    if (!truthy(Auto)) {
        // Manual: pass the output through and keep the integral where automatic would continue
        // from it without a bump.
        double manual = 0;
        VQ_TOLD(try_to_real(ManualOutput, manual, why));
        const double out = limit(manual);
        OUT = out;
        // Solves OUT = Kp*e + Ki*integral for the integral. With Kp 2, Ki 0.5, error 10 and output
        // 40 it stores (40 - 20) / 0.5 = 40, and automatic then starts from 20 + 20 = 40. Ki 0
        // would divide by zero.
        _integral = ki != 0.0 ? (out - kp * error) / ki : 0.0;
        _prev_error = error;
        _prev_time_ms = now;
        return ThrownAs::nothing;
    }

    // dt stays 0 on the first call, after a Reset, or when the clock has not advanced. The
    // integral then gains nothing and the derivative's division is skipped.
    double dt = 0.0;
    if (!_prev_time_ms.is_none()) {
        StValue since;
        VQ_TOLD(try_py_sub(StValue(now), _prev_time_ms, since, why));
        double d = 0;
        VQ_TOLD(arith_real(since, '/', d, why));
        d /= 1000.0;
        dt = d > 0.0 ? d : 0.0;
    }
    double deriv = 0.0;
    if (dt > 0.0 && !_prev_error.is_none()) {
        double prev = 0;
        VQ_TOLD(arith_real(_prev_error, '-', prev, why));
        deriv = (error - prev) / dt;
    }

    double integral = 0;
    VQ_TOLD(arith_real(_integral, '+', integral, why));
    const double candidate_integral = integral + error * dt;
    // With Kp 1, Ki 1, Kd 0, error 50, integral 60, dt 1 and OutMax 100 the candidate is 50 + 110
    // = 160, so the integral stays 60 and OUT is 110 limited to 100.
    const double candidate_out = kp * error + ki * candidate_integral + kd * deriv;
    // Integrate only while the output would stay inside the limits (anti-windup).
    const bool inside = out_min <= candidate_out && candidate_out <= out_max;
    const double new_integral = inside ? candidate_integral : integral;
    if (inside) _integral = candidate_integral;
    const double u = kp * error + ki * new_integral + kd * deriv;
    OUT = limit(u);
    _prev_error = error;
    _prev_time_ms = now;
    return ThrownAs::nothing;
}


}  // namespace velquor::logic
