#pragma once
// The studio's main window. For now it holds what start-up needs: the title, the toolbar's
// Edit/Run toggle and the project opened from the command line. The shell (docks, menus, canvas),
// the project lifecycle and Run mode fill it in.
#include <optional>
#include <string>

#include <QMainWindow>

#include "core/json.h"

class QAction;
class QToolBar;

namespace velquor {

// The application icon: "velquor.ico" beside the executable in a distributed build, in the
// "branding" folder of the source tree otherwise. Not tested for existence.
std::string app_icon_path();

// A failed project load; what() names the cause.
class ProjectLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();

    // The open project's path, unchanged as given; absent while untitled.
    const std::optional<std::string>& current_file() const { return _current_file; }
    void set_current_file(const std::string& path);

    // Reads the project file; throws ProjectLoadError when it cannot be opened or read, is not
    // JSON, or is not a project document. Nothing is changed when it throws.
    void _load_project(const std::string& path);
    // Absent, or the warning for a file saved in a newer project format (set by _load_project).
    std::optional<std::string> _format_compat_warning;
    // The window acts as a deployed runtime (opens into Run mode, never autosaves).
    bool _runtime_mode = false;

    QAction* _act_edit = nullptr;
    QAction* _act_run_sep = nullptr;

    const Json& project() const { return _project; }
    bool run_mode_active() const { return _run_mode_active; }

public slots:
    void _on_toggle_edit(bool checked);

private:
    void _build_toolbar();

    QToolBar* _toolbar = nullptr;
    std::optional<std::string> _current_file;
    Json _project = Json::object();
    bool _run_mode_active = false;
};

// Makes the path absolute, drops entries naming the same file, puts it first and keeps at most 10
// under "MainWindow/recent_projects" in the per-user settings store.
void add_recent_project(const std::string& path);

}  // namespace velquor
