#pragma once
// What the operator panels of the window's screens and popups ask of the open project: the
// alarm banners' logs, the recipe profiles and their Run-mode databases, the project file and a
// new banner's starting alarms. It reads the window's members in place (a load replaces their
// contents, never their addresses); the window registers it for its panels. GUI thread only.
#include <map>
#include <optional>
#include <string>

#include "core/json.h"
#include "session/project/project_document.h"
#include "session/data/alarm_log_store.h"
#include "hmi/widgets/panel_hosts.h"

namespace velquor {

class ProjectPanelHosts : public AlarmLogStoreHost, public RecipeHost, public ProjectFileHost, public AlarmSeedHost {
public:
    ProjectPanelHosts(ProjectState& project, const std::optional<std::string>& file,
                      const std::map<std::string, std::string>& recipe_paths)
        : _project(project), _file(file), _recipe_paths(recipe_paths) {}

    AlarmLogStore& alarm_log_store() override { return _project.alarm_log_store; }
    const Json& recipes() const override { return _project.recipes; }
    std::string recipe_resolved_path(const Json& recipe_id) const override;
    const std::optional<std::string>& current_file() const override { return _file; }
    // The rows of the project's Auto Alarms routines and of its sequences' step time-outs
    // (main_window_auto_alarms.cpp).
    Json _auto_alarm_default_alarms() const override;

private:
    ProjectState& _project;
    const std::optional<std::string>& _file;
    const std::map<std::string, std::string>& _recipe_paths;
};

}  // namespace velquor
