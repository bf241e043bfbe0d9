/*
 * Turns the calls a QPainter makes on its engine into a list of PaintOp records that tests can
 * query and compare. Pen, brush, transform, clip and hints arrive through updateState and are held
 * in the engine; op() stamps them onto each new record, so a record shows the state at its own
 * draw call. The device owns the engine, and the log runs on across painters until clear(), which
 * render() calls first. The near and describe helpers compare logged geometry and print it for
 * failure messages.
 */
#include "recording_paint_device.h"

#include <cmath>

#include <QImage>
#include <QPixmap>
#include <QTextItem>
#include <QWidget>

namespace velquor::test {

// There is no default case, so a compiler with switch warnings on can point out a Kind added
// later; the "?" after the switch serves a value outside the enumerators.
const char* kind_name(PaintOp::Kind kind) {
    switch (kind) {
    case PaintOp::Kind::Polygon: return "polygon";
    case PaintOp::Kind::Polyline: return "polyline";
    case PaintOp::Kind::Ellipse: return "ellipse";
    case PaintOp::Kind::Lines: return "lines";
    case PaintOp::Kind::Path: return "path";
    case PaintOp::Kind::Rect: return "rect";
    case PaintOp::Kind::Pixmap: return "pixmap";
    case PaintOp::Kind::Text: return "text";
    }
    return "?";
}

// Every feature claimed: the painter then hands primitives over untransformed and unemulated.
RecordingPaintEngine::RecordingPaintEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

// Puts the held state back to defaults so that nothing from an earlier painter shows up in the
// next one's records. The log itself is left alone: several painters opened in turn append to the
// same ops.
bool RecordingPaintEngine::begin(QPaintDevice*) {
    ++painters_begun;
    _pen = QPen();
    _brush = QBrush();
    _transform = QTransform();
    _clip_enabled = false;
    _clip_bounds = QRectF();
    _hints = {};
    return true;
}

bool RecordingPaintEngine::end() { return true; }

// The dirty flags tell which parts changed since the last call. Only those are copied, and the
// rest keep the values held from before.
void RecordingPaintEngine::updateState(const QPaintEngineState& state) {
    const QPaintEngine::DirtyFlags dirty = state.state();
    if (dirty & DirtyPen) _pen = state.pen();
    if (dirty & DirtyBrush) _brush = state.brush();
    if (dirty & DirtyTransform) _transform = state.transform();
    if (dirty & DirtyHints) _hints = state.renderHints();
    if (dirty & (DirtyClipEnabled | DirtyClipRegion | DirtyClipPath)) {
        // A NoClip operation takes the clip away, so clipping counts as off whatever the enabled
        // flag says.
        _clip_enabled = state.isClipEnabled() && state.clipOperation() != Qt::NoClip;
        // Clips arrive in the painter's logical coordinates and are stored in the device's: under
        // a scale of 2 a region box (10, 10, 20, 20) becomes (20, 20, 40, 40). Here the box is
        // taken first and then mapped, while a clip path is mapped first and then boxed, which
        // fits tighter under a rotation.
        if (dirty & DirtyClipRegion) _clip_bounds = state.transform().mapRect(QRectF(state.clipRegion().boundingRect()));
        if (dirty & DirtyClipPath) _clip_bounds = state.transform().map(state.clipPath()).boundingRect();
        if (state.clipOperation() == Qt::NoClip) _clip_enabled = false;
    }
}

// Starts a record with a copy of the held state, so later state changes do not touch it. The draw
// methods then add only their own geometry.
PaintOp RecordingPaintEngine::op(PaintOp::Kind kind) const {
    PaintOp o;
    o.kind = kind;
    o.pen = _pen;
    o.brush = _brush;
    o.transform = _transform;
    o.clip_enabled = _clip_enabled;
    o.clip_bounds = _clip_bounds;
    o.antialiased = _hints.testFlag(QPainter::Antialiasing);
    o.smooth_pixmaps = _hints.testFlag(QPainter::SmoothPixmapTransform);
    return o;
}

// Only PolylineMode means an open line; the other modes differ in fill rule or convexity and are
// all logged as Polygon. The points are copied because the array belongs to the caller.
void RecordingPaintEngine::drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) {
    PaintOp o = op(mode == PolylineMode ? PaintOp::Kind::Polyline : PaintOp::Kind::Polygon);
    o.points.assign(points, points + count);
    ops.push_back(std::move(o));
}

void RecordingPaintEngine::drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) {
    PaintOp o = op(mode == PolylineMode ? PaintOp::Kind::Polyline : PaintOp::Kind::Polygon);
    for (int i = 0; i < count; ++i) o.points.emplace_back(points[i]);
    ops.push_back(std::move(o));
}

void RecordingPaintEngine::drawEllipse(const QRectF& r) {
    PaintOp o = op(PaintOp::Kind::Ellipse);
    o.rect = r;
    ops.push_back(std::move(o));
}

void RecordingPaintEngine::drawEllipse(const QRect& r) { drawEllipse(QRectF(r)); }

// Gives one record per line, so a call with three lines adds three records of two points each.
void RecordingPaintEngine::drawLines(const QLineF* lines, int count) {
    for (int i = 0; i < count; ++i) {
        PaintOp o = op(PaintOp::Kind::Lines);
        o.points = {lines[i].p1(), lines[i].p2()};
        ops.push_back(std::move(o));
    }
}

// Goes through the floating-point overload one line at a time, so integer and floating-point calls
// leave the same kind of record.
void RecordingPaintEngine::drawLines(const QLine* lines, int count) {
    for (int i = 0; i < count; ++i) {
        const QLineF line(lines[i]);
        drawLines(&line, 1);
    }
}

void RecordingPaintEngine::drawRects(const QRectF* rects, int count) {
    for (int i = 0; i < count; ++i) {
        PaintOp o = op(PaintOp::Kind::Rect);
        o.rect = rects[i];
        ops.push_back(std::move(o));
    }
}

void RecordingPaintEngine::drawRects(const QRect* rects, int count) {
    for (int i = 0; i < count; ++i) {
        const QRectF r(rects[i]);
        drawRects(&r, 1);
    }
}

void RecordingPaintEngine::drawPath(const QPainterPath& path) {
    PaintOp o = op(PaintOp::Kind::Path);
    o.path = path;
    // The bounding box lets describe() print a path like the other shapes that have only a
    // rectangle.
    o.rect = path.boundingRect();
    ops.push_back(std::move(o));
}

void RecordingPaintEngine::drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) {
    PaintOp o = op(PaintOp::Kind::Pixmap);
    o.rect = r;
    o.pixmap_size = pm.size();
    o.source_rect = sr;
    o.pixmap_key = pm.cacheKey();
    ops.push_back(std::move(o));
}

// Images share the Pixmap kind, so of() returns both in drawing order, and the key left at 0 tells
// them apart.
void RecordingPaintEngine::drawImage(const QRectF& r, const QImage& image, const QRectF& sr,
                                     Qt::ImageConversionFlags) {
    PaintOp o = op(PaintOp::Kind::Pixmap);
    o.rect = r;
    o.pixmap_size = image.size();
    o.source_rect = sr;
    ops.push_back(std::move(o));
}

void RecordingPaintEngine::drawTextItem(const QPointF& p, const QTextItem& item) {
    PaintOp o = op(PaintOp::Kind::Text);
    // Only the position counts here: a default QSizeF is -1 by -1, so the extent has to be read
    // from text_width, ascent and descent.
    o.rect = QRectF(p, QSizeF());
    o.text = item.text();
    o.text_width = item.width();
    o.ascent = item.ascent();
    o.descent = item.descent();
    ops.push_back(std::move(o));
}

RecordingPaintDevice::RecordingPaintDevice(QSize size) : _size(size) {}

RecordingPaintDevice::~RecordingPaintDevice() = default;

std::vector<PaintOp> RecordingPaintDevice::of(PaintOp::Kind kind) const {
    std::vector<PaintOp> out;
    for (const PaintOp& o : _engine.ops)
        if (o.kind == kind) out.push_back(o);
    return out;
}

void RecordingPaintDevice::render(QWidget& widget) {
    // Empties the log but leaves painters_begun as it is, so that count covers the device's whole
    // life.
    clear();
    widget.render(this, QPoint(), QRegion(), QWidget::DrawChildren);
}

int RecordingPaintDevice::metric(PaintDeviceMetric metric) const {
    switch (metric) {
    case PdmWidth: return _size.width();
    case PdmHeight: return _size.height();
    // Pixels to millimetres at 96 dpi: 254 / 960 is 25.4 / 96 kept in integers. Multiplying first
    // keeps the precision, so 400 pixels give 101600 / 960 = 105.
    case PdmWidthMM: return _size.width() * 254 / 960;
    case PdmHeightMM: return _size.height() * 254 / 960;
    case PdmNumColors: return 0x7fffffff;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return 96;
    // At a ratio of 1 logical and device pixels coincide. Qt reads the scaled metric as the ratio
    // times devicePixelRatioFScale(), so returning the bare scale also means 1.
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
    }
    return 0;
}

// The tolerance is inclusive and applies to each axis alone, not to the distance: with 0.5, (0, 0)
// and (0.5, 0.5) agree. A NaN coordinate never agrees with anything.
bool near(const QPointF& a, const QPointF& b, double tol) {
    return std::abs(a.x() - b.x()) <= tol && std::abs(a.y() - b.y()) <= tol;
}

// Compares the corner and the size, so the right and bottom edges may differ by up to twice the
// tolerance.
bool near(const QRectF& a, const QRectF& b, double tol) {
    return near(a.topLeft(), b.topLeft(), tol) && std::abs(a.width() - b.width()) <= tol &&
           std::abs(a.height() - b.height()) <= tol;
}

bool near(const std::vector<QPointF>& a, const std::vector<QPointF>& b, double tol) {
    // Unequal lengths end it here, which keeps b[i] in range below. Order matters too: the same
    // polygon started at another corner does not match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!near(a[i], b[i], tol)) return false;
    return true;
}

QString describe(const std::vector<QPointF>& points) {
    QString out;
    for (const QPointF& p : points) {
        if (!out.isEmpty()) out += QStringLiteral(", ");
        // Ten significant digits are enough to show a difference of 1e-6, the default tolerance,
        // in coordinates below 10000: 400.000001 prints in full.
        out += QStringLiteral("(%1, %2)").arg(p.x(), 0, 'g', 10).arg(p.y(), 0, 'g', 10);
    }
    return out;
}

QString describe(const PaintOp& op) {
    QString out = QString::fromLatin1(kind_name(op.kind)) + QStringLiteral(" ");
    switch (op.kind) {
    case PaintOp::Kind::Polygon:
    case PaintOp::Kind::Polyline:
    case PaintOp::Kind::Lines: return out + describe(op.points);
    case PaintOp::Kind::Text: return out + QStringLiteral("\"") + op.text + QStringLiteral("\"");
    default: break;
    }
    return out + QStringLiteral("(%1, %2, %3, %4)")
                     .arg(op.rect.x(), 0, 'g', 10)
                     .arg(op.rect.y(), 0, 'g', 10)
                     .arg(op.rect.width(), 0, 'g', 10)
                     .arg(op.rect.height(), 0, 'g', 10);
}

}  // namespace velquor::test
