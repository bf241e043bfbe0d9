#pragma once
// DeviceIODialog, the "Data Exchange" window: the project's field devices, one at a time in an
// editor (general fields, the protocol's connection page, the byte maps or the imported tag
// list), every device listed with its live state, a connection test against the shared device
// manager, and Save of the whole list back to the opener. Its draft is unsaved work: every close
// of the project asks about it, and the end on a signal keeps it.
//
// The window edits its own deep copy of the list. Records are looked up by device_id every
// time they are needed: the list can be replaced from outside (the main window's tag handlers)
// and grows while a modal box runs, so no reference into it is held across either.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QString>

#include "core/json.h"
#include "deploy/serial_port_finder.h"
#include "hmi/json_metatype.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/tools/unsaved_work.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimer;

namespace velquor {

class ByteTable;
class DeviceIOManager;

struct DeviceIODialogOptions {
    using RenameHook = std::function<Json(const std::string& device_id, const std::string& old_name,
                                      const std::string& new_name)>;
    // Tag records (name, data_type, device_id ...) offered by the pickers, read afresh each time.
    using TagSource = std::function<Json()>;

    QString project_dir;
    TagSource tag_source;
    RenameHook rename_device_preview;
    RenameHook rename_device;
    Json udt_defs = Json::array();
    // Test connections made in Edit mode open a live link with unsaved settings; they are
    // built without the EtherNet/IP output refresh, so a Write row drives no real output.
    bool hold_outputs = true;
    // The scans behind "Find USB Port Path…".
    serial_port_finder::PortFinderServices port_finder = serial_port_finder::PortFinderServices::system();
};

class DeviceIODialog : public QDialog, public UnsavedWorkEditor {
    Q_OBJECT

public:
    using RenameHook = DeviceIODialogOptions::RenameHook;
    using TagSource = DeviceIODialogOptions::TagSource;

    // The window's own look, and the buttons' looks.
    static const QString SS_BASE;
    static const QString BTN_PRIMARY;
    static const QString BTN_NEUTRAL;
    static const QString BTN_ACTION;
    static const QString BTN_DELETE;
    // A new button with one of those looks.
    static QPushButton* styled_button(const QString& text, const QString& style);

    using Options = DeviceIODialogOptions;

    DeviceIODialog(const Json& modules, DeviceIOManager& device_io_manager, QWidget* parent = nullptr,
                   Options options = {});
    ~DeviceIODialog() override;

    // Boxes and file dialogs (tests script them).
    LogicPrompts prompts = LogicPrompts::standard();

    // The working list; the main window's tag handlers replace one of its records by device_id
    // and then call _refresh_list.
    Json& _working_modules() { return _modules; }
    const Json& _working_modules() const { return _modules; }
    std::optional<std::string> _current_device() const { return _current_id; }

    // Index of the first record with that device_id, or -1. Indexes stay valid only until the
    // list changes: never keep one across an emission, a box or a nested event loop.
    int _module_index(const std::string& device_id) const;
    Json* _module_by_id(const std::string& device_id);

    void _refresh_list();
    void _on_refresh_tick();
    // `device_id` empty, or no device of the list: the action row shows no live device.
    void _update_status_label(const std::string& device_id);
    // The protocol the window shows for the device: the editor's choice for the one in it.
    std::string _shown_protocol(const std::string& device_id) const;
    // The device manager holds a driver of this device of the list, built for the protocol shown.
    bool _live(const std::string& device_id) const;
    // A list row's text: its connection mark and the device's name.
    QString _row_text(const Json& module) const;
    void _on_protocol_changed(int index);
    void _on_connect_clicked();
    void _load_module_into_editor(const Json& module);
    void _flush_editor_to(Json& module) const;
    Json _edited_modules() const;
    void _refresh_poll_enable_tag_options(const std::string& device_id, const std::string& current);
    void _refresh_ab_tag_preview();
    void _refresh_s7_tag_preview();
    void _refresh_mits_tag_preview(int skipped = 0);
    void _on_save();
    void reject() override;
    // Closing in any way ends the test connections this window made.
    void done(int result) override;

    // The working list differs from the list the window was opened with, once the editor is
    // written back; a record that only shows as the editor reads it is no edit.
    bool has_unsaved_work() const override;
    // Before the project closes: Save (the close goes on once the list is saved), Discard (the
    // window closes as Cancel does) or Cancel (false: nothing closes).
    bool settle_unsaved_work() override;
    // The working list goes to the opener as it stands (`modules_kept`), asking nothing; the
    // window stays open and its later close asks nothing.
    void keep_unsaved_work() override;
    const QWidget* work_window() const override { return this; }

    // List editing.
    void _on_add_device();
    void _on_copy_device();
    void _on_remove_device();
    void _on_name_edited();
    void _on_rename_device();

    // Tag requests.
    void _on_action_button_clicked();
    void _on_generate_tags();
    void _on_import_tags();
    // The device's bridge tags, in AutoAssignTagsDialog, written back onto the byte tables.
    void _on_auto_assign_tags();
    // The Modbus RTU page's device address utility, with the page's serial settings.
    void _on_rtu_address_utility();
    // Tag imports of the three import pages, and the EDS pre-fill of the EtherNet/IP page.
    void _browse_ab_l5x();
    void _parse_ab_l5x(const QString& path);
    void _browse_ab_excel();
    void _parse_ab_excel(const QString& path);
    void _browse_s7_csv();
    void _parse_s7_csv(const QString& path);
    void _browse_mits_xml();
    void _browse_mits_csv();
    void _import_mits(const QString& path, bool xml);
    void _browse_eds();
    // The list the manager is handed for a test connection.
    Json _modules_for_test_connection() const;
    // The test connection's view of a device: its rows' last values, or the device's error.
    QString _test_values_text(const std::string& device_id) const;

signals:
    void modules_saved(const velquor::Json& modules);
    // The studio is ending: the list goes into the project as Save would put it, and nothing
    // else of the studio is touched.
    void modules_kept(const velquor::Json& modules);
    void generate_tags_requested(const velquor::Json& module);
    void import_tags_requested(const velquor::Json& module);
    void auto_assign_tags_requested(const velquor::Json& module, const velquor::Json& mappings);

public:
    // Editor controls, kept as members for the load and the flush.
    QLineEdit* _e_name = nullptr;
    QPushButton* _btn_rename = nullptr;
    QCheckBox* _cb_enabled = nullptr;
    QComboBox* _cb_interface = nullptr;
    QComboBox* _cb_protocol = nullptr;
    QSpinBox* _sb_poll_interval = nullptr;
    QComboBox* _cb_poll_enable_tag = nullptr;

    QComboBox *_rtu_port = nullptr, *_rtu_baud = nullptr, *_rtu_parity = nullptr, *_rtu_stopbits = nullptr,
              *_rtu_bytesize = nullptr;
    QSpinBox* _rtu_unit = nullptr;
    QLineEdit* _tcp_host = nullptr;
    QSpinBox *_tcp_port = nullptr, *_tcp_unit = nullptr;
    QLineEdit* _raw_host = nullptr;
    QSpinBox* _raw_port = nullptr;
    QDoubleSpinBox* _raw_timeout = nullptr;
    QLineEdit* _ab_host = nullptr;
    QSpinBox* _ab_slot = nullptr;
    QLineEdit* _s7_host = nullptr;
    QSpinBox *_s7_rack = nullptr, *_s7_slot = nullptr;
    QLineEdit* _mits_host = nullptr;
    QSpinBox* _mits_port = nullptr;
    QComboBox* _mits_series = nullptr;
    QLineEdit* _ei_host = nullptr;
    QSpinBox *_ei_in_instance = nullptr, *_ei_in_size = nullptr, *_ei_out_instance = nullptr, *_ei_out_size = nullptr,
             *_ei_cfg_instance = nullptr, *_ei_cfg_size = nullptr, *_ei_watchdog = nullptr;
    QPushButton* _btn_import_eds = nullptr;
    QLabel* _eds_info_label = nullptr;
    QLineEdit* _asi_host = nullptr;
    QSpinBox* _asi_port = nullptr;
    QDoubleSpinBox* _asi_timeout = nullptr;
    QComboBox *_ser_port = nullptr, *_ser_baud = nullptr, *_ser_parity = nullptr, *_ser_stopbits = nullptr,
              *_ser_bytesize = nullptr, *_ser_terminator = nullptr, *_ser_mode = nullptr;
    QDoubleSpinBox* _ser_timeout = nullptr;
    QComboBox *_atcp_mode = nullptr, *_atcp_terminator = nullptr;
    QLineEdit* _atcp_host = nullptr;
    QSpinBox *_atcp_port = nullptr, *_atcp_cmd_port = nullptr;
    QDoubleSpinBox* _atcp_timeout = nullptr;
    QLineEdit* _opcua_url = nullptr;
    QPushButton* _btn_rtu_finder = nullptr;
    QPushButton* _btn_ser_finder = nullptr;
    QPushButton* _btn_rtu_address_utility = nullptr;

    QStackedWidget* _conn_stack = nullptr;
    QStackedWidget* _tags_stack = nullptr;
    QWidget *_bytemap_page = nullptr, *_ab_import_page = nullptr, *_s7_import_page = nullptr,
            *_mits_import_page = nullptr;
    ByteTable *_tbl_process = nullptr, *_tbl_config = nullptr;
    // Beside the byte maps of a Modbus device with Coil rows: how often those are read.
    QLabel* _lbl_coil_rate = nullptr;
    bool _coil_rate_applies = false;
    QLineEdit *_ab_import_path = nullptr, *_s7_csv_path = nullptr, *_mits_import_path = nullptr;
    QLabel *_ab_tag_count = nullptr, *_s7_tag_count = nullptr, *_mits_tag_count = nullptr;
    QListWidget *_ab_tag_list = nullptr, *_s7_tag_list = nullptr, *_mits_tag_list = nullptr;
    QPushButton *_btn_ab_l5x = nullptr, *_btn_ab_excel = nullptr, *_btn_s7_csv = nullptr, *_btn_mits_xml = nullptr,
                *_btn_mits_csv = nullptr;

    QListWidget* _list = nullptr;
    QPushButton *_btn_add = nullptr, *_btn_copy = nullptr, *_btn_remove = nullptr;
    QWidget* _right = nullptr;
    QPushButton *_btn_connect = nullptr, *_btn_auto_assign = nullptr, *_btn_action = nullptr;
    QLabel* _lbl_status = nullptr;
    // The rows' values while this window's test connection of the shown device runs.
    QLabel* _lbl_test_values = nullptr;
    QTimer* _test_values_timer = nullptr;
    QPushButton *_btn_save = nullptr, *_btn_cancel = nullptr;
    QTimer* _refresh_timer = nullptr;

    // Import state of the device in the editor, names without the device prefix.
    Json _ab_imported_tags = Json::array();
    Json _ab_new_udt_defs = Json::array();
    Json _s7_imported_tags = Json::array();
    Json _mits_imported_tags = Json::array();

private:
    QWidget* _build_modbus_rtu_page();
    QWidget* _build_modbus_tcp_page();
    QWidget* _build_raw_tcp_page();
    QWidget* _build_ab_page();
    QWidget* _build_siemens_page();
    QWidget* _build_mitsubishi_page();
    QWidget* _build_ethernet_ip_page();
    QWidget* _build_pfeiffer_asi35_page();
    QWidget* _build_raw_serial_page();
    QWidget* _build_opcua_page();
    QWidget* _build_ascii_tcp_page();
    QWidget* _build_bytemap_page();
    void _update_coil_rate_note();
    QWidget* _build_ab_import_page();
    QWidget* _build_s7_import_page();
    QWidget* _build_mits_import_page();
    QPushButton* _usb_port_finder_button(QComboBox* port_combo);
    // The serial line rows a serial protocol's page shares: port with its finder, baud, parity,
    // stop bits and data bits, each control handed back through its member.
    void _add_serial_line_rows(QFormLayout* f, QComboBox*& port, QPushButton*& finder, QComboBox*& baud,
                               QComboBox*& parity, QComboBox*& stopbits, QComboBox*& bytesize);

    void _on_selection_changed(QListWidgetItem* current, QListWidgetItem* previous);
    void _select_device_row(const std::string& device_id);
    // The protocol key chosen in the editor, saved or not; empty for no choice.
    std::string_view _editor_protocol() const;
    void _update_action_button();
    // The selected device's record with the editor written into it; null, after telling the
    // user, when there is none or it has no byte-map row.
    Json* _flushed_device_with_fields();
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;
    // The list and the three import previews, after the device's name changed.
    void _refresh_import_previews();
    QString _preview_device_name() const;
    // connect_one on a worker thread behind a modal progress dialog.
    std::pair<bool, std::string> _connect_with_progress(const std::string& device_id);
    // Subscribes the device's rows on its new test connection; their values arrive on the
    // driver's thread.
    void _start_test_poll(const std::string& device_id);
    void _show_test_values();
    void _end_test_connections();

    // Values the test connections delivered, by device id then row tag, in row order.
    struct TestValues {
        mutable std::mutex mutex;
        std::map<std::string, std::vector<std::pair<std::string, Json>>> rows;
        std::map<std::string, std::string> row_errors;
    };
    std::shared_ptr<TestValues> _test_values = std::make_shared<TestValues>();
    // Devices whose driver this window connected.
    std::set<std::string> _test_connected;

    // One row of the connection descriptor table: which control shows which key of which
    // protocol's connection map, its fallback, and how the value converts both ways.
    enum class FieldKind {
        Text,      // line edit; flushed trimmed
        Url,       // line edit; flushed trimmed, the fallback when empty
        Int,       // spin box
        Real,      // spin box with two decimals
        Choice,    // fixed combo of texts; a stored value it lacks is kept as an extra entry
        IntChoice, // the same, flushed as an integer
        Port,      // editable combo; flushed trimmed
        DataChoice,// combo with data; an unknown value selects the first entry
        Series,    // Mitsubishi series: legacy names mapped, a missing one shown as the driver's fallback
    };
    struct ConnField {
        std::string_view protocol;
        std::string_view key;
        FieldKind kind;
        QWidget* widget;
        Json fallback;
        int base_items = 0;  // a combo's own entries, before any kept stored value
    };

public:
    const std::vector<ConnField>& _connection_fields() const { return _conn_fields; }

private:
    void _build_connection_fields();
    void _load_connection(const Json& conn);
    Json _flush_connection(std::string_view protocol) const;

    std::vector<ConnField> _conn_fields;
    Json _modules = Json::array();
    Json _original_modules = Json::array();
    // Each record as the editor showed it when it was loaded: what a flush of an untouched editor
    // writes (keys the record lacked, a protocol the combo reads as another).
    std::map<std::string, Json> _loaded_as;
    // The refusal of the name in the field was just told by the edit's end: the pick of another
    // device that the same click makes does not tell it again.
    bool _refusal_just_told = false;
    bool _finished = false;  // closed, or its work kept or dropped: nothing more to ask
    DeviceIOManager& _device_io;
    std::optional<std::string> _current_id;
    Options _options;
};

// Adds this machine's serial ports, then the panel ports it lacks, and sets the picker tooltip.
void _fill_serial_port_combo(QComboBox* combo);

}  // namespace velquor
