// The System Data tags, computed every 50 ms and pushed through the read path when they change,
// and the operator's user tags.
#include "hmi/run_mode/logic_scan.h"

#include <QAction>

#include "core/datetime_value.h"
#include "core/tag_value.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/device_watchdog.h"
#include "hmi/main_window/main_connection.h"
#include "hmi/main_window/shell_controls.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/run_mode/run_session.h"
#include "session/project/project_document.h"
#include "hmi/qt_text.h"
#include "session/access/security.h"
#include "session/tags/system_data.h"

#include <chrono>

namespace velquor {

namespace {

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool LogicScan::any_device_disconnected() const {
    if (!_project.device_io_modules.is_array()) return false;
    for (const Json& d : _project.device_io_modules) {
        if (!d.is_object()) continue;
        // A device switched off is not expected to be connected, so it raises no alarm.
        const auto en = d.find("enabled");
        if (en != d.end() && !is_truthy(*en)) continue;
        const auto id = d.find("device_id");
        if (!_device_io.is_actually_connected(id != d.end() && id->is_string() ? id->get<std::string>() : std::string()))
            return true;
    }
    return false;
}

bool LogicScan::devices_await_first_answer() const {
    if (_modes.sim_devices() || !_project.device_io_modules.is_array()) return false;
    for (const Json& d : _project.device_io_modules) {
        if (!d.is_object()) continue;
        const auto en = d.find("enabled");
        if (en != d.end() && !is_truthy(*en)) continue;
        const auto id = d.find("device_id");
        if (id != d.end() && id->is_string() && _device_io.awaits_first_answer(id->get<std::string>())) return true;
    }
    return false;
}

void LogicScan::on_system_data_tick() {
    // A hung GUI thread or logic scan stops this stamp, and with it the devices' output refresh.
    _device_io.stamp_liveness();
    const bool in_run = _controls.act_edit && _controls.act_edit->isChecked();
    const double scan_ms = _project.logic_engine_enabled && engine ? engine->last_scan_ms() : 0.0;
    sys_max_scan_ms = std::max(sys_max_scan_ms, scan_ms);
    const bool first_scan = _run && _run->sys_first_scan_armed;
    if (_run) _run->sys_first_scan_armed = false;

    Json values = compute_clock_fields(system_clock_ms ? system_clock_ms() : datetime_value::now_ms());
    const Json flashers = compute_flashers(system_wall_s ? system_wall_s() : wall_seconds());
    for (const auto& [k, v] : flashers.items()) values[k] = v;
    values["_Running"] = in_run;
    values["_Last_Scan_Time"] = static_cast<std::int64_t>(scan_ms);
    values["_Max_Scan_Time"] = static_cast<std::int64_t>(sys_max_scan_ms);
    values["_Always_ON"] = true;
    values["_First_Scan_Bit"] = first_scan;
    values["_Device_Disconnected"] = any_device_disconnected();

    for (auto& [name, value] : values.items()) {
        const auto prev = sys_prev_values.find(name);
        if (prev != sys_prev_values.end() && *prev == value) continue;
        sys_prev_values[name] = value;
        _tag_io.on_tag_received(to_qstring(name), value);
    }
    _devices.sync_status_tags();
    // Each device's Connected follows its link as soon as the driver reports it, not at the
    // reconnect watchdog's next tick seconds later: logic that interlocks on it, and a write
    // routed by it, must not take a device gone for one that answers.
    if (in_run && _run) _devices.sync_connection_tags();
    _conn.refresh_comms_badge();
}

void LogicScan::push_system_tags() {
    _tag_io.on_tag_received(QStringLiteral("System.CurrentUser"), Json(get_current_user().value_or("")));
    _tag_io.on_tag_received(QStringLiteral("System.CurrentUserGroup"), Json(get_current_group().value_or("")));
    sys_prev_values = Json::object();
    _devices.status_prev = Json::object();
}

}  // namespace velquor
