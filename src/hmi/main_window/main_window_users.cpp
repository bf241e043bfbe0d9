// MainWindow: Project > User Management…, the dialog that keeps the project's groups and users.
#include <QAction>

#include "hmi/main_window/main_window.h"
#include "hmi/widgets/base.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/run_mode/user_manager_dialog.h"

namespace velquor {

void MainWindow::_wire_users() {
    _shell.act_users->setEnabled(true);
    connect(_shell.act_users, &QAction::triggered, this, &MainWindow::_on_manage_users);
}

void MainWindow::_on_manage_users() {
    // Edits the map in place; how the dialog was closed does not matter.
    UserManagerDialog dlg(_project.security, this);
    dlg.exec();
    if (!dlg.changed) return;
    _mark_unsaved();
    if (PropertiesPanel* panel = _properties_panel()) panel->refresh();
}

}  // namespace velquor
