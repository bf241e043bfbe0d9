#pragma once
// The commands that generate project content: a sequence's settings screen and recipe and its
// data log, the pictures of every screen for the equipment manual, the tag list to and from
// TAGS_List workbooks (generator_commands.cpp); the generated routines, IO_Mapping and analog
// scaling (generator_commands_routines.cpp) and Auto Alarms with its non-modal dialog
// (generator_commands_alarms.cpp); and the Data Exchange dialog's tag requests
// (generator_commands_device_tags.cpp). Every command changes the open project at once and marks
// it unsaved. GUI thread only.
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "core/json.h"
#include "hmi/main_window/studio_shell.h"

namespace velquor {

class AutoAlarmDialog;
class CanvasScreens;
class DeviceExchange;
class EditorHookSource;
class ItemWindows;
class MainConnection;
class OpenProject;
class ProjectDataServices;
class ScreenFiles;
struct ProjectState;

class GeneratorCommands : public QObject {
public:
    GeneratorCommands(OpenProject& open, StudioShell& shell, CanvasScreens& screens, EditorHookSource& hooks, ItemWindows& items,
                      DeviceExchange& exchange, ScreenFiles& screen_files, ProjectDataServices& data, MainConnection& conn);

    // ---- Settings screens and data logs for sequences, manual pictures, tag workbooks ----------
    // Connects and enables the menu commands (once, from the window's constructor).
    void init();
    void on_auto_settings_screen();
    void on_auto_data_logging();
    void on_export_manual_pictures();
    void on_export_tags_to_excel();
    void on_save_tags_excel_template();
    void on_import_tags_from_excel();

    // ---- Generated routines: IO_Mapping, analog scaling, Auto Alarms -----------------------------
    // Writes the IO_Mapping routine of `mappings` (never empty) into the first routine named
    // exactly "IO_Mapping", or creates that routine and calls it from Main; its routine_id.
    Json upkeep_io_mapping(const Json& mappings);
    void on_generate_io_mapping_from_excel();
    void on_auto_analog_scale();
    // The non-modal Auto Alarms dialog, at most one; null while none is open.
    QPointer<AutoAlarmDialog> auto_alarm_dialog;
    void on_auto_alarms();
    void close_auto_alarm_dialog();
    void on_auto_alarm_dialog_accepted(AutoAlarmDialog* dlg);
    // Adds each Target Tag of `entries` that the project lacks, as DINT; the names it added.
    std::vector<std::string> make_missing_target_tags(const Json& entries);
    // Opens the routine with this id in its editor (raised when already open).
    void show_generated_routine(const Json& routine_id);
    // The project tree and an open Logic Editor after the routine list changed.
    void refresh_routine_views();

    // ---- The Data Exchange dialog's tag requests -------------------------------------------------
    void on_generate_tags_requested(const Json& module);
    void on_import_tags_requested(const Json& module);
    void on_auto_assign_tags_requested(const Json& module, const Json& mappings);
    void apply_generated_tags(Json new_available_tags, const std::vector<std::string>& removed_names);

private:
    OpenProject& _open;
    ProjectState& _project;
    StudioShell& _shell;
    CanvasScreens& _screens;
    EditorHookSource& _hooks;
    ItemWindows& _items;
    DeviceExchange& _exchange;
    ScreenFiles& _screen_files;
    ProjectDataServices& _data;
    MainConnection& _conn;
};

}  // namespace velquor
