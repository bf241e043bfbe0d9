#pragma once
// The interpreter's integer programs: statements and conditions of integer expressions worked
// out as steps over plain slots, each giving way to its own nodes when an operand is of another
// kind. Only the statement runner includes it: file-local, as the rest of its nodes.
#include <cstdint>
#include <limits>
#include <memory>

#include "logic/st/st_nodes.h"

namespace velquor::logic {
namespace {

namespace int_program {

using detail::ExprPtr;

using Insn = detail::IntProgram::Insn;
using Src = detail::IntProgram::Src;
using Code = detail::IntProgram::Code;

struct Machine {
    std::int64_t regs[detail::IntProgram::MAX_REGS];
    const Scope::Slot* slots;
    const ExprPtr* nodes;
    ExecContext* ctx;
};

// A variable or a constant operand, read from the slots directly.
template <Src S>
[[gnu::always_inline]] inline bool load_plain(const Scope::Slot* slots, std::int64_t operand, std::int64_t& x) {
    static_assert(S == Src::Slot || S == Src::Const);
    if constexpr (S == Src::Const) {
        x = operand;
        return true;
    } else {
        // A slot that was never defined holds no value, so an integer in it is a defined one.
        const StValue& v = slots[operand].value;
        if (!v.is_int()) return false;
        x = v.as_int();
        return true;
    }
}

template <Src S>
[[gnu::always_inline]] inline bool load(Machine& m, std::int64_t operand, std::int64_t& x) {
    if constexpr (S == Src::Reg) {
        x = m.regs[operand];
        return true;
    } else if constexpr (S == Src::Const || S == Src::Slot) {
        return load_plain<S>(m.slots, operand, x);
    } else {
        // A read that faults gives up too (given back, not thrown): the statement's own nodes
        // then meet the fault and record it.
        StValue v;
        if (m.nodes[operand]->try_eval(*m.ctx, v)) return false;
        if (!v.is_int()) return false;
        x = v.as_int();
        return true;
    }
}

__extension__ typedef unsigned __int128 Wide;

template <Code C>
[[gnu::always_inline]] inline bool apply(const Insn*& in, std::int64_t x, std::int64_t y, std::int64_t& r) {
    if constexpr (C == Code::Eq) {
        r = x == y;
        return true;
    } else if constexpr (C == Code::Ne) {
        r = x != y;
        return true;
    } else if constexpr (C == Code::Lt) {
        r = x < y;
        return true;
    } else if constexpr (C == Code::Gt) {
        r = x > y;
        return true;
    } else if constexpr (C == Code::Le) {
        r = x <= y;
        return true;
    } else if constexpr (C == Code::Ge) {
        r = x >= y;
        return true;
    } else if constexpr (C == Code::Add) {
        return !__builtin_add_overflow(x, y, &r);
    } else if constexpr (C == Code::Sub) {
        return !__builtin_sub_overflow(x, y, &r);
    } else if constexpr (C == Code::Mul) {
        return !__builtin_mul_overflow(x, y, &r);
    } else {
        if constexpr (C == Code::ModSmall) {
            ++in;  // the Data step
            if (static_cast<std::uint64_t>(x) <= 0xFFFFFFFFu) {
                // Lemire's remainder by multiplication, exact for every 32-bit dividend: the top 64
                // bits of (reciprocal * x mod 2^64) * y, y below 2^32.
                const std::uint64_t low = static_cast<std::uint64_t>(in->b) * static_cast<std::uint64_t>(x);
                r = static_cast<std::int64_t>((static_cast<Wide>(low) * static_cast<std::uint64_t>(y)) >> 64);
                return true;
            }
        }
        if (y <= 0) return false;
        if ((static_cast<std::uint64_t>(x) | static_cast<std::uint64_t>(y)) <= 0xFFFFFFFFu) {
            r = static_cast<std::int64_t>(static_cast<std::uint32_t>(x) % static_cast<std::uint32_t>(y));
        } else {
            r = x % y;
            if (r < 0) r += y;
        }
        return true;
    }
}

template <Code C, Src A, Src B>
[[gnu::always_inline]] inline bool step(Machine& m, const Insn*& in) {
    std::int64_t x = 0, y = 0;
    if (!load<A>(m, in->a, x) || !load<B>(m, in->b, y)) return false;
    return apply<C>(in, x, y, m.regs[in->dst]);
}

// Runs the steps [in, end); false when the program gives up. The result is in register 0.
[[gnu::always_inline]] inline bool run(Machine& m, const Insn* in, const Insn* end) {
    for (; in != end; ++in) {
        bool ok = false;
        switch (in->code) {
#define VQ_INT_STEP(C, A, B)                                 \
    case Insn::key(Code::C, Src::A, Src::B):                 \
        ok = step<Code::C, Src::A, Src::B>(m, in);           \
        break;
#define VQ_INT_STEPS_B(C, A) VQ_INT_STEP(C, A, Reg) VQ_INT_STEP(C, A, Slot) VQ_INT_STEP(C, A, Const) VQ_INT_STEP(C, A, Node)
#define VQ_INT_STEPS(C) VQ_INT_STEPS_B(C, Reg) VQ_INT_STEPS_B(C, Slot) VQ_INT_STEPS_B(C, Const) VQ_INT_STEPS_B(C, Node)
            VQ_INT_STEPS(Add)
            VQ_INT_STEPS(Sub)
            VQ_INT_STEPS(Mul)
            VQ_INT_STEPS(Mod)
            VQ_INT_STEPS(ModSmall)
            VQ_INT_STEPS(Eq)
            VQ_INT_STEPS(Ne)
            VQ_INT_STEPS(Lt)
            VQ_INT_STEPS(Gt)
            VQ_INT_STEPS(Le)
            VQ_INT_STEPS(Ge)
#undef VQ_INT_STEPS
#undef VQ_INT_STEPS_B
#undef VQ_INT_STEP
        default: break;
        }
        if (!ok) return false;
    }
    return true;
}

// ---- Whole statements as one step ----
// The common shapes of a statement's program, each worked out by one call with no loop and no
// further dispatch: `y OP z` with y and z a variable or a constant (a lone operand is `y + 0`), and
// `(y OP z) OP2 w` with w a variable or a constant. The operands and constants stay in the
// program's steps; the shape chooses only how they are read. Any other program runs step by step.
namespace fused {

// The codes of a statement's operators: Add, Sub, Mul, Mod, ModSmall.
constexpr unsigned CODES = 5;
// The forms of a first step's operands: (Slot, Slot), (Slot, Const), (Const, Slot), (Const, Const).
constexpr unsigned FORMS = 4;
constexpr unsigned form_of(Src a, Src b) noexcept {
    return (a == Src::Slot ? 0u : 2u) + (b == Src::Slot ? 0u : 1u);
}
// 0 is no shape; then the one-step shapes, then the two-step ones.
constexpr std::uint8_t one(Code c, unsigned form) noexcept {
    return static_cast<std::uint8_t>(1 + static_cast<unsigned>(c) * FORMS + form);
}
constexpr unsigned two_unbounded(Code c1, unsigned form, Code c2, Src b2) noexcept {
    return 1 + CODES * FORMS + ((static_cast<unsigned>(c1) * FORMS + form) * CODES + static_cast<unsigned>(c2)) * 2 +
           (b2 == Src::Slot ? 0u : 1u);
}
static_assert(two_unbounded(Code::ModSmall, FORMS - 1, Code::ModSmall, Src::Const) < 256);
constexpr std::uint8_t two(Code c1, unsigned form, Code c2, Src b2) noexcept {
    return static_cast<std::uint8_t>(two_unbounded(c1, form, c2, b2));
}

constexpr Src first_src(unsigned form) noexcept { return form < 2 ? Src::Slot : Src::Const; }
constexpr Src second_src(unsigned form) noexcept { return form % 2 == 0 ? Src::Slot : Src::Const; }

template <Code C, unsigned F>
[[gnu::always_inline]] inline bool one_step(const Scope::Slot* slots, const Insn* in, std::int64_t& r) {
    std::int64_t x = 0, y = 0;
    if (!load_plain<first_src(F)>(slots, in->a, x) || !load_plain<second_src(F)>(slots, in->b, y)) return false;
    return apply<C>(in, x, y, r);
}

template <Code C1, unsigned F, Code C2, Src B2>
[[gnu::always_inline]] inline bool two_steps(const Scope::Slot* slots, const Insn* in, std::int64_t& r) {
    std::int64_t x = 0, y = 0, t = 0;
    if (!load_plain<first_src(F)>(slots, in->a, x) || !load_plain<second_src(F)>(slots, in->b, y) || !apply<C1>(in, x, y, t))
        return false;
    ++in;
    return load_plain<B2>(slots, in->b, y) && apply<C2>(in, t, y, r);
}

// Any other program, step by step; out of line, so that the shapes keep their registers, and
// its value comes back in registers rather than through memory.
struct Result {
    bool ok;
    std::int64_t value;
};
[[gnu::noinline]] inline Result run_steps(const Scope::Slot* slots, const ExprPtr* nodes, ExecContext& ctx, const Insn* in,
                                          const Insn* end) {
    Machine m;
    m.slots = slots;
    m.nodes = nodes;
    m.ctx = &ctx;
    if (!int_program::run(m, in, end)) return Result{false, 0};
    return Result{true, m.regs[0]};
}

// The number of steps of a statement that starts with `in`: two for a remainder by a small
// constant, which carries its reciprocal in the next step.
inline std::size_t width(const Insn& in) noexcept {
    return static_cast<Code>(in.code / 16) == Code::ModSmall ? 2 : 1;
}

inline bool operator_code(const Insn& in) noexcept {
    return static_cast<Code>(in.code / 16) <= Code::ModSmall;
}
inline bool plain_operand(Src s) noexcept { return s == Src::Slot || s == Src::Const; }

// The shape of the program [in, end), 0 for none.
inline std::uint8_t shape_of(const Insn* in, const Insn* end) noexcept {
    const auto n = static_cast<std::size_t>(end - in);
    if (n == 0 || !operator_code(in[0]) || in[0].dst != 0 || !plain_operand(in[0].asrc) || !plain_operand(in[0].bsrc))
        return 0;
    const Code c1 = static_cast<Code>(in[0].code / 16);
    const unsigned form = form_of(in[0].asrc, in[0].bsrc);
    const std::size_t w = width(in[0]);
    if (n == w) return one(c1, form);
    const Insn& second = in[w];
    if (!operator_code(second) || second.dst != 0 || second.asrc != Src::Reg || second.a != 0 ||
        !plain_operand(second.bsrc) || n != w + width(second))
        return 0;
    return two(c1, form, static_cast<Code>(second.code / 16), second.bsrc);
}

// Works out the statement whose program of shape `shape` starts at `in`; false when it gives up.
[[gnu::always_inline]] inline bool run(std::uint8_t shape, const Scope::Slot* slots, const ExprPtr* nodes, ExecContext& ctx,
                                       const Insn* in, const Insn* end, std::int64_t& r) {
    switch (shape) {
#define VQ_ONE_F(C, F) \
    case one(Code::C, F): return one_step<Code::C, F>(slots, in, r);
#define VQ_ONE(C) VQ_ONE_F(C, 0) VQ_ONE_F(C, 1) VQ_ONE_F(C, 2) VQ_ONE_F(C, 3)
#define VQ_TWO_B(C1, F, C2)                                                               \
    case two(Code::C1, F, Code::C2, Src::Slot): return two_steps<Code::C1, F, Code::C2, Src::Slot>(slots, in, r); \
    case two(Code::C1, F, Code::C2, Src::Const): return two_steps<Code::C1, F, Code::C2, Src::Const>(slots, in, r);
#define VQ_TWO_C2(C1, F) \
    VQ_TWO_B(C1, F, Add) VQ_TWO_B(C1, F, Sub) VQ_TWO_B(C1, F, Mul) VQ_TWO_B(C1, F, Mod) VQ_TWO_B(C1, F, ModSmall)
#define VQ_TWO(C1) VQ_TWO_C2(C1, 0) VQ_TWO_C2(C1, 1) VQ_TWO_C2(C1, 2) VQ_TWO_C2(C1, 3)
        VQ_ONE(Add)
        VQ_ONE(Sub)
        VQ_ONE(Mul)
        VQ_ONE(Mod)
        VQ_ONE(ModSmall)
        VQ_TWO(Add)
        VQ_TWO(Sub)
        VQ_TWO(Mul)
        VQ_TWO(Mod)
        VQ_TWO(ModSmall)
#undef VQ_TWO
#undef VQ_TWO_C2
#undef VQ_TWO_B
#undef VQ_ONE
#undef VQ_ONE_F
    case 0: {
        const Result result = run_steps(slots, nodes, ctx, in, end);
        r = result.value;
        return result.ok;
    }
    default: __builtin_unreachable();  // shape_of gives no other value
    }
}

// One statement's program worked out apart from any run.
[[gnu::noinline]] inline Result run_one(std::uint8_t shape, const Scope::Slot* slots, const ExprPtr* nodes, ExecContext& ctx,
                                        const Insn* in, const Insn* end) {
    std::int64_t r = 0;
    const bool ok = run(shape, slots, nodes, ctx, in, end, r);
    return Result{ok, r};
}

}  // namespace fused

// A comparison of a plain variable with an integer or time literal (`a > 500`), the commonest
// condition, answered from the variable while it holds an integer.
struct VarCompare {
    int slot = 0;
    std::int64_t k = 0;
    Code code = Code::Eq;

    static std::optional<VarCompare> of(const Expr& expr, ScopeLayout& layout) {
        const auto* bin = std::get_if<BinOp>(&expr);
        if (!bin) return std::nullopt;
        const std::optional<Code> op = detail::comparison_code(bin->op);
        const auto* var = std::get_if<VarRef>(&*bin->left);
        if (!op || !var || !var->trailers.empty()) return std::nullopt;
        std::int64_t k = 0;
        if (const auto* n = std::get_if<NumberLit>(&*bin->right); n && n->is_integer()) {
            k = std::get<std::int64_t>(n->value);
        } else if (const auto* t = std::get_if<TimeLit>(&*bin->right)) {
            k = t->millis;
        } else {
            return std::nullopt;
        }
        return VarCompare{layout.slot_of(var->name), k, *op};
    }

    // The answer, or nothing when the variable holds no integer (an undefined one holds no value).
    std::optional<bool> test(const Scope::Slot* slots) const {
        const StValue& v = slots[slot].value;
        if (!v.is_int()) return std::nullopt;
        const std::int64_t x = v.as_int();
        switch (code) {
        case Code::Eq: return x == k;
        case Code::Ne: return x != k;
        case Code::Lt: return x < k;
        case Code::Gt: return x > k;
        case Code::Le: return x <= k;
        default: return x >= k;
        }
    }
};

// The same with a real literal (`u > 100.0`), answered while the variable holds a real: the
// doubles compared as the operator's node compares them.
struct RealCompare {
    int slot = 0;
    double k = 0;
    Code code = Code::Eq;

    static std::optional<RealCompare> of(const Expr& expr, ScopeLayout& layout) {
        const auto* bin = std::get_if<BinOp>(&expr);
        if (!bin) return std::nullopt;
        const std::optional<Code> op = detail::comparison_code(bin->op);
        const auto* var = std::get_if<VarRef>(&*bin->left);
        const auto* n = std::get_if<NumberLit>(&*bin->right);
        if (!op || !var || !var->trailers.empty() || !n || n->is_integer()) return std::nullopt;
        return RealCompare{layout.slot_of(var->name), std::get<double>(n->value), *op};
    }

    std::optional<bool> test(const Scope::Slot* slots) const {
        const StValue& v = slots[slot].value;
        if (!v.is_real()) return std::nullopt;
        const double x = v.as_real();
        switch (code) {
        case Code::Eq: return x == k;
        case Code::Ne: return x != k;
        case Code::Lt: return x < k;
        case Code::Gt: return x > k;
        case Code::Le: return x <= k;
        default: return x >= k;
        }
    }
};

// A condition: its program's answer while it can give one, its node's truth otherwise.
struct Condition {
    ExprPtr node;
    std::optional<detail::IntProgram> program;
    std::optional<VarCompare> compare;
    std::optional<RealCompare> real_compare;
    const detail::BoolChain* chain = nullptr;  // the node, where it is one: answered in place
    bool quiet = false;  // the node may give a fault back (compiled lowering)
    bool tabled = false;  // the chain is answered from its table

    Condition(const Expr& expr, ScopeLayout& layout) : node(detail::compile_expr(expr, layout)) {
        if (!detail::lowering_compiled()) return;
        quiet = node->quiet_faults();
        chain = dynamic_cast<const detail::BoolChain*>(node.get());
        if (chain) {
            tabled = chain->mixed;
            return;
        }
        program = detail::compile_int_condition(expr, layout);
        if (program) return;
        compare = VarCompare::of(expr, layout);
        if (!compare) real_compare = RealCompare::of(expr, layout);
    }

    // The truth; false with `fault` set where the node gave its fault back (the statement ends
    // there, as when it was thrown).
    [[gnu::always_inline]] bool test(ExecContext& ctx, const char*& fault) const {
        if (chain) {
            if (const int answer = tabled ? chain->table_answer_out_of_line(ctx) : chain->answer(ctx); answer >= 0) [[likely]]
                return answer != 0;
        } else if (compare) {
            if (const std::optional<bool> answer = compare->test(ctx.scope->entries().data())) return *answer;
        } else if (real_compare) {
            if (const std::optional<bool> answer = real_compare->test(ctx.scope->entries().data())) return *answer;
        }
        return test_otherwise(ctx, fault);
    }

private:
    // Out of line: the program's machine needs a frame that the comparison does without.
    [[gnu::noinline]] bool test_otherwise(ExecContext& ctx, const char*& fault) const {
        if (program) {
            Machine m;
            m.slots = ctx.scope->entries().data();
            m.nodes = program->nodes.data();
            m.ctx = &ctx;
            const Insn* first = program->insns.data();
            if (run(m, first, first + program->insns.size())) return m.regs[0] != 0;
        }
        StValue v;
        if (quiet) {
            fault = node->try_eval(ctx, v);
            if (fault) return false;
        } else {
            v = node->eval(ctx);
        }
        return v.is_bool() ? v.as_bool() : truthy(v);
    }
};

// A comparison of integer expressions as a value (`s := k MOD 3 = 0`, a block's input, an
// operand of AND): its program's 1 or 0 as a truth value while it can give one, its node's value
// or fault otherwise. The program only reads, so giving way costs nothing but the time.
struct ComparisonNode : detail::ExprNode {
    detail::IntProgram program;
    ExprPtr whole;
    // Set once the program gave way (an operand of another kind, a sum past 64 bits): its
    // reads are then wasted on every pass. `whole` answers either way.
    mutable std::atomic<bool> gave_way{false};
    std::uint8_t shape = 0;  // the left operand's statement shape, where it has one

    bool quiet_faults() const final { return whole->quiet_faults(); }
};

// The node whose program `A::answer` works out.
template <class A>
struct ComparisonOf final : ComparisonNode {
    StValue eval(ExecContext& ctx) const override {
        bool truth = false;
        if (!gave_way.load(std::memory_order_relaxed) && A::answer(*this, ctx, truth)) [[likely]]
            return StValue(truth);
        gave_way.store(true, std::memory_order_relaxed);
        return whole->eval(ctx);
    }
    const char* try_eval(ExecContext& ctx, StValue& out) const override {
        bool truth = false;
        if (!gave_way.load(std::memory_order_relaxed) && A::answer(*this, ctx, truth)) [[likely]] {
            out = StValue(truth);
            return nullptr;
        }
        gave_way.store(true, std::memory_order_relaxed);
        return whole->try_eval(ctx, out);
    }
};

// Any program, step by step.
struct BySteps {
    static bool answer(const ComparisonNode& n, ExecContext& ctx, bool& truth) {
        const Insn* first = n.program.insns.data();
        const fused::Result r =
            fused::run_steps(ctx.scope->entries().data(), n.program.nodes.data(), ctx, first, first + n.program.insns.size());
        truth = r.value != 0;
        return r.ok;
    }
};

// The other forms of a left operand of one or two plain steps (`a + b - 1`), worked out by its
// statement shape, compared with a variable or a constant; no machine, no dispatch a step. The
// shapes' switch is called, not inlined: it is large, and a copy in every comparison's node
// would crowd the interpreter's code.
template <Code CMP, Src B>
struct ByShape {
    [[gnu::always_inline]] static bool answer(const ComparisonNode& n, ExecContext& ctx, bool& truth) {
        const Scope::Slot* slots = ctx.scope->entries().data();
        const Insn* first = n.program.insns.data();
        const Insn* last = first + n.program.insns.size() - 1;
        const fused::Result left = fused::run_one(n.shape, slots, n.program.nodes.data(), ctx, first, last);
        std::int64_t x = left.value, y = 0, r = 0;
        if (!left.ok || !load_plain<B>(slots, last->b, y)) [[unlikely]]
            return false;
        apply<CMP>(last, x, y, r);
        truth = r != 0;
        return true;
    }
};

// The commonest: one step of a variable and a constant (`k MOD 3`, `i + 1`), then the comparison.
template <Code C, Code CMP, Src B>
struct ByOneStep {
    [[gnu::always_inline]] static bool answer(const ComparisonNode& n, ExecContext& ctx, bool& truth) {
        const Scope::Slot* slots = ctx.scope->entries().data();
        const Insn* in = n.program.insns.data();
        std::int64_t x = 0, y = 0, r = 0;
        if (!fused::one_step<C, fused::form_of(Src::Slot, Src::Const)>(slots, in, x)) [[unlikely]]
            return false;
        const Insn* last = in + (C == Code::ModSmall ? 2 : 1);  // past the reciprocal's step
        if (!load_plain<B>(slots, last->b, y)) [[unlikely]]
            return false;
        apply<CMP>(last, x, y, r);
        truth = r != 0;
        return true;
    }
};

template <Code CMP, Src B>
std::unique_ptr<ComparisonNode> comparison_of(const Insn& first, bool one_step) {
    if (one_step) {
        switch (static_cast<Code>(first.code / 16)) {
        case Code::Add: return std::make_unique<ComparisonOf<ByOneStep<Code::Add, CMP, B>>>();
        case Code::Sub: return std::make_unique<ComparisonOf<ByOneStep<Code::Sub, CMP, B>>>();
        case Code::Mul: return std::make_unique<ComparisonOf<ByOneStep<Code::Mul, CMP, B>>>();
        case Code::Mod: return std::make_unique<ComparisonOf<ByOneStep<Code::Mod, CMP, B>>>();
        case Code::ModSmall: return std::make_unique<ComparisonOf<ByOneStep<Code::ModSmall, CMP, B>>>();
        default: break;
        }
    }
    return std::make_unique<ComparisonOf<ByShape<CMP, B>>>();
}

template <Code CMP>
std::unique_ptr<ComparisonNode> comparison_of(Src b, const Insn& first, bool one_step) {
    if (b == Src::Slot) return comparison_of<CMP, Src::Slot>(first, one_step);
    return comparison_of<CMP, Src::Const>(first, one_step);
}

// The node for `program`: shaped where its left operand has a shape and its right is plain.
std::unique_ptr<ComparisonNode> comparison_node(const detail::IntProgram& program) {
    const Insn* first = program.insns.data();
    const Insn& last = program.insns.back();
    const std::uint8_t shape =
        last.asrc == Src::Reg && last.a == 0 && fused::plain_operand(last.bsrc) ? fused::shape_of(first, &last) : 0;
    if (shape == 0) return std::make_unique<ComparisonOf<BySteps>>();
    // A variable and a constant in one step (the comparison right after it, or after the
    // remainder's reciprocal).
    const bool one_step = first->asrc == Src::Slot && first->bsrc == Src::Const &&
                          &last == first + fused::width(*first);
    std::unique_ptr<ComparisonNode> n;
    switch (static_cast<Code>(last.code / 16)) {
    case Code::Eq: n = comparison_of<Code::Eq>(last.bsrc, *first, one_step); break;
    case Code::Ne: n = comparison_of<Code::Ne>(last.bsrc, *first, one_step); break;
    case Code::Lt: n = comparison_of<Code::Lt>(last.bsrc, *first, one_step); break;
    case Code::Gt: n = comparison_of<Code::Gt>(last.bsrc, *first, one_step); break;
    case Code::Le: n = comparison_of<Code::Le>(last.bsrc, *first, one_step); break;
    case Code::Ge: n = comparison_of<Code::Ge>(last.bsrc, *first, one_step); break;
    default: return std::make_unique<ComparisonOf<BySteps>>();
    }
    n->shape = shape;
    return n;
}

}  // namespace int_program

}  // namespace
}  // namespace velquor::logic
