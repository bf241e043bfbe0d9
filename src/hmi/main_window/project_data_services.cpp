// The data logs' and recipes' services, the viewer and recipe editor openers they use, and the
// managers of both lists; also the object's construction and set-up. The rules live in
// RuntimeDataServices; this object is its host.
#include "hmi/main_window/project_data_services.h"

#include <QApplication>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include "core/app_paths.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "hmi/canvas/dialog_popup.h"
#include "comms/device_io_manager.h"
#include "logic/stores/data_logger.h"
#include "logic/stores/recipe_db.h"
#include "hmi/main_window/canvas_screens.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/run_mode/run_mode_state.h"
#include "hmi/run_mode/run_popups.h"
#include "session/data/run_stores.h"
#include "session/project/project_document.h"
#include "hmi/qt_text.h"
#include "hmi/data_dialogs/data_log_viewer_dialog.h"
#include "hmi/data_dialogs/data_logger_dialog.h"
#include "hmi/data_dialogs/data_logging_manager_dialog.h"
#include "hmi/data_dialogs/recipe_config_dialog.h"
#include "hmi/data_dialogs/recipe_editor_dialog.h"
#include "hmi/data_dialogs/recipe_manager_dialog.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/recipe_widget.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

namespace {

// Takes the window out of its map before closing it, so its finished handler finds nothing.
template <class Windows> void close_window(Windows& windows, const std::string& id) {
    // An id with no entry is a no-op, so callers may ask to close a window that was never opened.
    const auto it = windows.find(id);
    if (it == windows.end()) return;
    // The pointer is copied out first because erasing destroys the entry that holds it. Both maps
    // store QPointers, so a dialog already deleted reads as null here and only its entry is
    // removed.
    const auto window = it->second;
    windows.erase(it);
    if (window) window->close();
}

// Adapts the window's objects to the interface RuntimeDataServices calls, and keeps no state of
// its own. It holds references only: most calls go straight to the project, tag I/O, device
// manager or shell, and those about windows and recipe widgets go back to the ProjectDataServices
// that owns it, so all of these must outlive it.
class ProjectDataHost : public DataServicesHost {
public:
    ProjectDataHost(ProjectState& project, StudioShell& shell, TagIO& tag_io, DeviceIOManager& device_io,
                    ProjectDataServices& d)
        : _project(project), _shell(shell), _tag_io(tag_io), _device_io(device_io), _d(d) {}

    const Json& data_logging_configs() const override { return _project.data_logging_configs; }
    const Json& recipes() const override { return _project.recipes; }
    const Json& sql_cell_access() const override { return _project.sql_cell_access; }
    // Handed out as a mutable reference, so what the service stores here is what
    // open_recipe_editor_for looks up later.
    std::map<std::string, std::string>& recipe_resolved_paths() override { return _d.recipe_resolved_paths; }
    const std::unordered_map<std::string, Json>& tag_values() const override { return _tag_io.tag_values(); }
    // Service writes take the same entry point as a write from a widget on the canvas, not a
    // direct call to a driver.
    void widget_write(const std::string& name, const Json& value) override {
        _tag_io.on_widget_write(to_qstring(name), value);
    }
    TagRoute resolve_tag_driver(const std::string& name) const override { return _tag_io.router->resolve_tag_driver(name); }
    bool device_connected(const std::string& id) const override { return _device_io.is_connected(id); }
    std::string tag_data_type(const std::string& name) const override { return _tag_io.router->tag_data_type(name); }
    std::optional<std::string> tag_write_refusal(const std::string& name, const Json& value) const override {
        return _tag_io.router->write_refusal(name, value);
    }
    std::optional<std::string> tag_link_down(const std::string& name) const override {
        return _tag_io.router->link_down_for(name);
    }
    SideFiles side_files() const override { return _d.side_files(); }
    void status_message(const std::string& text, int ms) override { _shell.show_status(to_qstring(text), ms); }
    // The zero timer runs the operation on a later pass of the event loop, after the current call
    // has unwound. The window is the timer's context object, so an operation still waiting when
    // the window is destroyed is dropped.
    void post(std::function<void()> op) override { QTimer::singleShot(0, &_shell.window, std::move(op)); }
    void open_data_log_viewer(const Json& log) override { _d.open_data_log_viewer_for(log); }
    // Refreshes a viewer that is already open and never opens one; an unknown id or a deleted
    // dialog does nothing.
    void refresh_data_log_viewer(const std::string& id) override {
        const auto it = _d.open_data_log_viewers.find(id);
        if (it != _d.open_data_log_viewers.end() && it->second) it->second->refresh();
    }
    void close_data_log_viewer(const std::string& id) override { close_window(_d.open_data_log_viewers, id); }
    void update_recipe_widget_status(const std::string& profile, const std::string& text) override {
        _d.update_recipe_widget_status(profile, text);
    }
    void refresh_recipe_widgets(const std::string& profile) override {
        _d.for_recipe_widgets_showing(profile, [](RecipeWidget& r) { r.refresh_recipe_ids(); });
    }
    void open_recipe_editor(const Json& recipe, bool read_only) override { _d.open_recipe_editor_for(recipe, read_only); }
    void close_recipe_editor(const std::string& id) override { close_window(_d.open_recipe_editors, id); }

private:
    ProjectState& _project;
    StudioShell& _shell;
    TagIO& _tag_io;
    DeviceIOManager& _device_io;
    ProjectDataServices& _d;
};

}  // namespace

// Stores references only. Both service pointers stay null until init() runs, so methods that go
// through `services` must not be called before it.
ProjectDataServices::ProjectDataServices(OpenProject& open, StudioShell& shell, CanvasScreens& screens, RunModeState& run_mode,
                                         TagIO& tag_io, EditorHookSource& hooks, DeviceIOManager& device_io,
                                         RunPopups& popups, RunStores& stores)
    : _open(open), _project(open.project()), _shell(shell), _screens(screens), _run_mode(run_mode), _tag_io(tag_io),
      _hooks(hooks), _device_io(device_io), _popups(popups), _stores(stores) {}

// Members are destroyed in reverse order of declaration, so `services` goes before
// `services_host`, the object it was built on. Keep that order in the header.
ProjectDataServices::~ProjectDataServices() = default;

void ProjectDataServices::init() {
    // The order matters: the service is built on a reference to the host, and the consumers
    // registered below dereference `services` as soon as the router delivers a tag value.
    services_host = std::make_unique<ProjectDataHost>(_project, _shell, _tag_io, _device_io, *this);
    services = std::make_unique<RuntimeDataServices>(*services_host);
    _tag_io.router->set_consumer(TagConsumer::DataLogging, [this](const std::string& name, const Json& value) {
        services->check_data_logging_triggers(name, value);
    });
    init_transfers();
    init_sql_cells();
    init_reports();
    _tag_io.router->set_consumer(TagConsumer::Recipes,
                                 [this](const std::string& name, const Json& value) { services->check_recipe_triggers(name, value); });
}

SideFiles ProjectDataServices::side_files() const {
    return SideFiles{_open.file_path(),
                     side_file_fallback_dir.empty() ? app_data_dir() / "Data" : side_file_fallback_dir};
}

// Passes the optional project path on as it is, so a project never saved is left for
// run_side_file_path to handle. side_fallback_path returns early in that case instead.
std::string ProjectDataServices::side_file_path(std::string_view suffix) const {
    return run_side_file_path(_open.file_path(), suffix, side_files().fallback_dir);
}
std::string ProjectDataServices::side_fallback_path(std::string_view suffix) const {
    const auto& project = _open.file_path();
    // The path is dereferenced below, so both an absent and an empty one must leave here.
    if (!project || project->empty()) return {};
    return run_side_fallback_path(*project, suffix, side_files().fallback_dir);
}
std::string ProjectDataServices::combo_items_db_path() const { return side_file_path("_combo_items.db"); }

std::filesystem::path ProjectDataServices::writable_db_dir(const std::filesystem::path& folder) const {
    // The qualification is needed: inside the class the plain name finds this one-argument member,
    // which hides the namespace function of the same name.
    return velquor::writable_db_dir(folder, side_files().fallback_dir);
}

// Visits matching recipe widgets on the main canvas and in each open popup, in both the screen's
// own layer and the master layer. `act` runs while a layer's list is being walked, so it must not
// add or remove widgets there.
void ProjectDataServices::for_recipe_widgets_showing(const std::string& profile, const std::function<void(RecipeWidget&)>& act) {
    std::vector<Canvas*> canvases;
    // The main canvas and the popups can each be missing, hence the null checks before anything is
    // collected.
    if (_shell.panes.canvas) canvases.push_back(_shell.panes.canvas);
    for (const auto& [id, popup] : _popups.open_popups)
        if (popup) canvases.push_back(popup->canvas);
    const QString name = to_qstring(profile);
    for (Canvas* c : canvases)
        for (const auto* layer : {&c->_widgets, &c->_master_widgets})
            for (HMIWidget* w : *layer)
                if (auto* r = qobject_cast<RecipeWidget*>(w); r && r->showing_profile(name)) act(*r);
}

void ProjectDataServices::update_recipe_widget_status(const std::string& profile, const std::string& text) {
    const QString t = to_qstring(text);
    for_recipe_widgets_showing(profile, [&t](RecipeWidget& r) { r.show_status(t); });
}

void ProjectDataServices::view_data_log(const Json& log, QWidget* over) {
    // The text id is the key shared by the resolved paths and the open viewers. A path already
    // resolved wins; otherwise it is worked out from the log's record.
    const std::string id = record_id(log, "data_log_id");
    const auto known = services->_data_log_resolved_paths.find(id);
    const std::string path =
        known != services->_data_log_resolved_paths.end() ? known->second : services->resolve_data_log_db_path(log);
    const QString name = shown_name(record_text(log, "name"));
    // With an error code the file test does not throw: a missing or unreachable file just counts
    // as not regular, and the check further down reports that there is no data.
    std::error_code ec;
    if (!path.empty() && !data_logger::is_open(path) && std::filesystem::is_regular_file(path, ec)) {
        // Rows of an earlier Run: read from the file, which the next Run entry or exit takes over.
        try {
            // Once this succeeds the path counts as open, which is what both the check below and
            // open_data_log_viewer_for ask for.
            data_logger::open_database(path);
        } catch (const std::exception& e) {
            QMessageBox::information(over ? over : &_shell.window, QStringLiteral("View Data Log"),
                                     QStringLiteral("The data of Data Log \"") + name + QStringLiteral("\" cannot be read:\n") +
                                         to_qstring(e.what()));
            return;
        }
    }
    if (path.empty() || !data_logger::is_open(path)) {
        // Both texts begin with a closing quote because the log's name is put in front of them. An
        // empty path means there is nowhere to look; a path that is not open means no rows were
        // found there, so it is shown to the user.
        const QString why = path.empty()
                                ? QStringLiteral("\" has no data: a data log is written beside the project file, so save "
                                                 "the project first.")
                                : QStringLiteral("\" has no data yet: its rows are written in Run mode while the log is "
                                                 "Enabled.\n\n") +
                                      shown_name(path);
        QMessageBox::information(over ? over : &_shell.window, QStringLiteral("View Data Log"), QStringLiteral("Data Log \"") + name + why);
        return;
    }
    // A modal `over` would block input to an ordinary viewer, so the viewer is made modal too.
    // With a null `over` it stays modeless.
    open_data_log_viewer_for(log, over && over->isModal());
}

void ProjectDataServices::open_data_log_viewer_for(const Json& log, bool modal) {
    const std::string id = record_id(log, "data_log_id");
    // One viewer per log: a second request refreshes the open one and brings it to the front. A
    // null pointer under the id falls through, and the new viewer replaces it.
    if (const auto it = open_data_log_viewers.find(id); it != open_data_log_viewers.end() && it->second) {
        it->second->refresh();
        it->second->raise();
        it->second->activateWindow();
        return;
    }
    const auto known = services->_data_log_resolved_paths.find(id);
    const std::string path =
        known != services->_data_log_resolved_paths.end() ? known->second : services->resolve_data_log_db_path(log);
    // This method never opens a database itself; only view_data_log does. A request that arrives
    // while the log is closed ends in a status message.
    if (path.empty() || !data_logger::is_open(path)) {
        _shell.show_status(
            to_qstring("Data Log \"" + visible_name(record_text(log, "name")) +
                       "\" is not active \xE2\x80\x94 start Run mode (with the log Enabled) to view its data."),
            5000);
        return;
    }
    const auto id_value = value_to_int(log.value("data_log_id", Json()));
    auto* viewer = new DataLogViewerDialog(_project.data_logging_configs, id_value.value_or(0), path, &_shell.window);
    // The dialog deletes itself on closing, so the map must hold QPointers and not own it.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    if (modal) viewer->setWindowModality(Qt::ApplicationModal);
    open_data_log_viewers[id] = viewer;
    // The pointer comparison matters when an id is reused: if a newer viewer is registered under
    // the same id, the old one's finish must not remove its entry.
    connect(viewer, &QDialog::finished, this, [this, id, viewer] {
        const auto it = open_data_log_viewers.find(id);
        if (it != open_data_log_viewers.end() && it->second == viewer) open_data_log_viewers.erase(it);
    });
    viewer->show();
}

void ProjectDataServices::open_recipe_editor_for(const Json& recipe, bool read_only) {
    const std::string id = record_id(recipe, "recipe_id");
    if (const auto it = open_recipe_editors.find(id); it != open_recipe_editors.end() && it->second) {
        // The mode is fixed when the editor is constructed. If a read-only editor is open and an
        // editable one is asked for, the old one is closed and a new one built; the same mode only
        // refreshes and raises it.
        if (it->second->read_only == read_only) {
            it->second->refresh();
            it->second->raise();
            it->second->activateWindow();
            return;
        }
        close_window(open_recipe_editors, id);
    }
    const auto known = recipe_resolved_paths.find(id);
    // An empty stored path counts as unresolved, so the path is then worked out from the recipe
    // record.
    const std::string path =
        known != recipe_resolved_paths.end() && !known->second.empty() ? known->second : services->resolve_recipe_db_path(recipe);
    if (path.empty() || !recipe_db::is_open(path)) {
        _shell.show_status(
            to_qstring("Recipe \"" + visible_name(record_text(recipe, "name")) +
                       "\" is not active \xE2\x80\x94 start Run mode (with the recipe Enabled) to edit its data."),
            5000);
        return;
    }
    // The editor finds its profile by id on each use: a profile deleted meanwhile reads as none.
    auto lookup = [this](const Json& recipe_id) { return services->recipe_by_id(value_to_text(recipe_id)); };
    auto* editor = new RecipeEditorDialog(recipe, path, read_only, &_shell.window, lookup);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // The editor reaches the status bar and the tag router only through these callbacks, which are
    // set before it is shown.
    editor->status_message = [this](const QString& text) { _shell.show_status(text, 5000); };
    editor->tag_data_type = [this](const std::string& tag) { return _tag_io.router->tag_data_type(tag); };
    editor->tag_write_refusal = [this](const std::string& tag, const Json& value) {
        return _tag_io.router->write_refusal(tag, value);
    };
    open_recipe_editors[id] = editor;
    connect(editor, &QDialog::finished, this, [this, id, editor] {
        const auto it = open_recipe_editors.find(id);
        if (it != open_recipe_editors.end() && it->second == editor) open_recipe_editors.erase(it);
    });
    editor->show();
}

// Edits the caller's record in place and does not mark the project unsaved; on_manage_recipe does
// that once its own dialog reports a change.
void ProjectDataServices::configure_recipe(Json& recipe) {
    RecipeConfigDialog dlg(recipe, [this] { return _hooks.all_browsable_tags(); }, &_shell.window);
    _shell.prompts.run_modal(&dlg);
}

void ProjectDataServices::close_data_windows() {
    // Closing a dialog fires its finished handler, which may erase from the member map. Walking a
    // local map keeps the loop's iterator valid.
    const auto viewers = std::move(open_data_log_viewers);
    // A moved-from map is only guaranteed to be valid, not empty; the clear makes sure the
    // handlers find no entry.
    open_data_log_viewers.clear();
    for (const auto& [id, viewer] : viewers)
        if (viewer) viewer->close();
    const auto editors = std::move(open_recipe_editors);
    open_recipe_editors.clear();
    for (const auto& [id, editor] : editors)
        if (editor) editor->close();
}

// View Data looks up the active modal widget when it is pressed, not when the manager is built.
// While the manager is that widget, view_data_log receives it as `over`, places its message boxes
// on it and opens the viewer modal.
void ProjectDataServices::on_manage_data_logging() {
    const WindowHooks hooks = _hooks.window_hooks(EditorHookSource::Receiver::TagPicker);
    DataLoggingManagerDialog dlg(
        _project.data_logging_configs, hooks.tag_source, [this](Json& record) { configure_data_logging(record); },
        [this](Json& record) { view_data_log(record, QApplication::activeModalWidget()); }, &_shell.window);
    // A signal while it is open finds its edits, made in place, reported.
    new InPlaceEdits(&dlg, [&dlg] { return dlg.changed; });
    _shell.prompts.run_modal(&dlg);
    // Read after the dialog has closed, so any number of edits marks the project once and a visit
    // without changes leaves it unmarked.
    if (dlg.changed) _open.mark_unsaved();
}

void ProjectDataServices::configure_data_logging(Json& dl_data) {
    // It writes every edit into the map at once; the manager counts a call that changed it.
    DataLoggerConfigDialog dlg(dl_data, _hooks.window_hooks(EditorHookSource::Receiver::TagPicker).tag_source, &_shell.window);
    _shell.prompts.run_modal(&dlg);
}

// The manager works directly on the project's recipe list. Its editor callback leaves `read_only`
// at false, so an editor opened from here is editable, and a read-only one already open for that
// recipe is replaced.
void ProjectDataServices::on_manage_recipe() {
    RecipeManagerDialog dlg(
        _project.recipes, _hooks.window_hooks(EditorHookSource::Receiver::TagPicker).tag_source,
        [this](Json& recipe) { configure_recipe(recipe); }, [this](Json& recipe) { open_recipe_editor_for(recipe); },
        &_shell.window);
    // A signal while it is open finds its edits, made in place, reported.
    new InPlaceEdits(&dlg, [&dlg] { return dlg.changed; });
    _shell.prompts.run_modal(&dlg);
    if (dlg.changed) _open.mark_unsaved();
}

}  // namespace velquor
