/*
 * Shows a server configuration as a form with a checkable tag list and turns the form back into a
 * configuration. The constructor fills the widgets from the JSON it is given and from the tag
 * source; from then on the widgets hold the state, and the selection buttons only change check
 * marks. Save rebuilds the object from the widgets, emits it and accepts, while Cancel rejects
 * without emitting. A separate function reads the port leniently, so a malformed setting still
 * gives a number to show.
 */
#include "hmi/connections/opcua_server_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/tag_value.h"
#include "hmi/app/dialog_look.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

const char* const INTRO =
    "Exposes selected project tags so another device's Runtime can read/write them over the network -- mainly for "
    "Soft-PLC/calculated tags, which have no real PLC another device could otherwise dial into directly.\n\n"
    "On the OTHER device, add an OPC-UA Data Exchange connection to "
    "\"opc.tcp://<this device's IP>:<port>/velquor/server/\" and address each tag as \"ns=2;s=<TagName>\".";

const char* const SOFT_PLC_TIP =
    "Checks every tag currently routed to this project's Soft-PLC connection (the only kind of tag with no other way "
    "to reach another device) and unchecks everything else.";

const char* const SS =
    "QDialog { background: #f5f6fa; color: #1e2d4a; }"
    "QLineEdit, QSpinBox { background: #ffffff; color: #1e2d4a; border: 1px solid #c8d0e0; padding: 3px 6px;"
    " border-radius: 3px; }"
    "QLineEdit:focus, QSpinBox:focus { border: 1px solid #2563ab; }"
    "QLabel { color: #1e2d4a; }"
    "QListWidget { background: #ffffff; border: 1px solid #c8d0e0; color: #1e2d4a; }"
    // Rows as tall as their check box would run the boxes of neighbouring rows into one column.
    "QListWidget::item { padding: 2px 0px; }"
    "QListWidget::item:selected { background: #2563ab; color: #ffffff; }";


}  // namespace

// Integers, floats and text all count: 4841, 4841.9 and " 4841 " give 4841, while "48x", "", true
// and null give the fallback. Results are cut to -1..1048576, not to the valid port range, so a
// caller has to apply that range itself.
int opcua_config_port(const Json& config, int fallback) {
    const Json port = config.is_object() ? config.value("port", Json()) : Json();
    if (port.is_number_integer()) {
        const auto n = port.get<std::int64_t>();
        // Clamped in 64 bits before the cast, so a huge number can't wrap into a plausible port:
        // 4294972136 would turn into 4840 as a 32-bit int but gives 1048576 here.
        return n == 0 ? fallback : static_cast<int>(std::clamp<std::int64_t>(n, -1, 1 << 20));
    }
    if (port.is_number_float()) {
        const double d = port.get<double>();
        // Infinity and NaN must be sorted out before the cast, which is undefined for them.
        // Truncating before the comparison makes 0.7 count as zero.
        if (!std::isfinite(d) || std::trunc(d) == 0) return fallback;
        return static_cast<int>(std::clamp(std::trunc(d), -1.0, double(1 << 20)));
    }
    if (port.is_string()) {
        const std::string text(strip_ascii(port.get<std::string>()));
        // stol throws on empty text, on text that doesn't start with a number and on overflow; the
        // empty handler lets all three run on to the fallback.
        try {
            std::size_t used = 0;
            const long n = std::stol(text, &used);
            // stol stops quietly at the first character it can't read, so "4840/tcp" would pass as
            // 4840 without the length comparison.
            if (used == text.size() && n != 0) return static_cast<int>(std::clamp<long>(n, -1, 1 << 20));
        } catch (const std::exception&) {
        }
    }
    return fallback;
}

OpcUaServerDialog::OpcUaServerDialog(const Json& config, TagSource tag_source, std::set<std::string> soft_plc_tag_names,
                                     QWidget* parent)
    : QDialog(parent), _tag_source(std::move(tag_source)), _soft_plc_tag_names(std::move(soft_plc_tag_names)) {
    setWindowTitle(QStringLiteral("OPC-UA Server"));
    resize(520, 560);
    setStyleSheet(QString::fromUtf8(SS) + look::spin_buttons());

    // A set, so duplicates merge and each row below needs one lookup; entries that aren't text are
    // passed over.
    std::unordered_set<std::string> exposed;
    if (config.is_object() && config.contains("tags") && config["tags"].is_array())
        for (const Json& t : config["tags"])
            if (t.is_string()) exposed.insert(t.get<std::string>());

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QString::fromUtf8(INTRO), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    _chk_enabled = new QCheckBox(QStringLiteral("Enable OPC-UA Server"), this);
    _chk_enabled->setChecked(config.is_object() && is_truthy(config.value("enabled", Json(false))));
    form->addRow(_chk_enabled);
    _spin_port = new QSpinBox(this);
    _spin_port->setRange(1, 65535);
    // Relies on the range set just before: a new QSpinBox ends at 99 and would cut 4840 down. The
    // same range turns a port of -1 into 1 and 1048576 into 65535.
    _spin_port->setValue(opcua_config_port(config, _DEFAULT_PORT));
    form->addRow(QStringLiteral("Port:"), _spin_port);
    layout->addLayout(form);

    layout->addWidget(new QLabel(QStringLiteral("Tags to expose:"), this));
    _list = new QListWidget(this);
    layout->addWidget(_list, 1);
    // Calling an empty std::function throws, so a dialog without a source gets an empty list
    // instead.
    const Json tags = _tag_source ? _tag_source() : Json::array();
    if (tags.is_array()) {
        for (const Json& t : tags) {
            const std::string name = json_text(t, "name");
            // The name is what links a row to the configuration, so an entry without one gets no
            // row.
            if (name.empty()) continue;
            auto* item = new QListWidgetItem(shown_name(name + "  (" + json_text(t, "data_type") + ")"), _list);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(exposed.count(name) ? Qt::Checked : Qt::Unchecked);
            // The label has the data type appended, so _select_soft_plc_tags and shown_config take
            // the name from this role and not from the text.
            item->setData(Qt::UserRole, to_qstring(name));
        }
    }

    auto* picks = new QHBoxLayout;
    _btn_soft_plc = new QPushButton(QStringLiteral("Select Soft-PLC Tags"), this);
    _btn_soft_plc->setToolTip(QString::fromUtf8(SOFT_PLC_TIP));
    _btn_all = new QPushButton(QStringLiteral("Select All"), this);
    _btn_none = new QPushButton(QStringLiteral("Select None"), this);
    for (QPushButton* b : {_btn_soft_plc, _btn_all, _btn_none}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would press
        // the focused one; with this off, Enter goes to Save.
        b->setAutoDefault(false);
        picks->addWidget(b);
    }
    picks->addStretch(1);
    layout->addLayout(picks);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _btn_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    _btn_cancel->setAutoDefault(false);
    _btn_save = new QPushButton(QStringLiteral("Save"), this);
    _btn_save->setDefault(true);
    buttons->addWidget(_btn_cancel);
    buttons->addWidget(_btn_save);
    layout->addLayout(buttons);

    connect(_btn_soft_plc, &QPushButton::clicked, this, [this] { _select_soft_plc_tags(); });
    connect(_btn_all, &QPushButton::clicked, this, [this] { _set_all_checked(true); });
    connect(_btn_none, &QPushButton::clicked, this, [this] { _set_all_checked(false); });
    connect(_btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_btn_save, &QPushButton::clicked, this, [this] { _on_save(); });
}

void OpcUaServerDialog::_set_all_checked(bool checked) {
    for (int i = 0; i < _list->count(); ++i) _list->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Replaces the whole selection: rows outside the set lose a check the user made by hand, and names
// in the set without a row have no effect.
void OpcUaServerDialog::_select_soft_plc_tags() {
    for (int i = 0; i < _list->count(); ++i) {
        QListWidgetItem* item = _list->item(i);
        const bool soft = _soft_plc_tag_names.count(to_std(item->data(Qt::UserRole).toString())) != 0;
        item->setCheckState(soft ? Qt::Checked : Qt::Unchecked);
    }
}

// Builds a new object with just these three keys, so anything else in the incoming configuration
// isn't carried over. With rows A, B and C and only B unchecked, tags is ["A", "C"]; with nothing
// checked it is an empty array, not null.
Json OpcUaServerDialog::shown_config() const {
    Json tags = Json::array();
    for (int i = 0; i < _list->count(); ++i) {
        const QListWidgetItem* item = _list->item(i);
        if (item->checkState() == Qt::Checked) tags.push_back(to_std(item->data(Qt::UserRole).toString()));
    }
    return Json{{"enabled", _chk_enabled->isChecked()}, {"port", _spin_port->value()}, {"tags", tags}};
}

// Emitting before accept means that directly connected receivers have run by the time the dialog
// reports its result.
void OpcUaServerDialog::_on_save() {
    emit config_saved(shown_config());
    accept();
}

}  // namespace velquor
