// Carrying tag renames, tag replaces, device renames and UDT renames into every place of the open
// project, finding a tag's uses and going to each, and what keeps a replace from running.
#include "hmi/main_window/project_references.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QStatusBar>
#include <QVariant>

#include <set>

#include "hmi/main_window/canvas_screens.h"
#include "hmi/qt_text.h"
#include "hmi/main_window/item_windows.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/project_data_services.h"
#include "hmi/run_mode/run_mode_state.h"
#include "session/project/project_document.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/tags/cross_reference_dialog.h"
#include "hmi/widgets/display_support.h"
#include "logic/model/udt_editor_renames.h"

namespace velquor {

namespace {

// The text ends after the number of areas, because both callers append "area(s)" themselves: 7
// references in 3 entries give "7 reference(s) across 3".
std::string counts_summary(const RenameCounts& counts) {
    return std::to_string(counts.total()) + " reference(s) across " + std::to_string(counts.entries().size());
}

// Windows that hold no working copy of project data, so they never write an old tag back.
const std::set<std::string>& safe_window_classes() {
    // Compared with bare_class_name, so the entries carry no namespace. A visible dialog whose
    // class is not listed blocks a replace unless it marks itself read-only.
    static const std::set<std::string> names{"CrossReferenceDialog", "ReplaceTagDialog", "IODiagnosisDialog",
                                             "LogicDiagnosisDialog", "RoutineLiveViewDialog"};
    return names;
}

// The class name without its namespace, as the user knows the window.
std::string bare_class_name(const QObject* object) {
    // Qt's meta-object names the nearest class that has Q_OBJECT, so a dialog without that macro
    // comes out under its base class, such as QDialog.
    const std::string name = object->metaObject()->className();
    const std::size_t colon = name.rfind("::");
    // For "velquor::ReplaceTagDialog" rfind gives 7, and the text from 9 on is "ReplaceTagDialog".
    // A name without "::" is returned whole.
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// A live view marks itself with a true "read_only" or "_read_only" property.
bool is_read_only_window(const QObject* object) {
    // A property that was never set reads as an invalid QVariant, whose toBool() is false, so an
    // unmarked window counts as an editor.
    return object->property("read_only").toBool() || object->property("_read_only").toBool();
}

}  // namespace

ProjectReferences::ProjectReferences(OpenProject& open, StudioShell& shell, CanvasScreens& screens, RunModeState& run_mode,
                                     ItemWindows& items, ProjectDataServices& data)
    : _open(open), _project(open.project()), _shell(shell), _screens(screens), _run_mode(run_mode), _items(items),
      _data(data) {}

// The panel's callbacks capture this directly, so the panel must not call them once this object is
// gone. Those handed to set_replace_support test a QPointer on each call instead.
void ProjectReferences::install_hooks() {
    TagBrowserPanel* panel = _shell.panes.tag_panel();
    panel->set_reference_finder([this](const std::vector<std::string>& names) {
        // A scan that fails must refuse the delete, never let it through unchecked.
        try {
            return find_tag_references(names);
        } catch (const std::exception& e) {
            TagReferenceMap refused;
            // Every name asked about gets the failure text as its one entry, so a request for two
            // tags yields two refusals and not an empty map that would look like no uses.
            for (const std::string& n : names)
                refused[n] = {std::string("The project could not be checked for uses of this tag: ") + e.what()};
            return refused;
        }
    });
    // The rows carry the targets that the second callback takes back. It passes no live argument,
    // so the mode at the moment of the jump decides where it leads.
    panel->set_cross_reference_finder(
        [this](const std::string& tag) { return rows_to_json(find_tag_cross_references(tag)); },
        [this](const Json& target) { jump_to_tag_reference(target); });
    panel->set_rename_cascade(
        [this](const std::string& old_name, const std::string& new_name) { cascade_tag_rename(old_name, new_name); },
        [this](const TagRenamePairs& mapping) { cascade_tag_renames(mapping); });
    // The hooks outlive this window in the dialogs' module: a window gone answers nothing.
    QPointer<ProjectReferences> self(this);
    ReplaceSupport support;
    // The lambda returns by value: the dialogs get a copy of the tag list as it stands at the
    // call, and changing that copy leaves the project alone.
    support.tags = [self] { return self ? self->_project.tags : Json::array(); };
    support.preview = [self](const std::string& o, const std::string& n) {
        return self ? self->preview_tag_replace(o, n) : RenameCounts{};
    };
    // The fallback here must not be an empty list as elsewhere, since no blockers means that a
    // replace may run.
    support.blockers = [self] {
        return self ? self->tag_replace_blockers() : std::vector<std::string>{"The project is no longer open."};
    };
    support.apply = [self](const std::string& o, const std::string& n) {
        return self ? self->apply_tag_replace(o, n) : RenameCounts{};
    };
    support.find = [self](const std::string& tag) {
        return self ? rows_to_json(self->find_tag_cross_references(tag)) : Json::array();
    };
    set_replace_support(std::move(support));
}

// The view holds pointers into the open project and no copies, so a rename that walks it changes
// the project's records in place.
ProjectReferenceView ProjectReferences::reference_view() {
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

// Adds what a rename must also reach. The watch list is a pointer like the rest, but the
// navigation tag is held in the view by value, so whoever renames through the view has to store it
// back into the project afterwards.
ProjectReferenceView ProjectReferences::rename_view() {
    ProjectReferenceView view = reference_view();
    view.screen_nav_tag = _project.screen_nav_tag;
    view.io_diag_watch = &_project.io_diag_watch;
    return view;
}

void ProjectReferences::cascade_tag_rename(const std::string& old_name, const std::string& new_name) {
    cascade_tag_renames({{old_name, new_name}});
}

// Returns nothing when no usable pair was given, and empty counts when the pairs were usable but
// the project has no use of them.
std::optional<RenameCounts> ProjectReferences::cascade_tag_renames(const TagRenamePairs& mapping) {
    TagRenamePairs pairs;
    // Drops pairs with an empty side and pairs that change nothing: of {"A","A"}, {"","B"} and
    // {"A","B"} only the last is kept.
    for (const auto& [old_name, new_name] : mapping)
        if (!old_name.empty() && !new_name.empty() && old_name != new_name) pairs.emplace_back(old_name, new_name);
    if (pairs.empty()) return std::nullopt;

    // Canvas edits live outside the project's records until this call, so it has to come before
    // the rewrite. The reload after the rewrite gives the canvas the new names; without it the
    // next sync would store the old ones again.
    _screens.sync_live_canvas_to_project();
    ProjectReferenceView view = rename_view();
    RenameCounts impact;
    // The pairs run one after another over the same records, so their order counts: with A to B
    // and then B to C, a use of A ends up as C.
    for (const auto& [old_name, new_name] : pairs) impact += rename_all_references(view, old_name, new_name);
    // Stores the view's own copy back. When no navigation tag is set as a string, the project's
    // field is left as it is.
    if (view.screen_nav_tag.is_string()) _project.screen_nav_tag = view.screen_nav_tag.get<std::string>();
    _screens.reload_live_canvas();
    // With no use found, the project is neither marked unsaved nor is a message shown; the caller
    // still gets the zero counts.
    if (impact.empty()) return impact;

    _open.mark_unsaved();
    const std::string subject = pairs.size() == 1
                                    ? "\"" + visible_name(pairs[0].first) + "\" to \"" + visible_name(pairs[0].second) + "\""
                                    : std::to_string(pairs.size()) + " tags";
    _shell.show_status(
        to_qstring("Renamed " + subject + " -- updated " + counts_summary(impact) + " area(s) of the project."),
        5000);
    return impact;
}

// ---- Tag replace --------------------------------------------------------------------------------

RenameCounts ProjectReferences::preview_tag_replace(const std::string& old_name, const std::string& new_name) {
    // Does not sync the canvas itself: the counts come from the records as last synced, which
    // tag_replace_blockers does when it finds nothing in the way.
    return preview_replace_impact(rename_view(), old_name, new_name);
}

// Does not ask tag_replace_blockers, so the caller has to do that first. The order of sync,
// rewrite, store back and reload is the same as in cascade_tag_renames and matters for the same
// reasons.
RenameCounts ProjectReferences::apply_tag_replace(const std::string& old_name, const std::string& new_name) {
    _screens.sync_live_canvas_to_project();
    ProjectReferenceView view = rename_view();
    const RenameCounts counts = replace_all_references(view, old_name, new_name);
    if (view.screen_nav_tag.is_string()) _project.screen_nav_tag = view.screen_nav_tag.get<std::string>();
    _screens.reload_live_canvas();
    if (!counts.empty()) {
        _open.mark_unsaved();
        _open.refresh_project_explorer();
        _shell.show_status(QString::fromStdString("Replaced \"" + visible_name(old_name) + "\" with \"" + visible_name(new_name) +
                                                           "\" -- " + counts_summary(counts) + " area(s)."),
                                    6000);
    }
    return counts;
}

// ---- Device rename ------------------------------------------------------------------------------

Json ProjectReferences::DeviceRenameImpact::to_json() const {
    Json map = Json::object();
    for (const auto& [old_name, new_name] : mapping) map[old_name] = new_name;
    return {{"mapping", std::move(map)}, {"needs_review", needs_review}, {"impact", impact.to_json()}};
}

ProjectReferences::DeviceRenameImpact ProjectReferences::preview_device_rename(const std::string& device_id,
                                                                               const std::string& old_device_name,
                                                                               const std::string& new_device_name) {
    DeviceTagRenames plan = rename_device_tags(_project.tags, Json(device_id), old_device_name, new_device_name);
    DeviceRenameImpact out{std::move(plan.mapping), std::move(plan.needs_review), {}};
    // Counted by the rename's own walk against the unchanged project, without a copy per pair.
    if (!out.mapping.empty()) {
        const ProjectReferenceView view = rename_view();
        // Each pair is counted alone against the present names, while the apply rewrites pair
        // after pair. The totals can therefore differ when one pair's new name is another pair's
        // old name.
        for (const auto& [old_name, new_name] : out.mapping) out.impact += count_rename_impact(view, old_name, new_name);
    }
    return out;
}

// Renames the device's tags first and their uses second, since only pairs the tag list accepted
// may be carried into the project. The returned mapping starts empty and takes in just those
// confirmed pairs; the others join needs_review.
ProjectReferences::DeviceRenameImpact ProjectReferences::apply_device_rename(const std::string& device_id,
                                                                             const std::string& old_device_name,
                                                                             const std::string& new_device_name) {
    DeviceTagRenames plan = rename_device_tags(_project.tags, Json(device_id), old_device_name, new_device_name);
    DeviceRenameImpact out{{}, std::move(plan.needs_review), {}};
    if (!plan.mapping.empty()) {
        _screens.sync_live_canvas_to_project();
        // Where each old name sits, so that a pair the tag list refused is known afterwards:
        // rewriting its references would point them at an unrelated tag.
        std::vector<std::optional<std::size_t>> positions;
        // One slot per pair, in the mapping's order, because the check below reads both by the
        // same index. A name that no tag has leaves its slot empty, and that pair later counts as
        // refused.
        for (const auto& pair : plan.mapping) {
            std::optional<std::size_t> slot;
            for (std::size_t i = 0; i < _project.tags.size(); ++i)
                if (json_text(_project.tags[i], "name") == pair.first) {
                    slot = i;
                    break;
                }
            positions.push_back(slot);
        }
        // The positions must be recorded before this call, as the old names can no longer be
        // looked up after it. The check that follows relies on the call keeping the order of the
        // list.
        _shell.panes.tag_panel()->rename_tags(plan.mapping);
        for (std::size_t k = 0; k < plan.mapping.size(); ++k) {
            const auto& [old_name, new_name] = plan.mapping[k];
            // If the old name sat at index 4, only the new name at index 4 confirms the pair.
            // Finding the new name anywhere in the list would not do, because it may belong to
            // another tag that caused the refusal.
            const bool renamed = positions[k] && *positions[k] < _project.tags.size() &&
                                 json_text(_project.tags[*positions[k]], "name") == new_name;
            if (renamed) out.mapping.emplace_back(old_name, new_name);
            else out.needs_review.push_back(old_name);
        }
        ProjectReferenceView view = rename_view();
        for (const auto& [old_name, new_name] : out.mapping) out.impact += rename_all_references(view, old_name, new_name);
        if (view.screen_nav_tag.is_string()) _project.screen_nav_tag = view.screen_nav_tag.get<std::string>();
        _screens.reload_live_canvas();
        // Marked whatever the impact count says: a tag without a single use may still have been
        // renamed in the list.
        _open.mark_unsaved();
    }
    // Stands outside the mapping check, so a device without tags to rename still gets its new
    // name. Only the first module with this id is changed.
    for (Json& module : _project.device_io_modules) {
        if (module.is_object() && values_equal(json_member(module, "device_id"), Json(device_id))) {
            module["name"] = new_device_name;
            _open.mark_unsaved();
            break;
        }
    }
    return out;
}

// ---- Finding and going to a tag's uses -----------------------------------------------------------

std::vector<std::string> ProjectReferences::tag_replace_blockers() {
    // Run mode is reported alone, before any window is looked at and without touching the canvas.
    if (_run_mode.is_run_mode()) return {"Switch to Edit mode first."};
    std::vector<QWidget*> candidates;
    for (QWidget* w : QApplication::topLevelWidgets()) candidates.push_back(w);
    // Catches dialogs embedded in the main window, which are not top-level widgets. A dialog found
    // by both searches is listed once, thanks to the seen set.
    for (QDialog* d : _shell.window.findChildren<QDialog*>()) candidates.push_back(d);
    std::set<const QWidget*> seen;
    std::vector<std::string> recorded;
    for (QWidget* w : candidates) {
        // The cast drops the main window and other plain widgets; hidden dialogs do not block.
        if (seen.count(w) || !qobject_cast<QDialog*>(w) || !w->isVisible()) continue;
        seen.insert(w);
        if (safe_window_classes().count(bare_class_name(w)) || is_read_only_window(w)) continue;
        const std::string title = w->windowTitle().toStdString();
        recorded.push_back(title.empty() ? bare_class_name(w) : title);
    }
    if (!recorded.empty()) {
        // The first entry is a heading and the indented titles follow, so two open editors give
        // three lines. Callers should test for empty, not count the entries as blockers.
        std::vector<std::string> reasons{"Close these open editor windows first (they would save the old tag back):"};
        for (const std::string& title : recorded) reasons.push_back("   " + title);
        return reasons;
    }
    // Reached only when nothing blocks, so the preview and the replace that follow work on records
    // that include the live canvas.
    _screens.sync_live_canvas_to_project();
    return {};
}

CrossReferenceRows ProjectReferences::find_tag_cross_references(const std::string& tag_name) {
    // The whole live canvas, not only a popup being designed: the list then agrees with what a
    // Replace from it previews and changes.
    _screens.sync_live_canvas_to_project();
    return find_all_references(reference_view(), tag_name);
}

// An absent live argument means the current mode decides; a given value overrides it, so a caller
// can ask for the live view or the editor outright.
void ProjectReferences::jump_to_tag_reference(const Json& target, std::optional<bool> live) {
    const std::string kind = json_text(target, "kind");
    const bool in_live = live ? *live : _run_mode.is_run_mode();
    // Only these three kinds have a live view here. Any other kind falls through to the same jump
    // in both modes.
    if (in_live && (kind == "ladder" || kind == "routine" || kind == "sequence")) {
        _items._jump_to_live_view(kind, target);
        return;
    }
    if (kind == "screen_widget") {
        _screens.jump_to_screen_widget(json_member(target, "screen_id"), json_member(target, "widget_id"));
    } else if (kind == "dialog_widget") {
        _screens.jump_to_dialog_widget(json_member(target, "dialog_id"), json_member(target, "widget_id"));
    } else if (kind == "master_widget") {
        _screens.jump_to_master_widget(json_member(target, "master_id"), json_member(target, "widget_id"));
    } else if (kind == "routine") {
        _items._jump_to_routine(json_member(target, "routine_id"), target_number(target, "line"));
    } else if (kind == "sequence") {
        _items._jump_to_sequence(json_member(target, "sequence_id"), target_number(target, "step_number"));
    } else if (kind == "ladder") {
        _items._jump_to_ladder(json_member(target, "ladder_id"));
    } else if (kind == "recipe") {
        // This kind and those below open their whole management window; nothing from the target is
        // passed on to select an entry. An unknown kind matches no branch and does nothing.
        _data.on_manage_recipe();
    } else if (kind == "data_logging") {
        _data.on_manage_data_logging();
    } else if (kind == "data_transfer") {
        _data.on_manage_transfers();
    } else if (kind == "sql_cell_access") {
        _data.on_manage_sql_cell_access();
    } else if (kind == "report") {
        _data.on_manage_reports();
    }
}

// ---- UDT renames ---------------------------------------------------------------------------------

std::vector<std::string> ProjectReferences::apply_udt_renames(const Json& type_renames, const Json& member_renames) {
    // Logic items are rewritten first and the tags last, and the report keeps that order. The
    // names returned here decide whether the project is marked unsaved at this point.
    const std::vector<std::string> changed = logic::apply_udt_renames_to_logic(
        _project.logic_routines, _project.logic_function_blocks, type_renames, member_renames, _project.logic_udt_defs);
    std::vector<std::string> report;
    if (!changed.empty()) {
        std::string line = std::to_string(changed.size()) + " Logic Editor item(s) updated: ";
        // At most ten names are listed, while the count covers them all: 12 changed items read "12
        // Logic Editor item(s) updated:", ten names and an ellipsis.
        for (std::size_t i = 0; i < changed.size() && i < 10; ++i) line += (i ? ", " : "") + changed[i];
        if (changed.size() > 10) line += "\u2026";
        report.push_back(std::move(line));
        _open.mark_unsaved();
    }
    // Runs even when no logic item changed, because tags can use a renamed type or member that no
    // logic mentions.
    for (std::string& l : _shell.panes.tag_panel()->apply_udt_tag_renames(type_renames, member_renames)) report.push_back(std::move(l));
    return report;
}

}  // namespace velquor
