#pragma once
// Shared pieces of the ladder widget tests: widgets painted into images at device pixel ratio 1,
// pixel probes; paint counting comes from the shared paint counter.
#include <QApplication>
#include <QColor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QWidget>

#include <string>
#include <vector>

#include "hmi/paint_counter.h"

namespace ladder_test {

using velquor::test::PaintCounter;
using velquor::test::watch_paints;

inline QImage blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The widget as it paints itself, without a background.
inline QImage rendered(QWidget& widget) {
    QImage image = blank(widget.width(), widget.height());
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

inline bool is(const QImage& image, int x, int y, const char* color) { return image.pixelColor(x, y) == QColor(color); }
inline bool clear(const QImage& image, int x, int y) { return image.pixelColor(x, y).alpha() == 0; }

// The rows of column x painted in `color`.
inline std::vector<int> rows_in(const QImage& image, int x, const char* color) {
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y)
        if (is(image, x, y, color)) rows.push_back(y);
    return rows;
}

// A drag entering `target`, moving over it and dropped at `pos`, each event sent as Qt sends it.
inline void drop_at(QWidget& target, const std::string& text, QPoint pos, Qt::DropAction action = Qt::MoveAction) {
    QMimeData mime;
    mime.setText(QString::fromStdString(text));
    QDragEnterEvent enter(pos, action, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    QDragMoveEvent move(pos, action, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &move);
    QDropEvent event(QPointF(pos), action, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
}

// True when `target` accepts a drag carrying `text` as it enters.
inline bool accepts_drag(QWidget& target, const std::string& text, Qt::DropAction action = Qt::MoveAction) {
    QMimeData mime;
    mime.setText(QString::fromStdString(text));
    QDragEnterEvent enter(QPoint(1, 1), action, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(&target, &enter);
    return enter.isAccepted();
}

inline void send_mouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(pos), QPointF(w.mapToGlobal(pos)), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

}  // namespace ladder_test
