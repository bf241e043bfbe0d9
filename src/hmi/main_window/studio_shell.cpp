// The shell's panes as their panels, and its status messages.
#include "hmi/main_window/studio_shell.h"

#include <QMainWindow>
#include <QStatusBar>

#include "hmi/app/shown_texts.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/properties/properties_panel.h"

namespace velquor {

TagBrowserPanel* ShellPanes::tag_panel() const { return static_cast<TagBrowserPanel*>(tag_browser_panel); }

PropertiesPanel* ShellPanes::properties_panel() const { return static_cast<PropertiesPanel*>(props); }

void StudioShell::show_status(const QString& text, int timeout_ms) const {
    window.statusBar()->showMessage(shown_text(text), timeout_ms);
}

}  // namespace velquor
