// The tag requests of the Data Exchange dialog: the device's record, flushed from the editor,
// goes to the main window as an independent copy; its receiver commits the work at once.
#include <QComboBox>
#include <QMetaMethod>
#include <QPushButton>

#include "hmi/connections/device_io_dialog.h"
#include "hmi/connections/device_io_dialog_records.h"

namespace velquor {

namespace {

bool has_rows(const Json& module, const char* key) {
    return module.contains(key) && module[key].is_array() && !module[key].empty();
}

bool has_tags(const Json& module) {
    return module.contains("imported_tags") && module["imported_tags"].is_array() && !module["imported_tags"].empty();
}

}  // namespace

std::string_view DeviceIODialog::_editor_protocol() const {
    const int position = _cb_protocol->currentIndex();
    if (position < 0 || position >= static_cast<int>(device_io::PROTOCOLS.size())) return {};
    return device_io::PROTOCOLS[static_cast<std::size_t>(position)].key;
}

void DeviceIODialog::_update_action_button() {
    if (!_btn_action || !_cb_protocol) return;
    // A request nobody receives would do nothing: its button stays off until the main window listens.
    const QMetaMethod signal = device_io::is_import_protocol(_editor_protocol())
                                   ? QMetaMethod::fromSignal(&DeviceIODialog::import_tags_requested)
                                   : QMetaMethod::fromSignal(&DeviceIODialog::generate_tags_requested);
    _btn_action->setEnabled(isSignalConnected(signal));
}

// Qt may call these with its connection lock held, and isSignalConnected takes that lock: the
// button is brought up to date from the event loop instead.
void DeviceIODialog::connectNotify(const QMetaMethod& signal) {
    QDialog::connectNotify(signal);
    QMetaObject::invokeMethod(this, &DeviceIODialog::_update_action_button, Qt::QueuedConnection);
}

void DeviceIODialog::disconnectNotify(const QMetaMethod& signal) {
    QDialog::disconnectNotify(signal);
    QMetaObject::invokeMethod(this, &DeviceIODialog::_update_action_button, Qt::QueuedConnection);
}

void DeviceIODialog::_on_action_button_clicked() {
    if (!_current_id) return;
    if (device_io::is_import_protocol(_editor_protocol())) _on_import_tags();
    else _on_generate_tags();
}

void DeviceIODialog::_on_generate_tags() {
    if (!_current_id) return;
    Json* m = _module_by_id(*_current_id);
    if (!m) return;
    _flush_editor_to(*m);
    if (!has_rows(*m, "process_bytes") && !has_rows(*m, "config_bytes")) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("No Fields"),
                        QStringLiteral("Add at least one Process or Configuration Byte row first."));
        return;
    }
    // A copy: the receiver replaces records of the working list while it runs.
    const Json request = *m;
    emit generate_tags_requested(request);
}

void DeviceIODialog::_on_import_tags() {
    if (!_current_id) return;
    Json* m = _module_by_id(*_current_id);
    if (!m) return;
    _flush_editor_to(*m);
    if (!has_tags(*m)) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("No Tags"),
                        QStringLiteral("Browse\u2026 an L5X/CSV/XML file with at least one tag first."));
        return;
    }
    const Json request = *m;
    emit import_tags_requested(request);
}

}  // namespace velquor
