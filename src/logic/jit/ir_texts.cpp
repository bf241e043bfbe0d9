// The lowering's texts: literals, calls of the library's text and date functions, comparisons of
// two texts, and the cells the code owns the texts it was given in.
#include <algorithm>
#include <stdexcept>

#include "logic/jit/ir_lowering.h"

namespace velquor::logic {

// Emits the code that makes, compares, stores and releases texts. A text is a payload address
// plus, when the code owns it, the stack cell holding it. Cells move between _live, those holding
// a value at this point of the lowering, and _free_cells, those open for reuse. call_text adds to
// _live; consume and put_text take out of it. way_out releases what is still in _live before the
// slow block runs, so both lists must follow the order in which code is emitted.
IrLowering::Val IrLowering::text_literal(const StringLit& lit) {
    const StValue& text = _plan.texts.at(&lit);
    // No cell is set, so consume passes over a literal and its text stays the plan's.
    return {k8(_h.kind_text), _b.CreatePtrToInt(loaded(&text.text_data()), _i64)};
}

llvm::Value* IrLowering::take_cell() {
    if (!_free_cells.empty()) {
        llvm::Value* cell = _free_cells.back();
        _free_cells.pop_back();
        return cell;
    }
    llvm::AllocaInst* cell = entry_alloca(llvm::ArrayType::get(_i64, _h.value_size / 8));
    cell->setAlignment(llvm::Align(8));
    return cell;
}

// With _live holding c1, c2, c3, consuming values in c1 and c3 leaves c2 live, and the next
// take_cell returns c3.
void IrLowering::consume(std::initializer_list<const Val*> values) {
    for (const Val* v : values) {
        if (!v->cell) continue;
        const auto live = std::find(_live.begin(), _live.end(), v->cell);
        // Stops the lowering before a second release of the same cell is emitted.
        if (live == _live.end()) throw std::logic_error("a text consumed twice");
        _live.erase(live);
        auto* type = llvm::FunctionType::get(llvm::Type::getVoidTy(_c), {_ptr}, false);
        _b.CreateCall(type, function(_h.release), {v->cell});
        _free_cells.push_back(v->cell);
    }
}

void IrLowering::consume(const std::vector<Val>& values) {
    for (const Val& v : values) consume({&v});
}

// _live is left unchanged, since the path that does not give way still owns those cells.
llvm::BasicBlock* IrLowering::way_out() {
    if (_live.empty()) return _slow;
    const llvm::IRBuilderBase::InsertPointGuard keep(_b);
    auto* out = block("release");
    _b.SetInsertPoint(out);
    auto* type = llvm::FunctionType::get(llvm::Type::getVoidTy(_c), {_ptr}, false);
    for (llvm::Value* cell : _live) _b.CreateCall(type, function(_h.release), {cell});
    _b.CreateBr(_slow);
    return out;
}

IrLowering::Val IrLowering::call_text(const FuncCall& f) {
    std::vector<Val> args;
    for (const Expr& a : f.args) args.push_back(expr(a));
    // As for the numeric library: only values the code has checked go out.
    settle();
    // Marks a place ahead of the call where later reads can add their checks: giving way after it
    // would make the call again.
    mark_before_call();
    for (std::size_t k = 0; k < args.size(); ++k) value_cell(k, args[k]);
    // Taken while the arguments still own their cells, so the result cannot land in one of them.
    llvm::Value* out = take_cell();
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _ptr, _i64, _ptr}, false);
    llvm::Value* status = _b.CreateCall(type, function(_h.call_text),
                                        {_frame, call_site(f), _values, k64(static_cast<std::int64_t>(args.size())), out});
    // Released before the status is tested, so neither path has to release the arguments.
    consume(args);
    // Tested here, before the cell counts as owned: after a fault or a result of another kind
    // it holds no value.
    leave_if_failed(&f, _b.CreateICmpNE(status, k8(0)));
    _called = true;
    _live.push_back(out);
    return {k8(_h.kind_text), load(_i64, at(out, _h.value_payload_offset), Mem::Books), out};
}

IrLowering::Val IrLowering::compare_texts(const std::string& op, const Val& a, const Val& b) {
    if (!is_text(a) || !is_text(b)) throw std::logic_error("a text compared with another value");
    NativeCompare which = NativeCompare::Eq;
    if (op == "<>") which = NativeCompare::Ne;
    else if (op == "<") which = NativeCompare::Lt;
    else if (op == ">") which = NativeCompare::Gt;
    else if (op == "<=") which = NativeCompare::Le;
    else if (op == ">=") which = NativeCompare::Ge;
    else if (op != "=") throw std::logic_error("a text operator the code does not make: " + op);
    settle();
    llvm::Value* x = value_cell(0, a);
    llvm::Value* y = value_cell(1, b);
    auto* type = llvm::FunctionType::get(_i8, {_ptr, _ptr, _i32}, false);
    llvm::Value* result = _b.CreateCall(type, function(_h.compare), {x, y, k32(static_cast<std::int32_t>(which))});
    // Must precede the test for 2, or the way out would release these cells again.
    consume({&a, &b});
    give_way_if(_b.CreateICmpEQ(result, k8(2)));
    // Result 1 gives TRUE and 0 gives FALSE; 2 has already been noted as a reason to give way.
    return {k8(_h.kind_bool), _b.CreateZExt(_b.CreateICmpEQ(result, k8(1)), _i64)};
}

llvm::Value* IrLowering::text_refused(llvm::Value* kind, bool element) {
    // For an element, each kind numbered up to kind_real fits, 0 included.
    llvm::Value* fits = _b.CreateOr(element ? _b.CreateICmpULE(kind, k8(_h.kind_real)) : holds_scalar(kind),
                                    _b.CreateICmpEQ(kind, k8(_h.kind_text)));
    return _b.CreateNot(fits);
}

void IrLowering::replaceable_by_text(llvm::Value* kind, bool element) { give_way_if(text_refused(kind, element)); }

// Unlike put_text, this leaves _live and _free_cells alone, so an owned cell still counts as live
// afterwards.
void IrLowering::hand_text(llvm::Value* target, const Val& v, std::size_t k) {
    auto* type = llvm::FunctionType::get(llvm::Type::getVoidTy(_c), {_ptr, _ptr, _i8}, false);
    if (v.cell) _b.CreateCall(type, function(_h.put_text), {target, v.cell, k8(1)});
    else _b.CreateCall(type, function(_h.put_text), {target, value_cell(k, v), k8(0)});
}

void IrLowering::put_text(llvm::Value* target, const Val& v) {
    auto* type = llvm::FunctionType::get(llvm::Type::getVoidTy(_c), {_ptr, _ptr, _i8}, false);
    if (v.cell) {
        // Moved: the cell holds no value after, so nothing is released for it.
        const auto live = std::find(_live.begin(), _live.end(), v.cell);
        if (live == _live.end()) throw std::logic_error("a text stored twice");
        // Out of _live before any later way_out, which would otherwise release a moved text.
        _live.erase(live);
        _b.CreateCall(type, function(_h.put_text), {target, v.cell, k8(1)});
        _free_cells.push_back(v.cell);
        return;
    }
    _b.CreateCall(type, function(_h.put_text), {target, value_cell(0, v), k8(0)});
}

}  // namespace velquor::logic
