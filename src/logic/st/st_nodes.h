#pragma once
// The compiled nodes of the ST interpreter (internal to the runtime). Expressions evaluate to a
// value, statements return a Flow; both throw on faults, but for those try_eval gives back.
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/st/st_runtime.h"

namespace velquor::logic {

struct StmtNode {
    explicit StmtNode(int line) : line(line) {}
    virtual ~StmtNode() = default;
    virtual Flow exec(ExecContext& ctx) const = 0;
    int line;
};

}  // namespace velquor::logic

namespace velquor::logic::detail {

struct ExprNode {
    virtual ~ExprNode() = default;
    virtual StValue eval(ExecContext& ctx) const = 0;
    // The value into `out` and nullptr, or the message of the fault eval would have thrown, given
    // back without a throw (a divisor of zero, an index out of bounds or no whole number, a
    // member not there, a function's failure, an integer past 64 bits, an operand of a kind the
    // operator refuses, a variable left unknown), `out` then unset; past the fault list's cap the message is
    // COUNTED_FAULT, its text not made. Faults of other kinds still throw, and a node whose
    // quiet_faults() is false gives none back. A statement that may meet a fault on every pass of
    // a loop records it so without unwinding.
    virtual const char* try_eval(ExecContext& ctx, StValue& out) const {
        out = eval(ctx);
        return nullptr;
    }
    // Whether try_eval can give a fault back (the node or an operand computes, indexes, reads a
    // member or calls a function).
    virtual bool quiet_faults() const { return false; }
};
using ExprPtr = std::unique_ptr<ExprNode>;

// A variable reference: a slot, then member and index steps.
struct RefNode final : ExprNode {
    struct Step {
        std::string member;  // empty for an index step
        ExprPtr index;
        // Where the index is a plain variable, its slot (compiled lowering): read in place, an
        // integer index and an element within the bounds take no call (-1: any other index).
        int index_slot = -1;
        // The member's position in the last kind of instance the step met (compiled lowering):
        // a variable may hold any instance, so the position is looked up again for another
        // member layout. The layouts an engine's nodes meet are its own load's block classes
        // and user types, which live as long as the nodes do.
        mutable const void* layout = nullptr;
        mutable std::size_t position = 0;
        // Where that member sits from the instance's address, when inside it (a built-in
        // block's field); -1 otherwise.
        mutable std::ptrdiff_t offset = -1;
    };
    int slot = 0;
    std::string name;
    std::vector<Step> steps;
    bool resolve_members = false;  // keep each step's member position (compiled lowering)

    // The position of the step's member in `fb`, or nothing when it has none.
    std::optional<std::size_t> member_of(const FbInstance& fb, const Step& step) const;
    // The member itself, or nullptr: by its offset once the step has met the instance's layout,
    // without a call (a timer's Q, say, read on every scan).
    StValue* member_in(FbInstance& fb, const Step& step) const {
        if (resolve_members && step.layout == fb.member_layout())
            return step.offset >= 0 ? reinterpret_cast<StValue*>(reinterpret_cast<char*>(&fb) + step.offset)
                                    : &fb.member(step.position);
        return member_found(fb, step);
    }

    bool quiet = false;  // a step may give a fault back (compiled lowering)

    StValue eval(ExecContext& ctx) const override;
    const char* try_eval(ExecContext& ctx, StValue& out) const override;
    bool quiet_faults() const override { return quiet; }
    // The value eval copies, where it lies: valid until anything else runs (machine code reads a
    // member's scalar without copying the value).
    inline const StValue& locate(ExecContext& ctx) const;
    void assign(ExecContext& ctx, StValue value) const;
    // locate and assign with an index's fault given back as try_eval gives it (nothing stored).
    inline const char* try_locate(ExecContext& ctx, const StValue*& out) const;
    const char* try_assign(ExecContext& ctx, StValue value) const;
    // The value `target` that a locate just reached, written with the indexes that reached it
    // (ons[2], a[1][3], s.m[0]), for the text of a fault it met; the variable's name where the
    // steps no longer lead to it.
    std::string written_for(const ExecContext& ctx, const StValue* target) const;

private:
    bool reaches_target(const StValue& cur, std::size_t step, const StValue* target, std::string& out) const;
    template <bool QUIET>
    const char* locate_in(ExecContext& ctx, StValue*& out) const;
    template <bool QUIET>
    const char* assign_in(ExecContext& ctx, StValue& value) const;
    // member_in for a layout the step has not met: looks the member up and keeps where it is.
    StValue* member_found(FbInstance& fb, const Step& step) const;
};

// An OR, AND or XOR of plain variables and members (`on1.Q OR up1.Q OR dn2.Q`), one operator
// throughout, or of up to MIXED_LEAVES of them with NOTs and parenthesised groups of the other
// two (`warn OR (ready AND fault)`, `fault AND NOT warn`) (compiled lowering): while every operand
// holds a truth value the answer is worked out from where they lie, in one pass; any other value,
// a member or variable not there, gives way to the expression's own nodes (`whole`), which give
// the value or the fault as they would have. All operands are read either way, so giving way
// changes nothing.
struct BoolChain final : ExprNode {
    enum class Kind : std::uint8_t { Or, And, Xor };
    struct Leaf {
        int slot = 0;
        std::unique_ptr<RefNode> ref;  // the member read; none: the variable itself
    };
    Kind kind = Kind::Or;
    std::vector<Leaf> leaves;
    int ones = 0;   // the TRUE literals among the operands
    int count = 0;  // all operands, literals included
    // With NOTs or groups: the answer for every truth of the leaves, leaf k's truth bit k of the
    // table's position (the literals, NOTs and groups worked out at load).
    static constexpr std::size_t MIXED_LEAVES = 6;
    bool mixed = false;
    bool plain = false;  // no leaf reads a member
    std::uint64_t table = 0;
    ExprPtr whole;
    // Set once an operand held a value of another kind: integer words (`word XOR i`) take this
    // form too, and for them the leaf walk is wasted on every pass. `whole` answers either way.
    mutable std::atomic<bool> other_kinds{false};

    // A leaf's truth, 1 or 0, read where it lies; -1 where it is not there or holds anything
    // but a truth value (then noted as another kind).
    [[gnu::always_inline]] inline int leaf_truth(ExecContext& ctx, const Scope::Slot* slots, const Leaf& leaf) const;
    // 1 or 0, or -1 where an operand holds anything but a truth value or is not there: a chain
    // of one operator (not mixed).
    inline int answer(ExecContext& ctx) const;
    // answer of a mixed chain, with no call where its leaves are plain variables.
    inline int table_answer(ExecContext& ctx) const;
    // The table's answer read through the leaves however they lie: out of line, so that neither
    // the plain leaves' test nor a chain of one operator grows.
    [[gnu::noinline]] int members_table_answer(ExecContext& ctx) const;
    // table_answer as a call: a condition's test stays as small as for any other condition.
    [[gnu::noinline]] int table_answer_out_of_line(ExecContext& ctx) const;
    // -1 for a plain leaf's slot that holds no truth value: never defined, or another kind from
    // now on.
    [[gnu::cold, gnu::noinline]] int other_kind(const Scope::Slot& s) const {
        if (s.defined) other_kinds.store(true, std::memory_order_relaxed);
        return -1;
    }
    StValue eval(ExecContext& ctx) const override;
    const char* try_eval(ExecContext& ctx, StValue& out) const override;
    bool quiet_faults() const override { return whole->quiet_faults(); }
};

// An integer expression of + - * MOD over variables, member and element reads and constants
// (or one constant or variable), as a register program (compiled lowering). It computes while
// every operand holds an integer and no step leaves 64 bits or meets a divisor below 1;
// otherwise it gives up and the expression's nodes compute the value, or the fault, as they
// would have. Reads have no side
// effects, so giving up halfway changes nothing. Steps are 16 bytes and the programs of
// neighbouring statements share one array: a long run of assignments stays in the cache.
struct IntProgram {
    enum class Src : std::uint8_t { Reg, Slot, Const, Node };
    // The comparisons give 1 or 0 and come only last, in a condition's program.
    enum class Code : std::uint8_t { Add, Sub, Mul, Mod, ModSmall, Data, Eq, Ne, Lt, Gt, Le, Ge };
    // dst := a OP b (`code` holds Insn::key of the three); `a` and `b` are a register, a slot, a constant or a node's number. ModSmall
    // (a constant divisor below 2^32) is followed by a Data step whose `b` is the reciprocal.
    struct Insn {
        std::uint8_t code = 0;
        std::uint8_t dst = 0;
        Src asrc = Src::Const;
        Src bsrc = Src::Const;
        std::int32_t a = 0;
        std::int64_t b = 0;
        // The code and the sources in one number, for one dispatch a step.
        static constexpr std::uint8_t key(Code c, Src a, Src b) noexcept {
            return static_cast<std::uint8_t>((static_cast<unsigned>(c) * 4 + static_cast<unsigned>(a)) * 4 +
                                             static_cast<unsigned>(b));
        }
    };
    static constexpr std::size_t MAX_REGS = 8;
    std::vector<Insn> insns;  // the result is left in register 0
    std::vector<ExprPtr> nodes;

};
static_assert(sizeof(IntProgram::Insn) == 16);

// Up to N values evaluated one after another, without constructing the unused ones: the
// arguments of a call. Values made before a failing evaluation are destroyed with the buffer.
template <std::size_t N>
class ValueBuffer {
public:
    ValueBuffer() noexcept {}
    ValueBuffer(const ValueBuffer&) = delete;
    ValueBuffer& operator=(const ValueBuffer&) = delete;
    ~ValueBuffer() {
        for (std::size_t i = 0; i < _count; ++i) _values[i].~StValue();
    }
    void push(StValue v) noexcept { new (&_values[_count++]) StValue(std::move(v)); }
    // A value of nothing at the end, for an evaluation to fill in place.
    StValue& push_empty() noexcept { return *new (&_values[_count++]) StValue(); }
    StValue* data() noexcept { return _values; }
    std::size_t size() const noexcept { return _count; }

private:
    union {
        StValue _values[N];
    };
    std::size_t _count = 0;
};

// The program of `expr`, or nothing when it is not such an expression. An integer constant or a
// plain variable alone is a program too (its value plus 0); a lone member or element read is not.
std::optional<IntProgram> compile_int_program(const Expr& expr, ScopeLayout& layout);
// The program of a comparison of two such expressions, for a condition or a comparison's value:
// its result is 1 where the comparison holds. Nothing for any other expression, nor for a
// comparison of two plain operands, which its node answers as quickly.
std::optional<IntProgram> compile_int_condition(const Expr& expr, ScopeLayout& layout);
// A literal's value (a number, truth value, time or text); nothing for any other expression.
std::optional<StValue> literal_value(const Expr& e);
// The comparison a condition's operator names (= <> < > <= >=), or nothing for any other.
std::optional<IntProgram::Code> comparison_code(std::string_view op) noexcept;
// `node`, a comparison of such expressions used as a value, answered from `program` (its
// condition's program) while that can answer, and by `node` otherwise.
ExprPtr int_comparison(ExprPtr node, IntProgram program);

// The lowering of the body being compiled on this thread (compile_body sets it).
Lowering current_lowering() noexcept;
inline bool lowering_compiled() noexcept { return current_lowering() == Lowering::Compiled; }

ExprPtr compile_expr(const Expr& expr, ScopeLayout& layout);
// What a compiled expression reads without working anything out: the value of a constant, or
// the slot of a plain variable (-1 for neither).
const StValue* constant_value(const ExprNode& node) noexcept;
int plain_variable_slot(const ExprNode& node) noexcept;
// A variable whose declaration failed is unknown on every read: given back (compiled lowering).
const char* unknown_variable(const ExecContext& ctx, int slot);
std::unique_ptr<RefNode> compile_ref(const VarRef& ref, ScopeLayout& layout);

// A fault given back whose text `make` makes: only where the text is wanted (fault_text_wanted).
template <class Make>
const char* give_back(const ExecContext& ctx, Make&& make) {
    if (!fault_text_wanted(ctx)) return COUNTED_FAULT;
    std::string& text = given_back_text();
    text = make();
    return text.c_str();
}

// give_back for a type failure (type_failure_text).
template <class Make>
const char* give_back_type(const ExecContext& ctx, Make&& make) {
    if (!fault_text_wanted(ctx)) return COUNTED_FAULT;
    std::string& text = type_failure_text();
    text = make();
    return text.c_str();
}

// Whether `object` (an array, structure or instance) is `v` or is reached from it.
bool reaches(const StValue& v, const void* object);
// The fault for storing `value` where it would contain itself (inside `container`).
[[noreturn]] void throw_stored_inside_itself();
inline void refuse_cycle(const StValue& value, const void* container) {
    // Only an array, a structure or an instance can hold anything: a scalar is settled inline.
    if (container && (value.is_array() || value.is_struct() || value.is_fb()) && reaches(value, container))
        throw_stored_inside_itself();
}

// The texts of a zero divisor's faults (`/` and MOD), the machine code's as the nodes'.
inline constexpr const char* DIVISION_BY_ZERO = "Division by zero";
inline constexpr const char* MOD_BY_ZERO = "Division by zero (MOD)";

// `a op b` (op as written: + - * / MOD = <> < > <= >= AND OR XOR, or NEG of `a` alone) as
// the operator's node works it out from its operands' values: the value into `out` and
// nullptr, or the fault it gives back (a divisor of zero first, as the node tells it).
const char* operate_given_back(const ExecContext& ctx, std::string_view op, const StValue& a, const StValue& b,
                               StValue& out);

// Where in an array of `count` elements from index `lower` the index value points, as
// element_given_back finds it for the array `root` names: the position into `pos` and nullptr,
// or the fault (no whole number, or out of bounds).
const char* position_given_back(const ExecContext& ctx, const std::string& root, const StValue& index, std::int64_t lower,
                                std::int64_t count, std::int64_t& pos);

// Integer conversion as the FOR bounds and array indices use it (int() of the value).
std::int64_t index_int(const StValue& v);
// index_int with its fault given back (an index or a bound that is no whole number): the
// integer into `out` and nullptr, or the fault as try_eval gives one.
const char* index_int_given_back(const ExecContext& ctx, const StValue& v, std::int64_t& out);

}  // namespace velquor::logic::detail

// The references' steps, inline where the nodes read through them.
#include "logic/st/st_ref_locate.h"
