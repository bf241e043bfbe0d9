// The machine-code tier's side in the interpreter: what a routine's code is run with, the
// helpers it calls where it gives way, the planning at load and the compile thread.
#include "logic/st/st_native.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/error_log.h"

namespace velquor::logic {

std::size_t StValue::kind_offset() noexcept { return offsetof(StValue, _kind); }
std::size_t StValue::payload_offset() noexcept { return offsetof(StValue, _i); }

static_assert(offsetof(NativeFrame, slots) == 0 && offsetof(NativeFrame, stamps) == 8 && offsetof(NativeFrame, pass) == 16 &&
              offsetof(NativeFrame, loop_passes) == 24 && offsetof(NativeFrame, ctx) == 32);

Flow run_native(NativeEntry entry, ExecContext& ctx) {
    const std::span<std::uint64_t> stamps = ctx.scope->store_site_stamps();
    NativeFrame frame{ctx.scope->entries().data(), stamps.data(), ctx.scope->pass(), ctx.loop_passes, &ctx};
    return static_cast<Flow>(entry(&frame));
}

namespace {

// As the statement runner records a fault: the routine's name first, then the line.
void record(NativeFrame* f, int line, const std::exception& e) noexcept {
    try {
        ExecContext& ctx = *f->ctx;
        std::string text = format_fault(line, e);
        if (ctx.calls && !ctx.calls->routine_stack.empty()) text = "[" + *ctx.calls->routine_stack.back() + "] " + text;
        ctx.faults->push_back(std::move(text));
    } catch (...) {
        // Out of memory while recording: the fault is lost, the scan goes on.
    }
}

std::uint8_t helper_run_stmt(NativeFrame* f, const CompiledBody* body) noexcept {
    try {
        return static_cast<std::uint8_t>(exec_body(*body, *f->ctx));
    } catch (const std::exception& e) {
        record(f, body->stmts.empty() ? 0 : body->stmts.front()->line, e);
    } catch (...) {
        record(f, body->stmts.empty() ? 0 : body->stmts.front()->line, std::runtime_error("unknown failure"));
    }
    return static_cast<std::uint8_t>(Flow::Normal);
}

std::uint8_t helper_eval(NativeFrame* f, const detail::ExprNode* node, std::int32_t line, std::uint8_t* kind,
                         std::int64_t* bits) noexcept {
    try {
        const StValue v = node->eval(*f->ctx);
        *kind = static_cast<std::uint8_t>(v.kind());
        if (v.is_bool() || v.is_int()) {
            *bits = v.as_int();
            return 0;
        }
        if (v.is_real()) {
            const double r = v.as_real();
            std::memcpy(bits, &r, sizeof r);
            return 0;
        }
        *bits = truthy(v) ? 1 : 0;
        return 1;
    } catch (const std::exception& e) {
        record(f, line, e);
    } catch (...) {
        record(f, line, std::runtime_error("unknown failure"));
    }
    return 2;
}

std::uint8_t helper_index(NativeFrame* f, const detail::ExprNode* node, std::int32_t line, std::int64_t* out) noexcept {
    try {
        *out = detail::index_int(node->eval(*f->ctx));
        return 0;
    } catch (const std::exception& e) {
        record(f, line, e);
    } catch (...) {
        record(f, line, std::runtime_error("unknown failure"));
    }
    return 2;
}

void helper_fault(NativeFrame* f, std::int32_t line, std::int32_t which) noexcept {
    const char* text = "";
    switch (static_cast<NativeFault>(which)) {
    case NativeFault::ForStepZero: text = "FOR step cannot be 0"; break;
    case NativeFault::ForCap: text = "FOR loop exceeded max iterations (possible runaway)"; break;
    case NativeFault::WhileCap: text = "WHILE loop exceeded max iterations (possible runaway)"; break;
    case NativeFault::RepeatCap: text = "REPEAT loop exceeded max iterations (possible runaway)"; break;
    case NativeFault::RunCap: break;
    }
    try {
        if (static_cast<NativeFault>(which) == NativeFault::RunCap) {
            record(f, line,
                   ScanFault("Loops exceeded " + std::to_string(MAX_LOOP_PASSES_PER_RUN) +
                                 " passes in total in one scan (possible runaway)",
                             line));
        } else {
            record(f, line, ScanFault(text, line));
        }
    } catch (...) {
    }
}

void helper_set_int(Scope::Slot* slot, std::int64_t v) noexcept {
    slot->value = StValue(v);
    slot->defined = true;
}

// ---- Planning ------------------------------------------------------------------------------------

// Walks a routine's tree: whether the tier covers it, and (when `plan` is given) what the
// lowering needs resolved.
class Planner {
public:
    Planner(ScopeLayout& layout, const StoreSites* sites, NativePlan* plan,
            const std::unordered_map<std::string, TypeSpec>* declared = nullptr)
        : _layout(layout), _sites(sites), _plan(plan), _declared(declared) {}

    bool body(const std::vector<Stmt>& stmts) {
        for (const Stmt& s : stmts)
            if (!stmt(s)) return false;
        return true;
    }

private:
    bool expr(const Expr& e) {
        if (std::holds_alternative<NumberLit>(e) || std::holds_alternative<BoolLit>(e) || std::holds_alternative<TimeLit>(e))
            return true;
        if (const auto* r = std::get_if<VarRef>(&e)) {
            if (!r->trailers.empty()) return false;
            if (_plan) {
                _plan->ref_slots[r] = _layout.slot_of(r->name);
                if (const std::uint8_t kind = declared_kind(r->name)) _plan->ref_kinds[r] = kind;
            }
            return true;
        }
        if (const auto* u = std::get_if<UnaryOp>(&e)) return (u->op == "NEG" || u->op == "NOT") && expr(*u->operand);
        if (const auto* b = std::get_if<BinOp>(&e)) {
            static const char* const OPS[] = {"+", "-", "*", "/", "MOD", "=", "<>", "<", ">", "<=", ">=", "AND", "OR", "XOR"};
            bool known = false;
            for (const char* op : OPS) known = known || b->op == op;
            return known && expr(*b->left) && expr(*b->right);
        }
        return false;  // texts and function calls stay interpreted for now
    }

    // An expression the code may hand to its interpreter node.
    bool slow_expr(const Expr& e) {
        if (!expr(e)) return false;
        if (_plan) _plan->exprs[&e] = detail::compile_expr(e, _layout);
        return true;
    }

    bool stmt(const Stmt& s) {
        if (const auto* a = std::get_if<Assign>(&s)) {
            if (!a->target.trailers.empty() || !expr(a->value)) return false;
            if (_plan) {
                _plan->stmt_slots[&s] = _layout.slot_of(a->target.name);
                int site = -1;
                if (_sites) {
                    const auto it = _sites->find(&s);
                    if (it != _sites->end()) site = it->second;
                }
                StoreSites one;
                if (site >= 0) _plan->sites[&s] = site;
                std::vector<Stmt> alone{s};
                if (site >= 0) one.emplace(&alone.front(), site);
                _plan->fallbacks[&s] =
                    std::make_unique<CompiledBody>(compile_body(alone, _layout, site >= 0 ? &one : nullptr, Lowering::Compiled));
            }
            return true;
        }
        if (const auto* i = std::get_if<IfStmt>(&s)) {
            for (const ConditionBlock& b : i->branches)
                if (!slow_expr(b.condition) || !body(b.body)) return false;
            return body(i->else_body);
        }
        if (const auto* c = std::get_if<CaseStmt>(&s)) {
            if (!slow_expr(c->selector)) return false;
            for (const CaseBranch& b : c->branches)
                if (!body(b.body)) return false;
            return body(c->else_body);
        }
        if (const auto* f = std::get_if<ForStmt>(&s)) {
            if (_plan) {
                _plan->stmt_slots[&s] = _layout.slot_of(f->var_name);
                if (_sites) {
                    const auto it = _sites->find(&s);
                    if (it != _sites->end()) _plan->sites[&s] = it->second;
                }
            }
            if (!slow_expr(f->start) || !slow_expr(f->stop)) return false;
            if (f->step && !slow_expr(*f->step)) return false;
            return body(f->body);
        }
        if (const auto* w = std::get_if<WhileStmt>(&s)) return slow_expr(w->condition) && body(w->body);
        if (const auto* r = std::get_if<RepeatStmt>(&s)) return r->condition && body(r->body) && slow_expr(*r->condition);
        return std::holds_alternative<ReturnStmt>(s) || std::holds_alternative<ExitStmt>(s);
    }

    std::uint8_t declared_kind(const std::string& name) const {
        if (!_declared) return 0;
        const auto it = _declared->find(name);
        if (it == _declared->end()) return 0;
        const auto* scalar = std::get_if<ScalarType>(&it->second);
        if (!scalar) return 0;
        const std::string& t = scalar->name;
        if (t == "BOOL") return static_cast<std::uint8_t>(StValue::Kind::Bool);
        if (t == "INT" || t == "DINT" || t == "TIME" || t == "DT") return static_cast<std::uint8_t>(StValue::Kind::Int);
        if (t == "REAL" || t == "LREAL") return static_cast<std::uint8_t>(StValue::Kind::Real);
        return 0;
    }

    ScopeLayout& _layout;
    const StoreSites* _sites;
    NativePlan* _plan;
    const std::unordered_map<std::string, TypeSpec>* _declared;
};

}  // namespace

const NativeHelpers& native_helpers() {
    static const NativeHelpers helpers{
        &helper_run_stmt,
        &helper_eval,
        &helper_index,
        &helper_fault,
        &helper_set_int,
        sizeof(Scope::Slot),
        offsetof(Scope::Slot, defined),
        offsetof(Scope::Slot, value) + StValue::kind_offset(),
        offsetof(Scope::Slot, value) + StValue::payload_offset(),
        static_cast<std::uint8_t>(StValue::Kind::Bool),
        static_cast<std::uint8_t>(StValue::Kind::Int),
        static_cast<std::uint8_t>(StValue::Kind::Real),
    };
    return helpers;
}

// ---- The tier ------------------------------------------------------------------------------------

bool NativeTier::enabled_by_default() {
    if (!native_built()) return false;
    const char* off = std::getenv("VELQUOR_ST_INTERPRET_ONLY");
    if (off && *off && std::strcmp(off, "0") != 0) {
        static std::once_flag logged;
        std::call_once(logged, [] {
            get_logger("logic").info("VELQUOR_ST_INTERPRET_ONLY is set: ST routines run interpreted only");
        });
        return false;
    }
    return true;
}

bool NativeTier::plan(const std::string& name, const std::vector<Stmt>& body, ScopeLayout& layout, const StoreSites* sites,
                      const std::unordered_map<std::string, TypeSpec>& declared, const std::shared_ptr<const CompiledBody>& target) {
    // Decided on the original tree; the plan is made on its copy, whose addresses the lowering
    // looks up. Store sites are numbered by the original statements: they are mapped across.
    {
        Planner check(layout, nullptr, nullptr);
        if (!check.body(body)) return false;
    }
    auto plan = std::make_unique<NativePlan>();
    plan->name = name;
    plan->body = body;
    plan->target = target;
    StoreSites copied;
    if (sites) {
        struct Mapper {
            const StoreSites& from;
            StoreSites& to;
            void walk(const std::vector<Stmt>& a, const std::vector<Stmt>& b) {
                for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) one(a[k], b[k]);
            }
            void one(const Stmt& a, const Stmt& b) {
                const auto it = from.find(&a);
                if (it != from.end()) to.emplace(&b, it->second);
                if (const auto* i = std::get_if<IfStmt>(&a)) {
                    const auto& j = std::get<IfStmt>(b);
                    for (std::size_t k = 0; k < i->branches.size(); ++k) walk(i->branches[k].body, j.branches[k].body);
                    walk(i->else_body, j.else_body);
                } else if (const auto* c = std::get_if<CaseStmt>(&a)) {
                    const auto& d = std::get<CaseStmt>(b);
                    for (std::size_t k = 0; k < c->branches.size(); ++k) walk(c->branches[k].body, d.branches[k].body);
                    walk(c->else_body, d.else_body);
                } else if (const auto* f = std::get_if<ForStmt>(&a)) {
                    walk(f->body, std::get<ForStmt>(b).body);
                } else if (const auto* w = std::get_if<WhileStmt>(&a)) {
                    walk(w->body, std::get<WhileStmt>(b).body);
                } else if (const auto* r = std::get_if<RepeatStmt>(&a)) {
                    walk(r->body, std::get<RepeatStmt>(b).body);
                }
            }
        } mapper{*sites, copied};
        mapper.walk(body, plan->body);
    }
    Planner planner(layout, sites ? &copied : nullptr, plan.get(), &declared);
    planner.body(plan->body);
    _plans.push_back(std::move(plan));
    return true;
}

void NativeTier::start() {
    if (_plans.empty() || _thread.joinable()) return;
    _thread = std::thread([this] {
        NativeResult result;
        try {
            result = compile_native(_plans, _cancel);
        } catch (const std::exception& e) {
            result.error = e.what();
        } catch (...) {
            result.error = "unknown failure";
        }
        if (!result.error.empty())
            get_logger("logic").warning("ST routines stay interpreted: machine code failed ({})", result.error);
        {
            std::lock_guard lock(_mutex);
            _result = std::move(result);
            _ready.store(true, std::memory_order_release);
        }
        _done.notify_all();
    });
}

bool NativeTier::wait(std::chrono::milliseconds timeout) {
    if (_plans.empty()) return true;
    std::unique_lock lock(_mutex);
    return _done.wait_for(lock, timeout, [this] { return _ready.load(std::memory_order_acquire); });
}

void NativeTier::install_ready() {
    _installed = true;
    if (_thread.joinable()) _thread.join();
    for (std::size_t k = 0; k < _plans.size() && k < _result.entries.size(); ++k) {
        if (!_result.entries[k]) continue;
        _plans[k]->target->native = _result.entries[k];
        ++_installed_count;
    }
}

NativeTier::~NativeTier() {
    _cancel.store(true);
    if (_thread.joinable()) _thread.join();
    for (std::size_t k = 0; k < _plans.size() && k < _result.entries.size(); ++k)
        if (_result.entries[k] && _plans[k]->target->native == _result.entries[k]) _plans[k]->target->native = nullptr;
}

#ifndef VELQUOR_ST_JIT
bool native_built() noexcept { return false; }
NativeResult compile_native(const std::vector<std::unique_ptr<NativePlan>>& plans, const std::atomic<bool>&) {
    NativeResult r;
    r.entries.assign(plans.size(), nullptr);
    return r;
}
#endif

}  // namespace velquor::logic
