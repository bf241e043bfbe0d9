// The Data Exchange dialog's opener and the handler of the device list it saves; the Simulate I/O
// Devices preference, its feed maps and its indicators.
#include "hmi/main_window/device_exchange.h"

#include "core/records_equal.h"

#include <filesystem>
#include <set>
#include <string>

#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>

#include "hmi/canvas/canvas.h"
#include "comms/device_io_manager.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/main_window/device_watchdog.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/generator_commands.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/project_references.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/run_mode/run_mode_switch.h"
#include "hmi/run_mode/run_session.h"
#include "session/project/project_document.h"
#include "hmi/main_window/generator_commands_autogen.h"

namespace velquor {

namespace {

// Gives an empty string for a record that is not an object, has no device_id or holds one that is
// not a string. Callers read empty as "belongs to no device".
std::string exchange_device_id(const Json& record) {
    if (!record.is_object()) return {};
    const auto it = record.find("device_id");
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// SIM_OVERLAY_SUFFIX must begin with exactly this separator: update_sim_devices_ui finds the old
// suffix by searching for it.
const QString SIM_SEPARATOR = QString::fromUtf8("  \u00B7  ");
const QString SIM_OVERLAY_SUFFIX = QString::fromUtf8("  \u00B7  \U0001F9EA I/O simulated");

}  // namespace

// The run session is held as a reference to its owning pointer, so a session created or ended
// later is seen here. It can therefore be null at any call and is tested before use.
DeviceExchange::DeviceExchange(OpenProject& open, StudioShell& shell, WindowMode& modes, std::unique_ptr<RunSession>& run,
                               TagIO& tag_io, DeviceIOManager& device_io, DeviceWatchdog& devices,
                               std::function<void()>& sync_device_connection_tags, ProjectReferences& refs,
                               EditorHookSource& hooks, GeneratorCommands& generators)
    : _open(open), _project(open.project()), _shell(shell), _modes(modes), _run(run), _tag_io(tag_io),
      _device_io(device_io), _devices(devices), _sync_device_connection_tags(sync_device_connection_tags), _refs(refs),
      _hooks(hooks), _generators(generators) {}

// ---- The Data Exchange dialog ------------------------------------------------------------------

void DeviceExchange::init() {
    if (!_shell.controls.act_device_io) return;
    connect(_shell.controls.act_device_io, &QAction::triggered, this, [this] { open_dialog(); });
    _shell.controls.act_device_io->setEnabled(true);
}

void DeviceExchange::open_dialog() {
    // At most one dialog is open; choosing the command again brings the existing one to the front
    // with its unsaved edits intact.
    if (dialog) {
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    DeviceIODialog::Options options;
    // The folder holding the project file, so /jobs/line.json gives /jobs. It stays unset while
    // the project has no path.
    if (_open.file_path() && !_open.file_path()->empty())
        options.project_dir = QString::fromStdString(std::filesystem::path(*_open.file_path()).parent_path().string());
    // A callback rather than a list, so the tags are gathered anew at each call and include those
    // added while the dialog is open.
    options.tag_source = [this] { return _hooks.all_browsable_tags(); };
    options.udt_defs = _project.logic_udt_defs;
    options.rename_device_preview = [this](const std::string& id, const std::string& old_name, const std::string& new_name) {
        return _refs.preview_device_rename(id, old_name, new_name).to_json();
    };
    options.rename_device = [this](const std::string& id, const std::string& old_name, const std::string& new_name) {
        return _refs.apply_device_rename(id, old_name, new_name).to_json();
    };
    // Test connections in Edit mode run unsaved settings; in Run mode they are the live system.
    options.hold_outputs = !_shell.panes.canvas || _shell.panes.canvas->edit_mode();
    auto* dlg = new DeviceIODialog(_project.device_io_modules, _device_io, &_shell.window, std::move(options));
    // The dialog deletes itself when closed, so nothing here may delete it.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(dlg, &DeviceIODialog::modules_saved, this, [this](const Json& m) { on_modules_saved(m); });
    // Unlike modules_saved, this only takes the list into the project: the device manager is not
    // reconfigured and the project is not marked unsaved from here.
    connect(dlg, &DeviceIODialog::modules_kept, this, [this](const Json& m) { take_into_project(m); });
    connect(dlg, &DeviceIODialog::generate_tags_requested, this,
            [this](const Json& m) { autogen::run_guarded([&] { _generators.on_generate_tags_requested(m); }); });
    connect(dlg, &DeviceIODialog::import_tags_requested, this,
            [this](const Json& m) { autogen::run_guarded([&] { _generators.on_import_tags_requested(m); }); });
    connect(dlg, &DeviceIODialog::auto_assign_tags_requested, this, [this](const Json& m, const Json& mappings) {
        autogen::run_guarded([&] { _generators.on_auto_assign_tags_requested(m, mappings); });
    });
    // Forgets the dialog as soon as it finishes, so the next request builds a new one from the
    // project's current device list.
    connect(dlg, &QDialog::finished, this, [this] { dialog = nullptr; });
    dialog = dlg;
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
}

void DeviceExchange::close_dialog() {
    if (!dialog) return;
    QPointer<DeviceIODialog> dlg = dialog;
    // Cleared before reject, which emits finished, so handlers that run during the close already
    // see no open dialog.
    dialog = nullptr;
    dlg->reject();
}

// Makes the given list the project's device list and drops the tags of removed devices; the result
// says whether the project changed. With device a kept and tags belonging to a, b and no device,
// only the tag of b goes. A value that is not an array counts as an empty list, which drops every
// tag that names a device.
bool DeviceExchange::take_into_project(const Json& modules) {
    std::set<std::string> kept;
    if (modules.is_array())
        for (const Json& m : modules) kept.insert(exchange_device_id(m));
    // The tags of devices the list no longer holds go with them; tags without a device stay.
    bool orphaned = false;
    // The first pass only looks for orphans, so in the usual case the tag list is not rebuilt and
    // the tag panel is not reloaded.
    for (const Json& t : _project.tags) {
        const std::string id = exchange_device_id(t);
        if (!id.empty() && !kept.count(id)) orphaned = true;
    }
    if (orphaned) {
        Json remaining = Json::array();
        for (const Json& t : _project.tags) {
            const std::string id = exchange_device_id(t);
            // The empty id is tested by itself, so tags without a device stay whether or not some
            // module record lacks an id too.
            if (id.empty() || kept.count(id)) remaining.push_back(t);
        }
        _project.tags = std::move(remaining);
        _open.reload_tag_panel();
    }
    Json taken = modules.is_array() ? modules : Json::array();
    // The same records, their keys perhaps in another order: the project keeps them as stored,
    // so that it saves as the file it was opened from.
    if (!orphaned && records_equal(taken, _project.device_io_modules)) return false;
    // Also reached with an unchanged device list when tags were dropped; losing tags is a change
    // of its own, so the result is still true.
    _project.device_io_modules = std::move(taken);
    return true;
}

void DeviceExchange::on_modules_saved(const Json& modules) {
    const bool changed = take_into_project(modules);
    // Runs even when nothing changed, and reads the project's stored list, so it must follow
    // take_into_project.
    _device_io.configure(_project.device_io_modules);
    if (_device_io.any_connected()) {
        const std::set<std::string> tags = _shell.panes.canvas->all_tags();
        _tag_io.router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()));
    }
    // A device added or enabled in Run mode comes online through the watchdog.
    if (_run && _shell.panes.canvas && !_shell.panes.canvas->edit_mode() && !_project.device_io_modules.empty() &&
        !_run->device_io_watchdog_timer->isActive())
        _run->device_io_watchdog_timer->start(RunModeSwitch::DEVICE_IO_WATCHDOG_MS);
    // A Save that changed nothing leaves the project saved.
    if (changed) _open.mark_unsaved();
}

// ---- Simulated I/O devices ---------------------------------------------------------------------

const FeedSources& DeviceExchange::sim_device_sources() {
    return sim_feeds.sources(_project.logic_routines, _project.tags, _project.device_io_modules);
}

void DeviceExchange::on_toggle_sim_devices(bool checked) {
    // The preference is stored for the window and for later sessions, but the branches below ask
    // sim_devices(), which tells whether simulation is actually in effect.
    _modes.sim_devices_pref = checked;
    QSettings().setValue("sim_io_devices", checked);
    // The feed maps and the remembered connection states are both emptied, so nothing noted under
    // the previous setting carries over.
    sim_feeds.reset();
    _devices.conn_prev = Json::object();
    if (_modes.sim_devices()) {
        // Real connections are dropped before the connection tags are synchronised, so the tags
        // are worked out for the simulated state.
        _device_io.disconnect_all();
        if (_sync_device_connection_tags) _sync_device_connection_tags();
        _shell.show_status(
            QStringLiteral("I/O devices SIMULATED: devices count as connected; set inputs on screen, "
                           "in IO Diagnosis or the tag list. Outputs are not sent to any device."),
            10000);
    } else if (_modes.run_mode_active) {
        // Back to real hardware during Run mode: devices are connected at once through the hook.
        // In Edit mode the branch below only updates the tags, and connecting waits for Run mode.
        if (auto_connect_on_startup_hook) auto_connect_on_startup_hook();
    } else {
        if (_sync_device_connection_tags) _sync_device_connection_tags();
        _shell.show_status(QStringLiteral("I/O devices: real hardware again (connects in Run mode)."), 6000);
    }
    update_sim_devices_ui();
}

void DeviceExchange::update_sim_devices_ui() {
    if (_shell.controls.lbl_sim_io) _shell.controls.lbl_sim_io->setVisible(_modes.sim_devices());
    if (_shell.controls.lbl_comms_overlay) {
        QString text = _shell.controls.lbl_comms_overlay->text();
        // Cuts from the first separator on, then adds the suffix again if needed, so repeated
        // calls do not pile it up: "Online" plus the suffix is cut back to "Online" first. Text
        // that other code places after such a separator would be lost as well.
        const qsizetype cut = text.indexOf(SIM_SEPARATOR);
        if (cut >= 0) text.truncate(cut);
        if (_modes.sim_devices()) text += SIM_OVERLAY_SUFFIX;
        _shell.controls.lbl_comms_overlay->setText(text);
    }
    if (_shell.controls.act_sim_devices) {
        // setChecked emits toggled when the state changes, and without the blocker a handler would
        // take this refresh for a choice by the user.
        const QSignalBlocker block(_shell.controls.act_sim_devices);
        // Shows the stored preference, while the label and overlay above show the effective state;
        // the two can differ.
        _shell.controls.act_sim_devices->setChecked(_modes.sim_devices_pref);
    }
}

}  // namespace velquor
