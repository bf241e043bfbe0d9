#pragma once
// Built-in function blocks of the ST standard library: the call protocol they share, the
// registry FB_TYPES, and the timers (TON, TOF, TP), counters (CTU, CTD) and edge detectors
// (R_TRIG, F_TRIG). PID, the motion blocks and the SQL blocks have headers of their own.
//
// A block is constructed with no arguments, runs once per executed call statement through
// update() with the call's named inputs, and exposes its outputs and internal state (names
// with a leading underscore, left out of views) as members. Inputs are taken as they come: a
// truth input is tested for truth, PT and PV are compared and subtracted as numbers. Members
// are plain values, so an ST assignment to one stores exactly what was assigned until the
// block next writes that member.
//
// Each block also has a typed update() for C++ callers. Neither entry allocates for the
// timers, counters and edges.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>

#include "logic/st/st_value.h"
#include "logic/st/stdlib_clock.h"

// The blocks name a member slots(), which Qt's keyword macro would rewrite where a Qt header
// came first (a unity batch of GUI files).
#pragma push_macro("slots")
#undef slots

namespace velquor::logic {

// ---- Call protocol -------------------------------------------------------------------------------

// The failures of binding a call's inputs, with Python's wording:
// "update() got an unexpected keyword argument 'X'",
// "update() missing 2 required positional arguments: 'IN' and 'PT'".
[[noreturn]] void throw_unexpected_input(std::string_view name);
[[noreturn]] void throw_repeated_input(std::string_view name);
[[noreturn]] void throw_missing_inputs(std::span<const std::string_view> missing);
// Throws for the first `required` slots that are still empty.
void check_required_inputs(std::span<const StValue* const> slots, std::span<const std::string_view> names,
                           std::size_t required);
// The same failures told without a throw (StTypeError), their text into `why` where one is given.
ThrownAs tell_unexpected_input(std::string_view name, std::string* why);
ThrownAs tell_repeated_input(std::string_view name, std::string* why);
ThrownAs tell_missing_inputs(std::span<const StValue* const> slots, std::span<const std::string_view> names,
                             std::size_t required, std::string* why);

// Throws what a told form told (nothing for ThrownAs::nothing).
inline void throw_told(ThrownAs told, std::string& why) {
    if (told != ThrownAs::nothing) [[unlikely]]
        throw_as(told, std::move(why));
}

// Input names are short: compared inline, without a library call.
inline bool same_name(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The call's inputs bound to the declared ones, in declaration order (nullptr: not given; the
// caller applies the default), or the failure told. The first `required` names must be given.
// An undeclared name fails first, then a missing one.
template <std::size_t N>
ThrownAs try_bind_inputs(FbArgs args, const std::array<std::string_view, N>& names, std::size_t required,
                         std::array<const StValue*, N>& slots, std::string* why) {
    slots = {};
    for (const FbArg& a : args) {
        std::size_t k = 0;
        while (k < N && !same_name(names[k], a.name)) ++k;
        if (k == N) return tell_unexpected_input(a.name, why);
        if (slots[k]) return tell_repeated_input(a.name, why);
        slots[k] = &a.value;
    }
    for (std::size_t k = 0; k < required; ++k)
        if (!slots[k]) return tell_missing_inputs(slots, names, required, why);
    return ThrownAs::nothing;
}

// try_bind_inputs that throws its failure; nothing is bound on failure.
template <std::size_t N>
std::array<const StValue*, N> bind_inputs(FbArgs args, const std::array<std::string_view, N>& names,
                                          std::size_t required) {
    std::array<const StValue*, N> slots{};
    if (try_bind_inputs(args, names, required, slots, nullptr) != ThrownAs::nothing) [[unlikely]] {
        std::string why;
        throw_told(try_bind_inputs(args, names, required, slots, &why), why);
    }
    return slots;
}

// The member table and copy of a built-in block. Derived names its type (TYPE), its members in
// listing order (MEMBERS) and returns pointers to them in the same order from slots().
template <class Derived, class Base = FbInstance>
class BuiltinFb : public Base {
public:
    BuiltinFb() noexcept { this->set_member_layout(&typeid(Derived)); }
    std::string_view type_name() const override { return Derived::TYPE; }
    std::size_t inline_member_bytes() const noexcept override { return sizeof(Derived); }
    std::size_t member_count() const override { return Derived::MEMBERS.size(); }
    std::string_view member_name(std::size_t index) const override { return Derived::MEMBERS.at(index); }
    StValue& member(std::size_t index) override { return *static_cast<Derived*>(this)->slots().at(index); }
    Ref<FbInstance> clone() const override { return make_ref<Derived>(static_cast<const Derived&>(*this)); }
};

// ---- Registry ------------------------------------------------------------------------------------

struct FbTypeEntry {
    std::string_view name;
    Ref<FbInstance> (*make)();
};

// Every built-in block type by its exact name, in the order editors list them.
extern const std::array<FbTypeEntry, 17> FB_TYPES;

// The entry of that exact name, or nullptr.
const FbTypeEntry* find_fb_type(std::string_view name) noexcept;
// A new instance in its starting state, or a null reference for an unknown name.
Ref<FbInstance> make_fb(std::string_view name);

// ---- Timers --------------------------------------------------------------------------------------

namespace detail {

// The base of the three timers. `_running_since` holds the block clock reading (ms) at which
// the running phase began, no value while none runs.
class TimerFB : public FbInstance {
public:
    StValue Q{false};
    StValue ET{0};
    StValue _running_since;

    static constexpr std::array<std::string_view, 2> INPUTS{"IN", "PT"};

protected:
    static std::int64_t _now_ms() noexcept { return block_clock_ms(); }
    // x when x < PT, otherwise PT.
    static StValue clip(StValue x, const StValue& PT) { return py_lt(x, PT) ? x : PT; }
};

}  // namespace detail

// On-delay: Q rises once IN has been TRUE for PT ms (counted from the first call that saw it).
class TON final : public BuiltinFb<TON, detail::TimerFB> {
public:
    static constexpr std::string_view TYPE = "TON";
    static constexpr std::array<std::string_view, 3> MEMBERS{"Q", "ET", "_running_since"};
    std::array<StValue*, 3> slots() { return {&Q, &ET, &_running_since}; }

    std::span<const std::string_view> ordered_inputs() const override { return INPUTS; }
    ThrownAs try_update(FbArgs inputs, std::string* why) override;
    ThrownAs try_update_ordered(const StValue* const* in, std::string* why) override { return told(*in[0], *in[1], why); }
    void update(FbArgs inputs) override {
        std::string why;
        throw_told(try_update(inputs, &why), why);
    }
    void update_ordered(const StValue* const* in) override { update(*in[0], *in[1]); }
    void update(const StValue& IN, const StValue& PT) {
        std::string why;
        throw_told(told(IN, PT, &why), why);
    }
    // The body: what update does, its failure told.
    ThrownAs told(const StValue& IN, const StValue& PT, std::string* why);
};

// Off-delay: Q follows IN up at once and falls PT ms after IN fell.
class TOF final : public BuiltinFb<TOF, detail::TimerFB> {
public:
    static constexpr std::string_view TYPE = "TOF";
    static constexpr std::array<std::string_view, 3> MEMBERS{"Q", "ET", "_running_since"};
    std::array<StValue*, 3> slots() { return {&Q, &ET, &_running_since}; }

    std::span<const std::string_view> ordered_inputs() const override { return INPUTS; }
    ThrownAs try_update(FbArgs inputs, std::string* why) override;
    ThrownAs try_update_ordered(const StValue* const* in, std::string* why) override { return told(*in[0], *in[1], why); }
    void update(FbArgs inputs) override {
        std::string why;
        throw_told(try_update(inputs, &why), why);
    }
    void update_ordered(const StValue* const* in) override { update(*in[0], *in[1]); }
    void update(const StValue& IN, const StValue& PT) {
        std::string why;
        throw_told(told(IN, PT, &why), why);
    }
    // The body: what update does, its failure told.
    ThrownAs told(const StValue& IN, const StValue& PT, std::string* why);
};

// Pulse: a rising edge of IN gives Q TRUE for PT ms; edges during a pulse are ignored.
class TP final : public BuiltinFb<TP, detail::TimerFB> {
public:
    static constexpr std::string_view TYPE = "TP";
    static constexpr std::array<std::string_view, 4> MEMBERS{"Q", "ET", "_running_since", "_prev_in"};
    std::array<StValue*, 4> slots() { return {&Q, &ET, &_running_since, &_prev_in}; }

    StValue _prev_in{false};

    std::span<const std::string_view> ordered_inputs() const override { return INPUTS; }
    ThrownAs try_update(FbArgs inputs, std::string* why) override;
    ThrownAs try_update_ordered(const StValue* const* in, std::string* why) override { return told(*in[0], *in[1], why); }
    void update(FbArgs inputs) override {
        std::string why;
        throw_told(try_update(inputs, &why), why);
    }
    void update_ordered(const StValue* const* in) override { update(*in[0], *in[1]); }
    void update(const StValue& IN, const StValue& PT) {
        std::string why;
        throw_told(told(IN, PT, &why), why);
    }
    // The body: what update does, its failure told.
    ThrownAs told(const StValue& IN, const StValue& PT, std::string* why);
};

// ---- Counters ------------------------------------------------------------------------------------

// Counts rising edges of CU; R resets. CV has no upper limit.
class CTU final : public BuiltinFb<CTU> {
public:
    static constexpr std::string_view TYPE = "CTU";
    static constexpr std::array<std::string_view, 3> MEMBERS{"CV", "Q", "_prev_cu"};
    static constexpr std::array<std::string_view, 3> INPUTS{"CU", "R", "PV"};
    std::array<StValue*, 3> slots() { return {&CV, &Q, &_prev_cu}; }

    StValue CV{0};
    StValue Q{false};
    StValue _prev_cu{false};

    std::span<const std::string_view> ordered_inputs() const override { return INPUTS; }
    ThrownAs try_update(FbArgs inputs, std::string* why) override;
    ThrownAs try_update_ordered(const StValue* const* in, std::string* why) override {
        return told(*in[0], *in[1], *in[2], why);
    }
    void update(FbArgs inputs) override {
        std::string why;
        throw_told(try_update(inputs, &why), why);
    }
    void update_ordered(const StValue* const* in) override { update(*in[0], *in[1], *in[2]); }
    void update(const StValue& CU, const StValue& R, const StValue& PV) {
        std::string why;
        throw_told(told(CU, R, PV, &why), why);
    }
    ThrownAs told(const StValue& CU, const StValue& R, const StValue& PV, std::string* why);
};

// Counts rising edges of CD down to 0; LD loads PV.
class CTD final : public BuiltinFb<CTD> {
public:
    static constexpr std::string_view TYPE = "CTD";
    static constexpr std::array<std::string_view, 3> MEMBERS{"CV", "Q", "_prev_cd"};
    static constexpr std::array<std::string_view, 3> INPUTS{"CD", "LD", "PV"};
    std::array<StValue*, 3> slots() { return {&CV, &Q, &_prev_cd}; }

    StValue CV{0};
    StValue Q{false};
    StValue _prev_cd{false};

    std::span<const std::string_view> ordered_inputs() const override { return INPUTS; }
    ThrownAs try_update(FbArgs inputs, std::string* why) override;
    ThrownAs try_update_ordered(const StValue* const* in, std::string* why) override {
        return told(*in[0], *in[1], *in[2], why);
    }
    void update(FbArgs inputs) override {
        std::string why;
        throw_told(try_update(inputs, &why), why);
    }
    void update_ordered(const StValue* const* in) override { update(*in[0], *in[1], *in[2]); }
    void update(const StValue& CD, const StValue& LD, const StValue& PV) {
        std::string why;
        throw_told(told(CD, LD, PV, &why), why);
    }
    ThrownAs told(const StValue& CD, const StValue& LD, const StValue& PV, std::string* why);
};

// ---- Edge detectors ------------------------------------------------------------------------------

// An input's or a member's truth: a truth value's or an integer's (what they nearly always hold)
// without a call.
inline bool truth_of(const StValue& v) noexcept { return v.is_bool() || v.is_int() ? v.as_int() != 0 : truthy(v); }

class R_TRIG final : public BuiltinFb<R_TRIG> {
public:
    static constexpr std::string_view TYPE = "R_TRIG";
    static constexpr std::array<std::string_view, 2> MEMBERS{"Q", "_prev"};
    static constexpr std::array<std::string_view, 1> INPUTS{"CLK"};
    std::array<StValue*, 2> slots() { return {&Q, &_prev}; }

    StValue Q{false};
    StValue _prev{false};

    std::span<const std::string_view> ordered_inputs() const override { return INPUTS; }
    ThrownAs try_update(FbArgs inputs, std::string* why) override;
    ThrownAs try_update_ordered(const StValue* const* in, std::string* why) override {
        (void)why;
        update(*in[0]);
        return ThrownAs::nothing;
    }
    bool tells_failures() const noexcept override { return false; }
    void update(FbArgs inputs) override {
        std::string why;
        throw_told(try_update(inputs, &why), why);
    }
    void update_ordered(const StValue* const* in) override { update(*in[0]); }
    void update(const StValue& CLK) noexcept {
        const bool clk = truth_of(CLK);
        Q = clk && !truth_of(_prev);
        _prev = clk;
    }
};

class F_TRIG final : public BuiltinFb<F_TRIG> {
public:
    static constexpr std::string_view TYPE = "F_TRIG";
    static constexpr std::array<std::string_view, 2> MEMBERS{"Q", "_prev"};
    static constexpr std::array<std::string_view, 1> INPUTS{"CLK"};
    std::array<StValue*, 2> slots() { return {&Q, &_prev}; }

    StValue Q{false};
    StValue _prev{false};

    std::span<const std::string_view> ordered_inputs() const override { return INPUTS; }
    ThrownAs try_update(FbArgs inputs, std::string* why) override;
    ThrownAs try_update_ordered(const StValue* const* in, std::string* why) override {
        (void)why;
        update(*in[0]);
        return ThrownAs::nothing;
    }
    bool tells_failures() const noexcept override { return false; }
    void update(FbArgs inputs) override {
        std::string why;
        throw_told(try_update(inputs, &why), why);
    }
    void update_ordered(const StValue* const* in) override { update(*in[0]); }
    void update(const StValue& CLK) noexcept {
        const bool clk = truth_of(CLK);
        Q = !clk && truth_of(_prev);
        _prev = clk;
    }
};

}  // namespace velquor::logic

#pragma pop_macro("slots")
