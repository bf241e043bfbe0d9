#pragma once
// HMIModelManagerDialog: the one window in which the installation's panel models are listed,
// added, edited and deleted (manager mode), or one is picked for a new project (picker mode,
// where the form only adds). Every change goes to the panel-model store at once.
#include <cstdint>
#include <optional>
#include <vector>

#include <QDialog>
#include <QStringList>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace velquor {

class HMIModelManagerDialog : public QDialog {
    Q_OBJECT
public:
    // Fills the table from the store: a store error (hmi_model_db::DatabaseError) leaves the
    // constructor, and the dialog is never shown.
    explicit HMIModelManagerDialog(QWidget* parent = nullptr, bool select_mode = false);

    bool _select_mode = false;
    // The picked model (picker mode, set just before the dialog accepts).
    std::optional<Json> selected_model;
    std::vector<Json> _rows;
    std::optional<std::int64_t> _editing_id;
    QTableWidget* _table = nullptr;
    QPushButton* _btn_delete = nullptr;
    QLineEdit* _e_name = nullptr;
    QLineEdit* _e_size = nullptr;
    QSpinBox* _s_width = nullptr;
    QSpinBox* _s_height = nullptr;
    QPushButton* _btn_save = nullptr;
    QPushButton* _btn_use = nullptr;  // picker mode only
    LogicPrompts prompts = LogicPrompts::standard();

    static const QStringList _COLS;

    void _refresh_table();
    std::optional<Json> _current_row_model() const;
    void _on_row_selected();
    void _on_row_double_clicked();
    void _load_into_form(const Json& model);
    void _clear_form();
    void _on_save();
    void _on_delete();
    void _on_use_selected();
};

}  // namespace velquor
