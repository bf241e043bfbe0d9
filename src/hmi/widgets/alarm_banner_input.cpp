// AlarmBannerWidget: the warning icon, pointer input over the widget and its children, hiding and
// the column widths the operator drags.
#include <algorithm>

#include <QColor>
#include <QDialog>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QPushButton>
#include <QRectF>
#include <QTableWidget>

#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/alarm_banner.h"

namespace velquor {

// For a 320x40 widget the shorter side is 40, a tenth is 4, and the icon is 36. At 16x16 the
// margin is 2 and the icon 14; at 5x5 the result would be 3, so the minimum of 6 applies.
int alarm_icon_size(int w, int h) {
    const int m = std::min(w, h);
    const int r = static_cast<int>(py_round(m * 0.1));
    return std::max(6, m - std::max(2, r));
}

// 0.55 is the share of the icon that _paint_popup_icon gives the mark's text box. Size 36 gives
// 17.82, so 18 points; size 6 gives 3, raised to 6.
int alarm_mark_point_size(int size) { return std::max(6, static_cast<int>(py_round(size * 0.55 * 0.9))); }

void AlarmBannerWidget::_on_column_resized(int index, int, int new_size) {
    // Widths set by the program send the same signal as a drag; without this return they would
    // overwrite the saved ones.
    if (_applying_widths) return;
    if (index >= 0 && index < static_cast<int>(column_widths.size()))
        column_widths[static_cast<std::size_t>(index)] = new_size;
}

bool AlarmBannerWidget::eventFilter(QObject* source, QEvent* event) {
    // A banner whose fixed parts are not built has nothing to compare with, so _fixed is tested
    // before its pointers are read.
    const bool ours = _fixed && (source == _fixed->table || source == _fixed->table->viewport() ||
                                 source == _fixed->table->horizontalHeader() || source == _fixed->export_button);
    // Returning true keeps a forwarded event from also reaching the table or the button.
    if (ours && _forward_edit_mouse(event)) return true;
    return HMIWidget::eventFilter(source, event);
}

void AlarmBannerWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Read before the base handler, which may end the gesture; asked afterwards, the release that
    // finishes a drag could pass for a click.
    const bool gesture = _gesture_in_progress();
    HMIWidget::mouseReleaseEvent(event);
    if (!edit_mode() && !gesture && event->button() == Qt::LeftButton) _open_alarm_list();
}

void AlarmBannerWidget::hideEvent(QHideEvent* event) {
    if (_list_dialog) _list_dialog->close();
    // The editor deletes itself on close; the guarded pointer is empty once it is gone.
    if (_alarm_config_dialog) _alarm_config_dialog->close();
    HMIWidget::hideEvent(event);
}

void AlarmBannerWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.save();
        _apply_rotation(p);
        if (_display_mode != "Fixed") {
            // In Edit mode the popup banner's box shows, so the designer can see what to place.
            if (edit_mode()) {
                p.setPen(QPen(QColor(0xb0, 0xbc, 0xd4), 1, Qt::DashLine));
                p.setBrush(Qt::NoBrush);
                // The half-pixel inset keeps the 1-pixel line inside the widget: at a width of 320
                // it runs from 0.5 to 319.5.
                p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
            }
            _paint_popup_icon(p);
        }
        p.restore();
    }
    HMIWidget::paintEvent(event);
}

void AlarmBannerWidget::_paint_popup_icon(QPainter& p) {
    const bool active = !_active_messages().empty();
    QColor fill(to_qstring(active ? color_active : color_idle));
    // The off phase of the flash. With the timer stopped _flash_on stays true, so an active alarm
    // in Edit mode shows steadily bright.
    if (active && !_flash_on) fill = fill.darker(150);
    const int w = width();
    const int h = height();
    const int size = alarm_icon_size(w, h);
    const double cx = w / 2.0;
    const double cy = h / 2.0;
    const double half = size / 2.0;
    // For size 36 in a 320x40 widget the tip is at (160, 2) and the base runs from x 142 to 178 at
    // y 34.4.
    const QPolygonF triangle({QPointF(cx, cy - half), QPointF(cx + half, cy + 0.8 * half),
                              QPointF(cx - half, cy + 0.8 * half)});
    QPen outline(fill.darker(160));
    outline.setWidthF(std::max(1.0, size * 0.06));
    p.setPen(outline);
    p.setBrush(fill);
    p.drawPolygon(triangle);

    p.setPen(QColor(0xff, 0xff, 0xff));
    p.setFont(_make_font(alarm_mark_point_size(size), true));
    // The box starts just above the centre, at y 17.3 in that example, so the mark sits in the
    // wide lower part of the triangle.
    p.drawText(QRectF(cx - half, cy - 0.15 * half, size, size * 0.55), Qt::AlignCenter, QStringLiteral("!"));
}

}  // namespace velquor
