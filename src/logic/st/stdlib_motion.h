#pragma once
// Motion blocks for servo axes on the CiA 402 (DS402) drive profile: enable, fault reset,
// homing, profile position and velocity moves, quick stop.
//
// A block never talks to a drive. Its Axis input is a structure whose members mirror the
// drive's registers (any structure serves; AXIS_REF is the usual one): the block reads the
// status members and writes the command members, in the caller's own variable. Several blocks
// may work on one axis; nothing arbitrates, the last write of a scan wins.
//
// A motion block never fails toward the statement executor: whatever goes wrong inside a call
// (a missing or misspelt input, an Axis that is no structure, a member with no integer reading)
// sets its own Error and ErrorID -1 instead. The failures a program can repeat on every call (an
// input left out, an Axis that is no structure) take that form without a throw.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "logic/st/stdlib_blocks.h"

// The blocks name a member slots(), which Qt's keyword macro would rewrite where a Qt header
// came first (a unity batch of GUI files).
#pragma push_macro("slots")
#undef slots

namespace velquor::logic {

// ---- Tables --------------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 7> MOTION_FB_TYPES{
    "MC_Power", "MC_Reset", "MC_Home", "MC_MoveAbsolute", "MC_MoveRelative", "MC_MoveVelocity", "MC_Stop"};

inline constexpr std::array<std::string_view, 10> AXIS_REF_MEMBERS{
    "ControlWord",    "StatusWord",          "ModeOfOperation",     "TargetPosition", "TargetVelocity",
    "ProfileAcceleration", "ProfileDeceleration", "ActualPosition", "ActualVelocity", "ErrorCode"};

inline constexpr std::string_view AXIS_REF_UDT_SOURCE =
    "TYPE AXIS_REF :\n"
    "STRUCT\n"
    "    ControlWord : INT;\n"
    "    StatusWord : INT;\n"
    "    ModeOfOperation : INT;\n"
    "    TargetPosition : DINT;\n"
    "    TargetVelocity : DINT;\n"
    "    ProfileAcceleration : DINT;\n"
    "    ProfileDeceleration : DINT;\n"
    "    ActualPosition : DINT;\n"
    "    ActualVelocity : DINT;\n"
    "    ErrorCode : INT;\n"
    "END_STRUCT\n"
    "END_TYPE\n";

// Control word bits.
inline constexpr std::int64_t CW_SWITCH_ON = 1;
inline constexpr std::int64_t CW_ENABLE_VOLTAGE = 2;
inline constexpr std::int64_t CW_QUICK_STOP = 4;  // the stop is commanded by a 0
inline constexpr std::int64_t CW_ENABLE_OPERATION = 8;
inline constexpr std::int64_t CW_NEW_SETPOINT = 16;   // profile position mode
inline constexpr std::int64_t CW_HOMING_START = 16;   // homing mode, the same bit
inline constexpr std::int64_t CW_CHANGE_SET_IMMEDIATELY = 32;
inline constexpr std::int64_t CW_ABS_REL = 64;
inline constexpr std::int64_t CW_FAULT_RESET = 128;
inline constexpr std::int64_t CW_HALT = 256;
// Status word bits.
inline constexpr std::int64_t SW_READY_TO_SWITCH_ON = 1;
inline constexpr std::int64_t SW_SWITCHED_ON = 2;
inline constexpr std::int64_t SW_OPERATION_ENABLED = 4;
inline constexpr std::int64_t SW_FAULT = 8;
inline constexpr std::int64_t SW_VOLTAGE_ENABLED = 16;
inline constexpr std::int64_t SW_QUICK_STOP = 32;
inline constexpr std::int64_t SW_SWITCH_ON_DISABLED = 64;
inline constexpr std::int64_t SW_TARGET_REACHED = 1024;
inline constexpr std::int64_t SW_SETPOINT_ACK = 4096;     // profile position mode
inline constexpr std::int64_t SW_HOMING_ATTAINED = 4096;  // homing mode, the same bit
inline constexpr std::int64_t SW_HOMING_ERROR = 8192;
// Modes of operation.
inline constexpr std::int64_t MODE_PROFILE_POSITION = 1;
inline constexpr std::int64_t MODE_PROFILE_VELOCITY = 3;
inline constexpr std::int64_t MODE_HOMING = 6;

// ---- Blocks --------------------------------------------------------------------------------------

// Takes the drive one state-machine step further per call while Enable is TRUE; mirrors the
// drive's fault in Error and ErrorID on every call.
class MC_Power final : public BuiltinFb<MC_Power> {
public:
    static constexpr std::string_view TYPE = "MC_Power";
    static constexpr std::array<std::string_view, 3> MEMBERS{"Status", "Error", "ErrorID"};
    static constexpr std::array<std::string_view, 2> INPUTS{"Axis", "Enable"};
    static constexpr std::size_t REQUIRED = 2;  // the first inputs, which a call must give
    std::array<StValue*, 3> slots() { return {&Status, &Error, &ErrorID}; }

    StValue Status{false};
    StValue Error{false};
    StValue ErrorID{0};

    void update(FbArgs inputs) override;
    void update(const StValue& Axis, const StValue& Enable);
};

// Holds Fault Reset high from a rising edge of Execute until the drive's fault clears.
class MC_Reset final : public BuiltinFb<MC_Reset> {
public:
    static constexpr std::string_view TYPE = "MC_Reset";
    static constexpr std::array<std::string_view, 6> MEMBERS{"Done", "Busy", "Error", "ErrorID", "Active",
                                                             "_prev_execute"};
    static constexpr std::array<std::string_view, 2> INPUTS{"Axis", "Execute"};
    static constexpr std::size_t REQUIRED = 2;  // the first inputs, which a call must give
    std::array<StValue*, 6> slots() { return {&Done, &Busy, &Error, &ErrorID, &Active, &_prev_execute}; }

    StValue Done{false};
    StValue Busy{false};
    StValue Error{false};
    StValue ErrorID{0};
    StValue Active{false};
    StValue _prev_execute{false};

    void update(FbArgs inputs) override;
    void update(const StValue& Axis, const StValue& Execute);
};

namespace detail {

// The Execute handshake shared by homing, moves and stop: outputs latch while Execute stays
// TRUE; a call with Execute FALSE clears them; a new command needs a new rising edge.
// `_state` is one of "IDLE", "START", "HOMING", "COMMANDING", "MOVING", "DONE".
class MotionFB : public FbInstance {
public:
    StValue Done{false};
    StValue Busy{false};
    StValue Active{false};
    StValue CommandAborted{false};
    StValue Error{false};
    StValue ErrorID{0};
    StValue _prev_execute{false};
    StValue _state;

    MotionFB();

protected:
    // TRUE on the rising edge of `execute`; clears everything when it is FALSE.
    bool _tick(const StValue& execute);
    bool in_state(std::string_view state) const { return _state.is_text() && _state.as_text() == state; }
    void set_state(std::string_view state);
    void guard_failure() noexcept;
    // The profile position move of MC_MoveAbsolute and MC_MoveRelative.
    void move_update(bool relative, const StValue& Axis, const StValue& Execute, const StValue& Position,
                     const StValue& Velocity, const StValue& Acceleration, const StValue& Deceleration);
};

}  // namespace detail

class MC_Home final : public BuiltinFb<MC_Home, detail::MotionFB> {
public:
    static constexpr std::string_view TYPE = "MC_Home";
    static constexpr std::array<std::string_view, 8> MEMBERS{"Done",    "Busy",          "Active", "CommandAborted",
                                                             "Error",   "ErrorID",       "_prev_execute", "_state"};
    static constexpr std::array<std::string_view, 2> INPUTS{"Axis", "Execute"};
    static constexpr std::size_t REQUIRED = 2;  // the first inputs, which a call must give
    std::array<StValue*, 8> slots() {
        return {&Done, &Busy, &Active, &CommandAborted, &Error, &ErrorID, &_prev_execute, &_state};
    }

    void update(FbArgs inputs) override;
    void update(const StValue& Axis, const StValue& Execute);
};

class MC_MoveAbsolute final : public BuiltinFb<MC_MoveAbsolute, detail::MotionFB> {
public:
    static constexpr std::string_view TYPE = "MC_MoveAbsolute";
    static constexpr bool _relative = false;
    static constexpr std::array<std::string_view, 8> MEMBERS = MC_Home::MEMBERS;
    static constexpr std::array<std::string_view, 6> INPUTS{"Axis",     "Execute",      "Position",
                                                            "Velocity", "Acceleration", "Deceleration"};
    static constexpr std::size_t REQUIRED = 3;  // the first inputs, which a call must give
    std::array<StValue*, 8> slots() {
        return {&Done, &Busy, &Active, &CommandAborted, &Error, &ErrorID, &_prev_execute, &_state};
    }

    void update(FbArgs inputs) override;
    void update(const StValue& Axis, const StValue& Execute, const StValue& Position, const StValue& Velocity = 0,
                const StValue& Acceleration = 0, const StValue& Deceleration = 0);
};

class MC_MoveRelative final : public BuiltinFb<MC_MoveRelative, detail::MotionFB> {
public:
    static constexpr std::string_view TYPE = "MC_MoveRelative";
    static constexpr bool _relative = true;
    static constexpr std::array<std::string_view, 8> MEMBERS = MC_Home::MEMBERS;
    static constexpr std::array<std::string_view, 6> INPUTS = MC_MoveAbsolute::INPUTS;
    static constexpr std::size_t REQUIRED = MC_MoveAbsolute::REQUIRED;  // the first inputs, which a call must give
    std::array<StValue*, 8> slots() {
        return {&Done, &Busy, &Active, &CommandAborted, &Error, &ErrorID, &_prev_execute, &_state};
    }

    void update(FbArgs inputs) override;
    void update(const StValue& Axis, const StValue& Execute, const StValue& Position, const StValue& Velocity = 0,
                const StValue& Acceleration = 0, const StValue& Deceleration = 0);
};

// Profile velocity: no completion; InVelocity follows Target Reached.
class MC_MoveVelocity final : public BuiltinFb<MC_MoveVelocity, detail::MotionFB> {
public:
    static constexpr std::string_view TYPE = "MC_MoveVelocity";
    static constexpr std::array<std::string_view, 9> MEMBERS{"Done",    "Busy",    "Active",        "CommandAborted",
                                                             "Error",   "ErrorID", "_prev_execute", "_state",
                                                             "InVelocity"};
    static constexpr std::array<std::string_view, 5> INPUTS{"Axis", "Execute", "Velocity", "Acceleration",
                                                            "Deceleration"};
    static constexpr std::size_t REQUIRED = 3;  // the first inputs, which a call must give
    std::array<StValue*, 9> slots() {
        return {&Done, &Busy, &Active, &CommandAborted, &Error, &ErrorID, &_prev_execute, &_state, &InVelocity};
    }

    StValue InVelocity{false};

    void update(FbArgs inputs) override;
    void update(const StValue& Axis, const StValue& Execute, const StValue& Velocity, const StValue& Acceleration = 0,
                const StValue& Deceleration = 0);
};

// Quick stop; Done once the actual velocity is within _AT_REST_EPSILON of 0.
class MC_Stop final : public BuiltinFb<MC_Stop, detail::MotionFB> {
public:
    static constexpr std::string_view TYPE = "MC_Stop";
    static constexpr std::int64_t _AT_REST_EPSILON = 1;
    static constexpr std::array<std::string_view, 8> MEMBERS = MC_Home::MEMBERS;
    static constexpr std::array<std::string_view, 3> INPUTS{"Axis", "Execute", "Deceleration"};
    static constexpr std::size_t REQUIRED = 2;  // the first inputs, which a call must give
    std::array<StValue*, 8> slots() {
        return {&Done, &Busy, &Active, &CommandAborted, &Error, &ErrorID, &_prev_execute, &_state};
    }

    void update(FbArgs inputs) override;
    void update(const StValue& Axis, const StValue& Execute, const StValue& Deceleration = 0);
};

// ---- Inputs --------------------------------------------------------------------------------------

// Each motion block's inputs in declaration order, and how many of them (the first) a call must
// give, in the order of MOTION_FB_TYPES.
struct MotionFbInputs {
    std::string_view type;
    std::span<const std::string_view> inputs;
    std::size_t required;
};

template <class Fb>
constexpr MotionFbInputs motion_fb_inputs() {
    return {Fb::TYPE, Fb::INPUTS, Fb::REQUIRED};
}

inline constexpr std::array<MotionFbInputs, MOTION_FB_TYPES.size()> MOTION_FB_INPUTS{
    motion_fb_inputs<MC_Power>(),        motion_fb_inputs<MC_Reset>(),        motion_fb_inputs<MC_Home>(),
    motion_fb_inputs<MC_MoveAbsolute>(), motion_fb_inputs<MC_MoveRelative>(), motion_fb_inputs<MC_MoveVelocity>(),
    motion_fb_inputs<MC_Stop>()};

static_assert([] {
    for (std::size_t i = 0; i < MOTION_FB_TYPES.size(); ++i)
        if (MOTION_FB_INPUTS[i].type != MOTION_FB_TYPES[i]) return false;
    return true;
}(), "MOTION_FB_INPUTS lists every motion block, in the order of MOTION_FB_TYPES");

}  // namespace velquor::logic

#pragma pop_macro("slots")
