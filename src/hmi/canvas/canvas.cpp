// The canvas object: modes, adding and removing widgets, selection and groups, alignment and
// stacking, zoom, live values, and its mouse, key, wheel and drop handling.
#include "hmi/canvas/canvas.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QUuid>
#include <QWheelEvent>

#include "core/error_log.h"
#include "core/py_number.h"
#include "session/project/canvas_undo.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/alarm_banner.h"
#include "hmi/widgets/clipboard.h"
#include "hmi/widgets/panel_hosts.h"
#include "hmi/widgets/widgets.h"
#include "hmi/widgets/window_hosts.h"

namespace velquor {

namespace {

// Id128 gives 32 hex digits without braces or dashes. Both widget ids and group ids come from
// here.
std::string new_uuid_hex() { return to_std(QUuid::createUuid().toString(QUuid::Id128)); }

// Compares addresses only and never reads the widget, so it also works for a pointer whose widget
// is being destroyed.
bool contains(const std::vector<HMIWidget*>& list, const HMIWidget* w) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

void erase_from(std::vector<HMIWidget*>& list, const HMIWidget* w) {
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
}

// Alignment and zoom both turn fractions into pixels here, so they round alike.
int to_pixel(double v) { return static_cast<int>(py_round(v)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and modes

Canvas::Canvas(QWidget* parent) : QWidget(parent) {
    _update_canvas_size();
    _apply_background_color();
    // Without tracking, move events arrive only while a button is held, and the hovered zone would
    // not follow the bare pointer.
    setMouseTracking(true);
    // Accepts focus by click and by Tab; the arrow keys reach keyPressEvent only while the canvas
    // has focus.
    setFocusPolicy(Qt::StrongFocus);
}

Canvas::~Canvas() {
    // The QWidget base destroys the children after this object's members are gone; their
    // destroyed signals must not reach it then.
    for (QObject* child : children()) QObject::disconnect(child, nullptr, this, nullptr);
}

// The last entry of the selection is the primary widget, the one reported by widget_selected. Code
// that builds a selection must therefore put the main widget at the end.
HMIWidget* Canvas::_selected() const { return _selected_widgets.empty() ? nullptr : _selected_widgets.back(); }

// While edit mode is on, exactly one layer is editable: master widgets in master edit mode, screen
// widgets otherwise. With edit mode off the answer is false for both.
bool Canvas::_layer_edit_flag(Layer layer) const {
    return _edit_mode && (layer == Layer::Master ? _master_edit_mode : !_master_edit_mode);
}

// With picture_only set, a widget that asks to stay in edit mode for pictures gets true even when
// its layer is not editable.
bool Canvas::_widget_edit_flag(const HMIWidget* widget, bool layer_flag) const {
    return layer_flag || (picture_only && widget->stays_in_edit_mode_for_pictures());
}

// Screen widgets are looked up in _screen_members, a set that mirrors _widgets. Code that changes
// one must change the other, as _attach, _forget and remove_widget do.
bool Canvas::_on_layer(const HMIWidget* widget, Layer layer) const {
    return layer == Layer::Master ? contains(_master_widgets, widget) : _screen_members.count(widget) != 0;
}

// Leaving edit mode also drops the selection; entering it leaves the selection as it is.
void Canvas::set_edit_mode(bool value) {
    _edit_mode = value;
    // The loops walk copies, so their iterators stay valid if a widget's reaction changes the
    // layer lists.
    for (HMIWidget* w : std::vector<HMIWidget*>(_widgets))
        w->set_edit_mode(_widget_edit_flag(w, value && !_master_edit_mode));
    for (HMIWidget* w : std::vector<HMIWidget*>(_master_widgets))
        w->set_edit_mode(_widget_edit_flag(w, value && _master_edit_mode));
    if (!value) deselect();
    update();
}

// Swaps which layer is editable. The selection is dropped in both directions, because the selected
// widgets may sit on the layer that has just been locked.
void Canvas::set_master_edit_mode(bool value) {
    _master_edit_mode = value;
    for (HMIWidget* w : std::vector<HMIWidget*>(_widgets))
        w->set_edit_mode(_widget_edit_flag(w, _edit_mode && !value));
    for (HMIWidget* w : std::vector<HMIWidget*>(_master_widgets))
        w->set_edit_mode(_widget_edit_flag(w, _edit_mode && value));
    deselect();
    update();
}

// ---------------------------------------------------------------------------------------------
// Adding and removing

void Canvas::_attach(HMIWidget* widget, Layer layer, std::unordered_set<std::string>* ids_in_use,
                     std::optional<QPoint> pos) {
    // A widget built for this canvas is its child already; reparenting would restyle it.
    if (widget->parentWidget() != this) widget->setParent(this);
    // With a set given, a duplicate id is replaced by a fresh one, and the final id joins the set,
    // so one set can serve a whole run of widgets. A null pointer skips the check and keeps the
    // id.
    if (ids_in_use) {
        if (ids_in_use->count(widget->widget_id) != 0) widget->widget_id = new_uuid_hex();
        ids_in_use->insert(widget->widget_id);
    }
    widget->set_edit_mode(_widget_edit_flag(widget, _layer_edit_flag(layer)));
    connect(widget, &HMIWidget::selected_changed, this, &Canvas::_on_widget_selected);
    connect(widget, &HMIWidget::drag_moved, this, [this, widget](int dx, int dy) { _on_widget_drag_moved(widget, dx, dy); });
    // The lambda holds the bare pointer as a key for _forget, which clears it from the lists when
    // the widget is destroyed by something other than remove_widget.
    connect(widget, &QObject::destroyed, this, [this, widget] { _forget(widget); });
    if (pos) widget->move(*pos);
    (layer == Layer::Master ? _master_widgets : _widgets).push_back(widget);
    if (layer == Layer::Screen) _screen_members.insert(widget);
    // setParent() hides a widget, so it has to be shown explicitly. The runtime visibility comes
    // after that, since show() would otherwise undo a hidden state.
    widget->show();
    widget->_apply_runtime_visibility();
}

// Covers both layers, so an id is unique across the canvas and not just within a layer. Pipe
// records name their ends by these ids.
std::unordered_set<std::string> Canvas::_ids_in_use() const {
    std::unordered_set<std::string> ids;
    for (const HMIWidget* w : _widgets) ids.insert(w->widget_id);
    for (const HMIWidget* w : _master_widgets) ids.insert(w->widget_id);
    return ids;
}

// Erasing is harmless when the widget is already gone from the lists, as after remove_widget. The
// tag index holds raw pointers too, so it is dropped and rebuilt on the next value.
void Canvas::_forget(HMIWidget* widget) {
    // Called from the widget's destroyed signal: compare the pointer, never use it.
    erase_from(_widgets, widget);
    _screen_members.erase(widget);
    erase_from(_master_widgets, widget);
    erase_from(_selected_widgets, widget);
    _tag_index.reset();
}

// Puts a new widget on the layer being edited, derives its unzoomed geometry and records the
// change. A null widget, or one already on either layer, is ignored.
void Canvas::add_widget(HMIWidget* widget, std::optional<QPoint> pos) {
    if (!widget || _on_layer(widget, Layer::Screen) || _on_layer(widget, Layer::Master)) return;
    std::unordered_set<std::string> ids = _ids_in_use();
    std::optional<QPoint> place;
    // QPoint::isNull() is true for (0, 0), so that position counts as not given: the widget then
    // keeps the place it already has.
    if (pos && !pos->isNull()) place = _snap(*pos);
    _attach(widget, _master_edit_mode ? Layer::Master : Layer::Screen, &ids, place);
    // The logical values are the geometry at zoom 1, from which _set_zoom computes pixels. They
    // are read after _attach, when the position is final. At zoom 2 a widget at x 300 gets logical
    // x 150. A zoom of 0 is treated as 1 to avoid dividing by it.
    const double z = _zoom == 0.0 ? 1.0 : _zoom;
    widget->_logical_x = widget->x() / z;
    widget->_logical_y = widget->y() / z;
    widget->_logical_w = widget->width() / z;
    widget->_logical_h = widget->height() / z;
    widget->_logical_font_size = widget->font_size() / z;
    // The new widget may use tags that the present index does not list it under.
    invalidate_tag_index();
    emit modified();
    save_snapshot();
}

void Canvas::_drop_anchor() {
    _connect_from.clear();
    _connect_drag_active = false;
    _connect_cursor_pos.reset();
}

// Takes the widget off its layer at once but destroys it later. In between, it is no longer in the
// layer lists, the selection or the pipe anchor. A widget on neither layer is ignored.
void Canvas::remove_widget(HMIWidget* widget) {
    std::vector<HMIWidget*>* list = nullptr;
    if (_on_layer(widget, Layer::Master)) {
        list = &_master_widgets;
    } else if (_on_layer(widget, Layer::Screen)) {
        list = &_widgets;
    } else {
        return;
    }
    erase_from(*list, widget);
    _screen_members.erase(widget);
    invalidate_tag_index();
    if (contains(_selected_widgets, widget)) {
        erase_from(_selected_widgets, widget);
        // Reports the new primary widget, or null when the removed one was the last in the
        // selection.
        emit widget_selected(_selected());
    }
    // Pipes that start or end at this widget go with it. A record whose end is missing or is not a
    // string does not match and stays.
    if (!widget->widget_id.empty()) {
        const std::string& id = widget->widget_id;
        const std::size_t before = _connections.size();
        _connections.remove_if([&id](const Json& conn) {
            const auto ends_on = [&](const char* key) {
                const auto it = conn.find(key);
                return it != conn.end() && it->is_string() && it->get<std::string>() == id;
            };
            return ends_on("from_id") || ends_on("to_id");
        });
        // _selected_connection points into _connections, so it is cleared whenever a record was
        // erased: it might be the very one it points to.
        if (_connections.size() != before) _selected_connection = nullptr;
    }
    // The pipe tool must not keep a widget that is about to be destroyed as its anchor.
    if (_connect_from == widget) {
        _drop_anchor();
        update();
    }
    // Deferred deletion lets a widget be removed from within one of its own handlers, which still
    // has to return through it.
    widget->deleteLater();
    emit modified();
    save_snapshot();
}

// ---------------------------------------------------------------------------------------------
// Selection and groups

void Canvas::deselect() {
    // Handles are switched back on here because a multiple selection turns them off; otherwise the
    // widget would carry that state into its next selection.
    for (HMIWidget* w : _selected_widgets) {
        w->set_selected(false);
        w->_show_handles = true;
    }
    _selected_widgets.clear();
    // Sent even if nothing was selected, so listeners may get null several times in a row.
    emit widget_selected(nullptr);
}

// Replaces the selection while leaving widgets that stay selected untouched in the first loop, so
// they are not switched off and on again. The given order is kept, and its last widget becomes the
// primary one.
void Canvas::_set_selection(const std::vector<HMIWidget*>& widgets, bool emit_signal) {
    for (HMIWidget* w : _selected_widgets) {
        if (contains(widgets, w)) continue;
        w->set_selected(false);
        w->_show_handles = true;
        w->update();
    }
    _selected_widgets = widgets;
    // Resize handles appear only on a single selected widget.
    const bool one_only = _selected_widgets.size() == 1;
    for (HMIWidget* w : _selected_widgets) {
        w->set_selected(true);
        w->_show_handles = one_only;
        w->update();
    }
    update();
    if (emit_signal) emit widget_selected(_selected());
}

void Canvas::select_all() {
    // Only the layer being edited is selected. Its list order is the stacking order, so the
    // topmost widget becomes the primary one.
    const std::vector<HMIWidget*>& layer = _master_edit_mode ? _master_widgets : _widgets;
    if (layer.empty()) return;
    for (HMIWidget* w : _selected_widgets) w->set_selected(false);
    _selected_widgets = layer;
    const bool one_only = layer.size() == 1;
    for (HMIWidget* w : _selected_widgets) {
        w->set_selected(true);
        w->_show_handles = one_only;
        w->update();
    }
    emit widget_selected(_selected());
}

void Canvas::_on_widget_selected(HMIWidget* widget) { _click_select(widget, QGuiApplication::keyboardModifiers()); }

// A plain click selects the widget with its group, Alt narrows that to the widget alone, and Ctrl
// adds or removes instead of replacing. The signal is sent once at the end, whichever branch ran.
void Canvas::_click_select(HMIWidget* widget, Qt::KeyboardModifiers modifiers) {
    if (!widget) return;
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    std::vector<HMIWidget*> members = alt ? std::vector<HMIWidget*>{widget} : _expand_groups({widget});
    // Moves the clicked widget to the end, so that it, and not a fellow group member, becomes the
    // primary one.
    erase_from(members, widget);
    members.push_back(widget);

    const bool was_selected = contains(_selected_widgets, widget);
    // The clicked widget's state decides for its whole group: if it was selected, the members
    // leave the selection, otherwise the missing ones join. Members already in the wanted state
    // are skipped, which avoids duplicates.
    if (ctrl) {
        if (was_selected) {
            for (HMIWidget* m : members) {
                if (!contains(_selected_widgets, m)) continue;
                erase_from(_selected_widgets, m);
                m->set_selected(false);
                m->_show_handles = true;
            }
        } else {
            for (HMIWidget* m : members) {
                if (contains(_selected_widgets, m)) continue;
                _selected_widgets.push_back(m);
                m->set_selected(true);
            }
        }
        // The count may have passed one in either direction, so handles are set again on what is
        // now selected.
        const bool one_only = _selected_widgets.size() == 1;
        for (HMIWidget* s : _selected_widgets) {
            s->_show_handles = one_only;
            s->update();
        }
        update();
    } else if (!(was_selected && _selected_widgets.size() > 1 && !alt)) {
        // A plain click on a widget within a multiple selection does not get here. With A, B and C
        // selected, pressing on B keeps the three, so a drag can move them together; Alt on B
        // leaves B alone. The false holds back a second signal.
        _set_selection(members, false);
    }
    emit widget_selected(_selected());
}

// Returns the given widgets first, in their order, then the missing members of their groups from
// both layers in stacking order. Ungrouped widgets have an empty id, which never enters the set,
// so they do not pull each other in.
std::vector<HMIWidget*> Canvas::_expand_groups(const std::vector<HMIWidget*>& widgets) const {
    std::vector<HMIWidget*> result = widgets;
    std::unordered_set<std::string> ids;
    for (const HMIWidget* w : widgets)
        if (!w->group_id.empty()) ids.insert(w->group_id);
    if (ids.empty()) return result;
    for (const std::vector<HMIWidget*>* layer : {&_widgets, &_master_widgets})
        for (HMIWidget* w : *layer)
            if (ids.count(w->group_id) != 0 && !contains(result, w)) result.push_back(w);
    return result;
}

// Returns whether the widgets can be grouped and whether they can be ungrouped, counting whole
// groups even if one member was given. Two loose widgets give (true, false), one complete group
// gives (false, true), and a group plus a loose widget gives (true, true).
std::pair<bool, bool> Canvas::group_state(const std::vector<HMIWidget*>& widgets) const {
    const std::vector<HMIWidget*> members = _expand_groups(widgets);
    std::set<std::string> ids;
    for (const HMIWidget* w : members) ids.insert(w->group_id);
    // Members that already share one non-empty id form a single group, and grouping them again
    // would change nothing.
    const bool can_group = members.size() >= 2 && (ids.size() > 1 || ids.count(std::string()) != 0);
    const bool can_ungroup = std::any_of(members.begin(), members.end(),
                                         [](const HMIWidget* w) { return !w->group_id.empty(); });
    return {can_group, can_ungroup};
}

// Passes a copy, because the other overload takes a reference and replaces _selected_widgets
// before it returns.
void Canvas::group_widgets() { group_widgets(std::vector<HMIWidget*>(_selected_widgets)); }

void Canvas::group_widgets(const std::vector<HMIWidget*>& widgets) {
    if (!_edit_mode) return;
    const std::vector<HMIWidget*> members = _expand_groups(widgets);
    if (!group_state(members).first) return;
    const std::string id = new_uuid_hex();
    // Groups do not nest: members of older groups get the new id, so those groups merge into this
    // one.
    for (HMIWidget* w : members) w->group_id = id;
    _set_selection(members);
    emit modified();
    save_snapshot();
}

void Canvas::ungroup_widgets() { ungroup_widgets(std::vector<HMIWidget*>(_selected_widgets)); }

// Dissolves whole groups, even when only one member was given. The former members stay selected
// together. If none has a group, there is no signal and no snapshot.
void Canvas::ungroup_widgets(const std::vector<HMIWidget*>& widgets) {
    if (!_edit_mode) return;
    const std::vector<HMIWidget*> members = _expand_groups(widgets);
    if (std::none_of(members.begin(), members.end(), [](const HMIWidget* w) { return !w->group_id.empty(); }))
        return;
    for (HMIWidget* w : members) w->group_id.clear();
    _set_selection(members);
    emit modified();
    save_snapshot();
}

bool Canvas::_any_selected_grouped() const {
    return std::any_of(_selected_widgets.begin(), _selected_widgets.end(),
                       [](const HMIWidget* w) { return !w->group_id.empty(); });
}

// Moves the rest of the selection by the distance the dragged widget reports; the source itself is
// skipped, or it would move twice. Each coordinate stops at 0: x 5 moved by -8 becomes 0.
void Canvas::_on_widget_drag_moved(HMIWidget* source, int dx, int dy) {
    for (HMIWidget* w : _selected_widgets) {
        if (w == source) continue;
        w->move(std::max(0, w->x() + dx), std::max(0, w->y() + dy));
    }
    if (_any_selected_grouped()) update();
}

// Moves the selection by 1 pixel, or 10 for a big step, and ignores keys other than the arrows. It
// reports the change but takes no snapshot, unlike grouping and alignment.
void Canvas::nudge_selected(int key, bool big_step) {
    const int step = big_step ? 10 : 1;
    const int dx = key == Qt::Key_Left ? -step : key == Qt::Key_Right ? step : 0;
    const int dy = key == Qt::Key_Up ? -step : key == Qt::Key_Down ? step : 0;
    if (dx == 0 && dy == 0) return;
    for (HMIWidget* w : _selected_widgets) w->move(std::max(0, w->x() + dx), std::max(0, w->y() + dy));
    if (_any_selected_grouped()) update();
    emit modified();
}

// ---------------------------------------------------------------------------------------------
// Copy and paste

void Canvas::copy_selected() {
    // With nothing selected, the clipboard keeps what it had.
    if (_selected_widgets.empty()) return;
    Json records = Json::array();
    for (const HMIWidget* w : _selected_widgets) records.push_back(w->to_dict());
    write_clipboard(records);
}

namespace {

// x or y of a clipboard record moved by 20, keeping its kind (an integer stays an integer).
Json shifted(const Json& record, const char* key) {
    const auto it = record.find(key);
    // A missing coordinate counts as 0, hence 20 after the shift.
    if (it == record.end()) return Json(20);
    if (it->is_number_integer()) return Json(it->get<std::int64_t>() + 20);
    if (it->is_number()) return Json(it->get<double>() + 20.0);
    // paste_clipboard catches this for each record, logs it and goes on with the next one.
    throw WidgetRecordError("widget record key \"" + std::string(key) + "\" must be a number");
}


}  // namespace

// Pastes each record as a new widget, 20 pixels further right and down, under new widget and group
// ids, then selects the result. Nothing happens outside edit mode or when the clipboard holds no
// non-empty array.
void Canvas::paste_clipboard() {
    if (!_edit_mode) return;
    std::optional<Json> clip = read_clipboard();
    if (!clip || !clip->is_array() || clip->empty()) return;

    // A group id is carried over only if at least two clipboard records share it. A single member
    // copied out of its group is pasted ungrouped.
    std::unordered_map<std::string, int> group_counts;
    for (const Json& record : *clip) {
        const std::string gid = json_text(record, "group_id");
        if (!gid.empty()) ++group_counts[gid];
    }
    // Each surviving group gets a new id, so the pasted widgets do not join the group they were
    // copied from.
    std::unordered_map<std::string, std::string> new_groups;
    for (const auto& [gid, count] : group_counts)
        if (count >= 2) new_groups[gid] = new_uuid_hex();

    std::vector<HMIWidget*> placed;
    for (Json& record : *clip) {
        const WidgetType* type = WIDGET_REGISTRY().find(record_type(record));
        if (!type) continue;
        // Changes go to a copy, so a record that fails halfway leaves its clipboard entry as it
        // was.
        Json copy = record;
        std::unique_ptr<HMIWidget> widget = type->create();
        try {
            copy["x"] = shifted(record, "x");
            copy["y"] = shifted(record, "y");
            const auto g = new_groups.find(json_text(record, "group_id"));
            copy["group_id"] = g == new_groups.end() ? std::string() : g->second;
            widget->from_dict(copy);
        } catch (const std::exception& e) {
            // One bad record spoils only itself: the others are still pasted.
            get_logger("canvas").warning("Paste skipped a {} record: {}", record_type(record), e.what());
            continue;
        }
        // from_dict() may have loaded the id of the copied widget, and the pasted one must be
        // distinct from it.
        widget->widget_id = new_uuid_hex();
        // From here on the canvas owns the widget: add_widget makes it a child.
        HMIWidget* w = widget.release();
        add_widget(w);
        placed.push_back(w);
        // The shifted position goes back into the clipboard data, so repeated pastes step along
        // instead of piling up: x 100 is pasted at 120, then at 140.
        record["x"] = copy["x"];
        record["y"] = copy["y"];
    }
    // If no record could be placed, the clipboard and the selection stay untouched.
    if (placed.empty()) return;
    write_clipboard(*clip);
    deselect();
    _set_selection(placed);
}

// ---------------------------------------------------------------------------------------------
// Alignment and stacking

void Canvas::align_widgets(const std::string& direction) {
    // A copy, because even spacing sorts it, and that must not change the selection order or its
    // primary widget.
    std::vector<HMIWidget*> sel = _selected_widgets;
    if (sel.size() < 2) return;
    const bool spacing = direction == "space_h" || direction == "space_v";
    // Even spacing keeps the outer edges and spreads what lies between, so it needs at least three
    // widgets.
    if (spacing && sel.size() < 3) return;

    // Both helpers start from the first widget, so the selection must not be empty; the size check
    // above ensures that.
    const auto min_of = [&sel](auto f) {
        int m = f(sel.front());
        for (HMIWidget* w : sel) m = std::min(m, f(w));
        return m;
    };
    const auto max_of = [&sel](auto f) {
        int m = f(sel.front());
        for (HMIWidget* w : sel) m = std::max(m, f(w));
        return m;
    };
    const auto left = [](HMIWidget* w) { return w->x(); };
    const auto top = [](HMIWidget* w) { return w->y(); };
    const auto right = [](HMIWidget* w) { return w->x() + w->width(); };
    const auto bottom = [](HMIWidget* w) { return w->y() + w->height(); };

    if (direction == "left") {
        const int ref = min_of(left);
        for (HMIWidget* w : sel) w->move(ref, w->y());
    } else if (direction == "right") {
        const int ref = max_of(right);
        for (HMIWidget* w : sel) w->move(ref - w->width(), w->y());
    } else if (direction == "top") {
        const int ref = min_of(top);
        for (HMIWidget* w : sel) w->move(w->x(), ref);
    } else if (direction == "bottom") {
        const int ref = max_of(bottom);
        for (HMIWidget* w : sel) w->move(w->x(), ref - w->height());
    } else if (direction == "center_h") {
        // The centre is that of the box around the whole selection, not the average of the
        // widgets' centres. It stays a double, so only the final position is rounded.
        const double c = (min_of(left) + max_of(right)) / 2.0;
        for (HMIWidget* w : sel) w->move(to_pixel(c - w->width() / 2.0), w->y());
    } else if (direction == "center_v") {
        const double c = (min_of(top) + max_of(bottom)) / 2.0;
        for (HMIWidget* w : sel) w->move(w->x(), to_pixel(c - w->height() / 2.0));
    } else if (spacing) {
        const bool horizontal = direction == "space_h";
        const auto pos = [horizontal](HMIWidget* w) { return horizontal ? w->x() : w->y(); };
        const auto size = [horizontal](HMIWidget* w) { return horizontal ? w->width() : w->height(); };
        // Sorted by centre, so widgets of different sizes keep their visible order. The stable
        // sort leaves equal centres in selection order.
        std::stable_sort(sel.begin(), sel.end(), [&](HMIWidget* a, HMIWidget* b) {
            return pos(a) + size(a) / 2.0 < pos(b) + size(b) / 2.0;
        });
        const double start = pos(sel.front());
        // The far edge is the largest over the selection, since a wide widget may reach beyond the
        // one whose centre comes last.
        double end = pos(sel.front()) + size(sel.front());
        double total = 0.0;
        for (HMIWidget* w : sel) {
            end = std::max(end, static_cast<double>(pos(w) + size(w)));
            total += size(w);
        }
        // Widths 20, 30 and 10 at x 0, 25 and 90 give start 0, end 100 and total 60, so the gap is
        // 40 / 2 = 20 and the widgets land at 0, 40 and 90. If they are wider together than the
        // span, the gap is negative and they overlap evenly.
        const double gap = (end - start - total) / static_cast<double>(sel.size() - 1);
        // The running position stays fractional and is rounded for each move, so rounding errors
        // do not add up along the row.
        double cur = start;
        for (HMIWidget* w : sel) {
            if (horizontal)
                w->move(to_pixel(cur), w->y());
            else
                w->move(w->x(), to_pixel(cur));
            cur += size(w) + gap;
        }
    }
    emit modified();
    save_snapshot();
}

// Changes the stacking order within one layer, where the end of the list is the top. The first
// widget decides the layer, and given widgets on the other layer are left out.
void Canvas::reorder_widgets(const std::vector<HMIWidget*>& widgets, const std::string& action) {
    if (widgets.empty()) return;
    std::vector<HMIWidget*>& list = _on_layer(widgets.front(), Layer::Master) ? _master_widgets : _widgets;
    // Collected in list order rather than in the order given, so the moved widgets keep their
    // order among themselves.
    std::vector<HMIWidget*> targets;
    for (HMIWidget* w : list)
        if (contains(widgets, w)) targets.push_back(w);
    if (targets.empty()) return;

    if (action == "front" || action == "back") {
        std::vector<HMIWidget*> rest;
        for (HMIWidget* w : list)
            if (!contains(targets, w)) rest.push_back(w);
        if (action == "front") {
            rest.insert(rest.end(), targets.begin(), targets.end());
            list = rest;
        } else {
            targets.insert(targets.end(), rest.begin(), rest.end());
            list = targets;
        }
    } else if (action == "forward") {
        // Goes from the top down, so neighbours do not swap with each other. For A, B, C with A
        // and B chosen, B passes C first and then A does, giving C, A, B.
        for (auto t = targets.rbegin(); t != targets.rend(); ++t) {
            const auto i = static_cast<std::size_t>(std::find(list.begin(), list.end(), *t) - list.begin());
            if (i + 1 < list.size()) std::swap(list[i], list[i + 1]);
        }
    } else if (action == "backward") {
        // The mirror case goes from the bottom up: for A, B, C with B and C chosen, the result is
        // B, C, A.
        for (HMIWidget* t : targets) {
            const auto i = static_cast<std::size_t>(std::find(list.begin(), list.end(), t) - list.begin());
            if (i > 0) std::swap(list[i], list[i - 1]);
        }
    } else {
        // An unknown action leaves the order alone and records nothing.
        return;
    }
    _resync_stacking_order();
    emit modified();
    save_snapshot();
}

// Raising each widget in turn makes the stacking match the lists. Master widgets come last and so
// lie above the screen widgets.
void Canvas::_resync_stacking_order() {
    for (HMIWidget* w : _widgets) w->raise();
    for (HMIWidget* w : _master_widgets) w->raise();
}

// ---------------------------------------------------------------------------------------------
// Zoom

void Canvas::_set_zoom(double z) {
    // Zoom stays between 0.25 and 4. Once a limit is reached, further steps in that direction end
    // at the next check, without a repaint or a signal.
    z = std::max(0.25, std::min(4.0, z));
    if (std::fabs(z - _zoom) < 0.005) return;
    _zoom = z;
    // Pixel sizes are computed from the logical ones, not from the current pixels, so repeated
    // zooming does not build up rounding errors. Zones do not shrink below 10 pixels.
    zone_w = std::max(10, to_pixel(_logical_zone_w * z));
    zone_h = std::max(10, to_pixel(_logical_zone_h * z));
    _update_canvas_size();
    {
        // The flag covers just the block with the geometry changes; the repaint and the signal
        // come after it.
        FlagGuard zooming(_zooming);
        for (const std::vector<HMIWidget*>* layer : {&_widgets, &_master_widgets}) {
            for (HMIWidget* w : std::vector<HMIWidget*>(*layer)) {
                w->resize(std::max(1, to_pixel(w->_logical_w * z)), std::max(1, to_pixel(w->_logical_h * z)));
                w->move(to_pixel(w->_logical_x * z), to_pixel(w->_logical_y * z));
                // The limit of 1 to 96 applies to the shown size only. A logical size of 40 is
                // capped at 96 at zoom 4 and is 40 again at zoom 1.
                w->set_font_size(std::max(1, std::min(96, to_pixel(w->_logical_font_size * z))));
                w->_update_fonts();
            }
        }
    }
    update();
    emit zoom_changed(z);
}

// ---------------------------------------------------------------------------------------------
// Live values and authorization

void Canvas::apply_authorization() {
    // Visibility is worked out again on both layers, whichever of them is being edited.
    for (HMIWidget* w : std::vector<HMIWidget*>(_widgets)) w->_apply_runtime_visibility();
    for (HMIWidget* w : std::vector<HMIWidget*>(_master_widgets)) w->_apply_runtime_visibility();
}

void Canvas::_rebuild_tag_index() {
    TagIndex index;
    for (const std::vector<HMIWidget*>* layer : {&_widgets, &_master_widgets}) {
        for (HMIWidget* w : *layer) {
            // A widget is listed once under a name, also when the name is both one of its tags
            // and its visibility tag: each value must reach it once.
            const auto list = [&index, w](const std::string& tag) {
                // Looking at the last entry is enough to find a duplicate, because one widget's
                // tags are listed in full before the next widget's turn.
                std::vector<HMIWidget*>& ws = index[tag];
                if (ws.empty() || ws.back() != w) ws.push_back(w);
            };
            for (const std::string& tag : w->all_tags()) list(tag);
            if (!w->visibility_tag.empty()) list(w->visibility_tag);
        }
    }
    _tag_index = std::move(index);
}

void Canvas::update_tag(const std::string& tag_name, const Json& value) {
    // The index is built when the first value arrives after it was dropped, so adding many widgets
    // in a row does not rebuild it each time.
    if (!_tag_index) _rebuild_tag_index();
    const auto it = _tag_index->find(tag_name);
    if (it == _tag_index->end()) return;
    // A handler may change the canvas (a navigation button loading another screen): walk a copy,
    // and only widgets that are still on the canvas.
    const std::vector<QPointer<HMIWidget>> targets(it->second.begin(), it->second.end());
    for (const QPointer<HMIWidget>& w : targets) {
        if (!w) continue;
        // The widget may be listed here for its visibility tag alone, in which case it must not
        // receive the value as ordinary data.
        if (w->uses_tag(tag_name)) w->receive_tag(tag_name, value);
        // The pointer is tested again because receive_tag() may have led to the widget being
        // destroyed.
        if (w && w->visibility_tag == tag_name) w->set_visibility_tag_value(value);
    }
}

// Reads the widgets directly instead of the index, so it neither needs nor builds one. Visibility
// tags are included.
std::set<std::string> Canvas::all_tags() const {
    std::set<std::string> tags;
    for (const std::vector<HMIWidget*>* layer : {&_widgets, &_master_widgets}) {
        for (const HMIWidget* w : *layer) {
            const std::set<std::string> own = w->all_tags();
            tags.insert(own.begin(), own.end());
            if (!w->visibility_tag.empty()) tags.insert(w->visibility_tag);
        }
    }
    return tags;
}

// ---------------------------------------------------------------------------------------------
// Mouse on the background

void Canvas::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // In connect mode a press starts no selection band; mouseReleaseEvent deals with the click.
    if (_connect_mode) return;
    if (event->button() == Qt::LeftButton && _edit_mode) {
        // A set _rb_start means that a band is in progress. Both corners start at the same point,
        // so a release without movement counts as a click.
        _rb_start = event->position().toPoint();
        _rb_end = _rb_start;
    }
}

void Canvas::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const std::optional<ZoneCell> cell = _zone_at(pos);
    // Repaints and signals only when the pointer enters another cell, not on each move. Outside
    // the zones the text is empty.
    if (cell != _hover_zone) {
        _hover_zone = cell;
        update();
        emit zone_hovered(cell ? to_qstring(zone_label(cell->first, cell->second)) : QString());
    }
    if (_rb_start && _edit_mode) {
        _rb_end = pos;
        update();
    }
}

void Canvas::mouseReleaseEvent(QMouseEvent* event) {
    if (_connect_mode) {
        // A click on the background gives up the pipe whose first end was already chosen. Without
        // an anchor it does nothing.
        if (event->button() == Qt::LeftButton && _connect_from) {
            _connect_from.clear();
            emit connect_feedback(QString::fromUtf8("Connect Pipe cancelled \u2014 clicked empty canvas."));
            update();
        }
        return;
    }
    if (event->button() != Qt::LeftButton || !_rb_start) return;
    // normalized() puts the corners in order, so a band drawn up or to the left works like any
    // other.
    const QRect band = QRect(*_rb_start, _rb_end.value_or(*_rb_start)).normalized();
    // Small movements count as a click. QRect includes both corners, so from x 10 to 13 on one row
    // the width is 4, still a click; from 10 to 14 it is 5, a band.
    if (band.width() > 4 || band.height() > 4) {
        const std::vector<HMIWidget*>& layer = _master_edit_mode ? _master_widgets : _widgets;
        deselect();
        std::vector<HMIWidget*> hits;
        // Touching the band is enough; a widget need not lie wholly inside it. Group members
        // outside the band are added afterwards.
        for (HMIWidget* w : layer)
            if (QRect(w->pos(), w->size()).intersects(band)) hits.push_back(w);
        _set_selection(_expand_groups(hits));
        _selected_connection = nullptr;
    } else {
        // A click on a pipe selects it in place of widgets. Where there is no pipe, or outside
        // edit mode, the result is null and both selections end up empty.
        const Json* pipe = _edit_mode ? _connection_at(*_rb_start) : nullptr;
        deselect();
        _selected_connection = pipe;
    }
    _rb_start.reset();
    _rb_end.reset();
    update();
}

void Canvas::leaveEvent(QEvent* /*event*/) {
    // Forgetting the cell makes the next move report it again, even if the pointer comes back into
    // the same one.
    _hover_zone.reset();
    update();
    emit zone_hovered(QString());
}

// ---------------------------------------------------------------------------------------------
// Menu, keys, focus order

QMenu* Canvas::_build_context_menu() {
    // The menu is a child of the canvas, but the caller deletes it after use, so that menus do not
    // pile up until the canvas goes.
    auto* menu = new QMenu(this);
    menu->setStyleSheet(QString::fromUtf8(HMIWidget::MENU_SS));
    QAction* copy = menu->addAction(QStringLiteral("Copy\tCtrl+C"));
    copy->setEnabled(!_selected_widgets.empty());
    connect(copy, &QAction::triggered, this, [this] { copy_selected(); });
    QAction* paste = menu->addAction(QStringLiteral("Paste\tCtrl+V"));
    paste->setEnabled(clipboard_has_widgets());
    connect(paste, &QAction::triggered, this, [this] { paste_clipboard(); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Select All\tCtrl+A")), &QAction::triggered, this, [this] { select_all(); });
    return menu;
}

void Canvas::contextMenuEvent(QContextMenuEvent* event) {
    // Accepted outside edit mode too, so the event does not travel on to the parent widget.
    event->accept();
    if (!_edit_mode) return;
    // exec() runs its own event loop, in which the canvas and its child menu may be destroyed. The
    // QPointer is null then, and deleting null does nothing.
    QPointer<QMenu> menu = _build_context_menu();
    menu->exec(event->globalPos());
    delete menu.data();
}

void Canvas::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    if (_edit_mode && !_selected_widgets.empty() && arrow) {
        // The host window nudges (it also restarts its undo debounce); a window without the
        // operation leaves the key to the usual handling.
        QWidget* top = window();
        const QMetaObject* meta = top ? top->metaObject() : nullptr;
        // Finds the operation by its exact signature at run time, so the canvas needs no knowledge
        // of the window's class. The name must be visible to Qt's meta-object system; changing its
        // name or parameters there silently turns this path off.
        if (meta && meta->indexOfMethod("_nudge_selected(int,bool)") >= 0) {
            const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
            QMetaObject::invokeMethod(top, "_nudge_selected", Qt::DirectConnection, Q_ARG(int, key), Q_ARG(bool, shift));
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// Outside edit mode, Tab moves through the visible, enabled widgets of both layers by position
// rather than by creation order, and wraps at the ends. Edit mode and a canvas without candidates
// use Qt's own handling.
bool Canvas::focusNextPrevChild(bool next) {
    if (_edit_mode) return QWidget::focusNextPrevChild(next);
    std::vector<HMIWidget*> candidates;
    for (const std::vector<HMIWidget*>* layer : {&_widgets, &_master_widgets})
        for (HMIWidget* w : *layer)
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
                candidates.push_back(w);
    if (candidates.empty()) return QWidget::focusNextPrevChild(next);
    // Rows come first, by exact y: a widget at y 10, x 200 precedes one at y 12, x 0.
    std::stable_sort(candidates.begin(), candidates.end(), [](const HMIWidget* a, const HMIWidget* b) {
        return std::make_pair(a->y(), a->x()) < std::make_pair(b->y(), b->x());
    });
    std::ptrdiff_t current = -1;
    // Focus may sit on an inner control of a widget, so the search climbs the parents until it
    // meets a candidate. If none is found, Tab starts at the first and Shift+Tab at the last.
    for (QWidget* w = QApplication::focusWidget(); w && current < 0; w = w->parentWidget()) {
        const auto it = std::find(candidates.begin(), candidates.end(), w);
        if (it != candidates.end()) current = it - candidates.begin();
    }
    // Signed, so that stepping back from the first works: with n = 5, -1 % 5 is -1, and adding 5
    // gives index 4.
    const auto n = static_cast<std::ptrdiff_t>(candidates.size());
    std::ptrdiff_t target = 0;
    if (current < 0)
        target = next ? 0 : n - 1;
    else
        target = ((current + (next ? 1 : -1)) % n + n) % n;
    candidates[static_cast<std::size_t>(target)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Wheel and palette drops

void Canvas::wheelEvent(QWheelEvent* event) {
    if (_edit_mode && event->modifiers().testFlag(Qt::ControlModifier)) {
        // The second factor is 1 / 1.15, so a step in and a step out cancel: 1.0 goes to 1.15 and
        // back to 1.0.
        const double factor = event->angleDelta().y() > 0 ? 1.15 : 0.8695652173913044;
        _set_zoom(_zoom * factor);
        event->accept();
        return;
    }
    QWidget::wheelEvent(event);
}

void Canvas::dragEnterEvent(QDragEnterEvent* event) {
    // Any text is let in here; whether it names a widget type is decided on the drop.
    if (event->mimeData() && event->mimeData()->hasText()) event->acceptProposedAction();
}

void Canvas::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void Canvas::dropEvent(QDropEvent* event) {
    const std::string name = event->mimeData() ? to_std(event->mimeData()->text()) : std::string();
    // The dropped text must be a registered type name. Other text creates nothing, though the drop
    // is still accepted.
    if (const WidgetType* type = WIDGET_REGISTRY().find(name)) {
        const QPoint pos = event->position().toPoint();
        HMIWidget* widget = type->create().release();
        // A new banner starts with the alarms the project's generated routines raise.
        if (auto* banner = dynamic_cast<AlarmBannerWidget*>(widget)) {
            // A window that does not offer this interface, or returns no alarms, leaves the banner
            // with the alarms it was created with. Seeding comes before add_widget, so the
            // snapshot taken there includes them.
            if (const auto* host = window_host<const AlarmSeedHost>(window())) {
                Json seeds = host->_auto_alarm_default_alarms();
                if (seeds.is_array() && !seeds.empty()) banner->alarms = std::make_shared<Json>(std::move(seeds));
            }
        }
        add_widget(widget, pos);
        _on_widget_selected(widget);
        widget->set_selected(true);
    }
    event->acceptProposedAction();
}

}  // namespace velquor
