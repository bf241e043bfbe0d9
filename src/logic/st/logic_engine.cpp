// The logic engine's compile step: registries, the shared scope, the call table and the tag
// bindings, with one message per rejected item.
#include "logic/st/logic_engine.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/name_characters.h"
#include "core/tag_value.h"
#include "logic/st/st_native.h"
#include "logic/st/st_parser.h"
#include "logic/st/st_stack_budget.h"
#include "logic/st/stdlib_blocks.h"

namespace velquor::logic {

namespace {


bool flag_field(const Json& rec, const char* key, bool absent) {
    if (!rec.is_object()) return absent;
    const auto it = rec.find(key);
    if (it == rec.end()) return absent;
    return is_truthy(*it);
}

std::string display_name(const Json& rec) {
    std::string name = json_text(rec, "name");
    if (!name.empty()) return name;
    const Json* id = nullptr;
    if (rec.is_object() && rec.contains("routine_id")) id = &rec["routine_id"];
    if (!id || id->is_null()) return "routine_None";
    if (id->is_string()) return "routine_" + id->get<std::string>();
    return "routine_" + id->dump();
}

// The source text of a record, read in place: sources run to many kilobytes, and a copy of each
// would only be parsed and thrown away.
std::string_view source_of(const Json& rec) {
    const Json& v = json_member(rec, "source");
    return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
}

// The syntax trees of routine sources, each with its parse's failure in place of a tree. A load
// of many routines spends most of its time here, and the routines parse independently, so a
// large one is spread over a few threads; the caller takes the results up in input order, which
// keeps its messages in the order of a parse one routine after another.
struct RoutineTree {
    std::optional<RoutineAst> ast;
    std::exception_ptr failure;
};

constexpr std::size_t PARALLEL_PARSE_BYTES = 64 * 1024;  // below this, threads cost more than they save
constexpr unsigned MAX_PARSE_THREADS = 4;                // the caller included

std::vector<RoutineTree> build_routine_trees(const std::vector<std::string_view>& sources) {
    std::vector<RoutineTree> trees(sources.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&]() noexcept {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= sources.size()) return;
            try {
                trees[i].ast.emplace(parse_routine_tree(sources[i]));
            } catch (...) {
                trees[i].failure = std::current_exception();
            }
        }
    };
    std::size_t bytes = 0;
    for (const std::string_view source : sources) bytes += source.size();
    unsigned threads = 1;
    if (bytes >= PARALLEL_PARSE_BYTES && sources.size() > 1)
        threads = static_cast<unsigned>(std::min<std::size_t>(
            {MAX_PARSE_THREADS, std::max(1u, std::thread::hardware_concurrency()), sources.size()}));
    {
        std::vector<std::jthread> helpers;
        for (unsigned t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the ones running, and this one, do the rest
            }
        }
        work();
    }  // joins the helpers
    return trees;
}

const Json& list_or_empty(const Json& j) {
    static const Json empty = Json::array();
    return j.is_array() ? j : empty;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// The type name a description refers to after unwrapping arrays, if any.
const std::string* referenced_fb_name(const TypeSpec& t) {
    const TypeSpec* cur = &t;
    while (const auto* a = std::get_if<ArrayType>(cur)) cur = &*a->element_type;
    if (const auto* n = std::get_if<NamedType>(cur)) return &n->name;
    return nullptr;
}

// The names along a dependency cycle of user function blocks, or nothing.
std::optional<std::vector<std::string>> find_fb_cycle(const TypeRegistry& registry) {
    std::unordered_map<std::string, int> colour;  // 0 white, 1 gray, 2 black
    for (const FunctionBlockAst& fb : registry.fbs()) colour[fb.name] = 0;
    std::vector<std::string> path;
    std::function<std::optional<std::vector<std::string>>(const std::string&)> visit =
        [&](const std::string& name) -> std::optional<std::vector<std::string>> {
        colour[name] = 1;
        path.push_back(name);
        const FunctionBlockAst* fb = registry.fb(name);
        for (const auto* list : {&fb->var_input, &fb->var_output, &fb->var_local}) {
            for (const VarDecl& d : *list) {
                const std::string* r = referenced_fb_name(d.type_spec);
                if (!r) continue;
                const auto c = colour.find(*r);
                if (c == colour.end()) continue;
                if (c->second == 1) {
                    std::vector<std::string> cycle = path;
                    cycle.push_back(*r);
                    return cycle;
                }
                if (c->second == 0) {
                    if (auto found = visit(*r)) return found;
                }
            }
        }
        path.pop_back();
        colour[name] = 2;
        return std::nullopt;
    };
    for (const FunctionBlockAst& fb : registry.fbs())
        if (colour[fb.name] == 0)
            if (auto found = visit(fb.name)) return found;
    return std::nullopt;
}

void child_bodies(const Stmt& stmt, std::vector<const std::vector<Stmt>*>& out) {
    if (const auto* s = std::get_if<IfStmt>(&stmt)) {
        for (const ConditionBlock& b : s->branches) out.push_back(&b.body);
        out.push_back(&s->else_body);
    } else if (const auto* c = std::get_if<CaseStmt>(&stmt)) {
        for (const CaseBranch& b : c->branches) out.push_back(&b.body);
        out.push_back(&c->else_body);
    } else if (const auto* f = std::get_if<ForStmt>(&stmt)) {
        out.push_back(&f->body);
    } else if (const auto* w = std::get_if<WhileStmt>(&stmt)) {
        out.push_back(&w->body);
    } else if (const auto* r = std::get_if<RepeatStmt>(&stmt)) {
        out.push_back(&r->body);
    }
}

std::unordered_set<std::string> called_routines(const std::vector<Stmt>& body,
                                                const std::unordered_map<std::string, const std::vector<Stmt>*>& bodies) {
    std::unordered_set<std::string> found;
    std::vector<const std::vector<Stmt>*> stack{&body};
    while (!stack.empty()) {
        const std::vector<Stmt>* cur = stack.back();
        stack.pop_back();
        for (const Stmt& s : *cur) {
            if (const auto* call = std::get_if<CallStmt>(&s)) {
                const auto it = bodies.find(call->routine_name);
                if (it != bodies.end() && found.insert(call->routine_name).second) stack.push_back(it->second);
            } else {
                child_bodies(s, stack);
            }
        }
    }
    return found;
}

// ---- What the routines store into ----------------------------------------------------------------

// A step of a variable reference as far as it is known without running it: a member name, a
// constant index, or an index computed at run time (any).
struct RefStep {
    enum class Kind : std::uint8_t { Member, Index, AnyIndex } kind = Kind::Member;
    std::string member;
    std::int64_t index = 0;
};
using RefPattern = std::vector<RefStep>;  // the steps after the root variable

// What the routines can do to one root variable.
struct RootUse {
    std::vector<std::pair<RefPattern, int>> stored;  // the target of each store site, and the site
    std::vector<RefPattern> shared;                  // references whose structure or array something else receives
};
using UseMap = std::unordered_map<std::string, RootUse>;
// The root variables whose uses are wanted: those of the input bindings, the only ones asked for.
using RootNames = std::unordered_set<std::string>;

bool wanted(const RootNames& roots, const std::string& name) { return !roots.empty() && roots.count(name) > 0; }

std::optional<std::int64_t> constant_index(const Expr& e) {
    if (const auto* n = std::get_if<NumberLit>(&e)) {
        if (const auto* i = std::get_if<std::int64_t>(&n->value)) return *i;
        return std::nullopt;
    }
    if (const auto* u = std::get_if<UnaryOp>(&e); u && u->op == "NEG") {
        const auto inner = constant_index(*u->operand);
        if (inner && *inner != std::numeric_limits<std::int64_t>::min()) return -*inner;
    }
    return std::nullopt;
}

RefPattern pattern_of(const VarRef& ref) {
    RefPattern p;
    p.reserve(ref.trailers.size());
    for (const Trailer& t : ref.trailers) {
        RefStep step;
        if (const auto* m = std::get_if<MemberTrailer>(&t)) {
            step.member = m->name;
        } else if (const auto index = constant_index(*std::get<IndexTrailer>(t).index_expr)) {
            step.kind = RefStep::Kind::Index;
            step.index = *index;
        } else {
            step.kind = RefStep::Kind::AnyIndex;
        }
        p.push_back(std::move(step));
    }
    return p;
}

// Every variable reference inside an expression whose value goes on: a structure or array is
// handed on as the variable's own, not as a copy, so whoever receives it may write into it.
void collect_shared(const Expr& e, const RootNames& roots, UseMap& out) {
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, VarRef>) {
                if (wanted(roots, n.name)) out[n.name].shared.push_back(pattern_of(n));
            } else if constexpr (std::is_same_v<T, UnaryOp>) {
                collect_shared(*n.operand, roots, out);
            } else if constexpr (std::is_same_v<T, BinOp>) {
                collect_shared(*n.left, roots, out);
                collect_shared(*n.right, roots, out);
            } else if constexpr (std::is_same_v<T, FuncCall>) {
                for (const Expr& a : n.args) collect_shared(a, roots, out);
            }
        },
        e);
}

// Whether an assignment to `target` copies a structure or array it is given: a target declared
// as one always holds one (a store of anything else into it is refused), and such a store copies
// deeply. A scalar or undeclared target, or a member of a function block instance, takes the
// value as it is, sharing it.
bool copies_deeply(const VarRef& target, const std::unordered_map<std::string, TypeSpec>& decl_types,
                   const TypeRegistry& registry) {
    const auto root = decl_types.find(target.name);
    if (root == decl_types.end()) return false;
    const TypeSpec* t = &root->second;
    for (const Trailer& trailer : target.trailers) {
        if (const auto* m = std::get_if<MemberTrailer>(&trailer)) {
            const auto* named = std::get_if<NamedType>(t);
            const UdtDecl* udt = named ? registry.udt(named->name) : nullptr;
            if (!udt) return false;
            const VarDecl* member = registry.udt_member(*udt, m->name);
            if (!member) return false;
            t = &member->type_spec;
        } else {
            const auto* array = std::get_if<ArrayType>(t);
            if (!array) return false;
            t = &*array->element_type;
        }
    }
    if (std::holds_alternative<ArrayType>(*t)) return true;
    const auto* named = std::get_if<NamedType>(t);
    return named && registry.udt(named->name);
}

// Numbers the store sites of a body (assignments and FOR loops, whose counter is stored) and
// notes their targets; conditions, CASE selectors and loop bounds are only read. The inputs of
// a block call are passed as values, but a structure or array passed in is the caller's own,
// which the block may write into; the same holds for the value of an assignment whose target
// takes it without copying. Only stores into the `roots` are noted and numbered: no other
// site's stamp is ever asked for, so the others store none.
void collect_stores(const std::vector<Stmt>& body, const std::unordered_map<std::string, TypeSpec>& decl_types,
                    const TypeRegistry& registry, const RootNames& roots, StoreSites& sites, UseMap& out) {
    std::vector<const std::vector<Stmt>*> children;  // of one statement at a time
    for (const Stmt& stmt : body) {
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, Assign>) {
                    if (wanted(roots, s.target.name)) {
                        const int site = static_cast<int>(sites.size());
                        sites.emplace(&stmt, site);
                        out[s.target.name].stored.emplace_back(pattern_of(s.target), site);
                    }
                    if (!roots.empty() && !copies_deeply(s.target, decl_types, registry))
                        collect_shared(s.value, roots, out);
                } else if constexpr (std::is_same_v<T, ForStmt>) {
                    if (wanted(roots, s.var_name)) {
                        const int site = static_cast<int>(sites.size());
                        sites.emplace(&stmt, site);
                        out[s.var_name].stored.emplace_back(RefPattern{}, site);
                    }
                } else if constexpr (std::is_same_v<T, FbCallStmt>) {
                    if (!roots.empty())
                        for (const auto& [name, value] : s.args) collect_shared(value, roots, out);
                }
            },
            stmt);
        children.clear();
        child_bodies(stmt, children);
        for (const std::vector<Stmt>* child : children)
            collect_stores(*child, decl_types, registry, roots, sites, out);
    }
}

// How far a reference reaches the leaf that a binding path names: not at all (another member or
// element), surely (the leaf itself, or a structure or array above it as a whole), or perhaps
// (an element whose index is computed at run time, or a step below the leaf, which only a leaf
// that was given a structure at run time has).
enum class Reach : std::uint8_t { None, Sure, Perhaps };

Reach reach(const RefPattern& p, const std::vector<PathStep>& path) {
    const std::size_t leaf_depth = path.size() - 1;
    bool perhaps = p.size() > leaf_depth;
    const std::size_t n = std::min(p.size(), leaf_depth);
    for (std::size_t k = 0; k < n; ++k) {
        const PathStep& step = path[k + 1];
        const RefStep& r = p[k];
        if (const auto* member = std::get_if<std::string>(&step)) {
            if (r.kind != RefStep::Kind::Member || r.member != *member) return Reach::None;
        } else if (r.kind == RefStep::Kind::Member) {
            return Reach::None;
        } else if (r.kind == RefStep::Kind::Index) {
            if (r.index != std::get<std::int64_t>(step)) return Reach::None;
        } else {
            perhaps = true;
        }
    }
    return perhaps ? Reach::Perhaps : Reach::Sure;
}

}  // namespace

const StValue* EngineSnapshot::find(std::string_view name) const {
    if (_entries.size() < 16) {
        for (const Entry& e : _entries)
            if (e.first == name) return &e.second;
        return nullptr;
    }
    const auto name_of = [this](std::size_t i) -> std::string_view { return _entries[i].first; };
    if (_by_name.size() != _entries.size()) {
        _by_name.resize(_entries.size());
        for (std::size_t i = 0; i < _by_name.size(); ++i) _by_name[i] = i;
        // Stable, so a repeated name finds its first entry, as the plain walk does.
        std::stable_sort(_by_name.begin(), _by_name.end(),
                         [&name_of](std::size_t a, std::size_t b) { return name_of(a) < name_of(b); });
    }
    const auto it = std::lower_bound(_by_name.begin(), _by_name.end(), name,
                                     [&name_of](std::size_t i, std::string_view n) { return name_of(i) < n; });
    return it != _by_name.end() && name_of(*it) == name ? &_entries[*it].second : nullptr;
}

const StValue& EngineSnapshot::at(std::string_view name) const {
    if (const StValue* v = find(name)) return *v;
    throw std::out_of_range("no variable " + std::string(name) + " in the snapshot");
}

LogicEngine::LogicEngine() : _machine_code(NativeTier::enabled_by_default()) {}
LogicEngine::~LogicEngine() {
    release_output_texts();
    // The program is ending: neither this load's compile nor one retired before waits.
    if (!native_compiles_ending()) return;
    if (_retiring.joinable()) _retiring.detach();
    NativeTier::abandon(std::move(_native));
}

void LogicEngine::reset() {
    if (_native && native_compiles_ending()) {
        NativeTier::abandon(std::move(_native));
    } else if (_native) {
        // Its code runs no more: nothing of this engine is read by what it leaves behind.
        _native->cancel();
        _retiring = std::jthread([tier = std::move(_native)]() mutable { tier.reset(); });
    }
    _scope.reset();
    _call_table = CallTable{};
    _registry = TypeRegistry{};
    _registry.set_lowering(_lowering);
    _main_body.reset();
    _startup_body.reset();
    _shutdown_body.reset();
    _body_names.clear();
    _inputs.clear();
    _outputs.clear();
    _roles.clear();
    _cyclic = RoleRun{};
    _alias_groups.clear();
    _alias_groups_of_routine.clear();
    _alias_seen.clear();
    _alias_pending.clear();
    _alias_checked.clear();
    _output_alias_group.clear();
    _output_cache.clear();
    release_output_texts();
    _scan_start.clear();
    _written.clear();
    _pass_start.clear();
    _compile_errors = Json::object();
    _last_scan_faults.clear();
    _last_scan_ms = 0.0;
}

void LogicEngine::stop() { reset(); }

std::vector<std::string> LogicEngine::load(const Json& routines, const Json& udt_defs, const Json& function_blocks) {
    return load_items(routines, udt_defs, function_blocks, false);
}

std::vector<std::string> LogicEngine::check(const Json& routines, const Json& udt_defs, const Json& function_blocks) {
    std::vector<std::string> errors = load_items(routines, udt_defs, function_blocks, true);
    reset();
    return errors;
}

std::vector<std::string> LogicEngine::load_items(const Json& routines, const Json& udt_defs, const Json& function_blocks,
                                                 bool check_only) {
    reset();
    std::vector<std::string> errors;
    // A name quoted as every view shows it, so that an override or a line break in a stored name
    // cannot reverse or split the message, nor the log line it becomes.
    const auto quoted = [](std::string_view name) { return "'" + visible_name(name) + "'"; };
    auto report = [&](std::string message, const std::string* key) {
        if (key) _compile_errors[*key] = message;
        errors.push_back(std::move(message));
    };

    // UDTs, then function blocks (which may not reuse a UDT's or a built-in block's name).
    for (const Json& rec : list_or_empty(udt_defs)) {
        std::string name = json_text(rec, "name");
        if (name.empty()) name = "(unnamed UDT)";
        try {
            _registry.add_udt(parse_udt(source_of(rec)));
        } catch (const ParseError& e) {
            report("UDT " + quoted(name) + ": " + e.message() + " (line " + std::to_string(e.line()) + ")", &name);
        }
    }
    for (const Json& rec : list_or_empty(function_blocks)) {
        std::string name = json_text(rec, "name");
        if (name.empty()) name = "(unnamed Function Block)";
        FunctionBlockAst fb;
        try {
            fb = parse_function_block(source_of(rec));
        } catch (const ParseError& e) {
            report("Function Block " + quoted(name) + ": " + e.message() + " (line " + std::to_string(e.line()) + ")", &name);
            continue;
        }
        const std::string n = fb.name;
        if (find_fb_type(n)) {
            report("Function Block " + quoted(n) + ": collides with a built-in function block name", &n);
            continue;
        }
        if (_registry.udt(n)) {
            report("Function Block " + quoted(n) + ": collides with a Data Type name", &n);
            continue;
        }
        bool reserved = false;
        for (const auto* list : {&fb.var_input, &fb.var_output, &fb.var_local})
            for (const VarDecl& d : *list) reserved = reserved || d.name == "update";
        if (reserved) {
            report("Function Block " + quoted(n) + ": 'update' is a reserved member name", &n);
            continue;
        }
        _registry.add_fb(std::move(fb));
    }
    if (auto cycle = find_fb_cycle(_registry)) {
        report("Function Blocks have a circular dependency: " + join(visible_names(*cycle), " -> "), nullptr);
        _registry.clear_fbs();
    }

    // Routines that are enabled and parse.
    struct Parsed {
        const Json* rec;
        std::string display;
        std::string name;
        std::string role;  // empty: no system role
        RoutineAst ast;
    };
    std::vector<Parsed> parsed;
    std::vector<const Json*> enabled;
    std::vector<std::string_view> sources;
    for (const Json& rec : list_or_empty(routines)) {
        if (!flag_field(rec, "enabled", true)) continue;
        enabled.push_back(&rec);
        sources.push_back(source_of(rec));
    }
    std::vector<RoutineTree> trees = build_routine_trees(sources);
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        const Json& rec = *enabled[i];
        const std::string display = display_name(rec);
        try {
            if (trees[i].failure) std::rethrow_exception(trees[i].failure);
            check_routine_initializers(*trees[i].ast);
            parsed.push_back({&rec, display, json_text(rec, "name"), json_text(rec, "system_role"),
                              std::move(*trees[i].ast)});
        } catch (const ParseError& e) {
            report(quoted(display) + ": " + e.message() + " (line " + std::to_string(e.line()) + ")", &display);
        }
    }
    trees.clear();

    bool main_refused = false;
    // Routines whose deepest run would not fit the scan's stack, refused from the bottom up: a
    // routine that only goes too deep through another is kept once that one is refused (its
    // CALL then faults at run time).
    {
        std::unordered_map<std::string, const TypeSpec*> first_decl;
        for (const Parsed& p : parsed)
            for (const auto* decls : {&p.ast.var_input, &p.ast.var_output, &p.ast.var_inout, &p.ast.var_local})
                for (const VarDecl& d : *decls) first_decl.emplace(d.name, &d.type_spec);
        std::unordered_map<std::string, int> fb_levels;
        std::function<int(const FunctionBlockAst&)> levels_of_fb;
        const auto block_levels = [&](const TypeSpec* type) -> int {
            // An array's element is called as its instance is.
            while (type && std::holds_alternative<ArrayType>(*type)) type = &*std::get<ArrayType>(*type).element_type;
            const auto* named = type ? std::get_if<NamedType>(type) : nullptr;
            if (!named) return 0;
            if (const FunctionBlockAst* fb = _registry.fb(named->name)) return block_call_levels(levels_of_fb(*fb));
            return find_fb_type(named->name) ? block_call_levels(std::nullopt) : 0;
        };
        levels_of_fb = [&](const FunctionBlockAst& fb) -> int {
            if (const auto it = fb_levels.find(fb.name); it != fb_levels.end()) return it->second;
            std::unordered_map<std::string, const TypeSpec*> own;
            for (const auto* decls : {&fb.var_input, &fb.var_output, &fb.var_local})
                for (const VarDecl& d : *decls) own.emplace(d.name, &d.type_spec);
            const int levels = measure_nesting(fb.body, [&](const std::string& instance) {
                                   const auto it = own.find(instance);
                                   return block_levels(it == own.end() ? nullptr : it->second);
                               }).levels;
            fb_levels.emplace(fb.name, levels);
            return levels;
        };
        const BlockLevels routine_blocks = [&](const std::string& instance) {
            const auto it = first_decl.find(instance);
            return block_levels(it == first_decl.end() ? nullptr : it->second);
        };
        std::map<std::string, BodyNesting> nesting;
        std::unordered_map<std::string, const std::vector<Stmt>*> live;
        for (const Parsed& p : parsed) {
            nesting[p.name] = measure_nesting(p.ast.body, routine_blocks);
            live[p.name] = &p.ast.body;
        }
        std::set<std::string> refused;
        for (;;) {
            const std::map<std::string, int> deepest = deepest_runs(nesting, MAX_CALL_DEPTH);
            std::set<std::string> over;
            for (const auto& [name, levels] : deepest)
                if (levels > MAX_SCAN_NESTING) over.insert(name);
            if (over.empty()) break;
            // The lowest of them: those that call none of the others, or that reach themselves.
            std::set<std::string> lowest;
            for (const std::string& name : over) {
                bool calls_over = false, recursive = false;
                for (const std::string& called : called_routines(*live.at(name), live)) {
                    if (called == name) recursive = true;
                    else if (over.count(called)) calls_over = true;
                }
                if (recursive || !calls_over) lowest.insert(name);
            }
            if (lowest.empty()) lowest = over;
            for (const std::string& name : lowest) {
                const int levels = deepest.at(name);
                refused.insert(name);
                nesting.erase(name);
                live.erase(name);
                for (const Parsed& p : parsed) {
                    if (p.name != name) continue;
                    report(quoted(p.display) + ": nests too deeply for the scan's stack: a run can reach " +
                               std::to_string(levels) + " levels (statements, expressions, CALLs and function blocks "
                               "together, with CALLs nesting up to " + std::to_string(MAX_CALL_DEPTH) +
                               " deep), more than the " + std::to_string(MAX_SCAN_NESTING) +
                               " it holds, so the routine is not loaded. Nest fewer IF, CASE and loop levels or "
                               "shorter expressions, or let fewer CALLs nest (a routine that CALLs itself nests up "
                               "to " + std::to_string(MAX_CALL_DEPTH) + " times).",
                           &p.display);
                    if (p.role.empty() && flag_field(*p.rec, "is_main", false)) main_refused = true;
                }
            }
        }
        std::erase_if(parsed, [&](const Parsed& p) { return refused.count(p.name) > 0; });
    }

    // One declaration per variable name across all routines: the first one wins.
    std::unordered_map<std::string, TypeSpec> decl_types;
    std::unordered_map<std::string, std::string> decl_kind;
    std::vector<const VarDecl*> ordered_decls;
    for (const Parsed& p : parsed) {
        const std::pair<const std::vector<VarDecl>*, const char*> blocks[] = {
            {&p.ast.var_input, "input"}, {&p.ast.var_output, "output"}, {&p.ast.var_inout, "inout"}, {&p.ast.var_local, "local"}};
        for (const auto& [decls, kind] : blocks) {
            for (const VarDecl& d : *decls) {
                const auto it = decl_types.find(d.name);
                if (it != decl_types.end()) {
                    if (!(it->second == d.type_spec))
                        report(quoted(p.display) + ": variable " + quoted(d.name) + " redeclared with a different type", &p.display);
                    continue;
                }
                decl_types.emplace(d.name, d.type_spec);
                decl_kind.emplace(d.name, kind);
                ordered_decls.push_back(&d);
            }
        }
    }

    // The shared scope.
    auto layout = std::make_shared<ScopeLayout>();
    for (const VarDecl* d : ordered_decls) layout->slot_of(d->name);
    auto scope = std::make_unique<Scope>(layout);
    const LoadedElements loaded;
    for (const VarDecl* d : ordered_decls) {
        try {
            // A check only wants to know that each initial value can be made.
            if (check_only) (void)initial_value(*d, _registry);
            else scope->declare(d->name, initial_value(*d, _registry));
        } catch (const std::exception& e) {
            const std::string text = dynamic_cast<const ScanFault*>(&e) ? static_cast<const ScanFault&>(e).message() : e.what();
            report("variable " + quoted(d->name) + ": " + text, &d->name);
        }
    }

    // Bindings.
    // Path -> position in its list: imported projects bind thousands of paths.
    std::unordered_map<std::string, int> input_at, output_at;
    auto record = [](std::vector<Binding>& list, std::unordered_map<std::string, int>& at, const std::string& path,
                     const std::string& tag) -> int {
        const auto [it, added] = at.try_emplace(path, static_cast<int>(list.size()));
        if (!added) {
            list[static_cast<std::size_t>(it->second)].tag = tag;
            return it->second;
        }
        list.push_back(Binding{path, tag, {}, {}, 0, -1, -1, {}, {}, false});
        return it->second;
    };
    std::unordered_map<std::string, std::set<std::string>> paths_by_role;
    // Each routine's bound paths: the alias groups its code keeps up to date.
    std::unordered_map<std::string, std::vector<std::string>> paths_of_routine;
    std::unordered_map<std::string, std::set<std::string>> routine_outputs;
    for (const Parsed& p : parsed) {
        const Json* bindings = p.rec->is_object() && p.rec->contains("var_bindings") ? &(*p.rec)["var_bindings"] : nullptr;
        if (!bindings || !bindings->is_object()) continue;
        for (const auto& [path, tag_json] : bindings->items()) {
            if (!is_truthy(tag_json)) continue;
            const std::string tag = tag_json.is_string() ? tag_json.get<std::string>() : tag_json.dump();
            try {
                validate_binding(path, decl_types, decl_kind, _registry);
            } catch (const BindingError& e) {
                const std::string key = p.display + ":" + path;
                report(quoted(p.display) + ": binding " + quoted(path) + " -> " + quoted(tag) + ": " + e.what(), &key);
                continue;
            }
            if (check_only) continue;
            const std::string& kind = decl_kind.at(std::get<std::string>(path_steps(path).front()));
            paths_of_routine[p.name].push_back(path);
            if (kind == "input" || kind == "inout") record(_inputs, input_at, path, tag);
            if (kind == "output" || kind == "inout") {
                record(_outputs, output_at, path, tag);
                paths_by_role[p.role.empty() ? "cyclic" : p.role].insert(path);
                routine_outputs[p.name].insert(path);
            }
        }
    }

    // The outputs each system role writes back: its own (forced) and those of every routine it
    // can reach through CALL.
    std::unordered_map<std::string, std::set<std::string>> forced_by_role;
    std::unordered_map<std::string, const std::vector<Stmt>*> bodies;
    for (const Parsed& p : parsed) bodies[p.name] = &p.ast.body;
    for (const Parsed& p : parsed) {
        if (p.role.empty() || check_only) continue;
        std::set<std::string>& set = paths_by_role[p.role];
        forced_by_role[p.role] = set;
        for (const std::string& called : called_routines(p.ast.body, bodies)) {
            const auto it = routine_outputs.find(called);
            if (it != routine_outputs.end()) set.insert(it->second.begin(), it->second.end());
        }
    }

    // What any routine can store into, with its store sites numbered: the scope is shared, so a
    // store anywhere counts.
    RootNames input_roots;
    for (const Binding& b : _inputs) input_roots.insert(std::get<std::string>(path_steps(b.path).front()));
    StoreSites sites;
    UseMap uses;
    // Only the input bindings' variables are asked about: without any, there is nothing to note.
    if (!input_roots.empty())
        for (const Parsed& p : parsed) collect_stores(p.ast.body, decl_types, _registry, input_roots, sites, uses);

    // The routines that run every scan (the main one, the system ones and what they CALL): their
    // machine code is made first.
    std::unordered_set<std::string> hot;
    const bool native = !check_only && _machine_code && _lowering == Lowering::Compiled;
    if (native)
        for (const Parsed& p : parsed) {
            if (p.role.empty() && !flag_field(*p.rec, "is_main", false)) continue;
            hot.insert(p.name);
            for (const std::string& called : called_routines(p.ast.body, bodies)) hot.insert(called);
        }

    // Compiled bodies, the call table and the system routines.
    std::shared_ptr<const CompiledBody> main_body;
    int main_count = 0, cyclic_count = 0;
    for (Parsed& p : parsed) {
        // The tier's slow paths run the routine's own nodes, which it looks up by statement.
        NodeIndex nodes;
        auto body = std::make_shared<const CompiledBody>(
            compile_body(p.ast.body, *layout, &sites, _lowering, native ? &nodes : nullptr));
        if (check_only) {
            // Nothing runs it: the tree and the body go now, so the largest routines are never
            // all held at once.
            body.reset();
            p.ast = RoutineAst{};
        } else {
            _call_table.routines[p.name] = body;
        }
        // The tier takes the tree over (its statements keep their addresses, which the store
        // sites name); nothing below reads it.
        if (native) {
            if (!_native) _native = std::make_unique<NativeTier>();
            _native->take(p.name, p.ast.body, body, hot.count(p.name) > 0, nodes);
        }
        if (p.role == "startup") {
            _startup_body = body;
            _body_names["startup"] = p.name;
        } else if (p.role == "shutdown") {
            _shutdown_body = body;
            _body_names["shutdown"] = p.name;
        } else {
            ++cyclic_count;
            if (flag_field(*p.rec, "is_main", false)) {
                ++main_count;
                main_body = body;
                _body_names["cyclic"] = p.name;
            }
        }
    }
    if (main_count == 0 && cyclic_count > 0 && !main_refused)
        report("No routine is marked as Main -- Logic Engine will not run.", nullptr);
    else if (main_count > 1)
        report("More than one routine is marked as Main -- using the last one found.", nullptr);
    if (check_only) return errors;
    _main_body = main_body;

    // Binding paths resolved once: root slots, the in-out pairs, the role masks, alias groups.
    for (Binding& b : _inputs) {
        b.steps = path_steps(b.path);
        b.member_hints.assign(b.steps.size(), 0);
        b.root = layout->slot_of(std::get<std::string>(b.steps.front()));
    }
    for (std::size_t i = 0; i < _outputs.size(); ++i) {
        Binding& b = _outputs[i];
        b.steps = path_steps(b.path);
        b.member_hints.assign(b.steps.size(), 0);
        b.root = layout->slot_of(std::get<std::string>(b.steps.front()));
        const auto in = input_at.find(b.path);
        if (in != input_at.end()) {
            b.input_index = in->second;
            _inputs[static_cast<std::size_t>(in->second)].output_index = static_cast<int>(i);
        }
    }
    for (const auto& [role, paths] : paths_by_role) {
        RoleSets& sets = _roles[role];
        sets.outputs.assign(_outputs.size(), 0);
        sets.forced.assign(_outputs.size(), 0);
        const auto forced = forced_by_role.find(role);
        for (std::size_t i = 0; i < _outputs.size(); ++i) {
            sets.outputs[i] = paths.count(_outputs[i].path) ? 1 : 0;
            sets.forced[i] = forced != forced_by_role.end() && forced->second.count(_outputs[i].path) ? 1 : 0;
        }
    }
    std::unordered_map<std::string, std::size_t> group_of_tag;
    std::vector<std::vector<AliasMember>> groups;
    auto add_member = [&](const Binding& b, int in, int out) {
        const auto [it, added] = group_of_tag.try_emplace(b.tag, groups.size());
        const std::size_t g = it->second;
        if (added) groups.emplace_back();
        for (const AliasMember& m : groups[g])
            if (m.binding->path == b.path) return;
        groups[g].push_back({&b, in, out});
    };
    for (std::size_t k = 0; k < _inputs.size(); ++k) add_member(_inputs[k], static_cast<int>(k), _inputs[k].output_index);
    for (std::size_t i = 0; i < _outputs.size(); ++i) add_member(_outputs[i], _outputs[i].input_index, static_cast<int>(i));
    for (auto& g : groups)
        if (g.size() >= 2) _alias_groups.push_back(std::move(g));
    // What the cyclic scan's agreement of aliases needs: each routine's groups, each output's group.
    std::unordered_map<std::string_view, std::size_t> group_of_path;
    _output_alias_group.assign(_outputs.size(), -1);
    for (std::size_t g = 0; g < _alias_groups.size(); ++g)
        for (const AliasMember& m : _alias_groups[g]) {
            group_of_path.emplace(m.binding->path, g);
            if (m.output_index >= 0) _output_alias_group[static_cast<std::size_t>(m.output_index)] = static_cast<int>(g);
        }
    for (const auto& [name, paths] : paths_of_routine) {
        std::vector<std::size_t> of_routine;
        for (const std::string& path : paths) {
            const auto it = group_of_path.find(path);
            if (it != group_of_path.end()) of_routine.push_back(it->second);
        }
        std::sort(of_routine.begin(), of_routine.end());
        of_routine.erase(std::unique(of_routine.begin(), of_routine.end()), of_routine.end());
        if (!of_routine.empty()) _alias_groups_of_routine[name] = std::move(of_routine);
    }
    _alias_seen.assign(_alias_groups.size(), {});
    for (std::size_t g = 0; g < _alias_groups.size(); ++g) _alias_seen[g].resize(_alias_groups[g].size());
    _alias_checked.assign(_alias_groups.size(), 0);
    _output_cache.assign(_outputs.size(), std::nullopt);
    release_output_texts();
    _output_text_held.assign(_outputs.size(), 0);

    // The store sites that reach each input path (an in-out's, or an input's in an alias group):
    // what the input refresh put there, or the initial value, is the routine's to write back
    // only once one of them stored into it.
    // A store whose first step names another member never reaches a binding below this member,
    // so the stores of each root are indexed by their first member: a group of many members
    // bound in many routines would otherwise pair every binding with every store.
    struct StoreIndex {
        std::unordered_map<std::string_view, std::vector<std::size_t>> by_member;
        std::vector<std::size_t> rest;  // the whole root, or an element first
    };
    std::unordered_map<const RootUse*, StoreIndex> store_index;
    std::vector<std::size_t> candidates;
    for (Binding& b : _inputs) {
        const auto it = uses.find(std::get<std::string>(b.steps.front()));
        if (it == uses.end()) continue;
        const auto& stored = it->second.stored;
        candidates.clear();
        const std::string* member = b.steps.size() > 1 ? std::get_if<std::string>(&b.steps[1]) : nullptr;
        if (b.steps.size() == 1) {
            for (std::size_t k = 0; k < stored.size(); ++k) candidates.push_back(k);
        } else {
            auto [at, fresh] = store_index.try_emplace(&it->second);
            StoreIndex& index = at->second;
            if (fresh)
                for (std::size_t k = 0; k < stored.size(); ++k) {
                    const RefPattern& p = stored[k].first;
                    if (!p.empty() && p.front().kind == RefStep::Kind::Member)
                        index.by_member[p.front().member].push_back(k);
                    else
                        index.rest.push_back(k);
                }
            candidates = index.rest;
            if (member) {
                const auto same = index.by_member.find(*member);
                if (same != index.by_member.end())
                    candidates.insert(candidates.end(), same->second.begin(), same->second.end());
            }
            std::sort(candidates.begin(), candidates.end());
        }
        for (const std::size_t k : candidates) {
            const auto& [pattern, site] = stored[k];
            const Reach r = reach(pattern, b.steps);
            if (r == Reach::Sure) b.sure_sites.push_back(site);
            if (r == Reach::Perhaps) b.perhaps_sites.push_back(site);
        }
        // Only a structure or array above the leaf is shared; the leaf itself goes on as a copy.
        for (const RefPattern& pattern : it->second.shared)
            b.shared = b.shared || (pattern.size() + 1 < b.steps.size() && reach(pattern, b.steps) != Reach::None);
    }
    _written.assign(_inputs.size(), 0);
    _pass_start.assign(_inputs.size(), std::nullopt);
    _cyclic = role_run("cyclic");

    scope->sync_layout();
    scope->reserve_store_sites(sites.size());
    _scope = std::move(scope);
    if (native) {
        // The block types the instances were made of: their bodies get code beside the routines'.
        auto blocks = _registry.compiled_fbs();
        if (_native)
            for (const auto& [name, type] : blocks) _native->take_block(type);
        if (_native && _native->planned() == 0 && _native->blocks_planned() == 0) {
            _native.reset();
        } else if (_native) {
            auto load = std::make_shared<NativeLoad>();
            load->layout = *layout;
            load->sites = std::move(sites);
            load->declared = std::move(decl_types);  // read no more here
            load->blocks = std::move(blocks);
            for (const UdtDecl& udt : _registry.udts()) load->udts.emplace(udt.name, udt);
            _native->set_optimized(_machine_code_optimized);
            _native->start(std::move(load));
        }
    }
    return errors;
}

bool LogicEngine::wait_machine_code(std::chrono::milliseconds timeout) { return !_native || _native->wait(timeout); }
bool LogicEngine::wait_first_machine_code(std::chrono::milliseconds timeout) {
    return !_native || _native->wait_first(timeout);
}
std::size_t LogicEngine::machine_code_planned() const noexcept { return _native ? _native->planned() : 0; }
std::size_t LogicEngine::machine_code_routines() const noexcept { return _native ? _native->installed() : 0; }
std::size_t LogicEngine::machine_code_blocks() const noexcept { return _native ? _native->blocks_installed() : 0; }
std::size_t LogicEngine::machine_code_reused() const noexcept { return _native ? _native->reused() : 0; }
std::size_t LogicEngine::machine_code_stored() const noexcept { return _native ? _native->stored() : 0; }
std::size_t LogicEngine::machine_code_compiled() const noexcept { return _native ? _native->compiled() : 0; }
std::size_t LogicEngine::machine_code_pieces() const noexcept { return _native ? _native->pieces() : 0; }

bool LogicEngine::has_startup() const { return _scope && _startup_body; }
bool LogicEngine::has_shutdown() const { return _scope && _shutdown_body; }

std::vector<std::string> LogicEngine::bound_tags() const {
    std::set<std::string> tags;
    for (const Binding& b : _inputs) tags.insert(b.tag);
    for (const Binding& b : _outputs) tags.insert(b.tag);
    return {tags.begin(), tags.end()};
}

void LogicEngine::invalidate_output_tag(const std::string& tag) {
    for (std::size_t i = 0; i < _outputs.size(); ++i)
        if (_outputs[i].tag == tag) _output_cache[i].reset();
}

EngineSnapshot LogicEngine::snapshot() const {
    EngineSnapshot snap;
    if (!_scope) return snap;
    const auto& slots = _scope->entries();
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].defined) snap.add(_scope->layout()->name(static_cast<int>(i)), slots[i].value);
    return snap;
}

Json LogicEngine::last_errors() const {
    Json out = _compile_errors;
    if (!_last_scan_faults.empty()) out["_runtime"] = join_faults(_last_scan_faults);
    return out;
}

}  // namespace velquor::logic
