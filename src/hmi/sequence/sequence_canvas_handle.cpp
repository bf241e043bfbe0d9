// Connector handles and the derivation of connectors from the steps' targets.
#include <QContextMenuEvent>
#include <QMouseEvent>

#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_canvas.h"
#include "logic/model/sequence_canvas_rules.h"

namespace velquor {

namespace {

namespace rules = sequence_canvas;

// The same hex value is written again in paintEvent, as is that of arrow_a, so a change here alone
// would give a handle another colour than its line.
const QColor& arrow_t() {
    static const QColor c("#2563ab");
    return c;
}
const QColor& arrow_a() {
    static const QColor c("#cc6a1a");
    return c;
}

// QRect::center: halves floored.
QPoint centre_of(const QRect& r) { return r.center(); }

// The sum is taken in 64 bits, so two large coordinates cannot overflow an int before they are
// halved.
int floor_half(int a, int b) {
    return static_cast<int>(py_floordiv(static_cast<std::int64_t>(a) + b, std::int64_t{2}));
}

}  // namespace

// The handle gets its size here but no place; _sync_waypoints puts it there with center_at. The
// canvas is its Qt parent and so deletes it unless _drop_handle has taken it out first.
WaypointHandle::WaypointHandle(const ConnectorKey& key, const QColor& color, SequenceCanvas* canvas, bool read_only_,
                               double zoom)
    : QLabel(to_qstring(key.kind), canvas), read_only(read_only_), _canvas(canvas), _key(key), _color(color),
      _zoom(zoom) {
    setAlignment(Qt::AlignCenter);
    setStyleSheet(_style());
    setCursor(Qt::SizeAllCursor);
    apply_zoom(zoom);
}

// A resize keeps the top left corner, so the centre shifts: going from side 20 to 30 moves it by 5
// pixels. set_zoom therefore runs _sync_waypoints after this to centre the handle again.
void WaypointHandle::apply_zoom(double z) {
    _zoom = z;
    const int side = rules::handle_side(z);
    setFixedSize(side, side);
    QFont f("Segoe UI");
    f.setBold(true);
    f.setPointSize(rules::handle_point_size(z));
    setFont(f);
}

QString WaypointHandle::_style() const {
    const QString colour = _color.name();
    const QString bg = _is_selected ? colour : QStringLiteral("#ffffff");
    const QString text = _is_selected ? QStringLiteral("#ffffff") : colour;
    return QStringLiteral("%1 { background:%2; border:2px solid %3; border-radius:4px; color:%4; }")
        .arg(style_type_selector(*this), bg, colour, text);
}

void WaypointHandle::set_selected(bool selected) {
    _is_selected = selected;
    setStyleSheet(_style());
}

// With x 100 and a width of 21 the left edge goes to 90. The size must be final before this call,
// as the offset is taken from the present width and height.
void WaypointHandle::center_at(QPoint point) {
    move(point.x() - static_cast<int>(py_floordiv(std::int64_t{width()}, std::int64_t{2})),
         point.y() - static_cast<int>(py_floordiv(std::int64_t{height()}, std::int64_t{2})));
}

void WaypointHandle::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    emit context_requested(event->globalPos());
}

// Accepting the press keeps it from the canvas beneath, which would otherwise begin a rubber band.
// In a read-only canvas no drag offset is stored, so the handle can be clicked but not moved.
void WaypointHandle::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || (_canvas && _canvas->_pan_press(*event))) return;
    if (!read_only) _drag_offset = event->position().toPoint();
    raise();
    // A slot of clicked may destroy this handle, so the guard is tested before a member is read
    // again.
    const QPointer<WaypointHandle> self(this);
    emit clicked();
    if (self && _canvas) _canvas->setFocus(Qt::MouseFocusReason);
}

// A pan in progress takes the move first. Otherwise the handle follows only with a stored offset
// and the left button still down; dragged goes out after the move, because its slot reads the new
// geometry.
void WaypointHandle::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if ((_canvas && _canvas->_pan_follow(*event)) || read_only || !_drag_offset ||
        !(event->buttons() & Qt::LeftButton))
        return;
    move(SequenceCanvas::_drag_position(*this, event->position().toPoint(), *_drag_offset));
    emit dragged();
}

void WaypointHandle::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!(_canvas && _canvas->_pan_release())) _drag_offset.reset();
}

void WaypointHandle::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (!read_only && event->button() == Qt::LeftButton && !(_canvas && _canvas->_pan_mode)) emit double_clicked();
}

// Callers take the handle out of _waypoints first. Deletion is deferred because this may run
// inside one of the handle's own events, and the disconnect stops lambdas that captured it from
// firing in the meantime.
void SequenceCanvas::_drop_handle(WaypointHandle* handle) {
    if (!handle) return;
    handle->_detach();
    handle->disconnect(this);
    handle->setParent(nullptr);
    handle->deleteLater();
}

// Rebuilds the set of connectors from the step records: it lists those whose two end cards exist,
// drops handles that no longer match, then creates the lacking ones and places them. It can be run
// again at will, since matching handles are reused.
void SequenceCanvas::_sync_waypoints() {
    struct Active {
        ConnectorKey key;
        std::int64_t target;
        std::optional<rules::Point> bend;
    };
    std::vector<Active> active;
    std::unordered_map<ConnectorKey, std::size_t, ConnectorKeyHash> active_index;
    if (const Json* list = steps()) {
        for (const Json& s : *list) {
            const std::optional<std::int64_t> n = rules::step_number_of(s);
            if (!n || !_cards.contains(*n)) continue;
            const Json& transitions = json_member(s, "transitions");
            if (transitions.is_array()) {
                // Only the first two transitions have a connector; index 0 gives T1 and index 1
                // gives T2.
                for (std::size_t i = 0; i < 2 && i < transitions.size(); ++i) {
                    const Json& t = transitions[i];
                    const std::optional<std::int64_t> target = rules::json_whole_number(json_member(t, "target_step"));
                    if (!target || !_cards.contains(*target)) continue;
                    active.push_back({{*n, i == 0 ? "T1" : "T2"}, *target, rules::stored_bend_point(t, "waypoint")});
                }
            }
            const std::optional<std::int64_t> target = rules::json_whole_number(json_member(s, "timeout_next_step"));
            if (target && _cards.contains(*target))
                active.push_back({{*n, "A"}, *target, rules::stored_bend_point(s, "timeout_waypoint")});
        }
    }
    for (std::size_t i = 0; i < active.size(); ++i) active_index.emplace(active[i].key, i);

    // Keys are gathered first, since taking entries out while looping over the map would upset the
    // iteration.
    std::vector<ConnectorKey> stale;
    for (const auto& [key, handle] : _waypoints)
        if (!active_index.count(key)) stale.push_back(key);
    for (const ConnectorKey& key : stale) _drop_handle(_waypoints.take(key));
    // A selection that outlived its connector would let the Delete key act on a line no longer
    // drawn.
    if (_selected_waypoint && !active_index.count(*_selected_waypoint)) _selected_waypoint.reset();

    for (const Active& a : active) {
        WaypointHandle* handle = _waypoints.value(a.key);
        if (!handle) {
            handle = new WaypointHandle(a.key, a.key.kind == "A" ? arrow_a() : arrow_t(), this, read_only, _zoom);
            connect(handle, &WaypointHandle::dragged, this, [this, handle] { _on_waypoint_dragged(handle->key()); });
            connect(handle, &WaypointHandle::double_clicked, this, [this, handle] {
                emit waypoint_double_clicked(handle->key().step, to_qstring(handle->key().kind));
            });
            connect(handle, &WaypointHandle::clicked, this, [this, handle] { _on_waypoint_clicked(handle->key()); });
            connect(handle, &WaypointHandle::context_requested, this, [this, handle](QPoint global_pos) {
                emit waypoint_context_requested(handle->key().step, to_qstring(handle->key().kind), global_pos);
            });
            // set_pan_mode reaches just the handles that exist when it is called, so one made
            // later takes the pan cursor here.
            if (_pan_mode) handle->setCursor(Qt::OpenHandCursor);
            handle->show();
            _waypoints.insert(a.key, handle);
            handle->set_selected(_selected_waypoint && *_selected_waypoint == a.key);
        }
        // Placing a handle in mid-drag would pull it away from the pointer.
        if (handle->is_dragging()) continue;
        QPoint centre;
        if (a.bend) {
            centre = QPoint(rules::screen_from_stored(a.bend->x, _zoom), rules::screen_from_stored(a.bend->y, _zoom));
        } else {
            // Without a stored bend the handle sits midway between the card centres and so follows
            // the cards: x 100 and 301 give 200.
            const QPoint from = centre_of(_cards.value(a.key.step)->geometry());
            const QPoint to = centre_of(_cards.value(a.target)->geometry());
            centre = QPoint(floor_half(from.x(), to.x()), floor_half(from.y(), to.y()));
        }
        handle->center_at(centre);
    }
}

// Reads the bend back from the handle's geometry and stores it converted by the present zoom, so
// that _sync_waypoints can place it at another one. Without a step record nothing is stored and
// layout_edited is not sent.
void SequenceCanvas::_on_waypoint_dragged(const ConnectorKey& key) {
    WaypointHandle* handle = _waypoints.value(key);
    Json* s = handle ? step_by_number(key.step) : nullptr;
    if (s) {
        const double z = _zoom != 0 ? _zoom : 1.0;
        const QPoint c = handle->geometry().center();
        const Json bend = rules::bend_point_record(
            {static_cast<int>(rules::stored_from_screen(c.x(), z)), static_cast<int>(rules::stored_from_screen(c.y(), z))});
        if (key.kind == "A") {
            (*s)["timeout_waypoint"] = bend;
        } else {
            const std::size_t index = key.kind == "T1" ? 0 : 1;
            const auto it = s->find("transitions");
            if (it != s->end() && it->is_array() && index < it->size() && (*it)[index].is_object())
                (*it)[index]["waypoint"] = bend;
        }
    }
    _update_canvas_size();
    update();
    if (s) emit layout_edited();
}

void SequenceCanvas::_apply_waypoint_selection_visuals() {
    for (const auto& [key, handle] : _waypoints)
        if (handle) handle->set_selected(_selected_waypoint && *_selected_waypoint == key);
}

// Steps and connectors are not selected together: picking a connector empties the step selection,
// and listeners hear of that only if there was one.
void SequenceCanvas::_on_waypoint_clicked(const ConnectorKey& key) {
    if (!_selected_steps.empty()) {
        _selected_steps.clear();
        _apply_selection_visuals();
        _emit_selection();
    }
    _selected_waypoint = key;
    _apply_waypoint_selection_visuals();
    emit waypoint_clicked(key.step, to_qstring(key.kind));
}

// Clears the target but keeps the transition's entry in the list. Erasing the entry would move the
// second transition to index 0 and turn T2 into T1. This method sends no layout_edited itself.
void SequenceCanvas::delete_selected_waypoint() {
    if (!_selected_waypoint) return;
    // A copy, because the selection is reset before the key is used for the last time.
    const ConnectorKey key = *_selected_waypoint;
    Json* s = step_by_number(key.step);
    if (!s) return;
    if (key.kind == "A") {
        (*s)["timeout_next_step"] = nullptr;
        s->erase("timeout_waypoint");
    } else {
        const std::size_t index = key.kind == "T1" ? 0 : 1;
        const auto it = s->find("transitions");
        if (it != s->end() && it->is_array() && index < it->size() && (*it)[index].is_object()) {
            (*it)[index]["target_step"] = nullptr;
            (*it)[index].erase("waypoint");
        }
    }
    _selected_waypoint.reset();
    refresh_card(key.step);
}

}  // namespace velquor
