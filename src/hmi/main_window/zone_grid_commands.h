#pragma once
// The project-wide zone grid's commands: the View menu's toggle and Configure Grid, the toolbar's
// column and row boxes, and the adoption of an imported bundle's grid. The record they keep is
// the open project's grid settings. GUI thread only.
#include <functional>
#include <string>

#include <QObject>

#include "core/json.h"
#include "hmi/main_window/studio_shell.h"

namespace velquor {

class GridDialog;
class OpenProject;
struct ProjectState;

// The window's own steps after the grid changed: its status-bar label and its toolbar boxes.
class ZoneGridWindow {
public:
    virtual void update_grid_label() = 0;
    virtual void sync_spinners() = 0;

protected:
    ~ZoneGridWindow() = default;
};

class ZoneGridCommands : public QObject {
public:
    ZoneGridCommands(OpenProject& open, StudioShell& shell, ZoneGridWindow& window);

    // Connects the menu entries and the toolbar boxes (once, from the window's wiring).
    void wire();
    void on_toggle(bool checked);
    void on_cols_changed(int v);
    void on_rows_changed(int v);
    // The project's grid settings onto the canvas (sizes at 100 %).
    void apply();
    // The grid settings rebuilt from the canvas, the panel model name kept.
    void sync_from_canvas();
    Json canvas_grid_record() const;
    void on_configure();
    // An imported screen or master designed on another grid: asks whether the project takes it.
    void maybe_adopt_bundle_grid(const Json& grid_settings, const std::string& dialog_title);

    // Runs the grid dialog modally (exec when unset; a seam for tests).
    std::function<int(GridDialog&)> dialog_runner;

private:
    OpenProject& _open;
    ProjectState& _project;
    StudioShell& _shell;
    ZoneGridWindow& _window;
};

}  // namespace velquor
