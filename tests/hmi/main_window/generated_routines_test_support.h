#pragma once
// A main window for the generated-routine commands: boxes and dialogs answered by a script, the
// routine list read by name and id, and the routine editors the Logic Editor holds open.
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "main_window_test_support.h"
#include "support/json_peer.h"

namespace velquor::test {

struct GeneratorWindow : IsolatedSettings {
    TempDir files;
    std::unique_ptr<MainWindow> w;
    ScriptedPrompts prompts;

    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        w->_prompts = prompts.prompts();
    }
    void TearDown() override {
        w.reset();
        IsolatedSettings::TearDown();
    }

    Json& routines() { return w->_project.logic_routines; }
    std::vector<std::string> routine_names() const {
        std::vector<std::string> out;
        for (const Json& r : w->_project.logic_routines) out.push_back(json_text(r, "name"));
        return out;
    }
    std::vector<std::string> tag_names() const {
        std::vector<std::string> out;
        for (const Json& t : w->_project.tags) out.push_back(json_text(t, "name"));
        return out;
    }
    // The first routine of that name; fails the test when there is none.
    const Json& routine(const std::string& name) const {
        for (const Json& r : w->_project.logic_routines)
            if (json_text(r, "name") == name) return r;
        ADD_FAILURE() << "no routine " << name;
        static const Json none;
        return none;
    }
    // The ids of the open routine editors, in opening order.
    std::vector<Json> open_editor_ids() const { return w->_items._routine_editors.keys(); }
    const SeenMessage& last() const { return prompts.seen.back(); }
    // The project saved and read back by python3's json module.
    Json saved_project() {
        const std::filesystem::path path = files.path() / "project.hmi";
        w->_files.save_project(path.string());
        return Json::parse(run_python_script(JSON_PEER, {"dump", path.string()}));
    }
};

inline std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> out;
    for (auto it = record.begin(); it != record.end(); ++it) out.push_back(it.key());
    return out;
}

inline Json routine_rec(int id, const std::string& name, bool is_main = false, const std::string& source = "") {
    return Json{{"routine_id", id}, {"name", name}, {"is_main", is_main}, {"enabled", true}, {"source", source},
                {"var_bindings", Json::object()}};
}

}  // namespace velquor::test
