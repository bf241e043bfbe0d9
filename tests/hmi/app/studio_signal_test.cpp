// The studio program on the X11 display, driven with real input (xdotool), ended by a signal
// while one of its boxes waits for an answer: it ends within seconds, keeps the unsaved work in a
// recovery file without touching the project file, and the next start offers that work.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <array>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/json_codec.h"
#include "session/project/project_document.h"

#include "support/child_process.h"
#include "support/shell_output.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velquor::Json;
using velquor::test::ChildProcess;
using velquor::test::read_file;
using velquor::test::TempDir;
using velquor::test::wait_until;

namespace {

bool on_x11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

std::string run(const std::string& command) { return velquor::test::shell_output(command); }

// The first window of the process whose title matches `pattern` (a regular expression). Both
// conditions must hold: by default xdotool takes a window that meets either, so any window of
// the process would do for any title.
std::string window_of(pid_t pid, const std::string& pattern) {
    const std::string ids = run("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '" +
                                pattern + "' 2>/dev/null");
    return ids.substr(0, ids.find('\n'));
}

// Activates `win` and waits until it has the keyboard. A window just mapped is on the screen before
// the window manager has given it the input focus (on a fresh display, the first window's mapping
// and its focus are far apart): keys sent in between reach another window or none.
bool focus_on(const std::string& win) {
    if (win.empty()) return false;
    return wait_until(
        [&] {
            run("xdotool windowactivate --sync " + win + " 2>/dev/null");
            return run("xdotool getwindowfocus 2>/dev/null") == win;
        },
        std::chrono::seconds(10));
}

struct StudioOnScreen : ::testing::Test {
    TempDir dir;
    fs::path exe = dir / "bin" / "velquor-studio";
    fs::path project = dir / "work" / "plant.hmi";
    std::vector<std::string> env;

    void SetUp() override {
        if (!on_x11()) GTEST_SKIP() << "drives the studio on the X11 display; run under Xvfb with QT_QPA_PLATFORM=xcb";
        if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed (run scripts/setup)";
        fs::create_directories(exe.parent_path());
        std::error_code ec;
        fs::create_hard_link(VELQUOR_STUDIO_EXE, exe, ec);
        if (ec) fs::copy_file(VELQUOR_STUDIO_EXE, exe);
        for (const char* d : {"local", "home", "work", "runtime"}) fs::create_directories(dir / d);
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        env = {"QT_QPA_PLATFORM=xcb", "LOCALAPPDATA=" + (dir / "local").string(), "HOME=" + (dir / "home").string(),
               "XDG_DATA_HOME=" + (dir / "share").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
               "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
    }

    // A saved project whose first screen holds two widgets.
    Json write_project() {
        velquor::ProjectState state = velquor::blank_project_state(nullptr, Json::array());
        Json widgets = Json::array();
        for (int i = 0; i < 2; ++i)
            widgets.push_back(Json{{"type", "PushButton"}, {"widget_id", "b" + std::to_string(i)}, {"x", 60 + 200 * i},
                                   {"y", 60}, {"w", 140}, {"h", 60}, {"label", "Start"}});
        state.screens[0]["canvas"] = Json{{"widgets", widgets}};
        const Json doc = velquor::project_to_document(state);
        velquor::write_json_file(project, doc);
        return doc;
    }

    std::string main_window(pid_t pid, const char* mark = "") {
        return window_of(pid, std::string("^") + mark + "Velquor Studio v");
    }
    bool wait_for_window(ChildProcess& p, const std::string& pattern, int seconds = 30) {
        return wait_until([&] { return !window_of(p.pid(), pattern).empty() || !p.running(); },
                          std::chrono::seconds(seconds)) &&
               p.running();
    }
    // Keys to the studio's main window, as a user at it types them.
    void keys(pid_t pid, const std::string& keys, const char* mark = "") {
        ASSERT_TRUE(focus_on(main_window(pid, mark))) << "the main window did not take the keyboard";
        run("xdotool key --clearmodifiers " + keys);
    }
    // A press on the canvas first, so the keys reach the window and not a text field.
    void edit(pid_t pid, const std::string& what) {
        const std::string win = main_window(pid);
        ASSERT_TRUE(focus_on(win)) << "the main window did not take the keyboard";
        run("xdotool mousemove --window " + win + " 800 700 click 1");
        keys(pid, what);
    }

    void signal_with_each_box_open(int sig);

    // The main window's close (Alt+F4) and `key` to the editor's "Unsaved Changes" question.
    void close_and_answer(ChildProcess& studio, const char* key, const std::string& what, const fs::path& err) {
        keys(studio.pid(), "alt+F4");
        ASSERT_TRUE(wait_until([&] { return !window_of(studio.pid(), "^Unsaved Changes$").empty(); },
                               std::chrono::seconds(15)))
            << what << read_file(err);
        ASSERT_TRUE(focus_on(window_of(studio.pid(), "^Unsaved Changes$"))) << what;
        run(std::string("xdotool key ") + key);
    }
    // Save (the default) to the question: the studio ends, the work in the project file `saved` and
    // in no recovery file.
    void close_and_save(ChildProcess& studio, const std::string& what, const fs::path& err, Json& saved) {
        ASSERT_NO_FATAL_FAILURE(close_and_answer(studio, "Return", what, err));
        ASSERT_TRUE(wait_until([&] { return !studio.running(); }, std::chrono::seconds(15)))
            << what << ": Save did not end the studio";
        saved = velquor::read_json_file(project);
        EXPECT_TRUE(recovery_files().empty()) << what;
    }
    // A signal: the studio ends asking nothing, the project file as it was, the work in the one
    // recovery file, `recovered`.
    void end_and_recover(ChildProcess& studio, int sig, const std::string& on_disk, const std::string& what,
                         const fs::path& err, Json& recovered) {
        ASSERT_NO_FATAL_FAILURE(end_by_signal(studio, sig, what));
        EXPECT_EQ(read_file(project), on_disk) << what;
        const std::vector<fs::path> found = recovery_files();
        ASSERT_EQ(found.size(), 1u) << what << read_file(err);
        recovered = velquor::read_json_file(found[0]);
    }
    // Cancel (Escape) to the question: it goes, and the studio stays open on the editor `editor`
    // with the project file as it was.
    void close_then_cancel(ChildProcess& studio, const std::string& editor, const std::string& on_disk,
                           const std::string& what, const fs::path& err) {
        ASSERT_NO_FATAL_FAILURE(close_and_answer(studio, "Escape", what, err));
        ASSERT_TRUE(wait_until([&] { return window_of(studio.pid(), "^Unsaved Changes$").empty(); },
                               std::chrono::seconds(10)))
            << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(studio.running()) << what << ": Cancel ended the studio";
        EXPECT_FALSE(main_window(studio.pid()).empty()) << what;
        EXPECT_FALSE(window_of(studio.pid(), editor).empty()) << what;
        EXPECT_EQ(read_file(project), on_disk) << what;
    }

    // Sends `sig`: the studio ends within 2 s, asking nothing. Its parent here reaps it at once,
    // so the time is the studio's own.
    static void end_by_signal(ChildProcess& studio, int sig, const std::string& what) {
        const auto sent = std::chrono::steady_clock::now();
        studio.signal(sig);
        ASSERT_TRUE(wait_until([&] { return !studio.running(); }, std::chrono::seconds(20)))
            << what << ": still running 20 s after the signal";
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2)) << what;
    }

    // The recovery files of the per-user folder and beside the project.
    std::vector<fs::path> recovery_files() {
        std::vector<fs::path> out;
        for (const fs::path& folder : {dir / "local" / "Velquor" / "Recovery", project.parent_path()}) {
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().filename().string().ends_with("_recovery.hmi")) out.push_back(it->path());
        }
        return out;
    }
};

enum class Box { UntitledClose, DiscardOnNew, ChangedOnDiskAtSave, ChangedOnDiskAtExit };

// One run per box that can be open when the signal comes.
void StudioOnScreen::signal_with_each_box_open(int sig) {
    struct Row {
        Box box;
        const char* title;
        bool titled;
    };
    const std::vector<Row> rows = {
        {Box::UntitledClose, "Unsaved changes", false},
        {Box::DiscardOnNew, "Unsaved changes", true},
        {Box::ChangedOnDiskAtSave, "Project Changed on Disk", true},
        {Box::ChangedOnDiskAtExit, "Project Changed on Disk", true},
    };
    {
        for (const Row& row : rows) {
            const std::string what = std::string(row.title) + (row.titled ? ", titled" : ", untitled") +
                                     (row.box == Box::ChangedOnDiskAtSave ? ", at save" : "") + ", signal " +
                                     std::to_string(sig);
            for (const fs::path& f : recovery_files()) fs::remove(f);
            const Json original = write_project();
            const fs::path err = dir / "stderr.txt";
            std::string on_disk;
            fs::path kept;
            Json kept_doc;
            {
                ChildProcess studio(exe.string(), {project.string()}, env, err);
                ASSERT_TRUE(wait_for_window(studio, "^Velquor Studio v")) << what << read_file(err);
                if (row.titled) {
                    edit(studio.pid(), "ctrl+a ctrl+d");
                } else {
                    // The work of a project never saved: the widgets copied into a new one.
                    edit(studio.pid(), "ctrl+a ctrl+c ctrl+n");
                    ASSERT_TRUE(wait_for_window(studio, "^Select HMI Model")) << what;
                    ASSERT_TRUE(focus_on(window_of(studio.pid(), "^Select HMI Model"))) << what;
                    run("xdotool key Escape");
                    ASSERT_TRUE(wait_for_window(studio, "^Velquor Studio v.* Untitled$")) << what;
                    edit(studio.pid(), "ctrl+v");
                }
                ASSERT_TRUE(wait_for_window(studio, "^\\*Velquor Studio v")) << what;
                if (row.box == Box::ChangedOnDiskAtSave || row.box == Box::ChangedOnDiskAtExit) {
                    // Another program rewrites the project file meanwhile.
                    Json theirs = original;
                    theirs["screens"][0]["name"] = "Their screen";
                    velquor::write_json_file(project, theirs);
                }
                on_disk = read_file(project);
                if (row.box == Box::ChangedOnDiskAtSave) keys(studio.pid(), "ctrl+s", "\\*");
                else if (row.box == Box::DiscardOnNew) keys(studio.pid(), "ctrl+n", "\\*");
                else keys(studio.pid(), "alt+F4", "\\*");
                ASSERT_TRUE(wait_for_window(studio, std::string("^") + row.title + "$", 15)) << what << read_file(err);

                ASSERT_NO_FATAL_FAILURE(end_by_signal(studio, sig, what));
            }
            // The project file is as the studio found it; the work is in the recovery file.
            EXPECT_EQ(read_file(project), on_disk) << what;
            const std::vector<fs::path> found = recovery_files();
            ASSERT_EQ(found.size(), 1u) << what << read_file(err);
            kept = found[0];
            EXPECT_EQ(kept.parent_path() == project.parent_path(), row.titled) << what << kept;
            kept_doc = velquor::read_json_file(kept);
            EXPECT_EQ(kept_doc["recovery_of"], row.titled ? Json(fs::absolute(project).string()) : Json("")) << what;
            // The work: the widgets of the file and their copies, on the project's first screen.
            const Json& widgets = kept_doc["screens"][0]["canvas"]["widgets"];
            ASSERT_EQ(widgets.size(), row.titled ? 4u : 2u) << what;
            for (std::size_t i = 0; i < widgets.size(); ++i)
                EXPECT_EQ(widgets[i]["label"], "Start") << what;
            for (const char* key : {"tags", "logic_routines", "security", "screen_grid"})
                EXPECT_EQ(kept_doc[key], original[key]) << what << " " << key;

            // The next start offers the work; opened, it is the studio's unsaved project again: a
            // second signal keeps exactly the same work.
            {
                ChildProcess studio(exe.string(), row.titled ? std::vector<std::string>{project.string()}
                                                             : std::vector<std::string>{},
                                    env, err);
                ASSERT_TRUE(wait_for_window(studio, "^Recover Unsaved Work$")) << what << read_file(err);
                ASSERT_TRUE(focus_on(window_of(studio.pid(), "^Recover Unsaved Work$"))) << what;
                run("xdotool key Return");
                ASSERT_TRUE(wait_for_window(studio, "^\\*Velquor Studio v")) << what << read_file(err);
                if (row.titled) {
                    EXPECT_NE(run("xdotool getwindowname " + main_window(studio.pid(), "\\*")).find(project.string()),
                              std::string::npos)
                        << what;
                }
                ASSERT_NO_FATAL_FAILURE(end_by_signal(studio, sig, what));
            }
            EXPECT_EQ(read_file(project), on_disk) << what;
            const std::vector<fs::path> again = recovery_files();
            ASSERT_EQ(again.size(), 1u) << what;
            Json again_doc = velquor::read_json_file(again[0]);
            EXPECT_EQ(again_doc, kept_doc) << what;
        }
    }
}

TEST_F(StudioOnScreen, SigtermWhileABoxIsOpenEndsTheStudioAndKeepsTheWorkForTheNextStart) {
    signal_with_each_box_open(SIGTERM);
}

// The end of the desktop session or terminal.
TEST_F(StudioOnScreen, SighupWhileABoxIsOpenEndsTheStudioAndKeepsTheWorkForTheNextStart) {
    signal_with_each_box_open(SIGHUP);
}

// A studio started with its project, left alone with no editor open and nothing changed: a signal
// ends it within 2 s (its parent reaps it, so the time is the studio's own), it asks nothing,
// writes no recovery file and leaves the project file as it was.
TEST_F(StudioOnScreen, AnIdleStudioEndsOnASignalWithinTwoSecondsAndWritesNothing) {
    for (const int sig : {SIGTERM, SIGHUP}) {
        const std::string what = "idle, signal " + std::to_string(sig);
        for (const fs::path& f : recovery_files()) fs::remove(f);
        write_project();
        const std::string on_disk = read_file(project);
        const fs::path err = dir / "stderr.txt";
        ChildProcess studio(exe.string(), {project.string()}, env, err);
        ASSERT_TRUE(wait_for_window(studio, "^Velquor Studio v")) << what << read_file(err);
        // Past the start-up's own timers and the first paint's work.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ASSERT_FALSE(main_window(studio.pid()).empty()) << what;
        EXPECT_TRUE(main_window(studio.pid(), "\\*").empty()) << what << ": the untouched project shows changes";
        const auto sent = std::chrono::steady_clock::now();
        studio.signal(sig);
        ASSERT_TRUE(wait_until([&] { return !studio.running(); }, std::chrono::seconds(20))) << what;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2)) << what << read_file(err);
        EXPECT_EQ(read_file(project), on_disk) << what;
        EXPECT_TRUE(recovery_files().empty()) << what;
        EXPECT_NE(read_file(exe.parent_path() / "error.log").find("Ending on signal " + std::to_string(sig)),
                  std::string::npos)
            << what;
    }
}

// A disk busy with other writers takes seconds to confirm each sync. The end on a signal waits for
// none: it ends the studio within 2 s all the same, with the work in the recovery file and offered
// at the next start. A save in the same run, which does wait for the disk, shows the disk is slow.
TEST_F(StudioOnScreen, ASignalEndsTheStudioWithinTwoSecondsWhileTheDiskIsSlowToConfirmWrites) {
#ifndef VELQUOR_SLOW_DISK_MODULE
    GTEST_SKIP() << "the slow disk is preloaded, which a sanitizer's build does not allow";
#else
    const fs::path busy = dir / "disk_is_busy";
    std::vector<std::string> slow_env = env;
    slow_env.push_back("LD_PRELOAD=" VELQUOR_SLOW_DISK_MODULE);
    slow_env.push_back("VELQUOR_SLOW_DISK_FROM=" + busy.string());
    for (const int sig : {SIGTERM, SIGHUP}) {
        const std::string what = "signal " + std::to_string(sig);
        for (const fs::path& f : recovery_files()) fs::remove(f);
        fs::remove(busy);
        write_project();
        const fs::path err = dir / "stderr.txt";
        ChildProcess studio(exe.string(), {project.string()}, slow_env, err);
        ASSERT_TRUE(wait_for_window(studio, "^Velquor Studio v")) << what << read_file(err);
        edit(studio.pid(), "ctrl+a ctrl+d");
        ASSERT_TRUE(wait_for_window(studio, "^\\*Velquor Studio v")) << what;
        { std::ofstream(busy.string()) << "busy"; }
        // The anchor: File > Save waits until the disk has the project.
        const auto save_sent = std::chrono::steady_clock::now();
        keys(studio.pid(), "ctrl+s", "\\*");
        ASSERT_TRUE(wait_for_window(studio, "^Velquor Studio v", 60)) << what << read_file(err);
        EXPECT_GE(std::chrono::steady_clock::now() - save_sent, std::chrono::seconds(3)) << what << ": the disk is not slow";
        const std::string on_disk = read_file(project);
        edit(studio.pid(), "ctrl+a ctrl+d");
        ASSERT_TRUE(wait_for_window(studio, "^\\*Velquor Studio v", 30)) << what;
        const auto sent = std::chrono::steady_clock::now();
        studio.signal(sig);
        ASSERT_TRUE(wait_until([&] { return !studio.running(); }, std::chrono::seconds(20))) << what;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2)) << what << read_file(err);
        fs::remove(busy);
        EXPECT_EQ(read_file(project), on_disk) << what;
        const std::vector<fs::path> found = recovery_files();
        ASSERT_EQ(found.size(), 1u) << what << read_file(err);
        // The saved four widgets and their copies.
        const Json kept = velquor::read_json_file(found[0]);
        EXPECT_EQ(kept["screens"][0]["canvas"]["widgets"].size(), 8u) << what;
        ChildProcess next(exe.string(), {project.string()}, env, err);
        EXPECT_TRUE(wait_for_window(next, "^Recover Unsaved Work$")) << what << read_file(err);
    }
#endif
}

// The routine editor of the demo project's Main routine, opened from the project tree as a user
// opens it, with a line typed into its text; the routine window's id.
std::string open_main_routine_and_type(pid_t pid, const std::string& main_win, const std::string& line) {
    // The Project tab of the left dock, then a double-click on the "Main" row of its tree.
    run("xdotool windowactivate --sync " + main_win + " 2>/dev/null; xdotool mousemove --window " + main_win +
        " 171 136 click 1");
    run("sleep 0.5; xdotool mousemove --window " + main_win + " 58 340 click --repeat 2 --delay 80 1");
    std::string routine;
    wait_until([&] { return !(routine = window_of(pid, "^Logic Routine")).empty(); }, std::chrono::seconds(15));
    if (routine.empty()) return routine;
    run("xdotool windowactivate --sync " + routine + " 2>/dev/null; xdotool mousemove --window " + routine +
        " 500 150 click 1; xdotool key --clearmodifiers ctrl+End Return; xdotool type --delay 20 '" + line + "'");
    return routine;
}

// A line typed in a routine editor, then the studio is closed or ended: the routine's own question
// comes before the close and its Cancel keeps the studio open; a signal asks nothing, ends the
// studio within seconds and keeps the typed line in the recovery file.
TEST_F(StudioOnScreen, ARoutineEditorsTypedTextSurvivesTheCloseAndTheSignal) {
    const std::string line = "// typed by hand";
    const auto source_of_main = [](const Json& doc) {
        for (const Json& r : doc["logic_routines"])
            if (r.value("name", "") == "Main") return r.value("source", "");
        return std::string();
    };
    for (const int sig : {0, SIGTERM, SIGHUP}) {
        const std::string what = sig == 0 ? "window close" : "signal " + std::to_string(sig);
        for (const fs::path& f : recovery_files()) fs::remove(f);
        fs::copy_file(VELQUOR_SOURCE_DIR "/docs/Velquor_Demo/Velquor_Demo.hmi", project,
                      fs::copy_options::overwrite_existing);
        const std::string on_disk = read_file(project);
        const fs::path err = dir / "stderr.txt";
        ChildProcess studio(exe.string(), {project.string()}, env, err);
        ASSERT_TRUE(wait_for_window(studio, "^Velquor Studio v")) << what << read_file(err);
        // A title no window has finds none, though the main window is shown.
        EXPECT_TRUE(window_of(studio.pid(), "^No window has this title$").empty()) << what;
        const std::string routine = open_main_routine_and_type(studio.pid(), main_window(studio.pid()), line);
        ASSERT_FALSE(routine.empty()) << what << ": the routine editor did not open";
        if (sig == 0) {
            // The window's close asks the routine's question first; Cancel (Escape) keeps all open.
            ASSERT_NO_FATAL_FAILURE(close_then_cancel(studio, "^Logic Routine", on_disk, what, err));
            // Then Save (the default): the routine is saved into the project, and the project
            // into its file as the studio closes.
            Json saved;
            ASSERT_NO_FATAL_FAILURE(close_and_save(studio, what, err, saved));
            EXPECT_NE(source_of_main(saved).find(line), std::string::npos) << what;
            continue;
        }
        Json recovered;
        ASSERT_NO_FATAL_FAILURE(end_and_recover(studio, sig, on_disk, what, err, recovered));
        EXPECT_NE(source_of_main(recovered).find(line), std::string::npos) << what;
    }
}

// A line typed into a routine opened from the Logic Editor's list, then thrown away: the routine's
// Cancel button, or Escape and Discard to its question. The routine window goes and the list stays
// open; a signal then keeps that line in no recovery file, and the project file is as it was.
TEST_F(StudioOnScreen, RoutineTextThrownAwayWhileTheLogicEditorStaysOpenIsNotKeptOnASignal) {
    const std::string line = "// thrown away";
    for (const bool its_cancel : {true, false}) {
        const std::string what = its_cancel ? "the routine's Cancel" : "Escape, then Discard";
        for (const fs::path& f : recovery_files()) fs::remove(f);
        fs::copy_file(VELQUOR_SOURCE_DIR "/docs/Velquor_Demo/Velquor_Demo.hmi", project,
                      fs::copy_options::overwrite_existing);
        const std::string on_disk = read_file(project);
        const fs::path err = dir / "stderr.txt";
        ChildProcess studio(exe.string(), {project.string()}, env, err);
        ASSERT_TRUE(wait_for_window(studio, "^Velquor Studio v")) << what << read_file(err);
        const std::string main_win = main_window(studio.pid());
        ASSERT_TRUE(focus_on(main_win)) << what;
        // Tools > Logic Editor… from the keyboard: File's menu, four menus on, the second entry that is on.
        run("xdotool mousemove --window " + main_win +
            " 20 12 click 1; sleep 0.5; xdotool key --delay 150 Right Right Right Right Down Return");
        ASSERT_TRUE(wait_for_window(studio, "^Logic Editor$", 15)) << what << read_file(err);
        const std::string list = window_of(studio.pid(), "^Logic Editor$");
        // A double-click on a routine's row of the list.
        run("xdotool windowactivate --sync " + list + " 2>/dev/null; xdotool mousemove --window " + list +
            " 140 185 click --repeat 2 --delay 80 1");
        ASSERT_TRUE(wait_for_window(studio, "^Logic Routine", 15)) << what << read_file(err);
        const std::string routine = window_of(studio.pid(), "^Logic Routine");
        ASSERT_TRUE(focus_on(routine)) << what;
        run("xdotool mousemove --window " + routine + " 500 150 click 1; xdotool key --clearmodifiers ctrl+End Return; " +
            "xdotool type --delay 20 '" + line + "'");
        if (its_cancel) {
            // Cancel, left of Save && Close at the window's bottom right.
            run("eval $(xdotool getwindowgeometry --shell " + routine +
                "); xdotool mousemove $((X+WIDTH-169)) $((Y+HEIGHT-42)) click 1");
        } else {
            run("xdotool key Escape");
            ASSERT_TRUE(wait_for_window(studio, "^Unsaved Changes$", 10)) << what;
            ASSERT_TRUE(focus_on(window_of(studio.pid(), "^Unsaved Changes$"))) << what;
            // Save has the focus; Discard is next to it.
            run("xdotool key Tab space");
        }
        ASSERT_TRUE(wait_until([&] { return window_of(studio.pid(), "^Logic Routine").empty(); },
                               std::chrono::seconds(10)))
            << what << ": the routine window stayed open";
        EXPECT_TRUE(window_of(studio.pid(), "^Unsaved Changes$").empty()) << what;
        EXPECT_FALSE(window_of(studio.pid(), "^Logic Editor$").empty()) << what << ": the list closed";
        ASSERT_NO_FATAL_FAILURE(end_by_signal(studio, SIGTERM, what));
        EXPECT_EQ(read_file(project), on_disk) << what;
        for (const fs::path& f : recovery_files())
            EXPECT_EQ(read_file(f).find(line), std::string::npos) << what << ": the thrown-away line came back in " << f;
    }
}

// The Data Exchange window's draft, a device renamed in its editor and not saved: the window
// close asks its question before anything closes, Cancel keeps the studio open, Save puts the list
// into the project file; a signal asks nothing and keeps the draft in the recovery file.
TEST_F(StudioOnScreen, TheDataExchangeDraftSurvivesTheCloseAndTheSignal) {
    const auto device_name = [](const Json& doc) {
        const Json& devices = doc["device_io_modules"];
        return devices.is_array() && !devices.empty() ? devices[0].value("name", "") : std::string();
    };
    for (const int sig : {0, SIGTERM, SIGHUP}) {
        const std::string what = sig == 0 ? "window close" : "signal " + std::to_string(sig);
        for (const fs::path& f : recovery_files()) fs::remove(f);
        velquor::ProjectState state = velquor::blank_project_state(nullptr, Json::array());
        state.device_io_modules = Json::array({Json{{"device_id", "d1"}, {"name", "Pump"}, {"enabled", false},
                                                    {"protocol", "modbus_tcp"}}});
        velquor::write_json_file(project, velquor::project_to_document(state));
        const std::string on_disk = read_file(project);
        const fs::path err = dir / "stderr.txt";
        ChildProcess studio(exe.string(), {project.string()}, env, err);
        ASSERT_TRUE(wait_for_window(studio, "^Velquor Studio v")) << what << read_file(err);
        // Project > Data Exchange… from the keyboard: File's menu, three menus on, the fifth entry.
        const std::string main_win = main_window(studio.pid());
        run("xdotool windowactivate --sync " + main_win + " 2>/dev/null; xdotool mousemove --window " + main_win +
            " 20 12 click 1; sleep 0.5; xdotool key --delay 150 Right Right Right Down Down Down Down Return");
        ASSERT_TRUE(wait_for_window(studio, "^Data Exchange$", 15)) << what << read_file(err);
        const std::string exchange = window_of(studio.pid(), "^Data Exchange$");
        // The device's name field, at the top of the editor beside the device list.
        run("xdotool windowactivate --sync " + exchange + " 2>/dev/null; xdotool mousemove --window " + exchange +
            " 560 24 click 1; xdotool key --clearmodifiers End; xdotool type --delay 40 Two");
        if (sig == 0) {
            ASSERT_NO_FATAL_FAILURE(close_then_cancel(studio, "^Data Exchange$", on_disk, what, err));
            Json saved;
            ASSERT_NO_FATAL_FAILURE(close_and_save(studio, what, err, saved));
            EXPECT_EQ(device_name(saved), "PumpTwo") << what;
            continue;
        }
        Json recovered;
        ASSERT_NO_FATAL_FAILURE(end_and_recover(studio, sig, on_disk, what, err, recovered));
        EXPECT_EQ(device_name(recovered), "PumpTwo") << what;
    }
}

// The forms of the tag panel, each opened from the panel as a user opens it with fields typed in
// and not OK'd: a signal asks nothing, ends the studio within seconds and keeps what was typed in
// the recovery file, as OK would have applied it; the project file is as it was.
TEST_F(StudioOnScreen, TheTagPanelsFormsKeepTheirTypedFieldsOnASignal) {
    struct Row {
        const char* form;
        // From the Tags tab of the left dock to the form, with its fields typed; the form's title.
        std::function<void(pid_t, const std::string& main_win)> open_and_type;
        const char* title;
        std::function<bool(const Json&)> kept;
    };
    const std::vector<Row> rows = {
        {"Edit Tag",
         [](pid_t, const std::string& main_win) {
             // A double-click on the "Speed" row; three tabs on from Name is Description.
             run("xdotool mousemove --window " + main_win + " 47 215 click --repeat 2 --delay 80 1");
         },
         "^Edit Tag$",
         [](const Json& doc) {
             for (const Json& t : doc["tags"])
                 if (t.value("name", "") == "Speed") return t.value("description", "") == "typed by hand";
             return false;
         }},
        {"UDT editor",
         [](pid_t pid, const std::string& main_win) {
             // "+ Add Tag", its "UDT Types…", then the manager's "+ New Type".
             run("xdotool mousemove --window " + main_win + " 52 1112 click 1");
             std::string add;
             wait_until([&] { return !(add = window_of(pid, "^Add Tag$")).empty(); }, std::chrono::seconds(10));
             run("xdotool mousemove --window " + add + " 358 52 click 1");
             std::string types;
             wait_until([&] { return !(types = window_of(pid, "^UDT Types$")).empty(); }, std::chrono::seconds(10));
             // On a busy machine the window can still be moving into place when the click comes:
             // it is clicked again until the editor shows.
             for (int attempt = 0; attempt < 3; ++attempt) {
                 run("xdotool windowactivate --sync " + types + " 2>/dev/null; sleep 0.5; xdotool mousemove 626 744 click 1");
                 if (wait_until([&] { return !window_of(pid, "^UDT \u2014 ").empty(); }, std::chrono::seconds(5))) break;
             }
         },
         "^UDT \u2014 ",
         [](const Json& doc) {
             for (const Json& d : doc["logic_udt_defs"])
                 if (d.value("name", "") == "Valve") return true;
             return false;
         }},
    };
    for (const Row& row : rows) {
        const std::string what = row.form;
        for (const fs::path& f : recovery_files()) fs::remove(f);
        velquor::ProjectState state = velquor::blank_project_state(nullptr, Json::array());
        state.tags = Json::array({Json{{"name", "Speed"}, {"data_type", "INT"}, {"plc_address", "HR:1"}, {"array_dim", 1}},
                                  Json{{"name", "M1.Run"}, {"data_type", "BOOL"}, {"plc_address", "M1.Run"},
                                       {"udt_type", "Motor"}, {"udt_instance", "M1"}, {"udt_base_address", "M1"}}});
        state.logic_udt_defs = Json::array({Json{{"udt_id", 1}, {"name", "Motor"},
                                                 {"source", "TYPE Motor : STRUCT Run : BOOL; END_STRUCT END_TYPE"}}});
        velquor::write_json_file(project, velquor::project_to_document(state));
        const std::string on_disk = read_file(project);
        const fs::path err = dir / "stderr.txt";
        ChildProcess studio(exe.string(), {project.string()}, env, err);
        ASSERT_TRUE(wait_for_window(studio, "^Velquor Studio v")) << what << read_file(err);
        const std::string main_win = main_window(studio.pid());
        // The Tags tab of the left dock.
        run("xdotool windowactivate --sync " + main_win + " 2>/dev/null; xdotool mousemove --window " + main_win +
            " 120 136 click 1; sleep 0.5");
        row.open_and_type(studio.pid(), main_win);
        ASSERT_TRUE(wait_for_window(studio, row.title, 15)) << what << read_file(err);
        const std::string form = window_of(studio.pid(), row.title);
        run("xdotool windowactivate --sync " + form + " 2>/dev/null; xdotool key --clearmodifiers " +
            (std::string(row.form) == "Edit Tag" ? "Tab Tab Tab; xdotool type --delay 20 'typed by hand'"
                                                 : "ctrl+a; xdotool type --delay 20 'Valve'"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Json recovered;
        ASSERT_NO_FATAL_FAILURE(end_and_recover(studio, SIGTERM, on_disk, what, err, recovered));
        EXPECT_TRUE(row.kept(recovered)) << what;
    }
}

// Add Tag and Edit Tag, opened from the tag panel of a project opened from its file, with a name
// that is taken and other fields typed, then OK: "Duplicate Tag" shows with the form closed, and
// its OK opens the form again with every typed field, the name selected, so typing a free name
// and OK add (or change) the tag with all of them. A signal while "Duplicate Tag" is open ends
// the studio within seconds and keeps the typed form in the recovery file.
TEST_F(StudioOnScreen, ATagFormWhoseNameIsTakenOpensAgainAsTypedAndASignalAtItsBoxKeepsIt) {
    struct Row {
        const char* form;
        // From the Tags tab to the form: a click on the main window at these points.
        const char* open;
        // Tabs from Name to Description.
        const char* tabs;
        const char* mended;
        const char* kept;  // the tag that holds the typed fields when a signal keeps the form
    };
    const std::vector<Row> rows = {
        {"Edit Tag", "47 215 click --repeat 2 --delay 80 1", "Tab Tab Tab", "Speed2", "Speed"},
        {"Add Tag", "52 1112 click 1", "Tab Tab Tab Tab Tab", "Level", "Taken_Copy"},
    };
    const auto tag = [](const Json& doc, const std::string& name) -> const Json* {
        for (const Json& t : doc["tags"])
            if (t.value("name", "") == name) return &t;
        return nullptr;
    };
    for (const Row& row : rows)
        for (const int sig : {0, SIGTERM}) {
            const std::string what = std::string(row.form) + (sig ? ", a signal at the box" : ", the name mended");
            for (const fs::path& f : recovery_files()) fs::remove(f);
            velquor::ProjectState state = velquor::blank_project_state(nullptr, Json::array());
            state.tags = Json::array({Json{{"name", "Speed"}, {"data_type", "INT"}, {"plc_address", "HR:1"}, {"array_dim", 1}},
                                      Json{{"name", "Taken"}, {"data_type", "INT"}, {"plc_address", "HR:2"}, {"array_dim", 1}}});
            velquor::write_json_file(project, velquor::project_to_document(state));
            const std::string on_disk = read_file(project);
            const fs::path err = dir / "stderr.txt";
            ChildProcess studio(exe.string(), {project.string()}, env, err);
            ASSERT_TRUE(wait_for_window(studio, "^Velquor Studio v")) << what << read_file(err);
            const std::string main_win = main_window(studio.pid());
            ASSERT_TRUE(focus_on(main_win)) << what;
            run("xdotool mousemove --window " + main_win + " 120 136 click 1; sleep 0.5; xdotool mousemove --window " +
                main_win + " " + row.open);
            const std::string title = std::string("^") + row.form + "$";
            ASSERT_TRUE(wait_for_window(studio, title, 15)) << what << read_file(err);
            ASSERT_TRUE(focus_on(window_of(studio.pid(), title))) << what;
            run(std::string("xdotool key --clearmodifiers ctrl+a; xdotool type --delay 20 Taken; xdotool key ") + row.tabs +
                "; xdotool type --delay 20 'typed by hand'; xdotool key Return");
            ASSERT_TRUE(wait_for_window(studio, "^Duplicate Tag$", 15)) << what << read_file(err);
            EXPECT_TRUE(window_of(studio.pid(), title).empty()) << what << ": the form is shown with its refusal";
            if (sig) {
                Json recovered;
                ASSERT_NO_FATAL_FAILURE(end_and_recover(studio, sig, on_disk, what, err, recovered));
                const Json* t = tag(recovered, row.kept);
                ASSERT_NE(t, nullptr) << what << ": " << recovered["tags"].dump();
                EXPECT_EQ((*t)["description"], "typed by hand") << what;
                EXPECT_EQ((*tag(recovered, "Taken"))["plc_address"], "HR:2") << what;
                continue;
            }
            ASSERT_TRUE(focus_on(window_of(studio.pid(), "^Duplicate Tag$"))) << what;
            run("xdotool key Return");
            // The form again, as typed, its name selected: what is typed now replaces the name.
            ASSERT_TRUE(wait_for_window(studio, title, 15)) << what << ": the form did not open again";
            ASSERT_TRUE(focus_on(window_of(studio.pid(), title))) << what;
            run(std::string("xdotool type --delay 20 ") + row.mended + "; xdotool key Return");
            ASSERT_TRUE(wait_until([&] { return window_of(studio.pid(), title).empty(); }, std::chrono::seconds(10)))
                << what;
            EXPECT_TRUE(window_of(studio.pid(), "^Duplicate Tag$").empty()) << what;
            ASSERT_TRUE(wait_for_window(studio, "^\\*Velquor Studio v")) << what;
            keys(studio.pid(), "ctrl+s", "\\*");
            ASSERT_TRUE(wait_for_window(studio, "^Velquor Studio v")) << what;
            ASSERT_TRUE(wait_until([&] { return read_file(project) != on_disk; }, std::chrono::seconds(10))) << what;
            const Json saved = velquor::read_json_file(project);
            const Json* t = tag(saved, row.mended);
            ASSERT_NE(t, nullptr) << what << ": " << saved["tags"].dump();
            EXPECT_EQ((*t)["description"], "typed by hand") << what;
            EXPECT_EQ((*tag(saved, "Taken"))["plc_address"], "HR:2") << what;
            EXPECT_EQ(saved["tags"].size(), std::string(row.form) == "Add Tag" ? 3u : 2u) << what;
            ASSERT_NO_FATAL_FAILURE(end_by_signal(studio, SIGTERM, what));
        }
}

// A settings window OK'd with nothing changed on a project the studio saved leaves it saved (no
// "*"); a signal then keeps no recovery file (the work is what the file holds), and the next start
// offers nothing. View > Configure Grid… (its third entry that is on) and Project > Screen
// Settings…, whose OK fills in every screen's groups, master and background.
TEST_F(StudioOnScreen, ASettingsOkThatChangedNothingLeavesNoWorkToRecover) {
    struct Row {
        const char* title;
        const char* menu_keys;  // from the File menu
    };
    for (const Row& row : {Row{"Zone Grid Settings", "Right Right Down Down Return"},
                           Row{"Screen Settings", "Right Right Right Return"}}) {
        const std::string what = row.title;
        for (const fs::path& f : recovery_files()) fs::remove(f);
        write_project();
        const fs::path err = dir / "stderr.txt";
        std::string on_disk;
        {
            ChildProcess studio(exe.string(), {project.string()}, env, err);
            ASSERT_TRUE(wait_for_window(studio, "^Velquor Studio v")) << what << read_file(err);
            const std::string written = read_file(project);
            // The file as the studio itself writes it.
            keys(studio.pid(), "ctrl+s");
            ASSERT_TRUE(wait_until([&] { return read_file(project) != written; }, std::chrono::seconds(10))) << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            on_disk = read_file(project);
            const std::string main_win = main_window(studio.pid());
            ASSERT_TRUE(focus_on(main_win)) << what;
            run("xdotool mousemove --window " + main_win + " 20 12 click 1; sleep 0.5; xdotool key --delay 150 " +
                row.menu_keys);
            const std::string title = std::string("^") + row.title + "$";
            ASSERT_TRUE(wait_for_window(studio, title, 15)) << what << read_file(err);
            ASSERT_TRUE(focus_on(window_of(studio.pid(), title))) << what;
            run("xdotool key Return");
            ASSERT_TRUE(wait_until([&] { return window_of(studio.pid(), title).empty(); }, std::chrono::seconds(10)))
                << what << ": the OK did not close the window";
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_TRUE(window_of(studio.pid(), "^\\*Velquor Studio v").empty()) << what << ": the OK marked the project";
            ASSERT_NO_FATAL_FAILURE(end_by_signal(studio, SIGTERM, what));
        }
        EXPECT_EQ(read_file(project), on_disk) << what;
        EXPECT_TRUE(recovery_files().empty()) << what;
        ChildProcess next(exe.string(), {project.string()}, env, err);
        ASSERT_TRUE(wait_for_window(next, "^Velquor Studio v")) << what << read_file(err);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_TRUE(window_of(next.pid(), "^Recover Unsaved Work$").empty()) << what;
        ASSERT_NO_FATAL_FAILURE(end_by_signal(next, SIGTERM, what + ", the next start"));
    }
}

}  // namespace
