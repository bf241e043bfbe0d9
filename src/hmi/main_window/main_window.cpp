// MainWindow: construction, project state and what other threads may read.
#include "hmi/main_window/main_window.h"

#include <filesystem>

#include <QAction>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include "core/app_paths.h"
#include "core/json_codec.h"
#include "core/version.h"
#include "builder/ai/ai_usage.h"
#include "hmi/app/file_dialog_fit.h"
#include "hmi/app/file_dialog_names.h"
#include "hmi/app/shown_texts.h"
#include "hmi/app/window_fit.h"
#include "hmi/canvas/canvas.h"
#include "comms/device_io_manager.h"
#include "logic/codegen/io_feeds.h"
#include "hmi/properties/custom_colors.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/window_hosts.h"

namespace fs = std::filesystem;

namespace velquor {

namespace {
constexpr int SQL_CELL_POLL_MS = 50;
constexpr int UNDO_DEBOUNCE_MS = 600;
}  // namespace

std::string app_icon_path() {
#if VELQUOR_DISTRIBUTED_BUILD
    return (program_dir() / "velquor.ico").string();
#else
    return (fs::path(VELQUOR_SOURCE_ROOT) / "branding" / "velquor.ico").string();
#endif
}

// ---- MainWindow ------------------------------------------------------------------------------

MainWindow::MainWindow() : QMainWindow(nullptr), _device_io(std::make_unique<DeviceIOManager>()) {
    install_file_dialog_fit();
    install_file_dialog_names();
    install_window_fit();
    install_shown_texts();
    setWindowTitle(to_qstring(std::string("Velquor Studio v") + DEVTOOL_VERSION + " \u2014 Untitled"));
    resize(1600, 860);

    auto make_timer = [this](bool single_shot, int interval_ms) {
        auto* t = new QTimer(this);
        t->setSingleShot(single_shot);
        if (interval_ms > 0) t->setInterval(interval_ms);
        return t;
    };

    // Members of an untitled, empty project, in construction order. The timers' handlers belong
    // to the Run-mode services; each is connected when its service lands.
    // EtherNet/IP output refresh runs only while the GUI thread ticks (see LogicScan::on_system_data_tick).
    _device_io->track_liveness();
    _data.sql_cell_timer = make_timer(false, SQL_CELL_POLL_MS);
    _project.screens = Json::array({Json{{"screen_id", 1}, {"name", "Screen 1"}, {"canvas", Json::object()}}});
    _project.grid_settings = blank_grid_settings();
    _project.security = Json{{"enabled", false}, {"groups", Json::array()}, {"users", Json::array()}};
    _sim_devices_pref = QSettings().value("sim_io_devices", false).toBool();
    _exchange.sim_feeds.provider = [](const Json& routines, const std::set<std::string>& device_tags) {
        return io_feeds::sources(io_feeds::input_feeds(routines, device_tags));
    };
    _undo_debounce = make_timer(true, UNDO_DEBOUNCE_MS);
    connect(_undo_debounce, &QTimer::timeout, this, [this] {
        if (_canvas) _canvas->save_snapshot();
    });
    set_current_file(std::nullopt);
    _editors_work.on_edit = [this] { _mark_unsaved(); };
    _project.tags = Json::array();
    _publish_available_tags();
    // The panels of the screens and popups find these through the window.
    WindowHosts& hosts = WindowHosts::of(this);
    hosts.add<ChartStoreHost>(&_stores);
    hosts.add<AlarmLogStoreHost>(&_panel_hosts);
    hosts.add<RecipeHost>(&_panel_hosts);
    hosts.add<ProjectFileHost>(&_panel_hosts);
    hosts.add<AlarmSeedHost>(&_panel_hosts);
    hosts.add<ScanWitnessHost>(&_scan);
    hosts.add<DeviceReadBackHost>(&_tag_io);

    _build_ui();
    _build_menu();
    _build_toolbar();
    _build_statusbar();
    _wire_signals();
#if VELQUOR_DISTRIBUTED_BUILD
    _root_dir = program_dir();
#else
    _root_dir = fs::path(VELQUOR_SOURCE_ROOT);
#endif
    _files.wire();
    _commands.wire();
    connect(_shell.act_ai_panel, &QAction::toggled, this, &MainWindow::_on_toggle_ai_panel);
    _shell.act_ai_panel->setEnabled(true);
    connect(this, &MainWindow::_label_tag_subscribe_requested, &_labels, [this](const QStringList& names) {
        std::vector<std::string> list;
        for (const QString& n : names) list.push_back(to_std(n));
        _labels.on_tag_subscribe(list);
    });
    connect(this, &MainWindow::_label_project_assign_requested, &_labels,
            [this](const Json& payload) { _labels.on_project_assigned(payload); });
    _labels.wire();
    _builds.wire();
    _tag_io.init();
    // The value signals: a value emitted on the GUI thread is handled at once, one from another
    // thread waits in the tag I/O's inbox.
    connect(this, &MainWindow::_tag_value_received, &_tag_io, _tag_io.value_receiver(), Qt::DirectConnection);
    connect(this, &MainWindow::_soft_plc_tag_changed, this, &MainWindow::_on_soft_plc_tag_changed);
    connect(this, &MainWindow::_opcua_write_received, this, &MainWindow::_on_opcua_tag_written);
    connect(this, &MainWindow::_label_tag_write_requested, this, &MainWindow::_on_label_tag_written);
    if (_shell.act_sim_devices) {
        connect(_shell.act_sim_devices, &QAction::toggled, this, &MainWindow::_on_toggle_sim_devices);
        _shell.act_sim_devices->setEnabled(true);
    }
    if (_shell.act_disconnect) {
        connect(_shell.act_disconnect, &QAction::triggered, this, [this] { _conn.on_disconnect(); });
        _shell.act_disconnect->setEnabled(true);
    }
    _mode.init();
    connect(this, &MainWindow::_driver_connection_changed, this,
            [this](bool connected) { _conn.on_driver_connection_changed(connected); });
    connect(this, &MainWindow::_plc_initial_read_finished, this,
            [this](std::shared_ptr<BaseDriver> plc, const Json& values) {
                _conn.on_plc_initial_read_finished(std::move(plc), values);
            });
    _scan.init();
    _retained.init();
    _tag_servers.init();
    _exchange.init();
    _devices.init();
    // Emitted on the reconnect thread: queued to the GUI thread, where the watchdog lives.
    connect(this, &MainWindow::_device_reconnect_finished, &_devices,
            [this](const Json& reconnected) { _devices.on_reconnect_finished(reconnected); });
    _sync_device_connection_tags_hook = [this] { _devices.sync_connection_tags(); };
    _wire_item_window_commands();
    _generators.init();
    // The user's swatches from the last run, once per process; projects never reload them.
    load_into_dialog();
    // The first untitled project is made as File > New makes one: with its system routines.
    _files.reset_to_blank_project(nullptr);
    // The first snapshot, so the first edit can be undone.
    _canvas->save_snapshot();
}

MainWindow::~MainWindow() {
    _commands.end_ai_usage_notice();
    _builds.end_threads();
    _conn.end_worker_threads();
    _labels.end();
    // Their threads call back into the window: they end before it does.
    _tag_servers.stop();
    _conn.stop_main_plc_reconnect();
    // Cameras kept running off-screen read this window's values and write through it.
    release_all_detached_sessions();
    // The widgets destroyed after this find none of the window's parts, which are going.
    WindowHosts::of(this).clear();
}

void MainWindow::set_current_file(const std::string& path) {
    _current_file_path = path;
    _labels.publish_identity();
    // AI costs are booked to the project that is open.
    ai_usage::LEDGER.set_project(path);
}

void MainWindow::set_current_file(std::nullopt_t) {
    _current_file_path.reset();
    _labels.publish_identity();
    ai_usage::LEDGER.set_project(std::nullopt);
}

void MainWindow::_set_cached_tag_value(const std::string& name, const Json& value) { _tag_io.set_cached_tag_value(name, value); }

void MainWindow::_publish_available_tags() { _tag_io.publish_available_tags(); }

void MainWindow::_publish_label_state(const Json& state) { _published.set_label_state(state); }

}  // namespace velquor
