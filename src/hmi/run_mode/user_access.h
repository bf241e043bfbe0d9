#pragma once
// Who works with the project in Run mode: the failed-login count of the Run session, the user
// badge that lets another operator log in without leaving Run mode, and Project > User
// Management…, the dialog over the project's groups and users. GUI thread only.
#include <QObject>

#include "hmi/main_window/studio_shell.h"
#include "session/access/login_throttle.h"

namespace velquor {

class CanvasScreens;
class LogicScan;
class OpenProject;
class RunModeSwitch;
struct ProjectState;

class UserAccess : public QObject {
public:
    UserAccess(OpenProject& open, StudioShell& shell, CanvasScreens& screens, RunModeSwitch& mode, LogicScan& scan);

    // Failed logins of the Run session, shared by the entry's and the badge's dialogs; reset on entry.
    LoginThrottle login_throttle;
    // The badge: another operator logs in without leaving Run mode.
    void on_switch_user_clicked();

    // Connects Project > User Management… (once, from _wire_signals).
    void wire();
    // The users and groups dialog over the live security map; an edit marks the project unsaved
    // and refreshes the properties panel, whose authorization rows list the groups.
    void on_manage_users();

private:
    OpenProject& _open;
    ProjectState& _project;
    StudioShell& _shell;
    CanvasScreens& _screens;
    RunModeSwitch& _mode;
    LogicScan& _scan;
};

}  // namespace velquor
