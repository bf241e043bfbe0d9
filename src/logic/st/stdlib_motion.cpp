/*
 * Runs the motion function blocks, which command a drive by writing members of an axis structure
 * and follow it by reading its StatusWord. Each update() is one pass: it looks at the status,
 * perhaps takes a step, and returns without waiting, so a block must be called repeatedly to
 * finish. The form taking FbArgs binds the inputs and passes them to the same logic as the form
 * taking values. Most blocks detect a rising Execute through _tick() and keep their progress
 * between calls. A call that cannot be made becomes Error with ErrorID -1 on the block instead of
 * an exception.
 */
#include "logic/st/stdlib_motion.h"

#include "logic/st/stdlib_functions.h"

#include <exception>
#include <string>

namespace velquor::logic {

namespace {

// A name not listed here gives IDLE, so a new state must be added both to the constants and to the
// tests.
const StValue& state_value(std::string_view state) {
    // Shared texts, so a state change allocates nothing.
    static const StValue IDLE("IDLE"), START("START"), HOMING("HOMING"), COMMANDING("COMMANDING"),
        MOVING("MOVING"), DONE("DONE");
    if (state == "START") return START;
    if (state == "HOMING") return HOMING;
    if (state == "COMMANDING") return COMMANDING;
    if (state == "MOVING") return MOVING;
    if (state == "DONE") return DONE;
    return IDLE;
}

// A member as an integer; an absent member reads 0.
std::int64_t read(const StructValue& axis, std::string_view member) {
    // With no StatusWord member all status bits therefore read as clear. A member that is present
    // but cannot be converted may throw, which the callers' guards turn into a block error.
    const StValue* v = axis.find(member);
    return v ? to_int(*v) : 0;
}

void write(StructValue& axis, std::string_view member, StValue value) { axis.set(member, std::move(value)); }

// Changes only the given bits and keeps the rest of the word: clearing 4 in a ControlWord of 7
// leaves 3.
void set_bits(StructValue& axis, std::int64_t bits) { write(axis, "ControlWord", read(axis, "ControlWord") | bits); }
void clear_bits(StructValue& axis, std::int64_t bits) {
    write(axis, "ControlWord", read(axis, "ControlWord") & ~bits);
}

bool nonzero(const StValue& v) { return !py_eq(v, StValue(0)); }

// The block's own error, in place of any failure of its call, counted as a failing call (a
// failure thrown inside the guard is counted as a throw as well).
template <class Fb>
void failed(Fb& fb) noexcept {
    count_library_failure();
    fb.Error = true;
    fb.ErrorID = -1;
    // Lets one template serve blocks with and without these outputs. A block that has Busy must
    // have Active as well.
    if constexpr (requires { fb.Busy; }) {
        fb.Busy = false;
        fb.Active = false;
    }
}

// Runs one call; any failure becomes the block's own error.
template <class Fb, class F>
void guarded(Fb& fb, F&& run) noexcept {
    // Errors thrown in here must derive from std::exception; anything else would leave a noexcept
    // function and end the program.
    try {
        run();
    } catch (const std::exception&) {
        // Only the throw is counted here, as failed() counts the failure itself; counting both
        // here would count the call twice.
        count_library_throw();
        failed(fb);
    }
}

// The call's inputs bound, or false: a call that leaves out an input it must give (or names one
// the block has not) fails as its guard would, without a throw, since it fails on every call.
template <class Fb>
bool bound(FbArgs inputs, std::array<const StValue*, Fb::INPUTS.size()>& in) noexcept {
    return try_bind_inputs(inputs, Fb::INPUTS, Fb::REQUIRED, in, nullptr) == ThrownAs::nothing;
}

// The axis structure, or nullptr for any other value: a block called with no axis (in every
// pass of a loop, say) fails as its guard would, without a throw.
StructValue* axis_or_none(const StValue& axis) noexcept { return axis.is_struct() ? &axis.as_struct() : nullptr; }

// Brings the drive to operation one step per call, chosen from what the drive reports rather than
// from a stored state. From neither ready nor on it writes 6, once ready 7, once switched on 15,
// and each value is repeated on later calls until the status moves on.
void power_run(MC_Power& fb, const StValue& Axis, const StValue& Enable) {
    StructValue* at = axis_or_none(Axis);
    if (!at) return failed(fb);
    StructValue& axis = *at;
    const std::int64_t sw = read(axis, "StatusWord");
    const bool fault = (sw & SW_FAULT) != 0;
    fb.Error = fault;
    // Error and ErrorID follow the drive on every call, so a -1 left by an earlier failed call
    // disappears once a call goes through.
    fb.ErrorID = fault ? read(axis, "ErrorCode") : 0;
    // Tested before the fault, so switching off writes 0 even to a faulted drive.
    if (!truthy(Enable)) {
        write(axis, "ControlWord", 0);  // Disable Voltage
        fb.Status = false;
        return;
    }
    if (fault) {  // resetting a fault is MC_Reset's job
        fb.Status = false;
        return;
    }
    const bool ready = (sw & SW_READY_TO_SWITCH_ON) != 0, on = (sw & SW_SWITCHED_ON) != 0;
    if (!ready && !on) write(axis, "ControlWord", 6);  // Shutdown
    else if (ready && !on) write(axis, "ControlWord", 7);  // Switch On
    else if (on && (sw & SW_OPERATION_ENABLED) == 0) write(axis, "ControlWord", 15);  // Enable Operation
    // Operation enabled: the control word now belongs to the other blocks.
    fb.Status = (sw & SW_OPERATION_ENABLED) != 0;
}

// Holds the reset bit from a rising Execute until the drive reports no fault. If there was no
// fault to begin with, Done comes in the same call.
void reset_run(MC_Reset& fb, const StValue& Axis, const StValue& Execute) {
    // The edge must be worked out before the next line overwrites the previous value. It is used
    // up even if the axis turns out to be missing: Busy is then false, and later calls do nothing
    // until Execute falls and rises again.
    const bool edge = truthy(Execute) && !truthy(fb._prev_execute);
    fb._prev_execute = Execute;
    if (!truthy(Execute)) {
        fb.Done = false;
        fb.Busy = false;
        return;
    }
    StructValue* at = axis_or_none(Axis);
    if (!at) return failed(fb);
    StructValue& axis = *at;
    const std::int64_t sw = read(axis, "StatusWord");
    if (edge) {
        fb.Busy = true;
        fb.Done = false;
    }
    // Busy marks a reset in progress. After Done it is false, so with Execute still high the
    // control word is left alone.
    if (!truthy(fb.Busy)) return;
    if (sw & SW_FAULT) {
        set_bits(axis, CW_FAULT_RESET);  // held high while the fault lasts
    } else {
        clear_bits(axis, CW_FAULT_RESET);
        fb.Done = true;
        fb.Busy = false;
    }
}

}  // namespace

// ---- MC_Power, MC_Reset --------------------------------------------------------------------------

void MC_Power::update(FbArgs inputs) {
    // Unset until bound() fills it, so it is read only after bound() has returned true.
    std::array<const StValue*, INPUTS.size()> in;
    if (!bound<MC_Power>(inputs, in)) return failed(*this);
    guarded(*this, [&] { power_run(*this, *in[0], *in[1]); });
}

void MC_Power::update(const StValue& Axis, const StValue& Enable) {
    guarded(*this, [&] { power_run(*this, Axis, Enable); });
}

void MC_Reset::update(FbArgs inputs) {
    std::array<const StValue*, INPUTS.size()> in;
    if (!bound<MC_Reset>(inputs, in)) return failed(*this);
    guarded(*this, [&] { reset_run(*this, *in[0], *in[1]); });
}

void MC_Reset::update(const StValue& Axis, const StValue& Execute) {
    guarded(*this, [&] { reset_run(*this, Axis, Execute); });
}

// ---- The Execute handshake -----------------------------------------------------------------------

namespace detail {

MotionFB::MotionFB() : _state(state_value("IDLE")) {}

void MotionFB::set_state(std::string_view state) { _state = state_value(state); }

// Returns true only on the first call with Execute high after a low one: low, high, high, low,
// high gives false, true, false, false, true. Every call with Execute low also clears the outputs
// and returns to IDLE, so Done and Error last only while Execute is held.
bool MotionFB::_tick(const StValue& execute) {
    if (!truthy(execute)) {
        Done = false;
        Busy = false;
        Active = false;
        CommandAborted = false;
        Error = false;
        ErrorID = 0;
        _prev_execute = false;
        set_state("IDLE");
        return false;
    }
    const bool edge = !truthy(_prev_execute);
    _prev_execute = true;
    return edge;
}

// Leaves the state and the remembered Execute alone, so a failure does not produce a new edge;
// Error stays until Execute goes low.
void MotionFB::guard_failure() noexcept {
    count_library_failure();
    Error = true;
    ErrorID = -1;
    Busy = false;
    Active = false;
}

// Shared by both position moves. The rising edge sends mode, target and start command; the calls
// after it only follow the drive's answers, so a Position changed while Execute is held has no
// effect.
void MotionFB::move_update(bool relative, const StValue& Axis, const StValue& Execute, const StValue& Position,
                           const StValue& Velocity, const StValue& Acceleration, const StValue& Deceleration) {
    const bool edge = _tick(Execute);
    if (!truthy(Execute)) return;
    StructValue* at = axis_or_none(Axis);
    if (!at) return guard_failure();
    StructValue& axis = *at;
    const std::int64_t sw = read(axis, "StatusWord");  // once, before this call writes anything
    if (edge) {
        write(axis, "ModeOfOperation", MODE_PROFILE_POSITION);
        write(axis, "TargetPosition", Position);
        if (nonzero(Velocity)) write(axis, "TargetVelocity", Velocity);  // 0 keeps the axis's value
        if (nonzero(Acceleration)) write(axis, "ProfileAcceleration", Acceleration);
        if (nonzero(Deceleration)) write(axis, "ProfileDeceleration", Deceleration);
        // The two values differ only in the bit worth 64, which makes the move relative. The word
        // is written whole, so bits left by an earlier command are dropped.
        write(axis, "ControlWord", relative ? 127 : 63);
        Busy = true;
        Active = true;
        set_state("COMMANDING");
    }
    // Setpoint handshake: New Setpoint stays high until acknowledged; done once the
    // acknowledge has dropped again and the target is reached.
    if (in_state("COMMANDING") && (sw & SW_SETPOINT_ACK)) {
        // The else below allows one transition per call: COMMANDING to MOVING here, and MOVING to
        // DONE at the earliest on the next call, from a newly read status.
        clear_bits(axis, CW_NEW_SETPOINT);
        set_state("MOVING");
    } else if (in_state("MOVING") && !(sw & SW_SETPOINT_ACK) && (sw & SW_TARGET_REACHED)) {
        Done = true;
        Busy = false;
        Active = false;
        // Neither branch above matches DONE, so further calls change nothing until Execute falls.
        set_state("DONE");
    }
}

}  // namespace detail

// ---- MC_Home -------------------------------------------------------------------------------------

void MC_Home::update(FbArgs inputs) {
    std::array<const StValue*, INPUTS.size()> in;
    if (!bound<MC_Home>(inputs, in)) return guard_failure();
    // Outside the try on purpose of no extra count: the called form catches and counts its own
    // failures.
    update(*in[0], *in[1]);
}

// Goes from START to HOMING in the call that sees the edge, then waits for the drive to report
// either an error or the home position attained.
void MC_Home::update(const StValue& Axis, const StValue& Execute) {
    try {
        const bool edge = _tick(Execute);
        if (!truthy(Execute)) return;
        StructValue* at = axis_or_none(Axis);
        if (!at) return guard_failure();
        StructValue& axis = *at;
        const std::int64_t sw = read(axis, "StatusWord");
        if (edge) {
            write(axis, "ModeOfOperation", MODE_HOMING);
            set_state("START");
        }
        if (in_state("START")) {
            Busy = true;
            set_bits(axis, CW_HOMING_START);
            set_state("HOMING");  // the drive's answer is judged from the next call on
        } else if (in_state("HOMING")) {
            // The error is tested first, so it wins if the drive reports both. DONE is entered
            // either way; Error and Done tell the outcomes apart.
            if (sw & SW_HOMING_ERROR) {
                clear_bits(axis, CW_HOMING_START);
                Error = true;
                // The drive's own code, unlike the -1 that guard_failure() sets for a call that
                // could not be made.
                ErrorID = read(axis, "ErrorCode");
                Busy = false;
                set_state("DONE");
            } else if ((sw & SW_HOMING_ATTAINED) && (sw & SW_TARGET_REACHED)) {
                clear_bits(axis, CW_HOMING_START);
                Done = true;
                Busy = false;
                set_state("DONE");
            }
        }
    } catch (const std::exception&) {
        count_library_throw();
        guard_failure();
    }
}

// ---- Position moves ------------------------------------------------------------------------------

namespace {

// MC_MoveAbsolute and MC_MoveRelative differ only in their `_relative` flag.
template <class Move>
void position_move(Move& fb, FbArgs inputs) {
    // Stands in for the optional inputs left out; move_update() takes a 0 there as "keep the
    // axis's value". The first three inputs are dereferenced untested, so they must be required
    // ones.
    static const StValue ZERO(0);
    std::array<const StValue*, Move::INPUTS.size()> in;
    if (!bound<Move>(inputs, in)) return failed(fb);
    fb.update(*in[0], *in[1], *in[2], in[3] ? *in[3] : ZERO, in[4] ? *in[4] : ZERO, in[5] ? *in[5] : ZERO);
}

}  // namespace

void MC_MoveAbsolute::update(FbArgs inputs) {
    // Covers the binding and the hand-over. The form called inside catches its own exceptions
    // without passing them on, so one failure is not counted twice.
    try {
        position_move(*this, inputs);
    } catch (const std::exception&) {
        count_library_throw();
        guard_failure();
    }
}

void MC_MoveAbsolute::update(const StValue& Axis, const StValue& Execute, const StValue& Position,
                             const StValue& Velocity, const StValue& Acceleration, const StValue& Deceleration) {
    try {
        move_update(_relative, Axis, Execute, Position, Velocity, Acceleration, Deceleration);
    } catch (const std::exception&) {
        count_library_throw();
        guard_failure();
    }
}

void MC_MoveRelative::update(FbArgs inputs) {
    try {
        position_move(*this, inputs);
    } catch (const std::exception&) {
        count_library_throw();
        guard_failure();
    }
}

void MC_MoveRelative::update(const StValue& Axis, const StValue& Execute, const StValue& Position,
                             const StValue& Velocity, const StValue& Acceleration, const StValue& Deceleration) {
    try {
        move_update(_relative, Axis, Execute, Position, Velocity, Acceleration, Deceleration);
    } catch (const std::exception&) {
        count_library_throw();
        guard_failure();
    }
}

// ---- MC_MoveVelocity -----------------------------------------------------------------------------

void MC_MoveVelocity::update(FbArgs inputs) {
    static const StValue ZERO(0);
    std::array<const StValue*, INPUTS.size()> in;
    if (!bound<MC_MoveVelocity>(inputs, in)) return guard_failure();
    update(*in[0], *in[1], *in[2], in[3] ? *in[3] : ZERO, in[4] ? *in[4] : ZERO);
}

// Has no state beyond the edge: mode and control word are set once, then the speed is passed on in
// every call, so a new Velocity takes effect without another edge. Busy and Active stay true until
// Execute falls or a call fails.
void MC_MoveVelocity::update(const StValue& Axis, const StValue& Execute, const StValue& Velocity,
                             const StValue& Acceleration, const StValue& Deceleration) {
    try {
        const bool edge = _tick(Execute);
        if (!truthy(Execute)) {
            // _tick() does not know this output, so it is cleared here.
            InVelocity = false;
            return;
        }
        StructValue* at = axis_or_none(Axis);
        if (!at) return guard_failure();
        StructValue& axis = *at;
        if (edge) {
            write(axis, "ModeOfOperation", MODE_PROFILE_VELOCITY);
            // The same value power_run() writes for Enable Operation.
            write(axis, "ControlWord", 15);
            Busy = true;
            Active = true;
        }
        write(axis, "TargetVelocity", Velocity);  // every call, 0 included
        if (nonzero(Acceleration)) write(axis, "ProfileAcceleration", Acceleration);
        if (nonzero(Deceleration)) write(axis, "ProfileDeceleration", Deceleration);
        // Judged anew in each call, so it falls again when the drive no longer reports the target
        // reached.
        InVelocity = (read(axis, "StatusWord") & SW_TARGET_REACHED) != 0;
    } catch (const std::exception&) {
        count_library_throw();
        guard_failure();
    }
}

// ---- MC_Stop -------------------------------------------------------------------------------------

void MC_Stop::update(FbArgs inputs) {
    static const StValue ZERO(0);
    std::array<const StValue*, INPUTS.size()> in;
    if (!bound<MC_Stop>(inputs, in)) return guard_failure();
    update(*in[0], *in[1], in[2] ? *in[2] : ZERO);
}

void MC_Stop::update(const StValue& Axis, const StValue& Execute, const StValue& Deceleration) {
    try {
        const bool edge = _tick(Execute);
        if (!truthy(Execute)) return;
        StructValue* at = axis_or_none(Axis);
        if (!at) return guard_failure();
        StructValue& axis = *at;
        if (edge) {
            // Taken at the edge only, and 0 keeps the axis's present value.
            if (nonzero(Deceleration)) write(axis, "ProfileDeceleration", Deceleration);
            Busy = true;
            Active = true;
        }
        // Repeated because other blocks, such as power_run(), write the whole control word and
        // could set the bit again after a single clear.
        clear_bits(axis, CW_QUICK_STOP);  // Quick Stop is commanded by a 0, in every call
        const std::int64_t v = read(axis, "ActualVelocity");
        // At rest means within the tolerance in either direction, both limits included. Done then
        // stays set until Execute falls, while the stop goes on being commanded.
        if (v >= -_AT_REST_EPSILON && v <= _AT_REST_EPSILON) {
            Done = true;
            Busy = false;
            Active = false;
        }
    } catch (const std::exception&) {
        count_library_throw();
        guard_failure();
    }
}

}  // namespace velquor::logic
