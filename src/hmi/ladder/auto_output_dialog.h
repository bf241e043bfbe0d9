#pragma once
// "Auto-Generate Output Program": one AUTO/MAN interlock rung per output row, with the common
// input tags shared by every rung and each row's own MAN_CMD tag and additional interlocks. The
// dialog never writes the project: Generate leaves the routine in `result` and accepts, and the
// ladder manager stores it. It is non-modal, so the project may change while it is open; every
// routine it names is looked up again at each use.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QString>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/logic_ui/tag_field.h"

class QComboBox;
class QShowEvent;
class QSplitter;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QTableWidgetItem;

namespace velquor {

// The five common input tags: the key saved under "system_tags" and the label of its form row.
inline constexpr std::pair<const char*, const char*> _AUTO_LADDER_SYSTEM_FIELDS[] = {
    {"comm1", "TAG_Comm_Interlock_1"}, {"comm2", "TAG_Comm_Interlock_2"}, {"comm3", "TAG_Comm_Interlock_3"},
    {"auto_mode", "TAG_Auto_Mode"},    {"man_mode", "TAG_Man_Mode"}};

// The interlock editor's choices.
inline constexpr const char* EXTRA_INTERLOCK_POSITIONS[] = {"Common Interlock", "Auto", "MAN"};
inline constexpr const char* _INTERLOCK_TYPES[] = {"BOOL Tag", "Raw ST"};
inline constexpr const char* _ONOFF_LABELS[] = {"ON (NO)", "OFF (NC)"};
// The comparisons a sequence step condition may hold.
inline constexpr const char* SEQ_STEP_OPS[] = {"=", "<", ">", "<=", ">="};

// Whether a ladder routine was made by this dialog: its "auto_output_source" is a non-empty map.
bool is_generated_output_program(const Json& routine);

// A row's sequence step condition when it has none: {"sequence": "", "rows": []}, as Generate
// saves every row.
Json blank_step_condition();

// A ladder routine as the dialog names it: by its ladder_id, or, for a record without one, by
// its place in the list.
struct LadderRoutineRef {
    Json ladder_id;
    std::size_t index = 0;
};
// The ref of the record at `index`.
LadderRoutineRef ladder_routine_ref(const Json& routines, std::size_t index);
// Where that routine is now; none once it is gone.
std::optional<std::size_t> find_ladder_routine(const Json& routines, const LadderRoutineRef& ref);

struct AutoOutputRequest {
    TagSourceFn tag_source;
    TagBrowserDialog::AddTags add_tags;
    // The project's lists; each is held by reference and must outlive the dialog. A missing one
    // is replaced by an empty list of the dialog's own.
    Json* logic_udt_defs = nullptr;
    const Json* sequences = nullptr;
    const Json* logic_routines = nullptr;
    const Json* ladder_routines = nullptr;
    // The generated routine whose saved inputs the dialog opens on; none for a new program.
    std::optional<LadderRoutineRef> existing_source;
    // Boxes, prompts and child dialogs; tests answer them.
    LogicPrompts prompts = LogicPrompts::standard();
    QWidget* parent = nullptr;
};

class AutoOutputLadderDialog : public QDialog {
    Q_OBJECT
public:
    explicit AutoOutputLadderDialog(const AutoOutputRequest& request);

    // After an accepted Generate: {"name", "rungs", "auto_output_source"}; null before.
    Json result;
    // The generated routine the form was loaded from and still shows (the combo's entry), or none.
    std::optional<std::size_t> loaded_routine() const;

    static QScrollArea* _scrollable(QWidget* widget);

    // ---- program choice, load, duplicate, generate (auto_output_dialog.cpp) ----
    std::string _unused_default_name() const;
    void _on_existing_combo_changed(int index);
    void _start_new_output_program(bool _from_combo = false);
    void _update_duplicate_enabled();
    void _duplicate_output_program();
    // (position, join, condition) of one saved interlock; none for an entry that cannot be read,
    // with the reason in `why`.
    static std::optional<Json> _migrate_extra_entry(const Json& entry, std::string* why = nullptr);
    // Puts a saved source into the form. A source that cannot be read leaves the form as it was;
    // entries that cannot be read are skipped and named on the status line. `routine_name`, when
    // given, is the Routine Name (the routine's current name, which a rename in the designer may
    // have moved away from the saved one).
    bool _load_existing_source(const Json& source, const std::optional<std::string>& routine_name = std::nullopt);
    Json _sanitize_seq_condition(const Json& raw) const;
    void _generate();

    // ---- output rows (auto_output_dialog_rows.cpp) ----
    static QTableWidgetItem* _make_man_cmd_check_item(bool enabled);
    void _apply_man_cmd_row_style(int row, bool enabled);
    void _fill_output_rows(const std::vector<std::pair<std::string, std::string>>& pairs,
                           const std::vector<Json>* extras = nullptr, const std::vector<Json>* seq_conditions = nullptr,
                           const std::vector<bool>* man_cmd_enabled = nullptr);
    void _add_row();
    void _delete_rows();
    void _on_item_changed(QTableWidgetItem* item);
    void _on_cell_double_clicked(int row, int col);
    void _on_output_selection_changed();
    void _autofill_from_outputs_udt();
    void _update_paste_rows_enabled();
    void _copy_rows();
    void _paste_rows();

    // ---- additional interlocks (auto_output_dialog_interlocks.cpp) ----
    QComboBox* _make_position_combo(const QString& initial_label = QString());
    QComboBox* _make_type_combo(const QString& initial = QStringLiteral("BOOL Tag"));
    QComboBox* _make_onoff_combo(const QString& initial = QStringLiteral("ON (NO)"));
    QComboBox* _make_join_combo(const QString& initial = QStringLiteral("AND"));
    void _set_extra_row_fields(int r, const QString& itype, const QString& value = QString(),
                               const QString& onoff_label = QStringLiteral("ON (NO)"),
                               const QString& join_label = QStringLiteral("AND"));
    void _load_extras_for_row(int row);
    void _sync_current_row_extras();
    Json _current_extra_pairs() const;
    void _on_extra_table_changed();
    void _on_extra_type_changed(int row);
    void _add_extra_row();
    void _delete_extra_rows();
    void _on_extra_cell_double_clicked(int row, int col);

    // Boxes, the name prompt and the raw condition editor's modal run.
    LogicPrompts prompts;
    // The modal tag browser of both tables.
    PickTagFn pick_tag = standard_tag_picker();

    TagSourceFn _tag_source;
    TagBrowserDialog::AddTags _add_tags;
    // Per output row, aligned with `_table`: its interlocks (a list of [position, join, node])
    // and its sequence step condition, which is kept and carried but never rendered.
    std::vector<Json> _row_extras;
    std::vector<Json> _row_seq_conditions;
    int _current_output_row = -1;
    // Sequence name -> the tag showing its active step, taken once when the dialog opens.
    Json _seq_step_tags = Json::object();

    QComboBox* _existing_combo = nullptr;
    QPushButton* _btn_duplicate = nullptr;
    QLineEdit* _name_edit = nullptr;
    std::vector<std::pair<std::string, TagField*>> _sys_fields;
    QLabel* _extra_target_lbl = nullptr;
    QTableWidget* _extra_table = nullptr;
    QPushButton* _btn_extra_add = nullptr;
    QPushButton* _btn_extra_del = nullptr;
    QLabel* _outputs_status = nullptr;
    QTableWidget* _table = nullptr;
    QPushButton* _btn_paste_rows = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The upper panes as tall as their content, the outputs table the rest of the splitter.
    void _fit_panes();
    QSplitter* _splitter = nullptr;
    QWidget* _common_pane = nullptr;
    QWidget* _interlocks_pane = nullptr;
    QWidget* _outputs_pane = nullptr;
    bool _panes_fit_on_screen = false;
    TagField* _sys_field(const char* key) const;
    // The routine of a combo entry, where it is now; none for entry 0 or a routine gone meanwhile.
    std::optional<std::size_t> _combo_routine(int index) const;
    // The output tag of a table row, trimmed ("" without a cell).
    QString _row_output(int row) const;
    void _select_combo_quietly(int index);
    // The tag list at this moment.
    Json _tags() const;
    void _build_interlocks_pane(QWidget* pane);
    void _build_outputs_pane(QWidget* pane);
    void _connect_type_combo(QComboBox* combo);

    Json _own_udts = Json::array();
    Json _own_ladders = Json::array();
    // Sections of the project (members of the main window's state) or stand-ins: they never move.
    Json& _logic_udt_defs;
    const Json& _ladder_routines;
    std::vector<LadderRoutineRef> _combo_refs;  // entry i + 1 names _combo_refs[i]
    // Set while rows are being deleted: the selection changes that causes must not write the
    // interlock editor into any row.
    bool _deleting_rows = false;
};

}  // namespace velquor
