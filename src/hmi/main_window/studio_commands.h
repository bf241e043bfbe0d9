#pragma once
// The studio's tool commands: Help, User Manual, Demo Project and About; Create Runtime File,
// the Vornel label program and Deploy to Device; the PLC tool exports (Studio 5000, TIA Portal);
// the status bar's AI cost button that follows the AI cost ledger; the project's To-Do list and
// the AI Project Builder.
//
// Threads: the GUI thread owns it. The ledger may notify from any thread; its listener only
// emits the window's `_ai_usage_changed`, queued to the GUI thread, through `ai_usage_notice`.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>

#include "hmi/brief_import/brief_builder_launch.h"
#include "hmi/main_window/studio_shell.h"
#include "hmi/main_window/window_mode.h"

namespace velquor {

class LabelPrinting;
class OpenProject;
class ProjectFiles;
class RunModeState;
struct AiUsageNotice;

class StudioCommands : public QObject {
public:
    // `root_dir`: the studio's own folder; `report_ai_usage_changed`: emits the window's
    // `_ai_usage_changed` (from any thread), which the window connects to update_ai_cost_label.
    StudioCommands(OpenProject& open, StudioShell& shell, const WindowMode& modes, RunModeState& run_mode,
                   const std::filesystem::path& root_dir, ProjectFiles& files, LabelPrinting& labels,
                   std::function<void()> report_ai_usage_changed);

    // Connects the Help, Tools, export, To-Do and AI Assistant entries (once, from the window's
    // constructor).
    void wire();

    // ---- Help (studio_commands.cpp) ----------------------------------------------------------
    std::filesystem::path help_file_path() const;
    void on_show_help();
    void on_open_user_manual();
    void on_open_demo_project();
    void on_show_about();

    // ---- Runtime start file, label program, deploy (studio_commands.cpp) ---------------------
    void on_create_runtime();
    // Starts the label printing program as a process of its own; the studio keeps no handle.
    void on_launch_vornel();
    std::filesystem::path vornel_program() const;
    // The Linux/Pi runtime folder: dist/ of the source tree in a developer build, beside the
    // program in a distributed one.
    std::filesystem::path linux_runtime_dir() const;
    void on_deploy_device();

    // ---- File > Project To-Do List (studio_commands.cpp) -------------------------------------
    // The open project's list in its dialog.
    void on_project_todo();

    // ---- File > AI Project Builder (studio_commands_ai.cpp) ----------------------------------
    // The builder on the saved project; the project is read again when the builder saved.
    void on_ai_builder();

    // ---- File > New/Update Project from Brief, Project Brief Builder (studio_commands_brief.cpp)
    // A new project from a brief folder, opened with its open to-do items reported.
    void on_new_from_brief();
    // The brief editor page in a browser window; the project's brief folder on the clipboard.
    void on_brief_builder();
    // The saved project brought to its brief's newest revision, then read again.
    void on_update_from_brief();
    // What the Project Brief Builder command opens the page with; tests put their own in.
    // Opens the page; a browser that fails after its start is told to `failed` (with the window
    // as its context).
    std::function<brief::BuilderOpened(const brief::BrowserFailed& failed)> open_brief_builder =
        [this](const brief::BrowserFailed& failed) { return brief::open_builder({}, failed, &_shell.window); };

    // ---- PLC tool exports (studio_commands_exports.cpp) --------------------------------------
    void on_export_studio5000();
    // Saves when needed; the saved project file, or nothing when the project stays unsaved.
    std::optional<std::filesystem::path> saved_project_file();
    void on_export_tia_portal();

    // ---- AI service access (studio_commands_ai.cpp) ------------------------------------------
    // The cost button follows the ledger (once, from the window's status bar build).
    void wire_ai_cost_display();
    void update_ai_cost_label();
    void show_ai_cost_runs();
    // The window is going: the ledger's listener reaches it no more.
    void end_ai_usage_notice();
    // The ledger's listener reaches the window through this; cleared when the window goes.
    std::shared_ptr<AiUsageNotice> ai_usage_notice;

private:
    OpenProject& _open;
    StudioShell& _shell;
    const WindowMode& _modes;
    RunModeState& _run_mode;
    const std::filesystem::path& _root_dir;
    ProjectFiles& _files;
    LabelPrinting& _labels;
    const std::function<void()> _report_ai_usage_changed;
    void wire_plc_exports();
    void wire_deploy();
    void wire_project_todo();
    void wire_ai_builder();
    void wire_brief_commands();
    // Ends the Run session of the project in memory before a file replaces it.
    void leave_run_toggle();
    // True when the project has no unsaved changes, or the user chose to save and the save
    // went through; a command that works on the file stops otherwise.
    bool saved_first(const QString& title, const QString& question);
};

}  // namespace velquor
