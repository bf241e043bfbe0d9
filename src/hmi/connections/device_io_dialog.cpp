// The window of the Data Exchange dialog: construction and layout, looks, the selection switch,
// Save and Cancel.
#include "hmi/connections/device_io_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include "comms/device_io_manager.h"
#include "core/device_tags.h"
#include "core/records_equal.h"
#include "core/name_characters.h"
#include "hmi/connections/device_io_dialog_byte_table.h"
#include "session/project/device_io_dialog_records.h"
#include "hmi/app/dialog_look.h"
#include "hmi/qt_text.h"

namespace velquor {

const QString DeviceIODialog::SS_BASE = QStringLiteral(
    "QDialog { background:#f5f6fa; color:#1e2d4a; }"
    "QTabWidget::pane { border:1px solid #c8d0e0; background:#f5f6fa; }"
    "QTabBar::tab { background:#e2e8f4; color:#1e2d4a; padding:6px 18px; border:1px solid #c8d0e0; "
    "border-bottom:none; margin-right:2px; }"
    "QTabBar::tab:selected { background:#ffffff; color:#2563ab; font-weight:bold; }"
    "QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox { background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; "
    "padding:3px 6px; border-radius:3px; }"
    "QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus { border:1px solid #2563ab; }"
    "QLabel { color:#1e2d4a; }"
    "QListWidget { background:#ffffff; border:1px solid #c8d0e0; color:#1e2d4a; }"
    "QListWidget::item:selected { background:#2563ab; color:#ffffff; }"
    "QTableWidget { background:#ffffff; border:1px solid #c8d0e0; color:#1e2d4a; }") + look::spin_buttons();
const QString DeviceIODialog::BTN_PRIMARY =
    QStringLiteral("background:#2563ab; color:#ffffff; padding:6px 18px; border-radius:4px; font-weight:bold;");
const QString DeviceIODialog::BTN_NEUTRAL =
    QStringLiteral("background:#e2e8f4; color:#1e2d4a; padding:6px 18px; border-radius:4px;");
const QString DeviceIODialog::BTN_ACTION = QStringLiteral(
    "background:#dce8f8; color:#2563ab; border:1px solid #c8d0e0; border-radius:3px; padding:4px 8px; font-size:9pt;");
const QString DeviceIODialog::BTN_DELETE = QStringLiteral(
    "background:#fde8e8; color:#c53030; border:1px solid #f4b8b8; border-radius:3px; padding:4px 8px; font-size:9pt;");

DeviceIODialog::DeviceIODialog(const Json& modules, DeviceIOManager& device_io_manager, QWidget* parent,
                               Options options)
    : QDialog(parent), _device_io(device_io_manager), _options(std::move(options)) {
    if (!_options.udt_defs.is_array()) _options.udt_defs = Json::array();
    setWindowTitle(QStringLiteral("Data Exchange"));
    setModal(false);
    setMinimumSize(900, 600);
    resize(1150, 760);
    // The look of SS_BASE is set on every part but the byte-map page: under a style sheet each
    // choice of a byte-map row costs about half a millisecond to build, so a 2,000-row map
    // would take seconds. That page takes the same colours from the palette instead.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0xf5, 0xf6, 0xfa));
    colours.setColor(QPalette::WindowText, QColor(0x1e, 0x2d, 0x4a));
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, QColor(0x1e, 0x2d, 0x4a));
    colours.setColor(QPalette::ButtonText, QColor(0x1e, 0x2d, 0x4a));
    setPalette(colours);
    setAutoFillBackground(true);
    _modules = modules.is_array() ? modules : Json::array();
    _original_modules = _modules;

    auto* root = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal);
    root->addWidget(splitter, 1);

    // Left pane: the device list and its buttons.
    auto* left = new QWidget;
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    _list = new QListWidget;
    left_layout->addWidget(_list);
    auto* list_buttons = new QHBoxLayout;
    _btn_add = styled_button(QStringLiteral("+ Add Device"), BTN_ACTION);
    _btn_copy = styled_button(QStringLiteral("Copy"), BTN_ACTION);
    _btn_copy->setToolTip(QStringLiteral(
        "Adds a new device configured exactly like the selected one (protocol, connection, byte map), named with the "
        "next number (e.g. SRX_01 -> SRX_02). The copy starts disabled -- change its IP/address, tick Enabled, then "
        "Generate Tags."));
    _btn_remove = styled_button(QStringLiteral("Remove"), BTN_DELETE);
    for (QPushButton* b : {_btn_add, _btn_copy, _btn_remove}) list_buttons->addWidget(b);
    left_layout->addLayout(list_buttons);
    left->setStyleSheet(SS_BASE);
    splitter->addWidget(left);

    // Right pane: the editor.
    auto* right = new QWidget;
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(4, 0, 0, 0);
    auto* form_host = new QWidget;
    form_host->setStyleSheet(SS_BASE);
    auto* form = new QFormLayout(form_host);
    form->setContentsMargins(0, 0, 0, 0);
    auto* name_row = new QHBoxLayout;
    _e_name = new QLineEdit;
    name_row->addWidget(_e_name, 1);
    _btn_rename = new QPushButton(QStringLiteral("Rename Device\u2026"));
    _btn_rename->setToolTip(QStringLiteral(
        "Renames this device AND every tag that belongs to it (matched by device_id, not by guessing from the name), "
        "plus every place in the project that references one of those tags by name -- screens, Sequence Designer, "
        "logic/ladder routines, recipes, Data Logging, Data Transfers, reports, and a few project settings. Shows "
        "exactly what will change before doing anything. Unlike typing directly into the Name field above (a "
        "cosmetic-only label edit), this is immediate and not tied to this dialog's own Save/Cancel."));
    name_row->addWidget(_btn_rename);
    form->addRow(QStringLiteral("Name:"), name_row);
    _cb_enabled = new QCheckBox(QStringLiteral("Enabled"));
    _cb_enabled->setChecked(true);
    form->addRow(QString(), _cb_enabled);
    _cb_interface = new QComboBox;
    for (auto i : device_io::INTERFACES) _cb_interface->addItem(to_qstring(i));
    form->addRow(QStringLiteral("Interface:"), _cb_interface);
    _cb_protocol = new QComboBox;
    auto* model = new QStandardItemModel(_cb_protocol);
    for (const auto& p : device_io::PROTOCOLS) {
        auto* item = new QStandardItem(to_qstring(p.label));
        if (!p.offered) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        model->appendRow(item);
    }
    _cb_protocol->setModel(model);
    form->addRow(QStringLiteral("Protocol:"), _cb_protocol);
    _sb_poll_interval = new QSpinBox;
    _sb_poll_interval->setRange(50, 60000);
    _sb_poll_interval->setSingleStep(50);
    _sb_poll_interval->setSuffix(QStringLiteral(" ms"));
    _sb_poll_interval->setValue(500);
    _sb_poll_interval->setToolTip(QStringLiteral(
        "How often this device's own poll loop reads its tags. Independent of every other device and of the main "
        "PLC connection -- a slow or input-debounced device can be backed off here without slowing down anything "
        "else."));
    form->addRow(QStringLiteral("Poll Interval:"), _sb_poll_interval);
    _cb_poll_enable_tag = new QComboBox;
    _cb_poll_enable_tag->setToolTip(QStringLiteral(
        "Optional live BOOL tag that gates this device's polling. While the tag reads False, this device's poll "
        "loop pauses (no reads go out, values freeze at their last known state) but the connection itself stays "
        "open -- polling resumes the instant the tag goes back True. Leave as \"(always enabled)\" to poll "
        "continuously, same as before this field existed. Only tags NOT owned by this device are offered here -- "
        "gating a device on one of its own tags would pause the very read that could ever turn it back on."));
    form->addRow(QStringLiteral("Polling Enable Tag:"), _cb_poll_enable_tag);
    right_layout->addWidget(form_host);

    _conn_stack = new QStackedWidget;
    _conn_stack->setStyleSheet(SS_BASE);
    for (QWidget* page : {_build_modbus_rtu_page(), _build_modbus_tcp_page(), _build_raw_tcp_page(), _build_ab_page(),
                          _build_siemens_page(), _build_mitsubishi_page(), _build_ethernet_ip_page(),
                          _build_pfeiffer_asi35_page(), _build_raw_serial_page(), _build_opcua_page(),
                          _build_ascii_tcp_page(), new QWidget})
        _conn_stack->addWidget(page);
    // The stack is as tall as the page it shows, not as its tallest page: the rest of the window
    // goes to the byte map below.
    const auto fit_to_page = [stack = _conn_stack](int shown) {
        for (int i = 0; i < stack->count(); ++i)
            stack->widget(i)->setSizePolicy(QSizePolicy::Preferred, i == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
        stack->updateGeometry();
    };
    fit_to_page(_conn_stack->currentIndex());
    connect(_conn_stack, &QStackedWidget::currentChanged, _conn_stack, fit_to_page);
    right_layout->addWidget(_conn_stack);
    _build_connection_fields();

    _tags_stack = new QStackedWidget;
    _bytemap_page = _build_bytemap_page();
    _ab_import_page = _build_ab_import_page();
    _s7_import_page = _build_s7_import_page();
    _mits_import_page = _build_mits_import_page();
    for (QWidget* page : {_ab_import_page, _s7_import_page, _mits_import_page}) page->setStyleSheet(SS_BASE);
    for (QWidget* page : {_bytemap_page, _ab_import_page, _s7_import_page, _mits_import_page})
        _tags_stack->addWidget(page);
    right_layout->addWidget(_tags_stack, 1);

    auto* actions = new QHBoxLayout;
    _btn_connect = styled_button(QStringLiteral("Connect"), BTN_ACTION);
    actions->addWidget(_btn_connect);
    _lbl_status = new QLabel(QStringLiteral("Not connected"));
    _lbl_status->setStyleSheet(QStringLiteral("color:#5577aa; font-size:9pt;"));
    actions->addWidget(_lbl_status);
    actions->addStretch();
    _btn_auto_assign = styled_button(QStringLiteral("Auto Assign Tags\u2026"), BTN_ACTION);
    _btn_auto_assign->setToolTip(QStringLiteral(
        "Maps each Process/Configuration Byte field to a plain project tag and generates an IO_Mapping routine that "
        "copies values between them every scan -- lets Screens/Sequences/other routines work with a meaningful tag "
        "name instead of this device's own raw field."));
    _btn_action = styled_button(QStringLiteral("Generate Tags\u2026"), BTN_PRIMARY);
    // Both tag buttons follow whether their request has a receiver.
    _btn_auto_assign->setEnabled(false);
    _btn_action->setEnabled(false);
    actions->addWidget(_btn_auto_assign);
    actions->addWidget(_btn_action);
    right_layout->addLayout(actions);
    _lbl_test_values = new QLabel;
    _lbl_test_values->setWordWrap(true);
    _lbl_test_values->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _lbl_test_values->setStyleSheet(QStringLiteral("color:#555555; font-size:9pt;"));
    // The line keeps its place while hidden, so the buttons above stay put when values appear.
    _lbl_test_values->ensurePolished();
    _lbl_test_values->setMinimumHeight(_lbl_test_values->fontMetrics().height());
    QSizePolicy values_policy = _lbl_test_values->sizePolicy();
    values_policy.setRetainSizeWhenHidden(true);
    _lbl_test_values->setSizePolicy(values_policy);
    _lbl_test_values->hide();
    right_layout->addWidget(_lbl_test_values);

    splitter->addWidget(right);
    splitter->setSizes({240, 900});
    right->setEnabled(false);
    _right = right;

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    _btn_cancel = styled_button(QStringLiteral("Cancel"), BTN_NEUTRAL);
    _btn_save = styled_button(QStringLiteral("Save"), BTN_PRIMARY);
    _btn_save->setDefault(true);
    bottom->addWidget(_btn_cancel);
    bottom->addWidget(_btn_save);
    root->addLayout(bottom);

    connect(_list, &QListWidget::currentItemChanged, this, &DeviceIODialog::_on_selection_changed);
    connect(_cb_protocol, &QComboBox::currentIndexChanged, this, &DeviceIODialog::_on_protocol_changed);
    connect(_btn_add, &QPushButton::clicked, this, &DeviceIODialog::_on_add_device);
    connect(_btn_copy, &QPushButton::clicked, this, &DeviceIODialog::_on_copy_device);
    connect(_btn_remove, &QPushButton::clicked, this, &DeviceIODialog::_on_remove_device);
    connect(_e_name, &QLineEdit::editingFinished, this, &DeviceIODialog::_on_name_edited);
    connect(_btn_rename, &QPushButton::clicked, this, &DeviceIODialog::_on_rename_device);
    connect(_btn_action, &QPushButton::clicked, this, &DeviceIODialog::_on_action_button_clicked);
    connect(_btn_auto_assign, &QPushButton::clicked, this, &DeviceIODialog::_on_auto_assign_tags);
    connect(_btn_rtu_address_utility, &QPushButton::clicked, this, &DeviceIODialog::_on_rtu_address_utility);
    connect(_btn_connect, &QPushButton::clicked, this, &DeviceIODialog::_on_connect_clicked);
    connect(_btn_cancel, &QPushButton::clicked, this, &DeviceIODialog::reject);
    connect(_btn_save, &QPushButton::clicked, this, &DeviceIODialog::_on_save);

    _refresh_list();
    if (!_modules.empty()) _list->setCurrentRow(0);

    _refresh_timer = new QTimer(this);
    connect(_refresh_timer, &QTimer::timeout, this, &DeviceIODialog::_on_refresh_tick);
    _refresh_timer->start(2000);
    // Runs only while a test connection of this window polls.
    _test_values_timer = new QTimer(this);
    connect(_test_values_timer, &QTimer::timeout, this, &DeviceIODialog::_show_test_values);
}

DeviceIODialog::~DeviceIODialog() = default;

QPushButton* DeviceIODialog::styled_button(const QString& text, const QString& style) {
    auto* b = new QPushButton(text);
    b->setStyleSheet(style);
    return b;
}

int DeviceIODialog::_module_index(const std::string& device_id) const {
    for (std::size_t i = 0; i < _modules.size(); ++i) {
        const Json& m = _modules[i];
        if (m.is_object() && m.contains("device_id") && m["device_id"] == device_id) return static_cast<int>(i);
    }
    return -1;
}

Json* DeviceIODialog::_module_by_id(const std::string& device_id) {
    const int i = _module_index(device_id);
    return i < 0 ? nullptr : &_modules[static_cast<std::size_t>(i)];
}

void DeviceIODialog::_on_selection_changed(QListWidgetItem* current, QListWidgetItem* previous) {
    // A refused name stays in the field with the device it was typed for, so that it can be
    // mended: that device stays selected until it is (or the dialog is closed).
    if (previous && current != previous && _current_id &&
        to_std(previous->data(Qt::UserRole).toString()) == *_current_id) {
        const std::string stored = to_std(_e_name->property("stored_name").toString());
        const std::string typed = name_shown_in(*_e_name, true);
        if (typed != stored && hidden_character_in(typed)) {
            const std::string kept_id = *_current_id;
            if (!_refusal_just_told) refuse_hidden_name(prompts, this, QStringLiteral("Device Name"), "Device", typed);
            // The box's own event loop may have rebuilt the list: the row is found again by its
            // device, never through the item the signal named. Again once the click that picked
            // the other row is done with it, since the press goes on to select what it hit.
            const auto keep_row = [this, kept_id] {
                const QSignalBlocker quiet(_list);
                for (int row = 0; row < _list->count(); ++row)
                    if (to_std(_list->item(row)->data(Qt::UserRole).toString()) == kept_id) {
                        _list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
                        break;
                    }
            };
            keep_row();
            QTimer::singleShot(0, this, keep_row);
            // After the click that picked the row has given the list the focus.
            QTimer::singleShot(0, _e_name, [this] { _e_name->setFocus(Qt::OtherFocusReason); });
            return;
        }
    }
    if (previous)
        if (Json* m = _module_by_id(to_std(previous->data(Qt::UserRole).toString()))) _flush_editor_to(*m);
    if (!current) {
        _current_id.reset();
        _right->setEnabled(false);
        return;
    }
    _current_id = to_std(current->data(Qt::UserRole).toString());
    const int i = _module_index(*_current_id);
    if (i < 0) return;
    _right->setEnabled(true);
    // A copy: the load runs the protocol switch, whose signals may reach code that edits the list.
    const Json record = _modules[static_cast<std::size_t>(i)];
    _load_module_into_editor(record);
    if (!_loaded_as.count(*_current_id)) {
        Json shown = record;
        _flush_editor_to(shown);
        _loaded_as[*_current_id] = std::move(shown);
    }
}

void DeviceIODialog::_on_save() {
    if (_current_id)
        if (Json* m = _module_by_id(*_current_id)) _flush_editor_to(*m);
    // Saved, such a device would connect and then never show a value; the dialog stays open.
    for (const Json& m : _modules) {
        if (const auto refusal = ethernet_ip_type_refusal(m)) {
            prompts.message(this, QMessageBox::Warning, QStringLiteral("Unsupported Data Type"), to_qstring(*refusal));
            return;
        }
    }
    // The receiver may close or delete this window while it handles the list.
    QPointer<DeviceIODialog> self(this);
    const Json saved = _modules;
    emit modules_saved(saved);
    if (self) accept();
}

void DeviceIODialog::reject() {
    // A test connection may have handed the manager the unsaved list, which Run entry would
    // connect; the manager gets the project's own list back.
    try {
        _device_io.configure(_original_modules);
    } catch (const std::exception&) {
        // A record without device_id came from the project itself; the manager keeps what it had.
    }
    QDialog::reject();
}

// The working list with what the editor shows written into its device.
Json DeviceIODialog::_edited_modules() const {
    Json working = _modules;
    if (_current_id)
        if (const int i = _module_index(*_current_id); i >= 0) _flush_editor_to(working[static_cast<std::size_t>(i)]);
    return working;
}

bool DeviceIODialog::has_unsaved_work() const {
    if (_finished) return false;
    const Json working = _edited_modules();
    if (working.size() != _original_modules.size()) return true;
    for (std::size_t i = 0; i < working.size(); ++i) {
        const Json& now = working[i];
        if (records_equal(now, _original_modules[i])) continue;
        const Json& id = json_member(now, "device_id");
        const auto shown = id.is_string() ? _loaded_as.find(id.get<std::string>()) : _loaded_as.end();
        if (shown == _loaded_as.end() || json_member(_original_modules[i], "device_id") != id ||
            !records_equal(now, shown->second))
            return true;
    }
    return false;
}

bool DeviceIODialog::settle_unsaved_work() {
    if (!has_unsaved_work()) return true;
    raise();
    activateWindow();
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Unsaved Changes"),
        QStringLiteral("The Data Exchange devices have changes that are not saved.\n\nSave them before closing?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    // A signal that came while the question was open has kept the list: nothing closes here.
    if (studio_ending()) return false;
    if (answer == QMessageBox::Save) {
        QPointer<DeviceIODialog> self(this);
        _on_save();
        // Save refuses a list it cannot run, with a box that says why: the window stays open.
        const bool saved = !self || _finished;
        if (saved && self) report_saved_on_answer();
        return saved;
    }
    if (answer != QMessageBox::Discard) return false;
    reject();
    return true;
}

void DeviceIODialog::keep_unsaved_work() {
    if (!has_unsaved_work()) return;
    Json kept = _edited_modules();
    _finished = true;
    emit modules_kept(kept);
    report_edit();
}

}  // namespace velquor
