#pragma once
// Fixtures of the main window tests: per-user settings in a temporary folder, and a window
// with probe widgets on its canvas.
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QCoreApplication>
#include <QMenu>
#include <QSettings>
#include <gtest/gtest.h>

#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_window.h"
#include "hmi/panels/palette.h"
#include "hmi/panels/project_explorer.h"
#include "hmi/panels/screen_bar.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "hmi/widgets/widget_test_support.h"
#include "support/settings_folder.h"
#include "support/temp_dir.h"

namespace velquor::test {

// Isolates the per-user settings store, so a preference set by one test never reaches another.
struct IsolatedSettings : ::testing::Test {
    TempDir dir;
    std::optional<SettingsInFolder> settings_folder;
    // The per-machine data folder (projects, demo copy, log fallback) is the test's own too.
    std::optional<ScopedEnv> data_folder;
    void SetUp() override {
        settings_folder.emplace(dir.path());
        data_folder.emplace("LOCALAPPDATA", (dir / "appdata").c_str());
        register_probe_widget();
    }
    void TearDown() override {
        data_folder.reset();
        settings_folder.reset();
    }
};

// A main window whose program folder is dir/"root", so nothing it looks up reaches the real tree.
struct WindowInTempRoot : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir / "root";
    }
    void TearDown() override {
        w.reset();
        IsolatedSettings::TearDown();
    }
};

// A main window that can enter Run mode without a person at its boxes; Run mode is left before
// the window goes.
struct RunnableWindow : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
    }
    void TearDown() override {
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        w.reset();
        IsolatedSettings::TearDown();
    }
};

// Every entry of `menu` and its submenus: no separator, no submenu (Open Recent lists files, each
// an opener of a project), nothing disabled, none of `skip`.
inline void collect_menu_entries(QMenu* menu, const std::set<QString>& skip, std::vector<QAction*>& out) {
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        if (a->menu()) {
            if (a->text() != QStringLiteral("Open Recent")) collect_menu_entries(a->menu(), skip, out);
            continue;
        }
        if (a->isEnabled() && !skip.count(a->text())) out.push_back(a);
    }
}

// Places a probe widget at (x, y) on the window's canvas and returns it.
inline ProbeWidget* place(MainWindow& w, int x, int y) {
    auto* p = new ProbeWidget;
    p->resize(60, 30);
    w._canvas->add_widget(p, QPoint(x, y));
    return p;
}

// Makes `screens` the project's screen list and shows the first one.
inline void show_screens(MainWindow& w, Json screens) {
    w._project.screens = std::move(screens);
    w._current_screen = 0;
    w._canvas_screen_id = w._project.screens[0]["screen_id"];
    w._load_screen();
    w._refresh_shell_panels();
}

}  // namespace velquor::test
