#pragma once
// The callables editors, generators and item windows receive instead of the window: the tag
// list operations (forwarded to the tag panel, so they act on whatever project is open when they
// are called), live values, reference searches and jumps, the project's own lists, and what every
// tag picker offers. Holds no state of its own. GUI thread only.
#include <string>
#include <unordered_map>

#include <QObject>

#include "core/json.h"
#include "hmi/tags/editor_hooks.h"
#include "hmi/tools/hub_windows.h"

namespace velquor {

class ProjectReferences;
struct ProjectState;
struct ShellPanes;

class EditorHookSource : public QObject {
public:
    // Who receives which hooks.
    enum class Receiver {
        LogicEditor, SequenceEditor, SequenceView, LadderEditor, LadderView, LadderManager, RoutineView,
        TagPicker  // the data logging and recipe dialogs: tag_source only
    };

    // `tag_values`: the GUI thread's tag-value cache.
    EditorHookSource(ProjectState& project, const ShellPanes& panes, const std::unordered_map<std::string, Json>& tag_values,
                     ProjectReferences& refs);

    // The hooks of the logic and sequence editors and of the generators.
    EditorHooks editor_hooks();
    // The hooks a receiver is given; the others stay empty.
    WindowHooks window_hooks(Receiver receiver);
    // Project tags, then the System Data tags, then the device tags: what every tag picker offers.
    Json all_browsable_tags() const;
    Json device_connection_tags() const;
    // Adds tags to the project's tag list (the tag panel's rules). A tag made for a routine's own
    // variable (a name and a type, no device, address or kind of its own) is made Internal while
    // the main connection cannot keep its value from one Run to the next (no connection, whose
    // Run falls back to the simulator, or the simulator itself), so that it is retained like any
    // retentive Internal tag instead of restarting from 0.
    std::vector<std::string> add_tags(const Json& entries);

private:
    ProjectState& _project;
    const ShellPanes& _panes;
    const std::unordered_map<std::string, Json>& _tag_values;
    ProjectReferences& _refs;
};

}  // namespace velquor
