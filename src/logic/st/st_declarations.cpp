// Scopes, type registries, starting values of declarations and user function block instances.
#include <algorithm>
#include <cmath>

#include "logic/st/st_nodes.h"
#include "logic/st/st_parser.h"
#include "logic/st/st_runtime.h"
#include "logic/st/stdlib_blocks.h"

namespace velquor::logic {

// ---- Scopes --------------------------------------------------------------------------------------

int ScopeLayout::slot_of(std::string_view name) {
    if (_base)
        if (const std::optional<int> slot = _base->find(name)) return *slot;
    const auto it = _index.find(std::string(name));
    if (it != _index.end()) return it->second;
    const int slot = static_cast<int>(size());
    _names.emplace_back(name);
    _index.emplace(_names.back(), slot);
    return slot;
}

std::optional<int> ScopeLayout::find(std::string_view name) const {
    if (_base)
        if (const std::optional<int> slot = _base->find(name)) return slot;
    const auto it = _index.find(std::string(name));
    if (it == _index.end()) return std::nullopt;
    return it->second;
}

Scope::Scope(std::shared_ptr<ScopeLayout> layout) : _layout(std::move(layout)) { sync_layout(); }

void Scope::unknown(int slot) const { throw ScanFault("Unknown variable '" + _layout->name(slot) + "'"); }

const StValue& Scope::get(std::string_view name) const {
    const auto slot = _layout->find(name);
    if (!slot || static_cast<std::size_t>(*slot) >= _slots.size() || !_slots[static_cast<std::size_t>(*slot)].defined)
        throw ScanFault("Unknown variable '" + std::string(name) + "'");
    return _slots[static_cast<std::size_t>(*slot)].value;
}

void Scope::set(std::string_view name, StValue value) {
    const int slot = _layout->slot_of(name);
    sync_layout();
    set(slot, std::move(value));
}

bool Scope::contains(std::string_view name) const {
    const auto slot = _layout->find(name);
    return slot && static_cast<std::size_t>(*slot) < _slots.size() && _slots[static_cast<std::size_t>(*slot)].defined;
}

// ---- Registries ----------------------------------------------------------------------------------

void TypeRegistry::add_udt(UdtDecl udt) {
    std::unordered_map<std::string, std::size_t> at;
    at.reserve(udt.members.size());
    for (std::size_t i = 0; i < udt.members.size(); ++i) at.try_emplace(udt.members[i].name, i);
    for (std::size_t i = 0; i < _udts.size(); ++i) {
        if (_udts[i].name == udt.name) {
            _udts[i] = std::move(udt);
            _member_at[i] = std::move(at);
            return;
        }
    }
    _udts.push_back(std::move(udt));
    _member_at.push_back(std::move(at));
}

const VarDecl* TypeRegistry::udt_member(const UdtDecl& udt, std::string_view member) const {
    for (std::size_t i = 0; i < _udts.size(); ++i) {
        if (&_udts[i] != &udt) continue;
        const auto it = _member_at[i].find(std::string(member));
        return it == _member_at[i].end() ? nullptr : &udt.members[it->second];
    }
    // A declaration from elsewhere: looked through.
    for (const VarDecl& d : udt.members)
        if (d.name == member) return &d;
    return nullptr;
}

void TypeRegistry::add_fb(FunctionBlockAst fb) {
    _compiled.clear();
    for (FunctionBlockAst& f : _fbs) {
        if (f.name == fb.name) {
            f = std::move(fb);
            return;
        }
    }
    _fbs.push_back(std::move(fb));
}

void TypeRegistry::clear_fbs() {
    _fbs.clear();
    _compiled.clear();
}

const UdtDecl* TypeRegistry::udt(std::string_view name) const {
    for (const UdtDecl& u : _udts)
        if (u.name == name) return &u;
    return nullptr;
}

const FunctionBlockAst* TypeRegistry::fb(std::string_view name) const {
    for (const FunctionBlockAst& f : _fbs)
        if (f.name == name) return &f;
    return nullptr;
}

std::shared_ptr<const CompiledFbType> TypeRegistry::compiled_fb(std::string_view name) const {
    const auto it = _compiled.find(std::string(name));
    if (it != _compiled.end()) return it->second;
    const FunctionBlockAst* ast = fb(name);
    if (!ast) return nullptr;
    auto type = std::make_shared<CompiledFbType>();
    type->name = ast->name;
    type->ast = std::make_shared<const FunctionBlockAst>(*ast);
    type->layout = std::make_shared<ScopeLayout>();
    for (const VarDecl& d : ast->var_input) type->layout->slot_of(d.name);
    type->input_count = type->layout->size();
    for (const VarDecl& d : ast->var_output) type->layout->slot_of(d.name);
    for (const VarDecl& d : ast->var_local) type->layout->slot_of(d.name);
    type->declared_count = type->layout->size();
    for (std::size_t i = 0; i < type->input_count; ++i) type->sorted_inputs.push_back(type->layout->name(static_cast<int>(i)));
    std::sort(type->sorted_inputs.begin(), type->sorted_inputs.end());
    type->body = compile_body(type->ast->body, *type->layout, nullptr, _lowering);
    _compiled.emplace(std::string(name), type);
    return type;
}

// ---- Starting values -----------------------------------------------------------------------------

namespace {

// What one declaration's construction has used so far: the named types being built (a type met
// again inside itself has no finite value) and the values it may still create.
struct BuildState {
    std::vector<std::string> open_types;
    std::int64_t budget = MAX_DECLARED_ELEMENTS;
};

thread_local BuildState* t_build = nullptr;
thread_local std::int64_t* t_loaded_left = nullptr;

class BuildScope {
public:
    BuildScope() {
        if (!t_build) {
            t_build = &_own;
            _owner = true;
        }
    }
    ~BuildScope() {
        if (_owner) t_build = nullptr;
    }
    BuildScope(const BuildScope&) = delete;
    BuildScope& operator=(const BuildScope&) = delete;
    BuildState& state() { return *t_build; }

private:
    BuildState _own;
    bool _owner = false;
};

class OpenType {
public:
    OpenType(BuildState& state, const std::string& name) : _state(state) {
        if (std::find(state.open_types.begin(), state.open_types.end(), name) != state.open_types.end())
            throw ScanFault("Type '" + name + "' contains itself and has no finite value");
        state.open_types.push_back(name);
    }
    ~OpenType() { _state.open_types.pop_back(); }
    OpenType(const OpenType&) = delete;
    OpenType& operator=(const OpenType&) = delete;

private:
    BuildState& _state;
};

StValue build_default(const TypeSpec& type, const TypeRegistry& registry, BuildState& state) {
    if (const auto* scalar = std::get_if<ScalarType>(&type)) {
        const std::string& n = scalar->name;
        if (n == "BOOL") return StValue(false);
        if (n == "REAL" || n == "LREAL") return StValue(0.0);
        if (n == "STRING") return StValue(std::string());
        return StValue(std::int64_t{0});
    }
    if (const auto* array = std::get_if<ArrayType>(&type)) {
        // upper - lower + 1 without overflow: empty when upper < lower, capped far above the budget.
        std::int64_t n = 0;
        if (array->upper >= array->lower) {
            std::int64_t span = 0;
            n = __builtin_sub_overflow(array->upper, array->lower, &span) || span >= MAX_DECLARED_ELEMENTS
                    ? MAX_DECLARED_ELEMENTS + 1
                    : span + 1;
        }
        const std::string bounds = "[" + std::to_string(array->lower) + ".." + std::to_string(array->upper) + "]";
        if (n <= 0) throw ScanFault("Array bounds " + bounds + " are empty/invalid");
        if (n > state.budget)
            throw ScanFault("Array bounds " + bounds + " exceed the limit of " + std::to_string(MAX_DECLARED_ELEMENTS) +
                            " values per declaration");
        if (t_loaded_left && n > *t_loaded_left)
            throw ScanFault("Array bounds " + bounds + " would take the declarations past the limit of " +
                            std::to_string(MAX_LOADED_ELEMENTS) + " values in all");
        state.budget -= n;
        if (t_loaded_left) *t_loaded_left -= n;
        std::vector<StValue> elements;
        elements.reserve(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) elements.push_back(build_default(*array->element_type, registry, state));
        return StValue(make_array(std::move(elements), array->lower));
    }
    const std::string& name = std::get<NamedType>(type).name;
    if (find_fb_type(name)) return StValue(make_fb(name));
    if (auto fb = registry.compiled_fb(name)) {
        OpenType open(state, name);
        return StValue(Ref<FbInstance>(make_ref<UserFbInstance>(std::move(fb), registry)));
    }
    if (const UdtDecl* udt = registry.udt(name)) {
        OpenType open(state, name);
        std::vector<StructValue::Member> members;
        members.reserve(udt->members.size());
        for (const VarDecl& m : udt->members) members.emplace_back(m.name, build_default(m.type_spec, registry, state));
        return StValue(make_struct(std::move(members)));
    }
    throw ScanFault("Unknown type '" + name + "'");
}

[[noreturn]] void misfit(const StValue& v, const VarDecl& decl, const std::string& type) {
    throw ScanFault("Initial value " + repr(v) + " doesn't fit '" + decl.name + "' : " + type);
}

StValue coerce(const StValue& v, const VarDecl& decl, const std::string& type) {
    if (type == "REAL" || type == "LREAL") {
        if (v.is_real()) return v;
        if (v.is_int() || v.is_bool()) return StValue(static_cast<double>(v.as_int()));
        misfit(v, decl, type);
    }
    if (type == "BOOL") {
        if (v.is_bool()) return v;
        if (v.is_int()) return StValue(v.as_int() != 0);
        misfit(v, decl, type);
    }
    if (type == "STRING") {
        if (v.is_text()) return v;
        misfit(v, decl, type);
    }
    // INT, DINT, TIME, DT
    if (v.is_int() || v.is_bool()) return StValue(v.as_int());
    if (v.is_real()) {
        const double d = v.as_real();
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return StValue(static_cast<std::int64_t>(d));
    }
    misfit(v, decl, type);
}

}  // namespace

LoadedElements::LoadedElements() : _outer(t_loaded_left) { t_loaded_left = &_left; }
LoadedElements::~LoadedElements() { t_loaded_left = _outer; }

StValue default_value(const TypeSpec& type, const TypeRegistry& registry) {
    BuildScope scope;
    return build_default(type, registry, scope.state());
}

StValue initial_value(const VarDecl& decl, const TypeRegistry& registry) {
    if (!decl.init) return default_value(decl.type_spec, registry);
    const auto* scalar = std::get_if<ScalarType>(&decl.type_spec);
    if (!scalar)
        throw ScanFault("Initial value not supported on '" + decl.name +
                        "' -- only BOOL, INT, DINT, REAL, LREAL, STRING, TIME and DT variables can have ':= value'");
    StValue v;
    try {
        Scope empty;
        v = eval_expression(*decl.init, empty);
    } catch (const ScanFault& f) {
        throw ScanFault("Initial value of '" + decl.name + "' must be a constant (" + f.message() + ")");
    } catch (const std::exception& e) {
        // Operand and range failures of a constant are the declaration's fault as well; letting
        // them through would make one bad initializer abort a whole load.
        throw ScanFault("Initial value of '" + decl.name + "' must be a constant (" + e.what() + ")");
    }
    return coerce(v, decl, scalar->name);
}

void install_initializer_check() {
    set_initializer_check([](const VarDecl& decl) {
        const TypeRegistry none;
        initial_value(decl, none);
    });
}

// ---- User function blocks ------------------------------------------------------------------------

UserFbInstance::UserFbInstance(std::shared_ptr<const CompiledFbType> type, const TypeRegistry& registry)
    : _type(std::move(type)), _scope(_type->layout) {
    set_member_layout(_type.get());
    const FunctionBlockAst& ast = *_type->ast;
    for (const auto* list : {&ast.var_input, &ast.var_output, &ast.var_local})
        for (const VarDecl& d : *list) _scope.declare(d.name, initial_value(d, registry));
    _slots_at = _scope.entries().data();
}

UserFbInstance::UserFbInstance(const UserFbInstance& other) : FbInstance(other), _type(other._type), _scope(other._scope) {
    for (Scope::Slot& s : _scope.entries()) s.value = deep_copy(s.value);
    _slots_at = _scope.entries().data();
}

std::string_view UserFbInstance::member_name(std::size_t index) const {
    if (index >= _type->declared_count) throw std::out_of_range("member index");
    return _type->layout->name(static_cast<int>(index));
}

StValue& UserFbInstance::member(std::size_t index) {
    if (index >= _type->declared_count) throw std::out_of_range("member index");
    return _scope.entries()[index].value;
}

Ref<FbInstance> UserFbInstance::clone() const { return Ref<FbInstance>(new UserFbInstance(*this)); }

void UserFbInstance::update(FbArgs inputs) {
    std::int64_t passes = 0;
    ExecContext outer{nullptr, nullptr, nullptr, &passes, 0};
    // Called from outside a statement: a fault the body gave back is thrown as the body's is.
    if (run(inputs, outer) == Flow::Fault) {
        if (outer.fault_line == TYPE_FAILURE_LINE) throw StTypeError(outer.fault);
        throw ScanFault(outer.fault, outer.fault_line);
    }
}

namespace {
// The body's run in its own context, a fault it gave back handed on to the caller's.
Flow run_body(const CompiledFbType& type, Scope& scope, ExecContext& caller) {
    ExecContext ctx{&scope, nullptr, nullptr, caller.loop_passes, caller.depth};
    const Flow f = exec_body(type.body, ctx);
    if (f == Flow::Fault) {
        caller.fault = ctx.fault;
        caller.fault_line = ctx.fault_line;
    }
    return f;
}
}  // namespace

Flow UserFbInstance::run(FbArgs inputs, ExecContext& caller) {
    for (const std::string& name : _type->sorted_inputs) {
        const bool given = std::any_of(inputs.begin(), inputs.end(), [&](const FbArg& a) { return a.name == name; });
        if (!given) throw StTypeError("missing required argument: '" + name + "'");
    }
    const std::string_view* unexpected = nullptr;
    for (const FbArg& a : inputs) {
        const bool declared = std::binary_search(_type->sorted_inputs.begin(), _type->sorted_inputs.end(), a.name,
                                                 [](const auto& x, const auto& y) { return std::string_view(x) < std::string_view(y); });
        if (!declared && (!unexpected || a.name < *unexpected)) unexpected = &a.name;
    }
    if (unexpected) throw StTypeError("unexpected keyword argument '" + std::string(*unexpected) + "'");
    for (const FbArg& a : inputs) detail::refuse_cycle(a.value, this);
    for (const FbArg& a : inputs) _scope.set(*_type->layout->find(a.name), a.value);
    return run_body(*_type, _scope, caller);
}

std::optional<std::vector<int>> UserFbInstance::input_slots(const CompiledFbType& type,
                                                            const std::vector<std::string>& names) {
    if (names.size() != type.input_count) return std::nullopt;
    std::vector<int> slots;
    std::vector<char> seen(type.input_count, 0);
    for (const std::string& name : names) {
        const auto slot = type.layout->find(name);
        if (!slot || static_cast<std::size_t>(*slot) >= type.input_count || seen[static_cast<std::size_t>(*slot)]++)
            return std::nullopt;
        slots.push_back(*slot);
    }
    return slots;
}

Flow UserFbInstance::run_with_slots(const int* slots, const StValue* const* inputs, std::size_t count, ExecContext& caller) {
    for (std::size_t i = 0; i < count; ++i) detail::refuse_cycle(*inputs[i], this);
    for (std::size_t i = 0; i < count; ++i) _scope.set(slots[i], *inputs[i]);
    return run_body(*_type, _scope, caller);
}

}  // namespace velquor::logic
