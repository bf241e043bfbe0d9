// The main window's side of the tag list editor: the panel over the project's one tag list, its
// hooks, and the editor hooks that other editors and generators receive.
#include "hmi/main_window/main_window.h"
#include "hmi/run_mode/device_status_tags.h"
#include "hmi/tags/system_data.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/tags/cross_reference_dialog.h"

namespace velquor {

TagBrowserPanel* MainWindow::_tag_panel() const { return static_cast<TagBrowserPanel*>(_tag_browser_panel); }

void MainWindow::_install_tag_panel() {
    TagBrowserPanel* panel = _tag_panel();
    panel->set_tags(_project.tags);
    // The UDT definitions are reached through a callable: New and Open replace the list's content.
    panel->set_udt_source([this]() -> Json& { return _project.logic_udt_defs; });
    panel->set_udt_rename_hook(
        [this](const Json& type_renames, const Json& member_renames) { return _refs.apply_udt_renames(type_renames, member_renames); });
    // The tag editors open their cross-reference results in the studio's Cross Reference window.
    set_cross_reference_viewer([](const std::string& tag, const Json& rows, const CrossReferenceJump& jump,
                                  QWidget* parent) { show_cross_reference(tag, rows, jump, parent); });
    _refs.install_hooks();
    connect(panel, &TagBrowserPanel::tags_changed, this, &MainWindow::_on_tag_list_changed);
    // Live values reach the panel as the router fans them out (TagIO::init): bits extracted,
    // and the values that never pass a driver signal (soft PLC, System Data, initial reads) too.
}

void MainWindow::_reload_tag_panel() {
    _tag_panel()->set_tags(_project.tags);
    _publish_available_tags();
}

EditorHooks MainWindow::_editor_hooks() {
    EditorHooks hooks;
    hooks.add_tags = [this](const Json& entries) { return _tag_panel()->add_tags(entries); };
    hooks.remove_tags = [this](const std::vector<std::string>& names) { return _tag_panel()->remove_tags(names); };
    hooks.rename_tags = [this](const TagRenamePairs& mapping) { return _tag_panel()->rename_tags(mapping); };
    hooks.set_tag_initial_value = [this](const std::string& name, const Json& value) {
        return _tag_panel()->set_initial_value(name, value);
    };
    hooks.live_tag_value = [this](const std::string& name) {
        const auto it = _tag_value_cache.find(name);
        return it == _tag_value_cache.end() ? Json() : it->second;
    };
    hooks.tag_source = [this]() -> const Json& { return _project.tags; };
    hooks.find_tag_references = [this](const std::vector<std::string>& names) { return _refs.find_tag_references(names); };
    return hooks;
}

Json MainWindow::_device_connection_tags() const { return device_connection_tags(_project.device_io_modules); }

Json MainWindow::_all_browsable_tags() const {
    Json out = _project.tags.is_array() ? _project.tags : Json::array();
    for (const Json& t : system_tags()) out.push_back(t);
    for (Json& t : _device_connection_tags()) out.push_back(std::move(t));
    return out;
}

}  // namespace velquor
