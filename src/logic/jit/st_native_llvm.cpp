// Lowering of planned ST routines to LLVM IR, and their compilation with ORC's LLJIT.
//
// A value in the code is a kind (the StValue kind byte) and a 64-bit payload; only truth values,
// integers and reals occur, because a read that meets anything else gives way to the
// interpreter. Each statement has a slow block: the place every check of its evaluation jumps
// to, where the statement's interpreter node takes over.
#include <cmath>
#include <cstring>
#include <mutex>

#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/SROA.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>
#include <llvm/Support/DivisionByConstantInfo.h>
#include <llvm/Support/DynamicLibrary.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>

#include "logic/st/st_native.h"

namespace velquor::logic {

namespace {

constexpr std::uint64_t FLOW_RETURN = static_cast<std::uint64_t>(Flow::Return);
constexpr std::uint64_t FLOW_EXIT = static_cast<std::uint64_t>(Flow::Exit);

class IrLowering {
public:
    IrLowering(llvm::LLVMContext& c, llvm::Module& m, const NativePlan& plan, const NativeHelpers& h)
        : _c(c), _m(m), _b(c), _plan(plan), _h(h) {
        _i1 = llvm::Type::getInt1Ty(c);
        _i8 = llvm::Type::getInt8Ty(c);
        _i32 = llvm::Type::getInt32Ty(c);
        _i64 = llvm::Type::getInt64Ty(c);
        _f64 = llvm::Type::getDoubleTy(c);
        _ptr = llvm::PointerType::get(c, 0);
        _rare = llvm::MDBuilder(c).createBranchWeights(1, 1u << 20);
    }

    llvm::Function* run(const std::string& symbol) {
        auto* type = llvm::FunctionType::get(_i8, {_ptr}, false);
        _f = llvm::Function::Create(type, llvm::Function::ExternalLinkage, symbol, _m);
        _f->addFnAttr(llvm::Attribute::NoUnwind);
        auto* entry = block("entry");
        _b.SetInsertPoint(entry);
        _frame = _f->getArg(0);
        _slots = _b.CreateLoad(_ptr, field(0));
        _stamps = _b.CreateLoad(_ptr, field(8));
        _pass = _b.CreateLoad(_i64, field(16));
        _loop_passes = _b.CreateLoad(_ptr, field(24));
        _scratch_kind = _b.CreateAlloca(_i8);
        _scratch_bits = _b.CreateAlloca(_i64);
        // Room for the values a call or a store hands over (a block takes four inputs at most).
        _values = _b.CreateAlloca(llvm::ArrayType::get(_i64, 4 * _h.value_size / 8));
        body(_plan.body);
        _b.CreateRet(llvm::ConstantInt::get(_i8, 0));
        return _f;
    }

private:
    struct Val {
        llvm::Value* kind;
        llvm::Value* bits;
    };

    llvm::BasicBlock* block(const char* name) { return llvm::BasicBlock::Create(_c, name, _f); }
    llvm::Value* field(unsigned offset) { return _b.CreateConstInBoundsGEP1_64(_i8, _frame, offset); }
    llvm::Constant* k8(std::uint64_t v) { return llvm::ConstantInt::get(_i8, v); }
    llvm::Constant* k32(std::int64_t v) { return llvm::ConstantInt::get(_i32, static_cast<std::uint64_t>(v), true); }
    llvm::Constant* k64(std::int64_t v) { return llvm::ConstantInt::get(_i64, static_cast<std::uint64_t>(v), true); }
    llvm::Constant* address(const void* p) {
        return llvm::ConstantExpr::getIntToPtr(llvm::ConstantInt::get(_i64, reinterpret_cast<std::uintptr_t>(p)), _ptr);
    }
    template <class F>
    llvm::Constant* function(F* f) {
        return llvm::ConstantExpr::getIntToPtr(llvm::ConstantInt::get(_i64, reinterpret_cast<std::uintptr_t>(f)), _ptr);
    }

    // ---- Values ----------------------------------------------------------------------------------

    // Where a kind is known while lowering (a literal, a declared variable, most results), only
    // the code for that kind is made: less for the code generator to go through.
    static int known(llvm::Value* kind) {
        const auto* c = llvm::dyn_cast<llvm::ConstantInt>(kind);
        return c ? static_cast<int>(c->getZExtValue()) : -1;
    }
    static int known_truth(llvm::Value* v) {
        const auto* c = llvm::dyn_cast<llvm::ConstantInt>(v);
        return c ? (c->isZero() ? 0 : 1) : -1;
    }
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
    llvm::Value* as_double(const Val& v) {
        return pick(
            is_real(v), [&] { return _b.CreateBitCast(v.bits, _f64); }, [&] { return _b.CreateSIToFP(v.bits, _f64); });
    }
    llvm::Value* real_bits(llvm::Value* d) { return _b.CreateBitCast(d, _i64); }
    llvm::Value* truth(const Val& v) {
        return pick(
            is_real(v), [&] { return _b.CreateFCmpUNE(as_double(v), llvm::ConstantFP::get(_f64, 0.0)); },
            [&] { return _b.CreateICmpNE(v.bits, k64(0)); });
    }

    // Notes a reason to leave for the statement's slow block. The reasons of one evaluation are
    // gathered and tested once (settle): evaluating on after one holds does no harm, as nothing
    // is stored before, and one branch a statement keeps the code small. The latest reason is
    // tested first: an overflow's flag is still there to branch on.
    void give_way_if(llvm::Value* bad) {
        const int k = known_truth(bad);
        if (k == 0) return;
        _bad = _bad && k < 0 ? _b.CreateOr(bad, _bad) : bad;
    }
    void begin_evaluation(llvm::BasicBlock* slow) {
        _slow = slow;
        _bad = nullptr;
    }
    void settle() {
        if (!_bad) return;
        auto* go_on = block("ok");
        _b.CreateCondBr(_bad, _slow, go_on, _rare);
        _b.SetInsertPoint(go_on);
        _bad = nullptr;
    }

    // A slot's address as a short reach from a base near it. Past the first few slots every
    // access would otherwise carry a four-byte displacement from the start of the slots, and
    // long routines run at the speed their code is fetched. The base moves on where the
    // statement that first reaches past it begins, so one base is live at a time at each depth,
    // as the start alone was; it is kept opaque, or the code generator would fold it back.
    llvm::Value* slot_address(int slot) {
        constexpr std::int64_t SHORT = 128;  // a one-byte displacement reaches [-SHORT, SHORT)
        const auto size = static_cast<std::int64_t>(_h.slot_size);
        const std::int64_t offset = slot * size;
        const auto reach = [&](std::int64_t base) { return offset - base >= -SHORT && offset - base + size <= SHORT; };
        if (reach(0) || !_moving_base) return at(_slots, static_cast<std::size_t>(offset));
        if (!_base.at || !reach(_base.offset)) {
            const std::int64_t moved = offset + SHORT - 2 * size;  // this slot, the one before and the next eight
            _base = {moved, new_base(moved)};
        }
        return _b.CreateGEP(_i8, _base.at, k64(offset - _base.offset));
    }
    llvm::Value* new_base(std::int64_t offset) {
        const llvm::IRBuilderBase::InsertPointGuard keep(_b);
        llvm::BasicBlock* start = _stmt_start.block;
        llvm::Instruction* after = _stmt_start.after;
        _b.SetInsertPoint(start, after ? std::next(after->getIterator()) : start->getFirstInsertionPt());
        auto* opaque = llvm::InlineAsm::get(llvm::FunctionType::get(_ptr, {_ptr}, false), "", "=r,0", false);
        // Not in bounds: a base near the last slots may point past the end of the slots.
        return _b.CreateCall(opaque, {_b.CreateGEP(_i8, _slots, k64(offset))});
    }
    llvm::Value* at(llvm::Value* base, std::size_t offset) { return _b.CreateConstInBoundsGEP1_64(_i8, base, offset); }

    // A slot that holds a truth value, an integer or a real is defined (an undefined one holds no
    // value), so its kind alone is tested.
    llvm::Value* holds_scalar(llvm::Value* kind) { return _b.CreateICmpULT(_b.CreateSub(kind, k8(_h.kind_bool)), k8(3)); }

    Val read_slot(int slot, std::uint8_t expected) {
        llvm::Value* s = slot_address(slot);
        llvm::Value* kind = _b.CreateLoad(_i8, at(s, _h.kind_offset));
        llvm::Value* bits = _b.CreateLoad(_i64, at(s, _h.payload_offset));
        if (expected) {
            // The declared kind, known from here on; any other gives way.
            give_way_if(_b.CreateICmpNE(kind, k8(expected)));
            return {k8(expected), bits};
        }
        // A truth value, an integer or a real; anything else is the interpreter's.
        give_way_if(_b.CreateNot(holds_scalar(kind)));
        return {kind, bits};
    }

    // The payload of the instance in `var` once its layout is `key`: the statement gives way
    // for anything else.
    llvm::Value* instance(llvm::Value* var, const void* key, std::ptrdiff_t key_offset) {
        give_way_if(_b.CreateICmpNE(_b.CreateLoad(_i8, at(var, _h.kind_offset)), k8(_h.kind_fb)));
        settle();  // before the payload is taken for an address
        llvm::Value* p = _b.CreateIntToPtr(_b.CreateLoad(_i64, at(var, _h.payload_offset)), _ptr);
        give_way_if(_b.CreateICmpNE(_b.CreateLoad(_ptr, offset(p, key_offset)), address(key)));
        settle();
        return p;
    }
    // The first slot of a user block instance's scope.
    llvm::Value* user_slots(llvm::Value* p) { return _b.CreateLoad(_ptr, offset(p, _h.user_slots_offset)); }
    llvm::Value* offset(llvm::Value* base, std::ptrdiff_t by) {
        return _b.CreateConstInBoundsGEP1_64(_i8, base, static_cast<std::uint64_t>(by));
    }

    // A scalar as a kind and bits where an StValue lies, checked as read_slot checks a slot.
    Val scalar_at(llvm::Value* value, std::uint8_t expected) {
        llvm::Value* kind = _b.CreateLoad(_i8, at(value, _h.value_kind_offset));
        llvm::Value* bits = _b.CreateLoad(_i64, at(value, _h.value_payload_offset));
        if (expected) {
            give_way_if(_b.CreateICmpNE(kind, k8(expected)));
            return {k8(expected), bits};
        }
        give_way_if(_b.CreateNot(holds_scalar(kind)));
        return {kind, bits};
    }

    // A member of a standard block's or a user block's instance, where it lies.
    Val member_read(const NativePlan::MemberRead& m) {
        llvm::Value* var = slot_address(m.slot);
        if (!m.user) {
            const NativeBlockLayout* layout = nullptr;
            for (const NativeBlockLayout& l : _h.blocks)
                if (l.key == m.key) layout = &l;
            return scalar_at(offset(instance(var, m.key, layout->key_offset), m.where), m.kind);
        }
        llvm::Value* slot = offset(user_slots(instance(var, m.key, _h.user_key_offset)), m.where * static_cast<std::ptrdiff_t>(_h.slot_size));
        llvm::Value* kind = _b.CreateLoad(_i8, at(slot, _h.kind_offset));
        llvm::Value* bits = _b.CreateLoad(_i64, at(slot, _h.payload_offset));
        if (m.kind) {
            give_way_if(_b.CreateICmpNE(kind, k8(m.kind)));
            return {k8(m.kind), bits};
        }
        give_way_if(_b.CreateNot(holds_scalar(kind)));
        return {kind, bits};
    }

    // The payload of the value at `v` once it is of kind `k`: the statement gives way for any
    // other.
    llvm::Value* heap_of(llvm::Value* v, std::uint8_t k) {
        give_way_if(_b.CreateICmpNE(_b.CreateLoad(_i8, at(v, _h.value_kind_offset)), k8(k)));
        settle();  // before the payload is taken for an address
        return _b.CreateIntToPtr(_b.CreateLoad(_i64, at(v, _h.value_payload_offset)), _ptr);
    }
    // How many `size`-byte items lie in [begin, end).
    llvm::Value* count_between(llvm::Value* begin, llvm::Value* end, std::size_t size) {
        llvm::Value* bytes = _b.CreateSub(_b.CreatePtrToInt(end, _i64), _b.CreatePtrToInt(begin, _i64));
        return _b.CreateExactUDiv(bytes, k64(static_cast<std::int64_t>(size)));
    }
    // Whether the `n` characters at `data` are `name`'s, compared eight, four, two and one at a time.
    llvm::Value* same_text(llvm::Value* data, const std::string& name) {
        llvm::Value* same = llvm::ConstantInt::getTrue(_c);
        std::size_t k = 0;
        while (k < name.size()) {
            const std::size_t width = name.size() - k >= 8 ? 8 : name.size() - k >= 4 ? 4 : name.size() - k >= 2 ? 2 : 1;
            std::uint64_t expected = 0;
            std::memcpy(&expected, name.data() + k, width);  // the bytes as a little-endian load reads them
            auto* type = llvm::IntegerType::get(_c, static_cast<unsigned>(width * 8));
            llvm::Value* got = _b.CreateAlignedLoad(type, at(data, k), llvm::MaybeAlign(1));
            same = _b.CreateAnd(same, _b.CreateICmpEQ(got, llvm::ConstantInt::get(type, expected)));
            k += width;
        }
        return same;
    }

    // Where the value a path names lies, its checks made on the way (the statement gives way
    // wherever the interpreter would look further or fault): an index of another kind or out of
    // the array's bounds, a member not where the declared type puts it, an instance of another
    // layout.
    llvm::Value* path_address(const NativePlan::Path& path) {
        llvm::Value* v = offset(slot_address(path.slot), static_cast<std::ptrdiff_t>(_h.kind_offset - _h.value_kind_offset));
        for (const NativePlan::Step& step : path.steps) {
            switch (step.kind) {
            case NativePlan::Step::Kind::Index: {
                const Val i = expr(*step.index);
                if (known(i.kind) != _h.kind_int && known(i.kind) != _h.kind_bool)
                    give_way_if(_b.CreateAnd(_b.CreateICmpNE(i.kind, k8(_h.kind_int)), _b.CreateICmpNE(i.kind, k8(_h.kind_bool))));
                llvm::Value* a = heap_of(v, _h.kind_array);
                llvm::Value* begin = _b.CreateLoad(_ptr, offset(a, _h.array_begin));
                llvm::Value* end = _b.CreateLoad(_ptr, offset(a, _h.array_end));
                llvm::Value* lower = _b.CreateLoad(_i64, offset(a, _h.array_lower));
                llvm::Value* diff = _b.CreateBinaryIntrinsic(llvm::Intrinsic::ssub_with_overflow, i.bits, lower);
                llvm::Value* pos = _b.CreateExtractValue(diff, 0);
                give_way_if(_b.CreateExtractValue(diff, 1));
                // Unsigned: a position below the first element is out of bounds too.
                give_way_if(_b.CreateICmpUGE(pos, count_between(begin, end, _h.value_size)));
                settle();
                v = _b.CreateGEP(_i8, begin, _b.CreateMul(pos, k64(static_cast<std::int64_t>(_h.value_size))));
                break;
            }
            case NativePlan::Step::Kind::Member: {
                llvm::Value* st = heap_of(v, _h.kind_struct);
                llvm::Value* begin = _b.CreateLoad(_ptr, offset(st, _h.struct_begin));
                llvm::Value* end = _b.CreateLoad(_ptr, offset(st, _h.struct_end));
                give_way_if(_b.CreateICmpULE(count_between(begin, end, _h.member_size), k64(static_cast<std::int64_t>(step.position))));
                settle();
                llvm::Value* m = offset(begin, static_cast<std::ptrdiff_t>(step.position * _h.member_size));
                llvm::Value* name = offset(m, static_cast<std::ptrdiff_t>(_h.member_name_offset));
                llvm::Value* size = _b.CreateLoad(_i64, offset(name, _h.text_size_offset));
                give_way_if(_b.CreateICmpNE(size, k64(static_cast<std::int64_t>(step.name.size()))));
                settle();  // before the characters are read
                give_way_if(_b.CreateNot(same_text(_b.CreateLoad(_ptr, offset(name, _h.text_data_offset)), step.name)));
                v = offset(m, static_cast<std::ptrdiff_t>(_h.member_value_offset));
                break;
            }
            case NativePlan::Step::Kind::Block: {
                std::ptrdiff_t key_offset = _h.user_key_offset;
                if (!step.user)
                    for (const NativeBlockLayout& l : _h.blocks)
                        if (l.key == step.key) key_offset = l.key_offset;
                llvm::Value* p = heap_of(v, _h.kind_fb);
                give_way_if(_b.CreateICmpNE(_b.CreateLoad(_ptr, offset(p, key_offset)), address(step.key)));
                settle();
                v = step.user ? offset(user_slots(p), step.where * static_cast<std::ptrdiff_t>(_h.slot_size) +
                                                          static_cast<std::ptrdiff_t>(_h.kind_offset - _h.value_kind_offset))
                              : offset(p, step.where);
                break;
            }
            }
        }
        return v;
    }

    // A member or element: read by its node, which gives way for anything but a scalar.
    Val read_ref(const VarRef& r) {
        auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _ptr, _ptr}, false);
        llvm::Value* status =
            _b.CreateCall(type, function(_h.read_ref), {_frame, address(_plan.refs.at(&r).get()), _scratch_kind, _scratch_bits});
        give_way_if(_b.CreateICmpNE(status, k8(0)));
        return {_b.CreateLoad(_i8, _scratch_kind), _b.CreateLoad(_i64, _scratch_bits)};
    }

    // `b` if `take_b`, else `a`: kind and bits as they are.
    Val choose(llvm::Value* take_b, const Val& a, const Val& b) {
        const bool same_kind = known(a.kind) >= 0 && known(a.kind) == known(b.kind);
        return {same_kind ? a.kind : _b.CreateSelect(take_b, b.kind, a.kind), _b.CreateSelect(take_b, b.bits, a.bits)};
    }
    llvm::Value* holds(const Val& comparison) { return _b.CreateTrunc(comparison.bits, _i1); }

    // A numeric library function, its arguments worked out here. MIN, MAX and LIMIT give one of
    // their arguments as it is, picked by the library's comparisons.
    Val call_function(const FuncCall& f) {
        std::vector<Val> args;
        for (const Expr& a : f.args) args.push_back(expr(a));
        const auto pick = _plan.picks.find(&f);
        if (pick != _plan.picks.end()) {
            switch (pick->second) {
            case NativePlan::Pick::Min: return choose(holds(binop("<", args[1], args[0])), args[0], args[1]);
            case NativePlan::Pick::Max: return choose(holds(binop(">", args[1], args[0])), args[0], args[1]);
            case NativePlan::Pick::Limit: {
                const Val m = choose(_b.CreateNot(holds(binop("<", args[1], args[2]))), args[1], args[2]);
                return choose(_b.CreateNot(holds(binop(">", m, args[0]))), m, args[0]);
            }
            }
        }
        // The library is handed only values the code has checked: an argument read from a slot,
        // an element, a member or an earlier call that held no scalar has only noted its reason
        // to give way, and its kind and bits mean nothing (a text's kind with another value's
        // bits), so the reasons are tested before the values go out.
        settle();
        for (std::size_t k = 0; k < args.size(); ++k) value_cell(k, args[k]);
        auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _i64, _ptr, _ptr}, false);
        llvm::Value* status = _b.CreateCall(
            type, function(_h.call_function),
            {function(_plan.functions.at(&f)), _values, k64(static_cast<std::int64_t>(args.size())), _scratch_kind, _scratch_bits});
        give_way_if(_b.CreateICmpNE(status, k8(0)));
        return {_b.CreateLoad(_i8, _scratch_kind), _b.CreateLoad(_i64, _scratch_bits)};
    }

    Val expr(const Expr& e) {
        if (const auto* n = std::get_if<NumberLit>(&e)) {
            if (n->is_integer()) return {k8(_h.kind_int), k64(std::get<std::int64_t>(n->value))};
            std::int64_t bits = 0;
            const double d = std::get<double>(n->value);
            std::memcpy(&bits, &d, sizeof d);
            return {k8(_h.kind_real), k64(bits)};
        }
        if (const auto* t = std::get_if<TimeLit>(&e)) return {k8(_h.kind_int), k64(t->millis)};
        if (const auto* b = std::get_if<BoolLit>(&e)) return {k8(_h.kind_bool), k64(b->value ? 1 : 0)};
        if (const auto* r = std::get_if<VarRef>(&e)) {
            const auto member = _plan.member_reads.find(r);
            if (member != _plan.member_reads.end()) return member_read(member->second);
            const auto path = _plan.paths.find(r);
            if (path != _plan.paths.end()) return scalar_at(path_address(path->second), path->second.kind);
            if (!r->trailers.empty()) return read_ref(*r);
            const auto kind = _plan.ref_kinds.find(r);
            return read_slot(_plan.ref_slots.at(r), kind == _plan.ref_kinds.end() ? 0 : kind->second);
        }
        if (const auto* u = std::get_if<UnaryOp>(&e)) {
            const Val v = expr(*u->operand);
            if (u->op == "NOT") return {k8(_h.kind_bool), _b.CreateZExt(_b.CreateNot(truth(v)), _i64)};
            // NEG: an integer keeps its kind (the most negative one faults), a truth value gives -1 or 0.
            llvm::Value* real = is_real(v);
            give_way_if(_b.CreateAnd(is_kind(v.kind, _h.kind_int), _b.CreateICmpEQ(v.bits, k64(INT64_MIN))));
            return {_b.CreateSelect(real, k8(_h.kind_real), k8(_h.kind_int)),
                    _b.CreateSelect(real, real_bits(_b.CreateFNeg(as_double(v))), _b.CreateNeg(v.bits))};
        }
        if (const auto* f = std::get_if<FuncCall>(&e)) return call_function(*f);
        const auto& bin = std::get<BinOp>(e);
        const Val a = expr(*bin.left);
        const Val b = expr(*bin.right);
        return binop(bin.op, a, b);
    }

    Val binop(const std::string& op, const Val& a, const Val& b) {
        llvm::Value* any_real = _b.CreateOr(is_real(a), is_real(b));
        const Val int_kind{k8(_h.kind_int), nullptr};
        if (op == "+" || op == "-" || op == "*") {
            const int reals = known_truth(any_real);
            llvm::Value* pair = nullptr;
            if (reals != 1) {
                const llvm::Intrinsic::ID id = op == "+"   ? llvm::Intrinsic::sadd_with_overflow
                                               : op == "-" ? llvm::Intrinsic::ssub_with_overflow
                                                           : llvm::Intrinsic::smul_with_overflow;
                pair = _b.CreateBinaryIntrinsic(id, a.bits, b.bits);
                give_way_if(reals == 0 ? _b.CreateExtractValue(pair, 1)
                                       : _b.CreateAnd(_b.CreateNot(any_real), _b.CreateExtractValue(pair, 1)));
                if (reals == 0) return {int_kind.kind, _b.CreateExtractValue(pair, 0)};
            }
            llvm::Value* x = as_double(a);
            llvm::Value* y = as_double(b);
            llvm::Value* r = op == "+" ? _b.CreateFAdd(x, y) : op == "-" ? _b.CreateFSub(x, y) : _b.CreateFMul(x, y);
            if (reals == 1) return {k8(_h.kind_real), real_bits(r)};
            return {_b.CreateSelect(any_real, k8(_h.kind_real), int_kind.kind),
                    _b.CreateSelect(any_real, real_bits(r), _b.CreateExtractValue(pair, 0))};
        }
        if (op == "/" || op == "MOD") {
            llvm::Value* zero = pick(
                is_real(b), [&] { return _b.CreateFCmpOEQ(as_double(b), llvm::ConstantFP::get(_f64, 0.0)); },
                [&] { return _b.CreateICmpEQ(b.bits, k64(0)); });
            give_way_if(zero);
            if (op == "/") return {k8(_h.kind_real), real_bits(_b.CreateFDiv(as_double(a), as_double(b)))};
            return modulo(any_real, a, b);
        }
        if (op == "AND" || op == "OR" || op == "XOR") {
            give_way_if(any_real);
            llvm::Value* bools = _b.CreateAnd(is_kind(a.kind, _h.kind_bool), is_kind(b.kind, _h.kind_bool));
            llvm::Value* r = op == "AND" ? _b.CreateAnd(a.bits, b.bits) : op == "OR" ? _b.CreateOr(a.bits, b.bits)
                                                                           : _b.CreateXor(a.bits, b.bits);
            return {pick(bools, [&] { return k8(_h.kind_bool); }, [&] { return int_kind.kind; }), r};
        }
        // Comparisons. An integer meets a real exactly: within 2^53 it converts without loss;
        // beyond, the interpreter compares.
        const auto wide = [&](const Val& v) {
            return _b.CreateAnd(_b.CreateNot(is_real(v)), _b.CreateICmpUGT(_b.CreateAdd(v.bits, k64(1LL << 53)), k64(1LL << 54)));
        };
        const int reals = known_truth(any_real);
        if (reals != 0) {
            // Only an operand that is no real can be too wide.
            llvm::Value* too_wide = nullptr;
            for (const Val* v : {&a, &b})
                if (known(v->kind) != _h.kind_real) too_wide = too_wide ? _b.CreateOr(too_wide, wide(*v)) : wide(*v);
            if (too_wide) give_way_if(reals == 1 ? too_wide : _b.CreateAnd(any_real, too_wide));
        }
        llvm::CmpInst::Predicate ip = llvm::CmpInst::ICMP_EQ, fp = llvm::CmpInst::FCMP_OEQ;
        if (op == "<>") ip = llvm::CmpInst::ICMP_NE, fp = llvm::CmpInst::FCMP_UNE;
        else if (op == "<") ip = llvm::CmpInst::ICMP_SLT, fp = llvm::CmpInst::FCMP_OLT;
        else if (op == ">") ip = llvm::CmpInst::ICMP_SGT, fp = llvm::CmpInst::FCMP_OGT;
        else if (op == "<=") ip = llvm::CmpInst::ICMP_SLE, fp = llvm::CmpInst::FCMP_OLE;
        else if (op == ">=") ip = llvm::CmpInst::ICMP_SGE, fp = llvm::CmpInst::FCMP_OGE;
        llvm::Value* r = pick(
            any_real, [&] { return _b.CreateFCmp(fp, as_double(a), as_double(b)); },
            [&] { return _b.CreateICmp(ip, a.bits, b.bits); });
        return {k8(_h.kind_bool), _b.CreateZExt(r, _i64)};
    }

    // The floored remainder, the divisor known not to be zero: of two integers an integer, else
    // a real with the divisor's sign.
    Val modulo(llvm::Value* any_real, const Val& a, const Val& b) {
        const int known_reals = known_truth(any_real);
        if (known_reals == 0) return {k8(_h.kind_int), int_modulo(b.bits, a.bits)};
        if (known_reals == 1) return {k8(_h.kind_real), real_modulo(a, b)};
        auto* reals = block("mod.real");
        auto* ints = block("mod.int");
        auto* done = block("mod.done");
        _b.CreateCondBr(any_real, reals, ints);

        _b.SetInsertPoint(ints);
        llvm::Value* int_result = int_modulo(b.bits, a.bits);
        _b.CreateBr(done);
        llvm::BasicBlock* ints_end = _b.GetInsertBlock();

        _b.SetInsertPoint(reals);
        llvm::Value* real_result = real_modulo(a, b);
        _b.CreateBr(done);
        llvm::BasicBlock* reals_end = _b.GetInsertBlock();

        _b.SetInsertPoint(done);
        auto* kind = _b.CreatePHI(_i8, 2);
        kind->addIncoming(k8(_h.kind_int), ints_end);
        kind->addIncoming(k8(_h.kind_real), reals_end);
        auto* bits = _b.CreatePHI(_i64, 2);
        bits->addIncoming(int_result, ints_end);
        bits->addIncoming(real_result, reals_end);
        return {kind, bits};
    }

    // The remainder of x by a positive constant, with the divisor's sign. The quotient the signed
    // multiplication by the reciprocal gives before its correction for a negative x is one too
    // small for every negative x, so x minus it times the divisor is the wanted remainder except
    // that a multiple of the divisor gives the divisor itself. The products wrap: the remainder
    // is exact anyway.
    llvm::Value* modulo_by(llvm::Value* x, const llvm::ConstantInt* c) {
        const std::uint64_t d = c->getZExtValue();
        if (d == 1) return k64(0);
        if ((d & (d - 1)) == 0) return _b.CreateAnd(x, k64(static_cast<std::int64_t>(d - 1)));
        const auto magic = llvm::SignedDivisionByConstantInfo::get(c->getValue());
        auto* i128 = llvm::Type::getInt128Ty(_c);
        llvm::Value* product = _b.CreateMul(_b.CreateSExt(x, i128), llvm::ConstantInt::get(i128, magic.Magic.sext(128)));
        llvm::Value* q = _b.CreateTrunc(_b.CreateLShr(product, 64), _i64);
        if (magic.Magic.isNegative()) q = _b.CreateAdd(q, x);
        q = _b.CreateAShr(q, magic.ShiftAmount);
        llvm::Constant* divisor = k64(static_cast<std::int64_t>(d));
        llvm::Value* r = _b.CreateSub(x, _b.CreateMul(q, divisor));
        return _b.CreateSelect(_b.CreateICmpEQ(r, divisor), k64(0), r);
    }

    // Of two integers, the divisor `y` known not to be zero.
    llvm::Value* int_modulo(llvm::Value* y, llvm::Value* x) {
        if (const auto* c = llvm::dyn_cast<llvm::ConstantInt>(y); c && c->getSExtValue() > 0) return modulo_by(x, c);
        llvm::Value* minus_one = _b.CreateICmpEQ(y, k64(-1));
        // A zero divisor has been noted already; neither it nor -1 may reach the division.
        llvm::Value* unsafe = _b.CreateOr(minus_one, _b.CreateICmpEQ(y, k64(0)));
        llvm::Value* r = _b.CreateSRem(x, _b.CreateSelect(unsafe, k64(1), y));
        llvm::Value* adjust =
            _b.CreateAnd(_b.CreateICmpNE(r, k64(0)), _b.CreateXor(_b.CreateICmpSLT(r, k64(0)), _b.CreateICmpSLT(y, k64(0))));
        return _b.CreateSelect(minus_one, k64(0), _b.CreateSelect(adjust, _b.CreateAdd(r, y), r));
    }

    // The bits of the real remainder, with the divisor's sign.
    llvm::Value* real_modulo(const Val& a, const Val& b) {
        llvm::Value* x = as_double(a);
        llvm::Value* d = as_double(b);
        llvm::Value* m = _b.CreateFRem(x, d);
        llvm::Value* zero = llvm::ConstantFP::get(_f64, 0.0);
        llvm::Value* sign_differs = _b.CreateXor(_b.CreateFCmpOLT(d, zero), _b.CreateFCmpOLT(m, zero));
        llvm::Value* moved = _b.CreateSelect(sign_differs, _b.CreateFAdd(m, d), m);
        llvm::Value* signed_zero = _b.CreateBinaryIntrinsic(llvm::Intrinsic::copysign, zero, d);
        return real_bits(_b.CreateSelect(_b.CreateFCmpUNE(m, zero), moved, signed_zero));
    }

    // ---- Statements ------------------------------------------------------------------------------

    void body(const std::vector<Stmt>& stmts) {
        // A base made inside serves only this body: its end is joined by paths that skip it.
        const Base outer = _base;
        const StmtStart enclosing = _stmt_start;
        const bool moving = _moving_base;
        const auto plain = [&](std::size_t k) {
            const auto* a = k < stmts.size() ? std::get_if<Assign>(&stmts[k]) : nullptr;
            return a && a->target.trailers.empty() && !_plan.opaque.count(&stmts[k]);
        };
        for (std::size_t k = 0; k < stmts.size(); ++k) {
            const Stmt& s = stmts[k];
            // Only runs of assignments reach slots from a base that moves on: a base kept across
            // the calls of other statements would be spilled around them, and for a statement
            // alone it would cost more than the long displacements it saves.
            _moving_base = plain(k) && ((k > 0 && plain(k - 1)) || plain(k + 1));
            if (!_moving_base) _base = {};
            llvm::BasicBlock* here = _b.GetInsertBlock();
            _stmt_start = {here, here->empty() ? nullptr : &here->back()};
            stmt(s);
        }
        _base = outer;
        _stmt_start = enclosing;
        _moving_base = moving;
    }

    void dead_end() { _b.SetInsertPoint(block("after")); }

    // Leaves the body when a helper kept a fault for run_native to throw (a body run without a
    // fault list leaves at its first fault).
    void leave_if_thrown(llvm::Value* status) {
        auto* thrown = block("thrown");
        auto* go_on = block("not_thrown");
        _b.CreateCondBr(_b.CreateICmpEQ(status, k8(NATIVE_THROWN)), thrown, go_on, _rare);
        _b.SetInsertPoint(thrown);
        _b.CreateRet(k8(NATIVE_THROWN));
        _b.SetInsertPoint(go_on);
    }

    void stamp(const Stmt& s) {
        const auto it = _plan.sites.find(&s);
        if (it == _plan.sites.end()) return;
        _b.CreateStore(_pass, _b.CreateConstInBoundsGEP1_64(_i64, _stamps, static_cast<std::uint64_t>(it->second)));
    }

    void leave_by_exit() {
        if (_exits.empty()) {
            _b.CreateRet(llvm::ConstantInt::get(_i8, FLOW_EXIT));
        } else {
            _b.CreateBr(_exits.back());
        }
    }

    llvm::CallInst* call_run_stmt(const CompiledBody* fallback) {
        auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr}, false);
        return _b.CreateCall(type, function(_h.run_stmt), {_frame, address(fallback)});
    }

    void assign(const Stmt& s, const Assign& a) {
        auto* slow = block("assign.slow");
        auto* next = block("next");
        begin_evaluation(slow);
        const Val v = expr(a.value);
        llvm::Value* target = slot_address(_plan.stmt_slots.at(&s));
        llvm::Value* kind = _b.CreateLoad(_i8, at(target, _h.kind_offset));
        const auto declared = _plan.target_kinds.find(&s);
        // A value of the target's declared kind goes into a slot that holds that kind already
        // (a variable that came to hold another is the interpreter's to store into): the kind
        // stays, only the bits are stored.
        const bool same_kind = declared != _plan.target_kinds.end() && known(v.kind) == declared->second;
        if (same_kind) {
            give_way_if(_b.CreateICmpNE(kind, k8(declared->second)));
        } else {
            // A slot that holds a scalar takes the scalar as is; any other (undefined, or holding a
            // text, array, structure or instance) is the interpreter's to store into.
            give_way_if(_b.CreateNot(holds_scalar(kind)));
        }
        settle();
        if (!same_kind) _b.CreateStore(v.kind, at(target, _h.kind_offset));
        _b.CreateStore(v.bits, at(target, _h.payload_offset));
        stored_or_slow(s, slow, next);
    }

    // After an assignment's store: its stamp, and its slow block, which runs the statement's
    // node (an assignment's node ends normally once its fault is recorded); then `next`.
    void stored_or_slow(const Stmt& s, llvm::BasicBlock* slow, llvm::BasicBlock* next) {
        stamp(s);
        _b.CreateBr(next);
        _b.SetInsertPoint(slow);
        leave_if_thrown(call_run_stmt(_plan.fallbacks.at(&s).get()));
        _b.CreateBr(next);
        _b.SetInsertPoint(next);
    }

    // The slow path of an expression: its interpreter node. Leaves the status (0 a scalar in the
    // scratch cells, 1 another value with its truth, 2 a recorded fault).
    llvm::Value* call_eval(const Expr& e, int line) {
        auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _i32, _ptr, _ptr}, false);
        return _b.CreateCall(type, function(_h.eval),
                             {_frame, address(_plan.exprs.at(&e).get()), k32(line), _scratch_kind, _scratch_bits});
    }

    // A condition, selector or bound that only its node evaluates.
    bool interpreted(const Expr& e) const { return _plan.interpreted.count(&e) != 0; }

    // The truth of a condition; after its fault, on to `faulted`.
    llvm::Value* condition(const Expr& e, int line, llvm::BasicBlock* faulted) {
        auto* slow = block("cond.slow");
        auto* merge = block("cond");
        llvm::Value* fast = llvm::ConstantInt::getFalse(_c);
        if (interpreted(e)) {
            _b.CreateBr(slow);
            _b.SetInsertPoint(block("unused"));  // the fast side's end, never reached
        } else {
            begin_evaluation(slow);
            fast = truth(expr(e));
            settle();
        }
        llvm::BasicBlock* fast_end = _b.GetInsertBlock();
        _b.CreateBr(merge);

        _b.SetInsertPoint(slow);
        auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _i32}, false);
        llvm::Value* status =
            _b.CreateCall(type, function(_h.truth), {_frame, address(_plan.exprs.at(&e).get()), k32(line)});
        auto* ok = block("cond.value");
        leave_if_thrown(status);
        _b.CreateCondBr(_b.CreateICmpEQ(status, k8(2)), faulted, ok, _rare);
        _b.SetInsertPoint(ok);
        llvm::Value* slow_truth = _b.CreateICmpNE(status, k8(0));
        llvm::BasicBlock* slow_end = _b.GetInsertBlock();
        _b.CreateBr(merge);

        _b.SetInsertPoint(merge);
        auto* phi = _b.CreatePHI(_i1, 2);
        phi->addIncoming(fast, fast_end);
        phi->addIncoming(slow_truth, slow_end);
        return phi;
    }

    // A FOR bound as an integer; after its fault, on to `faulted`.
    llvm::Value* bound(const Expr& e, int line, llvm::BasicBlock* faulted) {
        auto* slow = block("bound.slow");
        auto* merge = block("bound");
        llvm::Value* fast = k64(0);
        if (interpreted(e)) {
            _b.CreateBr(slow);
            _b.SetInsertPoint(block("unused"));  // the fast side's end, never reached
        } else {
            begin_evaluation(slow);
            const Val v = expr(e);
            give_way_if(is_real(v));  // truncation and its limits are the interpreter's
            settle();
            fast = v.bits;
        }
        llvm::BasicBlock* fast_end = _b.GetInsertBlock();
        _b.CreateBr(merge);

        _b.SetInsertPoint(slow);
        auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _i32, _ptr}, false);
        llvm::Value* status =
            _b.CreateCall(type, function(_h.index), {_frame, address(_plan.exprs.at(&e).get()), k32(line), _scratch_bits});
        auto* ok = block("bound.value");
        leave_if_thrown(status);
        _b.CreateCondBr(_b.CreateICmpEQ(status, k8(2)), faulted, ok, _rare);
        _b.SetInsertPoint(ok);
        llvm::Value* got = _b.CreateLoad(_i64, _scratch_bits);
        llvm::BasicBlock* slow_end = _b.GetInsertBlock();
        _b.CreateBr(merge);

        _b.SetInsertPoint(merge);
        auto* phi = _b.CreatePHI(_i64, 2);
        phi->addIncoming(fast, fast_end);
        phi->addIncoming(got, slow_end);
        return phi;
    }

    void fault(int line, NativeFault which) {
        auto* type = llvm::FunctionType::get(_i8, {_ptr, _i32, _i32}, false);
        leave_if_thrown(_b.CreateCall(type, function(_h.fault), {_frame, k32(line), k32(static_cast<std::int32_t>(which))}));
    }

    // After a completed pass: the loop's own limit, then the run's; a fault ends the statement.
    void count_pass(llvm::Value* passes, int line, NativeFault cap, llvm::BasicBlock* end) {
        llvm::Value* p = _b.CreateAdd(_b.CreateLoad(_i64, passes), k64(1));
        _b.CreateStore(p, passes);
        auto* over = block("loop.cap");
        auto* fine = block("loop.fine");
        _b.CreateCondBr(_b.CreateICmpSGT(p, k64(MAX_LOOP_ITERATIONS)), over, fine, _rare);
        _b.SetInsertPoint(over);
        fault(line, cap);
        _b.CreateBr(end);
        _b.SetInsertPoint(fine);
        llvm::Value* total = _b.CreateAdd(_b.CreateLoad(_i64, _loop_passes), k64(1));
        _b.CreateStore(total, _loop_passes);
        auto* run_over = block("run.cap");
        auto* run_fine = block("run.fine");
        _b.CreateCondBr(_b.CreateICmpSGT(total, k64(MAX_LOOP_PASSES_PER_RUN)), run_over, run_fine, _rare);
        _b.SetInsertPoint(run_over);
        fault(line, NativeFault::RunCap);
        _b.CreateBr(end);
        _b.SetInsertPoint(run_fine);
    }

    llvm::AllocaInst* entry_alloca(llvm::Type* type) {
        llvm::IRBuilder<> at_entry(&_f->getEntryBlock(), _f->getEntryBlock().begin());
        return at_entry.CreateAlloca(type);
    }

    void for_loop(const Stmt& s, const ForStmt& f) {
        auto* end = block("for.end");
        llvm::Value* first = bound(f.start, f.line, end);
        llvm::Value* last = bound(f.stop, f.line, end);
        llvm::Value* by = f.step ? bound(*f.step, f.line, end) : k64(1);
        auto* zero_step = block("for.zero");
        auto* start = block("for.start");
        _b.CreateCondBr(_b.CreateICmpEQ(by, k64(0)), zero_step, start, _rare);
        _b.SetInsertPoint(zero_step);
        fault(f.line, NativeFault::ForStepZero);
        _b.CreateBr(end);

        _b.SetInsertPoint(start);
        llvm::AllocaInst* counter = entry_alloca(_i64);
        llvm::AllocaInst* passes = entry_alloca(_i64);
        _b.CreateStore(first, counter);
        _b.CreateStore(k64(0), passes);
        auto* head = block("for.head");
        auto* pass = block("for.pass");
        _b.CreateBr(head);
        _b.SetInsertPoint(head);
        llvm::Value* c = _b.CreateLoad(_i64, counter);
        llvm::Value* more = _b.CreateSelect(_b.CreateICmpSGT(by, k64(0)), _b.CreateICmpSLE(c, last), _b.CreateICmpSGE(c, last));
        _b.CreateCondBr(more, pass, end);

        _b.SetInsertPoint(pass);
        // The counter as Scope::set stores it: a slot that holds a heap value releases it first.
        llvm::Value* slot = slot_address(_plan.stmt_slots.at(&s));
        llvm::Value* kind = _b.CreateLoad(_i8, at(slot, _h.kind_offset));
        auto* heap = block("for.heap");
        auto* plain = block("for.plain");
        auto* stored = block("for.stored");
        _b.CreateCondBr(_b.CreateICmpUGT(kind, k8(_h.kind_real)), heap, plain, _rare);
        _b.SetInsertPoint(heap);
        auto* set_type = llvm::FunctionType::get(llvm::Type::getVoidTy(_c), {_ptr, _i64}, false);
        _b.CreateCall(set_type, function(_h.set_int), {slot, c});
        _b.CreateBr(stored);
        _b.SetInsertPoint(plain);
        _b.CreateStore(k8(_h.kind_int), at(slot, _h.kind_offset));
        _b.CreateStore(c, at(slot, _h.payload_offset));
        _b.CreateStore(k8(1), at(slot, _h.defined_offset));
        _b.CreateBr(stored);
        _b.SetInsertPoint(stored);
        stamp(s);

        _exits.push_back(end);
        body(f.body);
        _exits.pop_back();
        llvm::Value* step = _b.CreateBinaryIntrinsic(llvm::Intrinsic::sadd_with_overflow, _b.CreateLoad(_i64, counter), by);
        _b.CreateStore(_b.CreateExtractValue(step, 0), counter);
        count_pass(passes, f.line, NativeFault::ForCap, end);
        // A step past the 64-bit range is past any bound.
        _b.CreateCondBr(_b.CreateExtractValue(step, 1), end, head, _rare);
        _b.SetInsertPoint(end);
    }

    void while_loop(const WhileStmt& w) {
        auto* end = block("while.end");
        llvm::AllocaInst* passes = entry_alloca(_i64);
        _b.CreateStore(k64(0), passes);
        auto* head = block("while.head");
        _b.CreateBr(head);
        _b.SetInsertPoint(head);
        llvm::Value* go = condition(w.condition, w.line, end);
        auto* pass = block("while.pass");
        _b.CreateCondBr(go, pass, end);
        _b.SetInsertPoint(pass);
        _exits.push_back(end);
        body(w.body);
        _exits.pop_back();
        count_pass(passes, w.line, NativeFault::WhileCap, end);
        _b.CreateBr(head);
        _b.SetInsertPoint(end);
    }

    void repeat_loop(const RepeatStmt& r) {
        auto* end = block("repeat.end");
        llvm::AllocaInst* passes = entry_alloca(_i64);
        _b.CreateStore(k64(0), passes);
        auto* head = block("repeat.head");
        _b.CreateBr(head);
        _b.SetInsertPoint(head);
        _exits.push_back(end);
        body(r.body);
        _exits.pop_back();
        llvm::Value* done = condition(*r.condition, r.line, end);
        auto* again = block("repeat.again");
        _b.CreateCondBr(done, end, again);
        _b.SetInsertPoint(again);
        count_pass(passes, r.line, NativeFault::RepeatCap, end);
        _b.CreateBr(head);
        _b.SetInsertPoint(end);
    }

    void if_stmt(const IfStmt& i) {
        auto* end = block("if.end");
        for (const ConditionBlock& branch : i.branches) {
            llvm::Value* go = condition(branch.condition, i.line, end);
            auto* then = block("if.then");
            auto* next = block("if.next");
            _b.CreateCondBr(go, then, next);
            _b.SetInsertPoint(then);
            body(branch.body);
            _b.CreateBr(end);
            _b.SetInsertPoint(next);
        }
        body(i.else_body);
        _b.CreateBr(end);
        _b.SetInsertPoint(end);
    }

    // A label equals the selector by numeric value (a truth label counts 1 or 0).
    llvm::Value* label_matches(const Val& sel, std::int64_t label) {
        const double as_real = static_cast<double>(label);
        // A real selector equals a label only where the label converts exactly.
        const bool exact = as_real >= -9223372036854775808.0 && as_real < 9223372036854775808.0 &&
                           static_cast<std::int64_t>(as_real) == label;
        llvm::Value* real_match = exact ? _b.CreateFCmpOEQ(_b.CreateBitCast(sel.bits, _f64), llvm::ConstantFP::get(_f64, as_real))
                                        : static_cast<llvm::Value*>(llvm::ConstantInt::getFalse(_c));
        return _b.CreateSelect(is_real(sel), real_match, _b.CreateICmpEQ(sel.bits, k64(label)));
    }

    void case_stmt(const CaseStmt& c) {
        auto* end = block("case.end");
        auto* otherwise = block("case.else");
        auto* slow = block("case.slow");
        auto* merge = block("case.select");
        Val fast{k8(_h.kind_int), k64(0)};
        if (interpreted(c.selector)) {
            _b.CreateBr(slow);
            _b.SetInsertPoint(block("unused"));  // the fast side's end, never reached
        } else {
            begin_evaluation(slow);
            fast = expr(c.selector);
            settle();
        }
        llvm::BasicBlock* fast_end = _b.GetInsertBlock();
        _b.CreateBr(merge);

        _b.SetInsertPoint(slow);
        llvm::Value* status = call_eval(c.selector, c.line);
        auto* ok = block("case.value");
        auto* sw = _b.CreateSwitch(status, ok, 2);
        sw->addCase(llvm::ConstantInt::get(llvm::Type::getInt8Ty(_c), 1), otherwise);  // no number: the ELSE branch
        sw->addCase(llvm::ConstantInt::get(llvm::Type::getInt8Ty(_c), 2), end);
        auto* thrown = block("case.thrown");
        sw->addCase(llvm::ConstantInt::get(llvm::Type::getInt8Ty(_c), NATIVE_THROWN), thrown);
        _b.SetInsertPoint(thrown);
        _b.CreateRet(k8(NATIVE_THROWN));
        _b.SetInsertPoint(ok);
        const Val got{_b.CreateLoad(_i8, _scratch_kind), _b.CreateLoad(_i64, _scratch_bits)};
        llvm::BasicBlock* slow_end = _b.GetInsertBlock();
        _b.CreateBr(merge);

        _b.SetInsertPoint(merge);
        auto* kind = _b.CreatePHI(_i8, 2);
        kind->addIncoming(fast.kind, fast_end);
        kind->addIncoming(got.kind, slow_end);
        auto* bits = _b.CreatePHI(_i64, 2);
        bits->addIncoming(fast.bits, fast_end);
        bits->addIncoming(got.bits, slow_end);
        const Val sel{kind, bits};
        for (const CaseBranch& branch : c.branches) {
            llvm::Value* match = llvm::ConstantInt::getFalse(_c);
            for (const CaseLabel& l : branch.labels) {
                const std::int64_t label = std::holds_alternative<bool>(l) ? (std::get<bool>(l) ? 1 : 0) : std::get<std::int64_t>(l);
                match = _b.CreateOr(match, label_matches(sel, label));
            }
            auto* then = block("case.then");
            auto* next = block("case.next");
            _b.CreateCondBr(match, then, next);
            _b.SetInsertPoint(then);
            body(branch.body);
            _b.CreateBr(end);
            _b.SetInsertPoint(next);
        }
        _b.CreateBr(otherwise);
        _b.SetInsertPoint(otherwise);
        body(c.else_body);
        _b.CreateBr(end);
        _b.SetInsertPoint(end);
    }

    // Goes on after a statement whose Flow `flow` is: RETURN leaves the routine, EXIT the loop.
    void after_flow(llvm::Value* flow, llvm::BasicBlock* next) {
        auto* ret = block("flow.return");
        auto* exit = block("flow.exit");
        auto* thrown = block("flow.thrown");
        auto* sw = _b.CreateSwitch(flow, next, 3);
        sw->addCase(llvm::ConstantInt::get(llvm::Type::getInt8Ty(_c), FLOW_RETURN), ret);
        sw->addCase(llvm::ConstantInt::get(llvm::Type::getInt8Ty(_c), FLOW_EXIT), exit);
        sw->addCase(llvm::ConstantInt::get(llvm::Type::getInt8Ty(_c), NATIVE_THROWN), thrown);
        _b.SetInsertPoint(thrown);
        _b.CreateRet(k8(NATIVE_THROWN));
        _b.SetInsertPoint(ret);
        _b.CreateRet(llvm::ConstantInt::get(_i8, FLOW_RETURN));
        _b.SetInsertPoint(exit);
        leave_by_exit();
    }

    // A statement the code runs by its interpreter node.
    void interpreted_stmt(const Stmt& s) {
        auto* next = block("next");
        after_flow(call_run_stmt(_plan.fallbacks.at(&s).get()), next);
        _b.SetInsertPoint(next);
    }

    // The k-th of the values handed over, as a scalar StValue.
    llvm::Value* value_cell(std::size_t k, const Val& v) {
        llvm::Value* cell = at(_values, k * _h.value_size);
        _b.CreateStore(v.kind, at(cell, _h.value_kind_offset));
        _b.CreateStore(v.bits, at(cell, _h.value_payload_offset));
        return cell;
    }

    // A store into a member or an element: the value here, the store by the target's node.
    void store_ref(const Stmt& s, const Assign& a) {
        auto* slow = block("store.slow");
        auto* next = block("next");
        begin_evaluation(slow);
        const Val v = expr(a.value);
        const auto path = _plan.paths.find(&a.target);
        if (path != _plan.paths.end()) {
            // In place, where the target holds no heap value (which the store would have to
            // release, or an array or a structure, which the interpreter refuses to overwrite).
            llvm::Value* target = path_address(path->second);
            give_way_if(_b.CreateICmpUGT(_b.CreateLoad(_i8, at(target, _h.value_kind_offset)), k8(_h.kind_real)));
            settle();
            _b.CreateStore(v.kind, at(target, _h.value_kind_offset));
            _b.CreateStore(v.bits, at(target, _h.value_payload_offset));
            stored_or_slow(s, slow, next);
            return;
        }
        settle();
        llvm::Value* cell = value_cell(0, v);
        auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _i32, _ptr}, false);
        llvm::Value* status =
            _b.CreateCall(type, function(_h.store_ref), {_frame, address(_plan.refs.at(&a.target).get()), k32(a.line), cell});
        auto* stored = block("stored");
        leave_if_thrown(status);
        _b.CreateCondBr(_b.CreateICmpEQ(status, k8(0)), stored, next);
        _b.SetInsertPoint(stored);
        stamp(s);
        _b.CreateBr(next);
        _b.SetInsertPoint(slow);
        leave_if_thrown(call_run_stmt(_plan.fallbacks.at(&s).get()));
        _b.CreateBr(next);
        _b.SetInsertPoint(next);
    }


    // ---- Standard blocks ---------------------------------------------------------------------------

    // A member of the block being called: where it lies, and its kind and bits.
    struct Member {
        llvm::Value* at;
        Val v;
    };
    Member member(llvm::Value* p, const NativeBlockLayout& layout, int k) {
        llvm::Value* where = offset(p, layout.members[k]);
        return {where, {_b.CreateLoad(_i8, at(where, _h.value_kind_offset)), _b.CreateLoad(_i64, at(where, _h.value_payload_offset))}};
    }
    void store(const Member& m, llvm::Value* kind, llvm::Value* bits) {
        _b.CreateStore(kind, at(m.at, _h.value_kind_offset));
        _b.CreateStore(bits, at(m.at, _h.value_payload_offset));
    }
    // A member the call overwrites holds no heap value (which a store would have to release).
    void overwritable(const Member& m) { give_way_if(_b.CreateICmpUGT(m.v.kind, k8(_h.kind_real))); }
    void integer(const Val& v) {
        if (known(v.kind) != _h.kind_int) give_way_if(_b.CreateICmpNE(v.kind, k8(_h.kind_int)));
    }
    llvm::Value* bool_bits(llvm::Value* b) { return _b.CreateZExt(b, _i64); }
    llvm::Value* now_ms() {
        auto* type = llvm::FunctionType::get(_i64, {}, false);
        return _b.CreateSDiv(_b.CreateCall(type, function(_h.clock_us), {}), k64(1000));
    }
    // The time since `since` (the start when the timer is not running), clipped to PT: ET and
    // whether it reached PT. An elapsed time past 64 bits gives way.
    std::pair<llvm::Value*, llvm::Value*> elapsed(llvm::Value* now, llvm::Value* since, llvm::Value* pt) {
        llvm::Value* diff = _b.CreateBinaryIntrinsic(llvm::Intrinsic::ssub_with_overflow, now, since);
        give_way_if(_b.CreateExtractValue(diff, 1));
        settle();
        llvm::Value* d = _b.CreateExtractValue(diff, 0);
        llvm::Value* et = _b.CreateSelect(_b.CreateICmpSLT(d, pt), d, pt);
        return {et, _b.CreateICmpSGE(et, pt)};
    }

    // The call of a standard block as its update() makes it, on members that hold what the
    // block itself stores (a running start that is an integer or none, counts that are
    // integers, integer presets); any other state gives way to the engine's own block. Every
    // check comes before the first store, and the clock is read where the block uses it.
    void std_block(llvm::Value* p, const NativePlan::BlockCall& call, const std::vector<Val>& args, llvm::BasicBlock* next) {
        const NativeBlockLayout& l = _h.blocks[static_cast<std::size_t>(call.block)];
        const auto in = [&](int k) { return args[static_cast<std::size_t>(call.order[static_cast<std::size_t>(k)])]; };
        const Val none{k8(0), k64(0)};
        switch (call.block) {
        case NativeBlock::Ton: {
            const Member q = member(p, l, 0), et = member(p, l, 1), rs = member(p, l, 2);
            const Val pt = in(1);
            integer(pt);
            llvm::Value* idle = _b.CreateICmpEQ(rs.v.kind, k8(0));
            give_way_if(_b.CreateAnd(_b.CreateNot(idle), _b.CreateICmpNE(rs.v.kind, k8(_h.kind_int))));
            overwritable(q);
            overwritable(et);
            settle();
            auto* run = block("ton.run");
            auto* stop = block("ton.stop");
            _b.CreateCondBr(truth(in(0)), run, stop);
            _b.SetInsertPoint(stop);
            store(rs, none.kind, none.bits);
            store(et, k8(_h.kind_int), k64(0));
            store(q, k8(_h.kind_bool), k64(0));
            _b.CreateBr(next);
            _b.SetInsertPoint(run);
            llvm::Value* now = now_ms();
            llvm::Value* since = _b.CreateSelect(idle, now, rs.v.bits);
            const auto [e, reached] = elapsed(now, since, pt.bits);
            store(rs, k8(_h.kind_int), since);
            store(et, k8(_h.kind_int), e);
            store(q, k8(_h.kind_bool), bool_bits(reached));
            break;
        }
        case NativeBlock::Tof: {
            const Member q = member(p, l, 0), et = member(p, l, 1), rs = member(p, l, 2);
            const Val pt = in(1);
            integer(pt);
            llvm::Value* idle = _b.CreateICmpEQ(rs.v.kind, k8(0));
            give_way_if(_b.CreateAnd(_b.CreateNot(idle), _b.CreateICmpNE(rs.v.kind, k8(_h.kind_int))));
            give_way_if(_b.CreateNot(_b.CreateOr(holds_scalar(q.v.kind), _b.CreateICmpEQ(q.v.kind, k8(0)))));
            overwritable(et);
            settle();
            auto* on = block("tof.on");
            auto* off = block("tof.off");
            auto* timing = block("tof.timing");
            _b.CreateCondBr(truth(in(0)), on, off);
            _b.SetInsertPoint(on);
            store(rs, none.kind, none.bits);
            store(et, k8(_h.kind_int), k64(0));
            store(q, k8(_h.kind_bool), k64(1));
            _b.CreateBr(next);
            // The first call after IN fell starts the delay; with none started nothing changes.
            _b.SetInsertPoint(off);
            llvm::Value* starts = _b.CreateAnd(truth(q.v), idle);
            _b.CreateCondBr(_b.CreateOr(starts, _b.CreateNot(idle)), timing, next);
            _b.SetInsertPoint(timing);
            llvm::Value* now = now_ms();
            llvm::Value* since = _b.CreateSelect(idle, now, rs.v.bits);
            const auto [e, reached] = elapsed(now, since, pt.bits);
            store(et, k8(_h.kind_int), _b.CreateSelect(reached, k64(0), e));
            store(rs, _b.CreateSelect(reached, none.kind, k8(_h.kind_int)), _b.CreateSelect(reached, none.bits, since));
            store(q, _b.CreateSelect(reached, k8(_h.kind_bool), q.v.kind), _b.CreateSelect(reached, k64(0), q.v.bits));
            break;
        }
        case NativeBlock::Tp: {
            const Member q = member(p, l, 0), et = member(p, l, 1), rs = member(p, l, 2), prev = member(p, l, 3);
            const Val pt = in(1);
            const Val input = in(0);
            integer(pt);
            llvm::Value* idle = _b.CreateICmpEQ(rs.v.kind, k8(0));
            give_way_if(_b.CreateAnd(_b.CreateNot(idle), _b.CreateICmpNE(rs.v.kind, k8(_h.kind_int))));
            overwritable(q);
            overwritable(et);
            overwritable(prev);
            settle();
            llvm::Value* rising = _b.CreateAnd(truth(input), _b.CreateNot(truth(prev.v)));
            auto* timing = block("tp.timing");
            auto* quiet = block("tp.quiet");
            _b.CreateCondBr(_b.CreateOr(rising, _b.CreateNot(idle)), timing, quiet);
            _b.SetInsertPoint(quiet);
            store(prev, input.kind, input.bits);
            _b.CreateBr(next);
            _b.SetInsertPoint(timing);
            llvm::Value* now = now_ms();
            llvm::Value* since = _b.CreateSelect(idle, now, rs.v.bits);
            const auto [e, ended] = elapsed(now, since, pt.bits);
            store(prev, input.kind, input.bits);
            store(et, k8(_h.kind_int), e);
            store(q, k8(_h.kind_bool), bool_bits(_b.CreateNot(ended)));
            store(rs, _b.CreateSelect(ended, none.kind, k8(_h.kind_int)), _b.CreateSelect(ended, none.bits, since));
            break;
        }
        case NativeBlock::Ctu:
        case NativeBlock::Ctd: {
            const bool up = call.block == NativeBlock::Ctu;
            const Member cv = member(p, l, 0), q = member(p, l, 1), prev = member(p, l, 2);
            const Val count = in(0), reset = in(1), pv = in(2);
            integer(pv);
            give_way_if(_b.CreateICmpNE(cv.v.kind, k8(_h.kind_int)));
            overwritable(q);
            overwritable(prev);
            llvm::Value* r = truth(reset);
            llvm::Value* edge = _b.CreateAnd(truth(count), _b.CreateNot(truth(prev.v)));
            llvm::Value* step = _b.CreateBinaryIntrinsic(up ? llvm::Intrinsic::sadd_with_overflow : llvm::Intrinsic::ssub_with_overflow,
                                                         cv.v.bits, k64(1));
            give_way_if(_b.CreateAnd(_b.CreateAnd(_b.CreateNot(r), edge), _b.CreateExtractValue(step, 1)));
            settle();
            llvm::Value* moved = _b.CreateExtractValue(step, 0);
            if (!up) moved = _b.CreateSelect(_b.CreateICmpSGT(moved, k64(0)), moved, k64(0));
            // CTU's R clears the count, CTD's LD loads PV.
            llvm::Value* value = _b.CreateSelect(r, up ? k64(0) : pv.bits, _b.CreateSelect(edge, moved, cv.v.bits));
            store(cv, k8(_h.kind_int), value);
            store(prev, count.kind, count.bits);
            store(q, k8(_h.kind_bool), bool_bits(up ? _b.CreateICmpSGE(value, pv.bits) : _b.CreateICmpSLE(value, k64(0))));
            break;
        }
        case NativeBlock::RTrig:
        case NativeBlock::FTrig: {
            const Member q = member(p, l, 0), prev = member(p, l, 1);
            overwritable(q);
            overwritable(prev);
            settle();
            llvm::Value* clk = truth(in(0));
            llvm::Value* before = truth(prev.v);
            llvm::Value* edge = call.block == NativeBlock::RTrig ? _b.CreateAnd(clk, _b.CreateNot(before))
                                                                 : _b.CreateAnd(_b.CreateNot(clk), before);
            store(q, k8(_h.kind_bool), bool_bits(edge));
            store(prev, k8(_h.kind_bool), bool_bits(clk));
            break;
        }
        case NativeBlock::Count: break;
        }
        _b.CreateBr(next);
    }

    // A user block's call: the inputs stored into its instance's slots here (each holding no
    // heap value, which the store would have to release), then its body's code, once the engine
    // installed it, run by the helper that gives it a frame.
    void user_block(const NativePlan::UserCall& call, const StmtNode* node, const std::vector<Val>& args,
                    llvm::BasicBlock* next) {
        llvm::Value* var = slot_address(call.slot);
        llvm::Value* slots = user_slots(instance(var, call.type, _h.user_key_offset));
        llvm::Value* body = _b.CreateLoad(_ptr, address(&call.type->body.native));
        give_way_if(_b.CreateICmpEQ(body, llvm::ConstantPointerNull::get(_ptr)));
        std::vector<llvm::Value*> cells;
        for (const int input : call.inputs) {
            cells.push_back(offset(slots, input * static_cast<std::ptrdiff_t>(_h.slot_size)));
            give_way_if(_b.CreateICmpUGT(_b.CreateLoad(_i8, at(cells.back(), _h.kind_offset)), k8(_h.kind_real)));
        }
        settle();
        for (std::size_t k = 0; k < cells.size(); ++k) {
            _b.CreateStore(args[k].kind, at(cells[k], _h.kind_offset));
            _b.CreateStore(args[k].bits, at(cells[k], _h.payload_offset));
        }
        auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _ptr, _ptr}, false);
        llvm::Value* flow = _b.CreateCall(type, function(_h.run_block), {_frame, address(node), var, body});
        after_flow(flow, next);
    }

    // A block call: the inputs here, the call by the engine's own block (it reads the block
    // clock and keeps the state as the interpreter's call does), or by the code itself for a
    // standard block whose state it can take; where it cannot, the engine's block goes on with
    // the inputs worked out.
    void block_call(const Stmt& s, const FbCallStmt& c) {
        const CompiledBody* node = _plan.fallbacks.at(&s).get();
        auto* slow = block("call.slow");
        auto* next = block("next");
        begin_evaluation(slow);
        std::vector<Val> values;
        for (const auto& [name, value] : c.args) values.push_back(expr(value));
        settle();
        const auto user = _plan.user_calls.find(&s);
        if (user != _plan.user_calls.end()) {
            auto* engine_block = block("call.engine");
            begin_evaluation(engine_block);
            user_block(user->second, node->stmts.front().get(), values, next);
            _b.SetInsertPoint(engine_block);
        }
        const auto known_block = _plan.block_calls.find(&s);
        if (known_block != _plan.block_calls.end()) {
            auto* engine_block = block("call.engine");
            begin_evaluation(engine_block);
            const NativePlan::BlockCall& call = known_block->second;
            const NativeBlockLayout& l = _h.blocks[static_cast<std::size_t>(call.block)];
            std_block(instance(slot_address(call.slot), l.key, l.key_offset), call, values, next);
            _b.SetInsertPoint(engine_block);
        }
        for (std::size_t k = 0; k < values.size(); ++k) value_cell(k, values[k]);
        auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _ptr}, false);
        llvm::Value* flow = _b.CreateCall(type, function(_h.call_block), {_frame, address(node->stmts.front().get()), _values});
        auto* called = block("called");
        _b.CreateCondBr(_b.CreateICmpEQ(flow, k8(3)), slow, called, _rare);
        _b.SetInsertPoint(called);
        after_flow(flow, next);
        _b.SetInsertPoint(slow);
        after_flow(call_run_stmt(node), next);
        _b.SetInsertPoint(next);
    }

    void stmt(const Stmt& s) {
        if (_plan.opaque.count(&s)) return interpreted_stmt(s);
        if (const auto* a = std::get_if<Assign>(&s)) return a->target.trailers.empty() ? assign(s, *a) : store_ref(s, *a);
        if (const auto* c = std::get_if<FbCallStmt>(&s)) return block_call(s, *c);
        if (const auto* i = std::get_if<IfStmt>(&s)) return if_stmt(*i);
        if (const auto* c = std::get_if<CaseStmt>(&s)) return case_stmt(*c);
        if (const auto* f = std::get_if<ForStmt>(&s)) return for_loop(s, *f);
        if (const auto* w = std::get_if<WhileStmt>(&s)) return while_loop(*w);
        if (const auto* r = std::get_if<RepeatStmt>(&s)) return repeat_loop(*r);
        if (std::holds_alternative<ReturnStmt>(s)) {
            _b.CreateRet(llvm::ConstantInt::get(_i8, FLOW_RETURN));
            return dead_end();
        }
        leave_by_exit();  // EXIT; the planner let nothing else through
        dead_end();
    }

    llvm::LLVMContext& _c;
    llvm::Module& _m;
    llvm::IRBuilder<> _b;
    const NativePlan& _plan;
    const NativeHelpers& _h;
    llvm::Type* _i1 = nullptr;
    llvm::Type* _i8 = nullptr;
    llvm::Type* _i32 = nullptr;
    llvm::Type* _i64 = nullptr;
    llvm::Type* _f64 = nullptr;
    llvm::PointerType* _ptr = nullptr;
    // The weights of a branch whose first target is taken rarely (giving way, faults, loop
    // limits): the code lays the common path out straight.
    llvm::MDNode* _rare = nullptr;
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
    llvm::Value* _scratch_kind = nullptr;
    llvm::Value* _scratch_bits = nullptr;
    llvm::Value* _values = nullptr;
    llvm::BasicBlock* _slow = nullptr;  // where the statement being lowered gives way
    llvm::Value* _bad = nullptr;         // why it would, gathered so far
    std::vector<llvm::BasicBlock*> _exits;
};

std::string text_of(llvm::Error e) {
    std::string out;
    llvm::raw_string_ostream s(out);
    s << e;
    return s.str();
}

// A short pipeline: the scratch cells into registers, then folding and clean-up. The default
// pipelines' memory analyses (GVN's above all) grow with the square of a routine's stores.
// Quick code skips the instruction combiner, half of the pipeline's time.
void optimize(llvm::Module& m, bool quick) {
    llvm::LoopAnalysisManager lam;
    llvm::FunctionAnalysisManager fam;
    llvm::CGSCCAnalysisManager cgam;
    llvm::ModuleAnalysisManager mam;
    llvm::PassBuilder pb;
    pb.registerModuleAnalyses(mam);
    pb.registerCGSCCAnalyses(cgam);
    pb.registerFunctionAnalyses(fam);
    pb.registerLoopAnalyses(lam);
    pb.crossRegisterProxies(lam, fam, cgam, mam);
    llvm::FunctionPassManager fpm;
    fpm.addPass(llvm::SROAPass());
    fpm.addPass(llvm::EarlyCSEPass());
    if (!quick) fpm.addPass(llvm::InstCombinePass());
    fpm.addPass(llvm::SimplifyCFGPass());
    llvm::ModulePassManager mpm;
    mpm.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(fpm)));
    mpm.run(m, mam);
}

llvm::Expected<std::unique_ptr<llvm::orc::LLJIT>> make_jit(llvm::CodeGenOpt::Level level) {
    auto machine = llvm::orc::JITTargetMachineBuilder::detectHost();
    if (!machine) return machine.takeError();
    machine->setCodeGenOptLevel(level);
    auto jit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(*machine)).create();
    if (!jit) return jit.takeError();
    // The C library's fmod, which a real MOD calls.
    auto process = llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess((*jit)->getDataLayout().getGlobalPrefix());
    if (!process) return process.takeError();
    (*jit)->getMainJITDylib().addGenerator(std::move(*process));
    return jit;
}

// One compile thread's JITs: their own target machines and sessions, so threads share nothing
// but the plans they read. The routines each scan runs get the selection DAG's code; the rest,
// which no scan of this load runs, the fast selector's, in a quarter of the time.
class LlvmCompiler final : public NativeCompiler {
public:
    explicit LlvmCompiler(const NativeHelpers& helpers) : _h(helpers) {}

    NativeEntry compile(const NativePlan& plan, bool quick, std::string& error) override {
        std::unique_ptr<llvm::orc::LLJIT>& jit = quick ? _quick : _optimized;
        if (!jit) {
            auto made = make_jit(quick ? llvm::CodeGenOpt::None : llvm::CodeGenOpt::Less);
            if (!made) {
                error = text_of(made.takeError());
                return nullptr;
            }
            jit = std::move(*made);
        }
        auto context = std::make_unique<llvm::LLVMContext>();
        auto module = std::make_unique<llvm::Module>("st_routine", *context);
        module->setDataLayout(jit->getDataLayout());
        module->setTargetTriple(jit->getTargetTriple().str());
        const std::string symbol = "st_routine_" + std::to_string(_count++);
        IrLowering lowering(*context, *module, plan, _h);
        llvm::Function* f = lowering.run(symbol);
        std::string problems;
        llvm::raw_string_ostream out(problems);
        if (llvm::verifyFunction(*f, &out)) {
            // Never expected: the routine stays interpreted, and the log says why.
            error = out.str();
            return nullptr;
        }
        optimize(*module, quick);
        if (llvm::Error e = jit->addIRModule(llvm::orc::ThreadSafeModule(std::move(module), std::move(context)))) {
            error = text_of(std::move(e));
            return nullptr;
        }
        auto address = jit->lookup(symbol);
        if (!address) {
            error = text_of(address.takeError());
            return nullptr;
        }
        return address->toPtr<NativeEntry>();
    }

private:
    const NativeHelpers& _h;
    std::unique_ptr<llvm::orc::LLJIT> _optimized, _quick;
    std::size_t _count = 0;
};

// What LLVM keeps for the whole process is made by the first compiler, which the tier makes
// before its compile threads start: the native target, and the list of loaded libraries with
// its lock that every JIT's search of the program's symbols goes through. LLVM makes the list
// on first use, and a thread checker cannot see that two threads reaching it first are kept
// apart inside LLVM.
NativeCompiler* make_compiler(const NativeHelpers& helpers) {
    static std::once_flag process_state;
    std::call_once(process_state, [] {
        llvm::InitializeNativeTarget();
        llvm::InitializeNativeTargetAsmPrinter();
        llvm::sys::DynamicLibrary::LoadLibraryPermanently(nullptr);
    });
    return new LlvmCompiler(helpers);
}

}  // namespace

}  // namespace velquor::logic

// The module's one entry, looked up by the engine when it loads the module: a compiler that the
// caller owns, or nullptr with `error` set.
extern "C" __attribute__((visibility("default"))) velquor::logic::NativeCompiler* velquor_st_jit_compiler(
    const velquor::logic::NativeHelpers& helpers, std::string& error) {
    try {
        return velquor::logic::make_compiler(helpers);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown failure";
    }
    return nullptr;
}
