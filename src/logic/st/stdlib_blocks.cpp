#include "logic/st/stdlib_blocks.h"

#include <limits>
#include <string>
#include <vector>

#include "logic/st/stdlib_motion.h"
#include "logic/st/stdlib_pid.h"
#include "logic/st/stdlib_sql.h"

namespace velquor::logic {

// ---- Call protocol -------------------------------------------------------------------------------

namespace {


std::string unexpected_input_text(std::string_view name) {
    return "update() got an unexpected keyword argument '" + std::string(name) + "'";
}

std::string repeated_input_text(std::string_view name) {
    return "update() got multiple values for argument '" + std::string(name) + "'";
}

std::string missing_inputs_text(std::span<const std::string_view> missing) {
    const std::size_t n = missing.size();
    std::string names;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) names += n == 2 ? " and " : (i + 1 == n ? ", and " : ", ");
        names += "'" + std::string(missing[i]) + "'";
    }
    return "update() missing " + std::to_string(n) + " required positional argument" + (n == 1 ? "" : "s") + ": " + names;
}

std::vector<std::string_view> missing_names(std::span<const StValue* const> slots, std::span<const std::string_view> names,
                                            std::size_t required) {
    std::vector<std::string_view> missing;
    for (std::size_t k = 0; k < required && k < slots.size(); ++k)
        if (!slots[k]) missing.push_back(names[k]);
    return missing;
}

}  // namespace

void throw_unexpected_input(std::string_view name) { throw StTypeError(unexpected_input_text(name)); }

void throw_repeated_input(std::string_view name) { throw StTypeError(repeated_input_text(name)); }

void throw_missing_inputs(std::span<const std::string_view> missing) { throw StTypeError(missing_inputs_text(missing)); }

void check_required_inputs(std::span<const StValue* const> slots, std::span<const std::string_view> names,
                           std::size_t required) {
    const std::vector<std::string_view> missing = missing_names(slots, names, required);
    if (!missing.empty()) throw_missing_inputs(missing);
}

ThrownAs tell_unexpected_input(std::string_view name, std::string* why) {
    if (why) *why = unexpected_input_text(name);
    return ThrownAs::type_error;
}

ThrownAs tell_repeated_input(std::string_view name, std::string* why) {
    if (why) *why = repeated_input_text(name);
    return ThrownAs::type_error;
}

ThrownAs tell_missing_inputs(std::span<const StValue* const> slots, std::span<const std::string_view> names,
                             std::size_t required, std::string* why) {
    if (why) *why = missing_inputs_text(missing_names(slots, names, required));
    return ThrownAs::type_error;
}

// ---- Registry ------------------------------------------------------------------------------------

namespace {

template <class T>
Ref<FbInstance> make_block() {
    return make_ref<T>();
}

}  // namespace

constexpr std::array<FbTypeEntry, 17> FB_TYPES{{
    {"TON", &make_block<TON>},
    {"TOF", &make_block<TOF>},
    {"TP", &make_block<TP>},
    {"CTU", &make_block<CTU>},
    {"CTD", &make_block<CTD>},
    {"R_TRIG", &make_block<R_TRIG>},
    {"F_TRIG", &make_block<F_TRIG>},
    {"PID", &make_block<PID>},
    {"MC_Power", &make_block<MC_Power>},
    {"MC_Reset", &make_block<MC_Reset>},
    {"MC_Home", &make_block<MC_Home>},
    {"MC_MoveAbsolute", &make_block<MC_MoveAbsolute>},
    {"MC_MoveRelative", &make_block<MC_MoveRelative>},
    {"MC_MoveVelocity", &make_block<MC_MoveVelocity>},
    {"MC_Stop", &make_block<MC_Stop>},
    {"SQL_READ", &make_block<SQL_READ>},
    {"SQL_WRITE", &make_block<SQL_WRITE>},
}};

const FbTypeEntry* find_fb_type(std::string_view name) noexcept {
    for (const FbTypeEntry& e : FB_TYPES)
        if (e.name == name) return &e;
    return nullptr;
}

Ref<FbInstance> make_fb(std::string_view name) {
    const FbTypeEntry* e = find_fb_type(name);
    return e ? e->make() : Ref<FbInstance>();
}

// ---- Timers --------------------------------------------------------------------------------------

namespace {

// clip() of the timers, told: x when x < PT, otherwise PT.
ThrownAs clip_told(StValue x, const StValue& PT, StValue& out, std::string* why) {
    bool lt = false;
    VQ_TOLD(try_py_lt(x, PT, lt, why));
    out = lt ? std::move(x) : PT;
    return ThrownAs::nothing;
}

// ET = clip(now - since, PT).
ThrownAs elapsed_told(std::int64_t now, const StValue& since, const StValue& PT, StValue& ET, std::string* why) {
    StValue elapsed;
    VQ_TOLD(try_py_sub(StValue(now), since, elapsed, why));
    return clip_told(std::move(elapsed), PT, ET, why);
}

}  // namespace

ThrownAs TON::try_update(FbArgs inputs, std::string* why) {
    std::array<const StValue*, 2> in;
    VQ_TOLD(try_bind_inputs(inputs, INPUTS, 2, in, why));
    return told(*in[0], *in[1], why);
}

ThrownAs TON::told(const StValue& IN, const StValue& PT, std::string* why) {
    const std::int64_t now = _now_ms();
    // A truth value and a time in milliseconds, as a timer is nearly always called: the same
    // steps on the integers themselves.
    if (IN.is_bool() && IN.as_bool() && PT.is_int() && (_running_since.is_int() || _running_since.is_none())) [[likely]] {
        const std::int64_t since = _running_since.is_int() ? _running_since.as_int() : now;
        std::int64_t elapsed = 0;
        if (!__builtin_sub_overflow(now, since, &elapsed)) [[likely]] {
            if (_running_since.is_none()) _running_since.assign_int(now);
            const std::int64_t pt = PT.as_int();
            ET.assign_int(elapsed < pt ? elapsed : pt);
            Q = ET.as_int() >= pt;
            return ThrownAs::nothing;
        }
    }
    if (truthy(IN)) {
        if (_running_since.is_none()) _running_since = now;
        VQ_TOLD(elapsed_told(now, _running_since, PT, ET, why));
        bool done = false;
        VQ_TOLD(try_py_ge(ET, PT, done, why));
        Q = done;
    } else {
        _running_since = StValue();
        ET = 0;
        Q = false;
    }
    return ThrownAs::nothing;
}

ThrownAs TOF::try_update(FbArgs inputs, std::string* why) {
    std::array<const StValue*, 2> in;
    VQ_TOLD(try_bind_inputs(inputs, INPUTS, 2, in, why));
    return told(*in[0], *in[1], why);
}

ThrownAs TOF::told(const StValue& IN, const StValue& PT, std::string* why) {
    const std::int64_t now = _now_ms();
    if (truthy(IN)) {
        _running_since = StValue();
        ET = 0;
        Q = true;
        return ThrownAs::nothing;
    }
    if (truthy(Q) && _running_since.is_none()) _running_since = now;  // first call after IN fell
    if (_running_since.is_none()) return ThrownAs::nothing;
    VQ_TOLD(elapsed_told(now, _running_since, PT, ET, why));
    bool done = false;
    VQ_TOLD(try_py_ge(ET, PT, done, why));
    if (done) {
        Q = false;
        _running_since = StValue();
        ET = 0;
    }
    return ThrownAs::nothing;
}

ThrownAs TP::try_update(FbArgs inputs, std::string* why) {
    std::array<const StValue*, 2> in;
    VQ_TOLD(try_bind_inputs(inputs, INPUTS, 2, in, why));
    return told(*in[0], *in[1], why);
}

ThrownAs TP::told(const StValue& IN, const StValue& PT, std::string* why) {
    const std::int64_t now = _now_ms();
    const bool rising = truthy(IN) && !truthy(_prev_in);
    _prev_in = IN;
    if (rising && _running_since.is_none()) _running_since = now;
    if (_running_since.is_none()) return ThrownAs::nothing;
    VQ_TOLD(elapsed_told(now, _running_since, PT, ET, why));
    bool running = false;
    VQ_TOLD(try_py_lt(ET, PT, running, why));
    Q = running;
    bool ended = false;
    VQ_TOLD(try_py_ge(ET, PT, ended, why));
    if (ended) _running_since = StValue();  // the pulse has ended
    return ThrownAs::nothing;
}

// ---- Counters ------------------------------------------------------------------------------------

ThrownAs CTU::try_update(FbArgs inputs, std::string* why) {
    std::array<const StValue*, 3> in;
    VQ_TOLD(try_bind_inputs(inputs, INPUTS, 3, in, why));
    return told(*in[0], *in[1], *in[2], why);
}

ThrownAs CTU::told(const StValue& CU, const StValue& R, const StValue& PV, std::string* why) {
    // An integer count and preset, the usual case: the same steps on the integers themselves.
    if (CV.is_int() && PV.is_int()) [[likely]] {
        const bool reset = truth_of(R);
        const bool edge = !reset && truth_of(CU) && !truth_of(_prev_cu);
        const std::int64_t cv = CV.as_int();
        if (!edge || cv != std::numeric_limits<std::int64_t>::max()) [[likely]] {
            CV.assign_int(reset ? 0 : edge ? cv + 1 : cv);
            _prev_cu = CU;  // an edge that arrives during a reset is used up
            Q = CV.as_int() >= PV.as_int();
            return ThrownAs::nothing;
        }
    }
    if (truthy(R)) {
        CV = 0;
    } else if (truthy(CU) && !truthy(_prev_cu)) {
        StValue next;
        VQ_TOLD(try_py_add(CV, StValue(1), next, why));
        CV = std::move(next);
    }
    _prev_cu = CU;  // an edge that arrives during a reset is used up
    bool reached = false;
    VQ_TOLD(try_py_ge(CV, PV, reached, why));
    Q = reached;
    return ThrownAs::nothing;
}

ThrownAs CTD::try_update(FbArgs inputs, std::string* why) {
    std::array<const StValue*, 3> in;
    VQ_TOLD(try_bind_inputs(inputs, INPUTS, 3, in, why));
    return told(*in[0], *in[1], *in[2], why);
}

ThrownAs CTD::told(const StValue& CD, const StValue& LD, const StValue& PV, std::string* why) {
    if (truthy(LD)) {
        CV = PV;
    } else if (truthy(CD) && !truthy(_prev_cd) && CV.is_int() && CV.as_int() == std::numeric_limits<std::int64_t>::min()) {
        CV = StValue(0);  // the count less one lies below 0 (and past 64 bits)
    } else if (truthy(CD) && !truthy(_prev_cd)) {
        StValue next;
        VQ_TOLD(try_py_sub(CV, StValue(1), next, why));
        bool above = false;
        VQ_TOLD(try_py_gt(next, StValue(0), above, why));
        CV = above ? std::move(next) : StValue(0);
    }
    _prev_cd = CD;
    bool empty = false;
    VQ_TOLD(try_py_le(CV, StValue(0), empty, why));
    Q = empty;
    return ThrownAs::nothing;
}

// ---- Edge detectors ------------------------------------------------------------------------------

ThrownAs R_TRIG::try_update(FbArgs inputs, std::string* why) {
    std::array<const StValue*, 1> in;
    VQ_TOLD(try_bind_inputs(inputs, INPUTS, 1, in, why));
    update(*in[0]);
    return ThrownAs::nothing;
}

ThrownAs F_TRIG::try_update(FbArgs inputs, std::string* why) {
    std::array<const StValue*, 1> in;
    VQ_TOLD(try_bind_inputs(inputs, INPUTS, 1, in, why));
    update(*in[0]);
    return ThrownAs::nothing;
}



}  // namespace velquor::logic
