// Run-mode access: the user badge of a Run session that began with a login, where another
// operator logs in over the current one without leaving Run mode (there is no log-out), and
// Project > User Management…, the dialog that keeps the project's groups and users.
#include <QAction>
#include <QPushButton>

#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_window.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/qt_text.h"
#include "session/access/security.h"
#include "hmi/run_mode/user_access.h"
#include "hmi/run_mode/user_manager_dialog.h"
#include "hmi/widgets/base.h"

namespace velquor {

UserAccess::UserAccess(MainWindow& w) : _w(w) {}

void UserAccess::on_switch_user_clicked() {
    const std::optional<LoginResult> login = _w._mode.prompter->login(_w._project.security);
    if (!login || login->username.empty()) return;
    set_current_session(login->username, login->group);
    _w._scan.push_system_tags();
    if (_w._shell.btn_user)
        _w._shell.btn_user->setText(to_qstring("\xF0\x9F\x91\xA4 " + login->username + " (" + login->group + ")"));
    _w._mode.reposition_user_badge();
    _w._mode.reposition_comms_overlay();
    if (_w._canvas) _w._canvas->apply_authorization();

    const std::optional<int> target = _w._mode.resolve_authorized_screen();
    if (!target) {
        _w._mode.prompter->warning("Access Denied",
                                   "This user isn't authorized to view any screen. Staying on the current screen (locked).");
        return;
    }
    if (*target != _w._current_screen) _w._switch_screen(*target);
}

void UserAccess::wire() {
    _w._shell.act_users->setEnabled(true);
    connect(_w._shell.act_users, &QAction::triggered, this, [this] { on_manage_users(); });
}

void UserAccess::on_manage_users() {
    // Edits the map in place; how the dialog was closed does not matter.
    UserManagerDialog dlg(_w._project.security, &_w);
    dlg.exec();
    if (!dlg.changed) return;
    _w._mark_unsaved();
    if (PropertiesPanel* panel = _w._properties_panel()) panel->refresh();
}

}  // namespace velquor
