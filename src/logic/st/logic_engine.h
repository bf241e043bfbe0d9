#pragma once
// The logic engine: compiles a project's ST routines, UDTs and function blocks into one program
// over one shared scope, binds variable leaves to project tags, and runs the Main routine once
// per scan with change-only write-back, and STARTUP and SHUTDOWN once with forced writes.
//
// One thread drives an engine at a time; it takes no locks. The tag callables run synchronously
// inside tick, run_startup and run_shutdown; whatever they throw passes through to the caller.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/json.h"
#include "logic/st/st_runtime.h"

namespace velquor::logic {

class NativeTier;

// A tag's current value, or null when it has none (unknown, or not read yet).
using TagReader = std::function<Json(const std::string& tag)>;
using TagWriter = std::function<void(const std::string& tag, const Json& value)>;

// ---- Binding paths -------------------------------------------------------------------------------

// A step of a binding path: a variable or member name, or a declared (not zero-based) index.
using PathStep = std::variant<std::string, std::int64_t>;

// Why a binding path does not name a bindable leaf.
class BindingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "IO.Arr[2]" gives IO, Arr, 2. BindingError for a malformed segment.
std::vector<PathStep> path_steps(const std::string& path);

// Checks that `path` names a scalar leaf of a declared input, output or in-out variable.
void validate_binding(const std::string& path, const std::unordered_map<std::string, TypeSpec>& decl_types,
                      const std::unordered_map<std::string, std::string>& decl_kind, const TypeRegistry& registry);

// ---- Snapshot ------------------------------------------------------------------------------------

// Every variable of the shared scope with its current value, in declaration order. Arrays,
// structures and instances are the engine's live objects: read them only. Look names up from
// one thread at a time (the first look-up of a large snapshot sorts an index).
class EngineSnapshot {
public:
    using Entry = std::pair<std::string, StValue>;
    void add(std::string name, StValue value) {
        _entries.emplace_back(std::move(name), std::move(value));
        _by_name.clear();
    }
    const StValue* find(std::string_view name) const;
    const StValue& at(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::size_t size() const noexcept { return _entries.size(); }
    bool empty() const noexcept { return _entries.empty(); }
    std::vector<Entry>::const_iterator begin() const noexcept { return _entries.begin(); }
    std::vector<Entry>::const_iterator end() const noexcept { return _entries.end(); }

private:
    std::vector<Entry> _entries;
    // Entry positions sorted by name, made on the first look-up of a large snapshot: live views
    // look up hundreds of names in it after every scan.
    mutable std::vector<std::size_t> _by_name;
};

// ---- Engine --------------------------------------------------------------------------------------

class LogicEngine {
public:
    LogicEngine();
    ~LogicEngine();
    LogicEngine(const LogicEngine&) = delete;
    LogicEngine& operator=(const LogicEngine&) = delete;

    // Compiles the project's logic_routines, logic_udt_defs and logic_function_blocks lists (a
    // null or absent list counts as empty). Every rejected item becomes one message and is left
    // out; the rest compiles and runs. Always starts from a clean state.
    std::vector<std::string> load(const Json& routines, const Json& udt_defs, const Json& function_blocks = Json());
    // The messages load would give, in the same order, without keeping what a run needs: each
    // routine's tree and compiled body are let go as soon as it is compiled, and no variable
    // store or binding is kept. The engine is left unloaded.
    std::vector<std::string> check(const Json& routines, const Json& udt_defs, const Json& function_blocks = Json());

    // One cyclic scan of Main: inputs refreshed, Main run, changed outputs written back. Does
    // nothing before load, after stop, or without a Main routine.
    void tick(const TagReader& read_tag, const TagWriter& write_tag);
    bool has_startup() const;
    bool has_shutdown() const;
    // One forced pass of STARTUP / SHUTDOWN; returns its faults (kept under "_startup" /
    // "_shutdown" in last_errors until a clean run).
    std::vector<std::string> run_startup(const TagReader& read_tag, const TagWriter& write_tag);
    std::vector<std::string> run_shutdown(const TagReader& read_tag, const TagWriter& write_tag);

    // Every bound tag once, sorted.
    std::vector<std::string> bound_tags() const;
    // After a write to `tag` from outside the engine: its output-only paths are written again.
    void invalidate_output_tag(const std::string& tag);
    EngineSnapshot snapshot() const;
    // Compile messages by item, "_startup"/"_shutdown" faults, and "_runtime": the last scan's.
    Json last_errors() const;
    double last_scan_ms() const noexcept { return _last_scan_ms; }
    // The last scan's faults, each "[routine] line N: message"; empty after a clean scan.
    const std::vector<std::string>& last_scan_faults() const noexcept { return _last_scan_faults; }
    // Back to the state before the first load.
    void stop();
    // The lowering of the bodies the next load compiles (Compiled unless set).
    void set_lowering(Lowering lowering) noexcept { _lowering = lowering; }
    Lowering lowering() const noexcept { return _lowering; }
    // Whether the next load compiles the routines to machine code in the background, to run as
    // such from the first pass after the code is ready (with the compiled lowering only). On
    // where the build has the tier, unless VELQUOR_ST_INTERPRET_ONLY=1.
    void set_machine_code(bool on) noexcept { _machine_code = on; }
    bool machine_code() const noexcept { return _machine_code; }
    // Whether the next load's routines that run every scan get optimized machine code after
    // the quick code every routine gets first (on unless set; tests of the quick code).
    void set_machine_code_optimized(bool on) noexcept { _machine_code_optimized = on; }
    // Waits until the last load's machine code is compiled; true when it is, or when there is
    // none to wait for. The next pass installs it.
    bool wait_machine_code(std::chrono::milliseconds timeout);
    // The same for the first code of every routine (the optimized code may follow).
    bool wait_first_machine_code(std::chrono::milliseconds timeout);
    // Routines of the last load the tier took on, and those running as machine code now.
    std::size_t machine_code_planned() const noexcept;
    std::size_t machine_code_routines() const noexcept;
    // User function block types whose body runs as machine code.
    std::size_t machine_code_blocks() const noexcept;
    // Code of the last load (first or optimized) that was not made again: an earlier load in
    // this process made it for the same routine, as the same lowering.
    std::size_t machine_code_reused() const noexcept;
    // Of the rest, the code taken from the disk, as an earlier process made it, and the code
    // compiled by this load.
    std::size_t machine_code_stored() const noexcept;
    std::size_t machine_code_compiled() const noexcept;
    // The functions that code was made of beyond one a routine: a long routine's pieces.
    std::size_t machine_code_pieces() const noexcept;

    bool loaded() const noexcept { return _scope != nullptr; }
    // The shared scope while loaded (nullptr otherwise), for tools and tests.
    Scope* scope() noexcept { return _scope.get(); }

private:
    struct Binding {
        std::string path;
        std::string tag;
        std::vector<PathStep> steps;
        // By step: where the structure member was found last (a hint, checked on every use).
        mutable std::vector<std::uint32_t> member_hints;
        int root = 0;            // slot of the root variable
        int input_index = -1;    // the input binding of the same path (output bindings)
        int output_index = -1;   // the output binding of the same path (input bindings)
        // What the routines can do to the path, found once at load (input bindings only): the
        // store sites that store into it surely (an assignment to it or to a structure or array
        // above it as a whole, a FOR counter) or perhaps (an element by a computed index), and
        // whether a structure or array above it is shared (handed to a block call, or assigned
        // to a variable that does not copy it), after which a block or an alias may write into it.
        std::vector<int> sure_sites;
        std::vector<int> perhaps_sites;
        bool shared = false;
    };
    struct AliasMember {
        const Binding* binding;
        int input_index;
        int output_index;
    };
    struct RoleSets {
        std::vector<char> outputs;  // by output binding: written back for the role
        std::vector<char> forced;   // by output binding: written even when unchanged
    };

    void reset();
    // load, or with `check_only` check.
    std::vector<std::string> load_items(const Json& routines, const Json& udt_defs, const Json& function_blocks,
                                        bool check_only);
    std::vector<std::string> run_once(const std::shared_ptr<const CompiledBody>& body, const std::string& role,
                                      const TagReader& read_tag, const TagWriter& write_tag);
    // One pass of `body`, the routine `routine_name`, writing back the outputs of `sets` (none
    // when null).
    std::vector<std::string> execute(const CompiledBody& body, const std::string& routine_name, const RoleSets* sets,
                                     const TagReader& read_tag, const TagWriter& write_tag, bool force_write);
    // The routine name and the output sets of a role, looked up once.
    struct RoleRun {
        std::string routine;
        const RoleSets* sets = nullptr;
    };
    RoleRun role_run(const std::string& role) const;
    // Writes output `i`'s value to its tag when its text's copies as a tag value (TAG_TEXT_COPIES, LIST_TEXT_COPIES in an array)
    // fit in the text total; false, with a fault, when they would take the total past its bound.
    bool write_output(std::size_t i, const StValue& value, const TagWriter& write_tag, std::vector<std::string>& faults);
    // Forgets what every output last wrote (the outputs are gone).
    void release_output_texts() noexcept;
    void sync_aliases();
    // The cyclic scan's agreement of aliases: what each member holds after the input refresh,
    // then, before each CALL, the groups of the routines that may have run since the last
    // agreement, and those again after the body. After the body, a group two of whose members
    // were stored into since the last agreement is left to the write-back (binding order).
    void agree_aliases_at_start();
    void agree_aliases_before(const std::string& target);
    void agree_aliases_after_body();
    void agree_alias_group(std::size_t group, bool lone_change_only);
    void agree_alias_groups(const std::vector<std::size_t>* groups, bool lone_change_only);
    // The alias groups of a routine's bound paths, or nullptr for none.
    const std::vector<std::size_t>* alias_groups_of(const std::string& routine) const;
    StValue get_path(const Binding& b) const;
    void set_path(const Binding& b, StValue value);
    const StValue* previous_value(int input_index, int output_index) const;
    // Whether a routine wrote the input binding's path in this pass: a sure store site of it
    // stored, or a store that perhaps reached it, or a sharer of it, changed its value.
    bool written_in_pass(std::size_t input_index) const;
    // Whether a routine wrote it since its in-out was last written back (or, for an input-only
    // path, in this pass).
    bool written(std::size_t input_index) const {
        return _written[input_index] || written_in_pass(input_index);
    }

    std::unique_ptr<Scope> _scope;
    CallTable _call_table;
    TypeRegistry _registry;
    std::shared_ptr<const CompiledBody> _main_body, _startup_body, _shutdown_body;
    std::unordered_map<std::string, std::string> _body_names;
    std::vector<Binding> _inputs;
    std::vector<Binding> _outputs;
    std::unordered_map<std::string, RoleSets> _roles;
    RoleRun _cyclic;  // of the "cyclic" role, for every scan
    std::vector<std::vector<AliasMember>> _alias_groups;
    // By routine name: the alias groups its variables are members of.
    std::unordered_map<std::string, std::vector<std::size_t>> _alias_groups_of_routine;
    // By group, by member, this pass only: the value at the group's last agreement.
    std::vector<std::vector<std::optional<StValue>>> _alias_seen;
    // The routines whose code may have run since the last agreement.
    std::vector<const std::vector<std::size_t>*> _alias_pending;
    // By group: the agreement stamp it was last checked at, so one agreement checks it once.
    std::vector<std::uint64_t> _alias_checked;
    std::uint64_t _alias_stamp = 0;
    // By output binding: its alias group, or -1.
    std::vector<int> _output_alias_group;
    std::vector<std::optional<StValue>> _output_cache;  // by output binding
    // By output binding: the bytes its last text written holds in its copies as tag values.
    std::vector<std::int64_t> _output_text_held;
    std::vector<std::optional<StValue>> _scan_start;    // by input binding, this pass only
    // By input binding: an in-out a routine wrote in an earlier pass whose role did not write it
    // back (STARTUP storing into an in-out of Main, say).
    std::vector<char> _written;
    // By input binding, this pass only: the value after the input refresh, for a path a store
    // perhaps reaches or a sharer may change.
    std::vector<std::optional<StValue>> _pass_start;
    Json _compile_errors = Json::object();
    std::vector<std::string> _last_scan_faults;
    double _last_scan_ms = 0.0;
    Lowering _lowering = Lowering::Compiled;
    bool _machine_code = false;
    bool _machine_code_optimized = true;
    std::unique_ptr<NativeTier> _native;  // the last load's machine code
    // Ends the load before's tier (its compile threads finish the routine in hand) off the
    // loading thread.
    std::jthread _retiring;
};

// Faults in one text, as last_errors() keeps them: joined by "; ".
std::string join_faults(const std::vector<std::string>& faults);

// Output equality of write-back: reals within a relative 1e-6 (at least 1e-12), everything else
// by value; a truth value equals the integer 1 or 0.
bool same_output_value(const StValue* previous, const StValue& current);

}  // namespace velquor::logic
