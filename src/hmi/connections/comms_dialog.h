#pragma once
// CommsDialog: the modal "Connection Settings" dialog of the main PLC connection. One tab per
// connection kind (AB PLC, Siemens, Mitsubishi, Soft-PLC), each with its settings and a tag import
// from the controller's own export files. The dialog connects and saves nothing: "Save Connection"
// (or "Connect" in the deployed runtime) emits connect_requested with the current tab's driver
// type and request map, and the main window decides what the request does.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QDialog>
#include <QString>

#include "core/json.h"
#include "hmi/json_metatype.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace velquor {

// The boxes the dialog opens, so that tests answer them without a nested event loop.
struct CommsDialogPrompts {
    // Empty when cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& filter)> open_file;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;

    static CommsDialogPrompts standard();
};

// A line edit showing `val`, with `placeholder` when that is not empty.
QLineEdit* _le(const QString& val = QString(), const QString& placeholder = QString());
// A spin box whose range is set before its value, so values outside the default range can be given.
QSpinBox* _spin(int val, int mn, int mx);

// "<n> tag(s) imported."
QString tag_count_phrase(qsizetype n);
// The first 20 lines, and "… and <k> more" for the rest.
QString detail_message(const std::vector<QString>& lines);

class CommsDialog : public QDialog {
    Q_OBJECT
public:
    // Driver type -> tab index.
    static constexpr std::array<std::pair<std::string_view, int>, 4> TAB_INDEX{
        {{"ab_plc", 0}, {"siemens", 1}, {"mitsubishi", 2}, {"soft_plc", 3}}};
    static std::optional<int> tab_index(std::string_view driver_type);

    static const QString SS_BASE;
    static const QString BTN_PRIMARY;
    static const QString BTN_NEUTRAL;
    static const QString BTN_ACTION;
    static const QString STYLE_HELP;
    static const QString STYLE_HINT;
    static const QString STYLE_NEUTRAL;
    static const QString STYLE_SUCCESS;
    static const QString STYLE_FAILURE;
    static const QString LOCKED_TAB_TIP;
    static const QString NOT_AVAILABLE_TIP;

    // existing_connection: the saved PlcConnectionRecord, or null / an empty map. known_tags: the
    // project's tag list. is_connected: a main driver is live, which locks the other tabs.
    // udt_defs: the project's UDT definitions, copied.
    explicit CommsDialog(QWidget* parent = nullptr, bool runtime_mode = false,
                         const Json& existing_connection = Json(), const Json& known_tags = Json(),
                         bool is_connected = false, const Json& udt_defs = Json());

    // A new list of the entries with "<plc_name>:" put in front of each name (and of a non-empty
    // udt_instance); every other key, plc_address above all, is copied unchanged. An empty
    // plc_name gives the entries unchanged.
    static Json _prefixed_tags(const Json& tags, const std::string& plc_name);

    void _prefill_from(const Json& connection, const Json& known_tags);
    void _on_connect();
    // What Save Connection (Connect) sends for the page shown: its driver type and settings.
    std::pair<QString, Json> current_request() const;

    // Pages.
    QWidget* _build_ab_tab();
    QWidget* _build_siemens_tab();
    QWidget* _build_mitsubishi_tab();
    QWidget* _build_soft_plc_tab();
    void _refresh_mits_tag_preview(qsizetype n_skipped = 0);
    void _refresh_soft_plc_tag_preview();

    // Imports.
    void _browse_l5x();
    void _parse_l5x(const QString& path);
    void _browse_ab_excel();
    void _parse_ab_excel(const QString& path);
    void _report_excel_import(const std::vector<std::pair<std::int64_t, std::string>>& skipped,
                              const std::vector<std::string>& notes);
    void _browse_s7_csv();
    void _parse_s7_csv(const QString& path);
    void _browse_mits_xml();
    void _browse_mits_csv();
    void _import_mits(const QString& path, bool xml);
    void _browse_soft_plc_excel();
    void _parse_soft_plc_excel(const QString& path);

    CommsDialogPrompts prompts = CommsDialogPrompts::standard();

    Json _udt_defs = Json::array();
    Json _ab_new_udt_defs = Json::array();
    Json _soft_plc_new_udt_defs = Json::array();
    Json _imported_tags = Json::array();
    Json _s7_imported_tags = Json::array();
    Json _soft_plc_imported_tags = Json::array();
    Json _mits_imported_tags = Json::array();

    QLabel* _note = nullptr;  // absent in the runtime
    QTabWidget* _tabs = nullptr;
    QPushButton* _cancel_btn = nullptr;
    QPushButton* _connect_btn = nullptr;

    QLineEdit* _ab_plc_name = nullptr;
    QLineEdit* _ab_host = nullptr;
    QSpinBox* _ab_slot = nullptr;
    QLineEdit* _ab_import_path = nullptr;
    QPushButton* _ab_browse_l5x_btn = nullptr;
    QPushButton* _ab_browse_excel_btn = nullptr;
    QLabel* _ab_tag_count = nullptr;
    QListWidget* _ab_tag_list = nullptr;

    QLineEdit* _s7_plc_name = nullptr;
    QLineEdit* _s7_host = nullptr;
    QSpinBox* _s7_rack = nullptr;
    QSpinBox* _s7_slot = nullptr;
    QLineEdit* _s7_csv_path = nullptr;
    QPushButton* _s7_browse_btn = nullptr;
    QLabel* _s7_tag_count = nullptr;
    QListWidget* _s7_tag_list = nullptr;

    QLineEdit* _mits_plc_name = nullptr;
    QLineEdit* _mits_host = nullptr;
    QSpinBox* _mits_port = nullptr;
    QComboBox* _mits_series = nullptr;
    QLineEdit* _mits_import_path = nullptr;
    QPushButton* _mits_browse_xml_btn = nullptr;
    QPushButton* _mits_browse_csv_btn = nullptr;
    QLabel* _mits_tag_count = nullptr;
    QListWidget* _mits_tag_list = nullptr;

    QLineEdit* _soft_plc_name = nullptr;
    QLineEdit* _soft_plc_xlsx_path = nullptr;
    QPushButton* _soft_plc_browse_excel_btn = nullptr;
    QLabel* _soft_plc_tag_count = nullptr;
    QListWidget* _soft_plc_tag_list = nullptr;

signals:
    void connect_requested(const QString& driver_type, const velquor::Json& kwargs);

private:
    void _draw_ab_preview();
    void _draw_s7_preview();
};

}  // namespace velquor
