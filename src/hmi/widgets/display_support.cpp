#include "hmi/widgets/display_support.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QWidget>

#include "core/tag_value.h"

namespace velquor {

int shared_font_fit(char rule, const QString& text, int avail_w, int avail_h, const QFont& font,
                    const std::function<int()>& measure) {
    // Cleared when full: a fit is cheap to measure again.
    constexpr qsizetype kLimit = 4096;
    static QHash<QString, int> fits;
    const QString key = QChar(rule) + text + QChar(0x1f) + QString::number(avail_w) + QChar(0x1f) +
                        QString::number(avail_h) + QChar(0x1f) + font.key();
    if (const auto known = fits.constFind(key); known != fits.constEnd()) return *known;
    const int best = measure();
    if (fits.size() >= kLimit) fits.clear();
    fits.insert(key, best);
    return best;
}

void set_style_sheet_if_changed(QWidget* widget, const QString& style) {
    if (widget->styleSheet() != style) widget->setStyleSheet(style);
}

void draw_edit_badge(QPainter& p, int width) {
    const double cx = width - 12.0;
    const double cy = 12.0;
    const QColor blue(0x25, 0x63, 0xab);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(blue, 1));
    p.setBrush(QColor(0xdc, 0xe8, 0xf8));
    p.drawEllipse(QPointF(cx, cy), 8.0, 8.0);
    QPen shaft(blue, 1.4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(shaft);
    p.drawLine(QPointF(cx - 3.2, cy + 3.2), QPointF(cx + 2, cy - 2));
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawPolygon(QPolygonF({QPointF(cx + 1.2, cy - 2.8), QPointF(cx + 3.6, cy - 4.6), QPointF(cx + 2.8, cy - 1.2)}));
    p.restore();
}

}  // namespace velquor
