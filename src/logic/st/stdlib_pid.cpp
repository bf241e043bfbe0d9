#include "logic/st/stdlib_pid.h"

#include <string>

namespace velquor::logic {

namespace {

// An internal member as a real for arithmetic. It only holds something else when ST code has
// assigned it; then the arithmetic fails as it would on that operand.
double arith_real(const StValue& v, char op) {
    if (v.is_real()) return v.as_real();
    if (v.is_number()) return static_cast<double>(v.as_int());
    throw StTypeError(std::string("unsupported operand type(s) for ") + op + ": '" + std::string(type_name(v)) +
                      "' and 'float'");
}

}  // namespace

void PID::update(FbArgs inputs) {
    const auto in = bind_inputs(inputs, INPUTS, 3);
    static const StValue ZERO(0.0), HUNDRED(100.0), YES(true), NO(false);
    update(*in[0], *in[1], *in[2], in[3] ? *in[3] : ZERO, in[4] ? *in[4] : ZERO, in[5] ? *in[5] : ZERO,
           in[6] ? *in[6] : HUNDRED, in[7] ? *in[7] : YES, in[8] ? *in[8] : ZERO, in[9] ? *in[9] : NO);
}

void PID::update(const StValue& PV, const StValue& SP, const StValue& Kp, const StValue& Ki, const StValue& Kd,
                 const StValue& OutMin, const StValue& OutMax, const StValue& Auto, const StValue& ManualOutput,
                 const StValue& Reset) {
    const std::int64_t now = _now_ms();
    // Every conversion before any member changes.
    const double pv = to_real(PV), sp = to_real(SP), kp = to_real(Kp), ki = to_real(Ki), kd = to_real(Kd);
    const double out_min = to_real(OutMin), out_max = to_real(OutMax);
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
        const double out = limit(to_real(ManualOutput));
        OUT = out;
        _integral = ki != 0.0 ? (out - kp * error) / ki : 0.0;
        _prev_error = error;
        _prev_time_ms = now;
        return;
    }

    double dt = 0.0;
    if (!_prev_time_ms.is_none()) {
        const double d = arith_real(py_sub(StValue(now), _prev_time_ms), '/') / 1000.0;
        dt = d > 0.0 ? d : 0.0;
    }
    double deriv = 0.0;
    if (dt > 0.0 && !_prev_error.is_none()) deriv = (error - arith_real(_prev_error, '-')) / dt;

    const double integral = arith_real(_integral, '+');
    const double candidate_integral = integral + error * dt;
    const double candidate_out = kp * error + ki * candidate_integral + kd * deriv;
    // Integrate only while the output would stay inside the limits (anti-windup).
    const bool inside = out_min <= candidate_out && candidate_out <= out_max;
    const double new_integral = inside ? candidate_integral : integral;
    if (inside) _integral = candidate_integral;
    const double u = kp * error + ki * new_integral + kd * deriv;
    OUT = limit(u);
    _prev_error = error;
    _prev_time_ms = now;
}

}  // namespace velquor::logic
