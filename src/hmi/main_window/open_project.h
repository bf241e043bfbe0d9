#pragma once
// The open project as the window's objects use it: its sections, its file, and the notices that
// follow a change (the unsaved mark, the project tree, the tag panel). The window implements it.
// A load installs new contents into the same `ProjectState`, so a reference to it or to one of its
// sections stays good for the window's life. GUI thread only.
#include <optional>
#include <string>

#include "hmi/widgets/panel_hosts.h"

namespace velquor {

struct ProjectState;

class OpenProject : public ProjectChangeHost {
public:
    virtual ProjectState& project() = 0;
    // The project file's path as given; absent while untitled.
    virtual const std::optional<std::string>& file_path() const = 0;
    // A change has not been saved yet.
    virtual bool unsaved() const = 0;
    // The project changed: the title shows it unsaved.
    void mark_unsaved() override = 0;
    // The unsaved flag alone; the title stays as it is.
    virtual void set_unsaved(bool unsaved) = 0;
    // The project tree shows the project's lists again (after one changed).
    virtual void refresh_project_explorer() = 0;
    // The palette, the screen bar and the project tree show the project's lists again.
    virtual void refresh_shell_panels() = 0;
    // The tag list was replaced as a whole: the tag panel shows it again and it is published.
    virtual void reload_tag_panel() = 0;

protected:
    ~OpenProject() = default;
};

}  // namespace velquor
