#pragma once
// The sequence designer's step fields and popups: the time and time-out row, the step-target
// field and transition block, the step actions, transition and time-out popups, the step
// override dialog, and the live windows (the Live Tags popup and the watch list). Like the term
// table, each writes straight into the sequence record it was given and announces every edit
// with `changed`.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>

#include "core/json.h"
#include "core/json_ref.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/sequence/sequence_editors.h"
#include "hmi/tags/editor_hooks.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QVBoxLayout;

namespace velquor {

// ---- Step fields -----------------------------------------------------------------------------

// The step numbers that exist, for the step-target hint.
using ValidStepsSource = std::function<std::vector<std::int64_t>()>;
using SetInitialValueFn = std::function<bool(const std::string& name, const Json& value)>;
using RenameTagsFn = std::function<int(const TagRenamePairs& mapping)>;

// The spin box of a step-number target; selects its whole text on focus, so that a digit typed
// over "(none)" replaces it.
class StepTargetSpinBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;

protected:
    void focusInEvent(QFocusEvent* event) override;
};
// A target field as every user builds it: -1 to 9999, -1 shown as "(none)".
StepTargetSpinBox* new_step_target_spin(QWidget* parent = nullptr);
// The stored form of a target: null below 0, else the number.
Json step_target_value(int value);
// The field value of a stored target: -1 for null, absent or no integer.
int step_target_of(const Json& target);

// A new hidden warning label for a step-target field.
QLabel* make_step_target_hint();
// Shows the hint for a target of 0 or more that is no existing step, else hides it.
void update_step_target_hint(QLabel* lbl, int value, const ValidStepsSource& valid_steps_source);

// The transition map in `slot` of the step `step` finds; null when there is none.
JsonLocator transition_locator(JsonLocator step, std::size_t slot);

// One transition (T1 or T2) of the properties panel: its target step with the hint, and its terms.
class TransitionGroup : public QGroupBox {
    Q_OBJECT
public:
    TransitionGroup(const QString& title, SeqTagSource tag_source = {}, TagBrowserDialog::AddTags add_tags = {},
                    NamePrefixSource name_prefix_source = {}, ValidStepsSource valid_steps_source = {},
                    QWidget* parent = nullptr);

    // Binds a transition map (null: none) and loads it; emits nothing. The map is found again
    // through the locator at every edit.
    void set_transition(JsonLocator transition);
    // A map that stays where it is while bound (a member or local of the caller).
    void set_transition(Json* transition);
    void set_transition(std::nullptr_t) { set_transition(JsonLocator()); }
    void _on_target_changed(int value);

    StepTargetSpinBox* _spin_target = nullptr;
    QLabel* _lbl_target_hint = nullptr;
    TermRowTable* _table = nullptr;

signals:
    void changed();

private:
    JsonLocator _locate;
    ValidStepsSource _valid_steps_source;
    Json _unbound_terms = Json::array();
};

// Renames a step's six automatic tags from `old_name` (the name when the edit began) to
// `new_name` through `rename_tags`, and points its time and time-out tags at the new names. A
// blank name stands for "Step<n>", as the tags were named. Nothing when the time tag does not
// follow the automatic naming.
void _rename_step_auto_tags(Json& step, const std::string& old_name, const std::string& new_name,
                            const RenameTagsFn& rename_tags);
void _rename_step_auto_tags(Json::object_t& step, const std::string& old_name, const std::string& new_name,
                            const RenameTagsFn& rename_tags);

// A one-line entry for a tag name that, when the name is wider than the entry and the entry is not
// being edited, shows the whole name broken over as many lines as it needs: a sequence's long name
// makes step tags wider than the panel beside the chart can give them.
class TagNameEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TagNameEdit(QWidget* parent = nullptr);

    struct Line {
        QString text;
        QRect area;  // in the entry's coordinates
    };
    // The lines the entry shows the name on when it breaks it; empty when it shows one line.
    std::vector<Line> wrapped_lines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QRect _text_room() const;
    std::vector<Line> _lines_for(int width) const;
    void _refit();
    int _line_count = 1;
};

// The Time and TimeOut of a step, each fixed or read from a tag.
class TimeTimeoutRow : public QWidget {
    Q_OBJECT
public:
    TimeTimeoutRow(SeqTagSource tag_source = {}, SetInitialValueFn set_tag_initial_value = {},
                   TagBrowserDialog::AddTags add_tags = {}, NamePrefixSource name_prefix_source = {},
                   QWidget* parent = nullptr);

    // Binds a step map and loads it, taking a tag's numeric Initial Value into the step; emits
    // nothing. The map is found again through the locator at every edit.
    void set_step(JsonLocator step);
    // A map that stays where it is while bound (a member or local of the caller); null: none.
    void set_step(Json* step);
    void set_step(std::nullptr_t) { set_step(JsonLocator()); }
    // The pixels the longer tag name lacks in its entry to show whole; 0 when both fit.
    int missing_tag_width() const;
    std::optional<double> _tag_initial_value(const std::string& name) const;
    void _browse(QLineEdit* line_edit);
    void _on_time_changed(double value);
    void _on_timeout_changed(double value);
    void _on_time_tag_changed(const QString& text);
    void _on_timeout_tag_changed(const QString& text);
    // The spin value into the named tag's Initial Value, once a name is complete.
    void resizeEvent(QResizeEvent* event) override;
    void _write_through(const char* tag_key, double value);

    QDoubleSpinBox* _spin_time = nullptr;
    QDoubleSpinBox* _spin_timeout = nullptr;
    QLineEdit* _e_time_tag = nullptr;
    QLineEdit* _e_timeout_tag = nullptr;
    QPushButton* _btn_time_clear = nullptr;
    QPushButton* _btn_timeout_clear = nullptr;
    BrowseTagFn browse_tag = standard_browse_tag();

signals:
    // The row was laid out to another width (the pane's scroll bar came or went, the window or
    // the splitter moved): what the tag names lack in their entries may have changed.
    void width_changed();
    void changed();

private:
    SeqTagSource _tag_source;
    SetInitialValueFn _set_tag_initial_value;
    TagBrowserDialog::AddTags _add_tags;
    NamePrefixSource _name_prefix_source;
    JsonLocator _locate;
};

// The seconds a time field takes from a step or a tag: a number, or numeric text; else none.
std::optional<double> seconds_of(const Json& value);
// The value a time tag receives: DINT seconds, the whole number half to even.
Json whole_seconds(double value);
// Loads one time field from the step: the tag's numeric Initial Value, when it has one, is taken
// into the step first.
double load_step_seconds(Json::object_t& step, const char* secs_key, const char* tag_key,
                         const std::function<std::optional<double>(const std::string&)>& initial_value);
// The Initial Value of the tag `name` in `tags` as seconds; none for no such tag or no number.
std::optional<double> tag_initial_seconds(const Json& tags, const std::string& name);
// The time tag's Initial Value follows the seconds: `value` goes to the tag the step names under
// `tag_key`, when it names one.
void write_seconds_through(const Json::object_t& step, const char* tag_key, double value,
                           const SetInitialValueFn& set_tag_initial_value);
// An edit of a time field: the seconds into the step, then through to its tag.
void store_step_seconds(Json::object_t& step, const char* secs_key, const char* tag_key, double value,
                        const SetInitialValueFn& set_tag_initial_value);

// ---- Step popups -----------------------------------------------------------------------------

// The popup of a step card: name, description, times and the three action lists.
class StepActionsDialog : public QDialog {
    Q_OBJECT
public:
    // The step is found again through `step` at every edit (null: a blank stand-in is edited).
    StepActionsDialog(JsonLocator step, SeqTagSource tag_source = {}, RenameTagsFn rename_tags = {},
                      SetInitialValueFn set_tag_initial_value = {}, TagBrowserDialog::AddTags add_tags = {},
                      NamePrefixSource name_prefix_source = {}, QWidget* parent = nullptr);
    // Over a step that stays where it is while the popup lives.
    StepActionsDialog(Json& step, SeqTagSource tag_source = {}, RenameTagsFn rename_tags = {},
                      SetInitialValueFn set_tag_initial_value = {}, TagBrowserDialog::AddTags add_tags = {},
                      NamePrefixSource name_prefix_source = {}, QWidget* parent = nullptr);

    void _on_name_changed(const QString& text);
    void _on_desc_changed(const QString& text);
    // Renames the step's automatic tags once the name is complete (editing ended, or the popup closes).
    void _finish_name_edit();
    void done(int result) override;

    LogicPrompts prompts = LogicPrompts::standard();
    QLineEdit* _e_name = nullptr;
    QLineEdit* _e_desc = nullptr;
    TimeTimeoutRow* _time_row = nullptr;
    std::vector<TermRowTable*> _action_tables;

signals:
    void changed();

private:
    Json::object_t& step();

    JsonLocator _locate;
    Json::object_t _detached;
    RenameTagsFn _rename_tags;
    std::string _name_at_edit_start;
};

// The popup of a T1 or T2 connector box: the target step and the condition terms.
class TransitionSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // The transition is found again through `transition` at every edit.
    TransitionSettingsDialog(JsonLocator transition, const QString& title, SeqTagSource tag_source = {},
                             TagBrowserDialog::AddTags add_tags = {}, NamePrefixSource name_prefix_source = {},
                             ValidStepsSource valid_steps_source = {}, QWidget* parent = nullptr);
    // Over a map that stays where it is while the popup lives.
    TransitionSettingsDialog(Json& transition, const QString& title, SeqTagSource tag_source = {},
                             TagBrowserDialog::AddTags add_tags = {}, NamePrefixSource name_prefix_source = {},
                             ValidStepsSource valid_steps_source = {}, QWidget* parent = nullptr);

    void _on_target_changed(int value);

    StepTargetSpinBox* _spin_target = nullptr;
    QLabel* _lbl_target_hint = nullptr;
    TermRowTable* _table = nullptr;

signals:
    void changed();

private:
    Json::object_t& transition();

    JsonLocator _locate;
    Json::object_t _detached;
    ValidStepsSource _valid_steps_source;
};

// The popup of a step's time-out box: the time-out, fixed or by tag, and its target step. The
// time-out is written through to its tag as the time row does, so that the next load of the
// step does not take an older Initial Value back.
class TimeoutSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // The step is found again through `step` at every edit.
    TimeoutSettingsDialog(JsonLocator step, SeqTagSource tag_source = {}, TagBrowserDialog::AddTags add_tags = {},
                          NamePrefixSource name_prefix_source = {}, ValidStepsSource valid_steps_source = {},
                          SetInitialValueFn set_tag_initial_value = {}, QWidget* parent = nullptr);
    // Over a step that stays where it is while the popup lives.
    TimeoutSettingsDialog(Json& step, SeqTagSource tag_source = {}, TagBrowserDialog::AddTags add_tags = {},
                          NamePrefixSource name_prefix_source = {}, ValidStepsSource valid_steps_source = {},
                          SetInitialValueFn set_tag_initial_value = {}, QWidget* parent = nullptr);

    void _on_timeout_changed(double value);
    void _on_timeout_tag_changed(const QString& text);
    void _browse_timeout_tag();
    void _on_target_changed(int value);

    QDoubleSpinBox* _spin_timeout = nullptr;
    QLineEdit* _e_timeout_tag = nullptr;
    StepTargetSpinBox* _spin_target = nullptr;
    QLabel* _lbl_target_hint = nullptr;
    BrowseTagFn browse_tag = standard_browse_tag();

signals:
    void changed();

private:
    Json::object_t& step();

    JsonLocator _locate;
    Json::object_t _detached;
    SeqTagSource _tag_source;
    TagBrowserDialog::AddTags _add_tags;
    NamePrefixSource _name_prefix_source;
    ValidStepsSource _valid_steps_source;
    SetInitialValueFn _set_tag_initial_value;
};

// ---- Step overrides --------------------------------------------------------------------------

// The Action Mode choices: label shown, value stored in "mode".
const std::vector<std::pair<QString, std::string>>& OVERRIDE_MODES();

// One global jump rule: trigger terms, destination step and action mode.
class StepOverrideRow : public QGroupBox {
    Q_OBJECT
public:
    // The rule is found again through `override_` at every edit.
    StepOverrideRow(JsonLocator override_, SeqTagSource tag_source = {}, TagBrowserDialog::AddTags add_tags = {},
                    NamePrefixSource name_prefix_source = {}, QWidget* parent = nullptr);

    // Shows the rule as it is stored now; emits nothing.
    void load();
    void _update_title();
    void _on_dest_changed(int value);
    void _on_mode_changed(int index);

    QSpinBox* _spin_dest = nullptr;
    QComboBox* _combo_mode = nullptr;
    TermRowTable* _table = nullptr;

signals:
    void changed();
    void delete_requested(StepOverrideRow* row);

private:
    Json::object_t& record();

    JsonLocator _locate;
    Json::object_t _detached;
};

// The sequence's global jump rules, edited in its "step_overrides".
class StepOverrideDialog : public QDialog {
    Q_OBJECT
public:
    // The sequence is found again through `sequence` at every edit; each row finds its rule by
    // its place among the rows, which is its place in the list.
    StepOverrideDialog(JsonLocator sequence, SeqTagSource tag_source = {}, TagBrowserDialog::AddTags add_tags = {},
                       NamePrefixSource name_prefix_source = {}, QWidget* parent = nullptr);
    // Over a sequence that stays where it is while the dialog lives.
    StepOverrideDialog(Json& sequence, SeqTagSource tag_source = {}, TagBrowserDialog::AddTags add_tags = {},
                       NamePrefixSource name_prefix_source = {}, QWidget* parent = nullptr);

    void _add_override();
    StepOverrideRow* _add_row_widget();
    void _delete_row(StepOverrideRow* row);
    std::vector<StepOverrideRow*> rows() const;

signals:
    void changed();

private:
    // The rules' list; null when the sequence is gone.
    Json* overrides();
    // The rule shown by `row`; null when there is none.
    Json* override_of(const StepOverrideRow* row);

    JsonLocator _locate;
    SeqTagSource _tag_source;
    TagBrowserDialog::AddTags _add_tags;
    NamePrefixSource _name_prefix_source;
    QVBoxLayout* _rows_vl = nullptr;
};


// ---- Live windows ----------------------------------------------------------------------------

using LiveTagValueFn = std::function<Json(const std::string& name)>;

// A step's programmed actions as its live popup lists them; "(no actions programmed)" for none.
std::string _step_actions_text(const Json& step);

// The read-only list of the tags one live-view box references, with their live values. Like the
// watch window it frees itself once finished: create it with new and hold it by QPointer.
class LiveTagsPopup : public QDialog {
    Q_OBJECT
public:
    static constexpr int REFRESH_MS = 500;

    LiveTagsPopup(const QString& title, std::vector<std::string> tag_names, LiveTagValueFn live_tag_value,
                  QWidget* parent = nullptr, const QString& condition_text = QString(),
                  const QString& actions_text = QString(),
                  std::function<void(const std::string&)> on_cross_reference = {});

    // The cross-reference menu of the row at `pos` (viewport coordinates); null when it has no entry.
    QMenu* build_table_menu(const QPoint& pos);
    void _on_table_context_menu(const QPoint& pos);
    void _refresh_values();

    QTableWidget* _table = nullptr;
    QTimer* _timer = nullptr;

private:
    std::vector<std::string> _tag_names;
    LiveTagValueFn _live_tag_value;
    std::function<void(const std::string&)> _on_cross_reference;
};

// The designer's free watch list, stored in the sequence's "watch_tags".
class SequenceWatchWindowDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int REFRESH_MS = 500;

    // The sequence is found again through `sequence` at every use; when it is gone the window
    // shows what it had and stores nothing.
    SequenceWatchWindowDialog(JsonLocator sequence, SeqTagSource tag_source = {}, LiveTagValueFn live_tag_value = {},
                              TagBrowserDialog::AddTags add_tags = {}, NamePrefixSource name_prefix_source = {},
                              QWidget* parent = nullptr);
    // Over a sequence that stays where it is while the window lives.
    SequenceWatchWindowDialog(Json& sequence, SeqTagSource tag_source = {}, LiveTagValueFn live_tag_value = {},
                              TagBrowserDialog::AddTags add_tags = {}, NamePrefixSource name_prefix_source = {},
                              QWidget* parent = nullptr);

    QTableWidgetItem* _new_value_item() const;
    void _append_blank_row();
    void _load_rows();
    std::vector<std::string> _current_names() const;
    void _ensure_trailing_blank_row();
    void _on_item_changed(QTableWidgetItem* item);
    void _add_row();
    void _delete_row();
    void _on_cell_double_clicked(int row, int col);
    void _refresh_values();

    PasteableTableWidget* _table = nullptr;
    QTimer* _timer = nullptr;
    BrowseTagFn browse_tag = standard_browse_tag();

private:
    void store_names();

    JsonLocator _locate;
    SeqTagSource _tag_source;
    LiveTagValueFn _live_tag_value;
    TagBrowserDialog::AddTags _add_tags;
    NamePrefixSource _name_prefix_source;
};

}  // namespace velquor
