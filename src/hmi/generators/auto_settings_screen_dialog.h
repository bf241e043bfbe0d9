#pragma once
// "Auto Settings Screen": picks one sequence, the steps that get a Grid View (in the order they
// are dragged into), the new screen's name and where on the zone grid the Grid Views go. It
// changes nothing: the opener builds the screen (and the recipe) from the results after Accepted.
#include <array>
#include <set>
#include <vector>

#include <QDialog>
#include <QStringList>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace velquor {

class AutoSettingsScreenDialog : public QDialog {
    Q_OBJECT
public:
    // `sequences` is the project's whole list; it must outlive the dialog's results, which point
    // into it.
    explicit AutoSettingsScreenDialog(const Json& sequences = Json(), const Json& screens = Json(),
                                      const Json& grid_settings = Json(), QWidget* parent = nullptr);

    // Results, set only by a successful Generate. The initial values are also the fields' defaults.
    // Into the project's sequences, which nothing changes while this modal dialog runs; the caller
    // copies the record as soon as the dialog returns.
    const Json* selected_sequence = nullptr;
    QStringList selected_step_names;
    QString screen_name;
    std::array<int, 3> col_spans{2, 2, 1};  // zone cells of the label, Min/Time and Max/Max Time columns
    int rows_span = 2;
    int font_size = 6;
    // Zone coordinates, 0-based (zone A1 is column 0, row 0).
    int start_zone_col = 0;
    int start_zone_row = 0;
    int bottom_end_zone_row = 0;
    bool generate_recipe = false;

    LogicPrompts prompts = LogicPrompts::standard();

    // The records of the project's sequences, which nothing changes while this modal dialog runs.
    std::vector<const Json*> _sequences;
    std::set<QString> _existing_names;
    int _zone_rows = 0;

    QComboBox* _combo = nullptr;
    QLineEdit* _name_edit = nullptr;
    QCheckBox* _recipe_check = nullptr;
    QSpinBox* _start_col_spin = nullptr;
    QSpinBox* _start_row_spin = nullptr;
    QSpinBox* _bottom_row_spin = nullptr;
    QSpinBox* _col1_spin = nullptr;
    QSpinBox* _col2_spin = nullptr;
    QSpinBox* _col3_spin = nullptr;
    QSpinBox* _rows_spin = nullptr;
    QSpinBox* _font_spin = nullptr;
    QListWidget* _steps_list = nullptr;
    QPushButton* _btn_generate = nullptr;

    QString _unique_name(const QString& base) const;
    void _on_sequence_changed(int idx);
    void _set_all_steps_checked(bool checked);
    void _on_generate();
};

}  // namespace velquor
