// The studio's tool commands: Help, User Manual, Demo Project, About, the runtime start file,
// the label printing program, Deploy to Device and the project's To-Do list.
#include "hmi/main_window/studio_commands.h"

#include "hmi/app/file_to_write.h"
#include "hmi/app/desktop_open.h"
#include "hmi/app/file_to_write.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "core/safe_file.h"
#include "core/user_docs.h"
#include "core/version.h"
#include "hmi/deploy/device_deploy_dialog.h"
#include "hmi/main_window/enable_action.h"
#include "hmi/main_window/label_printing.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/project_files.h"
#include "hmi/qt_text.h"
#include "session/project/recent_projects.h"
#include "hmi/tools/todo_dialog.h"
#include "logic/model/project_todo.h"

namespace fs = std::filesystem;

namespace velquor {

StudioCommands::StudioCommands(OpenProject& open, StudioShell& shell, const WindowMode& modes, RunModeState& run_mode,
                               const std::filesystem::path& root_dir, ProjectFiles& files, LabelPrinting& labels,
                               std::function<void()> report_ai_usage_changed)
    : _open(open), _shell(shell), _modes(modes), _run_mode(run_mode), _root_dir(root_dir), _files(files), _labels(labels),
      _report_ai_usage_changed(std::move(report_ai_usage_changed)) {}

void StudioCommands::wire() {
    const std::pair<QAction*, void (StudioCommands::*)()> commands[] = {
        {_shell.controls.act_runtime, &StudioCommands::on_create_runtime},
        {_shell.controls.act_export_tia_portal, &StudioCommands::on_export_tia_portal},
        {_shell.controls.act_help, &StudioCommands::on_show_help},
        {_shell.controls.act_user_manual, &StudioCommands::on_open_user_manual},
        {_shell.controls.act_open_demo, &StudioCommands::on_open_demo_project},
        {_shell.controls.act_about, &StudioCommands::on_show_about},
        {_shell.controls.act_launch_vornel, &StudioCommands::on_launch_vornel},
    };
    for (const auto& [action, slot] : commands) enable_action(action, this, [this, slot] { (this->*slot)(); });
    wire_plc_exports();
    wire_deploy();
    wire_project_todo();
    wire_ai_builder();
    wire_brief_commands();
}

// ---- Runtime start file ---------------------------------------------------------------------

void StudioCommands::on_create_runtime() {
    if (_open.unsaved() || !_open.file_path() || _open.file_path()->empty()) _files.on_save();
    if (!_open.file_path() || _open.file_path()->empty()) return;
    const fs::path project = fs::absolute(fs::path(*_open.file_path()));
    // The start file this system runs: a batch file on Windows, a shell script elsewhere.
#ifdef _WIN32
    const fs::path proposed = runtime_start_file_default(project);
    const QString filter = QStringLiteral("Batch File (*.bat)");
    const QString suffix = QStringLiteral(".bat");
#else
    const fs::path proposed = runtime_start_script_default(project);
    const QString filter = QStringLiteral("Shell Script (*.sh)");
    const QString suffix = QStringLiteral(".sh");
#endif
    const QString title = QStringLiteral("Create Runtime File");
    const QString chosen = ask_file_to_write(_shell.prompts, &_shell.window, title, to_qstring(proposed.string()), suffix,
                                             [&](const QString& start, QFileDialog::Options options) {
                                                 return QFileDialog::getSaveFileName(&_shell.window, title, start, filter,
                                                                                     nullptr, options);
                                             },
                                             Qt::CaseSensitive);
    if (chosen.isEmpty()) return;
    const std::string path = to_std(chosen);
#ifdef _WIN32
    const std::string text = runtime_start_file_text(executable_path().string(), project.string());
#else
    const std::string text = runtime_start_script_text(executable_path().string(), project.string());
#endif
    try {
        write_file_safely(fs::path(path), text);
#ifndef _WIN32
        // A script is started by name: it must be executable.
        std::error_code mode_error;
        fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, mode_error);
#endif
    } catch (const FileWriteError& e) {
        QMessageBox::critical(&_shell.window, QStringLiteral("Error"),
                              QStringLiteral("Failed to create runtime file:\n") + shown_name(e.what()));
        return;
    }
    QMessageBox::information(&_shell.window, QStringLiteral("Runtime File Created"),
                             QStringLiteral("Runtime launcher created:\n") + shown_name(path) +
#ifdef _WIN32
                                 QStringLiteral("\n\nDouble-click it to open this project directly in Run mode, "
                                                "without the designer UI."));
#else
                                 QStringLiteral("\n\nRun it to open this project directly in Run mode, "
                                                "without the designer UI."));
#endif
}

// ---- Label printing program ------------------------------------------------------------------

fs::path StudioCommands::vornel_program() const {
#if VELQUOR_DISTRIBUTED_BUILD
#ifdef _WIN32
    return program_dir() / "Vornel" / "Vornel.exe";
#else
    return program_dir() / "Vornel" / "vornel";
#endif
#else
    // The developer build makes the label program beside the studio.
    return program_dir() / "vornel";
#endif
}

void StudioCommands::on_launch_vornel() {
    // The studio's own environment with the bridge's address and token laid over it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : _labels.ensure_bridge()) env.insert(to_qstring(name), to_qstring(value));
    const fs::path exe = vornel_program();
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec)) {
        QMessageBox::warning(
            &_shell.window, QStringLiteral("Vornel"),
            VELQUOR_DISTRIBUTED_BUILD
                ? QStringLiteral("Vornel executable not found:\n") + to_qstring(exe.string()) +
                      QStringLiteral("\n\nIt needs to be built and bundled alongside this Development Tool build.")
                : QStringLiteral("Vornel not found at:\n") + to_qstring(exe.string()));
        return;
    }
    QProcess process;
    process.setProgram(to_qstring(exe.string()));
    process.setWorkingDirectory(to_qstring(exe.parent_path().string()));
    process.setProcessEnvironment(env);
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        QMessageBox::warning(&_shell.window, QStringLiteral("Vornel"),
                             QStringLiteral("Could not launch Vornel:\n") + process.errorString());
}

// ---- Deploy to a panel ----------------------------------------------------------------------

void StudioCommands::wire_deploy() {
    _shell.controls.act_deploy_device->setEnabled(true);
    connect(_shell.controls.act_deploy_device, &QAction::triggered, this, [this] { on_deploy_device(); });
}

std::filesystem::path StudioCommands::linux_runtime_dir() const {
    if (VELQUOR_DISTRIBUTED_BUILD)
        return std::filesystem::path(to_std(QCoreApplication::applicationDirPath())) / "Velquor_Runtime_LinuxPi";
    return _root_dir / "dist" / "Velquor_Runtime_LinuxPi";
}

void StudioCommands::on_deploy_device() {
    const std::filesystem::path folder = linux_runtime_dir();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        const QString text =
            VELQUOR_DISTRIBUTED_BUILD
                ? QStringLiteral("This Development Tool installation is missing its bundled Velquor_Runtime_LinuxPi "
                                 "folder:\n\n") +
                      to_qstring(folder.string()) +
                      QStringLiteral("\n\nIt needs to be rebuilt with a Linux/Pi Runtime build available to bundle "
                                     "(Tools -> Build Runtime\u2026 on the machine that built this installer, before "
                                     "packaging the Development Tool installer).")
                : QStringLiteral("No Linux/Pi Runtime build found.\n\nRun Tools -> Build Runtime\u2026 first (make "
                                 "sure the Linux/Pi target is included), then try Deploy to Device again.");
        QMessageBox::warning(&_shell.window, QStringLiteral("No Build Found"), text);
        return;
    }
    std::optional<QString> project;
    if (_open.file_path()) project = to_qstring(*_open.file_path());
    device_deploy::DeviceDeployDialog dialog(to_qstring(folder.string()), project, &_shell.window);
    dialog.exec();
}

// ---- Project To-Do List ---------------------------------------------------------------------

void StudioCommands::wire_project_todo() {
    if (!_shell.controls.act_todo) return;
    _shell.controls.act_todo->setEnabled(true);
    connect(_shell.controls.act_todo, &QAction::triggered, this, [this] { on_project_todo(); });
}

void StudioCommands::on_project_todo() {
    const QString title = QStringLiteral("Project To-Do List");
    if (!_open.file_path() || _open.file_path()->empty()) {
        QMessageBox::information(
            &_shell.window, title, QStringLiteral("Open or save a project first. A to-do list is created by File > New Project from Brief."));
        return;
    }
    // The list lives beside the saved project file, so the dialog works on the file's path and
    // leaves the project in memory alone.
    const std::string path = *_open.file_path();
    std::optional<Json> items = project_todo::load(path);
    if (!items) {
        // A file is there that is not this user's own: saying there is no list would invite
        // starting one over it.
        if (const std::string refused = project_todo::refusal(path); !refused.empty()) {
            QMessageBox::warning(&_shell.window, title,
                                 shown_name(refused + ": it is not opened and left as it is, and no list is started "
                                                      "in its place."));
            return;
        }
        const auto answer = QMessageBox::question(
            &_shell.window, title,
            QStringLiteral("This project has no to-do list yet (it was not created from a brief).\n\nStart an empty one?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
        items = Json::array();
    }
    ProjectTodoDialog dlg(*items, path, &_shell.window);
    dlg.exec();
}


// ---- Help -----------------------------------------------------------------------------------

fs::path StudioCommands::help_file_path() const { return _root_dir / "HELP.md"; }

void StudioCommands::on_show_help() {
    const fs::path path = help_file_path();
    std::string text;
    std::ifstream in(path, std::ios::binary);
    bool read = false;
    if (in) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        read = !in.bad();
    }
    if (!read) {
        text = "# Help file not found\n\nExpected it at:\n\n`" + path.string() +
               "`\n\nSee CHANGELOG.md / UPDATE_LOG.md in the project folder instead.";
    }
    QDialog dlg(&_shell.window);
    dlg.setObjectName(QStringLiteral("help"));
    dlg.setWindowTitle(QString::fromUtf8("Velquor Studio \u2014 Help"));
    dlg.resize(720, 640);
    dlg.setStyleSheet(QStringLiteral("background:#f0f2f7;"));
    auto* layout = new QVBoxLayout(&dlg);
    auto* view = new QTextBrowser(&dlg);
    view->setObjectName(QStringLiteral("help_view"));
    view->setOpenExternalLinks(true);
    view->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; padding:8px;"));
    view->setMarkdown(to_qstring(text));
    layout->addWidget(view, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), &dlg);
    close->setStyleSheet(
        QStringLiteral("QPushButton{background:#2563ab;color:white;padding:4px 14px;border-radius:4px;}"));
    connect(close, &QPushButton::clicked, &dlg, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);
    dlg.exec();
}

void StudioCommands::on_open_user_manual() {
    const fs::path path = _root_dir / "docs" / MANUAL_FILE;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        QMessageBox::warning(&_shell.window, QStringLiteral("User Manual"),
                             QStringLiteral("The User Manual was not found:\n") + shown_name(path.string()));
        return;
    }
    // The viewer's failure comes after the start: xdg-open finds no program only once it runs.
    const QString where = to_qstring(path.string());
    QWidget* window = &_shell.window;
    open_with_desktop(where, window, [window, where](const QString& what) {
        QMessageBox::warning(window, QStringLiteral("User Manual"),
                             QStringLiteral("No PDF viewer could open the User Manual (") + what +
                                 QStringLiteral("). It is here:\n") + where);
    });
}

void StudioCommands::on_open_demo_project() {
    if (!_files.confirm_discard()) return;
    fs::path result;
    try {
        const fs::path projects = _files.projects_dir();
        const fs::path copy = installed_demo_path(projects);
        bool refresh = false;
        std::error_code ec;
        if (fs::is_regular_file(copy, ec)) {
            QMessageBox box(&_shell.window);
            box.setWindowTitle(QStringLiteral("Open Demo Project"));
            box.setText(QStringLiteral("You already have a copy of the demo project:\n") + to_qstring(copy.string()));
            box.setInformativeText(QStringLiteral(
                "Open your copy, or replace it with a fresh copy (your changes to the demo will be lost)?"));
            QPushButton* mine = box.addButton(QStringLiteral("Open My Copy"), QMessageBox::AcceptRole);
            QPushButton* fresh = box.addButton(QStringLiteral("Fresh Copy"), QMessageBox::DestructiveRole);
            box.addButton(QMessageBox::Cancel);
            box.setDefaultButton(mine);
            box.exec();
            if (box.clickedButton() != mine && box.clickedButton() != fresh) return;
            refresh = box.clickedButton() == fresh;
        }
        result = install_demo_from(_root_dir / "docs" / DEMO_DIR, projects, refresh);
    } catch (const std::exception& e) {
        QMessageBox::warning(&_shell.window, QStringLiteral("Open Demo Project"), to_qstring(e.what()));
        return;
    }
    _files.open_project_path(result.string());
}

void StudioCommands::on_show_about() {
    QMessageBox::about(
        &_shell.window, QStringLiteral("About Velquor Studio"),
        QStringLiteral("<h3>Velquor Studio</h3><p>Version ") + QString::fromUtf8(DEVTOOL_VERSION) +
            QStringLiteral("<br>Project file format ") + QString::number(PROJECT_FORMAT_VERSION) + QStringLiteral("</p>") +
            QString::fromUtf8("<p>A screen designer for building industrial HMI/SCADA projects \u2014 screens, widgets, "
                              "tags, alarms, recipes, reports, and data logging \u2014 and exporting them as a "
                              "standalone Runtime.</p><p>See <b>Help \u2192 User Manual (PDF)</b> (Shift+F1) for the full guide, "
                              "and <b>Help \u2192 Help\u2026</b> (F1) for the quick reference.</p>"));
}

}  // namespace velquor
