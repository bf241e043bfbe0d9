#pragma once
// A main window built with every item window available as a recording stand-in.
#include <memory>
#include <optional>

#include <QCoreApplication>

#include "hmi/run_mode/scripted_prompter.h"
#include "hmi/tools/recording_hub_windows.h"
#include "main_window_test_support.h"

namespace velquor::test {

struct HubWindowTest : IsolatedSettings {
    std::unique_ptr<RecordingHubWindows> made;
    std::unique_ptr<MainWindow> w;
    void SetUp() override {
        IsolatedSettings::SetUp();
        made = std::make_unique<RecordingHubWindows>();
        w = std::make_unique<MainWindow>();
        w->_files.panel_model_picker = [] { return std::optional<Json>(); };
        // Run entry's warnings are answered, not shown.
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
    }
    void TearDown() override {
        w.reset();
        made.reset();
        IsolatedSettings::TearDown();
    }
    // Runs deferred deletions and zero-delay timers.
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace velquor::test
