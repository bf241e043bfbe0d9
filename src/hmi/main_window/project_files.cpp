// The project file commands: new, open, save, close, the recent list, and the autosave on close.
#include "hmi/main_window/project_files.h"

#include <cstdlib>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QUrl>

#include "hmi/app/file_to_write.h"
#include "core/app_paths.h"
#include "core/error_log.h"
#include "core/json_codec.h"
#include "core/json_too_large.h"
#include "core/safe_file.h"
#include "builder/ai/ai_usage.h"
#include "session/data/hmi_model_db.h"
#include "hmi/canvas/hmi_model_manager_dialog.h"
#include "hmi/main_window/enable_action.h"
#include "hmi/main_window/label_printing.h"
#include "hmi/main_window/main_connection.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/project_data_services.h"
#include "session/project/project_document.h"
#include "hmi/properties/custom_colors.h"
#include "hmi/qt_text.h"
#include "session/project/recent_projects.h"
#include "session/sql/sql_cell_access.h"

namespace fs = std::filesystem;

namespace velquor {

namespace {

// Moves a project between its file, the open project state and the window, and keeps the recent
// list and the stamp of the file on disk in step with it. Opening runs from load_project, which
// reads and stamps the bytes, to load_document, which builds the new state and then installs it;
// open_project_path adds the path, title, recent entry and message boxes. Saving runs from on_save
// to save_project, which renews the stamp that ask_about_disk_change compares at the next save.
// The save commands return nothing, so callers read their outcome from the unsaved mark. On
// closing, settle_before_close must run before autosave_on_close, which writes without asking
// about the disk.
constexpr const char* FILE_FILTER = "HMI Project (*.hmi);;All Files (*)";

}  // namespace

// ---- Recent list --------------------------------------------------------------------------

std::vector<std::string> load_recent_projects() {
    // QSettings can hand a list of one entry back as a plain string, so that form is taken as a
    // list of one. A missing key matches neither branch in a way that adds an entry, and gives an
    // empty list.
    const QVariant value = QSettings().value(_RECENT_SETTINGS_KEY);
    std::vector<std::string> out;
    if (value.typeId() == QMetaType::QString) {
        if (!value.toString().isEmpty()) out.push_back(to_std(value.toString()));
    } else if (value.canConvert<QVariantList>()) {
        // Entries that are not strings, or are empty, are skipped, so a damaged list still yields
        // its usable paths.
        for (const QVariant& v : value.toList())
            if (v.typeId() == QMetaType::QString && !v.toString().isEmpty()) out.push_back(to_std(v.toString()));
    }
    // The list is newest first, so cutting its end drops the oldest entries.
    if (out.size() > static_cast<std::size_t>(_RECENT_MAX)) out.resize(_RECENT_MAX);
    return out;
}

// Replaces the whole stored list. Paths past the limit are dropped from the end, so the caller has
// to pass the newest first; an empty vector clears the list.
void save_recent_projects(const std::vector<std::string>& paths) {
    QStringList list;
    for (const std::string& p : paths) {
        if (list.size() >= _RECENT_MAX) break;
        list.append(to_qstring(p));
    }
    QSettings().setValue(_RECENT_SETTINGS_KEY, list);
}

void add_recent_project(const std::string& path) { save_recent_projects(recent_list_with(load_recent_projects(), path)); }

// ---- Wiring -------------------------------------------------------------------------------

ProjectFiles::ProjectFiles(OpenProject& open, ProjectFilesWindow& window, StudioShell& shell, const WindowMode& modes,
                           ProjectDataServices& data, LabelPrinting& labels, MainConnection& conn)
    : _open(open), _project(open.project()), _window(window), _shell(shell), _modes(modes), _data(data), _labels(labels),
      _conn(conn) {}

// Call it once: a second call would connect the recent menu again and rebuild it twice at each
// opening.
void ProjectFiles::wire() {
    panel_model_picker = [this] { return pick_panel_model(); };
    const std::pair<QAction*, void (ProjectFiles::*)()> commands[] = {
        {_shell.controls.act_new, &ProjectFiles::on_new},
        {_shell.controls.act_open, &ProjectFiles::on_open},
        {_shell.controls.act_save, &ProjectFiles::on_save},
        {_shell.controls.act_save_as, &ProjectFiles::on_save_as},
        {_shell.controls.act_close_project, &ProjectFiles::on_close_project},
    };
    // The member pointer is captured by value, because the commands table is gone by the time an
    // action fires.
    for (const auto& [action, slot] : commands) enable_action(action, this, [this, slot] { (this->*slot)(); });
    _shell.controls.m_recent->setEnabled(true);
    // Rebuilding at each opening reads the list from the settings store again, so entries added or
    // removed since the last opening show without any other update call.
    connect(_shell.controls.m_recent, &QMenu::aboutToShow, this, [this] { rebuild_recent_menu(); });
}

// ---- Loading and opening --------------------------------------------------------------------

void ProjectFiles::load_project(const std::string& path) {
    // The stamp is of the very bytes parsed, so a write by another program after the read shows
    // at the next save.
    FileStamp stamp;
    Json doc;
    try {
        (void)remove_stale_temp_files(fs::path(path));
        doc = read_stamped_json_file(fs::path(path), stamp);
    } catch (const JsonTooLargeError& e) {
        // Each of these reading failures leaves as a ProjectLoadError, before load_document has
        // run, so callers have one type to report and the open project has not been touched.
        throw ProjectLoadError("The project file is too large to open: " + e.reason() + ".");
    } catch (const JsonParseError& e) {
        throw ProjectLoadError("The file is not valid JSON: " + std::string(e.what()));
    } catch (const JsonFileError& e) {
        throw ProjectLoadError(e.what());
    }
    // The parsed document is handed over, not copied: the project state takes its sections.
    load_document(std::move(doc), path, std::move(stamp));
}

// Works in two phases: everything up to project_from_document may refuse the document, and from
// take_down_project on the open project is being replaced. A new check that can reject a document
// belongs in the first phase. The file path, the title and the unsaved mark are left to the
// caller, as open_project_path shows.
void ProjectFiles::load_document(Json doc, const std::optional<std::string>& path, std::optional<FileStamp> stamp) {
    // Everything of the new project is built before the open one is touched.
    ProjectLoadResult loaded;
    const std::string file_name = path ? fs::path(*path).filename().string() : std::string("Untitled");
    try {
        ProjectLoadOptions options;
        options.custom_colors = read_from_dialog();
        options.runtime_mode = _modes.runtime_mode;
        // An invalid SQL cell entry changes its exception type twice on the way out:
        // SqlCellAccessError becomes ProjectDocumentError here, and the catch below makes that a
        // ProjectLoadError, the type load_project promises.
        options.normalize_sql_cell = [](const Json& stored) {
            Json entry = stored;
            try {
                return sql_cell_access::normalize(entry);
            } catch (const sql_cell_access::SqlCellAccessError& e) {
                throw ProjectDocumentError("The project's \"sql_cell_access\" is not valid: " + std::string(e.what()));
            }
        };
        loaded = project_from_document(std::move(doc), file_name, options);
    } catch (const ProjectDocumentError& e) {
        throw ProjectLoadError(e.what());
    }
    // From here on the old project is gone, so the new state must already be complete in `loaded`.
    _window.take_down_project();
    // No statement of the outgoing project runs on a connection of the new one.
    _data.reconfigure_sql_client(Json::object(), path);
    _window.install_project(std::move(loaded.state));
    // An untitled document gives an empty path, which makes ask_about_disk_change answer None
    // until a save sets a new stamp.
    remember_disk_state(path.value_or(""), std::move(stamp));
    // This has to follow install_project: `_project` is a reference to the open state, and holds
    // the new project's connections only from then on. The path goes along because the outbox file
    // is placed by it.
    _data.reconfigure_sql_client(_project.sql_connections, path);
    _shell.controls.act_label_print_clear->setEnabled(_labels.has_setup());
    // Silent: an unattended runtime must never wait on a box.
    if (path) _labels.start_watch(fs::absolute(fs::path(*path)).parent_path(), true, *path);
    // The warnings are kept here and not shown, so a load with nobody at the screen does not stop
    // on them; open_project_path puts them in boxes. Both members are overwritten by each load, so
    // none of the previous project's warnings remain.
    format_compat_warning = loaded.format_warning;
    setting_warnings = std::move(loaded.setting_warnings);
    if (loaded.status_message) _shell.show_status(to_qstring(*loaded.status_message), 10000);
}

// Replaces the open project without asking about unsaved work: the caller must have settled that
// first, through confirm_discard or the user's choice of Reload Theirs. It returns normally after
// a failure too, with the error already shown.
void ProjectFiles::open_project_path(const std::string& path) {
    try {
        load_project(path);
        // Set only after load_project has returned, so a file that fails to load changes neither
        // the path, the title, the unsaved mark nor the recent list.
        _window.set_file_path(path);
        _window.set_title_for(path);
        _open.set_unsaved(false);
        add_recent_project(path);
        if (format_compat_warning && !format_compat_warning->empty())
            QMessageBox::warning(&_shell.window, QStringLiteral("Project Format Warning"), to_qstring(*format_compat_warning));
        show_setting_warnings();
    } catch (const std::exception& e) {
        QMessageBox::critical(&_shell.window, QStringLiteral("Error"), QStringLiteral("Failed to load: ") + to_qstring(e.what()));
    }
}

void ProjectFiles::show_setting_warnings() const {
    if (setting_warnings.empty()) return;
    QString text = QStringLiteral("These settings of the project were not used as written:");
    for (const std::string& line : setting_warnings) text += QStringLiteral("\n\u2022 ") + to_qstring(line);
    _shell.prompts.message(&_shell.window, QMessageBox::Warning, QStringLiteral("Project Settings"), text);
}

void ProjectFiles::on_open() {
    if (!confirm_discard()) return;
    const QString start = to_qstring(browse_start_dir().string());
    const QString chosen = QFileDialog::getOpenFileName(&_shell.window, QStringLiteral("Open Project"), start, FILE_FILTER);
    if (chosen.isEmpty()) return;
    open_project_path(to_std(chosen));
    offer_recovery_of(to_std(chosen));
}

// The file is checked before confirm_discard, so a dead entry never makes the user give up unsaved
// work for nothing.
void ProjectFiles::on_open_recent(const std::string& path) {
    std::error_code ec;
    // With an error code, a file whose state cannot be read also counts as not found. The entry is
    // therefore removed only when the user says Yes.
    if (!fs::is_regular_file(fs::path(path), ec)) {
        const auto answer = QMessageBox::question(
            &_shell.window, QStringLiteral("Project Not Found"),
            QStringLiteral("This project no longer exists:\n") + shown_name(path) +
                QStringLiteral("\n\nRemove it from the recent list?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) save_recent_projects(recent_list_without(load_recent_projects(), path));
        return;
    }
    if (!confirm_discard()) return;
    open_project_path(path);
    offer_recovery_of(path);
}

// Clearing the menu deletes the actions it owns, and their connections go with them, so repeated
// rebuilding leaves no old handlers behind.
void ProjectFiles::rebuild_recent_menu() {
    _shell.controls.m_recent->clear();
    const std::vector<std::string> list = load_recent_projects();
    if (list.empty()) {
        // The placeholder is disabled and has no handler. Returning here also leaves out the Clear
        // entry, which would have nothing to clear.
        _shell.controls.m_recent->addAction(QStringLiteral("(No recent projects)"))->setEnabled(false);
        return;
    }
    int number = 1;
    for (const std::string& path : list) {
        // Numbering starts at 1 and follows the list order, so the newest project gets 1 and the
        // one before it 2.
        QAction* a = _shell.controls.m_recent->addAction(to_qstring(recent_menu_text(number++, path)));
        a->setToolTip(shown_name(path));
        a->setStatusTip(shown_name(path));
        // The path is captured by copy, since `list` ends with this method while the action lives
        // until the next rebuild.
        connect(a, &QAction::triggered, this, [this, path] { on_open_recent(path); });
    }
    // A QMenu does not show the tool tips of its actions unless this is switched on.
    _shell.controls.m_recent->setToolTipsVisible(true);
    _shell.controls.m_recent->addSeparator();
    // Only the stored list is emptied; the project files stay. The menu itself changes at its next
    // opening.
    connect(_shell.controls.m_recent->addAction(QStringLiteral("Clear Recent List")), &QAction::triggered, this,
            [] { save_recent_projects({}); });
}

// Tries the data folder first and falls back to the user's Documents folder when the first cannot
// be named, created or used as a directory. The folder returned exists, having been created if
// needed.
fs::path ProjectFiles::projects_dir() {
    // The user's data folder, in every build: a developer build must not fill its source tree
    // and an installed one cannot write beside its program.
    std::error_code ec;
    fs::path preferred;
    try {
        preferred = app_data_dir(false) / "Projects";
    } catch (const fs::filesystem_error&) {
    }
    // An empty path means app_data_dir threw; it is tested so that the fallback below is taken
    // instead of creating a folder from an empty name.
    if (!preferred.empty()) {
        fs::create_directories(preferred, ec);
        if (!ec && fs::is_directory(preferred)) return preferred;
    }
    const char* home = std::getenv("HOME");
    const fs::path documents = fs::path(home ? home : "") / "Documents";
    const fs::path legacy = documents / "Dravo Projects";
    // The older folder is used only where it already exists, so projects kept there are still
    // found; otherwise the current name is chosen and created on the next line.
    const fs::path chosen = fs::is_directory(legacy, ec) ? legacy : documents / "Velquor Projects";
    fs::create_directories(chosen);  // a failure here reaches the caller's error report
    return chosen;
}

void ProjectFiles::on_open_projects_folder() {
    // The path is made absolute before its parent is taken: a bare name such as "a.hmi" has an
    // empty parent, while its absolute form gives the working directory.
    const fs::path folder = _open.file_path() && !_open.file_path()->empty()
                                ? fs::absolute(fs::path(*_open.file_path())).parent_path()
                                : projects_dir();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(folder.string()))))
        QMessageBox::warning(&_shell.window, QStringLiteral("Couldn't open Explorer"),
                             QStringLiteral("No file manager could open the folder:\n") + shown_name(folder.string()));
}

// Prefers the open project's folder, then the folder of the newest recent entry that still exists,
// then the projects folder. A recent project that was deleted still counts as long as its folder
// is there.
fs::path ProjectFiles::browse_start_dir() {
    if (_open.file_path() && !_open.file_path()->empty()) return fs::path(*_open.file_path()).parent_path();
    for (const std::string& entry : load_recent_projects()) {
        const fs::path folder = fs::path(entry).parent_path();
        std::error_code ec;
        if (fs::is_directory(folder, ec)) return folder;
    }
    return projects_dir();
}

// ---- Saving ---------------------------------------------------------------------------------

void ProjectFiles::save_project(const std::string& path) {
    // An editor that applies its value when it loses focus writes it before anything is read.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus != &_shell.window) focus->clearFocus();
    // The canvas has to be stored before the document is built from `_project`, or the file would
    // get the canvas record as it was before the latest edits.
    _window.store_canvas_into_project();
    const Json doc = project_to_document(_project);
    // What the next open would refuse is never written over the file on disk.
    try {
        (void)project_from_document(doc, fs::path(path).filename().string());
    } catch (const ProjectDocumentError& e) {
        throw ProjectSaveError(std::string("The project was not saved, as it could not be opened again: ") + e.what() +
                               " The file on disk is unchanged.");
    }
    // The same text is written to the file and given to the stamp, so the next save compares the
    // disk with exactly what this one wrote.
    const std::string text = json_dumps(doc, DumpOptions::project_file());
    (void)remove_stale_temp_files(fs::path(path));
    replace_file_text(fs::path(path), text);
    // Reached only when the replacement succeeded. After a failed write the earlier stamp stays,
    // and a change made by another program is still noticed at the next attempt.
    remember_disk_state(path, stamp_of_written(fs::path(path), text));
}

// Keeps the path in absolute, normalized form, so different spellings compare equal:
// "/p/x/../a.hmi" is kept as "/p/a.hmi". The normalizing is textual and does not resolve symbolic
// links. An empty path stays empty and matches no file.
void ProjectFiles::remember_disk_state(const std::string& path, std::optional<FileStamp> stamp) {
    _stamped_path = path.empty() ? std::string() : fs::absolute(fs::path(path)).lexically_normal().string();
    _disk_stamp = std::move(stamp);
}

// Gives None without asking when there is no stamp or when `path` is not the stamped file. For
// example, with "/p/a.hmi" open, a Save As to "/p/b.hmi" is not compared, even if a.hmi has
// changed meanwhile.
ProjectFiles::DiskChange ProjectFiles::ask_about_disk_change(const std::string& path) {
    if (!_disk_stamp || path.empty() || fs::absolute(fs::path(path)).lexically_normal().string() != _stamped_path)
        return DiskChange::None;
    // symlink_status looks at the name itself, so a link whose target is missing does not count as
    // gone. A failed lookup has another type than not_found, and so goes on to the stamp
    // comparison as well.
    std::error_code ec;
    // A file that is gone holds nothing to lose.
    if (fs::symlink_status(fs::path(path), ec).type() == fs::file_type::not_found) return DiskChange::None;
    if (!file_changed_since(fs::path(path), *_disk_stamp)) return DiskChange::None;
    const QString text =
        QStringLiteral("The project file\n") + to_qstring(path) +
        QStringLiteral("\nwas changed on disk since this studio opened or last saved it (by another studio or "
                       "program).\n\nKeep Mine: replace it with this studio's project.\nReload Theirs: drop this "
                       "studio's changes and open the file as it is now.\nSave As\u2026: keep both, saving this "
                       "project under another name.");
    // The result is the position of the chosen button in this list, and the switch below relies on
    // that order: 0 keeps, 1 reloads, 2 saves under another name. Any other value counts as
    // Cancel, so reordering the buttons means reordering the cases.
    const int choice = _shell.prompts.choose(&_shell.window, QMessageBox::Warning, QStringLiteral("Project Changed on Disk"),
                                             text,
                                             {QStringLiteral("Keep Mine"), QStringLiteral("Reload Theirs"),
                                              QString::fromUtf8("Save As\u2026")});
    switch (choice) {
    case 0: return DiskChange::KeepMine;
    case 1: return DiskChange::ReloadTheirs;
    case 2: return DiskChange::SaveAs;
    default: return DiskChange::Cancel;
    }
}

// An empty result means that no file was chosen, and both callers then stop without saving.
QString ProjectFiles::ask_project_file(const QString& title) {
    return ask_file_to_write(_shell.prompts, &_shell.window, title, to_qstring(browse_start_dir().string()),
                             QStringLiteral(".hmi"), [&](const QString& start, QFileDialog::Options options) {
                                 return _shell.prompts.save_file(&_shell.window, title, start, FILE_FILTER, options);
                             },
                             Qt::CaseSensitive);
}

// Reports failures in a box and returns nothing. confirm_discard, settle_before_close and
// on_close_project therefore test the unsaved mark afterwards: it is cleared only once
// save_project has returned, and stays set after a cancel or an error.
void ProjectFiles::on_save() {
    if (!_open.file_path() || _open.file_path()->empty()) {
        const QString chosen = ask_project_file(QStringLiteral("Save Project"));
        if (chosen.isEmpty()) return;
        _window.set_file_path(to_std(chosen));
    }
    const std::string path = *_open.file_path();
    // For a project that was never saved there is no stamp, so this gives None and the save goes
    // on.
    switch (ask_about_disk_change(path)) {
    case DiskChange::None:
    case DiskChange::KeepMine: break;
    case DiskChange::ReloadTheirs: open_project_path(path); return;
    case DiskChange::SaveAs: on_save_as(); return;
    case DiskChange::Cancel: return;
    }
    try {
        save_project(path);
        _window.set_title_for(_open.file_path());
        _open.set_unsaved(false);
        // The recovery file goes only after the project is on disk; dropping it earlier would lose
        // the kept copy if the write failed.
        drop_recovery_file();
        add_recent_project(*_open.file_path());
        // The connections may be unchanged, but the outbox is placed by the project's path, which
        // a first save or a Save As has just set.
        _data.reconfigure_sql_client(_project.sql_connections, _open.file_path());
    } catch (const std::exception& e) {
        _shell.prompts.message(&_shell.window, QMessageBox::Critical, QStringLiteral("Error"),
                               QStringLiteral("Failed to save: ") + to_qstring(e.what()));
    }
}

void ProjectFiles::on_save_as() {
    const QString chosen = ask_project_file(QStringLiteral("Save Project As"));
    if (chosen.isEmpty()) return;
    const std::string path = to_std(chosen);
    // The AI costs spent on the project so far go along with it to its new name.
    (void)ai_usage::carry_ledger_over(_open.file_path(), path);
    // Must follow the ledger call, which still reads the old name from file_path(). on_save then
    // writes to the new one.
    _window.set_file_path(path);
    on_save();
}

// True lets the close go on, with any unsaved work of a titled project left for autosave_on_close
// to write. Open editors are settled first because their answers can put work into the project and
// so decide whether it counts as unsaved.
bool ProjectFiles::settle_before_close() {
    if (!_window.settle_open_editors()) return false;
    if (_modes.runtime_mode || !_open.unsaved()) return true;
    if (!_open.file_path() || _open.file_path()->empty()) {
        // An untitled project has no file to autosave into: its work is lost unless the user is asked.
        const auto answer = QMessageBox::question(
            &_shell.window, QStringLiteral("Unsaved changes"),
            QStringLiteral("This project has never been saved. Save it before closing?"),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer == QMessageBox::Discard) {
            drop_recovery_file();
            return true;
        }
        if (answer != QMessageBox::Save) return false;
        on_save();
        // A save that was cancelled or failed leaves the mark set, which gives false and keeps the
        // window open.
        return !_open.unsaved();
    }
    switch (ask_about_disk_change(*_open.file_path())) {
    case DiskChange::None:
    // Nothing is written yet: Keep Mine only permits the overwrite that autosave_on_close then
    // does.
    case DiskChange::KeepMine: return true;
    case DiskChange::SaveAs:
        on_save_as();
        return !_open.unsaved();
    case DiskChange::ReloadTheirs:
        // The window stays open on the file as it is now: closing right away would show the
        // user nothing of what the choice dropped and what it opened.
        open_project_path(*_open.file_path());
        return false;
    case DiskChange::Cancel: return false;
    }
    // Every DiskChange value returns above. A value added without a case would end here and keep
    // the window open.
    return false;
}

// Does nothing in runtime mode, for an untitled project or when nothing is unsaved. It does not
// compare the file with the stamp, which is why settle_before_close has to come first.
void ProjectFiles::autosave_on_close() {
    if (_modes.runtime_mode || !_open.unsaved() || !_open.file_path() || _open.file_path()->empty()) return;
    try {
        save_project(*_open.file_path());
        _open.set_unsaved(false);
        drop_recovery_file();
    } catch (const std::exception& e) {
        // A failure is reported but does not stop the close. The unsaved mark and the recovery
        // file both stay, since the lines that clear them were not reached.
        QMessageBox::warning(&_shell.window, QStringLiteral("Autosave Failed"),
                             QStringLiteral("Could not autosave the project on exit:\n") + to_qstring(e.what()));
    }
}

bool ProjectFiles::confirm_discard() {
    if (!_window.settle_open_editors()) return false;
    // Tested after the editors are settled, as their work may only now have reached the project.
    if (!_open.unsaved()) return true;
    // An editor's question was just answered Save: offering to discard that work is the wrong
    // question. The project is saved first, as Close Project saves it, and the close gives up
    // when that save does not complete.
    if (_window.editor_work_saved_on_answer()) {
        on_save();
        return !_open.unsaved();
    }
    const auto answer = QMessageBox::question(&_shell.window, QStringLiteral("Unsaved changes"),
                                              QStringLiteral("Discard unsaved changes?"),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return false;
    drop_recovery_file();
    return true;
}

// ---- New and Close Project ------------------------------------------------------------------

void ProjectFiles::on_new() {
    if (!confirm_discard()) return;
    std::optional<Json> model;
    // Cancelling the picker does not cancel New: without a model, a null pointer is passed on and
    // the blank project gets the default grid.
    if (panel_model_picker) model = panel_model_picker();
    reset_to_blank_project(model ? &*model : nullptr);
}

std::optional<Json> ProjectFiles::pick_panel_model() {
    try {
        HMIModelManagerDialog picker(&_shell.window, true);
        if (picker.exec() != QDialog::Accepted) return std::nullopt;
        return picker.selected_model;
    } catch (const hmi_model_db::DatabaseError& e) {
        // A new project still starts: with the default grid, as when no model is picked.
        get_logger("hmi_model_db").error("New project without a panel model: {}", e.what());
        return std::nullopt;
    }
}

// Unlike New and Open, this does not offer to discard: unsaved work is saved first, and the
// project closes only once its unsaved mark is cleared.
void ProjectFiles::on_close_project() {
    if (!_window.settle_open_editors()) return;
    if (_open.unsaved()) {
        on_save();
        if (_open.unsaved()) return;  // cancelled or failed: the project stays open as it was
    }
    reset_to_blank_project(nullptr);
}

// Replaces the open project without asking, so on_new and on_close_project settle unsaved work
// before calling it. `chosen_model` may be null. It needs `sql_cells` to exist, so init_sql_cells
// must have run.
void ProjectFiles::reset_to_blank_project(const Json* chosen_model) {
    // Built before anything is taken down, so a failure here leaves the open project in place.
    ProjectState blank = blank_project_state(chosen_model, read_from_dialog());
    if (_conn.driver) _conn.on_disconnect();
    _window.take_down_project();
    // The tag servers, SQL connections and label set-up belong to the outgoing project too: a
    // blank project must not serve, write or print with them.
    _data.sql_cells->reset_trigger_state();
    _data.reconfigure_sql_client(Json::object(), std::nullopt);
    _window.install_project(std::move(blank));
    // Configured twice, as in load_document: the empty set above cuts off the outgoing
    // connections, and this one applies what the blank state holds. Without a path there is no
    // outbox.
    _data.reconfigure_sql_client(_project.sql_connections, std::nullopt);
    _shell.controls.act_label_print_clear->setEnabled(false);
    _window.set_file_path(std::nullopt);
    _window.set_title_for(std::nullopt);
    // Forgets the outgoing file's stamp, so the first save of the blank project is not compared
    // with a file it has nothing to do with.
    remember_disk_state("", std::nullopt);
    _open.set_unsaved(false);
}

}  // namespace velquor
