// The Run-mode power button: a round face with the power sign, a press calls its callable.
#include "hmi/main_window/shutdown_menu_button.h"

#include <QMouseEvent>
#include <QPainter>

namespace velquor {

// Paints a fixed-size disc with a centred glyph and runs the stored callable on the left press
// itself, without waiting for the release.
ShutdownMenuButton::ShutdownMenuButton(std::function<void()> on_clicked, QWidget* parent)
    : QWidget(parent), _on_clicked(std::move(on_clicked)) {
    setFixedSize(48, 48);
    setCursor(Qt::PointingHandCursor);
}

void ShutdownMenuButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _on_clicked) _on_clicked();
    // Presses of other buttons are accepted too, so none propagates to the parent widget.
    event->accept();
}

void ShutdownMenuButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#2a3f63"), 1));
    p.setBrush(QColor(26, 37, 64, 225));
    // The inset turns 48x48 into 46x46, leaving room for the outline, which would otherwise be
    // clipped at the widget's edge.
    p.drawEllipse(rect().adjusted(1, 1, -1, -1));
    QFont f = font();
    f.setPointSize(16);
    p.setFont(f);
    p.setPen(QColor("#ffffff"));
    p.drawText(rect(), Qt::AlignCenter, QString::fromUtf8("\u23FB"));
}

}  // namespace velquor
