// The dialog's frame: construction, the tab lock, the prefill from the saved connection and the
// request that the main button sends.
#include "hmi/connections/comms_dialog.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "comms/drivers/mitsubishi_driver.h"
#include "hmi/app/dialog_look.h"
#include "hmi/qt_text.h"

namespace velquor {

const QString CommsDialog::SS_BASE = QStringLiteral(
    "QDialog { background:#f5f6fa; color:#1e2d4a; }"
    "QTabWidget::pane { border:1px solid #c8d0e0; background:#f5f6fa; }"
    "QTabBar::tab { background:#e2e8f4; color:#1e2d4a; padding:6px 18px; border:1px solid #c8d0e0; "
    "border-bottom:none; margin-right:2px; }"
    "QTabBar::tab:selected { background:#ffffff; color:#2563ab; font-weight:bold; }"
    "QGroupBox { color:#2563ab; border:1px solid #c8d0e0; margin-top:8px; border-radius:4px; }"
    "QGroupBox::title { subcontrol-origin:margin; left:8px; padding:0 4px; }"
    "QLineEdit, QSpinBox, QComboBox { background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; "
    "padding:3px 6px; border-radius:3px; }"
    "QLineEdit:focus, QSpinBox:focus, QComboBox:focus { border:1px solid #2563ab; }"
    "QLabel { color:#1e2d4a; }"
    "QListWidget { background:#ffffff; border:1px solid #c8d0e0; color:#1e2d4a; }"
    "QListWidget::item:selected { background:#2563ab; color:#ffffff; }") + look::spin_buttons();
const QString CommsDialog::BTN_PRIMARY =
    QStringLiteral("background:#2563ab; color:#ffffff; padding:6px 18px; border-radius:4px; font-weight:bold;");
const QString CommsDialog::BTN_NEUTRAL =
    QStringLiteral("background:#e2e8f4; color:#1e2d4a; padding:6px 18px; border-radius:4px;");
const QString CommsDialog::BTN_ACTION = QStringLiteral(
    "background:#eef4ff; color:#2563ab; padding:5px 12px; border:1px solid #c8d0e0; border-radius:4px;");
const QString CommsDialog::STYLE_HELP = QStringLiteral("color:#5577aa; font-size:9pt;");
const QString CommsDialog::STYLE_HINT = QStringLiteral("color:#6080a8; font-size:9pt; margin-top:4px;");
const QString CommsDialog::STYLE_NEUTRAL = QStringLiteral("color:#6080a8; font-size:9pt;");
const QString CommsDialog::STYLE_SUCCESS = QStringLiteral("color:#0a8a3a; font-size:9pt;");
const QString CommsDialog::STYLE_FAILURE = QStringLiteral("color:#cc2222; font-size:9pt;");
const QString CommsDialog::LOCKED_TAB_TIP = QStringLiteral("Disconnect first to switch PLC type.");
const QString CommsDialog::NOT_AVAILABLE_TIP = QStringLiteral("Not available in this version: %1 is not built yet.");

CommsDialogPrompts CommsDialogPrompts::standard() {
    CommsDialogPrompts p;
    p.open_file = [](QWidget* parent, const QString& title, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, QString(), filter);
    };
    p.warning = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text);
    };
    return p;
}

QLineEdit* _le(const QString& val, const QString& placeholder) {
    auto* e = new QLineEdit(val);
    if (!placeholder.isEmpty()) e->setPlaceholderText(placeholder);
    return e;
}

QSpinBox* _spin(int val, int mn, int mx) {
    auto* s = new QSpinBox;
    s->setRange(mn, mx);
    s->setValue(val);
    return s;
}

QString tag_count_phrase(qsizetype n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" tag") : QStringLiteral(" tags")) +
           QStringLiteral(" imported.");
}

QString detail_message(const std::vector<QString>& lines) {
    constexpr std::size_t MAX_LINES = 20;
    QStringList shown;
    for (std::size_t i = 0; i < lines.size() && i < MAX_LINES; ++i) shown << lines[i];
    QString text = shown.join('\n');
    if (lines.size() > MAX_LINES)
        text += QStringLiteral("\n\u2026 and %1 more").arg(static_cast<qulonglong>(lines.size() - MAX_LINES));
    return text;
}

std::optional<int> CommsDialog::tab_index(std::string_view driver_type) {
    for (const auto& [type, index] : TAB_INDEX)
        if (type == driver_type) return index;
    return std::nullopt;
}

namespace {

const QString NOTE = QStringLiteral(
    "This only configures and saves the connection to the project \u2014 the actual PLC connection is made by "
    "the Runtime, not here.");


// A saved setting shown in a line edit: text as it is, a number in decimal. Anything else (only a
// hand-edited file holds one) leaves the field at its default.
std::optional<QString> text_setting(const Json& kwargs, const char* key) {
    const auto it = kwargs.find(key);
    if (it == kwargs.end()) return std::nullopt;
    if (it->is_string()) return to_qstring(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<long long>());
    return std::nullopt;
}

// A saved setting shown in a spin box, clamped to int so the box can take it and then limit it to
// its own range. Whole numbers, also as floats or as digit texts; anything else is left out.
std::optional<int> int_setting(const Json& kwargs, const char* key) {
    const auto it = kwargs.find(key);
    if (it == kwargs.end()) return std::nullopt;
    constexpr auto lo = static_cast<double>(std::numeric_limits<int>::min());
    constexpr auto hi = static_cast<double>(std::numeric_limits<int>::max());
    double v = 0;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            const auto u = it->get<unsigned long long>();
            return u > static_cast<unsigned long long>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                                       : static_cast<int>(u);
        }
        const long long i = it->get<long long>();
        if (i < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
        if (i > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
        return static_cast<int>(i);
    } else if (it->is_number_float()) {
        v = it->get<double>();
        if (!std::isfinite(v) || v != std::floor(v)) return std::nullopt;
    } else if (it->is_string()) {
        bool ok = false;
        const qlonglong i = to_qstring(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (!ok) return std::nullopt;
        v = static_cast<double>(i);
    } else {
        return std::nullopt;
    }
    return static_cast<int>(std::clamp(v, lo, hi));
}

bool starts_with_sim(const std::string& name) {
    static constexpr std::string_view SIM = "sim:";
    if (name.size() < SIM.size()) return false;
    for (std::size_t i = 0; i < SIM.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != SIM[i]) return false;
    }
    return true;
}

// The project tags a reopened page lists. Tags with a text name only, never the simulator's.
// With a PLC Name only the tags saved under it, shown without the prefix: a save puts the prefix
// back, so they return to the project under the same names instead of being prefixed a second
// time, and tags of no PLC (internal tags, devices, other connections) are not copied under it.
Json restored_tags(const Json& known_tags, const std::string& plc_name) {
    Json out = Json::array();
    if (!known_tags.is_array()) return out;
    const std::string prefix = plc_name.empty() ? std::string() : plc_name + ":";
    for (const Json& tag : known_tags) {
        if (!tag.is_object()) continue;
        const auto it = tag.find("name");
        if (it == tag.end() || !it->is_string()) continue;
        const std::string name = it->get<std::string>();
        if (starts_with_sim(name)) continue;
        if (prefix.empty()) {
            out.push_back(tag);
            continue;
        }
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        Json copy = tag;
        copy["name"] = name.substr(prefix.size());
        const std::string instance = json_text(tag, "udt_instance");
        if (instance.size() > prefix.size() && instance.compare(0, prefix.size(), prefix) == 0)
            copy["udt_instance"] = instance.substr(prefix.size());
        out.push_back(std::move(copy));
    }
    return out;
}

}  // namespace

CommsDialog::CommsDialog(QWidget* parent, bool runtime_mode, const Json& existing_connection, const Json& known_tags,
                         bool is_connected, const Json& udt_defs)
    : QDialog(parent) {
    if (udt_defs.is_array()) _udt_defs = udt_defs;
    setWindowTitle(QStringLiteral("Connection Settings"));
    setMinimumSize(500, 460);
    setStyleSheet(SS_BASE);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    if (!runtime_mode) {
        _note = new QLabel(NOTE);
        _note->setWordWrap(true);
        _note->setStyleSheet(STYLE_HELP);
        layout->addWidget(_note);
    }

    _tabs = new QTabWidget;
    // The AB PLC page first: the Mitsubishi page copies its name field's tooltip.
    _tabs->addTab(_build_ab_tab(), QStringLiteral("AB PLC"));
    _tabs->addTab(_build_siemens_tab(), QStringLiteral("Siemens"));
    _tabs->addTab(_build_mitsubishi_tab(), QStringLiteral("Mitsubishi"));
    _tabs->addTab(_build_soft_plc_tab(), QStringLiteral("Soft-PLC"));
    layout->addWidget(_tabs);

    const bool has_record = existing_connection.is_object() && !existing_connection.empty();
    if (has_record) _prefill_from(existing_connection, known_tags);

    // The lock follows the saved record's type, whichever driver is live.
    if (is_connected && has_record) {
        if (const auto active = tab_index(json_text(existing_connection, "driver_type"))) {
            for (int i = 0; i < _tabs->count(); ++i) {
                if (i == *active) continue;
                _tabs->setTabEnabled(i, false);
                _tabs->setTabToolTip(i, LOCKED_TAB_TIP);
            }
        }
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    _cancel_btn = new QPushButton(QStringLiteral("Cancel"));
    _cancel_btn->setStyleSheet(BTN_NEUTRAL);
    _cancel_btn->setAutoDefault(false);
    connect(_cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(_cancel_btn);
    _connect_btn = new QPushButton(runtime_mode ? QStringLiteral("Connect") : QStringLiteral("Save Connection"));
    _connect_btn->setStyleSheet(BTN_PRIMARY);
    _connect_btn->setDefault(true);
    connect(_connect_btn, &QPushButton::clicked, this, &CommsDialog::_on_connect);
    buttons->addWidget(_connect_btn);
    layout->addLayout(buttons);
}

void CommsDialog::_prefill_from(const Json& connection, const Json& known_tags) {
    if (!connection.is_object()) return;
    const std::string driver_type = json_text(connection, "driver_type");
    const auto index = tab_index(driver_type);
    if (!index) return;
    const auto kw = connection.find("kwargs");
    const Json kwargs = kw != connection.end() && kw->is_object() ? *kw : Json::object();
    const QString path = to_qstring(json_text(connection, "imported_file_path"));
    const std::string plc_name = json_text(connection, "plc_name");
    const QString name = to_qstring(plc_name);

    _tabs->setCurrentIndex(*index);
    Json tags = restored_tags(known_tags, plc_name);

    auto set_text = [&](QLineEdit* field, const char* key) {
        if (const auto v = text_setting(kwargs, key)) field->setText(*v);
    };
    auto set_int = [&](QSpinBox* field, const char* key) {
        if (const auto v = int_setting(kwargs, key)) field->setValue(*v);
    };

    switch (*index) {
    case 0:
        _ab_plc_name->setText(name);
        set_text(_ab_host, "host");
        set_int(_ab_slot, "slot");
        show_stored_name(*_ab_import_path, to_std(path));
        _imported_tags = std::move(tags);
        _draw_ab_preview();
        break;
    case 1:
        _s7_plc_name->setText(name);
        set_text(_s7_host, "host");
        set_int(_s7_rack, "rack");
        set_int(_s7_slot, "slot");
        show_stored_name(*_s7_csv_path, to_std(path));
        _s7_imported_tags = std::move(tags);
        _draw_s7_preview();
        break;
    case 2: {
        _mits_plc_name->setText(name);
        set_text(_mits_host, "host");
        set_int(_mits_port, "port");
        std::string series = json_text(kwargs, "series");
        if (!series.empty()) {
            for (const auto& [old_name, new_name] : MitsubishiDriver::LEGACY_SERIES)
                if (series == old_name) series = std::string(new_name);
            const int i = _mits_series->findText(to_qstring(series), Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (i >= 0) _mits_series->setCurrentIndex(i);
        }
        show_stored_name(*_mits_import_path, to_std(path));
        _mits_imported_tags = std::move(tags);
        _refresh_mits_tag_preview();
        break;
    }
    default:
        _soft_plc_name->setText(name);
        show_stored_name(*_soft_plc_xlsx_path, to_std(path));
        _soft_plc_imported_tags = std::move(tags);
        _refresh_soft_plc_tag_preview();
        break;
    }
}

namespace {

// An AB PLC or Siemens preview line's tooltip: the description, else the name.
QString tip_of(const Json& tag) {
    const std::string d = json_text(tag, "description");
    return d.empty() ? shown_name(json_text(tag, "name")) : to_qstring(d);
}

long long array_dim_of(const Json& tag) {
    const auto it = tag.find("array_dim");
    if (it == tag.end()) return 0;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float() && std::isfinite(it->get<double>())) return static_cast<long long>(it->get<double>());
    return 0;
}

}  // namespace

void CommsDialog::_draw_ab_preview() {
    _ab_tag_list->clear();
    for (const Json& tag : _imported_tags) {
        QString line = shown_name(json_text(tag, "name")) + QStringLiteral("  (") + to_qstring(json_text(tag, "data_type"));
        if (const long long dim = array_dim_of(tag); dim > 1) line += QStringLiteral("[%1]").arg(dim);
        line += ')';
        auto* item = new QListWidgetItem(line, _ab_tag_list);
        item->setToolTip(tip_of(tag));
    }
    if (_imported_tags.empty()) {
        _ab_tag_count->setText(QStringLiteral("No tags found in file."));
        _ab_tag_count->setStyleSheet(STYLE_FAILURE);
    } else {
        _ab_tag_count->setText(tag_count_phrase(static_cast<qsizetype>(_imported_tags.size())));
        _ab_tag_count->setStyleSheet(STYLE_SUCCESS);
    }
}

void CommsDialog::_draw_s7_preview() {
    _s7_tag_list->clear();
    for (const Json& tag : _s7_imported_tags) {
        const QString line = shown_name(json_text(tag, "name")) + QStringLiteral("  (") +
                             to_qstring(json_text(tag, "data_type")) + QStringLiteral(")  \u2192  ") +
                             to_qstring(json_text(tag, "plc_address"));
        auto* item = new QListWidgetItem(line, _s7_tag_list);
        item->setToolTip(tip_of(tag));
    }
    if (_s7_imported_tags.empty()) {
        _s7_tag_count->setText(QStringLiteral("No valid tags found in file."));
        _s7_tag_count->setStyleSheet(STYLE_FAILURE);
    } else {
        _s7_tag_count->setText(tag_count_phrase(static_cast<qsizetype>(_s7_imported_tags.size())));
        _s7_tag_count->setStyleSheet(STYLE_SUCCESS);
    }
}

Json CommsDialog::_prefixed_tags(const Json& tags, const std::string& plc_name) {
    Json out = Json::array();
    if (!tags.is_array()) return out;
    if (plc_name.empty()) return tags;
    for (const Json& tag : tags) {
        if (!tag.is_object()) {
            out.push_back(tag);
            continue;
        }
        Json copy = tag;
        copy["name"] = plc_name + ":" + json_text(tag, "name");
        const std::string instance = json_text(tag, "udt_instance");
        if (!instance.empty()) copy["udt_instance"] = plc_name + ":" + instance;
        out.push_back(std::move(copy));
    }
    return out;
}

std::pair<QString, Json> CommsDialog::current_request() const {
    auto trimmed = [](const QLineEdit* e) { return to_std(e->text().trimmed()); };
    // An imported file's field shows its path escaped and names the stored path.
    auto shown_path = [](const QLineEdit* e) { return name_shown_in(*e, true); };
    QString driver_type;
    Json request = Json::object();
    switch (_tabs->currentIndex()) {
    case 0: {
        const std::string name = trimmed(_ab_plc_name);
        driver_type = QStringLiteral("ab_plc");
        request["host"] = trimmed(_ab_host);
        request["slot"] = _ab_slot->value();
        request["imported_tags"] = _prefixed_tags(_imported_tags, name);
        request["imported_file_path"] = shown_path(_ab_import_path);
        request["plc_name"] = name;
        request["udt_defs"] = _ab_new_udt_defs;
        break;
    }
    case 1: {
        const std::string name = trimmed(_s7_plc_name);
        driver_type = QStringLiteral("siemens");
        request["host"] = trimmed(_s7_host);
        request["rack"] = _s7_rack->value();
        request["slot"] = _s7_slot->value();
        request["imported_tags"] = _prefixed_tags(_s7_imported_tags, name);
        request["imported_file_path"] = shown_path(_s7_csv_path);
        request["plc_name"] = name;
        break;
    }
    case 2: {
        const std::string name = trimmed(_mits_plc_name);
        driver_type = QStringLiteral("mitsubishi");
        request["host"] = trimmed(_mits_host);
        request["port"] = _mits_port->value();
        request["series"] = to_std(_mits_series->currentText());
        request["imported_tags"] = _prefixed_tags(_mits_imported_tags, name);
        request["imported_file_path"] = shown_path(_mits_import_path);
        request["plc_name"] = name;
        break;
    }
    default: {
        const std::string name = trimmed(_soft_plc_name);
        driver_type = QStringLiteral("soft_plc");
        request["imported_tags"] = _prefixed_tags(_soft_plc_imported_tags, name);
        request["imported_file_path"] = shown_path(_soft_plc_xlsx_path);
        request["plc_name"] = name;
        request["udt_defs"] = _soft_plc_new_udt_defs;
        break;
    }
    }
    return {driver_type, request};
}

void CommsDialog::_on_connect() {
    const auto [driver_type, request] = current_request();
    // Delivered directly: the main window has handled the request before the dialog closes. The
    // dialog closes whatever the receiver did; an error it threw still goes on to the
    // application's unhandled-error hook.
    try {
        emit connect_requested(driver_type, request);
    } catch (...) {
        accept();
        throw;
    }
    accept();
}

}  // namespace velquor
