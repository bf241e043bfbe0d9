#pragma once
// The screens' settings table and the bundle files of one screen or one master template: the
// Screen Settings dialog, applied to every screen together on OK, and the export and import of a
// screen or master with the project tags its widgets use and the project's zone grid
// (screen_files.cpp). GUI thread only.
#include <cstdint>
#include <functional>

#include <QObject>

#include "core/json.h"
#include "hmi/main_window/studio_shell.h"

class QDialog;

namespace velquor {

class CanvasScreens;
class EditorHookSource;
class OpenProject;
class RunModeState;
class TagIO;
class ZoneGridCommands;
struct ProjectState;

class ScreenFiles : public QObject {
public:
    ScreenFiles(OpenProject& open, StudioShell& shell, CanvasScreens& screens, RunModeState& run_mode, TagIO& tag_io,
                EditorHookSource& hooks, ZoneGridCommands& zone_grid);

    void on_screen_settings();
    // Runs the Screen Settings dialog modally (exec when unset; a seam for tests).
    std::function<int(QDialog&)> screen_settings_runner;

    // The smallest id from 1 up that no screen uses (a screen without an id counts as 0).
    static std::int64_t next_screen_id(const Json& screens);
    void export_screen(int idx);
    void import_screen();
    void export_master(const Json& master_id);
    void import_master();

private:
    OpenProject& _open;
    ProjectState& _project;
    StudioShell& _shell;
    CanvasScreens& _screens;
    RunModeState& _run_mode;
    TagIO& _tag_io;
    EditorHookSource& _hooks;
    ZoneGridCommands& _zone_grid;
};

}  // namespace velquor
