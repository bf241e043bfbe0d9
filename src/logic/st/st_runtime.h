#pragma once
// The ST interpreter's runtime: variable scopes, the type registries, starting values of
// declarations, user function block instances, and the compiled form of routine bodies that the
// statement executor runs.
//
// Bodies are compiled once, at load, into a tree of nodes whose variable references are slot
// numbers of a ScopeLayout, so a scan never looks a name up. RETURN and EXIT travel as the
// Flow result of statements; faults are exceptions (ScanFault, StTypeError, StValueError ...),
// caught and recorded statement by statement where a fault list is given, except the ones nodes
// give back without a throw (a divisor of zero), which travel as Flow::Fault where there is none.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "logic/st/scan_fault.h"
#include "logic/st/st_ast.h"
#include "logic/st/st_value.h"

namespace velquor::logic {

// The most passes one execution of a FOR, WHILE or REPEAT statement may make.
inline constexpr std::int64_t MAX_LOOP_ITERATIONS = 100000;
// The most loop passes of all loops together in one run of a routine (nested loops capped one by
// one could otherwise keep the scan busy for minutes).
inline constexpr std::int64_t MAX_LOOP_PASSES_PER_RUN = 2000000;
// How deep CALL statements may nest (a routine that CALLs itself would otherwise never end). A
// routine whose runs, with CALLs nested this deep, would nest deeper than MAX_SCAN_NESTING
// (st_stack_budget.h) is refused at load.
inline constexpr int MAX_CALL_DEPTH = 32;
// The most values one declaration may create (array elements, nested ones included).
inline constexpr std::int64_t MAX_DECLARED_ELEMENTS = 1000000;
// The most array elements all declarations of one load may create together (about 64 MiB of
// values): many declarations each within MAX_DECLARED_ELEMENTS could otherwise take any memory.
inline constexpr std::int64_t MAX_LOADED_ELEMENTS = 4000000;
// The most faults of one run of a routine that are kept with their texts; the rest are counted.
inline constexpr std::size_t MAX_RUN_FAULTS = 100;
// Loops cut at a pass limit are kept past that, up to this many in a run: every cut of a loop's
// own limit that the run's total allows, and the run's own. Counted among the rest, a loop that
// stopped short would go unsaid in the log once the faults before it filled the list.
inline constexpr std::size_t MAX_RUN_LOOP_CUTS = static_cast<std::size_t>(MAX_LOOP_PASSES_PER_RUN / (MAX_LOOP_ITERATIONS + 1)) + 1;

// The fault of a loop cut at its pass limit, or at the run's.
class LoopCut : public ScanFault {
public:
    using ScanFault::ScanFault;
};

// Asked when the program is to end (from a signal handler: it is async-signal-safe): the scan
// being run stops at its next fault or loop pass, its routine's run ending with the fault
// SCAN_STOPPED_TEXT, so that the program's orderly end does not wait for the scan's end.
void request_scan_stop() noexcept;
void clear_scan_stop() noexcept;
bool scan_stop_requested() noexcept;
// Where a run meets the stop: notes the routine `ctx` runs (its innermost), whose name the stop's
// entry in the run's faults then carries as every other entry does.
struct ExecContext;
void note_scan_stop(const ExecContext& ctx) noexcept;
// The byte scan_stop_requested reads: machine code reads it where a loop's pass or entry holds no
// count to loop_pass_limit, and to tell a stop from the cap where one does.
const void* scan_stop_flag() noexcept;
// The 64-bit count machine code holds the run's loop passes to: MAX_LOOP_PASSES_PER_RUN, and
// below any count from a stop request until the stop is cleared.
const void* loop_pass_limit() noexcept;
inline constexpr const char* SCAN_STOPPED_TEXT = "Scan stopped: the program is ending";

// Said once the program is ending: from then on a load's machine code that goes is abandoned
// (NativeTier::abandon), never waited for.
void end_native_compiles_with_process() noexcept;
bool native_compiles_ending() noexcept;
// Whether compile threads (an abandoned tier's) still run: waits up to `grace` for them to end.
// While one runs, the process must end with _Exit (after its files are written), as its
// libraries' static destructors would run under it.
bool native_compiles_left_behind(std::chrono::milliseconds grace) noexcept;

// The faults of one run, in the order they came: the first MAX_RUN_FAULTS with their texts, then
// only how many more, so that a loop faulting on every pass costs what its passes cost and its
// faults take bounded memory.
class FaultList {
public:
    bool full() const noexcept { return _kept.size() >= MAX_RUN_FAULTS; }
    // Kept, or counted once the list is full.
    void add(std::string text);
    // A loop's cut: kept past the cap too, up to MAX_RUN_LOOP_CUTS of them, then counted.
    void add_cut(std::string text);
    // Whether add_cut would keep one.
    bool keeps_cut() const noexcept { return !full() || _cuts_past < MAX_RUN_LOOP_CUTS; }
    void count_one() noexcept { ++_more; }
    // Why the run ended early: kept even when the list is full, after the texts kept.
    void end_with(std::string text) { _ended = std::move(text); }
    std::size_t kept() const noexcept { return _kept.size(); }
    std::uint64_t more() const noexcept { return _more; }
    // The texts kept, then a line saying how many more there were (when there were).
    std::vector<std::string> take();

private:
    std::vector<std::string> _kept;
    std::string _ended;
    std::uint64_t _more = 0;
    std::size_t _cuts_past = 0;  // cuts kept past the cap
};

// ---- Scopes --------------------------------------------------------------------------------------

// Variable names to slot numbers. A body compiled against a layout refers to its variables by
// slot; names the body uses without a declaration get slots too, undefined until set.
class ScopeLayout {
public:
    ScopeLayout() = default;
    // The names of `base` and after them those added to this one, which alone it holds: each
    // compile thread plans against a plant's layout of tens of thousands of names, and a copy
    // of its own took megabytes a thread. `base` must not change while this one lives.
    explicit ScopeLayout(std::shared_ptr<const ScopeLayout> base)
        : _base(std::move(base)), _base_size(_base ? _base->size() : 0) {}

    int slot_of(std::string_view name);  // adds the name when absent
    std::optional<int> find(std::string_view name) const;
    const std::string& name(int slot) const {
        const auto at = static_cast<std::size_t>(slot);
        return at < _base_size ? _base->name(slot) : _names[at - _base_size];
    }
    std::size_t size() const noexcept { return _base_size + _names.size(); }

private:
    std::shared_ptr<const ScopeLayout> _base;
    std::size_t _base_size = 0;
    std::vector<std::string> _names;
    std::unordered_map<std::string, int> _index;
};

// The variable store: one slot per layout name. A slot that was never declared or set is
// undefined, and reading it is the fault "Unknown variable '<name>'".
class Scope {
public:
    explicit Scope(std::shared_ptr<ScopeLayout> layout = std::make_shared<ScopeLayout>());

    // An undefined slot always holds no value: only set() defines a slot, and nothing stores
    // into one that is not defined. Compiled code relies on it to test an operand with one check.
    struct Slot {
        StValue value;
        bool defined = false;
    };

    // By slot (the compiled code's way).
    const StValue& get(int slot) const {
        const Slot& s = _slots[static_cast<std::size_t>(slot)];
        if (!s.defined) unknown(slot);
        return s.value;
    }
    StValue& get_mut(int slot) {
        Slot& s = _slots[static_cast<std::size_t>(slot)];
        if (!s.defined) unknown(slot);
        return s.value;
    }
    void set(int slot, StValue value) {
        Slot& s = _slots[static_cast<std::size_t>(slot)];
        s.value = std::move(value);
        s.defined = true;
    }
    bool defined(int slot) const { return _slots[static_cast<std::size_t>(slot)].defined; }

    // Store sites: the assignments and FOR loops of the routines, numbered when they are
    // compiled. A site that stores is stamped with the current pass, so the engine can tell a
    // variable a routine wrote from one that only holds its initial value or what was read into
    // it. Site -1 (function block bodies, and bodies compiled without numbers) stamps nothing.
    void reserve_store_sites(std::size_t count) { _site_pass.assign(count, 0); }
    void mark_store_site(int site) noexcept {
        if (site >= 0 && static_cast<std::size_t>(site) < _site_pass.size()) _site_pass[static_cast<std::size_t>(site)] = _pass;
    }
    // The stamps by site, for a run of stores that keeps the pass and the table at hand.
    std::span<std::uint64_t> store_site_stamps() noexcept { return _site_pass; }
    // The pass in which the site last stored, 0 for none.
    std::uint64_t store_site_pass(int site) const noexcept {
        return site >= 0 && static_cast<std::size_t>(site) < _site_pass.size() ? _site_pass[static_cast<std::size_t>(site)] : 0;
    }
    // Starts a new pass; returns its number (1 for the first).
    std::uint64_t begin_pass() noexcept { return ++_pass; }
    std::uint64_t pass() const noexcept { return _pass; }

    // By name: get fails for an unknown name; set and declare store, adding the name.
    const StValue& get(std::string_view name) const;
    void set(std::string_view name, StValue value);
    void declare(std::string_view name, StValue value) { set(name, std::move(value)); }
    bool contains(std::string_view name) const;

    // Grows the slots to the layout's size after names were added to it.
    void sync_layout() { _slots.resize(_layout->size()); }
    const std::shared_ptr<ScopeLayout>& layout() const noexcept { return _layout; }
    const std::vector<Slot>& entries() const noexcept { return _slots; }
    std::vector<Slot>& entries() noexcept { return _slots; }

private:
    [[noreturn]] void unknown(int slot) const;

    std::shared_ptr<ScopeLayout> _layout;
    std::vector<Slot> _slots;
    std::vector<std::uint64_t> _site_pass;  // by store site
    std::uint64_t _pass = 0;
};

// ---- Registries ----------------------------------------------------------------------------------

struct CompiledFbType;

// How bodies are lowered at load. Compiled resolves at load what the kinds of the declarations
// fix (member positions, block inputs, constant subexpressions) and keeps the generic nodes for
// the rest; TreeWalk keeps every node generic, resolving members and inputs by name as it runs.
// Both give the same values and the same faults: TreeWalk is the reference the other is checked
// against.
enum class Lowering : std::uint8_t { Compiled, TreeWalk };

// The project's UDTs and user function blocks by declared name, in order of first registration;
// registering a name again replaces its entry in place. Compiled function block types are made
// on first use and kept.
class TypeRegistry {
public:
    void add_udt(UdtDecl udt);
    void add_fb(FunctionBlockAst fb);
    void clear_fbs();

    const UdtDecl* udt(std::string_view name) const;
    // The first member of that name of a registered UDT, or nullptr. Hashed: a UDT made of a
    // large plant's I/O list has tens of thousands of members, each bound and stored to by name.
    const VarDecl* udt_member(const UdtDecl& udt, std::string_view member) const;
    const FunctionBlockAst* fb(std::string_view name) const;
    const std::vector<UdtDecl>& udts() const noexcept { return _udts; }
    const std::vector<FunctionBlockAst>& fbs() const noexcept { return _fbs; }

    // The compiled type of a registered function block (built on first use).
    std::shared_ptr<const CompiledFbType> compiled_fb(std::string_view name) const;
    // The types compiled so far, by name: those the instances made since the last change use.
    std::unordered_map<std::string, std::shared_ptr<const CompiledFbType>> compiled_fbs() const { return _compiled; }
    // The lowering of the block bodies compiled from now on.
    void set_lowering(Lowering lowering) noexcept { _lowering = lowering; }
    Lowering lowering() const noexcept { return _lowering; }

private:
    Lowering _lowering = Lowering::Compiled;
    std::vector<UdtDecl> _udts;
    std::vector<std::unordered_map<std::string, std::size_t>> _member_at;  // by _udts position
    std::vector<FunctionBlockAst> _fbs;
    mutable std::unordered_map<std::string, std::shared_ptr<const CompiledFbType>> _compiled;
};

// ---- Starting values -----------------------------------------------------------------------------

// A new value of the described type. ScanFault for empty array bounds, an unknown type name, a
// type that contains itself and a declaration beyond MAX_DECLARED_ELEMENTS values.
StValue default_value(const TypeSpec& type, const TypeRegistry& registry);
// While one lives, the declarations this thread builds share MAX_LOADED_ELEMENTS: an array that
// would pass it is refused like one past MAX_DECLARED_ELEMENTS.
class LoadedElements {
public:
    LoadedElements();
    ~LoadedElements();
    LoadedElements(const LoadedElements&) = delete;
    LoadedElements& operator=(const LoadedElements&) = delete;

private:
    std::int64_t _left = MAX_LOADED_ELEMENTS;
    std::int64_t* _outer;
};
// The starting value of a declaration: its constant initializer, coerced to the declared scalar
// type, or the type's default.
StValue initial_value(const VarDecl& decl, const TypeRegistry& registry);

// Installs initial_value (with empty registries) as the parser's parse-time check of constant
// initial values. Idempotent; the studio calls it at start-up.
void install_initializer_check();

// ---- Execution -----------------------------------------------------------------------------------

// Fault: a body run without a fault list (a function block's) left at a fault it gave back
// instead of throwing it, its message in ExecContext::fault; the statement that called the block
// records it, or leaves the same way. It is the machine code's NATIVE_THROWN (st_native.h).
enum class Flow : std::uint8_t { Normal, Return, Exit, Fault = 4 };

struct StmtNode;
struct NativeFrame;
// A routine's machine code (st_native.h): runs the whole body, returns its Flow.
using NativeEntry = std::uint8_t (*)(NativeFrame*);

// A compiled statement sequence.
struct CompiledBody {
    CompiledBody();
    ~CompiledBody();
    CompiledBody(CompiledBody&&) noexcept;
    CompiledBody& operator=(CompiledBody&&) noexcept;
    std::vector<std::unique_ptr<StmtNode>> stmts;
    // The routine's machine code once the engine installed it, between two passes (only a
    // routine's own body gets one); runs in place of the statements and gives the same results.
    mutable NativeEntry native = nullptr;
    // The objects of this load the code reads (its nodes, the block types it meets), by the
    // positions the code was made with: the same code serves every load that gives it its own.
    mutable const void* const* native_nodes = nullptr;
};

// Routine name to compiled body, the hook run before every CALL (given the routine about to be
// called), and the chain of routines being run (innermost last), used to prefix faults.
struct CallTable {
    std::unordered_map<std::string, std::shared_ptr<const CompiledBody>> routines;
    std::function<void(const std::string& target)> before_call;
    std::vector<const std::string*> routine_stack;  // names that outlive the run
};

// What a running body needs: its scope, the call table (nullptr inside function block bodies:
// no routine can be called there), the fault list (nullptr: the first failure leaves the body),
// the loop passes made so far in this run, the CALL nesting depth, and the message of the fault
// a body without a fault list left with (Flow::Fault).
struct ExecContext {
    Scope* scope = nullptr;
    CallTable* calls = nullptr;
    FaultList* faults = nullptr;
    std::int64_t* loop_passes = nullptr;
    int depth = 0;
    // With `fault`, in a block's body: the fault's own line (a FOR step of 0, say), or 0 where the
    // statement that records it gives the line. Set with every fault handed back, so a context
    // machine code makes (beside depth, where it leaves this unset) needs no start for it.
    int fault_line = 0;
    const char* fault = nullptr;
};

// The number of each store site (an Assign or ForStmt statement, by its address in the tree
// being compiled) whose stores the scope stamps.
using StoreSites = std::unordered_map<const Stmt*, int>;

// Each statement of a compiled body (nested ones included) and its own node, by the
// statement's address, in the order of the addresses.
using NodeIndex = std::vector<std::pair<const Stmt*, const StmtNode*>>;
// The node `index` holds for `s`, or nullptr.
const StmtNode* node_of(const NodeIndex& index, const Stmt& s) noexcept;

// Compiles a body against `layout`, adding slots for every name it uses. Node constructors
// resolve function names and look nothing else up, so compiling never fails. Statements that
// `sites` numbers stamp their stores (Scope::mark_store_site). Where `index` is given, it
// receives each statement's node (valid while the body lives).
CompiledBody compile_body(const std::vector<Stmt>& body, ScopeLayout& layout, const StoreSites* sites = nullptr,
                          Lowering lowering = Lowering::Compiled, NodeIndex* index = nullptr);

Flow exec_body(const CompiledBody& body, ExecContext& ctx);
// One statement's node as a body runs it: its fault recorded where the context has a fault list.
Flow exec_node(const StmtNode& node, ExecContext& ctx);

// Runs one routine body to its end and returns the faults, each "[routine] line N: message".
std::vector<std::string> execute_routine(const CompiledBody& body, Scope& scope, CallTable& calls,
                                         const std::string& routine_name = {});

// "line N: message" (N the fault's own line, else the statement's), or the message alone.
std::string format_fault(int stmt_line, const std::exception& failure);
// A statement's fault, into the run's fault list: "[routine] line N: message" (the innermost
// routine being run), or only counted once the list is full. Both tiers record through it.
void record_fault(ExecContext& ctx, int stmt_line, const std::exception& failure);
// The same for a fault a node gave back instead of throwing (a ScanFault of `message` without a
// line of its own), with the outcome that throw would have had: recorded or counted (Normal: the
// statement ends), or, without a fault list, handed back in ctx.fault (Fault: the body leaves, as
// the throw would have left it). A loop that divides by zero on every pass takes no unwinding a
// pass, in a block's body as well.
Flow record_fault_message(ExecContext& ctx, int stmt_line, const char* message);
// record_fault_message for a fault that carries its own line (a FOR step of 0, a call of no
// instance, an unknown routine): in a block's body handed on with that line, which wins over
// the calling statement's as the throw's would.
Flow record_fault_at_own_line(ExecContext& ctx, int line, const char* message);
// For a fault given back whose message is made where it arises (an index out of bounds, a
// function's failure): whether its text is wanted at all (false once the run's fault list is
// full, where it is only counted), and this thread's one buffer to make it in. A pointer into the
// buffer holds until the next such fault is made.
bool fault_text_wanted(const ExecContext& ctx) noexcept;
std::string& given_back_text() noexcept;
// A type failure given back (an operand of a kind the operation takes none of) is made in a
// buffer of its own, so that the call of a block whose body gave it back can tell it from the
// others and name the instance, as it does the throw of one. In a block's body such a fault is
// handed back with the line TYPE_FAILURE_LINE.
std::string& type_failure_text() noexcept;
inline bool is_type_failure(const char* message) noexcept { return message && message == type_failure_text().c_str(); }
inline constexpr int TYPE_FAILURE_LINE = -1;
// What is given back in place of a text that is not wanted: it is only counted.
extern const char* const COUNTED_FAULT;
// The kinds of run-time fault that statements give back instead of throwing, in both tiers (the
// tree walker keeps the throw as the reference). Each is met on every pass of a loop over a table
// as users write one, so each is checked in such a flood: a kind added here without a case fails.
enum class GivenBackFault {
    division_by_zero,     // "/" by nought
    mod_by_zero,          // MOD by nought
    index_out_of_bounds,  // an element read or stored past its array's bounds
    function_failure,     // a library function's failure on its arguments ("STRING_TO_DINT(): ...")
    index_not_whole,      // an index that is no whole number (a text: "invalid literal for int() ...")
    integer_overflow,     // an integer result outside 64 bits
    text_arithmetic,      // "+", "-", "*", "/" or MOD with a text ("STRING operands require CONCAT() ...")
    operand_kind,         // an operator's operand of a kind it takes none of ("unsupported operand type(s)",
                          // "requires BOOL or INT operands", "'<' not supported between instances")
    unknown_variable,     // a variable whose declaration failed, read or stored (in any expression)
    for_step_zero,        // a FOR loop's step of 0 (once a loop, but the loop may sit in another)
    wrong_kind_stored,    // a value of another kind stored into a structure or an array ("Cannot assign ...")
    stored_inside_itself, // a structure, array or instance stored into itself
    not_an_instance,      // a call of a variable that holds no function block instance
    unknown_routine,      // a CALL of a routine that is not there
    block_failure,        // a built-in block's failed update: an input of a wrong kind, missing or unknown
};
const std::vector<GivenBackFault>& given_back_faults();

// Evaluates one expression against a scope: the constant initializers use it with an empty one.
StValue eval_expression(const Expr& expr, Scope& scope);

// ---- User function blocks ------------------------------------------------------------------------

// A user function block type, compiled once: the layout of its private scope (inputs, outputs,
// locals in that order, then the undeclared names its body uses) and its body.
struct CompiledFbType {
    std::string name;
    std::shared_ptr<ScopeLayout> layout;
    std::size_t input_count = 0;
    std::size_t declared_count = 0;
    std::vector<std::string> sorted_inputs;
    CompiledBody body;
    std::shared_ptr<const FunctionBlockAst> ast;
};

// The instance of a user function block: a private scope, run by update with named inputs.
class UserFbInstance final : public FbInstance {
public:
    UserFbInstance(std::shared_ptr<const CompiledFbType> type, const TypeRegistry& registry);

    std::string_view type_name() const override { return _type->name; }
    void update(FbArgs inputs) override;
    // The call statement's entry, in the context of the calling body (its loop passes and depth):
    // RETURN and EXIT of the body come back as the result, and so does a fault the body gave
    // back (Fault, its message in caller.fault).
    Flow run(FbArgs inputs, ExecContext& caller);
    // The input slot of each argument name of a call, in the call's order, when the names are
    // exactly the type's inputs (each once): then run_with_slots skips the name checks of run.
    // Otherwise nothing, and run reports the mismatch.
    static std::optional<std::vector<int>> input_slots(const CompiledFbType& type, const std::vector<std::string>& names);
    Flow run_with_slots(const int* slots, const StValue* const* inputs, std::size_t count, ExecContext& caller);
    const std::shared_ptr<const CompiledFbType>& type() const noexcept { return _type; }

    std::size_t member_count() const override { return _type->declared_count; }
    std::string_view member_name(std::size_t index) const override;
    StValue& member(std::size_t index) override;
    Ref<FbInstance> clone() const override;

    Scope& scope() noexcept { return _scope; }
    // Where the address of the scope's first slot is kept, for machine code that reads and
    // stores members in place: the slots never move once the instance is made, as its type's
    // layout names every variable the body uses.
    Scope::Slot* const* slots_field() const noexcept { return &_slots_at; }

private:
    UserFbInstance(const UserFbInstance& other);

    std::shared_ptr<const CompiledFbType> _type;
    Scope _scope;
    Scope::Slot* _slots_at = nullptr;
};

}  // namespace velquor::logic
