// Painting of the camera widget: the Edit-mode placeholder, the status panel while there is no
// frame, and the frame fitted by the scale mode.
#include <exception>

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QStringList>

#include "hmi/qt_text.h"
#include "hmi/vision/camera_widget.h"
#include "vision_api/vision_module.h"

namespace velquor {

namespace {

// x // 2 of Python: halves toward minus infinity.
int floor_half(int x) { return x >= 0 ? x / 2 : -((-x + 1) / 2); }

double ratio(int num, int den) { return den == 0 ? 1.0 : static_cast<double>(num) / den; }

}  // namespace

namespace camera {

FramePlacement place_frame(const std::string& scale_mode, int pw, int ph, int w, int h) {
    FramePlacement p;
    if (scale_mode == "Stretch") {
        p.width = w;
        p.height = h;
        p.scale_x = ratio(w, pw);
        p.scale_y = ratio(h, ph);
        p.stretch = true;
        return p;
    }
    const bool fill = scale_mode == "Fill";
    // The size QPixmap::scaled gives, so the placement matches the pixmap drawn.
    const QSize scaled = QSize(pw, ph).scaled(QSize(w, h), fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    p.width = scaled.width();
    p.height = scaled.height();
    p.x = floor_half(w - p.width);
    p.y = floor_half(h - p.height);
    p.scale_x = p.scale_y = ratio(p.width, pw);
    p.clip = fill;
    return p;
}

}  // namespace camera

QString CameraWidget::status_text(const std::string& status) {
    if (status == "connecting") return QString::fromUtf8("Connecting\u2026");
    if (status == "missing_dependency") return QStringLiteral("OpenCV video capture (libopencv-videoio)\nnot installed");
    return QStringLiteral("No Signal");
}

void CameraWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const QRect r = rect();
        if (edit_mode()) {
            QPen pen{QColor("#a0aabb")};
            pen.setWidth(1);
            pen.setStyle(Qt::DashLine);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(r.adjusted(1, 1, -2, -2));
            const std::string type = source_type.is_string() ? source_type.get<std::string>() : source_type.dump();
            std::string detail;
            if (type == "USB Camera") {
                detail = "USB #" + (usb_index.is_number_integer() ? std::to_string(usb_index.get<long long>())
                                                                  : usb_index.dump());
            } else if (type == "Video File") {
                detail = camera::text_of(video_name);
                if (detail.empty()) detail = "(double-click to browse)";
            } else {
                // The password of a stream address stays off the canvas and out of screen pictures.
                detail = vision::mask_url_password(camera::text_of(network_url));
                if (detail.empty()) detail = "(no URL set)";
            }
            painter.setPen(QColor("#8899bb"));
            // Each line ends in an ellipsis where the box is narrower than it (an address has no
            // spaces to wrap at).
            const QFontMetrics metrics(painter.font());
            QStringList lines = to_qstring("\U0001F4F7 " + type + "\n" + detail).split(u'\n');
            for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideRight, r.width());
            painter.drawText(r, Qt::AlignCenter, lines.join(u'\n'));
        } else if (_pixmap.isNull()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor("#101418"));
            painter.drawRect(r);
            painter.setPen(QColor(_status == "connecting" ? "#c8d0e0" : "#ff6b6b"));
            painter.drawText(r, Qt::AlignCenter, status_text(_status));
        } else {
            const camera::FramePlacement p =
                camera::place_frame(camera::text_of(scale_mode), _pixmap.width(), _pixmap.height(), r.width(), r.height());
            if (p.stretch) {
                painter.drawPixmap(r, _pixmap);
            } else {
                const QPixmap scaled = _pixmap.scaled(r.size(), p.clip ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio,
                                                      Qt::SmoothTransformation);
                if (p.clip) painter.setClipRect(r);
                painter.drawPixmap(r.left() + p.x, r.top() + p.y, scaled);
            }
            try {
                _draw_vision_overlay(painter, r.left() + p.x, r.top() + p.y, p.scale_x, p.scale_y);
            } catch (const std::exception&) {
                // A result of another shape than the jobs store draws nothing rather than end
                // the paint (and the program) with an exception.
            }
            painter.setClipping(false);
        }
        // The buttons hide themselves (and forget where they were) whenever the feed is not live.
        _draw_teach_controls(painter, r);
        int top = r.top() + 6;
        top = _draw_ocr_region_button(painter, r, top);
        top = _draw_count_region_button(painter, r, top);
        top = _draw_symbol_teach_button(painter, r, top);
        top = _draw_distance_symbol_teach_button(painter, r, top, "a");
        top = _draw_distance_symbol_teach_button(painter, r, top, "b");
        _draw_distance_calibrate_button(painter, r, top);
    }
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
