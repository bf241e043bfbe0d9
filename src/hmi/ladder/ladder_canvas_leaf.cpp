// The clickable base of the rung's element widgets: clicks, the move drag and the base menu.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "hmi/ladder/ladder_labels.h"
#include "hmi/qt_text.h"

namespace velquor::ladder {

namespace {

DragRunner& drag_runner() {
    static DragRunner runner;
    return runner;
}

}  // namespace

std::optional<ElementDragSource>& element_drag_source() {
    static std::optional<ElementDragSource> source;
    return source;
}

void set_drag_runner(DragRunner runner) { drag_runner() = std::move(runner); }

Qt::DropAction run_drag(QDrag& drag, Qt::DropActions actions) {
    return drag_runner() ? drag_runner()(drag, actions) : drag.exec(actions);
}

ClickableFrame::ClickableFrame(bool read_only, QWidget* parent) : QFrame(parent), _interactive(!read_only) {}

void ClickableFrame::set_element(ListHandle items, int index) {
    _items = items;
    _index = index;
}

void ClickableFrame::set_move_zone(const std::string& zone, const CanvasHost* canvas) {
    _move_zone = zone;
    _canvas = canvas;
}

const Json* ClickableFrame::element() const {
    if (!_items || _index < 0 || static_cast<std::size_t>(_index) >= _items->size()) return nullptr;
    return &(*_items)[static_cast<std::size_t>(_index)];
}

void ClickableFrame::mousePressEvent(QMouseEvent* event) {
    // The selection waits for the release, so the widget that saw the press also sees the
    // moves of a drag; other buttons, and the read-only view, select at once.
    if (_interactive && event->button() == Qt::LeftButton)
        _press_pos = event->position().toPoint();
    else
        Q_EMIT clicked();
    event->accept();
}

void ClickableFrame::mouseMoveEvent(QMouseEvent* event) {
    if (!_interactive || !_press_pos || !_move_zone ||
        (event->position().toPoint() - *_press_pos).manhattanLength() <= DRAG_THRESHOLD) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    element_drag_source() = ElementDragSource{*_move_zone, _items, _index, _canvas};
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setText(to_qstring(std::string(ELEMENT_MOVE_PREFIX) + *_move_zone));
    drag->setMimeData(mime);
    drag->setPixmap(grab());
    _press_pos.reset();
    // The drop may rebuild the canvas, and Qt may delete this widget inside the drag's loop.
    QPointer<ClickableFrame> alive(this);
    run_drag(*drag, Qt::MoveAction);
    element_drag_source().reset();
    if (alive) drag->deleteLater();
}

void ClickableFrame::mouseReleaseEvent(QMouseEvent* event) {
    const bool was_pressed = _press_pos.has_value();
    _press_pos.reset();
    if (was_pressed) Q_EMIT clicked();
    QFrame::mouseReleaseEvent(event);
}

void ClickableFrame::mouseDoubleClickEvent(QMouseEvent* event) {
    if (_interactive) Q_EMIT double_clicked();
    event->accept();
}

void ClickableFrame::show_base_menu(QContextMenuEvent* event) {
    QMenu menu(this);
    if (_interactive) connect(menu.addAction(QStringLiteral("Delete")), &QAction::triggered, this, &ClickableFrame::delete_requested);
    if (_xref_ctx)
        if (const Json* obj = element()) _add_cross_reference_actions(&menu, *_xref_ctx, *obj);
    if (!menu.actions().isEmpty()) menu.exec(event->globalPos());
}

void ClickableFrame::contextMenuEvent(QContextMenuEvent* event) {
    show_base_menu(event);
    event->accept();
}

}  // namespace velquor::ladder
