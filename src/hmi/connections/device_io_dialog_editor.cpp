// The editor of the Data Exchange dialog: loading a record into the controls and writing the
// controls back into it, driven by one descriptor table of the connection settings, and the
// Polling Enable Tag choices and the imported-tag previews.
#include <algorithm>
#include <climits>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSpinBox>

#include "core/tag_value.h"
#include "comms/drivers/mitsubishi_driver.h"
#include "hmi/connections/comms_dialog.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/connections/device_io_dialog_byte_table.h"
#include "session/project/device_io_dialog_records.h"
#include "hmi/connections/tag_file_import.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

// Gives null for a missing key and for a `map` that is no object, but a key holding JSON null
// gives a valid pointer, so callers test for that themselves. The pointer leads into `map` and
// must not be used after the map changes or goes away.
const Json* find_key(const Json& map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    const auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &*it;
}

// A plain cast would wrap: 4294967296 would turn into 0, while here it becomes 2147483647, which
// the spin box then limits to its own range.
int clamp_to_int(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

// Selects `text` in a fixed combo; a text it lacks becomes an extra entry after the combo's own
// `base` entries, so a value the list cannot show is kept rather than replaced by the previous
// device's choice. Extras of an earlier load go first.
void select_keeping(QComboBox* combo, int base, const QString& text) {
    while (combo->count() > base) combo->removeItem(combo->count() - 1);
    // Searched only after the old extras are gone, so a match is one of the combo's own entries.
    // With a base of 5, an unlisted text becomes entry 5, and the next load removes it again
    // before searching.
    int i = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i < 0) {
        combo->addItem(text);
        i = combo->count() - 1;
    }
    combo->setCurrentIndex(i);
}

std::string editor_trimmed(const QString& s) { return to_std(s.trimmed()); }

// A null value counts as missing. A value of another type is turned into text by value_text rather
// than refused.
std::string text_or(const Json& record, const char* key, const std::string& fallback) {
    const Json* v = find_key(record, key);
    return v && !v->is_null() ? device_io::value_text(*v) : fallback;
}

}  // namespace

// Each entry ties a protocol and a record key to a widget, a kind and a fallback, and both
// _load_connection and _flush_connection walk this table, so a setting added here is loaded and
// saved without further code. It has to run after the widgets exist and the combo boxes have their
// entries.
void DeviceIODialog::_build_connection_fields() {
    using K = FieldKind;
    // The kind must fit the widget, because load and flush cast by it without a check: Text and
    // Url mean a QLineEdit, Int a QSpinBox, Real a QDoubleSpinBox, and the other kinds a
    // QComboBox. The fallback must fit too, being read as an integer for Int, a double for Real
    // and a string for Series.
    auto f = [](std::string_view protocol, std::string_view key, K kind, QWidget* w, Json fallback) {
        ConnField field{protocol, key, kind, w, std::move(fallback), 0};
        // The entry count at this moment marks where the combo's own entries end. An entry added
        // to the combo afterwards would be taken for an extra and removed by the next
        // select_keeping.
        if (auto* c = qobject_cast<QComboBox*>(w)) field.base_items = c->count();
        return field;
    };
    // Keys repeat between protocols, each with its own widget and fallback: "port" falls back to
    // 502 for modbus_tcp and to 9000 for raw_tcp. Only protocol and key together identify a
    // setting.
    _conn_fields = {
        f("modbus_rtu", "serial_port", K::Port, _rtu_port, "COM1"),
        f("modbus_rtu", "baudrate", K::IntChoice, _rtu_baud, 9600),
        f("modbus_rtu", "parity", K::Choice, _rtu_parity, "N"),
        f("modbus_rtu", "stopbits", K::IntChoice, _rtu_stopbits, 1),
        f("modbus_rtu", "bytesize", K::IntChoice, _rtu_bytesize, 8),
        f("modbus_rtu", "unit_id", K::Int, _rtu_unit, 1),
        f("modbus_tcp", "host", K::Text, _tcp_host, "127.0.0.1"),
        f("modbus_tcp", "port", K::Int, _tcp_port, 502),
        f("modbus_tcp", "unit_id", K::Int, _tcp_unit, 1),
        f("raw_tcp", "host", K::Text, _raw_host, "127.0.0.1"),
        f("raw_tcp", "port", K::Int, _raw_port, 9000),
        f("raw_tcp", "timeout_s", K::Real, _raw_timeout, 2.0),
        f("ab_plc", "host", K::Text, _ab_host, "192.168.1.1"),
        f("ab_plc", "slot", K::Int, _ab_slot, 0),
        f("siemens", "host", K::Text, _s7_host, "192.168.1.1"),
        f("siemens", "rack", K::Int, _s7_rack, 0),
        f("siemens", "slot", K::Int, _s7_slot, 1),
        f("mitsubishi", "host", K::Text, _mits_host, "192.168.1.1"),
        f("mitsubishi", "port", K::Int, _mits_port, 5007),
        f("mitsubishi", "series", K::Series, _mits_series, "iQ-R (3E)"),
        f("ethernet_ip", "host", K::Text, _ei_host, "192.168.1.1"),
        f("ethernet_ip", "input_instance", K::Int, _ei_in_instance, 100),
        f("ethernet_ip", "input_size", K::Int, _ei_in_size, 0),
        f("ethernet_ip", "output_instance", K::Int, _ei_out_instance, 0),
        f("ethernet_ip", "output_size", K::Int, _ei_out_size, 0),
        f("ethernet_ip", "config_instance", K::Int, _ei_cfg_instance, 0),
        f("ethernet_ip", "config_size", K::Int, _ei_cfg_size, 0),
        f("ethernet_ip", "watchdog_ms", K::Int, _ei_watchdog, 0),
        f("pfeiffer_asi35", "host", K::Text, _asi_host, "127.0.0.1"),
        f("pfeiffer_asi35", "port", K::Int, _asi_port, 2101),
        f("pfeiffer_asi35", "timeout_s", K::Real, _asi_timeout, 2.0),
        f("raw_serial", "serial_port", K::Port, _ser_port, "COM1"),
        f("raw_serial", "baudrate", K::IntChoice, _ser_baud, 9600),
        f("raw_serial", "parity", K::Choice, _ser_parity, "N"),
        f("raw_serial", "stopbits", K::IntChoice, _ser_stopbits, 1),
        f("raw_serial", "bytesize", K::IntChoice, _ser_bytesize, 8),
        f("raw_serial", "timeout_s", K::Real, _ser_timeout, 1.0),
        f("raw_serial", "terminator", K::Choice, _ser_terminator, "CR"),
        f("raw_serial", "mode", K::DataChoice, _ser_mode, "request_response"),
        f("ascii_tcp", "host", K::Text, _atcp_host, "192.168.1.1"),
        f("ascii_tcp", "port", K::Int, _atcp_port, 9004),
        f("ascii_tcp", "timeout_s", K::Real, _atcp_timeout, 2.0),
        f("ascii_tcp", "terminator", K::Choice, _atcp_terminator, "CR"),
        f("ascii_tcp", "mode", K::DataChoice, _atcp_mode, "client"),
        f("ascii_tcp", "command_port", K::Int, _atcp_cmd_port, 0),
        f("opcua", "url", K::Url, _opcua_url, "opc.tcp://192.168.1.1:4840"),
    };
}

// Fills the pages of all protocols, not just the device's own, so no page still shows the previous
// device. A stored key appears on each page that has a key of that name; the pages whose keys are
// absent show their fallbacks.
void DeviceIODialog::_load_connection(const Json& conn) {
    for (const ConnField& f : _conn_fields) {
        const Json* stored = find_key(conn, f.key);
        // Null is treated like a missing key, so the cases below never have to convert it.
        const Json& v = stored && !stored->is_null() ? *stored : f.fallback;
        switch (f.kind) {
        case FieldKind::Text:
        case FieldKind::Url:
            static_cast<QLineEdit*>(f.widget)->setText(to_qstring(device_io::value_text(v)));
            break;
        case FieldKind::Int: {
            // A value that does not convert shows the fallback; the load never stops midway.
            const auto n = device_io::value_int(v);
            static_cast<QSpinBox*>(f.widget)->setValue(clamp_to_int(n ? *n : f.fallback.get<std::int64_t>()));
            break;
        }
        case FieldKind::Real: {
            const auto d = device_io::value_real(v);
            // As with integers, a value that does not convert shows the fallback, and the spin box
            // limits the result to its range.
            static_cast<QDoubleSpinBox*>(f.widget)->setValue(d ? *d : f.fallback.get<double>());
            break;
        }
        case FieldKind::Choice:
        case FieldKind::IntChoice:
            // Numbers are selected by their text as well, so an unusual baud rate from the record
            // is kept as an extra entry instead of being replaced by a listed one.
            select_keeping(static_cast<QComboBox*>(f.widget), f.base_items, to_qstring(device_io::value_text(v)));
            break;
        case FieldKind::Port:
            // Sets the text directly and adds no entry, so base_items plays no part for this kind.
            static_cast<QComboBox*>(f.widget)->setCurrentText(to_qstring(device_io::value_text(v)));
            break;
        case FieldKind::DataChoice: {
            auto* combo = static_cast<QComboBox*>(f.widget);
            // The record holds the item's data, such as "request_response", and not its label, so
            // the search goes by data. A value no item carries selects the first entry.
            const int i = combo->findData(to_qstring(device_io::value_text(v)));
            combo->setCurrentIndex(i >= 0 ? i : 0);
            break;
        }
        case FieldKind::Series: {
            std::string series = device_io::value_text(v);
            // The text found above is used only if the record held a non-empty string. A missing
            // key, null, a number or an empty string all give "iQ-R (3E)".
            if (!stored || !stored->is_string() || stored->get<std::string>().empty())
                series = f.fallback.get<std::string>();
            // A series saved under a legacy name is shown under its current one. As the flush
            // writes the combo's text, saving the device also moves the record to the current
            // name.
            for (const auto& [legacy, current] : MitsubishiDriver::LEGACY_SERIES)
                if (series == legacy) series = current;
            select_keeping(static_cast<QComboBox*>(f.widget), f.base_items, to_qstring(series));
            break;
        }
        }
    }
}

// Builds the connection from nothing and takes only the settings of the given protocol, so keys
// left from a protocol chosen earlier do not survive. Reading is by the same kinds as in
// _load_connection, so what one shows the other can write back.
Json DeviceIODialog::_flush_connection(std::string_view protocol) const {
    Json conn = Json::object();
    for (const ConnField& f : _conn_fields) {
        if (f.protocol != protocol) continue;
        const std::string key(f.key);
        switch (f.kind) {
        case FieldKind::Text:
            conn[key] = editor_trimmed(static_cast<QLineEdit*>(f.widget)->text());
            break;
        case FieldKind::Url: {
            const std::string url = editor_trimmed(static_cast<QLineEdit*>(f.widget)->text());
            // An address left blank is saved as the fallback, unlike a Text field, which is saved
            // empty.
            conn[key] = url.empty() ? f.fallback : Json(url);
            break;
        }
        case FieldKind::Int:
            conn[key] = static_cast<QSpinBox*>(f.widget)->value();
            break;
        case FieldKind::Real:
            conn[key] = static_cast<QDoubleSpinBox*>(f.widget)->value();
            break;
        case FieldKind::Choice:
        case FieldKind::Series:
            conn[key] = to_std(static_cast<QComboBox*>(f.widget)->currentText());
            break;
        case FieldKind::IntChoice: {
            // The combo only holds text, so the number has to be recovered from it for the record
            // to keep its type: "9600" goes back as the integer 9600.
            const std::string text = to_std(static_cast<QComboBox*>(f.widget)->currentText());
            // A kept stored value that is no number goes back as it came.
            if (const auto n = device_io::value_int(Json(text))) conn[key] = *n;
            else conn[key] = text;
            break;
        }
        case FieldKind::Port:
            conn[key] = editor_trimmed(static_cast<QComboBox*>(f.widget)->currentText());
            break;
        case FieldKind::DataChoice:
            // Writes the item's data and not its visible label, the counterpart of the findData
            // search on loading. Changing a label therefore leaves saved records readable.
            conn[key] = to_std(static_cast<QComboBox*>(f.widget)->currentData().toString());
            break;
        }
    }
    return conn;
}

// Rebuilds the list for one device and selects `current` in it. It needs the device's id because
// the device's own tags are left out.
void DeviceIODialog::_refresh_poll_enable_tag_options(const std::string& device_id, const std::string& current) {
    // Clearing and refilling changes the current index several times; with signals blocked, no
    // slot takes these passing states for a choice of the user.
    QSignalBlocker block(_cb_poll_enable_tag);
    _cb_poll_enable_tag->clear();
    // This entry stays at index 0 and carries an empty name, which the flush saves when no tag
    // gates the polling.
    _cb_poll_enable_tag->addItem(QStringLiteral("(always enabled)"), QString());
    // The tag source is optional. Without one the list has just the first entry and, if there is
    // one, the saved choice.
    const Json tags = _options.tag_source ? _options.tag_source() : Json::array();
    if (tags.is_array())
        for (const Json& t : tags) {
            if (!t.is_object()) continue;
            const Json* type = find_key(t, "data_type");
            // Only tags whose type is exactly "BOOL" are offered; a tag without a type is skipped.
            if (!type || *type != "BOOL") continue;
            const Json* owner = find_key(t, "device_id");
            // A tag that belongs to this device is not offered as the switch for its own polling.
            // A tag without an owner is offered.
            if (owner && *owner == device_id) continue;
            // Shown as shown_name gives it; the stored name is the item's data, which is saved.
            const std::string name = text_or(t, "name", "");
            _cb_poll_enable_tag->addItem(shown_name(name), to_qstring(name));
        }
    const QString wanted = to_qstring(current);
    // The search goes by item data, the stored name, because the visible text may be an escaped
    // form of it.
    int i = _cb_poll_enable_tag->findData(wanted);
    if (i < 0 && !current.empty()) {
        // A saved choice that is no longer offered stays visible rather than being dropped.
        _cb_poll_enable_tag->addItem(shown_name(current), wanted);
        i = _cb_poll_enable_tag->count() - 1;
    }
    // The index is still -1 only when there is no saved choice and no entry matched; the first
    // entry is selected then.
    _cb_poll_enable_tag->setCurrentIndex(std::max(i, 0));
}

// Loads every control from the record, using fallbacks for what is missing, so that nothing of the
// device shown before remains. The order counts: the name field is set first because the previews
// at the end read it, and the protocol is known before connection and imports are sorted out.
void DeviceIODialog::_load_module_into_editor(const Json& module) {
    show_stored_name(*_e_name, text_or(module, "name", ""));
    const Json* enabled = find_key(module, "enabled");
    // A record without the key, or with null, counts as enabled; only a stored value that is not
    // truthy unticks the box.
    _cb_enabled->setChecked(!enabled || enabled->is_null() || is_truthy(*enabled));
    // The base count assumes that the combo was filled with exactly the entries of INTERFACES. An
    // interface outside that list is kept as an extra entry.
    select_keeping(_cb_interface, static_cast<int>(device_io::INTERFACES.size()),
                   to_qstring(text_or(module, "interface", "Ethernet")));
    const Json* poll = find_key(module, "poll_interval_ms");
    const auto interval = poll ? device_io::value_int(*poll) : std::nullopt;
    // A missing interval and one that does not convert both show 500.
    _sb_poll_interval->setValue(clamp_to_int(interval.value_or(500)));

    const std::string device_id = text_or(module, "device_id", "");
    _refresh_poll_enable_tag_options(device_id, text_or(module, "poll_enable_tag", ""));

    const std::string protocol = text_or(module, "protocol", "");
    const int position = device_io::protocol_position(protocol);
    _cb_protocol->setCurrentIndex(position);
    // Called directly because setCurrentIndex signals no change when the position is already
    // current, as when two devices with the same protocol are loaded one after the other.
    _on_protocol_changed(position);

    const Json* stored_conn = find_key(module, "connection");
    // A copy, since the fallbacks are added to it below and the record itself must stay as it was.
    Json conn = stored_conn && stored_conn->is_object() ? *stored_conn : Json::object();
    // A key the record lacks runs with its protocol's fallback (the manager passes it), so the
    // other pages show the value the device actually runs with, not their own fallback.
    for (const ConnField& f : _conn_fields)
        if (f.protocol == protocol && !conn.contains(std::string(f.key))) conn[std::string(f.key)] = f.fallback;
    // For a siemens record without "slot", conn now holds 1, so the ab_plc page, which has the
    // same key, shows 1 and not its own fallback of 0.
    _load_connection(conn);
    _eds_info_label->clear();

    const Json* process = find_key(module, "process_bytes");
    // A record without byte maps passes an empty array, which empties the table of the previous
    // device's rows.
    _tbl_process->load_fields(process ? *process : Json::array());
    const Json* config = find_key(module, "config_bytes");
    _tbl_config->load_fields(config ? *config : Json::array());

    // Older files kept only the prefixed list; the unprefixed one is derived so the next flush
    // does not drop the import.
    auto raw_tags = [&]() -> Json {
        // The unprefixed list wins where both exist. Deriving it from the other one relies on the
        // name in the record, the one the stored prefixes were made with, and not on the name
        // field.
        if (const Json* raw = find_key(module, "imported_tags_raw"); raw && raw->is_array()) return *raw;
        if (const Json* tags = find_key(module, "imported_tags"); tags && tags->is_array())
            return device_io::unprefixed_tags(*tags, text_or(module, "name", ""));
        return Json::array();
    };
    const std::string path = text_or(module, "imported_file_path", "");
    const bool ab = protocol == "ab_plc", s7 = protocol == "siemens", mits = protocol == "mitsubishi";
    // Only the family of the current protocol gets its import; the lists and paths of the other
    // two are emptied, so a later switch of protocol cannot show or save tags of another device.
    _ab_imported_tags = ab ? raw_tags() : Json::array();
    const Json* udts = find_key(module, "imported_udt_defs");
    _ab_new_udt_defs = ab && udts && udts->is_array() ? *udts : Json::array();
    _s7_imported_tags = s7 ? raw_tags() : Json::array();
    _mits_imported_tags = mits ? raw_tags() : Json::array();
    show_stored_name(*_ab_import_path, ab ? path : std::string());
    show_stored_name(*_s7_csv_path, s7 ? path : std::string());
    show_stored_name(*_mits_import_path, mits ? path : std::string());
    // The previews come after the lists and the name field are set, because each reads both: the
    // list for its lines and the field for the prefix.
    _refresh_ab_tag_preview();
    _refresh_s7_tag_preview();
    _refresh_mits_tag_preview();

    _update_status_label(device_id);
}

// Writes into the existing record and replaces only the keys it sets, so others, such as
// "device_id", stay untouched. The editor is not changed.
void DeviceIODialog::_flush_editor_to(Json& module) const {
    // Left as shown, the field names the stored name and not the escapes it shows.
    // A name the field refused and still holds, for mending, is not the device's.
    const std::string stored = to_std(_e_name->property("stored_name").toString());
    std::string shown = name_shown_in(*_e_name, true);
    // The check for hidden characters applies only to a changed name. A stored name that already
    // contains one is kept, so merely opening and saving a device does not rename it.
    if (shown != stored && hidden_character_in(shown)) shown = stored;
    const std::string name = shown.empty() ? std::string("Device") : shown;
    module["name"] = name;
    module["enabled"] = _cb_enabled->isChecked();
    module["interface"] = to_std(_cb_interface->currentText());
    module["poll_interval_ms"] = _sb_poll_interval->value();
    // The item's data is the stored tag name; the visible text may be escaped, and the first
    // entry's text is no tag name at all.
    module["poll_enable_tag"] = to_std(_cb_poll_enable_tag->currentData().toString());
    // A combo box without a selection has index -1, which the clamp turns into 0, so the lookup in
    // PROTOCOLS stays within bounds.
    const int position = std::clamp(_cb_protocol->currentIndex(), 0, static_cast<int>(device_io::PROTOCOLS.size()) - 1);
    const std::string_view protocol = device_io::PROTOCOLS[static_cast<std::size_t>(position)].key;
    module["protocol"] = std::string(protocol);
    // A protocol whose page index lies beyond CONNECTION_PAGE_ORDER has no settings to read, and
    // the module's "connection" is then left as it was.
    if (device_io::connection_page_index(protocol) < static_cast<int>(device_io::CONNECTION_PAGE_ORDER.size()))
        module["connection"] = _flush_connection(protocol);
    // Rows without a name are dropped by to_fields, so they stay visible in the table but do not
    // reach the record.
    module["process_bytes"] = _tbl_process->to_fields();
    module["config_bytes"] = _tbl_config->to_fields();

    auto write_import = [&](const Json& raw, const QLineEdit* path) {
        module["imported_tags_raw"] = raw;
        // The prefixed list is made anew from the unprefixed one at each flush, with the name just
        // saved. Renaming the device thus carries over to its imported tags, and prefixes cannot
        // pile up.
        module["imported_tags"] = device_io::_prefixed_tags(raw, name);
        module["imported_file_path"] = name_shown_in(*path, true);
    };
    // Only the chosen protocol's family writes its import. For a protocol without one, the import
    // keys already in the module are not touched.
    if (protocol == "ab_plc") {
        write_import(_ab_imported_tags, _ab_import_path);
        module["imported_udt_defs"] = _ab_new_udt_defs;
    } else if (protocol == "siemens") {
        write_import(_s7_imported_tags, _s7_csv_path);
    } else if (protocol == "mitsubishi") {
        write_import(_mits_imported_tags, _mits_import_path);
    }
}

// Uses the text as the field shows it, escapes included, because the result is only displayed; the
// name to be saved is worked out in _flush_editor_to.
QString DeviceIODialog::_preview_device_name() const {
    const QString name = _e_name->text().trimmed();
    return name.isEmpty() ? QStringLiteral("Device") : name;
}

namespace {

// One line per tag, the device's prefix before its name; the driver address follows where the
// family addresses tags other than by name. Items and tooltips are plain text whatever the file held.
void fill_preview(QListWidget* list, QLabel* count, const Json& tags, const QString& device, bool with_address,
                  int skipped = 0) {
    list->clear();
    int n = 0;
    if (tags.is_array())
        for (const Json& t : tags) {
            // A name from the file is shown escaped, as every stored name is.
            const QString name = shown_name(text_or(t, "name", ""));
            // With device "Press", a tag "Temp" of type "REAL" reads "Press:Temp  (REAL)";
            // with_address appends an arrow and the tag's address. Missing values leave their
            // place empty instead of dropping the line.
            QString line = device + ':' + name + QStringLiteral("  (") + to_qstring(text_or(t, "data_type", "")) + ')';
            if (with_address) line += QStringLiteral("  \u2192  ") + to_qstring(text_or(t, "plc_address", ""));
            auto* item = new QListWidgetItem(line);
            const QString description = to_qstring(text_or(t, "description", ""));
            // A tag without a description shows its name, so each line has a tooltip text.
            // plain_tooltip is needed because Qt would otherwise render text that looks like
            // markup as rich text.
            item->setToolTip(plain_tooltip(description.isEmpty() ? name : description));
            // The list takes ownership of the item, and the clear at the start of the next refresh
            // deletes it.
            list->addItem(item);
            ++n;
        }
    auto labels = [](int k) { return QString::number(k) + (k == 1 ? QStringLiteral(" label") : QStringLiteral(" labels")); };
    // Tested before the plain empty case, so a file in which every label was skipped is told apart
    // from no import at all. With nothing usable and 3 skipped, the text ends in "3 labels
    // skipped."; with 1 it says "1 label".
    if (n == 0 && skipped > 0) {
        count->setText(QStringLiteral("No usable tags \u2014 ") + labels(skipped) + QStringLiteral(" skipped."));
        count->setStyleSheet(QStringLiteral("color:#cc2222; font-size:9pt;"));
    } else if (n == 0) {
        count->setText(QStringLiteral("No tags loaded."));
        count->setStyleSheet(QStringLiteral("color:#6080a8; font-size:9pt;"));
    } else {
        QString text = tag_count_phrase(n);
        // When some tags were usable, the skipped ones are only added in brackets and the message
        // keeps the colour of success.
        if (skipped > 0) text += QStringLiteral("  (") + labels(skipped) + QStringLiteral(" skipped)");
        count->setText(text);
        count->setStyleSheet(QStringLiteral("color:#0a8a3a; font-size:9pt;"));
    }
}

}  // namespace

void DeviceIODialog::_refresh_ab_tag_preview() {
    // These tags are addressed by name, so no driver address is appended.
    fill_preview(_ab_tag_list, _ab_tag_count, _ab_imported_tags, _preview_device_name(), false);
}
void DeviceIODialog::_refresh_s7_tag_preview() {
    fill_preview(_s7_tag_list, _s7_tag_count, _s7_imported_tags, _preview_device_name(), true);
}
void DeviceIODialog::_refresh_mits_tag_preview(int skipped) {
    // The number of skipped labels comes from the caller and is not kept, so it is shown only by
    // the refresh it was passed to.
    fill_preview(_mits_tag_list, _mits_tag_count, _mits_imported_tags, _preview_device_name(), true, skipped);
}

}  // namespace velquor
