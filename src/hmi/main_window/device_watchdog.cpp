// The Data Exchange devices' computed tags (Connected, Reconnect, Status, Faulted) and the device
// watchdog, whose tick refreshes the Connected tags and starts one reconnect pass at a
// time on a thread of its own, so that a device that hangs its connect never blocks the GUI.
#include "hmi/main_window/device_watchdog.h"

#include <QTimer>

#include <atomic>
#include <set>

#if defined(__linux__)
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "core/error_log.h"
#include "core/tag_value.h"
#include "core/thread_stacks.h"
#include "hmi/canvas/canvas.h"
#include "comms/device_io_manager.h"
#include "session/data/device_status_tags.h"
#include "hmi/main_window/main_connection.h"
#include "hmi/main_window/project_data_services.h"
#include "hmi/main_window/studio_shell.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/run_mode/logic_scan.h"
#include "session/project/project_document.h"
#include "session/data/data_services.h"
#include "hmi/qt_text.h"
#include "session/tags/system_data.h"

namespace velquor {

namespace {

Logger& devices_log() { return get_logger("comms.DeviceIOManager"); }

std::int64_t this_thread_id() {
#if defined(__linux__)
    return static_cast<std::int64_t>(::syscall(SYS_gettid));
#else
    return 0;
#endif
}

void name_this_thread(const char* name) {
#if defined(__linux__)
    ::pthread_setname_np(::pthread_self(), name);
#else
    (void)name;
#endif
}

}  // namespace

// What the reconnect thread publishes about itself for the stuck report.
DeviceWatchdog::DeviceWatchdog(ProjectState& project, const WindowMode& modes, const ShellPanes& panes, TagIO& tag_io,
                               DeviceIOManager& device_io, MainConnection& conn, LogicScan& scan, ProjectDataServices& data,
                               std::function<void(const Json&)> report_reconnect_finished)
    : _project(project), _modes(modes), _panes(panes), _tag_io(tag_io), _device_io(device_io), _conn(conn), _scan(scan),
      _data(data), _report_reconnect_finished(std::move(report_reconnect_finished)) {}

DeviceWatchdog::~DeviceWatchdog() = default;

struct DeviceWatchdog::ReconnectThreadState {
    std::atomic<std::int64_t> tid{0};
    std::atomic<bool> finished{false};
};

void DeviceWatchdog::init() {
    // Reconnect commands only: the router itself drops writes to the read-only device tags.
    _tag_io.device_reconnect_write_hook = [this](const std::string& tag, const Json& value) {
        return handle_reconnect_write(tag, value);
    };
}

// ---- The computed tags -------------------------------------------------------------------------

void DeviceWatchdog::sync_status_tags() {
    for (const DeviceStatusTagNames& names : device_status_tag_names(_project.device_io_modules)) {
        const std::optional<int> status = _device_io.device_status(names.device_id);
        const Json status_value = status ? Json(static_cast<std::int64_t>(*status)) : Json(0);
        const Json faulted_value = status ? eip_status_faulted(*status) : false;
        const std::pair<const std::string*, const Json*> pushes[] = {{&names.status, &status_value},
                                                                     {&names.faulted, &faulted_value}};
        for (const auto& [name, value] : pushes) {
            const auto prev = status_prev.find(*name);
            if (prev != status_prev.end() && *prev == *value) continue;
            status_prev[*name] = *value;
            _tag_io.on_tag_received(to_qstring(*name), *value);
        }
    }
}

bool DeviceWatchdog::handle_reconnect_write(const std::string& tag, const Json& value) {
    // Every write of widgets and logic passes here: most are answered by the name alone.
    if (!tag.ends_with(DEVICE_RECONNECT_SUFFIX)) return false;
    const auto map = device_reconnect_tag_map(_project.device_io_modules);
    const auto entry = map.find(tag);
    if (entry == map.end()) return false;
    const std::string& device_id = entry->second;
    const bool on = is_truthy(value);
    const auto prev = reconnect_cmd_prev.find(tag);
    const bool was_on = prev != reconnect_cmd_prev.end() && prev->is_boolean() && prev->get<bool>();
    reconnect_cmd_prev[tag] = on;
    if (on && !was_on) {
        // Only drops the session; the next reconnect pass opens the new one off the GUI thread.
        if (_device_io.request_reconnect(device_id, "requested via " + tag)) conn_prev.erase(device_id);
    }
    // A command bit never holds true: the screens show it released at once. Not through the
    // read path, so no trigger or tag server sees a pulse.
    _tag_io.set_cached_tag_value(tag, false);
    _tag_io.router_host->update_screens(tag, false);
    return true;
}

void DeviceWatchdog::sync_connection_tags() {
    if (!_project.device_io_modules.is_array()) return;
    const bool sim = _modes.sim_devices();
    // While Run entry connects the devices, their links may be up before their first values are
    // in: logic that trusts a device's inputs once it reads Connected would see power-up values.
    // The connect pass publishes the tags itself, after the values of its initial read.
    if (!sim && _conn.device_connect_all_in_progress) return;
    for (const Json& d : _project.device_io_modules) {
        if (!d.is_object()) continue;
        const std::string id = device_id_of(d);
        const bool connected = sim || _device_io.is_actually_connected(id);
        const std::string name = device_tag_prefix(d) + std::string(DEVICE_CONNECTED_SUFFIX);
        if (sim) {
            // A simulated device's tag may have been overwritten from the I/O simulation.
            const auto cached = _tag_io.tag_values().find(name);
            if (cached == _tag_io.tag_values().end() || cached->second != Json(true)) conn_prev.erase(id);
        }
        const auto prev = conn_prev.find(id);
        if (prev != conn_prev.end() && *prev == Json(connected)) continue;
        conn_prev[id] = connected;
        _tag_io.on_tag_received(to_qstring(name), connected);
    }
}

// ---- The watchdog ------------------------------------------------------------------------------

bool DeviceWatchdog::reconnect_thread_running() const {
    return _reconnect_state && !_reconnect_state->finished.load();
}

void DeviceWatchdog::on_tick() {
    if (_modes.sim_devices()) {
        sync_connection_tags();
        return;
    }
    if (!reconnect_in_progress) {
        reconnect_in_progress = true;
        reconnect_started_at = _scan.monotonic_now();
        reconnect_stuck_logged = false;
        // The previous pass has delivered its finish, so its thread has ended or is ending.
        if (reconnect_thread.joinable()) reconnect_thread.join();
        auto state = std::make_shared<ReconnectThreadState>();
        _reconnect_state = state;
        reconnect_thread = std::jthread([this, state] {
            name_this_thread("DeviceReconnect");
            state->tid = this_thread_id();
            Json reconnected = Json::object();
            try {
                for (const std::string& id : _device_io.retry_disconnected()) reconnected[id] = true;
            } catch (...) {
                reconnected = Json::object();
                devices_log().exception("Data Exchange auto-reconnect failed");
            }
            state->finished = true;
            try {
                // Always delivered, or no later tick would start another pass.
                _report_reconnect_finished(reconnected);
            } catch (...) {
                devices_log().exception("Data Exchange auto-reconnect could not report its end");
            }
        });
    } else {
        check_reconnect_stuck();
    }
    sync_connection_tags();
}

void DeviceWatchdog::check_reconnect_stuck() {
    if (reconnect_stuck_logged || !_reconnect_state) return;
    const double elapsed = _scan.monotonic_now() - reconnect_started_at;
    if (elapsed < reconnect_stuck_after_s) return;
    reconnect_stuck_logged = true;
    std::string stack = "(thread already finished)";
    if (!_reconnect_state->finished.load()) {
        const std::string all = capture_all_thread_stacks();
        // The thread may end between the check and the capture: then it is not in the dump.
        if (auto own = thread_stack_outermost_first(all, _reconnect_state->tid.load()))
            stack = own->empty() ? std::string("(no frames)") : *own;
    }
    devices_log().warning(
        "Data Exchange auto-reconnect has been running for {:.0f}s -- no device is retried until it returns. "
        "Reconnect thread stack:\n{}",
        elapsed, stack);
}

void DeviceWatchdog::on_reconnect_finished(const Json& reconnected) {
    reconnect_in_progress = false;
    if (!reconnected.is_object() || reconnected.empty()) return;
    if (!_modes.run_mode_active) {
        // The pass outlived its Run session, whose exit already disconnected the devices: take
        // down what it connected since, and nothing else.
        for (const auto& entry : reconnected.items()) _device_io.disconnect_one(entry.key());
        return;
    }
    // Also for a pass of an earlier session still running when this one began: the devices it
    // brought back are the ones this session wants, so their fresh drivers get the tags.
    const std::set<std::string> tags = _panes.canvas->all_tags();
    _tag_io.router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()));
    // An acknowledge left true in the device while it was away would read as one nobody gave.
    for (const auto& entry : reconnected.items()) _data.services->push_device_handshake_tags(entry.key());
}

}  // namespace velquor
