// Carrying tag renames, tag replaces and device renames into every place of the open project.
// Each rewrite flushes the live canvas first, runs the engine over one view of the window's own
// lists, copies the navigation tag back and reloads what the canvas shows.
#include <QPointer>
#include <QStatusBar>

#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_window.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/tags/cross_reference_dialog.h"
#include "hmi/widgets/display_support.h"

namespace velquor {

namespace {

// Ends in a bare number because both callers append their own words: a total of 5 over 2 entries
// gives "5 reference(s) across 2", which they complete with " area(s)".
std::string counts_summary(const RenameCounts& counts) {
    return std::to_string(counts.total()) + " reference(s) across " + std::to_string(counts.entries().size());
}

}  // namespace

// Hands the tag panel and the tag replace dialog their ways into this window. The panel is used
// without a null test, so it has to exist before this runs.
void MainWindow::_install_reference_hooks() {
    TagBrowserPanel* panel = _tag_panel();
    panel->set_reference_finder([this](const std::vector<std::string>& names) {
        // A scan that fails must refuse the delete, never let it through unchecked.
        try {
            return _find_tag_references(names);
        } catch (const std::exception& e) {
            // Each requested name gets one made-up use that carries the error text. A map left
            // empty would read as tags that nothing refers to.
            TagReferenceMap refused;
            for (const std::string& n : names)
                refused[n] = {std::string("The project could not be checked for uses of this tag: ") + e.what()};
            return refused;
        }
    });
    panel->set_cross_reference_finder(
        [this](const std::string& tag) { return rows_to_json(_find_tag_cross_references(tag)); },
        [this](const Json& target) { _jump_to_tag_reference(target); });
    // The single and the batch hook meet in _cascade_tag_renames, so both go through the same
    // filtering, canvas flush and reload.
    panel->set_rename_cascade(
        [this](const std::string& old_name, const std::string& new_name) { _cascade_tag_rename(old_name, new_name); },
        [this](const TagRenamePairs& mapping) { _cascade_tag_renames(mapping); });
    // The hooks outlive this window in the dialogs' module: a window gone answers nothing.
    QPointer<MainWindow> self(this);
    ReplaceSupport support;
    // Each lambda tests the pointer when it is called, not when it is installed, and falls back to
    // an empty list or empty counts.
    support.tags = [self] { return self ? self->_project.tags : Json::array(); };
    support.preview = [self](const std::string& o, const std::string& n) {
        return self ? self->_preview_tag_replace(o, n) : RenameCounts{};
    };
    // The fallback here is a blocker and not an empty list, since an empty list would mean that
    // nothing stands in the way of a replace.
    support.blockers = [self] {
        return self ? self->_tag_replace_blockers() : std::vector<std::string>{"The project is no longer open."};
    };
    support.apply = [self](const std::string& o, const std::string& n) {
        return self ? self->_apply_tag_replace(o, n) : RenameCounts{};
    };
    support.find = [self](const std::string& tag) {
        return self ? rows_to_json(self->_find_tag_cross_references(tag)) : Json::array();
    };
    set_replace_support(std::move(support));
}

// The view holds pointers to the project's lists, not copies, so an engine run over it edits the
// project in place. It is meant for use within one call and is rebuilt each time.
ProjectReferenceView MainWindow::_project_reference_view() {
    ProjectReferenceView view;
    view.screens = &_project.screens;
    view.dialogs = &_project.dialogs;
    view.masters = &_project.masters;
    view.sequences = &_project.sequences;
    view.logic_routines = &_project.logic_routines;
    view.ladder_routines = &_project.ladder_routines;
    view.recipes = &_project.recipes;
    view.data_logging_configs = &_project.data_logging_configs;
    view.data_transfers = &_project.data_transfers;
    view.sql_cell_access = &_project.sql_cell_access;
    view.reports = &_project.reports;
    view.tags = &_project.tags;
    return view;
}

ProjectReferenceView MainWindow::_project_dict_for_rename() {
    ProjectReferenceView view = _project_reference_view();
    // Assigned by value, unlike the pointers around it: a rewrite changes only the view's copy, so
    // each rewriting caller has to write the tag back to _project afterwards.
    view.screen_nav_tag = _project.screen_nav_tag;
    view.io_diag_watch = &_project.io_diag_watch;
    return view;
}

// The engine works on the JSON records, while the latest edits may exist only on the canvas.
// Without this step their references would keep the old name, and the reload after the rewrite
// would replace those edits with the older record.
void MainWindow::_sync_live_canvas_to_project() {
    _save_current_screen();
    // A master deleted while it was being edited is passed over.
    if (!_editing_master_id.is_null())
        if (Json* master = _find_master(_editing_master_id)) (*master)["canvas"] = _canvas->save_master();
}

// Counterpart of _sync_live_canvas_to_project. One thing at most is reloaded: the master being
// edited comes first, then the edited dialog, then the current screen.
void MainWindow::_reload_live_canvas() {
    if (!_editing_master_id.is_null()) {
        if (Json* master = _find_master(_editing_master_id)) {
            const Json canvas = json_member(*master, "canvas");
            _canvas->load_master(canvas.is_object() ? canvas : Json::object());
        }
        // Returns even if the master was not found. Falling through would load a dialog or screen
        // while _editing_master_id still names a master.
        return;
    }
    if (!_editing_dialog_id.is_null()) {
        _reload_edited_dialog();
        return;
    }
    // An index of -1, or one past the end of the list, leaves the canvas as it is.
    if (_current_screen >= 0 && static_cast<std::size_t>(_current_screen) < _project.screens.size()) _load_screen();
}

void MainWindow::_cascade_tag_rename(const std::string& old_name, const std::string& new_name) {
    _cascade_tag_renames({{old_name, new_name}});
}

// Returns nullopt when no pair is worth applying, and empty counts when pairs were applied but
// nothing referred to them.
std::optional<RenameCounts> MainWindow::_cascade_tag_renames(const TagRenamePairs& mapping) {
    TagRenamePairs pairs;
    for (const auto& [old_name, new_name] : mapping)
        if (!old_name.empty() && !new_name.empty() && old_name != new_name) pairs.emplace_back(old_name, new_name);
    // Pairs with an empty side or two equal names have been dropped by now: {"A","A"} and {"","B"}
    // leave nothing, and the canvas is then neither flushed nor reloaded.
    if (pairs.empty()) return std::nullopt;

    _sync_live_canvas_to_project();
    ProjectReferenceView view = _project_dict_for_rename();
    RenameCounts impact;
    // Pairs run one after another over the same view, so their order matters: with A to B followed
    // by B to C, a reference to A ends up as C.
    for (const auto& [old_name, new_name] : pairs) impact += rename_all_references(view, old_name, new_name);
    if (view.screen_nav_tag.is_string()) _project.screen_nav_tag = view.screen_nav_tag.get<std::string>();
    _reload_live_canvas();
    // Leaves before the unsaved mark and the status message, so a rename without references does
    // not mark the project from here.
    if (impact.empty()) return impact;

    _mark_unsaved();
    const std::string subject = pairs.size() == 1
                                    ? "\"" + pairs[0].first + "\" to \"" + pairs[0].second + "\""
                                    : std::to_string(pairs.size()) + " tags";
    statusBar()->showMessage(
        QString::fromStdString("Renamed " + subject + " -- updated " + counts_summary(impact) + " area(s) of the project."),
        5000);
    return impact;
}

// ---- Tag replace --------------------------------------------------------------------------------

RenameCounts MainWindow::_preview_tag_replace(const std::string& old_name, const std::string& new_name) {
    return preview_replace_impact(_project_dict_for_rename(), old_name, new_name);
}

// Keeps the order of _cascade_tag_renames: flush, rewrite, write the navigation tag back, reload.
// Only the engine call differs, and the counts come back even when they are empty.
RenameCounts MainWindow::_apply_tag_replace(const std::string& old_name, const std::string& new_name) {
    _sync_live_canvas_to_project();
    ProjectReferenceView view = _project_dict_for_rename();
    const RenameCounts counts = replace_all_references(view, old_name, new_name);
    if (view.screen_nav_tag.is_string()) _project.screen_nav_tag = view.screen_nav_tag.get<std::string>();
    _reload_live_canvas();
    if (!counts.empty()) {
        _mark_unsaved();
        _refresh_project_explorer();
        statusBar()->showMessage(QString::fromStdString("Replaced \"" + old_name + "\" with \"" + new_name + "\" -- " +
                                                        counts_summary(counts) + " area(s)."),
                                 6000);
    }
    return counts;
}

// ---- Device rename ------------------------------------------------------------------------------

Json MainWindow::DeviceRenameImpact::to_json() const {
    // Keyed by old name, so the pair "P1_Run", "P2_Run" becomes {"P1_Run": "P2_Run"}; if an old
    // name occurred twice, the later pair would win.
    Json map = Json::object();
    for (const auto& [old_name, new_name] : mapping) map[old_name] = new_name;
    return {{"mapping", std::move(map)}, {"needs_review", needs_review}, {"impact", impact.to_json()}};
}

MainWindow::DeviceRenameImpact MainWindow::_preview_device_rename(const std::string& device_id,
                                                                   const std::string& old_device_name,
                                                                   const std::string& new_device_name) {
    DeviceTagRenames plan = rename_device_tags(_project.tags, Json(device_id), old_device_name, new_device_name);
    // The plan's lists are moved out here, so the code below has to read out.mapping and no longer
    // plan.mapping.
    DeviceRenameImpact out{std::move(plan.mapping), std::move(plan.needs_review), {}};
    // Counted by the rename's own walk against the unchanged project, without a copy per pair.
    if (!out.mapping.empty()) {
        const ProjectReferenceView view = _project_dict_for_rename();
        for (const auto& [old_name, new_name] : out.mapping) out.impact += count_rename_impact(view, old_name, new_name);
    }
    return out;
}

// Renames the tags first, then the references of those pairs the tag list accepted, and finally
// the device's own entry. Refused pairs are reported in needs_review.
MainWindow::DeviceRenameImpact MainWindow::_apply_device_rename(const std::string& device_id,
                                                                 const std::string& old_device_name,
                                                                 const std::string& new_device_name) {
    DeviceTagRenames plan = rename_device_tags(_project.tags, Json(device_id), old_device_name, new_device_name);
    // The mapping starts empty, unlike in the preview, and receives only pairs that are seen to
    // have taken effect.
    DeviceRenameImpact out{{}, std::move(plan.needs_review), {}};
    if (!plan.mapping.empty()) {
        _sync_live_canvas_to_project();
        // Where each old name sits, so that a pair the tag list refused is known afterwards:
        // rewriting its references would point them at an unrelated tag.
        std::vector<std::optional<std::size_t>> positions;
        // Has to run before rename_tags, because afterwards the old names can no longer be looked
        // up. The first tag with the name counts; a name that is not found keeps an empty slot and
        // ends in needs_review.
        for (const auto& pair : plan.mapping) {
            std::optional<std::size_t> slot;
            for (std::size_t i = 0; i < _project.tags.size(); ++i)
                if (json_text(_project.tags[i], "name") == pair.first) {
                    slot = i;
                    break;
                }
            positions.push_back(slot);
        }
        _tag_panel()->rename_tags(plan.mapping);
        for (std::size_t k = 0; k < plan.mapping.size(); ++k) {
            const auto& [old_name, new_name] = plan.mapping[k];
            // Compares by position, which relies on rename_tags keeping the order of the list. If
            // "P1_Run" sat at index 4, then tags[4] must now read "P2_Run"; if it still reads
            // "P1_Run", the pair was refused.
            const bool renamed = positions[k] && *positions[k] < _project.tags.size() &&
                                 json_text(_project.tags[*positions[k]], "name") == new_name;
            if (renamed) out.mapping.emplace_back(old_name, new_name);
            else out.needs_review.push_back(old_name);
        }
        // Built only now, so that the view's copy of the navigation tag is taken after rename_tags
        // has run.
        ProjectReferenceView view = _project_dict_for_rename();
        for (const auto& [old_name, new_name] : out.mapping) out.impact += rename_all_references(view, old_name, new_name);
        if (view.screen_nav_tag.is_string()) _project.screen_nav_tag = view.screen_nav_tag.get<std::string>();
        _reload_live_canvas();
        _mark_unsaved();
    }
    // Stands outside the mapping test because the device gets its new name even when none of its
    // tags is renamed. The first module with a matching id is changed and the search ends.
    for (Json& module : _project.device_io_modules) {
        if (module.is_object() && values_equal(json_member(module, "device_id"), Json(device_id))) {
            module["name"] = new_device_name;
            _mark_unsaved();
            break;
        }
    }
    return out;
}

}  // namespace velquor
