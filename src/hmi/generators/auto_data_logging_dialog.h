#pragma once
// "Auto Data Logging Generation": picks one sequence, the name of its data log and the steps to
// log. It changes nothing: the opener builds the data log from the three results after Accepted.
#include <vector>

#include <QDialog>
#include <QStringList>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace velquor {

class AutoDataLoggingDialog : public QDialog {
    Q_OBJECT
public:
    // `sequences` is the project's whole list; it must outlive the dialog's results, which point
    // into it. The data logs are passed for the opener's sake and not read.
    explicit AutoDataLoggingDialog(const Json& sequences = Json(), const Json& data_logging_configs = Json(),
                                   QWidget* parent = nullptr);

    // Results, set only by a successful Generate.
    // Into the project's sequences, which nothing changes while this modal dialog runs; the caller
    // copies the record as soon as the dialog returns.
    const Json* selected_sequence = nullptr;
    QString data_log_name;
    QStringList selected_step_names;

    LogicPrompts prompts = LogicPrompts::standard();

    // The records of the project's sequences, which nothing changes while this modal dialog runs.
    std::vector<const Json*> _sequences;
    QComboBox* _combo = nullptr;
    QLineEdit* _name_edit = nullptr;
    QListWidget* _steps_list = nullptr;
    QPushButton* _btn_generate = nullptr;

    void _on_sequence_changed(int idx);
    void _set_all_steps_checked(bool checked);
    void _on_generate();
};

}  // namespace velquor
