// The lowering's values: slots, members and elements found in place, expressions.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <stdexcept>
#include <utility>

#include <llvm/IR/CFG.h>
#include <llvm/IR/Operator.h>
#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/Support/DivisionByConstantInfo.h>

#include "logic/jit/ir_lowering.h"
#include "logic/st/stdlib_math_funcs.h"

namespace velquor::logic {

IrLowering::IrLowering(llvm::LLVMContext& c, llvm::Module& m, const NativePlan& plan, const NativeHelpers& h, bool quick,
                       NodeTable& table)
    : _table(table), _c(c), _m(m), _b(c), _plan(plan), _h(h), _quick(quick) {
    _i1 = llvm::Type::getInt1Ty(c);
    _i8 = llvm::Type::getInt8Ty(c);
    _i32 = llvm::Type::getInt32Ty(c);
    _i64 = llvm::Type::getInt64Ty(c);
    _f64 = llvm::Type::getDoubleTy(c);
    _ptr = llvm::PointerType::get(c, 0);
    llvm::MDBuilder md(c);
    _rare = md.createBranchWeights(1, 1u << 20);
    llvm::MDNode* root = md.createTBAARoot("velquor st machine code");
    const char* const names[] = {"slot", "element", "fixed", "books"};
    for (int k = 0; k < 4; ++k) {
        llvm::MDNode* type = md.createTBAAScalarTypeNode(names[k], root);
        _tbaa[k] = md.createTBAAStructTagNode(type, type, 0);
        if (k == static_cast<int>(Mem::Slot)) _slot_type = type;
    }
}

namespace {

// The opaque copy of a pointer that new_base makes.
bool is_base(const llvm::CallInst& call) {
    if (!call.isInlineAsm() || call.arg_size() != 1) return false;
    const auto* code = llvm::cast<llvm::InlineAsm>(call.getCalledOperand());
    return code->getAsmString().empty() && code->getConstraintString() == "=r,0";
}

}  // namespace

void IrLowering::tell_slots_apart() {
    const llvm::DataLayout& layout = _m.getDataLayout();
    const auto size = static_cast<std::int64_t>(_h.slot_size);
    // The offset from the start of the slots that `p` is known to lie at, if any: a chain of
    // constant steps from the slots or from a base (the opaque copy new_base makes of a step
    // from them).
    const auto offset_of = [&](llvm::Value* p) -> std::optional<std::int64_t> {
        std::int64_t total = 0;
        for (int depth = 0; depth < 8; ++depth) {
            if (p == _slots) return total;
            if (auto* step = llvm::dyn_cast<llvm::GEPOperator>(p)) {
                llvm::APInt by(64, 0);
                if (!step->accumulateConstantOffset(layout, by)) return std::nullopt;
                total += by.getSExtValue();
                p = step->getPointerOperand();
            } else if (auto* call = llvm::dyn_cast<llvm::CallInst>(p); call && is_base(*call)) {
                p = call->getArgOperand(0);
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt;
    };
    llvm::MDBuilder md(_c);
    std::map<std::int64_t, llvm::MDNode*> tags;
    for (llvm::BasicBlock& bb : *_f)
        for (llvm::Instruction& i : bb) {
            // A base is its operand, touching no memory: said so, or every base would be taken
            // to write any memory, and no value read before one would serve after it.
            if (auto* call = llvm::dyn_cast<llvm::CallInst>(&i); call && is_base(*call)) {
                call->setDoesNotAccessMemory();
                continue;
            }
            llvm::Value* p = nullptr;
            llvm::Type* type = nullptr;
            if (auto* l = llvm::dyn_cast<llvm::LoadInst>(&i)) {
                p = l->getPointerOperand();
                type = l->getType();
            } else if (auto* s = llvm::dyn_cast<llvm::StoreInst>(&i)) {
                p = s->getPointerOperand();
                type = s->getValueOperand()->getType();
            } else {
                continue;
            }
            if (i.getMetadata(llvm::LLVMContext::MD_tbaa) != _tbaa[static_cast<int>(Mem::Slot)]) continue;
            const std::optional<std::int64_t> at = offset_of(p);
            if (!at || *at < 0) continue;
            const std::int64_t slot = *at / size;
            // An access that reaches past its slot's end keeps the common mark, which may alias any.
            if (*at + static_cast<std::int64_t>(layout.getTypeStoreSize(type)) > (slot + 1) * size) continue;
            llvm::MDNode*& tag = tags[slot];
            if (!tag) {
                llvm::MDNode* own = md.createTBAAScalarTypeNode("slot " + std::to_string(slot), _slot_type);
                tag = md.createTBAAStructTagNode(own, own, 0);
            }
            i.setMetadata(llvm::LLVMContext::MD_tbaa, tag);
        }
}

llvm::Function* IrLowering::lower(const std::string& symbol, std::span<const Stmt> stmts, bool piece) {
    llvm::FunctionType* type =
        piece ? llvm::FunctionType::get(_i8, {_ptr, _ptr}, false) : llvm::FunctionType::get(_i8, {_ptr}, false);
    _f = llvm::Function::Create(type, llvm::Function::ExternalLinkage, symbol, _m);
    _f->addFnAttr(llvm::Attribute::NoUnwind);
    auto* entry = block("entry");
    _b.SetInsertPoint(entry);
    _frame = _f->getArg(0);
    llvm::LoadInst* slots = load(_ptr, field(0), Mem::Fixed);
    // Every slot the plan names is there: a read of one may be made before the branch that
    // needs it (once before a loop, say).
    const int last_slot = _plan.last_slot;
    if (last_slot >= 0) {
        const std::uint64_t bytes = static_cast<std::uint64_t>(last_slot + 1) * _h.slot_size;
        slots->setMetadata(llvm::LLVMContext::MD_dereferenceable,
                           llvm::MDNode::get(_c, llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(_i64, bytes))));
        slots->setMetadata(llvm::LLVMContext::MD_align,
                           llvm::MDNode::get(_c, llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(_i64, 8))));
    }
    _slots = slots;
    _stamps = load(_ptr, field(8), Mem::Fixed);
    _pass = load(_i64, field(16), Mem::Fixed);
    _loop_passes = load(_ptr, field(24), Mem::Fixed);
    _nodes = piece ? static_cast<llvm::Value*>(_f->getArg(1)) : load(_ptr, field(40), Mem::Fixed);
    _live.clear();
    _free_cells.clear();
    // One cell for a scalar a helper hands back (NativeScalar): a call passes it as one pointer.
    auto* scalar = llvm::StructType::get(_c, {_i8, _i64});
    _scratch = _b.CreateAlloca(scalar);
    _scratch_kind = _b.CreateStructGEP(scalar, _scratch, 0);
    _scratch_bits = _b.CreateStructGEP(scalar, _scratch, 1);
    // Room for the values a call or a store hands over (a block takes four inputs at most).
    _values = _b.CreateAlloca(llvm::ArrayType::get(_i64, 4 * _h.value_size / 8));
    _entry_made = llvm::cast<llvm::Instruction>(_values);
    _entry_loads.clear();
    std::size_t statements = 0;
    if (!piece && !_quick && counts_no_passes(stmts) && fast_pass(stmts, statements)) {
        // A body of a few plain statements (a block's, most often) is made twice, as a FOR's
        // passes are: each statement's slow block rejoins the next, so what one found and
        // checked served none after it; a copy without slow blocks runs them knowing it, and
        // goes on in the other copy at the statement whose check refuses.
        auto* fast = block("body.fast");
        auto* other = block("body.other");
        auto* done = block("body.done");
        _b.CreateBr(fast);
        Entries entries;
        _b.SetInsertPoint(other);
        _entries_made = &entries;
        body(stmts);
        _entries_made = nullptr;
        _b.CreateBr(done);
        _b.SetInsertPoint(fast);
        forget();
        _entries = &entries;
        body(stmts);
        _entries = nullptr;
        _b.CreateBr(done);
        _b.SetInsertPoint(done);
    } else {
        body(stmts);
    }
    _b.CreateRet(llvm::ConstantInt::get(_i8, 0));
    return _f;
}

std::size_t IrLowering::entry_of(const void* p) {
    const auto [it, added] = _table.at.emplace(p, _table.entries.size());
    if (added) _table.entries.push_back(p);
    return it->second;
}

llvm::Value* IrLowering::call_site(const FuncCall& f) {
    const auto& sites = _plan.call_sites.at(&f);
    const NativeCallSite& site = sites[call_line(f) < 0 ? 0 : 1];
    // Never expected: the routine stays interpreted rather than record a failure at another line.
    if (site.line != call_line(f)) throw std::logic_error("a library call planned at another line");
    return loaded(&site);
}

llvm::BasicBlock* IrLowering::failed_way(const void* at) {
    if (_entries_made) _twin_slows[at] = _slow;
    const auto twin = _entries ? _twin_slows.find(at) : _twin_slows.end();
    if (twin == _twin_slows.end()) return way_out();
    llvm::BasicBlock* const slow = _slow;
    _slow = twin->second;
    llvm::BasicBlock* way = way_out();
    _slow = slow;
    return way;
}

void IrLowering::leave_if_failed(const void* at, llvm::Value* failed) {
    settle();
    auto* go_on = block("ok");
    _b.CreateCondBr(failed, failed_way(at), go_on, _rare);
    _b.SetInsertPoint(go_on);
}

llvm::Value* IrLowering::entry_loaded(const void* p) {
    llvm::Value*& got = _entry_loads[p];
    if (!got) {
        llvm::IRBuilder<> at(_entry_made->getParent(), ++llvm::BasicBlock::iterator(_entry_made));
        llvm::LoadInst* l = at.CreateLoad(_ptr, at.CreateConstInBoundsGEP1_64(_ptr, _nodes, entry_of(p)));
        l->setMetadata(llvm::LLVMContext::MD_tbaa, _tbaa[static_cast<int>(Mem::Fixed)]);
        got = l;
    }
    return got;
}

llvm::Value* IrLowering::loaded(const void* p) {
    return load(_ptr, _b.CreateConstInBoundsGEP1_64(_ptr, _nodes, entry_of(p)), Mem::Fixed);
}

int IrLowering::known(llvm::Value* kind) {
    const auto* c = llvm::dyn_cast<llvm::ConstantInt>(kind);
    return c ? static_cast<int>(c->getZExtValue()) : -1;
}

int IrLowering::known_truth(llvm::Value* v) {
    const auto* c = llvm::dyn_cast<llvm::ConstantInt>(v);
    return c ? (c->isZero() ? 0 : 1) : -1;
}

llvm::Value* IrLowering::as_double(const Val& v) {
    return pick(
        is_real(v), [&] { return _b.CreateBitCast(v.bits, _f64); }, [&] { return _b.CreateSIToFP(v.bits, _f64); });
}

llvm::Value* IrLowering::truth(const Val& v) {
    llvm::Value* real = is_real(v);
    switch (known_truth(real)) {
    case 1: return _b.CreateFCmpUNE(as_double(v), llvm::ConstantFP::get(_f64, 0.0));
    case 0: return _b.CreateICmpNE(v.bits, k64(0));
    default: break;
    }
    // A kind seen only as the code runs (a block's member, a variable the code did not store):
    // a REAL is true but for 0.0 and -0.0 (NaN too is true), so its bits less the sign bit tell
    // it as an integer's bits do, with no conversion to a double (a counter's previous input,
    // tested at every call, was converted and compared as a double).
    llvm::Value* mask = _b.CreateSelect(real, k64(std::numeric_limits<std::int64_t>::max()), k64(-1));
    return _b.CreateICmpNE(_b.CreateAnd(v.bits, mask), k64(0));
}

void IrLowering::give_way_if(llvm::Value* bad) {
    const int k = known_truth(bad);
    if (k == 0) return;
    _bad = _bad && k < 0 ? _b.CreateOr(bad, _bad) : bad;
}

void IrLowering::begin_evaluation(llvm::BasicBlock* slow) {
    _slow = slow;
    _bad = nullptr;
    _called = false;
    _before_call = {};
}

void IrLowering::mark_before_call() {
    // Not inside a find that only some ways run: a check there would not hold on the others
    // (which then check where they read, as without a call).
    if (_before_call.branch || _finding_again) return;
    // Not counted among the function's blocks: it is merged away where no check comes.
    auto* call = llvm::BasicBlock::Create(_c, "call", _f);
    _before_call = {_b.CreateBr(call), _live, _slow};
    _b.SetInsertPoint(call);
}

void IrLowering::check_before_call(const std::function<llvm::Value*()>& bad) {
    if (!_called || !_before_call.branch) return give_way_if(bad());
    BeforeCall& there = _before_call;
    const llvm::IRBuilderBase::InsertPointGuard keep(_b);
    _b.SetInsertPoint(there.branch);
    llvm::Value* why = bad();
    if (known_truth(why) == 0) return;
    auto* branch = llvm::cast<llvm::BranchInst>(there.branch);
    if (branch->isConditional()) {
        branch->setCondition(_b.CreateOr(branch->getCondition(), why));
        return;
    }
    // The way out as it was there: the texts owned then released, to the evaluation's slow block.
    std::swap(_live, there.live);
    std::swap(_slow, there.slow);
    llvm::BasicBlock* out = way_out();
    std::swap(_live, there.live);
    std::swap(_slow, there.slow);
    llvm::BasicBlock* call = branch->getSuccessor(0);
    there.branch = _b.CreateCondBr(why, out, call, _rare);
    branch->eraseFromParent();
}

void IrLowering::settle() {
    if (!_bad) return;
    auto* go_on = block("ok");
    _b.CreateCondBr(_bad, way_out(), go_on, _rare);
    _b.SetInsertPoint(go_on);
    _bad = nullptr;
}

llvm::Value* IrLowering::slot_address(int slot) {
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

llvm::Value* IrLowering::new_base(std::int64_t offset) {
    const llvm::IRBuilderBase::InsertPointGuard keep(_b);
    llvm::BasicBlock* start = _stmt_start.block;
    llvm::Instruction* after = _stmt_start.after;
    _b.SetInsertPoint(start, after ? std::next(after->getIterator()) : start->getFirstInsertionPt());
    auto* opaque = llvm::InlineAsm::get(llvm::FunctionType::get(_ptr, {_ptr}, false), "", "=r,0", false);
    // Not in bounds: a base near the last slots may point past the end of the slots.
    return _b.CreateCall(opaque, {_b.CreateGEP(_i8, _slots, k64(offset))});
}

IrLowering::Val IrLowering::read_slot(int slot, std::uint8_t expected) {
    llvm::Value* s = slot_address(slot);
    if (const Located* k = expected ? slot_kind(slot) : nullptr; k && k->kind == expected)
        return {k8(expected), load(_i64, at(s, _h.payload_offset), Mem::Slot)};
    llvm::Value* kind = load(_i8, at(s, _h.kind_offset), Mem::Slot);
    llvm::Value* bits = load(_i64, at(s, _h.payload_offset), Mem::Slot);
    // After a library call of the same evaluation the variable's kind is checked before the
    // call (none changes it), as below.
    const bool before_call = _called && _before_call.branch;
    const auto kind_there = [&] { return load(_i8, at(slot_address(slot), _h.kind_offset), Mem::Slot); };
    if (before_call && expected != _h.kind_int && expected != _h.kind_bool) {
        if (expected == NativePlan::ANY_VALUE) {
            check_before_call([&] { return _b.CreateICmpEQ(kind_there(), k8(0)); });
            return {kind, bits};
        }
        if (!expected) {
            check_before_call([&] { return _b.CreateNot(holds_scalar(kind_there())); });
            return {kind, bits};
        }
        check_before_call([&] { return _b.CreateICmpNE(kind_there(), k8(expected)); });
        know_slot_kind(slot, expected);
        return {k8(expected), bits};
    }
    if (expected == NativePlan::ANY_VALUE) {
        // A library call's argument, of any kind but none (which an undefined slot holds).
        give_way_if(_b.CreateICmpEQ(kind, k8(0)));
        return {kind, bits};
    }
    if (_called && (expected == _h.kind_int || expected == _h.kind_bool)) {
        // After a library call of the same evaluation, giving way would make the call again:
        // an integer or truth variable that holds another scalar (a DINT that was given a
        // quotient) is taken as it is. (A REAL is checked before the call, above: its arithmetic
        // after a call, the usual REAL math, would otherwise be made for either kind.)
        if (before_call) check_before_call([&] { return _b.CreateNot(holds_scalar(kind_there())); });
        else give_way_if(_b.CreateNot(holds_scalar(kind)));
        return {kind, bits};
    }
    if (expected) {
        // The declared kind, known from here on; any other gives way.
        give_way_if(_b.CreateICmpNE(kind, k8(expected)));
        know_slot_kind(slot, expected);
        return {k8(expected), bits};
    }
    // A truth value, an integer or a real; anything else is the interpreter's.
    give_way_if(_b.CreateNot(holds_scalar(kind)));
    return {kind, bits};
}

llvm::Value* IrLowering::instance(llvm::Value* var, const void* key, std::ptrdiff_t key_offset, bool held) {
    if (!held) give_way_if(_b.CreateICmpNE(load(_i8, at(var, _h.kind_offset), Mem::Slot), k8(_h.kind_fb)));
    settle();  // before the payload is taken for an address
    llvm::Value* p = _b.CreateIntToPtr(load(_i64, at(var, _h.payload_offset), Mem::Slot), _ptr);
    give_way_if(_b.CreateICmpNE(load(_ptr, offset(p, key_offset), Mem::Fixed), loaded(key)));
    settle();
    return p;
}

llvm::Value* IrLowering::offset(llvm::Value* base, std::ptrdiff_t by) {
    return _b.CreateConstInBoundsGEP1_64(_i8, base, static_cast<std::uint64_t>(by));
}

IrLowering::Val IrLowering::scalar_at(llvm::Value* value, std::uint8_t expected) {
    llvm::Value* kind = load(_i8, at(value, _h.value_kind_offset), Mem::Element);
    llvm::Value* bits = load(_i64, at(value, _h.value_payload_offset), Mem::Element);
    if (expected && (!_called || expected > _h.kind_real)) {
        give_way_if(_b.CreateICmpNE(kind, k8(expected)));
        return {k8(expected), bits};
    }
    give_way_if(_b.CreateNot(holds_scalar(kind)));
    return {kind, bits};
}

IrLowering::Val IrLowering::member_read(const NativePlan::MemberRead& m) {
    llvm::Value* var = slot_address(m.slot);
    if (!m.user) {
        const NativeBlockLayout* layout = nullptr;
        for (const NativeBlockLayout& l : _h.blocks)
            if (l.key == m.key) layout = &l;
        return scalar_at(offset(instance(var, m.key, layout->key_offset), m.where), m.kind);
    }
    llvm::Value* slot = offset(user_slots(instance(var, m.key, _h.user_key_offset)), m.where * static_cast<std::ptrdiff_t>(_h.slot_size));
    llvm::Value* kind = load(_i8, at(slot, _h.kind_offset), Mem::Element);
    llvm::Value* bits = load(_i64, at(slot, _h.payload_offset), Mem::Element);
    // After a library call of the same evaluation, a member or element (below) that holds
    // another scalar than its declared kind is taken as it is: giving way would make the call
    // again, and its place may depend on the call (an index), so no check is made before it.
    if (m.kind && (!_called || m.kind > _h.kind_real)) {
        give_way_if(_b.CreateICmpNE(kind, k8(m.kind)));
        return {k8(m.kind), bits};
    }
    give_way_if(_b.CreateNot(holds_scalar(kind)));
    return {kind, bits};
}

llvm::Value* IrLowering::heap_of(llvm::Value* v, std::uint8_t k, bool slot) {
    const Mem m = slot ? Mem::Slot : Mem::Element;
    give_way_if(_b.CreateICmpNE(load(_i8, at(v, _h.value_kind_offset), m), k8(k)));
    settle();  // before the payload is taken for an address
    return _b.CreateIntToPtr(load(_i64, at(v, _h.value_payload_offset), m), _ptr);
}

llvm::Value* IrLowering::count_between(llvm::Value* begin, llvm::Value* end, std::size_t size) {
    llvm::Value* bytes = _b.CreateSub(_b.CreatePtrToInt(end, _i64), _b.CreatePtrToInt(begin, _i64));
    return _b.CreateExactUDiv(bytes, k64(static_cast<std::int64_t>(size)));
}

llvm::Value* IrLowering::step_address(llvm::Value* v, const NativePlan::Step& step, bool slot, const std::string& parent,
                                      const std::vector<int>& slots) {
    switch (step.kind) {
    case NativePlan::Step::Kind::Index: {
        const Val i = expr(*step.index);
        // After a library call of the same evaluation an index the code does not take is taken
        // by the helper, once the array is found (as the element's node finds the array first).
        const bool told = _called && _path_root && !is_text(i) && recorded_in_place(&step);
        llvm::Value* not_integer = nullptr;
        if (known(i.kind) != _h.kind_int && known(i.kind) != _h.kind_bool)
            not_integer = _b.CreateAnd(_b.CreateICmpNE(i.kind, k8(_h.kind_int)), _b.CreateICmpNE(i.kind, k8(_h.kind_bool)));
        if (not_integer && !told) give_way_if(not_integer);
        // The array's place and bounds, found once for the elements the statements after reach.
        const std::string key = parent.empty() ? std::string() : parent + "@";
        const auto found = key.empty() ? _located.end() : _located.find(key);
        llvm::Value *begin = nullptr, *count = nullptr, *lower = nullptr;
        if (found != _located.end() && found->second.sure) {
            begin = found->second.at;
            count = found->second.count;
            lower = found->second.lower;
            found->second.used = ++_uses;
        } else {
            llvm::Value* a = heap_of(v, _h.kind_array, slot);
            begin = load(_ptr, offset(a, _h.array_begin), Mem::Fixed);
            count = count_between(begin, load(_ptr, offset(a, _h.array_end), Mem::Fixed), _h.value_size);
            lower = load(_i64, offset(a, _h.array_lower), Mem::Fixed);
            // An array whose last index lies past the 64-bit range is the interpreter's: for any
            // other, an index's distance from the first, wrapped, is below the count exactly
            // when the index is in bounds.
            give_way_if(_b.CreateExtractValue(
                _b.CreateBinaryIntrinsic(llvm::Intrinsic::sadd_with_overflow, lower, _b.CreateSub(count, k64(1))), 1));
            if (!key.empty() && !_finding_again) {
                keep(key, begin, slots);
                _located[key].count = count;
                _located[key].lower = lower;
            }
        }
        llvm::Value* pos = _b.CreateSub(i.bits, lower);
        bool ranged = false;
        if (_counter_range && found != _located.end() && found->second.sure) {
            const auto* r = std::get_if<VarRef>(step.index);
            const auto slot = r && r->trailers.empty() ? _plan.ref_slots.find(r) : _plan.ref_slots.end();
            const std::pair<llvm::Value*, llvm::Value*> bounds{lower, count};
            auto& range = *_counter_range;
            ranged = slot != _plan.ref_slots.end() && slot->second == range.counter_slot &&
                     std::find(range.known.begin(), range.known.end(), bounds) != range.known.end();
            if (ranged && std::find(range.used.begin(), range.used.end(), bounds) == range.used.end())
                range.used.push_back(bounds);
        }
        // Unsigned: a position below the first element is out of bounds too.
        llvm::Value* out = ranged ? nullptr : _b.CreateICmpUGE(pos, count);
        if (!told) {
            if (out) give_way_if(out);
        } else if (out || not_integer) {
            pos = position_unless_refused(out && not_integer ? _b.CreateOr(not_integer, out) : out ? out : not_integer, i, lower,
                                          count, pos, &step);
        }
        settle();
        v = _b.CreateGEP(_i8, begin, _b.CreateMul(pos, k64(static_cast<std::int64_t>(_h.value_size))));
        break;
    }
    case NativePlan::Step::Kind::Member: {
        // The structure's members, found once for every member the statements after read.
        const std::string key = parent.empty() ? std::string() : parent + "#";
        const auto found = key.empty() ? _located.end() : _located.find(key);
        const auto members = [&] {
            llvm::Value* st = heap_of(v, _h.kind_struct, slot);
            // The type's names in its order: then each member lies where its position says (a
            // structure of other names, fewer or more gives way).
            give_way_if(_b.CreateICmpNE(load(_ptr, offset(st, _h.struct_layout), Mem::Fixed), loaded(step.layout)));
            settle();
            return load(_ptr, offset(st, _h.struct_begin), Mem::Fixed);
        };
        llvm::Value* begin = nullptr;
        if (found != _located.end() && found->second.sure) {
            begin = found->second.at;
            found->second.used = ++_uses;
        } else if (found != _located.end()) {
            // Kept from before a slow block, which leaves it null where it ran: found again there.
            found->second.at = begin = kept_or_found(found->second.at, members);
            found->second.sure = true;
            found->second.used = ++_uses;
        } else {
            begin = members();
            if (!key.empty()) keep(key, begin, slots);
        }
        llvm::Value* m = offset(begin, static_cast<std::ptrdiff_t>(step.position * _h.member_size));
        v = offset(m, static_cast<std::ptrdiff_t>(_h.member_value_offset));
        break;
    }
    case NativePlan::Step::Kind::Block: {
        std::ptrdiff_t key_offset = _h.user_key_offset;
        if (!step.user)
            for (const NativeBlockLayout& l : _h.blocks)
                if (l.key == step.key) key_offset = l.key_offset;
        llvm::Value* p = heap_of(v, _h.kind_fb, slot);
        give_way_if(_b.CreateICmpNE(load(_ptr, offset(p, key_offset), Mem::Fixed), loaded(step.key)));
        settle();
        v = step.user ? offset(user_slots(p), step.where * static_cast<std::ptrdiff_t>(_h.slot_size) +
                                                  static_cast<std::ptrdiff_t>(_h.kind_offset - _h.value_kind_offset))
                      : offset(p, step.where);
        break;
    }
    }
    return v;
}

// An index as a key: its integer literals, the slots of its plain variables and the arithmetic
// over them, which gives the same index again while none of those variables is stored (a user
// writes `c[(i * 7) MOD n + 1]` at every access, as ST has no alias). False for anything else
// (a call, a member, an element).
bool IrLowering::index_key(const Expr& e, std::string& key, std::vector<int>& slots) const {
    if (const auto* n = std::get_if<NumberLit>(&e)) {
        if (!n->is_integer()) return false;
        key += std::to_string(std::get<std::int64_t>(n->value));
        return true;
    }
    if (const auto* r = std::get_if<VarRef>(&e)) {
        const auto slot = r->trailers.empty() ? _plan.ref_slots.find(r) : _plan.ref_slots.end();
        if (slot == _plan.ref_slots.end()) return false;
        if (std::find(slots.begin(), slots.end(), slot->second) == slots.end()) slots.push_back(slot->second);
        key += "v" + std::to_string(slot->second);
        return true;
    }
    if (const auto* u = std::get_if<UnaryOp>(&e)) {
        if (u->op != "NEG") return false;
        key += "(-";
        if (!index_key(*u->operand, key, slots)) return false;
        key += ")";
        return true;
    }
    const auto* b = std::get_if<BinOp>(&e);
    if (!b || (b->op != "+" && b->op != "-" && b->op != "*" && b->op != "/" && b->op != "MOD")) return false;
    key += "(";
    if (!index_key(*b->left, key, slots)) return false;
    key += " " + b->op + " ";
    if (!index_key(*b->right, key, slots)) return false;
    key += ")";
    return true;
}

// The key a located step is kept by: the variable's slot, then each step (an index by its
// literal, the slot of the variable that gives it or the arithmetic over such, index_key; a
// member by its position); empty where a step is not kept (another index, a block's member).
// `slots`: the slots the key depends on.
std::string IrLowering::step_key(const std::string& before, const NativePlan::Step& step, std::vector<int>& slots) const {
    if (before.empty()) return {};
    if (step.kind == NativePlan::Step::Kind::Member) return before + "." + std::to_string(step.position);
    if (step.kind != NativePlan::Step::Kind::Index) return {};
    std::string index;
    std::vector<int> used = slots;
    if (!index_key(*step.index, index, used)) return {};
    slots = std::move(used);
    return before + "[" + index + "]";
}

llvm::Value* IrLowering::path_address(const NativePlan::Path& path) {
    const std::string* const outer = _path_root;  // an index's own path, found inside, has its own
    _path_root = path.root;
    struct Restore {
        const std::string*& root;
        const std::string* was;
        ~Restore() { root = was; }
    } restore{_path_root, outer};
    llvm::Value* v = offset(slot_address(path.slot), static_cast<std::ptrdiff_t>(_h.kind_offset - _h.value_kind_offset));
    std::vector<std::string> keys;
    std::vector<int> slots{path.slot};
    std::vector<std::vector<int>> key_slots;  // what each key depends on
    const std::string root = _quick ? std::string() : "s" + std::to_string(path.slot);
    std::string key = root;
    for (const NativePlan::Step& step : path.steps) {
        keys.push_back(key = step_key(key, step, slots));
        key_slots.push_back(slots);
    }
    // The longest part of the path found before.
    std::size_t from = 0;
    for (std::size_t k = keys.size(); k > 0 && from == 0; --k) {
        const auto it = keys[k - 1].empty() ? _located.end() : _located.find(keys[k - 1]);
        if (it == _located.end()) continue;
        from = k;
        Located& found = it->second;
        found.used = ++_uses;
        if (found.sure) {
            v = found.at;
            break;
        }
        // Found by a statement whose slow block may have run since (its address then null):
        // found again here in that case.
        llvm::Value* phi = kept_or_found(found.at, [&] {
            llvm::Value* fresh = v;
            for (std::size_t s = 0; s < k; ++s) fresh = step_address(fresh, path.steps[s], s == 0);
            return fresh;
        });
        found = {phi, true, found.slots, found.used};
        v = phi;
    }
    for (std::size_t s = from; s < path.steps.size(); ++s) {
        v = step_address(v, path.steps[s], s == 0, s == 0 ? root : keys[s - 1], s == 0 ? std::vector<int>{path.slot} : key_slots[s - 1]);
        if (!keys[s].empty()) keep(keys[s], v, key_slots[s]);
    }
    _path_key = keys.back();
    return v;
}

void IrLowering::keep(const std::string& key, llvm::Value* at, const std::vector<int>& slots) {
    _located[key] = {at, true, slots, ++_uses};
    std::size_t addresses = 0;
    auto oldest = _located.end();
    for (auto it = _located.begin(); it != _located.end(); ++it) {
        if (!it->second.at) continue;  // a variable's kind
        ++addresses;
        if (oldest == _located.end() || it->second.used < oldest->second.used) oldest = it;
    }
    if (addresses > KEPT) _located.erase(oldest);
}

IrLowering::Located* IrLowering::slot_kind(int slot) {
    if (!_entries) return nullptr;
    const auto it = _located.find("k" + std::to_string(slot));
    return it == _located.end() ? nullptr : &it->second;
}

IrLowering::Located* IrLowering::element_kind() {
    if (!_entries || _path_key.empty()) return nullptr;
    const auto it = _located.find(_path_key);
    return it == _located.end() ? nullptr : &it->second;
}

void IrLowering::know_slot_kind(int slot, int kind) {
    if (!_entries || _finding_again) return;
    const std::string key = "k" + std::to_string(slot);
    // Only a scalar's kind is kept: a store skips its checks where the kind is known, and one
    // over a text (or any heap value) must release it.
    if (kind <= 0 || kind > _h.kind_real) {
        _located.erase(key);
        return;
    }
    Located known;
    known.slots = {slot};
    known.used = ++_uses;
    known.kind = static_cast<std::uint8_t>(kind);
    _located[key] = std::move(known);
    if (_kinds_seen) {
        const auto [it, first] = _kinds_seen->emplace(slot, kind);
        if (!first && it->second != kind) it->second = -1;
    }
}

void IrLowering::stored_element(int kind) {
    if (!_entries) return;
    if (kind > _h.kind_real) kind = -1;  // as for a variable, a scalar's kind only
    for (auto& [key, found] : _located)
        if (found.at && found.kind && (kind <= 0 || found.kind != kind)) found.kind = 0;
    if (Located* here = element_kind()) here->kind = static_cast<std::uint8_t>(kind > 0 ? kind : 0);
}

void IrLowering::rejoin(llvm::BasicBlock* fast_end) {
    llvm::BasicBlock* here = _b.GetInsertBlock();
    std::vector<llvm::BasicBlock*> preds(llvm::pred_begin(here), llvm::pred_end(here));
    if (preds.size() == 1 && preds.front() == fast_end) return;
    bool fast = false;
    for (llvm::BasicBlock* p : preds) fast = fast || p == fast_end;
    if (!fast) return forget();
    for (auto it = _located.begin(); it != _located.end();)  // what a slow block may change
        it = it->second.at && !it->second.count ? std::next(it) : _located.erase(it);
    for (auto& [key, found] : _located) {
        found.kind = 0;
        llvm::IRBuilder<> at_start(here, here->begin());
        auto* phi = at_start.CreatePHI(_ptr, static_cast<unsigned>(preds.size()));
        for (llvm::BasicBlock* p : preds) phi->addIncoming(p == fast_end ? found.at : llvm::ConstantPointerNull::get(_ptr), p);
        found.at = phi;
        found.sure = false;
    }
}

void IrLowering::join(llvm::BasicBlock* end, const std::vector<std::pair<llvm::BasicBlock*, Kept>>& ways) {
    Kept joined;
    if (!ways.empty()) {
        const std::vector<llvm::BasicBlock*> preds(llvm::pred_begin(end), llvm::pred_end(end));
        for (const auto& [key, first] : ways.front().second) {
            Located merged = first;
            bool everywhere = true;
            for (const auto& way : ways) {
                const auto it = way.second.find(key);
                if (it == way.second.end()) {
                    everywhere = false;
                    break;
                }
                if (it->second.kind != merged.kind) merged.kind = 0;
                for (int slot : it->second.slots)
                    if (std::find(merged.slots.begin(), merged.slots.end(), slot) == merged.slots.end())
                        merged.slots.push_back(slot);
                merged.used = std::max(merged.used, it->second.used);
            }
            if (!everywhere) continue;
            if (merged.count) {  // an array's, where every way found it in the same place
                for (const auto& way : ways) {
                    const Located& there = way.second.at(key);
                    everywhere = everywhere && there.sure && there.at == merged.at && there.count == merged.count &&
                                 there.lower == merged.lower;
                }
                for (llvm::BasicBlock* p : preds)
                    everywhere = everywhere && std::any_of(ways.begin(), ways.end(), [&](const auto& w) { return w.first == p; });
                if (everywhere) joined.emplace(key, std::move(merged));
                continue;
            }
            if (!merged.at) {  // a variable's kind, known where every way knows the same
                if (merged.kind) joined.emplace(key, std::move(merged));
                continue;
            }
            llvm::IRBuilder<> at_start(end, end->begin());
            auto* phi = at_start.CreatePHI(_ptr, static_cast<unsigned>(preds.size()));
            // Sure where every way in is a branch's end that is sure of it.
            bool sure = true;
            for (llvm::BasicBlock* p : preds) {
                llvm::Value* from = llvm::ConstantPointerNull::get(_ptr);
                bool branch_end = false;
                for (const auto& way : ways)
                    if (way.first == p) {
                        const Located& there = way.second.at(key);
                        from = there.at;
                        sure = sure && there.sure;
                        branch_end = true;
                    }
                sure = sure && branch_end;
                phi->addIncoming(from, p);
            }
            merged.at = phi;
            merged.sure = sure;
            joined.emplace(key, std::move(merged));
        }
    }
    _located = std::move(joined);
}

void IrLowering::forget_slot(int slot) {
    for (auto it = _located.begin(); it != _located.end();) {
        const bool uses = std::find(it->second.slots.begin(), it->second.slots.end(), slot) != it->second.slots.end();
        it = uses ? _located.erase(it) : std::next(it);
    }
}

IrLowering::Val IrLowering::read_ref(const VarRef& r) {
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _ptr, _ptr}, false);
    llvm::Value* status =
        _b.CreateCall(type, function(_h.read_ref), {_frame, loaded(_plan.refs.at(&r).get()), _scratch_kind, _scratch_bits});
    give_way_if(_b.CreateICmpNE(status, k8(0)));
    return {load(_i8, _scratch_kind, Mem::Books), load(_i64, _scratch_bits, Mem::Books)};
}

IrLowering::Val IrLowering::choose(llvm::Value* take_b, const Val& a, const Val& b) {
    const bool same_kind = known(a.kind) >= 0 && known(a.kind) == known(b.kind);
    return {same_kind ? a.kind : _b.CreateSelect(take_b, b.kind, a.kind), _b.CreateSelect(take_b, b.bits, a.bits)};
}

IrLowering::Val IrLowering::call_function(const FuncCall& f) {
    std::vector<Val> args;
    for (const Expr& a : f.args) args.push_back(expr(a));
    const auto pick = _plan.picks.find(&f);
    if (pick != _plan.picks.end()) {
        switch (pick->second) {
        case NativePlan::Pick::Min: return choose(holds(binop("<", args[1], args[0], &f)), args[0], args[1]);
        case NativePlan::Pick::Max: return choose(holds(binop(">", args[1], args[0], &f)), args[0], args[1]);
        case NativePlan::Pick::Limit: {
            const Val m = choose(_b.CreateNot(holds(binop("<", args[1], args[2], &f))), args[1], args[2]);
            return choose(_b.CreateNot(holds(binop(">", m, args[0], &f))), m, args[0]);
        }
        }
    }
    // The library is handed only values the code has checked: an argument read from a slot,
    // an element, a member or an earlier call that held no scalar has only noted its reason
    // to give way, and its kind and bits mean nothing (a text's kind with another value's
    // bits), so the reasons are tested before the values go out.
    settle();
    mark_before_call();
    if (const auto real = _plan.real_forms.find(&f); real != _plan.real_forms.end()) {
        const int kind = known(args[0].kind);
        if (kind == _h.kind_real || (!real->second->reals_only && (kind == _h.kind_int || kind == _h.kind_bool)))
            return real_call(f, *real->second, as_double(args[0]), args);
    }
    if (const auto pair = _plan.real_pair_forms.find(&f); pair != _plan.real_pair_forms.end()) {
        const auto number = [&](const Val& v) {
            const int kind = known(v.kind);
            return kind == _h.kind_real || kind == _h.kind_int || kind == _h.kind_bool;
        };
        if (number(args[0]) && number(args[1]))
            return real_pair_call(f, *pair->second, as_double(args[0]), as_double(args[1]), args);
    }
    for (std::size_t k = 0; k < args.size(); ++k) value_cell(k, args[k]);
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _ptr, _i64, _ptr}, false);
    llvm::Value* status = _b.CreateCall(type, function(_h.call_function),
                                        {_frame, call_site(f), _values, k64(static_cast<std::int64_t>(args.size())), _scratch});
    consume(args);
    // A failure recorded by the call goes straight to the slow helper, which takes it: nothing
    // else runs between.
    leave_if_failed(&f, _b.CreateICmpNE(status, k8(0)));
    _called = true;
    return {load(_i8, _scratch_kind, Mem::Books), load(_i64, _scratch_bits, Mem::Books)};
}

void IrLowering::outside_gives_way(const FuncCall& f, const std::vector<Val>& args, llvm::Value* outside) {
    auto* library = block("real.outside");
    auto* inside = block("real.inside");
    _b.CreateCondBr(outside, library, inside, _rare);
    // Outside its domain the library's call records or keeps the failure as any call's; what it
    // gives back is not used.
    _b.SetInsertPoint(library);
    for (std::size_t k = 0; k < args.size(); ++k) value_cell(k, args[k]);
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _ptr, _i64, _ptr}, false);
    _b.CreateCall(type, function(_h.call_function),
                  {_frame, call_site(f), _values, k64(static_cast<std::int64_t>(args.size())), _scratch});
    _b.CreateBr(failed_way(&f));
    _b.SetInsertPoint(inside);
}

IrLowering::Val IrLowering::real_call(const FuncCall& f, const RealForm& form, llvm::Value* x, const std::vector<Val>& args) {
    llvm::Type* real = llvm::Type::getDoubleTy(_c);
    auto* test = llvm::FunctionType::get(_i8, {real}, false);
    outside_gives_way(f, args, _b.CreateICmpNE(_b.CreateCall(test, function(form.outside), {x}), k8(0)));
    auto* value = llvm::FunctionType::get(real, {real}, false);
    _called = true;
    return {k8(_h.kind_real), real_bits(_b.CreateCall(value, function(form.value), {x}))};
}

IrLowering::Val IrLowering::real_pair_call(const FuncCall& f, const RealPairForm& form, llvm::Value* x, llvm::Value* y,
                                           const std::vector<Val>& args) {
    llvm::Type* real = llvm::Type::getDoubleTy(_c);
    auto* value = llvm::FunctionType::get(real, {real, real}, false);
    llvm::Value* r = _b.CreateCall(value, function(form.value), {x, y});
    auto* test = llvm::FunctionType::get(_i8, {real, real, real}, false);
    outside_gives_way(f, args, _b.CreateICmpNE(_b.CreateCall(test, function(form.outside), {x, y, r}), k8(0)));
    _called = true;
    return {k8(_h.kind_real), real_bits(r)};
}

IrLowering::Val IrLowering::expr(const Expr& e) {
    if (const auto* n = std::get_if<NumberLit>(&e)) {
        if (n->is_integer()) return {k8(_h.kind_int), k64(std::get<std::int64_t>(n->value))};
        std::int64_t bits = 0;
        const double d = std::get<double>(n->value);
        std::memcpy(&bits, &d, sizeof d);
        return {k8(_h.kind_real), k64(bits)};
    }
    if (const auto* t = std::get_if<TimeLit>(&e)) return {k8(_h.kind_int), k64(t->millis)};
    if (const auto* b = std::get_if<BoolLit>(&e)) return {k8(_h.kind_bool), k64(b->value ? 1 : 0)};
    if (const auto* t = std::get_if<StringLit>(&e)) return text_literal(*t);
    if (const auto* r = std::get_if<VarRef>(&e)) {
        const auto member = _plan.member_reads.find(r);
        if (member != _plan.member_reads.end()) return member_read(member->second);
        const auto path = _plan.paths.find(r);
        if (path != _plan.paths.end()) {
            llvm::Value* where = path_address(path->second);
            const std::uint8_t expected = path->second.kind;
            Located* known = expected ? element_kind() : nullptr;
            if (known && known->kind == expected) return {k8(expected), load(_i64, at(where, _h.value_payload_offset), Mem::Element)};
            const Val v = scalar_at(where, expected);
            if (known && !_finding_again && expected <= _h.kind_real && IrLowering::known(v.kind) == expected) known->kind = expected;
            return v;
        }
        if (!r->trailers.empty()) return read_ref(*r);
        const auto kind = _plan.ref_kinds.find(r);
        return read_slot(_plan.ref_slots.at(r), kind == _plan.ref_kinds.end() ? 0 : kind->second);
    }
    if (const auto* u = std::get_if<UnaryOp>(&e)) {
        const Val v = expr(*u->operand);
        if (u->op == "NOT") return {k8(_h.kind_bool), _b.CreateZExt(_b.CreateNot(truth(v)), _i64)};
        // NEG: an integer keeps its kind (the most negative one faults), a truth value gives -1 or 0.
        llvm::Value* real = is_real(v);
        const Val negated{_b.CreateSelect(real, k8(_h.kind_real), k8(_h.kind_int)),
                          _b.CreateSelect(real, real_bits(_b.CreateFNeg(as_double(v))), _b.CreateNeg(v.bits))};
        return unless_refused(_b.CreateAnd(is_kind(v.kind, _h.kind_int), _b.CreateICmpEQ(v.bits, k64(INT64_MIN))),
                              NativeOperator::Neg, v, v, negated, u);
    }
    if (const auto* f = std::get_if<FuncCall>(&e)) return _plan.text_results.count(f) ? call_text(*f) : call_function(*f);
    const auto& bin = std::get<BinOp>(e);
    const Val a = expr(*bin.left);
    const Val b = expr(*bin.right);
    return binop(bin.op, a, b, &bin);
}

void IrLowering::divisor_not_zero(llvm::Value* zero, const void* at, bool mod) {
    if (known_truth(zero) == 0) return;
    if (!at) {
        give_way_if(zero);
        return;
    }
    llvm::Value* const before = _bad;
    _bad = nullptr;
    auto* rare = block("div.zero");
    auto* go_on = block("ok");
    _b.CreateCondBr(before ? _b.CreateOr(before, zero) : zero, rare, go_on, _rare);
    _b.SetInsertPoint(rare);
    auto* record = block("div.fault");
    if (before) _b.CreateCondBr(before, way_out(), record);
    else _b.CreateBr(record);
    _b.SetInsertPoint(record);
    auto* type = llvm::FunctionType::get(llvm::Type::getVoidTy(_c), {_ptr, _i32, _i8}, false);
    _b.CreateCall(type, function(_h.zero_divisor), {_frame, k32(_line), k8(mod ? 1 : 0)});
    _b.CreateBr(failed_way(at));
    _b.SetInsertPoint(go_on);
}

llvm::Value* IrLowering::position_unless_refused(llvm::Value* refuses, const Val& i, llvm::Value* lower, llvm::Value* count,
                                                 llvm::Value* pos, const void* at) {
    llvm::Value* const before = _bad;
    _bad = nullptr;
    llvm::BasicBlock* here = _b.GetInsertBlock();
    auto* rare = block("index.refused");
    auto* done = block("index.done");
    _b.CreateCondBr(before ? _b.CreateOr(before, refuses) : refuses, rare, done, _rare);
    _b.SetInsertPoint(rare);
    auto* work = block("index.helper");
    if (before) _b.CreateCondBr(before, way_out(), work);
    else _b.CreateBr(work);
    _b.SetInsertPoint(work);
    llvm::Value* cell = value_cell(0, i);
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _i32, _ptr, _ptr, _i64, _i64, _ptr}, false);
    llvm::Value* status =
        _b.CreateCall(type, function(_h.position), {_frame, k32(_line), loaded(_path_root), cell, lower, count, _scratch_bits});
    auto* value = block("index.value");
    _b.CreateCondBr(_b.CreateICmpEQ(status, k8(0)), value, failed_way(at));
    _b.SetInsertPoint(value);
    llvm::Value* got = load(_i64, _scratch_bits, Mem::Books);
    _b.CreateBr(done);
    _b.SetInsertPoint(done);
    auto* joined = _b.CreatePHI(_i64, 2);
    joined->addIncoming(pos, here);
    joined->addIncoming(got, value);
    return joined;
}

IrLowering::Val IrLowering::unless_refused(llvm::Value* refuses, NativeOperator op, const Val& a, const Val& b, const Val& fast,
                                           const void* at) {
    if (!refuses || known_truth(refuses) == 0) return fast;
    if (!_called || !at || !recorded_in_place(at)) {
        give_way_if(refuses);
        return fast;
    }
    // As for a zero divisor: the reasons noted before settled first, in the same rare branch.
    llvm::Value* const before = _bad;
    _bad = nullptr;
    llvm::BasicBlock* here = _b.GetInsertBlock();
    auto* rare = block("op.refused");
    auto* done = block("op.done");
    _b.CreateCondBr(before ? _b.CreateOr(before, refuses) : refuses, rare, done, _rare);
    _b.SetInsertPoint(rare);
    auto* work = block("op.helper");
    if (before) _b.CreateCondBr(before, way_out(), work);
    else _b.CreateBr(work);
    _b.SetInsertPoint(work);
    llvm::Value* x = value_cell(0, a);
    llvm::Value* y = value_cell(1, b);
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _i32, _i32, _ptr, _ptr, _ptr}, false);
    llvm::Value* status =
        _b.CreateCall(type, function(_h.operate), {_frame, k32(_line), k32(static_cast<std::int32_t>(op)), x, y, _scratch});
    auto* value = block("op.value");
    auto* sw = _b.CreateSwitch(status, way_out(), 2);
    sw->addCase(case8(0), value);
    sw->addCase(case8(1), failed_way(at));
    _b.SetInsertPoint(value);
    llvm::Value* kind = load(_i8, _scratch_kind, Mem::Books);
    llvm::Value* bits = load(_i64, _scratch_bits, Mem::Books);
    if (known(fast.kind) >= 0) {
        // A value of another kind than the code's (never expected): the node's to take.
        auto* same = block("op.same");
        _b.CreateCondBr(_b.CreateICmpNE(kind, fast.kind), way_out(), same, _rare);
        _b.SetInsertPoint(same);
    }
    llvm::BasicBlock* value_end = _b.GetInsertBlock();
    _b.CreateBr(done);
    _b.SetInsertPoint(done);
    auto* joined_bits = _b.CreatePHI(_i64, 2);
    joined_bits->addIncoming(fast.bits, here);
    joined_bits->addIncoming(bits, value_end);
    if (known(fast.kind) >= 0) return {fast.kind, joined_bits};
    auto* joined_kind = _b.CreatePHI(_i8, 2);
    joined_kind->addIncoming(fast.kind, here);
    joined_kind->addIncoming(kind, value_end);
    return {joined_kind, joined_bits};
}

IrLowering::Val IrLowering::binop(const std::string& op, const Val& a, const Val& b, const void* at) {
    if (is_text(a) || is_text(b)) return compare_texts(op, a, b);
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
        }
        const NativeOperator code = op == "+" ? NativeOperator::Add : op == "-" ? NativeOperator::Sub : NativeOperator::Mul;
        llvm::Value* overflow = !pair      ? nullptr
                                : reals == 0 ? _b.CreateExtractValue(pair, 1)
                                             : _b.CreateAnd(_b.CreateNot(any_real), _b.CreateExtractValue(pair, 1));
        if (reals == 0) return unless_refused(overflow, code, a, b, {int_kind.kind, _b.CreateExtractValue(pair, 0)}, at);
        llvm::Value* x = as_double(a);
        llvm::Value* y = as_double(b);
        llvm::Value* r = op == "+" ? _b.CreateFAdd(x, y) : op == "-" ? _b.CreateFSub(x, y) : _b.CreateFMul(x, y);
        if (reals == 1) return {k8(_h.kind_real), real_bits(r)};
        return unless_refused(overflow, code, a, b,
                              {_b.CreateSelect(any_real, k8(_h.kind_real), int_kind.kind),
                               _b.CreateSelect(any_real, real_bits(r), _b.CreateExtractValue(pair, 0))},
                              at);
    }
    if (op == "/" || op == "MOD") {
        llvm::Value* zero = pick(
            is_real(b), [&] { return _b.CreateFCmpOEQ(as_double(b), llvm::ConstantFP::get(_f64, 0.0)); },
            [&] { return _b.CreateICmpEQ(b.bits, k64(0)); });
        divisor_not_zero(zero, at, op == "MOD");
        if (op == "/") {
            const Val quotient{k8(_h.kind_real), real_bits(_b.CreateFDiv(as_double(a), as_double(b)))};
            // Two integers of which one lies past 2^53 are divided exactly by the interpreter.
            if (known_truth(any_real) == 1) return quotient;
            const auto past = [&](const Val& v) {
                return _b.CreateICmpUGT(_b.CreateAdd(v.bits, k64(std::int64_t{1} << 53)), k64(std::int64_t{1} << 54));
            };
            return unless_refused(_b.CreateAnd(_b.CreateNot(any_real), _b.CreateOr(past(a), past(b))), NativeOperator::Div, a,
                                  b, quotient, at);
        }
        return modulo(any_real, a, b);
    }
    if (op == "AND" || op == "OR" || op == "XOR") {
        llvm::Value* bools = _b.CreateAnd(is_kind(a.kind, _h.kind_bool), is_kind(b.kind, _h.kind_bool));
        llvm::Value* r = op == "AND" ? _b.CreateAnd(a.bits, b.bits) : op == "OR" ? _b.CreateOr(a.bits, b.bits)
                                                                       : _b.CreateXor(a.bits, b.bits);
        const NativeOperator code = op == "AND" ? NativeOperator::And : op == "OR" ? NativeOperator::Or : NativeOperator::Xor;
        return unless_refused(any_real, code, a, b, {pick(bools, [&] { return k8(_h.kind_bool); }, [&] { return int_kind.kind; }), r},
                              at);
    }
    // Comparisons. An integer meets a real exactly: within 2^53 it converts without loss;
    // beyond, the interpreter compares.
    const auto wide = [&](const Val& v) {
        return _b.CreateAnd(_b.CreateNot(is_real(v)), _b.CreateICmpUGT(_b.CreateAdd(v.bits, k64(1LL << 53)), k64(1LL << 54)));
    };
    const int reals = known_truth(any_real);
    llvm::Value* refuses = nullptr;
    if (reals != 0) {
        // Only an operand that is no real can be too wide.
        llvm::Value* too_wide = nullptr;
        for (const Val* v : {&a, &b})
            if (known(v->kind) != _h.kind_real) too_wide = too_wide ? _b.CreateOr(too_wide, wide(*v)) : wide(*v);
        if (too_wide) refuses = reals == 1 ? too_wide : _b.CreateAnd(any_real, too_wide);
    }
    llvm::CmpInst::Predicate ip = llvm::CmpInst::ICMP_EQ, fp = llvm::CmpInst::FCMP_OEQ;
    NativeOperator code = NativeOperator::Eq;
    if (op == "<>") ip = llvm::CmpInst::ICMP_NE, fp = llvm::CmpInst::FCMP_UNE, code = NativeOperator::Ne;
    else if (op == "<") ip = llvm::CmpInst::ICMP_SLT, fp = llvm::CmpInst::FCMP_OLT, code = NativeOperator::Lt;
    else if (op == ">") ip = llvm::CmpInst::ICMP_SGT, fp = llvm::CmpInst::FCMP_OGT, code = NativeOperator::Gt;
    else if (op == "<=") ip = llvm::CmpInst::ICMP_SLE, fp = llvm::CmpInst::FCMP_OLE, code = NativeOperator::Le;
    else if (op == ">=") ip = llvm::CmpInst::ICMP_SGE, fp = llvm::CmpInst::FCMP_OGE, code = NativeOperator::Ge;
    llvm::Value* r = pick(
        any_real, [&] { return _b.CreateFCmp(fp, as_double(a), as_double(b)); },
        [&] { return _b.CreateICmp(ip, a.bits, b.bits); });
    return unless_refused(refuses, code, a, b, {k8(_h.kind_bool), _b.CreateZExt(r, _i64)}, at);
}

IrLowering::Val IrLowering::modulo(llvm::Value* any_real, const Val& a, const Val& b) {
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

llvm::Value* IrLowering::modulo_by(llvm::Value* x, const llvm::ConstantInt* c) {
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

llvm::Value* IrLowering::int_modulo(llvm::Value* y, llvm::Value* x) {
    if (const auto* c = llvm::dyn_cast<llvm::ConstantInt>(y); c && c->getSExtValue() > 0) return modulo_by(x, c);
    llvm::Value* minus_one = _b.CreateICmpEQ(y, k64(-1));
    // A zero divisor has been noted already; neither it nor -1 may reach the division.
    llvm::Value* unsafe = _b.CreateOr(minus_one, _b.CreateICmpEQ(y, k64(0)));
    llvm::Value* r = _b.CreateSRem(x, _b.CreateSelect(unsafe, k64(1), y));
    llvm::Value* adjust =
        _b.CreateAnd(_b.CreateICmpNE(r, k64(0)), _b.CreateXor(_b.CreateICmpSLT(r, k64(0)), _b.CreateICmpSLT(y, k64(0))));
    return _b.CreateSelect(minus_one, k64(0), _b.CreateSelect(adjust, _b.CreateAdd(r, y), r));
}

// The remainder of a finite x by a constant power of two of at least 1, exactly as fmod gives it:
// x / d, its truncation and the product back are exact, and so is x less that product (fmod's
// remainder is representable). Only a zero's sign may differ, and the caller sets that from d.
// Other values still take the library's fmod, in a block of its own, so the common loop keeps
// no values alive across a call.
llvm::Value* IrLowering::real_remainder(llvm::Value* x, llvm::Value* d) {
    const auto* c = llvm::dyn_cast<llvm::ConstantFP>(d);
    int exponent = 0;
    if (!c || !c->getValueAPF().isFinite() || std::frexp(std::fabs(c->getValueAPF().convertToDouble()), &exponent) != 0.5 ||
        exponent < 1)
        return _b.CreateFRem(x, d);
    // An infinity or a NaN: what fmod makes of it, to the bit.
    llvm::Value* not_finite = _b.CreateFCmpUGE(_b.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, x),
                                               llvm::ConstantFP::getInfinity(_f64));
    auto* exact = block("mod.exact");
    auto* library = block("mod.library");
    auto* done = block("mod.rem");
    _b.CreateCondBr(not_finite, library, exact, _rare);
    _b.SetInsertPoint(exact);
    llvm::Value* inverse = llvm::ConstantFP::get(_f64, 1.0 / c->getValueAPF().convertToDouble());
    llvm::Value* whole = _b.CreateUnaryIntrinsic(llvm::Intrinsic::trunc, _b.CreateFMul(x, inverse));
    llvm::Value* near = _b.CreateFSub(x, _b.CreateFMul(whole, d));
    _b.CreateBr(done);
    _b.SetInsertPoint(library);
    llvm::Value* far = _b.CreateFRem(x, d);
    _b.CreateBr(done);
    _b.SetInsertPoint(done);
    auto* m = _b.CreatePHI(_f64, 2);
    m->addIncoming(near, exact);
    m->addIncoming(far, library);
    return m;
}

llvm::Value* IrLowering::real_modulo(const Val& a, const Val& b) {
    llvm::Value* x = as_double(a);
    llvm::Value* d = as_double(b);
    llvm::Value* m = real_remainder(x, d);
    llvm::Value* zero = llvm::ConstantFP::get(_f64, 0.0);
    llvm::Value* sign_differs = _b.CreateXor(_b.CreateFCmpOLT(d, zero), _b.CreateFCmpOLT(m, zero));
    llvm::Value* moved = _b.CreateSelect(sign_differs, _b.CreateFAdd(m, d), m);
    llvm::Value* signed_zero = _b.CreateBinaryIntrinsic(llvm::Intrinsic::copysign, zero, d);
    return real_bits(_b.CreateSelect(_b.CreateFCmpUNE(m, zero), moved, signed_zero));
}

}  // namespace velquor::logic
