// The AI Project Builder window: the head line, the extra instructions and credit limit, the
// coloured run log with its cost line, the run's start and stop, Save and closing.
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/datetime_value.h"
#include "core/json_codec.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/ai/ai_client.h"
#include "builder/ai/ai_usage.h"
#include "hmi/ai_builder/dialog.h"
#include "builder/ai/workspace.h"
#include "builder/brief/builder.h"
#include "builder/brief/core.h"
#include "builder/brief/core_widgets.h"
#include "hmi/brief_import/widget_defaults.h"
#include "hmi/tools/todo_dialog.h"
#include "logic/model/project_todo.h"

namespace velquor::ai_builder {

namespace fs = std::filesystem;

namespace {

QString window_qs(const std::string& text) { return QString::fromStdString(text); }

// The brief import's to-do texts: only the report of a fresh build is used.
std::vector<std::string> import_todo_texts(const Json& brief, const std::string& brief_dir) {
    const brief::BuildResult built = brief::build_project(brief, brief_dir);
    std::vector<std::string> texts;
    for (const Json& t : built.report.value("todo", Json::array()))
        if (t.is_string()) texts.push_back(t.get<std::string>());
    return texts;
}

BuildProjectTodo& build_project_slot() {
    static BuildProjectTodo build = import_todo_texts;
    return build;
}

// A value as the log shows it: a text as it is, anything else in its written form.
std::string shown(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "None";
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_float()) return py_float_repr(value.get<double>());
    return json_dumps(value);
}

std::string member_text(const Json& data, const char* key) {
    if (!data.is_object()) return {};
    const auto it = data.find(key);
    return it == data.end() ? std::string() : shown(*it);
}

bool member_true(const Json& data, const char* key) {
    if (!data.is_object()) return false;
    const auto it = data.find(key);
    return it != data.end() && is_truthy(*it);
}

std::string clock_text() { return datetime_value::local_stamp_now("%H:%M:%S"); }

int done_count(const Json& items) {
    int done = 0;
    for (const Json& item : items)
        if (item.is_object() && member_true(item, "done")) ++done;
    return done;
}

}  // namespace

void set_build_project(BuildProjectTodo build) { build_project_slot() = std::move(build); }
const BuildProjectTodo& build_project() { return build_project_slot(); }

// ---- Runs that outlive their window ----------------------------------------------------------

RunKeeper::RunKeeper(QObject* parent) : QObject(parent) {
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &RunKeeper::join_all);
}

RunKeeper& RunKeeper::instance() {
    // A child of the application object: it goes, joining what is left, with the application.
    static QPointer<RunKeeper> keeper;
    if (!keeper) keeper = new RunKeeper(QCoreApplication::instance());
    return *keeper;
}

RunKeeper::~RunKeeper() { join_all(); }

void RunKeeper::keep(Run run) {
    Worker* worker = run.worker.get();
    _runs.push_back(std::move(run));
    connect(worker, &QThread::finished, this, [this, worker] { _drop(worker); }, Qt::QueuedConnection);
    if (worker->isFinished()) QTimer::singleShot(0, this, [this, worker] { _drop(worker); });
}

void RunKeeper::_drop(Worker* worker) {
    for (auto it = _runs.begin(); it != _runs.end(); ++it) {
        if (it->worker.get() != worker) continue;
        Run run = std::move(*it);
        _runs.erase(it);
        run.worker->wait();
        // The agent's keep-alives still report through the worker while the agent joins them.
        run.agent.reset();
        run.worker.reset();
        return;
    }
}

void RunKeeper::join_all() {
    while (!_runs.empty()) _drop(_runs.front().worker.get());
}

// ---- The window ------------------------------------------------------------------------------

AIProjectBuilderDialog::AIProjectBuilderDialog(const std::string& project_path_in, const std::string& brief_dir_in,
                                               QWidget* parent)
    : QDialog(parent), project_path(project_path_in), brief_dir(brief_dir_in) {
    setWindowTitle(WINDOW_TITLE);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    resize(980, 720);

    // Everything that can fail is read before any widget is made.
    const Json project = read_json_file(fs::path(project_path), ByteOrderMark::refuse);
    brief = brief::load_brief(brief_dir);
    const std::string notes = design_notes_for(project_path, brief_dir);

    bridge = new GuiBridge(this);
    bool no_import = false;
    std::string import_refused;
    std::optional<Json> items = project_todo::load(project_path);
    if (!items) {
        if (const BuildProjectTodo& build = build_project()) {
            // A brief the import refuses still gets its AI run, from an empty list, with the reason.
            Json texts = Json::array();
            try {
                for (const std::string& t : build(brief, brief_dir)) texts.push_back(t);
            } catch (const brief::BriefError& e) {
                import_refused = e.what();
            }
            items = project_todo::from_import(texts);
        } else {
            items = Json::array();
            no_import = true;
        }
    }
    _todo_before = *items;
    ws = std::make_shared<Workspace>(project, brief, std::vector<std::string>{}, bridge->renderer(), brief_dir);
    ws->todo.set(*items);
    // The worker reads each widget type's default record; only the GUI thread can make them.
    brief::load_widget_defaults();

    auto* layout = new QVBoxLayout(this);
    auto* head_row = new QHBoxLayout;
    head = new QLabel(this);
    head->setWordWrap(true);
    head->setTextFormat(Qt::RichText);
    head_row->addWidget(head, 1);
    btn_todo = new QPushButton(QString::fromUtf8("To-do list\u2026"), this);
    btn_todo->setToolTip(QStringLiteral("What is still to do in this project, with what the AI has ticked off so far."));
    head_row->addWidget(btn_todo, 0, Qt::AlignTop);
    layout->addLayout(head_row);

    layout->addWidget(new QLabel(QStringLiteral("Extra instructions for the AI (optional):"), this));
    extra = new QPlainTextEdit(this);
    extra->setPlaceholderText(QStringLiteral(
        "e.g. Build the logic and the AUTO and SETTINGS screens first; keep the screen style of the header."));
    extra->setFixedHeight(64);
    if (!notes.empty()) {
        extra->setPlainText(window_qs(notes));
        extra->setFixedHeight(150);
    }
    layout->addWidget(extra);

    auto* limit_row = new QHBoxLayout;
    limit_row->addWidget(new QLabel(QStringLiteral("Limit for this run (AI credits):"), this));
    limit = new QDoubleSpinBox(this);
    limit->setDecimals(0);
    limit->setSingleStep(100);
    limit->setRange(100, 20000);
    limit->setValue(500);
    limit_row->addWidget(limit);
    limit_row->addStretch();
    cost_lbl = new QLabel(QStringLiteral("AI credits used so far: 0"), this);
    limit_row->addWidget(cost_lbl);
    layout->addLayout(limit_row);

    log = new QTextEdit(this);
    log->setReadOnly(true);
    // A long run appends thousands of entries; nobody undoes a log, so none is recorded.
    log->setUndoRedoEnabled(false);
    log->setFont(QFont(QStringLiteral("Segoe UI"), 9));
    layout->addWidget(log, 1);

    const auto [available, status_text] = ai_client::status();
    _status_text = status_text;
    _update_head();

    auto* buttons = new QHBoxLayout;
    btn_start = new QPushButton(QStringLiteral("Start building"), this);
    btn_stop = new QPushButton(QStringLiteral("Stop"), this);
    btn_stop->setEnabled(false);
    btn_save = new QPushButton(QStringLiteral("Save to project"), this);
    btn_save->setEnabled(false);
    btn_close = new QPushButton(QStringLiteral("Discard && Close"), this);
    for (QPushButton* b : {btn_start, btn_stop, btn_save, btn_close}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);

    connect(btn_todo, &QPushButton::clicked, this, [this] { _show_todo(); });
    connect(btn_start, &QPushButton::clicked, this, [this] { _start(); });
    connect(btn_stop, &QPushButton::clicked, this, [this] { _stop(); });
    connect(btn_save, &QPushButton::clicked, this, [this] { _save(); });
    connect(btn_close, &QPushButton::clicked, this, [this] { reject(); });

    btn_start->setEnabled(available);
    if (!available) _say("error", _status_text);
    if (no_import) _say("info", NO_IMPORT_TEXT);
    if (!import_refused.empty())
        _say("info", "The brief import could not rebuild the to-do list (" + import_refused +
                         "): the run starts with an empty to-do list.");
}

AIProjectBuilderDialog::~AIProjectBuilderDialog() {
    // No request may reach this window any more; a run still going ends on its own, kept alive
    // by the keeper, and its events no longer reach this window.
    bridge->close();
    if (agent) agent->cancel();
    if (worker && !worker->isFinished()) {
        worker->disconnect(this);
        RunKeeper::instance().keep({std::move(worker), std::move(agent), ws});
    } else if (worker) {
        worker->wait();
        agent.reset();
        worker.reset();
    }
}

bool AIProjectBuilderDialog::running() const { return worker && worker->isRunning(); }

void AIProjectBuilderDialog::_update_head() {
    const auto [open, total] = project_todo::counts(ws->todo.items());
    head->setText(window_qs(head_html(project_path, brief, open, total, _status_text)));
}

void AIProjectBuilderDialog::_show_todo() {
    QString title = QStringLiteral("To-do list (AI Builder run)");
    if (running()) title += QStringLiteral(" -- live, the AI is working");
    // A copy taken under the list's lock: the run goes on changing its own list meanwhile.
    Json items = ws->todo.items();
    ProjectTodoDialog dialog(items, project_path, this, true, title);
    dialog.exec();
}

void AIProjectBuilderDialog::_say(const std::string& kind, const std::string& text) {
    QTextCursor cursor = log->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertHtml(window_qs(log_entry_html(kind, text)));
    cursor.movePosition(QTextCursor::End);
    log->setTextCursor(cursor);
    _log_lines.push_back(log_line(clock_text(), kind, text));
}

void AIProjectBuilderDialog::_on_event(const QString& kind_in, const Json& data) {
    const std::string kind = kind_in.toStdString();
    if (kind == "progress") {
        _say("progress", shown(data));
    } else if (kind == "tool") {
        _say("tool", "\u25B6 " + member_text(data, "name") + "  " + member_text(data, "summary"));
    } else if (kind == "tool_result") {
        const bool ok = member_true(data, "ok");
        const std::string name = member_text(data, "name");
        std::string seconds = member_text(data, "seconds");
        if (data.is_object() && data.contains("seconds") && data["seconds"].is_number_integer())
            seconds = py_float_repr(data["seconds"].get<double>());
        _say(ok ? "ok" : "fail", std::string("   ") + (ok ? "\u2714" : "\u2716") + " " + name + " (" + seconds +
                                     " s): " + member_text(data, "summary"));
        if (name == "mark_todo") _update_head();
    } else if (kind == "usage") {
        double total = 0.0;
        for (const Json& run : ai_usage::LEDGER.runs(project_path)) {
            const auto it = run.find("cost_usd");
            if (it != run.end() && it->is_number()) total += it->get<double>();
        }
        const Json cost = data.is_object() && data.contains("cost_usd") ? data["cost_usd"] : Json(0.0);
        cost_lbl->setText(window_qs("This run: " + ai_usage::fmt_credits(cost) + "  \u00B7  project total: " +
                             ai_usage::fmt_credits(total) + "  (estimates)"));
    } else if (kind == "finished") {
        _say("done", "FINISHED: " + shown(data));
        _finished(kind);
    } else if (kind == "stopped" || kind == "error") {
        _say(kind == "stopped" ? "info" : "error", shown(data));
        _finished(kind);
    }
}

std::string AIProjectBuilderDialog::task_text() const {
    std::string name;
    if (brief.is_object() && brief.contains("project") && brief["project"].is_object()) {
        const Json& section = brief["project"];
        if (section.contains("project_name")) name = shown(section["project_name"]);
    }
    std::string task = "Build this project from its brief. The rule-based import is done; work through the to-do "
                       "list (project '" +
                       name + "'" + (brief_has_revision(brief) ? ", brief revision " + brief_revision_text(brief) : "") +
                       ").";
    const std::string extra_text(py_strip(extra->toPlainText().toStdString()));
    if (!extra_text.empty()) task += "\n\nInstructions from the user:\n" + extra_text;
    return task;
}

void AIProjectBuilderDialog::_start() {
    if (running()) return;
    if (agent) {
        // Another run on the same workspace: the ended one's record is kept for the save, and
        // its thread has ended (Start comes back only then).
        _earlier_runs.push_back({true, agent->summary(), agent->cost(), agent->cost_breakdown()});
        worker->wait();
        agent.reset();
        worker.reset();
    }
    btn_start->setEnabled(false);
    btn_stop->setEnabled(true);
    btn_save->setEnabled(false);
    extra->setReadOnly(true);
    limit->setEnabled(false);
    const std::string task = task_text();

    BuilderAgentOptions options;
    options.ask_user = bridge->asker();
    options.max_cost_usd = limit->value() / ai_usage::CREDITS_PER_USD.load();
    options.usage_project = project_path;
    if (adjust_agent) adjust_agent(options);
    // The agent reports through the worker, which is made right after it and outlives its
    // keep-alives (the agent is deleted first).
    auto target = std::make_shared<std::atomic<Worker*>>(nullptr);
    EventSink on_event = [target](const std::string& kind, const Json& data) {
        if (Worker* w = target->load()) emit w->event(QString::fromStdString(kind), data);
    };
    std::shared_ptr<Workspace> run_ws = ws;
    ToolRunner runner = [run_ws](const std::string& name, const Json& input, const AskUser& ask) {
        return run_tool(*run_ws, name, input, ask);
    };
    agent = std::make_unique<BuilderAgent>(std::move(runner), std::move(on_event), std::move(options));
    worker = std::make_unique<Worker>(agent.get(), task);
    target->store(worker.get());
    connect(worker.get(), &Worker::event, this, &AIProjectBuilderDialog::_on_event, Qt::QueuedConnection);
    // Queued after the run's last events, so its end line is logged before Start comes back.
    connect(worker.get(), &QThread::finished, this, &AIProjectBuilderDialog::_ended, Qt::QueuedConnection);
    worker->start();
    _say("info", "Started. You can stop at any time; what was built so far can still be saved.");
}

void AIProjectBuilderDialog::_stop() {
    if (agent) agent->cancel();
    btn_stop->setEnabled(false);
    _say("info", "Stopping after the current step\u2026");
}

void AIProjectBuilderDialog::_finished(const std::string&) {
    btn_stop->setEnabled(false);
    const bool changed = !ws->changes.empty();
    btn_save->setEnabled(changed);
    const Json items = ws->todo.items();
    _say("info", "Changes: " + std::to_string(ws->changes.size()) + " \u00B7 to-do done: " +
                     std::to_string(done_count(items)) + "/" + std::to_string(items.size()) +
                     " \u00B7 compile errors: " + std::to_string(ws->compile_errors().size()) + ". " +
                     (changed ? "Click 'Save to project' to keep them." : "Nothing to save."));
    if (agent) _say("info", agent->cost_breakdown());
}

void AIProjectBuilderDialog::_ended() {
    if (_closing || running()) return;
    btn_start->setEnabled(true);
    extra->setReadOnly(false);
    limit->setEnabled(true);
}

RunRecord AIProjectBuilderDialog::_run_record() const {
    std::vector<RunRecord> runs = _earlier_runs;
    if (agent) runs.push_back({true, agent->summary(), agent->cost(), agent->cost_breakdown()});
    RunRecord run;
    for (const RunRecord& one : runs) {
        run.ran = true;
        run.cost_usd += one.cost_usd;
        const auto join = [](std::string& into, const std::string& part) {
            if (part.empty()) return;
            if (!into.empty()) into += "\n\n";
            into += part;
        };
        join(run.summary, one.summary);
        join(run.cost_breakdown, one.cost_breakdown);
    }
    return run;
}

void AIProjectBuilderDialog::_save() {
    const std::string stamp = save_stamp(clock ? clock() : std::chrono::system_clock::now());
    const RunRecord run = _run_record();
    SaveOutcome outcome;
    try {
        outcome = save_builder_result(project_path, brief, *ws, _todo_before, run, _log_lines, stamp);
    } catch (const std::exception& e) {
        // Nothing of the result is in the project file: the window stays open for another try.
        QMessageBox::critical(this, WINDOW_TITLE, window_qs(std::string("The result was not saved:\n") + e.what()));
        return;
    }
    saved = true;
    std::string text = "Saved. The previous file is kept as\n" + outcome.backup + "\nand the run is logged in " +
                       outcome.log_name + ".";
    const std::vector<std::string> replaced = replaced_routines(ws->changes);
    if (!replaced.empty()) {
        text += "\n\nThe run replaced these routines that were there before:";
        for (const std::string& name : replaced) text += "\n- " + name;
    }
    if (outcome.warnings.empty()) {
        QMessageBox::information(this, WINDOW_TITLE, window_qs(text));
    } else {
        for (const std::string& w : outcome.warnings) text += "\n\n" + w;
        QMessageBox::warning(this, WINDOW_TITLE, window_qs(text));
    }
    accept();
}

void AIProjectBuilderDialog::reject() {
    // A second close while the first waits for the run adds nothing.
    if (_closing) return;
    if (running()) {
        const auto answer = QMessageBox::question(this, WINDOW_TITLE, STILL_WORKING_TEXT,
                                                  QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
        // Between the question and the answer the run may have ended.
        if (running()) {
            agent->cancel();
            // A question or picture the worker waits for is released now; the GUI thread keeps
            // serving its events while the cancelled run comes to its end.
            bridge->close();
            // The run's last events still arrive and may enable Save: nothing here is clicked
            // any more, since closing writes nothing.
            _closing = true;
            setEnabled(false);
            QEventLoop wait;
            connect(worker.get(), &QThread::finished, &wait, &QEventLoop::quit, Qt::QueuedConnection);
            QTimer::singleShot(CLOSE_WAIT_MS, &wait, &QEventLoop::quit);
            if (!worker->isFinished()) wait.exec();
            // A run that ended before the wait began has posted its last events without them
            // being served yet: they too arrive while nothing here is clickable.
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
            _closing = false;
            setEnabled(true);
        }
    }
    bridge->close();
    QDialog::reject();
}

}  // namespace velquor::ai_builder
