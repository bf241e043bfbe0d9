/*
 * Holds the window's start-up state: an Edit/Run toggle on the toolbar, the path of the open file
 * and the project document read from disk. The constructor builds the toolbar, whose toggle
 * reports to _on_toggle_edit. Loading a project and setting the current file are separate steps,
 * so _load_project leaves the path and the title alone. The recent-projects list is kept apart
 * from the window, in QSettings.
 */
#include "hmi/main_window.h"

#include <filesystem>

#include <QAction>
#include <QSettings>
#include <QStringList>
#include <QToolBar>

#include "core/app_paths.h"
#include "core/json_codec.h"
#include "core/version.h"
#include "hmi/qt_text.h"

namespace fs = std::filesystem;

namespace velquor {

std::string app_icon_path() {
#if VELQUOR_DISTRIBUTED_BUILD
    return (program_dir() / "velquor.ico").string();
#else
    return (fs::path(VELQUOR_SOURCE_ROOT) / "branding" / "velquor.ico").string();
#endif
}

MainWindow::MainWindow() {
    setWindowTitle(to_qstring(std::string("Velquor Studio v") + DEVTOOL_VERSION + " \u2014 Untitled"));
    _build_toolbar();
}

void MainWindow::_build_toolbar() {
    _toolbar = addToolBar("Main");
    // QMainWindow's saveState and restoreState recognise a toolbar by its object name, so changing
    // it orphans a saved layout.
    _toolbar->setObjectName("main_toolbar");
    _act_edit = new QAction(QString::fromUtf8("\u25B6  Run"), this);
    _act_edit->setCheckable(true);
    _act_edit->setShortcut(QKeySequence(Qt::Key_F5));
    _act_edit->setToolTip("Switch between Edit and Run mode (F5)");
    // toggled, unlike triggered, also fires when code calls setChecked, so both ways of switching
    // reach the slot.
    connect(_act_edit, &QAction::toggled, this, &MainWindow::_on_toggle_edit);
    _toolbar->addAction(_act_edit);
    _act_run_sep = _toolbar->addSeparator();
}

void MainWindow::set_current_file(const std::string& path) {
    _current_file = path;
    // The AI cost ledger follows the open project once it exists.
}

void MainWindow::_on_toggle_edit(bool checked) {
    // Entering and leaving Run mode arrive with the Run-mode subsystem; the state is kept so the
    // toggle and the window agree.
    _run_mode_active = checked;
}

// Works on a local document and replaces the project only at the end, so a file that is
// unreadable, malformed or not an object leaves the open project as it was.
void MainWindow::_load_project(const std::string& path) {
    Json doc;
    try {
        doc = read_json_file(fs::path(path));
    } catch (const JsonParseError& e) {
        throw ProjectLoadError("The file is not valid JSON: " + std::string(e.what()));
    } catch (const JsonFileError& e) {
        throw ProjectLoadError(e.what());
    }
    if (!doc.is_object()) throw ProjectLoadError("The file is not a Velquor project: its top level is not an object.");
    _format_compat_warning.reset();

    std::optional<std::string> warning;
    // A missing version counts as 1. The conditional produces a temporary, and binding it to a
    // const reference keeps it alive to the end of the function.
    const Json& version = doc.contains("version") ? doc["version"] : Json(1);
    // Only a numeric version above the supported one, in a document with a screens array, gives a
    // warning; an equal version does not. The project is loaded either way.
    if (doc.contains("screens") && doc["screens"].is_array() && version.is_number() &&
        version.get<double>() > PROJECT_FORMAT_VERSION) {
        const std::string name = fs::path(path).filename().string();
        std::string saved_by = "an unknown version";
        if (doc.contains("saved_by_devtool_version") && doc["saved_by_devtool_version"].is_string())
            saved_by = doc["saved_by_devtool_version"].get<std::string>();
        warning = "\"" + name + "\" was saved by a newer version of Velquor (project format v" +
                  json_dumps(version) + ", Dev Tool v" + saved_by +
                  ") than this app supports (format v" + std::to_string(PROJECT_FORMAT_VERSION) +
                  "). Some newer features may not load or display correctly \u2014 consider updating.";
    }
    _project = std::move(doc);
    _format_compat_warning = warning;
}

void add_recent_project(const std::string& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    // When no absolute path can be formed, the path is recorded as given.
    if (ec) abs = fs::path(path);
    // Normalising works on the text alone: /a/b/../p.json becomes /a/p.json, but a symbolic link
    // and its target remain two entries.
    const QString entry = to_qstring(abs.lexically_normal().string());
    QSettings settings;
    QStringList list = settings.value("MainWindow/recent_projects").toStringList();
    // POSIX paths are case-sensitive: the platform's case normalisation is the identity here.
    list.removeAll(entry);
    // With the old entry already removed, reopening a listed project moves it to the front without
    // lengthening the list. An eleventh project pushes out the one opened longest ago.
    list.prepend(entry);
    while (list.size() > 10) list.removeLast();
    settings.setValue("MainWindow/recent_projects", list);
}

}  // namespace velquor
