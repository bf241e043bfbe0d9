// The main window's side of the tag list editor: the panel over the project's one tag list and
// its hooks.
#include "hmi/main_window/main_window.h"

#include <QStatusBar>

#include "hmi/panels/tag_browser_panel.h"
#include "hmi/tags/cross_reference_dialog.h"

namespace velquor {

TagBrowserPanel* MainWindow::_tag_panel() const { return _panes.tag_panel(); }

void MainWindow::_install_tag_panel() {
    TagBrowserPanel* panel = _tag_panel();
    panel->set_tags(_project.tags);
    // The UDT definitions are reached through a callable: New and Open replace the list's content.
    panel->set_udt_source([this]() -> Json& { return _project.logic_udt_defs; });
    panel->set_udt_rename_hook(
        [this](const Json& type_renames, const Json& member_renames) { return _refs.apply_udt_renames(type_renames, member_renames); });
    // The tag editors open their cross-reference results in the studio's Cross Reference window.
    set_cross_reference_viewer([](const std::string& tag, const Json& rows, const CrossReferenceJump& jump,
                                  QWidget* parent) { show_cross_reference(tag, rows, jump, parent); });
    _refs.install_hooks();
    connect(panel, &TagBrowserPanel::tags_changed, this, &MainWindow::_on_tag_list_changed);
    // Said once the close that made it has run: its own messages (a save's) would hide it.
    connect(
        panel, &TagBrowserPanel::status_message, this, [this](const QString& text) { statusBar()->showMessage(text, 15000); },
        Qt::QueuedConnection);
    // Live values reach the panel as the router fans them out (TagIO::init): bits extracted,
    // and the values that never pass a driver signal (soft PLC, System Data, initial reads) too.
}

void MainWindow::_reload_tag_panel() {
    _tag_panel()->set_tags(_project.tags);
    _publish_available_tags();
}

}  // namespace velquor
