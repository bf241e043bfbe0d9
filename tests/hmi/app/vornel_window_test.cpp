// Vornel's own window on the X11 display, driven with real keys (xdotool): its close asks the page's
// question about a label that is not saved, as New and Open do, and a signal keeps the label's
// draft where the next start offers it.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <array>
#include <csignal>
#include <cstdio>
#include <thread>

#include "core/json_codec.h"

#include "support/child_process.h"
#include "support/shell_output.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velquor::Json;
using velquor::test::ChildProcess;
using velquor::test::read_file;
using velquor::test::TempDir;
using velquor::test::wait_until;

namespace vornel_window {

std::string shell(const std::string& command) { return velquor::test::shell_output(command); }

struct VornelOnScreen : ::testing::Test {
    TempDir dir;
    fs::path program = dir / "vornel" / "vornel";
    fs::path draft = dir / "vornel" / "Projects" / ".unsaved_label.draft";
    std::vector<std::string> env;

    void SetUp() override {
#ifndef VELQUOR_VORNEL_EXE
        GTEST_SKIP() << "Vornel is not built in this tree";
#else
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "drives Vornel's window on the X11 display; run under Xvfb with QT_QPA_PLATFORM=xcb";
        if (shell("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed (run scripts/setup)";
        fs::create_directories(program.parent_path());
        std::error_code ec;
        fs::create_hard_link(VELQUOR_VORNEL_EXE, program, ec);
        if (ec) fs::copy_file(VELQUOR_VORNEL_EXE, program);
        fs::copy(fs::path(VELQUOR_SOURCE_DIR) / "frontend", program.parent_path() / "frontend", fs::copy_options::recursive);
        for (const char* d : {"home", "runtime"}) fs::create_directories(dir / d);
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        env = {"QT_QPA_PLATFORM=xcb", "HOME=" + (dir / "home").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
               "XDG_DATA_HOME=" + (dir / "share").string(), "XDG_CACHE_HOME=" + (dir / "cache").string(),
               "XDG_RUNTIME_DIR=" + (dir / "runtime").string(), "LOCALAPPDATA=" + (dir / "local").string()};
#endif
    }

    std::string window_of(ChildProcess& p) {
        const std::string ids =
            shell("xdotool search --all --onlyvisible --pid " + std::to_string(p.pid()) + " --name '^Vornel$' 2>/dev/null");
        return ids.substr(0, ids.find('\n'));
    }
    // Keys to the window, the page having the keyboard (a click on the label's canvas first).
    void keys(const std::string& win, const std::string& what) {
        shell("xdotool windowactivate --sync " + win + " 2>/dev/null; xdotool key --clearmodifiers " + what);
    }
    // Starts Vornel and waits for its window; the window's id.
    std::string start(std::unique_ptr<ChildProcess>& p, const fs::path& err) {
        p = std::make_unique<ChildProcess>(program.string(), std::vector<std::string>{}, env, err);
        std::string win;
        wait_until([&] { return !(win = window_of(*p)).empty() || !p->running(); }, std::chrono::seconds(60));
        return win;
    }
    // "t" (a text element) until the page has it and the program holds the draft: the page takes
    // keys only once it has loaded.
    bool add_text_until_kept(const std::string& win) {
        shell("xdotool windowactivate --sync " + win + " 2>/dev/null; xdotool mousemove --window " + win + " 750 450 click 1");
        return wait_until(
            [&] {
                keys(win, "t");
                return wait_until([&] { return fs::exists(draft); }, std::chrono::milliseconds(1500));
            },
            std::chrono::seconds(60));
    }
    static bool ends_within(ChildProcess& p, std::chrono::seconds bound) {
        return wait_until([&] { return !p.running(); }, bound);
    }
};

}  // namespace vornel_window
using namespace vornel_window;

// A text added, then the window's close (Alt+F4): the page's question comes and the program stays;
// Return (Discard, its primary button) lets the window go, the process ends with status 0 and the
// kept draft goes with it.
TEST_F(VornelOnScreen, TheWindowsCloseAsksAboutTheUnsavedLabelFirst) {
    const fs::path err = dir / "stderr.txt";
    std::unique_ptr<ChildProcess> vornel;
    const std::string win = start(vornel, err);
    ASSERT_FALSE(win.empty()) << read_file(err);
    ASSERT_TRUE(add_text_until_kept(win)) << "the page never kept a draft\n" << read_file(err);
    keys(win, "alt+F4");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(vornel->running()) << "the window closed without asking";
    EXPECT_FALSE(window_of(*vornel).empty());
    keys(win, "Return");
    ASSERT_TRUE(ends_within(*vornel, std::chrono::seconds(20))) << "Discard did not close the window";
    EXPECT_EQ(vornel->exit_status(), 0);
    EXPECT_FALSE(fs::exists(draft)) << "the discarded label is still kept";
}

// A text added, then SIGTERM or SIGHUP: the process ends within seconds and the label's draft is
// kept; the next start offers it, Return opens it, and the label is unsaved again (its close asks).
TEST_F(VornelOnScreen, ASignalKeepsTheUnsavedLabelAndTheNextStartOffersIt) {
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        fs::remove(draft);
        const fs::path err = dir / "stderr.txt";
        std::unique_ptr<ChildProcess> vornel;
        const std::string win = start(vornel, err);
        ASSERT_FALSE(win.empty()) << read_file(err);
        ASSERT_TRUE(add_text_until_kept(win)) << read_file(err);
        // One more text, the signal well before the page would send the change on its own: the
        // window has the page hand its label over as it ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::size_t before = velquor::read_json_file(draft)["project"]["spec"]["elements"].size();
        keys(win, "t");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const auto sent = std::chrono::steady_clock::now();
        vornel->signal(sig);
        ASSERT_TRUE(ends_within(*vornel, std::chrono::seconds(20)));
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
        ASSERT_TRUE(fs::exists(draft));
        const Json kept = velquor::read_json_file(draft);
        ASSERT_TRUE(kept["project"]["spec"]["elements"].is_array()) << kept.dump();
        EXPECT_EQ(kept["project"]["spec"]["elements"].size(), before + 1) << kept.dump();

        std::unique_ptr<ChildProcess> next;
        const std::string again = start(next, err);
        ASSERT_FALSE(again.empty()) << read_file(err);
        // The offer's primary button is Open. The page shows the box once it has loaded, and keeps
        // the label again once it is open: Return is sent until the draft is written anew.
        const auto written = fs::last_write_time(draft);
        const bool reopened = wait_until(
            [&] {
                keys(again, "Return");
                return wait_until(
                    [&] {
                        std::error_code ec;
                        return fs::last_write_time(draft, ec) != written && !ec;
                    },
                    std::chrono::seconds(1));
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(reopened) << "the kept label was not opened again";
        // Unsaved again: the window's close asks.
        keys(again, "alt+F4");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_TRUE(next->running()) << "the label opened again closed without a question";
        EXPECT_TRUE(fs::exists(draft));
        next->signal(SIGTERM);
        ASSERT_TRUE(ends_within(*next, std::chrono::seconds(20)));
        EXPECT_TRUE(fs::exists(draft)) << "the label opened again unsaved is kept again";
    }
}
