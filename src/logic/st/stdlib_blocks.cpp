#include "logic/st/stdlib_blocks.h"

#include <string>
#include <vector>

#include "logic/st/stdlib_motion.h"
#include "logic/st/stdlib_pid.h"
#include "logic/st/stdlib_sql.h"

namespace velquor::logic {

// ---- Call protocol -------------------------------------------------------------------------------

void throw_unexpected_input(std::string_view name) {
    throw StTypeError("update() got an unexpected keyword argument '" + std::string(name) + "'");
}

void throw_repeated_input(std::string_view name) {
    throw StTypeError("update() got multiple values for argument '" + std::string(name) + "'");
}

void throw_missing_inputs(std::span<const std::string_view> missing) {
    const std::size_t n = missing.size();
    std::string names;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) names += n == 2 ? " and " : (i + 1 == n ? ", and " : ", ");
        names += "'" + std::string(missing[i]) + "'";
    }
    throw StTypeError("update() missing " + std::to_string(n) + " required positional argument" +
                      (n == 1 ? "" : "s") + ": " + names);
}

void check_required_inputs(std::span<const StValue* const> slots, std::span<const std::string_view> names,
                           std::size_t required) {
    std::vector<std::string_view> missing;
    for (std::size_t k = 0; k < required && k < slots.size(); ++k)
        if (!slots[k]) missing.push_back(names[k]);
    if (!missing.empty()) throw_missing_inputs(missing);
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

void TON::update(FbArgs inputs) {
    const auto in = bind_inputs(inputs, INPUTS, 2);
    update(*in[0], *in[1]);
}

void TON::update(const StValue& IN, const StValue& PT) {
    const std::int64_t now = _now_ms();
    if (truthy(IN)) {
        if (_running_since.is_none()) _running_since = now;
        ET = clip(py_sub(StValue(now), _running_since), PT);
        Q = py_ge(ET, PT);
    } else {
        _running_since = StValue();
        ET = 0;
        Q = false;
    }
}

void TOF::update(FbArgs inputs) {
    const auto in = bind_inputs(inputs, INPUTS, 2);
    update(*in[0], *in[1]);
}

void TOF::update(const StValue& IN, const StValue& PT) {
    const std::int64_t now = _now_ms();
    if (truthy(IN)) {
        _running_since = StValue();
        ET = 0;
        Q = true;
        return;
    }
    if (truthy(Q) && _running_since.is_none()) _running_since = now;  // first call after IN fell
    if (_running_since.is_none()) return;
    ET = clip(py_sub(StValue(now), _running_since), PT);
    if (py_ge(ET, PT)) {
        Q = false;
        _running_since = StValue();
        ET = 0;
    }
}

void TP::update(FbArgs inputs) {
    const auto in = bind_inputs(inputs, INPUTS, 2);
    update(*in[0], *in[1]);
}

void TP::update(const StValue& IN, const StValue& PT) {
    const std::int64_t now = _now_ms();
    const bool rising = truthy(IN) && !truthy(_prev_in);
    _prev_in = IN;
    if (rising && _running_since.is_none()) _running_since = now;
    if (_running_since.is_none()) return;
    ET = clip(py_sub(StValue(now), _running_since), PT);
    Q = py_lt(ET, PT);
    if (py_ge(ET, PT)) _running_since = StValue();  // the pulse has ended
}

// ---- Counters ------------------------------------------------------------------------------------

void CTU::update(FbArgs inputs) {
    const auto in = bind_inputs(inputs, INPUTS, 3);
    update(*in[0], *in[1], *in[2]);
}

void CTU::update(const StValue& CU, const StValue& R, const StValue& PV) {
    if (truthy(R)) CV = 0;
    else if (truthy(CU) && !truthy(_prev_cu)) CV = py_add(CV, StValue(1));
    _prev_cu = CU;  // an edge that arrives during a reset is used up
    Q = py_ge(CV, PV);
}

void CTD::update(FbArgs inputs) {
    const auto in = bind_inputs(inputs, INPUTS, 3);
    update(*in[0], *in[1], *in[2]);
}

void CTD::update(const StValue& CD, const StValue& LD, const StValue& PV) {
    if (truthy(LD)) {
        CV = PV;
    } else if (truthy(CD) && !truthy(_prev_cd)) {
        StValue next = py_sub(CV, StValue(1));
        CV = py_gt(next, StValue(0)) ? std::move(next) : StValue(0);
    }
    _prev_cd = CD;
    Q = py_le(CV, StValue(0));
}

// ---- Edge detectors ------------------------------------------------------------------------------

void R_TRIG::update(FbArgs inputs) {
    const auto in = bind_inputs(inputs, INPUTS, 1);
    update(*in[0]);
}

void R_TRIG::update(const StValue& CLK) {
    const bool clk = truthy(CLK);
    Q = clk && !truthy(_prev);
    _prev = clk;
}

void F_TRIG::update(FbArgs inputs) {
    const auto in = bind_inputs(inputs, INPUTS, 1);
    update(*in[0]);
}

void F_TRIG::update(const StValue& CLK) {
    const bool clk = truthy(CLK);
    Q = !clk && truthy(_prev);
    _prev = clk;
}

}  // namespace velquor::logic
