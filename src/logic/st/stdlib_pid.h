#pragma once
// The PID block: parallel form (Kp*e + Ki*integral + Kd*de/dt), direct acting (e = SP - PV),
// conditional-integration anti-windup, a manual mode that tracks the integral for a bumpless
// return to automatic, and a reset of the integral. Time comes from the block clock.
#include <array>
#include <cstdint>
#include <string_view>

#include "logic/st/stdlib_blocks.h"

// The blocks name a member slots(), which Qt's keyword macro would rewrite where a Qt header
// came first (a unity batch of GUI files).
#pragma push_macro("slots")
#undef slots

namespace velquor::logic {

class PID final : public BuiltinFb<PID> {
public:
    static constexpr std::string_view TYPE = "PID";
    static constexpr std::array<std::string_view, 5> MEMBERS{"OUT", "Error", "_integral", "_prev_error",
                                                             "_prev_time_ms"};
    // PV, SP and Kp are required; the rest default to 0.0, 0.0, 0.0, 100.0, TRUE, 0.0, FALSE.
    static constexpr std::array<std::string_view, 10> INPUTS{"PV",     "SP",     "Kp",   "Ki",           "Kd",
                                                             "OutMin", "OutMax", "Auto", "ManualOutput", "Reset"};
    std::array<StValue*, 5> slots() { return {&OUT, &Error, &_integral, &_prev_error, &_prev_time_ms}; }

    StValue OUT{0.0};
    StValue Error{0.0};
    StValue _integral{0.0};
    StValue _prev_error;
    StValue _prev_time_ms;

    ThrownAs try_update(FbArgs inputs, std::string* why) override;
    void update(FbArgs inputs) override {
        std::string why;
        throw_told(try_update(inputs, &why), why);
    }
    void update(const StValue& PV, const StValue& SP, const StValue& Kp, const StValue& Ki = 0.0,
                const StValue& Kd = 0.0, const StValue& OutMin = 0.0, const StValue& OutMax = 100.0,
                const StValue& Auto = true, const StValue& ManualOutput = 0.0, const StValue& Reset = false) {
        std::string why;
        throw_told(told(PV, SP, Kp, Ki, Kd, OutMin, OutMax, Auto, ManualOutput, Reset, &why), why);
    }
    // The body: what update does, its failure told.
    ThrownAs told(const StValue& PV, const StValue& SP, const StValue& Kp, const StValue& Ki, const StValue& Kd,
                  const StValue& OutMin, const StValue& OutMax, const StValue& Auto, const StValue& ManualOutput,
                  const StValue& Reset, std::string* why);

private:
    static std::int64_t _now_ms() noexcept { return block_clock_ms(); }
};

}  // namespace velquor::logic

#pragma pop_macro("slots")
