// The label print set-up of the project, its print watch, and the reads that the label engine
// makes of the studio's tags from its own threads.
#include "hmi/main_window/label_printing.h"

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include "core/error_log.h"
#include "core/json_codec.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/published_state.h"
#include "hmi/main_window/tag_io.h"
#include "session/project/project_document.h"
#include "hmi/qt_text.h"
#include "label_engine/label_errors.h"
#include "label_engine/plc/hmi.h"
#include "label_engine/plc_watch.h"

namespace fs = std::filesystem;

namespace velquor {

// A provider call holds the lock for its whole run, so the window is never destroyed under it.
struct LabelProviderTarget {
    std::mutex mutex;
    // Set by wire() and nulled by end(), both on the GUI thread. The provider callables share
    // ownership of this struct and do not capture the window, so a late call can still lock it and
    // find the pointer null.
    LabelPrinting* printing = nullptr;
};

namespace {

Logger& label_log() { return get_logger("label"); }

// The window whose tags the in-process label engine reads; one at a time.
const LabelPrinting* g_label_provider_owner = nullptr;

[[noreturn]] void window_gone() { throw std::runtime_error("The studio's window has closed."); }

bool non_empty_map(const Json& v) { return v.is_object() && !v.empty(); }

// For log lines: null gives None, the string M1 gives 'M1' and the number 5 gives '5'.
std::string quoted_or_none(const Json& v) {
    if (v.is_null()) return "None";
    return "'" + (v.is_string() ? v.get<std::string>() : json_dumps(v)) + "'";
}

}  // namespace

LabelPrinting::LabelPrinting(OpenProject& open, StudioShell& shell, TagIO& tag_io, const PublishedState& published,
                             Reports reports)
    : _open(open), _project(open.project()), _shell(shell), _tag_io(tag_io), _published(published),
      _reports(std::move(reports)) {}

LabelPrinting::~LabelPrinting() = default;

void LabelPrinting::wire() {
    _shell.controls.act_label_print_setup->setEnabled(true);
    connect(_shell.controls.act_label_print_setup, &QAction::triggered, this, [this] { on_print_setup(); });
    connect(_shell.controls.act_label_print_clear, &QAction::triggered, this, [this] { on_print_clear(); });
    _shell.controls.act_label_print_clear->setEnabled(false);
    publish_identity();

    _provider_target = std::make_shared<LabelProviderTarget>();
    _provider_target->printing = this;
    const std::shared_ptr<LabelProviderTarget> target = _provider_target;
    label::hmi::set_provider(
        [target](const std::string& name) {
            std::lock_guard lock(target->mutex);
            if (!target->printing) window_gone();
            return target->printing->read_tag(name);
        },
        [target](const std::string& name, const Json& value) {
            std::lock_guard lock(target->mutex);
            if (!target->printing) window_gone();
            // Only hands the write on. The label engine gets no outcome back, unlike a bridge
            // client, whose write waits for an answer.
            target->printing->_reports.tag_write_requested(to_qstring(name), value);
        },
        [target] {
            std::lock_guard lock(target->mutex);
            if (!target->printing) window_gone();
            return target->printing->list_tags();
        });
    g_label_provider_owner = this;
    // On the first turn of the event loop, after the start-up has loaded and shown its project.
    QTimer::singleShot(0, this, [this] { ensure_bridge(); });
}

void LabelPrinting::end() {
    // No bridge request may reach the window once it is going; a write still waiting for its
    // answer is let go at once (the bridge waits for its requests as it stops).
    {
        std::lock_guard lock(_waiting_writes->mutex);
        // Set under the mutex the waiting writes test it with. Otherwise a write could check the
        // flag, miss the notification that follows and sleep out its full wait.
        _waiting_writes->ended = true;
    }
    _waiting_writes->answered.notify_all();
    withdraw_bridge();
    stop_watch();
    if (_provider_target) {
        // A provider call in progress holds this lock, so end() waits here until it has returned.
        // The watch is stopped before the lock is taken, because its worker may need the same lock
        // to finish a read.
        std::lock_guard lock(_provider_target->mutex);
        _provider_target->printing = nullptr;
    }
    // If another window has called wire() since, the installed provider is that window's and must
    // stay.
    if (g_label_provider_owner == this) {
        label::hmi::set_provider({}, {});
        g_label_provider_owner = nullptr;
    }
}

bool LabelPrinting::has_setup() const {
    // Either source is enough: a label sent into the project has no path, only the stored data.
    return (_project.label_project_path && !_project.label_project_path->empty()) || non_empty_map(_project.label_project_data);
}

void LabelPrinting::publish_identity() {
    std::string name = "Untitled";
    // The name is the file's stem: /p/line1.json is published as "line1".
    if (_open.file_path() && !_open.file_path()->empty()) name = fs::path(*_open.file_path()).stem().string();
    // The replaced watch is released after the lock: its destructor waits for its worker, which
    // may be inside read_tag waiting for this lock.
    std::shared_ptr<label::Watch> replaced = watch;
    // Declared after `replaced`, so it is destroyed first. That order is what releases the old
    // watch outside the lock; swapping the two declarations would risk a deadlock.
    std::lock_guard lock(_mutex);
    _display_name = std::move(name);
    _assigned = has_setup();
    _from_file = _project.label_project_path && !_project.label_project_path->empty();
    _name_published = _project.label_project_name;
    _watch_published.swap(replaced);
}

std::string LabelPrinting::project_display_name() const {
    std::lock_guard lock(_mutex);
    return _display_name;
}

Json LabelPrinting::print_status() const {
    std::shared_ptr<label::Watch> watch;
    Json status = Json::object();
    {
        std::lock_guard lock(_mutex);
        // The copied pointer keeps the watch alive if the GUI thread replaces it meanwhile, and
        // lets status() be called below without holding `_mutex`.
        watch = _watch_published;
        status["assigned"] = _assigned;
        status["name"] = _name_published;
        status["from_file"] = _from_file;
    }
    const Json ws = watch ? watch->status() : Json::object();
    const Json& running = json_member(ws, "running");
    // A boolean is taken as it is; otherwise null counts as not running, and so does 0, while 1
    // counts as running.
    status["running"] = running.is_boolean() ? running.get<bool>() : !running.is_null() && running != 0;
    const Json& count = json_member(ws, "print_count");
    status["print_count"] = count.is_number_integer() ? count : Json(0);
    status["last_error"] = json_member(ws, "last_error");
    return status;
}

Json LabelPrinting::read_tag(const std::string& name) const {
    const std::optional<Json> cached = _published.tag_value(name);
    bool known = cached.has_value();
    if (!known) {
        // A tag that has not been polled yet has no cached value but is still a studio tag, so the
        // list decides. It is searched only when the cache has no entry.
        const Json tags = _published.available_tags();
        for (const Json& t : tags)
            if (t.is_object() && json_member(t, "name") == name) known = true;
    }
    // Thrown before the subscription below, so an unknown name is never asked to be polled.
    if (!known) throw label::NotFoundError(name);
    bool subscribed;
    {
        std::lock_guard lock(_mutex);
        // Looks in the locked copy, because `extra_tags` itself belongs to the GUI thread.
        subscribed = _extra_published.count(name) > 0;
    }
    // Queued to the GUI thread, which adds the name; until then a read asks again.
    if (!subscribed) _reports.tag_subscribe_requested(QStringList{to_qstring(name)});
    // A known tag without a value reads as empty text, not as an error. The first read of a listed
    // but unpolled tag thus requests its subscription and returns ""; once it is polled, later
    // reads return its value.
    if (!cached || cached->is_null()) return "";
    return *cached;
}

namespace {

Json listed_tags(const PublishedState& published, bool with_values) {
    Json out = Json::array();
    for (const Json& t : published.available_tags()) {
        const Json& name = json_member(t, "name");
        if (!name.is_string() || name.get_ref<const std::string&>().empty()) continue;
        const Json& type = json_member(t, "data_type");
        const Json& desc = json_member(t, "description");
        Json entry{{"name", name},
                   {"data_type", type.is_string() ? type : Json("")},
                   {"description", desc.is_string() ? desc : Json("")}};
        if (with_values) {
            const std::optional<Json> value = published.tag_value(name.get<std::string>());
            // A tag with no cached value is listed with null here, whereas read_tag() returns an
            // empty string for it.
            entry["value"] = value ? *value : Json();
        }
        // For the bridge's check of a list written to an array tag.
        if (const std::optional<std::int64_t> dim = value_to_int(json_member(t, "array_dim")); dim && *dim > 1)
            entry["array_dim"] = *dim;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

Json LabelPrinting::list_tags() const { return listed_tags(_published, true); }

Json LabelPrinting::list_tag_types() const { return listed_tags(_published, false); }

void LabelPrinting::on_tag_subscribe(const std::vector<std::string>& names) {
    std::vector<std::string> added;
    for (const std::string& n : names) {
        if (n.empty()) continue;
        // Reads made before the first request is handled each queue another one, so a name that
        // was already added can arrive again.
        if (std::find(extra_tags.begin(), extra_tags.end(), Json(n)) != extra_tags.end()) continue;
        added.push_back(n);
    }
    if (added.empty()) return;
    {
        // `extra_tags` and its copy for the other threads grow together. The lock is released
        // before the router is called.
        std::lock_guard lock(_mutex);
        for (const std::string& n : added) {
            extra_tags.push_back(n);
            _extra_published.insert(n);
        }
    }
    // Polled from now on, so that the label program's later reads see fresh values.
    _tag_io.router->subscribe_tags(added);
}

void LabelPrinting::stop_watch() {
    if (!watch) return;
    watch->stop();
    watch.reset();
    // Drops the published reference too; without this, print_status() would go on reporting the
    // stopped watch and keep it alive.
    publish_identity();
}

void LabelPrinting::start_watch(const std::optional<fs::path>& base_dir, bool silent,
                                    const std::optional<std::string>& project_file) {
    // Comes before the set-up is checked, so a call without a set-up leaves no old watch running.
    stop_watch();
    if (!has_setup()) {
        publish_identity();
        return;
    }
    std::string path = _project.label_project_path.value_or("");
    // With the base /p, labels/box.json becomes /p/labels/box.json. An absolute path, or a
    // relative one without a base, is left as it is.
    if (!path.empty() && fs::path(path).is_relative() && base_dir) path = (*base_dir / path).string();
    try {
        Json project;
        try {
            // Thrown on purpose, so that a project without a label file takes the same fallback to
            // the stored copy as one whose file cannot be read.
            if (path.empty()) throw JsonFileError("no label project file (stored in the HMI project)");
            project = read_json_file(path);
            // Each successful read renews the copy in the project, which is what a later start
            // falls back on when the file is gone.
            _project.label_project_data = project;
        } catch (const std::exception& e) {
            const bool file_or_parse = dynamic_cast<const JsonFileError*>(&e) || dynamic_cast<const JsonParseError*>(&e);
            // Only a file or parse error may fall back, and only to a copy that has content.
            // Anything else goes to the outer handler, which reports that the watch could not
            // start.
            if (!file_or_parse || !non_empty_map(_project.label_project_data)) throw;
            label_log().info("Label project: {}; using the copy saved in the HMI project", e.what());
            project = _project.label_project_data;
        }
        const Json& plc = non_empty_map(json_member(project, "plc")) ? json_member(project, "plc") : Json::object();
        const Json& trigger_address = json_member(json_member(plc, "trigger"), "address");
        const Json& plc_type = json_member(json_member(plc, "connection"), "plc_type");
        // For this type the addresses are names of studio tags. The trigger and the listed tags
        // are subscribed before the watch starts, so that polling does not have to wait for its
        // first read of each.
        if (plc_type == "hmi") {
            std::vector<std::string> names;
            if (trigger_address.is_string()) names.push_back(trigger_address.get<std::string>());
            const Json& tags = json_member(plc, "tags");
            if (tags.is_array())
                for (const Json& t : tags)
                    if (const Json& a = json_member(t, "address"); a.is_string()) names.push_back(a.get<std::string>());
            std::erase_if(names, [](const std::string& n) { return n.empty(); });
            on_tag_subscribe(names);
        }
        const std::optional<std::string>& file = project_file ? project_file : _open.file_path();
        // The id keeps the extension, unlike the display name: /p/line1.json gives
        // "hmi:line1.json", and a project without a file gives "hmi:project".
        const std::string watch_id =
            "hmi:" + (file && !file->empty() ? fs::path(*file).filename().string() : std::string("project"));
        std::unique_ptr<label::Watch> made = label::watch_from_project(project, watch_id);
        watch = std::shared_ptr<label::Watch>(std::move(made));
        watch->start();
        label_log().info("Label print watch started: trigger={}, source={}", quoted_or_none(trigger_address),
                         quoted_or_none(plc_type));
    } catch (const std::exception& e) {
        // start() may throw after `watch` has been assigned, and a watch that never started must
        // not be published below.
        watch.reset();
        label_log().warning("Label print watch could not start ({}): {}", path, e.what());
        if (!silent)
            QMessageBox::warning(&_shell.window, QStringLiteral("Label Print"),
                                 QStringLiteral("Could not start label print watch:\n") + to_qstring(e.what()));
    }
    // Reached after success and failure alike, so other threads see either the new watch or none.
    publish_identity();
}

void LabelPrinting::restart_watch() {
    std::optional<fs::path> base;
    // A relative label path is resolved against the project file's folder. A project that has
    // never been saved has none, so the base stays empty.
    if (_open.file_path() && !_open.file_path()->empty())
        base = fs::absolute(fs::path(*_open.file_path())).parent_path();
    start_watch(base, false);
}

void LabelPrinting::on_print_setup() {
    QString start;
    if (_project.label_project_path && !_project.label_project_path->empty())
        start = to_qstring(fs::path(*_project.label_project_path).parent_path().string());
    const QString chosen = QFileDialog::getOpenFileName(&_shell.window, QStringLiteral("Choose Vornel project (.json)"), start,
                                                        QStringLiteral("Vornel projects (*.json)"));
    if (chosen.isEmpty()) return;
    const std::string path = to_std(chosen);
    _project.label_project_path = path;
    _project.label_project_name = fs::path(path).stem().string();
    _open.set_unsaved(true);
    // The set-up is stored before this and stays even if the watch fails to start. The message
    // below tests `watch` to say which of the two happened.
    restart_watch();
    _shell.controls.act_label_print_clear->setEnabled(true);
    QMessageBox::information(&_shell.window, QStringLiteral("Label Print Setup"),
                             QStringLiteral("Label project set:\n") + chosen + QStringLiteral("\n\nWatch is ") +
                                 (watch ? QStringLiteral("running")
                                               : QString::fromUtf8("not running \u2014 see the warning above")) +
                                 QStringLiteral(". Save the project to keep this."));
}

void LabelPrinting::on_print_clear() {
    _project.label_project_path.reset();
    // The stored copy must go along with the path, since has_setup() accepts either and the next
    // start would bring the label back.
    _project.label_project_data = nullptr;
    _project.label_project_name.clear();
    stop_watch();
    _open.set_unsaved(true);
    _shell.controls.act_label_print_clear->setEnabled(false);
    // stop_watch() returns early, without publishing, when no watch is running; the cleared name
    // and set-up must reach the other threads in that case too.
    publish_identity();
}

void LabelPrinting::on_project_assigned(const Json& payload) {
    // Null and an empty object both mean that the label is to be removed.
    if (payload.is_null() || (payload.is_object() && payload.empty())) {
        on_print_clear();
        label_log().info("Label print removed from the HMI project by the Vornel");
        return;
    }
    const Json& name = json_member(payload, "name");
    // If the old path were kept, start_watch() would read that file and overwrite the label just
    // received. With no path it takes the stored copy set on the next line.
    _project.label_project_path.reset();
    _project.label_project_data = json_member(payload, "project");
    _project.label_project_name =
        name.is_string() && !name.get_ref<const std::string&>().empty() ? name.get<std::string>() : "Label";
    // Silent, so a failed start is only logged; the label stays in the project and is reported as
    // stored either way.
    start_watch(std::nullopt, true);
    _shell.controls.act_label_print_clear->setEnabled(true);
    _open.mark_unsaved();
    label_log().info("Label '{}' sent from the Vornel into the HMI project", _project.label_project_name);
    _shell.show_status(to_qstring("Label '" + _project.label_project_name + "' stored in this project \u2014 save the project to keep it."),
                             8000);
}

}  // namespace velquor
