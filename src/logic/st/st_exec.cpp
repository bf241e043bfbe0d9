// Statement nodes of the ST interpreter and the statement runner: fault isolation per
// statement, loops with their pass limits, function block calls and CALL.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <typeinfo>

#include "core/caught_throws.h"
#include "logic/st/st_native.h"
#include "logic/st/st_nodes.h"
#include "logic/st/st_int_program.h"

namespace velquor::logic {

using detail::ExprPtr;

CompiledBody::CompiledBody() = default;
CompiledBody::~CompiledBody() = default;
CompiledBody::CompiledBody(CompiledBody&&) noexcept = default;
CompiledBody& CompiledBody::operator=(CompiledBody&&) noexcept = default;

std::string format_fault(int stmt_line, const std::exception& failure) {
    int line = stmt_line;
    std::string message;
    if (const auto* fault = dynamic_cast<const ScanFault*>(&failure)) {
        if (fault->line() != 0) line = fault->line();
        message = fault->message();
    } else {
        message = failure.what();
    }
    if (line == 0) return message;
    return "line " + std::to_string(line) + ": " + message;
}

namespace {
std::atomic<bool> g_scan_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(sizeof(std::atomic<bool>) == 1, "read by machine code as a byte");
// The run's pass cap as machine code compares a loop's count with it: below any count once a stop
// is asked, so that one compare a pass serves both.
std::atomic<std::int64_t> g_loop_pass_limit{MAX_LOOP_PASSES_PER_RUN};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "set from a signal handler");
static_assert(sizeof(std::atomic<std::int64_t>) == 8, "read by machine code as a 64-bit integer");
}  // namespace

void request_scan_stop() noexcept {
    g_scan_stop.store(true, std::memory_order_relaxed);
    g_loop_pass_limit.store(std::numeric_limits<std::int64_t>::min(), std::memory_order_relaxed);
}
void clear_scan_stop() noexcept {
    g_loop_pass_limit.store(MAX_LOOP_PASSES_PER_RUN, std::memory_order_relaxed);
    g_scan_stop.store(false, std::memory_order_relaxed);
}
bool scan_stop_requested() noexcept { return g_scan_stop.load(std::memory_order_relaxed); }
const void* scan_stop_flag() noexcept { return &g_scan_stop; }
const void* loop_pass_limit() noexcept { return &g_loop_pass_limit; }

namespace {
// The routine where this thread's run met the stop: the innermost one being run there (a
// block's body has none of its own: the routine that called it is noted as the stop passes it).
thread_local const std::string* t_stopped_in = nullptr;
}  // namespace

void note_scan_stop(const ExecContext& ctx) noexcept {
    if (!t_stopped_in && ctx.calls && !ctx.calls->routine_stack.empty()) t_stopped_in = ctx.calls->routine_stack.back();
}

void FaultList::add(std::string text) {
    if (full()) ++_more;
    else _kept.push_back(std::move(text));
}

void FaultList::add_cut(std::string text) {
    if (!full()) {
        _kept.push_back(std::move(text));
    } else if (_cuts_past < MAX_RUN_LOOP_CUTS) {
        ++_cuts_past;
        _kept.push_back(std::move(text));
    } else {
        ++_more;
    }
}

std::vector<std::string> FaultList::take() {
    std::vector<std::string> out = std::move(_kept);
    if (!_ended.empty()) out.push_back(std::move(_ended));
    _ended.clear();
    if (_more > 0) out.push_back("and " + std::to_string(_more) + (_more == 1 ? " more fault" : " more faults") + " not listed");
    _kept.clear();
    _more = 0;
    _cuts_past = 0;
    return out;
}

void record_fault(ExecContext& ctx, int stmt_line, const std::exception& failure) {
    // Thrown on from every statement that catches it, up to the routine's run, with the line
    // where the scan stopped.
    if (scan_stop_requested()) {
        note_scan_stop(ctx);
        const auto* fault = dynamic_cast<const ScanFault*>(&failure);
        throw ScanFault(SCAN_STOPPED_TEXT, fault && fault->line() != 0 ? fault->line() : stmt_line);
    }
    // Past the cap the text is not even made: a loop faulting on every pass stays cheap. A loop
    // cut short is said all the same (a few a run at most).
    const bool cut = ctx.faults->full() && dynamic_cast<const LoopCut*>(&failure) != nullptr;
    if (ctx.faults->full() && !(cut && ctx.faults->keeps_cut())) {
        ctx.faults->count_one();
        return;
    }
    std::string text = format_fault(stmt_line, failure);
    if (ctx.calls && !ctx.calls->routine_stack.empty()) text = "[" + *ctx.calls->routine_stack.back() + "] " + text;
    if (cut) ctx.faults->add_cut(std::move(text));
    else ctx.faults->add(std::move(text));
}

const std::vector<GivenBackFault>& given_back_faults() {
    static const std::vector<GivenBackFault> all = {
        GivenBackFault::division_by_zero, GivenBackFault::mod_by_zero,      GivenBackFault::index_out_of_bounds,
        GivenBackFault::function_failure, GivenBackFault::index_not_whole,  GivenBackFault::integer_overflow,
        GivenBackFault::text_arithmetic,  GivenBackFault::operand_kind,     GivenBackFault::unknown_variable,
        GivenBackFault::for_step_zero,    GivenBackFault::wrong_kind_stored, GivenBackFault::stored_inside_itself,
        GivenBackFault::not_an_instance,  GivenBackFault::unknown_routine,   GivenBackFault::block_failure};
    return all;
}

const char* const COUNTED_FAULT = "(a fault past the list's cap: counted)";

bool fault_text_wanted(const ExecContext& ctx) noexcept {
    // A block's body runs without a list and hands its fault to the call, which may keep it.
    return !ctx.faults || !ctx.faults->full() || scan_stop_requested();
}

std::string& given_back_text() noexcept {
    thread_local std::string text;
    return text;
}

std::string& type_failure_text() noexcept {
    thread_local std::string text;
    return text;
}

Flow record_fault_message(ExecContext& ctx, int stmt_line, const char* message) {
    if (!ctx.faults) {
        ctx.fault = message;
        ctx.fault_line = is_type_failure(message) ? TYPE_FAILURE_LINE : 0;
        return Flow::Fault;
    }
    if (scan_stop_requested()) {
        note_scan_stop(ctx);
        throw ScanFault(SCAN_STOPPED_TEXT, stmt_line);
    }
    if (ctx.faults->full()) {
        ctx.faults->count_one();
        return Flow::Normal;
    }
    record_fault(ctx, stmt_line, ScanFault(message));
    return Flow::Normal;
}

Flow record_fault_at_own_line(ExecContext& ctx, int line, const char* message) {
    const Flow f = record_fault_message(ctx, line, message);
    if (!ctx.faults) ctx.fault_line = line;
    return f;
}

namespace {

void record_fault(const StmtNode& stmt, const std::exception& e, ExecContext& ctx) { record_fault(ctx, stmt.line, e); }

// One statement as a body runs it: its fault recorded where a fault list is given.
Flow run_isolated(const StmtNode& stmt, ExecContext& ctx) {
    if (!ctx.faults) return stmt.exec(ctx);
    try {
        return stmt.exec(ctx);
    } catch (const std::exception& e) {
        record_fault(stmt, e, ctx);
    }
    return Flow::Normal;
}

}  // namespace

Flow exec_node(const StmtNode& node, ExecContext& ctx) { return run_isolated(node, ctx); }

Flow exec_body(const CompiledBody& body, ExecContext& ctx) {
    if (body.native) return run_native(body, ctx);
    if (!ctx.faults) {
        for (const auto& stmt : body.stmts) {
            const Flow f = stmt->exec(ctx);
            if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
    }
    for (const auto& stmt : body.stmts) {
        try {
            const Flow f = stmt->exec(ctx);
            if (f != Flow::Normal) return f;
        } catch (const std::exception& e) {
            record_fault(*stmt, e, ctx);
        }
    }
    return Flow::Normal;
}

std::vector<std::string> execute_routine(const CompiledBody& body, Scope& scope, CallTable& calls,
                                         const std::string& routine_name) {
    FaultList faults;
    calls.routine_stack.clear();
    if (!routine_name.empty()) calls.routine_stack.push_back(&routine_name);
    std::int64_t passes = 0;
    ExecContext ctx{&scope, &calls, &faults, &passes, 0};
    const CaughtThrows caught;
    t_stopped_in = nullptr;
    try {
        exec_body(body, ctx);
    } catch (const std::exception& e) {
        if (scan_stop_requested()) {
            // Named as every other fault is: by the routine where it was met.
            note_scan_stop(ctx);
            std::string text = format_fault(0, e);
            if (t_stopped_in) text = "[" + *t_stopped_in + "] " + text;
            faults.end_with(std::move(text));
        } else {
            faults.add(format_fault(0, e));
        }
    }
    t_stopped_in = nullptr;
    calls.routine_stack.clear();
    return faults.take();
}

namespace {

thread_local Lowering t_lowering = Lowering::Compiled;
thread_local NodeIndex* t_index = nullptr;  // where the body being compiled notes its nodes

CompiledBody compile_stmts(const std::vector<Stmt>& body, ScopeLayout& layout, const StoreSites* sites);

// After a completed pass: the loop's own cap, then the cap of the whole run.
void count_pass(std::int64_t& passes, ExecContext& ctx, const char* loop, int line) {
    ++passes;
    if (scan_stop_requested()) {
        note_scan_stop(ctx);
        throw ScanFault(SCAN_STOPPED_TEXT, line);
    }
    if (passes > MAX_LOOP_ITERATIONS)
        throw LoopCut(std::string(loop) + " loop exceeded max iterations (possible runaway)", line);
    if (++*ctx.loop_passes > MAX_LOOP_PASSES_PER_RUN)
        throw LoopCut("Loops exceeded " + std::to_string(MAX_LOOP_PASSES_PER_RUN) +
                            " passes in total in one scan (possible runaway)",
                        line);
}

// A fault a node gave back ends its statement: recorded as its throw would have been, or, in a
// block's body, the body too.
Flow faulted(ExecContext& ctx, int line, const char* fault) { return record_fault_message(ctx, line, fault); }

struct AssignSlotNode final : StmtNode {
    using StmtNode::StmtNode;
    int slot = 0;
    int site = -1;
    std::unique_ptr<detail::RefNode> target;  // the same reference, for the checked store
    ExprPtr value;
    bool quiet = false;  // the value may give a fault back (value->quiet_faults())
    bool lowered = false;  // the store's refusals are given back too (compiled lowering)
    int from = -1;  // the value is this plain variable (compiled lowering): read in place
    Flow exec(ExecContext& ctx) const override {
        StValue v;
        if (from >= 0) {
            const Scope::Slot& src = ctx.scope->entries()[static_cast<std::size_t>(from)];
            if (!src.defined) [[unlikely]]
                return record_fault_message(ctx, line, detail::unknown_variable(ctx, from));
            v = src.value;
        } else if (quiet) {
            if (const char* fault = value->try_eval(ctx, v)) return record_fault_message(ctx, line, fault);
        } else {
            v = value->eval(ctx);
        }
        // One test for the common store: a defined variable of no structure or array.
        Scope::Slot& s = ctx.scope->entries()[static_cast<std::size_t>(slot)];
        if (!s.defined || s.value.is_struct() || s.value.is_array()) [[unlikely]] {
            if (lowered) return given_back_store(ctx, std::move(v));
            (void)ctx.scope->get_mut(slot);  // throws for an unknown variable
            target->assign(ctx, std::move(v));
        } else {
            s.value = std::move(v);
        }
        ctx.scope->mark_store_site(site);
        return Flow::Normal;
    }
    // The checked store of a structure or an array, or an unknown variable's fault, given back.
    [[gnu::noinline]] Flow given_back_store(ExecContext& ctx, StValue v) const {
        if (const char* fault = target->try_assign(ctx, std::move(v))) return faulted(ctx, line, fault);
        ctx.scope->mark_store_site(site);
        return Flow::Normal;
    }
};

// Consecutive assignments of integer expressions to plain variables (compiled lowering), their
// programs in one array. Each computes its value while its program can and runs its plain
// assignment otherwise, with the faults isolated statement by statement as a body does.
struct IntRunNode final : StmtNode {
    using StmtNode::StmtNode;
    struct Entry {
        const detail::IntProgram::Insn* first = nullptr;  // its first step, in `insns`
        const detail::IntProgram::Insn* last = nullptr;   // one past its last step
        std::uint32_t end = 0;                             // the same, as a position
        int slot = 0;
        int site = -1;
        std::uint8_t shape = 0;  // the statement's shape as one step, 0 for step by step
    };
    std::vector<detail::IntProgram::Insn> insns;
    std::vector<Entry> entries;
    std::vector<ExprPtr> nodes;
    std::vector<std::unique_ptr<AssignSlotNode>> plain;  // by entry
    bool stamped = false;  // some entry stamps its store: a binding asks about its target

    // The computed integer goes straight into a variable holding a truth value, an integer, a
    // real or a text. A structure or an array takes its checked store, and no value (an undefined
    // variable among others) and an instance take the plain assignment. A truth value, an integer
    // and a real, which have nothing to release, are told with one test; a text is released first.
    // The target's kind is tested once the value is there (reads change nothing).
    static bool stores_in_place(const StValue& v) noexcept {
        return static_cast<unsigned>(v.kind()) - static_cast<unsigned>(StValue::Kind::Bool) <=
                   static_cast<unsigned>(StValue::Kind::Real) - static_cast<unsigned>(StValue::Kind::Bool) ||
               v.is_text();
    }

    // Appends one assignment.
    void add(detail::IntProgram program, std::unique_ptr<AssignSlotNode> node) {
        const std::size_t capacity = insns.capacity();
        if (entries.empty()) {
            insns = std::move(program.insns);
            nodes = std::move(program.nodes);
        } else {
            const auto base = static_cast<std::int64_t>(nodes.size());
            for (detail::IntProgram::Insn in : program.insns) {
                if (in.asrc == detail::IntProgram::Src::Node) in.a += static_cast<std::int32_t>(base);
                if (in.bsrc == detail::IntProgram::Src::Node) in.b += base;
                insns.push_back(in);
            }
            for (ExprPtr& n : program.nodes) nodes.push_back(std::move(n));
        }
        const std::size_t start = entries.empty() ? 0 : entries.back().end;
        entries.push_back(Entry{nullptr, nullptr, static_cast<std::uint32_t>(insns.size()), node->slot, node->site,
                                int_program::fused::shape_of(insns.data() + start, insns.data() + insns.size())});
        stamped = stamped || node->site >= 0;
        plain.push_back(std::move(node));
        if (insns.capacity() == capacity) {
            entries.back().first = insns.data() + start;
            entries.back().last = insns.data() + insns.size();
        } else {
            // The steps moved: each entry points at its own again.
            std::uint32_t from = 0;
            for (Entry& e : entries) {
                e.first = insns.data() + from;
                e.last = insns.data() + e.end;
                from = e.end;
            }
        }
    }

    Flow exec(ExecContext& ctx) const override {
        if (entries.size() == 1) return exec_one(ctx);
        std::size_t k = 0;
        for (;;) {
            try {
                return stamped ? run_from<true>(k, ctx) : run_from<false>(k, ctx);
            } catch (const std::exception& failure) {
                // A member or element read of statement k failed: its fault, as in a body.
                if (!ctx.faults) throw;
                record_fault(*plain[k], failure, ctx);
                ++k;
            }
        }
    }

private:
    // A run of one statement (an IF branch, say) without the loop's setup. A read that throws
    // leaves it for the body, which records the fault with the same line.
    Flow exec_one(ExecContext& ctx) const {
        const Entry& e = entries.front();
        Scope& scope = *ctx.scope;
        Scope::Slot* const slots = scope.entries().data();
        Scope::Slot& cur = slots[e.slot];
        const int_program::fused::Result r = int_program::fused::run_one(e.shape, slots, nodes.data(), ctx, e.first, e.last);
        if (r.ok && stores_in_place(cur.value)) [[likely]] {
            cur.value.assign_int(r.value);
            scope.mark_store_site(e.site);
            return Flow::Normal;
        }
        return plain.front()->exec(ctx);
    }

    // Runs the statements from k on; k is left at the one whose read throws. A run with no
    // stamps to keep does without their test. Fault: a block's body leaves at a statement's fault
    // given back.
    template <bool STAMPED>
    Flow run_from(std::size_t& k, ExecContext& ctx) const {
        // No statement of a scan resizes the scope, and the pass stays the same. The arrays are
        // read through locals, which no store of a statement can change.
        Scope& scope = *ctx.scope;
        Scope::Slot* const slots = scope.entries().data();
        const ExprPtr* const reads = nodes.data();
        const std::span<std::uint64_t> stamps = scope.store_site_stamps();
        const std::uint64_t pass = scope.pass();
        const Entry* const begin = entries.data();
        const Entry* const end = begin + entries.size();
        const Entry* e = begin + k;  // kept in a register; k learns it when a read throws
        try {
            for (; e != end; ++e) {
                Scope::Slot& cur = slots[e->slot];
                std::int64_t r = 0;
                if (int_program::fused::run(e->shape, slots, reads, ctx, e->first, e->last, r) && stores_in_place(cur.value))
                    [[likely]] {
                    cur.value.assign_int(r);
                    if constexpr (STAMPED)
                        if (static_cast<std::size_t>(e->site) < stamps.size()) stamps[static_cast<std::size_t>(e->site)] = pass;
                    continue;
                }
                // In a block's body (no fault list) the plain assignment is called at once.
                const StmtNode& assignment = *plain[static_cast<std::size_t>(e - begin)];
                const Flow f = ctx.faults ? run_isolated(assignment, ctx) : assignment.exec(ctx);
                if (f != Flow::Normal) [[unlikely]]
                    return f;
            }
        } catch (...) {
            k = static_cast<std::size_t>(e - begin);
            throw;
        }
        k = entries.size();
        return Flow::Normal;
    }
};

struct AssignRefNode final : StmtNode {
    using StmtNode::StmtNode;
    int site = -1;
    std::unique_ptr<detail::RefNode> target;
    ExprPtr value;
    bool quiet = false;  // the value or an index of the target may give a fault back
    Flow exec(ExecContext& ctx) const override {
        if (quiet) {
            StValue v;
            if (const char* fault = value->try_eval(ctx, v)) return faulted(ctx, line, fault);
            if (const char* fault = target->try_assign(ctx, std::move(v))) return faulted(ctx, line, fault);
        } else {
            target->assign(ctx, value->eval(ctx));
        }
        ctx.scope->mark_store_site(site);
        return Flow::Normal;
    }
};

struct IfNode final : StmtNode {
    using StmtNode::StmtNode;
    std::vector<std::pair<int_program::Condition, CompiledBody>> branches;
    CompiledBody else_body;
    Flow exec(ExecContext& ctx) const override {
        const char* fault = nullptr;
        for (const auto& [cond, body] : branches) {
            if (cond.test(ctx, fault)) return exec_body(body, ctx);
            if (fault) return faulted(ctx, line, fault);
        }
        return exec_body(else_body, ctx);
    }
};

struct CaseNode final : StmtNode {
    using StmtNode::StmtNode;
    ExprPtr selector;
    bool quiet = false;  // the selector may give a fault back (compiled lowering)
    std::vector<std::pair<std::vector<StValue>, CompiledBody>> branches;
    CompiledBody else_body;
    int selector_slot = -1;  // a plain variable's (compiled lowering): read in place
    Flow exec(ExecContext& ctx) const override {
        if (selector_slot >= 0) {
            // An integer in a variable, the usual state machine, matched against the labels in place.
            const Scope::Slot& s = ctx.scope->entries()[static_cast<std::size_t>(selector_slot)];
            if (s.defined && s.value.is_int()) [[likely]] {
                const std::int64_t x = s.value.as_int();
                for (const auto& [labels, body] : branches)
                    for (const StValue& label : labels)
                        if (label.is_int() ? label.as_int() == x : py_eq(s.value, label)) return exec_body(body, ctx);
                return exec_body(else_body, ctx);
            }
        }
        StValue sel;
        if (quiet) {
            if (const char* fault = selector->try_eval(ctx, sel)) return faulted(ctx, line, fault);
        } else {
            sel = selector->eval(ctx);
        }
        if (sel.is_number()) {
            for (const auto& [labels, body] : branches)
                for (const StValue& label : labels)
                    if (py_eq(sel, label)) return exec_body(body, ctx);
        }
        return exec_body(else_body, ctx);
    }
};

constexpr const char* FOR_STEP_ZERO = "FOR step cannot be 0";

struct ForNode final : StmtNode {
    using StmtNode::StmtNode;
    int slot = 0;
    int site = -1;
    ExprPtr start, stop, step;
    bool quiet = false;  // its bounds' and step's faults are given back (compiled lowering)
    CompiledBody body;
    Flow exec(ExecContext& ctx) const override {
        std::int64_t first = 0, last = 0, by = 1;
        if (quiet) {
            // In the order the throws would have come, each converted once it is there.
            StValue v;
            const char* fault = start->try_eval(ctx, v);
            if (!fault) fault = detail::index_int_given_back(ctx, v, first);
            if (!fault) fault = stop->try_eval(ctx, v);
            if (!fault) fault = detail::index_int_given_back(ctx, v, last);
            if (!fault && step) fault = step->try_eval(ctx, v);
            if (!fault && step) fault = detail::index_int_given_back(ctx, v, by);
            if (fault) return faulted(ctx, line, fault);
            // With the statement's line, as the throw would be recorded; in a block's body that
            // line is handed on with it, as the throw's own.
            if (by == 0) return record_fault_at_own_line(ctx, line, FOR_STEP_ZERO);
        } else {
            first = detail::index_int(start->eval(ctx));
            last = detail::index_int(stop->eval(ctx));
            by = step ? detail::index_int(step->eval(ctx)) : 1;
        }
        if (by == 0) throw ScanFault(FOR_STEP_ZERO, line);
        std::int64_t counter = first;
        std::int64_t passes = 0;
        while (by > 0 ? counter <= last : counter >= last) {
            ctx.scope->set(slot, StValue(counter));
            ctx.scope->mark_store_site(site);
            const Flow f = exec_body(body, ctx);
            if (f == Flow::Exit) break;
            if (f != Flow::Normal) return f;  // RETURN, or a block's body leaving at a fault
            const bool beyond = __builtin_add_overflow(counter, by, &counter);  // past any bound
            count_pass(passes, ctx, "FOR", line);
            if (beyond) break;
        }
        return Flow::Normal;
    }
};

struct WhileNode final : StmtNode {
    using StmtNode::StmtNode;
    std::optional<int_program::Condition> condition;
    CompiledBody body;
    Flow exec(ExecContext& ctx) const override {
        std::int64_t passes = 0;
        const char* fault = nullptr;
        while (condition->test(ctx, fault)) {
            const Flow f = exec_body(body, ctx);
            if (f == Flow::Exit) break;
            if (f != Flow::Normal) return f;  // RETURN, or a block's body leaving at a fault
            count_pass(passes, ctx, "WHILE", line);
        }
        if (fault) return faulted(ctx, line, fault);
        return Flow::Normal;
    }
};

struct RepeatNode final : StmtNode {
    using StmtNode::StmtNode;
    std::optional<int_program::Condition> condition;
    CompiledBody body;
    Flow exec(ExecContext& ctx) const override {
        std::int64_t passes = 0;
        for (;;) {
            const Flow f = exec_body(body, ctx);
            if (f == Flow::Exit) break;
            if (f != Flow::Normal) return f;  // RETURN, or a block's body leaving at a fault
            const char* fault = nullptr;
            if (condition->test(ctx, fault)) {
                ++passes;
                break;
            }
            if (fault) return faulted(ctx, line, fault);
            count_pass(passes, ctx, "REPEAT", line);
        }
        return Flow::Normal;
    }
};

struct FbCallNode final : StmtNode {
    using StmtNode::StmtNode;
    int slot = 0;
    std::string name;
    std::vector<std::string> arg_names;
    std::vector<ExprPtr> arg_values;
    bool quiet = false;  // an input's value may give a fault back (compiled lowering)
    // The element or member called (ons[k]), reached from the variable; null for the variable's
    // own instance.
    std::unique_ptr<detail::RefNode> element;
    // The input slots of the arguments for the user block type last called here. The type is
    // held, so a type compiled later cannot take its address; one thread drives an engine, so
    // the cache needs no lock.
    mutable std::shared_ptr<const CompiledFbType> bound_type;
    mutable std::optional<std::vector<int>> bound_slots;
    // The compiled lowering binds the call to the member layout of the instance it last met:
    // for a built-in block the argument of each input, in the block's order, when the call
    // names each input once; for a user block the input slot of each argument, when the names
    // are exactly its inputs. Otherwise the call goes by name.
    bool bind_by_layout = false;
    // By argument (compiled lowering): the constant it is, or the slot of the plain variable it
    // reads; a built-in block takes such an input where it lies instead of a copy.
    // Or the member or element read it is: a number read where it lies, unless it could be the
    // called instance's own (see exec). Kept side by side for the first few arguments, which a
    // call bound to a layout takes.
    static constexpr std::size_t INLINE = 4;
    struct ArgPlan {
        const StValue* constant = nullptr;
        const detail::RefNode* ref = nullptr;
        int slot = -1;
    };
    std::array<ArgPlan, INLINE> plan{};
    mutable const void* bound_layout = nullptr;
    mutable std::vector<int> bound_order;  // empty: not bound to a built-in block
    mutable std::optional<std::vector<int>> bound_user_slots;
    // Where each argument goes among the inputs handed to the block: its position in a built-in
    // block's order, its own for a user block.
    mutable std::array<std::uint8_t, INLINE> bound_position{};
    // Whether the built-in block bound can fail in its ordered run (most can; an edge detector
    // cannot): only then is a place for its failure's text found.
    mutable bool bound_tells = true;

    void bind_order(const FbInstance& fb, const void* layout) const {
        bound_layout = layout;
        bound_order.clear();
        bound_user_slots.reset();
        for (std::size_t i = 0; i < INLINE; ++i) bound_position[i] = static_cast<std::uint8_t>(i);
        if (typeid(fb) == typeid(UserFbInstance)) {
            bound_user_slots = UserFbInstance::input_slots(*static_cast<const UserFbInstance&>(fb).type(), arg_names);
            return;
        }
        bound_tells = fb.tells_failures();
        const std::span<const std::string_view> inputs = fb.ordered_inputs();
        if (inputs.empty() || inputs.size() != arg_names.size()) return;
        std::vector<int> order(inputs.size(), -1);
        for (std::size_t a = 0; a < arg_names.size(); ++a) {
            std::size_t k = 0;
            while (k < inputs.size() && inputs[k] != arg_names[a]) ++k;
            if (k == inputs.size() || order[k] >= 0) return;
            order[k] = static_cast<int>(a);
        }
        if (order.size() <= INLINE)
            for (std::size_t k = 0; k < order.size(); ++k) bound_position[static_cast<std::size_t>(order[k])] = static_cast<std::uint8_t>(k);
        bound_order = std::move(order);
    }

    // A user block's body that left at a fault it gave back ends this statement as that fault's
    // throw out of the body would have: recorded with this line (the fault has none of its own),
    // or, inside another block's body, handed on.
    Flow ended(ExecContext& ctx, Flow f, const StValue* instance = nullptr) const {
        if (f != Flow::Fault) return f;
        int at = 0, own = 0;
        const char* fault = block_fault_given_back(*this, ctx, ctx.fault, ctx.fault_line, at, own, instance);
        return own ? record_fault_at_own_line(ctx, own, fault) : faulted(ctx, at, fault);
    }

    // The instance is used through the caller's variable without a reference of its own: only
    // the caller's statements can store into that variable, and none runs during the call. A
    // user block's body sees its private scope alone, calls no routine, and is handed no input
    // that reaches the instance.
    // The instance's variable left unknown, or holding no instance, given back (compiled
    // lowering); the second carries the statement's line as its own.
    [[gnu::noinline, gnu::cold]] Flow no_instance(ExecContext& ctx) const {
        if (!ctx.scope->defined(slot)) return faulted(ctx, line, detail::give_back(ctx, [&] { return "Unknown variable '" + name + "'"; }));
        return record_fault_at_own_line(ctx, line,
                                        detail::give_back(ctx, [&] { return "'" + name + "' is not a function block instance"; }));
    }
    [[gnu::noinline, gnu::cold]] Flow unknown_argument(ExecContext& ctx, int arg_slot) const {
        return faulted(ctx, line, detail::give_back(ctx, [&] { return "Unknown variable '" + ctx.scope->layout()->name(arg_slot) + "'"; }));
    }

    // A built-in block's failure it told, recorded as its throw would have been: a wrong kind or
    // a missing or unknown input with the call's name and line, any other failure as it reads.
    [[gnu::noinline, gnu::cold]] Flow block_failed(ExecContext& ctx, ThrownAs told, const std::string* why,
                                                   const StValue* instance = nullptr) const {
        if (told == ThrownAs::type_error)
            return record_fault_at_own_line(
                ctx, line, detail::give_back(ctx, [&] { return instance_name(ctx, instance) + "(): " + (why ? *why : std::string()); }));
        return faulted(ctx, line, detail::give_back(ctx, [&] { return why ? *why : std::string(); }));
    }
    // The name a type failure of the instance `v` is recorded with: the variable's, or for an
    // element the element as written with its index (each element is an instance of its own).
    [[gnu::cold]] std::string instance_name(const ExecContext& ctx, const StValue* v) const {
        return element && v ? element->written_for(ctx, v) : name;
    }
    // Where the text of a failure is kept (no text past the fault list's cap).
    // One buffer a thread, made once: a call that does not fail costs no text of its own.
    [[gnu::always_inline]] static std::string* why_for(const ExecContext& ctx) noexcept {
        // The list not yet full, as nearly always: no call to learn it.
        if (ctx.faults && ctx.faults->full() && !fault_text_wanted(ctx)) return nullptr;
        thread_local std::string text;
        text.clear();
        return &text;
    }

    // The instance an element call reaches: its index's fault given back (compiled lowering) or
    // thrown, as a read of the element would fail.
    [[gnu::noinline]] const char* element_instance(ExecContext& ctx, const StValue*& v) const {
        if (bind_by_layout) {
            if (const char* fault = element->try_locate(ctx, v)) return fault;
        } else {
            v = &element->locate(ctx);
        }
        return nullptr;
    }

    Flow exec(ExecContext& ctx) const override {
        const StValue* v = nullptr;
        if (element) [[unlikely]] {
            if (const char* fault = element_instance(ctx, v)) return faulted(ctx, line, fault);
            if (!v->is_fb()) {
                if (bind_by_layout)
                    return record_fault_at_own_line(
                        ctx, line, detail::give_back(ctx, [&] { return "'" + name + "' is not a function block instance"; }));
                throw ScanFault("'" + name + "' is not a function block instance", line);
            }
        } else if (bind_by_layout) {
            const Scope::Slot& s = ctx.scope->entries()[static_cast<std::size_t>(slot)];
            if (!s.defined || !s.value.is_fb()) [[unlikely]]
                return no_instance(ctx);
            v = &s.value;
        } else {
            v = &ctx.scope->get(slot);
            if (!v->is_fb()) throw ScanFault("'" + name + "' is not a function block instance", line);
        }
        FbInstance& fb = v->as_fb();
        const std::size_t count = arg_values.size();
        if (bind_by_layout && count <= INLINE) {
            const void* layout = fb.member_layout();
            if (bound_layout != layout) bind_order(fb, layout);
            if (bound_user_slots || !bound_order.empty()) {
                // In the call's order: a constant and a plain variable are read where they lie (no
                // expression changes a variable, and a block writes only its own members and its
                // private scope), an undefined variable failing at its turn as its evaluation would.
                // Each lands at once where the block takes it.
                detail::ValueBuffer<INLINE> values;
                const StValue* given[INLINE];
                for (std::size_t i = 0; i < count; ++i) {
                    const ArgPlan& a = plan[i];
                    const StValue*& to = given[bound_position[i]];
                    if (a.constant) {
                        to = a.constant;
                    } else if (a.slot >= 0) {
                        const Scope::Slot& s = ctx.scope->entries()[static_cast<std::size_t>(a.slot)];
                        if (!s.defined) [[unlikely]]
                            return unknown_argument(ctx, a.slot);
                        to = &s.value;
                    } else if (a.ref) {
                        const StValue* at = nullptr;
                        if (const char* fault = a.ref->try_locate(ctx, at)) return faulted(ctx, line, fault);
                        // In place only for a number one member step away from another instance
                        // than the called one: two variables may hold the same instance, and the
                        // block writes its own members as it runs (c1(R := c1.Q)).
                        const StValue& root = ctx.scope->entries()[static_cast<std::size_t>(a.ref->slot)].value;
                        if (a.ref->steps.size() == 1 && root.is_fb() && &root.as_fb() != &fb && at->is_number()) {
                            to = at;
                        } else {
                            values.push(*at);
                            to = values.data() + values.size() - 1;
                        }
                    } else if (quiet) {
                        StValue& v = values.push_empty();
                        if (const char* fault = arg_values[i]->try_eval(ctx, v)) return faulted(ctx, line, fault);
                        to = &v;
                    } else {
                        values.push(arg_values[i]->eval(ctx));
                        to = values.data() + values.size() - 1;
                    }
                }
                try {
                    if (bound_user_slots)
                        return ended(ctx, static_cast<UserFbInstance&>(fb).run_with_slots(bound_user_slots->data(), given, count, ctx), v);
                    std::string* why = bound_tells ? why_for(ctx) : nullptr;
                    if (const ThrownAs told = fb.try_update_ordered(given, why); told != ThrownAs::nothing) [[unlikely]]
                        return block_failed(ctx, told, why, v);
                } catch (const StTypeError& e) {
                    throw ScanFault(instance_name(ctx, v) + "(): " + e.what(), line);
                }
                return Flow::Normal;
            }
        }
        FbArg small[INLINE];
        std::vector<FbArg> large;
        FbArg* args = small;
        const std::size_t n = arg_values.size();
        if (n > INLINE) {
            large.resize(n);
            args = large.data();
        }
        for (std::size_t i = 0; i < n; ++i) {
            args[i].name = arg_names[i];
            if (!quiet) {
                args[i].value = arg_values[i]->eval(ctx);
            } else if (const char* fault = arg_values[i]->try_eval(ctx, args[i].value)) {
                return faulted(ctx, line, fault);
            }
        }
        return by_name(ctx, fb, v, args, n);
    }

    // The instance run with its inputs worked out, bound by their names: a call whose names are
    // not the block's inputs each once (the block then fails as its update says), or that goes
    // to a block taking its inputs by name only.
    [[gnu::always_inline]] Flow by_name(ExecContext& ctx, FbInstance& fb, const StValue* v, FbArg* args, std::size_t n) const {
        try {
            if (typeid(fb) == typeid(UserFbInstance)) {
                auto& user = static_cast<UserFbInstance&>(fb);
                if (bound_type != user.type()) {
                    bound_slots = UserFbInstance::input_slots(*user.type(), arg_names);
                    bound_type = user.type();
                }
                if (bound_slots) {
                    std::vector<const StValue*> values;
                    values.reserve(n);
                    for (std::size_t i = 0; i < n; ++i) values.push_back(&args[i].value);
                    return ended(ctx, user.run_with_slots(bound_slots->data(), values.data(), n, ctx), v);
                }
                return ended(ctx, user.run(FbArgs(args, n), ctx), v);
            }
            std::string* why = why_for(ctx);
            if (const ThrownAs told = fb.try_update(FbArgs(args, n), why); told != ThrownAs::nothing) [[unlikely]]
                return block_failed(ctx, told, why, v);
        } catch (const StTypeError& e) {
            throw ScanFault(instance_name(ctx, v) + "(): " + e.what(), line);
        }
        return Flow::Normal;
    }
};

struct CallNode final : StmtNode {
    using StmtNode::StmtNode;
    std::string name;
    bool lowered = false;  // its faults are given back in a routine (compiled lowering)
    std::string unknown_text() const { return "Unknown routine '" + name + "'"; }
    std::string too_deep_text() const {
        return "CALL " + name + " nests more than " + std::to_string(MAX_CALL_DEPTH) + " routines deep (a routine that CALLs itself?)";
    }
    // Given back with the statement's line as its own, as the throw carries it.
    template <class Make>
    [[gnu::noinline, gnu::cold]] Flow refused(ExecContext& ctx, Make&& make) const {
        if (lowered) return record_fault_at_own_line(ctx, line, detail::give_back(ctx, make));
        throw ScanFault(make(), line);
    }
    Flow exec(ExecContext& ctx) const override {
        if (!ctx.calls) return refused(ctx, [&] { return unknown_text(); });
        const auto it = ctx.calls->routines.find(name);
        if (it == ctx.calls->routines.end()) return refused(ctx, [&] { return unknown_text(); });
        if (ctx.depth >= MAX_CALL_DEPTH) return refused(ctx, [&] { return too_deep_text(); });
        if (ctx.calls->before_call) ctx.calls->before_call(name);
        const std::shared_ptr<const CompiledBody> target = it->second;
        ctx.calls->routine_stack.push_back(&name);
        ++ctx.depth;
        Flow f = Flow::Normal;
        try {
            f = exec_body(*target, ctx);
        } catch (...) {
            --ctx.depth;
            ctx.calls->routine_stack.pop_back();
            throw;
        }
        --ctx.depth;
        ctx.calls->routine_stack.pop_back();
        return f == Flow::Return ? Flow::Normal : f;
    }
};

struct SignalNode final : StmtNode {
    SignalNode(int line, Flow f) : StmtNode(line), flow(f) {}
    Flow flow;
    Flow exec(ExecContext&) const override { return flow; }
};

std::unique_ptr<StmtNode> compile_stmt(const Stmt& stmt, ScopeLayout& layout, const StoreSites* sites) {
    using detail::compile_expr;
    int site = -1;
    if (sites) {
        const auto it = sites->find(&stmt);
        if (it != sites->end()) site = it->second;
    }
    return std::visit(
        [&](const auto& s) -> std::unique_ptr<StmtNode> {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, Assign>) {
                // The value is compiled first: it is evaluated before the target's indices.
                ExprPtr value = compile_expr(s.value, layout);
                auto target = detail::compile_ref(s.target, layout);
                if (s.target.trailers.empty()) {
                    auto n = std::make_unique<AssignSlotNode>(s.line);
                    n->slot = target->slot;
                    n->site = site;
                    n->target = std::move(target);
                    // The tree walker keeps the thrown fault: the reference the other tiers'
                    // faults are held to.
                    n->quiet = detail::lowering_compiled() && value->quiet_faults();
                    n->lowered = detail::lowering_compiled();
                    if (n->lowered) n->from = detail::plain_variable_slot(*value);
                    n->value = std::move(value);
                    return n;
                }
                auto n = std::make_unique<AssignRefNode>(s.line);
                n->site = site;
                n->target = std::move(target);
                n->quiet = detail::lowering_compiled() && (value->quiet_faults() || n->target->quiet_faults());
                n->value = std::move(value);
                return n;
            } else if constexpr (std::is_same_v<T, IfStmt>) {
                auto n = std::make_unique<IfNode>(s.line);
                for (const ConditionBlock& b : s.branches)
                    n->branches.emplace_back(int_program::Condition(b.condition, layout), compile_stmts(b.body, layout, sites));
                n->else_body = compile_stmts(s.else_body, layout, sites);
                return n;
            } else if constexpr (std::is_same_v<T, CaseStmt>) {
                auto n = std::make_unique<CaseNode>(s.line);
                n->selector = compile_expr(s.selector, layout);
                n->quiet = detail::lowering_compiled() && n->selector->quiet_faults();
                if (detail::lowering_compiled()) n->selector_slot = detail::plain_variable_slot(*n->selector);
                for (const CaseBranch& b : s.branches) {
                    std::vector<StValue> labels;
                    for (const CaseLabel& l : b.labels)
                        labels.push_back(std::visit([](auto v) { return StValue(v); }, l));
                    n->branches.emplace_back(std::move(labels), compile_stmts(b.body, layout, sites));
                }
                n->else_body = compile_stmts(s.else_body, layout, sites);
                return n;
            } else if constexpr (std::is_same_v<T, ForStmt>) {
                auto n = std::make_unique<ForNode>(s.line);
                n->slot = layout.slot_of(s.var_name);
                n->site = site;
                n->start = compile_expr(s.start, layout);
                n->stop = compile_expr(s.stop, layout);
                if (s.step) n->step = compile_expr(*s.step, layout);
                // A bound or a step of no whole number, or a step of 0, may fault on every pass of
                // a loop around this one.
                n->quiet = detail::lowering_compiled();
                n->body = compile_stmts(s.body, layout, sites);
                return n;
            } else if constexpr (std::is_same_v<T, WhileStmt>) {
                auto n = std::make_unique<WhileNode>(s.line);
                n->condition.emplace(s.condition, layout);
                n->body = compile_stmts(s.body, layout, sites);
                return n;
            } else if constexpr (std::is_same_v<T, RepeatStmt>) {
                auto n = std::make_unique<RepeatNode>(s.line);
                n->body = compile_stmts(s.body, layout, sites);
                if (s.condition) n->condition.emplace(*s.condition, layout);
                else n->condition.emplace(Expr(BoolLit{true}), layout);
                return n;
            } else if constexpr (std::is_same_v<T, FbCallStmt>) {
                auto n = std::make_unique<FbCallNode>(s.line);
                n->slot = layout.slot_of(s.instance_name);
                n->name = s.instance_name;
                n->bind_by_layout = detail::lowering_compiled();
                if (!s.trailers.empty()) n->element = detail::compile_ref(VarRef{s.instance_name, s.trailers}, layout);
                for (const auto& [arg, expr] : s.args) {
                    n->arg_names.push_back(arg);
                    n->arg_values.push_back(compile_expr(expr, layout));
                    const detail::ExprNode& value = *n->arg_values.back();
                    if (n->bind_by_layout && n->arg_values.size() <= FbCallNode::INLINE) {
                        FbCallNode::ArgPlan& a = n->plan[n->arg_values.size() - 1];
                        a.constant = detail::constant_value(value);
                        a.slot = detail::plain_variable_slot(value);
                        a.ref = dynamic_cast<const detail::RefNode*>(&value);
                    }
                    n->quiet = n->quiet || (n->bind_by_layout && value.quiet_faults());
                }
                return n;
            } else if constexpr (std::is_same_v<T, CallStmt>) {
                auto n = std::make_unique<CallNode>(s.line);
                n->name = s.routine_name;
                n->lowered = detail::lowering_compiled();
                return n;
            } else if constexpr (std::is_same_v<T, ReturnStmt>) {
                return std::make_unique<SignalNode>(s.line, Flow::Return);
            } else {
                return std::make_unique<SignalNode>(s.line, Flow::Exit);
            }
        },
        stmt);
}

CompiledBody compile_stmts(const std::vector<Stmt>& body, ScopeLayout& layout, const StoreSites* sites) {
    CompiledBody out;
    out.stmts.reserve(body.size());
    IntRunNode* run = nullptr;  // the run the next integer assignment joins
    for (const Stmt& s : body) {
        std::unique_ptr<StmtNode> node = compile_stmt(s, layout, sites);
        if (t_index) t_index->emplace_back(&s, node.get());
        const auto* assign = std::get_if<Assign>(&s);
        if (assign && assign->target.trailers.empty() && detail::lowering_compiled()) {
            if (auto program = detail::compile_int_program(assign->value, layout)) {
                if (!run) {
                    auto fresh = std::make_unique<IntRunNode>(assign->line);
                    run = fresh.get();
                    out.stmts.push_back(std::move(fresh));
                }
                run->add(std::move(*program), std::unique_ptr<AssignSlotNode>(static_cast<AssignSlotNode*>(node.release())));
                continue;
            }
        }
        run = nullptr;
        out.stmts.push_back(std::move(node));
    }
    return out;
}

}  // namespace

namespace detail {
ExprPtr int_comparison(ExprPtr node, IntProgram program) {
    std::unique_ptr<int_program::ComparisonNode> n = int_program::comparison_node(program);
    n->program = std::move(program);
    n->whole = std::move(node);
    return n;
}
}  // namespace detail

std::optional<Flow> call_block_with(const StmtNode& call, ExecContext& ctx, const StValue* values) {
    const auto& n = static_cast<const FbCallNode&>(call);
    constexpr std::size_t INLINE = 4;
    const std::size_t count = n.arg_values.size();
    if (!n.bind_by_layout || count > INLINE || n.element) return std::nullopt;
    const Scope::Slot& s = ctx.scope->entries()[static_cast<std::size_t>(n.slot)];
    // The inputs are worked out already: whatever the call meets now, it ends here, or the
    // statement's node would evaluate them again.
    if (!s.defined || !s.value.is_fb()) [[unlikely]]
        return n.no_instance(ctx);
    FbInstance& fb = s.value.as_fb();
    const void* layout = fb.member_layout();
    if (n.bound_layout != layout) n.bind_order(fb, layout);
    if (!n.bound_user_slots && n.bound_order.empty()) {
        FbArg args[INLINE];
        for (std::size_t i = 0; i < count; ++i) args[i] = {n.arg_names[i], values[i]};
        return n.by_name(ctx, fb, &s.value, args, count);
    }
    const StValue* given[INLINE];
    for (std::size_t i = 0; i < count; ++i) given[i] = values + i;
    try {
        if (n.bound_user_slots)
            return n.ended(ctx, static_cast<UserFbInstance&>(fb).run_with_slots(n.bound_user_slots->data(), given, count, ctx));
        const StValue* ordered[INLINE];
        for (std::size_t k = 0; k < count; ++k) ordered[k] = given[n.bound_order[k]];
        std::string* why = n.bound_tells ? FbCallNode::why_for(ctx) : nullptr;
        if (const ThrownAs told = fb.try_update_ordered(ordered, why); told != ThrownAs::nothing) [[unlikely]]
            return n.block_failed(ctx, told, why);
    } catch (const StTypeError& e) {
        throw ScanFault(n.name + "(): " + e.what(), n.line);
    }
    return Flow::Normal;
}

const char* block_fault_given_back(const StmtNode& call, const ExecContext& ctx, const char* fault, int fault_line, int& line,
                                   int& own, const StValue* instance) {
    if (fault_line != TYPE_FAILURE_LINE) {
        own = fault_line;
        line = own ? own : call.line;
        return fault;
    }
    // As its throw out of the body: the instance's name first, the call's line its own.
    own = line = call.line;
    const auto& n = static_cast<const FbCallNode&>(call);
    return detail::give_back(ctx, [&] { return n.instance_name(ctx, instance) + "(): " + fault; });
}

void throw_block_fault(const StmtNode& call, std::exception_ptr fault) {
    const auto& n = static_cast<const FbCallNode&>(call);
    try {
        std::rethrow_exception(fault);
    } catch (const StTypeError& e) {
        throw ScanFault(n.name + "(): " + e.what(), n.line);
    }
}

Lowering detail::current_lowering() noexcept { return t_lowering; }

CompiledBody compile_body(const std::vector<Stmt>& body, ScopeLayout& layout, const StoreSites* sites, Lowering lowering,
                          NodeIndex* index) {
    // A block type compiled on first use inside another body's compile keeps its own lowering
    // and index.
    struct Restore {
        Lowering outer;
        NodeIndex* outer_index;
        ~Restore() {
            t_lowering = outer;
            t_index = outer_index;
        }
    } restore{t_lowering, t_index};
    t_lowering = lowering;
    t_index = index;
    CompiledBody out = compile_stmts(body, layout, sites);
    if (index)
        std::sort(index->begin(), index->end(),
                  [](const auto& a, const auto& b) { return std::less<const Stmt*>()(a.first, b.first); });
    return out;
}

const StmtNode* node_of(const NodeIndex& index, const Stmt& s) noexcept {
    const auto before = [](const NodeIndex::value_type& e, const Stmt* key) {
        return std::less<const Stmt*>()(e.first, key);
    };
    const auto it = std::lower_bound(index.begin(), index.end(), &s, before);
    return it != index.end() && it->first == &s ? it->second : nullptr;
}

}  // namespace velquor::logic
