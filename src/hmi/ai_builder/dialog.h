#pragma once
// The AI Project Builder window's plumbing: the bridge through which the run's worker thread has
// GUI work done (a screen picture, a question to the user) and waits for it, and the look-ups of
// the brief folder and design notes beside a project.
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
#include "hmi/ai_builder/agent.h"
#include "hmi/json_metatype.h"

class QInputDialog;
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

}  // namespace velquor::ai_builder
