// The zone grid of the canvas: its size at a zoom, zone rectangles and names, the zone under a
// point, the placement lattice, and the geometry helpers that painting and the pipe tool share.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/py_number.h"
#include "hmi/canvas/canvas.h"

namespace velquor {

// Turns zone counts and sizes into the canvas's pixel geometry and back, and supplies the colour
// and distance arithmetic that goes with it. Two zone sizes are kept side by side: whole pixels at
// the current zoom, used for cell rectangles and hit tests, and logical sizes at zoom 1.0.
// set_grid starts from the pixels and apply_grid from the logical values; both then resize the
// canvas and schedule a repaint.
std::string _col_label(long long n) {
    std::string text;
    while (n >= 0) {
        text.insert(text.begin(), static_cast<char>('A' + n % 26));
        n = n / 26 - 1;
    }
    return text;
}

QColor _shade(const QColor& base, int delta) {
    int h = 0, s = 0, l = 0;
    base.getHsl(&h, &s, &l);
    // Qt reports hue -1 for greys; their saturation is 0, so using hue 0 keeps them grey.
    return QColor::fromHsl(std::max(0, h), s, std::clamp(l + delta, 0, 255));
}

QPoint _edge_point(const QRect& rect, const QPoint& toward) {
    const QPoint c = rect.center();
    const double dx = toward.x() - c.x();
    const double dy = toward.y() - c.y();
    if (dx == 0.0 && dy == 0.0) return c;
    const double inf = std::numeric_limits<double>::infinity();
    const double hw = rect.width() / 2.0;
    const double hh = rect.height() / 2.0;
    // The side reached first has the smaller scale. For a 40x20 rectangle and an offset of (40,
    // 10), min(20/40, 10/10) = 0.5 lands on the right side at (20, 5) from the centre. Infinity
    // takes an axis without movement out of the choice.
    const double t = std::min(dx != 0.0 ? hw / std::fabs(dx) : inf, dy != 0.0 ? hh / std::fabs(dy) : inf);
    return QPoint(static_cast<int>(py_round(c.x() + dx * t)), static_cast<int>(py_round(c.y() + dy * t)));
}

double _point_segment_dist(const QPoint& p, const QPoint& a, const QPoint& b) {
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double len2 = dx * dx + dy * dy;
    // A segment of no length would divide by zero below, so it is measured as a point.
    if (len2 < 1e-9) return std::hypot(p.x() - a.x(), p.y() - a.y());
    double t = ((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / len2;
    // Clamping keeps the nearest point between a and b instead of on the endless line through
    // them.
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(p.x() - (a.x() + t * dx), p.y() - (a.y() + t * dy));
}

namespace {

int clamp_count(int n) { return std::clamp(n, 1, MAX_ZONE_COUNT); }

// Pixels of a canvas side; never beyond what a QWidget can be.
int side_pixels(int header, int count, int zone) {
    // The sum is formed in 64 bits so that a large count times a large zone cannot overflow before
    // the clamp.
    const std::int64_t v = static_cast<std::int64_t>(header) + static_cast<std::int64_t>(count) * zone;
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, QWIDGETSIZE_MAX));
}

}  // namespace

void Canvas::_update_canvas_size() {
    const int w = side_pixels(ROW_HEADER_W, zone_cols, zone_w);
    const int h = side_pixels(COL_HEADER_H, zone_rows, zone_h);
    // The minimum goes first because resize respects it: a grid smaller than min_canvas_size still
    // gets a canvas of that size.
    setMinimumSize(std::max(w, min_canvas_size.width()), std::max(h, min_canvas_size.height()));
    resize(w, h);
}

// A repaint is enough, since paintEvent parses background_color each time and falls back to white.
void Canvas::_apply_background_color() { update(); }

QRect Canvas::_cell_rect(int col, int row) const {
    return QRect(ROW_HEADER_W + col * zone_w, COL_HEADER_H + row * zone_h, zone_w, zone_h);
}

std::optional<Canvas::ZoneCell> Canvas::_zone_at(const QPoint& pos) const {
    // Tested before dividing: integer division truncates toward zero, so a point just inside a
    // header would otherwise count as column or row 0.
    if (pos.x() < ROW_HEADER_W || pos.y() < COL_HEADER_H) return std::nullopt;
    if (zone_w <= 0 || zone_h <= 0) return std::nullopt;
    const int col = (pos.x() - ROW_HEADER_W) / zone_w;
    const int row = (pos.y() - COL_HEADER_H) / zone_h;
    if (col < zone_cols && row < zone_rows) return ZoneCell{col, row};
    return std::nullopt;
}

QPoint Canvas::_snap(const QPoint& pos) {
    const int x = std::max(ROW_HEADER_W, pos.x());
    const int y = std::max(COL_HEADER_H, pos.y());
    return QPoint(static_cast<int>(py_round(x / 10.0)) * 10, static_cast<int>(py_round(y / 10.0)) * 10);
}

std::string Canvas::zone_label(int col, int row) {
    // Widened before adding 1, so the largest int row does not overflow; (1, 2) gives "B3".
    return _col_label(col) + std::to_string(static_cast<long long>(row) + 1);
}

void Canvas::set_grid(int cols, int rows, int zw, int zh) {
    zone_cols = clamp_count(cols);
    zone_rows = clamp_count(rows);
    const double z = _zoom == 0.0 ? 1.0 : _zoom;
    zone_w = std::clamp(zw, 30, static_cast<int>(MAX_ZONE_SIZE * 4));
    zone_h = std::clamp(zh, 20, static_cast<int>(MAX_ZONE_SIZE * 4));
    // At zoom 2.0, a 70-pixel zone is stored as 35 logical.
    _logical_zone_w = std::clamp(py_round(zone_w / z), 30.0, static_cast<double>(MAX_ZONE_SIZE));
    _logical_zone_h = std::clamp(py_round(zone_h / z), 20.0, static_cast<double>(MAX_ZONE_SIZE));
    _update_canvas_size();
    update();
}

void Canvas::apply_grid(int cols, int rows, int zw, int zh, bool auto_sizing, double scale) {
    zone_cols = clamp_count(cols);
    zone_rows = clamp_count(rows);
    _logical_zone_w = std::clamp(zw, 30, MAX_ZONE_SIZE);
    _logical_zone_h = std::clamp(zh, 20, MAX_ZONE_SIZE);
    // Derived from the clamped logical size, so 35 logical at zoom 2.0 becomes 70 pixels.
    zone_w = static_cast<int>(py_round(_logical_zone_w * _zoom));
    zone_h = static_cast<int>(py_round(_logical_zone_h * _zoom));
    auto_display_sizing = auto_sizing;
    manual_scale = RecordNumber(scale);
    _update_canvas_size();
    update();
}

}  // namespace velquor
