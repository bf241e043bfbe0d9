#pragma once
// What a screen widget asks of the surface it sits on. The screen design canvas implements all of
// it; a popup host or an off-screen renderer may implement only what it has. A widget whose parent
// is not a CanvasHost at all behaves as if every member returned its default here: zoom 1.0, not
// zooming, no master template being edited, no selection, the Connect Pipe tool off, and every
// operation a no-op.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <QPoint>
#include <QRect>

namespace velquor {

class HMIWidget;

class CanvasHost {
public:
    virtual ~CanvasHost() = default;

    // Current zoom of the surface; a widget treats 0 as 1.0.
    virtual double host_zoom() const { return 1.0; }
    // True while the surface re-applies a zoom to its widgets: the widgets' logical geometry and
    // font size must then stay as they are.
    virtual bool host_zooming() const { return false; }
    // True while a master template is edited; the screen layer's widgets then hide.
    virtual bool host_master_edit_mode() const { return false; }
    // The screen layer, bottom first.
    virtual std::vector<HMIWidget*> host_screen_widgets() const { return {}; }
    // Whether `widget` lies on the screen layer (which master editing hides).
    virtual bool host_on_screen_layer(const HMIWidget* widget) const {
        const std::vector<HMIWidget*> screen = host_screen_widgets();
        return std::find(screen.begin(), screen.end(), widget) != screen.end();
    }
    // The selection, in selection order; its last entry is the primary selection.
    virtual std::vector<HMIWidget*> host_selected_widgets() const { return {}; }

    // Connect Pipe tool: armed, a press being dragged, and the gesture's three steps. Points are in
    // the surface's coordinates.
    virtual bool host_connect_mode() const { return false; }
    virtual bool host_connect_drag_active() const { return false; }
    virtual void _connect_press(HMIWidget* /*widget*/) {}
    virtual void _connect_move(const QPoint& /*pos*/) {}
    virtual void _connect_release(const QPoint& /*pos*/) {}

    // Takes a repaint of `rect` (in the widget's own coordinates) of one of the surface's widgets
    // into the surface's own repaint; false: the widget repaints by itself.
    virtual bool host_schedule_repaint(HMIWidget* /*widget*/, const QRect& /*rect*/) { return false; }

    // One undo snapshot of the surface (an equal snapshot is ignored by the undo stack).
    virtual void save_snapshot() {}

    // Operations behind the widget context menu.
    virtual void paste_clipboard() {}
    // direction: "left", "right", "top", "bottom", "center_h", "center_v", "space_h", "space_v".
    virtual void align_widgets(const std::string& /*direction*/) {}
    // (can group, can ungroup) for these widgets with their groups; changes nothing.
    virtual std::pair<bool, bool> group_state(const std::vector<HMIWidget*>& /*widgets*/) const {
        return {false, false};
    }
    virtual void group_widgets(const std::vector<HMIWidget*>& /*widgets*/) {}
    virtual void ungroup_widgets(const std::vector<HMIWidget*>& /*widgets*/) {}
    // action: "front", "forward", "backward", "back".
    virtual void reorder_widgets(const std::vector<HMIWidget*>& /*widgets*/, const std::string& /*action*/) {}
    virtual void remove_widget(HMIWidget* /*widget*/) {}
};

}  // namespace velquor
