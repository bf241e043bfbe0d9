// The generated routines the generator commands write into the project: the one IO_Mapping
// routine (from the Data Exchange devices or from a tag workbook) and the analog scaling routine,
// each found again by its name or marker, regenerated in place and called from Main the first
// time.
#include "hmi/main_window/generator_commands.h"

#include "hmi/main_window/generator_commands_autogen.h"

#include <cctype>
#include <filesystem>
#include <set>

#include <QDialog>
#include <QMessageBox>

#include "core/tag_value.h"
#include "hmi/generators/auto_analog_scale_dialog.h"
#include "logic/codegen/analog_scale_codegen.h"
#include "logic/codegen/io_mapping_codegen.h"
#include "logic/exchange/io_mapping_excel.h"
#include "logic/st/routine_calls.h"
#include "logic/codegen/sequence_codegen.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/item_windows.h"
#include "hmi/main_window/open_project.h"
#include "session/project/project_document.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace autogen {

// The result is a position, not an id, so it holds only until the list changes;
// on_auto_analog_scale therefore searches again after its dialog has run. A routine that carries
// the key with an empty value is passed over like one without it.
std::optional<std::size_t> first_marked(const Json& routines, const char* key) {
    if (!routines.is_array()) return std::nullopt;
    for (std::size_t i = 0; i < routines.size(); ++i)
        if (is_truthy(json_member(routines[i], key))) return i;
    return std::nullopt;
}

std::optional<std::size_t> first_named(const Json& routines, const std::string& name) {
    if (!routines.is_array()) return std::nullopt;
    for (std::size_t i = 0; i < routines.size(); ++i) {
        const Json& n = json_member(routines[i], "name");
        // The is_string test has to come first: get_ref throws on a value of another type.
        if (n.is_string() && n.get_ref<const std::string&>() == name) return i;
    }
    return std::nullopt;
}

std::vector<const Json*> other_bindings(const Json& routines, const std::vector<std::size_t>& skip) {
    std::vector<const Json*> out;
    if (!routines.is_array()) return out;
    // As a set, a position given twice counts once and one past the end of the list matches
    // nothing.
    const std::set<std::size_t> skipped(skip.begin(), skip.end());
    for (std::size_t i = 0; i < routines.size(); ++i) {
        if (skipped.count(i)) continue;
        const Json& b = json_member(routines[i], "var_bindings");
        // The pointer goes straight into the routine list, so nothing may be added to the list
        // while the result is in use. Routines with no bindings are left out, which means
        // positions in the result don't match positions in the list.
        if (b.is_object() && !b.empty()) out.push_back(&b);
    }
    return out;
}

// The routine being regenerated is passed as `skip`, so its own present name doesn't count as
// taken and it can keep it.
std::string free_routine_name(const Json& routines, const std::string& wanted, std::optional<std::size_t> skip) {
    std::set<std::string> taken;
    if (routines.is_array())
        for (std::size_t i = 0; i < routines.size(); ++i)
            if (!skip || i != *skip) taken.insert(json_text(routines[i], "name"));
    std::string name = wanted;
    // Each try starts again from `wanted`: with "Scale" and "Scale_2" taken, n = 2 gives
    // "Scale_2", which is taken, and n = 3 gives "Scale_3", not "Scale_2_3".
    for (long long n = 2; taken.count(name); ++n) name = wanted + "_" + std::to_string(n);
    return name;
}

Json new_generated_routine(Json& routines, const std::string& name, codegen::GeneratedRoutine routine) {
    Json record = Json::object();
    record["routine_id"] = smallest_free_id(routines, "routine_id");
    record["name"] = name;
    // Asked while the record is still outside the list, so the answer depends on the existing
    // routines only.
    record["is_main"] = find_main_routine(routines) == nullptr;
    record["enabled"] = true;
    record["source"] = std::move(routine.source);
    record["var_bindings"] = std::move(routine.var_bindings);
    return record;
}

// Main is recognised by address, so both pointers must point into the same list, not at copies of
// its entries.
void follow_rename_in_main(Json* main, const Json* renamed, const std::string& old_name, const std::string& new_name) {
    if (!main || main == renamed || old_name.empty() || old_name == new_name) return;
    (*main)["source"] = rename_calls(json_text(*main, "source"), old_name, new_name);
}

}  // namespace autogen

namespace {

// IO_Mapping is found by its exact name, so once it is renamed the next generation makes a new
// routine. The analog routine is found by the marker key on its record and may be renamed freely.
const char* const IO_MAPPING = "IO_Mapping";
const char* const ANALOG_MARKER = "auto_analog_scale_source";

}  // namespace

void GeneratorCommands::show_generated_routine(const Json& routine_id) {
    // The views are refreshed first, so an open Logic Editor already lists a new routine when the
    // jump asks for it.
    refresh_routine_views();
    // The Logic Editor opens the routine editor, which finds the routine again by this id.
    if (routine_id.is_number_integer()) _items._jump_to_routine(routine_id.get<qint64>());
}

// With no Logic Editor open the cast gives null, and only the project explorer is refreshed.
void GeneratorCommands::refresh_routine_views() {
    _open.refresh_project_explorer();
    // An open Logic Editor lists the routines by position: it reads the changed list again.
    if (auto* dlg = qobject_cast<LogicEditorDialog*>(_items._logic_editor.data())) dlg->_refresh();
}

// Generation finishes before a routine is changed or added, so a ValidationError leaves an
// existing IO_Mapping as it was. Marking the project unsaved and refreshing the views are left to
// the caller.
Json GeneratorCommands::upkeep_io_mapping(const Json& mappings) {
    if (!_project.logic_routines.is_array()) _project.logic_routines = Json::array();
    // Taken from the project's tags as they are now, which is why callers create the bridge tags
    // before calling.
    const seqgen::KnownTags known = seqgen::known_tags_from_tag_list(_project.tags, "BOOL");
    const std::optional<std::size_t> found = autogen::first_named(_project.logic_routines, IO_MAPPING);
    // Holds the routine's own position, or nothing on the first generation. Its old bindings are
    // about to be replaced, so they must not be counted among those of the other routines.
    std::vector<std::size_t> self;
    if (found) self.push_back(*found);
    codegen::GeneratedRoutine routine = codegen::generate_apart(
        autogen::other_bindings(_project.logic_routines, self),
        [&](const seqgen::NameSet& taken) { return io_mapping_codegen::generate_st(mappings, known, taken); });
    // Only the source and bindings are replaced. Id, name and enabled state stay, and Main isn't
    // touched, so a call someone removed from Main is not put back.
    if (found) {
        Json& record = _project.logic_routines[*found];
        record["source"] = std::move(routine.source);
        record["var_bindings"] = std::move(routine.var_bindings);
        return json_member(record, "routine_id");
    }
    Json record = autogen::new_generated_routine(_project.logic_routines, IO_MAPPING, std::move(routine));
    // The id is copied out here because the next line moves the record into the list.
    const Json id = record["routine_id"];
    _project.logic_routines.push_back(std::move(record));
    add_call_to_main(_project.logic_routines, IO_MAPPING);
    return id;
}

// Cancelling, an unreadable workbook or a sheet without mappings all return before the project is
// touched. After that the tags are made first, then the routine that binds them.
void GeneratorCommands::on_generate_io_mapping_from_excel() {
    const QString title = QStringLiteral("Generate IO_Mapping from Excel");
    const QString chosen = _shell.prompts.open_file_in(&_shell.window, title, QString(), QStringLiteral("Excel Files (*.xlsx)"));
    if (chosen.isEmpty()) return;
    const std::filesystem::path path(to_std(chosen));
    std::pair<std::vector<logic::IoMappingRow>, logic::SkippedRows> sheet;
    logic::CellNotes cells;
    try {
        sheet = logic::parse_io_mapping_excel(path, &cells);
    } catch (const logic::WorkbookError& e) {
        _shell.prompts.message(&_shell.window, QMessageBox::Warning, title, QString::fromUtf8(e.what()));
        return;
    }
    const Json mappings = logic::build_mappings(sheet.first);
    // An existing IO_Mapping keeps its content here; it is not emptied.
    if (mappings.empty()) {
        _shell.prompts.message(&_shell.window, QMessageBox::Information, title,
                            QStringLiteral("No row in this sheet has an ADDRESS filled in -- nothing for IO_Mapping to "
                                           "bridge. (Only hardware-bound INPUTS/OUTPUTS rows need one; internal tags "
                                           "like MAN_CMD/Auto_Bits don't.)"));
        return;
    }

    _project.tags = logic::ensure_tags_exist(mappings, _project.tags);
    _open.reload_tag_panel();
    Json routine_id;
    try {
        routine_id = upkeep_io_mapping(mappings);
    } catch (const codegen::ValidationError& e) {
        // A bridge tag the routine cannot bind; the tags made above stay, as an import's would.
        _open.mark_unsaved();
        _shell.prompts.message(&_shell.window, QMessageBox::Warning, title, QString::fromUtf8(e.what()));
        return;
    }
    _open.mark_unsaved();

    const logic::SkippedRows& skipped = sheet.second;
    // The count is of the mappings built, not of the sheet's rows; skipped rows and altered cells
    // are listed after it.
    std::string report = "The \"IO_Mapping\" routine now bridges " + std::to_string(mappings.size()) +
                         " hardware I/O element(s) from " + path.filename().string() + ".";
    if (!skipped.empty()) {
        report += " (" + std::to_string(skipped.size()) + " row(s) skipped -- see below.)\n";
        for (const auto& [row, reason] : skipped) report += "\nRow " + std::to_string(row) + ": " + reason;
    }
    if (!cells.empty()) {
        report += "\n\n" + std::to_string(cells.size()) + " cell(s) not taken as written:";
        for (const logic::CellNote& cell : cells) report += "\n" + cell.text();
    }
    _shell.prompts.message(&_shell.window, QMessageBox::Information, title, to_qstring(report));
    show_generated_routine(routine_id);
}

void GeneratorCommands::on_auto_analog_scale() {
    const QString title = QStringLiteral("Auto-Generation Analog Program");
    if (!_project.logic_routines.is_array()) _project.logic_routines = Json::array();
    // A copy of the stored settings, so it stays valid if the list changes while the dialog is
    // open; it stays null when no analog routine exists yet.
    Json existing;
    if (const auto found = autogen::first_marked(_project.logic_routines, ANALOG_MARKER))
        existing = _project.logic_routines[*found][ANALOG_MARKER];
    AutoAnalogScaleDialog dlg([this] { return _hooks.all_browsable_tags(); },
                              [this](const Json& entries) { return Json(_shell.panes.tag_panel()->add_tags(entries)); }, existing,
                              &_shell.window);
    // An accepted dialog with an empty result is treated like a cancelled one.
    if (_shell.prompts.run_modal(&dlg) != QDialog::Accepted || !is_truthy(dlg.result)) return;
    const Json spec = dlg.result;

    Json entries = Json::array();
    for (const Json& row : json_member(spec, "inputs"))
        entries.push_back({{"name", json_member(row, "scaled_tag")}, {"data_type", "REAL"}});
    // The scaled tags go in before the known tags are collected below, so the generator sees them
    // as well.
    _shell.panes.tag_panel()->add_tags(entries);

    const seqgen::KnownTags known = seqgen::known_tags_from_tag_list(_project.tags, "REAL");
    // Found again: the list is the one of this moment, not of the moment the dialog opened.
    const std::optional<std::size_t> found = autogen::first_marked(_project.logic_routines, ANALOG_MARKER);
    std::vector<std::size_t> self;
    if (found) self.push_back(*found);
    codegen::GeneratedRoutine routine;
    try {
        routine = codegen::generate_apart(autogen::other_bindings(_project.logic_routines, self), [&](const seqgen::NameSet& taken) {
            return analog_scale_codegen::generate_st(spec, known, taken);
        });
    } catch (const codegen::ValidationError& e) {
        // The existing routine and Main are still unchanged at this point, as they are when the
        // missing tag check below returns.
        _shell.prompts.message(&_shell.window, QMessageBox::Warning, title, QString::fromUtf8(e.what()));
        return;
    }
    // A scaled tag the tag list would not take: the routine would write into nothing.
    if (const std::vector<std::string> missing = codegen::missing_written_tags(routine, _project.tags); !missing.empty()) {
        std::string text = codegen::missing_tags_message(missing);
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values, such as bytes of non-ASCII text.
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        _shell.prompts.message(&_shell.window, QMessageBox::Warning, title, to_qstring(text));
        return;
    }

    // With `found` as the skip, a routine already called "Analog" stays "Analog"; if another
    // routine has that name, this one becomes "Analog_2".
    const std::string name = autogen::free_routine_name(_project.logic_routines, json_text(spec, "name"), found);
    Json routine_id;
    if (found) {
        Json& record = _project.logic_routines[*found];
        // Main keeps calling the routine under its new name; a stale CALL would stop Main from
        // compiling, and with it every routine in Run mode.
        autogen::follow_rename_in_main(find_main_routine(_project.logic_routines), &record, json_text(record, "name"), name);
        // Overwritten only after Main's calls were rewritten, since that step reads the old name
        // from this record.
        record["name"] = name;
        record["source"] = std::move(routine.source);
        record["var_bindings"] = std::move(routine.var_bindings);
        // The settings are both the marker that finds this routine next time and what the dialog
        // is then opened with.
        record[ANALOG_MARKER] = spec;
        routine_id = json_member(record, "routine_id");
    } else {
        Json record = autogen::new_generated_routine(_project.logic_routines, name, std::move(routine));
        // Without the marker the next run wouldn't find this routine and would add a second one.
        record[ANALOG_MARKER] = spec;
        routine_id = record["routine_id"];
        _project.logic_routines.push_back(std::move(record));
        // Main gets the name that was actually given, which may carry a suffix the dialog's name
        // lacks.
        add_call_to_main(_project.logic_routines, name);
    }
    _open.mark_unsaved();
    show_generated_routine(routine_id);
}

}  // namespace velquor
