#pragma once
// What the Run-mode window tests share: a screen record, and a window whose questions a scripted
// prompter answers, left in Edit mode with the session cleared after each test.
#include <QAction>
#include <QTest>

#include <memory>
#include <string>

#include "../main_window/main_window_test_support.h"
#include "hmi/main_window/main_window.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "session/access/security.h"

namespace velquor::test {

inline Json screen(int id, Json groups = Json::array()) {
    return Json{{"screen_id", id}, {"name", "S" + std::to_string(id)}, {"canvas", Json::object()}, {"allowed_groups", groups}};
}

struct RunWindow : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    ScriptedPrompter* prompter = nullptr;

    void make_window() { w = std::make_unique<MainWindow>(); }
    void use_fake_prompter() {
        auto p = std::make_unique<ScriptedPrompter>();
        prompter = p.get();
        w->_mode.prompter = std::move(p);
    }
    void TearDown() override {
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        // The connect pass's finish is queued to the window.
        QTest::qWait(20);
        w.reset();
        set_security_enabled(false);
        clear_current_session();
        IsolatedSettings::TearDown();
    }
};

}  // namespace velquor::test
