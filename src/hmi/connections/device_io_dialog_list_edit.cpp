// Editing the Data Exchange device list: add, copy, remove, the label-only name edit and the
// project-wide "Rename Device…" through the main window's hooks.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTimer>

#include "comms/device_io_manager.h"
#include "hmi/connections/device_io_dialog.h"
#include "session/project/device_io_dialog_records.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

// A record that is not an object, or that has no "name", gives an empty string. Callers can
// therefore pass records of any shape without checking them first.
std::string name_of(const Json& module) {
    return module.is_object() && module.contains("name") ? device_io::value_text(module["name"]) : std::string();
}

// Counts the elements of an array or the members of an object under the key. A missing key, a
// single value, or an impact that is no object counts as 0, so a hook's answer can be asked about
// before its shape is known. For example, {"mapping": {"A:x": "B:x"}} gives 1 and {"mapping": 5}
// gives 0.
std::size_t entries(const Json& impact, const char* key) {
    if (!impact.is_object() || !impact.contains(key)) return 0;
    const Json& v = impact[key];
    return v.is_array() || v.is_object() ? v.size() : 0;
}

}  // namespace

std::string device_io::rename_confirmation_text(const std::string& old_name, const std::string& new_name,
                                                const Json& preview) {
    std::string text = "Renaming \"" + visible_name(old_name) + "\" to \"" + visible_name(new_name) + "\" will rename " +
                       std::to_string(entries(preview, "mapping")) + " tag(s).";
    if (entries(preview, "impact") > 0) {
        std::vector<std::pair<std::string, std::string>> lines;
        for (const auto& [category, count] : preview["impact"].items())
            lines.emplace_back(category, device_io::value_text(count));
        // Plain character-code order of the category names.
        std::sort(lines.begin(), lines.end());
        text += "\n\nUpdates references in:";
        for (const auto& [category, count] : lines) text += "\n    " + category + ": " + count;
    }
    if (entries(preview, "needs_review") > 0) {
        const Json& review = preview["needs_review"];
        text += "\n\n" + std::to_string(review.size()) +
                " tag(s) belong to this device but couldn't be renamed automatically (name doesn't match the expected "
                "\"OldName:...\"/\"OldName.\" pattern) -- review these by hand after this:";
        // At most ten names are written out to keep the message short. With 13 entries ten are
        // listed and the last line says 3 more; with exactly 10 that last line is left out.
        const std::size_t shown = std::min<std::size_t>(review.size(), 10);
        for (std::size_t i = 0; i < shown; ++i) text += "\n    " + visible_name(device_io::value_text(review[i]));
        if (review.size() > shown) text += "\n    ...and " + std::to_string(review.size() - shown) + " more";
    }
    text += "\n\nProceed?";
    return text;
}

// The row is found by the device id kept in the item's user data, not by its text, since two
// devices may show the same name. If no row carries the id, the selection stays as it was.
void DeviceIODialog::_select_device_row(const std::string& device_id) {
    const QString wanted = to_qstring(device_id);
    for (int r = 0; r < _list->count(); ++r)
        if (_list->item(r)->data(Qt::UserRole).toString() == wanted) {
            _list->setCurrentRow(r);
            return;
        }
}

void DeviceIODialog::_on_add_device() {
    Json module = device_io::_new_module();
    // The id is read out first, because the next line moves the record away and leaves nothing to
    // read.
    const std::string id = module["device_id"].get<std::string>();
    _modules.push_back(std::move(module));
    _refresh_list();
    _select_device_row(id);
}

void DeviceIODialog::_on_copy_device() {
    if (!_current_id) return;
    // Held as a copy, so the search after the flush still has the id even if _current_id has
    // changed by then.
    const std::string source_id = *_current_id;
    Json* source = _module_by_id(source_id);
    if (!source) return;
    _flush_editor_to(*source);
    // Gathered after the flush, so a name the flush wrote into a record is among those handed to
    // copy_module.
    std::set<std::string> names;
    for (const Json& m : _modules) names.insert(name_of(m));
    // The flush may reach code that edits the list: find the source again.
    const int at = _module_index(source_id);
    if (at < 0) return;
    Json copy = device_io::copy_module(_modules[static_cast<std::size_t>(at)], names);
    // The copy goes directly below its source: a source at index 2 puts it at 3, and row 3 is then
    // selected. This relies on the list showing the rows in the order of _modules.
    _modules.insert(_modules.begin() + at + 1, std::move(copy));
    _refresh_list();
    _list->setCurrentRow(at + 1);
}

void DeviceIODialog::_on_remove_device() {
    if (!_current_id) return;
    const std::string id = *_current_id;
    // Becomes null if the dialog is destroyed while the question is open. No member may be touched
    // after the question until this has been checked.
    QPointer<DeviceIODialog> self(this);
    const bool yes = prompts.ask_yes_no(
        this, QMessageBox::Question, QStringLiteral("Remove Device"),
        QStringLiteral("Remove this device, along with all its byte-map fields and every tag it owns? Any widget, log, "
                       "or recipe still referencing one of those tags will show blank/0.\n\n(Tags are only actually "
                       "removed once you Save -- Cancel here still discards everything back to how it was.)"),
        QString(), QString());
    if (!self || !yes) return;
    // The live link goes now, whatever the dialog's Save or Cancel later does, and nothing
    // connects the device again meanwhile (a Run-mode watchdog pass would).
    _device_io.remove_device(id);
    // The kept records are moved into a new array that replaces the old one at once, so the
    // emptied originals are not read again. Records without a device_id are kept, and every record
    // carrying the removed id is dropped.
    Json kept = Json::array();
    for (Json& m : _modules)
        if (!(m.is_object() && m.contains("device_id") && m["device_id"] == id)) kept.push_back(std::move(m));
    _modules = std::move(kept);
    // Cleared before the list is rebuilt, so that nothing run by the rebuild finds the id of a
    // device that is gone.
    _current_id.reset();
    _refresh_list();
    if (!_modules.empty()) {
        _list->setCurrentRow(0);
    } else {
        _right->setEnabled(false);
        _update_status_label(std::string());
    }
}

// Both ways of changing a name end here, after the record holds the new name, because the list and
// the imported tags are shown with the device's name.
void DeviceIODialog::_refresh_import_previews() {
    _refresh_list();
    _refresh_ab_tag_preview();
    _refresh_s7_tag_preview();
    _refresh_mits_tag_preview();
}

// Changes the name in the record and nothing else. It calls neither rename hook, unlike
// _on_rename_device, so tags already named after the device keep their names.
void DeviceIODialog::_on_name_edited() {
    if (!_current_id) return;
    Json* m = _module_by_id(*_current_id);
    if (!m) return;
    // Left as shown, the field names the stored name and not its escapes.
    const std::string stored = to_std(_e_name->property("stored_name").toString());
    const std::string name = name_shown_in(*_e_name, true);
    // Refused, the field keeps what was typed so that it can be mended; nothing takes it.
    if (name != stored && refuse_hidden_name(prompts, this, QStringLiteral("Device Name"), "Device", name)) {
        // The flag lasts for the rest of the current event. The zero timer clears it once control
        // is back in the event loop, and having the dialog as its context means it does not fire
        // after the dialog is gone.
        _refusal_just_told = true;
        QTimer::singleShot(0, this, [this] { _refusal_just_told = false; });
        return;
    }
    (*m)["name"] = name.empty() ? std::string("Device") : name;
    // The field keeps what was typed; it names the new stored name from now on.
    _e_name->setProperty("stored_name", to_qstring(json_text(*m, "name")));
    _refresh_import_previews();
}

void DeviceIODialog::_on_rename_device() {
    if (!_current_id) return;
    const std::string id = *_current_id;
    // Valid just until the name is asked for, as the records may change after that. Later steps go
    // by the copied id and look the record up again.
    const Json* m = _module_by_id(id);
    if (!m) return;
    const QString title = QStringLiteral("Rename Device");
    QPointer<DeviceIODialog> self(this);
    // Both hooks are needed, one to show what would change and one to change it. If either is
    // empty the user is told and nothing is altered.
    if (!_options.rename_device_preview || !_options.rename_device) {
        prompts.message(this, QMessageBox::Information, title, QStringLiteral("Renaming isn't available from here."));
        return;
    }
    const std::string old_name = name_of(*m);
    // Left as shown, the entry still names the stored name.
    const std::optional<QString> entered =
        ask_name(prompts, this, title, to_qstring("Rename \"" + visible_name(old_name) + "\" to:"), shown_name(old_name),
                 "Device", [&](const QString& answer) {
                     const std::string n = field_name(answer, old_name);
                     return n == old_name ? std::string() : n;
                 });
    if (!self || !entered) return;
    const std::string new_name = field_name(*entered, old_name);
    if (new_name.empty() || new_name == old_name) return;

    const Json preview = _options.rename_device_preview(id, old_name, new_name);
    if (!self) return;
    // A preview that names no tag to rename and none to look over skips the question, and the
    // rename goes straight ahead.
    if (entries(preview, "mapping") > 0 || entries(preview, "needs_review") > 0) {
        const bool yes = prompts.ask_yes_no_default_no(this, QMessageBox::Question, title,
                                            to_qstring(device_io::rename_confirmation_text(old_name, new_name, preview)),
                                            QString(), QString());
        if (!self || !yes) return;
    }
    // The hook runs before the dialog's own record takes the new name, and the report below counts
    // what the hook returned, not what the preview promised.
    const Json done = _options.rename_device(id, old_name, new_name);
    if (!self) return;
    // The hook may have replaced the working list's records: look the device up again.
    if (Json* again = _module_by_id(id)) (*again)["name"] = new_name;
    show_stored_name(*_e_name, new_name);
    _refresh_import_previews();
    std::string report = "Renamed " + std::to_string(entries(done, "mapping")) + " tag(s).";
    if (entries(done, "needs_review") > 0)
        report += " " + std::to_string(entries(done, "needs_review")) + " tag(s) still need manual review.";
    prompts.message(this, QMessageBox::Information, title, to_qstring(report));
}

}  // namespace velquor
