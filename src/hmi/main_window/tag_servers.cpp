// The tag servers: reading their project settings, choosing the tags and first values, starting
// each server on its port and reporting a failure without a dialog, since an unattended panel
// must enter Run mode even when a port is taken.
#include "hmi/main_window/tag_servers.h"

#include <QAction>
#include <QLabel>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/error_log.h"
#include "core/tag_value.h"
#include "core/tag_value_kind.h"
#include "hmi/canvas/canvas.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/shell_controls.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/run_mode/run_mode_state.h"
#include "hmi/connections/opcua_server_dialog.h"
#include "hmi/qt_text.h"
#include "session/project/project_document.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

TagServers::TagServers(OpenProject& open, StudioShell& shell, RunModeState& run_mode, TagIO& tag_io,
                       EditorHookSource& hooks, std::function<void(const QString&, const Json&)> report_opcua_write)
    : _open(open), _project(open.project()), _shell(shell), _run_mode(run_mode), _tag_io(tag_io), _hooks(hooks),
      _report_opcua_write(std::move(report_opcua_write)) {}

TagServers::~TagServers() = default;

namespace {

Logger& servers_log() { return get_logger("comms"); }

// The port of a server's settings: a missing, null, zero or empty value gives `fallback`; a value
// that is no whole number is an error, so a typo never opens some other port.
std::optional<int> settings_port(const Json& config, int fallback, std::string& error) {
    const Json port = config.is_object() ? config.value("port", Json()) : Json();
    if (port.is_null()) return fallback;
    if (port.is_boolean()) return port.get<bool>() ? 1 : fallback;
    if (port.is_number_integer()) {
        const auto n = port.get<std::int64_t>();
        if (n == 0) return fallback;
        if (n < 0 || n > 65535) {
            error = "port " + std::to_string(n) + " is out of range";
            return std::nullopt;
        }
        return static_cast<int>(n);
    }
    if (port.is_number_float()) {
        const double d = port.get<double>();
        if (d == 0.0) return fallback;
        if (std::isfinite(d) && d == std::trunc(d) && d > 0 && d <= 65535) return static_cast<int>(d);
        error = "port " + port.dump() + " is not a TCP port";
        return std::nullopt;
    }
    if (port.is_string()) {
        const std::string text(strip_ascii(port.get<std::string>()));
        if (text.empty()) return fallback;
        try {
            std::size_t used = 0;
            const long n = std::stol(text, &used);
            if (used == text.size()) {
                if (n == 0) return fallback;
                if (n > 0 && n <= 65535) return static_cast<int>(n);
            }
        } catch (const std::exception&) {
        }
        error = "port \"" + port.get<std::string>() + "\" is not a TCP port";
        return std::nullopt;
    }
    error = "port " + port.dump() + " is not a TCP port";
    return std::nullopt;
}

// A record of one tag that holds a whole list: an array dimension above 1 on a name that is no
// element "base[i]" of an array of element records.
bool holds_a_list(const Json& record) {
    if (!record.is_object()) return false;
    const std::optional<std::int64_t> dim = value_to_int(record.value("array_dim", Json(1)));
    if (!dim || *dim <= 1) return false;
    const std::string name = json_text(record, "name");
    const std::size_t open = name.rfind('[');
    if (open != std::string::npos && open > 0 && name.size() > open + 2 && name.back() == ']') {
        const std::string index = name.substr(open + 1, name.size() - open - 2);
        if (index.find_first_not_of("0123456789") == std::string::npos) return false;
    }
    return true;
}

bool settings_enabled(const Json& config) { return config.is_object() && is_truthy(config.value("enabled", Json(false))); }

}  // namespace

void TagServers::init() {
    // Server thread: only hand the write on; Qt queues it to the GUI thread.
    // The client is answered once its device has answered the write.
    opcua = std::make_unique<OpcUaServerService>(
        OpcUaServerService::ConfirmedWriteCallback([this](const std::string& tag, const Json& value, WriteAnswerCallback answer) {
            {
                std::lock_guard lock(_answers_lock);
                _opcua_answers[tag].push_back(std::move(answer));
            }
            _report_opcua_write(to_qstring(tag), value);
        }));
    web_viewer = make_tag_web_viewer();
    _tag_io.router->set_consumer(TagConsumer::WebViewer, [this](const std::string& name, const Json& value) {
        if (web_viewer) web_viewer->update(name, web_viewer_value(name, value));
    });
    _tag_io.router->set_consumer(TagConsumer::OpcUaServer, [this](const std::string& name, const Json& value) {
        opcua->update_tag(name, value);
    });
    if (_shell.controls.act_opcua_server) {
        connect(_shell.controls.act_opcua_server, &QAction::triggered, this, [this] { open_dialog(); });
        _shell.controls.act_opcua_server->setEnabled(true);
    }
}

WriteAnswerCallback TagServers::take_opcua_answer(const std::string& tag) {
    std::lock_guard lock(_answers_lock);
    const auto it = _opcua_answers.find(tag);
    if (it == _opcua_answers.end()) return nullptr;
    WriteAnswerCallback answer = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) _opcua_answers.erase(it);
    return answer;
}

void TagServers::start() {
    start_opcua_if_enabled();
    start_web_viewer_if_enabled();
}

void TagServers::start_opcua_if_enabled() {
    if (!settings_enabled(_project.opcua_server_config)) return;
    const Json tags = _project.opcua_server_config.value("tags", Json::array());
    Json initial = Json::object();
    Json data_types = Json::object();
    Json array_tags = Json::array();
    if (tags.is_array()) {
        for (const Json& t : tags) {
            if (!t.is_string() || t.get<std::string>().empty()) continue;
            const std::string name = t.get<std::string>();
            // The server types each node by its tag's data type, whatever kind the cache holds.
            const auto it = _tag_io.tag_values().find(name);
            initial[name] = it != _tag_io.tag_values().end() ? it->second : Json();
            data_types[name] = _tag_io.router->tag_data_type(name);
            if (const Json* record = _tag_io.router->find_tag(name); record && holds_a_list(*record)) {
                array_tags.push_back(Json{{"name", name}, {"size", value_to_int(record->value("array_dim", Json(1))).value_or(0)}});
                // An array the logic fills element by element has no whole value in the cache.
                if (!initial[name].is_array()) {
                    bool any = false;
                    const std::int64_t size = value_to_int(record->value("array_dim", Json(1))).value_or(0);
                    for (std::int64_t i = 0; i < size && !any; ++i)
                        any = _tag_io.tag_values().count(name + "[" + std::to_string(i) + "]") != 0;
                    if (any) initial[name] = _tag_io.router->list_of_elements(name);
                }
            }
        }
    }
    if (initial.empty()) return;

    std::string error;
    const std::optional<int> port = settings_port(_project.opcua_server_config, DEFAULT_OPCUA_PORT, error);
    const std::string port_text = port ? std::to_string(*port) : _project.opcua_server_config.value("port", Json()).dump();
    if (port) {
        opcua->set_listen_host(listen_host);
        // The client is answered before its write reaches the window: a device known to be
        // unreachable is refused there and then, not answered Good and lost on the way.
        std::vector<std::string> names;
        for (const auto& [name, value] : initial.items()) names.push_back(name);
        opcua->set_write_gate(_tag_io.router->write_refusal_probe(names));
        if (opcua->start(initial, *port, data_types, array_tags)) return;
        error = opcua->last_error();
    }
    servers_log().warning("OPC-UA Server failed to start on port {}: {}", port_text, error);
    _report_failure("OPC-UA Server failed to start (port " + port_text + "): " + error);
}

void TagServers::start_web_viewer_if_enabled() {
    if (!settings_enabled(_project.web_viewer_config)) return;
    std::string error;
    const std::optional<int> port = settings_port(_project.web_viewer_config, DEFAULT_WEB_VIEWER_PORT, error);
    const std::string port_text = port ? std::to_string(*port) : _project.web_viewer_config.value("port", Json()).dump();
    if (!web_viewer) web_viewer = make_tag_web_viewer();
    if (port) {
        Json screens = Json::object();
        // A screen that cannot be exported must not keep the tag values from the browsers.
        try {
            screens = screen_exporter()(_project.screens, _project.masters);
        } catch (const std::exception& e) {
            servers_log().warning("Web Viewer: the screens could not be exported ({}); it serves no screens", e.what());
        }
        _web_viewer_types.clear();
        if (_project.tags.is_array())
            for (const Json& t : _project.tags) {
                if (!t.is_object()) continue;
                const std::string name = json_text(t, "name"), type = json_text(t, "data_type");
                const TagValueKind kind = tag_value_kind(type);
                if (!name.empty() && (kind == TagValueKind::Boolean || kind == TagValueKind::Text))
                    _web_viewer_types[name] = type;
            }
        Json values = Json::object();
        for (const auto& [name, value] : _tag_io.tag_values()) values[name] = web_viewer_value(name, value);
        if (web_viewer->start(values, *port, listen_host, screens)) return;
        error = web_viewer->last_error();
    }
    servers_log().warning("Web Viewer failed to start on port {}: {}", port_text, error);
    _report_failure("Web Viewer failed to start (port " + port_text + "): " + error);
}

void TagServers::_report_failure(const std::string& text) {
    _shell.show_status(to_qstring(text), FAILURE_MS);
    _run_mode.show_run_notice(text, 0);
}

Json TagServers::web_viewer_value(const std::string& name, const Json& value) const {
    const auto it = _web_viewer_types.find(name);
    if (it == _web_viewer_types.end()) return value;
    // A tag without a value (its device gave none) is shown without one, as numbers are: a
    // made-up false or "" would read as the device's answer.
    if (value.is_null()) return value;
    if (std::optional<Json> converted = value_in_tag_kind(it->second, value)) return std::move(*converted);
    return value;
}

std::set<std::string> TagServers::soft_plc_tag_names() const {
    std::set<std::string> names;
    if (!_project.plc_connection.is_object() || _project.plc_connection.value("driver_type", Json()) != Json("soft_plc")) return names;
    if (!_project.tags.is_array()) return names;
    for (const Json& t : _project.tags) {
        if (!t.is_object()) continue;
        const Json device = t.value("device_id", Json());
        if (!device.is_null() && !(device.is_string() && device.get<std::string>().empty())) continue;
        const Json name = t.value("name", Json());
        if (name.is_string() && !name.get<std::string>().empty()) names.insert(name.get<std::string>());
    }
    return names;
}

void TagServers::open_dialog() {
    if (dialog) {
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    auto* dlg = new OpcUaServerDialog(_project.opcua_server_config, [this] { return _hooks.all_browsable_tags(); },
                                      soft_plc_tag_names(), &_shell.window);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(dlg, &OpcUaServerDialog::config_saved, this, [this](const Json& c) { on_config_saved(c); });
    // Settings changed in the window and not saved yet go into the project file when the project
    // closes or the studio is ended from outside; the server takes them with the window's Save.
    new InPlaceEdits(
        dlg, [dlg, shown_at_open = dlg->shown_config()] { return dlg->shown_config() != shown_at_open; },
        [this, dlg] { _project.opcua_server_config = dlg->shown_config(); });
    connect(dlg, &QDialog::finished, this, [this] { dialog = nullptr; });
    dialog = dlg;
    dlg->show();
}

void TagServers::on_config_saved(const Json& config) {
    _project.opcua_server_config = config;
    Json& exposed = _tag_io.opcua_exposed_tag_set;
    exposed = Json::array();
    if (config.is_object() && config.contains("tags") && config["tags"].is_array())
        for (const Json& t : config["tags"])
            if (t.is_string() && std::find(exposed.begin(), exposed.end(), t) == exposed.end()) exposed.push_back(t);
    _tag_io.sync_opcua_exposed_tags();
    _open.mark_unsaved();
    opcua->stop();
    start_opcua_if_enabled();
    // Newly exposed tags need live values (nothing happens without a connection).
    const std::set<std::string> tags = _shell.panes.canvas->all_tags();
    _tag_io.router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()));
}

void TagServers::stop() {
    if (opcua) opcua->stop();
    if (web_viewer) web_viewer->stop();
    if (QLabel* notice = _shell.controls.lbl_run_notice; notice && notice->isVisibleTo(notice->parentWidget())) {
        notice->clear();
        notice->hide();
        _run_mode.reposition_comms_overlay();
    }
}

}  // namespace velquor
