// The main window's handling of UDT renames, shared by the tag list's types manager and the Logic
// Editor's Data Types manager: logic first, then the instance tags and their references.
#include "logic/model/udt_editor_renames.h"
#include "hmi/main_window/main_window.h"
#include "hmi/panels/tag_browser_panel.h"

namespace velquor {

std::vector<std::string> MainWindow::_apply_udt_renames(const Json& type_renames, const Json& member_renames) {
    const std::vector<std::string> changed = logic::apply_udt_renames_to_logic(
        _project.logic_routines, _project.logic_function_blocks, type_renames, member_renames, _project.logic_udt_defs);
    std::vector<std::string> report;
    if (!changed.empty()) {
        std::string line = std::to_string(changed.size()) + " Logic Editor item(s) updated: ";
        for (std::size_t i = 0; i < changed.size() && i < 10; ++i) line += (i ? ", " : "") + changed[i];
        if (changed.size() > 10) line += "\u2026";
        report.push_back(std::move(line));
        _mark_unsaved();
    }
    for (std::string& l : _tag_panel()->apply_udt_tag_renames(type_renames, member_renames)) report.push_back(std::move(l));
    return report;
}

}  // namespace velquor
