// The fixed pieces of a rung: power rails, the wire arrow into the outputs and the
// continuation markers of a wrapped condition. Every wire lies SYMBOL_H / 2 above the bottom of
// the widget that draws it, where the element widgets draw theirs.
#include <QMouseEvent>
#include <QPainter>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "hmi/ladder/ladder_glyphs.h"
#include "hmi/qt_text.h"

namespace velquor::ladder {

PowerRail::PowerRail(int width, QWidget* parent) : QFrame(parent), _color(C_ACCENT) { setFixedWidth(width); }

void PowerRail::set_color(const QColor& color) {
    if (color == _color) return;
    _color = color;
    update();
}

void PowerRail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(width() - RAIL_W, 0, RAIL_W, height(), _color);
}

RungRail::RungRail(ListHandle rungs, int index, Ctx& ctx, QWidget* parent)
    : PowerRail(5, parent), _rungs(rungs), _index(index), _ctx(ctx) {
    setCursor(Qt::PointingHandCursor);
}

void RungRail::mousePressEvent(QMouseEvent* event) {
    // Accepted first: selecting queues a rebuild that replaces this rail.
    event->accept();
    if (event->button() == Qt::LeftButton) _ctx.select("rung", "rungs", _rungs, _index);
}

void LiveWireWidget::set_live(bool active) {
    if (active == _live) return;
    _live = active;
    update();
}

int LiveWireWidget::wire_y() const { return height() - SYMBOL_H / 2; }

QColor LiveWireWidget::wire_color() const { return QColor(_live ? C_LIVE_ON : C_SYMBOL); }

WireArrowWidget::WireArrowWidget(QWidget* parent) : LiveWireWidget(parent) { setFixedWidth(W); }

void WireArrowWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(_wire_pen(p, wire_color()));
    const int y = wire_y();
    p.drawLine(0, y, W, y);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.drawLine(14, y - 4, W, y);
    p.drawLine(14, y + 4, W, y);
}

OutputsBusRail::OutputsBusRail(QWidget* parent) : LiveWireWidget(parent) { setFixedWidth(W); }

void OutputsBusRail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(_wire_pen(p, wire_color()));
    p.drawLine(W / 2, 0, W / 2, height());
}

ContinuationMarker::ContinuationMarker(bool incoming, QWidget* parent) : LiveWireWidget(parent), _incoming(incoming) {
    setFixedSize(W, SYMBOL_H);
}

void ContinuationMarker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(_wire_pen(p, wire_color()));
    const int y = wire_y();
    const int x0 = _incoming ? 4 : W - 11;
    if (_incoming)
        p.drawLine(x0 + 10, y, W, y);
    else
        p.drawLine(0, y, x0, y);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const int dx : {0, 5}) {
        p.drawLine(x0 + dx, y - 4, x0 + dx + 4, y);
        p.drawLine(x0 + dx, y + 4, x0 + dx + 4, y);
    }
}

std::optional<const CanvasHost*>& rung_drag_source() {
    static std::optional<const CanvasHost*> source;
    return source;
}

RungDragLabel::RungDragLabel(const QString& text, int index, const CanvasHost* canvas, QWidget* parent)
    : QLabel(text, parent), _index(index), _canvas(canvas) {
    setCursor(Qt::OpenHandCursor);
    setToolTip(QStringLiteral("Drag to reorder, or click to select this rung"));
}

void RungDragLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _drag_start = event->position().toPoint();
    QLabel::mousePressEvent(event);
}

void RungDragLabel::mouseMoveEvent(QMouseEvent* event) {
    if (!_drag_start || (event->position().toPoint() - *_drag_start).manhattanLength() <= DRAG_THRESHOLD) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    _drag_start.reset();
    rung_drag_source() = _canvas;
    run_text_drag(*this, std::string(RUNG_MIME_PREFIX) + std::to_string(_index), std::nullopt);
    rung_drag_source().reset();
}

void RungDragLabel::mouseReleaseEvent(QMouseEvent* event) {
    const bool pending = _drag_start.has_value();
    _drag_start.reset();
    if (pending && select_callback) {
        // Selecting queues a rebuild; the label stays valid until this handler returns.
        select_callback();
    }
    QLabel::mouseReleaseEvent(event);
}

}  // namespace velquor::ladder
