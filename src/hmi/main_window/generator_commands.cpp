// The commands that generate project content for a sequence (its settings screen and recipe, its
// data log), save a picture of every screen for the equipment manual, and carry the tag list to
// and from TAGS_List workbooks.
#include "hmi/main_window/generator_commands.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>

#include "hmi/app/file_to_write.h"
#include "hmi/canvas/canvas.h"
#include "hmi/exports/screen_pictures.h"
#include "hmi/generators/auto_data_logging_dialog.h"
#include "hmi/generators/auto_settings_screen_dialog.h"
#include "hmi/main_window/enable_action.h"
#include "logic/codegen/auto_settings_screen_gen.h"
#include "logic/model/canvas_headers.h"
#include "logic/exchange/tags_excel.h"
#include "hmi/main_window/canvas_screens.h"
#include "hmi/main_window/device_exchange.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/item_windows.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/project_data_services.h"
#include "hmi/main_window/screen_files.h"
#include "hmi/main_window/shell_controls.h"
#include "session/project/project_document.h"
#include "hmi/main_window/generator_commands_autogen.h"
#include "hmi/panels/screen_bar.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace fs = std::filesystem;

namespace {

// Connects menu actions to their commands; those defined here ask the user through the shell's
// prompts, work on the shared project state and end with a message box. A cancelled prompt leaves
// before tags are added or a file is written. The two sequence commands and the workbook import
// add tags through the tag panel first, take the names it returns as the new ones, and then extend
// the project's lists. The exports write files instead, and the picture export first stores the
// canvas into the records it draws from. Errors that a command does not catch itself reach the
// guard set up in init.
const char* const NO_SEQUENCE_STEPS = "This project has no Sequences with steps yet \u2014 add one in Sequence Designer first.";
const char* const EXCEL_FILTER = "Excel Files (*.xlsx)";

// The guard both sequence commands run before opening a dialog. Entries that are not objects, or
// whose "steps" is missing, not an array or empty, do not count: [{"steps": []}, {"name": "A"}]
// gives false, and one sequence with a single step is enough for true.
bool any_sequence_has_steps(const Json& sequences) {
    if (!sequences.is_array()) return false;
    return std::any_of(sequences.begin(), sequences.end(), [](const Json& s) {
        if (!s.is_object()) return false;
        const auto it = s.find("steps");
        return it != s.end() && it->is_array() && !it->empty();
    });
}

// Keeps the dialog's order and any duplicates, since the names go on to the generators as the list
// of chosen steps.
std::vector<std::string> to_names(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& s : list) out.push_back(to_std(s));
    return out;
}

// Used for the counts in the reports, so a record without the key, or with something other than an
// array there, counts as 0 instead of raising an error.
std::size_t list_size(const Json& record, const char* key) {
    if (!record.is_object()) return 0;
    const auto it = record.find(key);
    return it != record.end() && it->is_array() ? it->size() : 0;
}


// The fallback also covers a value of the wrong type: "zone_w": 120 gives 120, while "zone_w":
// "120" is a string and gives the fallback.
int int_of(const Json& record, const char* key, int fallback) {
    if (!record.is_object()) return fallback;
    const auto it = record.find(key);
    return it != record.end() && it->is_number() ? it->get<int>() : fallback;
}

// The wait cursor for as long as the scope lasts, however it is left.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so each one set here needs exactly one restore, which
    // the destructor gives on a return or an exception as well.
    WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore a second time and take a cursor off the stack that this scope did not
    // set.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The workbook to write: ".xlsx" is added unless the chosen name already ends with it in any
// letter case.
QString ask_excel_file(const LogicPrompts& prompts, QWidget* parent, const QString& title, const QString& initial) {
    // The callback shows the dialog with the start path and options that ask_file_to_write hands
    // it, so that function decides how the dialog is opened. Callers take an empty result as a
    // cancelled prompt and stop.
    return ask_file_to_write(prompts, parent, title, initial, QStringLiteral(".xlsx"), [&](const QString& start, QFileDialog::Options options) {
        return prompts.save_file(parent, title, start, QString::fromUtf8(EXCEL_FILTER), options);
    });
}

}  // namespace

// Only references are stored, so every object passed in must outlive this one. _project refers to
// the state that `open` returns here, once; the commands read and change that state directly, not
// a copy.
GeneratorCommands::GeneratorCommands(OpenProject& open, StudioShell& shell, CanvasScreens& screens, EditorHookSource& hooks,
                                     ItemWindows& items, DeviceExchange& exchange, ScreenFiles& screen_files,
                                     ProjectDataServices& data, MainConnection& conn)
    : _open(open), _project(open.project()), _shell(shell), _screens(screens), _hooks(hooks), _items(items),
      _exchange(exchange), _screen_files(screen_files), _data(data), _conn(conn) {}

// Must run once: a second call would connect each action again, and one click would then run its
// command twice. Actions the shell did not build are null and are skipped by enable_action.
void GeneratorCommands::init() {
    // A failure stops the command where it happened, keeps what it changed before and is shown
    // by the failure box instead of unwinding through the toolkit.
    const auto wire = [this](QAction* action, void (GeneratorCommands::*command)()) {
        // `command` is captured by value because the parameter of `wire` is gone by the time the
        // action is triggered. Passing `this` as the context ends the connection when this object
        // is destroyed.
        enable_action(action, this, [this, command] { autogen::run_guarded([&] { (this->*command)(); }); });
    };
    wire(_shell.controls.act_auto_settings_screen, &GeneratorCommands::on_auto_settings_screen);
    wire(_shell.controls.act_auto_data_logging, &GeneratorCommands::on_auto_data_logging);
    wire(_shell.controls.act_export_manual_pictures, &GeneratorCommands::on_export_manual_pictures);
    wire(_shell.controls.act_export_tags_excel, &GeneratorCommands::on_export_tags_to_excel);
    wire(_shell.controls.act_tags_excel_template, &GeneratorCommands::on_save_tags_excel_template);
    wire(_shell.controls.act_import_tags_excel, &GeneratorCommands::on_import_tags_from_excel);
    wire(_shell.controls.act_gen_io_mapping_excel, &GeneratorCommands::on_generate_io_mapping_from_excel);
    wire(_shell.controls.act_auto_alarms, &GeneratorCommands::on_auto_alarms);
    wire(_shell.controls.act_auto_analog_scale, &GeneratorCommands::on_auto_analog_scale);
}

// Makes the tags first, then the optional recipe, then the screen that is built from the same
// sequence and steps. Nothing changes before the dialog is accepted; after that the screen is
// added even when every tag already existed.
void GeneratorCommands::on_auto_settings_screen() {
    const QString title = QStringLiteral("Auto Settings Screen");
    if (!any_sequence_has_steps(_project.sequences)) {
        _shell.prompts.message(&_shell.window, QMessageBox::Information, title, QString::fromUtf8(NO_SEQUENCE_STEPS));
        return;
    }
    AutoSettingsScreenDialog dlg(_project.sequences, _project.screens, _project.grid_settings, &_shell.window);
    // An accepted dialog without a chosen sequence is treated like a cancel, which also keeps the
    // pointer below from being dereferenced while null.
    if (_shell.prompts.run_modal(&dlg) != QDialog::Accepted || !dlg.selected_sequence) return;
    // The dialog points into the live list, which the commands below do not reshape.
    const Json sequence = *dlg.selected_sequence;
    const std::vector<std::string> steps = to_names(dlg.selected_step_names);

    TagBrowserPanel* panel = _shell.panes.tag_panel();
    std::vector<std::string> created = panel->add_tags(logic::sequence_settings_tag_entries(sequence, steps));
    // Points into the project's recipe list and is read again for the report, so no step between
    // may add or remove recipes. It stays null when no recipe was asked for or none was made, and
    // the report then leaves the recipe out.
    const Json* recipe = nullptr;
    if (dlg.generate_recipe) {
        // These names join the sequence's own new tags in `created`, so the reload below happens
        // once for both groups and the report gives one total.
        for (std::string& name : panel->add_tags(logic::recipe_control_tag_entries(sequence)))
            created.push_back(std::move(name));
        if (const auto idx = logic::apply_settings_recipe(sequence, steps, _project.recipes)) recipe = &_project.recipes[*idx];
    }
    if (!created.empty()) _open.reload_tag_panel();

    // Stores what the canvas holds into its screen record before the list grows and the view moves
    // to the new screen.
    _screens.save_current_screen();
    // Taken from the list before the new record is in it, so the id is worked out against the
    // existing screens.
    const std::int64_t screen_id = _screen_files.next_screen_id(_project.screens);
    const std::string screen_name = to_std(dlg.screen_name);
    logic::SettingsScreenLayout layout;
    layout.col_spans = dlg.col_spans;
    layout.rows_span = dlg.rows_span;
    // The project's zone size replaces the layout's default only when the grid settings hold a
    // number; otherwise the value passed as fallback is the default already in `layout`.
    layout.zone_w = int_of(_project.grid_settings, "zone_w", layout.zone_w);
    layout.zone_h = int_of(_project.grid_settings, "zone_h", layout.zone_h);
    layout.bottom_end_zone_row = dlg.bottom_end_zone_row;
    layout.row_header_w = ROW_HEADER_W;
    layout.col_header_h = COL_HEADER_H;
    layout.font_size = dlg.font_size;
    layout.start_zone_col = dlg.start_zone_col;
    layout.start_zone_row = dlg.start_zone_row;
    Json record = Json::object();
    record["screen_id"] = screen_id;
    record["name"] = screen_name;
    record["canvas"] = logic::build_settings_screen(sequence, layout, steps);
    // The record is moved into the list, so `record` must not be read after this line.
    _project.screens.push_back(std::move(record));

    // The screen bar may not exist. The current screen is still the old one here; the switch to
    // the new screen follows below.
    if (_shell.panes.screen_bar) _shell.panes.screen_bar->refresh(_project.screens, _screens.canvas_content().current_screen);
    _open.refresh_project_explorer();
    // The new record was appended, so it is the last one: with three screens before, the size is
    // now 4 and the index 3.
    _screens.switch_screen(static_cast<int>(_project.screens.size()) - 1);
    _open.mark_unsaved();

    // The step count is the chosen steps out of all steps in the sequence, such as 3 of 5, while
    // the tag count covers only tags that were new.
    std::string report = "Created screen \"" + visible_name(screen_name) + "\" with " + std::to_string(steps.size()) + " of " +
                         std::to_string(list_size(sequence, "steps")) + " step(s) as Grid View widgets, created " +
                         std::to_string(created.size()) + " new tag(s).";
    if (recipe)
        report += " Generated/updated Recipe \"" + visible_name(json_text(*recipe, "name")) + "\" with " +
                  std::to_string(list_size(*recipe, "tags")) + " column(s).";
    _shell.prompts.message(&_shell.window, QMessageBox::Information, title, to_qstring(report));
}

// Tags are added before the log is applied, so the command can end with new tags and no log. Both
// outcomes refresh the project tree, and each has its own message.
void GeneratorCommands::on_auto_data_logging() {
    const QString title = QStringLiteral("Auto Data Logging Generation");
    if (!any_sequence_has_steps(_project.sequences)) {
        _shell.prompts.message(&_shell.window, QMessageBox::Information, title, QString::fromUtf8(NO_SEQUENCE_STEPS));
        return;
    }
    AutoDataLoggingDialog dlg(_project.sequences, _project.data_logging_configs, &_shell.window);
    if (_shell.prompts.run_modal(&dlg) != QDialog::Accepted || !dlg.selected_sequence) return;
    const Json sequence = *dlg.selected_sequence;
    const std::vector<std::string> steps = to_names(dlg.selected_step_names);

    Json entries = logic::data_log_tag_entries(sequence, steps);
    // Step tags and control tags are joined into one list so that a single add_tags call returns
    // all the new names together.
    for (Json& e : logic::data_log_control_tag_entries(sequence)) entries.push_back(std::move(e));
    const std::vector<std::string> created = _shell.panes.tag_panel()->add_tags(entries);
    if (!created.empty()) _open.reload_tag_panel();

    const auto idx =
        logic::apply_settings_data_logging(sequence, steps, to_std(dlg.data_log_name), _project.data_logging_configs);
    _open.refresh_project_explorer();
    // Without an index there is no log record to report on. The project is marked unsaved here
    // only if tags were added, as nothing else was made.
    if (!idx) {
        // The log's file and triggers are named after the sequence; the tags made above stay.
        if (!created.empty()) _open.mark_unsaved();
        _shell.prompts.message(&_shell.window, QMessageBox::Information, title,
                            QStringLiteral("No data log was created because the sequence has no name. Name it in "
                                           "Sequence Designer, then run this command again."));
        return;
    }
    _open.mark_unsaved();
    // Looked up after the apply, so the count is that of the finished log. It can differ from the
    // number created: a log with 8 tags of which 6 already existed reports 8 tags and 2 new ones.
    const Json& log = _project.data_logging_configs[*idx];
    const std::string report = "Data Log \"" + visible_name(json_text(log, "name")) + "\" now has " +
                               std::to_string(list_size(log, "tags")) + " tag(s), created " +
                               std::to_string(created.size()) + " new tag(s).";
    _shell.prompts.message(&_shell.window, QMessageBox::Information, title, to_qstring(report));
}

void GeneratorCommands::on_export_manual_pictures() {
    const QString title = QStringLiteral("Export Pictures for Manual");
    // Outside edit mode the command stops before it asks for a folder or stores the canvas into
    // the project records.
    if (!_shell.panes.canvas->edit_mode()) {
        _shell.prompts.message(&_shell.window, QMessageBox::Information, title, QStringLiteral("Stop Run mode before exporting pictures."));
        return;
    }
    // Stays empty for a project that has no file yet; otherwise the prompt starts in the project
    // file's folder.
    QString start;
    if (_open.file_path() && !_open.file_path()->empty())
        start = to_qstring(fs::path(*_open.file_path()).parent_path().string());
    const QString chosen =
        _shell.prompts.choose_folder(&_shell.window, QStringLiteral("Choose where to create the Manual Pictures folder"), start);
    if (chosen.isEmpty()) return;

    // The pictures are drawn from the stored records, so what the canvas holds goes into them
    // first; a master under edit is stored without touching the screen records.
    if (!_screens.canvas_content().editing_master_id.is_null()) {
        // An id that matches no master gives null and nothing is stored for it.
        if (Json* master = _screens.find_master(_screens.canvas_content().editing_master_id)) (*master)["canvas"] = _shell.panes.canvas->save_master();
    } else {
        _screens.save_current_screen();
        // Besides the screen, the canvas can hold a live master, which is stored into its own
        // record so that the pictures show its current state.
        if (!_screens.canvas_content().live_master_id.is_null())
            if (Json* master = _screens.find_master(_screens.canvas_content().live_master_id)) (*master)["canvas"] = _shell.panes.canvas->save_master();
    }

    const std::string folder = (fs::path(to_std(chosen)) / "Manual Pictures").string();
    std::vector<std::string> written;
    {
        // The enclosing block ends the wait cursor before the success message appears.
        WaitCursor wait;
        // Two kinds of failure are reported here with their own text, and both end the command
        // without the success message. Any other exception passes on to the guard around the
        // command.
        try {
            written = screen_pictures::export_pictures(_project.screens, _project.masters, _project.grid_settings, _project.tags, _project.sequences,
                                                       folder);
        } catch (const fs::filesystem_error& e) {
            _shell.prompts.message(&_shell.window, QMessageBox::Critical, title,
                                QStringLiteral("Could not save the pictures:\n") + QString::fromUtf8(e.what()));
            return;
        } catch (const screen_pictures::PictureWriteError& e) {
            _shell.prompts.message(&_shell.window, QMessageBox::Critical, title,
                                QStringLiteral("Could not save the pictures:\n") + QString::fromUtf8(e.what()));
            return;
        }
    }
    _shell.prompts.message(&_shell.window, QMessageBox::Information, title,
                        QString::number(written.size()) + QStringLiteral(" picture(s) saved to:\n") + to_qstring(folder));
}

// Reads the tag list without changing it. A missing or empty list stops the command before the
// file prompt, so no empty workbook is written.
void GeneratorCommands::on_export_tags_to_excel() {
    const QString title = QStringLiteral("Export Tags to Excel");
    if (!_project.tags.is_array() || _project.tags.empty()) {
        _shell.prompts.message(&_shell.window, QMessageBox::Information, title, QStringLiteral("This project has no tags to export yet."));
        return;
    }
    std::string initial = "TAGS_List.xlsx";
    if (_open.file_path() && !_open.file_path()->empty()) {
        const fs::path project(*_open.file_path());
        // A project at plant/line1.ext suggests plant/line1_TAGS_List.xlsx; a project without a
        // file keeps the bare name set above.
        initial = (project.parent_path() / (project.stem().string() + "_TAGS_List.xlsx")).string();
    }
    const QString path = ask_excel_file(_shell.prompts, &_shell.window, title, to_qstring(initial));
    if (path.isEmpty()) return;
    // Catches every standard exception, so the user sees the reason whether the workbook or the
    // file system failed, and the completion message is not reached.
    try {
        logic::export_tags_to_excel(_project.tags, fs::path(to_std(path)));
    } catch (const std::exception& e) {
        _shell.prompts.message(&_shell.window, QMessageBox::Critical, title,
                            QStringLiteral("Could not save the file:\n") + shown_name(e.what()));
        return;
    }
    _shell.prompts.message(&_shell.window, QMessageBox::Information, QStringLiteral("Export Complete"),
                        QString::number(_project.tags.size()) + QStringLiteral(" tag(s) exported to:\n") + shown_name(to_std(path)));
}

// Needs no tags and leaves the project untouched. The filled-in workbook comes back through
// on_import_tags_from_excel.
void GeneratorCommands::on_save_tags_excel_template() {
    std::string initial = "TAGS_List_Template.xlsx";
    if (_open.file_path() && !_open.file_path()->empty())
        initial = (fs::path(*_open.file_path()).parent_path() / initial).string();
    const QString path =
        ask_excel_file(_shell.prompts, &_shell.window, QStringLiteral("Save Blank Tags Excel Template"), to_qstring(initial));
    if (path.isEmpty()) return;
    try {
        logic::write_tags_template(fs::path(to_std(path)));
    } catch (const std::exception& e) {
        _shell.prompts.message(&_shell.window, QMessageBox::Critical, QStringLiteral("Blank Tags Excel Template"),
                            QStringLiteral("Could not save the file:\n") + shown_name(e.what()));
        return;
    }
    _shell.prompts.message(&_shell.window, QMessageBox::Information, QStringLiteral("Template Saved"),
                        QStringLiteral("Blank tag template saved to:\n") + shown_name(to_std(path)) +
                            QStringLiteral("\n\nFill in the TAGS_List sheet (see its Instructions sheet), then use Import "
                                           "Tags from Excel\u2026 to bring the tags in."));
}

// Reads the whole workbook before changing anything, adds its tags, then takes over the UDT
// definitions those new tags use. Rows and cells that were not taken as written do not stop the
// import; they are listed at the end of the report.
void GeneratorCommands::on_import_tags_from_excel() {
    const QString title = QStringLiteral("Import Tags from Excel");
    const QString chosen = _shell.prompts.open_file_in(&_shell.window, title, QString(), QString::fromUtf8(EXCEL_FILTER));
    if (chosen.isEmpty()) return;
    const fs::path path(to_std(chosen));
    logic::TagWorkbookImport sheet;
    try {
        // The project's UDT definitions go in with the path, and definitions new to the project
        // come back in `sheet`. They enter the project further down, once it is known which tags
        // were added.
        sheet = logic::import_tags_and_udts_from_excel(path, _project.logic_udt_defs);
    } catch (const logic::WorkbookError& e) {
        _shell.prompts.message(&_shell.window, QMessageBox::Warning, title, QString::fromUtf8(e.what()));
        return;
    }
    // With no usable entry the project stays as it was, and UDT definitions found in the workbook
    // are not taken over either.
    if (!sheet.entries.is_array() || sheet.entries.empty()) {
        _shell.prompts.message(&_shell.window, QMessageBox::Information, title,
                            QStringLiteral("No usable row found in this sheet -- expected columns UDT_Name | Element | "
                                           "Data Type | DIM | ADDRESS | UDT_Type | Description | Initial Value (only "
                                           "Element and Data Type required)."));
        return;
    }

    const std::vector<std::string> added = _shell.panes.tag_panel()->add_tags(sheet.entries);
    const std::set<std::string> added_set(added.begin(), added.end());
    // For 10 entries of which 7 were added this gives 3. The subtraction is unsigned, so it relies
    // on add_tags returning no more names than it was given entries.
    const std::size_t existing = sheet.entries.size() - added.size();
    // Sets, because many tags can share a type or an instance: each name is then reported once, in
    // sorted order.
    std::set<std::string> used_types, instances;
    for (const Json& entry : sheet.entries) {
        // Entries that were not added are passed over, so a tag left unchanged neither brings in a
        // UDT type nor shows up among the imported instances.
        if (!added_set.count(json_text(entry, "name"))) continue;
        if (std::string t = json_text(entry, "udt_type"); !t.empty()) used_types.insert(std::move(t));
        if (std::string i = json_text(entry, "udt_instance"); !i.empty()) instances.insert(std::move(i));
    }
    std::vector<std::string> created_types;
    for (const Json& def : sheet.new_udt_defs) {
        const std::string name = json_text(def, "name");
        // A definition is taken only if a newly added tag names it as its type. If the workbook
        // defines Motor and Valve but no Valve tag was new, only Motor joins the project.
        if (!used_types.count(name)) continue;
        _project.logic_udt_defs.push_back(def);
        created_types.push_back(name);
    }
    if (!created_types.empty()) _open.mark_unsaved();

    // Takes both the vector of types and the set of instances: "A" and "B" become "A, B", and an
    // empty list gives an empty string.
    const auto joined = [](const auto& names) {
        std::string out;
        for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
        return out;
    };
    std::string report = std::to_string(added.size()) + " new tag(s) imported from " + path.filename().string() + ".";
    if (!created_types.empty()) report += "\nUDT type(s) created: " + joined(created_types);
    if (!instances.empty()) report += "\nUDT instance(s): " + joined(instances);
    if (existing > 0) report += "\n" + std::to_string(existing) + " already existed and were left unchanged.";
    if (!sheet.skipped.empty())
        report += "\n" + std::to_string(sheet.skipped.size()) + " row(s) skipped (invalid) -- see below.";
    if (!sheet.cells.empty())
        report += "\n" + std::to_string(sheet.cells.size()) + " cell(s) not taken as written -- see below.";
    // Gathers the lines in a fixed order: skipped rows with their reasons, then the workbook's
    // notes, then the cells. Notes have no count line above, so details can appear even when the
    // summary mentions none.
    std::vector<std::string> details;
    for (const auto& [row, reason] : sheet.skipped) details.push_back("Row " + std::to_string(row) + ": " + reason);
    details.insert(details.end(), sheet.notes.begin(), sheet.notes.end());
    for (const logic::CellNote& cell : sheet.cells) details.push_back(cell.text());
    if (!details.empty()) {
        // Each detail line begins with its own line break, so this extra one leaves a blank line
        // between the summary and the details.
        report += "\n";
        for (const std::string& line : details) report += "\n" + line;
    }
    _shell.prompts.message(&_shell.window, QMessageBox::Information, QStringLiteral("Import Complete"), to_qstring(report));
}

}  // namespace velquor
