#pragma once
// OpcUaServerDialog: the project's OPC UA server settings (project key "opcua_server": `enabled`,
// `port`, `tags`). Non-modal; it edits a copy, and only Save hands the result on through
// `config_saved`, which the main window turns into its settings and a restart of the server.
#include <functional>
#include <set>
#include <string>

#include <QDialog>

#include "core/json.h"
#include "hmi/json_metatype.h"

class QCheckBox;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace velquor {

class OpcUaServerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int _DEFAULT_PORT = 4840;
    // A list of tag maps, each with `name` and optionally `data_type`.
    using TagSource = std::function<Json()>;

    // `tag_source` is called once, here; `soft_plc_tag_names` are the tags "Select Soft-PLC Tags"
    // checks.
    OpcUaServerDialog(const Json& config, TagSource tag_source, std::set<std::string> soft_plc_tag_names,
                      QWidget* parent = nullptr);

    void _set_all_checked(bool checked);
    // Checks exactly the Soft-PLC tags.
    void _select_soft_plc_tags();
    // Emits the shown settings (checked names in list order) and closes as accepted.
    void _on_save();
    // The settings as the window shows them.
    Json shown_config() const;

    QCheckBox* _chk_enabled = nullptr;
    QSpinBox* _spin_port = nullptr;
    QListWidget* _list = nullptr;
    QPushButton* _btn_soft_plc = nullptr;
    QPushButton* _btn_all = nullptr;
    QPushButton* _btn_none = nullptr;
    QPushButton* _btn_cancel = nullptr;
    QPushButton* _btn_save = nullptr;

signals:
    void config_saved(const velquor::Json& config);

private:
    TagSource _tag_source;
    std::set<std::string> _soft_plc_tag_names;
};

// The port the settings name: their `port` as a whole number, `fallback` when it is missing,
// null, zero, empty or no number.
int opcua_config_port(const Json& config, int fallback);

}  // namespace velquor
