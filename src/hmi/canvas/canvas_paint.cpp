// Painting of the canvas itself: background, zone grid and headers, rubber band, group outlines,
// pipes and the Connect Pipe feedback. The widgets are child widgets and paint over all of it.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <QPaintEvent>
#include <QPointer>
#include <QPainter>
#include <QPolygon>

#include "hmi/canvas/canvas.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

const QColor kGridLine(0xc8, 0xd0, 0xe0);
const QColor kDot(0xd8, 0xdc, 0xe8);
const QColor kColumnBand(0xe2, 0xe8, 0xf4);
const QColor kCorner(0xd4, 0xdc, 0xed);
const QColor kHeaderBorder(0xb0, 0xbc, 0xd4);
const QColor kHeaderHover(0xc0, 0xd4, 0xee);
const QColor kAccent(0x25, 0x63, 0xab);
const QColor kBandFill(37, 99, 171, 40);
const QColor kCornerGlyph(0x60, 0x80, 0xa8);
const QColor kHighlight(0xe5, 0x8a, 0x1a);

// Up to this many rectangles of one turn are merged and handed to Qt, so that a change costs what
// the widgets that asked paint; more (a screen of tiny widgets) become their bounding rectangle,
// so that the region Qt keeps stays small. Rectangles on one band whose gap is at most
// REPAINT_MERGE_GAP pixels are merged into one.
constexpr std::size_t MAX_MERGED_REPAINTS = 4096;
constexpr int REPAINT_MERGE_GAP = 8;

// Column or row indices whose band [origin + i*size, origin + (i+1)*size) meets [lo, hi].
std::pair<int, int> visible_range(int origin, int size, int count, int lo, int hi) {
    const int first = std::max(0, (lo - origin) / size - 1);
    const int last = std::min(count - 1, (hi - origin) / size + 1);
    return {first, last};
}

}  // namespace

namespace {

// Hands a canvas's gathered repaints to Qt when its window is about to paint, so that they are
// painted in the same pass as Qt's own updates of that turn.
class RepaintGate : public QObject {
public:
    explicit RepaintGate(Canvas* canvas) : QObject(canvas), _canvas(canvas) {}
    ~RepaintGate() override;
    void watch(QWidget* window) {
        if (window == _window) return;
        if (_window) _window->removeEventFilter(this);
        _window = window;
        if (_window) _window->installEventFilter(this);
    }
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) _canvas->flush_repaints();
        return false;
    }

private:
    Canvas* _canvas;
    QPointer<QWidget> _window;
};

std::unordered_map<const Canvas*, RepaintGate*>& repaint_gates() {
    static std::unordered_map<const Canvas*, RepaintGate*> gates;
    return gates;
}

RepaintGate::~RepaintGate() { repaint_gates().erase(_canvas); }

RepaintGate& repaint_gate(Canvas* canvas) {
    RepaintGate*& gate = repaint_gates()[canvas];
    if (!gate) gate = new RepaintGate(canvas);
    return *gate;
}

}  // namespace

bool Canvas::host_schedule_repaint(HMIWidget* widget, const QRect& rect) {
    if (widget->parentWidget() != this) return false;
    repaint_gate(this).watch(window());
    if (!_repaint_flush_posted) {
        _repaint_flush_posted = true;
        // The shown part of the canvas, taken once per turn: a scrolled-away or covered part
        // repaints nothing.
        _pending_repaint_clip = visibleRegion().boundingRect();
        // The gathered rest goes to Qt at the window's paint, or at the end of this turn.
        QMetaObject::invokeMethod(this, &Canvas::flush_repaints, Qt::QueuedConnection);
    }
    const QRect area = rect.translated(widget->pos()) & widget->geometry() & _pending_repaint_clip;
    if (area.isEmpty()) return true;
    // The first one of a turn goes to Qt at once, which brings the window's paint of this turn.
    if (_pending_repaint_bound.isEmpty()) update(area);
    if (_pending_repaints.size() < MAX_MERGED_REPAINTS) _pending_repaints.push_back(area);
    _pending_repaint_bound |= area;
    return true;
}

namespace {

// The rectangles with those on one band (same top and height) joined where they touch or lie at
// most `gap` pixels apart: a row of widgets becomes one strip. What they cover only grows, so no
// asked-for repaint is lost; the few pixels between the widgets are painted again.
std::vector<QRect> merged_bands(std::vector<QRect> rects, int gap) {
    std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) {
        if (a.top() != b.top()) return a.top() < b.top();
        if (a.height() != b.height()) return a.height() < b.height();
        return a.left() < b.left();
    });
    std::vector<QRect> out;
    out.reserve(rects.size());
    for (const QRect& r : rects) {
        if (!out.empty()) {
            QRect& last = out.back();
            if (last.top() == r.top() && last.height() == r.height() && r.left() <= last.right() + 1 + gap) {
                last.setRight(std::max(last.right(), r.right()));
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace

void Canvas::flush_repaints() {
    _repaint_flush_posted = false;
    if (_pending_repaint_bound.isEmpty()) return;
    if (_pending_repaints.size() < MAX_MERGED_REPAINTS) {
        // Qt joins each rectangle into the region it keeps, at a cost that grows with the rectangles
        // already there: a dense screen's rows go as one rectangle each.
        for (const QRect& r : merged_bands(std::move(_pending_repaints), REPAINT_MERGE_GAP)) update(r);
    } else {
        update(_pending_repaint_bound);
    }
    _pending_repaints.clear();
    _pending_repaint_bound = QRect();
}

void Canvas::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    QColor bg(background_color);
    if (!bg.isValid()) bg = QColor(0xff, 0xff, 0xff);
    p.fillRect(0, 0, width(), height(), bg);

    const QRect clip = event->rect();
    const int content_x = ROW_HEADER_W;
    const int content_y = COL_HEADER_H;
    const int content_w = zone_cols * zone_w;
    const int content_h = zone_rows * zone_h;
    const bool drawable_grid = zone_w > 0 && zone_h > 0 && zone_cols > 0 && zone_rows > 0;

    if (show_zones && drawable_grid) {
        const auto [c0, c1] = visible_range(content_x, zone_w, zone_cols, clip.left(), clip.right());
        const auto [r0, r1] = visible_range(content_y, zone_h, zone_rows, clip.top(), clip.bottom());

        // Zone cells and their names.
        QFont label_font(QStringLiteral("Segoe UI"));
        label_font.setPointSize(7);
        p.setFont(label_font);
        const double luminance = (0.299 * bg.red() + 0.587 * bg.green()) + 0.114 * bg.blue();
        const bool dark = luminance < 128.0;
        const QColor even = _shade(bg, dark ? 12 : -8);
        const QColor odd = _shade(bg, dark ? 22 : -16);
        const QColor hovered_cell = _shade(bg, dark ? 45 : -30);
        const QColor label = dark ? QColor(255, 255, 255, 130) : QColor(0, 0, 0, 130);
        const QColor hovered_label = dark ? QColor(255, 255, 255, 200) : QColor(0, 0, 0, 200);
        for (int c = c0; c <= c1; ++c) {
            for (int r = r0; r <= r1; ++r) {
                const QRect cell = _cell_rect(c, r);
                const bool hovered = _edit_mode && _hover_zone == ZoneCell{c, r};
                p.fillRect(cell, hovered ? hovered_cell : ((c + r) % 2 == 0 ? even : odd));
                if (_edit_mode) {
                    p.setPen(hovered ? hovered_label : label);
                    p.drawText(cell.x() + 3, cell.y() + 12, to_qstring(zone_label(c, r)));
                }
            }
        }

        // Grid lines.
        p.setPen(QPen(kGridLine, 1, Qt::SolidLine));
        for (int c = 0; c <= zone_cols; ++c) {
            const int x = content_x + c * zone_w;
            p.drawLine(x, content_y, x, content_y + content_h);
        }
        for (int r = 0; r <= zone_rows; ++r) {
            const int y = content_y + r * zone_h;
            p.drawLine(content_x, y, content_x + content_w, y);
        }

        // The 10-pixel dot lattice; points on multiples of the zone size (in canvas coordinates)
        // are left out.
        if (_edit_mode) {
            QPolygon dots;
            const int x_end = std::min(content_x + content_w, clip.right() + 1);
            const int y_end = std::min(content_y + content_h, clip.bottom() + 1);
            for (int x = content_x + 10; x < x_end; x += 10) {
                if (x < clip.left() || x % zone_w == 0) continue;
                for (int y = content_y + 10; y < y_end; y += 10) {
                    if (y < clip.top() || y % zone_h == 0) continue;
                    dots << QPoint(x, y);
                }
            }
            p.setPen(QPen(kDot, 1));
            p.drawPoints(dots);
        }

        // Column header band across the whole width.
        p.fillRect(0, 0, width(), COL_HEADER_H, kColumnBand);
        QFont header_font(QStringLiteral("Segoe UI"));
        header_font.setPointSize(9);
        header_font.setBold(true);
        p.setFont(header_font);
        p.setPen(QPen(kHeaderBorder, 1));
        p.drawLine(0, COL_HEADER_H - 1, width(), COL_HEADER_H - 1);
        p.drawLine(ROW_HEADER_W - 1, 0, ROW_HEADER_W - 1, height());
        for (int c = c0; c <= c1; ++c) {
            const int x = content_x + c * zone_w;
            if (_edit_mode && _hover_zone && _hover_zone->first == c)
                p.fillRect(x, 0, zone_w, COL_HEADER_H - 1, kHeaderHover);
            p.setPen(QPen(kHeaderBorder, 1));
            p.drawLine(x + zone_w, 0, x + zone_w, COL_HEADER_H - 1);
            p.setPen(kAccent);
            p.drawText(QRect(x, 0, zone_w, COL_HEADER_H), Qt::AlignCenter, to_qstring(_col_label(c)));
        }

        // Row header band: no fill of its own.
        for (int r = r0; r <= r1; ++r) {
            const int y = content_y + r * zone_h;
            if (_edit_mode && _hover_zone && _hover_zone->second == r)
                p.fillRect(0, y, ROW_HEADER_W - 1, zone_h, kHeaderHover);
            p.setPen(QPen(kHeaderBorder, 1));
            p.drawLine(0, y + zone_h, ROW_HEADER_W - 1, y + zone_h);
            p.setPen(kAccent);
            p.drawText(QRect(0, y, ROW_HEADER_W, zone_h), Qt::AlignCenter, QString::number(r + 1));
        }

        // Corner box.
        p.fillRect(0, 0, ROW_HEADER_W - 1, COL_HEADER_H - 1, kCorner);
        p.setPen(kCornerGlyph);
        p.drawText(QRect(0, 0, ROW_HEADER_W, COL_HEADER_H), Qt::AlignCenter, QString(QChar(0x2630)));
    }

    // Rubber band.
    if (_rb_start && _rb_end) {
        p.setPen(QPen(kAccent, 1, Qt::DashLine));
        p.setBrush(kBandFill);
        p.drawRect(QRect(*_rb_start, *_rb_end).normalized());
        p.setBrush(Qt::NoBrush);
    }

    // Dashed outlines of the selected groups.
    if (_edit_mode) {
        std::vector<std::string> ids;
        for (const HMIWidget* w : _selected_widgets)
            if (!w->group_id.empty() && std::find(ids.begin(), ids.end(), w->group_id) == ids.end())
                ids.push_back(w->group_id);
        if (!ids.empty()) {
            p.setPen(QPen(kHighlight, 1, Qt::DashLine));
            p.setBrush(Qt::NoBrush);
            for (const std::string& id : ids) {
                int members = 0;
                QRect united;
                for (const std::vector<HMIWidget*>* layer : {&_widgets, &_master_widgets}) {
                    for (const HMIWidget* w : *layer) {
                        if (w->group_id != id || !w->isVisible()) continue;
                        united = members == 0 ? w->geometry() : united.united(w->geometry());
                        ++members;
                    }
                }
                if (members >= 2) p.drawRect(united.adjusted(-4, -4, 3, 3));
            }
        }
    }

    // Pipes, under the widgets; none while the master template is edited.
    p.setRenderHint(QPainter::Antialiasing, true);
    if (!_master_edit_mode) {
        for (const Json& conn : _connections) {
            const auto seg = _pipe_segment(conn);
            if (!seg) continue;
            double width = 4.0;
            if (const auto it = conn.find("width"); it != conn.end() && it->is_number()) width = it->get<double>();
            QColor color(0x94, 0xa3, 0xb8);
            if (const auto it = conn.find("color"); it != conn.end() && it->is_string()) {
                const QColor c(to_qstring(it->get<std::string>()));
                if (c.isValid()) color = c;
            }
            QPen pen(&conn == _selected_connection ? kHighlight : color);
            pen.setWidthF(&conn == _selected_connection ? width + 2.0 : width);
            pen.setStyle(Qt::SolidLine);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            p.drawLine(seg->first, seg->second);
        }
    }

    // Connect Pipe anchor and the rubber pipe.
    if (_connect_mode && _connect_from) {
        const QRect src = _connect_from->geometry();
        p.setPen(QPen(kHighlight, 2, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(src.adjusted(-3, -3, 3, 3));
        if (_connect_drag_active && _connect_cursor_pos) {
            p.setPen(QPen(kHighlight, 3, Qt::DashLine, Qt::RoundCap));
            p.drawLine(_edge_point(src, *_connect_cursor_pos), *_connect_cursor_pos);
        }
    }
}

}  // namespace velquor
