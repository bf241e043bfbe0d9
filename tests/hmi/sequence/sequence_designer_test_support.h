#pragma once
// A designer over a main window's real tag hooks, with scripted boxes and popups.
#include <memory>
#include <string>
#include <vector>

#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/main_window/main_window.h"
#include "hmi/sequence/sequence_canvas.h"
#include "hmi/sequence/sequence_designer_dialog.h"

namespace velquor::test {

// The tag of `name` in the window's list, or null.
inline const Json* project_tag(const MainWindow& w, const std::string& name) {
    for (const Json& t : w._project.tags)
        if (json_text(t, "name") == name) return &t;
    return nullptr;
}

struct DesignerHarness {
    MainWindow w;
    ScriptedPrompts script;
    int marks = 0;
    std::vector<std::vector<std::string>> removed;
    std::vector<TagRenamePairs> renamed;
    Json routines = Json::array();
    Json udts = Json::array();

    SequenceDesignerContext context() {
        SequenceDesignerContext ctx;
        ctx.hooks = w._hooks.editor_hooks();
        auto remove = ctx.hooks.remove_tags;
        ctx.hooks.remove_tags = [this, remove](const std::vector<std::string>& names) {
            removed.push_back(names);
            return remove(names);
        };
        auto rename = ctx.hooks.rename_tags;
        ctx.hooks.rename_tags = [this, rename](const TagRenamePairs& m) {
            renamed.push_back(m);
            return rename(m);
        };
        ctx.mark_changed = [this] { ++marks; };
        return ctx;
    }

    std::unique_ptr<SequenceDesignerDialog> open(std::size_t index = 0) {
        auto d = std::make_unique<SequenceDesignerDialog>(w._project.sequences, JsonRef::of(w._project.sequences[index], "sequence_id"), routines,
                                                          udts, context());
        d->prompts = script.prompts();
        return d;
    }
};

// Selects the card of `number` alone, as a click does.
inline void click_card(SequenceDesignerDialog& d, std::int64_t number) {
    d._canvas->deselect();
    d._canvas->_on_card_selected(d._canvas->card(number)->step_ref());
}

}  // namespace velquor::test
