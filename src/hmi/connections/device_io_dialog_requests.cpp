// The tag requests of the Data Exchange dialog: the device's record, flushed from the editor,
// goes to the main window as an independent copy; its receiver commits the work at once.
#include <memory>
#include <set>

#include <QComboBox>
#include <QMetaMethod>
#include <QPushButton>

#include "core/tag_value.h"
#include "comms/device_io_manager.h"
#include "hmi/connections/auto_assign_tags_dialog.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/connections/device_io_dialog_byte_table.h"
#include "session/project/device_io_dialog_records.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

bool has_rows(const Json& module, const char* key) {
    return module.contains(key) && module[key].is_array() && !module[key].empty();
}

bool has_tags(const Json& module) {
    return module.contains("imported_tags") && module["imported_tags"].is_array() && !module["imported_tags"].empty();
}

Json map_key(const Json& record, const char* key) {
    const Json& v = json_member(record, key);
    return v.is_object() ? v : Json::object();
}

// The six mapping keys of each record onto the table row that produced it: the n-th record
// belongs to the n-th row with a name, as the table's own reading skips nameless rows.
void write_mappings_back(ByteTable* table, const Json& fields) {
    if (!table || !fields.is_array()) return;
    std::size_t n = 0;
    for (int r = 0; r < table->rowCount() && n < fields.size(); ++r) {
        const QTableWidgetItem* name = table->item(r, ByteTable::NAME);
        if (!name || name->text().trimmed().isEmpty()) continue;
        const Json& f = fields[n++];
        table->set_mapped_tag(r, auto_assign::field_text(f, "mapped_tag", ""));
        table->set_bit_mapped_tags(r, map_key(f, "bit_mapped_tags"));
        table->set_array_mapped_tags(r, map_key(f, "array_mapped_tags"));
        table->set_assign_direction(r, auto_assign::field_text(f, "assign_direction", ""));
        table->set_bit_assign_direction(r, map_key(f, "bit_assign_direction"));
        table->set_array_assign_direction(r, map_key(f, "array_assign_direction"));
    }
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
    if (_btn_auto_assign)
        _btn_auto_assign->setEnabled(
            isSignalConnected(QMetaMethod::fromSignal(&DeviceIODialog::auto_assign_tags_requested)));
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

Json* DeviceIODialog::_flushed_device_with_fields() {
    if (!_current_id) return nullptr;
    Json* m = _module_by_id(*_current_id);
    if (!m) return nullptr;
    _flush_editor_to(*m);
    if (!has_rows(*m, "process_bytes") && !has_rows(*m, "config_bytes")) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("No Fields"),
                        QStringLiteral("Add at least one Process or Configuration Byte row first."));
        return nullptr;
    }
    return m;
}

void DeviceIODialog::_on_generate_tags() {
    Json* m = _flushed_device_with_fields();
    if (!m) return;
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

void DeviceIODialog::_on_auto_assign_tags() {
    Json* m = _flushed_device_with_fields();
    if (!m) return;
    const std::string device_id = *_current_id;
    const Json tags = _options.tag_source ? _options.tag_source() : Json::array();
    std::set<std::string> names;
    if (tags.is_array()) {
        for (const auto& tag : tags) {
            const Json& name = json_member(tag, "name");
            if (!name.is_null()) names.insert(value_to_text(name));
        }
    }
    // The assignment dialog points into the record it edits for its whole run: it gets a record
    // of its own, which nothing else touches, rather than an element of the working list.
    Json record = *m;
    Json mappings;
    {
        std::unique_ptr<AutoAssignTagsDialog> dialog;
        try {
            dialog = std::make_unique<AutoAssignTagsDialog>(record, names, this, tags);
        } catch (const InvalidDeviceInputError& e) {
            prompts.message(this, QMessageBox::Warning, QStringLiteral("Auto Assign Tags"), to_qstring(e.what()));
            return;
        }
        dialog->prompts = prompts;
        if (prompts.run_modal(dialog.get()) != QDialog::Accepted) return;
        mappings = dialog->mappings;
    }
    if (Json* current = _module_by_id(device_id)) *current = record;
    write_mappings_back(_tbl_process, json_member(record, "process_bytes"));
    write_mappings_back(_tbl_config, json_member(record, "config_bytes"));
    const Json request = record;
    emit auto_assign_tags_requested(request, mappings);
}

}  // namespace velquor
