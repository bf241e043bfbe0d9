#pragma once
// A paint device that draws nothing and logs every primitive a painter hands to its engine, with
// the pen, brush, clip and world transform in force at that moment. Drawing code is checked
// against exact geometry through it: render a widget into it (QWidget::render) or open a painter
// on it directly. Points are kept as the painter received them (before the transform), so a test
// compares them with the layout's own coordinates and checks the transform separately.
#include <vector>

#include <QBrush>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

class QWidget;

namespace velquor::test {

struct PaintOp {
    enum class Kind { Polygon, Polyline, Ellipse, Lines, Path, Rect, Pixmap, Text };
    Kind kind = Kind::Polygon;
    // Polygon and polyline corners; for lines the two ends of each line in turn.
    std::vector<QPointF> points;
    // Ellipse box, rectangle, pixmap target rectangle or text position (top-left = baseline origin).
    QRectF rect;
    QPainterPath path;
    QString text;
    // A text's advance and its font's ascent and descent.
    double text_width = 0, ascent = 0, descent = 0;
    // Size of the drawn pixmap and the part of it that was drawn.
    QSizeF pixmap_size;
    QRectF source_rect;
    qint64 pixmap_key = 0;  // QPixmap::cacheKey of the drawn pixmap (0 for an image)
    QPen pen;
    QBrush brush;
    QTransform transform;
    bool clip_enabled = false;
    QRectF clip_bounds;  // in the device's coordinates, when clip_enabled
    bool antialiased = false;
    bool smooth_pixmaps = false;
};

const char* kind_name(PaintOp::Kind kind);

class RecordingPaintEngine : public QPaintEngine {
public:
    RecordingPaintEngine();

    bool begin(QPaintDevice* device) override;
    bool end() override;
    void updateState(const QPaintEngineState& state) override;
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override;
    void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override;
    void drawEllipse(const QRectF& r) override;
    void drawEllipse(const QRect& r) override;
    void drawLines(const QLineF* lines, int count) override;
    void drawLines(const QLine* lines, int count) override;
    void drawRects(const QRectF* rects, int count) override;
    void drawRects(const QRect* rects, int count) override;
    void drawPath(const QPainterPath& path) override;
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override;
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags flags) override;
    void drawTextItem(const QPointF& p, const QTextItem& item) override;
    Type type() const override { return QPaintEngine::User; }

    std::vector<PaintOp> ops;
    int painters_begun = 0;

private:
    PaintOp op(PaintOp::Kind kind) const;
    QPen _pen;
    QBrush _brush;
    QTransform _transform;
    bool _clip_enabled = false;
    QRectF _clip_bounds;
    QPainter::RenderHints _hints;
};

class RecordingPaintDevice : public QPaintDevice {
public:
    explicit RecordingPaintDevice(QSize size = QSize(400, 400));
    ~RecordingPaintDevice() override;

    QPaintEngine* paintEngine() const override { return &_engine; }
    const std::vector<PaintOp>& ops() const { return _engine.ops; }
    // The logged primitives of one kind, in drawing order.
    std::vector<PaintOp> of(PaintOp::Kind kind) const;
    // Renders the widget into the device (its own painting only: no window background), after
    // clearing the log.
    void render(QWidget& widget);
    // How many painters were opened on the device.
    int painters_begun() const { return _engine.painters_begun; }
    void clear() { _engine.ops.clear(); }

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    QSize _size;
    mutable RecordingPaintEngine _engine;
};

// Whether two points, rectangles or point lists agree within `tol` in every coordinate.
bool near(const QPointF& a, const QPointF& b, double tol = 1e-6);
bool near(const QRectF& a, const QRectF& b, double tol = 1e-6);
bool near(const std::vector<QPointF>& a, const std::vector<QPointF>& b, double tol = 1e-6);

// Text forms for failure messages.
QString describe(const PaintOp& op);
QString describe(const std::vector<QPointF>& points);

}  // namespace velquor::test
