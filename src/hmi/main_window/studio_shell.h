#pragma once
// The shell around the canvas as the window's objects use it: the window's frame (the parent of
// their dialogs and the context of their connections, its menu bar, status bar and full screen),
// the menu actions and toolbar controls, the panes, and the message boxes and prompts every
// command goes through (tests answer them). The window owns each part and hands this to the
// objects it builds; the parts stay where they are for the window's life. GUI thread only.
#include <QMainWindow>
#include <QString>

#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/main_window/shell_controls.h"

class QScrollArea;
class QSplitter;
class QTabWidget;
class QWidget;

namespace velquor {

class Canvas;
class Palette;
class ProjectExplorerPanel;
class PropertiesPanel;
class ScreenBar;
class TagBrowserPanel;

// The window's panes. Built by the window's _build_ui; null until then.
struct ShellPanes {
    QSplitter* main_splitter = nullptr;
    QWidget* left_dock = nullptr;
    QTabWidget* left_tabs = nullptr;
    Palette* palette = nullptr;
    QWidget* tag_browser_panel = nullptr;
    ProjectExplorerPanel* project_explorer = nullptr;
    ScreenBar* screen_bar = nullptr;
    QScrollArea* scroll = nullptr;
    Canvas* canvas = nullptr;
    QWidget* right_dock = nullptr;
    QSplitter* right_splitter = nullptr;
    QWidget* props = nullptr;
    QWidget* ai_panel = nullptr;

    // The tag dock and the properties pane, as the panels they are.
    TagBrowserPanel* tag_panel() const;
    PropertiesPanel* properties_panel() const;
};

struct StudioShell {
    QMainWindow& window;
    ShellControls& controls;
    ShellPanes& panes;
    LogicPrompts& prompts;

    // A message in the window's status bar; 0 keeps it until the next one.
    void show_status(const QString& text, int timeout_ms = 0) const;
};

}  // namespace velquor
