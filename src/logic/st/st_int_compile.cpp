// How the interpreter compiles integer expressions and comparisons into integer programs: the
// steps over plain slots and constants that the statement runner works out without nodes.
#include <optional>
#include <string_view>

#include "logic/st/st_nodes.h"

namespace velquor::logic::detail {

namespace {

// A reference that reads without running anything else: member steps, and indices that are
// literals or plain variables.
bool plain_reference(const VarRef& ref) {
    for (const Trailer& t : ref.trailers) {
        if (const auto* index = std::get_if<IndexTrailer>(&t)) {
            const Expr& e = *index->index_expr;
            const auto* var = std::get_if<VarRef>(&e);
            if (!literal_value(e) && !(var && var->trailers.empty())) return false;
        }
    }
    return true;
}

class IntProgramBuilder {
public:
    IntProgramBuilder(IntProgram& p, ScopeLayout& layout) : _p(p), _layout(layout) {}

    struct Operand {
        IntProgram::Src src = IntProgram::Src::Const;
        std::int64_t value = 0;  // the register, slot, constant or node number
    };

    // The operand that holds the value of `e` once its steps have run, or nothing.
    std::optional<Operand> operand(const Expr& e) {
        using Src = IntProgram::Src;
        if (const auto* n = std::get_if<NumberLit>(&e)) {
            if (!n->is_integer()) return std::nullopt;
            return Operand{Src::Const, std::get<std::int64_t>(n->value)};
        }
        if (const auto* t = std::get_if<TimeLit>(&e)) return Operand{Src::Const, t->millis};
        if (const auto* r = std::get_if<VarRef>(&e)) {
            if (r->trailers.empty()) return Operand{Src::Slot, _layout.slot_of(r->name)};
            if (!plain_reference(*r)) return std::nullopt;
            _p.nodes.push_back(compile_ref(*r, _layout));
            return Operand{Src::Node, static_cast<std::int64_t>(_p.nodes.size() - 1)};
        }
        if (const auto* u = std::get_if<UnaryOp>(&e)) {
            // A negated constant, worked out here as the nodes fold it.
            if (u->op != "NEG") return std::nullopt;
            const auto x = operand(*u->operand);
            if (!x || x->src != Src::Const || x->value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
            return Operand{Src::Const, -x->value};
        }
        const auto* b = std::get_if<BinOp>(&e);
        if (!b) return std::nullopt;
        IntProgram::Code code;
        if (b->op == "+") code = IntProgram::Code::Add;
        else if (b->op == "-") code = IntProgram::Code::Sub;
        else if (b->op == "*") code = IntProgram::Code::Mul;
        else if (b->op == "MOD") code = IntProgram::Code::Mod;
        else return std::nullopt;
        return step(code, *b);
    }

    // The step `left OP right`, after the steps of its operands.
    std::optional<Operand> step(IntProgram::Code code, const BinOp& b) {
        using Src = IntProgram::Src;
        const std::size_t mark = _next;
        auto x = operand(*b.left);
        if (!x) return std::nullopt;
        const std::size_t steps = _p.insns.size(), nodes = _p.nodes.size();
        auto y = operand(*b.right);
        if (!y) return std::nullopt;
        if (x->src == Src::Node && _p.insns.size() > steps) {
            // A plain element on the left is read before the right operand's steps, which may
            // fault first otherwise: operands are evaluated, and fault, left to right.
            _p.insns.resize(steps);
            _p.nodes.resize(nodes);
            _next = mark;
            if (_next >= IntProgram::MAX_REGS) return std::nullopt;
            IntProgram::Insn read;
            read.code = IntProgram::Insn::key(IntProgram::Code::Add, Src::Node, Src::Const);
            read.dst = static_cast<std::uint8_t>(_next++);
            read.asrc = Src::Node;
            read.a = static_cast<std::int32_t>(x->value);
            read.bsrc = Src::Const;
            _p.insns.push_back(read);
            x = Operand{Src::Reg, read.dst};
            y = operand(*b.right);
            if (!y) return std::nullopt;
        }
        if (x->src == Src::Const && y->src == Src::Const && code <= IntProgram::Code::Mod) {
            // Two constants: the value the nodes fold them to, or no program where folding faults.
            std::int64_t r = 0;
            switch (code) {
            case IntProgram::Code::Add:
                if (__builtin_add_overflow(x->value, y->value, &r)) return std::nullopt;
                break;
            case IntProgram::Code::Sub:
                if (__builtin_sub_overflow(x->value, y->value, &r)) return std::nullopt;
                break;
            case IntProgram::Code::Mul:
                if (__builtin_mul_overflow(x->value, y->value, &r)) return std::nullopt;
                break;
            default:
                if (y->value <= 0) return std::nullopt;
                r = x->value % y->value;
                if (r < 0) r += y->value;
                break;
            }
            return Operand{Src::Const, r};
        }
        // The left operand sits in a 32-bit field.
        if (x->value != static_cast<std::int32_t>(x->value)) return std::nullopt;
        // The operands' registers are free again once the step has read them.
        _next = mark;
        if (_next >= IntProgram::MAX_REGS) return std::nullopt;
        const bool small_divisor = code == IntProgram::Code::Mod && y->src == Src::Const && y->value > 0 &&
                                   y->value <= 0xFFFFFFFF;
        if (small_divisor) code = IntProgram::Code::ModSmall;
        IntProgram::Insn in;
        in.code = IntProgram::Insn::key(code, x->src, y->src);
        in.dst = static_cast<std::uint8_t>(_next++);
        in.asrc = x->src;
        in.a = static_cast<std::int32_t>(x->value);
        in.bsrc = y->src;
        in.b = y->value;
        _p.insns.push_back(in);
        if (small_divisor) {
            IntProgram::Insn data;
            data.code = IntProgram::Insn::key(IntProgram::Code::Data, Src::Const, Src::Const);
            data.b = static_cast<std::int64_t>(~std::uint64_t{0} / static_cast<std::uint64_t>(y->value) + 1);
            _p.insns.push_back(data);
        }
        return Operand{Src::Reg, in.dst};
    }

private:
    IntProgram& _p;
    ScopeLayout& _layout;
    std::size_t _next = 0;  // the first free register
};

}  // namespace

std::optional<IntProgram> compile_int_program(const Expr& expr, ScopeLayout& layout) {
    using Src = IntProgram::Src;
    // Not an operator of the program's, nor an integer constant or a plain variable: no program,
    // and nothing allocated for one.
    const auto* root = std::get_if<BinOp>(&expr);
    const bool arithmetic = root && (root->op == "+" || root->op == "-" || root->op == "*" || root->op == "MOD");
    const auto* var = std::get_if<VarRef>(&expr);
    const auto* number = std::get_if<NumberLit>(&expr);
    if (!arithmetic && !(var && var->trailers.empty()) && !(number && number->is_integer()) &&
        !std::holds_alternative<TimeLit>(expr) && !std::holds_alternative<UnaryOp>(expr))
        return std::nullopt;
    IntProgram p;
    p.insns.reserve(4);
    IntProgramBuilder builder(p, layout);
    const auto result = builder.operand(expr);
    if (!result || result->src == Src::Node) return std::nullopt;
    if (result->src != Src::Reg) {
        // A constant or a variable stands alone: its value is itself plus 0, which gives up
        // where the variable holds no integer.
        if (!p.insns.empty()) return std::nullopt;
        IntProgram::Insn in;
        const bool slot = result->src == Src::Slot;
        in.asrc = slot ? Src::Slot : Src::Const;
        in.a = slot ? static_cast<std::int32_t>(result->value) : 0;
        in.bsrc = Src::Const;
        in.b = slot ? 0 : result->value;
        in.code = IntProgram::Insn::key(IntProgram::Code::Add, in.asrc, in.bsrc);
        p.insns.push_back(in);
    }
    return p;
}

std::optional<IntProgram::Code> comparison_code(std::string_view op) noexcept {
    using Code = IntProgram::Code;
    if (op == "=") return Code::Eq;
    if (op == "<>") return Code::Ne;
    if (op == "<") return Code::Lt;
    if (op == ">") return Code::Gt;
    if (op == "<=") return Code::Le;
    if (op == ">=") return Code::Ge;
    return std::nullopt;
}

std::optional<IntProgram> compile_int_condition(const Expr& expr, ScopeLayout& layout) {
    const auto* b = std::get_if<BinOp>(&expr);
    if (!b) return std::nullopt;
    const std::optional<IntProgram::Code> compared = comparison_code(b->op);
    if (!compared) return std::nullopt;
    const IntProgram::Code code = *compared;
    const auto plain = [](const Expr& e) {
        const auto* v = std::get_if<VarRef>(&e);
        return (v && v->trailers.empty()) || std::holds_alternative<NumberLit>(e) || std::holds_alternative<TimeLit>(e);
    };
    if (plain(*b->left) && plain(*b->right)) return std::nullopt;
    IntProgram p;
    p.insns.reserve(4);
    IntProgramBuilder builder(p, layout);
    const auto result = builder.step(code, *b);
    // A lone comparison of two plain operands is no quicker as a program than as its node.
    if (!result || result->src != IntProgram::Src::Reg || p.insns.size() < 2) return std::nullopt;
    return p;
}

}  // namespace velquor::logic::detail
