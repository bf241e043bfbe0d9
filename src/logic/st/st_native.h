#pragma once
// The machine-code tier of the ST engine. At load each routine whose statements the tier covers
// is planned on the loading thread (slots resolved, an interpreter node kept for every statement
// and condition that may have to give way), then lowered to LLVM IR and compiled on a thread of
// its own while the interpreter runs the routine. The engine installs the code between two
// passes, once all of it is ready.
//
// The machine code computes the scalar cases (truth values, integers, reals) in place. Wherever
// the interpreter would fault or meets a value that is no scalar, it hands the statement, or the
// condition, to that statement's interpreter node, which then gives the value, the fault with
// its text and line, and the stores exactly as the interpreter does: reads have no side effects,
// so giving way before a statement's store changes nothing. Members and elements are read and
// stored by the interpreter's reference nodes (their checks and faults are the nodes'), blocks
// are called with inputs worked out in the code through the engine's own blocks, and the
// statements the code does not compute (CALL, function calls, texts) run by their nodes.
//
// LLVM stays behind jit/st_native_llvm.cpp; built without it, the tier plans nothing.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <condition_variable>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "logic/st/st_nodes.h"
#include "logic/st/st_runtime.h"

namespace velquor::logic {

// What a routine's machine code is given when it runs; the fields' offsets are the code's.
struct NativeFrame {
    Scope::Slot* slots;
    std::uint64_t* stamps;  // by store site
    std::uint64_t pass;
    std::int64_t* loop_passes;
    ExecContext* ctx;
};

// Runs a routine's machine code in the context of a body run.
Flow run_native(NativeEntry entry, ExecContext& ctx);

// A block call statement's node run with its inputs already evaluated (in the call's order):
// its Flow, or nothing when the node must run itself (no instance in the variable, more inputs
// than it binds in place, names that do not bind by position). Throws as the node does.
std::optional<Flow> call_block_with(const StmtNode& call, ExecContext& ctx, const StValue* values);

// The faults the machine code raises itself (loop limits, FOR step); their texts are the
// interpreter's.
enum class NativeFault : std::int32_t { ForStepZero, ForCap, WhileCap, RepeatCap, RunCap };

// The run-time helpers the machine code calls, and the layout of what it reads in place.
struct NativeHelpers {
    // The statement's interpreter node; records its faults. Returns its Flow.
    std::uint8_t (*run_stmt)(NativeFrame*, const CompiledBody*);
    // An expression by its interpreter node: 0 and the scalar's kind and payload; 1 for another
    // value, with its truth as the payload; 2 after recording its fault with `line`.
    std::uint8_t (*eval)(NativeFrame*, const detail::ExprNode*, std::int32_t line, std::uint8_t* kind, std::int64_t* bits);
    // A FOR bound by its interpreter node, converted as the loop converts it: 0, or 2 after
    // recording the fault.
    std::uint8_t (*index)(NativeFrame*, const detail::ExprNode*, std::int32_t line, std::int64_t* out);
    void (*fault)(NativeFrame*, std::int32_t line, std::int32_t which);
    // Stores an integer into a slot that may hold a heap value.
    void (*set_int)(Scope::Slot*, std::int64_t);
    // A member or element read by its reference node: 0 and the scalar's kind and payload;
    // 1 for another value or a fault, recorded by nobody (the statement gives way and its
    // interpreter node reads again, faulting as it does).
    std::uint8_t (*read_ref)(NativeFrame*, const detail::RefNode*, std::uint8_t* kind, std::int64_t* bits);
    // A member or element store of a scalar through the target's reference node: 0 when
    // stored, 1 after recording its fault with `line`.
    std::uint8_t (*store_ref)(NativeFrame*, const detail::RefNode*, std::int32_t line, const StValue* value);
    // A block call with its inputs worked out, in the call's order: its Flow, or 3 where the
    // call's interpreter node must run it instead (no instance, inputs that do not bind by
    // position). A fault is recorded with the call's line and gives Normal.
    std::uint8_t (*call_block)(NativeFrame*, const StmtNode*, const StValue* values);

    // A numeric library function of its arguments (no side effects): 0 and the scalar result;
    // 1 for another result or a fault, recorded by nobody (the statement gives way).
    std::uint8_t (*call_function)(StValue (*fn)(std::span<const StValue>), const StValue* values, std::size_t count,
                                  std::uint8_t* kind, std::int64_t* bits);

    std::size_t value_size, value_kind_offset, value_payload_offset;

    std::size_t slot_size;
    std::size_t defined_offset;
    std::size_t kind_offset;
    std::size_t payload_offset;
    std::uint8_t kind_bool, kind_int, kind_real;
};
const NativeHelpers& native_helpers();

// One routine as the tier lowers it: a copy of its checked tree with everything that the
// lowering may not look up on another thread resolved beforehand.
struct NativePlan {
    std::string name;
    std::vector<Stmt> body;
    std::shared_ptr<const CompiledBody> target;  // where the code goes
    std::unordered_map<const VarRef*, int> ref_slots;
    // The kind a read expects from the variable's declared type (absent: any scalar); another
    // kind gives way, so the code for the expected one stays short.
    std::unordered_map<const VarRef*, std::uint8_t> ref_kinds;
    std::unordered_map<const Stmt*, int> stmt_slots;  // an assignment's target, a FOR's counter
    std::unordered_map<const Stmt*, int> sites;        // store sites that stamp
    // By statement the tier hands over whole or in part: its interpreter node, alone.
    std::unordered_map<const Stmt*, std::unique_ptr<CompiledBody>> fallbacks;
    // Statements the code runs by their interpreter node only (CALL, an assignment or a block
    // call over what the code does not compute).
    std::unordered_map<const Stmt*, bool> opaque;
    // Member and element reads and store targets, by their nodes.
    std::unordered_map<const VarRef*, std::unique_ptr<detail::RefNode>> refs;
    // The numeric library functions the code calls.
    std::unordered_map<const FuncCall*, StValue (*)(std::span<const StValue>)> functions;
    std::unordered_map<const Expr*, detail::ExprPtr> exprs;  // conditions, selectors, FOR bounds
    // Those of them the code does not compute (a function call, a text): their node evaluates
    // them every time.
    std::unordered_set<const Expr*> interpreted;
};

// Compiled code, owned until the engine replaces it; the entries are valid while it lives.
class NativeCode {
public:
    virtual ~NativeCode() = default;
};

struct NativeResult {
    std::unique_ptr<NativeCode> code;
    std::vector<NativeEntry> entries;  // by plan; nullptr where lowering failed
    std::string error;                 // what failed, for the log
};

// Lowers and compiles plans (jit/st_native_llvm.cpp): on the compile thread, `cancel` read
// between routines.
NativeResult compile_native(const std::vector<std::unique_ptr<NativePlan>>& plans, const std::atomic<bool>& cancel);
// Whether the build has the tier.
bool native_built() noexcept;

// The tier of one load: plans at load, compiles in the background, installs at a pass boundary.
class NativeTier {
public:
    NativeTier() = default;
    ~NativeTier();
    NativeTier(const NativeTier&) = delete;
    NativeTier& operator=(const NativeTier&) = delete;

    // Built with the tier and not switched off by VELQUOR_ST_INTERPRET_ONLY=1 (logged once).
    static bool enabled_by_default();

    // On the loading thread: plans the routine `name` whose body runs as `target`. False when
    // the routine stays interpreted (a statement or expression the tier does not cover).
    // `declared` (the variables' declared types) is what the code expects a variable to hold.
    bool plan(const std::string& name, const std::vector<Stmt>& body, ScopeLayout& layout, const StoreSites* sites,
              const std::unordered_map<std::string, TypeSpec>& declared, const std::shared_ptr<const CompiledBody>& target);
    // Starts compiling what was planned.
    void start();
    // Between passes: installs the compiled code once it is ready. Cheap otherwise.
    void install() {
        if (!_installed && _ready.load(std::memory_order_acquire)) install_ready();
    }
    // Waits until compiling ended (tests and benches); true when it did within `timeout`.
    bool wait(std::chrono::milliseconds timeout);
    std::size_t planned() const noexcept { return _plans.size(); }
    // Routines that run as machine code (after install).
    std::size_t installed() const noexcept { return _installed_count; }
    const std::string& error() const noexcept { return _result.error; }

private:
    void install_ready();

    std::vector<std::unique_ptr<NativePlan>> _plans;
    NativeResult _result;
    std::atomic<bool> _ready{false};
    std::atomic<bool> _cancel{false};
    bool _installed = false;
    std::size_t _installed_count = 0;
    std::mutex _mutex;
    std::condition_variable _done;
    std::thread _thread;
};

}  // namespace velquor::logic
