// MainWindow: connecting the main PLC and the Data Exchange devices when Run mode starts, and the
// connection indicators.
#include <QAction>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "core/error_log.h"
#include "core/tag_value.h"
#include "hmi/canvas.h"
#include "hmi/comms/device_io_manager.h"
#include "hmi/comms/simulator.h"
#include "hmi/comms/soft_plc_driver.h"
#include "hmi/main_window.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

Logger& comms_log() { return get_logger("comms"); }

// Green marks the connected state and red the disconnected one, while the button's text names what
// a click will do. A green button therefore reads "Disconnect".
const char* const GREEN_QSS =
    "QPushButton { background:#16a34a; color:#ffffff; border:none; padding:4px 12px; border-radius:4px; "
    "font-size:9pt; font-weight:bold; }QPushButton:hover { background:#15803d; }";
const char* const RED_QSS =
    "QPushButton { background:#c0392b; color:#ffffff; border:none; padding:4px 12px; border-radius:4px; "
    "font-size:9pt; font-weight:bold; }QPushButton:hover { background:#a93226; }";

// Gives an empty string when the record is not an object, the key is missing or the value is not a
// string, so callers only test for empty. A stored number 5 also reads as empty.
std::string text_field(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Must run once per window: connect() adds a further connection each time, so after a second call
// every timer tick would run its slot twice.
void MainWindow::_init_run_mode() {
    _run_prompter = std::make_unique<MessageBoxPrompter>(this, &_login_throttle);
    connect(_logic_timer, &QTimer::timeout, this, &MainWindow::_on_logic_tick);
    connect(_system_data_timer, &QTimer::timeout, this, &MainWindow::_on_system_data_tick);
    if (_act_fullscreen) connect(_act_fullscreen, &QAction::toggled, this, &MainWindow::_on_fullscreen);
    _auto_connect_on_startup_hook = [this] { _auto_connect_on_startup(); };
    _note_internal_write_hook = [this](const std::string& name) { _note_internal_write(name); };
    _shutdown_tag_write_hook = [this](const Json& value) { _handle_shutdown_tag_write(value); };
    if (_shutdown_menu_btn) _shutdown_menu_btn->set_on_clicked([this] { _on_shutdown_menu(); });
    connect(_internal_flush_timer, &QTimer::timeout, this, &MainWindow::_flush_internal_retention);
}

// Only paints the state and leaves the driver alone. Each widget is checked for null, so it also
// works while parts of the window do not exist.
void MainWindow::_set_comms_ui_connected(bool connected) {
    const QString state = QString::fromUtf8(connected ? "\u25CF Connected" : "\u25CF Disconnected");
    const QString colour = connected ? QStringLiteral("#2ecc71") : QStringLiteral("#e74c3c");
    const QString button = QString::fromUtf8(connected ? "\u2715  Disconnect" : "\u26A1  Connect");
    const QString qss = QString::fromUtf8(connected ? GREEN_QSS : RED_QSS);
    if (_lbl_comms) {
        _lbl_comms->setText(state);
        _lbl_comms->setStyleSheet("color:" + colour + "; padding:0 8px; border-right:1px solid #2a3f63;");
    }
    if (_btn_comms) {
        _btn_comms->setText(button);
        _btn_comms->setStyleSheet(qss);
    }
    if (_lbl_comms_overlay) {
        // The dot and colour report the main PLC; the suffix says separately that the I/O devices
        // are simulated, so both facts can show at once.
        _lbl_comms_overlay->setText(state + (_sim_devices() ? QString::fromUtf8("  \u00B7  \U0001F9EA I/O simulated") : QString()));
        _lbl_comms_overlay->setStyleSheet("color:" + colour + "; font-size:9pt; font-weight:bold; background:transparent;");
    }
    if (_btn_comms_overlay) {
        _btn_comms_overlay->setText(button);
        _btn_comms_overlay->setStyleSheet(qss);
    }
    if (_act_disconnect) _act_disconnect->setEnabled(connected);
    if (_act_connect) _act_connect->setEnabled(!connected);
    // The label's width changed.
    _reposition_comms_overlay();
}

// Writes the configured start values to the driver and to the tag cache. _do_connect calls it
// after setting _driver and before subscribing; with no driver it returns without doing anything.
void MainWindow::_seed_main_initial_values() {
    // The simulator and the soft PLC hand a subscriber the address's current value, so the
    // configured start values must be in the store before anything subscribes.
    if (!_driver || !_available_tags.is_array()) return;
    for (const Json& t : _available_tags) {
        // Only main-PLC tags are seeded. The mere presence of a device_id key excludes a tag,
        // whatever its value, and so does a truthy internal flag.
        if (!t.is_object() || t.contains("device_id") || is_truthy(t.value("internal", Json(false)))) continue;
        const std::string initial = text_field(t, "initial_value");
        const std::string name = text_field(t, "name");
        // A retained soft-PLC value wins over the static start value.
        if (initial.empty() || name.empty() || _soft_plc_retained_tags.count(name)) continue;
        // The start value is stored as text and converted to the tag's data type here. Text that
        // does not convert skips this one tag and the loop goes on.
        const std::optional<Json> value = _coerce_tag_value(_tag_data_type(name), initial);
        if (!value) continue;
        // The driver is addressed by the resolved address, the cache by the tag name. Both get the
        // same converted value, so they agree before the first update arrives.
        _driver->write_tag(_resolve_tag_address(name), *value);
        _set_cached_tag_value(name, *value);
    }
}

// Returns true only when the new driver is connected, seeded and subscribed. The driver stays in a
// local pointer until connect() succeeds, so a failed one is never stored in _driver and is
// released on return.
bool MainWindow::_do_connect(const std::string& driver_type, Json settings) {
    // The old connection is taken down before the driver type is even looked at, so a refused type
    // or a failed connect also ends it.
    _on_disconnect();
    _set_comms_ui_connected(false);
    std::shared_ptr<BaseDriver> driver;
    if (driver_type == "simulator") {
        auto sim = std::make_shared<SimulatorDriver>();
        // The contains() test comes first because operator[] on a non-const object would insert a
        // null entry for a missing key.
        if (settings.is_object() && settings.contains("sim_tag_map") && settings["sim_tag_map"].is_object()) {
            std::unordered_map<std::string, std::string> map;
            // Entries whose value is not a string are dropped. If none remain, the simulator is
            // left without a map instead of being given an empty one.
            for (const auto& [k, v] : settings["sim_tag_map"].items())
                if (v.is_string()) map[k] = v.get<std::string>();
            if (!map.empty()) sim->set_tag_map(std::move(map));
        }
        driver = sim;
    } else if (driver_type == "soft_plc") {
        driver = std::make_shared<SoftPlcDriver>();
    } else {
        // Polled drivers start with a one-shot initial read, which has not landed yet: connecting
        // them without it would start the logic from defaults instead of the PLC's values.
        comms_log().warning("_do_connect('{}'): this driver type is not connected in Run mode yet", driver_type);
        statusBar()->showMessage(to_qstring("PLC type \"" + driver_type + "\" cannot be connected by this build yet."), 8000);
        return false;
    }
    // Works on a copy without the project-level entries, so connect() sees only the remaining
    // settings. The simulator already took sim_tag_map above, and erasing an absent key does
    // nothing.
    Json connect_settings = settings.is_object() ? settings : Json::object();
    for (const char* k : {"imported_tags", "sim_tag_map", "overwrite_tags", "imported_file_path", "plc_name", "udt_defs"})
        connect_settings.erase(k);
    const bool ok = driver->connect(connect_settings);
    comms_log().info("_do_connect('{}', {}): connect() returned ok={}{}", driver_type, connect_settings.dump(),
                     ok ? "True" : "False", ok ? "" : ", last_error='" + driver->last_error() + "'");
    if (!ok) {
        // The error text is fetched while the local driver still exists. The write signals are
        // connected here just as after a successful connect.
        const std::string err = driver->last_error();
        _connect_write_signals();
        std::string text = "Could not connect. Check settings and device.";
        if (!err.empty()) text += "\n\nDetails: " + err;
        _run_prompter->warning("Connection Failed", text);
        return false;
    }
    // The order matters. Seeding needs _driver set and skips names in the retained set, so that
    // set is cleared of the previous connection's names and retention is enabled before the start
    // values are written.
    _driver = driver;
    _soft_plc_retained_tags.clear();
    if (driver_type == "soft_plc") _enable_soft_plc_retention();
    _seed_main_initial_values();
    _set_comms_ui_connected(true);
    const std::set<std::string> tags = _canvas->all_tags();
    _subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()));
    _connect_write_signals();
    _start_tag_servers();
    return true;
}

// Works in two stages: the main PLC on the calling thread, then the Data Exchange devices on a
// worker thread. The result of _do_connect is not used, so the devices are still tried when the
// main PLC fails.
void MainWindow::_auto_connect_on_startup() {
    if (_driver) {
        comms_log().info("_auto_connect_on_startup: driver already connected, skipping main-PLC (re)connect");
    } else if (_plc_connection.is_object() && !_plc_connection.empty()) {
        // A saved record without a driver_type gives an empty type, which _do_connect refuses with
        // a status-bar message.
        const std::string type = text_field(_plc_connection, "driver_type");
        const Json kwargs = _plc_connection.value("kwargs", Json::object());
        comms_log().info("_auto_connect_on_startup: reconnecting programmed PLC ('{}', {})", type, kwargs.dump());
        _do_connect(type, kwargs);
    } else {
        comms_log().info("_auto_connect_on_startup: no programmed PLC connection saved -- falling back to Simulation");
        // _do_connect strips imported_tags again, so the simulator's connect() receives an empty
        // object.
        _do_connect("simulator", Json{{"imported_tags", Json::array()}});
    }

    if (_sim_devices()) {
        comms_log().info("_auto_connect_on_startup: I/O devices SIMULATED -- not connected");
        // No worker is started in this case. The completion handler is called directly with the
        // current session and no errors, so the canvas tags are subscribed as after a real pass.
        _device_io->disconnect_all();
        _on_device_connect_all_done(_run_session, {});
        statusBar()->showMessage(QString::fromUtf8("I/O devices are SIMULATED (Project \u203A Simulate I/O Devices): set inputs on "
                                                   "screen, in IO Diagnosis or the tag list. Outputs are not sent to any device."),
                                 10000);
        return;
    }
    // One pass at a time: the flag is cleared in _on_device_connect_all_done, so a second start
    // during a pass leaves the devices to the first.
    if (_device_connect_all_in_progress) return;
    _device_connect_all_in_progress = true;
    // The previous pass has delivered its finish, so its thread is ending or ended.
    if (_connect_all_worker.joinable()) _connect_all_worker.join();
    // Configured before the worker thread is created, so connect_all() there sees the complete
    // device list.
    _device_io->configure(_device_io_modules);
    // The worker carries the session number it started with. If it began in session 4 and Run mode
    // has since restarted as session 5, the completion handler sees the mismatch and discards the
    // pass.
    const std::uint64_t session = _run_session;
    _connect_all_worker = std::jthread([this, session] {
        DeviceIOManager::DeviceErrors errors;
        try {
            errors = _device_io->connect_all();
        } catch (const std::exception& e) {
            // The finish must still arrive, or no later pass would ever start.
            errors.emplace_back("", e.what());
            comms_log().error("Data Exchange connect-all failed: {}", e.what());
        } catch (...) {
            errors.emplace_back("", "unknown error");
            comms_log().error("Data Exchange connect-all failed with an unknown error");
        }
        // The result is queued to the window's own thread, so the flags, the subscriptions and the
        // status bar are not touched from the worker.
        QMetaObject::invokeMethod(
            this, [this, session, errors = std::move(errors)] { _on_device_connect_all_done(session, errors); },
            Qt::QueuedConnection);
    });
}

void MainWindow::_on_device_connect_all_done(std::uint64_t session,
                                             const std::vector<std::pair<std::string, std::string>>& errors) {
    // Cleared before the session check, so that a pass from an ended session also makes room for
    // the next one.
    _device_connect_all_in_progress = false;
    _device_initial_read_in_progress = false;
    if (session != _run_session || !_run_mode_active) {
        // The Run session that started this pass has ended: take down what it connected.
        _device_io->disconnect_all();
        return;
    }
    // _do_connect may have subscribed these tags before the devices were connected, so they are
    // subscribed again now.
    const std::set<std::string> tags = _canvas->all_tags();
    _subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()));
    if (_sync_device_connection_tags_hook) _sync_device_connection_tags_hook();
    if (errors.empty()) return;
    std::string detail;
    // Builds one line from all errors. With device d1 named Mixer, the pairs (d1, timeout) and
    // (empty, unknown error) give "Mixer: timeout; Data Exchange: unknown error". An id found in
    // no module is shown as it is.
    for (const auto& [id, text] : errors) {
        std::string name = id.empty() ? std::string("Data Exchange") : id;
        if (_device_io_modules.is_array())
            for (const Json& d : _device_io_modules)
                if (d.is_object() && text_field(d, "device_id") == id) {
                    name = d.contains("name") ? text_field(d, "name") : id;
                    break;
                }
        if (!detail.empty()) detail += "; ";
        detail += name + ": " + text;
    }
    statusBar()->showMessage(to_qstring("Data Exchange: " + detail), 8000);
}

}  // namespace velquor
