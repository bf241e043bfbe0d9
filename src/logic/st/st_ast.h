#pragma once
// Syntax tree of Structured Text: the records a parse of a routine, a UDT declaration or a
// function block produces. Plain values with no behaviour: copies are deep, == compares by value,
// to_string() gives the printed form used in fault messages about nodes.
//
// Groups (TypeSpec, Expr, Stmt, Trailer) are closed std::variants; a consumer tells which record
// it holds with std::get_if / std::visit. Records nested inside a record of their own group are
// held through Box<T>, which owns one heap node with value semantics.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velquor::logic {

// One owned node with value semantics. Never empty except after being moved from.
template <class T>
class Box {
public:
    Box() : _p(std::make_unique<T>()) {}
    template <class U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, Box>) && std::is_constructible_v<T, U &&>
    Box(U&& value) : _p(std::make_unique<T>(std::forward<U>(value))) {}  // NOLINT: implicit on purpose
    // Adopts a node already on the heap (not null).
    explicit Box(std::unique_ptr<T> node) : _p(std::move(node)) {}
    Box(const Box& other) : _p(other._p ? std::make_unique<T>(*other._p) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) _p = other._p ? std::make_unique<T>(*other._p) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *_p; }
    const T& operator*() const { return *_p; }
    T* operator->() { return _p.get(); }
    const T* operator->() const { return _p.get(); }
    T& get() { return *_p; }
    const T& get() const { return *_p; }

    friend bool operator==(const Box& a, const Box& b) {
        if (!a._p || !b._p) return a._p == b._p;
        return *a._p == *b._p;
    }

private:
    std::unique_ptr<T> _p;
};

// ---- Types -------------------------------------------------------------------------------------

struct ScalarType;
struct ArrayType;
struct NamedType;
using TypeSpec = std::variant<ScalarType, ArrayType, NamedType>;

// One of "BOOL", "INT", "DINT", "REAL", "LREAL", "STRING", "TIME", "DT".
struct ScalarType {
    std::string name;
    bool operator==(const ScalarType&) const = default;
};

struct ArrayType {
    std::int64_t lower = 0;  // inclusive, as written
    std::int64_t upper = 0;  // inclusive, as written
    Box<TypeSpec> element_type;
    friend bool operator==(const ArrayType& a, const ArrayType& b);
};

// A UDT, a built-in or a user function-block type; resolved by the consumer.
struct NamedType {
    std::string name;
    bool operator==(const NamedType&) const = default;
};

// ---- Expressions -------------------------------------------------------------------------------

struct NumberLit;
struct StringLit;
struct BoolLit;
struct TimeLit;
struct VarRef;
struct UnaryOp;
struct BinOp;
struct FuncCall;
using Expr = std::variant<NumberLit, StringLit, BoolLit, TimeLit, VarRef, UnaryOp, BinOp, FuncCall>;

// An integer or a real; the kind is kept. DT literals are integer DATE_TIME milliseconds.
struct NumberLit {
    std::variant<std::int64_t, double> value = std::int64_t{0};
    bool operator==(const NumberLit&) const = default;
    bool is_integer() const { return std::holds_alternative<std::int64_t>(value); }
};

struct StringLit {
    std::string value;
    bool operator==(const StringLit&) const = default;
};

struct BoolLit {
    bool value = false;
    bool operator==(const BoolLit&) const = default;
};

struct TimeLit {
    std::int64_t millis = 0;
    bool operator==(const TimeLit&) const = default;
};

struct MemberTrailer {
    std::string name;
    bool operator==(const MemberTrailer&) const = default;
};

struct IndexTrailer {
    Box<Expr> index_expr;
    friend bool operator==(const IndexTrailer& a, const IndexTrailer& b);
};

using Trailer = std::variant<MemberTrailer, IndexTrailer>;

// a.b[i].c is VarRef{"a", {member b, index i, member c}}; also the target of an assignment.
struct VarRef {
    std::string name;
    std::vector<Trailer> trailers;
    bool operator==(const VarRef&) const = default;
};

// op is "NEG" or "NOT".
struct UnaryOp {
    std::string op;
    Box<Expr> operand;
    friend bool operator==(const UnaryOp& a, const UnaryOp& b);
};

// op is "OR", "XOR", "AND", "+", "-", "*", "/", "MOD", "=", "<>", "<", ">", "<=" or ">=".
struct BinOp {
    std::string op;
    Box<Expr> left;
    Box<Expr> right;
    friend bool operator==(const BinOp& a, const BinOp& b);
};

struct FuncCall {
    std::string name;
    std::vector<Expr> args;
    friend bool operator==(const FuncCall& a, const FuncCall& b);
};

// ---- Declarations and source units -------------------------------------------------------------

struct VarDecl {
    std::string name;
    TypeSpec type_spec;
    std::optional<Expr> init;
    int line = 0;  // source line; not compared
    friend bool operator==(const VarDecl& a, const VarDecl& b) {
        return a.name == b.name && a.type_spec == b.type_spec && a.init == b.init;
    }
};

struct UdtDecl {
    std::string name;
    std::vector<VarDecl> members;
    bool operator==(const UdtDecl&) const = default;
};

// ---- Statements --------------------------------------------------------------------------------

struct Assign;
struct IfStmt;
struct CaseStmt;
struct ForStmt;
struct WhileStmt;
struct RepeatStmt;
struct FbCallStmt;
struct CallStmt;
struct ReturnStmt;
struct ExitStmt;
using Stmt = std::variant<Assign, IfStmt, CaseStmt, ForStmt, WhileStmt, RepeatStmt, FbCallStmt,
                          CallStmt, ReturnStmt, ExitStmt>;

struct Assign {
    VarRef target;
    Expr value;
    int line = 0;
    bool operator==(const Assign&) const = default;
};

struct ConditionBlock {
    Expr condition;
    std::vector<Stmt> body;
    friend bool operator==(const ConditionBlock& a, const ConditionBlock& b);
};

struct IfStmt {
    std::vector<ConditionBlock> branches;  // IF first, then each ELSIF
    std::vector<Stmt> else_body;
    int line = 0;
    friend bool operator==(const IfStmt& a, const IfStmt& b);
};

// A CASE label: an integer or a boolean (TRUE never equals the integer 1).
using CaseLabel = std::variant<std::int64_t, bool>;

struct CaseBranch {
    std::vector<CaseLabel> labels;
    std::vector<Stmt> body;
    friend bool operator==(const CaseBranch& a, const CaseBranch& b);
};

struct CaseStmt {
    Expr selector;
    std::vector<CaseBranch> branches;
    std::vector<Stmt> else_body;
    int line = 0;
    friend bool operator==(const CaseStmt& a, const CaseStmt& b);
};

struct ForStmt {
    std::string var_name;
    Expr start;
    Expr stop;
    std::optional<Expr> step;  // absent without BY
    std::vector<Stmt> body;
    int line = 0;
    friend bool operator==(const ForStmt& a, const ForStmt& b);
};

struct WhileStmt {
    Expr condition;
    std::vector<Stmt> body;
    int line = 0;
    friend bool operator==(const WhileStmt& a, const WhileStmt& b);
};

struct RepeatStmt {
    std::vector<Stmt> body;
    std::optional<Expr> condition;  // the parser always sets it
    int line = 0;
    friend bool operator==(const RepeatStmt& a, const RepeatStmt& b);
};

// Named arguments of a function-block call: entries keep their first position, a name given
// again takes the later value, and equality ignores the order of entries.
class ArgMap {
public:
    using value_type = std::pair<std::string, Expr>;
    using const_iterator = std::vector<value_type>::const_iterator;

    ArgMap() = default;
    ArgMap(std::initializer_list<value_type> entries);

    void set(std::string name, Expr value);
    const Expr* find(std::string_view name) const;
    Expr* find(std::string_view name);
    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    const_iterator begin() const { return _entries.begin(); }
    const_iterator end() const { return _entries.end(); }
    const std::vector<value_type>& entries() const { return _entries; }

    friend bool operator==(const ArgMap& a, const ArgMap& b);

private:
    std::vector<value_type> _entries;
};

struct FbCallStmt {
    std::string instance_name;
    ArgMap args;
    int line = 0;
    // The steps from the variable to the instance called, where it is an element (ons[k]) or a
    // member; none for the variable's own instance.
    std::vector<Trailer> trailers = {};
    bool operator==(const FbCallStmt&) const = default;
};

struct CallStmt {
    std::string routine_name;
    int line = 0;
    bool operator==(const CallStmt&) const = default;
};

struct ReturnStmt {
    int line = 0;
    bool operator==(const ReturnStmt&) const = default;
};

struct ExitStmt {
    int line = 0;
    bool operator==(const ExitStmt&) const = default;
};

// A routine's name lives in its project record, not in its source.
struct RoutineAst {
    std::vector<VarDecl> var_input;
    std::vector<VarDecl> var_output;
    std::vector<VarDecl> var_inout;
    std::vector<VarDecl> var_local;
    std::vector<Stmt> body;
    bool operator==(const RoutineAst&) const = default;
};

// No in-out list: VAR_IN_OUT is refused in function blocks.
struct FunctionBlockAst {
    std::string name;
    std::vector<VarDecl> var_input;
    std::vector<VarDecl> var_output;
    std::vector<VarDecl> var_local;
    std::vector<Stmt> body;
    bool operator==(const FunctionBlockAst&) const = default;
};

// Comparisons of the records that hold their own group, defined once every group is complete.
inline bool operator==(const ArrayType& a, const ArrayType& b) { return a.lower == b.lower && a.upper == b.upper && a.element_type == b.element_type; }
inline bool operator==(const IndexTrailer& a, const IndexTrailer& b) { return a.index_expr == b.index_expr; }
inline bool operator==(const UnaryOp& a, const UnaryOp& b) { return a.op == b.op && a.operand == b.operand; }
inline bool operator==(const BinOp& a, const BinOp& b) { return a.op == b.op && a.left == b.left && a.right == b.right; }
inline bool operator==(const FuncCall& a, const FuncCall& b) { return a.name == b.name && a.args == b.args; }
inline bool operator==(const ConditionBlock& a, const ConditionBlock& b) { return a.condition == b.condition && a.body == b.body; }
inline bool operator==(const IfStmt& a, const IfStmt& b) { return a.branches == b.branches && a.else_body == b.else_body && a.line == b.line; }
inline bool operator==(const CaseBranch& a, const CaseBranch& b) { return a.labels == b.labels && a.body == b.body; }
inline bool operator==(const CaseStmt& a, const CaseStmt& b) { return a.selector == b.selector && a.branches == b.branches && a.else_body == b.else_body && a.line == b.line; }
inline bool operator==(const ForStmt& a, const ForStmt& b) { return a.var_name == b.var_name && a.start == b.start && a.stop == b.stop && a.step == b.step && a.body == b.body && a.line == b.line; }
inline bool operator==(const WhileStmt& a, const WhileStmt& b) { return a.condition == b.condition && a.body == b.body && a.line == b.line; }
inline bool operator==(const RepeatStmt& a, const RepeatStmt& b) { return a.body == b.body && a.condition == b.condition && a.line == b.line; }

// ---- Printed form ------------------------------------------------------------------------------
// Kind name and every field as name=value in field order: Assign(target=VarRef(name='x',
// trailers=[]), value=NumberLit(value=1), line=3). Texts in quotes, absent as None, booleans as
// True/False, reals as Python prints them; VarDecl.line is printed although it is not compared.

#define VELQUOR_ST_PRINTABLE(T)                                                                   \
    std::string to_string(const T& node);                                                         \
    inline std::ostream& operator<<(std::ostream& os, const T& node) { return os << to_string(node); }

VELQUOR_ST_PRINTABLE(ScalarType)
VELQUOR_ST_PRINTABLE(ArrayType)
VELQUOR_ST_PRINTABLE(NamedType)
VELQUOR_ST_PRINTABLE(TypeSpec)
VELQUOR_ST_PRINTABLE(NumberLit)
VELQUOR_ST_PRINTABLE(StringLit)
VELQUOR_ST_PRINTABLE(BoolLit)
VELQUOR_ST_PRINTABLE(TimeLit)
VELQUOR_ST_PRINTABLE(MemberTrailer)
VELQUOR_ST_PRINTABLE(IndexTrailer)
VELQUOR_ST_PRINTABLE(Trailer)
VELQUOR_ST_PRINTABLE(VarRef)
VELQUOR_ST_PRINTABLE(UnaryOp)
VELQUOR_ST_PRINTABLE(BinOp)
VELQUOR_ST_PRINTABLE(FuncCall)
VELQUOR_ST_PRINTABLE(Expr)
VELQUOR_ST_PRINTABLE(VarDecl)
VELQUOR_ST_PRINTABLE(UdtDecl)
VELQUOR_ST_PRINTABLE(Assign)
VELQUOR_ST_PRINTABLE(ConditionBlock)
VELQUOR_ST_PRINTABLE(IfStmt)
VELQUOR_ST_PRINTABLE(CaseBranch)
VELQUOR_ST_PRINTABLE(CaseStmt)
VELQUOR_ST_PRINTABLE(ForStmt)
VELQUOR_ST_PRINTABLE(WhileStmt)
VELQUOR_ST_PRINTABLE(RepeatStmt)
VELQUOR_ST_PRINTABLE(FbCallStmt)
VELQUOR_ST_PRINTABLE(CallStmt)
VELQUOR_ST_PRINTABLE(ReturnStmt)
VELQUOR_ST_PRINTABLE(ExitStmt)
VELQUOR_ST_PRINTABLE(Stmt)
VELQUOR_ST_PRINTABLE(RoutineAst)
VELQUOR_ST_PRINTABLE(FunctionBlockAst)

#undef VELQUOR_ST_PRINTABLE

}  // namespace velquor::logic
