#pragma once
// "Auto-Generation Analog Program": one table row per analog input (raw tag, raw and
// engineering-unit ranges, scaled tag). "Generate & Save" hands the checked rows back in
// `result`; the dialog itself creates no tag and writes no routine.
#include <QDialog>
#include <QString>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/logic_ui/tag_field.h"

class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace velquor {

// One bound of a row: three decimals within ±1e9, Qt clamping and rounding what is outside.
QDoubleSpinBox* _spin(double value, QWidget* parent = nullptr);

class AutoAnalogScaleDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int COL_INCLUDE = 0;
    static constexpr int COL_RAW_TAG = 1;
    static constexpr int COL_RAW_MIN = 2;
    static constexpr int COL_RAW_MAX = 3;
    static constexpr int COL_EU_MIN = 4;
    static constexpr int COL_EU_MAX = 5;
    static constexpr int COL_SCALED_TAG = 6;

    AutoAnalogScaleDialog(TagSourceFn tag_source = {}, TagBrowserDialog::AddTags add_tags = {},
                          const Json& existing_source = Json(), QWidget* parent = nullptr);

    Json result;  // null until a successful "Generate & Save", then {"name", "inputs"}
    LogicPrompts prompts = LogicPrompts::standard();
    // Handed to every row's tag field; replaceable so tests answer the tag browser.
    PickTagFn pick_tag = standard_tag_picker();

    QLineEdit* _name_edit = nullptr;
    QTableWidget* _table = nullptr;
    QPushButton* _btn_add = nullptr;
    QPushButton* _btn_delete = nullptr;
    QPushButton* _btn_generate = nullptr;

    void _add_row(const QString& raw_tag = QString(), double raw_min = 0.0, double raw_max = 100.0,
                  double eu_min = 0.0, double eu_max = 100.0, const QString& scaled_tag = QString(),
                  bool include = false);
    void _delete_rows();
    void _generate();
    void _load_existing_source(const Json& source);
    bool _row_included(int row) const;

    // A new raw text of the row whose raw tag edit is `raw_edit`. `typed` tells a keystroke from a
    // pick in the tag browser: a pick fills only a blank scaled field, typing also renews the
    // dialog's own earlier proposal.
    void _on_raw_changed(const QString& raw, QLineEdit* raw_edit, bool typed);

private:
    int _row_of_raw_edit(const QObject* edit) const;
    TagField* _raw_field(int row) const;
    QLineEdit* _scaled_edit(int row) const;
    double _bound(int row, int col) const;

    TagSourceFn _tag_source;
    TagBrowserDialog::AddTags _add_tags;
};

}  // namespace velquor
