#pragma once
// The Sequence Designer: one sequence record of the project's "sequences" list on a step-card
// canvas beside a properties panel for the selected step, with the step operations and the tag
// tools above. Every edit goes straight into the record (no Save, no Cancel), and the project is
// told at once through the context's mark_changed; the sequence list window opens one designer
// per sequence id.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QStringList>

#include "core/json.h"
#include "core/json_ref.h"
#include "hmi/exports/l5x_routine_export.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/tags/editor_hooks.h"
#include "hmi/tags/tag_browser_dialog.h"
#include "hmi/tools/hub_windows.h"

class QBoxLayout;
class QCheckBox;
class QResizeEvent;
class QLabel;
class QLineEdit;
class QTimer;
class QComboBox;
class QMenu;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QWidget;

namespace velquor {

class LiveTagsPopup;
class SequenceCanvas;
class SequenceWatchWindowDialog;
class StepTargetSpinBox;
class TermRowTable;
class TimeTimeoutRow;
class TransitionGroup;

// What a designer needs of the project besides its lists.
struct SequenceDesignerContext {
    EditorHooks hooks;
    // The project's block list, a member of the main window's state: it never moves.
    Json* function_blocks = nullptr;
    // The project's unsaved mark; called after every edit, and on closing when the record changed.
    std::function<void()> mark_changed;
    // The reference search and its Go To, for the cross-reference menus and popups.
    std::function<Json(const std::string& tag)> find_tag_references;
    std::function<void(const Json& target)> jump_to_tag_reference;
};

// Writes the export project map of one sequence's routine to `folder` as <project_name>.L5X.
// Unset until the Studio 5000 exporter is built in; the designer then offers no L5X export.
using SequenceL5xResult = RoutineL5xExport;
using SequenceL5xExporter = RoutineL5xExporter;
void set_sequence_l5x_exporter(SequenceL5xExporter exporter);
const SequenceL5xExporter& sequence_l5x_exporter();

class SequenceDesignerDialog : public SequenceDesignerWindow {
    Q_OBJECT

public:
    // `sequence` names the edited record inside `sequences` (the project's live list); both lists
    // outlive the window.
    SequenceDesignerDialog(Json& sequences, const JsonRef& sequence, Json& logic_routines, Json& logic_udt_defs,
                           SequenceDesignerContext context = {}, QWidget* parent = nullptr, bool read_only = false);
    ~SequenceDesignerDialog() override;

    const bool read_only;

    // The edited record, or null once it has left the list.
    Json* sequence() const;
    // The step the panel shows, or null.
    Json* selected_step() const;

    // Boxes, and the modal step popups: every popup is built here and run through
    // prompts.run_modal, which tests replace to drive it.
    LogicPrompts prompts = LogicPrompts::standard();

    // Name row and selector.
    void _on_seq_name_changed(const QString& text);
    void _on_sequence_combo_changed(int index);
    QString _title() const;

    // Properties panel.
    QScrollArea* _build_properties_panel();
    void _set_props_enabled(bool enabled);
    void _on_step_selected(const JsonRef& step);
    // A step card picked by the user: the panel moves to it unless the Name field holds a refused
    // name, which keeps the step it was typed for.
    void _on_step_picked(const JsonRef& step);
    // Moves up to `pixels` of the window from the chart to the step panel, so long tag names fit.
    void _widen_panel_by(int pixels);
    // The chart's width that shows its first two step cards whole (canvas coordinates at its zoom).
    int _chart_room_for_two_cards() const;
    // Gives the chart back from the panel what it lacks of the room for its first two cards.
    void _keep_chart_room();
    // The second row of tool buttons side by side when they fit the window, else in two rows.
    void _fit_tool_groups();
    QBoxLayout* _tool_groups = nullptr;
    // The name row's two fields side by side when their whole texts fit the window, else in two rows.
    void _fit_name_groups();
    QBoxLayout* _name_groups = nullptr;
    void resizeEvent(QResizeEvent* event) override;
    void _on_canvas_data_changed();
    // Redraws the selected step's card without marking the project: for a name still being typed.
    void _redraw_selected_card();
    void _on_step_number_changed(int value);
    void _on_name_changed(const QString& text);
    // Ends the Name field's edit: the step takes the name, or it is refused (a box, the field kept
    // as typed, the step its name). Whether the field holds no refused name; `leaving`: the user
    // is leaving the step, and is told again of a refusal already shown.
    bool _finish_name_edit(bool leaving = false);
    void _on_desc_changed(const QString& text);
    void _on_timeout_next_changed(int value);
    std::vector<std::int64_t> _valid_step_numbers() const;
    QString _current_tag_name_prefix() const;
    void select_step(std::int64_t step_number);
    void select_step(int step_number) override { select_step(static_cast<std::int64_t>(step_number)); }
    // Live view: the executing step of one logic snapshot; nothing in an editing designer.
    void refresh_live(const Json& snapshot) override;
    void _open_watch_window();
    void _open_live_tags_for_step(const JsonRef& step);
    void _open_live_tags_for_waypoint(std::int64_t step_number, const QString& kind);
    void _open_live_popup(const std::string& key, const QString& title, const std::vector<std::string>& tag_names,
                          const QString& condition_text = {}, const QString& actions_text = {});
    void _on_step_context_menu(const JsonRef& step, const QPoint& global_pos);
    void _on_waypoint_context_menu(std::int64_t step_number, const QString& kind, const QPoint& global_pos);
    // The menu of `tag_names`, or null when it would be empty; the caller runs and frees it.
    QMenu* _cross_reference_menu(const std::vector<std::string>& tag_names);
    void _show_cross_reference_menu(const std::vector<std::string>& tag_names, const QPoint& global_pos);
    void _open_cross_reference(const std::string& tag_name);

    // Linked routine, Auto Sync and Generate ST.
    void _on_auto_sync_toggled(bool checked);
    bool _ensure_linked_routine();
    void _sync_routine();
    void _generate_st();

    // Exchange and print.
    void _import_excel();
    void _export_excel();
    void _export_l5x();
    void _print();

    // The routine choice: the picked item, nothing when cancelled. Tests replace it.
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& label,
                                         const QStringList& items, int current)>
        choose_item;

    // Popups.
    void _open_step_actions_popup(const JsonRef& step);
    void _open_waypoint_popup(std::int64_t step_number, const QString& kind);
    void _on_popup_changed(std::int64_t step_number);
    void _open_step_override_dialog();

    // Step operations and step tags.
    void _add_step();
    void _delete_step();
    void _copy_step();
    void _paste_step();
    void _on_steps_pasted(const QList<JsonRef>& steps);
    void _auto_connect_transition();
    void _add_tag();
    void _auto_create_step_tags(Json& step);
    void _regenerate_missing_tags();
    int _sync_time_tags_from_steps(const std::vector<Json*>& steps);
    void _sync_all_time_tags();

    // The project's unsaved mark, after an edit.
    void _touched();

    SequenceCanvas* _canvas = nullptr;
    QLineEdit* _e_seq_name = nullptr;
    QComboBox* _combo_sequence = nullptr;
    QPushButton* _btn_pan = nullptr;
    QPushButton* _btn_zoom_out = nullptr;
    QLabel* _lbl_zoom = nullptr;
    QPushButton* _btn_zoom_in = nullptr;
    QScrollArea* _props = nullptr;
    QWidget* _props_widget = nullptr;
    QLabel* _lbl_step_header = nullptr;
    QSpinBox* _spin_step_number = nullptr;
    QLineEdit* _e_name = nullptr;
    QLineEdit* _e_desc = nullptr;
    TimeTimeoutRow* _time_row = nullptr;
    StepTargetSpinBox* _spin_timeout_next = nullptr;
    QLabel* _lbl_timeout_next_hint = nullptr;
    TransitionGroup* _t1 = nullptr;
    TransitionGroup* _t2 = nullptr;
    TermRowTable* _act_on_activate = nullptr;
    TermRowTable* _act_while_active = nullptr;
    TermRowTable* _act_on_deactivate = nullptr;
    QCheckBox* _cb_auto_sync = nullptr;
    QLabel* _lbl_sync_status = nullptr;
    QTimer* _sync_timer = nullptr;
    QLabel* _lbl_live_status = nullptr;
    QLabel* _lbl_override_status = nullptr;
    QPointer<SequenceWatchWindowDialog> _watch_window;
    std::map<std::string, QPointer<LiveTagsPopup>> _live_popups;
    // Routine id -> the routine editor "Generate ST…" opened for it.
    std::vector<std::pair<Json, QPointer<QDialog>>> _routine_editors;

signals:
    // The record picked in the selector; the window closes itself right after.
    void switch_sequence_requested(velquor::JsonRef sequence);

private:
    QPushButton* _build_pan_button();
    QWidget* _build_zoom_controls();
    QPushButton* _build_watch_button();
    QPushButton* _build_print_button();
    Json* _linked_routine() const;
    // The sequence that would share this one's generated variables, as a message; empty when none.
    QString _prefix_clash_text() const;
    std::function<Json(const std::string&)> _live_value_hook() const;
    void _clear_panel_bindings();
    Json* _steps() const;
    const Json& _tags() const;
    TagBrowserDialog::AddTags _add_tags_json() const;
    // Runs `fn` and shows what it throws in a box, so nothing escapes a slot.
    void _guarded(const char* title, const std::function<void()>& fn);

    // Sections of the project (members of the main window's state): they never move. Records
    // inside them are found again by keyed handles (the sequence's and the step's own ids).
    Json& _sequences;
    JsonRef _sequence;
    Json& _logic_routines;
    Json& _logic_udt_defs;
    SequenceDesignerContext _ctx;
    JsonRef _selected_step;
    std::string _name_at_edit_start;
    QString _refused_name_text;  // the Name field's text last refused
    bool _refusal_just_told = false;  // during the event that told it
    Json _idle_rows = Json::array();  // what the action tables show with no step
    Json _snapshot;                   // the record as opened, to tell on closing whether it changed
    // What the last Auto Sync pass worked from; an unchanged input needs no regeneration.
    std::optional<std::size_t> _sync_input_hash;
};

// The opener seam's form of the constructor: a new modeless designer on `sequence`.
SequenceDesignerDialog* make_sequence_designer(Json& sequences, const JsonRef& sequence, Json& logic_routines,
                                               Json& logic_udt_defs, SequenceDesignerContext context, QWidget* parent,
                                               bool read_only = false);
// The main window's designer factory: an editing designer, or the read-only live view, for the
// request's record; none for a record that is gone.
SequenceDesignerWindow* open_sequence_designer(const SequenceDesignerRequest& request);

}  // namespace velquor
