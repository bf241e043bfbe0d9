// The Data Exchange dialog's tag requests: a device's tags generated from its byte map, taken
// over from its imported tag file, or generated with the bridge tags its fields are assigned to
// and the IO_Mapping routine that copies between them. Each is committed to the project at once,
// whatever the dialog's later Save or Cancel, and written back into the dialog's working list.
#include "hmi/main_window/generator_commands.h"

#include <string>
#include <vector>

#include <QMessageBox>

#include "core/device_tags.h"
#include "hmi/connections/device_io_dialog.h"
#include "logic/codegen/io_mapping_codegen.h"
#include "hmi/main_window/device_exchange.h"
#include "hmi/main_window/main_connection.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/project_data_services.h"
#include "session/project/project_document.h"
#include "hmi/main_window/generator_commands_autogen.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

const char* const GENERATE_LEAD = "These tags no longer match a field and will be removed:";
const char* const IMPORT_LEAD = "These tags aren't in the newly-imported file and will be removed:";

bool same_device(const Json& a, const Json& b) {
    return json_member(a, "device_id") == json_member(b, "device_id");
}

std::string joined(const std::vector<std::string>& names, const char* separator) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : separator) + n;
    return out;
}

// True when nothing is removed or the user agreed to it.
bool confirm_removal(QWidget* parent, const LogicPrompts& prompts, const char* lead,
                     const std::vector<std::string>& removed) {
    if (removed.empty()) return true;
    const std::string text = std::string(lead) + "\n\n" + joined(removed, "\n") +
                             "\n\nAny widget, log, or recipe still referencing them will show blank/0. Continue?";
    return prompts.ask_yes_no(parent, QMessageBox::Question, QStringLiteral("Tags Will Be Removed"), to_qstring(text),
                              QString(), QString());
}

// The dialog shows what was committed: its entry of the device becomes the one received.
void write_back(DeviceIODialog* dlg, const Json& module) {
    if (!dlg) return;
    Json updated = Json::array();
    for (const Json& m : dlg->_working_modules()) updated.push_back(same_device(m, module) ? module : m);
    dlg->_working_modules() = std::move(updated);
    dlg->_refresh_list();
}

}  // namespace

void GeneratorCommands::apply_generated_tags(Json new_available_tags, const std::vector<std::string>& removed_names) {
    // Screens, logs, recipes and routines keep naming removed tags; the question said so.
    (void)removed_names;
    _project.tags = std::move(new_available_tags);
    _open.reload_tag_panel();
    _open.mark_unsaved();
}

void GeneratorCommands::on_generate_tags_requested(const Json& module) {
    DeviceTagsResult result;
    try {
        result = generate_tags_for_module(module, _project.tags);
    } catch (const InvalidDeviceInputError& e) {
        _shell.prompts.message(&_shell.window, QMessageBox::Warning, QStringLiteral("Tag Generation Failed"), QString::fromUtf8(e.what()));
        return;
    }
    if (!confirm_removal(&_shell.window, _shell.prompts, GENERATE_LEAD, result.removed)) return;
    apply_generated_tags(std::move(result.tags), result.removed);
    write_back(_exchange.dialog, module);
    std::size_t count = 0;
    for (const Json& t : _project.tags)
        if (same_device(t, module)) ++count;
    _shell.prompts.message(&_shell.window, QMessageBox::Information, QStringLiteral("Tags Generated"),
                        to_qstring(std::to_string(count) + " tag(s) generated for \"" + visible_name(json_text(module, "name")) + "\"."));
}

void GeneratorCommands::on_import_tags_requested(const Json& module) {
    DeviceTagsResult result = apply_imported_tags_for_module(module, _project.tags);
    if (!confirm_removal(&_shell.window, _shell.prompts, IMPORT_LEAD, result.removed)) return;
    apply_generated_tags(std::move(result.tags), result.removed);
    const Json& defs = json_member(module, "imported_udt_defs");
    const std::vector<std::string> types = _conn.register_udt_defs(defs.is_array() ? defs : Json::array());
    write_back(_exchange.dialog, module);
    const Json& imported = json_member(module, "imported_tags");
    std::string text = std::to_string(imported.is_array() ? imported.size() : 0) + " tag(s) imported for \"" +
                       json_text(module, "name") + "\".";
    if (!types.empty()) text += "\nUDT type(s) created: " + joined(types, ", ");
    _shell.prompts.message(&_shell.window, QMessageBox::Information, QStringLiteral("Tags Imported"), to_qstring(text));
}

void GeneratorCommands::on_auto_assign_tags_requested(const Json& module, const Json& mappings) {
    const QString title = QStringLiteral("Auto Assign Tags");
    DeviceTagsResult result;
    try {
        result = generate_tags_for_module(module, _project.tags);
    } catch (const InvalidDeviceInputError& e) {
        _shell.prompts.message(&_shell.window, QMessageBox::Warning, title,
                            QStringLiteral("Couldn't create this device's own tags:\n") + QString::fromUtf8(e.what()));
        return;
    }
    if (!confirm_removal(&_shell.window, _shell.prompts, GENERATE_LEAD, result.removed)) return;
    apply_generated_tags(std::move(result.tags), result.removed);

    Json bridges = Json::array();
    if (mappings.is_array()) {
        for (const Json& m : mappings) {
            const Json& type = json_member(m, "data_type");
            bridges.push_back({{"name", json_member(m, "bridge_tag")}, {"data_type", type.is_null() ? Json("BOOL") : type}});
        }
    }
    _shell.panes.tag_panel()->add_tags(bridges);
    _data.transfers->invalidate_pairs();
    _open.mark_unsaved();
    write_back(_exchange.dialog, module);

    // The other devices as saved: their unsaved edits in the dialog do not reach the routine.
    Json devices = _project.device_io_modules.is_array() ? _project.device_io_modules : Json::array();
    bool placed = false;
    for (Json& d : devices) {
        if (!placed && same_device(d, module)) {
            d = module;
            placed = true;
        }
    }
    if (!placed) devices.push_back(module);
    Json collected;
    try {
        collected = io_mapping_codegen::collect_all_mappings(devices);
    } catch (const InvalidDeviceInputError& e) {
        // Another saved device's byte map names no tags; this device's tags stay committed.
        _shell.prompts.message(&_shell.window, QMessageBox::Warning, title, QString::fromUtf8(e.what()));
        return;
    }
    if (collected.empty()) {
        if (const auto found = autogen::first_named(_project.logic_routines, "IO_Mapping")) {
            Json& record = _project.logic_routines[*found];
            record["source"] = "// IO_Mapping: no Data Exchange field is mapped to a tag.\n";
            record["var_bindings"] = Json::object();
        }
        return;
    }
    Json routine_id;
    try {
        routine_id = upkeep_io_mapping(collected);
    } catch (const codegen::ValidationError& e) {
        _shell.prompts.message(&_shell.window, QMessageBox::Warning, title, QString::fromUtf8(e.what()));
        return;
    }
    show_generated_routine(routine_id);
}

}  // namespace velquor
