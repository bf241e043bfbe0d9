#pragma once
// A real main window with the real ladder manager and designers, the project's tags and routine
// lists, and scripted boxes.
#include <memory>
#include <string>

#include <QCoreApplication>

#include "hmi/ladder/ladder_designer_dialog.h"
#include "hmi/ladder/ladder_manager_dialog.h"
#include "logic/st/routine_calls.h"
#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/main_window/main_window.h"
#include "hmi/main_window/main_window_test_support.h"
#include "hmi/run_mode/scripted_prompter.h"

namespace velquor::test {

// XIC Start -> OTE Motor.
inline Json start_motor_rung() {
    return Json{{"comment", ""},
                {"condition", {{"type", "series"}, {"items", Json::array({{{"type", "contact"}, {"op", "XIC"}, {"tag", "Start"}}})}}},
                {"outputs", Json::array({{{"type", "coil"}, {"op", "OTE"}, {"tag", "Motor"}}})}};
}

// Routines with the ids 1 (Main), 2 and 4.
inline Json routines_1_2_4() {
    Json routines = Json::array();
    for (int id : {1, 2, 4}) {
        Json r = new_routine_record(routines);
        r["routine_id"] = id;
        r["name"] = id == 1 ? "Main" : "Aux" + std::to_string(id);
        routines.push_back(std::move(r));
    }
    return routines;
}

struct LadderProject : IsolatedSettings {
    std::unique_ptr<MainWindow> w;

    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_files.panel_model_picker = [] { return std::optional<Json>(); };
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        w->_project.tags = Json::array({{{"name", "Start"}, {"data_type", "BOOL"}, {"plc_address", "Start"}},
                                          {{"name", "Motor"}, {"data_type", "BOOL"}, {"plc_address", "Motor"}}});
    }
    void TearDown() override {
        w.reset();
        settle();
        IsolatedSettings::TearDown();
    }
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    LadderDesignerDialog* editor(const Json& ladder_id) const {
        return qobject_cast<LadderDesignerDialog*>(w->_items._ladder_editors.find(ladder_id));
    }
    LadderDesignerDialog* view(const Json& ladder_id) const {
        return qobject_cast<LadderDesignerDialog*>(w->_items._ladder_views.find(ladder_id));
    }
    const Json* routine(const Json& routine_id) const {
        for (const Json& r : w->_project.logic_routines)
            if (json_member(r, "routine_id") == routine_id) return &r;
        return nullptr;
    }
    // A manager over the window's lists, as the Tools menu builds it, with scripted boxes.
    std::unique_ptr<LadderManagerDialog> manager(ScriptedPrompts& script) {
        LadderManagerRequest r;
        r.ladder_routines = &w->_project.ladder_routines;
        r.routines = &w->_project.logic_routines;
        r.udt_defs = &w->_project.logic_udt_defs;
        r.sequences = &w->_project.sequences;
        r.hooks = w->_hooks.window_hooks(EditorHookSource::Receiver::LadderManager);
        r.windows = &w->_items._ladder_windows;
        r.mark_changed = [this] { w->_mark_unsaved(); };
        r.parent = w.get();
        auto m = std::make_unique<LadderManagerDialog>(r);
        m->prompts = script.prompts();
        return m;
    }
};

}  // namespace velquor::test
