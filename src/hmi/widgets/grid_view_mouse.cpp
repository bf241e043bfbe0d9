// GridView: what the mouse does to a grid. In Edit mode: selecting cells and ranges, grabbing the
// whole widget, dragging dividers, dragging a cell onto another, the right-click selection and
// the context menu's cell entries. In Run mode: button presses and the touch entry of writable
// cells, and the release a momentary button owes.
#include <cmath>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/grid_view.h"
#include "hmi/widgets/momentary_release.h"
#include "hmi/widgets/touch_entry_seam.h"

namespace velquor {

namespace {

bool in_range(const CellRange& b, CellPos rc) {
    return b.r0 <= rc.first && rc.first <= b.r1 && b.c0 <= rc.second && rc.second <= b.c1;
}

// The last index whose edge lies at or before p; 0 when none does.
int index_at(const std::vector<double>& edges, int count, int p) {
    for (int i = count - 1; i >= 0; --i)
        if (edges[static_cast<std::size_t>(i)] <= p) return i;
    return 0;
}

}  // namespace

GridView::~GridView() {
    // The signal still reaches its receivers here: the GridView part is alive until this ends.
    _end_press_writes();
}

// ---------------------------------------------------------------------------------------------
// Hit tests and selection

bool GridView::_is_grid_grab(const QPoint& pos) const {
    if (show_label) return pos.y() < _title_h();
    return pos.x() < _EDGE_GRAB || pos.y() < _EDGE_GRAB || pos.x() >= width() - _EDGE_GRAB ||
           pos.y() >= height() - _EDGE_GRAB;
}

void GridView::_select_cell(std::optional<CellPos> rc) {
    _selected_cell = rc;
    if (QWidget* parent = parentWidget()) parent->setFocus(Qt::MouseFocusReason);
    set_selected(true);
    emit selected_changed(this);
    // After the widget, so the properties panel shows the grid first and then the cell.
    if (rc) emit cell_clicked(rc->first, rc->second);
    update();
}

void GridView::set_selected(bool value) {
    if (!value) {
        _selected_cell.reset();
        _sel_anchor.reset();
    }
    HMIWidget::set_selected(value);
}

std::optional<GridDivider> GridView::_divider_at(const QPoint& pos) const {
    const int th = _title_h();
    const std::vector<double> cols = _col_edges();
    const std::vector<double> rows = _row_edges();
    const int r_at = index_at(rows, _grid_rows, pos.y());
    const int c_at = index_at(cols, _grid_cols, pos.x());
    // A divider that a merged range crosses is hidden only where the range lies.
    if (pos.y() >= th)
        for (int i = 0; i + 1 < _grid_cols; ++i)
            if (std::abs(pos.x() - cols[static_cast<std::size_t>(i) + 1]) <= _DIV_HIT &&
                _master(r_at, i) != _master(r_at, i + 1))
                return GridDivider{"col", i};
    for (int i = 0; i + 1 < _grid_rows; ++i)
        if (std::abs(pos.y() - rows[static_cast<std::size_t>(i) + 1]) <= _DIV_HIT &&
            _master(i, c_at) != _master(i + 1, c_at))
            return GridDivider{"row", i};
    return std::nullopt;
}

void GridView::_do_divider_drag(const QPoint& pos) {
    if (!_div_type || !_div_idx) return;
    const std::size_t idx = static_cast<std::size_t>(*_div_idx);
    if (idx + 1 >= _div_start_fracs.size()) return;
    // Every step starts again from the press, so no rounding accumulates and coming back to the
    // press position gives back the fractions exactly.
    std::vector<RecordNumber> fracs = _div_start_fracs;
    const bool col = *_div_type == "col";
    double delta;
    if (col) {
        delta = (pos.x() - _div_start_pos) / width();
    } else {
        const double grid_h = std::max(1, height() - _title_h());
        delta = (pos.y() - _div_start_pos) / grid_h;
    }
    double transfer = std::min(delta, fracs[idx + 1] - _MIN_FRAC);
    // The lower limit last: it wins when both cannot hold.
    transfer = std::max(transfer, -(fracs[idx] - _MIN_FRAC));
    if (transfer != 0.0) {
        fracs[idx] = fracs[idx] + transfer;
        fracs[idx + 1] = fracs[idx + 1] - transfer;
    }
    (col ? _col_fracs : _row_fracs) = std::move(fracs);
    update();
}

// ---------------------------------------------------------------------------------------------
// Mouse handlers

void GridView::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (event->button() != Qt::LeftButton) {
        if (edit_mode() && event->button() == Qt::RightButton) {
            // The menu acts on the range when the click lands in it, else on the cell clicked.
            const std::optional<CellPos> rc = _is_grid_grab(pos) ? std::nullopt : _cell_at(pos);
            const std::optional<CellRange> b = _sel_bounds();
            if (!(rc && b && in_range(*b, *rc))) {
                _sel_anchor.reset();
                _select_cell(rc);
            }
        }
        HMIWidget::mousePressEvent(event);
        return;
    }
    if (edit_mode()) {
        _edit_press(event, pos);
        return;
    }
    const std::optional<CellPos> rc = _cell_at(pos);
    if (!rc) return;
    _pressed_cell = rc;
    _handle_write_click(rc->first, rc->second);
}

void GridView::_edit_press(QMouseEvent* event, const QPoint& pos) {
    // A resize handle first (there is none while a cell is selected), then the whole widget,
    // then a divider, then a cell.
    if (_handle_at(pos)) {
        HMIWidget::mousePressEvent(event);
        return;
    }
    if (event->modifiers().testFlag(Qt::ControlModifier) || _is_grid_grab(pos)) {
        _selected_cell.reset();
        _sel_anchor.reset();
        update();
        HMIWidget::mousePressEvent(event);
        return;
    }
    if (const std::optional<GridDivider> div = _divider_at(pos)) {
        const bool col = div->kind == "col";
        _div_type = div->kind;
        _div_idx = div->index;
        _div_start_pos = col ? pos.x() : pos.y();
        _div_start_fracs = col ? _col_fracs : _row_fracs;
        return;
    }
    const std::optional<CellPos> rc = _cell_at(pos);
    if (event->modifiers().testFlag(Qt::ShiftModifier) && rc && _selected_cell) {
        if (!_sel_anchor) _sel_anchor = _selected_cell;
        _select_cell(rc);
        return;
    }
    if (!rc) {
        HMIWidget::mousePressEvent(event);
        return;
    }
    _sel_anchor.reset();
    _select_cell(rc);
    _cell_drag_src = rc;
    _cell_drag_start = event->position();
    _cell_drag_active = false;
    _cell_drop_target.reset();
}

void GridView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (_div_type) {
        _do_divider_drag(pos);
        return;
    }
    if (_cell_drag_src) {
        if (!_cell_drag_active) {
            if ((event->position() - _cell_drag_start.value_or(QPointF())).manhattanLength() <
                QApplication::startDragDistance())
                return;
            _cell_drag_active = true;
            setCursor(Qt::ClosedHandCursor);
        }
        const std::optional<CellPos> target = rect().contains(pos) ? _cell_at(pos) : std::nullopt;
        // Repainted only when the target changes: a drag over one cell costs no paint.
        if (target != _cell_drop_target) {
            _cell_drop_target = target;
            update();
        }
        return;
    }
    if (edit_mode() && !_gesture_in_progress()) {
        if (const std::optional<GridDivider> div = _divider_at(pos)) {
            setCursor(div->kind == "col" ? Qt::SizeHorCursor : Qt::SizeVerCursor);
            return;
        }
    }
    HMIWidget::mouseMoveEvent(event);
}

void GridView::mouseReleaseEvent(QMouseEvent* event) {
    // A divider drag or an armed cell press takes the next release, whatever its button.
    if (_div_type) {
        _div_type.reset();
        _div_idx.reset();
        // The whole drag is one undo step; the fractions are no content change of their own.
        if (CanvasHost* host = canvas_host()) host->save_snapshot();
        return;
    }
    if (_cell_drag_src) {
        const CellPos src = *_cell_drag_src;
        const std::optional<CellPos> dst = _cell_drop_target;
        const bool active = _cell_drag_active;
        _cell_drag_src.reset();
        _cell_drag_active = false;
        _cell_drop_target.reset();
        unsetCursor();
        if (active && dst && *dst != src) _copy_cell(src, *dst);
        update();
        return;
    }
    if (!edit_mode() && event->button() == Qt::LeftButton && _pressed_cell) {
        _pressed_cell.reset();
        _press_writes().release();
        return;
    }
    HMIWidget::mouseReleaseEvent(event);
}

void GridView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base's tag-browse request is never made: a double click belongs to the cell.
    if (!edit_mode() || event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    if (_handle_at(pos)) return;
    const std::optional<CellPos> rc = _cell_at(pos);
    if (!rc) return;
    _selected_cell = rc;
    emit cell_double_clicked(rc->first, rc->second);
    update();
}

// ---------------------------------------------------------------------------------------------
// Run-mode writes

void GridView::_handle_write_click(int r, int c) {
    GridCell& cell = this->cell(r, c);
    if (cell.tag_name.empty()) return;
    if (cell.cell_type == "Button") {
        // The access setting is not consulted: a button is there to be pressed.
        const bool toggle = cell.write_mode == "Toggle";
        const QString tag = to_qstring(cell.tag_name);
        if (toggle) {
            const CellPos at{r, c};
            // Decided when the write's turn comes, after the scan that read the tap before (see
            // PushButton::_on_clicked).
            _press_writes().write(this, [this, at, tag] {
                // The grid may have been made smaller while the write waited.
                if (at.first >= _grid_rows || at.second >= _grid_cols) return;
                GridCell& now = this->cell(at.first, at.second);
                LastTap& tap = _asked[at];
                const double v = tap.toggle_state(now._value, this, to_std(tag)) != 0.0 ? 0.0 : 1.0;
                now._value = v;
                now._has_value = true;
                tap.ask(v);
                tap.written(v, this, to_std(tag));
                // A host may take the screen down in answer to the write.
                const QPointer<GridView> alive(this);
                emit cell_write_request(tag, Json(v));
                if (alive) update();
            });
            return;
        }
        // Every mode but "Toggle" is pressed as momentary, so every one of them is released.
        cell._value = 1.0;
        cell._has_value = true;
        const auto on = [this, tag] {
            const QPointer<GridView> alive(this);
            emit cell_write_request(tag, Json(1.0));
            if (alive) update();
        };
        const auto off = [this, r, c, tag] {
            // The grid may have been made smaller while the release waited.
            if (r < _grid_rows && c < _grid_cols) {
                this->cell(r, c)._value = 0.0;
                this->cell(r, c)._has_value = true;
            }
            const QPointer<GridView> alive(this);
            emit cell_write_request(tag, Json(0.0));
            if (alive) update();
        };
        _press_writes().press(this, on, off);
        return;
    }
    if (cell.access != "Write") return;
    _start_cell_edit(r, c);
}

void GridView::_start_cell_edit(int r, int c) {
    // Copied: the entry is modal and the cell table must not be held across it.
    const GridCell cell = this->cell(r, c);
    const QString tag = to_qstring(cell.tag_name);
    const QString title = cell.label.empty() ? tag : to_qstring(cell.label);
    // The entry runs its own event loop: a screen switch meanwhile may delete this grid.
    const QPointer<GridView> alive(this);
    if (cell.cell_type == "Value") {
        NumericEntryRequest request;
        request.title = title;
        request.current = cell._value;
        request.decimals = cell.decimals;
        request.minimum = cell.value_min;
        request.maximum = cell.value_max;
        request.units = to_qstring(cell.unit);
        const std::optional<double> v = ask_number(this, request);
        if (!v || !alive) return;
        const double clamped = clamp_entry(*v, cell.value_min, cell.value_max);
        // The cell shows the written number at once, before the tag reports back.
        if (r < _grid_rows && c < _grid_cols) {
            this->cell(r, c)._value = clamped;
            this->cell(r, c)._has_value = true;
        }
        emit cell_write_request(tag, Json(clamped));
    } else {
        TextEntryRequest request;
        request.title = title;
        // The entry starts from the caption, not from the tag's value.
        request.current = to_qstring(cell.label);
        const std::optional<QString> text = ask_text(this, request);
        if (!text || !alive) return;
        emit cell_write_request(tag, Json(to_std(*text)));
    }
    if (alive) update();
}

// ---------------------------------------------------------------------------------------------
// Cell commands and the context menu

void GridView::_copy_cell(CellPos src, CellPos dst) {
    // A cell is a plain value: the copy has every setting and the live values of the source, so
    // it shows them at once, and shares nothing with it.
    GridCell copy = cell(src.first, src.second);
    cell(dst.first, dst.second) = std::move(copy);
    _cell_changed(dst);
}

void GridView::clear_cell(int r, int c) {
    if (r < 0 || r >= _grid_rows || c < 0 || c >= _grid_cols) return;
    cell(r, c) = GridCell{};
    _cell_changed({r, c});
}

void GridView::clear_selected_cells() {
    const std::optional<CellRange> b = _sel_bounds();
    if (!b) return;
    // Covered cells too; the merged ranges stay.
    for (int r = b->r0; r <= b->r1; ++r)
        for (int c = b->c0; c <= b->c1; ++c) cell(r, c) = GridCell{};
    _cell_changed(*_selected_cell);
}

QString GridView::_delete_action_label() const {
    if (!_selected_cell) return HMIWidget::_delete_action_label();
    if (_sel_is_multi()) return QStringLiteral("Delete Selected Cells");
    return QStringLiteral("Delete Cell (Row %1, Col %2)").arg(_selected_cell->first).arg(_selected_cell->second);
}

void GridView::_request_delete() {
    if (!_selected_cell) {
        HMIWidget::_request_delete();
        return;
    }
    clear_selected_cells();
}

bool GridView::_add_context_actions(QMenu* menu) {
    if (!_selected_cell) return false;
    QAction* merge = menu->addAction(QStringLiteral("Merge Cells"));
    merge->setEnabled(can_merge());
    connect(merge, &QAction::triggered, this, [this] { merge_selected(); });
    QAction* unmerge = menu->addAction(QStringLiteral("Unmerge Cells"));
    unmerge->setEnabled(can_unmerge());
    connect(unmerge, &QAction::triggered, this, [this] { unmerge_selected(); });
    return true;
}

}  // namespace velquor
