// The builder window against the in-process Messages peer: what it shows when it opens, the
// enabled state of its controls through a run (ready, running, stopping, ended), the run's events
// in the log, and closing: at once before a start or after the end, with a question while the AI
// works, and without waiting on a question the run has open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sys/stat.h>
#include <thread>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json_codec.h"
#include "builder/ai/builder_agent_support.h"
#include "hmi/ai_builder/dialog.h"
#include "support/local_time.h"
#include "builder/ai/workspace.h"
#include "builder/brief/builder.h"
#include "builder/brief/core.h"
#include "hmi/tools/todo_dialog.h"
#include "logic/model/project_todo.h"
#include "builder/ai/ai_usage.h"
#include "support/modal_boxes.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::ai_builder_test {
using test::local_time;
namespace {

namespace fs = std::filesystem;
using ai_builder::AIProjectBuilderDialog;
using ai_builder::RunKeeper;
using namespace velquor::test::builder;
using test::InputAnswerer;

// VELQUOR_SOURCE_DIR has to be a string literal, since it is joined to the path at compile time.
// The tests copy from this folder into their temporary directory and change the copies there,
// never these inputs.
const fs::path DATA = VELQUOR_SOURCE_DIR "/tests/builder/ai/data";

// Answers the message boxes that come up, one action each (further boxes get No), and records
// their texts.
class BoxAnswerer {
public:
    // A box opened with exec() blocks the caller but still runs an event loop, so a timer ticking
    // every 10 ms can reach it. Construct this object before the click that opens the box; built
    // afterwards, it would never get its turn. The timer is a member, so polling ends with the
    // object.
    explicit BoxAnswerer(std::vector<QMessageBox::StandardButton> buttons) : _buttons(std::move(buttons)) {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            // The cast gives null when the topmost modal widget is something else, such as an
            // input dialog, and the tick then does nothing. A message box lying over an open
            // question is topmost and is therefore found.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->property("answered").toBool()) return;
            // A box can still be the active modal widget on a later tick, so it is marked before
            // the click. Without the mark one box could be recorded twice and use up the answer
            // meant for the next.
            box->setProperty("answered", true);
            texts.push_back(box->text().toStdString());
            // The text was pushed just before, so the count is already one ahead of the index.
            // With one button given, the first box has size 1 and takes _buttons[0]; the second
            // has size 2, which is past the end, and gets No.
            const auto button = texts.size() <= _buttons.size() ? _buttons[texts.size() - 1] : QMessageBox::No;
            // A box that lacks the wanted button is rejected, so its event loop ends and the test
            // does not hang on it.
            if (QAbstractButton* b = box->button(button)) b->click();
            else box->reject();
        });
        _timer.start();
    }
    std::vector<std::string> texts;

private:
    std::vector<QMessageBox::StandardButton> _buttons;
    QTimer _timer;
};

// Hands the next visible window of type T to `act`, once.
template <class T>
class OnNextWindow {
public:
    // Arm this before the call that opens the window, as that call may not return until the window
    // closes. If no such window appears, `act` is never run, so callers check a value that `act`
    // sets.
    explicit OnNextWindow(std::function<void(T*)> act) : _act(std::move(act)) {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* w = qobject_cast<T*>(top); w && w->isVisible()) {
                    // Stopped before `act` runs, because `act` may spin an event loop of its own
                    // and a further tick there would hand over the same window again.
                    _timer.stop();
                    return _act(w);
                }
        });
        _timer.start();
    }

private:
    std::function<void(T*)> _act;
    QTimer _timer;
};

// Events from the run's thread reach the window through this thread's event loop, so waiting has
// to process events and not merely sleep. The condition is tested before the deadline, so one that
// already holds succeeds even with no time left. A modal dialog opened during processEvents keeps
// control until it closes, and the deadline is looked at only after that.
bool wait_until(const std::function<bool()>& done, double seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

Json ask_call(const std::string& id, const std::string& question) {
    return tool_use(id, "ask_user", Json{{"question", question}});
}
Json finish_call(const std::string& id, const std::string& summary) {
    return tool_use(id, "finish", Json{{"summary", summary}});
}
// The id is fixed, unlike in the two helpers above, so this fits one call per reply: ids are what
// tie a result to its call.
Json one_tag(const std::string& name) {
    return tool_use("toolu_tag", "add_tags",
                    Json{{"tags", Json::array({Json{{"name", name}, {"data_type", "BOOL"}, {"description", "x"}}})}});
}

// The enabled state of the controls that mark the window's phase.
struct Phase {
    // The order of the members matters, as the constants below fill them by position. The
    // defaulted comparison covers all five, so one wrong control is enough to fail a phase check.
    bool start, stop, save, extra_editable, limit;
    bool operator==(const Phase&) const = default;
};
Phase phase_of(const AIProjectBuilderDialog& d) {
    // The extra field is read-only during a run, not disabled, so its flag is the inverse of
    // isReadOnly() while the other four use isEnabled().
    return {d.btn_start->isEnabled(), d.btn_stop->isEnabled(), d.btn_save->isEnabled(), !d.extra->isReadOnly(),
            d.limit->isEnabled()};
}
// GoogleTest finds this operator through the namespace of Phase and prints the named flags when a
// comparison fails, in place of raw bytes.
std::ostream& operator<<(std::ostream& os, const Phase& p) {
    return os << "start=" << p.start << " stop=" << p.stop << " save=" << p.save << " extra=" << p.extra_editable
              << " limit=" << p.limit;
}
const Phase READY{true, false, false, true, true};
const Phase RUNNING{false, true, false, false, false};
// Stop is off here too, so once a stop is asked for none of the five controls can be used until
// the run has ended.
const Phase STOPPING{false, false, false, false, false};
// Once the run's thread has ended, another run may start on what it left.
const Phase ENDED_WITH_CHANGES{true, false, true, true, true};
// The same values as READY. The separate name lets a test say which stage it means: a run has
// ended, and Save stays off because nothing was changed.
const Phase ENDED_WITHOUT{true, false, false, true, true};

// Gives each test a project file and brief folder of its own in the base fixture's temporary
// directory, and holds the process-wide import hook while the test runs. `original` is the
// project's text as laid out, which tests compare with the file to show that nothing was written.
struct BuilderDialogWindow : BuilderAgentFixture {
    fs::path project_file, brief_folder;
    std::string original;
    ai_builder::BuildProjectTodo import_of_this_build;

    void SetUp() override {
        BuilderAgentFixture::SetUp();
        project_file = dir / "Line1.hmi";
        brief_folder = dir / "brief";
        lay_out();
        import_of_this_build = ai_builder::build_project();
        // The hook is global, so it is kept aside and cleared. Tests then start without an import
        // unless they set one, and what they see does not depend on what the binary registered.
        ai_builder::set_build_project({});
    }
    // The project file and its brief folder, fresh, and nothing else.
    void lay_out() {
        // Also called from inside a test that spoils the files case by case, so it clears the
        // directory first. The copy that follows would fail on a project file that was still
        // there.
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
        fs::create_directories(brief_folder);
        fs::copy_file(DATA / "project.hmi", project_file);
        fs::copy_file(DATA / "line1_brief" / "brief.json", brief_folder / "brief.json");
        original = test::read_file(project_file);
    }
    void TearDown() override {
        ai_builder::set_build_project(import_of_this_build);
        // A window destroyed during its run hands that run to the keeper. Joining here ends those
        // threads before the base fixture takes down what they may still use.
        RunKeeper::instance().join_all();
        BuilderAgentFixture::TearDown();
    }
    void save_todo(const Json& items) { project_todo::save(project_file.string(), items); }
    std::unique_ptr<AIProjectBuilderDialog> open() {
        // Shown without exec(), so control returns at once and the test drives the window through
        // wait_until. The show() matters, as several tests take isVisible() turning false as the
        // sign of a close.
        auto d = std::make_unique<AIProjectBuilderDialog>(project_file.string(), brief_folder.string());
        d->show();
        return d;
    }
    static std::vector<std::string> log_of(const AIProjectBuilderDialog& d) { return d._log_lines; }
    // The log lines without their clock.
    static std::vector<std::string> entries(const AIProjectBuilderDialog& d) {
        std::vector<std::string> out;
        // Cuts after the first "] ", so brackets later in the text survive. "[03:14:01] tool: x"
        // has it at index 9, and the substring from 11 is "tool: x".
        for (const std::string& line : d._log_lines) out.push_back(line.substr(line.find("] ") + 2));
        return out;
    }
};

TEST_F(BuilderDialogWindow, OpensOnTheSavedProjectWithItsHeadAndControls) {
    Peer peer;
    use(peer);
    // One open and one done item, which is where "1 open of 2" in the head line comes from.
    save_todo(Json::array({project_todo::_item("Start motor"), project_todo::_item("Alarm horn", true)}));
    auto d = open();
    EXPECT_EQ(d->windowTitle(), "AI Project Builder");
    EXPECT_EQ(d->size(), QSize(980, 720));
    EXPECT_EQ(d->head->text().toStdString(),
              "<b>Project:</b> Line1.hmi &nbsp; <b>Brief:</b> revision 3 &nbsp; <b>To do:</b> 1 open of 2<br><span "
              "style='color:#475569'>AI: direct Anthropic API (developer key). The AI works on a copy; nothing is "
              "saved until you click Save.</span>");
    EXPECT_EQ(d->btn_todo->text(), QString::fromUtf8("To-do list\u2026"));
    // Qt reads a single ampersand in a button's text as a shortcut mark, so the doubled one is
    // what shows as "Discard & Close".
    EXPECT_EQ(d->btn_close->text(), "Discard && Close");
    EXPECT_EQ(d->limit->minimum(), 100);
    EXPECT_EQ(d->limit->maximum(), 20000);
    EXPECT_EQ(d->limit->value(), 500);
    EXPECT_EQ(d->limit->singleStep(), 100);
    EXPECT_EQ(d->limit->decimals(), 0);
    EXPECT_EQ(d->cost_lbl->text(), "AI credits used so far: 0");
    EXPECT_EQ(d->extra->toPlainText(), "");
    EXPECT_EQ(d->extra->height(), 64);
    EXPECT_EQ(phase_of(*d), READY);
    EXPECT_TRUE(d->_log_lines.empty());
    EXPECT_FALSE(d->saved);
    // The two lists are copies apart: ticking the run's list leaves the one from before alone.
    d->ws->mark_todo(0, true, "wired");
    // Were the two lists to share their items, the tick would appear in both and a comparison of
    // before and after would find no change.
    EXPECT_EQ(d->_todo_before[0]["done"], false);
    EXPECT_EQ(d->task_text(),
              "Build this project from its brief. The rule-based import is done; work through the to-do list "
              "(project 'Line 1 press', brief revision 3).");
    // Without a revision the prompt names none.
    const Json kept = d->brief;
    // The prompt is put together at each call from the brief the window holds, so changing that
    // field is enough to see the other wording; no second window is needed.
    d->brief.erase("revision");
    EXPECT_TRUE(d->task_text().ends_with("(project 'Line 1 press').")) << d->task_text();
    d->brief = kept;
    // Closing before a start: at once, no question.
    BoxAnswerer boxes({});
    // The answerer is given no buttons but still records. Had closing raised a question, its text
    // would be in `texts` and the check for an empty list would fail.
    d->btn_close->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(test::read_file(project_file), original);
}

// The cases fix the order of precedence. A to-do file wins by existing, even with no items, so the
// import is not called although it is set. Without the file the import supplies the list, and
// without either the list is empty and the log says so.
TEST_F(BuilderDialogWindow, TheToDoListComesFromItsFileTheBriefImportOrStartsEmpty) {
    Peer peer;
    use(peer);
    const struct {
        const char* what;
        bool file_with_no_items;
        bool import_set;
        int total;
        bool info_line;
    } cases[] = {
        {"a to-do file without items", true, true, 0, false},
        {"no list, the import rebuilds it", false, true, 2, false},
        {"no list and no import in this build", false, false, 0, true},
    };
    for (const auto& c : cases) {
        // Removing a file that is not there is no error, so this also works on the first pass and
        // clears the file an earlier case saved.
        fs::remove(project_todo::todo_path(project_file.string()));
        if (c.file_with_no_items) save_todo(Json::array());
        int import_calls = 0;
        if (c.import_set)
            ai_builder::set_build_project([&](const Json& brief, const std::string& folder) {
                ++import_calls;
                EXPECT_EQ(brief["revision"], 3);
                EXPECT_EQ(folder, brief_folder.string());
                return std::vector<std::string>{"Wire the horn", "Draw AUTO"};
            });
        else
            ai_builder::set_build_project({});
        auto d = open();
        const Json items = d->ws->todo.items();
        EXPECT_EQ(static_cast<int>(items.size()), c.total) << c.what;
        EXPECT_EQ(d->_todo_before, items) << c.what;
        // Only the import case expects items, so a total above zero also means one call: the
        // two-item case expects 1, the other two expect 0.
        EXPECT_EQ(import_calls, c.total ? 1 : 0) << c.what;
        for (const Json& item : items) EXPECT_EQ(item["source"], "import") << c.what;
        // arg() replaces every place marked %1, so a total of 2 gives "2 open of 2": a fresh list
        // has nothing done.
        EXPECT_NE(d->head->text().indexOf(QString("%1 open of %1").arg(c.total)), -1) << c.what;
        const std::vector<std::string> expected_log =
            c.info_line ? std::vector<std::string>{std::string("info: ") + ai_builder::NO_IMPORT_TEXT}
                        : std::vector<std::string>{};
        EXPECT_EQ(entries(*d), expected_log) << c.what;
    }
}

TEST_F(BuilderDialogWindow, WithoutAToDoListTheBriefImportOfThisBuildGivesIt) {
    // A developer key: the AI path is there (nothing is sent), so the log holds only the import's.
    key.set("sk-test");
    // SetUp cleared the hook but kept its value. This proves that the binary really registered an
    // import; otherwise the test would exercise an empty hook.
    ASSERT_TRUE(import_of_this_build);
    ai_builder::set_build_project(import_of_this_build);
    fs::remove(project_todo::todo_path(project_file.string()));
    auto d = open();
    const brief::BuildResult built =
        brief::build_project(brief::load_brief(brief_folder.string()), brief_folder.string());
    std::vector<Json> texts;
    for (const Json& item : d->ws->todo.items()) {
        EXPECT_EQ(item["source"], "import");
        texts.push_back(item["text"]);
    }
    // Two empty lists would compare equal below, so there must be at least one item for the
    // comparison to mean something. The vector keeps the order, which is therefore compared too.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(Json(texts), built.report["todo"]);
    EXPECT_TRUE(entries(*d).empty());
    d.reset();

    // A brief the import refuses (it names no project) still opens, from an empty list, and the
    // log says why.
    Json brief = json_loads(test::read_file(brief_folder / "brief.json"));
    brief.erase("project");
    test::write_file(brief_folder / "brief.json", brief.dump(1));
    // The to-do file is still absent, so this window asks the import again, now with a brief that
    // it refuses. The failure has to end up as a log entry and not as an exception from the
    // constructor.
    auto refused = open();
    EXPECT_TRUE(refused->ws->todo.items().empty());
    const std::vector<std::string> log = entries(*refused);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("info: The brief import could not rebuild the to-do list (")) << log[0];
    EXPECT_TRUE(log[0].ends_with("): the run starts with an empty to-do list.")) << log[0];
}

TEST_F(BuilderDialogWindow, DesignNotesFillTheExtraInstructionsAndReachTheTask) {
    Peer peer;
    use(peer);
    // The blank lines and leading spaces are there to show that the notes are trimmed before they
    // fill the field. With notes the field is 150 high, without them 64.
    test::write_file(dir / "AI_DESIGN_NOTES.md", "\n  Two pumps, duty and standby.\n\n");
    auto d = open();
    EXPECT_EQ(d->extra->toPlainText(), "Two pumps, duty and standby.");
    EXPECT_EQ(d->extra->height(), 150);
    EXPECT_TRUE(d->task_text().ends_with(
        "brief revision 3).\n\nInstructions from the user:\nTwo pumps, duty and standby."));
    // Instructions made of white space alone count as none, so the prompt ends after the project
    // and revision and has no empty heading for them.
    d->extra->setPlainText(" \n\t \n");
    EXPECT_TRUE(d->task_text().ends_with("brief revision 3)."));
}

TEST_F(BuilderDialogWindow, WithoutTheServiceStartStaysOffAndTheStatusIsTheFirstEntry) {
    // No developer key, and a gateway address the client refuses (nothing is contacted).
    gateway.set("ftp://127.0.0.1/");
    auto d = open();
    const auto [available, status] = ai_client::status();
    // Asserting that the service is unavailable keeps the rest meaningful: if the address were
    // accepted, Start being off would say nothing about this case.
    ASSERT_FALSE(available);
    EXPECT_FALSE(d->btn_start->isEnabled());
    ASSERT_FALSE(d->_log_lines.empty());
    // Only the first entry is compared. There is neither a to-do file nor an import here, so the
    // note about the empty list may follow it.
    EXPECT_EQ(entries(*d)[0], "error: " + status);
    EXPECT_NE(d->log->toHtml().indexOf("#c53030"), -1);
    // The head label holds markup, so the status is looked up in its escaped form; a status with
    // "<" or "&" would not be found otherwise.
    EXPECT_NE(d->head->text().indexOf(QString::fromStdString(status).toHtmlEscaped()), -1);
}

TEST_F(BuilderDialogWindow, AProjectOrBriefThatCannotBeReadOpensNoWindowAndWritesNothing) {
    Peer peer;
    use(peer);
    const struct {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"project not JSON", [&] { test::write_file(project_file, "{\"tags\": ["); }},
        {"brief folder without brief.json", [&] { fs::remove(brief_folder / "brief.json"); }},
    };
    for (const auto& c : cases) {
        lay_out();
        c.spoil();
        std::set<fs::path> before;
        // The sets hold paths, not contents, so they show that no file appeared or vanished. They
        // are taken after spoil(), which itself removes a file in one case.
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) before.insert(e.path());
        // The exception has to come from the constructor, so no window object exists afterwards
        // and there is nothing to close or join.
        EXPECT_ANY_THROW(AIProjectBuilderDialog(project_file.string(), brief_folder.string())) << c.what;
        std::set<fs::path> after;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) after.insert(e.path());
        EXPECT_EQ(after, before) << c.what;
    }
}

// One run through the phases: a tag is added, a question is open while the window runs; the user
// looks at the live to-do list, clicks Stop and answers; the run stops with a change to save.
TEST_F(BuilderDialogWindow, TheControlsFollowTheRunThroughItsPhases) {
    // One reply carries the text, the tag and the question. The stop comes while the question is
    // open, so the run ends before a second request, and one scripted reply is enough.
    Peer peer({Peer::reply(reply(Json::array({text("Adding the lamp."), one_tag("Lamp_1"),
                                              ask_call("toolu_q", "Which colour?")})))});
    use(peer);
    save_todo(Json::array({project_todo::_item("Lamp")}));
    auto d = open();
    ASSERT_EQ(phase_of(*d), READY);
    Phase while_asked{}, after_stop{};
    QString todo_title;
    // This runs inside the question's own event loop while the worker waits for the answer. The
    // phases are stored here and compared after the run, when a failed check can no longer leave
    // the question unanswered.
    InputAnswerer answerer({[&](QInputDialog& box) {
        while_asked = phase_of(*d);
        // Set up before _show_todo(), whose window then gets closed by the timer. It is closed
        // before Stop is clicked, so the title it records is that of the live view.
        OnNextWindow<ProjectTodoDialog> todo([&](ProjectTodoDialog* t) {
            todo_title = t->windowTitle();
            t->reject();
        });
        d->_show_todo();
        d->btn_stop->click();
        after_stop = phase_of(*d);
        box.setTextValue("green");
        // Stop does not break off the step in hand. The run needs this answer to finish the step
        // and then ends, which is why the log shows the result "green" after the stop notice.
        box.accept();
    }});
    d->btn_start->click();
    EXPECT_EQ(phase_of(*d), RUNNING);
    // A second start is impossible.
    d->_start();
    ASSERT_TRUE(wait_until([&] { return !d->running(); }));
    // The thread's end and the window's reaction to it are separate moments: the controls change
    // once the event loop has delivered the end. Checking the phase straight after running() turns
    // false could still see STOPPING.
    ASSERT_TRUE(wait_until([&] { return d->btn_save->isEnabled() && d->btn_start->isEnabled(); }, 5));
    EXPECT_EQ(while_asked, RUNNING);
    EXPECT_EQ(after_stop, STOPPING);
    EXPECT_EQ(phase_of(*d), ENDED_WITH_CHANGES);
    EXPECT_EQ(todo_title, "To-do list (AI Builder run) -- live, the AI is working");
    EXPECT_EQ(peer.requests().size(), 1u);
    const std::vector<std::string> got = entries(*d);
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(got[0], "info: Started. You can stop at any time; what was built so far can still be saved.");
    EXPECT_EQ(got[1], "progress: Adding the lamp.");
    EXPECT_TRUE(got[2].starts_with("tool: \u25B6 add_tags  {")) << got[2];
    EXPECT_TRUE(got[3].starts_with("ok:    \u2714 add_tags (0.0 s): ")) << got[3];
    EXPECT_EQ(got[4], "tool: \u25B6 ask_user  {\"question\": \"Which colour?\"}");
    // The stop notice lies between the call and its result because Stop was clicked from within
    // the open question.
    EXPECT_EQ(got[5], "info: Stopping after the current step\u2026");
    EXPECT_TRUE(got[6].starts_with("ok:    \u2714 ask_user (") && got[6].ends_with(" s): green")) << got[6];
    EXPECT_EQ(got[7], "info: Stopped by the user.");
    // The added tag is the one change. The single to-do item was never ticked, hence 0/1.
    EXPECT_EQ(got[8], "info: Changes: 1 \u00B7 to-do done: 0/1 \u00B7 compile errors: 0. Click 'Save to project' to "
                      "keep them.");
    EXPECT_EQ(got.back(), "info: " + d->agent->cost_breakdown());
    EXPECT_NE(d->cost_lbl->text().indexOf("This run: "), -1);
    EXPECT_NE(d->cost_lbl->text().indexOf("project total: "), -1);
    // After the end the to-do view is no longer live.
    OnNextWindow<ProjectTodoDialog> todo([&](ProjectTodoDialog* t) {
        todo_title = t->windowTitle();
        t->reject();
    });
    d->_show_todo();
    EXPECT_EQ(todo_title, "To-do list (AI Builder run)");
    // Closing after the end: at once, without a question, nothing written.
    BoxAnswerer boxes({});
    d->btn_close->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(test::read_file(project_file), original);
}

TEST_F(BuilderDialogWindow, ARunThatEndsWithoutChangesOrFailsLeavesNothingToSave) {
    const struct {
        const char* what;
        Peer::Step step;
        std::string end_entry;
    } cases[] = {
        {"finished", Peer::reply(reply(Json::array({finish_call("toolu_f", "Nothing needed.")}))),
         "done: FINISHED: Nothing needed."},
        {"failed", Peer::api_error(400, "invalid_request_error", "prompt is too long"), "error: prompt is too long"},
    };
    for (const auto& c : cases) {
        // Declared before the window, so it is destroyed after it, and the peer is still there as
        // long as the window may use it.
        Peer peer({c.step});
        use(peer);
        auto d = open();
        d->btn_start->click();
        ASSERT_TRUE(wait_until([&] { return !d->running() && d->btn_start->isEnabled(); })) << c.what;
        EXPECT_EQ(phase_of(*d), ENDED_WITHOUT) << c.what;
        const std::vector<std::string> got = entries(*d);
        const auto end = std::find(got.begin(), got.end(), c.end_entry);
        ASSERT_NE(end, got.end()) << c.what;
        // The summary has to be the entry right after the end entry. Checking that there is one
        // keeps the next line from reading past the end of the list.
        ASSERT_NE(end + 1, got.end()) << c.what;
        EXPECT_TRUE(end[1].ends_with("compile errors: 0. Nothing to save.")) << end[1];
        if (std::string(c.what) == "failed") {
            EXPECT_NE(d->log->toHtml().indexOf("#c53030"), -1);
        }
    }
}

TEST_F(BuilderDialogWindow, AfterAFailedRunStartRunsAgainOnWhatTheWindowHoldsAndSaveRecordsBoth) {
    // The replies are used in order: the first run gets the error, the second the tag and the
    // finish. The 400 is not tried again by the client, or the second reply would have gone to the
    // first run.
    Peer peer({Peer::api_error(400, "invalid_request_error", "prompt is too long"),
               Peer::reply(reply(Json::array({one_tag("Lamp_2"), finish_call("toolu_f", "Lamp added.")})))});
    use(peer);
    auto d = open();
    d->btn_start->click();
    ASSERT_TRUE(wait_until([&] { return !d->running() && d->btn_start->isEnabled(); }));
    EXPECT_EQ(phase_of(*d), ENDED_WITHOUT);
    // Typed between the runs, so finding it in the second request shows that Start reads the field
    // anew and does not reuse the first prompt.
    d->extra->setPlainText("Only the lamp.");
    d->btn_start->click();
    EXPECT_EQ(phase_of(*d), RUNNING);
    ASSERT_TRUE(wait_until([&] { return !d->running() && d->btn_start->isEnabled(); }));
    EXPECT_EQ(phase_of(*d), ENDED_WITH_CHANGES);
    ASSERT_EQ(peer.requests().size(), 2u);
    EXPECT_NE(bodies(peer)[1].dump().find("Only the lamp."), std::string::npos);
    const std::vector<std::string> got = entries(*d);
    EXPECT_NE(std::find(got.begin(), got.end(), "error: prompt is too long"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "done: FINISHED: Lamp added."), got.end());

    // The window takes the time for its file names from this function. With it fixed, 17 December
    // 2026 at 03:15:00 becomes the stamp 20261217_031500, and the test can name the log file in
    // advance.
    d->clock = [] { return local_time(2026, 12, 17, 3, 15, 0); };
    BoxAnswerer boxes({QMessageBox::Ok});
    d->btn_save->click();
    ASSERT_TRUE(d->saved);
    const std::string log = test::read_file(dir / "AI_BUILD_LOG_20261217_031500.md");
    EXPECT_NE(log.find("Lamp added."), std::string::npos) << log;
    EXPECT_NE(test::read_file(project_file).find("Lamp_2"), std::string::npos);
}

TEST_F(BuilderDialogWindow, ClosingWhileTheAiWorksAsksAndNoKeepsTheRunGoing) {
    // The second reply is asked for only if the run goes on after the refused close, so the count
    // of two requests at the end is the proof that No left it working.
    Peer peer({Peer::reply(reply(Json::array({ask_call("toolu_q", "Which colour?")}))),
               Peer::reply(reply(Json::array({finish_call("toolu_f", "Done.")})))});
    use(peer);
    auto d = open();
    BoxAnswerer boxes({QMessageBox::No});
    bool still_open = false, still_running = false;
    InputAnswerer answerer({[&](QInputDialog& box) {
        // reject() does not return until its own box is answered. That box lies over the question,
        // so the message box answerer finds it as the active modal widget, clicks No, and control
        // comes back here with the question still open.
        d->reject();
        still_open = d->isVisible();
        still_running = d->running();
        box.setTextValue("red");
        box.accept();
    }});
    d->btn_start->click();
    ASSERT_TRUE(wait_until([&] { return !d->running(); }));
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"The AI is still working. Stop and discard?"});
    EXPECT_TRUE(still_open);
    EXPECT_TRUE(still_running);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(peer.requests().size(), 2u);
}

TEST_F(BuilderDialogWindow, ClosingDuringAnOpenQuestionClosesAtOnceAndJoinsTheWorker) {
    Peer peer({Peer::reply(reply(Json::array({one_tag("Lamp_1"), ask_call("toolu_q", "Which colour?")})))});
    use(peer);
    auto d = open();
    BoxAnswerer boxes({QMessageBox::Yes});
    std::chrono::steady_clock::duration took{};
    bool closed = false;
    // The user closes the window while the question waits for an answer, and confirms.
    InputAnswerer answerer({[&](QInputDialog&) {
        // The question is left unanswered on purpose. The close is put off to the event loop so
        // that this callback has returned before the window starts closing. With the window as
        // context, the call is dropped should the window be gone first.
        QTimer::singleShot(0, d.get(), [&] {
            const auto t0 = std::chrono::steady_clock::now();
            d->reject();
            took = std::chrono::steady_clock::now() - t0;
            closed = !d->isVisible();
        });
    }});
    d->btn_start->click();
    // The run's last event arrives while closing waits: by then nothing in the window is clickable.
    std::optional<bool> clickable_at_error;
    // Connected after Start, since there must be a worker to connect to. The queued connection
    // runs the lambda in the window's thread, where isEnabled() may be read, and not in the worker
    // that sends the event.
    QObject::connect(d->worker.get(), &ai_builder::Worker::event, d.get(), [&](const QString& kind, const Json&) {
        if (kind == "error") clickable_at_error = d->isEnabled();
    }, Qt::QueuedConnection);
    ASSERT_TRUE(wait_until([&] { return closed; }, 20));
    EXPECT_EQ(clickable_at_error, std::optional<bool>(false));
    // The question would have waited for an answer that never comes. A short time shows that
    // closing released the worker from it and did not sit out a timeout.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"The AI is still working. Stop and discard?"});
    ASSERT_TRUE(d->worker);
    EXPECT_TRUE(d->worker->isFinished());
    EXPECT_TRUE(d->bridge->is_closed());
    // The question box has gone with it.
    ASSERT_TRUE(wait_until([] { return !qobject_cast<QInputDialog*>(QApplication::activeModalWidget()); }, 5));
    EXPECT_FALSE(d->saved);
    EXPECT_EQ(test::read_file(project_file), original);
    // Still one request: the broken-off question was not reported back to the service as a result.
    EXPECT_EQ(peer.requests().size(), 1u);
    d.reset();
    // Closing has already joined the thread, so the destructor has no running run to hand over.
    EXPECT_EQ(RunKeeper::instance().kept(), 0u);
}

TEST_F(BuilderDialogWindow, AWindowThatGoesWhileItsRunWaitsLeavesTheRunToTheKeeper) {
    Peer::Step slow = Peer::reply(reply(Json::array({finish_call("toolu_f", "Done.")})));
    // The delay holds the answer back for a second, long enough for the window to be destroyed
    // while the worker is still waiting for it.
    slow.delay_s = 1.0;
    Peer peer({slow});
    use(peer);
    auto d = open();
    d->btn_start->click();
    // Waits until the peer has seen the request. Destroying the window sooner could hit a run that
    // has not yet begun to wait.
    ASSERT_TRUE(wait_until([&] { return !peer.requests().empty(); }, 10));
    // Counted relative to this value, so a run that was already with the keeper would not upset
    // the check.
    const std::size_t before = RunKeeper::instance().kept();
    d.reset();
    EXPECT_EQ(RunKeeper::instance().kept(), before + 1);
    // Once the thread has ended the keeper deletes the run.
    EXPECT_TRUE(wait_until([&] { return RunKeeper::instance().kept() == before; }, 20));
}

// Save without a run: a routine of the user's that the result replaces is named in the Save box; a
// failure before the project is written keeps the window open with nothing saved, one after it
// is a warning on a saved result.
TEST_F(BuilderDialogWindow, SaveNamesReplacedRoutinesAndTellsFailuresApart) {
    Peer peer;
    use(peer);
    {
        // Puts a routine named Legacy into the file itself, so the windows opened below find it
        // there before their own work begins and can tell a replaced routine from a new one.
        ai_builder::Workspace before(read_json_file(project_file));
        before.write_routine("Legacy", "VAR\n    k : INT;\nEND_VAR\nk := k + 2;\n");
        test::write_file(project_file, before.result_json());
    }
    const struct {
        const char* what;
        std::function<void()> spoil;
        bool saved;
        std::string box_start;
    } cases[] = {
        {"clean", [] {}, true, "Saved. The previous file is kept as\n"},
        {"project file gone", [&] { fs::remove(project_file); }, false, "The result was not saved:\n"},
        {"to-do file blocked",
         [&] { fs::create_directories(fs::path(project_todo::todo_path(project_file.string())) / "x"); }, true,
         "Saved. The previous file is kept as\n"},
    };
    const std::string project_text = test::read_file(project_file);
    for (const auto& c : cases) {
        // The blocked case leaves a directory at this path, which a plain remove could not take
        // away as it is not empty.
        fs::remove_all(project_todo::todo_path(project_file.string()));
        test::write_file(project_file, project_text);
        auto d = open();
        d->ws->write_routine("Legacy", "VAR\n    n : INT;\nEND_VAR\nn := n + 1;\n");
        // Spoiled only after the window is open: with the project file gone beforehand, the
        // constructor would throw and Save would never be reached.
        c.spoil();
        BoxAnswerer boxes({QMessageBox::Ok});
        // Called directly because the Save button is off without a run, and a click on a disabled
        // button does nothing.
        d->_save();
        EXPECT_EQ(d->saved, c.saved) << c.what;
        EXPECT_EQ(d->isVisible(), !c.saved) << c.what;
        ASSERT_EQ(boxes.texts.size(), 1u) << c.what;
        const std::string& box = boxes.texts[0];
        EXPECT_TRUE(box.starts_with(c.box_start)) << box;
        const bool names_it = box.find("The run replaced these routines that were there before:\n- Legacy") != std::string::npos;
        // The replaced routines are named only when something was saved; a box that reports a
        // failed save says nothing of them.
        EXPECT_EQ(names_it, c.saved) << box;
        EXPECT_EQ(box.find("The to-do list was not saved") != std::string::npos,
                  std::string(c.what) == "to-do file blocked")
            << box;
    }
}

// ---- A whole scripted run, saved -------------------------------------------------------------

// Each reply of the scripted model answers the request it gets: the next call when the last tool
// result came back without error, else a closing text naming what went wrong (so the run ends
// and the test's checks of the saved files fail).
Peer::Step next_call_after(const std::string& expected_tool, Json call) {
    // The reply is computed when the request arrives. Both captures are copies, since the step is
    // used long after this function has returned. The tool's name serves the message only; what is
    // checked is that there is one result and that it is no error.
    return by_body([expected_tool, call](const Json& body) {
        const Json results = last_results(body);
        if (!expected_tool.empty()) {
            const bool ok = results.size() == 1 && !results[0].value("is_error", false);
            // Ending with plain text stops the run without a finish call, so the expected "done"
            // entry is missing and the reason stands in the log in its place. An empty tool name
            // skips the check, for the first request, which has no result to look at.
            if (!ok) return reply(Json::array({text("unexpected result of " + expected_tool + ": " + results.dump())}),
                                  "end_turn");
        }
        return reply(Json::array({call}));
    });
}

// The same, for a call whose result must be an error holding the given words.
Peer::Step next_call_after_refusal(const std::string& expected_tool, const std::string& words, Json call) {
    return by_body([expected_tool, words, call](const Json& body) {
        const Json results = last_results(body);
        // The words are sought in the whole result as written out, so the check does not depend on
        // how its content is nested.
        const bool refused = results.size() == 1 && results[0].value("is_error", false) &&
                             results[0].dump().find(words) != std::string::npos;
        if (!refused)
            return reply(Json::array({text("expected " + expected_tool + " to be refused: " + results.dump())}),
                         "end_turn");
        return reply(Json::array({call}));
    });
}

// The wall clock, and a file's last change of contents or status, in seconds.
double now_s() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double changed_s(const fs::path& path) {
    struct ::stat st {};
    // lstat looks at a link itself and not at its target, so a link is judged by its own times. A
    // path that cannot be read gives 0 and thus counts as older than any start.
    if (::lstat(path.c_str(), &st) != 0) return 0;
    const auto secs = [](const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; };
    // A copy can be given an old write time, but its status change time is set by the system and
    // stays recent. The later of the two therefore reveals a new backup that a look at the write
    // time alone would miss.
    return std::max(secs(st.st_mtim), secs(st.st_ctim));
}

// Reads the saved files with Python's own JSON parser, so the check does not rest on the code that
// wrote them. Headings are the lines starting "## ", with three characters cut: "## Cost" gives
// "Cost", while "# " and "### " lines do not match.
const char* const READ_BACK = R"(import json, sys
project, todo, log = sys.argv[1:4]
p = json.load(open(project, encoding='utf-8'))
t = json.load(open(todo, encoding='utf-8'))
text = open(log, encoding='utf-8').read()
heads = [line[3:] for line in text.splitlines() if line.startswith('## ')]
print(json.dumps({
    'tags': [x['name'] for x in p['tags']],
    'routines': [r['name'] for r in p['logic_routines']],
    'todo': [[i['text'], i['done'], i['note'], i['updated']] for i in t['items']],
    'heads': heads,
    'first_line': text.splitlines()[0],
}))
)";

TEST_F(BuilderDialogWindow, AScriptedRunSavesBehindABackupWithItsToDoListAndBuildLog) {
    const char* routine = "VAR\n    n : INT;\nEND_VAR\nn := n + 1;\n";
    // Seven steps for seven requests. Each reply depends on the result before it, so a tool that
    // fails, or a refusal that does not come, ends the script early and the request count no
    // longer fits.
    Peer peer({
        next_call_after("", tool_use("toolu_1", "project_summary")),
        // The brief lists two pictures that lie outside its folder: one by "..", one through a
        // link. Both are refused, and nothing of them reaches the service.
        next_call_after("project_summary", tool_use("toolu_v1", "view_attachment", Json{{"name", "../secret.png"}})),
        next_call_after_refusal("view_attachment", "not found in the brief folder",
                                tool_use("toolu_v2", "view_attachment", Json{{"name", "Linked"}})),
        next_call_after_refusal("view_attachment", "not found in the brief folder",
                        tool_use("toolu_2", "add_tags",
                                 Json{{"tags", Json::array({Json{{"name", "Lamp_Green"}, {"data_type", "BOOL"},
                                                                 {"description", "Green lamp"}}})}})),
        next_call_after("add_tags",
                        tool_use("toolu_3", "write_routine", Json{{"name", "Lamp_Logic"}, {"source", routine}})),
        next_call_after("write_routine",
                        tool_use("toolu_4", "mark_todo", Json{{"index", 0}, {"note", "Lamp_Logic counts"}})),
        next_call_after("mark_todo", finish_call("toolu_5", "Lamp added and counted.")),
    });
    use(peer);
    save_todo(project_todo::from_import(Json::array({"Start motor", "Alarm horn"})));
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(30);
    // Thirty hours back, so that the backup's write time can only match if it was carried over
    // from the original.
    fs::last_write_time(project_file, old_time);
    const fs::path brief_file = brief_folder / "brief.json";
    {
        // A real picture, so that a refusal has to come from where the file lies and not from
        // contents that cannot be read.
        QImage secret(8, 8, QImage::Format_RGB32);
        secret.fill(Qt::red);
        ASSERT_TRUE(secret.save(QString::fromStdString((dir / "secret.png").string())));
        fs::create_directories(brief_folder / "attachments");
        fs::create_symlink(dir / "secret.png", brief_folder / "attachments" / "linked.png");
        Json brief = json_loads(test::read_file(brief_file));
        brief["attachments"] = Json{{"files", Json::array({Json{{"name", "Secret"}, {"saved_path", "../secret.png"}},
                                                           Json{{"name", "Linked"},
                                                                {"saved_path", "attachments/linked.png"}}})}};
        test::write_file(brief_file, brief.dump(1));
    }
    // Pauses on both sides of the start time, because file times can be coarser than the clock
    // read here. Without them a file laid out just before could seem to be as new as the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double start = now_s();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    auto d = open();
    d->clock = [] { return local_time(2026, 12, 17, 3, 15, 0); };
    d->btn_start->click();
    ASSERT_TRUE(wait_until([&] { return !d->running() && d->btn_save->isEnabled(); }, 60)) << testing::PrintToString(d->_log_lines);
    EXPECT_EQ(peer.requests().size(), 7u);
    // Looks through every request the peer received, not just the two after the refusals, for a
    // content block of type image.
    for (const Json& body : bodies(peer))
        EXPECT_EQ(body.dump().find("\"image\""), std::string::npos) << "a picture reached the service";
    const std::vector<std::string> got = entries(*d);
    EXPECT_NE(std::find(got.begin(), got.end(), "done: FINISHED: Lamp added and counted."), got.end());
    // The head line followed the tick.
    EXPECT_NE(d->head->text().indexOf("1 open of 2"), -1);

    BoxAnswerer boxes({QMessageBox::Ok});
    d->btn_save->click();
    ASSERT_TRUE(d->saved);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    const fs::path backup = dir / "Line1.hmi.bak_ai_20261217_031500";
    const fs::path build_log = dir / "AI_BUILD_LOG_20261217_031500.md";
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Saved. The previous file is kept as\n" + backup.string() +
                                  "\nand the run is logged in AI_BUILD_LOG_20261217_031500.md.");
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(test::read_file(backup), original);
    EXPECT_EQ(fs::last_write_time(backup), old_time);

    const fs::path todo = project_todo::todo_path(project_file.string());
    // A directory apart from the project's, as the script would otherwise turn up in the search
    // for new files below.
    test::TempDir scripts;
    test::write_file(scripts / "read_back.py", READ_BACK);
    const Json back = json_loads(test::run_python_script(
        (scripts / "read_back.py").string(), {project_file.string(), todo.string(), build_log.string()}));
    const auto has = [](const Json& list, const std::string& name) {
        return std::find(list.begin(), list.end(), Json(name)) != list.end();
    };
    EXPECT_TRUE(has(back["tags"], "Lamp_Green")) << back["tags"];
    // A tag from the original project, to show that the run added to the tags and did not replace
    // them.
    EXPECT_TRUE(has(back["tags"], "INPUTS.Start")) << back["tags"];
    EXPECT_TRUE(has(back["routines"], "Lamp_Logic")) << back["routines"];
    ASSERT_EQ(back["todo"].size(), 2u);
    EXPECT_EQ(back["todo"][0][0], "Start motor");
    EXPECT_EQ(back["todo"][0][1], true);
    EXPECT_EQ(back["todo"][0][2], "Lamp_Logic counts");
    EXPECT_TRUE(back["todo"][0][3].get<std::string>().ends_with(" by AI")) << back["todo"][0];
    EXPECT_EQ(back["todo"][1][1], false);
    EXPECT_EQ(back["heads"], Json::array({"Summary", "Cost", "Changes", "To do", "Log"}));
    EXPECT_EQ(back["first_line"], "# AI Project Builder run 20261217_031500");

    // Nothing else was written or made: the brief, its folder and the rest stay older than the
    // start. The status change time counts, as the backup carries the original's write time.
    std::set<fs::path> newer;
    // Directories are visited as well as files, so something created and deleted again inside the
    // brief folder would still show through that folder's changed time.
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        if (changed_s(e.path()) > start) newer.insert(e.path());
    // Five paths: the project, its backup, the to-do list, the build log and the usage ledger kept
    // for the project. Comparing whole sets fails on a missing file as well as on an extra one.
    const std::set<fs::path> expected{project_file, backup, todo, build_log,
                                      fs::path(ai_usage::ledger_path(project_file.string()))};
    EXPECT_EQ(newer, expected);
    EXPECT_LT(changed_s(brief_file), start);
}

}  // namespace
}  // namespace velquor::ai_builder_test
