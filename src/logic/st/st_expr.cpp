// Expression nodes of the ST interpreter: literals, variable references with member and index
// steps, the operators and function calls.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <span>
#include <type_traits>
#include <typeinfo>

#include "logic/st/st_nodes.h"
#include "logic/st/stdlib_functions.h"
#include "logic/st/stdlib_math_funcs.h"
#include "logic/st/stdlib_string_funcs.h"

namespace velquor::logic::detail {

std::optional<StValue> literal_value(const Expr& e) {
    if (const auto* n = std::get_if<NumberLit>(&e)) return std::visit([](auto v) { return StValue(v); }, n->value);
    if (const auto* b = std::get_if<BoolLit>(&e)) return StValue(b->value);
    if (const auto* t = std::get_if<TimeLit>(&e)) return StValue(t->millis);
    if (const auto* s = std::get_if<StringLit>(&e)) return StValue(s->value);
    return std::nullopt;
}

namespace {

constexpr const char* TEXT_ARITHMETIC = "STRING operands require CONCAT(), not arithmetic operators";
constexpr const char* INT_OUT_OF_RANGE = "integer result out of the 64-bit range";

[[noreturn]] void string_arith() { throw ScanFault(TEXT_ARITHMETIC); }
[[noreturn]] void int_overflow() { throw StValueError(INT_OUT_OF_RANGE); }

std::string unsupported_text(const char* op, const StValue& a, const StValue& b) {
    return std::string("unsupported operand type(s) for ") + op + ": '" + std::string(type_name(a)) + "' and '" +
           std::string(type_name(b)) + "'";
}

[[noreturn]] void unsupported(const char* op, const StValue& a, const StValue& b) {
    throw StTypeError(unsupported_text(op, a, b));
}

double real_of(const StValue& v) { return v.is_real() ? v.as_real() : static_cast<double>(v.as_int()); }

bool is_zero(const StValue& v) {
    if (v.is_real()) return v.as_real() == 0.0;
    return (v.is_int() || v.is_bool()) && v.as_int() == 0;
}

bool is_intlike(const StValue& v) { return v.is_int() || v.is_bool(); }

enum class Op : std::uint8_t { Add, Sub, Mul, Div, Mod, Eq, Ne, Lt, Gt, Le, Ge, And, Or, Xor };

StValue add(const StValue& a, const StValue& b) {
    if (a.is_text() || b.is_text()) string_arith();
    return py_add(a, b);
}

StValue sub(const StValue& a, const StValue& b) {
    if (a.is_text() || b.is_text()) string_arith();
    return py_sub(a, b);
}

StValue mul(const StValue& a, const StValue& b) {
    if (a.is_text() || b.is_text()) string_arith();
    if (!a.is_number() || !b.is_number()) unsupported("*", a, b);
    if (a.is_real() || b.is_real()) return StValue(real_of(a) * real_of(b));
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a.as_int(), b.as_int(), &r)) int_overflow();
    return StValue(r);
}

StValue div(const StValue& a, const StValue& b) {
    if (a.is_text() || b.is_text()) string_arith();
    if (is_zero(b)) throw ScanFault(DIVISION_BY_ZERO);
    if (!a.is_number() || !b.is_number()) unsupported("/", a, b);
    if (!a.is_real() && !b.is_real()) return StValue(integer_true_division(a.as_int(), b.as_int()));
    return StValue(real_of(a) / real_of(b));
}

StValue mod(const StValue& a, const StValue& b) {
    if (a.is_text() || b.is_text()) string_arith();
    if (is_zero(b)) throw ScanFault(MOD_BY_ZERO);
    if (!a.is_number() || !b.is_number()) unsupported("%", a, b);
    if (a.is_real() || b.is_real()) {
        const double x = real_of(a), y = real_of(b);
        double m = std::fmod(x, y);
        if (m != 0.0) {
            if ((y < 0) != (m < 0)) m += y;
        } else {
            m = std::copysign(0.0, y);
        }
        return StValue(m);
    }
    const std::int64_t x = a.as_int(), y = b.as_int();
    if (y == -1) return StValue(std::int64_t{0});
    std::int64_t r = x % y;
    if (r != 0 && ((r < 0) != (y < 0))) r += y;
    return StValue(r);
}

StValue logic_op(Op op, const char* name, const StValue& a, const StValue& b) {
    if (a.is_bool() && b.is_bool()) {
        const bool x = a.as_bool(), y = b.as_bool();
        return StValue(op == Op::And ? (x && y) : op == Op::Or ? (x || y) : (x != y));
    }
    if (is_intlike(a) && is_intlike(b)) {
        const std::int64_t x = a.as_int(), y = b.as_int();
        return StValue(op == Op::And ? (x & y) : op == Op::Or ? (x | y) : (x ^ y));
    }
    throw ScanFault(std::string(name) + " requires BOOL or INT operands");
}

// The fault apply(OP, a, b) would throw, given back without the throw: nullptr where it throws
// none. A divisor of zero is the caller's to tell first (it comes before a wrong kind). Out of
// line: the operators' own code stays small.
template <Op OP>
[[gnu::noinline]] const char* refused(const ExecContext& ctx, const StValue& a, const StValue& b) {
    if constexpr (OP == Op::Add || OP == Op::Sub || OP == Op::Mul || OP == Op::Div || OP == Op::Mod) {
        if (a.is_text() || b.is_text()) return TEXT_ARITHMETIC;
        if (!a.is_number() || !b.is_number()) {
            constexpr const char* sign = OP == Op::Add   ? "+"
                                         : OP == Op::Sub ? "-"
                                         : OP == Op::Mul ? "*"
                                         : OP == Op::Div ? "/"
                                                         : "%";
            return give_back_type(ctx, [&] { return unsupported_text(sign, a, b); });
        }
        if constexpr (OP == Op::Add || OP == Op::Sub || OP == Op::Mul) {
            if (a.is_real() || b.is_real()) return nullptr;
            std::int64_t r = 0;
            const bool out = OP == Op::Add   ? __builtin_add_overflow(a.as_int(), b.as_int(), &r)
                             : OP == Op::Sub ? __builtin_sub_overflow(a.as_int(), b.as_int(), &r)
                                             : __builtin_mul_overflow(a.as_int(), b.as_int(), &r);
            if (out) return INT_OUT_OF_RANGE;
        }
        return nullptr;
    } else if constexpr (OP == Op::Lt || OP == Op::Gt || OP == Op::Le || OP == Op::Ge) {
        if ((a.is_number() && b.is_number()) || (a.is_text() && b.is_text())) return nullptr;
        constexpr const char* sign = OP == Op::Lt ? "<" : OP == Op::Gt ? ">" : OP == Op::Le ? "<=" : ">=";
        return give_back_type(ctx, [&] {
            return std::string("'") + sign + "' not supported between instances of '" + std::string(type_name(a)) +
                   "' and '" + std::string(type_name(b)) + "'";
        });
    } else if constexpr (OP == Op::And || OP == Op::Or || OP == Op::Xor) {
        if ((a.is_bool() && b.is_bool()) || (is_intlike(a) && is_intlike(b))) return nullptr;
        constexpr const char* name = OP == Op::And ? "AND" : OP == Op::Or ? "OR" : "XOR";
        return give_back(ctx, [&] { return std::string(name) + " requires BOOL or INT operands"; });
    } else {
        return nullptr;  // = and <> compare any two values
    }
}

StValue apply(Op op, const StValue& a, const StValue& b) {
    switch (op) {
    case Op::Add: return add(a, b);
    case Op::Sub: return sub(a, b);
    case Op::Mul: return mul(a, b);
    case Op::Div: return div(a, b);
    case Op::Mod: return mod(a, b);
    case Op::Eq: return StValue(py_eq(a, b));
    case Op::Ne: return StValue(!py_eq(a, b));
    case Op::Lt: return StValue(py_lt(a, b));
    case Op::Gt: return StValue(py_gt(a, b));
    case Op::Le: return StValue(py_le(a, b));
    case Op::Ge: return StValue(py_ge(a, b));
    case Op::And: return logic_op(op, "AND", a, b);
    case Op::Or: return logic_op(op, "OR", a, b);
    case Op::Xor: return logic_op(op, "XOR", a, b);
    }
    return StValue();
}

// ---- Nodes ---------------------------------------------------------------------------------------

struct ConstNode final : ExprNode {
    explicit ConstNode(StValue v) : value(std::move(v)) {}
    StValue value;
    StValue eval(ExecContext&) const override { return value; }
    const char* try_eval(ExecContext&, StValue& out) const override {
        out = value;
        return nullptr;
    }
};

}  // namespace

[[gnu::noinline, gnu::cold]] const char* unknown_variable(const ExecContext& ctx, int slot) {
    return give_back(ctx, [&] { return "Unknown variable '" + ctx.scope->layout()->name(slot) + "'"; });
}

namespace {

struct SlotNode final : ExprNode {
    explicit SlotNode(int s) : slot(s), quiet(lowering_compiled()) {}
    int slot;
    bool quiet;
    StValue eval(ExecContext& ctx) const override { return ctx.scope->get(slot); }
    const char* try_eval(ExecContext& ctx, StValue& out) const override {
        const Scope::Slot& s = ctx.scope->entries()[static_cast<std::size_t>(slot)];
        if (!s.defined) [[unlikely]]
            return unknown_variable(ctx, slot);
        out = s.value;
        return nullptr;
    }
    bool quiet_faults() const override { return quiet; }
};

struct NegNode final : ExprNode {
    ExprPtr operand;
    StValue eval(ExecContext& ctx) const override { return negate(operand->eval(ctx)); }
    const char* try_eval(ExecContext& ctx, StValue& out) const override {
        StValue v;
        if (const char* fault = operand->try_eval(ctx, v)) return fault;
        if (v.is_int() && v.as_int() == std::numeric_limits<std::int64_t>::min()) return INT_OUT_OF_RANGE;
        if (v.is_text()) return TEXT_ARITHMETIC;
        if (!v.is_number())
            return give_back_type(ctx, [&] { return "bad operand type for unary -: '" + std::string(type_name(v)) + "'"; });
        out = negate(v);
        return nullptr;
    }
    bool quiet_faults() const override { return true; }
    static StValue negate(const StValue& v) {
        switch (v.kind()) {
        case StValue::Kind::Int:
            if (v.as_int() == std::numeric_limits<std::int64_t>::min()) int_overflow();
            return StValue(-v.as_int());
        case StValue::Kind::Real: return StValue(-v.as_real());
        case StValue::Kind::Bool: return StValue(std::int64_t{v.as_bool() ? -1 : 0});
        case StValue::Kind::Text: string_arith();
        default: throw StTypeError("bad operand type for unary -: '" + std::string(type_name(v)) + "'");
        }
    }
};

struct NotNode final : ExprNode {
    ExprPtr operand;
    StValue eval(ExecContext& ctx) const override { return StValue(!truthy(operand->eval(ctx))); }
    const char* try_eval(ExecContext& ctx, StValue& out) const override {
        StValue v;
        if (const char* fault = operand->try_eval(ctx, v)) return fault;
        out = StValue(!truthy(v));
        return nullptr;
    }
    bool quiet_faults() const override { return operand->quiet_faults(); }
};

// NOT of a plain variable, read in place as SlotNode reads it (no call for the operand, no copy).
struct NotSlotNode final : ExprNode {
    explicit NotSlotNode(int s) : slot(s), quiet(lowering_compiled()) {}
    int slot;
    bool quiet;
    StValue eval(ExecContext& ctx) const override { return StValue(!truthy(ctx.scope->get(slot))); }
    const char* try_eval(ExecContext& ctx, StValue& out) const override {
        const Scope::Slot& s = ctx.scope->entries()[static_cast<std::size_t>(slot)];
        if (!s.defined) [[unlikely]]
            return unknown_variable(ctx, slot);
        out = StValue(!truthy(s.value));
        return nullptr;
    }
    bool quiet_faults() const override { return quiet; }
};

struct FaultNode final : ExprNode {
    ExprPtr first;
    ExprPtr second;
    std::string message;
    StValue eval(ExecContext& ctx) const override {
        if (first) first->eval(ctx);
        if (second) second->eval(ctx);
        throw ScanFault(message);
    }
    // An operand's fault comes first, as when it was thrown.
    const char* try_eval(ExecContext& ctx, StValue&) const override {
        StValue unused;
        if (first)
            if (const char* fault = first->try_eval(ctx, unused)) return fault;
        if (second)
            if (const char* fault = second->try_eval(ctx, unused)) return fault;
        throw ScanFault(message);
    }
    bool quiet_faults() const override { return (first && first->quiet_faults()) || (second && second->quiet_faults()); }
};

// Operands of a binary node: any node, or (read in place, without a virtual call or a copy) a
// plain variable or a constant.
// `fetch` is get without a throw for the faults try_eval gives back: the operand's value in
// `held` or where it lies, or the fault's message.
struct NodeOperand {
    ExprPtr node;
    StValue get(ExecContext& ctx) const { return node->eval(ctx); }
    const char* fetch(ExecContext& ctx, StValue& held, const StValue*& value) const {
        value = &held;
        return node->try_eval(ctx, held);
    }
    bool quiet() const { return node->quiet_faults(); }
};
// A real constant times a plain variable or a member (`0.05 * e`, `e * 0.05`, `l1.CV * 0.8`), the
// commonest term of a sum: worked out in place while the value is a real (the product of two
// doubles is the same in either order), by the product's own node for any other kind, an
// unknown variable or a member that is not there.
struct ScaledOperand {
    double k = 0;
    int slot = 0;
    const RefNode* member = nullptr;  // the member read instead of the slot: the node's own
    ExprPtr node;
    StValue get(ExecContext& ctx) const { return node->eval(ctx); }
    const char* fetch(ExecContext& ctx, StValue& held, const StValue*& value) const {
        value = &held;
        // A variable never defined holds no value, so a real in it is a defined one.
        const StValue* v = nullptr;
        if (!member) {
            v = &ctx.scope->entries()[static_cast<std::size_t>(slot)].value;
        } else if (member->try_locate(ctx, v)) [[unlikely]] {
            return node->try_eval(ctx, held);
        }
        if (v->is_real()) [[likely]] {
            held = StValue(k * v->as_real());
            return nullptr;
        }
        return node->try_eval(ctx, held);
    }
    bool quiet() const { return node->quiet_faults(); }
};
// What an operand read in place holds its value in: nothing.
struct Unheld {};
template <class Operand>
using HeldFor =
    std::conditional_t<std::is_same_v<Operand, NodeOperand> || std::is_same_v<Operand, ScaledOperand>, StValue, Unheld>;
struct SlotOperand {
    int slot = 0;
    const StValue& get(ExecContext& ctx) const { return ctx.scope->get(slot); }
    // A variable whose declaration failed is unknown on every read.
    const char* fetch(ExecContext& ctx, Unheld&, const StValue*& value) const {
        const Scope::Slot& s = ctx.scope->entries()[static_cast<std::size_t>(slot)];
        if (!s.defined) [[unlikely]]
            return unknown_variable(ctx, slot);
        value = &s.value;
        return nullptr;
    }
    // Even = and <>, which refuse no operand, meet an unknown variable (compiled lowering).
    bool lowered = lowering_compiled();
    bool quiet() const { return lowered; }
};
struct ConstOperand {
    StValue value;
    const StValue& get(ExecContext&) const { return value; }
    const char* fetch(ExecContext&, Unheld&, const StValue*& v) const {
        v = &value;
        return nullptr;
    }
    static bool quiet() { return false; }
};

// A member or element read (a timer's Q, say), read where it lies: no operand's evaluation
// changes a variable, so the value stays put while the other operand is read.
struct RefOperand {
    std::unique_ptr<RefNode> node;
    const StValue& get(ExecContext& ctx) const { return node->locate(ctx); }
    const char* fetch(ExecContext& ctx, Unheld&, const StValue*& value) const { return node->try_locate(ctx, value); }
    bool quiet() const { return node->quiet_faults(); }
};

// Both operands are always evaluated, left first; the common integer cases stay inline.
template <Op OP, class L, class R>
struct BinNode final : ExprNode {
    L left;
    R right;
    StValue eval(ExecContext& ctx) const override {
        const auto& a = left.get(ctx);
        const auto& b = right.get(ctx);
        return compute(a, b);
    }
    // As eval, a divisor of zero given back as the fault div and mod throw for it (operands that
    // are no text: a text meets its own fault first).
    const char* try_eval(ExecContext& ctx, StValue& out) const override {
        HeldFor<L> held_a;
        HeldFor<R> held_b;
        const StValue* a = nullptr;
        const StValue* b = nullptr;
        if (const char* fault = left.fetch(ctx, held_a, a)) [[unlikely]]
            return fault;
        if (const char* fault = right.fetch(ctx, held_b, b)) [[unlikely]]
            return fault;
        // The common kinds cost what eval costs; only the operands its quick paths leave to apply
        // (a truth value, a text, a structure, an integer result past 64 bits) are checked for
        // what apply refuses. No quick path takes a divisor of zero, so its test waits till here.
        if (quick(*a, *b, out)) [[likely]]
            return nullptr;
        if constexpr (OP == Op::Div || OP == Op::Mod)
            if ((b->is_int() ? b->as_int() == 0 : is_zero(*b)) && !a->is_text() && !b->is_text())
                return OP == Op::Div ? DIVISION_BY_ZERO : MOD_BY_ZERO;
        return checked(ctx, *a, *b, out);
    }
    // Every operator but = and <> has operands it refuses.
    bool quiet_faults() const override { return (OP != Op::Eq && OP != Op::Ne) || left.quiet() || right.quiet(); }

    // apply into `out`, or the fault where it refuses the operands. Out of line: the quick paths
    // stay small.
    [[gnu::noinline]] static const char* checked(const ExecContext& ctx, const StValue& a, const StValue& b, StValue& out) {
        if (const char* fault = refused<OP>(ctx, a, b)) return fault;
        out = apply(OP, a, b);
        return nullptr;
    }

    [[gnu::always_inline]] static StValue compute(const StValue& a, const StValue& b) {
        StValue r;
        if (!quick(a, b, r)) r = apply(OP, a, b);
        return r;
    }
    static constexpr bool is_comparison() {
        return OP == Op::Eq || OP == Op::Ne || OP == Op::Lt || OP == Op::Gt || OP == Op::Le || OP == Op::Ge;
    }
    // The comparison of two integers or two doubles.
    template <class T>
    [[gnu::always_inline]] static bool compared(T x, T y) {
        if constexpr (OP == Op::Eq) return x == y;
        else if constexpr (OP == Op::Ne) return x != y;
        else if constexpr (OP == Op::Lt) return x < y;
        else if constexpr (OP == Op::Gt) return x > y;
        else if constexpr (OP == Op::Le) return x <= y;
        else return x >= y;
    }
    // The common kinds, inline: their value into `out`; false for the operands left to apply.
    [[gnu::always_inline]] static bool quick(const StValue& a, const StValue& b, StValue& out) {
        if (a.is_int() && b.is_int()) {
            const std::int64_t x = a.as_int(), y = b.as_int();
            std::int64_t r = 0;
            if constexpr (OP == Op::Add) {
                if (!__builtin_add_overflow(x, y, &r)) return out = StValue(r), true;
            } else if constexpr (OP == Op::Sub) {
                if (!__builtin_sub_overflow(x, y, &r)) return out = StValue(r), true;
            } else if constexpr (OP == Op::Mul) {
                if (!__builtin_mul_overflow(x, y, &r)) return out = StValue(r), true;
            } else if constexpr (OP == Op::Mod) {
                if (y > 0) {
                    // Non-negative values below 2^32, the usual case, divide much faster in 32 bits.
                    if ((static_cast<std::uint64_t>(x) | static_cast<std::uint64_t>(y)) <= 0xFFFFFFFFu)
                        return out = StValue(std::int64_t{static_cast<std::uint32_t>(x) % static_cast<std::uint32_t>(y)}), true;
                    r = x % y;
                    return out = StValue(r < 0 ? r + y : r), true;
                }
            } else if constexpr (is_comparison()) {
                return out = StValue(compared(x, y)), true;
            } else if constexpr (OP == Op::And) {
                return out = StValue(x & y), true;
            } else if constexpr (OP == Op::Or) {
                return out = StValue(x | y), true;
            } else if constexpr (OP == Op::Xor) {
                return out = StValue(x ^ y), true;
            }
        }
        // Two truth values, or a truth value with an integer (its 1 or 0), as logic_op takes them.
        if constexpr (OP == Op::And || OP == Op::Or || OP == Op::Xor) {
            if (a.is_bool() && b.is_bool()) {
                const bool x = a.as_bool(), y = b.as_bool();
                return out = StValue(OP == Op::And ? (x && y) : OP == Op::Or ? (x || y) : (x != y)), true;
            }
            if (is_intlike(a) && is_intlike(b)) {
                const std::int64_t x = a.as_int(), y = b.as_int();
                return out = StValue(OP == Op::And ? (x & y) : OP == Op::Or ? (x | y) : (x ^ y)), true;
            }
        }
        // Arithmetic with a real, and any division of numbers, in doubles as apply does it (a
        // divisor of zero goes there for its fault).
        if constexpr (OP == Op::Add || OP == Op::Sub || OP == Op::Mul || OP == Op::Div) {
            const bool ra = a.is_real(), rb = b.is_real();
            if ((ra || a.is_int()) && (rb || b.is_int()) && (ra || rb || OP == Op::Div)) {
                const double x = ra ? a.as_real() : static_cast<double>(a.as_int());
                const double y = rb ? b.as_real() : static_cast<double>(b.as_int());
                if constexpr (OP == Op::Add) {
                    return out = StValue(x + y), true;
                } else if constexpr (OP == Op::Sub) {
                    return out = StValue(x - y), true;
                } else if constexpr (OP == Op::Mul) {
                    return out = StValue(x * y), true;
                } else {
                    if (!ra && !rb && b.as_int() != 0) return out = StValue(integer_true_division(a.as_int(), b.as_int())), true;
                    if (y != 0.0) return out = StValue(x / y), true;
                }
            }
        }
        // A comparison with a real, in doubles where that is exact (an integer of at most 53 bits;
        // NaN compares as apply compares it).
        if constexpr (is_comparison()) {
            const bool ra = a.is_real(), rb = b.is_real();
            constexpr std::int64_t EXACT = std::int64_t{1} << 53;
            const auto exact = [&](const StValue& v) { return v.as_int() >= -EXACT && v.as_int() <= EXACT; };
            if ((ra || (a.is_int() && exact(a))) && (rb || (b.is_int() && exact(b))) && (ra || rb)) {
                const double x = ra ? a.as_real() : static_cast<double>(a.as_int());
                const double y = rb ? b.as_real() : static_cast<double>(b.as_int());
                return out = StValue(compared(x, y)), true;
            }
        }
        return false;
    }
};

}  // namespace

const StValue* constant_value(const ExprNode& node) noexcept {
    const auto* c = dynamic_cast<const ConstNode*>(&node);
    return c ? &c->value : nullptr;
}

int plain_variable_slot(const ExprNode& node) noexcept {
    const auto* v = dynamic_cast<const SlotNode*>(&node);
    return v ? v->slot : -1;
}

namespace {

// A binary operator's node from its operands' values: a zero divisor, then what apply refuses.
// Cold, as what calls it (the machine code's rare refusals): kept away from the nodes' own code.
template <Op OP>
[[gnu::cold]] const char* operated(const ExecContext& ctx, const StValue& a, const StValue& b, StValue& out) {
    if constexpr (OP == Op::Div || OP == Op::Mod)
        if (is_zero(b) && !a.is_text() && !b.is_text()) return OP == Op::Div ? DIVISION_BY_ZERO : MOD_BY_ZERO;
    if (const char* fault = refused<OP>(ctx, a, b)) return fault;
    out = apply(OP, a, b);
    return nullptr;
}

}  // namespace

[[gnu::cold]] const char* operate_given_back(const ExecContext& ctx, std::string_view op, const StValue& a,
                                            const StValue& b, StValue& out) {
    if (op == "NEG") {
        if (a.is_int() && a.as_int() == std::numeric_limits<std::int64_t>::min()) return INT_OUT_OF_RANGE;
        if (a.is_text()) return TEXT_ARITHMETIC;
        if (!a.is_number())
            return give_back_type(ctx, [&] { return "bad operand type for unary -: '" + std::string(type_name(a)) + "'"; });
        out = NegNode::negate(a);
        return nullptr;
    }
    if (op == "+") return operated<Op::Add>(ctx, a, b, out);
    if (op == "-") return operated<Op::Sub>(ctx, a, b, out);
    if (op == "*") return operated<Op::Mul>(ctx, a, b, out);
    if (op == "/") return operated<Op::Div>(ctx, a, b, out);
    if (op == "MOD") return operated<Op::Mod>(ctx, a, b, out);
    if (op == "=") return operated<Op::Eq>(ctx, a, b, out);
    if (op == "<>") return operated<Op::Ne>(ctx, a, b, out);
    if (op == "<") return operated<Op::Lt>(ctx, a, b, out);
    if (op == ">") return operated<Op::Gt>(ctx, a, b, out);
    if (op == "<=") return operated<Op::Le>(ctx, a, b, out);
    if (op == ">=") return operated<Op::Ge>(ctx, a, b, out);
    if (op == "AND") return operated<Op::And>(ctx, a, b, out);
    if (op == "OR") return operated<Op::Or>(ctx, a, b, out);
    if (op == "XOR") return operated<Op::Xor>(ctx, a, b, out);
    throw std::logic_error("an operator no node makes: " + std::string(op));
}

namespace {

// A plain variable or a literal, as an operand that needs no node of its own.
std::optional<int> plain_slot(const Expr& e, ScopeLayout& layout) {
    if (const auto* ref = std::get_if<VarRef>(&e); ref && ref->trailers.empty()) return layout.slot_of(ref->name);
    return std::nullopt;
}


// The product's node as a term read in place: a real constant times a plain variable or a
// member read (members alone: reading one again has no index to work out), either way round
// (compiled lowering).
std::optional<ScaledOperand> scaled(ExprPtr& node) {
    if (!lowering_compiled()) return std::nullopt;
    const auto members_only = [](const RefNode& r) {
        return !r.steps.empty() &&
               std::all_of(r.steps.begin(), r.steps.end(), [](const RefNode::Step& s) { return !s.member.empty(); });
    };
    ScaledOperand term;
    const StValue* k = nullptr;
    if (const auto* a = dynamic_cast<const BinNode<Op::Mul, ConstOperand, SlotOperand>*>(node.get())) {
        k = &a->left.value;
        term.slot = a->right.slot;
    } else if (const auto* b = dynamic_cast<const BinNode<Op::Mul, SlotOperand, ConstOperand>*>(node.get())) {
        k = &b->right.value;
        term.slot = b->left.slot;
    } else if (const auto* c = dynamic_cast<const BinNode<Op::Mul, ConstOperand, RefOperand>*>(node.get());
               c && members_only(*c->right.node)) {
        k = &c->left.value;
        term.member = c->right.node.get();
    } else if (const auto* d = dynamic_cast<const BinNode<Op::Mul, RefOperand, ConstOperand>*>(node.get());
               d && members_only(*d->left.node)) {
        k = &d->right.value;
        term.member = d->left.node.get();
    }
    if (!k || !k->is_real()) return std::nullopt;
    term.k = k->as_real();
    term.node = std::move(node);
    return term;
}

template <Op OP, class L>
ExprPtr make_bin_right(L left, const Expr& right, ScopeLayout& layout) {
    if (auto c = literal_value(right)) {
        auto n = std::make_unique<BinNode<OP, L, ConstOperand>>();
        n->left = std::move(left);
        n->right.value = std::move(*c);
        return n;
    }
    if (auto slot = plain_slot(right, layout)) {
        auto n = std::make_unique<BinNode<OP, L, SlotOperand>>();
        n->left = std::move(left);
        n->right.slot = *slot;
        return n;
    }
    ExprPtr node = compile_expr(right, layout);
    if (const auto* c = dynamic_cast<const ConstNode*>(node.get())) {  // folded
        auto n = std::make_unique<BinNode<OP, L, ConstOperand>>();
        n->left = std::move(left);
        n->right.value = c->value;
        return n;
    }
    if (lowering_compiled() && dynamic_cast<const RefNode*>(node.get())) {
        auto n = std::make_unique<BinNode<OP, L, RefOperand>>();
        n->left = std::move(left);
        n->right.node.reset(static_cast<RefNode*>(node.release()));
        return n;
    }
    if constexpr (OP == Op::Add || OP == Op::Sub) {
        if (auto term = scaled(node)) {
            auto n = std::make_unique<BinNode<OP, L, ScaledOperand>>();
            n->left = std::move(left);
            n->right = std::move(*term);
            return n;
        }
    }
    auto n = std::make_unique<BinNode<OP, L, NodeOperand>>();
    n->left = std::move(left);
    n->right.node = std::move(node);
    return n;
}

// The left operand is compiled first, so its slots come first as well.
template <Op OP>
ExprPtr make_bin(const Expr& left, const Expr& right, ScopeLayout& layout) {
    if (auto slot = plain_slot(left, layout)) return make_bin_right<OP>(SlotOperand{*slot}, right, layout);
    if (lowering_compiled())
        if (auto c = literal_value(left)) return make_bin_right<OP>(ConstOperand{std::move(*c)}, right, layout);
    ExprPtr node = compile_expr(left, layout);
    if (const auto* c = dynamic_cast<const ConstNode*>(node.get())) return make_bin_right<OP>(ConstOperand{c->value}, right, layout);
    if (lowering_compiled() && dynamic_cast<const RefNode*>(node.get()))
        return make_bin_right<OP>(RefOperand{std::unique_ptr<RefNode>(static_cast<RefNode*>(node.release()))}, right, layout);
    if constexpr (OP == Op::Add || OP == Op::Sub)
        if (auto term = scaled(node)) return make_bin_right<OP>(std::move(*term), right, layout);
    return make_bin_right<OP>(NodeOperand{std::move(node)}, right, layout);
}

// Whether an expression is made of literals and operators alone: the compiled lowering works
// its value out once, at load.
bool constant_expr(const Expr& e) {
    if (literal_value(e)) return true;
    if (const auto* u = std::get_if<UnaryOp>(&e)) return constant_expr(*u->operand);
    if (const auto* b = std::get_if<BinOp>(&e)) return constant_expr(*b->left) && constant_expr(*b->right);
    return false;
}

struct FuncNode final : ExprNode {
    std::string name;  // as written
    StFunction fn = nullptr;
    StTryFunction told = nullptr;  // fn telling its failure, where it has such a form
    std::vector<ExprPtr> args;
    // The slot of each of the first two arguments that is a plain variable; -1 for any other.
    int arg_slots[2] = {-1, -1};
    // And each that is a constant text, its value (the node's own, kept as long as this node).
    const StValue* arg_constants[2] = {nullptr, nullptr};
    bool reads_in_place = false;  // one of them is either
    // Each of the first two that is a number constant, its value.
    const StValue* arg_numbers[2] = {nullptr, nullptr};
    // The usual call's path applies: given back, a told form, at most two arguments, none read
    // in place, no nest of joins (set once compiled).
    bool usual = false;
    std::uint8_t arity = 0;
    // Such a call of a function of one real (SQRT, LN...): its value worked out here for a
    // number within the domain, the call made for anything else.
    const RealForm* real = nullptr;

    bool quiet = false;  // an argument may give a fault back (compiled lowering)
    // CONCAT with a CONCAT among its two arguments (compiled lowering): the texts of the whole
    // nest are joined in one buffer and made into one text, not one text for each call that the
    // next call copies again. Each such argument, or nullptr.
    const FuncNode* joined_parts[2] = {nullptr, nullptr};
    bool joins = false;  // one of them is set
    // LEFT of such a CONCAT: the window is cut from the join before any text is made.
    bool left_of_join = false;

    StValue eval(ExecContext& ctx) const override {
        constexpr std::size_t INLINE = 6;
        ValueBuffer<INLINE> small;
        std::vector<StValue> large;
        std::span<const StValue> values;
        if (args.size() <= INLINE) {
            for (const ExprPtr& a : args) small.push(a->eval(ctx));
            values = std::span<const StValue>(small.data(), small.size());
        } else {
            large.reserve(args.size());
            for (const ExprPtr& a : args) large.push_back(a->eval(ctx));
            values = std::span<const StValue>(large);
        }
        return call(values);
    }
    // As eval, the first argument's fault given back: the function is not called.
    const char* try_eval(ExecContext& ctx, StValue& out) const override {
        // One or two arguments of a function that tells its failure, none failed before: the
        // usual call (SQRT, LN, EXPT, LEN, CONCAT...), its arguments in a buffer of its own, a
        // number constant among them copied without a call to its node.
        if (real && failed_with.empty()) [[likely]] {
            // A plain variable is read where it lies, as told_in_place reads it.
            StValue held;
            const StValue* in = nullptr;
            if (arg_slots[0] >= 0) {
                const Scope::Slot& s = ctx.scope->entries()[static_cast<std::size_t>(arg_slots[0])];
                if (s.defined) [[likely]]
                    in = &s.value;
            }
            if (!in) {
                if (const char* fault = args[0]->try_eval(ctx, held)) [[unlikely]]
                    return fault;
                in = &held;
            }
            const StValue& v = *in;
            const double x = v.is_real() ? v.as_real() : static_cast<double>(v.as_int());
            if ((v.is_real() || (!real->reals_only && (v.is_int() || v.is_bool()))) && !real->outside(x)) [[likely]] {
                out = StValue(real->value(x));
                return nullptr;
            }
            const std::span<const StValue> values(in, 1);
            StValue result;
            if (told(values, result, nullptr) == ThrownAs::nothing) {
                out = std::move(result);
                return nullptr;
            }
            return told_failure(ctx, values);
        }
        if (usual && failed_with.empty()) [[likely]] {
            StValue v[2];
            for (std::size_t i = 0; i < arity; ++i) {
                if (arg_numbers[i]) v[i] = StValue::borrowed(*arg_numbers[i]);  // a number holds no reference
                else if (const char* fault = args[i]->try_eval(ctx, v[i])) [[unlikely]]
                    return fault;
            }
            const std::span<const StValue> values(v, arity);
            if (told(values, out, nullptr) == ThrownAs::nothing) [[likely]]
                return nullptr;
            return told_failure(ctx, values);
        }
        if (!quiet) {
            out = eval(ctx);
            return nullptr;
        }
        if (joins) return joined_try_eval(ctx, out);
        if (left_of_join) return left_of_joined(ctx, out);
        if (told && args.size() <= 2 && failed_with.empty()) [[likely]]
            return told_in_place(ctx, out);
        constexpr std::size_t INLINE = 6;
        ValueBuffer<INLINE> small;
        std::vector<StValue> large;
        std::span<const StValue> values;
        StValue v;
        if (args.size() <= INLINE) {
            for (const ExprPtr& a : args) {
                if (const char* fault = a->try_eval(ctx, v)) return fault;
                small.push(std::move(v));
            }
            values = std::span<const StValue>(small.data(), small.size());
        } else {
            large.reserve(args.size());
            for (const ExprPtr& a : args) {
                if (const char* fault = a->try_eval(ctx, v)) return fault;
                large.push_back(std::move(v));
            }
            values = std::span<const StValue>(large);
        }
        return call_given_back(ctx, values, out);
    }
    bool quiet_faults() const override { return quiet; }

    // call with its fault given back: the function's own failure is caught here and not thrown on.
    // A library function's failure depends on its arguments alone, so the last one is kept with
    // them: a loop that calls it with the same bad input on every pass fails it once.
    const char* call_given_back(const ExecContext& ctx, std::span<const StValue> values, StValue& out) const {
        if (!fn) return give_back(ctx, [&] { return "Unknown function '" + name + "'"; });
        if (!failed_with.empty() && same_arguments(values)) return give_back(ctx, [&] { return failed_text; });
        if (told) {
            // A function that tells its failure (a conversion, say) tells it here, whatever its
            // arguments. Its text is made only where it is wanted: told again for it, as a
            // function's failure depends on its arguments alone.
            if (told(values, out, nullptr) == ThrownAs::nothing) [[likely]]
                return nullptr;
            return told_failure(ctx, values);
        }
        try {
            out = fn(values);
            return nullptr;
        } catch (const ScanFault& e) {
            // One with a line or of a kind of its own is not a function's plain failure.
            if (e.line() != 0 || typeid(e) != typeid(ScanFault)) throw;
            keep_failure(values, e.message());
        } catch (const std::exception& e) {
            keep_failure(values, name + "(): " + e.what());
        }
        return give_back(ctx, [&] { return failed_text; });
    }

public:
    // The call with its plain variables and constants read where they lie (the call only reads
    // them, and nothing else runs meanwhile); the result is stored once the call is over.
    [[gnu::noinline]] const char* told_in_place(ExecContext& ctx, StValue& out) const {
        struct Arguments {
            StValue v[2];
            bool borrowed[2] = {false, false};
            ~Arguments() {
                for (int i = 0; i < 2; ++i)
                    if (borrowed[i]) v[i].forget();
            }
        } in;
        const std::size_t n = args.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (arg_constants[i]) {
                in.v[i] = StValue::borrowed(*arg_constants[i]);
                in.borrowed[i] = true;
                continue;
            }
            if (arg_slots[i] >= 0) {
                const Scope::Slot& s = ctx.scope->entries()[static_cast<std::size_t>(arg_slots[i])];
                if (s.defined) [[likely]] {
                    in.v[i] = StValue::borrowed(s.value);
                    in.borrowed[i] = true;
                    continue;
                }
            }
            if (const char* fault = args[i]->try_eval(ctx, in.v[i])) return fault;
        }
        const std::span<const StValue> values(in.v, n);
        StValue result;
        if (told(values, result, nullptr) == ThrownAs::nothing) [[likely]] {
            out = std::move(result);
            return nullptr;
        }
        return told_failure(ctx, values);
    }

    // Whether `node` is a CONCAT of two arguments whose texts a nest of them may join at once.
    static bool joinable(const ExprNode& node) noexcept {
        const auto* f = dynamic_cast<const FuncNode*>(&node);
        return f && f->quiet && f->told && f->args.size() == 2 && f->told == find_function("CONCAT")->told;
    }

private:
    // The result of a CONCAT of a nest as it is joined: the characters [start, start + size) of
    // the thread's buffer, or no text at all (`held`, the call's own result). `held` also keeps
    // an argument's value alive as long as the call would hold it; a part of the buffer without
    // it stands for a text the call would have made and holds until its caller is done.
    struct JoinedPart {
        StValue held;
        const StValue* source = nullptr;  // a constant's or a variable's text, read where it lies
        std::size_t start = 0, size = 0;
        bool text = false, ascii = false;
    };

    static std::string& join_buffer() {
        thread_local std::string buffer;
        return buffer;
    }

    // A call inside a nest may join a nest of its own: it works on beyond this one's end and
    // leaves the buffer as it found it.
    struct BufferRestore {
        std::string& buffer;
        std::size_t size;
        ~BufferRestore() { buffer.resize(size); }
    };

    [[gnu::noinline]] const char* joined_try_eval(ExecContext& ctx, StValue& out) const {
        std::string& buffer = join_buffer();
        const BufferRestore restore{buffer, buffer.size()};
        JoinedPart part;
        if (const char* fault = join(ctx, 0, part)) return fault;
        if (!part.text) {
            out = std::move(part.held);
            return nullptr;
        }
        StValue made = joined_text(std::string_view(buffer).substr(part.start, part.size), {});
        if (part.ascii) mark_text_ascii(made);
        out = std::move(made);
        return nullptr;
    }

    // LEFT(CONCAT(...), n): the CONCAT joined as above, then its first n characters made into
    // the text, where it is ASCII; anything else goes to LEFT as a value.
    [[gnu::noinline]] const char* left_of_joined(ExecContext& ctx, StValue& out) const {
        std::string& buffer = join_buffer();
        const BufferRestore restore{buffer, buffer.size()};
        JoinedPart part;
        if (const char* fault = joined_parts[0]->join(ctx, 0, part)) return fault;
        StValue v[2];
        if (const char* fault = args[1]->try_eval(ctx, v[1])) return fault;
        const bool standing_in = part.text && part.held.is_none();
        if (standing_in && part.ascii && v[1].is_int()) [[likely]] {
            const std::int64_t length = v[1].as_int();
            const std::size_t n = length <= 0 ? 0 : std::min(static_cast<std::size_t>(length), part.size);
            // The join's own text would be alive beside the window.
            if (!failed(text_room_beside_told(n, part.size, nullptr))) [[likely]] {
                StValue made = joined_text(std::string_view(buffer).substr(part.start, n), {});
                mark_text_ascii(made);
                out = std::move(made);
                return nullptr;
            }
        }
        if (standing_in) {
            v[0] = joined_text(std::string_view(buffer).substr(part.start, part.size), {});
            if (part.ascii) mark_text_ascii(v[0]);
        } else {
            v[0] = std::move(part.held);
        }
        const std::span<const StValue> values(v, 2);
        if (told(values, out, nullptr) == ThrownAs::nothing) [[likely]]
            return nullptr;
        return told_failure(ctx, values);
    }

    // This call's part: its arguments' in order, then the call itself, as try_eval would make
    // them; `beside` is the bytes of the texts the calls around it would hold meanwhile.
    const char* join(ExecContext& ctx, std::size_t beside, JoinedPart& out) const {
        std::string& buffer = join_buffer();
        const std::size_t start = buffer.size();
        JoinedPart p[2];
        std::size_t standing_in = 0;  // bytes of this call's arguments that only the buffer holds
        for (int i = 0; i < 2; ++i) {
            if (const FuncNode* inner = joined_parts[i]) {
                if (const char* fault = inner->join(ctx, beside + standing_in, p[i])) return fault;
                if (p[i].text) {
                    if (p[i].held.is_none()) standing_in += p[i].size;
                    continue;
                }
            }
            // A constant or a plain variable is read where it lies: what holds it keeps it alive.
            const StValue* value = arg_constants[i];
            if (!value && arg_slots[i] >= 0) {
                const Scope::Slot& slot = ctx.scope->entries()[static_cast<std::size_t>(arg_slots[i])];
                if (slot.defined) [[likely]]
                    value = &slot.value;
            }
            if (!value) {
                if (const char* fault = args[i]->try_eval(ctx, p[i].held)) return fault;
                value = &p[i].held;
            }
            if (value->is_text()) {
                const std::string& t = value->as_text();
                p[i].start = buffer.size();
                p[i].size = t.size();
                p[i].text = true;
                p[i].ascii = text_ascii(*value);
                if (value != &p[i].held) p[i].source = value;
                buffer.append(t);
            } else if (value != &p[i].held) {
                p[i].held = *value;
            }
        }
        if (p[0].text && p[1].text) {
            // Two texts: the join itself, once there is room for it beside the texts held now.
            const std::size_t bytes = p[0].size + p[1].size;
            if (failed(text_room_beside_told(bytes, beside + standing_in, nullptr))) [[unlikely]]
                return give_back(ctx, [&] {
                    std::string reason;
                    text_room_beside_told(bytes, beside + standing_in, &reason);
                    return name + "(): " + reason;
                });
            out.start = start;
            out.size = bytes;
            out.text = true;
            out.ascii = p[0].ascii && p[1].ascii;
            return nullptr;
        }
        // Anything else is the call itself, on its arguments made into values as it gets them.
        StValue v[2];
        for (int i = 0; i < 2; ++i) {
            if (p[i].source) {
                v[i] = *p[i].source;
                continue;
            }
            if (!p[i].text || !p[i].held.is_none()) {
                v[i] = std::move(p[i].held);
                continue;
            }
            v[i] = joined_text(std::string_view(buffer).substr(p[i].start, p[i].size), {});
            if (p[i].ascii) mark_text_ascii(v[i]);
        }
        buffer.resize(start);
        const std::span<const StValue> values(v, 2);
        if (told(values, out.held, nullptr) == ThrownAs::nothing) [[likely]] {
            if (out.held.is_text()) {
                const std::string& t = out.held.as_text();
                out.start = buffer.size();
                out.size = t.size();
                out.text = true;
                out.ascii = text_ascii(out.held);
                buffer.append(t);
            }
            return nullptr;
        }
        return told_failure(ctx, values);
    }

    // The failure `told` just told, counted once; its text made only where it is wanted: told
    // again for it, as its failure depends on its arguments alone.
    [[gnu::noinline, gnu::cold]] const char* told_failure(const ExecContext& ctx, std::span<const StValue> values) const {
        count_library_failure();
        return give_back(ctx, [&] {
            std::string reason;
            StValue unused;
            told(values, unused, &reason);
            return name + "(): " + reason;
        });
    }

    // The arguments of the last failure (empty: none kept) and its text; one thread drives an
    // engine, so they need no lock.
    mutable std::vector<StValue> failed_with;
    mutable std::string failed_text;

    static bool plain(const StValue& v) noexcept { return v.is_bool() || v.is_int() || v.is_real() || v.is_text(); }
    bool same_arguments(std::span<const StValue> values) const noexcept {
        if (values.size() + 1 != failed_with.size()) return false;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const StValue& a = values[i];
            const StValue& b = failed_with[i + 1];
            if (a.kind() != b.kind() || !py_eq(a, b)) return false;
        }
        return true;
    }
    // Kept only for arguments that compare by value (no array, structure or instance).
    void keep_failure(std::span<const StValue> values, std::string text) const {
        failed_with.clear();
        failed_text = std::move(text);
        for (const StValue& v : values)
            if (!plain(v)) return;
        failed_with.reserve(values.size() + 1);
        failed_with.emplace_back();  // first: a call without arguments is kept too
        // A text of its own: the program's texts are not held on to here.
        for (const StValue& v : values) failed_with.push_back(v.is_text() ? StValue(std::string(v.as_text())) : v);
    }

public:

    StValue call(std::span<const StValue> values) const {
        if (!fn) throw ScanFault("Unknown function '" + name + "'");
        try {
            return fn(values);
        } catch (const ScanFault&) {
            throw;
        } catch (const std::exception& e) {
            throw ScanFault(name + "(): " + e.what());
        }
    }
};

ExprPtr make_binop(const BinOp& n, ScopeLayout& layout) {
    const Expr& l = *n.left;
    const Expr& r = *n.right;
    const std::string& op = n.op;
    if (op == "+") return make_bin<Op::Add>(l, r, layout);
    if (op == "-") return make_bin<Op::Sub>(l, r, layout);
    if (op == "*") return make_bin<Op::Mul>(l, r, layout);
    if (op == "/") return make_bin<Op::Div>(l, r, layout);
    if (op == "MOD") return make_bin<Op::Mod>(l, r, layout);
    if (op == "=") return make_bin<Op::Eq>(l, r, layout);
    if (op == "<>") return make_bin<Op::Ne>(l, r, layout);
    if (op == "<") return make_bin<Op::Lt>(l, r, layout);
    if (op == ">") return make_bin<Op::Gt>(l, r, layout);
    if (op == "<=") return make_bin<Op::Le>(l, r, layout);
    if (op == ">=") return make_bin<Op::Ge>(l, r, layout);
    if (op == "AND") return make_bin<Op::And>(l, r, layout);
    if (op == "OR") return make_bin<Op::Or>(l, r, layout);
    if (op == "XOR") return make_bin<Op::Xor>(l, r, layout);
    auto f = std::make_unique<FaultNode>();
    f->first = compile_expr(l, layout);
    f->second = compile_expr(r, layout);
    f->message = "Unknown operator '" + op + "'";
    return f;
}

}  // namespace

static ExprPtr compile_node(const Expr& expr, ScopeLayout& layout);

StValue BoolChain::eval(ExecContext& ctx) const {
    if (other_kinds.load(std::memory_order_relaxed)) [[unlikely]]
        return whole->eval(ctx);
    const int a = mixed ? members_table_answer(ctx) : answer(ctx);
    if (a >= 0) [[likely]]
        return StValue(a != 0);
    return whole->eval(ctx);
}

int BoolChain::table_answer_out_of_line(ExecContext& ctx) const { return table_answer(ctx); }

int BoolChain::members_table_answer(ExecContext& ctx) const {
    const Scope::Slot* slots = ctx.scope->entries().data();
    unsigned bits = 0, bit = 1;
    for (const Leaf& leaf : leaves) {
        const int truth = leaf_truth(ctx, slots, leaf);
        if (truth < 0) [[unlikely]]
            return -1;
        bits |= truth ? bit : 0;
        bit <<= 1;
    }
    return static_cast<int>((table >> bits) & 1);
}

namespace {
// Out of line, so that a chain of integers reaches its nodes without the frame the answer needs.
[[gnu::noinline]] const char* answered(const BoolChain& chain, ExecContext& ctx, StValue& out) {
    const int a = chain.mixed ? chain.members_table_answer(ctx) : chain.answer(ctx);
    if (a >= 0) [[likely]] {
        out = StValue(a != 0);
        return nullptr;
    }
    return chain.whole->try_eval(ctx, out);
}
}  // namespace

const char* BoolChain::try_eval(ExecContext& ctx, StValue& out) const {
    if (other_kinds.load(std::memory_order_relaxed)) [[unlikely]]
        return whole->try_eval(ctx, out);
    return answered(*this, ctx, out);
}

namespace {

std::optional<BoolChain::Kind> chain_kind(const std::string& op) {
    if (op == "OR") return BoolChain::Kind::Or;
    if (op == "AND") return BoolChain::Kind::And;
    if (op == "XOR") return BoolChain::Kind::Xor;
    return std::nullopt;
}

// A plain variable or a member read (no index to work out).
bool chain_variable(const Expr& e) {
    const auto* r = std::get_if<VarRef>(&e);
    return r && std::all_of(r->trailers.begin(), r->trailers.end(),
                            [](const Trailer& t) { return std::holds_alternative<MemberTrailer>(t); });
}

// The operands of a chain of `op` however it is grouped, left to right; false where one is
// neither a plain variable, a member read, a truth literal, the NOT of a variable, of a member
// or of a group, nor a group: a parenthesised chain of another of the three operators, made of
// the same operands (`warn OR (ready AND fault)`, `fault AND NOT warn`).
bool chain_operands(const Expr& e, const std::string& op, std::vector<const Expr*>& out) {
    if (const auto* b = std::get_if<BinOp>(&e); b && b->op == op)
        return chain_operands(*b->left, op, out) && chain_operands(*b->right, op, out);
    const Expr* operand = &e;
    if (const auto* u = std::get_if<UnaryOp>(&e)) {
        if (u->op != "NOT") return false;
        operand = &*u->operand;
    }
    if (const auto* g = std::get_if<BinOp>(operand); g && chain_kind(g->op)) {
        std::vector<const Expr*> inner;
        if (!chain_operands(*operand, g->op, inner)) return false;
    } else if (!chain_variable(*operand) && !(operand == &e && std::holds_alternative<BoolLit>(e))) {
        return false;
    }
    out.push_back(&e);
    return true;
}

// Set while a chain's own nodes are compiled: the chain is made for the whole expression only.
thread_local bool compiling_chain = false;

// The variables and members of a chain that chain_operands took, left to right, whatever
// group or NOT they are in; false past `most` of them.
bool chain_variables(const Expr& e, std::vector<const VarRef*>& out, std::size_t most) {
    if (const auto* b = std::get_if<BinOp>(&e)) return chain_variables(*b->left, out, most) && chain_variables(*b->right, out, most);
    if (const auto* u = std::get_if<UnaryOp>(&e)) return chain_variables(*u->operand, out, most);
    if (const auto* r = std::get_if<VarRef>(&e)) out.push_back(r);
    return out.size() <= most;
}

// The truth of a chain that chain_operands took where its k-th variable holds bit k of `bits`;
// `next` counts the variables met.
bool chain_truth(const Expr& e, unsigned bits, unsigned& next) {
    if (const auto* b = std::get_if<BinOp>(&e)) {
        const bool l = chain_truth(*b->left, bits, next);
        const bool r = chain_truth(*b->right, bits, next);
        return b->op == "AND" ? l && r : b->op == "OR" ? l || r : l != r;
    }
    if (const auto* u = std::get_if<UnaryOp>(&e)) return !chain_truth(*u->operand, bits, next);
    if (const auto* lit = std::get_if<BoolLit>(&e)) return lit->value;
    return ((bits >> next++) & 1) != 0;
}

// `expr` as a BoolChain (compiled lowering), or nothing where it is no such chain.
ExprPtr bool_chain(const Expr& expr, ScopeLayout& layout) {
    const auto* b = std::get_if<BinOp>(&expr);
    if (!b || compiling_chain) return nullptr;
    const std::optional<BoolChain::Kind> kind = chain_kind(b->op);
    if (!kind) return nullptr;
    std::vector<const Expr*> operands;
    if (!chain_operands(expr, b->op, operands)) return nullptr;
    auto chain = std::make_unique<BoolChain>();
    chain->kind = *kind;
    chain->mixed = std::any_of(operands.begin(), operands.end(),
                               [](const Expr* e) { return !chain_variable(*e) && !std::holds_alternative<BoolLit>(*e); });
    std::vector<const VarRef*> variables;
    // Past its table's size a mixed chain keeps its nodes, each of its single-operator groups a chain.
    if (chain->mixed && !chain_variables(expr, variables, BoolChain::MIXED_LEAVES)) return nullptr;
    {
        // The expression's own nodes first: their slots come in the order they always had.
        struct Guard {
            Guard() { compiling_chain = true; }
            ~Guard() { compiling_chain = false; }
        } guard;
        chain->whole = compile_expr(expr, layout);
    }
    if (dynamic_cast<const ConstNode*>(chain->whole.get())) return std::move(chain->whole);  // literals alone
    if (chain->mixed) {
        for (unsigned bits = 0; bits < (1u << variables.size()); ++bits) {
            unsigned next = 0;
            if (chain_truth(expr, bits, next)) chain->table |= std::uint64_t{1} << bits;
        }
    } else {
        for (const Expr* e : operands) {
            ++chain->count;
            if (const auto* lit = std::get_if<BoolLit>(e)) chain->ones += lit->value ? 1 : 0;
            else variables.push_back(&std::get<VarRef>(*e));
        }
    }
    for (const VarRef* ref : variables) {
        BoolChain::Leaf leaf;
        leaf.slot = layout.slot_of(ref->name);
        if (!ref->trailers.empty()) leaf.ref = compile_ref(*ref, layout);
        chain->leaves.push_back(std::move(leaf));
    }
    chain->plain = std::none_of(chain->leaves.begin(), chain->leaves.end(), [](const BoolChain::Leaf& l) { return l.ref != nullptr; });
    return chain;
}

}  // namespace

ExprPtr compile_expr(const Expr& expr, ScopeLayout& layout) {
    if (lowering_compiled())
        if (ExprPtr chain = bool_chain(expr, layout)) return chain;
    ExprPtr node = compile_node(expr, layout);
    if (!lowering_compiled() || literal_value(expr)) return node;
    if (!constant_expr(expr)) {
        // The node first: its slots come in the order they always had.
        if (auto program = compile_int_condition(expr, layout)) return int_comparison(std::move(node), std::move(*program));
        return node;
    }
    // A constant that faults (1 / 0, 'a' + 'b') keeps its nodes: the fault comes when the
    // statement runs, as it would have.
    try {
        ExecContext none;
        return std::make_unique<ConstNode>(node->eval(none));
    } catch (const std::exception&) {
        return node;
    }
}

static ExprPtr compile_node(const Expr& expr, ScopeLayout& layout) {
    return std::visit(
        [&](const auto& n) -> ExprPtr {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, NumberLit>) {
                return std::visit([](auto v) -> ExprPtr { return std::make_unique<ConstNode>(StValue(v)); }, n.value);
            } else if constexpr (std::is_same_v<T, StringLit>) {
                return std::make_unique<ConstNode>(StValue(n.value));
            } else if constexpr (std::is_same_v<T, BoolLit>) {
                return std::make_unique<ConstNode>(StValue(n.value));
            } else if constexpr (std::is_same_v<T, TimeLit>) {
                return std::make_unique<ConstNode>(StValue(n.millis));
            } else if constexpr (std::is_same_v<T, VarRef>) {
                if (n.trailers.empty()) return std::make_unique<SlotNode>(layout.slot_of(n.name));
                return compile_ref(n, layout);
            } else if constexpr (std::is_same_v<T, UnaryOp>) {
                ExprPtr operand = compile_expr(*n.operand, layout);
                if (n.op == "NEG") {
                    auto u = std::make_unique<NegNode>();
                    u->operand = std::move(operand);
                    return u;
                }
                if (n.op == "NOT") {
                    if (const auto* v = dynamic_cast<const SlotNode*>(operand.get())) return std::make_unique<NotSlotNode>(v->slot);
                    auto u = std::make_unique<NotNode>();
                    u->operand = std::move(operand);
                    return u;
                }
                auto f = std::make_unique<FaultNode>();
                f->first = std::move(operand);
                f->message = "Unknown unary operator " + n.op;
                return f;
            } else if constexpr (std::is_same_v<T, BinOp>) {
                return make_binop(n, layout);
            } else {
                auto f = std::make_unique<FuncNode>();
                f->name = n.name;
                if (const FunctionEntry* e = find_function(n.name)) {
                    f->fn = e->fn;
                    f->told = e->told;
                }
                // A function's failure is given back, not thrown on (compiled lowering).
                f->quiet = lowering_compiled();
                for (const Expr& a : n.args) {
                    f->args.push_back(compile_expr(a, layout));
                    f->quiet = f->quiet || f->args.back()->quiet_faults();
                    if (f->args.size() <= 2) {
                        const std::size_t k = f->args.size() - 1;
                        f->arg_slots[k] = plain_variable_slot(*f->args.back());
                        // A text's copy is a reference taken and let go; a number's costs nothing.
                        const StValue* c = constant_value(*f->args.back());
                        f->arg_constants[k] = c && c->is_text() ? c : nullptr;
                        f->arg_numbers[k] = c && c->is_number() ? c : nullptr;
                        f->reads_in_place = f->reads_in_place || f->arg_slots[k] >= 0 || f->arg_constants[k];
                    }
                }
                if (f->quiet && f->told && f->args.size() == 2 && f->told == find_function("LEFT")->told &&
                    FuncNode::joinable(*f->args[0])) {
                    f->joined_parts[0] = static_cast<const FuncNode*>(f->args[0].get());
                    f->left_of_join = true;
                }
                if (FuncNode::joinable(*f))
                    for (int k = 0; k < 2; ++k)
                        if (FuncNode::joinable(*f->args[static_cast<std::size_t>(k)])) {
                            f->joined_parts[k] = static_cast<const FuncNode*>(f->args[static_cast<std::size_t>(k)].get());
                            f->joins = true;
                        }
                f->usual = f->quiet && f->told && f->args.size() <= 2 && !f->reads_in_place && !f->joins && !f->left_of_join;
                f->arity = static_cast<std::uint8_t>(f->usual ? f->args.size() : 0);
                if (f->quiet && f->told && f->args.size() == 1 && !f->joins && !f->left_of_join) f->real = real_form(f->told);
                return f;
            }
        },
        expr);
}

}  // namespace velquor::logic::detail

namespace velquor::logic {

StValue eval_expression(const Expr& expr, Scope& scope) {
    detail::ExprPtr node = detail::compile_expr(expr, *scope.layout());
    scope.sync_layout();
    std::int64_t passes = 0;
    ExecContext ctx{&scope, nullptr, nullptr, &passes, 0};
    return node->eval(ctx);
}

}  // namespace velquor::logic
