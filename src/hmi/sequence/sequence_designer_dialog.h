#pragma once
// The Sequence Designer: one sequence record of the project's "sequences" list on a step-card
// canvas beside a properties panel for the selected step, with the step operations and the tag
// tools above. Every edit goes straight into the record (no Save, no Cancel), and the project is
// told at once through the context's mark_changed; the sequence list window opens one designer
// per sequence id.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QList>
#include <QPoint>

#include "core/json.h"
#include "core/json_ref.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/tags/editor_hooks.h"
#include "hmi/tags/tag_browser_dialog.h"
#include "hmi/tools/hub_windows.h"

class QLabel;
class QLineEdit;
class QComboBox;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QWidget;

namespace velquor {

class SequenceCanvas;
class StepTargetSpinBox;
class TermRowTable;
class TimeTimeoutRow;
class TransitionGroup;

// What a designer needs of the project besides its lists.
struct SequenceDesignerContext {
    EditorHooks hooks;
    Json* function_blocks = nullptr;
    // The project's unsaved mark; called after every edit, and on closing when the record changed.
    std::function<void()> mark_changed;
};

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
    void _on_canvas_data_changed();
    void _on_step_number_changed(int value);
    void _on_name_changed(const QString& text);
    void _finish_name_edit();
    void _on_desc_changed(const QString& text);
    void _on_timeout_next_changed(int value);
    std::vector<std::int64_t> _valid_step_numbers() const;
    QString _current_tag_name_prefix() const;
    void select_step(std::int64_t step_number);
    void select_step(int step_number) override { select_step(static_cast<std::int64_t>(step_number)); }
    // An editing designer shows no live state; the read-only live view is a window of its own.
    void refresh_live(const Json&) override {}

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

signals:
    // The record picked in the selector; the window closes itself right after.
    void switch_sequence_requested(velquor::JsonRef sequence);

private:
    QPushButton* _build_pan_button();
    QWidget* _build_zoom_controls();
    void _clear_panel_bindings();
    Json* _steps() const;
    const Json& _tags() const;
    TagBrowserDialog::AddTags _add_tags_json() const;
    // Runs `fn` and shows what it throws in a box, so nothing escapes a slot.
    void _guarded(const char* title, const std::function<void()>& fn);

    Json& _sequences;
    JsonRef _sequence;
    Json& _logic_routines;
    Json& _logic_udt_defs;
    SequenceDesignerContext _ctx;
    JsonRef _selected_step;
    std::string _name_at_edit_start;
    Json _idle_rows = Json::array();  // what the action tables show with no step
    Json _snapshot;                   // the record as opened, to tell on closing whether it changed
};

// The opener seam's form of the constructor: a new modeless designer on `sequence`.
SequenceDesignerDialog* make_sequence_designer(Json& sequences, const JsonRef& sequence, Json& logic_routines,
                                               Json& logic_udt_defs, SequenceDesignerContext context, QWidget* parent,
                                               bool read_only = false);
// The main window's designer factory: an editing designer for the request's record, or none for
// a read-only request (the live view) or a record that is gone.
SequenceDesignerWindow* open_sequence_designer(const SequenceDesignerRequest& request);

}  // namespace velquor
