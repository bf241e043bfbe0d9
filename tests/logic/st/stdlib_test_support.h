#pragma once
// Helpers of the standard library tests: a hand-driven block clock, block calls with named
// inputs, and calls of the function tables by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "logic/st/st_value.h"
#include "logic/st/stdlib_clock.h"
#include "logic/st/stdlib_functions.h"

namespace velquor::logic::testing {

// The block clock, moved by hand. Installed for the life of the object.
class ManualClock final : public ClockSource {
public:
    ManualClock() { set_clock_source(this); }
    ~ManualClock() override { set_clock_source(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    std::int64_t monotonic_us() const noexcept override { return _us; }
    void set_ms(std::int64_t ms) { _us = ms * 1000; }
    void advance_ms(std::int64_t ms) { _us += ms * 1000; }

private:
    std::int64_t _us = 5'000'000'000;  // an arbitrary uptime
};

inline void call(FbInstance& fb, std::initializer_list<FbArg> inputs) {
    fb.update(FbArgs(inputs.begin(), inputs.size()));
}

// The failure text of a call, or "" when it succeeded. `type` tells whether it was a type failure.
inline std::string call_error(FbInstance& fb, std::initializer_list<FbArg> inputs, bool* type = nullptr) {
    try {
        call(fb, inputs);
    } catch (const StTypeError& e) {
        if (type) *type = true;
        return e.what();
    } catch (const std::exception& e) {
        if (type) *type = false;
        return e.what();
    }
    return "";
}

inline StValue member(FbInstance& fb, std::string_view name) {
    StValue* v = fb.member_ptr(name);
    if (!v) throw std::out_of_range("no member " + std::string(name));
    return *v;
}

inline StValue fn(std::string_view name, std::vector<StValue> args) {
    const FunctionEntry* e = find_function(name);
    if (!e) throw std::out_of_range("no function " + std::string(name));
    return e->fn(args);
}

// The failure text of a function call, or "<no failure>".
inline std::string fn_error(std::string_view name, std::vector<StValue> args) {
    try {
        fn(name, std::move(args));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no failure>";
}

// repr() of a value: compact expectations that also check the kind ("2", "2.0", "'x'", "True").
inline std::string r(const StValue& v) { return repr(v); }

}  // namespace velquor::logic::testing
