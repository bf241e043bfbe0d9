// MainWindow: the label print set-up of the project, its print watch, and the reads that the
// label engine makes of the studio's tags from its own threads.
#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include "core/error_log.h"
#include "core/json_codec.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"
#include "label_engine/label_errors.h"
#include "label_engine/plc/hmi.h"
#include "label_engine/plc_watch.h"

namespace fs = std::filesystem;

namespace velquor {

// A provider call holds the lock for its whole run, so the window is never destroyed under it.
struct LabelProviderTarget {
    // Guards the window pointer. A provider call that arrives while the window is closing either
    // finishes first or finds the pointer already null.
    std::mutex mutex;
    // Set by _wire_label_printing and put back to null by _end_label_printing. Read it only with
    // the mutex held.
    MainWindow* window = nullptr;
};

namespace {

Logger& label_log() { return get_logger("label"); }

// The window whose tags the in-process label engine reads; one at a time.
MainWindow* g_label_provider_owner = nullptr;

// Called with the target's mutex held; the lock guard releases it as the exception leaves the
// provider. The caller in the label engine gets the exception instead of a value.
[[noreturn]] void window_gone() { throw std::runtime_error("The studio's window has closed."); }

bool non_empty_map(const Json& v) { return v.is_object() && !v.empty(); }

// Used for log text: null gives None, the string hmi gives 'hmi', and the number 5 is dumped as
// JSON and gives '5'.
std::string quoted_or_none(const Json& v) {
    if (v.is_null()) return "None";
    return "'" + (v.is_string() ? v.get<std::string>() : json_dumps(v)) + "'";
}

}  // namespace

// Connects the label signals and actions, publishes the first label state, and only then installs
// the provider, so its callbacks already find published values. Undo it with _end_label_printing
// before the window is destroyed.
void MainWindow::_wire_label_printing() {
    connect(this, &MainWindow::_label_tag_subscribe_requested, this,
            [this](const QStringList& names) {
                std::vector<std::string> list;
                for (const QString& n : names) list.push_back(to_std(n));
                _on_label_tag_subscribe(list);
            });
    connect(this, &MainWindow::_label_project_assign_requested, this, &MainWindow::_on_label_project_assigned);
    _shell.act_label_print_setup->setEnabled(true);
    connect(_shell.act_label_print_setup, &QAction::triggered, this, &MainWindow::_on_label_print_setup);
    connect(_shell.act_label_print_clear, &QAction::triggered, this, &MainWindow::_on_label_print_clear);
    // Clearing starts disabled; _on_label_print_setup and _on_label_project_assigned enable it
    // once there is something to clear.
    _shell.act_label_print_clear->setEnabled(false);
    _publish_label_identity();

    _label_provider_target = std::make_shared<LabelProviderTarget>();
    _label_provider_target->window = this;
    // The callbacks share ownership of the target rather than holding the window itself. A call
    // that comes after the window has gone therefore still finds a live mutex and a null pointer
    // to test.
    const std::shared_ptr<LabelProviderTarget> target = _label_provider_target;
    label::hmi::set_provider(
        [target](const std::string& name) {
            std::lock_guard lock(target->mutex);
            if (!target->window) window_gone();
            return target->window->_label_read_tag(name);
        },
        [target](const std::string& name, const Json& value) {
            std::lock_guard lock(target->mutex);
            if (!target->window) window_gone();
            emit target->window->_label_tag_write_requested(to_qstring(name), value);
        },
        [target] {
            std::lock_guard lock(target->mutex);
            if (!target->window) window_gone();
            return target->window->_label_list_tags();
        });
    g_label_provider_owner = this;
    // On the first turn of the event loop, after the start-up has loaded and shown its project.
    QTimer::singleShot(0, this, [this] { _ensure_label_tag_bridge(); });
}

// The watch is stopped before the target's mutex is taken. Its worker may be inside a provider
// call that needs that mutex, so stopping it while holding the lock could leave both threads
// waiting for each other.
void MainWindow::_end_label_printing() {
    // No bridge request may reach the window once it is going.
    _withdraw_label_tag_bridge();
    _stop_label_watch();
    if (_label_provider_target) {
        // Taking the lock waits for a provider call already in progress; calls that come later see
        // null and throw.
        std::lock_guard lock(_label_provider_target->mutex);
        _label_provider_target->window = nullptr;
    }
    // A window wired later may have installed its own provider. The test keeps this window from
    // removing a provider that now belongs to the other one.
    if (g_label_provider_owner == this) {
        label::hmi::set_provider({}, {});
        g_label_provider_owner = nullptr;
    }
}

// A set-up is either a non-empty path or a non-empty stored label project, so a label that exists
// only as data inside the HMI project counts too.
bool MainWindow::_has_label_setup() const {
    return (_project.label_project_path && !_project.label_project_path->empty()) || non_empty_map(_project.label_project_data);
}

// Copies the label state of the window and project into members guarded by _label_mutex, from
// which other threads read. Call it after each change to the path, data, name or watch, or those
// readers go on seeing the old state.
void MainWindow::_publish_label_identity() {
    std::string name = "Untitled";
    if (_current_file_path && !_current_file_path->empty()) name = fs::path(*_current_file_path).stem().string();
    // The replaced watch is released after the lock: its destructor waits for its worker, which
    // may be inside _label_read_tag waiting for this lock.
    std::shared_ptr<label::Watch> replaced = _label_watch;
    // Locals are destroyed in reverse order, so this lock, declared after the old watch's pointer,
    // is released before that pointer lets go of the watch.
    std::lock_guard lock(_label_mutex);
    _label_display_name = std::move(name);
    _label_assigned = _has_label_setup();
    _label_from_file = _project.label_project_path && !_project.label_project_path->empty();
    _label_name_published = _project.label_project_name;
    _label_watch_published.swap(replaced);
}

std::string MainWindow::_label_project_display_name() const {
    std::lock_guard lock(_label_mutex);
    return _label_display_name;
}

// The shared pointer is copied under the lock and the watch is asked for its status after the lock
// is released. The copy keeps the watch alive if the window replaces it meanwhile, and a slow
// status call does not hold up _publish_label_identity.
Json MainWindow::_label_print_status() const {
    std::shared_ptr<label::Watch> watch;
    Json status = Json::object();
    {
        std::lock_guard lock(_label_mutex);
        watch = _label_watch_published;
        status["assigned"] = _label_assigned;
        status["name"] = _label_name_published;
        status["from_file"] = _label_from_file;
    }
    const Json ws = watch ? watch->status() : Json::object();
    const Json& running = json_member(ws, "running");
    // A boolean is used as it is; otherwise null and 0 mean not running, and a number such as 2
    // means running.
    status["running"] = running.is_boolean() ? running.get<bool>() : !running.is_null() && running != 0;
    const Json& count = json_member(ws, "print_count");
    status["print_count"] = count.is_number_integer() ? count : Json(0);
    status["last_error"] = json_member(ws, "last_error");
    return status;
}

// A tag is known if it has a cached value or appears among the available tags; any other name
// throws NotFoundError. A known tag with no value yet reads as an empty string, so a caller cannot
// tell it from a tag that holds empty text.
Json MainWindow::_label_read_tag(const std::string& name) const {
    const std::optional<Json> cached = _published.tag_value(name);
    bool known = cached.has_value();
    if (!known) {
        const Json tags = _published.available_tags();
        for (const Json& t : tags)
            if (t.is_object() && json_member(t, "name") == name) known = true;
    }
    if (!known) throw label::NotFoundError(name);
    bool subscribed;
    {
        std::lock_guard lock(_label_mutex);
        subscribed = _label_extra_published.count(name) > 0;
    }
    // Queued to the GUI thread, which adds the name; until then a read asks again.
    if (!subscribed) emit const_cast<MainWindow*>(this)->_label_tag_subscribe_requested(QStringList{to_qstring(name)});
    if (!cached || cached->is_null()) return "";
    return *cached;
}

// Entries without a non-empty string name are left out. A missing type or description becomes an
// empty string, but a missing value stays null, unlike in _label_read_tag.
Json MainWindow::_label_list_tags() const {
    Json out = Json::array();
    for (const Json& t : _published.available_tags()) {
        const Json& name = json_member(t, "name");
        if (!name.is_string() || name.get_ref<const std::string&>().empty()) continue;
        const std::optional<Json> value = _published.tag_value(name.get<std::string>());
        const Json& type = json_member(t, "data_type");
        const Json& desc = json_member(t, "description");
        out.push_back(Json{{"name", name},
                           {"data_type", type.is_string() ? type : Json("")},
                           {"description", desc.is_string() ? desc : Json("")},
                           {"value", value ? *value : Json()}});
    }
    return out;
}

// Drops empty names and those already in _label_extra_tags, so a read that asks again before the
// subscription has taken effect does no harm. With nothing left, the router is not called.
void MainWindow::_on_label_tag_subscribe(const std::vector<std::string>& names) {
    std::vector<std::string> added;
    for (const std::string& n : names) {
        if (n.empty()) continue;
        if (std::find(_label_extra_tags.begin(), _label_extra_tags.end(), Json(n)) != _label_extra_tags.end()) continue;
        added.push_back(n);
    }
    if (added.empty()) return;
    {
        // The set is what _label_read_tag checks from other threads, so it changes under the lock
        // together with the list. The router is called after the lock has been released.
        std::lock_guard lock(_label_mutex);
        for (const std::string& n : added) {
            _label_extra_tags.push_back(n);
            _label_extra_published.insert(n);
        }
    }
    // Polled from now on, so that the label program's later reads see fresh values.
    _tag_router->subscribe_tags(added);
}

// Resetting _label_watch drops the window's reference, and publishing then drops the shared one.
// With no watch it returns without publishing, so callers that changed other label state must
// publish themselves.
void MainWindow::_stop_label_watch() {
    if (!_label_watch) return;
    _label_watch->stop();
    _label_watch.reset();
    _publish_label_identity();
}

void MainWindow::_start_label_watch(const std::optional<fs::path>& base_dir, bool silent,
                                    const std::optional<std::string>& project_file) {
    _stop_label_watch();
    if (!_has_label_setup()) {
        _publish_label_identity();
        return;
    }
    std::string path = _project.label_project_path.value_or("");
    // A relative path is resolved against base_dir: labels/box.json with base /plant gives
    // /plant/labels/box.json. An absolute path stays as it is.
    if (!path.empty() && fs::path(path).is_relative() && base_dir) path = (*base_dir / path).string();
    try {
        Json project;
        try {
            // Throwing here sends a project without a label file down the same route as an
            // unreadable file, which ends at the stored copy. A label stored by
            // _on_label_project_assigned starts this way.
            if (path.empty()) throw JsonFileError("no label project file (stored in the HMI project)");
            project = read_json_file(path);
            // The stored copy is refreshed on each successful read, so a later start can still
            // work when the file cannot be read.
            _project.label_project_data = project;
        } catch (const std::exception& e) {
            const bool file_or_parse = dynamic_cast<const JsonFileError*>(&e) || dynamic_cast<const JsonParseError*>(&e);
            // Only a missing, unreadable or badly formed file may be replaced by the stored copy,
            // and only if that copy is a non-empty object. Anything else goes on to the outer
            // handler.
            if (!file_or_parse || !non_empty_map(_project.label_project_data)) throw;
            label_log().info("Label project: {}; using the copy saved in the HMI project", e.what());
            project = _project.label_project_data;
        }
        const Json& plc = non_empty_map(json_member(project, "plc")) ? json_member(project, "plc") : Json::object();
        const Json& trigger_address = json_member(json_member(plc, "trigger"), "address");
        const Json& plc_type = json_member(json_member(plc, "connection"), "plc_type");
        // With the studio as the source, the trigger and tag addresses are studio tag names. They
        // are subscribed before the watch starts, so it need not ask for them one read at a time.
        if (plc_type == "hmi") {
            std::vector<std::string> names;
            if (trigger_address.is_string()) names.push_back(trigger_address.get<std::string>());
            const Json& tags = json_member(plc, "tags");
            if (tags.is_array())
                for (const Json& t : tags)
                    if (const Json& a = json_member(t, "address"); a.is_string()) names.push_back(a.get<std::string>());
            std::erase_if(names, [](const std::string& n) { return n.empty(); });
            _on_label_tag_subscribe(names);
        }
        const std::optional<std::string>& file = project_file ? project_file : _current_file_path;
        // The file name goes into the id: /jobs/line1.json gives "hmi:line1.json", and a project
        // without a file gives "hmi:project".
        const std::string watch_id =
            "hmi:" + (file && !file->empty() ? fs::path(*file).filename().string() : std::string("project"));
        std::unique_ptr<label::Watch> watch = label::watch_from_project(project, watch_id);
        _label_watch = std::shared_ptr<label::Watch>(std::move(watch));
        _label_watch->start();
        label_log().info("Label print watch started: trigger={}, source={}", quoted_or_none(trigger_address),
                         quoted_or_none(plc_type));
    } catch (const std::exception& e) {
        // The exception may come from start(), after the watch was stored, so the member is
        // cleared to keep a watch that did not start from being reported as running.
        _label_watch.reset();
        label_log().warning("Label print watch could not start ({}): {}", path, e.what());
        if (!silent)
            QMessageBox::warning(this, QStringLiteral("Label Print"),
                                 QStringLiteral("Could not start label print watch:\n") + to_qstring(e.what()));
    }
    _publish_label_identity();
}

void MainWindow::_restart_label_watch() {
    std::optional<fs::path> base;
    if (_current_file_path && !_current_file_path->empty())
        base = fs::absolute(fs::path(*_current_file_path)).parent_path();
    _start_label_watch(base, false);
}

void MainWindow::_on_label_print_setup() {
    QString start;
    if (_project.label_project_path && !_project.label_project_path->empty())
        start = to_qstring(fs::path(*_project.label_project_path).parent_path().string());
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Choose Vornel project (.json)"), start,
                                                        QStringLiteral("Vornel projects (*.json)"));
    if (chosen.isEmpty()) return;
    const std::string path = to_std(chosen);
    _project.label_project_path = path;
    _project.label_project_name = fs::path(path).stem().string();
    _unsaved = true;
    // The restart must come before the message box, whose text tests _label_watch to tell whether
    // the watch is running.
    _restart_label_watch();
    _shell.act_label_print_clear->setEnabled(true);
    QMessageBox::information(this, QStringLiteral("Label Print Setup"),
                             QStringLiteral("Label project set:\n") + chosen + QStringLiteral("\n\nWatch is ") +
                                 (_label_watch ? QStringLiteral("running")
                                               : QString::fromUtf8("not running \u2014 see the warning above")) +
                                 QStringLiteral(". Save the project to keep this."));
}

void MainWindow::_on_label_print_clear() {
    _project.label_project_path.reset();
    _project.label_project_data = nullptr;
    _project.label_project_name.clear();
    // The project fields are already cleared here, so what this publishes is the empty set-up. The
    // later publish covers the case with no watch, in which this call returns early.
    _stop_label_watch();
    _unsaved = true;
    _shell.act_label_print_clear->setEnabled(false);
    _publish_label_identity();
}

void MainWindow::_on_label_project_assigned(const Json& payload) {
    // A null or an empty object is the request to remove the label; anything else is stored as a
    // new one.
    if (payload.is_null() || (payload.is_object() && payload.empty())) {
        _on_label_print_clear();
        label_log().info("Label print removed from the HMI project by the Vornel");
        return;
    }
    const Json& name = json_member(payload, "name");
    // The path is dropped so that _start_label_watch takes the data just received rather than
    // reading an older file. With no path there is nothing to resolve, so no base folder is
    // passed, and a failed start is logged without a message box.
    _project.label_project_path.reset();
    _project.label_project_data = json_member(payload, "project");
    _project.label_project_name =
        name.is_string() && !name.get_ref<const std::string&>().empty() ? name.get<std::string>() : "Label";
    _start_label_watch(std::nullopt, true);
    _shell.act_label_print_clear->setEnabled(true);
    _mark_unsaved();
    label_log().info("Label '{}' sent from the Vornel into the HMI project", _project.label_project_name);
    statusBar()->showMessage(to_qstring("Label '" + _project.label_project_name + "' stored in this project \u2014 save the project to keep it."),
                             8000);
}

}  // namespace velquor
