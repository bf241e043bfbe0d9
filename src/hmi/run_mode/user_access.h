#pragma once
// Who works with the project in Run mode: the failed-login count of the Run session, the user
// badge that lets another operator log in without leaving Run mode, and Project > User
// Management…, the dialog over the project's groups and users. GUI thread only.
#include <QObject>

#include "session/access/login_throttle.h"

namespace velquor {

class MainWindow;

class UserAccess : public QObject {
public:
    explicit UserAccess(MainWindow& w);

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
    MainWindow& _w;
};

}  // namespace velquor
