#pragma once
// The "Auto Alarms" window: edits copies of the Auto Alarm routine configurations (each a name,
// a Target Tag, a Start ID and alarms with ID, message and AND/OR conditions) and, on
// "Generate & Save", hands the checked configurations back in `result`. It never changes the
// project itself.
#include <optional>
#include <set>

#include <QDialog>
#include <QString>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/logic_ui/tag_field.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace velquor {

inline constexpr const char* _DEFAULT_TARGET = "Auto_Cycle.Alarm_ID";
inline constexpr int _DEFAULT_START_ID = 501;
inline constexpr int _MAX_START_ID = 999999;

// A whole number in decimal: an optional sign and digits, nothing else (surrounding blanks are
// the caller's to strip). None for anything else, and for a number beyond 64 bits.
std::optional<long long> whole_number(const QString& text);
// The same for a stored value: an integer, or a text that reads as one.
std::optional<long long> whole_number(const Json& value);

class AutoAlarmDialog : public QDialog {
    Q_OBJECT
public:
    AutoAlarmDialog(TagSourceFn tag_source = {}, TagBrowserDialog::AddTags add_tags = {},
                    const Json& existing_sources = Json(), QWidget* parent = nullptr);

    Json result;  // null until a successful "Generate & Save"
    LogicPrompts prompts = LogicPrompts::standard();
    PickTagFn pick_tag = standard_tag_picker();
    // Runs the Raw ST editor on a node; replaceable so tests answer it.
    std::function<bool(Json& node)> edit_raw_condition;

    Json _routines = Json::array();
    // The routine names the project held when the dialog opened: kept as they are, while a new
    // one that would show as another is refused at Generate & Save.
    std::set<std::string> _stored_names;
    int _cur_routine = -1;
    std::vector<Json> _alarm_conditions;
    int _current_alarm_row = -1;

    QComboBox* _routine_combo = nullptr;
    QPushButton* _btn_rt_add = nullptr;
    QPushButton* _btn_rt_del = nullptr;
    QLineEdit* _name_edit = nullptr;
    TagField* _target_field = nullptr;
    QSpinBox* _start_id_spin = nullptr;
    QLabel* _cond_target_lbl = nullptr;
    QTableWidget* _cond_table = nullptr;
    QPushButton* _btn_cond_add = nullptr;
    QPushButton* _btn_cond_del = nullptr;
    QTableWidget* _table = nullptr;
    QPushButton* _btn_add_alarm = nullptr;
    QPushButton* _btn_del_alarm = nullptr;
    QPushButton* _btn_generate = nullptr;

    void _rebuild_routine_combo(int select);
    void _show_routine(int idx);
    void _store_current_routine();
    void _on_routine_combo_changed(int idx);
    void _on_name_edited(const QString& text);
    void _add_routine();
    void _delete_routine();

    std::set<long long> _all_ids() const;
    std::set<long long> _existing_ids(int skip_row = -1) const;
    long long _next_default_id() const;
    void _add_row();
    void _delete_rows();
    void _on_alarm_selection_changed();
    void _load_conditions_for_row(int row);
    // "Editing conditions for: " and the message of alarm row `row`; the idle text for -1.
    void _show_cond_heading(int row);
    void _sync_current_alarm_conditions();
    Json _current_cond_rows() const;
    void _on_cond_table_changed();
    QComboBox* _make_join_combo(const QString& initial = QStringLiteral("AND"));
    QComboBox* _make_type_combo(const QString& initial = QStringLiteral("BOOL Tag"));
    QComboBox* _make_onoff_combo(const QString& initial = QStringLiteral("ON"));
    void _set_cond_row_fields(int r, const QString& itype, const QString& value = QString(),
                              const QString& onoff = QStringLiteral("ON"));
    void _on_cond_type_changed(QComboBox* box);
    void _add_cond_row();
    void _delete_cond_rows();
    void _on_cond_cell_double_clicked(int row, int col);

    void _load_existing_source(const Json& source);
    void _generate();

private:
    void _append_cond_row(int i, const QString& join, const QString& type, const QString& value,
                          const QString& onoff);

    TagSourceFn _tag_source;
    TagBrowserDialog::AddTags _add_tags;
};

}  // namespace velquor
