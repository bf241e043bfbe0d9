#pragma once
// The project file commands: New, Open, Open Recent, Save, Save As and Close Project, their file
// choosers and the projects folder, reading a project file and writing the open project back,
// and the autosave when the window closes. What a load reads is installed by the window
// (`ProjectFilesWindow`). GUI thread only.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QObject>

#include "core/file_stamp.h"
#include "core/json.h"
#include "hmi/main_window/studio_shell.h"
#include "hmi/main_window/window_mode.h"

namespace velquor {

class LabelPrinting;
class MainConnection;
class OpenProject;
class ProjectDataServices;
struct ProjectState;

// The window's own steps around a project file.
class ProjectFilesWindow {
public:
    // The outgoing project's live work ends (popups, label watch, servers, editors) before its
    // values are replaced.
    virtual void take_down_project() = 0;
    // A whole new project state takes the open one's place, and every view shows it.
    virtual void install_project(ProjectState&& state) = 0;
    // What the canvas holds is written into its record before the project is saved.
    virtual void store_canvas_into_project() = 0;
    // The open project's file (none while untitled), and the window's title for a file.
    virtual void set_file_path(const std::optional<std::string>& path) = 0;
    virtual void set_title_for(const std::optional<std::string>& path) = 0;
    // Every open editor that holds work asks its own question first; false when one is
    // cancelled: the close that asked stops, and everything stays open.
    virtual bool settle_open_editors() = 0;
    // Whether the last `settle_open_editors` saved an editor's work into the project because the
    // user answered its question Save.
    virtual bool editor_work_saved_on_answer() const { return false; }

protected:
    ~ProjectFilesWindow() = default;
};

// A failed project load; what() names the cause.
class ProjectLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A save refused before anything was written; what() says why, and the file on disk is unchanged.
class ProjectSaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProjectFiles : public QObject {
public:
    ProjectFiles(OpenProject& open, ProjectFilesWindow& window, StudioShell& shell, const WindowMode& modes,
                 ProjectDataServices& data, LabelPrinting& labels, MainConnection& conn);

    // Connects the File menu's project entries and the recent list (once, from the window's
    // constructor).
    void wire();

    // Reads the project file and, once every value of it is built, takes the open project down
    // and installs the new one. Throws ProjectLoadError when the file cannot be read, is not
    // JSON or is not a project document; the open project is then untouched.
    void load_project(const std::string& path);
    // The same for a project document already read: `path` is the file it belongs to (none for
    // an untitled one) and `stamp` what that file held when the document was taken.
    void load_document(Json doc, const std::optional<std::string>& path, std::optional<FileStamp> stamp);
    // Absent, or the warning for a file saved in a newer project format (set by load_project).
    std::optional<std::string> format_compat_warning;
    // The settings of the last project loaded that were not used as written, one line each (the
    // value written and the value used); empty when all were.
    std::vector<std::string> setting_warnings;
    // The box that shows them, titled "Project Settings"; nothing when there are none.
    void show_setting_warnings() const;
    // Every failure ends in a message box.
    void open_project_path(const std::string& path);
    void on_open();
    void on_open_recent(const std::string& path);
    void rebuild_recent_menu();
    std::filesystem::path projects_dir();
    std::filesystem::path browse_start_dir();
    // Shows the open project's folder, else the projects folder, in the desktop's file manager.
    void on_open_projects_folder();

    // Writes the project to `path` (through a temporary file renamed over it); throws on failure.
    // A project that the next open would refuse is not written (ProjectSaveError with the
    // loader's reason). Temporary files that killed saves left beside it are removed.
    void save_project(const std::string& path);
    // What a save does about a project file that another program changed since this studio
    // read or wrote it: asked through the shell's prompts.
    enum class DiskChange { None, KeepMine, ReloadTheirs, SaveAs, Cancel };
    DiskChange ask_about_disk_change(const std::string& path);
    void on_save();
    void on_save_as();
    // Asked before the window closes, while everything still runs: what becomes of unsaved work
    // (an untitled project's Save, Discard or Cancel; a titled one's file changed on disk). False
    // keeps the window open with its work: Cancel, a Save or Save As that did not complete, and
    // Reload Theirs, which shows the file as it is now in place of closing.
    bool settle_before_close();
    // Writes a titled project's unsaved changes to its file (settle_before_close has asked).
    void autosave_on_close();
    // True when there are no unsaved changes, or the user agreed to drop them.
    bool confirm_discard();

    // Unsaved work kept when the studio is ended from outside (a signal): the project document,
    // with the file it belongs to, written beside that file (or into the per-user data folder
    // for an untitled project or an unwritable folder). The project file itself is not touched.
    // Returns the recovery file's path, or none when there was nothing unsaved.
    std::optional<std::filesystem::path> write_recovery();
    // The recovery files a start finds: in the per-user recovery folder, and beside the projects
    // named (the command line's and the recent list's), newest first.
    std::vector<std::filesystem::path> recovery_files(const std::vector<std::string>& projects) const;
    // Start-up: asks about each recovery file found, "Open" (the first one opened ends the
    // questions), "Discard" (it is deleted) or "Keep for Later" (asked again at the next start).
    // With `only_of`, only the work kept of that project is offered (the one being opened): the
    // work of any other stays kept, to be offered when that one is opened.
    void offer_recovery(const std::vector<std::string>& projects, const std::optional<std::string>& only_of = std::nullopt);
    // The work kept of `path`, just opened from its file, is offered.
    void offer_recovery_of(const std::string& path);
    // The start's question: with a project asked for (the command line's), only its own kept work;
    // without one, the work kept of any project (the recent ones and the per-user folder).
    void offer_recovery_at_start(const std::optional<std::string>& asked_for);
    // Opens the kept work as the unsaved state of the project it belongs to. Throws
    // ProjectLoadError when the file cannot be read.
    void open_recovery(const std::filesystem::path& file);
    // The recovery file of the open work, removed once that work is saved or knowingly dropped.
    std::optional<std::filesystem::path> recovery_file;
    void drop_recovery_file();

    void on_new();
    // Picks the panel model of a new project (the model manager in picker mode); nothing gives the
    // default grid.
    std::function<std::optional<Json>()> panel_model_picker;
    // The picker itself; a store that cannot be opened is logged and picks nothing.
    std::optional<Json> pick_panel_model();
    void on_close_project();
    void reset_to_blank_project(const Json* chosen_model);

private:
    // The file Save of a new project and Save As write: ".hmi" is added to a name without it.
    QString ask_project_file(const QString& title);
    std::filesystem::path recovery_path_for_open_project() const;
    // The file and what it held when this studio last read or wrote it.
    void remember_disk_state(const std::string& path, std::optional<FileStamp> stamp);
    std::string _stamped_path;
    std::optional<FileStamp> _disk_stamp;

    OpenProject& _open;
    ProjectState& _project;
    ProjectFilesWindow& _window;
    StudioShell& _shell;
    const WindowMode& _modes;
    ProjectDataServices& _data;
    LabelPrinting& _labels;
    MainConnection& _conn;
};

// The recent-projects list in the per-user settings store, newest first, at most 10 entries.
std::vector<std::string> load_recent_projects();
void save_recent_projects(const std::vector<std::string>& paths);
// Makes the path absolute, drops entries naming the same file and puts it first.
void add_recent_project(const std::string& path);

}  // namespace velquor
