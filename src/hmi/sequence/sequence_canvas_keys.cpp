// The canvas's view controls and input: zoom, pan, rubber band, the step clipboard and keys.
#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "hmi/sequence/sequence_canvas.h"
#include "logic/model/sequence_canvas_rules.h"

namespace velquor {

namespace {

namespace rules = sequence_canvas;

// One list for the whole process, so steps copied in one canvas can be pasted in another.
Json& clipboard() {
    static Json steps = Json::array();
    return steps;
}

}  // namespace

// NaN passes through clamp unchanged and infinity would become a limit, so both are turned away by
// the finite test. Changes under 0.01 are dropped, which also ends repeated zooming at either
// limit without a repaint or signal.
void SequenceCanvas::set_zoom(double z) {
    const double clamped = std::clamp(z, ZOOM_MIN, ZOOM_MAX);
    if (!std::isfinite(z) || std::fabs(clamped - _zoom) < 0.01) return;
    // The order matters from here: cards are resized before _sync_waypoints reads their geometry
    // for the midpoints, and the canvas is measured last.
    _zoom = clamped;
    for (StepCardWidget* c : all_cards()) c->apply_zoom(_zoom);
    for (const auto& [key, handle] : _waypoints)
        if (handle) handle->apply_zoom(_zoom);
    _sync_waypoints();
    _update_canvas_size();
    update();
    emit zoom_changed(_zoom);
}

void SequenceCanvas::set_pan_mode(bool enabled) {
    _pan_mode = enabled;
    const Qt::CursorShape rest = enabled ? Qt::OpenHandCursor : Qt::ArrowCursor;
    setCursor(rest);
    for (StepCardWidget* c : all_cards()) c->setCursor(rest);
    for (const auto& [key, handle] : _waypoints)
        if (handle) handle->setCursor(enabled ? Qt::OpenHandCursor : Qt::SizeAllCursor);
}

// A set _pan_last_pos is the sign that a pan is running; the move and release handlers test it and
// not the mode, so a middle-button pan works with pan mode off.
void SequenceCanvas::_pan_start(QPoint global_pos) {
    _pan_last_pos = global_pos;
    setCursor(Qt::ClosedHandCursor);
}

// Positions are global because the canvas itself shifts under the pointer as it scrolls. A move of
// 10 to the right lowers the scroll value by 10, so the drawing follows the hand.
void SequenceCanvas::_pan_move(QPoint global_pos) {
    if (!_pan_last_pos) return;
    const QPoint delta = global_pos - *_pan_last_pos;
    _pan_last_pos = global_pos;
    if (!_scroll_area) return;
    QScrollBar* h = _scroll_area->horizontalScrollBar();
    QScrollBar* v = _scroll_area->verticalScrollBar();
    h->setValue(h->value() - delta.x());
    v->setValue(v->value() - delta.y());
}

void SequenceCanvas::_pan_end() {
    _pan_last_pos.reset();
    setCursor(_pan_mode ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

// Child widgets offer their mouse events to this and the next two methods first; true means the
// pan has used the event and the child must not act on it.
bool SequenceCanvas::_pan_press(const QMouseEvent& event) {
    if (event.button() != Qt::LeftButton || !_pan_mode) return false;
    _pan_start(event.globalPosition().toPoint());
    return true;
}

bool SequenceCanvas::_pan_follow(const QMouseEvent& event) {
    if (!_pan_last_pos) return false;
    _pan_move(event.globalPosition().toPoint());
    return true;
}

bool SequenceCanvas::_pan_release() {
    if (!_pan_last_pos) return false;
    _pan_end();
    return true;
}

// The offset is where the child was grabbed. Grabbed at (5, 5) with the pointer now at (12, 3), a
// child at (100, 50) goes to (107, 48). Negative results become 0, which keeps the child inside
// the top and left edges.
QPoint SequenceCanvas::_drag_position(const QWidget& child, QPoint event_pos, QPoint offset) {
    const QPoint at = child.mapToParent(event_pos - offset);
    return {std::max(0, at.x()), std::max(0, at.y())};
}

void SequenceCanvas::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // The two factors are reciprocal, so one notch in and one out give the old zoom again
        // unless a limit cut in.
        set_zoom(_zoom * (event->angleDelta().y() > 0 ? ZOOM_WHEEL_FACTOR : 1.0 / ZOOM_WHEEL_FACTOR));
        event->accept();
        return;
    }
    QWidget::wheelEvent(event);
}

void SequenceCanvas::mousePressEvent(QMouseEvent* event) {
    if (_scroll_area && (event->button() == Qt::MiddleButton || (_pan_mode && event->button() == Qt::LeftButton))) {
        _pan_start(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    if (!read_only && event->button() == Qt::LeftButton) {
        // Both corners start at the same point, so a click without a move leaves an empty band,
        // which the release takes as a click on bare canvas.
        _rb_start = event->position().toPoint();
        _rb_end = _rb_start;
    }
    QWidget::mousePressEvent(event);
}

void SequenceCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (_pan_last_pos) {
        _pan_move(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    if (_rb_start) {
        _rb_end = event->position().toPoint();
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void SequenceCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (_pan_last_pos) {
        _pan_end();
        event->accept();
        return;
    }
    if (_rb_start && _rb_end) {
        // Dragging up or left gives a negative size; normalizing makes the size test and the hit
        // test work in all directions.
        const QRect band = QRect(*_rb_start, *_rb_end).normalized();
        // Cleared before the selection signals go out, so a repaint they cause no longer draws the
        // band.
        _rb_start.reset();
        _rb_end.reset();
        if (band.width() > RB_MIN_SIZE && band.height() > RB_MIN_SIZE) {
            const bool ctrl = _current_modifiers() & Qt::ControlModifier;
            std::vector<std::int64_t> hits;
            for (const auto& [n, c] : _cards)
                if (c && c->geometry().intersects(band)) hits.push_back(n);
            // With Ctrl the cards touched by the band join the selection without duplicates;
            // otherwise they replace it, and a band over no card empties it.
            if (ctrl) {
                for (const std::int64_t n : hits)
                    if (std::find(_selected_steps.begin(), _selected_steps.end(), n) == _selected_steps.end())
                        _selected_steps.push_back(n);
            } else {
                _selected_steps = hits;
            }
            _apply_selection_visuals();
            _emit_selection();
        } else {
            deselect();
        }
        update();
    }
    QWidget::mouseReleaseEvent(event);
}

const Json& SequenceCanvas::clipboard_steps() { return clipboard(); }

void SequenceCanvas::reset_clipboard_for_tests() { clipboard() = Json::array(); }

// Copies come in the order of the step list, not of the clicks. If nothing matches, the former
// clipboard content stays.
void SequenceCanvas::copy_selected_steps() {
    if (_selected_steps.empty()) return;
    const Json* list = steps();
    if (!list) return;
    Json copies = Json::array();
    for (const Json& s : *list) {
        const std::optional<std::int64_t> n = rules::step_number_of(s);
        if (n && std::find(_selected_steps.begin(), _selected_steps.end(), *n) != _selected_steps.end())
            copies.push_back(s);
    }
    if (!copies.empty()) clipboard() = std::move(copies);
}

// Returns references to the new steps, or an empty list if nothing could be pasted. A missing or
// null "steps" entry becomes an array first.
QList<JsonRef> SequenceCanvas::paste_steps() {
    QList<JsonRef> pasted;
    Json* record = sequence();
    if (clipboard().empty() || !record) return pasted;
    Json& list = (*record)["steps"];
    if (list.is_null()) list = Json::array();
    // Steps of another kind than a list are the file's data and stay as they are.
    if (!list.is_array()) return pasted;
    std::vector<Json> fresh = rules::paste_plan(clipboard(), *record);
    if (fresh.empty()) return pasted;
    const std::size_t first = list.size();
    // All steps are appended before the next loop refers to them, because growing the array can
    // move its elements.
    for (Json& s : fresh) list.push_back(std::move(s));
    _selected_steps.clear();
    for (std::size_t i = first; i < list.size(); ++i) {
        _add_card(list[i]);
        pasted.push_back(JsonRef::of(list[i], "step_number"));
        if (const auto n = rules::step_number_of(list[i])) _selected_steps.push_back(*n);
    }
    _selected_waypoint.reset();
    _apply_selection_visuals();
    _apply_waypoint_selection_visuals();
    // Runs after the last card is added, since a connector needs the cards at both ends.
    _sync_waypoints();
    _update_canvas_size();
    _emit_selection();
    update();
    emit steps_pasted(pasted);
    return pasted;
}

// Zoom keys come before the read_only test, so a view-only canvas still zooms while copy, paste
// and delete go to the base class. A selected connector is deleted here, whereas steps are only
// requested to be deleted and the listener does the work.
void SequenceCanvas::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int key = event->key();
    if (event->matches(QKeySequence::ZoomIn) || (ctrl && (key == Qt::Key_Plus || key == Qt::Key_Equal))) {
        zoom_in();
    } else if (event->matches(QKeySequence::ZoomOut) || (ctrl && key == Qt::Key_Minus)) {
        zoom_out();
    } else if (ctrl && key == Qt::Key_0) {
        zoom_reset();
    } else if (read_only) {
        QWidget::keyPressEvent(event);
        return;
    } else if (event->matches(QKeySequence::Copy)) {
        copy_selected_steps();
    } else if (event->matches(QKeySequence::Paste)) {
        paste_steps();
    } else if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && _selected_waypoint) {
        delete_selected_waypoint();
    } else if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && !_selected_steps.empty()) {
        emit delete_steps_requested();
    } else {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

}  // namespace velquor
