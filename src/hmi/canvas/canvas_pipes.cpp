// The Connect Pipe tool: pipes drawn between two P&ID symbols of the screen, the gesture that
// makes them (two clicks, or one press-drag-release), picking and removing a pipe.
#include <algorithm>
#include <cmath>

#include "hmi/canvas/canvas.h"
#include "session/project/canvas_undo.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/pid_symbol_seam.h"

namespace velquor {

namespace {

// Draws pipes between two P&ID symbols and stores each one as a small record in _connections that
// names its ends by widget id. A press sets the anchor in _connect_from, moves track the cursor,
// and the release decides whether a pipe is made, so two clicks and one drag run through the same
// code. Lines are never stored: _pipe_segment works them out from the current widget geometry, and
// picking goes through it. Adding or removing a pipe emits modified() and then saves an undo
// snapshot.
const char* const kArmed =
    "Connect Pipe armed \u2014 click a P&ID symbol, then another (or drag between them) to draw a pipe. Esc to stop.";
const char* const kOff = "Connect Pipe off.";
const char* const kOnlySymbols = "Only P&ID Symbol widgets can be connected with a pipe.";
const char* const kScreenOnly = "Pipes can only connect P&ID symbols of the screen, not of its master template.";
const char* const kReleasedOnEmpty = "Connect Pipe cancelled \u2014 released on empty canvas.";

QString pipe_quoted(const std::string& name) { return QStringLiteral("\"") + to_qstring(name) + QStringLiteral("\""); }

// A pipe end as the record names it, or nullopt when the key is missing or not text.
std::optional<std::string> end_id(const Json& conn, const char* key) {
    if (!conn.is_object()) return std::nullopt;
    const auto it = conn.find(key);
    // The type is checked first because get<std::string>() throws on a value that is not text.
    if (it == conn.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

void Canvas::set_connect_mode(bool enabled) {
    _connect_mode = enabled;
    _drop_anchor();
    if (enabled) {
        _selected_connection = nullptr;
        deselect();
        emit connect_feedback(QString::fromUtf8(kArmed));
    } else {
        emit connect_feedback(QString::fromUtf8(kOff));
    }
    setCursor(enabled ? Qt::CrossCursor : Qt::ArrowCursor);
    update();
}

// Falls back from the widget's own label to its symbol type, then to the word "symbol", so the
// feedback texts never quote an empty name.
std::string Canvas::_pid_label(const HMIWidget* widget) {
    if (!widget) return "symbol";
    if (!widget->widget_label.empty()) return widget->widget_label;
    if (const PIDSymbolEndpoint* symbol = as_pid_symbol(widget)) {
        std::string kind = symbol->symbol_type();
        if (!kind.empty()) return kind;
    }
    return "symbol";
}

void Canvas::_connect_press(HMIWidget* widget) {
    if (!as_pid_symbol(widget)) {
        emit connect_feedback(QString::fromUtf8(kOnlySymbols));
        return;
    }
    // Pipes belong to the screen record; an end on the master template would never be drawn.
    if (!_on_layer(widget, Layer::Screen)) {
        emit connect_feedback(QString::fromUtf8(kScreenOnly));
        return;
    }
    // A second press keeps the first anchor; the pipe is made on release, not here. A refused
    // press returns earlier and leaves the anchor as it was.
    if (!_connect_from) {
        _connect_from = widget;
        emit connect_feedback(QStringLiteral("Pipe anchor set on ") + pipe_quoted(_pid_label(widget)) +
                              QString::fromUtf8(" \u2014 click (or drag to) a different P&ID symbol to connect."));
    }
    _connect_drag_active = true;
    update();
}

void Canvas::_connect_move(const QPoint& canvas_pos) {
    if (!_connect_drag_active) return;
    _connect_cursor_pos = canvas_pos;
    update();
}

void Canvas::_connect_release(const QPoint& canvas_pos) {
    _connect_drag_active = false;
    _connect_cursor_pos.reset();
    if (!_connect_from) {
        update();
        return;
    }
    // The widget under the cursor is judged first. Releasing on a wrong one only reports it and
    // keeps the anchor, so the user can try another symbol.
    HMIWidget* hit = _climb_to_hmiwidget(childAt(canvas_pos));
    if (hit && !as_pid_symbol(hit)) {
        emit connect_feedback(QString::fromUtf8(kOnlySymbols));
        update();
        return;
    }
    if (hit && !_on_layer(hit, Layer::Screen)) {
        emit connect_feedback(QString::fromUtf8(kScreenOnly));
        update();
        return;
    }
    // Snapping applies only when no widget was hit directly, so a near miss beside a symbol still
    // connects.
    HMIWidget* target = hit ? hit : _nearest_pid_widget(canvas_pos, SNAP_TOLERANCE);
    if (!target) {
        emit connect_feedback(QString::fromUtf8(kReleasedOnEmpty));
        _connect_from.clear();
    } else if (target != _connect_from) {
        // The anchor is copied before it is cleared, so the next gesture starts fresh even if
        // _add_connection refuses the pair.
        HMIWidget* anchor = _connect_from;
        _connect_from.clear();
        _add_connection(anchor, target);
    }
    update();
}

HMIWidget* Canvas::_nearest_pid_widget(const QPoint& pos, double tolerance) const {
    HMIWidget* best = nullptr;
    double best_dist = tolerance;
    for (HMIWidget* w : _widgets) {
        if (!as_pid_symbol(w)) continue;
        const QRect r = w->geometry();
        // Distance to the rectangle on each axis, 0 while the position lies within its span. For
        // left 100 and right 149, x = 155 gives dx = 6; with dy = 8 the distance is 10.
        const int dx = std::max({r.left() - pos.x(), 0, pos.x() - r.right()});
        const int dy = std::max({r.top() - pos.y(), 0, pos.y() - r.bottom()});
        const double dist = std::hypot(dx, dy);
        // A symbol exactly at the tolerance still counts, and on a tie the later one in _widgets
        // wins.
        if (dist <= best_dist) {
            best = w;
            best_dist = dist;
        }
    }
    return best;
}

HMIWidget* Canvas::_climb_to_hmiwidget(QWidget* widget) const {
    // childAt can return a control nested inside a widget, so the parents are walked until an
    // HMIWidget turns up or the canvas is reached.
    for (QWidget* w = widget; w && w != this; w = w->parentWidget())
        if (auto* h = qobject_cast<HMIWidget*>(w)) return h;
    return nullptr;
}

void Canvas::_add_connection(HMIWidget* from_widget, HMIWidget* to_widget) {
    if (!from_widget || !to_widget || from_widget == to_widget) return;
    if (!_on_layer(from_widget, Layer::Screen) || !_on_layer(to_widget, Layer::Screen)) {
        emit connect_feedback(QString::fromUtf8(kScreenOnly));
        return;
    }
    const std::string from_label = _pid_label(from_widget);
    const std::string to_label = _pid_label(to_widget);
    const std::string& a = from_widget->widget_id;
    const std::string& b = to_widget->widget_id;
    for (const Json& conn : _connections) {
        const std::optional<std::string> f = end_id(conn, "from_id");
        const std::optional<std::string> t = end_id(conn, "to_id");
        // Direction is ignored: with a pipe from P1 to P2, a request from P2 to P1 is refused too.
        // Records with an unreadable end never match.
        if (f && t && ((*f == a && *t == b) || (*f == b && *t == a))) {
            emit connect_feedback(pipe_quoted(from_label) + QStringLiteral(" and ") + pipe_quoted(to_label) +
                                  QStringLiteral(" are already connected."));
            return;
        }
    }
    Json conn = Json::object();
    conn["from_id"] = a;
    conn["to_id"] = b;
    conn["color"] = "#94a3b8";
    conn["width"] = 4;
    _connections.push_back(std::move(conn));
    emit modified();
    // Must follow the push_back: undo() drops the newest snapshot and restores the one before it,
    // so the top of the stack has to hold the new pipe.
    save_snapshot();
    emit connect_feedback(QStringLiteral("Pipe connected: ") + pipe_quoted(from_label) + QStringLiteral(" -> ") +
                          pipe_quoted(to_label));
}

void Canvas::remove_connection(const Json& conn) {
    auto found = _connections.end();
    for (auto it = _connections.begin(); it != _connections.end(); ++it) {
        // Identity is tried before content, so that among equal records the very one passed in is
        // removed. The content search below serves callers that hold a copy.
        if (&*it == &conn) {
            found = it;
            break;
        }
    }
    if (found == _connections.end()) {
        for (auto it = _connections.begin(); it != _connections.end(); ++it) {
            if (records_equal(*it, conn)) {
                found = it;
                break;
            }
        }
    }
    if (found == _connections.end()) return;
    // Cleared before the erase, which would leave the pointer dangling. conn may refer to the
    // erased element as well, so it is not read after this point.
    if (_selected_connection == &*found) _selected_connection = nullptr;
    _connections.erase(found);
    emit modified();
    save_snapshot();
    update();
}

HMIWidget* Canvas::_find_widget_by_id(const std::string& widget_id) const {
    for (HMIWidget* w : _widgets)
        if (w->widget_id == widget_id) return w;
    return nullptr;
}

std::optional<std::pair<QPoint, QPoint>> Canvas::_pipe_segment(const Json& conn) const {
    const std::optional<std::string> from_id = end_id(conn, "from_id");
    const std::optional<std::string> to_id = end_id(conn, "to_id");
    // A pipe whose end is unreadable or names no widget in _widgets has no segment; its record
    // stays in the list.
    if (!from_id || !to_id) return std::nullopt;
    const HMIWidget* from = _find_widget_by_id(*from_id);
    const HMIWidget* to = _find_widget_by_id(*to_id);
    if (!from || !to) return std::nullopt;
    const QRect a = from->geometry();
    const QRect b = to->geometry();
    // Each end is computed from its own rectangle and the other's centre, in current pixels, so it
    // follows moved or resized symbols.
    return std::make_pair(_edge_point(a, b.center()), _edge_point(b, a.center()));
}

const Json* Canvas::_connection_at(const QPoint& pos, double tolerance) const {
    if (_master_edit_mode) return nullptr;
    for (const Json& conn : _connections) {
        const auto seg = _pipe_segment(conn);
        // The first pipe in list order within the tolerance wins. The pointer refers into
        // _connections and is valid only until that pipe is removed or a load replaces the list.
        if (seg && _point_segment_dist(pos, seg->first, seg->second) <= tolerance) return &conn;
    }
    return nullptr;
}

}  // namespace velquor
