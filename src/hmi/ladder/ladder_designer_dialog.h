#pragma once
// The Ladder Designer: one ladder routine of the project's "ladder_routines" on the rung canvas,
// in edit mode (palette, canvas, sync status) or as the read-only live monitor. An editing
// designer has no Save: every edit regenerates the routine's linked ST routine at once, so the
// ladder runs on the soft PLC like any hand-written routine.
#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "core/json.h"
#include "hmi/exports/l5x_routine_export.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/tools/hub_windows.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QVBoxLayout;

namespace velquor {

namespace ladder {
class LadderCanvas;
}
class LadderAiPanel;

// The look shared by the ladder dialogs.
inline constexpr const char* LADDER_C_PANEL_BG = "#f0f2f7";
inline constexpr const char* LADDER_C_OK = "#1a8a4a";
inline constexpr const char* LADDER_C_ERROR = "#cc2222";
// Synced, but nothing in the scan reaches the routine.
inline constexpr const char* LADDER_C_WARN = "#b26a00";
// "color:<colour>; font-weight:bold;"
QString ladder_status_style(const char* colour);

// Writes one ladder routine's export project as a Studio 5000 routine file. Unset until the
// Studio 5000 exporter is built in; the designer then offers no L5X export.
void set_ladder_l5x_exporter(RoutineL5xExporter exporter);
const RoutineL5xExporter& ladder_l5x_exporter();

class LadderDesignerDialog : public LadderDesignerWindow {
    Q_OBJECT
public:
    explicit LadderDesignerDialog(const LadderDesignerRequest& request);
    // The base class hides the window, and the name field's focus-out would reach this
    // half-destroyed designer (and lists its opener may have freed already).
    ~LadderDesignerDialog() override;

    const bool read_only;

    // The edited record, found again by its ladder_id; null once it has left the list.
    Json* routine() const;

    void refresh_live(const Json& snapshot) override;
    // Replaces the routine's rungs in place (the list stays the one every canvas edits) and
    // rebuilds, which syncs as a hand edit does.
    void _apply_ai_rungs(const Json& rungs);
    void _on_name_changed();

    // The linked ST routine (ladder_designer_dialog_sync.cpp).
    void _sync_generated_st();
    Json& _find_or_create_linked_routine();
    void _find_or_create_axis_udt();
    void _view_generated_st();
    // The linked routine, without creating one; null when the routine is unlinked.
    Json* _linked_routine() const;

    // The routine and the tags it references as a Studio 5000 routine file
    // (ladder_designer_exchange.cpp).
    void _export_l5x();

    // The viewer runs through prompts.run_modal, which tests replace.
    LogicPrompts prompts = LogicPrompts::standard();

    QLineEdit* _name_edit = nullptr;
    ladder::LadderCanvas* _canvas = nullptr;
    QLabel* _status_lbl = nullptr;
    QPushButton* _zoom_btn = nullptr;

    // The AI side panel of an editing window, beside the canvas (ladder_designer_dialog_ai.cpp).
    void _toggle_ai(bool on);
    QPushButton* _ai_btn = nullptr;
    QSplitter* _splitter = nullptr;
    LadderAiPanel* _ai_panel = nullptr;

private:
    void _add_ai_panel(QHBoxLayout* header, QVBoxLayout* root);
    void _add_zoom_controls(QHBoxLayout* header);
    void _set_status(const QString& text, const char* colour);
    // Marks the window and the project changed.
    void _touched();
    // Sets a member of the edited record. A key it did not have copies the record's members,
    // so the canvas rebuilds at once: its widgets name the lists of the old copy.
    void _set_record_member(Json& record, const char* key, Json value);
    // A record whose "rungs" is no list is drawn from a stand-in until its first edit, which
    // moves the stand-in's list into the record; until then the record stays as it was.
    void _adopt_rungs();
    bool _detached = false;
    // Whether Main, or a routine Main calls, calls `name`.
    bool _reached_from_main(const std::string& name) const;

    // Stand-ins for a request without the project's lists.
    Json _own_routines = Json::array();
    Json _own_udts = Json::array();
    Json _own_record = Json::object();
    RecordLocator _locate;
    // Sections of the project (members of the main window's state) or stand-ins: they never move.
    Json& _logic_routines;
    Json& _logic_udt_defs;
    WindowHooks _hooks;
    std::function<void()> _mark_changed;
};

// The ladder designer factory of the window hub.
LadderDesignerWindow* open_ladder_designer(const LadderDesignerRequest& request);

}  // namespace velquor
