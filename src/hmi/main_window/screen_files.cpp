// The Screen Settings table and the screen and master bundle files. Screen Settings edits every
// screen's id, name, allowed groups, background and master, and the Screen Navigation Tag, in one
// modal dialog and applies them together on OK. A bundle moves one screen or one master template
// between projects: export writes the item with the project tags its widgets use and the
// project's zone grid; import adds the item under a fresh id and a free name, lists the tags this
// project lacks (it never creates any) and offers the bundle's grid.
#include "hmi/main_window/screen_files.h"

#include <QMessageBox>
#include <QStatusBar>
#include <QTableWidget>

#include <cmath>
#include <set>

#include "hmi/app/file_to_write.h"
#include "core/error_log.h"
#include "core/json_codec.h"
#include "core/py_text.h"
#include "hmi/canvas/canvas.h"
#include "hmi/canvas/master_manager_dialog.h"
#include "hmi/canvas/screen_settings_dialog.h"
#include "hmi/tools/unsaved_work.h"
#include "logic/exchange/master_bundle.h"
#include "logic/st/routine_calls.h"
#include "logic/exchange/screen_bundle.h"
#include "hmi/main_window/canvas_screens.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/main_window/zone_grid_commands.h"
#include "hmi/run_mode/run_mode_state.h"
#include "session/project/project_document.h"
#include "hmi/panels/screen_bar.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"

namespace velquor {

namespace {

bool same_master(const Json& a, const Json& b) { return (a.is_null() && b.is_null()) || ids_equal(a, b); }

// Whether OK left every screen as it was: the settings it writes are the ones stored, a groups or
// master key the record lacked written as none.
bool same_screens(const Json& before, const Json& after) {
    if (before.size() != after.size()) return false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const Json& b = before[i];
        const Json& a = after[i];
        if (!b.is_object() || !a.is_object()) {
            if (b != a) return false;
            continue;
        }
        for (const auto& [key, value] : b.items())
            if (!a.contains(key) || a[key] != value) return false;
        for (const auto& [key, value] : a.items()) {
            if (b.contains(key)) continue;
            const bool none = (key == "allowed_groups" && value == Json::array()) || (key == "master_id" && value.is_null());
            if (!none) return false;
        }
    }
    return true;
}

Json text_array(const QStringList& list) {
    Json out = Json::array();
    for (const QString& s : list) out.push_back(to_std(s));
    return out;
}

// The texts that differ between the two kinds of bundle.
struct BundleKind {
    const char* extension;
    const char* filter;
    const char* export_title;
    const char* import_title;
    const char* unnamed;
    const char* imported;
    const char* noun;
    const char* missing_note;
};

const BundleKind SCREEN{
    ".hmiscreen",
    "HMI Screen Bundle (*.hmiscreen)",
    "Export Screen",
    "Import Screen",
    "Screen",
    "Imported screen ",
    "screen",
    "Note -- this screen's widgets reference these tag(s), which don't exist in this project yet (not auto-created) "
    "-- add them manually if the screen needs to read/write real values:",
};

const BundleKind MASTER{
    ".hmimaster",
    "HMI Master Bundle (*.hmimaster)",
    "Export Master",
    "Import Master",
    "Master",
    "Imported master ",
    "master",
    "Note -- this master's widgets reference these tag(s), which don't exist in this project yet (not auto-created) "
    "-- add them manually if the master needs to read/write real values:",
};

std::string joined_lines(const std::vector<std::string>& lines) { return py_join("\n", lines); }

std::string export_summary(const BundleKind& kind, const Json& item, const ItemBundleExport& r) {
    std::string text = tagged_export_summary(kind.noun, json_text(item, "name"), r.included_names.size(), r.missing_names);
    if (!r.nav_warnings.empty())
        text += "\n\nNote -- these buttons' navigation targets aren't part of this bundle, double-check them after "
                "importing elsewhere:\n" +
                joined_lines(r.nav_warnings);
    return text;
}

std::string import_summary(const BundleKind& kind, const std::string& name, const std::vector<std::string>& missing,
                           const std::vector<std::string>& nav_warnings) {
    std::string text = std::string(kind.imported) + "\"" + visible_name(name) + "\".";
    if (!missing.empty()) text += "\n\n" + std::string(kind.missing_note) + "\n" + py_join(", ", visible_names(missing));
    if (!nav_warnings.empty())
        text += "\n\nNote -- these buttons' navigation targets weren't part of this bundle, double-check them:\n" +
                joined_lines(nav_warnings);
    return text;
}


}  // namespace

ScreenFiles::ScreenFiles(OpenProject& open, StudioShell& shell, CanvasScreens& screens, RunModeState& run_mode, TagIO& tag_io,
                         EditorHookSource& hooks, ZoneGridCommands& zone_grid)
    : _open(open), _project(open.project()), _shell(shell), _screens(screens), _run_mode(run_mode), _tag_io(tag_io),
      _hooks(hooks), _zone_grid(zone_grid) {}

// ---- Screen Settings ---------------------------------------------------------------------------

void ScreenFiles::on_screen_settings() {
    _screens.exit_dialog_edit();
    QStringList groups;
    const Json& names = json_member(_project.security, "groups");
    if (names.is_array())
        for (const Json& g : names)
            if (g.is_string()) groups << to_qstring(g.get<std::string>());
    ScreenSettingsDialog dlg(
        _project.screens, _screens.canvas_content().current_screen, _shell.panes.canvas->background_color, _project.masters, groups,
        _project.screen_nav_tag,
        [this](const QString& current) {
            PropertiesPanel* panel = _shell.panes.properties_panel();
            return panel ? panel->_get_color(current) : QColor();
        },
        {}, &_shell.window);
    const auto apply = [&] {
        dlg.take_open_group_picks();
        // What the settings were, so that an OK that changed nothing leaves the project saved.
        const Json screens_before = _project.screens;
        const auto nav_before = _project.screen_nav_tag;
        const auto background_before = _shell.panes.canvas->background_color;
        _project.screen_nav_tag = dlg.screen_nav_tag();
        const int rows = std::min<int>(dlg._table->rowCount(), static_cast<int>(_project.screens.size()));
        for (int r = 0; r < rows; ++r) {
            Json& s = _project.screens[static_cast<std::size_t>(r)];
            if (!s.is_object()) continue;
            const bool shown = r == _screens.canvas_content().current_screen;
            if (const std::optional<std::int64_t> id = dlg.screen_id_at(r)) {
                s["screen_id"] = *id;
                // The canvas stays bound to its screen, so the next store is not refused.
                if (shown) _screens.rebind_canvas_screen(*id);
            }
            if (const std::optional<std::string> name = dlg.name_at(r)) s["name"] = *name;
            s["allowed_groups"] = text_array(dlg.allowed_groups_by_row[static_cast<std::size_t>(r)]);
            const Json chosen_master = dlg.master_id_by_row[static_cast<std::size_t>(r)];
            const bool master_changed = shown && !same_master(json_member(s, "master_id"), chosen_master);
            s["master_id"] = chosen_master;
            const QString& bg = dlg.bg_by_row[static_cast<std::size_t>(r)];
            if (shown) {
                // The record takes it at the next store of the live canvas.
                _shell.panes.canvas->background_color = bg;
                _shell.panes.canvas->_apply_background_color();
            } else {
                const Json& stored = json_member(s, "canvas");
                Json canvas = stored.is_object() ? stored : Json::object();
                canvas["background_color"] = to_std(bg);
                s["canvas"] = std::move(canvas);
            }
            if (master_changed) {
                // The master being edited keeps its own widgets; the new one's never go into it.
                if (_screens.canvas_content().master_edit()) _screens.exit_master_edit();
                if (Json* live = _screens.find_master(_screens.canvas_content().live_master_id)) (*live)["canvas"] = _shell.panes.canvas->save_master();
                _screens.load_master_layer(_screens.current_screen_master_id());
                _tag_io.connect_write_signals();
            }
        }
        _shell.panes.screen_bar->refresh(_project.screens, _screens.canvas_content().current_screen);
        _open.refresh_project_explorer();
        if (same_screens(screens_before, _project.screens) && _project.screen_nav_tag == nav_before &&
            _shell.panes.canvas->background_color == background_before)
            _project.screens = screens_before;  // nothing changed: the records stay as stored
        else
            _open.mark_unsaved();
        _screens.canvas_content().check(_project.screens);
    };
    // Typed settings are the user's work: every close of the project and a signal apply them as OK.
    const FormDraft* draft = new FormDraft(&dlg, apply);
    const int result = screen_settings_runner ? screen_settings_runner(dlg) : dlg.exec();
    if (result == QDialog::Accepted && !draft->applied()) apply();
}

// ---- Screen and master bundles -----------------------------------------------------------------

// The shared tail of both exports: the file, the writer, the summary.
static void export_item(StudioShell& shell, EditorHookSource& hooks, const ProjectState& project, const BundleKind& kind,
                        const Json& item,
                        ItemBundleExport (*writer)(const Json&, const Json&, const std::filesystem::path&, const Json&)) {
    std::string name = json_text(item, "name");
    if (name.empty()) name = kind.unnamed;
    const QString title = QString::fromUtf8(kind.export_title);
    const QString chosen = ask_file_to_write(shell.prompts, &shell.window, title, to_qstring(name + kind.extension),
                                             to_qstring(kind.extension), [&](const QString& start, QFileDialog::Options options) {
                                                 return shell.prompts.save_file(&shell.window, title, start,
                                                                                QString::fromUtf8(kind.filter), options);
                                             });
    if (chosen.isEmpty()) return;
    const std::string path = to_std(chosen);
    ItemBundleExport result;
    try {
        result = writer(item, hooks.all_browsable_tags(), std::filesystem::path(path), project.grid_settings);
    } catch (const std::exception& e) {
        shell.prompts.message(&shell.window, QMessageBox::Critical, QString::fromUtf8(kind.export_title),
                           to_qstring(std::string("Could not write file:\n") + e.what()));
        return;
    }
    shell.prompts.message(&shell.window, QMessageBox::Information, QString::fromUtf8(kind.export_title),
                       to_qstring(export_summary(kind, item, result)));
}

// Reads the bundle, asks about its grid and picks the name; nothing when the import ends early.
static std::optional<ItemBundleImport> read_for_import(StudioShell& shell, ZoneGridCommands& zone_grid, const BundleKind& kind,
                                                       const Json& list,
                                                       ItemBundleImport (*reader)(const std::filesystem::path&),
                                                       std::string& name) {
    const QString chosen = shell.prompts.open_file(&shell.window, QString::fromUtf8(kind.import_title), QString::fromUtf8(kind.filter));
    if (chosen.isEmpty()) return std::nullopt;
    ItemBundleImport bundle;
    try {
        bundle = reader(std::filesystem::path(to_std(chosen)));
    } catch (const BundleError& e) {
        shell.prompts.message(&shell.window, QMessageBox::Critical, QString::fromUtf8(kind.import_title), QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    zone_grid.maybe_adopt_bundle_grid(bundle.grid_settings, kind.import_title);

    std::string candidate = json_text(bundle.item, "name");
    if (candidate.empty()) candidate = kind.unnamed;
    std::optional<std::string> chosen_name = prompt_import_name(shell.prompts, &shell.window, QString::fromUtf8(kind.import_title),
                                                                kind.noun, record_names(list), candidate);
    if (!chosen_name) return std::nullopt;
    name = *chosen_name;
    bundle.item["name"] = name;
    return bundle;
}

// The bundle's tag names this project has no tag of, in bundle order.
static std::vector<std::string> missing_tags(const Json& bundle_tags, const Json& project_tags) {
    const std::set<std::string> present = record_names(project_tags);
    std::vector<std::string> missing;
    if (bundle_tags.is_array())
        for (const Json& t : bundle_tags) {
            // An entry that is no tag record names nothing.
            const Json& n = json_member(t, "name");
            if (n.is_string() && !present.count(n.get<std::string>())) missing.push_back(n.get<std::string>());
        }
    return missing;
}

void ScreenFiles::export_screen(int idx) {
    // The file chooser belongs to Edit mode, like the tab menu that asks for it.
    if (_run_mode.is_run_mode()) return;
    _screens.save_current_screen();
    if (idx < 0 || static_cast<std::size_t>(idx) >= _project.screens.size()) return;
    const Json record = _project.screens[static_cast<std::size_t>(idx)];
    export_item(_shell, _hooks, _project, SCREEN, record, &screen_bundle::export_screen);
}

void ScreenFiles::export_master(const Json& master_id) {
    if (_run_mode.is_run_mode()) return;
    Json* master = _screens.find_master(master_id);
    if (!master) return;
    // The edits of a master being edited are in the canvas's layer, not yet in its record.
    if (_screens.canvas_content().master_edit() && ids_equal(_screens.canvas_content().editing_master_id, master_id))
        (*master)["canvas"] = _shell.panes.canvas->save_master();
    const Json record = *master;
    export_item(_shell, _hooks, _project, MASTER, record, &master_bundle::export_master);
}

// The shared body of both imports: read, name, number, append, report.
static void import_item(StudioShell& shell, OpenProject& open, ZoneGridCommands& zone_grid, RunModeState& run_mode,
                        const BundleKind& kind, Json& list, ItemBundleImport (*reader)(const std::filesystem::path&),
                        const char* id_key, std::int64_t (*next_id)(const Json&), bool refresh_panels) {
    if (run_mode.is_run_mode()) return;
    std::string name;
    std::optional<ItemBundleImport> bundle = read_for_import(shell, zone_grid, kind, list, reader, name);
    if (!bundle) return;
    bundle->item[id_key] = next_id(list);
    const std::vector<std::string> missing = missing_tags(bundle->tags, open.project().tags);
    if (!list.is_array()) list = Json::array();
    list.push_back(std::move(bundle->item));
    if (refresh_panels) open.refresh_shell_panels();
    open.mark_unsaved();
    shell.prompts.message(&shell.window, QMessageBox::Information, QString::fromUtf8(kind.import_title),
                       to_qstring(import_summary(kind, name, missing, bundle->nav_warnings)));
}

void ScreenFiles::import_screen() {
    // The new screen is the last tab; the shown screen stays.
    import_item(_shell, _open, _zone_grid, _run_mode, SCREEN, _project.screens, &screen_bundle::import_screen, "screen_id",
                &next_screen_id, true);
}

void ScreenFiles::import_master() {
    // The Master Templates dialog shows the list itself and the explorer follows when it closes.
    import_item(_shell, _open, _zone_grid, _run_mode, MASTER, _project.masters, &master_bundle::import_master, "master_id",
                &next_master_id, false);
}

std::int64_t ScreenFiles::next_screen_id(const Json& screens) {
    // A record without an id counts as 0, so it never blocks an id.
    std::set<std::int64_t> taken;
    if (!screens.is_array()) return 1;
    for (const Json& s : screens) {
        const Json& id = json_member(s, "screen_id");
        if (id.is_number_integer()) taken.insert(id.get<std::int64_t>());
        else if (id.is_number_float() && id.get<double>() == std::trunc(id.get<double>()) &&
                 std::abs(id.get<double>()) < 9e18)
            taken.insert(static_cast<std::int64_t>(id.get<double>()));
    }
    std::int64_t n = 1;
    while (taken.count(n)) ++n;
    return n;
}

}  // namespace velquor
