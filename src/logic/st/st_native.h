#pragma once
// The machine-code tier of the ST engine. At load the tier takes each routine whose statements
// it covers; on compile threads of its own, while the interpreter runs the routines, each is
// planned (slots resolved, an interpreter node kept for every statement and condition that may
// have to give way), lowered to LLVM IR and compiled, the routines that run every scan first.
// Every routine gets quick code first; once all have it, the routines that run every scan get
// optimized code, made from the same plan. The engine installs each routine's code between two
// passes, once it is ready.
//
// The machine code computes the scalar cases (truth values, integers, reals) in place. Wherever
// the interpreter would fault or meets a value that is no scalar, it hands the statement, or the
// condition, to that statement's interpreter node, which then gives the value, the fault with
// its text and line, and the stores exactly as the interpreter does: reads have no side effects,
// so giving way before a statement's store changes nothing. The timers, counters and edges are
// called by the code itself and user blocks' bodies run as machine code of their own, their
// members read and stored in place while they hold what the blocks store themselves. Elements
// and members whose every step the declarations type (arrays, structures, instances) are found
// by the code itself, the bounds checked inline; whatever those checks refuse gives way, so
// the faults are the statement node's. The remaining members and elements are read and stored
// by the interpreter's reference nodes, other blocks are called with inputs worked out in the code through
// the engine's own blocks, and the statements the code does not compute (CALL, calls of
// functions outside the library) run by their nodes.
//
// Texts the declarations type (literals, STRING variables, members and elements) are read in
// place, handed to the library's text and date functions, compared and assigned by the code: a
// text the code reads is borrowed from where it lies, and one a function returns lives in a cell
// the code owns until it is consumed (an argument, a comparison's operand) or moved into the
// assignment's target; a statement that gives way first releases every cell it still owns.
//
// LLVM stays behind jit/st_native_llvm.cpp; built without it, the tier plans nothing.
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <condition_variable>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "logic/st/st_nodes.h"
#include "logic/st/st_runtime.h"
#include "logic/st/stdlib_functions.h"

namespace velquor::logic {

struct RealForm;
struct RealPairForm;

// What a body's machine code is given when it runs; the fields' offsets are the code's.
struct NativeFrame {
    Scope::Slot* slots;
    std::uint64_t* stamps;  // by store site
    std::uint64_t pass;
    std::int64_t* loop_passes;
    ExecContext* ctx;
    const void* const* nodes;  // CompiledBody::native_nodes
    // A body run without a fault list (a function block's) leaves at its first fault, as the
    // interpreter's does: the helper that met it keeps it here and the code returns
    // NATIVE_THROWN, for run_native to throw it again. A fault a node gave back without a throw
    // is handed back in ctx->fault instead, nothing kept here: the call records it as a throw of
    // it would have been recorded (Flow::Fault).
    std::exception_ptr error;
    // A library call's failure the code recorded itself (its function is not called again):
    // 1 recorded, the statement ends; 2 the body leaves (as fail_with's true). The slow helper
    // the code then goes to (run_stmt, eval, truth, index) takes it in place of its node's run.
    std::uint8_t recorded = 0;
    // Set where the copy that records nothing kept a failed call for its twin in the copy that
    // goes on: only then does a call look at what was kept (a call that succeeds reads nothing
    // else).
    std::uint8_t failure_kept = 0;
};

// What the code knows of a library call where it makes it, handed over as one: the line its
// failure is recorded with (negative: none, in the copy whose refusal goes on in the other),
// the function's table entry (its telling form called where it has one) and its name as written.
struct NativeCallSite {
    std::int32_t line = -1;
    const FunctionEntry* function = nullptr;
    std::string name;
};

// A scalar a helper hands back: its kind and payload, in one cell of the code's.
struct NativeScalar {
    std::uint8_t kind;
    std::int64_t bits;
};

// What a helper or the code returns, beside a Flow, once the fault it met is kept in the frame.
inline constexpr std::uint8_t NATIVE_THROWN = 4;

// Runs a body's machine code in the context of a body run; throws the fault that ended a run
// without a fault list.
Flow run_native(const CompiledBody& body, ExecContext& ctx);

// A block call statement's node run with its inputs already evaluated (in the call's order):
// its Flow, or nothing when the node must run itself (no instance in the variable, more inputs
// than it binds in place, names that do not bind by position). Throws as the node does.
std::optional<Flow> call_block_with(const StmtNode& call, ExecContext& ctx, const StValue* values);
// Throws `fault`, which a user block's body called by the call statement `call` ended with, as
// that statement's node lets it through.
[[noreturn]] void throw_block_fault(const StmtNode& call, std::exception_ptr fault);
// A fault a user block's body gave back (`fault`, `fault_line` as its context handed them back),
// as the call statement `call` records it: its text, the line to record it with and the line it
// carries as its own (0: none). A type failure gets the instance's name and the call's line;
// `instance`, where given, is the element the call reached (its name written with its index).
const char* block_fault_given_back(const StmtNode& call, const ExecContext& ctx, const char* fault, int fault_line, int& line,
                                   int& own, const StValue* instance = nullptr);

// The standard blocks whose calls the machine code makes itself, reading and storing their
// members in place (NativeHelpers::blocks is by this number).
enum class NativeBlock : std::uint8_t { Ton, Tof, Tp, Ctu, Ctd, RTrig, FTrig, Count };

// Where a standard block's state lies, from the address an instance value holds (its payload):
// the key of its member layout, and each member in its listing order.
struct NativeBlockLayout {
    const void* key = nullptr;
    std::ptrdiff_t key_offset = 0;
    std::ptrdiff_t members[4] = {};
};

// The comparisons the code hands to NativeHelpers::compare.
enum class NativeCompare : std::int32_t { Eq, Ne, Lt, Gt, Le, Ge };
// The operators whose check the code can refuse, which NativeHelpers::operate works out (Neg:
// the unary minus, of `a` alone). MOD refuses only a zero divisor, recorded as zero_divisor.
enum class NativeOperator : std::int32_t { Add, Sub, Mul, Div, Eq, Ne, Lt, Gt, Le, Ge, And, Or, Xor, Neg };

// The faults the machine code raises itself (loop limits, FOR step); their texts are the
// interpreter's.
enum class NativeFault : std::int32_t { ForStepZero, ForCap, WhileCap, RepeatCap, RunCap, Stopped };

// The run-time helpers the machine code calls, and the layout of what it reads in place.
// Where a helper says it records a fault, a run without a fault list keeps it in the frame (or
// hands it back in the context) instead and the helper returns NATIVE_THROWN.
struct NativeHelpers {
    // The statement's interpreter node; records its faults. Returns its Flow.
    std::uint8_t (*run_stmt)(NativeFrame*, const StmtNode*);
    // An expression by its interpreter node: 0 and the scalar's kind and payload; 1 for another
    // value, with its truth as the payload; 2 after recording its fault with `line`.
    std::uint8_t (*eval)(NativeFrame*, const detail::ExprNode*, std::int32_t line, std::uint8_t* kind, std::int64_t* bits);
    // A condition by its interpreter node: its truth, 0 or 1; 2 after recording its fault with
    // `line`.
    std::uint8_t (*truth)(NativeFrame*, const detail::ExprNode*, std::int32_t line);
    // A FOR bound by its interpreter node, converted as the loop converts it: 0, or 2 after
    // recording the fault.
    std::uint8_t (*index)(NativeFrame*, const detail::ExprNode*, std::int32_t line, std::int64_t* out);
    std::uint8_t (*fault)(NativeFrame*, std::int32_t line, std::int32_t which);  // 0 once recorded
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

    // A numeric library function of its arguments (no side effects), at its call site: 0 and the
    // scalar result in `out`; 1 for another result or a fault (the statement gives way). A
    // failure of the function itself is recorded here with the site's line (the frame's
    // `recorded` then says so) unless that line is negative: then by nobody, and the statement's
    // node calls again.
    std::uint8_t (*call_function)(NativeFrame*, const NativeCallSite* site, const StValue* values, std::size_t count,
                                  NativeScalar* out);
    // A library function whose result is a text: 0 and the text in `out`, which the code then
    // owns; 1 for another result or a fault, recorded as call_function's (`out` holds no value).
    // `out` is a cell that holds no value when called.
    std::uint8_t (*call_text)(NativeFrame*, const NativeCallSite* site, const StValue* values, std::size_t count,
                              StValue* out);
    // Ends the value a cell of the code owns (the cell then holds none).
    void (*release)(StValue* cell);
    // Stores `value` (a text) where `target` lies, as an assignment does (the value held there
    // before released): moved out of a cell the code owns (`owned`, which then holds none), else
    // copied from where the code read it.
    void (*put_text)(StValue* target, StValue* value, std::uint8_t owned);
    // A comparison (NativeCompare) of two values as the interpreter makes it: 0 or 1; 2 where it
    // faults, recorded by nobody (the statement gives way).
    std::uint8_t (*compare)(const StValue* a, const StValue* b, std::int32_t op);

    // The block clock in microseconds (what the timers read, in whole milliseconds).
    std::int64_t (*clock_us)() noexcept;
    // Runs a user block's body (its machine code installed), its inputs stored already, as the
    // call statement `call` runs it on the instance in the variable `var`: the body's Flow; a
    // fault is recorded with the call's line and gives Normal.
    std::uint8_t (*run_block)(NativeFrame*, const StmtNode* call, const Scope::Slot* var, const CompiledBody* body);
    // Where a body keeps its machine code's entry.
    std::size_t body_native_offset;
    // Where a user block instance keeps its layout's key and the address of its slots, from
    // its payload.
    std::ptrdiff_t user_key_offset, user_slots_offset;

    std::size_t value_size, value_kind_offset, value_payload_offset;
    NativeBlockLayout blocks[static_cast<std::size_t>(NativeBlock::Count)];
    std::uint8_t kind_fb;

    std::size_t slot_size;
    std::size_t defined_offset;
    std::size_t kind_offset;
    std::size_t payload_offset;
    std::uint8_t kind_bool, kind_int, kind_real;

    // Where an array keeps its first and past-the-end elements and its lower bound, and a
    // structure its first and past-the-end member values and its layout (StructValue::layout),
    // from their payload; how far apart the members lie and where a value lies in one, and where
    // a text keeps its characters and their count. A negative text_size_offset: not measured, so
    // no path is planned.
    std::ptrdiff_t array_begin, array_end, array_lower;
    std::ptrdiff_t struct_begin, struct_end, struct_layout;
    std::size_t member_size, member_value_offset;
    std::ptrdiff_t text_data_offset, text_size_offset;
    std::uint8_t kind_array, kind_struct, kind_text;

    // The compiled objects kept between processes (native_code_store.h): the one stored under
    // `key`, once its file checks out (false for none, or one refused); and one to keep. Either
    // may be null: no store.
    bool (*load_object)(const std::string& key, std::string& object);
    void (*save_object)(const std::string& key, std::string_view object);
    // The engine's version and the build IDs of the engine and of the module
    // (native_build_identity), part of every key.
    const char* engine_version;

    // A user block's body run by the code itself, with a frame and a context of its own made on
    // the code's stack as run_block makes them, where measured (block_frames): where the
    // instance keeps its scope and the scope its pass, and a body its table of objects. A run
    // that ended with `flow` and a kept fault goes to block_fault, which ends it as run_block
    // does: the Flow.
    std::uint8_t (*block_fault)(NativeFrame*, const StmtNode* call, NativeFrame* body_frame, std::uint8_t flow);
    bool block_frames;
    std::ptrdiff_t user_scope_offset, scope_pass_offset;
    std::size_t body_nodes_offset;
    // The byte a stop request sets (scan_stop_flag): read by the code at each loop pass that
    // holds no count to the limit below, and where that count is past it.
    const void* scan_stop;
    // The run's pass cap, lowered by a stop request (loop_pass_limit): a loop's count held to it
    // at each pass meets the cap and the stop in one compare.
    const void* loop_pass_limit;
    // The fault of a zero divisor of `/` (`mod` 0) or MOD, recorded as a library call's failure
    // is (the frame's `recorded` says how), for the slow helper the code then goes to.
    void (*zero_divisor)(NativeFrame*, std::int32_t line, std::uint8_t mod);
    // An operation (NativeOperator) on two scalars that the code does not work out itself (an
    // integer result past 64 bits, integers past 2^53 divided or compared with a real, a real
    // in AND), worked out as the operator's node works it out: 0 and the scalar in `out`; 1
    // with its fault recorded as zero_divisor records one; 2 for a result that is no scalar,
    // recorded by nobody (the statement gives way). Called after a library call of the same
    // evaluation, which giving way would make again.
    std::uint8_t (*operate)(NativeFrame*, std::int32_t line, std::int32_t op, const StValue* a, const StValue* b,
                            NativeScalar* out);
    // The same for an index the code does not take itself (no integer, or out of the bounds of
    // the array `root` names, of `count` elements from `lower`): 0 and the element's position in
    // `out`, or 1 with the fault recorded.
    std::uint8_t (*position)(NativeFrame*, std::int32_t line, const std::string* root, const StValue* index,
                             std::int64_t lower, std::int64_t count, std::int64_t* out);
    // And for a FOR bound that is no integer, converted as the loop converts it: 0 and the
    // integer in `out`, or 1 with the fault recorded.
    std::uint8_t (*whole)(NativeFrame*, std::int32_t line, const StValue* v, std::int64_t* out);
};

// What the engine and the machine-code module must agree on, as each was built: the layout of
// the helpers and of the frame. A module beside a program of another build is refused (its code
// would read the wrong fields), and the engine runs interpreted or takes the next module.
// Raise the version where a field changes without changing the sizes.
inline constexpr std::uint64_t NATIVE_INTERFACE_VERSION = 8;
inline constexpr std::uint64_t native_interface() noexcept {
    return (NATIVE_INTERFACE_VERSION << 48) | (static_cast<std::uint64_t>(sizeof(NativeFrame)) << 24) | sizeof(NativeHelpers);
}
const NativeHelpers& native_helpers();

// One routine as the tier lowers it: its checked tree (the load's own, handed over once its
// interpreter nodes are built, so store sites keep naming its statements) with everything that
// the lowering may not look up on another thread resolved beforehand.
struct NativePlan {
    std::string name;
    std::vector<Stmt> body;
    std::shared_ptr<const CompiledBody> target;  // where the code goes
    // Whether a helper may hand a fault back for the code to leave with: a function block's
    // body runs without a fault list, and a routine's run leaves when the scan is stopped.
    bool may_throw = true;
    // Set when the code is no longer wanted (the load went, the program ends): the compile
    // gives up between its passes and pieces.
    const std::atomic<bool>* cancelled = nullptr;
    bool given_up() const noexcept { return cancelled && cancelled->load(std::memory_order_relaxed); }
    // Its quick code gives way to optimized code: it is not kept once that is installed.
    bool interim = false;
    std::unordered_map<const VarRef*, int> ref_slots;
    // The highest slot ref_slots and stmt_slots name (-1: none), raised as they are filled (by
    // slot_named): every piece of a long routine needs it, and a walk over both tables for each
    // piece was most of what a start that takes its code stored spends.
    int last_slot = -1;
    int slot_named(int slot) noexcept {
        if (slot > last_slot) last_slot = slot;
        return slot;
    }
    // The kind a read expects from the variable's declared type (absent: any scalar); another
    // kind gives way, so the code for the expected one stays short. A text is expected only
    // where the code handles texts (a library call's argument, a comparison of two texts, an
    // assignment's value, a block's input).
    std::unordered_map<const VarRef*, std::uint8_t> ref_kinds;
    // A ref_kinds entry for a library call's argument declared an array, a structure or an
    // instance: any value but none, handed over where it lies as a text is.
    static constexpr std::uint8_t ANY_VALUE = 0xFF;
    std::unordered_map<const Stmt*, int> stmt_slots;  // an assignment's target, a FOR's counter, a block call's variable
    std::unordered_map<const Stmt*, std::uint8_t> target_kinds;  // an assignment target's declared kind
    std::unordered_map<const Stmt*, int> sites;        // store sites that stamp
    // By statement the tier hands over whole or in part: its interpreter node, the target's own
    // where the load noted it (else one of `own_fallbacks`).
    std::unordered_map<const Stmt*, const StmtNode*> fallbacks;
    std::vector<std::unique_ptr<CompiledBody>> own_fallbacks;
    // Statements the code runs by their interpreter node only (CALL, an assignment or a block
    // call over what the code does not compute).
    std::unordered_map<const Stmt*, bool> opaque;
    // Member and element reads and store targets, by their nodes.
    std::unordered_map<const VarRef*, std::unique_ptr<detail::RefNode>> refs;
    // The library functions the code calls, by their table's entries: the numeric ones, and the
    // text and date functions (which the code hands texts as well as scalars).
    std::unordered_map<const FuncCall*, const FunctionEntry*> functions;
    // Of those, the ones whose result is a text.
    std::unordered_set<const FuncCall*> text_results;
    // Their sites, made once for the load (the code reads them from the frame's table; kept past
    // shed()): the one without a line, then the one with its statement's.
    std::unordered_map<const FuncCall*, std::array<NativeCallSite, 2>> call_sites;
    // The text literals, each made once for the load (the code reads them from the frame's
    // table; kept past shed()).
    std::unordered_map<const StringLit*, StValue> texts;
    // Of those, the ones that pick one of their arguments, which the code works out itself.
    enum class Pick : std::uint8_t { Min, Max, Limit };
    std::unordered_map<const FuncCall*, Pick> picks;
    // Of those, the ones of one real given one argument (SQRT, LN, ABS...), by their form: the
    // code works out a number within the function's domain itself, by the form's own function.
    std::unordered_map<const FuncCall*, const RealForm*> real_forms;
    // And the ones of two reals given two arguments (EXPT, ATAN2), alike.
    std::unordered_map<const FuncCall*, const RealPairForm*> real_pair_forms;
    // Calls of standard blocks the code makes itself: the block, the instance's slot and, by
    // the block's inputs in their order, the argument that gives each.
    struct BlockCall {
        NativeBlock block;
        int slot;
        std::vector<int> order;
    };
    std::unordered_map<const Stmt*, BlockCall> block_calls;
    // Member reads of instances the code makes in place: of a standard block (the member's
    // offset from the payload) or a user block (the member's slot in its scope), once the
    // instance's layout is the key expected.
    struct MemberRead {
        int slot;
        const void* key;
        bool user;
        std::ptrdiff_t where;  // offset or slot
        std::uint8_t kind;     // the kind expected (0: any scalar)
    };
    std::unordered_map<const VarRef*, MemberRead> member_reads;
    // Calls of user blocks the code makes itself: the instance's slot, the type (its key, and
    // its body's code once installed) and the input slot each argument goes to.
    struct UserCall {
        int slot;
        const CompiledFbType* type;
        std::vector<int> inputs;
    };
    std::unordered_map<const Stmt*, UserCall> user_calls;
    // Members and elements whose address the code works out itself, read or stored in place:
    // from a variable's slot, by index steps into arrays (the bounds read from the array),
    // member steps into structures (the position the declared type gives, once the structure's
    // layout is the type's) and member steps into block instances (once the instance's layout is the
    // key expected). Whatever else a step meets gives way, and the statement's node then reads
    // or faults as it does.
    struct Step {
        enum class Kind : std::uint8_t { Index, Member, Block };
        Kind kind = Kind::Index;
        const Expr* index = nullptr;  // Index
        std::size_t position = 0;     // Member
        const StructLayout* layout = nullptr;  // Member: the one of the type's member names
        const void* key = nullptr;    // Block
        bool user = false;            // Block: a user block (where is a slot) or a standard one (an offset)
        std::ptrdiff_t where = 0;     // Block
    };
    struct Path {
        int slot = 0;
        std::vector<Step> steps;
        std::uint8_t kind = 0;  // the kind a read expects at the end (0: any scalar)
        const std::string* root = nullptr;  // the variable's name as written (in roots)
    };
    // The names paths start from, as an index's fault names them (the code hands them to a
    // helper from the frame's table; kept past shed()).
    std::unordered_map<const VarRef*, std::string> roots;
    std::unordered_map<const VarRef*, Path> paths;
    std::unordered_map<const Expr*, detail::ExprPtr> exprs;  // conditions, selectors, FOR bounds
    // Those of them the code does not compute (a call of a function outside the library, a
    // text's truth): their node evaluates them every time.
    std::unordered_set<const Expr*> interpreted;
    // A structure of each type a path steps into, which holds the layout the code compares
    // while the code may run.
    std::unordered_map<std::string, Ref<StructValue>> shapes;

    // Once the last code is made from the plan: keeps only the nodes the code calls (the tree
    // and what the lowering looked up go).
    void shed();
};

// The code made for a plan: its entry (nullptr: none, and why is said), the objects of the load
// it reads (CompiledBody::native_nodes), whether it was made for an earlier load of this process
// already, taken from the store of an earlier process or compiled now (a piece of it at least),
// what keeps it (the entry is valid while this lives), and how many pieces it was made of beside
// the routine's own function. Moved, never copied: the entries of a routine made of pieces
// point into `nodes` itself (where each piece's own part of it begins).
struct NativeCode {
    NativeCode() = default;
    NativeCode(NativeCode&&) = default;
    NativeCode& operator=(NativeCode&&) = default;
    NativeEntry entry = nullptr;
    std::vector<const void*> nodes;
    bool reused = false;
    bool stored = false;
    bool compiled = false;
    std::shared_ptr<const void> owner;
    std::size_t pieces = 0;
};

// Compiles plans one at a time, on one thread (it may be made on another).
class NativeCompiler {
public:
    virtual ~NativeCompiler() = default;
    // `quick`: code that takes less to make and more to run. Code made before, by any compiler
    // of the process, for the same lowering (what it computes, where it stores, which objects
    // of the load it reads in which order) is not made again: it stays while the process does,
    // the least used going past a few thousand routines. Code an earlier process stored
    // (NativeHelpers::load_object) is linked, not compiled; code compiled is stored.
    virtual NativeCode compile(const NativePlan& plan, bool quick, std::string& error) = 0;
    // The optimized code of `plan` where it is at hand without compiling (made before in this
    // process, or stored by an earlier one); no entry otherwise, and `error` only for a failure.
    virtual NativeCode find_optimized(const NativePlan& plan, std::string& error) = 0;
    // Makes one piece of a long routine that another compiler of the process is making (waiting
    // up to `wait` for one): false when none was waiting. A compile thread with nothing of its
    // own left calls it while its tier's others still compile.
    virtual bool help(std::chrono::milliseconds wait) = 0;
};

// A compiler (jit/st_native_llvm.cpp), or nullptr with `error` set. The first one sets up what
// LLVM keeps for the whole process: it is made before any thread compiles.
std::unique_ptr<NativeCompiler> make_native_compiler(std::string& error);
// Whether the build has the tier.
bool native_built() noexcept;
// How many compile threads the tier starts for `routines` routines (a long one counted once for
// each NATIVE_PIECE_WORK statements, as its pieces are made on several threads): one a core the
// calling thread may run on, at least one and at most eight.
std::size_t native_compile_threads(std::size_t routines);
inline constexpr std::size_t NATIVE_PIECE_WORK = 500;
// Whether `threads` compile threads take every core the calling thread may run on: then they
// run at a low priority (NATIVE_COMPILE_NICE), so a scan hardly waits for a core. Not the
// lowest: a thread there gets a turn so seldom on a busy core that the program's end, which
// waits for every thread to go, would wait a second for it.
bool native_compile_threads_yield(std::size_t threads);
inline constexpr int NATIVE_COMPILE_NICE = 10;
// The compile threads' name.
inline constexpr const char* NATIVE_COMPILE_THREAD = "st-compile";

// What every routine of one load is planned against on the compile threads: copies, as the
// load's own go on changing or go away.
struct NativeLoad {
    ScopeLayout layout;
    StoreSites sites;
    std::unordered_map<std::string, TypeSpec> declared;
    // The user function block types the load's instances have, by name (held: their bodies
    // get code too).
    std::unordered_map<std::string, std::shared_ptr<const CompiledFbType>> blocks;
    // The structure types, by name: where each member lies.
    std::unordered_map<std::string, UdtDecl> udts;
};

// The tier of one load: checks each routine at load, then plans and compiles them on threads of
// their own, the routines each scan runs first, and installs each at a pass boundary once it
// is ready.
class NativeTier {
public:
    NativeTier() = default;
    ~NativeTier();
    NativeTier(const NativeTier&) = delete;
    NativeTier& operator=(const NativeTier&) = delete;

    // Built with the tier and not switched off by VELQUOR_ST_INTERPRET_ONLY=1 (logged once).
    static bool enabled_by_default();

    // On the loading thread: takes the routine `name` whose body runs as `target`, and its tree,
    // when the tier covers it; false (the tree left as it is) when it stays interpreted. `hot`:
    // it runs every scan, so it is compiled first. `nodes`: the target's node of each statement,
    // which the code's slow paths run (taken over with the tree).
    bool take(const std::string& name, std::vector<Stmt>& body, const std::shared_ptr<const CompiledBody>& target,
              bool hot, NodeIndex& nodes);
    // The same for a user function block type's body, which runs in each instance's own scope.
    bool take_block(const std::shared_ptr<const CompiledFbType>& type);
    // Starts planning and compiling what was taken, against `load` (the variables' slots, the
    // store sites and the declared types, which is what the code expects a variable to hold).
    void start(std::shared_ptr<const NativeLoad> load);
    // Between passes: installs the routines whose code is ready. Cheap otherwise.
    void install() {
        if (_seen != _published.load(std::memory_order_acquire)) install_ready();
    }
    // Compiles no further routine; the ones in hand are given up between their passes.
    void cancel() noexcept { _cancel.store(true); }
    // The program is ending: compiling is cancelled and nothing waits for it. The tier (which
    // its threads still use) is left to the process's end, which must then not run the
    // libraries' static destructors under them (native_compiles_left_behind).
    static void abandon(std::unique_ptr<NativeTier> tier) noexcept;
    // Every routine gets quick code first; the ones each scan runs get optimized code after
    // all have their first, unless this is switched off before start (tests of the first code).
    void set_optimized(bool on) noexcept { _optimized = on; }
    // Waits until compiling ended (tests and benches); true when it did within `timeout`.
    bool wait(std::chrono::milliseconds timeout);
    // Waits until every routine taken has its first code, or gave up on it.
    bool wait_first(std::chrono::milliseconds timeout);
    // Routines taken (function block bodies are counted apart).
    std::size_t planned() const noexcept { return _routines.size() - _blocks; }
    // Routines that run as machine code (after install).
    std::size_t installed() const noexcept { return _installed_count; }
    std::size_t blocks_planned() const noexcept { return _blocks; }
    // Function block bodies that do.
    std::size_t blocks_installed() const noexcept { return _blocks_installed; }
    // Code (first or optimized) not made again, as an earlier load made it already.
    std::size_t reused() const noexcept { return _reused.load(); }
    // Code taken from the store of an earlier process, and code compiled.
    std::size_t stored() const noexcept { return _stored.load(); }
    std::size_t compiled() const noexcept { return _compiled.load(); }
    // The pieces that code was made of beside the routines' own functions.
    std::size_t pieces() const noexcept { return _pieces.load(); }
    std::string error() const;

private:
    struct Routine {
        std::string name;
        std::vector<Stmt> body;
        std::shared_ptr<const CompiledBody> target;
        NodeIndex nodes;  // the target's, until the plan is made (a block's: none)
        bool hot = false;
        // A function block's body: its type (which holds the target), its scope's names and
        // what it declares.
        std::shared_ptr<const CompiledFbType> block;
        ScopeLayout layout;
        std::unordered_map<std::string, TypeSpec> declared;
        // Made by the compile thread that took it; read by the one that makes its optimized code
        // (handed over through _again).
        std::unique_ptr<NativePlan> plan;
        NativeCode codes[2];                       // first, optimized: each written before published
        std::atomic<const NativeCode*> latest{nullptr};  // published once compiled
        const NativeCode* installed = nullptr;           // the code the target runs
    };

    // Runs on a compile thread with its compiler, which it destroys once done.
    void work(std::unique_ptr<NativeCompiler>& compiler);
    void count(const NativeCode& code) noexcept {
        if (code.reused) ++_reused;
        if (code.stored) ++_stored;
        if (code.compiled) ++_compiled;
        _pieces += code.pieces;
    }
    // Hands `code`, now ready, to the scan thread, which installs it between passes.
    void publish(Routine& r, const NativeCode& code) noexcept {
        count(code);
        r.latest.store(&code, std::memory_order_release);
        _published.fetch_add(1, std::memory_order_release);
    }
    void install_ready();
    // Whether a routine's optimized code is looked for before its quick code is made: while the
    // store and the process have it, and no longer once a load finds it missing more often than
    // found, past a few (a cold store costs a lowering on each compile thread, no more).
    bool look_for_optimized() const noexcept { return _missed.load() <= _found.load() + LOOKED_FOR_IN_VAIN; }
    static constexpr std::size_t LOOKED_FOR_IN_VAIN = 2;

    std::vector<std::unique_ptr<Routine>> _routines;
    std::vector<std::size_t> _order;  // the routines each scan runs first
    std::shared_ptr<const NativeLoad> _load;
    std::atomic<std::size_t> _next{0};
    std::atomic<std::size_t> _published{0};
    std::size_t _seen = 0;
    std::atomic<bool> _cancel{false};
    std::size_t _installed_count = 0;
    std::atomic<std::size_t> _reused{0}, _stored{0}, _compiled{0}, _pieces{0};
    std::atomic<std::size_t> _found{0}, _missed{0};  // optimized code looked for first
    std::size_t _blocks = 0, _blocks_installed = 0;
    mutable std::mutex _mutex;
    std::condition_variable _done;
    std::size_t _running = 0;  // compile threads still at work
    // Compile threads inside a routine's compile: until it is nought, one with nothing of its own
    // left makes pieces of the long routines being made.
    std::atomic<std::size_t> _compiling{0};
    std::size_t _first_done = 0;      // routines whose first code is out (or was given up)
    std::vector<std::size_t> _again;  // routines waiting for their optimized code
    bool _optimized = true;
    std::string _error;
    // One a compile thread, made before the threads start; they own the code.
    std::vector<std::unique_ptr<NativeCompiler>> _compilers;
    std::vector<std::thread> _threads;
};

}  // namespace velquor::logic
