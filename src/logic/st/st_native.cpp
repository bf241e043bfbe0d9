// The machine-code tier's side in the interpreter: what a routine's code is run with, the
// helpers it calls where it gives way, and the planning at load (the compile thread is in
// st_native_tier.cpp).
#include "logic/st/st_native.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <typeinfo>
#include <utility>
#include <span>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#ifdef VELQUOR_ST_JIT
#include <dlfcn.h>
#endif

#include "core/error_log.h"
#include "core/file_trust.h"
#include "core/thread_name.h"
#include "logic/st/native_code_store.h"
#include "logic/st/stdlib_blocks.h"
#include "logic/st/stdlib_clock.h"
#include "logic/st/stdlib_math_funcs.h"
#include "logic/st/stdlib_string_funcs.h"

namespace velquor::logic {

std::size_t StValue::kind_offset() noexcept { return offsetof(StValue, _kind); }
std::size_t StValue::payload_offset() noexcept { return offsetof(StValue, _i); }

static_assert(offsetof(NativeFrame, slots) == 0 && offsetof(NativeFrame, stamps) == 8 && offsetof(NativeFrame, pass) == 16 &&
              offsetof(NativeFrame, loop_passes) == 24 && offsetof(NativeFrame, ctx) == 32 &&
              offsetof(NativeFrame, nodes) == 40 && offsetof(NativeFrame, error) == 48 && offsetof(NativeFrame, recorded) == 56 &&
              offsetof(NativeFrame, failure_kept) == 57 && sizeof(NativeFrame) == 64);
// The code makes a user block's context itself (NativeHelpers::block_frames).
static_assert(offsetof(ExecContext, scope) == 0 && offsetof(ExecContext, calls) == 8 && offsetof(ExecContext, faults) == 16 &&
              offsetof(ExecContext, loop_passes) == 24 && offsetof(ExecContext, depth) == 32 && offsetof(ExecContext, fault_line) == 36 &&
              offsetof(ExecContext, fault) == 40 &&
              sizeof(ExecContext) == 48);
static_assert(static_cast<std::uint8_t>(Flow::Fault) == NATIVE_THROWN);
static_assert(offsetof(NativeScalar, kind) == 0 && offsetof(NativeScalar, bits) == 8);

Flow run_native(const CompiledBody& body, ExecContext& ctx) {
    const std::span<std::uint64_t> stamps = ctx.scope->store_site_stamps();
    NativeFrame frame{ctx.scope->entries().data(), stamps.data(), ctx.scope->pass(), ctx.loop_passes, &ctx, body.native_nodes, {}, 0};
    const std::uint8_t flow = body.native(&frame);
    // A routine's code goes on past a kept fault (it always runs with a fault list): thrown here.
    if (frame.error) std::rethrow_exception(frame.error);
    // NATIVE_THROWN with none kept: a block's body left at a fault it gave back (ctx.fault).
    return static_cast<Flow>(flow);
}

namespace {

// As the statement runner records a fault: the routine's name first, then the line.
void record(NativeFrame* f, int line, const std::exception& e) noexcept {
    try {
        record_fault(*f->ctx, line, e);
    } catch (...) {
        // Out of memory while recording: the fault is lost, the scan goes on.
    }
}

// The fault being handled, as the body's run wants it: recorded with `line` where the run has a
// fault list (false: the code goes on), else kept for run_native to throw (true: the code
// leaves).
bool fail(NativeFrame* f, int line) noexcept {
    if (f->ctx->faults && scan_stop_requested()) {
        note_scan_stop(*f->ctx);
        // The code leaves; the statements around it stop as well. The line is where the stop
        // was met (a block body's own), as record_fault keeps it.
        try {
            try {
                throw;
            } catch (const ScanFault& e) {
                if (e.line() != 0) line = e.line();
            } catch (...) {
            }
            f->error = std::make_exception_ptr(ScanFault(SCAN_STOPPED_TEXT, line));
        } catch (...) {
            f->error = std::current_exception();
        }
        return true;
    }
    if (!f->ctx->faults) {
        f->error = std::current_exception();
        return true;
    }
    try {
        throw;
    } catch (const std::exception& e) {
        record(f, line, e);
    } catch (...) {
        record(f, line, std::runtime_error("unknown failure"));
    }
    return false;
}

// fail for a fault a node gave back instead of throwing it (ExprNode::try_eval): the same
// outcome as its throw would have had.
// `own_line`: the line the fault carries, handed on with it out of a block's body (0: none).
bool fail_with(NativeFrame* f, int line, const char* message, int own_line = 0) noexcept {
    try {
        if (f->ctx->faults && scan_stop_requested()) {
        note_scan_stop(*f->ctx);
            f->error = std::make_exception_ptr(ScanFault(SCAN_STOPPED_TEXT, line));
            return true;
        }
        if (!f->ctx->faults) {
            // A block's body: handed back to the call, which records it (or hands it on).
            f->ctx->fault = message;
            f->ctx->fault_line = own_line ? own_line : is_type_failure(message) ? TYPE_FAILURE_LINE : 0;
            return true;
        }
        record_fault_message(*f->ctx, line, message);
    } catch (...) {
        // Out of memory while recording: as record's.
        if (!f->ctx->faults) {
            f->error = std::current_exception();
            return true;
        }
    }
    return false;
}

// The outcome of a failure the code recorded itself (NativeFrame::recorded), taken once: for the
// slow helper the code went to, which then runs nothing.
std::uint8_t take_recorded(NativeFrame* f) noexcept {
    const std::uint8_t r = f->recorded;
    f->recorded = 0;
    return r;
}

std::uint8_t helper_run_stmt(NativeFrame* f, const StmtNode* node) noexcept {
    if (f->recorded) [[unlikely]]
        return take_recorded(f) == 1 ? static_cast<std::uint8_t>(Flow::Normal) : NATIVE_THROWN;
    try {
        return static_cast<std::uint8_t>(exec_node(*node, *f->ctx));
    } catch (...) {
        if (fail(f, node->line)) return NATIVE_THROWN;
    }
    return static_cast<std::uint8_t>(Flow::Normal);
}

// A truth value, integer or REAL as machine code holds it: its kind and its bits (a REAL's IEEE
// bits); false for any other kind, whose kind alone is written.
bool scalar_bits(const StValue& v, std::uint8_t* kind, std::int64_t* bits) {
    *kind = static_cast<std::uint8_t>(v.kind());
    if (v.is_bool() || v.is_int()) {
        *bits = v.as_int();
        return true;
    }
    if (v.is_real()) {
        const double r = v.as_real();
        std::memcpy(bits, &r, sizeof r);
        return true;
    }
    return false;
}

std::uint8_t helper_eval(NativeFrame* f, const detail::ExprNode* node, std::int32_t line, std::uint8_t* kind,
                         std::int64_t* bits) noexcept {
    if (f->recorded) [[unlikely]]
        return take_recorded(f) == 1 ? 2 : NATIVE_THROWN;
    try {
        StValue v;
        if (const char* fault = node->try_eval(*f->ctx, v)) return fail_with(f, line, fault) ? NATIVE_THROWN : 2;
        if (scalar_bits(v, kind, bits)) return 0;
        *bits = truthy(v) ? 1 : 0;
        return 1;
    } catch (...) {
        if (fail(f, line)) return NATIVE_THROWN;
    }
    return 2;
}

std::uint8_t helper_truth(NativeFrame* f, const detail::ExprNode* node, std::int32_t line) noexcept {
    if (f->recorded) [[unlikely]]
        return take_recorded(f) == 1 ? 2 : NATIVE_THROWN;
    try {
        StValue v;
        if (const char* fault = node->try_eval(*f->ctx, v)) return fail_with(f, line, fault) ? NATIVE_THROWN : 2;
        return truthy(v) ? 1 : 0;
    } catch (...) {
        if (fail(f, line)) return NATIVE_THROWN;
    }
    return 2;
}

std::uint8_t helper_index(NativeFrame* f, const detail::ExprNode* node, std::int32_t line, std::int64_t* out) noexcept {
    if (f->recorded) [[unlikely]]
        return take_recorded(f) == 1 ? 2 : NATIVE_THROWN;
    try {
        StValue v;
        if (const char* fault = node->try_eval(*f->ctx, v)) return fail_with(f, line, fault) ? NATIVE_THROWN : 2;
        if (const char* fault = detail::index_int_given_back(*f->ctx, v, *out))
            return fail_with(f, line, fault) ? NATIVE_THROWN : 2;
        return 0;
    } catch (...) {
        if (fail(f, line)) return NATIVE_THROWN;
    }
    return 2;
}

std::uint8_t helper_fault(NativeFrame* f, std::int32_t line, std::int32_t which) noexcept {
    const char* text = "";
    switch (static_cast<NativeFault>(which)) {
    case NativeFault::ForStepZero: text = "FOR step cannot be 0"; break;
    case NativeFault::ForCap: text = "FOR loop exceeded max iterations (possible runaway)"; break;
    case NativeFault::WhileCap: text = "WHILE loop exceeded max iterations (possible runaway)"; break;
    case NativeFault::RepeatCap: text = "REPEAT loop exceeded max iterations (possible runaway)"; break;
    case NativeFault::RunCap: break;
    case NativeFault::Stopped:
        // The program is ending: the code leaves, with or without a fault list, as fail does.
        note_scan_stop(*f->ctx);
        try {
            f->error = std::make_exception_ptr(ScanFault(SCAN_STOPPED_TEXT, line));
        } catch (...) {
            f->error = std::current_exception();
        }
        return NATIVE_THROWN;
    }
    try {
        if (static_cast<NativeFault>(which) == NativeFault::RunCap)
            throw LoopCut("Loops exceeded " + std::to_string(MAX_LOOP_PASSES_PER_RUN) +
                              " passes in total in one scan (possible runaway)",
                          line);
        if (static_cast<NativeFault>(which) == NativeFault::ForStepZero) {
            // Given back, as the statement's node does, with its line as its own.
            return fail_with(f, line, text, line) ? NATIVE_THROWN : 0;
        }
        throw LoopCut(text, line);
    } catch (...) {
        if (fail(f, line)) return NATIVE_THROWN;
    }
    return 0;
}

void helper_set_int(Scope::Slot* slot, std::int64_t v) noexcept {
    slot->value = StValue(v);
    slot->defined = true;
}

std::uint8_t helper_read_ref(NativeFrame* f, const detail::RefNode* node, std::uint8_t* kind, std::int64_t* bits) noexcept {
    try {
        // An index's fault given back is left for the node to record in the same way.
        const StValue* at = nullptr;
        if (!node->try_locate(*f->ctx, at) && scalar_bits(*at, kind, bits)) return 0;
    } catch (...) {
        // The statement's node reads again and records the fault.
    }
    return 1;
}

// The scalar of `v` in `kind` and `bits`; false for another value.
bool scalar_out(const StValue& v, std::uint8_t* kind, std::int64_t* bits) noexcept {
    *kind = static_cast<std::uint8_t>(v.kind());
    if (v.is_bool() || v.is_int()) {
        *bits = v.as_int();
        return true;
    }
    if (v.is_real()) {
        const double r = v.as_real();
        std::memcpy(bits, &r, sizeof r);
        return true;
    }
    return false;
}

// The last library call of this thread's code that failed: a function's failure depends on its
// arguments alone, so the same call again goes straight to the statement's node (which keeps its
// own) without failing the function once more. Only arguments that compare by value are kept.
struct FailedCall {
    using Function = StValue (*)(std::span<const StValue>);
    Function fn = nullptr;
    std::vector<StValue> args;

    // The site of the copy that failed it without recording, where one did (kept_at).
    const NativeCallSite* site = nullptr;
    // Whether it is the failure the copy without slow blocks just met at the twin of `at` (the
    // other copy's site, made beside it), and then forgets it: that copy records it once.
    bool taken(Function f, std::span<const StValue> values, const NativeCallSite* at) noexcept {
        if (!site || site + 1 != at || !is(f, values)) return false;
        fn = nullptr;
        site = nullptr;
        return true;
    }
    void kept_at(Function f, std::span<const StValue> values, const NativeCallSite* at) noexcept {
        keep(f, values);
        if (fn) site = at;
    }
    bool is(Function f, std::span<const StValue> values) const noexcept {
        if (f != fn || values.size() != args.size()) return false;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i].kind() != args[i].kind() || !py_eq(values[i], args[i])) return false;
        return true;
    }
    void keep(Function f, std::span<const StValue> values) noexcept {
        fn = nullptr;
        site = nullptr;
        args.clear();
        for (const StValue& v : values)
            if (!(v.is_bool() || v.is_int() || v.is_real() || v.is_text())) return;
        try {
            // A text of its own: the program's texts are not held on to here.
            for (const StValue& v : values) args.push_back(v.is_text() ? StValue(std::string(v.as_text())) : v);
        } catch (...) {
            args.clear();
            return;  // out of memory: nothing kept
        }
        fn = f;
    }
};
thread_local FailedCall t_failed_call;

// A library call's failure, recorded as the statement's node records it (NativeFrame::recorded
// says how it went); `make` makes its text where it is wanted. Always 1: the code gives way.
template <class Make>
std::uint8_t record_call_failure(NativeFrame* f, std::int32_t line, Make&& make) noexcept {
    try {
        std::string& text = given_back_text();
        const char* message = COUNTED_FAULT;
        if (fault_text_wanted(*f->ctx)) {
            text = make();
            message = text.c_str();
        }
        f->recorded = fail_with(f, line, message) ? 2 : 1;
    } catch (...) {
        // Out of memory while making its text: the statement's node calls again and records.
        f->recorded = 0;
    }
    return 1;
}

// Whether the failure just told at the site `site` of the copy that records nothing is kept for
// its twin: not a refusal of room, which the other copy's call may not meet.
void keep_told_failure(NativeFrame* f, StFunction fn, std::span<const StValue> args, const NativeCallSite* site) noexcept {
    if (room_refused_since_asked()) return;
    t_failed_call.kept_at(fn, args, site);
    if (t_failed_call.site) f->failure_kept = 1;
}

// Whether the twin of `site` in the copy that records nothing failed this very call (which is
// then recorded without calling again).
bool failure_taken(NativeFrame* f, StFunction fn, std::span<const StValue> args, const NativeCallSite* site) noexcept {
    if (!f->failure_kept) [[likely]]
        return false;
    if (!t_failed_call.taken(fn, args, site)) return false;
    f->failure_kept = 0;
    return true;
}

// All of a library call but a told form's success: that success, the usual way, is
// helper_call_function's own, which then saves few registers. `failed`: the told form was
// called by it already and failed (it is not called again for that).
[[gnu::noinline]] std::uint8_t call_function_rest(NativeFrame* f, const NativeCallSite* site, std::span<const StValue> args,
                                                  NativeScalar* out, bool failed) noexcept {
    const std::int32_t line = site->line;
    const FunctionEntry* const function = site->function;
    const std::string* const name = &site->name;
    std::uint8_t* const kind = &out->kind;
    std::int64_t* const bits = &out->bits;
    if (const StTryFunction told = function->told) {
        // Its failure told, nothing thrown, whatever the arguments. A failure met in the copy
        // that records nothing is kept for the copy that goes on, which records it without
        // calling again; it counts where it is met.
        const bool taken = !failed && line >= 0 && failure_taken(f, function->fn, args, site);
        if (!taken) [[likely]] {
            if (!failed) {
                StValue r;
                if (told(args, r, nullptr) == ThrownAs::nothing) [[likely]]
                    return scalar_out(r, kind, bits) ? 0 : 1;
            }
            count_library_failure();
            if (line < 0) {
                keep_told_failure(f, function->fn, args, site);
                return 1;
            }
        }
        return record_call_failure(f, line, [&] {
            std::string reason;
            StValue unused;
            told(args, unused, &reason);
            return *name + "(): " + reason;
        });
    }
    const StFunction fn = function->fn;
    if (line < 0 && t_failed_call.is(fn, args)) return 1;
    std::string failure;
    try {
        return scalar_out(fn(args), kind, bits) ? 0 : 1;
    } catch (const ScanFault& e) {
        // One with a line or of a kind of its own is not a function's plain failure: the node's.
        if (line < 0 || e.line() != 0 || typeid(e) != typeid(ScanFault)) {
            t_failed_call.keep(fn, args);
            return 1;
        }
        try {
            failure = e.message();
        } catch (...) {
            return 1;
        }
    } catch (const std::exception& e) {
        if (line < 0) {
            t_failed_call.keep(fn, args);
            return 1;
        }
        try {
            failure = *name + "(): " + e.what();
        } catch (...) {
            return 1;
        }
    } catch (...) {
        t_failed_call.keep(fn, args);
        return 1;
    }
    return record_call_failure(f, line, [&] { return std::move(failure); });
}

std::uint8_t helper_call_function(NativeFrame* f, const NativeCallSite* site, const StValue* values, std::size_t count,
                                  NativeScalar* out) noexcept {
    const std::span<const StValue> args(values, count);
    const StTryFunction told = site->function->told;
    // The usual call: a told form, in the copy that records nothing or where no failure of
    // that copy waits to be taken here.
    if (told && (site->line < 0 || !f->failure_kept)) [[likely]] {
        StValue r;
        if (told(args, r, nullptr) == ThrownAs::nothing) [[likely]]
            return scalar_out(r, &out->kind, &out->bits) ? 0 : 1;
        return call_function_rest(f, site, args, out, true);
    }
    return call_function_rest(f, site, args, out, false);
}

std::uint8_t helper_call_text(NativeFrame* f, const NativeCallSite* site, const StValue* values, std::size_t count,
                              StValue* out) noexcept {
    const std::int32_t line = site->line;
    const FunctionEntry* const function = site->function;
    const std::string* const name = &site->name;
    const StFunction fn = function->fn;
    const std::span<const StValue> args(values, count);
    std::string failure;
    bool record = false;
    const StTryFunction told = function->told;
    // The failure recorded at the statement's line, in the words of the function's told form.
    const auto record_told = [&] {
        new (out) StValue();
        return record_call_failure(f, line, [&] {
            std::string reason;
            StValue unused;
            told(args, unused, &reason);
            return *name + "(): " + reason;
        });
    };
    if (told && line >= 0 && failure_taken(f, fn, args, site)) [[unlikely]] {
        // Failed in the copy that records nothing: recorded here, not called again.
        return record_told();
    }
    if (told || line >= 0 || !t_failed_call.is(fn, args)) {
        try {
            StValue r;
            if (told) {
                if (told(args, r, nullptr) == ThrownAs::nothing) [[likely]] {
                    if (r.is_text()) {
                        new (out) StValue(std::move(r));
                        return 0;
                    }
                } else {
                    count_library_failure();
                    if (line >= 0) return record_told();
                    keep_told_failure(f, fn, args, site);
                }
            } else {
                r = fn(args);
                if (r.is_text()) {
                    new (out) StValue(std::move(r));
                    return 0;
                }
            }
        } catch (const ScanFault& e) {
            if (line >= 0 && e.line() == 0 && typeid(e) == typeid(ScanFault)) {
                try {
                    failure = e.message();
                    record = true;
                } catch (...) {
                }
            }
            if (!record) t_failed_call.keep(fn, args);
        } catch (const std::exception& e) {
            if (line >= 0) {
                try {
                    failure = *name + "(): " + e.what();
                    record = true;
                } catch (...) {
                }
            }
            if (!record) t_failed_call.keep(fn, args);
        } catch (...) {
            t_failed_call.keep(fn, args);
        }
    }
    new (out) StValue();
    if (record) return record_call_failure(f, line, [&] { return std::move(failure); });
    return 1;
}

void helper_release(StValue* cell) noexcept { std::destroy_at(cell); }

void helper_put_text(StValue* target, StValue* value, std::uint8_t owned) noexcept {
    if (owned) {
        *target = std::move(*value);
        std::destroy_at(value);
    } else {
        *target = *value;  // the cell only shows where the text lies: it owns no reference
    }
}

std::uint8_t helper_compare(const StValue* a, const StValue* b, std::int32_t op) noexcept {
    try {
        switch (static_cast<NativeCompare>(op)) {
        case NativeCompare::Eq: return py_eq(*a, *b) ? 1 : 0;
        case NativeCompare::Ne: return py_eq(*a, *b) ? 0 : 1;
        case NativeCompare::Lt: return py_lt(*a, *b) ? 1 : 0;
        case NativeCompare::Gt: return py_gt(*a, *b) ? 1 : 0;
        case NativeCompare::Le: return py_le(*a, *b) ? 1 : 0;
        case NativeCompare::Ge: return py_ge(*a, *b) ? 1 : 0;
        }
    } catch (...) {
        // The statement's node compares again and records the fault.
    }
    return 2;
}

std::uint8_t helper_store_ref(NativeFrame* f, const detail::RefNode* node, std::int32_t line, const StValue* value) noexcept {
    try {
        if (const char* fault = node->try_assign(*f->ctx, *value)) return fail_with(f, line, fault) ? NATIVE_THROWN : 1;
        return 0;
    } catch (...) {
        if (fail(f, line)) return NATIVE_THROWN;
    }
    return 1;
}

std::uint8_t helper_call_block(NativeFrame* f, const StmtNode* call, const StValue* values) noexcept {
    try {
        const std::optional<Flow> flow = call_block_with(*call, *f->ctx, values);
        return flow ? static_cast<std::uint8_t>(*flow) : 3;
    } catch (...) {
        if (fail(f, call->line)) return NATIVE_THROWN;
    }
    return static_cast<std::uint8_t>(Flow::Normal);
}

std::uint8_t helper_run_block(NativeFrame* f, const StmtNode* call, const Scope::Slot* var, const CompiledBody* body) noexcept {
    try {
        auto& user = static_cast<UserFbInstance&>(var->value.as_fb());
        // As run_with_slots runs the body: the instance's own scope, no routine to call, no
        // fault list.
        ExecContext ctx{&user.scope(), nullptr, nullptr, f->ctx->loop_passes, f->ctx->depth};
        NativeFrame frame{user.scope().entries().data(), nullptr, user.scope().pass(), ctx.loop_passes, &ctx, body->native_nodes, {}, 0};
        const std::uint8_t flow = body->native(&frame);
        if (flow != NATIVE_THROWN) return flow;
        if (frame.error) throw_block_fault(*call, frame.error);
        // A fault the body gave back, as the call statement's node ends with it.
        int line = 0, own = 0;
        const char* fault = block_fault_given_back(*call, *f->ctx, ctx.fault, ctx.fault_line, line, own);
        return fail_with(f, line, fault, own) ? NATIVE_THROWN : static_cast<std::uint8_t>(Flow::Normal);
    } catch (...) {
        if (fail(f, call->line)) return NATIVE_THROWN;
    }
    return static_cast<std::uint8_t>(Flow::Normal);
}

std::uint8_t helper_block_fault(NativeFrame* f, const StmtNode* call, NativeFrame* body_frame, std::uint8_t flow) noexcept {
    const std::exception_ptr fault = std::exchange(body_frame->error, nullptr);
    if (flow != NATIVE_THROWN) return flow;  // as run_block, which throws only a run that left with it
    if (!fault) {
        int line = 0, own = 0;
        const char* text =
            block_fault_given_back(*call, *f->ctx, body_frame->ctx->fault, body_frame->ctx->fault_line, line, own);
        return fail_with(f, line, text, own) ? NATIVE_THROWN : static_cast<std::uint8_t>(Flow::Normal);
    }
    try {
        throw_block_fault(*call, fault);
    } catch (...) {
        if (fail(f, call->line)) return NATIVE_THROWN;
    }
    return static_cast<std::uint8_t>(Flow::Normal);
}

// The standard blocks the code calls itself, in NativeBlock's order: their names, inputs in
// the order the code takes them, and members.
struct BlockInfo {
    std::string_view name;
    std::span<const std::string_view> inputs;
    std::span<const std::string_view> members;
};
constexpr BlockInfo BLOCK_INFO[] = {
    {TON::TYPE, TON::INPUTS, TON::MEMBERS},         {TOF::TYPE, TOF::INPUTS, TOF::MEMBERS},
    {TP::TYPE, TP::INPUTS, TP::MEMBERS},            {CTU::TYPE, CTU::INPUTS, CTU::MEMBERS},
    {CTD::TYPE, CTD::INPUTS, CTD::MEMBERS},         {R_TRIG::TYPE, R_TRIG::INPUTS, R_TRIG::MEMBERS},
    {F_TRIG::TYPE, F_TRIG::INPUTS, F_TRIG::MEMBERS},
};
static_assert(std::size(BLOCK_INFO) == static_cast<std::size_t>(NativeBlock::Count));

const BlockInfo* block_info(std::string_view type, NativeBlock* id) {
    for (std::size_t k = 0; k < std::size(BLOCK_INFO); ++k) {
        if (BLOCK_INFO[k].name != type) continue;
        *id = static_cast<NativeBlock>(k);
        return &BLOCK_INFO[k];
    }
    return nullptr;
}

// Where each standard block keeps its members, measured on an instance: every instance of the
// class has them at the same offsets from the address its value holds.
NativeBlockLayout measure_block(std::string_view type) {
    NativeBlockLayout out;
    const Ref<FbInstance> fb = make_fb(type);
    const StValue v(fb);
    const char* payload = nullptr;
    std::memcpy(&payload, reinterpret_cast<const char*>(&v) + StValue::payload_offset(), sizeof payload);
    out.key = fb->member_layout();
    out.key_offset = reinterpret_cast<const char*>(fb->member_layout_field()) - payload;
    for (std::size_t i = 0; i < fb->member_count() && i < std::size(out.members); ++i)
        out.members[i] = reinterpret_cast<const char*>(&fb->member(i)) - payload;
    return out;
}

// Where a user block instance keeps its key and the address of its slots, measured on one.
struct UserBlockLayout {
    std::ptrdiff_t key = 0, slots = 0, scope = 0, pass = -1;
    bool frames = false;  // the code may make a body's frame itself
};

std::ptrdiff_t offset_of_word(const void* object, std::size_t size, std::uintptr_t target);

// Where a user block instance keeps its key, the address of its slots and its scope, and where
// a scope keeps its pass, measured on one.
UserBlockLayout measure_user_block() {
    auto type = std::make_shared<CompiledFbType>();
    type->layout = std::make_shared<ScopeLayout>();
    type->ast = std::make_shared<const FunctionBlockAst>();
    const TypeRegistry none;
    const Ref<UserFbInstance> fb = make_ref<UserFbInstance>(type, none);
    const StValue v{Ref<FbInstance>(fb)};
    const char* payload = nullptr;
    std::memcpy(&payload, reinterpret_cast<const char*>(&v) + StValue::payload_offset(), sizeof payload);
    UserBlockLayout l;
    l.key = reinterpret_cast<const char*>(fb->member_layout_field()) - payload;
    l.slots = reinterpret_cast<const char*>(fb->slots_field()) - payload;
    l.scope = reinterpret_cast<const char*>(&fb->scope()) - payload;
    // The pass is the one word of a scope that counts them (the others are addresses).
    Scope scope;
    for (int k = 0; k < 5; ++k) scope.begin_pass();
    const std::ptrdiff_t at_five = offset_of_word(&scope, sizeof scope, 5);
    for (int k = 0; k < 4; ++k) scope.begin_pass();
    const std::ptrdiff_t at_nine = offset_of_word(&scope, sizeof scope, 9);
    // A frame made in place starts with no fault kept: an empty exception_ptr is all zero bits.
    const std::exception_ptr empty;
    const unsigned char zero[sizeof empty] = {};
    if (at_five >= 0 && at_five == at_nine && sizeof empty == 8 && std::memcmp(&empty, zero, sizeof empty) == 0) {
        l.pass = at_five;
        l.frames = true;
    }
    return l;
}

// Where an object's pointer to `target` lies in it, or -1: measured, as the standard library
// does not say.
std::ptrdiff_t offset_of_word(const void* object, std::size_t size, std::uintptr_t target) {
    for (std::size_t off = 0; off + sizeof target <= size; off += sizeof target) {
        std::uintptr_t word = 0;
        std::memcpy(&word, static_cast<const char*>(object) + off, sizeof word);
        if (word == target) return static_cast<std::ptrdiff_t>(off);
    }
    return -1;
}

// The payload of a heap value: the address machine code starts from.
const char* payload_of(const StValue& v) {
    const char* payload = nullptr;
    std::memcpy(&payload, reinterpret_cast<const char*>(&v) + StValue::payload_offset(), sizeof payload);
    return payload;
}

struct ContainerLayout {
    std::ptrdiff_t array_begin = -1, array_end = -1, array_lower = -1, struct_begin = -1, struct_end = -1, struct_layout = -1;
    std::size_t member_size = sizeof(StValue), member_value = 0;
    std::ptrdiff_t text_data = -1, text_size = -1;
};

// Measured on an array, a structure and two texts; text_size stays -1 unless every part was
// found, and both a short and a long text keep their characters and count at the same places.
ContainerLayout measure_containers() {
    ContainerLayout l;
    std::vector<StValue> elements;
    elements.reserve(4);  // the past-the-end pointer and the end of the storage differ
    elements.emplace_back(1);
    elements.emplace_back(2);
    const StValue array{make_array(std::move(elements), 7)};
    const ArrayValue& a = array.as_array();
    const char* ap = payload_of(array);
    const auto* av = reinterpret_cast<const char*>(&a.elements);
    const std::ptrdiff_t elements_at = av - ap;
    const std::ptrdiff_t ab = offset_of_word(av, sizeof a.elements, reinterpret_cast<std::uintptr_t>(a.elements.data()));
    const std::ptrdiff_t ae = offset_of_word(av, sizeof a.elements, reinterpret_cast<std::uintptr_t>(a.elements.data() + 2));
    // A structure's values are a vector of the same type as an array's elements: their first and
    // past-the-end pointers lie where the array's do (its storage is full, so the past-the-end
    // pointer could not be told from the end of the storage on the structure itself).
    std::vector<StructValue::Member> members;
    members.emplace_back("Ki", StValue(1));
    members.emplace_back("Kp", StValue(2));
    const StValue structure{make_struct(std::move(members))};
    const StructValue& s = structure.as_struct();
    const auto* sv = reinterpret_cast<const char*>(&s.values());
    const std::ptrdiff_t values_at = sv - payload_of(structure);
    const std::ptrdiff_t sb = offset_of_word(sv, sizeof s.values(), reinterpret_cast<std::uintptr_t>(s.values().data()));
    const std::string long_text(40, 'x'), short_text("Kp");
    const std::ptrdiff_t data_long = offset_of_word(&long_text, sizeof long_text, reinterpret_cast<std::uintptr_t>(long_text.data()));
    const std::ptrdiff_t data_short =
        offset_of_word(&short_text, sizeof short_text, reinterpret_cast<std::uintptr_t>(short_text.data()));
    const std::ptrdiff_t size_long = offset_of_word(&long_text, sizeof long_text, 40);
    const std::ptrdiff_t size_short = offset_of_word(&short_text, sizeof short_text, 2);
    l.member_size = static_cast<std::size_t>(reinterpret_cast<const char*>(&s.value_at(1)) -
                                             reinterpret_cast<const char*>(&s.value_at(0)));
    if (ab < 0 || ae < 0 || sb != ab || data_long < 0 || data_long != data_short || size_long < 0 || size_long != size_short)
        return l;
    l.array_begin = elements_at + ab;
    l.array_end = elements_at + ae;
    l.array_lower = elements_at + (reinterpret_cast<const char*>(&a.lower) - av);
    l.struct_begin = values_at + ab;
    l.struct_end = values_at + ae;
    l.struct_layout = reinterpret_cast<const char*>(s.layout_field()) - payload_of(structure);
    l.text_data = data_long;
    l.text_size = size_long;
    return l;
}

// ---- Planning ------------------------------------------------------------------------------------

// Walks a routine's tree: whether the tier takes it, and (when `plan` is given) what the
// lowering needs resolved. A statement whose evaluation the code does not cover runs by its
// interpreter node from the code; a routine of such statements only stays interpreted.
class Planner {
public:
    using Blocks = std::unordered_map<std::string, std::shared_ptr<const CompiledFbType>>;
    using Udts = std::unordered_map<std::string, UdtDecl>;
    Planner(ScopeLayout& layout, const StoreSites* sites, NativePlan* plan,
            const std::unordered_map<std::string, TypeSpec>* declared = nullptr, const Blocks* blocks = nullptr,
            const Udts* udts = nullptr)
        : _layout(layout), _sites(sites), _plan(plan), _declared(declared), _blocks(blocks), _udts(udts) {}

    bool body(const std::vector<Stmt>& stmts) {
        for (const Stmt& s : stmts)
            if (!stmt(s)) return false;
        return true;
    }
    // Whether any statement computes in the code.
    bool worth_it() const noexcept { return _lowered > 0; }
    // The target's node of each statement, which a slow path then runs rather than one of its own.
    void use_nodes(const NodeIndex* nodes) noexcept { _nodes = nodes; }

private:
    // Whether the code computes `e` (reading members and elements through their nodes).
    bool covered(const Expr& e) {
        if (std::holds_alternative<NumberLit>(e) || std::holds_alternative<BoolLit>(e) || std::holds_alternative<TimeLit>(e))
            return true;
        if (const auto* r = std::get_if<VarRef>(&e)) {
            if (member_read(*r)) return true;
            if (path(*r)) return true;
            if (!r->trailers.empty()) {
                if (!indices_covered(*r)) return false;
                if (_plan) _plan->refs[r] = detail::compile_ref(*r, _layout);
                return true;
            }
            if (_plan) {
                _plan->ref_slots[r] = _plan->slot_named(_layout.slot_of(r->name));
                if (const std::uint8_t kind = declared_kind(r->name)) _plan->ref_kinds[r] = kind;
            }
            return true;
        }
        if (const auto* u = std::get_if<UnaryOp>(&e)) return (u->op == "NEG" || u->op == "NOT") && covered(*u->operand);
        if (const auto* f = std::get_if<FuncCall>(&e)) {
            // The library's functions depend on their arguments alone, so a call the statement's
            // node makes again after giving way gives the same. A text function's scalar result
            // (LEN, FIND, a conversion from a text) is computed over arguments that may be texts.
            const FunctionEntry* entry = find_function(f->name);
            const bool numeric = entry && entry >= MATH_FUNCS.data() && entry < MATH_FUNCS.data() + MATH_FUNCS.size();
            if (!numeric) return text_library(entry) && !gives_text(*entry) && library_call(*f, false);
            if (f->args.size() > 4) return false;
            bool all = true;
            for (const Expr& a : f->args) all = covered(a) && all;
            if (all && _plan) {
                _plan->functions[f] = entry;
                call_site(*f, entry);
                const std::size_t n = f->args.size();
                if (entry->name == "MIN" && n == 2) _plan->picks[f] = NativePlan::Pick::Min;
                if (entry->name == "MAX" && n == 2) _plan->picks[f] = NativePlan::Pick::Max;
                if (entry->name == "LIMIT" && n == 3) _plan->picks[f] = NativePlan::Pick::Limit;
                if (const RealForm* form = n == 1 ? real_form(entry->told) : nullptr) _plan->real_forms[f] = form;
                if (const RealPairForm* form = n == 2 ? real_pair_form(entry->told) : nullptr) _plan->real_pair_forms[f] = form;
            }
            return all;
        }
        if (const auto* b = std::get_if<BinOp>(&e)) {
            static const char* const OPS[] = {"+", "-", "*", "/", "MOD", "=", "<>", "<", ">", "<=", ">=", "AND", "OR", "XOR"};
            bool known = false;
            for (const char* op : OPS) known = known || b->op == op;
            if (!known) return false;
            if (comparison(b->op) && text_typed(*b->left) && text_typed(*b->right)) {
                const bool left = covered_text(*b->left);
                return covered_text(*b->right) && left;
            }
            const bool left = covered(*b->left);
            return covered(*b->right) && left;
        }
        return false;  // text literals and other functions are the interpreter's
    }

    static bool comparison(const std::string& op) {
        return op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=";
    }

    // The library functions the code calls with texts as well as scalars: the text functions,
    // and the date functions but NOW, which reads the clock (a statement that gives way calls
    // again, and must get what the code got).
    static bool text_library(const FunctionEntry* entry) {
        if (!entry) return false;
        if (entry >= STRING_FUNCS.data() && entry < STRING_FUNCS.data() + STRING_FUNCS.size()) return true;
        return entry >= DATETIME_FUNCS.data() && entry < DATETIME_FUNCS.data() + DATETIME_FUNCS.size() && entry->name != "NOW";
    }
    // Whether a library function's result is a text (where it is not, the code checks).
    static bool gives_text(const FunctionEntry& entry) {
        static constexpr std::string_view TEXTS[] = {
            "CONCAT",         "MID",            "LEFT",           "RIGHT",          "DELETE",
            "LINE_VALUE",     "SINT_TO_STRING", "INT_TO_STRING",  "DINT_TO_STRING", "REAL_TO_STRING",
            "REAL_TO_STRING_FIX", "REAL_TO_STRING_SCI", "BOOL_TO_STRING", "DT_TO_STRING"};
        return std::find(std::begin(TEXTS), std::end(TEXTS), entry.name) != std::end(TEXTS);
    }

    // A call of a text or date function over arguments the code computes (at most four, the
    // room the code hands over).
    bool library_call(const FuncCall& f, bool text) {
        const FunctionEntry* entry = find_function(f.name);
        if (!text_library(entry) || f.args.size() > 4) return false;
        bool all = true;
        for (const Expr& a : f.args) all = library_argument(a) && all;
        if (all && _plan) {
            _plan->functions[&f] = entry;
            call_site(f, entry);
            if (text) _plan->text_results.insert(&f);
        }
        return all;
    }
    void call_site(const FuncCall& f, const FunctionEntry* entry) {
        _plan->call_sites[&f] = {NativeCallSite{-1, entry, f.name}, NativeCallSite{_line, entry, f.name}};
    }
    // A text or a scalar: a block's input.
    bool argument(const Expr& a) { return text_typed(a) ? covered_text(a) : covered(a); }
    // A library function's argument: also an array, a structure or an instance, which the
    // library only reads.
    bool library_argument(const Expr& a) {
        if (text_typed(a)) return covered_text(a);
        const auto* r = std::get_if<VarRef>(&a);
        const TypeSpec* type = r && r->trailers.empty() ? declared_end(*r) : nullptr;
        if (type && !std::holds_alternative<ScalarType>(*type)) {
            // An array, a structure or an instance (LEN of an array): borrowed where it lies.
            if (_plan) {
                _plan->ref_slots[r] = _plan->slot_named(_layout.slot_of(r->name));
                _plan->ref_kinds[r] = NativePlan::ANY_VALUE;
            }
            return true;
        }
        return covered(a);
    }

    static bool is_string(const TypeSpec& type) {
        const auto* scalar = std::get_if<ScalarType>(&type);
        return scalar && scalar->name == "STRING";
    }

    // The type a member of the named type is declared with: a user block's variable or a
    // structure's member (nullptr for a standard block's, which stores what it does itself).
    const TypeSpec* member_type(const std::string& type, const std::string& member) const {
        if (_blocks)
            if (const auto user = _blocks->find(type); user != _blocks->end()) {
                for (const auto* list : {&user->second->ast->var_input, &user->second->ast->var_output, &user->second->ast->var_local})
                    for (const VarDecl& d : *list)
                        if (d.name == member) return &d.type_spec;
                return nullptr;
            }
        if (_udts)
            if (const auto udt = _udts->find(type); udt != _udts->end())
                for (const VarDecl& d : udt->second.members)
                    if (d.name == member) return &d.type_spec;
        return nullptr;
    }

    // The type a reference ends at, where the declarations type every step.
    const TypeSpec* declared_end(const VarRef& r) const {
        if (!_declared) return nullptr;
        const auto it = _declared->find(r.name);
        if (it == _declared->end()) return nullptr;
        const TypeSpec* type = &it->second;
        for (const Trailer& t : r.trailers) {
            if (std::holds_alternative<IndexTrailer>(t)) {
                const auto* array = std::get_if<ArrayType>(type);
                if (!array) return nullptr;
                type = &*array->element_type;
                continue;
            }
            const auto* named = std::get_if<NamedType>(type);
            if (!named || !(type = member_type(named->name, std::get<MemberTrailer>(t).name))) return nullptr;
        }
        return type;
    }

    // Whether `e` is a text by its declarations: a literal, a reference declared STRING, a call
    // of a text function.
    bool text_typed(const Expr& e) const {
        if (std::holds_alternative<StringLit>(e)) return true;
        if (const auto* r = std::get_if<VarRef>(&e)) {
            const TypeSpec* type = declared_end(*r);
            return type && is_string(*type);
        }
        if (const auto* f = std::get_if<FuncCall>(&e)) {
            const FunctionEntry* entry = find_function(f->name);
            return text_library(entry) && gives_text(*entry);
        }
        return false;
    }

    // Whether the code computes the text `e` (text_typed): a literal, made once; a text read where
    // it lies (a variable, a user block's member, an element or member whose steps are typed); a
    // call of a text function.
    bool covered_text(const Expr& e) {
        if (const auto* lit = std::get_if<StringLit>(&e)) {
            if (_plan) _plan->texts.emplace(lit, StValue(lit->value));
            return true;
        }
        if (const auto* r = std::get_if<VarRef>(&e)) {
            if (!r->trailers.empty()) return member_read(*r, true) || path(*r, End::Text);
            if (_plan) {
                _plan->ref_slots[r] = _plan->slot_named(_layout.slot_of(r->name));
                _plan->ref_kinds[r] = TEXT;
            }
            return true;
        }
        const auto* f = std::get_if<FuncCall>(&e);
        return f && library_call(*f, true);
    }

    // The type name `name` is declared with, or nullptr for none or another kind of type.
    const std::string* declared_type(const std::string& name) const {
        if (!_declared) return nullptr;
        const auto it = _declared->find(name);
        if (it == _declared->end()) return nullptr;
        const auto* named = std::get_if<NamedType>(&it->second);
        return named ? &named->name : nullptr;
    }

    // A member of an instance, read in place: for a variable declared as a standard block or a
    // user block, a member that type lists.
    // `text`: a member declared STRING, read as a text.
    bool member_read(const VarRef& r, bool text = false) {
        if (r.trailers.size() != 1) return false;
        const auto* m = std::get_if<MemberTrailer>(&r.trailers.front());
        const std::string* type = m ? declared_type(r.name) : nullptr;
        if (!type) return false;
        NativePlan::MemberRead read{0, nullptr, false, 0, 0};
        NativeBlock id{};
        if (const BlockInfo* info = block_info(*type, &id)) {
            if (text) return false;
            std::size_t k = 0;
            while (k < info->members.size() && info->members[k] != m->name) ++k;
            if (k == info->members.size()) return false;
            const NativeBlockLayout& layout = native_helpers().blocks[static_cast<std::size_t>(id)];
            read.key = layout.key;
            read.where = layout.members[k];
            if (m->name == "Q") read.kind = static_cast<std::uint8_t>(StValue::Kind::Bool);
            else if (m->name == "ET" || m->name == "CV") read.kind = static_cast<std::uint8_t>(StValue::Kind::Int);
        } else {
            const auto it = _blocks ? _blocks->find(*type) : Blocks::const_iterator();
            if (!_blocks || it == _blocks->end()) return false;
            const CompiledFbType& fb = *it->second;
            // Read on the compile thread: the layout of a type in use changes no more.
            const auto slot = fb.layout->find(m->name);
            if (!slot || static_cast<std::size_t>(*slot) >= fb.declared_count) return false;
            read.key = &fb;
            read.user = true;
            read.where = *slot;
            bool string = false;
            for (const auto* list : {&fb.ast->var_input, &fb.ast->var_output, &fb.ast->var_local})
                for (const VarDecl& d : *list)
                    if (d.name == m->name) {
                        read.kind = kind_of(d.type_spec);
                        string = is_string(d.type_spec);
                    }
            if (text && !string) return false;
            if (text) read.kind = TEXT;
        }
        if (_plan) {
            read.slot = _layout.slot_of(r.name);
            _plan->member_reads[&r] = read;
        }
        return true;
    }

    // What a path may end at: a truth value, an integer or a real (read or stored); a text
    // (read); either (a text stored).
    enum class End : std::uint8_t { Scalar, Text, Store };

    // A structure of the type's member names, held by the plan: its layout is the one every
    // structure of the type has while its members are the declared ones.
    const StructValue& shape(const UdtDecl& udt) {
        Ref<StructValue>& held = _plan->shapes[udt.name];
        if (!held) {
            std::vector<StructValue::Member> members;
            for (const VarDecl& d : udt.members) members.emplace_back(d.name, StValue());
            held = make_struct(std::move(members));
        }
        return *held;
    }

    // A member or element the code finds itself (NativePlan::Path): every step's type known from
    // the declarations, its indices computed in the code, and what `end` allows declared at the
    // end.
    bool path(const VarRef& r, End end = End::Scalar) {
        if (!_declared || !_udts || r.trailers.empty() || native_helpers().text_size_offset < 0) return false;
        const auto declared = _declared->find(r.name);
        if (declared == _declared->end()) return false;
        const TypeSpec* type = &declared->second;
        NativePlan::Path p;
        for (const Trailer& t : r.trailers) {
            if (!type) return false;  // past a standard block's member
            NativePlan::Step step;
            if (const auto* i = std::get_if<IndexTrailer>(&t)) {
                const auto* array = std::get_if<ArrayType>(type);
                if (!array || !covered(*i->index_expr)) return false;
                step.index = &*i->index_expr;
                type = &*array->element_type;
                p.steps.push_back(std::move(step));
                continue;
            }
            const std::string& member = std::get<MemberTrailer>(t).name;
            const auto* named = std::get_if<NamedType>(type);
            if (!named) return false;
            type = nullptr;
            NativeBlock id{};
            // In the order the declarations make their values: a standard block, a user block,
            // a structure.
            if (const BlockInfo* info = block_info(named->name, &id)) {
                std::size_t k = 0;
                while (k < info->members.size() && info->members[k] != member) ++k;
                if (k == info->members.size()) return false;
                const NativeBlockLayout& layout = native_helpers().blocks[static_cast<std::size_t>(id)];
                step.kind = NativePlan::Step::Kind::Block;
                step.key = layout.key;
                step.where = layout.members[k];
                if (member == "Q") p.kind = static_cast<std::uint8_t>(StValue::Kind::Bool);
                else if (member == "ET" || member == "CV") p.kind = static_cast<std::uint8_t>(StValue::Kind::Int);
            } else if (const auto user = _blocks ? _blocks->find(named->name) : Blocks::const_iterator();
                       _blocks && user != _blocks->end()) {
                const CompiledFbType& fb = *user->second;
                const auto slot = fb.layout->find(member);
                if (!slot || static_cast<std::size_t>(*slot) >= fb.declared_count) return false;
                step.kind = NativePlan::Step::Kind::Block;
                step.key = &fb;
                step.user = true;
                step.where = *slot;
                for (const auto* list : {&fb.ast->var_input, &fb.ast->var_output, &fb.ast->var_local})
                    for (const VarDecl& d : *list)
                        if (d.name == member) type = &d.type_spec;
                if (!type) return false;
            } else if (const auto udt = _udts->find(named->name); udt != _udts->end()) {
                const std::vector<VarDecl>& members = udt->second.members;
                std::size_t k = 0;
                while (k < members.size() && members[k].name != member) ++k;
                if (k == members.size()) return false;
                step.kind = NativePlan::Step::Kind::Member;
                step.position = k;
                if (_plan) step.layout = shape(udt->second).layout();
                type = &members[k].type_spec;
            } else {
                return false;
            }
            p.steps.push_back(std::move(step));
        }
        if (type) {
            p.kind = end == End::Text ? 0 : kind_of(*type);
            if (!p.kind && end != End::Scalar && is_string(*type)) p.kind = TEXT;
            if (!p.kind) return false;  // an array, a structure or an instance, or not what `end` allows
        } else if (end != End::Scalar) {
            return false;  // a standard block's member
        }
        if (_plan) {
            p.slot = _layout.slot_of(r.name);
            p.root = &(_plan->roots[&r] = r.name);
            _plan->paths[&r] = std::move(p);
        }
        return true;
    }

    // A call of a standard block that names each of its inputs once, or of a user block that
    // names exactly its inputs, each once.
    void block_call(const Stmt& s, const FbCallStmt& c) {
        const std::string* type = declared_type(c.instance_name);
        if (!type) return;
        if (_blocks) {
            const auto user = _blocks->find(*type);
            if (user != _blocks->end()) {
                std::vector<std::string> names;
                for (const auto& [name, value] : c.args) names.push_back(name);
                const auto inputs = UserFbInstance::input_slots(*user->second, names);
                if (inputs && _plan)
                    _plan->user_calls[&s] = NativePlan::UserCall{_layout.slot_of(c.instance_name), user->second.get(), *inputs};
                return;
            }
        }
        // A standard block the code calls itself takes scalars only; texts go to the engine's.
        for (const auto& [name, value] : c.args)
            if (text_typed(value)) return;
        NativeBlock id{};
        const BlockInfo* info = block_info(*type, &id);
        if (!info || c.args.size() != info->inputs.size()) return;
        std::vector<int> order(info->inputs.size(), -1);
        for (std::size_t a = 0; a < c.args.size(); ++a) {
            std::size_t k = 0;
            while (k < info->inputs.size() && info->inputs[k] != c.args.entries()[a].first) ++k;
            if (k == info->inputs.size() || order[k] >= 0) return;
            order[k] = static_cast<int>(a);
        }
        if (_plan) _plan->block_calls[&s] = NativePlan::BlockCall{id, _layout.slot_of(c.instance_name), std::move(order)};
    }

    bool indices_covered(const VarRef& r) {
        bool all = true;
        for (const Trailer& t : r.trailers)
            if (const auto* i = std::get_if<IndexTrailer>(&t)) all = covered(*i->index_expr) && all;
        return all;
    }

    // An expression the code may hand to its interpreter node.
    void slow_expr(const Expr& e) {
        const bool computed = covered(e);
        if (!_plan) return;
        _plan->exprs[&e] = detail::compile_expr(e, _layout);
        if (!computed) _plan->interpreted.insert(&e);
    }

    int site_of(const Stmt& s) const {
        if (!_sites) return -1;
        const auto it = _sites->find(&s);
        return it == _sites->end() ? -1 : it->second;
    }

    // The statement's interpreter node, stamping its store site as the routine's does: the
    // target's own where the load noted it (a second copy of every node would hold as much
    // again as the routine's), else one made for it alone.
    void fallback(const Stmt& s) {
        if (!_plan) return;
        const int site = site_of(s);
        if (site >= 0) _plan->sites[&s] = site;
        if (const StmtNode* own = _nodes ? node_of(*_nodes, s) : nullptr) {
            _plan->fallbacks[&s] = own;
            return;
        }
        std::vector<Stmt> alone{s};
        StoreSites one;
        if (site >= 0) one.emplace(&alone.front(), site);
        _plan->own_fallbacks.push_back(
            std::make_unique<CompiledBody>(compile_body(alone, _layout, site >= 0 ? &one : nullptr, Lowering::Compiled)));
        _plan->fallbacks[&s] = _plan->own_fallbacks.back()->stmts.front().get();
    }

    void handed_over(const Stmt& s, bool computed) {
        if (computed) ++_lowered;
        else if (_plan) _plan->opaque[&s] = true;
    }

    // As the lowering takes it: the line of the innermost statement a call belongs to.
    bool stmt(const Stmt& s) {
        const int outer = _line;
        _line = std::visit([](const auto& x) { return x.line; }, s);
        const bool planned = stmt_at(s);
        _line = outer;
        return planned;
    }
    bool stmt_at(const Stmt& s) {
        if (const auto* a = std::get_if<Assign>(&s)) {
            const bool plain = a->target.trailers.empty();
            const bool text = text_typed(a->value);
            bool computed = text ? covered_text(a->value) : covered(a->value);
            const bool in_place = !plain && path(a->target, text ? End::Store : End::Scalar);
            if (!plain && !in_place) computed = indices_covered(a->target) && computed;
            if (_plan) {
                if (plain) {
                    _plan->stmt_slots[&s] = _plan->slot_named(_layout.slot_of(a->target.name));
                    if (const std::uint8_t kind = declared_kind(a->target.name)) _plan->target_kinds[&s] = kind;
                }
                else if (computed && !in_place) _plan->refs[&a->target] = detail::compile_ref(a->target, _layout);
            }
            fallback(s);
            handed_over(s, computed);
            return true;
        }
        if (const auto* c = std::get_if<FbCallStmt>(&s)) {
            if (!c->trailers.empty()) {
                // An element's instance: the statement's node calls it.
                fallback(s);
                handed_over(s, false);
                return true;
            }
            bool computed = c->args.size() <= 4;
            for (const auto& [name, value] : c->args) computed = argument(value) && computed;
            if (computed) {
                // The variable called, whose instance the code checks before it evaluates an input.
                if (_plan) _plan->stmt_slots[&s] = _plan->slot_named(_layout.slot_of(c->instance_name));
                block_call(s, *c);
            }
            fallback(s);
            handed_over(s, computed);
            return true;
        }
        if (std::holds_alternative<CallStmt>(s)) {
            fallback(s);
            handed_over(s, false);
            return true;
        }
        if (const auto* i = std::get_if<IfStmt>(&s)) {
            ++_lowered;
            for (const ConditionBlock& b : i->branches) {
                slow_expr(b.condition);
                if (!body(b.body)) return false;
            }
            return body(i->else_body);
        }
        if (const auto* c = std::get_if<CaseStmt>(&s)) {
            ++_lowered;
            slow_expr(c->selector);
            for (const CaseBranch& b : c->branches)
                if (!body(b.body)) return false;
            return body(c->else_body);
        }
        if (const auto* f = std::get_if<ForStmt>(&s)) {
            ++_lowered;
            if (_plan) {
                _plan->stmt_slots[&s] = _plan->slot_named(_layout.slot_of(f->var_name));
                const int site = site_of(s);
                if (site >= 0) _plan->sites[&s] = site;
            }
            slow_expr(f->start);
            slow_expr(f->stop);
            if (f->step) slow_expr(*f->step);
            return body(f->body);
        }
        if (const auto* w = std::get_if<WhileStmt>(&s)) {
            ++_lowered;
            slow_expr(w->condition);
            return body(w->body);
        }
        if (const auto* r = std::get_if<RepeatStmt>(&s)) {
            if (!r->condition) return false;
            ++_lowered;
            if (!body(r->body)) return false;
            slow_expr(*r->condition);
            return true;
        }
        return std::holds_alternative<ReturnStmt>(s) || std::holds_alternative<ExitStmt>(s);
    }

    std::uint8_t declared_kind(const std::string& name) const {
        if (!_declared) return 0;
        const auto it = _declared->find(name);
        return it == _declared->end() ? 0 : kind_of(it->second);
    }

    static constexpr std::uint8_t TEXT = static_cast<std::uint8_t>(StValue::Kind::Text);

    static std::uint8_t kind_of(const TypeSpec& type) {
        const auto* scalar = std::get_if<ScalarType>(&type);
        if (!scalar) return 0;
        const std::string& t = scalar->name;
        if (t == "BOOL") return static_cast<std::uint8_t>(StValue::Kind::Bool);
        if (t == "INT" || t == "DINT" || t == "TIME" || t == "DT") return static_cast<std::uint8_t>(StValue::Kind::Int);
        if (t == "REAL" || t == "LREAL") return static_cast<std::uint8_t>(StValue::Kind::Real);
        return 0;
    }

    ScopeLayout& _layout;
    const StoreSites* _sites;
    NativePlan* _plan;
    const std::unordered_map<std::string, TypeSpec>* _declared;
    const Blocks* _blocks;
    const Udts* _udts;
    const NodeIndex* _nodes = nullptr;
    int _lowered = 0;
    int _line = 0;  // the statement being planned
};

}  // namespace

// Where the machine-code module lies (null without one).
const void* module_address() noexcept;

namespace {

// The build this code is made by; empty: unknown, so no code is stored or taken.
const std::string& build_identity() {
    static const std::string identity = native_build_identity(reinterpret_cast<const void*>(&native_helpers), module_address());
    return identity;
}

bool load_stored_object(const std::string& key, std::string& object) {
    return !build_identity().empty() && NativeCodeStore::process()->load(key, object);
}

void store_object(const std::string& key, std::string_view object) {
    if (!build_identity().empty()) NativeCodeStore::process()->save(key, object);
}

// Recorded from the operands the code has (`mod`: MOD's, else `/`'s): the statement's node does
// not evaluate them again to find it. Kept apart from the hot helpers: it runs only on a fault.
[[gnu::cold]] void helper_zero_divisor(NativeFrame* f, std::int32_t line, std::uint8_t mod) noexcept {
    f->recorded = fail_with(f, line, mod ? detail::MOD_BY_ZERO : detail::DIVISION_BY_ZERO) ? 2 : 1;
}

// An operation the code left after a library call of the same evaluation, worked out from the
// operands it has, as the operator's node does: the statement's node would evaluate them again,
// and make the call again. Cold, as above: it runs only where the code's own operation refuses.
[[gnu::cold]] std::uint8_t helper_operate(NativeFrame* f, std::int32_t line, std::int32_t op, const StValue* a,
                                          const StValue* b, NativeScalar* out) noexcept {
    static constexpr const char* TEXTS[] = {"+", "-", "*", "/", "=", "<>", "<", ">", "<=", ">=", "AND", "OR", "XOR", "NEG"};
    static_assert(std::size(TEXTS) == static_cast<std::size_t>(NativeOperator::Neg) + 1);
    try {
        StValue v;
        if (const char* fault = detail::operate_given_back(*f->ctx, TEXTS[op], *a, *b, v)) {
            f->recorded = fail_with(f, line, fault) ? 2 : 1;
            return 1;
        }
        if (scalar_out(v, &out->kind, &out->bits)) return 0;
    } catch (...) {
        f->recorded = fail(f, line) ? 2 : 1;
        return 1;
    }
    return 2;
}

// An index the code left after a library call of the same evaluation, and a FOR bound: as above.
// 0 when `given_back` gives no fault; else 1, with the fault (or the exception's) recorded at `line`.
template <class GivenBack> std::uint8_t recorded_unless_given(NativeFrame* f, std::int32_t line, GivenBack&& given_back) noexcept {
    try {
        if (const char* fault = given_back()) {
            f->recorded = fail_with(f, line, fault) ? 2 : 1;
            return 1;
        }
        return 0;
    } catch (...) {
        f->recorded = fail(f, line) ? 2 : 1;
    }
    return 1;
}

[[gnu::cold]] std::uint8_t helper_position(NativeFrame* f, std::int32_t line, const std::string* root, const StValue* index,
                                           std::int64_t lower, std::int64_t count, std::int64_t* out) noexcept {
    return recorded_unless_given(
        f, line, [&] { return detail::position_given_back(*f->ctx, *root, *index, lower, count, *out); });
}

[[gnu::cold]] std::uint8_t helper_whole(NativeFrame* f, std::int32_t line, const StValue* v, std::int64_t* out) noexcept {
    return recorded_unless_given(f, line, [&] { return detail::index_int_given_back(*f->ctx, *v, *out); });
}

}  // namespace

const NativeHelpers& native_helpers() {
    static const UserBlockLayout user_layout = measure_user_block();
    static const ContainerLayout containers = measure_containers();
    static const NativeHelpers helpers{
        &helper_run_stmt,
        &helper_eval,
        &helper_truth,
        &helper_index,
        &helper_fault,
        &helper_set_int,
        &helper_read_ref,
        &helper_store_ref,
        &helper_call_block,
        &helper_call_function,
        &helper_call_text,
        &helper_release,
        &helper_put_text,
        &helper_compare,
        &block_clock_us,
        &helper_run_block,
        offsetof(CompiledBody, native),
        user_layout.key,
        user_layout.slots,
        sizeof(StValue),
        StValue::kind_offset(),
        StValue::payload_offset(),
        {measure_block(TON::TYPE), measure_block(TOF::TYPE), measure_block(TP::TYPE), measure_block(CTU::TYPE),
         measure_block(CTD::TYPE), measure_block(R_TRIG::TYPE), measure_block(F_TRIG::TYPE)},
        static_cast<std::uint8_t>(StValue::Kind::Fb),
        sizeof(Scope::Slot),
        offsetof(Scope::Slot, defined),
        offsetof(Scope::Slot, value) + StValue::kind_offset(),
        offsetof(Scope::Slot, value) + StValue::payload_offset(),
        static_cast<std::uint8_t>(StValue::Kind::Bool),
        static_cast<std::uint8_t>(StValue::Kind::Int),
        static_cast<std::uint8_t>(StValue::Kind::Real),
        containers.array_begin,
        containers.array_end,
        containers.array_lower,
        containers.struct_begin,
        containers.struct_end,
        containers.struct_layout,
        containers.member_size,
        containers.member_value,
        containers.text_data,
        containers.text_size,
        static_cast<std::uint8_t>(StValue::Kind::Array),
        static_cast<std::uint8_t>(StValue::Kind::Struct),
        static_cast<std::uint8_t>(StValue::Kind::Text),
        &load_stored_object,
        &store_object,
        build_identity().c_str(),
        &helper_block_fault,
        user_layout.frames,
        user_layout.scope,
        user_layout.pass,
        offsetof(CompiledBody, native_nodes),
        scan_stop_flag(),
        loop_pass_limit(),
        &helper_zero_divisor,
        &helper_operate,
        &helper_position,
        &helper_whole,
    };
    return helpers;
}

namespace {

// Empties each container with its storage: `x = {}` would keep a vector's buffer and a map's
// buckets, which for a routine of hundreds of statements is most of what its plan held.
template <class... Held>
void release(Held&... held) {
    ((held = Held()), ...);
}

}  // namespace

void NativePlan::shed() {
    // The nodes own what they evaluate: none of them points into the tree.
    release(body, ref_slots, ref_kinds, stmt_slots, target_kinds, sites, opaque, functions, text_results, picks,
            block_calls, member_reads, user_calls, paths, interpreted);
}

}  // namespace velquor::logic
