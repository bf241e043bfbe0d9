// Run-mode access: the user badge of a Run session that began with a login, where another
// operator logs in over the current one without leaving Run mode (there is no log-out), and
// Project > User Management…, the dialog that keeps the project's groups and users.
#include <QAction>
#include <QPushButton>

#include "hmi/canvas/canvas.h"
#include "hmi/main_window/canvas_screens.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/shell_controls.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/qt_text.h"
#include "session/access/security.h"
#include "hmi/run_mode/logic_scan.h"
#include "hmi/run_mode/run_mode_switch.h"
#include "hmi/run_mode/user_access.h"
#include "hmi/run_mode/user_manager_dialog.h"
#include "hmi/widgets/base.h"
#include "session/project/project_document.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

UserAccess::UserAccess(OpenProject& open, StudioShell& shell, CanvasScreens& screens, RunModeSwitch& mode, LogicScan& scan)
    : _open(open), _project(open.project()), _shell(shell), _screens(screens), _mode(mode), _scan(scan) {}

void UserAccess::on_switch_user_clicked() {
    const std::optional<LoginResult> login = _mode.prompter->login(_project.security);
    if (!login || login->username.empty()) return;
    set_current_session(login->username, login->group);
    _scan.push_system_tags();
    if (_shell.controls.btn_user)
        _shell.controls.btn_user->setText(to_qstring("\xF0\x9F\x91\xA4 " + login->username + " (" + login->group + ")"));
    _mode.reposition_user_badge();
    _mode.reposition_comms_overlay();
    if (_shell.panes.canvas) _shell.panes.canvas->apply_authorization();

    const std::optional<int> target = _mode.resolve_authorized_screen();
    if (!target) {
        _mode.prompter->warning("Access Denied",
                                   "This user isn't authorized to view any screen. Staying on the current screen (locked).");
        return;
    }
    if (*target != _screens.canvas_content().current_screen) _screens.switch_screen(*target);
}

void UserAccess::wire() {
    _shell.controls.act_users->setEnabled(true);
    connect(_shell.controls.act_users, &QAction::triggered, this, [this] { on_manage_users(); });
}

void UserAccess::on_manage_users() {
    // Edits the map in place; how the dialog was closed does not matter.
    UserManagerDialog dlg(_project.security, &_shell.window);
    // A signal while it is open finds its edits, made in place, reported.
    new InPlaceEdits(&dlg, [&dlg] { return dlg.changed; });
    dlg.exec();
    if (!dlg.changed) return;
    _open.mark_unsaved();
    if (PropertiesPanel* panel = _shell.panes.properties_panel()) panel->refresh();
}

}  // namespace velquor
