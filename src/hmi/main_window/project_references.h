#pragma once
// The open project's tag references taken as a whole: the Delete Tag check, the cross-reference
// list and its jumps, and carrying tag renames, tag replaces, device renames and UDT renames into
// every place of the project. Each rewrite flushes the live canvas first, runs the references
// engine over one view of the window's own lists, copies the navigation tag back and reloads what
// the canvas shows. Holds no state of its own. GUI thread only.
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "core/json.h"
#include "hmi/main_window/studio_shell.h"
#include "hmi/tags/editor_hooks.h"
#include "logic/model/tag_cross_reference.h"

namespace velquor {

class CanvasScreens;
class ItemWindows;
class OpenProject;
class ProjectDataServices;
class RunModeState;
struct ProjectState;

class ProjectReferences : public QObject {
public:
    ProjectReferences(OpenProject& open, StudioShell& shell, CanvasScreens& screens, RunModeState& run_mode, ItemWindows& items,
                      ProjectDataServices& data);

    // The reference hooks of the tag panel and of Replace Tag (once, from _install_tag_panel).
    void install_hooks();

    // The engine's view over the window's own lists, with the navigation tag and the IO Diagnosis
    // watch list; a rename changes the lists in place, the navigation tag only in the view.
    ProjectReferenceView rename_view();
    // The same view without the navigation tag and watch list (the search reads no more).
    ProjectReferenceView reference_view();

    void cascade_tag_rename(const std::string& old_name, const std::string& new_name);
    // Null when no pair both names a tag and changes it; else the summed counts.
    std::optional<RenameCounts> cascade_tag_renames(const TagRenamePairs& mapping);

    std::vector<std::string> tag_replace_blockers();
    RenameCounts preview_tag_replace(const std::string& old_name, const std::string& new_name);
    RenameCounts apply_tag_replace(const std::string& old_name, const std::string& new_name);

    struct DeviceRenameImpact {
        TagRenamePairs mapping;
        std::vector<std::string> needs_review;
        RenameCounts impact;
        // {"mapping": {old: new}, "needs_review": [...], "impact": {category: count}}.
        Json to_json() const;
    };
    DeviceRenameImpact preview_device_rename(const std::string& device_id, const std::string& old_device_name,
                                             const std::string& new_device_name);
    DeviceRenameImpact apply_device_rename(const std::string& device_id, const std::string& old_device_name,
                                           const std::string& new_device_name);

    CrossReferenceRows find_tag_cross_references(const std::string& tag_name);
    // Goes to the place of one reference row: an editor in Edit mode, a live view when `live`
    // (decided by the mode at the moment of the call when not given).
    void jump_to_tag_reference(const Json& target, std::optional<bool> live = std::nullopt);
    // For the Delete Tag check: each requested name still used, with one text per place of use
    // (project_references_scan.cpp).
    TagReferenceMap find_tag_references(const std::vector<std::string>& tag_names);

    // Carries UDT type and member renames into the routines and function blocks, then into the
    // instance tags and their references; returns report lines.
    std::vector<std::string> apply_udt_renames(const Json& type_renames, const Json& member_renames);

private:
    OpenProject& _open;
    ProjectState& _project;
    StudioShell& _shell;
    CanvasScreens& _screens;
    RunModeState& _run_mode;
    ItemWindows& _items;
    ProjectDataServices& _data;
};

}  // namespace velquor
