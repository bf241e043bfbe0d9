// The machine-code tier's compile thread and the module that compiles: when routines are taken,
// how many threads compile them, and where the compiler is loaded from.
#include "logic/st/st_native.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#ifdef VELQUOR_ST_JIT
#include <dlfcn.h>
#endif

#include "core/error_log.h"
#include "core/file_trust.h"
#include "core/thread_name.h"

namespace velquor::logic {

namespace {

std::atomic<bool> g_process_ending{false};
std::atomic<std::size_t> g_compile_threads{0};  // of every tier, counted out as each ends

}  // namespace

void end_native_compiles_with_process() noexcept { g_process_ending.store(true); }
bool native_compiles_ending() noexcept { return g_process_ending.load(); }

bool native_compiles_left_behind(std::chrono::milliseconds grace) noexcept {
    const auto until = std::chrono::steady_clock::now() + grace;
    while (g_compile_threads.load() > 0) {
        if (std::chrono::steady_clock::now() >= until) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void NativeTier::abandon(std::unique_ptr<NativeTier> tier) noexcept {
    if (!tier) return;
    tier->cancel();
    for (std::thread& t : tier->_threads)
        if (t.joinable()) t.detach();
    // Its threads read it to their end, which the process's own may come before.
    (void)tier.release();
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

bool NativeTier::take(const std::string& name, std::vector<Stmt>& body, const std::shared_ptr<const CompiledBody>& target,
                      bool hot, NodeIndex& nodes) {
    // Decided here, on a walk that looks nothing up; the plan itself is made on a compile thread.
    {
        ScopeLayout unused;
        Planner check(unused, nullptr, nullptr);
        if (!check.body(body) || !check.worth_it()) return false;
    }
    auto routine = std::make_unique<Routine>();
    routine->name = name;
    routine->body = std::move(body);
    routine->target = target;
    routine->nodes = std::move(nodes);
    routine->hot = hot;
    _routines.push_back(std::move(routine));
    return true;
}

bool NativeTier::take_block(const std::shared_ptr<const CompiledFbType>& type) {
    std::vector<Stmt> body = type->ast->body;  // the type's own tree stays with the type
    {
        ScopeLayout unused;
        Planner check(unused, nullptr, nullptr);
        if (!check.body(body) || !check.worth_it()) return false;
    }
    auto routine = std::make_unique<Routine>();
    routine->name = type->name;
    routine->body = std::move(body);
    routine->target = std::shared_ptr<const CompiledBody>(type, &type->body);
    routine->hot = true;  // small, and run by the routines that call it
    routine->block = type;
    routine->layout = *type->layout;
    for (const auto* list : {&type->ast->var_input, &type->ast->var_output, &type->ast->var_local})
        for (const VarDecl& d : *list) routine->declared.emplace(d.name, d.type_spec);
    _routines.push_back(std::move(routine));
    ++_blocks;
    return true;
}

namespace {

// The cores this process may run on, not the machine's: a panel runtime pinned to a few cores
// would otherwise start threads that only take turns.
std::size_t allowed_cores() {
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = std::max(1, CPU_COUNT(&allowed));
    return cores;
}

}  // namespace

std::size_t native_compile_threads(std::size_t routines) {
    return std::min(routines, std::clamp<std::size_t>(allowed_cores(), 1, 8));
}

bool native_compile_threads_yield(std::size_t threads) { return threads >= allowed_cores(); }

void NativeTier::start(std::shared_ptr<const NativeLoad> load) {
    if (_routines.empty() || !_threads.empty()) return;
    _load = std::move(load);
    for (std::size_t k = 0; k < _routines.size(); ++k)
        if (_routines[k]->hot) _order.push_back(k);
    for (std::size_t k = 0; k < _routines.size(); ++k)
        if (!_routines[k]->hot) _order.push_back(k);
    // Each thread's compiler is made here, before any compile thread exists: the first one made
    // sets up what LLVM keeps for the whole process, which the threads then only use.
    std::string error;
    try {
        std::size_t work = 0;
        // The statements nested ones counted (a block's body: its own only).
        for (const auto& r : _routines) work += 1 + std::max(r->nodes.size(), r->body.size()) / NATIVE_PIECE_WORK;
        for (std::size_t t = native_compile_threads(work); t > 0; --t) {
            std::unique_ptr<NativeCompiler> compiler = make_native_compiler(error);
            if (!compiler) break;
            _compilers.push_back(std::move(compiler));
        }
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown failure";
    }
    if (!error.empty()) {
        get_logger("logic").warning("ST routines stay interpreted: machine code failed ({})", error);
        std::lock_guard lock(_mutex);
        _error = error;
    }
    if (_compilers.empty()) return;
    _running = _compilers.size();
    const bool yield = native_compile_threads_yield(_compilers.size());
    // Named, so that tools (and the Run entry bench, which waits for the whole compile) see them.
    for (auto& compiler : _compilers) {
        ++g_compile_threads;
        struct Unstarted {
            bool started = false;
            ~Unstarted() {
                if (!started) --g_compile_threads;
            }
        } unstarted;
        _threads.emplace_back([this, &compiler, yield] {
            struct CountedOut {
                ~CountedOut() { --g_compile_threads; }
            } counted;
            set_thread_name(NATIVE_COMPILE_THREAD);
            // On every core, the scan and the screens take one whenever they wake: a thread
            // cannot raise its priority again, and these end with their compile.
            if (yield) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), NATIVE_COMPILE_NICE);
            work(compiler);
        });
        unstarted.started = true;
    }
}

namespace {

// Counts the thread in while it compiles a routine.
class Compiling {
public:
    explicit Compiling(std::atomic<std::size_t>& count) : _count(count) { ++_count; }
    ~Compiling() { --_count; }
    Compiling(const Compiling&) = delete;
    Compiling& operator=(const Compiling&) = delete;

private:
    std::atomic<std::size_t>& _count;
};

}  // namespace

void NativeTier::work(std::unique_ptr<NativeCompiler>& owned) {
    NativeCompiler& compiler = *owned;
    std::string error;
    // Once a routine's first code is out (or given up), for wait_first.
    const auto first_done = [this] {
        {
            std::lock_guard lock(_mutex);
            ++_first_done;
        }
        _done.notify_all();
    };
    try {
        // The slots the plans resolve: every name is there already, so the load's layout is only
        // read, shared by every thread (a name without a slot would go in this one's own).
        const std::shared_ptr<const ScopeLayout> shared(_load, &_load->layout);
        ScopeLayout layout(shared);
        while (!_cancel.load(std::memory_order_relaxed)) {
            const std::size_t at = _next.fetch_add(1);
            if (at >= _order.size()) {
                // Every routine's first code is taken: the optimized code of those each scan
                // runs, on the plan their first code was made from (the thread that made it
                // queued it, and drains the queue before it ends).
                std::size_t k = 0;
                bool queued = false;
                {
                    std::lock_guard lock(_mutex);
                    if (!_again.empty()) {
                        k = _again.back();
                        _again.pop_back();
                        queued = true;
                    }
                }
                if (!queued) {
                    // Nothing of its own: the pieces of the long routines the others make, until
                    // they are done.
                    if (_compiling.load() == 0 || _cancel.load(std::memory_order_relaxed)) break;
                    compiler.help(std::chrono::milliseconds(5));
                    continue;
                }
                Routine& r = *_routines[k];
                std::string why;
                NativeCode& code = r.codes[1];
                const Compiling busy(_compiling);
                code = compiler.compile(*r.plan, false, why);
                if (!code.entry) {
                    error += r.name + ": " + why + "; ";  // the first code stays
                    r.plan->shed();
                    continue;
                }
                r.plan->shed();
                publish(r, code);
                continue;
            }
            Routine& r = *_routines[_order[at]];
            const Compiling busy(_compiling);
            auto plan = std::make_unique<NativePlan>();
            plan->name = r.name;
            plan->target = r.target;
            plan->may_throw = true;
            plan->cancelled = &_cancel;
            // A block's body names the slots of its instances' scope, which the type's layout fixed.
            ScopeLayout own;
            if (r.block) own = r.layout;
            ScopeLayout& names = r.block ? own : layout;
            const std::size_t known = names.size();
            Planner planner(names, r.block || _load->sites.empty() ? nullptr : &_load->sites, plan.get(),
                            r.block ? &r.declared : &_load->declared, &_load->blocks, &_load->udts);
            planner.use_nodes(&r.nodes);
            planner.body(r.body);
            release(r.nodes);  // looked up by the plan alone
            if (names.size() != known) {
                // A name without a slot: never expected, the body stays interpreted.
                error += r.name + ": a name without a slot; ";
                if (!r.block) layout = ScopeLayout(shared);
                first_done();
                continue;
            }
            plan->body = std::move(r.body);  // the statements keep their addresses
            std::string why;
            if (r.hot && _optimized && look_for_optimized()) {
                // Optimized code at hand (a second start, or a load made again) is the first and
                // last code: no quick code is made, nor lowered, for it.
                NativeCode& found = r.codes[1];
                found = compiler.find_optimized(*plan, why);
                ++(found.entry ? _found : _missed);
                if (found.entry) {
                    r.plan = std::move(plan);
                    r.plan->shed();
                    publish(r, found);
                    first_done();
                    continue;
                }
                found = {};
                why.clear();
            }
            NativeCode& code = r.codes[0];
            plan->interim = r.hot && _optimized;
            code = compiler.compile(*plan, true, why);
            r.plan = std::move(plan);
            if (!code.entry) {
                error += r.name + ": " + why + "; ";
                first_done();
                continue;
            }
            // Its plan stays for the optimized code that follows.
            const bool again = r.plan->interim;
            if (!again) r.plan->shed();
            publish(r, code);
            if (again) {
                std::lock_guard lock(_mutex);
                _again.push_back(_order[at]);
            }
            first_done();
        }
    } catch (const std::exception& e) {
        error += e.what();
    } catch (...) {
        error += "unknown failure";
    }
    // A compile given up failed for no fault of its own.
    if (!error.empty() && !_cancel.load())
        get_logger("logic").warning("ST routines stay interpreted: machine code failed ({})", error);
    // Done: its JITs go with the last code in them.
    owned.reset();
    {
        std::lock_guard lock(_mutex);
        _error += error;
        --_running;
    }
    _done.notify_all();
}

bool NativeTier::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    return _done.wait_for(lock, timeout, [this] { return _running == 0; });
}

bool NativeTier::wait_first(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    return _done.wait_for(lock, timeout, [this] { return _running == 0 || _first_done == _routines.size(); });
}

std::string NativeTier::error() const {
    std::lock_guard lock(_mutex);
    return _error;
}

void NativeTier::install_ready() {
    _seen = _published.load(std::memory_order_acquire);
    for (const auto& r : _routines) {
        const NativeCode* code = r->latest.load(std::memory_order_acquire);
        if (!code || code == r->installed) continue;
        if (!r->installed) ++(r->block ? _blocks_installed : _installed_count);
        r->target->native_nodes = code->nodes.data();
        r->target->native = code->entry;
        r->installed = code;
        // The quick code is not run again (this is the thread that runs the code): what keeps it
        // goes.
        if (code == &r->codes[1]) r->codes[0] = {};
    }
}

NativeTier::~NativeTier() {
    _cancel.store(true);
    for (std::thread& t : _threads)
        if (t.joinable()) t.join();
    for (const auto& r : _routines)
        if (r->installed && r->target->native == r->installed->entry) {
            r->target->native = nullptr;
            r->target->native_nodes = nullptr;
        }
}

#ifdef VELQUOR_ST_JIT
namespace {

using CompilerEntry = NativeCompiler* (*)(const NativeHelpers&, std::string&);

// The module beside the program first (a runtime folder carries it there), else the one this
// tree built.
std::vector<std::string> module_candidates() {
    std::vector<std::string> out;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) out.push_back((exe.parent_path() / "velquor_st_jit.so").string());
    out.emplace_back(VELQUOR_ST_JIT_MODULE);
    return out;
}

// Loaded once; where it cannot be (no module, no LLVM library on this machine) the engine runs
// every routine interpreted, and the log says why, once.
CompilerEntry compiler_entry() noexcept {
    static const CompilerEntry entry = []() noexcept -> CompilerEntry {
        std::string reason = "no module";
        try {
            for (const std::string& path : module_candidates()) {
                std::error_code ec;
                if (!std::filesystem::exists(path, ec)) continue;
                // Refused before it is opened: a module someone else could have written runs
                // nothing, not even its constructors; and what is loaded is what was checked.
                std::string unsafe, error;
                void* module = load_checked_module(path, unsafe, error);
                if (!unsafe.empty()) {
                    reason = path + ": " + unsafe;
                    get_logger("logic").warning("The ST machine-code module {} is refused ({}): not opened", path, unsafe);
                    continue;
                }
                if (!module) {
                    reason = error;
                    continue;
                }
                using Interface = std::uint64_t (*)();
                const auto interface = reinterpret_cast<Interface>(dlsym(module, "velquor_st_jit_interface"));
                if (!interface || interface() != native_interface()) {
                    reason = path + ": built for another engine";
                    get_logger("logic").warning("The ST machine-code module {} is of another build: not used", path);
                    dlclose(module);
                    continue;
                }
                if (void* f = dlsym(module, "velquor_st_jit_compiler")) return reinterpret_cast<CompilerEntry>(f);
                reason = path + ": no entry";
            }
            get_logger("logic").warning("ST machine code is not available ({}): routines run interpreted", reason);
        } catch (...) {
            // Out of memory while looking: interpreted, unlogged.
        }
        return nullptr;
    }();
    return entry;
}

}  // namespace

const void* module_address() noexcept { return reinterpret_cast<const void*>(compiler_entry()); }

bool native_built() noexcept { return compiler_entry() != nullptr; }

std::unique_ptr<NativeCompiler> make_native_compiler(std::string& error) {
    const CompilerEntry entry = compiler_entry();
    if (!entry) {
        error = "no machine-code module";
        return nullptr;
    }
    return std::unique_ptr<NativeCompiler>(entry(native_helpers(), error));
}
#else
const void* module_address() noexcept { return nullptr; }
bool native_built() noexcept { return false; }
std::unique_ptr<NativeCompiler> make_native_compiler(std::string& error) {
    error = "built without machine code";
    return nullptr;
}
#endif

}  // namespace velquor::logic
