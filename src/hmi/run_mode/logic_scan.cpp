// The logic scan tick, the STARTUP gate, the one-shot system routines and the engine's tag read
// (answered from the tag-value cache, never from a driver).
#include "hmi/run_mode/logic_scan.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/error_log.h"
#include "core/py_number.h"
#include "comms/device_io_manager.h"
#include "logic/codegen/io_feeds.h"
#include "logic/st/logic_value_format.h"
#include "logic/st/st_runtime.h"
#include "logic/st/st_value.h"
#include "hmi/main_window/device_exchange.h"
#include "hmi/main_window/device_watchdog.h"
#include "hmi/main_window/item_windows.h"
#include "hmi/main_window/main_connection.h"
#include "hmi/main_window/shell_controls.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/run_mode/run_session.h"
#include "session/project/project_document.h"

namespace velquor {

namespace {

Logger& logic_log() { return get_logger("logic"); }

constexpr int SYSTEM_DATA_TICK_MS = 50;

// The value as the system routines' log lines show it: True/False, integers, Python's float
// repr, texts in single quotes.
std::string literal(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) return py_float_repr(v.get<double>());
    if (v.is_string()) return "'" + v.get<std::string>() + "'";
    if (v.is_null()) return "None";
    return v.dump();
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace

LogicScan::LogicScan(QObject& timer_owner, ProjectState& project, const ShellControls& controls, const WindowMode& modes,
                     std::unique_ptr<RunSession>& run, TagIO& tag_io, MainConnection& conn, DeviceIOManager& device_io,
                     DeviceWatchdog& devices, DeviceExchange& exchange, ItemWindows& items)
    : system_data_timer(new QTimer(&timer_owner)), _project(project), _controls(controls), _modes(modes), _run(run),
      _tag_io(tag_io), _conn(conn), _device_io(device_io), _devices(devices), _exchange(exchange), _items(items) {
    system_data_timer->setInterval(SYSTEM_DATA_TICK_MS);
}

void LogicScan::init() {
    _tag_io.invalidate_logic_output_hook = [this](const std::string& tag) { _forget_output(tag); };
    connect(system_data_timer, &QTimer::timeout, this, [this] { on_system_data_tick(); });
    system_data_timer->start();
}

void LogicScan::start(std::vector<std::pair<std::string, std::string>>& warnings) {
    if (!engine) engine = std::make_unique<logic::LogicEngine>();
    const std::vector<std::string> errors =
        engine->load(_project.logic_routines, _project.logic_udt_defs, _project.logic_function_blocks);
    if (!errors.empty()) {
        std::string text;
        for (std::size_t i = 0; i < errors.size(); ++i) text += (i ? "\n" : "") + errors[i];
        warnings.emplace_back("Logic Editor", text);
    }
    // The new session waits for STARTUP and owes SHUTDOWN; only the deadline is the entry's.
    _run->logic_startup_deadline = monotonic_now() + STARTUP_DEVICE_WAIT_S;
    _run->logic_timer->start(_project.logic_scan_ms > 0 ? _project.logic_scan_ms : 50);
}

double LogicScan::monotonic_now() const {
    if (monotonic_clock) return monotonic_clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void LogicScan::on_tick() {
    // A tag callable that throws ends this tick only: the timer keeps scanning, and an unattended
    // runtime must not stop at a dialog for a fault that repeats every scan.
    try {
        tick_once();
        tick_failure.clear();
    } catch (const std::exception& e) {
        if (tick_failure != e.what()) {
            tick_failure = e.what();
            logic_log().error("Logic scan ended by an error: {}", tick_failure);
        }
    }
}

void LogicScan::_forget_output(const std::string& tag) {
    if (!engine) return;
    if (_engine_running) _forget_after_pass.push_back(tag);
    else engine->invalidate_output_tag(tag);
}

void LogicScan::_forget_held_outputs() {
    _engine_running = false;
    for (const std::string& tag : std::exchange(_forget_after_pass, {}))
        if (engine) engine->invalidate_output_tag(tag);
}

namespace {

// Marks a pass of the engine, ended by a throw too.
struct EnginePass {
    bool& running;
    std::function<void()> done;
    explicit EnginePass(bool& flag, std::function<void()> then) : running(flag), done(std::move(then)) { running = true; }
    ~EnginePass() { done(); }
    EnginePass(const EnginePass&) = delete;
    EnginePass& operator=(const EnginePass&) = delete;
};

}  // namespace

bool LogicScan::_halted() const {
    // Nothing scans outside a Run session, nor once SHUTDOWN has run (at the end of the session,
    // at a signal or before a power action): a scan after it would undo the safe state it set.
    return !_run || _run->power_action_halted || !_run->logic_shutdown_pending;
}

bool LogicScan::scanning() const { return !_halted() && _project.logic_engine_enabled && engine; }

void LogicScan::after_next_scan(QObject* context, std::function<void()> then) {
    _after_scan.emplace_back(context, std::move(then));
}

void LogicScan::_run_after_scan() {
    // Taken out first: a release may press again, which waits for the scan after this one.
    auto waiting = std::exchange(_after_scan, {});
    for (auto& [context, then] : waiting)
        if (context) then();
}

void LogicScan::tick_once() {
    if (_halted()) {
        _run_after_scan();
        return;
    }
    if (!_project.logic_engine_enabled) {
        _run_after_scan();
        // With the engine off the views follow the bound tags' values.
        _items._feed_logic_views();
        return;
    }
    if (_run->logic_startup_pending) {
        if (_conn.device_connect_all_in_progress && monotonic_now() < _run->logic_startup_deadline) return;
        if (_conn.device_initial_read_in_progress.load()) return;
        // A replaced driver's initial read no longer holds STARTUP back.
        if (_conn.plc_initial_read_driver && _conn.plc_initial_read_driver == _conn.driver) return;
        // Devices without an initial read are connected before any of their inputs is in: the
        // first scan would see power-up values (an E-stop input FALSE) and latch alarms on them.
        if (devices_await_first_answer() && monotonic_now() < _run->logic_startup_deadline) {
            _run->logic_startup_waited_for_answers = true;
            return;
        }
        if (std::exchange(_run->logic_startup_waited_for_answers, false)) return;
        _run->logic_startup_pending = false;
        if (engine->has_startup()) {
            run_system_routine("STARTUP", [this](const logic::TagReader& r, const logic::TagWriter& w) {
                return engine->run_startup(r, w);
            });
        } else {
            logic_log().info("STARTUP routine not run: disabled or failed to compile");
        }
    }
    ++_scans_started;
    {
        // Ended by a throw too: a failed scan must not leave later values taken as the logic's.
        struct InScan {
            bool& flag;
            ~InScan() { flag = false; }
        } in_scan{_in_scan = true};
        const EnginePass pass(_engine_running, [this] { _forget_held_outputs(); });
        // An array the scan fills element by element is served whole, after the scan.
        const ArrayListHold lists(*_tag_io.router);
        engine->tick([this](const std::string& t) { return read_tag(t); },
                     [this](const std::string& t, const Json& v) { _tag_io.router->logic_write_tag(t, v); });
    }
    ++_scans_run;
    // A momentary press's OFF write waits for a scan that read its ON (momentary_release.h).
    _run_after_scan();
    log_scan_faults(engine->last_scan_faults());
    _items._feed_logic_views();
}

bool LogicScan::fault_log_line_allowed() {
    const double now = monotonic_now();
    auto& times = _run->logic_fault_log_times;
    while (!times.empty() && now - times.front() >= 60.0) times.pop_front();
    if (times.size() >= MAX_FAULT_LOG_LINES_PER_MINUTE) {
        if (_run->logic_fault_lines_held++ == 0)
            logic_log().error("Logic scan faults: {} lines in a minute; further ones are held until the minute has passed",
                              MAX_FAULT_LOG_LINES_PER_MINUTE);
        return false;
    }
    if (const std::uint64_t held = std::exchange(_run->logic_fault_lines_held, 0); held > 0)
        logic_log().error("Logic scan faults: {} {} held", held, held == 1 ? "line was" : "lines were");
    times.push_back(now);
    return true;
}

void LogicScan::log_scan_faults(const std::vector<std::string>& faults) {
    // A routine that faults every scan would otherwise say nothing (no diagnosis window is
    // open), or flood the log at the scan rate.
    if (faults.empty()) {
        if (_run->logic_scan_faults_logged.empty()) return;
        if (fault_log_line_allowed()) logic_log().info("Logic scan recovered: a scan of Main ran without faults");
        _run->logic_scan_faults_logged.clear();
        return;
    }
    // A fault whose text changes every scan (it names a value) stops being logged at the cap.
    constexpr std::size_t MAX_LOGGED = 50;
    for (const std::string& fault : faults) {
        if (_run->logic_scan_faults_logged.count(fault)) continue;
        if (_run->logic_scan_faults_logged.size() > MAX_LOGGED) return;
        if (_run->logic_scan_faults_logged.size() == MAX_LOGGED) {
            _run->logic_scan_faults_logged.insert(std::string());  // marks the cap as reported
            if (fault_log_line_allowed())
                logic_log().error("Logic scan faults: {} distinct faults logged; further ones are not, until a clean scan",
                                  MAX_LOGGED);
            return;
        }
        _run->logic_scan_faults_logged.insert(fault);
        if (fault_log_line_allowed()) logic_log().error("Logic scan fault: {}", fault);
    }
}

namespace {

// A map built member by member without the ordered map's search for an existing key on every
// insert, which made a snapshot of thousands of variables quadratic; a repeated key keeps its
// first place and takes the last value, as assigning would.
class SnapshotBuilder {
public:
    explicit SnapshotBuilder(std::size_t expected) {
        _members.reserve(expected);
        _out.get_ref<Json::object_t&>().reserve(expected);
    }
    void set(const std::string& key, Json value) {
        auto& members = static_cast<Json::object_t::Container&>(_out.get_ref<Json::object_t&>());
        const auto [it, fresh] = _members.emplace(key, members.size());
        if (fresh) members.emplace_back(key, std::move(value));
        else members[it->second].second = std::move(value);
    }
    Json take() { return std::move(_out); }

private:
    Json _out = Json::object();
    std::unordered_map<std::string, std::size_t> _members;
};

}  // namespace

std::tuple<Json, double, Json> LogicScan::current_snapshot(bool for_display) {
    if (!_project.logic_engine_enabled) return {live_tag_snapshot(), 0.0, Json::object()};
    // No engine until Run mode first loads one: nothing has been declared or scanned yet.
    if (!engine) return {Json::object(), 0.0, Json::object()};
    const auto scope = engine->snapshot();
    SnapshotBuilder builder(scope.size());
    for (const auto& [name, value] : scope)
        builder.set(name, for_display ? logic::to_display_json(value) : logic::to_json(value));
    Json snap = builder.take();
    const double scan_ms = engine->last_scan_ms();
    return {std::move(snap), scan_ms, engine->last_errors()};
}

Json LogicScan::live_tag_snapshot() const {
    if (!_project.logic_routines.is_array()) return Json::object();
    SnapshotBuilder out(0);
    for (const Json& routine : _project.logic_routines) {
        if (!routine.is_object()) continue;
        const auto it = routine.find("var_bindings");
        if (it == routine.end() || !it->is_object()) continue;
        for (const auto& [path, tag] : it->items()) {
            Json value;  // no value: the tag has none cached
            if (tag.is_string()) {
                const auto c = _tag_io.tag_values().find(tag.get<std::string>());
                if (c != _tag_io.tag_values().end()) value = c->second;
            }
            out.set(path, std::move(value));
        }
    }
    return out.take();
}

std::string LogicScan::system_routine_write_record(const std::string& tag, const Json& value) {
    const std::string written = _tag_io.router->resolve_bit_write(tag, value).first;
    const TagRoute route = _tag_io.router->resolve_tag_driver(written);
    std::string dest;
    if (!route) dest = _conn.driver ? "main PLC" : "DROPPED: main PLC not connected";
    else if (*route == INTERNAL_ROUTE) dest = "internal";
    else if (_device_io.is_connected(*route)) dest = "device " + *route;
    else dest = "DROPPED: device " + *route + " not connected";
    return tag + "=" + literal(value) + " (" + dest + ")";
}

void LogicScan::run_system_routine(
    const std::string& label,
    const std::function<std::vector<std::string>(const logic::TagReader&, const logic::TagWriter&)>& run,
    std::vector<std::pair<std::string, std::string>>* written) {
    std::vector<std::string> records;
    const logic::TagWriter recording = [this, &records, written](const std::string& tag, const Json& value) {
        records.push_back(system_routine_write_record(tag, value));
        if (written) written->emplace_back(tag, records.back());
        _tag_io.router->logic_write_tag(tag, value);
    };
    std::vector<std::string> faults;
    {
        const EnginePass pass(_engine_running, [this] { _forget_held_outputs(); });
        const ArrayListHold lists(*_tag_io.router);
        faults = run([this](const std::string& t) { return read_tag(t); }, recording);
    }
    if (!written)
        logic_log().info("{} routine ran: wrote {}", label, records.empty() ? std::string("no bound tags") : join(records, "; "));
    if (!faults.empty()) logic_log().error("{} routine: {}", label, join(faults, "; "));
}

void LogicScan::run_shutdown_routine() {
    if (!_run || !_run->logic_shutdown_pending) return;
    _run->logic_shutdown_pending = false;
    _run->logic_startup_pending = false;
    if (_project.logic_engine_enabled && engine->has_shutdown()) {
        const std::uint64_t mark = _tag_io.router->write_mark();
        // SHUTDOWN writes the safe state: from here on the devices are asked nothing more, so
        // that no poll read goes before or between its writes, and its writes go ahead of the
        // scans' writes still waiting (one of an address it writes is dropped: its value is the
        // last word).
        // (The writes are gated first: one the driver holds back from here on waits for them.)
        _tag_io.router->begin_final_writes();
        _device_io.end_polls();
        if (_conn.driver && _conn.driver->waits_on_peer()) _conn.driver->end_polls();
        std::vector<std::pair<std::string, std::string>> written;
        run_system_routine("SHUTDOWN", [this](const logic::TagReader& r, const logic::TagWriter& w) {
            return run_shutdown_within_budget(r, w);
        }, &written);
        _tag_io.router->release_final_writes();
        // They go through the writer threads, which drop what has not started once the run
        // ends: let them reach their devices first, bounded, so a hung device cannot hold the end.
        // One still under way was sent and not answered in time (its device may take it), or
        // never left: its driver says which.
        const std::vector<TagRouter::UnfinishedWrite> not_run = _tag_io.router->end_final_writes(SHUTDOWN_WRITES_WAIT);
        std::vector<std::string> unanswered, unsent;
        for (const TagRouter::UnfinishedWrite& w : not_run)
            (w.sent ? unanswered : unsent).push_back(w.tag + "=" + literal(w.value));
        if (!unanswered.empty())
            logic_log().warning("SHUTDOWN routine: not confirmed by their devices after {} ms: {}",
                                SHUTDOWN_WRITES_WAIT.count(), join(unanswered, ", "));
        if (!unsent.empty())
            logic_log().warning("SHUTDOWN routine: not sent to their devices within {} ms: {}",
                                SHUTDOWN_WRITES_WAIT.count(), join(unsent, ", "));
        // A write its device then refused is told here, since the process ends before the window
        // would hear of it.
        // A write refused because its link was down never reached the device: told as not written.
        std::map<std::string, std::pair<bool, std::string>> failed;  // tag: not confirmed, why
        for (const TagWriteResult& r : _tag_io.router->failed_writes_after(mark)) {
            const bool unconfirmed = write_not_confirmed(r.error);
            const bool unsent = r.link_down || write_refused_for_link_down(r.error);
            if (unsent)
                logic_log().warning("SHUTDOWN routine: {}={} was not written: {}", r.tag, literal(r.value), r.error);
            else
                logic_log().warning("SHUTDOWN routine: {}={} {} by its device: {}", r.tag, literal(r.value),
                                    unconfirmed ? "was not confirmed" : "was not taken", r.error);
            failed[r.tag] = {unconfirmed, r.error};
        }
        // What was written, what its device did not confirm, and what was not written and why: a
        // line that names a write as done only when its device took it.
        std::vector<std::string> wrote, not_confirmed, not_written;
        for (const auto& [tag, record] : written) {
            const auto unrun = std::find_if(not_run.begin(), not_run.end(), [&](const auto& w) { return w.tag == tag; });
            const std::string within = std::to_string(SHUTDOWN_WRITES_WAIT.count()) + " ms";
            // The record's destination gives way to why it failed.
            if (const auto f = failed.find(tag); f != failed.end())
                (f->second.first ? not_confirmed : not_written).push_back(record.substr(0, record.rfind(" (")) + " (" +
                                                                          f->second.second + ")");
            else if (unrun != not_run.end() && unrun->sent)
                not_confirmed.push_back(record + " (sent; no answer from its device within " + within + ")");
            else if (unrun != not_run.end())
                not_written.push_back(record + " (not sent within " + within + ")");
            else if (record.find("(DROPPED: ") != std::string::npos) not_written.push_back(record);
            else wrote.push_back(record);
        }
        std::string summary = written.empty() ? std::string("no bound tags")
                              : wrote.empty() ? std::string("nothing")
                                              : join(wrote, "; ");
        if (!not_confirmed.empty()) summary += "; not confirmed: " + join(not_confirmed, "; ");
        if (!not_written.empty()) summary += "; not written: " + join(not_written, "; ");
        if (not_confirmed.empty() && not_written.empty()) logic_log().info("SHUTDOWN routine ran: wrote {}", summary);
        else logic_log().warning("SHUTDOWN routine ran: wrote {}", summary);
    }
}

std::vector<std::string> LogicScan::run_shutdown_within_budget(const logic::TagReader& read_tag,
                                                             const logic::TagWriter& write_tag) {
    // Past the budget the routine is stopped as a signal stops a scan: at its next loop pass or
    // fault; what it set so far is written as after any fault.
    std::mutex m;
    std::condition_variable cv;
    bool done = false, stopped = false;
    const auto started = std::chrono::steady_clock::now();
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, SHUTDOWN_RUN_BUDGET, [&] { return done; })) {
            stopped = true;
            logic::request_scan_stop();
        }
    });
    std::vector<std::string> faults;
    try {
        faults = engine->run_shutdown(read_tag, write_tag);
    } catch (...) {
        {
            const std::lock_guard lock(m);
            done = true;
        }
        cv.notify_one();
        watchdog.join();
        if (stopped) logic::clear_scan_stop();
        throw;
    }
    {
        const std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    if (!stopped) return faults;
    logic::clear_scan_stop();
    // Said once, in its own line: the stop is not a fault of the routine.
    std::string where;
    std::erase_if(faults, [&where](const std::string& f) {
        const bool stop = f.ends_with(logic::SCAN_STOPPED_TEXT);
        if (stop && where.empty()) where = f.substr(0, f.size() - std::string_view(logic::SCAN_STOPPED_TEXT).size());
        return stop;
    });
    if (where.ends_with(": ")) where.resize(where.size() - 2);
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    logic_log().warning("SHUTDOWN routine stopped after {} ms{}: it may run {} ms at most, so that the program ends",
                        ran.count(), where.empty() ? std::string() : " at " + where, SHUTDOWN_RUN_BUDGET.count());
    return faults;
}

Json LogicScan::read_tag(const std::string& tag) {
    auto cached = [this](const std::string& name) -> Json {
        // A write still on its way to its device is what the device holds next: a poll read
        // before it came in after it, and the logic must not take that for a change (a tap's ON
        // that it never sees, or its own reset undone).
        if (_tag_io.router)
            if (std::optional<Json> going = _tag_io.router->write_on_its_way(name)) return std::move(*going);
        const auto it = _tag_io.tag_values().find(name);
        return it == _tag_io.tag_values().end() ? Json() : it->second;
    };
    if (!_modes.sim_devices()) return cached(tag);
    const FeedSources& sources = _exchange.sim_device_sources();
    if (_exchange.sim_feeds.connected_tags().count(tag)) return true;
    // A device input reports the input it feeds, passed back through IO_Mapping and scaling.
    if (sources.count(tag)) return io_feeds::source_value(tag, sources, cached);
    return cached(tag);
}

}  // namespace velquor
