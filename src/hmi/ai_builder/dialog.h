#pragma once
// The AI Project Builder window's plumbing: the bridge through which the run's worker thread has
// GUI work done (a screen picture, a question to the user) and waits for it, and the look-ups of
// the brief folder and design notes beside a project.
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "builder/ai/agent.h"
#include "hmi/json_metatype.h"

class QDoubleSpinBox;
class QInputDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;
class QWidget;

namespace velquor::ai_builder {

inline constexpr const char* DESIGN_NOTES = "AI_DESIGN_NOTES.md";
inline constexpr const char* ASK_TITLE = "AI Project Builder asks";
inline constexpr const char* OWN_ANSWER_ITEM = "(type my own answer)";
inline constexpr const char* NO_ANSWER_TEXT = "The user did not answer -- decide sensibly and note it.";

// A bridge request that can no longer be served: the builder window has closed.
class BridgeClosed : public std::runtime_error {
public:
    BridgeClosed() : std::runtime_error("The builder window was closed; the run is cancelled.") {}
};

// Serves one request at a time: the worker stores its arguments, emits the request's signal
// (queued, so the slot runs on the GUI thread, also inside modal loops) and waits for the
// hand-over. The shared state outlives the bridge, so a worker still holding the callables after
// the window has gone is released with BridgeClosed instead of waiting on freed memory.
class GuiBridge : public QObject {
    Q_OBJECT

public:
    explicit GuiBridge(QWidget* parent);
    ~GuiBridge() override;

    // Worker thread only (std::logic_error on the GUI thread, where the queued slot could never
    // run while the caller waits). Raise what the drawing raised, or BridgeClosed.
    std::string render(const Json& project, const std::string& screen);
    std::string ask(const std::string& question, const std::vector<std::string>& options);

    // The callables the workspace and the agent hold: they reach the bridge only while it is open.
    std::function<std::string(const Json&, const std::string&)> renderer();
    std::function<std::string(const std::string&, const std::vector<std::string>&)> asker();

    // GUI thread: refuses every later request, releases a pending one with BridgeClosed and
    // closes a question box that is showing.
    void close();
    bool is_closed() const;

signals:
    void _render_req();
    void _ask_req();

private slots:
    void _do_render();
    void _do_ask();

private:
    struct State;
    enum class Kind { render, ask };
    static std::string _call(const std::shared_ptr<State>& state, Kind kind);
    void _serve(const std::function<std::string()>& work);
    std::string _ask_on_gui(const std::string& question, const std::vector<std::string>& options);

    QWidget* _parent;
    std::shared_ptr<State> _state;
    QPointer<QInputDialog> _open_box;
};

// The thread of one agent run. Every event of the run, and the run's own failure as one "error"
// event, leaves through `event`; the window connects it queued.
class Worker : public QThread {
    Q_OBJECT

public:
    Worker(BuilderAgent* agent, std::string task);
    BuilderAgent* agent;
    std::string task;

    // The agent's event callback: emits `event` from whichever thread reports.
    EventSink sink();

signals:
    void event(const QString& kind, const velquor::Json& data);

protected:
    void run() override;
};

// The text of a run's failure: the AI client's own text for an unusable AI path, the service's
// error message when its error answer carries one, the unreachable text for a connection
// failure, else the failure's kind, ": " and its text.
std::string run_failure_text(const std::exception_ptr& error);

// The design notes handed to the model with the task: AI_DESIGN_NOTES.md beside the project, else
// in the brief folder, trimmed; empty when neither opens. An empty place is skipped rather than
// read against the working folder. A file that opens but is no UTF-8 text raises Utf8Error.
std::string design_notes_for(const std::string& project_path, const std::string& brief_dir);

// The brief folder that brief_applied.json beside the project names, when it holds a
// brief.json; else the empty text. Never fails over a missing or unreadable record.
std::string brief_dir_for(const std::string& project_path);

// ---- The run log and the head line ----------------------------------------------------------

// The colour a log entry of `kind` is shown in; kinds outside the table take "#1e2d4a".
const char* log_colour(const std::string& kind);
// One log entry as the run log's HTML: the text with "&", "<" and line feeds escaped, in a div of
// the kind's colour, then a line break.
std::string log_entry_html(const std::string& kind, const std::string& text);
// The plain record of a log entry: "[HH:MM:SS] kind: text".
std::string log_line(const std::string& clock_text, const std::string& kind, const std::string& text);
// The brief's revision as the head line and the build log write it (Python's str()).
std::string brief_revision_text(const Json& brief);
// Whether the brief names a revision at all (a missing or null one is said nowhere).
bool brief_has_revision(const Json& brief);
// The head line: project file name, brief revision, open and total to-do items, the AI status.
// The revision and the status come from outside the studio and are shown as text, never markup.
std::string head_html(const std::string& project_path, const Json& brief, int open, int total,
                      const std::string& status_text);

// ---- Saving a run's result -----------------------------------------------------------------

class Workspace;

// What the build log tells of the run: empty `ran` when no run was started.
struct RunRecord {
    bool ran = false;
    std::string summary;
    double cost_usd = 0.0;
    std::string cost_breakdown;
};

// The local time as "%Y%m%d_%H%M%S", the suffix of the backup and of the build log.
std::string save_stamp(std::chrono::system_clock::time_point when);

// The routines that existed before the run and that the run replaced, from the change lines.
std::vector<std::string> replaced_routines(const std::vector<std::string>& changes);

// The Markdown build log of a run: title, brief revision and cost, then Summary, Cost, Changes,
// To do and Log.
std::string build_log_text(const std::string& stamp, const Json& brief, const RunRecord& run, const Workspace& ws,
                           const std::vector<std::string>& log_lines);

struct SaveOutcome {
    std::string backup;                 // full path of the backup of the previous file
    std::string log_name;               // file name of the build log
    std::vector<std::string> warnings;  // what failed after the project was written
};

// Backs the project file up (contents and modification time; an existing backup is never
// replaced: "_2", "_3" follow), then writes the workspace's project over it in one replace. Up
// to here a failure is raised and the project file is as it was; once it returns the result is
// saved. The to-do file and the build log follow; their failures become warnings.
SaveOutcome save_builder_result(const std::string& project_path, const Json& brief, const Workspace& ws,
                                const Json& todo_before, const RunRecord& run,
                                const std::vector<std::string>& log_lines, const std::string& stamp);

// ---- The window ---------------------------------------------------------------------------

// The rule-based brief import's to-do texts for a brief and its folder, which the window uses for
// a project that has no to-do list at all. The brief import's own unless set; set empty, the
// window starts with an empty list and says so.
using BuildProjectTodo = std::function<std::vector<std::string>(const Json& brief, const std::string& brief_dir)>;
void set_build_project(BuildProjectTodo build);
const BuildProjectTodo& build_project();

inline constexpr const char* WINDOW_TITLE = "AI Project Builder";
inline constexpr const char* NO_IMPORT_TEXT =
    "The rule-based brief import is not part of this build: the run starts with an empty to-do list.";
inline constexpr const char* STILL_WORKING_TEXT = "The AI is still working. Stop and discard?";
// How long closing waits for a cancelled run before it leaves the run to end on its own.
inline constexpr int CLOSE_WAIT_MS = 120000;

// Holds the runs whose window has gone before their thread ended: each is deleted once its thread
// has finished, and every one still running is joined when the application quits. GUI thread.
class RunKeeper : public QObject {
    Q_OBJECT

public:
    struct Run {
        std::unique_ptr<Worker> worker;
        std::unique_ptr<BuilderAgent> agent;
        std::shared_ptr<Workspace> ws;
    };
    static RunKeeper& instance();
    void keep(Run run);
    // Waits for every kept thread and deletes its run.
    void join_all();
    std::size_t kept() const { return _runs.size(); }
    ~RunKeeper() override;

private:
    explicit RunKeeper(QObject* parent);
    void _drop(Worker* worker);
    std::vector<Run> _runs;
};

// Runs the builder's agent on a copy of the saved project in a worker thread, shows its work live
// and writes the result back only on Save. Every operation runs on the GUI thread.
class AIProjectBuilderDialog : public QDialog {
    Q_OBJECT

public:
    // Reads the project file and the brief; a file that does not parse, a brief folder without a
    // brief and unreadable design notes raise, and no window is made.
    AIProjectBuilderDialog(const std::string& project_path, const std::string& brief_dir, QWidget* parent = nullptr);
    ~AIProjectBuilderDialog() override;

    std::string project_path;
    std::string brief_dir;
    bool saved = false;
    std::vector<std::string> _log_lines;
    Json brief;
    GuiBridge* bridge = nullptr;
    Json _todo_before;
    std::shared_ptr<Workspace> ws;
    QLabel* head = nullptr;
    QPushButton* btn_todo = nullptr;
    std::string _status_text;
    QPlainTextEdit* extra = nullptr;
    QDoubleSpinBox* limit = nullptr;
    QLabel* cost_lbl = nullptr;
    QTextEdit* log = nullptr;
    QPushButton *btn_start = nullptr, *btn_stop = nullptr, *btn_save = nullptr, *btn_close = nullptr;
    std::unique_ptr<BuilderAgent> agent;
    std::unique_ptr<Worker> worker;

    // Seams for tests: the clock of the save's stamp, and the agent's options before the start.
    std::function<std::chrono::system_clock::time_point()> clock;
    std::function<void(BuilderAgentOptions&)> adjust_agent;

    void _update_head();
    void _show_todo();
    void _say(const std::string& kind, const std::string& text);
    void _on_event(const QString& kind, const Json& data);
    void _start();
    void _stop();
    void _finished(const std::string& kind);
    // The run's thread has ended: another run may start on what this one left.
    void _ended();
    void _save();
    void reject() override;

    // The task text of the run, with the extra instructions as they stand.
    std::string task_text() const;
    bool running() const;

private:
    // What the save records: every run of this window, the ended ones first.
    RunRecord _run_record() const;
    std::vector<RunRecord> _earlier_runs;
    bool _closing = false;
};

}  // namespace velquor::ai_builder
