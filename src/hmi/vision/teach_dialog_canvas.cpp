/*
 * Shows scaled camera frames on a label and lets the user mark a rectangle or two points on them.
 * A timer calls _pull_live_frame, which keeps the newest non-empty frame in _frame; _show_frame
 * then scales it, records _display_scale and hands the pixmap to the canvas, which works out its
 * centring offset. Mouse handlers subtract that offset, so marks are stored pixmap-local and stay
 * when a new frame arrives; painting adds it back. start_live has to run before a frame is shown,
 * because _show_frame dereferences the canvas it sets.
 */
#include "hmi/vision/teach_dialog_canvas.h"

#include <cmath>
#include <vector>

#include <QByteArray>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include "vision_api/vision_module.h"

#include "hmi/vision/camera_widget.h"

namespace velquor {

// Returns a reference to one function object, created on the first call, so assigning through it
// changes what warn() shows from then on.
TeachMessageFn& teach_message_box() {
    static TeachMessageFn fn = [](QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                  const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        // exec() holds up the caller but still delivers timer events, so the live picture keeps
        // updating behind the box.
        box.exec();
    };
    return fn;
}

TeachQuestionFn& teach_question_box() {
    static TeachQuestionFn fn = [](QWidget* parent, const QString& title, const QString& text) {
        // No is the preselected button, and any answer other than Yes counts as false.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
    return fn;
}

std::optional<std::string> encode_image_text(const vision::Frame& image) {
    if (image.empty()) return std::nullopt;
    std::optional<std::string> jpeg;
    try {
        jpeg = vision::vision_module().encode_jpeg(image);
    } catch (const vision::VisionModuleMissing&) {
        // Logged once by the loader; nothing is stored.
    }
    // A missing module and an encoder that returned nothing both end here, so callers have a
    // single failure value to test.
    if (!jpeg) return std::nullopt;
    // The length is passed explicitly because JPEG data can contain zero bytes.
    const QByteArray bytes(jpeg->data(), static_cast<qsizetype>(jpeg->size()));
    return bytes.toBase64().toStdString();
}

int to_frame_px(int shown, double scale) {
    if (scale == 0.0) scale = 1.0;
    // A shown length of 101 gives 202 frame pixels at scale 0.5, and 33 at scale 3.0 with the
    // fraction dropped.
    return static_cast<int>(static_cast<double>(shown) / scale);
}

int to_shown_px(int frame, double scale) {
    if (scale == 0.0) scale = 1.0;
    // At scale 0.5 a frame value of 101 lands on 50, which converts back to 100: a round trip can
    // lose a pixel.
    return static_cast<int>(static_cast<double>(frame) * scale);
}

// 2.5 becomes "2" and 3.5 becomes "4".
QString whole_percent(double value) {
    // nearbyint honours the default round-to-nearest-even mode.
    return QString::number(static_cast<long long>(std::nearbyint(value)));
}

QString teach_edit_style() {
    return QStringLiteral("background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; padding:2px;");
}

QString teach_accent_button(int horizontal_px) {
    return QStringLiteral("background:#2563ab; color:white; padding:4px %1px; border-radius:4px;").arg(horizontal_px);
}

void draw_named_region(QPainter& p, const QRect& r, const QString& name, const QColor& colour) {
    p.setPen(QPen(colour, 2, Qt::SolidLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    p.setPen(colour);
    // The text box starts 16 px above the outline and 2 px in from its left edge. With no vertical
    // flag the text sits at the top of that box.
    p.drawText(r.adjusted(2, -16, 0, 0), Qt::AlignLeft, name);
}

// ---- canvases ---------------------------------------------------------------------------------

FrameCanvas::FrameCanvas(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setMinimumSize(480, 360);
    setStyleSheet(QStringLiteral("background:#101418; border:1px solid #444;"));
}

// The offset is computed for the label's present size: an 800 px wide label with a 640 px wide
// picture gives 80. Mouse and paint code use it until the next call.
void FrameCanvas::set_frame_pixmap(const QPixmap& pixmap) {
    setPixmap(pixmap);
    // Floor division of non-negative differences; a picture larger than the label gives 0.
    _pixmap_offset = QPoint(std::max(0, (width() - pixmap.width()) / 2), std::max(0, (height() - pixmap.height()) / 2));
    update();
}

// The label has a null pixmap until one is set, so presses before the first frame start no mark.
bool FrameCanvas::has_picture() const { return !pixmap().isNull(); }

ROICanvas::ROICanvas(QWidget* parent) : FrameCanvas(parent) {}

void ROICanvas::clear_drag() {
    _rect.reset();
    _drag_start.reset();
    update();
}

void ROICanvas::set_initial_rect(std::optional<QRect> rect) {
    if (!rect) {
        clear_drag();
        return;
    }
    _rect = rect;
    update();
}

void ROICanvas::set_committed_regions(std::vector<std::pair<QString, QRect>> regions) {
    _committed = std::move(regions);
    update();
}

void ROICanvas::mousePressEvent(QMouseEvent* ev) {
    if (ev->button() != Qt::LeftButton || !has_picture()) return;
    const QPoint p = _to_pixmap_coords(ev->position().toPoint());
    _drag_start = p;
    // QRect(p, p) includes both corners, so a click without movement leaves a 1 x 1 rectangle; the
    // pickers refuse anything under 4 px.
    _rect = QRect(p, p);
    update();
}

void ROICanvas::mouseMoveEvent(QMouseEvent* ev) {
    // Without a drag start the press used another button or came before any picture, so the move
    // is ignored.
    if (!_drag_start) return;
    // The anchor stays where the press was; normalizing lets the user drag in any direction
    // without a negative width or height.
    _rect = QRect(*_drag_start, _to_pixmap_coords(ev->position().toPoint())).normalized();
    update();
}

// Ends the drag but keeps _rect, so region_rect() still reports the finished rectangle.
void ROICanvas::mouseReleaseEvent(QMouseEvent*) { _drag_start.reset(); }

void ROICanvas::paintEvent(QPaintEvent* ev) {
    // The label paints the picture first so that the marks end up on top of it.
    QLabel::paintEvent(ev);
    QPainter p(this);
    const QColor green(QStringLiteral("#39d353"));
    for (const auto& [name, rect] : _committed) draw_named_region(p, rect.translated(_pixmap_offset), name, green);
    if (_rect && _rect->width() > 0 && _rect->height() > 0) {
        p.setPen(QPen(QColor(QStringLiteral("#f0a020")), 2, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(_rect->translated(_pixmap_offset));
    }
}

TwoPointCanvas::TwoPointCanvas(QWidget* parent) : FrameCanvas(parent) {}

std::optional<std::pair<QPoint, QPoint>> TwoPointCanvas::points() const {
    if (!_point_a || !_point_b) return std::nullopt;
    return std::make_pair(*_point_a, *_point_b);
}

void TwoPointCanvas::clear_points() {
    _point_a.reset();
    _point_b.reset();
    update();
}

void TwoPointCanvas::mousePressEvent(QMouseEvent* ev) {
    if (ev->button() != Qt::LeftButton || !has_picture()) return;
    const QPoint p = _to_pixmap_coords(ev->position().toPoint());
    // A calibration needs exactly two points: a third click starts a new pair.
    if (!_point_a || _point_b) {
        _point_a = p;
        _point_b.reset();
    } else {
        _point_b = p;
    }
    update();
}

void TwoPointCanvas::paintEvent(QPaintEvent* ev) {
    QLabel::paintEvent(ev);
    QPainter p(this);
    const QColor amber(QStringLiteral("#f0a020"));
    p.setPen(QPen(amber, 2, Qt::SolidLine));
    for (const auto& pt : {_point_a, _point_b}) {
        if (!pt) continue;
        const QPoint c = *pt + _pixmap_offset;
        // The arms are measured in label pixels, so the crosses keep their size at any display
        // scale.
        p.drawLine(c.x() - 5, c.y(), c.x() + 5, c.y());
        p.drawLine(c.x(), c.y() - 5, c.x(), c.y() + 5);
    }
    if (_point_a && _point_b) {
        p.setPen(QPen(amber, 2, Qt::DashLine));
        p.drawLine(*_point_a + _pixmap_offset, *_point_b + _pixmap_offset);
    }
}

// ---- live display -----------------------------------------------------------------------------

LiveFrameDialog::LiveFrameDialog(TeachCameraSource* camera, QWidget* parent) : QDialog(parent), _camera_widget(camera) {
    setStyleSheet(QStringLiteral("background:#f0f2f7; color:#1e2d4a;"));
}

void LiveFrameDialog::start_live(FrameCanvas* canvas) {
    _live_canvas = canvas;
    _live_timer = new QTimer(this);
    connect(_live_timer, &QTimer::timeout, this, [this] { _pull_live_frame(); });
    _live_timer->start(_LIVE_POLL_MS);
    // Shows a frame at once instead of after the first tick. When this runs inside a constructor,
    // the virtual call reaches the override of the class under construction, not one further down.
    _pull_live_frame();
}

void LiveFrameDialog::_show_frame(const vision::Frame& frame) {
    const QPixmap full = QPixmap::fromImage(camera::frame_to_qimage(frame));
    const QPixmap shown = full.scaled(_live_canvas->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // One factor serves both axes because the aspect ratio is kept: a 1280 px wide frame shown 640
    // px wide gives 0.5. A null pixmap has width 0, hence the fallback instead of a division.
    _display_scale = full.width() == 0 ? 1.0 : static_cast<double>(shown.width()) / full.width();
    _live_canvas->set_frame_pixmap(shown);
}

void LiveFrameDialog::_pull_live_frame() {
    vision::Frame frame = _camera_widget ? _camera_widget->teach_last_frame() : vision::Frame();
    // With no camera or no frame, the last picture and _frame stay as they were.
    if (frame.empty()) return;
    _frame = frame;
    _show_frame(_frame);
}

void LiveFrameDialog::done(int r) {
    // accept() and reject() both come through here. The timer is null if start_live never ran.
    if (_live_timer) _live_timer->stop();
    QDialog::done(r);
}

void LiveFrameDialog::closeEvent(QCloseEvent* ev) {
    if (_live_timer) _live_timer->stop();
    QDialog::closeEvent(ev);
}

void LiveFrameDialog::warn(const QString& text, QMessageBox::Icon icon) {
    teach_message_box()(this, icon, windowTitle(), text);
}

}  // namespace velquor
