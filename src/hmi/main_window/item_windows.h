#pragma once
// The windows of the project's items, each kept once per item: the Logic Editor, the ST routine
// editors, the sequence and ladder designers, the live views of a sequence, routine or ladder
// routine, IO and Logic Diagnosis, and the hidden ladder manager of a running output-program
// generation; with the commands that open, raise, jump into and close them, and the project
// tree's entries into them and into the function blocks' editor. The main window, its project
// explorer and the cross-reference jumps all go through this one registry.
//
// Owned by the main window, whose project, panels and hooks the windows work on; GUI thread only.
// Its methods are spread over item_windows_editors.cpp, item_windows_live_views.cpp,
// item_windows_managers.cpp and item_windows_logic_editor.cpp.
#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QtGlobal>
#include <QString>
#include <QStringList>

#include "core/json.h"
#include "hmi/main_window/studio_shell.h"
#include "hmi/tools/hub_windows.h"
#include "hmi/tools/window_registry.h"

class QDialog;
class QWidget;

namespace velquor {

class DeviceIOManager;
class EditorHookSource;
class LogicScan;
class MainConnection;
class OpenProject;
class TagIO;
struct ProjectState;

// What the IO Diagnosis window asks of the main window: a forced write, and the new watch list.
class IoDiagnosisHost {
public:
    virtual void io_diagnosis_write(const QString& tag_name, const Json& value) = 0;
    virtual void io_diag_watch_changed(const QStringList& tags) = 0;

protected:
    ~IoDiagnosisHost() = default;
};

class ItemWindows {
public:
    ItemWindows(OpenProject& open, StudioShell& shell, EditorHookSource& hooks, LogicScan& scan, TagIO& tag_io,
                DeviceIOManager& device_io, MainConnection& conn, IoDiagnosisHost& io_diagnosis_host);
    ItemWindows(const ItemWindows&) = delete;
    ItemWindows& operator=(const ItemWindows&) = delete;

    // The one non-modal Logic Editor, while it is open.
    QPointer<QDialog> _logic_editor;
    // Each window is registered from just before it shows until its finished signal.
    WindowRegistry<QDialog> _routine_editors;
    // The ladder designers and live monitors, shared with the ladder managers.
    LadderWindows _ladder_windows;
    WindowRegistry<LadderDesignerWindow>& _ladder_editors = _ladder_windows.editors;
    WindowRegistry<SequenceDesignerWindow> _sequence_editors;
    WindowRegistry<SequenceDesignerWindow> _sequence_views;
    WindowRegistry<RoutineLiveViewWindow> _routine_views;
    WindowRegistry<LadderDesignerWindow>& _ladder_views = _ladder_windows.views;
    QPointer<IODiagnosisWindow> _io_diagnosis;
    QPointer<LogicDiagnosisWindow> _logic_diagnosis;
    // The hidden manager of a running auto output generation; holding it keeps it alive.
    QPointer<LadderManagerWindow> _auto_output_ladder_mgr;
    // The "Open Sequence" picker: the chosen label, nothing when cancelled (a seam for tests).
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& label,
                                         const QStringList& items)>
        _item_picker;

    // ---- Editors and designers (item_windows_editors.cpp) --------------------------------------
    // A null or 0 line selects none.
    void _jump_to_routine(const Json& routine_id, std::optional<int> line = std::nullopt);
    void _show_routine_editor(const Json& routine);
    void _jump_to_ladder(const Json& ladder_id);
    void _jump_to_sequence(const Json& sequence_id, std::optional<int> step_number);
    void _add_routine_from_explorer();
    void _add_sequence_from_explorer();
    void _add_ladder_from_explorer();
    // Every editor, manager and live view closes and its registry empties (Run exit, Open, New,
    // Close).
    void _close_item_windows();

    // ---- Managers (item_windows_managers.cpp) ---------------------------------------------------
    void _on_manage_ladder();
    void _on_open_sequence_designer();
    void _on_auto_output_program();
    // Ends a running auto output generation and releases its manager, reporting nothing.
    void _close_auto_output_generation();

    // ---- The Logic Editor and the project tree's logic entries (item_windows_logic_editor.cpp) ---
    // Connects the Tools menu's Logic Editor command (once, from the window's wiring).
    void _wire_logic_editor();
    // Raises the open Logic Editor, or opens one over the project's logic lists.
    void _on_manage_logic();
    // Closes an open Logic Editor (its read-back runs) and forgets it: before a project is loaded,
    // a blank project is started or Run mode is left.
    void _close_logic_editor();
    // The project tree's routine entries (once, from the window's wiring).
    void _wire_project_tree_routines();
    // Edits that function block in its (modal) editor.
    void _jump_to_function_block(qint64 fb_id);
    // Adds a function block and opens its editor; a cancelled one is not kept.
    void _add_function_block_from_explorer();

    // ---- Live views and diagnosis (item_windows_live_views.cpp) --------------------------------
    // IO Diagnosis gets every value of the tag paths, and its tags are polled while it is open
    // (once, from the window's wiring).
    void _init_live_view_feeds();
    void _open_io_diagnosis();
    void _open_logic_diagnosis();
    void _open_sequence_view(const Json& sequence);
    void _open_routine_view(const Json& routine);
    void _open_ladder_view(const Json& ladder_routine);
    void _jump_to_live_view(const std::string& kind, const Json& target);
    // One logic snapshot for every open Logic Diagnosis, sequence view and ladder view; none is
    // taken while none is open.
    void _feed_logic_views();

private:
    OpenProject& _open;
    ProjectState& _project;
    StudioShell& _shell;
    EditorHookSource& _hooks;
    LogicScan& _scan;
    TagIO& _tag_io;
    DeviceIOManager& _device_io;
    MainConnection& _conn;
    IoDiagnosisHost& _io_diagnosis_host;
};

}  // namespace velquor
