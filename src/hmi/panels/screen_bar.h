#pragma once
// The one-row strip above the canvas: one tab per screen ("[id] name"), the dialog-exit button,
// the Master button and "+". It owns no project data: every user action becomes a signal that
// names a screen by its position in the list of the last refresh (never by screen_id), and the
// owner pushes the new state back through the public operations.
//
// Tab menu entries whose signal has no receiver (a feature the host does not offer) are shown
// disabled.
#include <optional>
#include <vector>

#include <QScrollArea>
#include <QString>
#include <QWidget>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QHBoxLayout;
class QPushButton;

namespace velquor {

// A frameless sideways scroller for the tabs: its minimum width stays small, so many tabs never
// force the window wider, and the mouse wheel scrolls it.
class TabStrip : public QScrollArea {
    Q_OBJECT

public:
    explicit TabStrip(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

class ScreenBar : public QWidget {
    Q_OBJECT

public:
    explicit ScreenBar(QWidget* parent = nullptr);

    // Rebuilds every tab from the list (entries with screen_id and name), marks the current one
    // and scrolls it into view. An index outside the list marks no tab.
    void refresh(const Json& screens, int current_idx);
    // Marks that tab (unless a dialog is being edited) and scrolls it into view.
    void set_current(int idx);
    // Shows (Edit mode) or hides (Run mode) the add and Master buttons.
    void set_edit_mode(bool edit);
    // Sets the Master button's check mark without emitting master_requested.
    void set_master_active(bool active);
    // A name shows the dialog-exit button and unmarks every tab; none hides it again. kind is the
    // word shown ("Dialog" or "Report").
    void set_dialog_active(const std::optional<QString>& dialog_name, const QString& kind = QStringLiteral("Dialog"));

    // Read by the host and the tests; changed only by the bar.
    QHBoxLayout* _layout = nullptr;
    Json _screens = Json::array();  // the list of the last refresh, each entry's screen_id and name
    int _current = 0;
    std::vector<QPushButton*> _tab_buttons;
    QPushButton* _master_btn = nullptr;
    QPushButton* _add_btn = nullptr;
    QPushButton* _dialog_btn = nullptr;
    bool _dialog_active = false;
    // The tab menu changes the project (rename, delete, bundles): offered in Edit mode only.
    bool _edit_mode = true;
    QWidget* _tabs_host = nullptr;
    QHBoxLayout* _tabs_layout = nullptr;
    TabStrip* _tabs_scroll = nullptr;

    // The tab menu of tab idx, shown below the tab; returns when it has closed.
    void _tab_context(int idx);
    // The rename dialog of tab idx; emits only after it has closed.
    void _rename(int idx);
    LogicPrompts prompts = LogicPrompts::standard();

signals:
    void screen_selected(int idx);
    void screen_add_requested();
    void screen_delete_requested(int idx);
    void screen_rename_requested(int idx, const QString& name);
    void screen_export_requested(int idx);
    void screen_import_requested();
    void master_requested();
    void dialog_exit_requested();

private:
    void _restyle_tabs(int current, bool dialog_active);
    void _scroll_to_current();
    template <typename Signal> bool _has_receiver(Signal signal) const;
};

}  // namespace velquor
