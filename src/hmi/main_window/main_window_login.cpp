// MainWindow: the user badge of a Run session that began with a login. Another operator logs in
// over the current one without leaving Run mode; there is no log-out.
#include <QPushButton>

#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/security.h"

namespace velquor {

void MainWindow::_on_switch_user_clicked() {
    const std::optional<LoginResult> login = _run_prompter->login(_project.security);
    if (!login || login->username.empty()) return;
    set_current_session(login->username, login->group);
    _scan.push_system_tags();
    if (_shell.btn_user) _shell.btn_user->setText(to_qstring("\xF0\x9F\x91\xA4 " + login->username + " (" + login->group + ")"));
    _reposition_user_badge();
    _reposition_comms_overlay();
    if (_canvas) _canvas->apply_authorization();

    const std::optional<int> target = _resolve_authorized_screen();
    if (!target) {
        _run_prompter->warning("Access Denied",
                               "This user isn't authorized to view any screen. Staying on the current screen (locked).");
        return;
    }
    if (*target != _current_screen) _switch_screen(*target);
}

}  // namespace velquor
