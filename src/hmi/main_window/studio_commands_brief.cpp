// File > New Project from Brief, Project Brief Builder and Update Project from Brief. The
// commands hand file paths to the brief services and read a changed project back from its file;
// they never change the project held in memory themselves.
#include "hmi/main_window/studio_commands.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMessageBox>
#include <QStatusBar>

#include <filesystem>

#include <string>

#include "hmi/app/crash_report.h"
#include "hmi/brief_import/dialog.h"
#include "hmi/brief_import/update_dialog.h"
#include "hmi/main_window/enable_action.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/project_files.h"
#include "hmi/run_mode/run_mode_state.h"
#include "hmi/qt_text.h"
#include "logic/model/project_todo.h"

namespace velquor {

void StudioCommands::wire_brief_commands() {
    const std::pair<QAction*, void (StudioCommands::*)()> commands[] = {
        {_shell.controls.act_new_from_brief, &StudioCommands::on_new_from_brief},
        {_shell.controls.act_brief_builder, &StudioCommands::on_brief_builder},
        {_shell.controls.act_update_from_brief, &StudioCommands::on_update_from_brief},
    };
    for (const auto& [action, slot] : commands) enable_action(action, this, [this, slot] { (this->*slot)(); });
}

bool StudioCommands::saved_first(const QString& title, const QString& question) {
    if (!_open.unsaved()) return true;
    if (QMessageBox::question(&_shell.window, title, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return false;
    _files.on_save();
    // A failed or abandoned save has said so itself.
    return !_open.unsaved();
}

void StudioCommands::leave_run_toggle() {
    // The session of Run mode belongs to the project in memory: it ends (shutdown routine,
    // retained values, drivers) before that project is replaced by the file's.
    if (!_modes.runtime_mode && _shell.controls.act_edit && _shell.controls.act_edit->isChecked()) _shell.controls.act_edit->setChecked(false);
}

void StudioCommands::on_new_from_brief() {
    if (!_files.confirm_discard()) return;
    std::string created;
    try {
        created = brief::dialog::run(&_shell.window, to_qstring(_files.browse_start_dir().string()));
    } catch (...) {
        // The service shows every failure it expects; the rest is reported as every unexpected
        // failure is (an exception must not leave a Qt slot).
        _excepthook(describe_exception(std::current_exception()));
        return;
    }
    if (created.empty()) return;
    leave_run_toggle();
    _files.open_project_path(created);
    const Json items = project_todo::load(created).value_or(Json::array());
    const int open = project_todo::counts(items).first;
    QMessageBox::information(&_shell.window, QStringLiteral("New Project from Brief"),
                             QStringLiteral("Project created:\n") + to_qstring(created) + QStringLiteral("\n\n") +
                                 QString::number(open) +
                                 QStringLiteral(" item(s) are still to do -- see File > Project To-Do List (also in "
                                                "PROJECT_NOTES.md next to the project)."));
}

void StudioCommands::on_update_from_brief() {
    const QString title = QStringLiteral("Update Project from Brief");
    if (!_open.file_path() || _open.file_path()->empty()) {
        QMessageBox::information(&_shell.window, title,
                                 QStringLiteral("Open the project first (one created with File > New Project from Brief)."));
        return;
    }
    if (_run_mode.is_run_mode()) {
        QMessageBox::information(&_shell.window, title, QStringLiteral("Leave Run mode first."));
        return;
    }
    if (!saved_first(title, QStringLiteral("Save the project first? The update starts from the saved file."))) return;
    // The update works on the file, never on the project held in memory.
    const std::string path = *_open.file_path();
    bool changed = false;
    try {
        changed = brief::update_dialog::run(&_shell.window, path);
    } catch (...) {
        // A project or brief that cannot be read while planning: an unexpected failure.
        _excepthook(describe_exception(std::current_exception()));
        return;
    }
    if (changed) _files.open_project_path(path);
}

void StudioCommands::on_brief_builder() {
    const QString title = QStringLiteral("Project Brief Builder");
    brief::BuilderOpened opened;
    // A browser that ends at once with an error is told after the start, with where the page is.
    QWidget* window = &_shell.window;
    const std::string page = brief::page_path();
    const auto failed = [window, title, page](const std::string& what) {
        QMessageBox::warning(window, title,
                             QStringLiteral("The browser could not open the Project Brief Builder (") + to_qstring(what) +
                                 QStringLiteral(").\nThe page is here:\n") + to_qstring(page));
    };
    try {
        opened = open_brief_builder(failed);
    } catch (const brief::PageNotFoundError& e) {
        QMessageBox::warning(&_shell.window, title, QStringLiteral("The Brief Builder page was not found:\n") + to_qstring(e.what()));
        return;
    }
    QString status = QStringLiteral("Project Brief Builder opened.");
    if (_open.file_path() && !_open.file_path()->empty()) {
        const Json info = brief::applied_info(*_open.file_path());
        const auto it = info.is_object() ? info.find("brief_folder") : info.end();
        const std::string folder = it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
        std::error_code ec;
        if (!folder.empty() && std::filesystem::is_directory(std::filesystem::path(folder), ec)) {
            QApplication::clipboard()->setText(QDir::toNativeSeparators(QDir::cleanPath(to_qstring(folder))));
            status += QStringLiteral(" This project's brief folder path is on the clipboard: in the Brief Builder click "
                                     "'Open brief folder\u2026' and paste it into the folder box.");
        }
    }
    if (opened.how == "default")
        QMessageBox::information(&_shell.window, title,
                                 QStringLiteral("Opened in your default browser. To SAVE a brief into a folder the page "
                                                "needs Microsoft Edge or Google Chrome -- 'Download .json' works in any "
                                                "browser."));
    _shell.show_status(status, 12000);
}

}  // namespace velquor
