// The main PLC connection: connecting and disconnecting the main PLC, the Data Exchange devices
// when Run mode starts, and the connection indicators.
#include "hmi/main_window/main_connection.h"

#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <QAction>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "core/error_log.h"
#include "core/name_characters.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "comms/device_io_manager.h"
#include "comms/driver_registry.h"
#include "comms/driver_support.h"
#include "comms/drivers/simulator.h"
#include "comms/drivers/soft_plc_driver.h"
#include "comms/link_recovery.h"
#include "hmi/main_window/device_watchdog.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/project_data_services.h"
#include "hmi/main_window/project_files.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/main_window/tag_servers.h"
#include "hmi/run_mode/retained_values.h"
#include "hmi/run_mode/run_mode_state.h"
#include "hmi/run_mode/run_prompter.h"
#include "hmi/run_mode/run_session.h"
#include "session/project/project_document.h"
#include "session/data/data_services.h"
#include "hmi/qt_text.h"
#include "core/thread_name.h"

namespace velquor {

namespace {

Logger& comms_log() { return get_logger("comms"); }

const char* const GREEN_QSS =
    "QPushButton { background:#16a34a; color:#ffffff; border:none; padding:4px 12px; border-radius:4px; "
    "font-size:9pt; font-weight:bold; }QPushButton:hover { background:#15803d; }";
const char* const RED_QSS =
    "QPushButton { background:#c0392b; color:#ffffff; border:none; padding:4px 12px; border-radius:4px; "
    "font-size:9pt; font-weight:bold; }QPushButton:hover { background:#a93226; }";


// The main connection's driver types and what their drivers are called in a message.
const std::map<std::string, const char*, std::less<>> MAIN_DRIVER_LABELS{
    {"simulator", "simulator"},         {"soft_plc", "Soft-PLC"},          {"modbus_tcp", "Modbus TCP"},
    {"modbus_rtu", "Modbus RTU"},       {"opcua", "OPC UA client"},       {"ab_plc", "Allen-Bradley (Logix)"},
    {"siemens", "Siemens S7 (snap7)"}, {"mitsubishi", "Mitsubishi MC protocol"}};

// A driver type of the main connection whose driver this build does not have.
class DriverNotInstalledError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The simulator's own pattern tags, merged into the tag list whenever it connects.
Json builtin_simulator_tags() {
    const auto tag = [](const char* name, const char* type, const char* description) {
        return Json{{"name", name}, {"data_type", type}, {"description", description}};
    };
    return Json::array({tag("sim:sine:0:100:10", "REAL", "Sine 0-100, 10 s period"),
                        tag("sim:sine:0:100:5", "REAL", "Sine 0-100, 5 s period"),
                        tag("sim:random:0:100", "REAL", "Random float 0-100"), tag("sim:bool:2", "BOOL", "Bool toggle every 2 s"),
                        tag("sim:bool:5", "BOOL", "Bool toggle every 5 s")});
}

}  // namespace

bool is_main_driver_type(std::string_view driver_type) { return MAIN_DRIVER_LABELS.count(driver_type) != 0; }

MainConnection::MainConnection(OpenProject& open, StudioShell& shell, const WindowMode& modes, RunModeState& run_mode,
                               std::unique_ptr<RunSession>& run, TagIO& tag_io, DeviceIOManager& device_io,
                               DeviceWatchdog& devices, std::function<void()>& sync_device_connection_tags,
                               RetainedValues& retained, TagServers& tag_servers, ProjectDataServices& data, ProjectFiles& files,
                               Reports reports)
    : _open(open), _project(open.project()), _shell(shell), _modes(modes), _run_mode(run_mode), _run(run), _tag_io(tag_io),
      _device_io(device_io), _devices(devices), _sync_device_connection_tags(sync_device_connection_tags),
      _retained(retained), _tag_servers(tag_servers), _data(data), _files(files), _reports(std::move(reports)) {}

MainConnection::~MainConnection() = default;

void MainConnection::init() {
    {
        std::lock_guard lock(_thread_gate.gate->mutex);
        _thread_gate.gate->conn = this;
    }
    qRegisterMetaType<std::shared_ptr<BaseDriver>>("std::shared_ptr<velquor::BaseDriver>");
    if (_shell.controls.act_connect) connect(_shell.controls.act_connect, &QAction::triggered, this, [this] { on_connect(); });
    for (QPushButton* b : {_shell.controls.btn_comms, _shell.controls.btn_comms_overlay}) {
        if (!b) continue;
        connect(b, &QPushButton::clicked, this, [this] { on_connect_btn(); });
        b->setEnabled(true);
    }
    for (QPushButton* b : {_shell.controls.btn_sim_toggle, _shell.controls.btn_sim_toggle_overlay}) {
        if (!b) continue;
        connect(b, &QPushButton::toggled, this, [this](bool checked) { on_toggle_sim_mode(checked); });
        b->setEnabled(true);
    }
    set_comms_ui_connected(false);
    set_sim_toggle_ui(false);
}

std::string MainConnection::_silent_links() const {
    std::string names;
    const auto add = [&names](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
    // A polled PLC whose link opened but which has not replied yet.
    if (driver && driver->waits_on_peer() && !driver->has_answered()) add("the PLC");
    // In Run mode the devices the panel exchanges data with: a link that is open is not yet a
    // device that answers (a gateway accepts the connection of a unit that is not there).
    if (_run_mode.is_run_mode() && !_modes.sim_devices() && _project.device_io_modules.is_array()) {
        for (const Json& d : _project.device_io_modules) {
            if (!d.is_object()) continue;
            const auto en = d.find("enabled");
            if (en != d.end() && !is_truthy(*en)) continue;
            const std::string id = json_text(d, "device_id");
            if (_device_io.is_actually_connected(id) && !_device_io.awaits_first_answer(id)) continue;
            const std::string name = json_text(d, "name");
            add(name.empty() ? id : name);
        }
    }
    return names;
}

void MainConnection::refresh_comms_badge() {
    if (_comms_ui_connected && _silent_links() != _shown_silent_links) set_comms_ui_connected(true);
}

void MainConnection::set_comms_ui_connected(bool connected) {
    _comms_ui_connected = connected;
    // Connected only while what the panel talks to answers: an open link alone says nothing.
    _shown_silent_links = connected ? _silent_links() : std::string();
    const bool answering = connected && _shown_silent_links.empty();
    const QString state = !connected  ? QString::fromUtf8("\u25CF Disconnected")
                          : answering ? QString::fromUtf8("\u25CF Connected")
                                      : QString::fromUtf8("\u25D0 No reply from ") + shown_name(_shown_silent_links);
    const QString colour = !connected ? QStringLiteral("#e74c3c") : answering ? QStringLiteral("#2ecc71") : QStringLiteral("#f1c40f");
    const QString button = QString::fromUtf8(connected ? "\u2715  Disconnect" : "\u26A1  Connect");
    const QString qss = QString::fromUtf8(connected ? GREEN_QSS : RED_QSS);
    if (_shell.controls.lbl_comms) {
        _shell.controls.lbl_comms->setText(state);
        _shell.controls.lbl_comms->setStyleSheet("color:" + colour + "; padding:0 8px; border-right:1px solid #2a3f63;");
    }
    if (_shell.controls.btn_comms) {
        _shell.controls.btn_comms->setText(button);
        _shell.controls.btn_comms->setStyleSheet(qss);
    }
    if (_shell.controls.lbl_comms_overlay) {
        _shell.controls.lbl_comms_overlay->setText(state + (_modes.sim_devices() ? QString::fromUtf8("  \u00B7  \U0001F9EA I/O simulated") : QString()));
        _shell.controls.lbl_comms_overlay->setStyleSheet("color:" + colour + "; font-size:9pt; font-weight:bold; background:transparent;");
    }
    if (_shell.controls.btn_comms_overlay) {
        _shell.controls.btn_comms_overlay->setText(button);
        _shell.controls.btn_comms_overlay->setStyleSheet(qss);
    }
    if (_shell.controls.act_disconnect) _shell.controls.act_disconnect->setEnabled(connected);
    if (_shell.controls.act_connect) _shell.controls.act_connect->setEnabled(!connected);
    // The label's width changed.
    _run_mode.reposition_comms_overlay();
}

void MainConnection::_seed_main_initial_values() {
    // The simulator and the soft PLC hand a subscriber the address's current value, so the
    // configured start values must be in the store before anything subscribes. A real PLC is
    // never written this way: its initial read replaces the cache's start values instead.
    if (!driver || !_project.tags.is_array()) return;
    // Words first, then the bits: a bit is applied to its word as seeded, not the word to the bit.
    for (const bool bits : {false, true}) {
        for (const Json& t : _project.tags) {
            if (!t.is_object() || !json_text(t, "device_id").empty() || is_truthy(t.value("internal", Json(false))))
                continue;
            const std::string source = json_text(t, "bit_of_tag");
            if (source.empty() == bits) continue;
            const std::string initial = json_text(t, "initial_value");
            const std::string name = json_text(t, "name");
            // A retained soft-PLC value wins over the static start value.
            if (initial.empty() || name.empty() || _retained.soft_plc_retained_tags.count(name)) continue;
            const std::optional<Json> value = _tag_io.coerce_tag_value(_tag_io.router->tag_data_type(name), initial);
            if (!value) continue;
            if (!bits && _seed_array_elements(t, *value)) continue;
            if (!bits) {
                driver->write_tag(_tag_io.router->resolve_tag_address(name), *value);
                _tag_io.set_cached_tag_value(name, *value);
                continue;
            }
            // A bit shares its word's address: read the word, set or clear the bit, write the word.
            try {
                if (const std::optional<Json> word = driver->read_tag(_tag_io.router->resolve_tag_address(source)))
                    _tag_io.set_cached_tag_value(source, *word);
                const auto [word_tag, word] = _tag_io.router->resolve_bit_write(name, *value);
                driver->write_tag(_tag_io.router->resolve_tag_address(word_tag), word);
                _tag_io.set_cached_tag_value(word_tag, word);
                _tag_io.set_cached_tag_value(name, *value);
            } catch (const TagRouteError& e) {
                comms_log().warning("initial value of {} not written: {}", name, e.what());
            }
        }
    }
}

bool MainConnection::_seed_array_elements(const Json& record, const Json& value) {
    const std::optional<std::int64_t> dim = value_to_int(record.value("array_dim", Json(1)));
    if (!dim || *dim <= 1 || *dim > 65536) return false;
    // Each element sits at its own address (the first at the array's); a retained one keeps its
    // value. The array's value is their list, never the start value alone.
    const std::string name = json_text(record, "name");
    Json list = Json::array();
    for (std::int64_t i = 0; i < *dim; ++i) {
        const std::string element = name + "[" + std::to_string(i) + "]";
        const auto kept = _tag_io.tag_values().find(element);
        if (_retained.soft_plc_retained_tags.count(element) && kept != _tag_io.tag_values().end()) {
            list.push_back(kept->second);
            continue;
        }
        driver->write_tag(_tag_io.router->resolve_tag_address(element), value);
        _tag_io.set_cached_tag_value(element, value);
        list.push_back(value);
    }
    _tag_io.set_cached_tag_value(name, list);
    return true;
}

namespace {

// The request's own keys, taken out of the driver's settings: what remains goes to connect.
Json split_request_keys(Json& kwargs) {
    Json request = Json::object();
    for (const char* k : {"imported_tags", "sim_tag_map", "overwrite_tags", "imported_file_path", "plc_name", "udt_defs"}) {
        const auto it = kwargs.find(k);
        if (it == kwargs.end()) continue;
        request[k] = std::move(*it);
        kwargs.erase(k);
    }
    return request;
}

// The project's connection record for a request; `stored` is the record it replaces.
Json connection_record(const std::string& driver_type, const Json& kwargs, const Json& request, const Json& stored) {
    Json record = Json::object();
    record["driver_type"] = driver_type;
    record["kwargs"] = kwargs;
    // A reconnect from the stored record carries neither text: keep what the dialog showed.
    for (const char* k : {"imported_file_path", "plc_name"}) {
        if (request.contains(k) && request[k].is_string()) record[k] = request[k];
        else if (stored.is_object() && stored.contains(k)) record[k] = stored[k];
        else record[k] = "";
    }
    return record;
}

}  // namespace

void MainConnection::keep_connection_draft(const ConnectionRequest& typed) {
    Json kwargs = typed.kwargs.is_object() ? typed.kwargs : Json::object();
    const Json request = split_request_keys(kwargs);
    // The tags it imported go in as Save Connection puts them in, unless a name would show as
    // another: such a list stays out whole, the typed settings go in all the same.
    bool tags_pass = true;
    const Json& imported = json_member(request, "imported_tags");
    if (imported.is_array()) {
        try {
            for (const Json& t : imported)
                if (const Json& name = json_member(t, "name"); name.is_string())
                    check_tag_name_characters(name.get_ref<const std::string&>());
        } catch (const NameCharacterError& e) {
            tags_pass = false;
            comms_log().warning("The tags imported in Connection Settings were not kept: {}", e.what());
        }
    }
    if (tags_pass) {
        if (const Json& udts = json_member(request, "udt_defs"); udts.is_array()) register_udt_defs(udts);
        if (imported.is_array()) merge_available_tags(imported);
    }
    _project.plc_connection = connection_record(typed.driver_type, kwargs, request, _project.plc_connection);
    _open.mark_unsaved();
}

bool MainConnection::do_connect(const std::string& driver_type, Json settings) {
    // An imported tag list with a name that would show as another is refused whole, as a device's
    // import is, before anything changes: the link, the tags and the stored record stay as they were.
    if (const Json& imported = json_member(settings, "imported_tags"); imported.is_array()) {
        try {
            for (const Json& t : imported)
                if (const Json& name = json_member(t, "name"); name.is_string())
                    check_tag_name_characters(name.get_ref<const std::string&>());
        } catch (const NameCharacterError& e) {
            connect_warning("Tag Import Refused", e.what());
            return false;
        }
    }
    on_disconnect();
    set_comms_ui_connected(false);

    Json kwargs = settings.is_object() ? std::move(settings) : Json::object();
    Json request = split_request_keys(kwargs);
    const Json no_list = Json::array();
    const Json& udt_defs = request.contains("udt_defs") && is_truthy(request["udt_defs"]) ? request["udt_defs"] : no_list;
    const Json& imported = request.contains("imported_tags") ? request["imported_tags"] : no_list;

    register_udt_defs(udt_defs);
    if (driver_type == "simulator") merge_available_tags(builtin_simulator_tags());
    merge_available_tags(imported);
    _tag_io.router->invalidate_bit_index();
    _open.reload_tag_panel();

    const bool in_memory = driver_type == "simulator" || driver_type == "soft_plc";
    const auto make_record = [&] { return connection_record(driver_type, kwargs, request, _project.plc_connection); };

    if (!in_memory && _shell.panes.canvas && _shell.panes.canvas->edit_mode()) {
        // The studio never connects a real PLC: the deployed runtime does.
        _project.plc_connection = make_record();
        set_sim_toggle_ui(false);
        _open.mark_unsaved();
        _files.on_save();
        if (!_open.unsaved())
            _run_mode.run_prompter().information("Connection Saved", "PLC connection settings saved to the project.\n\n"
                                                           "The actual connection is only made by the Runtime.");
        return false;
    }

    const auto label = MAIN_DRIVER_LABELS.find(driver_type);
    if (label == MAIN_DRIVER_LABELS.end()) return false;
    const DriverRegistry& registry = driver_registry ? *driver_registry : DriverRegistry::global();
    std::shared_ptr<BaseDriver> created;
    bool ok = false;
    try {
        created = registry.create(driver_type);
        if (!created)
            throw DriverNotInstalledError(std::string("The ") + label->second + " driver is not installed in this build.");
        driver = created;
        if (driver_type == "simulator") {
            auto* sim = dynamic_cast<SimulatorDriver*>(created.get());
            const Json& map = request.contains("sim_tag_map") ? request["sim_tag_map"] : Json::object();
            if (sim && map.is_object() && !map.empty()) {
                std::unordered_map<std::string, std::string> patterns;
                for (const auto& [k, v] : map.items())
                    if (v.is_string()) patterns[k] = v.get<std::string>();
                sim->set_tag_map(std::move(patterns));
            }
        }
        _main_plc_type = driver_type;
        _main_plc_settings = kwargs;
        const std::string endpoint = connection_endpoint_text(driver_type, kwargs);
        created->set_log_label("main PLC (" + driver_type + (endpoint.empty() ? "" : " " + endpoint) + ")");
        created->set_device_name("main");
        if (!in_memory && _connect_in_background) {
            // Run entry: the connect (and, for a PLC that is not up, the retries) runs on the
            // reconnect worker, so the window never waits on the network. Until the link opens,
            // writes fail at once, polling waits and STARTUP is held as for the initial read.
            created->set_link_state(false);
            _main_plc_connecting = created;
            plc_initial_read_driver = created;
            set_sim_toggle_ui(false);
            set_comms_ui_connecting();
            _watch_main_driver(created);
            const std::set<std::string> tags = _shell.panes.canvas->all_tags();
            _tag_io.router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()));
            _tag_io.connect_write_signals();
            _tag_servers.start();
            start_main_plc_reconnect(created);
            return false;
        }
        ok = created->connect(kwargs);
    } catch (const DriverNotInstalledError& e) {
        driver.reset();
        comms_log().warning("_do_connect({}, {}): driver not installed: {}", driver_type, kwargs.dump(), e.what());
        connect_warning("Driver Not Installed", e.what());
        return false;
    } catch (const std::exception& e) {
        // A setting the driver refuses (a port that is no number, ...) is a failed connect with its
        // reason, not an error that would end the caller's Run entry.
        driver.reset();
        comms_log().warning("_do_connect({}, {}): connect() failed: {}", driver_type, kwargs.dump(), e.what());
        _tag_io.connect_write_signals();
        connect_warning("Connection Failed", std::string("Could not connect. Check settings and device.\n\nDetails: ") + e.what());
        return false;
    }
    comms_log().info("_do_connect('{}', {}): connect() returned ok={}{}", driver_type, kwargs.dump(), ok ? "True" : "False",
                     ok ? "" : ", last_error='" + created->last_error() + "'");
    if (!ok) {
        const std::string err = created->last_error();
        driver.reset();
        _tag_io.connect_write_signals();
        std::string text = "Could not connect. Check settings and device.";
        if (!err.empty()) text += "\n\nDetails: " + err;
        connect_warning("Connection Failed", text);
        return false;
    }

    _retained.soft_plc_retained_tags.clear();
    if (driver_type == "simulator") {
        set_sim_toggle_ui(true);
        _seed_main_initial_values();
    } else {
        // Connecting to the PLC the project already names (every Run entry does) edits nothing.
        // A text the stored record lacks reads as empty, as a reconnect from it makes it.
        Json record = make_record();
        const Json& stored = _project.plc_connection;
        const auto same = [&](const char* k) {
            const bool kept = stored.is_object() && stored.contains(k);
            return kept ? stored[k] == record[k] : record[k] == Json("");
        };
        const bool unchanged = stored.is_object() && stored.value("driver_type", Json()) == record["driver_type"] &&
                               stored.value("kwargs", Json()) == record["kwargs"] && same("imported_file_path") &&
                               same("plc_name");
        if (!unchanged) {
            _project.plc_connection = std::move(record);
            _open.mark_unsaved();
        }
        set_sim_toggle_ui(false);
    }
    set_comms_ui_connected(true);
    if (driver_type != "simulator") _watch_main_driver(created);
    if (driver_type == "soft_plc") {
        _retained.enable_soft_plc();
        _seed_main_initial_values();
    }
    if (!in_memory) start_plc_initial_read();
    const std::set<std::string> tags = _shell.panes.canvas->all_tags();
    _tag_io.router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()));
    _tag_io.connect_write_signals();
    if (in_memory) {
        push_data_log_handshake_tags(true);
        _data.run_all_transfers_once();
    }
    _tag_servers.start();
    return true;
}

void MainConnection::on_disconnect(const std::string& why) {
    _tag_io.disconnect_write_signals();
    // Before the driver goes: a reconnect still running would open it again.
    stop_main_plc_reconnect();
    _main_plc_connecting.reset();
    if (driver) {
        std::shared_ptr<BaseDriver> old = std::move(driver);
        driver.reset();
        old->end_by_owner(why);
        old->disconnect();
    }
    _tag_servers.stop();
    _tag_io.router->clear_subscriptions();
    set_comms_ui_connected(false);
}

void MainConnection::_watch_main_driver(const std::shared_ptr<BaseDriver>& plc) {
    // The report comes from the driver's poll thread; whether it still concerns the main
    // driver is decided on the GUI thread, where `driver` lives.
    std::weak_ptr<BaseDriver> weak = plc;
    std::shared_ptr<ThreadGate> gate = _thread_gate.gate;
    plc->set_connection_status_callback([gate, weak](bool connected) {
        std::lock_guard lock(gate->mutex);
        MainConnection* conn = gate->conn;
        if (!conn) return;
        QMetaObject::invokeMethod(
            &conn->_shell.window,
            [conn, weak, connected] {
                const std::shared_ptr<BaseDriver> reporter = weak.lock();
                if (reporter && reporter == conn->driver) conn->_reports.driver_connection_changed(connected);
            },
            Qt::QueuedConnection);
    });
}

void MainConnection::connect_simulation_mode() { do_connect("simulator", Json{{"imported_tags", Json::array()}}); }

void MainConnection::connect_programmed_plc() {
    if (!_project.plc_connection.is_object() || _project.plc_connection.empty()) return;
    const Json kwargs = _project.plc_connection.value("kwargs", Json::object());
    do_connect(json_text(_project.plc_connection, "driver_type"), kwargs.is_object() ? kwargs : Json::object());
}

void MainConnection::on_connect() {
    ConnectionDialogArgs args{_modes.runtime_mode, _project.plc_connection, _project.tags, driver != nullptr, _project.logic_udt_defs, {}};
    // In the studio the settings are the project's: a close or a signal while they are typed keeps them.
    if (!_modes.runtime_mode) args.keep_draft = [this](const ConnectionRequest& typed) { keep_connection_draft(typed); };
    const std::optional<ConnectionRequest> request = _run_mode.run_prompter().connection_settings(args);
    if (request) do_connect(request->driver_type, request->kwargs);
}

void MainConnection::on_connect_btn() {
    if (driver) on_disconnect();
    else on_connect();
}

void MainConnection::on_toggle_sim_mode(bool checked) {
    if (checked) {
        connect_simulation_mode();
    } else if (!_project.plc_connection.is_object() || _project.plc_connection.empty()) {
        _run_mode.run_prompter().warning("No PLC Configured",
                               "This project has no programmed PLC connection yet.\n"
                               "Use Connect\u2026 to configure and connect to a PLC first \u2014 that connection is then "
                               "remembered here.");
        set_sim_toggle_ui(true);
    } else {
        connect_programmed_plc();
    }
}

void MainConnection::set_sim_toggle_ui(bool is_sim) {
    const QString text = QString::fromUtf8(is_sim ? "\U0001F9EA  Simulation" : "\U0001F50C  PLC");
    for (QPushButton* b : {_shell.controls.btn_sim_toggle, _shell.controls.btn_sim_toggle_overlay}) {
        if (!b) continue;
        const bool blocked = b->blockSignals(true);
        b->setChecked(is_sim);
        b->setText(text);
        b->blockSignals(blocked);
    }
    _run_mode.reposition_comms_overlay();
}

void MainConnection::on_driver_connection_changed(bool connected) {
    set_comms_ui_connected(connected);
    _shell.show_status(QString::fromUtf8(connected ? "PLC connection restored"
                                                         : "PLC connection lost \u2014 showing last known values"),
                             6000);
    if (connected) {
        comms_log().warning("main PLC connection restored");
        end_main_plc_reconnect_when_back();
    } else if (_run_mode.is_run_mode() && driver) {
        comms_log().warning("main PLC connection lost -- showing last known values, reconnecting");
        // An unattended panel must get its PLC back by itself.
        start_main_plc_reconnect(driver);
    }
}

std::vector<std::string> MainConnection::register_udt_defs(const Json& defs) {
    std::vector<std::string> added;
    if (!defs.is_array() || defs.empty()) return added;
    if (!_project.logic_udt_defs.is_array()) _project.logic_udt_defs = Json::array();
    const auto upper = [](const std::string& s) { return to_std(to_qstring(s).toUpper()); };
    std::set<std::string> have;
    std::set<std::int64_t> used_ids;
    for (const Json& d : _project.logic_udt_defs) {
        have.insert(upper(json_text(d, "name")));
        const Json id = d.is_object() ? d.value("udt_id", Json(0)) : Json(0);
        if (id.is_number_integer()) used_ids.insert(id.get<std::int64_t>());
    }
    for (const Json& d : defs) {
        const std::string name = json_text(d, "name");
        if (name.empty() || have.count(upper(name))) continue;
        const Json wanted = d.value("udt_id", Json(1));
        std::int64_t id = wanted.is_number_integer() ? wanted.get<std::int64_t>() : 1;
        while (used_ids.count(id)) ++id;
        used_ids.insert(id);
        have.insert(upper(name));
        Json copy = d;
        copy["udt_id"] = id;
        _project.logic_udt_defs.push_back(std::move(copy));
        added.push_back(name);
    }
    if (!added.empty()) _open.mark_unsaved();
    return added;
}

void MainConnection::merge_available_tags(const Json& new_tags) {
    if (!new_tags.is_array() || new_tags.empty()) return;
    // The new records by name, in the order their names first come; a name given twice takes
    // the later record.
    std::vector<std::pair<std::string, const Json*>> incoming;
    std::unordered_map<std::string, std::size_t> incoming_at;
    for (const Json& t : new_tags) {
        std::string name = json_text(t, "name");
        if (name.empty()) continue;
        const auto [it, fresh] = incoming_at.emplace(name, incoming.size());
        if (fresh)
            incoming.emplace_back(std::move(name), &t);
        else
            incoming[it->second].second = &t;
    }
    // In place: a project of a million tags is not copied for a few new ones. A record of a new
    // name is replaced whole, in the place of the name's first record; later records of that
    // name go.
    if (!_project.tags.is_array()) _project.tags = Json::array();
    Json& tags = _project.tags;
    std::vector<bool> placed(incoming.size(), false);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const Json& t = tags[i];
        const Json& name = json_member(t, "name");
        const auto it = name.is_string() ? incoming_at.find(name.get_ref<const std::string&>()) : incoming_at.end();
        if (it != incoming_at.end()) {
            if (placed[it->second]) continue;
            placed[it->second] = true;
            tags[i] = *incoming[it->second].second;
        }
        if (kept != i) tags[kept] = std::move(tags[i]);
        ++kept;
    }
    tags.get_ref<Json::array_t&>().resize(kept);
    for (std::size_t n = 0; n < incoming.size(); ++n)
        if (!placed[n]) tags.push_back(*incoming[n].second);
}

void MainConnection::push_data_log_handshake_tags(bool main_driver) {
    _data.services->push_data_log_handshake_tags(main_driver);
    if (push_data_log_handshake_tags_hook) push_data_log_handshake_tags_hook(main_driver);
}

void MainConnection::connect_warning(const std::string& title, const std::string& text) {
    if (_held_connect_boxes) _held_connect_boxes->emplace_back(title, text);
    else _run_mode.run_prompter().warning(title, text);
}

void MainConnection::store_warning(const std::string& title, const std::string& text) {
    if (_modes.runtime_mode) get_logger("run").warning("{}: {}", title, text);
    else connect_warning(title, text);
}

void MainConnection::auto_connect_on_startup() {
    // A box of the main connect waits until the device pass has begun: while a modal box is open
    // the logic timer ticks, and STARTUP must find the devices marked as connecting by then.
    _held_connect_boxes.emplace();
    const auto show_held = [this] {
        const auto boxes = std::move(*_held_connect_boxes);
        _held_connect_boxes.reset();
        for (const auto& [title, text] : boxes) _run_mode.run_prompter().warning(title, text);
    };
    try {
        _auto_connect_steps();
    } catch (...) {
        release_rows_of_run_entry();
        show_held();
        throw;
    }
    release_rows_of_run_entry();
    show_held();
}

void MainConnection::hold_rows_for_run_entry() {
    RuntimeDataServices* services = _data.services.get();
    if (!services || _rows_held_for_run_entry) return;
    services->hold_rows(true);
    _rows_held_for_run_entry = true;
}

void MainConnection::release_rows_of_run_entry() {
    if (!_rows_held_for_run_entry) return;
    _rows_held_for_run_entry = false;
    if (RuntimeDataServices* services = _data.services.get()) services->hold_rows(false);
}

void MainConnection::_auto_connect_steps() {
    if (driver) {
        comms_log().info("_auto_connect_on_startup: driver already connected, skipping main-PLC (re)connect");
    } else if (_project.plc_connection.is_object() && !_project.plc_connection.empty()) {
        const std::string type = json_text(_project.plc_connection, "driver_type");
        const Json kwargs = _project.plc_connection.value("kwargs", Json::object());
        comms_log().info("_auto_connect_on_startup: reconnecting programmed PLC ('{}', {})", type, kwargs.dump());
        _connect_in_background = true;
        try {
            connect_programmed_plc();
        } catch (...) {
            _connect_in_background = false;
            throw;
        }
        _connect_in_background = false;
    } else {
        comms_log().info("_auto_connect_on_startup: no programmed PLC connection saved -- falling back to Simulation");
        set_sim_toggle_ui(true);
        connect_simulation_mode();
    }

    if (_modes.sim_devices()) {
        comms_log().info("_auto_connect_on_startup: I/O devices SIMULATED -- not connected");
        _device_io.disconnect_all();
        on_device_connect_all_done(run_session, {});
        _shell.show_status(QString::fromUtf8("I/O devices are SIMULATED (Project \u203A Simulate I/O Devices): set inputs on "
                                                   "screen, in IO Diagnosis or the tag list. Outputs are not sent to any device."),
                                 10000);
        return;
    }
    if (device_connect_all_in_progress) return;
    device_connect_all_in_progress = true;
    // A log trigger already on (`_Always_ON`) writes no row before the devices' first values.
    if (RuntimeDataServices* services = _data.services.get(); services && !_rows_held_for_connect_all) {
        services->hold_rows(true);
        _rows_held_for_connect_all = true;
    }
    // The previous pass has delivered its finish, so its thread is ending or ended.
    if (_connect_all_worker.joinable()) _connect_all_worker.join();
    _device_io.configure(_project.device_io_modules);

    // What each device that supports a one-shot read is read for, fixed before the worker starts.
    std::vector<std::pair<std::string, ReadTargets>> targets;
    if (_project.device_io_modules.is_array())
        for (const Json& d : _project.device_io_modules) {
            if (!d.is_object() || !is_truthy(d.value("enabled", Json(true)))) continue;
            const std::string id = json_text(d, "device_id");
            if (id.empty() || !is_initial_read_protocol(json_text(d, "protocol"))) continue;
            targets.emplace_back(id, initial_read_targets(id));
        }

    const std::uint64_t session = run_session;
    _connect_all_worker = std::jthread([this, session, targets = std::move(targets)] {
        set_thread_name("connect-all");
        DeviceIOManager::DeviceErrors errors;
        try {
            // Test connections from the Data Exchange dialog held their outputs back; Run mode
            // builds those devices again with their outputs live.
            _device_io.disconnect_held_outputs();
            errors = _device_io.connect_all();
        } catch (const std::exception& e) {
            // The finish must still arrive, or no later pass would ever start.
            errors.emplace_back("", e.what());
            comms_log().error("Data Exchange connect-all failed: {}", e.what());
        } catch (...) {
            errors.emplace_back("", "unknown error");
            comms_log().error("Data Exchange connect-all failed with an unknown error");
        }
        device_initial_read_in_progress = true;
        Json values = Json::object();
        try {
            for (const auto& [id, device_targets] : targets) {
                if (device_targets.empty() || !_device_io.is_connected(id)) continue;
                const std::vector<std::string> addresses = distinct_addresses(device_targets);
                Json by_address;
                try {
                    by_address = _device_io.initial_read(id, addresses);
                } catch (const std::exception& e) {
                    comms_log().warning("initial read of Data Exchange device '{}' failed: {}", id, e.what());
                    continue;
                } catch (...) {
                    comms_log().warning("initial read of Data Exchange device '{}' failed: unknown error", id);
                    continue;
                }
                // Cut by its owner (the run ended, the device was removed): nothing to tell of it.
                if (by_address.is_null()) continue;
                if (!by_address.is_object()) by_address = Json::object();
                // A tag name has one connection, so the devices' names are distinct: appended as they are.
                auto& entries = static_cast<Json::object_t::Container&>(values.get_ref<Json::object_t&>());
                Json device_values = initial_values_from_read(device_targets, by_address);
                for (auto& entry : device_values.get_ref<Json::object_t&>()) entries.emplace_back(entry.first, std::move(entry.second));
                comms_log().info("initial read of Data Exchange device '{}': {}/{} address(es) read", id, by_address.size(),
                                 addresses.size());
            }
        } catch (...) {
            // The finish below must still arrive; what was read so far is applied.
            comms_log().error("initial read of the Data Exchange devices failed: {}", describe_current_exception());
        }
        // Values first, then the finish: both are queued to the window in this order.
        QMetaObject::invokeMethod(
            &_shell.window,
            [this, session, values = std::move(values)] {
                if (session == run_session && _run_mode.is_run_mode()) apply_initial_tag_values(values);
            },
            Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            &_shell.window, [this, session, errors = std::move(errors)] { on_device_connect_all_done(session, errors); },
            Qt::QueuedConnection);
    });
}

void MainConnection::_release_rows_of_connect_all() {
    if (!_rows_held_for_connect_all) return;
    _rows_held_for_connect_all = false;
    if (RuntimeDataServices* services = _data.services.get()) services->hold_rows(false);
}

void MainConnection::_release_rows_once_devices_answered(std::uint64_t session) {
    // A connected device's tags hold their power-up blanks until its first answer: a row of a
    // trigger already on waits for those answers, as long as a device takes to be shown down.
    const auto deadline = std::chrono::steady_clock::now() + FIRST_ANSWERS_WAIT;
    const auto waiting = [this] {
        // A first answer's values wait in the inbox for their turns on this thread: the row
        // waits for them too.
        if (_tag_io.value_inbox && _tag_io.value_inbox->waiting() > 0) return true;
        if (_project.device_io_modules.is_array())
            for (const Json& d : _project.device_io_modules)
                if (d.is_object() && d.value("device_id", Json()).is_string() &&
                    _device_io.awaits_first_answer(d["device_id"].get<std::string>()))
                    return true;
        return false;
    };
    auto check = std::make_shared<std::function<void()>>();
    *check = [this, deadline, session, waiting, weak = std::weak_ptr<std::function<void()>>(check)] {
        if (session == run_session && _run_mode.is_run_mode() && waiting() && std::chrono::steady_clock::now() < deadline) {
            if (const auto again = weak.lock()) QTimer::singleShot(FIRST_ANSWERS_CHECK, &_shell.window, [again] { (*again)(); });
            return;
        }
        _release_rows_of_connect_all();
    };
    // Held by the timer's call until the check ends.
    QTimer::singleShot(0, &_shell.window, [check] { (*check)(); });
}

void MainConnection::on_device_connect_all_done(std::uint64_t session,
                                             const std::vector<std::pair<std::string, std::string>>& errors) {
    device_connect_all_in_progress = false;
    device_initial_read_in_progress = false;
    if (session != run_session || !_run_mode.is_run_mode()) {
        _release_rows_of_connect_all();
        // The Run session that started this pass has ended: take down what it connected.
        _device_io.disconnect_all();
        return;
    }
    const std::set<std::string> tags = _shell.panes.canvas->all_tags();
    _tag_io.router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()));
    _release_rows_once_devices_answered(session);
    if (_sync_device_connection_tags) _sync_device_connection_tags();
    push_data_log_handshake_tags(false);
    if (errors.empty()) return;
    std::string detail;
    for (const auto& [id, text] : errors) {
        std::string name = id.empty() ? std::string("Data Exchange") : id;
        if (_project.device_io_modules.is_array())
            for (const Json& d : _project.device_io_modules)
                if (d.is_object() && json_text(d, "device_id") == id) {
                    name = d.contains("name") ? json_text(d, "name") : id;
                    break;
                }
        if (!detail.empty()) detail += "; ";
        detail += name + ": " + text;
    }
    _shell.show_status(to_qstring("Data Exchange: " + detail), 8000);
}

}  // namespace velquor
