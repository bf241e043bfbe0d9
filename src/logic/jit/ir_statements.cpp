// The lowering's statements: assignments and stores, conditions, loops, CASE, and the slow
// blocks that hand a statement to its interpreter node.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include <llvm/IR/Intrinsics.h>

#include "logic/jit/ir_lowering.h"

namespace velquor::logic {

void IrLowering::body(std::span<const Stmt> stmts) {
    // A base made inside serves only this body: its end is joined by paths that skip it.
    const Base outer = _base;
    const StmtStart enclosing = _stmt_start;
    const bool moving = _moving_base;
    const auto plain = [&](std::size_t k) {
        const auto* a = k < stmts.size() ? std::get_if<Assign>(&stmts[k]) : nullptr;
        return a && a->target.trailers.empty() && !_plan.opaque.count(&stmts[k]);
    };
    llvm::BasicBlock* const give_way_to = _give_way_to;
    const int line = _line;
    for (std::size_t k = 0; k < stmts.size(); ++k) {
        if (outlined(stmts.subspan(k))) break;
        ++_lowered;
        const Stmt& s = stmts[k];
        if (_entries_made) {
            // Entered from the other copy too: nothing found before is known here.
            auto* entry = block("again");
            _b.CreateBr(entry);
            _b.SetInsertPoint(entry);
            (*_entries_made)[&s] = entry;
            forget();
            _base = {};
        }
        if (_entries) _give_way_to = _entries->at(&s);
        // Only runs of assignments reach slots from a base that moves on: a base kept across
        // the calls of other statements would be spilled around them, and for a statement
        // alone it would cost more than the long displacements it saves.
        _moving_base = plain(k) && ((k > 0 && plain(k - 1)) || plain(k + 1));
        if (!_moving_base || _entries_made) _base = {};
        llvm::BasicBlock* here = _b.GetInsertBlock();
        _stmt_start = {here, here->empty() ? nullptr : &here->back()};
        _line = std::visit([](const auto& x) { return x.line; }, s);
        stmt(s);
        // Never expected: the routine stays interpreted rather than keep a text.
        if (!_live.empty()) throw std::logic_error("a statement's text left owned");
    }
    _give_way_to = give_way_to;
    _line = line;
    _base = outer;
    _stmt_start = enclosing;
    _moving_base = moving;
}

std::size_t IrLowering::weight(const Stmt& s) {
    if (const auto it = _weights.find(&s); it != _weights.end()) return it->second;
    std::size_t w = 1;
    const auto add = [&](const std::vector<Stmt>& body) {
        for (const Stmt& inner : body) w += weight(inner);
    };
    if (const auto* i = std::get_if<IfStmt>(&s)) {
        for (const ConditionBlock& branch : i->branches) add(branch.body);
        add(i->else_body);
    } else if (const auto* c = std::get_if<CaseStmt>(&s)) {
        for (const CaseBranch& branch : c->branches) add(branch.body);
        add(c->else_body);
    } else if (const auto* f = std::get_if<ForStmt>(&s)) {
        add(f->body);
    } else if (const auto* wh = std::get_if<WhileStmt>(&s)) {
        add(wh->body);
    } else if (const auto* r = std::get_if<RepeatStmt>(&s)) {
        add(r->body);
    }
    _weights.emplace(&s, w);
    return w;
}

bool IrLowering::outlined(std::span<const Stmt> rest) {
    const std::size_t budget = _quick ? BUDGET : OPTIMIZED_BUDGET;
    if (_blocks <= budget) return false;
    std::size_t total = 0;
    for (std::size_t k = 0; k < rest.size() && total < MIN_REST; ++k) total += weight(rest[k]);
    if (total < MIN_REST) return false;
    const std::size_t chunk = std::max(MIN_REST, budget * 3 / 4 * std::max<std::size_t>(_lowered, 1) / _blocks);
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr}, false);
    for (std::size_t from = 0; from < rest.size();) {
        std::size_t to = from + 1;
        for (std::size_t w = weight(rest[from]); to < rest.size() && w + weight(rest[to]) <= chunk; ++to) w += weight(rest[to]);
        const std::size_t entry = _table.entries.size();
        _table.entries.push_back(nullptr);  // the piece's code, once made
        _table.entries.push_back(nullptr);  // and its table
        _table.pieces.push_back({rest.subspan(from, to - from), entry});
        llvm::Value* piece = load(_ptr, _b.CreateConstInBoundsGEP1_64(_ptr, _nodes, entry), Mem::Fixed);
        llvm::Value* table = load(_ptr, _b.CreateConstInBoundsGEP1_64(_ptr, _nodes, entry + 1), Mem::Fixed);
        llvm::Value* flow = _b.CreateCall(type, piece, {_frame, table});
        forget();  // the piece may have run slow blocks
        auto* next = block("next");
        after_flow(flow, next);
        _b.SetInsertPoint(next);
        from = to;
    }
    return true;
}

bool IrLowering::fast_pass(std::span<const Stmt> stmts, std::size_t& count) const {
    for (const Stmt& s : stmts) {
        if (++count > FAST_PASS_STATEMENTS || _plan.opaque.count(&s)) return false;
        if (const auto* a = std::get_if<Assign>(&s)) {
            if (!a->target.trailers.empty() && !_plan.paths.count(&a->target)) return false;
        } else if (const auto* i = std::get_if<IfStmt>(&s)) {
            for (const ConditionBlock& branch : i->branches)
                if (interpreted(branch.condition) || !fast_pass(branch.body, count)) return false;
            if (!fast_pass(i->else_body, count)) return false;
        } else if (const auto* c = std::get_if<CaseStmt>(&s)) {
            if (interpreted(c->selector)) return false;
            for (const CaseBranch& branch : c->branches)
                if (!fast_pass(branch.body, count)) return false;
            if (!fast_pass(c->else_body, count)) return false;
        } else if (!std::holds_alternative<ReturnStmt>(s) && !std::holds_alternative<ExitStmt>(s)) {
            return false;
        }
    }
    return true;
}

bool IrLowering::stores_variable(std::span<const Stmt> stmts, int slot) const {
    for (const Stmt& s : stmts) {
        if (const auto* a = std::get_if<Assign>(&s)) {
            const auto target = _plan.stmt_slots.find(&s);
            if (a->target.trailers.empty() && (target == _plan.stmt_slots.end() || target->second == slot)) return true;
        } else if (const auto* i = std::get_if<IfStmt>(&s)) {
            for (const ConditionBlock& branch : i->branches)
                if (stores_variable(branch.body, slot)) return true;
            if (stores_variable(i->else_body, slot)) return true;
        } else if (const auto* c = std::get_if<CaseStmt>(&s)) {
            for (const CaseBranch& branch : c->branches)
                if (stores_variable(branch.body, slot)) return true;
            if (stores_variable(c->else_body, slot)) return true;
        } else if (!std::holds_alternative<ReturnStmt>(s) && !std::holds_alternative<ExitStmt>(s)) {
            // Not a body the copy is made for; taken as storing anything.
            return true;
        }
    }
    return false;
}

void IrLowering::leave_if_thrown(llvm::Value* status) {
    if (!_plan.may_throw) return;
    auto* go_on = block("not_thrown");
    _b.CreateCondBr(_b.CreateICmpEQ(status, k8(NATIVE_THROWN)), leaving(NATIVE_THROWN), go_on, _rare);
    _b.SetInsertPoint(go_on);
}

llvm::BasicBlock* IrLowering::leaving(std::uint8_t flow) {
    llvm::BasicBlock*& b = _leaving[flow];
    if (!b) {
        b = block("leave");
        llvm::IRBuilder<> at_end(b);
        at_end.CreateRet(k8(flow));
    }
    return b;
}

void IrLowering::stamp(const Stmt& s) {
    const auto it = _plan.sites.find(&s);
    if (it == _plan.sites.end()) return;
    put(_pass, _b.CreateConstInBoundsGEP1_64(_i64, _stamps, static_cast<std::uint64_t>(it->second)), Mem::Books);
}

void IrLowering::leave_by_exit() {
    if (_exits.empty()) {
        _b.CreateRet(llvm::ConstantInt::get(_i8, FLOW_EXIT));
    } else {
        _b.CreateBr(_exits.back());
    }
}

llvm::CallInst* IrLowering::call_run_stmt(const StmtNode* fallback) {
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr}, false);
    return _b.CreateCall(type, function(_h.run_stmt), {_frame, loaded(fallback)});
}

void IrLowering::assign(const Stmt& s, const Assign& a) {
    auto* slow = _give_way_to ? _give_way_to : block("assign.slow");
    auto* next = block("next");
    begin_evaluation(slow);
    const Val v = expr(a.value);
    llvm::Value* target = slot_address(_plan.stmt_slots.at(&s));
    llvm::Value* kind = load(_i8, at(target, _h.kind_offset), Mem::Slot);
    // After a library call the target's kind is checked before the call (none changes it).
    const bool before_call = _called && _before_call.branch;
    const auto kind_there = [&] { return load(_i8, at(slot_address(_plan.stmt_slots.at(&s)), _h.kind_offset), Mem::Slot); };
    if (is_text(v)) {
        if (before_call) check_before_call([&] { return text_refused(kind_there(), false); });
        else replaceable_by_text(kind, false);
        settle();
        put_text(at(target, _h.kind_offset - _h.value_kind_offset), v);
        forget_slot(_plan.stmt_slots.at(&s));
        return stored_or_slow(s, slow, next);
    }
    const auto declared = _plan.target_kinds.find(&s);
    // A value of the target's declared kind goes into a slot that holds that kind already
    // (a variable that came to hold another is the interpreter's to store into): the kind
    // stays, only the bits are stored.
    const bool same_kind = declared != _plan.target_kinds.end() && known(v.kind) == declared->second;
    const int slot = _plan.stmt_slots.at(&s);
    const Located* held = slot_kind(slot);
    if (same_kind) {
        if (!held || held->kind != declared->second) {
            if (before_call) check_before_call([&] { return _b.CreateICmpNE(kind_there(), k8(declared->second)); });
            else give_way_if(_b.CreateICmpNE(kind, k8(declared->second)));
        }
    } else if (!held) {
        // A slot that holds a scalar takes the scalar as is; any other (undefined, or holding a
        // text, array, structure or instance) is the interpreter's to store into.
        if (before_call) check_before_call([&] { return _b.CreateNot(holds_scalar(kind_there())); });
        else give_way_if(_b.CreateNot(holds_scalar(kind)));
    }
    settle();
    if (!same_kind && (!held || held->kind != known(v.kind))) put(v.kind, at(target, _h.kind_offset), Mem::Slot);
    put(v.bits, at(target, _h.payload_offset), Mem::Slot);
    forget_slot(slot);
    know_slot_kind(slot, same_kind ? declared->second : known(v.kind));
    stored_or_slow(s, slow, next);
}

void IrLowering::stored_or_slow(const Stmt& s, llvm::BasicBlock* slow, llvm::BasicBlock* next) {
    stamp(s);
    if (slow == _give_way_to) {  // no slow block of its own
        _b.CreateBr(next);
        _b.SetInsertPoint(next);
        return;
    }
    llvm::BasicBlock* fast_end = _b.GetInsertBlock();
    _b.CreateBr(next);
    _b.SetInsertPoint(slow);
    run_stored_node(s, next);
    _b.SetInsertPoint(next);
    rejoin(fast_end);
}

void IrLowering::run_stored_node(const Stmt& s, llvm::BasicBlock* next) {
    const StmtNode* fallback = _plan.fallbacks.at(&s);
    if (slow_by_shared(fallback, next, false)) return;
    leave_if_thrown(call_run_stmt(fallback));
    _b.CreateBr(next);
}

bool IrLowering::slow_by_shared(const StmtNode* fallback, llvm::BasicBlock* next, bool flow) {
    // A slot base a run of assignments keeps would not reach the statement after one that
    // went back from the shared call. Short routines and block bodies keep their own ways: the
    // code generator takes little over them, and their code stays as tight as it was.
    if (!_exits.empty() || _moving_base || _plan.fallbacks.size() < SHARED_SLOW_STATEMENTS) return false;
    SharedSlow& shared = _shared_slow[flow ? 1 : 0];
    if (!shared.block) {
        const llvm::IRBuilderBase::InsertPointGuard keep(_b);
        shared.block = block("slow.shared");
        _b.SetInsertPoint(shared.block);
        shared.entry = _b.CreatePHI(_i64, 8);
        llvm::Value* node = load(_ptr, _b.CreateInBoundsGEP(_ptr, _nodes, shared.entry), Mem::Fixed);
        auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr}, false);
        llvm::Value* status = _b.CreateCall(type, function(_h.run_stmt), {_frame, node});
        auto* back = block("slow.back");
        if (flow) {
            after_flow(status, back);
        } else {
            leave_if_thrown(status);
            _b.CreateBr(back);
        }
        _b.SetInsertPoint(back);
        auto* none = block("slow.none");
        shared.back = _b.CreateSwitch(shared.entry, none);
        _b.SetInsertPoint(none);
        _b.CreateUnreachable();
    }
    auto* entry = llvm::cast<llvm::ConstantInt>(k64(static_cast<std::int64_t>(entry_of(fallback))));
    // A statement lowered twice goes back to one place only.
    if (shared.back->findCaseValue(entry) != shared.back->case_default()) return false;
    shared.entry->addIncoming(entry, _b.GetInsertBlock());
    _b.CreateBr(shared.block);
    shared.back->addCase(entry, next);
    return true;
}

llvm::Value* IrLowering::call_eval(const Expr& e, int line) {
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _i32, _ptr, _ptr}, false);
    return _b.CreateCall(type, function(_h.eval),
                         {_frame, loaded(_plan.exprs.at(&e).get()), k32(line), _scratch_kind, _scratch_bits});
}

llvm::Value* IrLowering::condition(const Expr& e, int line, llvm::BasicBlock* faulted) {
    if (_give_way_to) {
        begin_evaluation(_give_way_to);
        llvm::Value* fast = truth(expr(e));
        settle();
        return fast;
    }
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
        _b.CreateCall(type, function(_h.truth), {_frame, loaded(_plan.exprs.at(&e).get()), k32(line)});
    auto* ok = block("cond.value");
    leave_if_thrown(status);
    _b.CreateCondBr(_b.CreateICmpEQ(status, k8(2)), faulted, ok, _rare);
    _b.SetInsertPoint(ok);
    llvm::Value* slow_truth = _b.CreateICmpNE(status, k8(0));
    llvm::BasicBlock* slow_end = _b.GetInsertBlock();
    _b.CreateBr(merge);

    _b.SetInsertPoint(merge);
    if (interpreted(e)) forget();
    else rejoin(fast_end);
    auto* phi = _b.CreatePHI(_i1, 2);
    phi->addIncoming(fast, fast_end);
    phi->addIncoming(slow_truth, slow_end);
    return phi;
}

llvm::Value* IrLowering::bound(const Expr& e, int line, llvm::BasicBlock* faulted) {
    // An integer literal is its own value: no slow path to make.
    if (const auto* n = std::get_if<NumberLit>(&e); n && n->is_integer()) return k64(std::get<std::int64_t>(n->value));
    auto* slow = block("bound.slow");
    auto* merge = block("bound");
    llvm::Value* fast = k64(0);
    if (interpreted(e)) {
        _b.CreateBr(slow);
        _b.SetInsertPoint(block("unused"));  // the fast side's end, never reached
    } else {
        begin_evaluation(slow);
        const Val v = expr(e);
        if (!_called || known_truth(is_real(v)) == 0) {
            give_way_if(is_real(v));  // truncation and its limits are the interpreter's
            settle();
            fast = v.bits;
        } else {
            // After a library call the bound is not evaluated again: a real is converted by the
            // helper, as the loop converts it (its fault recorded, on to the bound's slow block).
            settle();
            llvm::BasicBlock* here = _b.GetInsertBlock();
            auto* convert = block("bound.real");
            auto* whole = block("bound.whole");
            _b.CreateCondBr(is_real(v), convert, whole, _rare);
            _b.SetInsertPoint(convert);
            auto* type = llvm::FunctionType::get(_i8, {_ptr, _i32, _ptr, _ptr}, false);
            llvm::Value* status = _b.CreateCall(type, function(_h.whole), {_frame, k32(line), value_cell(0, v), _scratch_bits});
            auto* converted = block("bound.converted");
            _b.CreateCondBr(_b.CreateICmpEQ(status, k8(0)), converted, failed_way(&e), _rare);
            _b.SetInsertPoint(converted);
            llvm::Value* got = load(_i64, _scratch_bits, Mem::Books);
            _b.CreateBr(whole);
            _b.SetInsertPoint(whole);
            auto* joined = _b.CreatePHI(_i64, 2);
            joined->addIncoming(v.bits, here);
            joined->addIncoming(got, converted);
            fast = joined;
        }
    }
    llvm::BasicBlock* fast_end = _b.GetInsertBlock();
    _b.CreateBr(merge);

    _b.SetInsertPoint(slow);
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _i32, _ptr}, false);
    llvm::Value* status =
        _b.CreateCall(type, function(_h.index), {_frame, loaded(_plan.exprs.at(&e).get()), k32(line), _scratch_bits});
    auto* ok = block("bound.value");
    leave_if_thrown(status);
    _b.CreateCondBr(_b.CreateICmpEQ(status, k8(2)), faulted, ok, _rare);
    _b.SetInsertPoint(ok);
    llvm::Value* got = load(_i64, _scratch_bits, Mem::Books);
    llvm::BasicBlock* slow_end = _b.GetInsertBlock();
    _b.CreateBr(merge);

    _b.SetInsertPoint(merge);
    if (interpreted(e)) forget();
    else rejoin(fast_end);
    auto* phi = _b.CreatePHI(_i64, 2);
    phi->addIncoming(fast, fast_end);
    phi->addIncoming(got, slow_end);
    return phi;
}

void IrLowering::fault(int line, NativeFault which) {
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _i32, _i32}, false);
    leave_if_thrown(_b.CreateCall(type, function(_h.fault), {_frame, k32(line), k32(static_cast<std::int32_t>(which))}));
}

llvm::BasicBlock* IrLowering::fault_way(int line, NativeFault which, llvm::BasicBlock* end) {
    llvm::BasicBlock*& way = _fault_ways[{end, line, which}];
    if (!way) {
        const llvm::IRBuilderBase::InsertPointGuard keep(_b);
        way = block("loop.cap");
        _b.SetInsertPoint(way);
        fault(line, which);
        _b.CreateBr(end);
    }
    return way;
}

void IrLowering::count_pass(llvm::Value* passes, int line, NativeFault cap, llvm::BasicBlock* end, bool check_stop) {
    if (passes) {
        llvm::Value* p = _b.CreateAdd(_b.CreateLoad(_i64, passes), k64(1));
        _b.CreateStore(p, passes);
        auto* fine = block("loop.fine");
        // A stop asked meanwhile goes before the loop's cap, as where it is read first.
        _b.CreateCondBr(_b.CreateICmpSGT(p, k64(MAX_LOOP_ITERATIONS)),
                        check_stop ? stopped_or(line, cap, end) : fault_way(line, cap, end), fine, _rare);
        _b.SetInsertPoint(fine);
    }
    llvm::Value* total = _b.CreateAdd(load(_i64, _loop_passes, Mem::Books), k64(1));
    put(total, _loop_passes, Mem::Books);
    auto* run_fine = block("run.fine");
    if (!check_stop) {
        _b.CreateCondBr(_b.CreateICmpSGT(total, k64(MAX_LOOP_PASSES_PER_RUN)), fault_way(line, NativeFault::RunCap, end),
                        run_fine, _rare);
        _b.SetInsertPoint(run_fine);
        return;
    }
    // The run's cap and the stop request in one compare: a stop lowers the limit below any count.
    // Volatile: read on every pass, never once before the loop, whatever the body does.
    llvm::LoadInst* limit = _b.CreateLoad(_i64, entry_loaded(_h.loop_pass_limit));
    limit->setVolatile(true);
    auto* past = block("run.past");
    _b.CreateCondBr(_b.CreateICmpSGT(total, limit), past, run_fine, _rare);
    // Past it: the stop where one is asked, else the cap where the count is past it; a limit seen
    // lowered before its stop (or left so by a stop cleared meanwhile) lets the pass go on.
    _b.SetInsertPoint(past);
    llvm::LoadInst* stop = _b.CreateLoad(_i8, entry_loaded(_h.scan_stop));
    stop->setVolatile(true);
    auto* not_stopped = block("run.on");
    _b.CreateCondBr(_b.CreateICmpNE(stop, k8(0)), fault_way(line, NativeFault::Stopped, end), not_stopped);
    _b.SetInsertPoint(not_stopped);
    _b.CreateCondBr(_b.CreateICmpSGT(total, k64(MAX_LOOP_PASSES_PER_RUN)), fault_way(line, NativeFault::RunCap, end), run_fine);
    _b.SetInsertPoint(run_fine);
}

llvm::BasicBlock* IrLowering::stopped_or(int line, NativeFault which, llvm::BasicBlock* end) {
    const llvm::IRBuilderBase::InsertPointGuard keep(_b);
    auto* way = block("loop.stopped");
    _b.SetInsertPoint(way);
    llvm::LoadInst* stop = _b.CreateLoad(_i8, entry_loaded(_h.scan_stop));
    stop->setVolatile(true);
    _b.CreateCondBr(_b.CreateICmpNE(stop, k8(0)), fault_way(line, NativeFault::Stopped, end), fault_way(line, which, end));
    return way;
}

void IrLowering::stop_check(int line, llvm::BasicBlock* end) {
    // Volatile: read on every pass, never once before the loop, whatever the body does.
    llvm::LoadInst* stop = _b.CreateLoad(_i8, entry_loaded(_h.scan_stop));
    stop->setVolatile(true);
    auto* go_on = block("run.go");
    _b.CreateCondBr(_b.CreateICmpNE(stop, k8(0)), fault_way(line, NativeFault::Stopped, end), go_on, _rare);
    _b.SetInsertPoint(go_on);
}

llvm::AllocaInst* IrLowering::entry_alloca(llvm::Type* type) {
    llvm::IRBuilder<> at_entry(&_f->getEntryBlock(), _f->getEntryBlock().begin());
    return at_entry.CreateAlloca(type);
}

void IrLowering::for_loop(const Stmt& s, const ForStmt& f) {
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
    // Bounds and step of literals are checked once while lowering (step_counter): a second copy
    // would save only the run's cap and costs more than that in a body made several times.
    const bool literal = llvm::isa<llvm::ConstantInt>(first) && llvm::isa<llvm::ConstantInt>(last) &&
                         llvm::isa<llvm::ConstantInt>(by);
    if (!_quick && !literal && !_entries && !_entries_made && counts_no_passes(f.body)) {
        // Where the bounds and step leave every pass within the loop's cap and the run's and
        // the counter's last step within 64 bits, a copy of the loop that checks none of it
        // pass by pass; else the one that does, which faults where the interpreter does.
        auto* sure = block("for.sure");
        auto* checked = block("for.checked");
        _b.CreateCondBr(passes_within_limits(first, last, by), sure, checked);
        _b.SetInsertPoint(sure);
        for_passes(s, f, first, last, by, end, true);
        _b.SetInsertPoint(checked);
    }
    const bool once = literal && short_for(f, first, last, by);
    if (once) stop_check(f.line, end);
    for_passes(s, f, first, last, by, end, false, !once);
    _b.SetInsertPoint(end);
    forget();
}

namespace {

// Statements as the body runs them, each branch's counted (none for a body that is not plain).
std::int64_t statements_in(std::span<const Stmt> stmts) {
    std::int64_t n = 0;
    for (const Stmt& s : stmts) {
        ++n;
        if (const auto* i = std::get_if<IfStmt>(&s)) {
            for (const ConditionBlock& branch : i->branches) n += statements_in(branch.body);
            n += statements_in(i->else_body);
        } else if (const auto* c = std::get_if<CaseStmt>(&s)) {
            for (const CaseBranch& branch : c->branches) n += statements_in(branch.body);
            n += statements_in(c->else_body);
        }
    }
    return n;
}

}  // namespace

bool IrLowering::short_for(const ForStmt& f, llvm::Value* first, llvm::Value* last, llvm::Value* by) {
    const auto* a = llvm::dyn_cast<llvm::ConstantInt>(first);
    const auto* z = llvm::dyn_cast<llvm::ConstantInt>(last);
    const auto* b = llvm::dyn_cast<llvm::ConstantInt>(by);
    if (!a || !z || !b || b->isZero()) return false;
    const std::int64_t from = a->getSExtValue(), to = z->getSExtValue(), step = b->getSExtValue();
    // Within these bounds no span or pass count leaves 64 bits.
    constexpr std::int64_t far = std::int64_t{1} << 40;
    if (from < -far || from > far || to < -far || to > far || step < -far || step > far) return false;
    const std::int64_t span = step > 0 ? to - from : from - to;
    const std::int64_t passes = span < 0 ? 0 : span / (step > 0 ? step : -step) + 1;
    if (passes > SHORT_FOR_PASSES) return false;
    if (!counts_no_passes(f.body)) return false;
    return passes * statements_in(f.body) <= SHORT_FOR_STATEMENTS;
}

bool IrLowering::counts_no_passes(std::span<const Stmt> stmts) {
    // Only loops count passes: those of the statements themselves, of the routines and blocks
    // they call, and of functions called in their expressions.
    struct Plain {
        bool operator()(const VarRef& v) const {
            for (const Trailer& t : v.trailers)
                if (const auto* i = std::get_if<IndexTrailer>(&t); i && !(*this)(*i->index_expr)) return false;
            return true;
        }
        bool operator()(const Expr& e) const {
            if (std::holds_alternative<FuncCall>(e)) return false;
            if (const auto* u = std::get_if<UnaryOp>(&e)) return (*this)(*u->operand);
            if (const auto* b = std::get_if<BinOp>(&e)) return (*this)(*b->left) && (*this)(*b->right);
            if (const auto* v = std::get_if<VarRef>(&e)) return (*this)(*v);
            return true;
        }
    } const expr_plain;
    for (const Stmt& s : stmts) {
        if (const auto* a = std::get_if<Assign>(&s)) {
            if (!expr_plain(a->target) || !expr_plain(a->value)) return false;
        } else if (const auto* i = std::get_if<IfStmt>(&s)) {
            for (const ConditionBlock& branch : i->branches)
                if (!expr_plain(branch.condition) || !counts_no_passes(branch.body)) return false;
            if (!counts_no_passes(i->else_body)) return false;
        } else if (const auto* c = std::get_if<CaseStmt>(&s)) {
            if (!expr_plain(c->selector)) return false;
            for (const CaseBranch& branch : c->branches)
                if (!counts_no_passes(branch.body)) return false;
            if (!counts_no_passes(c->else_body)) return false;
        } else if (!std::holds_alternative<ReturnStmt>(s) && !std::holds_alternative<ExitStmt>(s)) {
            return false;
        }
    }
    return true;
}

llvm::Value* IrLowering::passes_within_limits(llvm::Value* first, llvm::Value* last, llvm::Value* by) {
    // No division: the passes after the first are at most the counter's span, which is what is
    // held to the caps (a loop of a wide step and a long span is checked pass by pass).
    llvm::Value* up = _b.CreateICmpSGT(by, k64(0));
    llvm::Value* none = _b.CreateSelect(up, _b.CreateICmpSGT(first, last), _b.CreateICmpSLT(first, last));
    llvm::Value* span = _b.CreateSelect(up, _b.CreateSub(last, first), _b.CreateSub(first, last));
    llvm::Value* past = _b.CreateBinaryIntrinsic(llvm::Intrinsic::sadd_with_overflow, last, by);
    llvm::Value* run = load(_i64, _loop_passes, Mem::Books);
    llvm::Value* within = _b.CreateAnd(
        {_b.CreateNot(_b.CreateExtractValue(past, 1)), _b.CreateICmpULT(span, k64(MAX_LOOP_ITERATIONS)),
         _b.CreateICmpSLT(_b.CreateAdd(run, span), k64(MAX_LOOP_PASSES_PER_RUN))});
    return _b.CreateOr(none, within);
}

void IrLowering::for_passes(const Stmt& s, const ForStmt& f, llvm::Value* first, llvm::Value* last, llvm::Value* by,
                            llvm::BasicBlock* end, bool sure, bool check_stop) {
    llvm::AllocaInst* counter = entry_alloca(_i64);
    llvm::AllocaInst* passes = entry_alloca(_i64);
    _b.CreateStore(first, counter);
    _b.CreateStore(k64(0), passes);
    llvm::Value* run_at_entry = sure ? load(_i64, _loop_passes, Mem::Books) : nullptr;
    // A copy without checks keeps its passes to itself, counted into the run's where it is left:
    // by its end and EXIT (`out`), and by its own ways out of the routine.
    llvm::BasicBlock* const out = sure ? block("for.done") : end;
    std::map<std::uint8_t, llvm::BasicBlock*> outer_leaving;
    if (sure) outer_leaving.swap(_leaving);
    // A fault's way out leaves by the blocks of the copy it was made in.
    decltype(_fault_ways) outer_ways;
    if (sure) outer_ways.swap(_fault_ways);
    forget();  // the head is entered again after each pass
    auto* head = block("for.head");
    auto* pass = block("for.pass");
    _b.CreateBr(head);
    _b.SetInsertPoint(head);
    llvm::Value* c = _b.CreateLoad(_i64, counter);
    llvm::Value* more = _b.CreateSelect(_b.CreateICmpSGT(by, k64(0)), _b.CreateICmpSLE(c, last), _b.CreateICmpSGE(c, last));
    _b.CreateCondBr(more, pass, out);

    std::size_t statements = 0;
    const bool twice = !_quick && !_entries && !_entries_made && fast_pass(f.body, statements);
    _b.SetInsertPoint(pass);
    // The counter as Scope::set stores it: a slot that holds a heap value releases it first.
    const int counter_slot = _plan.stmt_slots.at(&s);
    llvm::Value* slot = slot_address(counter_slot);
    auto* heap = block("for.heap");
    auto* plain = block("for.plain");
    auto* stored = block("for.stored");
    llvm::Value* kind = load(_i8, at(slot, _h.kind_offset), Mem::Slot);
    _b.CreateCondBr(_b.CreateICmpUGT(kind, k8(_h.kind_real)), heap, plain, _rare);
    _b.SetInsertPoint(heap);
    auto* set_type = llvm::FunctionType::get(llvm::Type::getVoidTy(_c), {_ptr, _i64}, false);
    _b.CreateCall(set_type, function(_h.set_int), {slot, c});
    _b.CreateBr(stored);
    _b.SetInsertPoint(plain);
    put(k8(_h.kind_int), at(slot, _h.kind_offset), Mem::Slot);
    put(c, at(slot, _h.payload_offset), Mem::Slot);
    put(k8(1), at(slot, _h.defined_offset), Mem::Slot);
    _b.CreateBr(stored);
    _b.SetInsertPoint(stored);
    stamp(s);

    _exits.push_back(out);
    auto* next = block("for.next");
    if (twice) {
        // The body three times: a copy with slow blocks, which every other copy gives way to
        // for the rest of a pass where a check fails; a copy without them, which knows what the
        // pass checked and stored; and a copy for the passes after one of those, which starts
        // from what the pass before left known (its counter excepted) and so checks none of it
        // again: the kinds of the variables, and the arrays' and structures' places. That copy
        // loops on itself while each of its passes leaves all of it known as it found it.
        auto* fast = block("for.fast");
        auto* other = block("for.other");
        _b.CreateBr(fast);
        Entries entries;
        _b.SetInsertPoint(other);
        _entries_made = &entries;
        body(f.body);
        _entries_made = nullptr;
        _b.CreateBr(next);

        _b.SetInsertPoint(fast);
        forget();
        _entries = &entries;
        know_slot_kind(counter_slot, _h.kind_int);  // stored above
        std::map<int, int> seen;
        _kinds_seen = &seen;
        body(f.body);
        _kinds_seen = nullptr;
        // The counter is stored between passes: an integer again, at another element.
        const auto steady_from = [&]() -> std::optional<Kept> {
            const Located* k = slot_kind(counter_slot);
            if (!k || k->kind != _h.kind_int) return std::nullopt;
            forget_slot(counter_slot);
            know_slot_kind(counter_slot, _h.kind_int);
            return _located;
        };
        std::optional<Kept> known_after_fast = steady_from();
        if (!known_after_fast) {
            _entries = nullptr;
            _b.CreateBr(next);
        } else {
            auto* steady = block("for.steady");
            const auto next_pass = [&] {
                step_counter(counter, first, last, by, passes, f.line, end, run_at_entry, check_stop);
                llvm::Value* n = _b.CreateLoad(_i64, counter);
                auto* again = block("for.again");
                _b.CreateCondBr(
                    _b.CreateSelect(_b.CreateICmpSGT(by, k64(0)), _b.CreateICmpSLE(n, last), _b.CreateICmpSGE(n, last)), again,
                    out);
                _b.SetInsertPoint(again);
                put(n, at(slot, _h.payload_offset), Mem::Slot);
                stamp(s);
                return n;
            };
            llvm::Value* const steady_from_counter = next_pass();
            // The kinds of the variables a pass checked or stored in only some of its ways: checked
            // once here, for all the passes of that copy.
            llvm::Value* other_kinds = llvm::ConstantInt::getFalse(_c);
            for (const auto& [v, k] : seen) {
                if (k <= 0 || known_after_fast->count("k" + std::to_string(v))) continue;
                other_kinds = _b.CreateOr(other_kinds, _b.CreateICmpNE(load(_i8, at(slot_address(v), _h.kind_offset), Mem::Slot), k8(k)));
                Located known;
                known.slots = {v};
                known.kind = static_cast<std::uint8_t>(k);
                known_after_fast->emplace("k" + std::to_string(v), std::move(known));
            }
            llvm::BranchInst* const into_steady = _b.CreateCondBr(other_kinds, fast, steady, _rare);
            _b.SetInsertPoint(steady);
            _located = *known_after_fast;
            // The counter moves from its value here towards `last` and is stored by nothing else.
            CounterRange range;
            if (!stores_variable(f.body, counter_slot)) {
                range.counter_slot = counter_slot;
                for (const auto& [key, known] : *known_after_fast)
                    if (known.count && known.lower) range.known.emplace_back(known.lower, known.count);
                _counter_range = &range;
            }
            // The pass's end: its own start again only where all it started from is still known,
            // and the same; else the copy that checks the kinds. `dispatch`, where given, makes
            // that start's CASE jump here: the body is that CASE alone.
            const auto end_pass = [&](const std::function<void()>* dispatch) {
                const std::optional<Kept> known_after_steady = steady_from();
                const Entries* const entries = _entries;
                _entries = nullptr;
                if (!known_after_steady) {
                    _b.CreateBr(next);
                    _entries = entries;
                    return;
                }
                bool holds = true;
                for (const auto& [key, was] : *known_after_fast) {
                    const auto it = known_after_steady->find(key);
                    holds = holds && it != known_after_steady->end() && it->second.at == was.at &&
                            it->second.kind == was.kind && it->second.sure == was.sure &&
                            it->second.count == was.count && it->second.lower == was.lower;
                }
                next_pass();
                _entries = entries;
                if (!holds || !dispatch) {
                    _b.CreateBr(holds ? steady : fast);
                    return;
                }
                // What that start knows and where it gives way.
                const Kept here = std::move(_located);
                llvm::BasicBlock* const give_way_to = _give_way_to;
                _located = *known_after_fast;
                _give_way_to = _entries->at(&f.body.front());
                (*dispatch)();
                _located = here;
                _give_way_to = give_way_to;
            };
            // A pass that is a CASE of a variable alone (a state machine's) ends in each of its
            // branches, each with the next pass's jump to its branch: a pass goes from its branch
            // to the next with one jump, not through a shared end and a shared jump.
            const std::function<void(const std::function<void()>*)> branch_end = end_pass;
            // Each branch's end gets a jump that matches every label: a CASE of more labels keeps
            // its one shared end, so its code does not grow by its branches times its labels.
            const auto* only_case = f.body.size() == 1 ? std::get_if<CaseStmt>(&f.body.front()) : nullptr;
            std::size_t labels = 0;
            if (only_case)
                for (const CaseBranch& branch : only_case->branches) labels += branch.labels.size();
            if (only_case && labels <= PASS_END_LABELS && plain_variable(only_case->selector))
                _pass_ends_in = {only_case, &branch_end};
            body(f.body);
            _pass_ends_in = {};
            _counter_range = nullptr;
            if (!range.used.empty()) {
                // Both ends within each such array, or the passes go on in the copy that checks each.
                llvm::IRBuilder<> at_entry(into_steady);
                llvm::Value* outside = into_steady->getCondition();
                for (const auto& [lower, count] : range.used)
                    for (llvm::Value* end_value : {steady_from_counter, last})
                        outside = at_entry.CreateOr(outside, at_entry.CreateICmpUGE(at_entry.CreateSub(end_value, lower), count));
                into_steady->setCondition(outside);
            }
            end_pass(nullptr);
            _entries = nullptr;
        }
    } else {
        body(f.body);
        _b.CreateBr(next);
    }
    _exits.pop_back();
    _b.SetInsertPoint(next);
    forget();
    step_counter(counter, first, last, by, passes, f.line, end, run_at_entry, check_stop);
    _b.CreateBr(head);
    if (!sure) return;
    const auto count_into_run = [&] {
        put(_b.CreateNSWAdd(run_at_entry, _b.CreateLoad(_i64, passes)), _loop_passes, Mem::Books);
    };
    _b.SetInsertPoint(out);
    count_into_run();
    _b.CreateBr(end);
    for (const auto& [flow, leave] : _leaving) {
        _b.SetInsertPoint(leave->getTerminator());
        count_into_run();
    }
    _leaving = std::move(outer_leaving);
    _fault_ways = std::move(outer_ways);
}

void IrLowering::step_counter(llvm::Value* counter, llvm::Value* first, llvm::Value* last, llvm::Value* by,
                              llvm::Value* passes, int line, llvm::BasicBlock* end, llvm::Value* run_at_entry,
                              bool check_stop) {
    if (run_at_entry) {
        // Known at the loop's entry: the step stays within 64 bits and the passes within both caps.
        // The run's count is the one at the entry plus this loop's passes, stored where the loop
        // is left (for_passes): nothing in the body counts any or reads it.
        _b.CreateStore(_b.CreateNSWAdd(_b.CreateLoad(_i64, counter), by), counter);
        _b.CreateStore(_b.CreateNSWAdd(_b.CreateLoad(_i64, passes), k64(1)), passes);
        if (check_stop) stop_check(line, end);
        return;
    }
    // Bounds and step of literals: whether the loop may pass its limit, and whether a step from
    // a counter within the bounds may pass the 64-bit range, is known here.
    const auto* f = llvm::dyn_cast<llvm::ConstantInt>(first);
    const auto* l = llvm::dyn_cast<llvm::ConstantInt>(last);
    const auto* b = llvm::dyn_cast<llvm::ConstantInt>(by);
    bool within_range = false, within_cap = false;
    if (f && l && b && b->getSExtValue() != 0) {
        const std::int64_t from = f->getSExtValue(), to = l->getSExtValue(), step = b->getSExtValue();
        std::int64_t past = 0, span = 0;
        within_range = !__builtin_add_overflow(to, step, &past);
        const bool spanned = step > 0 ? !__builtin_sub_overflow(to, from, &span) : !__builtin_sub_overflow(from, to, &span);
        const std::uint64_t stride = step > 0 ? static_cast<std::uint64_t>(step) : 0 - static_cast<std::uint64_t>(step);
        within_cap = spanned && (span < 0 || static_cast<std::uint64_t>(span) / stride + 1 <= MAX_LOOP_ITERATIONS);
    }
    llvm::Value* c = _b.CreateLoad(_i64, counter);
    if (within_range) {
        _b.CreateStore(_b.CreateNSWAdd(c, by), counter);
        count_pass(within_cap ? nullptr : passes, line, NativeFault::ForCap, end, check_stop);
        return;
    }
    llvm::Value* step = _b.CreateBinaryIntrinsic(llvm::Intrinsic::sadd_with_overflow, c, by);
    _b.CreateStore(_b.CreateExtractValue(step, 0), counter);
    count_pass(within_cap ? nullptr : passes, line, NativeFault::ForCap, end, check_stop);
    // A step past the 64-bit range is past any bound.
    auto* go_on = block("for.step");
    _b.CreateCondBr(_b.CreateExtractValue(step, 1), end, go_on, _rare);
    _b.SetInsertPoint(go_on);
}

void IrLowering::while_loop(const WhileStmt& w) {
    auto* end = block("while.end");
    llvm::AllocaInst* passes = entry_alloca(_i64);
    _b.CreateStore(k64(0), passes);
    forget();  // the head is entered again after each pass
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
    forget();
}

void IrLowering::repeat_loop(const RepeatStmt& r) {
    auto* end = block("repeat.end");
    llvm::AllocaInst* passes = entry_alloca(_i64);
    _b.CreateStore(k64(0), passes);
    forget();  // the head is entered again after each pass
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
    forget();
}

void IrLowering::if_stmt(const IfStmt& i) {
    auto* end = block("if.end");
    std::vector<std::pair<llvm::BasicBlock*, Kept>> ways;
    for (const ConditionBlock& branch : i.branches) {
        llvm::Value* go = condition(branch.condition, i.line, end);
        const auto tested = _located;  // where both ways go on from
        auto* then = block("if.then");
        auto* next = block("if.next");
        _b.CreateCondBr(go, then, next);
        _b.SetInsertPoint(then);
        body(branch.body);
        ways.emplace_back(_b.GetInsertBlock(), std::move(_located));
        _b.CreateBr(end);
        _b.SetInsertPoint(next);
        _located = tested;
    }
    body(i.else_body);
    ways.emplace_back(_b.GetInsertBlock(), std::move(_located));
    _b.CreateBr(end);
    _b.SetInsertPoint(end);
    join(end, ways);
}

llvm::Value* IrLowering::label_matches(const Val& sel, std::int64_t label) {
    const double as_real = static_cast<double>(label);
    // A real selector equals a label only where the label converts exactly.
    const bool exact = as_real >= -9223372036854775808.0 && as_real < 9223372036854775808.0 &&
                       static_cast<std::int64_t>(as_real) == label;
    llvm::Value* real_match = exact ? _b.CreateFCmpOEQ(_b.CreateBitCast(sel.bits, _f64), llvm::ConstantFP::get(_f64, as_real))
                                    : static_cast<llvm::Value*>(llvm::ConstantInt::getFalse(_c));
    return _b.CreateSelect(is_real(sel), real_match, _b.CreateICmpEQ(sel.bits, k64(label)));
}

void IrLowering::case_stmt(const CaseStmt& c) {
    auto* end = block("case.end");
    auto* otherwise = block("case.else");
    if (_give_way_to) {
        begin_evaluation(_give_way_to);
        const Val sel = expr(c.selector);
        settle();
        return case_branches(c, sel, end, otherwise, false);
    }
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
    if (_plan.may_throw) sw->addCase(case8(NATIVE_THROWN), leaving(NATIVE_THROWN));
    _b.SetInsertPoint(ok);
    Val got{load(_i8, _scratch_kind, Mem::Books), load(_i64, _scratch_bits, Mem::Books)};
    // Where the code's own selector is an integer (or a truth value), the labels are matched
    // as integers only: a real from the node is one where it is integral, else no label's.
    const int fast_kind = known(fast.kind);
    const bool integer_selector = fast_kind == _h.kind_int || fast_kind == _h.kind_bool;
    if (integer_selector) {
        llvm::Value* d = _b.CreateBitCast(got.bits, _f64);
        llvm::Value* in_range = _b.CreateAnd(_b.CreateFCmpOGE(d, llvm::ConstantFP::get(_f64, -9223372036854775808.0)),
                                             _b.CreateFCmpOLT(d, llvm::ConstantFP::get(_f64, 9223372036854775808.0)));
        llvm::Value* whole = _b.CreateFPToSI(_b.CreateSelect(in_range, d, llvm::ConstantFP::get(_f64, 0.0)), _i64);
        llvm::Value* integral = _b.CreateAnd(in_range, _b.CreateFCmpOEQ(_b.CreateSIToFP(whole, _f64), d));
        llvm::Value* real = is_real(got);
        auto* numbered = block("case.integral");
        _b.CreateCondBr(_b.CreateAnd(real, _b.CreateNot(integral)), otherwise, numbered);
        _b.SetInsertPoint(numbered);
        got = {k8(_h.kind_int), _b.CreateSelect(real, whole, got.bits)};
        fast.kind = k8(_h.kind_int);
    }
    llvm::BasicBlock* slow_end = _b.GetInsertBlock();
    _b.CreateBr(merge);

    _b.SetInsertPoint(merge);
    if (interpreted(c.selector)) forget();
    else rejoin(fast_end);
    auto* bits = _b.CreatePHI(_i64, 2);
    bits->addIncoming(fast.bits, fast_end);
    bits->addIncoming(got.bits, slow_end);
    Val sel{k8(_h.kind_int), bits};
    if (!integer_selector) {
        auto* kind = _b.CreatePHI(_i8, 2);
        kind->addIncoming(fast.kind, fast_end);
        kind->addIncoming(got.kind, slow_end);
        sel.kind = kind;
    }
    case_branches(c, sel, end, otherwise, true);
}

void IrLowering::case_branches(const CaseStmt& c, const Val& sel, llvm::BasicBlock* end, llvm::BasicBlock* otherwise,
                               bool otherwise_from_slow) {
    const auto selected = _located;  // where each branch starts from
    std::vector<std::pair<llvm::BasicBlock*, Kept>> ways;
    if (_pass_ends_in.first != &c) {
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
            ways.emplace_back(_b.GetInsertBlock(), std::move(_located));
            _b.CreateBr(end);
            _b.SetInsertPoint(next);
            _located = selected;
        }
        _b.CreateBr(otherwise);
        _b.SetInsertPoint(otherwise);
        if (otherwise_from_slow) forget();  // entered from the selector's slow block too
        body(c.else_body);
        ways.emplace_back(_b.GetInsertBlock(), std::move(_located));
        _b.CreateBr(end);
        _b.SetInsertPoint(end);
        join(end, ways);
        return;
    }
    // The CASE a loop's pass ends in (for_passes): each branch ends in the pass's end, and that
    // in the next pass's jump to its branch; `end` is reached by none.
    std::vector<llvm::BasicBlock*> thens;
    for (std::size_t k = 0; k < c.branches.size(); ++k) thens.push_back(block("case.then"));
    // The jump to the branch the selector's value picks (each label as the interpreter matches it).
    const auto jump = [&](const Val& v) {
        for (std::size_t k = 0; k < c.branches.size(); ++k) {
            llvm::Value* match = llvm::ConstantInt::getFalse(_c);
            for (const CaseLabel& l : c.branches[k].labels) {
                const std::int64_t label = std::holds_alternative<bool>(l) ? (std::get<bool>(l) ? 1 : 0) : std::get<std::int64_t>(l);
                match = _b.CreateOr(match, label_matches(v, label));
            }
            auto* next = block("case.next");
            _b.CreateCondBr(match, thens[k], next);
            _b.SetInsertPoint(next);
        }
        _b.CreateBr(otherwise);
    };
    // Where a loop's pass ends in this CASE: the next pass's selector, as the pass's start reads it.
    const std::function<void()> dispatch = [&] {
        begin_evaluation(_give_way_to);
        const Val v = expr(c.selector);
        settle();
        jump(v);
    };
    jump(sel);
    for (std::size_t k = 0; k < c.branches.size(); ++k) {
        _b.SetInsertPoint(thens[k]);
        _located = selected;
        body(c.branches[k].body);
        end_branch(dispatch);
    }
    _b.SetInsertPoint(otherwise);
    _located = selected;
    if (otherwise_from_slow) forget();  // entered from the selector's slow block too
    body(c.else_body);
    end_branch(dispatch);
    _b.SetInsertPoint(end);
    forget();
}

void IrLowering::end_branch(const std::function<void()>& dispatch) {
    const auto pass_end = _pass_ends_in;
    _pass_ends_in = {};  // a CASE inside the next pass's code is not this one
    (*pass_end.second)(&dispatch);
    _pass_ends_in = pass_end;
}

bool IrLowering::plain_variable(const Expr& e) const {
    const auto* r = std::get_if<VarRef>(&e);
    return r && r->trailers.empty() && !_plan.member_reads.count(r) && !_plan.paths.count(r) && _plan.ref_slots.count(r);
}

void IrLowering::after_flow(llvm::Value* flow, llvm::BasicBlock* next) {
    auto* sw = _b.CreateSwitch(flow, next, 3);
    sw->addCase(case8(FLOW_RETURN), leaving(FLOW_RETURN));
    if (_exits.empty()) {
        sw->addCase(case8(FLOW_EXIT), leaving(FLOW_EXIT));
    } else {
        sw->addCase(case8(FLOW_EXIT), _exits.back());
    }
    if (_plan.may_throw) sw->addCase(case8(NATIVE_THROWN), leaving(NATIVE_THROWN));
}

void IrLowering::interpreted_stmt(const Stmt& s) {
    forget();
    auto* next = block("next");
    after_flow(call_run_stmt(_plan.fallbacks.at(&s)), next);
    _b.SetInsertPoint(next);
}

llvm::Value* IrLowering::value_cell(std::size_t k, const Val& v) {
    llvm::Value* cell = at(_values, k * _h.value_size);
    put(v.kind, at(cell, _h.value_kind_offset), Mem::Books);
    put(v.bits, at(cell, _h.value_payload_offset), Mem::Books);
    return cell;
}

void IrLowering::store_ref(const Stmt& s, const Assign& a) {
    auto* slow = _give_way_to ? _give_way_to : block("store.slow");
    auto* next = block("next");
    begin_evaluation(slow);
    const Val v = expr(a.value);
    const auto path = _plan.paths.find(&a.target);
    if (path != _plan.paths.end()) {
        // In place, where the target holds no heap value (which the store would have to
        // release, or an array or a structure, which the interpreter refuses to overwrite).
        llvm::Value* target = path_address(path->second);
        if (is_text(v)) {
            replaceable_by_text(load(_i8, at(target, _h.value_kind_offset), Mem::Element), true);
            settle();
            put_text(target, v);
            stored_element(-1);
        } else {
            const Located* held = element_kind();
            // As for a variable: a value of the member's or element's declared kind goes where
            // that kind is held already, and the kind stays.
            const int declared = path->second.kind;
            // After a library call of the same evaluation (whose call giving way would make
            // again), the value and its kind go into any scalar there.
            const bool same_kind = declared > 0 && declared <= _h.kind_real && known(v.kind) == declared && !_called;
            if (same_kind) {
                if (!held || held->kind != declared)
                    give_way_if(_b.CreateICmpNE(load(_i8, at(target, _h.value_kind_offset), Mem::Element), k8(declared)));
            } else if (!held || !held->kind) {
                give_way_if(_b.CreateICmpUGT(load(_i8, at(target, _h.value_kind_offset), Mem::Element), k8(_h.kind_real)));
            }
            settle();
            if (!same_kind && (!held || held->kind != known(v.kind))) put(v.kind, at(target, _h.value_kind_offset), Mem::Element);
            put(v.bits, at(target, _h.value_payload_offset), Mem::Element);
            stored_element(known(v.kind));
        }
        stored_or_slow(s, slow, next);
        return;
    }
    settle();
    llvm::Value* cell = value_cell(0, v);
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _i32, _ptr}, false);
    llvm::Value* status =
        _b.CreateCall(type, function(_h.store_ref), {_frame, loaded(_plan.refs.at(&a.target).get()), k32(a.line), cell});
    consume({&v});  // the node stored a copy
    auto* stored = block("stored");
    leave_if_thrown(status);
    _b.CreateCondBr(_b.CreateICmpEQ(status, k8(0)), stored, next);
    _b.SetInsertPoint(stored);
    stamp(s);
    _b.CreateBr(next);
    _b.SetInsertPoint(slow);
    run_stored_node(s, next);
    _b.SetInsertPoint(next);
    forget();  // the reference node stored
}

}  // namespace velquor::logic
