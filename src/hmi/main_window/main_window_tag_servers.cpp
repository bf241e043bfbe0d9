// The main window's side of the tag servers: reading their project settings, choosing the tags
// and first values, starting each server on its port and reporting a failure without a dialog,
// since an unattended panel must enter Run mode even when a port is taken.
#include <QAction>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "core/error_log.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/main_window.h"
#include "hmi/connections/opcua_server_dialog.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

// Runs the OPC-UA server and the web viewer from their project settings. Both are created once and
// registered with the tag router, which then passes tag values on to them; starting reads the
// settings, gathers first values from the tag cache and opens the port. A refused port and a
// failed start end the same way, in a log warning and a status bar message. Saving the OPC-UA
// dialog stores the new settings and restarts that server. Creation must come before any start or
// save, since those use the OPC-UA service without a null test.
Logger& comms_log() { return get_logger("comms"); }

// The port of a server's settings: a missing, null, zero or empty value gives `fallback`; a value
// that is no whole number is an error, so a typo never opens some other port.
std::optional<int> settings_port(const Json& config, int fallback, std::string& error) {
    const Json port = config.is_object() ? config.value("port", Json()) : Json();
    if (port.is_null()) return fallback;
    // JSON booleans count as numbers here: true is port 1, false is the same as zero.
    if (port.is_boolean()) return port.get<bool>() ? 1 : fallback;
    if (port.is_number_integer()) {
        const auto n = port.get<std::int64_t>();
        if (n == 0) return fallback;
        // Zero has already returned, so what passes is 1 to 65535.
        if (n < 0 || n > 65535) {
            error = "port " + std::to_string(n) + " is out of range";
            return std::nullopt;
        }
        return static_cast<int>(n);
    }
    if (port.is_number_float()) {
        const double d = port.get<double>();
        if (d == 0.0) return fallback;
        // A whole float such as 4000.0 is accepted as 4000; 4000.5 differs from its truncation and
        // becomes an error.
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
            // stol stops at the first character it cannot use: "4000x" gives 4000 with 4 of 5
            // characters used, and is refused for that reason.
            if (used == text.size()) {
                if (n == 0) return fallback;
                if (n > 0 && n <= 65535) return static_cast<int>(n);
            }
        } catch (const std::exception&) {
        }
        // Reached by trailing text, a number outside the range, and text that made stol throw
        // because it is no number or too large for a long. The message quotes the text as it was
        // entered, before stripping.
        error = "port \"" + port.get<std::string>() + "\" is not a TCP port";
        return std::nullopt;
    }
    error = "port " + port.dump() + " is not a TCP port";
    return std::nullopt;
}

// Settings that are not an object count as disabled. The start methods rely on this when they call
// value() on the settings afterwards, which throws on other JSON types.
bool settings_enabled(const Json& config) { return config.is_object() && is_truthy(config.value("enabled", Json(false))); }

}  // namespace

void MainWindow::_init_tag_servers() {
    // Server thread: only hand the write on; Qt queues it to the GUI thread.
    _opcua_server = std::make_unique<OpcUaServerService>(
        [this](const std::string& tag, const Json& value) { emit _opcua_write_received(to_qstring(tag), value); });
    _web_viewer = make_tag_web_viewer();
    _tag_router->set_consumer(TagConsumer::WebViewer, [this](const std::string& name, const Json& value) {
        if (_web_viewer) _web_viewer->update(name, value);
    });
    _tag_router->set_consumer(TagConsumer::OpcUaServer, [this](const std::string& name, const Json& value) {
        _opcua_server->update_tag(name, value);
    });
    if (_shell.act_opcua_server) {
        connect(_shell.act_opcua_server, &QAction::triggered, this, [this] { _open_opcua_server_dialog(); });
        _shell.act_opcua_server->setEnabled(true);
    }
}

void MainWindow::_start_tag_servers() {
    // The two starts are independent: a failure in the first is reported inside it and does not
    // keep the second from being tried.
    _start_opcua_server_if_enabled();
    _start_web_viewer_if_enabled();
}

void MainWindow::_start_opcua_server_if_enabled() {
    if (!settings_enabled(_project.opcua_server_config)) return;
    const Json tags = _project.opcua_server_config.value("tags", Json::array());
    Json initial = Json::object();
    Json data_types = Json::object();
    if (tags.is_array()) {
        for (const Json& t : tags) {
            // Entries that are not strings, or are empty, are skipped one by one, so a bad entry
            // does not cost the others their place.
            if (!t.is_string() || t.get<std::string>().empty()) continue;
            const std::string name = t.get<std::string>();
            // A tag without a value yet is typed by its data type.
            const auto it = _tag_value_cache.find(name);
            initial[name] = it != _tag_value_cache.end() ? it->second : Json();
            data_types[name] = _tag_router->tag_data_type(name);
        }
    }
    // With no usable tag the server stays down, without a message.
    if (initial.empty()) return;

    std::string error;
    const std::optional<int> port = settings_port(_project.opcua_server_config, _DEFAULT_OPCUA_SERVER_PORT, error);
    // A refused port has no number to show, so the message carries the raw JSON of the setting,
    // with quotes if it is a string.
    const std::string port_text = port ? std::to_string(*port) : _project.opcua_server_config.value("port", Json()).dump();
    if (port) {
        _opcua_server->set_listen_host(_tag_server_listen_host);
        if (_opcua_server->start(initial, *port, data_types)) return;
        // Replaces the empty parse error with the server's own reason; when the port was refused,
        // this block is skipped and the parse error is what gets reported.
        error = _opcua_server->last_error();
    }
    comms_log().warning("OPC-UA Server failed to start on port {}: {}", port_text, error);
    statusBar()->showMessage(to_qstring("OPC-UA Server failed to start (port " + port_text + "): " + error),
                             _TAG_SERVER_FAILURE_MS);
}

void MainWindow::_start_web_viewer_if_enabled() {
    if (!settings_enabled(_project.web_viewer_config)) return;
    std::string error;
    const std::optional<int> port = settings_port(_project.web_viewer_config, _DEFAULT_WEB_VIEWER_PORT, error);
    const std::string port_text = port ? std::to_string(*port) : _project.web_viewer_config.value("port", Json()).dump();
    if (!_web_viewer) _web_viewer = make_tag_web_viewer();
    if (port) {
        Json screens = Json::object();
        // A screen that cannot be exported must not keep the tag values from the browsers.
        try {
            screens = screen_exporter()(_project.screens, _project.masters);
        } catch (const std::exception& e) {
            comms_log().warning("Web Viewer: the screens could not be exported ({}); it serves no screens", e.what());
        }
        Json values = Json::object();
        // The viewer starts with the whole tag cache, whereas the OPC-UA server gets only the tags
        // its settings list.
        for (const auto& [name, value] : _tag_value_cache) values[name] = value;
        if (_web_viewer->start(values, *port, _tag_server_listen_host, screens)) return;
        error = _web_viewer->last_error();
    }
    comms_log().warning("Web Viewer failed to start on port {}: {}", port_text, error);
    statusBar()->showMessage(to_qstring("Web Viewer failed to start (port " + port_text + "): " + error),
                             _TAG_SERVER_FAILURE_MS);
}

// Collects the tags that belong to the soft PLC itself. The set is empty when the project's PLC
// connection uses another driver.
std::set<std::string> MainWindow::_soft_plc_tag_names() const {
    std::set<std::string> names;
    if (!_project.plc_connection.is_object() || _project.plc_connection.value("driver_type", Json()) != Json("soft_plc")) return names;
    if (!_project.tags.is_array()) return names;
    for (const Json& t : _project.tags) {
        if (!t.is_object()) continue;
        const Json device = t.value("device_id", Json());
        // A missing, null or empty device_id means the tag has no device of its own; a tag with
        // any other value is left out.
        if (!device.is_null() && !(device.is_string() && device.get<std::string>().empty())) continue;
        const Json name = t.value("name", Json());
        if (name.is_string() && !name.get<std::string>().empty()) names.insert(name.get<std::string>());
    }
    return names;
}


void MainWindow::_open_opcua_server_dialog() {
    // One dialog at a time: a second request brings the open one to the front.
    if (_opcua_server_dlg) {
        _opcua_server_dlg->raise();
        _opcua_server_dlg->activateWindow();
        return;
    }
    auto* dlg = new OpcUaServerDialog(_project.opcua_server_config, [this] { return _all_browsable_tags(); },
                                      _soft_plc_tag_names(), this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(dlg, &OpcUaServerDialog::config_saved, this, [this](const Json& c) { _on_opcua_server_config_saved(c); });
    // The dialog is shown without blocking and deletes itself on close, so the pointer is cleared
    // as it finishes; otherwise the next request would raise a deleted window.
    connect(dlg, &QDialog::finished, this, [this] { _opcua_server_dlg = nullptr; });
    _opcua_server_dlg = dlg;
    dlg->show();
}

// The settings are stored first because the restart reads them from the project, not from the
// argument.
void MainWindow::_on_opcua_server_config_saved(const Json& config) {
    _project.opcua_server_config = config;
    _opcua_exposed_tag_set = Json::array();
    // Keeps the first of each repeated name and the listed order: A, B, A becomes A, B.
    if (config.is_object() && config.contains("tags") && config["tags"].is_array())
        for (const Json& t : config["tags"])
            if (t.is_string() &&
                std::find(_opcua_exposed_tag_set.begin(), _opcua_exposed_tag_set.end(), t) == _opcua_exposed_tag_set.end())
                _opcua_exposed_tag_set.push_back(t);
    _sync_opcua_exposed_tags();
    _mark_unsaved();
    // Stopped even if the new settings disable the server; the start then returns early and it
    // stays down.
    _opcua_server->stop();
    _start_opcua_server_if_enabled();
    // Newly exposed tags need live values (nothing happens without a connection).
    const std::set<std::string> tags = _canvas->all_tags();
    _tag_router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()));
}

void MainWindow::_stop_tag_servers() {
    // The objects are kept, so a later start can use them again. The null tests allow a stop
    // before the servers were created.
    if (_opcua_server) _opcua_server->stop();
    if (_web_viewer) _web_viewer->stop();
}

}  // namespace velquor
