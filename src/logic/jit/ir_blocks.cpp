// The lowering's block calls: the standard blocks the code runs itself, user blocks' bodies
// called with their inputs stored in place, and the engine's blocks called with worked-out
// inputs.
#include <algorithm>

#include <llvm/IR/Intrinsics.h>

#include "logic/jit/ir_lowering.h"

namespace velquor::logic {

IrLowering::Member IrLowering::member(llvm::Value* p, const NativeBlockLayout& layout, int k) {
    llvm::Value* where = offset(p, layout.members[k]);
    return {where, {load(_i8, at(where, _h.value_kind_offset), Mem::Element), load(_i64, at(where, _h.value_payload_offset), Mem::Element)}};
}

void IrLowering::store(const Member& m, llvm::Value* kind, llvm::Value* bits) {
    put(kind, at(m.at, _h.value_kind_offset), Mem::Element);
    put(bits, at(m.at, _h.value_payload_offset), Mem::Element);
}

void IrLowering::integer(const Val& v) {
    if (known(v.kind) != _h.kind_int) give_way_if(_b.CreateICmpNE(v.kind, k8(_h.kind_int)));
}

llvm::Value* IrLowering::now_ms() {
    auto* type = llvm::FunctionType::get(_i64, {}, false);
    return _b.CreateSDiv(_b.CreateCall(type, function(_h.clock_us), {}), k64(1000));
}

std::pair<llvm::Value*, llvm::Value*> IrLowering::elapsed(llvm::Value* now, llvm::Value* since, llvm::Value* pt) {
    llvm::Value* diff = _b.CreateBinaryIntrinsic(llvm::Intrinsic::ssub_with_overflow, now, since);
    give_way_if(_b.CreateExtractValue(diff, 1));
    settle();
    llvm::Value* d = _b.CreateExtractValue(diff, 0);
    llvm::Value* et = _b.CreateSelect(_b.CreateICmpSLT(d, pt), d, pt);
    return {et, _b.CreateICmpSGE(et, pt)};
}

void IrLowering::std_block(llvm::Value* p, const NativePlan::BlockCall& call, const std::vector<Val>& args, llvm::BasicBlock* next) {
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
        // Down from the least integer the count goes to 0, as from any count at or below 1.
        if (up) give_way_if(_b.CreateAnd(_b.CreateAnd(_b.CreateNot(r), edge), _b.CreateExtractValue(step, 1)));
        settle();
        llvm::Value* moved = _b.CreateExtractValue(step, 0);
        if (!up)
            moved = _b.CreateSelect(_b.CreateAnd(_b.CreateNot(_b.CreateExtractValue(step, 1)), _b.CreateICmpSGT(moved, k64(0))),
                                    moved, k64(0));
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

void IrLowering::user_block(const NativePlan::UserCall& call, const StmtNode* node, const std::vector<Val>& args,
                llvm::BasicBlock* next) {
    llvm::Value* var = slot_address(call.slot);
    llvm::Value* p = instance(var, call.type, _h.user_key_offset, true);
    llvm::Value* slots = user_slots(p);
    llvm::Value* body_at = loaded(&call.type->body);
    llvm::Value* body = load(_ptr, offset(body_at, static_cast<std::ptrdiff_t>(_h.body_native_offset)), Mem::Fixed);
    give_way_if(_b.CreateICmpEQ(body, llvm::ConstantPointerNull::get(_ptr)));
    std::vector<llvm::Value*> cells;
    for (std::size_t k = 0; k < call.inputs.size(); ++k) {
        cells.push_back(offset(slots, call.inputs[k] * static_cast<std::ptrdiff_t>(_h.slot_size)));
        llvm::Value* kind = load(_i8, at(cells.back(), _h.kind_offset), Mem::Element);
        if (is_text(args[k])) replaceable_by_text(kind, true);
        else give_way_if(_b.CreateICmpUGT(kind, k8(_h.kind_real)));
    }
    settle();
    for (std::size_t k = 0; k < cells.size(); ++k) {
        if (is_text(args[k])) {
            hand_text(at(cells[k], _h.kind_offset - _h.value_kind_offset), args[k], k);
            continue;
        }
        put(args[k].kind, at(cells[k], _h.kind_offset), Mem::Element);
        put(args[k].bits, at(cells[k], _h.payload_offset), Mem::Element);
    }
    if (!_h.block_frames) {
        auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _ptr, _ptr}, false);
        llvm::Value* flow = _b.CreateCall(type, function(_h.run_block), {_frame, loaded(node), var, body_at});
        return after_flow(flow, next);
    }
    // The body's frame and context as run_block makes them: the instance's own scope, no
    // routine to call, no fault list, the caller's loop passes and depth, and no fault handed
    // back yet (block_fault reads the one the body leaves with).
    llvm::Value* null = llvm::ConstantPointerNull::get(_ptr);
    llvm::Value* scope = offset(p, _h.user_scope_offset);
    llvm::Value* ctx = entry_alloca(llvm::ArrayType::get(_i64, 6));
    put(scope, at(ctx, 0), Mem::Books);
    put(null, at(ctx, 8), Mem::Books);
    put(null, at(ctx, 16), Mem::Books);
    put(_loop_passes, at(ctx, 24), Mem::Books);
    put(load(_i32, at(load(_ptr, field(32), Mem::Fixed), 32), Mem::Fixed), at(ctx, 32), Mem::Books);
    put(null, at(ctx, 40), Mem::Books);
    llvm::Value* frame = entry_alloca(llvm::ArrayType::get(_i64, 8));
    put(slots, at(frame, 0), Mem::Books);
    put(null, at(frame, 8), Mem::Books);
    put(load(_i64, offset(scope, _h.scope_pass_offset), Mem::Fixed), at(frame, 16), Mem::Books);
    put(_loop_passes, at(frame, 24), Mem::Books);
    put(ctx, at(frame, 32), Mem::Books);
    put(load(_ptr, offset(body_at, static_cast<std::ptrdiff_t>(_h.body_nodes_offset)), Mem::Fixed), at(frame, 40), Mem::Books);
    put(k64(0), at(frame, 48), Mem::Books);  // no fault kept
    put(k64(0), at(frame, 56), Mem::Books);  // nor a library call's recorded or kept failure
    llvm::Value* flow = _b.CreateCall(llvm::FunctionType::get(_i8, {_ptr}, false), body, {frame});
    llvm::Value* kept = _b.CreateOr(_b.CreateICmpEQ(flow, k8(NATIVE_THROWN)),
                                    _b.CreateICmpNE(load(_i64, at(frame, 48), Mem::Books), k64(0)));
    auto* faulted = block("block.fault");
    auto* ran = block("block.ran");
    llvm::BasicBlock* here = _b.GetInsertBlock();
    _b.CreateCondBr(kept, faulted, ran, _rare);
    _b.SetInsertPoint(faulted);
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _ptr, _i8}, false);
    llvm::Value* ended = _b.CreateCall(type, function(_h.block_fault), {_frame, loaded(node), frame, flow});
    _b.CreateBr(ran);
    _b.SetInsertPoint(ran);
    auto* result = _b.CreatePHI(_i8, 2);
    result->addIncoming(flow, here);
    result->addIncoming(ended, faulted);
    after_flow(result, next);
}

void IrLowering::block_call(const Stmt& s, const FbCallStmt& c) {
    const StmtNode* node = _plan.fallbacks.at(&s);
    auto* slow = block("call.slow");
    auto* next = block("next");
    begin_evaluation(slow);
    // A variable that holds no instance faults before any input is evaluated (the node records
    // it so); no input can change what the variable holds, so the ways below need not ask again.
    llvm::Value* var = slot_address(_plan.stmt_slots.at(&s));
    give_way_if(_b.CreateICmpNE(load(_i8, at(var, _h.kind_offset), Mem::Slot), k8(_h.kind_fb)));
    settle();
    std::vector<Val> values;
    for (const auto& [name, value] : c.args) values.push_back(expr(value));
    settle();
    // The texts the inputs own are handed on by whichever way makes the call (moved into a user
    // block's slots, or released once the engine's block copied them): a check that leads from
    // one way to the next releases none.
    std::vector<llvm::Value*> owned;
    for (const Val& v : values)
        if (v.cell) {
            owned.push_back(v.cell);
            _live.erase(std::find(_live.begin(), _live.end(), v.cell));
        }
    const auto user = _plan.user_calls.find(&s);
    if (user != _plan.user_calls.end()) {
        auto* engine_block = block("call.engine");
        begin_evaluation(engine_block);
        user_block(user->second, node, values, next);
        _b.SetInsertPoint(engine_block);
    }
    const auto known_block = _plan.block_calls.find(&s);
    if (!_quick && known_block != _plan.block_calls.end() && owned.empty() &&
        std::none_of(values.begin(), values.end(), [&](const Val& v) { return is_text(v); })) {
        auto* engine_block = block("call.engine");
        begin_evaluation(engine_block);
        const NativePlan::BlockCall& call = known_block->second;
        const NativeBlockLayout& l = _h.blocks[static_cast<std::size_t>(call.block)];
        std_block(instance(slot_address(call.slot), l.key, l.key_offset, true), call, values, next);
        _b.SetInsertPoint(engine_block);
    }
    for (std::size_t k = 0; k < values.size(); ++k) value_cell(k, values[k]);
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _ptr}, false);
    llvm::Value* flow = _b.CreateCall(type, function(_h.call_block), {_frame, loaded(node), _values});
    auto* release = llvm::FunctionType::get(llvm::Type::getVoidTy(_c), {_ptr}, false);
    for (llvm::Value* cell : owned) _b.CreateCall(release, function(_h.release), {cell});
    _free_cells.insert(_free_cells.end(), owned.begin(), owned.end());
    auto* called = block("called");
    _b.CreateCondBr(_b.CreateICmpEQ(flow, k8(3)), slow, called, _rare);
    _b.SetInsertPoint(called);
    after_flow(flow, next);
    _b.SetInsertPoint(slow);
    if (!slow_by_shared(node, next, true)) after_flow(call_run_stmt(node), next);
    _b.SetInsertPoint(next);
    forget();
}

void IrLowering::stmt(const Stmt& s) {
    if (_plan.opaque.count(&s)) return interpreted_stmt(s);
    if (const auto* a = std::get_if<Assign>(&s)) return a->target.trailers.empty() ? assign(s, *a) : store_ref(s, *a);
    if (const auto* c = std::get_if<FbCallStmt>(&s)) return block_call(s, *c);
    if (const auto* i = std::get_if<IfStmt>(&s)) return if_stmt(*i);
    if (const auto* c = std::get_if<CaseStmt>(&s)) return case_stmt(*c);
    if (const auto* f = std::get_if<ForStmt>(&s)) return for_loop(s, *f);
    if (const auto* w = std::get_if<WhileStmt>(&s)) return while_loop(*w);
    if (const auto* r = std::get_if<RepeatStmt>(&s)) return repeat_loop(*r);
    if (std::holds_alternative<ReturnStmt>(s)) {
        _b.CreateBr(leaving(FLOW_RETURN));  // where a loop being left may count its passes first
        return dead_end();
    }
    leave_by_exit();  // EXIT; the planner let nothing else through
    dead_end();
}

}  // namespace velquor::logic
