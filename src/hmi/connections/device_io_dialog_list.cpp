// The device list with its live marks, the protocol switch, the status label and the connection
// test of the Data Exchange dialog: a test connection polls the device's rows and shows their
// values, and closing the window ends the connections it made.
#include <atomic>
#include <memory>
#include <thread>

#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QSignalBlocker>
#include <QStackedWidget>

#include "core/device_tags.h"
#include "core/error_log.h"
#include "core/tag_value.h"
#include "comms/device_io_manager.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/connections/device_io_dialog_byte_table.h"
#include "session/project/device_io_dialog_records.h"
#include "hmi/qt_text.h"

namespace velquor {

// For the device in the editor the protocol box counts, since it may already differ from the
// record; for other devices the record counts. If the record says modbus_tcp and the box has just
// been set to ethernet_ip, the answer is ethernet_ip. An unknown id gives an empty string.
std::string DeviceIODialog::_shown_protocol(const std::string& device_id) const {
    if (_current_id && *_current_id == device_id) {
        const int position = _cb_protocol->currentIndex();
        // A combo box with no selection has index -1. Such a position falls through to the stored
        // record instead of indexing outside the table.
        if (position >= 0 && position < static_cast<int>(device_io::PROTOCOLS.size()))
            return std::string(device_io::PROTOCOLS[static_cast<std::size_t>(position)].key);
    }
    const int i = _module_index(device_id);
    return i < 0 ? std::string() : json_text(_modules[static_cast<std::size_t>(i)], "protocol");
}

// This one test decides the list mark, the button text and what a click does, so the three agree.
// With a modbus_tcp driver connected and ethernet_ip in the box it is false: the button offers
// Connect.
bool DeviceIODialog::_live(const std::string& device_id) const {
    // A driver built for another protocol than the one the window shows is not this device's:
    // its link says nothing of the device as edited, and a click must not act on it.
    return !device_id.empty() && _module_index(device_id) >= 0 && _device_io.is_connected(device_id) &&
           _device_io.connected_protocol(device_id) == _shown_protocol(device_id);
}

// The flags build on each other: healthy needs a live device, answered needs a healthy one. A
// record without a device_id gets an empty id, which _live refuses, so its row shows the mark of
// an unconnected device.
QString DeviceIODialog::_row_text(const Json& m) const {
    const std::string id = m.is_object() && m.contains("device_id") ? device_io::value_text(m["device_id"]) : "";
    const bool healthy = _live(id) && _device_io.is_actually_connected(id);
    const bool answered = healthy && _device_io.has_answered(id);
    const std::string name = m.is_object() && m.contains("name") ? device_io::value_text(m["name"]) : "";
    return to_qstring(std::string(device_io::status_glyph(healthy, answered)) + " ") + shown_name(name);
}

// Rebuilds the rows from _modules and selects the device that was current. The refresh tick runs
// this too, so it must not look like a user's selection.
void DeviceIODialog::_refresh_list() {
    const std::optional<std::string> keep = _current_id;
    // clear() and setCurrentRow() would otherwise report selection changes on each rebuild, and
    // whatever listens for a selection would run although the user chose nothing.
    QSignalBlocker block(_list);
    _list->clear();
    for (const Json& m : _modules) {
        const std::string id = m.is_object() && m.contains("device_id") ? device_io::value_text(m["device_id"]) : "";
        auto* item = new QListWidgetItem(_row_text(m));
        // The id is kept beside the text because the text cannot identify a device: it carries a
        // changing mark, and two devices may share a name. Lookups in the list go by this role.
        item->setData(Qt::UserRole, to_qstring(id));
        _list->addItem(item);
    }
    // Matching by id keeps the selection right when rows have moved. If the device is gone, no row
    // is selected here.
    if (keep) {
        const QString wanted = to_qstring(*keep);
        for (int r = 0; r < _list->count(); ++r)
            if (_list->item(r)->data(Qt::UserRole).toString() == wanted) {
                _list->setCurrentRow(r);
                break;
            }
    }
}

void DeviceIODialog::_on_refresh_tick() {
    _refresh_list();
    if (_current_id) _update_status_label(*_current_id);
}

// Brings the label, its colour, the button, the tooltip and the test values in line with the
// device's link. It is called from the tick, a protocol change and a connect click, so it works
// out everything afresh.
void DeviceIODialog::_update_status_label(const std::string& device_id) {
    // With no device of the list in the editor (the last one removed), nothing live is shown.
    const bool present = _live(device_id);
    const bool healthy = present && _device_io.is_actually_connected(device_id);
    const bool answered = healthy && _device_io.has_answered(device_id);
    const device_io::StatusView view = device_io::status_view(present, healthy, answered);
    _lbl_status->setText(to_qstring(view.text));
    _lbl_status->setStyleSheet(to_qstring(device_io::status_style(view.colour)));
    _btn_connect->setText(present ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    // Diagnostics are shown for a live device and for a listed one that is not connected. When the
    // connected driver belongs to another protocol the tooltip is emptied, since those diagnostics
    // would describe the wrong link.
    _lbl_status->setToolTip(present || (_module_index(device_id) >= 0 && !_device_io.is_connected(device_id))
                                ? to_qstring(device_io::diagnostics_tooltip(_device_io.diagnostics(device_id)))
                                : QString());
    _show_test_values();
}

// The argument is ignored and the box is read directly, so the method can also be called to bring
// the pages in line with the current choice. Without a current device or a status label it stops
// after the pages and buttons.
void DeviceIODialog::_on_protocol_changed(int) {
    const int position = _cb_protocol->currentIndex();
    if (position < 0 || position >= static_cast<int>(device_io::PROTOCOLS.size())) return;
    const std::string_view key = device_io::PROTOCOLS[static_cast<std::size_t>(position)].key;
    // By key, not by position: the page stack has an order of its own.
    _conn_stack->setCurrentIndex(device_io::connection_page_index(key));
    // The byte map is the default: a protocol that none of the three import tests claims gets it.
    // The button text and the auto-assign button below follow from which page was picked, so a new
    // import page needs no change there.
    QWidget* tags_page = _bytemap_page;
    if (device_io::is_l5x_import_protocol(key)) tags_page = _ab_import_page;
    else if (device_io::is_csv_import_protocol(key)) tags_page = _s7_import_page;
    else if (device_io::is_melsec_import_protocol(key)) tags_page = _mits_import_page;
    _tags_stack->setCurrentWidget(tags_page);
    const bool import = tags_page != _bytemap_page;
    _btn_action->setText(import ? QStringLiteral("Import Tags") : QStringLiteral("Generate Tags\u2026"));
    _btn_auto_assign->setVisible(!import);
    _update_action_button();
    const bool kinds = !device_io::is_register_kind_ignored_protocol(key);
    _coil_rate_applies = key == "modbus_tcp" || key == "modbus_rtu";
    _tbl_process->set_register_kind_enabled(kinds);
    _tbl_config->set_register_kind_enabled(kinds);
    _update_coil_rate_note();
    // Another protocol is another device: its status is told now, not at the next tick (its row
    // in place: this may run while the list tells of a selection).
    if (!_current_id || !_lbl_status) return;
    _update_status_label(*_current_id);
    const int i = _module_index(*_current_id);
    const QString wanted = to_qstring(*_current_id);
    // A negative index means the device has no record, and the loop then does not run at all; that
    // check protects the _modules access below.
    for (int r = 0; i >= 0 && r < _list->count(); ++r)
        if (_list->item(r)->data(Qt::UserRole).toString() == wanted)
            _list->item(r)->setText(_row_text(_modules[static_cast<std::size_t>(i)]));
}

// Gives the device records for configure(). With hold_outputs set, EtherNet/IP devices get
// refresh_outputs switched off, and the change is made in a copy, so it never reaches the records
// that the dialog edits.
Json DeviceIODialog::_modules_for_test_connection() const {
    Json modules = _modules;
    if (!_options.hold_outputs) return modules;
    for (Json& m : modules) {
        if (!m.is_object() || !m.contains("protocol") || m["protocol"] != "ethernet_ip") continue;
        // The flag needs an object to sit in. A record whose connection is missing or null ends up
        // with {"refresh_outputs": false} as its connection.
        if (!m.contains("connection") || !m["connection"].is_object()) m["connection"] = Json::object();
        m["connection"]["refresh_outputs"] = false;
    }
    return modules;
}

// Runs the blocking connect on a worker thread while a nested event loop keeps the window painted.
// Other events are handled meanwhile, so a caller must expect the dialog's state, and even the
// dialog itself, to have changed on return.
std::pair<bool, std::string> DeviceIODialog::_connect_with_progress(const std::string& device_id) {
    auto result = std::make_shared<std::pair<bool, std::string>>(false, std::string());
    // The progress box is a child of this dialog and goes with it if the dialog is destroyed
    // during the nested loop. The pointer is then null, and the delete further down does nothing.
    QPointer<QProgressDialog> progress = new QProgressDialog(QStringLiteral("Connecting\u2026"), QString(), 0, 0, this);
    progress->setWindowTitle(QStringLiteral("Data Exchange"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setCancelButton(nullptr);
    progress->setMinimumDuration(0);
    progress->show();

    QEventLoop loop;
    DeviceIOManager& manager = _device_io;
    // The worker uses the manager, its own copy of the id, the shared result and the loop, but no
    // member of the dialog. The loop is a local held by reference, which holds good because the
    // thread is joined before this method returns.
    std::thread worker([&manager, device_id, result, &loop] {
        try {
            *result = manager.connect_one(device_id);
        } catch (const std::exception& e) {
            *result = {false, e.what()};
        } catch (...) {
            *result = {false, "Could not connect. Check settings and device."};
        }
        // Placed after the handlers, so a failed connect ends the wait as well. The call is queued
        // to the loop's thread: if the worker finishes before exec() starts, the quit waits in the
        // queue and is not lost.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    // The join makes the worker's write to the result visible before it is read here. A
    // std::thread destroyed while still joinable would end the program.
    worker.join();
    delete progress.data();
    return *result;
}

void DeviceIODialog::_on_connect_clicked() {
    if (!_current_id) return;
    // A copy, because the nested loops below can let the selection change. The rest of the click
    // must still speak of the device it began with.
    const std::string id = *_current_id;
    // The editor is written to the record first, since configure() and the test rows are built
    // from the records and would otherwise use the settings from before the edit.
    if (Json* m = _module_by_id(id)) _flush_editor_to(*m);
    if (_live(id)) {
        // A click on a connected device only disconnects it, even when its settings changed.
        _device_io.disconnect_one(id);
        _test_connected.erase(id);
    } else {
        // A driver of another protocol (the one the device had) is replaced by the connect.
        _test_connected.erase(id);
        std::pair<bool, std::string> outcome;
        try {
            // configure() stands inside the try so that settings it refuses end in the same
            // "Connection Failed" box as a device that does not respond.
            _device_io.configure(_modules_for_test_connection());
            QPointer<DeviceIODialog> self(this);
            outcome = _connect_with_progress(id);
            // The dialog may have been destroyed while the nested loop ran. Nothing of it may be
            // touched after that, hence the return before the members below; the message box
            // further down needs the same check.
            if (!self) return;
        } catch (const std::exception& e) {
            outcome = {false, e.what()};
        }
        if (!outcome.first) {
            QPointer<DeviceIODialog> self(this);
            prompts.message(this, QMessageBox::Warning, QStringLiteral("Connection Failed"), to_qstring(outcome.second));
            if (!self) return;
        } else {
            // Remembers that this window made the connection. The set tells _end_test_connections
            // what to close, and _show_test_values shows values for devices in it alone.
            _test_connected.insert(id);
            _start_test_poll(id);
        }
    }
    _update_status_label(id);
    _refresh_list();
}

// Turns the device's rows into name and address pairs and polls them. The tags made for this are
// local and are dropped afterwards, so a test adds nothing to the project. A device without usable
// rows gets a message in place of values.
void DeviceIODialog::_start_test_poll(const std::string& device_id) {
    const Json* module = _module_by_id(device_id);
    if (!module) return;
    std::vector<std::pair<std::string, std::string>> rows;
    std::string problem;
    try {
        const std::string protocol = module->is_object() ? json_text(*module, "protocol") : std::string();
        const bool imported = device_io::is_l5x_import_protocol(protocol) || device_io::is_csv_import_protocol(protocol) ||
                              device_io::is_melsec_import_protocol(protocol);
        const Json tags = (imported ? apply_imported_tags_for_module(*module, Json::array())
                                    : generate_tags_for_module(*module, Json::array()))
                              .tags;
        for (const Json& t : tags) {
            const std::string name = json_text(t, "name");
            const std::string address = json_text(t, "plc_address");
            // A row needs both parts: the address to be read, and the name to find its place in
            // the store when a value arrives.
            if (!name.empty() && !address.empty()) rows.emplace_back(name, address);
        }
        if (rows.empty()) problem = "No row to read: add a Process or Configuration Byte row with an address.";
    } catch (const std::exception& e) {
        problem = e.what();
    }
    {
        // The store is filled before polling starts, so the first value finds its row. The
        // driver's callback takes the same mutex.
        std::lock_guard lock(_test_values->mutex);
        _test_values->rows[device_id].clear();
        // A null value means "not read yet", and _test_values_text leaves such rows out. Values of
        // an earlier test are gone with the clear above.
        for (const auto& [name, address] : rows) _test_values->rows[device_id].emplace_back(name, Json());
        _test_values->row_errors[device_id] = problem;
    }
    if (!rows.empty()) {
        // Driver thread: only the shared store is touched, never the window.
        std::shared_ptr<TestValues> store = _test_values;
        // The callback holds its own share of the store, so a late value still has somewhere to go
        // after the dialog is destroyed. Rows with the same name all receive the value.
        _device_io.subscribe_and_poll(
            device_id, rows,
            [store, device_id](const std::string& name, const Json& value) {
                std::lock_guard lock(store->mutex);
                for (auto& [row, last] : store->rows[device_id])
                    if (row == name) last = value;
            },
            _device_io.poll_interval_ms(device_id));
    }
    // One timer serves the tests of all devices; a running one is left alone so that a second
    // connect does not restart its interval.
    if (!_test_values_timer->isActive()) _test_values_timer->start(500);
    _show_test_values();
}

// Picks the first that applies: the problem found when the rows were built, the values so far, the
// driver's last error, or a waiting note. Once one value has arrived, the last error no longer
// appears here.
QString DeviceIODialog::_test_values_text(const std::string& device_id) const {
    std::vector<std::pair<std::string, Json>> rows;
    std::string problem;
    {
        // The lock covers just the copying. Formatting and the call into the manager happen
        // without it, so a driver thread delivering a value does not wait for them.
        std::lock_guard lock(_test_values->mutex);
        if (const auto it = _test_values->rows.find(device_id); it != _test_values->rows.end()) rows = it->second;
        if (const auto it = _test_values->row_errors.find(device_id); it != _test_values->row_errors.end())
            problem = it->second;
    }
    if (!problem.empty()) return to_qstring(problem);
    std::string shown;
    for (const auto& [name, value] : rows) {
        if (value.is_null()) continue;
        if (!shown.empty()) shown += "   ";
        shown += name + " = " + value_to_text(value);
    }
    if (!shown.empty()) return to_qstring("Values: " + shown);
    const std::string error = _device_io.last_error(device_id);
    if (!error.empty()) return to_qstring("Last error: " + error);
    return QStringLiteral("Waiting for the first values\u2026");
}

void DeviceIODialog::_show_test_values() {
    // The connection must have been made by this window and still be live. Changing the protocol
    // box therefore hides the values at once, though the old driver may still be connected.
    const bool shown = _current_id && _test_connected.count(*_current_id) && _live(*_current_id);
    _lbl_test_values->setVisible(shown);
    if (shown) _lbl_test_values->setText(_test_values_text(*_current_id));
}

void DeviceIODialog::_end_test_connections() {
    _test_values_timer->stop();
    // The ids are moved out and the member emptied before the first disconnect, so a second call
    // finds nothing left to close. The explicit clear is needed because a moved-from set has no
    // guaranteed content.
    const std::set<std::string> ids = std::move(_test_connected);
    _test_connected.clear();
    for (const std::string& id : ids) {
        // The try is inside the loop: a device that fails to close is logged, and the remaining
        // ones are still disconnected.
        try {
            if (_device_io.is_connected(id)) _device_io.disconnect_one(id);
        } catch (const std::exception& e) {
            get_logger("device_io").warning("Test connection of \"{}\" not closed cleanly: {}", id, e.what());
        }
    }
    _lbl_test_values->hide();
}

// accept(), reject() and the window's close button end up in this method, so the test connections
// are closed whichever way the user leaves. That happens before QDialog::done() hides the window
// and announces the result.
void DeviceIODialog::done(int result) {
    _finished = true;
    _end_test_connections();
    QDialog::done(result);
}

}  // namespace velquor
