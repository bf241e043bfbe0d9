#pragma once
// The lowering of one planned ST routine to LLVM IR (the jit module's own; nothing outside it
// includes this).
//
// A value in the code is a kind (the StValue kind byte) and a 64-bit payload: a truth value, an
// integer or a real, or a text where the plan expects one (its payload the text's address); a
// read that meets anything else gives way to the interpreter. Each statement has a slow block:
// the place every check of its evaluation jumps to, where the statement's interpreter node takes
// over.
#include <cstdint>
#include <initializer_list>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "logic/st/st_native.h"

namespace velquor::logic {

inline constexpr std::uint64_t FLOW_RETURN = static_cast<std::uint64_t>(Flow::Return);
inline constexpr std::uint64_t FLOW_EXIT = static_cast<std::uint64_t>(Flow::Exit);

// What one function of a routine reads through its table: the objects of the load the code
// reads, in the order the table must give them, and the runs of statements it hands to functions
// of their own (pieces), each lowered later in a module of its own, with a table of its own: the
// piece's code's address goes in the entry given and its table's in the one after it. A piece's
// lowering depends on its statements alone, so the pieces of one routine may be made on several
// threads at once, in any order, each to the same code.
struct NodeTable {
    std::vector<const void*> entries;
    std::map<const void*, std::size_t> at;
    struct Piece {
        std::span<const Stmt> stmts;
        std::size_t entry;
    };
    std::vector<Piece> pieces;
};

class IrLowering {
public:
    // `quick`: code that takes less to make (the standard blocks called through the engine's
    // own, not in place). What the code reads of the load is placed in `table`.
    IrLowering(llvm::LLVMContext& c, llvm::Module& m, const NativePlan& plan, const NativeHelpers& h, bool quick,
               NodeTable& table);

    // A lowering makes one function: the routine's, named `symbol`, or that of a piece (one
    // another function's table handed on). Each runs from the frame's fields to its normal end,
    // and gives its Flow; the routine's reads the frame's table, a piece the table it is called
    // with.
    llvm::Function* run(const std::string& symbol) { return lower(symbol, _plan.body, false); }
    llvm::Function* run_piece(const std::string& symbol, std::span<const Stmt> stmts) { return lower(symbol, stmts, true); }

    // Tells the alias analysis that each of the function's own slots is memory of its own: an
    // access reached at a known offset from the slots (through a base or not) that lies within
    // one slot is marked as that slot's. A base is opaque to the analysis, so without this a
    // store through one was taken to reach any slot, and a short loop read its variables again
    // after every store of another (a FOR counter three times a pass, a real it had just
    // stored). For code that runs the memory passes (a short routine's): they alone use it.
    void tell_slots_apart();

private:
    struct Val {
        llvm::Value* kind;
        llvm::Value* bits;
        // A text a library function returned: the cell the code owns it in until it is consumed
        // (null for a text read where it lies, and for a scalar).
        llvm::Value* cell = nullptr;
    };

    llvm::BasicBlock* block(const char* name) {
        ++_blocks;
        return llvm::BasicBlock::Create(_c, name, _f);
    }

    llvm::Function* lower(const std::string& symbol, std::span<const Stmt> stmts, bool piece);

    // A function that has grown to so many blocks hands the statements that remain of each body
    // it is lowering to pieces: the IR and the code generator's memory, which grows with a
    // function's blocks, then follow a piece, not the whole routine (hundreds of megabytes for
    // one of thousands of statements, nested or not). The pieces are called in turn, each of
    // statements (nested ones counted) that should take three quarters of the budget, going by
    // the blocks the statements lowered so far took; a rest of fewer than MIN_REST stays, as a
    // module of its own costs more than it saves. A piece that grows past the budget all the
    // same hands its own rest on likewise.
    static constexpr std::size_t BUDGET = 1500;
    // Optimized code is made on every core at once after all quick code is in, which is when the
    // process peaks: its functions are held to about a quarter of that, and each thread's code
    // generator holds that much less (about 5 MB a thread for a 200-line routine, for some 2 %
    // more compile time and a few per cent on such a routine's scan).
    static constexpr std::size_t OPTIMIZED_BUDGET = 400;
    static constexpr std::size_t MIN_REST = 16;
    std::size_t _blocks = 0;
    std::size_t _lowered = 0;  // statements, nested ones counted
    std::unordered_map<const Stmt*, std::size_t> _weights;
    std::size_t weight(const Stmt& s);
    // Hands `rest` to pieces, once the function is over its budget and `rest` is worth it.
    bool outlined(std::span<const Stmt> rest);

    // What memory an access reaches, told to the alias analysis so that what one statement
    // found (an element's address, a member checked by name) serves the next ones while the code
    // only stores scalars: the body's slots; the values inside heap values (elements, members, an
    // instance's state and slots); what the code never stores (bounds, member names, instance
    // keys, the frame); its own bookkeeping (stamps, loop passes, the cells it hands helpers).
    enum class Mem : std::uint8_t { Slot, Element, Fixed, Books };
    llvm::LoadInst* load(llvm::Type* type, llvm::Value* p, Mem m) {
        llvm::LoadInst* l = _b.CreateLoad(type, p);
        l->setMetadata(llvm::LLVMContext::MD_tbaa, _tbaa[static_cast<int>(m)]);
        return l;
    }
    void put(llvm::Value* v, llvm::Value* p, Mem m) {
        _b.CreateStore(v, p)->setMetadata(llvm::LLVMContext::MD_tbaa, _tbaa[static_cast<int>(m)]);
    }
    llvm::Value* field(unsigned offset) { return _b.CreateConstInBoundsGEP1_64(_i8, _frame, offset); }
    llvm::Constant* k8(std::uint64_t v) { return llvm::ConstantInt::get(_i8, v); }
    llvm::ConstantInt* case8(std::uint64_t v) { return llvm::ConstantInt::get(llvm::Type::getInt8Ty(_c), v); }
    llvm::Constant* k32(std::int64_t v) { return llvm::ConstantInt::get(_i32, static_cast<std::uint64_t>(v), true); }
    llvm::Constant* k64(std::int64_t v) { return llvm::ConstantInt::get(_i64, static_cast<std::uint64_t>(v), true); }
    // An object of this load (a node, a user block's type or body), or of this process (a
    // helper, a library function, a standard block's layout key): read from the frame's table,
    // which the engine fills, so that the code holds no address of one load or one process and
    // serves any that gives it its own objects in the same places. (An address named by a
    // symbol would serve as well, but the fast instruction selector leaves every instruction
    // that names one to the slow one, under the code model the JIT needs.)
    llvm::Value* loaded(const void* p);
    std::size_t entry_of(const void* p);
    // The same, read once in the function's entry: what a loop's every pass reads through (the
    // stop request, the run's pass limit) then costs the pass only its own read.
    llvm::Value* entry_loaded(const void* p);
    llvm::Instruction* _entry_made = nullptr;  // the entry's last instruction before the body's
    std::map<const void*, llvm::Value*> _entry_loads;
    template <class F>
    llvm::Value* function(F* f) {
        return loaded(reinterpret_cast<const void*>(f));
    }

    // ---- Values ----------------------------------------------------------------------------------

    // Where a kind is known while lowering (a literal, a declared variable, most results), only
    // the code for that kind is made: less for the code generator to go through.
    static int known(llvm::Value* kind);
    static int known_truth(llvm::Value* v);
    llvm::Value* is_kind(llvm::Value* kind, std::uint8_t k) { return _b.CreateICmpEQ(kind, k8(k)); }
    llvm::Value* is_real(const Val& v) { return is_kind(v.kind, _h.kind_real); }
    // A select whose condition is known is the arm it picks; one arm made only where needed.
    template <class A, class B>
    llvm::Value* pick(llvm::Value* cond, A yes, B no) {
        const int k = known_truth(cond);
        if (k == 1) return yes();
        if (k == 0) return no();
        llvm::Value* y = yes();
        llvm::Value* n = no();
        return _b.CreateSelect(cond, y, n);
    }
    // `kept` where it is not null (a slow block ran since it was found), else what `find` makes
    // in a rare block of its own.
    template <class F>
    llvm::Value* kept_or_found(llvm::Value* kept, F find) {
        settle();
        auto* again = block("locate");
        auto* known_block = block("located");
        llvm::BasicBlock* here = _b.GetInsertBlock();
        _b.CreateCondBr(_b.CreateICmpEQ(kept, llvm::ConstantPointerNull::get(_ptr)), again, known_block, _rare);
        _b.SetInsertPoint(again);
        ++_finding_again;  // what the find checks there is not checked where the address was kept
        llvm::Value* fresh = find();
        --_finding_again;
        settle();
        llvm::BasicBlock* again_end = _b.GetInsertBlock();
        _b.CreateBr(known_block);
        _b.SetInsertPoint(known_block);
        auto* phi = _b.CreatePHI(_ptr, 2);
        phi->addIncoming(kept, here);
        phi->addIncoming(fresh, again_end);
        return phi;
    }
    llvm::Value* as_double(const Val& v);
    llvm::Value* real_bits(llvm::Value* d) { return _b.CreateBitCast(d, _i64); }
    llvm::Value* truth(const Val& v);

    // Notes a reason to leave for the statement's slow block. The reasons of one evaluation are
    // gathered and tested once (settle): evaluating on after one holds does no harm, as nothing
    // is stored before, and one branch a statement keeps the code small. The latest reason is
    // tested first: an overflow's flag is still there to branch on.
    void give_way_if(llvm::Value* bad);
    void begin_evaluation(llvm::BasicBlock* slow);
    // Once the evaluation has made a library call, giving way would make it again (the node
    // evaluates the whole statement): a check that no call can change the outcome of (a
    // variable's kind: a library call stores nothing) is made before the evaluation's first
    // call instead, where its reasons to give way are settled. `bad` makes the check there.
    // Elsewhere (no call made yet) it is noted here, as give_way_if notes it.
    void check_before_call(const std::function<llvm::Value*()>& bad);
    // At a library call: where the evaluation's first one goes out (the checks above go there).
    void mark_before_call();
    struct BeforeCall {
        llvm::Instruction* branch = nullptr;  // the way on to the call, made conditional by a check
        std::vector<llvm::Value*> live;       // the texts the code owned there
        llvm::BasicBlock* slow = nullptr;
    };
    BeforeCall _before_call;
    void settle();
    // Where a check that fails goes: the slow block, through a block that first releases the
    // texts the code owns at that point.
    llvm::BasicBlock* way_out();

    // A slot's address as a short reach from a base near it. Past the first few slots every
    // access would otherwise carry a four-byte displacement from the start of the slots, and
    // long routines run at the speed their code is fetched. The base moves on where the
    // statement that first reaches past it begins, so one base is live at a time at each depth,
    // as the start alone was; it is kept opaque, or the code generator would fold it back.
    llvm::Value* slot_address(int slot);
    llvm::Value* new_base(std::int64_t offset);
    llvm::Value* at(llvm::Value* base, std::size_t offset) { return _b.CreateConstInBoundsGEP1_64(_i8, base, offset); }

    // A slot that holds a truth value, an integer or a real is defined (an undefined one holds no
    // value), so its kind alone is tested.
    llvm::Value* holds_scalar(llvm::Value* kind) { return _b.CreateICmpULT(_b.CreateSub(kind, k8(_h.kind_bool)), k8(3)); }

    Val read_slot(int slot, std::uint8_t expected);

    // The payload of the instance in `var` once its layout is `key`: the statement gives way
    // for anything else. `held`: the variable is known to hold an instance (checked before).
    llvm::Value* instance(llvm::Value* var, const void* key, std::ptrdiff_t key_offset, bool held = false);
    // The first slot of a user block instance's scope.
    llvm::Value* user_slots(llvm::Value* p) { return load(_ptr, offset(p, _h.user_slots_offset), Mem::Fixed); }
    llvm::Value* offset(llvm::Value* base, std::ptrdiff_t by);

    // A scalar as a kind and bits where an StValue lies, checked as read_slot checks a slot.
    Val scalar_at(llvm::Value* value, std::uint8_t expected);

    // A member of a standard block's or a user block's instance, where it lies.
    Val member_read(const NativePlan::MemberRead& m);

    // The payload of the value at `v` once it is of kind `k`: the statement gives way for any
    // other.
    llvm::Value* heap_of(llvm::Value* v, std::uint8_t k, bool slot);
    // How many `size`-byte items lie in [begin, end).
    llvm::Value* count_between(llvm::Value* begin, llvm::Value* end, std::size_t size);

    // Where the value a path names lies, its checks made on the way (the statement gives way
    // wherever the interpreter would look further or fault): an index of another kind or out of
    // the array's bounds, a member not where the declared type puts it, an instance of another
    // layout.
    llvm::Value* path_address(const NativePlan::Path& path);
    const std::string* _path_root = nullptr;  // the name of the path being found, as its faults give it
    // The position `pos` of the index `i` in an array of `count` elements from `lower`, where
    // `refuses` does not hold. Where it holds after a library call of the same evaluation, the
    // helper takes the index as the element's node does (its position, or its fault recorded
    // and the evaluation left as after a zero divisor, at `at`); elsewhere the statement gives way.
    llvm::Value* position_unless_refused(llvm::Value* refuses, const Val& i, llvm::Value* lower, llvm::Value* count,
                                         llvm::Value* pos, const void* at);
    // `parent`: the key of the value the step starts from (empty: not kept), which depends on
    // the values of `slots`.
    llvm::Value* step_address(llvm::Value* v, const NativePlan::Step& step, bool slot, const std::string& parent = {},
                              const std::vector<int>& slots = {});
    std::string step_key(const std::string& before, const NativePlan::Step& step, std::vector<int>& slots) const;
    bool index_key(const Expr& e, std::string& key, std::vector<int>& slots) const;

    // What the optimized code found of paths (an element's address, a member's, checked) serves
    // the statements after it while nothing can have moved it: kept across the code's own
    // scalar stores, found again where a statement's slow block ran (which may change any
    // value), dropped where its index variable is stored, at calls of blocks and routines and
    // at the ends of compound statements.
    struct Located {
        llvm::Value* at = nullptr;
        bool sure = true;  // else null where a slow block ran since
        std::vector<int> slots;  // the variables the path depends on
        std::uint64_t used = 0;  // when last found or served
        // In the copy without slow blocks, where nothing but the code's own stores changes a
        // kind: the kind the pass checked or stored there (0: not known). An entry without an
        // address holds a variable's (by its slot).
        std::uint8_t kind = 0;
        // An array's (kept under its value's key and "@"): `at` its first element, then how many
        // there are and the first index.
        llvm::Value* count = nullptr;
        llvm::Value* lower = nullptr;
    };
    std::map<std::string, Located> _located;
    // Each slow block's rejoin gives every kept address a phi: a long run of statements over
    // many paths (an I/O mapping of thousands of members) would otherwise make code, and the
    // code generator's memory, of the square of its length. The least recently used goes first.
    static constexpr std::size_t KEPT = 12;
    std::uint64_t _uses = 0;
    void keep(const std::string& key, llvm::Value* at, const std::vector<int>& slots);
    llvm::Value* _nodes = nullptr;  // this function's table
    NodeTable& _table;
    // At a block that the code's fast path enters from `fast_end` and slow blocks from elsewhere.
    void rejoin(llvm::BasicBlock* fast_end);
    void forget() { _located.clear(); }
    // At the end of an IF or a CASE: what every branch kept serves the statements after it (found
    // again where the way in was none of the branches' ends: a condition's or a selector's slow block).
    using Kept = std::map<std::string, Located>;
    void join(llvm::BasicBlock* end, const std::vector<std::pair<llvm::BasicBlock*, Kept>>& ways);
    void forget_slot(int slot);
    // The entry of what the pass knows of a variable's kind, and of an element's or a member's
    // (kept by path_address under _path_key); null where nothing is known.
    Located* slot_kind(int slot);
    Located* element_kind();
    void know_slot_kind(int slot, int kind);
    // After a store of `kind` (-1: not known) at what _path_key names: another element or
    // member may be the same one, so any other kind known there goes.
    void stored_element(int kind);
    std::string _path_key;  // what the last path_address found, if kept
    // Where noted: each variable's kind as the pass came to know it (-1: more than one).
    std::map<int, int>* _kinds_seen = nullptr;
    int _finding_again = 0;  // inside a find that only some ways run: nothing known is noted
    // While the copy of a FOR's passes that loops on itself is lowered (for_passes): its counter
    // runs from its value at that copy's entry towards the loop's last, one pass after another,
    // so an element indexed by the counter alone lies within its array at every pass when it
    // does at both ends. Each array (its first index and count, as the pass before found them)
    // so indexed is checked at those ends once, where the copy is entered, and not at each pass.
    struct CounterRange {
        int counter_slot = -1;
        std::vector<std::pair<llvm::Value*, llvm::Value*>> known;  // (first index, count) at the entry
        std::vector<std::pair<llvm::Value*, llvm::Value*>> used;   // those indexed by the counter
    };
    CounterRange* _counter_range = nullptr;
    // While that copy is lowered, where its pass ends in a CASE: that CASE, and the pass's end,
    // made at the end of each of its branches instead of once after it.
    std::pair<const CaseStmt*, const std::function<void(const std::function<void()>*)>*> _pass_ends_in{};
    static constexpr std::size_t PASS_END_LABELS = 16;  // the most labels such a CASE has
    void end_branch(const std::function<void()>& dispatch);
    // A variable read alone (no member, element or call): its read reaches its slot only.
    bool plain_variable(const Expr& e) const;
    // Whether any of the statements stores into the variable in `slot` itself.
    bool stores_variable(std::span<const Stmt> stmts, int slot) const;

    // A member or element: read by its node, which gives way for anything but a scalar.
    Val read_ref(const VarRef& r);

    // `b` if `take_b`, else `a`: kind and bits as they are.
    Val choose(llvm::Value* take_b, const Val& a, const Val& b);
    llvm::Value* holds(const Val& comparison) { return _b.CreateTrunc(comparison.bits, _i1); }

    // A library function whose result is a scalar (a numeric one, or a text or date function
    // such as LEN), its arguments worked out here. MIN, MAX and LIMIT give one of their
    // arguments as it is, picked by the library's comparisons.
    Val call_function(const FuncCall& f);
    // Such a call of a function of one real over a number whose kind is known here (`x`, as a
    // double): the form's value where `outside` does not hold, else the library's call, which
    // fails there, and the statement gives way (outside_gives_way).
    Val real_call(const FuncCall& f, const RealForm& form, llvm::Value* x, const std::vector<Val>& args);
    // The same of a function of two reals over two such numbers.
    Val real_pair_call(const FuncCall& f, const RealPairForm& form, llvm::Value* x, llvm::Value* y, const std::vector<Val>& args);
    void outside_gives_way(const FuncCall& f, const std::vector<Val>& args, llvm::Value* outside);

    Val expr(const Expr& e);

    // `at`: the operation's node, where a zero divisor's fault is recorded from the code.
    Val binop(const std::string& op, const Val& a, const Val& b, const void* at = nullptr);
    // The code's result `fast` of `op` on `a` and `b` (of `a` alone for NEG) at the node `at`,
    // where `refuses` does not hold. Where it holds after a library call of the same evaluation,
    // the helper works the operation out as the node does (its value taken, or its fault
    // recorded, the evaluation then left as after a zero divisor); elsewhere, or without `at`, the
    // statement gives way.
    Val unless_refused(llvm::Value* refuses, NativeOperator op, const Val& a, const Val& b, const Val& fast, const void* at);
    // A zero divisor (`zero`) of `/` or MOD at `at`: its fault recorded here, after the
    // evaluation's earlier reasons to give way (whose operands mean nothing).
    void divisor_not_zero(llvm::Value* zero, const void* at, bool mod);

    // The floored remainder, the divisor known not to be zero: of two integers an integer, else
    // a real with the divisor's sign.
    Val modulo(llvm::Value* any_real, const Val& a, const Val& b);

    // The remainder of x by a positive constant, with the divisor's sign. The quotient the signed
    // multiplication by the reciprocal gives before its correction for a negative x is one too
    // small for every negative x, so x minus it times the divisor is the wanted remainder except
    // that a multiple of the divisor gives the divisor itself. The products wrap: the remainder
    // is exact anyway.
    llvm::Value* modulo_by(llvm::Value* x, const llvm::ConstantInt* c);

    // Of two integers, the divisor `y` known not to be zero.
    llvm::Value* int_modulo(llvm::Value* y, llvm::Value* x);

    // The bits of the real remainder, with the divisor's sign.
    llvm::Value* real_modulo(const Val& a, const Val& b);
    // fmod(x, d) as the library gives it, but for a zero's sign.
    llvm::Value* real_remainder(llvm::Value* x, llvm::Value* d);

    // ---- Texts (ir_texts.cpp) ------------------------------------------------------------------------

    bool is_text(const Val& v) const { return known(v.kind) == _h.kind_text; }
    // A literal: the text the plan made for the load, read from the frame's table.
    Val text_literal(const StringLit& lit);
    // A library function whose result is a text, its arguments worked out here.
    Val call_text(const FuncCall& f);
    // Ends the texts of these values that the code owns, where they are no longer needed.
    void consume(std::initializer_list<const Val*> values);
    void consume(const std::vector<Val>& values);
    // A comparison of two texts, by the interpreter's rules.
    Val compare_texts(const std::string& op, const Val& a, const Val& b);
    // Gives way unless the value at `kind` may be replaced by a text as an assignment replaces
    // it: a scalar or a text (and in an element or member, no value).
    void replaceable_by_text(llvm::Value* kind, bool element);
    llvm::Value* text_refused(llvm::Value* kind, bool element);  // the reason replaceable_by_text notes
    // Stores the text `v` into the StValue at `target` (its old value checked replaceable).
    void put_text(llvm::Value* target, const Val& v);
    // The same for a block call's k-th input, whose cell the call keeps track of itself.
    void hand_text(llvm::Value* target, const Val& v, std::size_t k);
    // A cell for a text the code owns, in the function's entry (cells are used again once their
    // text is consumed).
    llvm::Value* take_cell();
    std::vector<llvm::Value*> _live;        // the cells that own a text now, in the statement being lowered
    std::vector<llvm::Value*> _free_cells;  // the function's cells that own none

    // ---- Statements ------------------------------------------------------------------------------

    void body(std::span<const Stmt> stmts);

    void dead_end() {
        _b.SetInsertPoint(block("after"));
        forget();
    }

    // Leaves the body when a helper kept a fault for run_native to throw (a body run without a
    // fault list leaves at its first fault).
    void leave_if_thrown(llvm::Value* status);
    // The block that leaves the body with `flow`, one a function for each.
    llvm::BasicBlock* leaving(std::uint8_t flow);

    void stamp(const Stmt& s);

    void leave_by_exit();

    llvm::CallInst* call_run_stmt(const StmtNode* fallback);

    void assign(const Stmt& s, const Assign& a);

    // After an assignment's store: its stamp, and its slow block, which runs the statement's
    // node (an assignment's node ends normally once its fault is recorded); then `next`.
    void stored_or_slow(const Stmt& s, llvm::BasicBlock* slow, llvm::BasicBlock* next);
    // Outside loops the slow blocks of statements share one call of the statement's node, which
    // goes back to the statement's `next` by the node's entry in the frame's table: one call a
    // function, not one a statement, for the code generator to go through. In a loop each keeps
    // its own, as a way shared with code outside the loop would leave the loop without one head.
    // One for stores, whose nodes end normally once a fault is recorded, and one for the
    // statements whose Flow goes on as after_flow takes it.
    struct SharedSlow {
        llvm::BasicBlock* block = nullptr;
        llvm::PHINode* entry = nullptr;
        llvm::SwitchInst* back = nullptr;
    };
    SharedSlow _shared_slow[2];
    static constexpr std::size_t SHARED_SLOW_STATEMENTS = 64;
    // Whether the slow block at the insert point went to the shared call (else it makes its own).
    bool slow_by_shared(const StmtNode* fallback, llvm::BasicBlock* next, bool flow);
    // A store's slow block, at the insert point: its node, by the shared call or its own, then `next`.
    void run_stored_node(const Stmt& s, llvm::BasicBlock* next);

    // The slow path of an expression: its interpreter node. Leaves the status (0 a scalar in the
    // scratch cells, 1 another value with its truth, 2 a recorded fault).
    llvm::Value* call_eval(const Expr& e, int line);

    // A condition, selector or bound that only its node evaluates.
    bool interpreted(const Expr& e) const { return _plan.interpreted.count(&e) != 0; }

    // The truth of a condition; after its fault, on to `faulted`.
    llvm::Value* condition(const Expr& e, int line, llvm::BasicBlock* faulted);

    // A FOR bound as an integer; after its fault, on to `faulted`.
    llvm::Value* bound(const Expr& e, int line, llvm::BasicBlock* faulted);

    void fault(int line, NativeFault which);
    // A block that records the fault and goes on to `end`: one for each loop's fault of one kind,
    // which every copy of the loop's passes branches to.
    llvm::BasicBlock* fault_way(int line, NativeFault which, llvm::BasicBlock* end);
    std::map<std::tuple<llvm::BasicBlock*, int, NativeFault>, llvm::BasicBlock*> _fault_ways;

    // After a completed pass: the loop's own limit (none where `passes` is null), then the
    // run's; a fault ends the statement.
    // `check_stop` false: no stop check (the loop checks once at its entry, short_for); else a
    // stop asked ends the statement there too, before either cap.
    void count_pass(llvm::Value* passes, int line, NativeFault cap, llvm::BasicBlock* end, bool check_stop = true);
    // After a pass: leaves through a stop fault where the program is ending.
    void stop_check(int line, llvm::BasicBlock* end);
    // A way out through the stop fault where one is asked, else through `which`'s.
    llvm::BasicBlock* stopped_or(int line, NativeFault which, llvm::BasicBlock* end);
    // A FOR counter's step, then count_pass; a step past the 64-bit range ends the loop.
    // `run_at_entry` (the run's count of passes when the loop began) where the entry found the
    // step and the passes within their limits: then only the counts move, unchecked.
    void step_counter(llvm::Value* counter, llvm::Value* first, llvm::Value* last, llvm::Value* by, llvm::Value* passes,
                      int line, llvm::BasicBlock* end, llvm::Value* run_at_entry, bool check_stop);

    llvm::AllocaInst* entry_alloca(llvm::Type* type);

    // A FOR body of assignments, IF and CASE only (no loop, call or node of its own) is made
    // twice in optimized code: each pass runs a copy without slow blocks, where whatever one
    // statement found and checked (an element, a member's kind, a variable's) serves the rest of
    // the pass; where a check refuses, the pass goes on at that statement in the other copy,
    // which gives way as every statement does (nothing was stored by the statement yet).
    static constexpr std::size_t FAST_PASS_STATEMENTS = 64;
    bool fast_pass(std::span<const Stmt> stmts, std::size_t& count) const;
    using Entries = std::map<const Stmt*, llvm::BasicBlock*>;
    Entries* _entries_made = nullptr;         // the other copy being made: where each statement begins
    const Entries* _entries = nullptr;        // the copy without slow blocks being made
    int _line = 0;                             // the line of the statement being lowered
    // The line a library call records its failure with: none (-1) in the copy without slow
    // blocks where it has no twin's slow block to go to (its refusal then goes on in the other
    // copy, which calls again).
    int call_line(const FuncCall& f) const { return _entries && !_twin_slows.count(&f) ? -1 : _line; }
    // Where a failure met at `at` (a library call, a division) goes once it is recorded: in the
    // copy without slow blocks, straight to the slow block of the same evaluation in the other
    // copy, which takes the fault in place of its node's run; the statement is not evaluated
    // again in either copy to record it. Elsewhere the evaluation's own slow block. The texts the
    // code owns there are released on the way.
    std::map<const void*, llvm::BasicBlock*> _twin_slows;  // by place, made while the other copy is
    llvm::BasicBlock* failed_way(const void* at);
    // Whether a fault met at `at` can be recorded from the code: not in the copy without slow
    // blocks where the other copy made no slow block for it (the way on would evaluate the
    // statement again there, and record it a second time).
    bool recorded_in_place(const void* at) const { return !_entries || _twin_slows.count(at) != 0; }
    // Goes to failed_way(at) where `failed` holds (the evaluation's earlier reasons settled first).
    void leave_if_failed(const void* at, llvm::Value* failed);
    // The call's site (its line, function and name) as the code hands it to the library's helper.
    llvm::Value* call_site(const FuncCall& f);
    llvm::BasicBlock* _give_way_to = nullptr;  // there: where the statement being lowered goes on

    void for_loop(const Stmt& s, const ForStmt& f);
    // The passes of a FOR from its entry (bounds and step evaluated, the step not 0) to `end`;
    // `sure` where the entry found them within their limits (passes_within_limits).
    void for_passes(const Stmt& s, const ForStmt& f, llvm::Value* first, llvm::Value* last, llvm::Value* by,
                    llvm::BasicBlock* end, bool sure, bool check_stop = true);
    // Whether a FOR of literal bounds and step cannot run long: few passes of a body that runs
    // no loop, call or function and holds few statements. Such a loop reads the stop request once
    // at its entry instead of at each pass: a stop still ends the loop around it, or the run,
    // within well under a millisecond of it.
    static bool short_for(const ForStmt& f, llvm::Value* first, llvm::Value* last, llvm::Value* by);
    static constexpr std::int64_t SHORT_FOR_PASSES = 4096;
    static constexpr std::int64_t SHORT_FOR_STATEMENTS = 65536;  // passes times the body's statements
    // Whether the statements run no loop, call or function, the only things that count passes.
    static bool counts_no_passes(std::span<const Stmt> stmts);
    // Whether a FOR of these bounds and step runs no pass past its cap or the run's, and steps
    // its counter past its last value within 64 bits.
    llvm::Value* passes_within_limits(llvm::Value* first, llvm::Value* last, llvm::Value* by);

    void while_loop(const WhileStmt& w);

    void repeat_loop(const RepeatStmt& r);

    void if_stmt(const IfStmt& i);

    // A label equals the selector by numeric value (a truth label counts 1 or 0).
    llvm::Value* label_matches(const Val& sel, std::int64_t label);

    void case_stmt(const CaseStmt& c);
    // The branches of a CASE whose selector is `sel`, on to `end`; `otherwise`: the ELSE branch,
    // entered from a slow block too where `otherwise_from_slow`.
    void case_branches(const CaseStmt& c, const Val& sel, llvm::BasicBlock* end, llvm::BasicBlock* otherwise,
                       bool otherwise_from_slow);

    // Goes on after a statement whose Flow `flow` is: RETURN leaves the routine, EXIT the loop.
    void after_flow(llvm::Value* flow, llvm::BasicBlock* next);

    // A statement the code runs by its interpreter node.
    void interpreted_stmt(const Stmt& s);

    // The k-th of the values handed over, as a scalar StValue.
    llvm::Value* value_cell(std::size_t k, const Val& v);

    // A store into a member or an element: the value here, the store by the target's node.
    void store_ref(const Stmt& s, const Assign& a);


    // ---- Standard blocks ---------------------------------------------------------------------------

    // A member of the block being called: where it lies, and its kind and bits.
    struct Member {
        llvm::Value* at;
        Val v;
    };
    Member member(llvm::Value* p, const NativeBlockLayout& layout, int k);
    void store(const Member& m, llvm::Value* kind, llvm::Value* bits);
    // A member the call overwrites holds no heap value (which a store would have to release).
    void overwritable(const Member& m) { give_way_if(_b.CreateICmpUGT(m.v.kind, k8(_h.kind_real))); }
    void integer(const Val& v);
    llvm::Value* bool_bits(llvm::Value* b) { return _b.CreateZExt(b, _i64); }
    llvm::Value* now_ms();
    // The time since `since` (the start when the timer is not running), clipped to PT: ET and
    // whether it reached PT. An elapsed time past 64 bits gives way.
    std::pair<llvm::Value*, llvm::Value*> elapsed(llvm::Value* now, llvm::Value* since, llvm::Value* pt);

    // The call of a standard block as its update() makes it, on members that hold what the
    // block itself stores (a running start that is an integer or none, counts that are
    // integers, integer presets); any other state gives way to the engine's own block. Every
    // check comes before the first store, and the clock is read where the block uses it.
    void std_block(llvm::Value* p, const NativePlan::BlockCall& call, const std::vector<Val>& args, llvm::BasicBlock* next);

    // A user block's call: the inputs stored into its instance's slots here (each holding no
    // heap value, which the store would have to release, or a text, released as a text input
    // replaces it), then its body's code, once the engine installed it, run with a frame made
    // here (or by the helper that makes one, where the frame's layout was not measured).
    void user_block(const NativePlan::UserCall& call, const StmtNode* node, const std::vector<Val>& args,
                    llvm::BasicBlock* next);

    // A block call: the inputs here, the call by the engine's own block (it reads the block
    // clock and keeps the state as the interpreter's call does), or by the code itself for a
    // standard block whose state it can take; where it cannot, the engine's block goes on with
    // the inputs worked out.
    void block_call(const Stmt& s, const FbCallStmt& c);

    void stmt(const Stmt& s);

    llvm::LLVMContext& _c;
    llvm::Module& _m;
    llvm::IRBuilder<> _b;
    const NativePlan& _plan;
    const NativeHelpers& _h;
    bool _quick = false;
    llvm::Type* _i1 = nullptr;
    llvm::Type* _i8 = nullptr;
    llvm::Type* _i32 = nullptr;
    llvm::Type* _i64 = nullptr;
    llvm::Type* _f64 = nullptr;
    llvm::PointerType* _ptr = nullptr;
    // The weights of a branch whose first target is taken rarely (giving way, faults, loop
    // limits): the code lays the common path out straight.
    llvm::MDNode* _rare = nullptr;
    llvm::MDNode* _tbaa[4] = {};
    llvm::MDNode* _slot_type = nullptr;  // the type of Mem::Slot, each slot's own beneath it
    llvm::Function* _f = nullptr;
    llvm::Value* _frame = nullptr;
    llvm::Value* _slots = nullptr;
    struct Base {
        std::int64_t offset = 0;  // from the start of the slots
        llvm::Value* at = nullptr;
    };
    Base _base;  // the one the statement being lowered reaches slots from, if any
    bool _moving_base = false;  // whether the statement being lowered may move the base on
    struct StmtStart {
        llvm::BasicBlock* block = nullptr;
        llvm::Instruction* after = nullptr;  // the block's last instruction before the statement
    };
    StmtStart _stmt_start;  // where the statement being lowered at the current depth begins
    llvm::Value* _stamps = nullptr;
    llvm::Value* _pass = nullptr;
    llvm::Value* _loop_passes = nullptr;
    llvm::Value* _scratch = nullptr;  // a NativeScalar: the two below are its fields
    llvm::Value* _scratch_kind = nullptr;
    llvm::Value* _scratch_bits = nullptr;
    llvm::Value* _values = nullptr;
    llvm::BasicBlock* _slow = nullptr;  // where the statement being lowered gives way
    llvm::Value* _bad = nullptr;         // why it would, gathered so far
    bool _called = false;                // whether the evaluation made a library call so far
    std::vector<llvm::BasicBlock*> _exits;
    std::map<std::uint8_t, llvm::BasicBlock*> _leaving;
};

}  // namespace velquor::logic
