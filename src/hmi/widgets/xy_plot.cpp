#include "hmi/widgets/xy_plot.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QFontMetricsF>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QTransform>
#include <QWidget>

#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/record_keys.h"

namespace velquor {

void XyChartSettings::clamp_max_points(long long n) {
    max_points = std::max<long long>(2, std::min<long long>(XY_MAX_POINTS, n));
}

void read_xy_settings(const Json& d, XyChartSettings& s, XySecondSeries* second) {
    namespace rk = record_keys;
    XyChartSettings r;
    r.x_tag_name = rk::text(d, "x_tag_name").value_or("");
    r.y_tag_name = rk::text(d, "y_tag_name").value_or("");
    r.x_min = rk::number(d, "x_min").value_or(RecordNumber(0.0));
    r.x_max = rk::number(d, "x_max").value_or(RecordNumber(100.0));
    r.y_min = rk::number(d, "y_min").value_or(RecordNumber(0.0));
    r.y_max = rk::number(d, "y_max").value_or(RecordNumber(100.0));
    r.x_label = rk::text(d, "x_label").value_or("");
    r.y_label = rk::text(d, "y_label").value_or("");
    r.point_color = rk::text(d, "point_color").value_or("#1a56b0");
    r.show_lines = rk::flag(d, "show_lines").value_or(true);
    r.show_grid = rk::flag(d, "show_grid").value_or(true);
    r.max_points = rk::whole(d, "max_points").value_or(200);
    r.sample_interval_ms = rk::whole(d, "sample_interval_ms").value_or(XY_DEFAULT_SAMPLE_INTERVAL_MS);
    r.bg_color = rk::text(d, "bg_color").value_or("#f8faff");
    if (second) {
        XySecondSeries r2;
        r2.y2_tag_name = rk::text(d, "y2_tag_name").value_or("");
        r2.y2_min = rk::number(d, "y2_min").value_or(RecordNumber(0.0));
        r2.y2_max = rk::number(d, "y2_max").value_or(RecordNumber(100.0));
        r2.y2_label = rk::text(d, "y2_label").value_or("");
        r2.point_color2 = rk::text(d, "point_color2").value_or("#e53935");
        *second = std::move(r2);
    }
    s = std::move(r);
}

void write_xy_settings(Json& d, const XyChartSettings& s, const XySecondSeries* second) {
    d["x_tag_name"] = s.x_tag_name;
    d["y_tag_name"] = s.y_tag_name;
    if (second) d["y2_tag_name"] = second->y2_tag_name;
    d["x_min"] = s.x_min.to_json();
    d["x_max"] = s.x_max.to_json();
    d["y_min"] = s.y_min.to_json();
    d["y_max"] = s.y_max.to_json();
    if (second) {
        d["y2_min"] = second->y2_min.to_json();
        d["y2_max"] = second->y2_max.to_json();
    }
    d["x_label"] = s.x_label;
    d["y_label"] = s.y_label;
    if (second) d["y2_label"] = second->y2_label;
    d["point_color"] = s.point_color;
    if (second) d["point_color2"] = second->point_color2;
    d["show_lines"] = s.show_lines;
    d["show_grid"] = s.show_grid;
    d["max_points"] = s.max_points;
    d["sample_interval_ms"] = s.sample_interval_ms;
    d["bg_color"] = s.bg_color;
}

XyPlot::XyPlot(int w, int h, int fs, const QFont& label_font, const QFont& title_font, const XyChartSettings& s,
               const XySecondSeries* second)
    : _s(s),
      _second(second && !second->y2_tag_name.empty() ? second : nullptr),
      _stored(second != nullptr),
      _fs(fs),
      _font(label_font),
      _title_font(title_font),
      _fm(label_font),
      _w(w),
      _h(h) {
    _mt = fs + 6;
    const int y_lbl_w = _fm.horizontalAdvance(to_qstring(format_fixed(s.y_max, 0))) + 4;
    const int y_axis_w = s.y_label.empty() ? 0 : fs + 2;
    _ml = y_axis_w + y_lbl_w + 4;
    if (_second) {
        const int y2_lbl_w = _fm.horizontalAdvance(to_qstring(format_fixed(_second->y2_max, 0))) + 4;
        const int y2_axis_w = _second->y2_label.empty() ? 0 : fs + 2;
        _mr = y2_lbl_w + y2_axis_w + 4;
    } else {
        _mr = 8;
    }
    _x_lbl_h = fs + 4;
    _mb = _x_lbl_h + (s.x_label.empty() ? 0 : fs + 2) + 2;
    _pw = std::max(10, w - _ml - _mr);
    _ph = std::max(10, h - _mt - _mb);
    _x_span = axis_span(s.x_min, s.x_max);
    _y_span = axis_span(s.y_min, s.y_max);
    _y2_span = second ? axis_span(second->y2_min, second->y2_max) : 1e-09;
}

// std::min and std::max keep their first argument unless the second compares past it, so a value
// that is not a number yields the limit of the min step, and nothing here turns it into an integer.
double XyPlot::to_px(double vx) const {
    const double px = _ml + _pw * (vx - _s.x_min) / _x_span;
    return std::max<double>(_ml + 2, std::min<double>(_ml + _pw - 2, px));
}

double XyPlot::to_py(double vy) const {
    const double py = _mt + _ph * (1.0 - (vy - _s.y_min) / _y_span);
    return std::max<double>(_mt + 2, std::min<double>(_mt + _ph - 2, py));
}

double XyPlot::to_py2(double vy) const {
    const double lo = _second ? _second->y2_min.value() : 0.0;
    const double py = _mt + _ph * (1.0 - (vy - lo) / _y2_span);
    return std::max<double>(_mt + 2, std::min<double>(_mt + _ph - 2, py));
}

void XyPlot::paint(QWidget& chart, const std::vector<XyTrace>& traces, bool show_lines, const std::string& title,
                   const std::string& title_colour) const {
    const double fs = _fs;
    QPainter p(&chart);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(_font);
    p.fillRect(QRectF(0, 0, _w, _h), QColor(to_qstring(_s.bg_color)));
    const QColor left_col = _second ? QColor(to_qstring(_s.point_color)) : CHART_TICK_TEXT;
    const QColor right_col = _second ? QColor(to_qstring(_second->point_color2)) : QColor();

    // A short or narrow plot labels fewer ticks rather than running their labels together.
    std::vector<double> tick_ys;
    std::vector<std::pair<double, double>> x_extents;
    for (int i = 0; i <= 4; ++i) {
        tick_ys.push_back(_mt + _ph * (1 - i / 4.0));
        // Centred under its grid line, moved inside the widget at the two ends.
        const double px = _ml + _pw * (i / 4.0);
        const double tw = _fm.horizontalAdvance(to_qstring(format_fixed(grid_value(_s.x_min, _x_span, i), 0)));
        const double left = std::clamp(px - tw / 2.0, 2.0, std::max(2.0, _w - 2.0 - tw));
        x_extents.emplace_back(left, left + tw);
    }
    const std::vector<bool> y_labelled = spaced_tick_labels(tick_ys, _fm.height());
    // Where the title's glyphs lie: a tick label there is left out rather than drawn over it.
    const QRectF title_box(3, 2, _w - 6, _mt - 2);
    const QFontMetricsF title_fm(_title_font);
    const double title_w = std::min(title_fm.horizontalAdvance(to_qstring(title)), title_box.width());
    const QRectF title_glyphs = title.empty() ? QRectF()
                                              : QRectF(title_box.center().x() - title_w / 2 - 3,
                                                       title_box.center().y() - title_fm.height() / 2,
                                                       title_w + 6, title_fm.height());
    const auto under_title = [&](const QRectF& r) { return !title_glyphs.isNull() && r.intersects(title_glyphs); };
    const std::vector<bool> x_labelled = spaced_labels(x_extents, _fm.horizontalAdvance(QLatin1Char(' ')));
    for (int i = 0; i <= 4; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const bool edge = i == 0 || i == 4;
        const double py = tick_ys[k];
        if (_s.show_grid) draw_grid_line(p, edge, _ml, py, _ml + _pw, py);
        p.setPen(left_col);
        QString txt = to_qstring(format_fixed(grid_value(_s.y_min, _y_span, i), 0));
        int tw = _fm.horizontalAdvance(txt);
        // Tick labels in boxes as tall as the font's line, centred on their grid line.
        const double line_h = _fm.height();
        const QRectF left_box(_ml - tw - 4, py - line_h / 2, tw, line_h);
        if (y_labelled[k] && !under_title(left_box)) p.drawText(left_box, Qt::AlignRight | Qt::AlignVCenter, txt);
        if (_second && y_labelled[k]) {
            p.setPen(right_col);
            txt = to_qstring(format_fixed(grid_value(_second->y2_min, _y2_span, i), 0));
            const QRectF right_box(_ml + _pw + 4, py - line_h / 2, _fm.horizontalAdvance(txt) + 4, line_h);
            if (!under_title(right_box)) p.drawText(right_box, Qt::AlignLeft | Qt::AlignVCenter, txt);
        }
        const double px = _ml + _pw * (i / 4.0);
        if (_s.show_grid) draw_grid_line(p, edge, px, _mt, px, _mt + _ph);
        p.setPen(CHART_TICK_TEXT);
        txt = to_qstring(format_fixed(grid_value(_s.x_min, _x_span, i), 0));
        tw = _fm.horizontalAdvance(txt);
        if (x_labelled[k])
            p.drawText(QRectF(x_extents[k].first, _mt + _ph + 2 + _x_lbl_h / 2.0 - line_h / 2, tw, line_h),
                       Qt::AlignCenter, txt);
    }
    // The stored chart draws its left title in the colour of its left tick labels; the live
    // chart in the axis-title colour.
    if (!_s.y_label.empty())
        draw_turned_title(p, to_qstring(_s.y_label), QPointF(fs + 2, _mt + _ph / 2.0), -90, _ph, _fs,
                          _stored ? left_col : CHART_AXIS_TITLE);
    if (_second && !_second->y2_label.empty())
        draw_turned_title(p, to_qstring(_second->y2_label), QPointF(_w - fs - 2, _mt + _ph / 2.0), 90, _ph, _fs,
                          right_col);
    if (!_s.x_label.empty()) {
        p.setPen(CHART_AXIS_TITLE);
        p.drawText(QRectF(_ml, _mt + _ph + _x_lbl_h + 2, _pw, fs + 2), Qt::AlignCenter, to_qstring(_s.x_label));
    }

    p.setClipRect(rect());
    for (const XyTrace& t : traces) draw_xy_trace(p, t.pts, t.colour, show_lines);
    p.setClipping(false);

    // Crisp, as on the trend charts: an antialiased 1 px line on whole pixels blends two rows.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(CHART_EDGE_GRID, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect());
    p.restore();

    p.setPen(QColor(to_qstring(title_colour)));
    p.setFont(_title_font);
    draw_chart_title(p, title_box, to_qstring(title));
    draw_widget_border(p, _w, _h);
}

namespace {

// From this many markers on, stamping pays for drawing the stamps.
constexpr std::size_t MARKER_STAMP_MIN_POINTS = 64;

// One marker (a disc of radius 2.2 with a 1 px outline) drawn at each quarter-pixel offset.
class MarkerStamps {
public:
    static constexpr int SIZE = 10;   // holds the outline's outer radius 2.7 at any offset
    static constexpr int CENTRE = 4;  // the marker's centre in a stamp at offset 0

    MarkerStamps(const QPen& outline, const QColor& fill) {
        for (int qy = 0; qy < 4; ++qy)
            for (int qx = 0; qx < 4; ++qx) {
                QImage& img = _stamps[qy][qx];
                img = QImage(SIZE, SIZE, QImage::Format_ARGB32_Premultiplied);
                img.fill(Qt::transparent);
                QPainter sp(&img);
                sp.setRenderHint(QPainter::Antialiasing);
                sp.setPen(outline);
                sp.setBrush(fill);
                sp.drawEllipse(QPointF(CENTRE + qx / 4.0, CENTRE + qy / 4.0), 2.2, 2.2);
            }
    }

    // The marker centred on (x, y) in device pixels.
    void draw(QPainter& p, double x, double y) const {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        const auto [ix, qx] = split(x);
        const auto [iy, qy] = split(y);
        p.drawImage(QPoint(ix - CENTRE, iy - CENTRE), _stamps[qy][qx]);
    }

private:
    // The whole pixel and the nearest quarter of the fraction (a fourth quarter carries over).
    static std::pair<int, int> split(double v) {
        const double whole = std::floor(v);
        int q = static_cast<int>(std::lround((v - whole) * 4));
        int i = static_cast<int>(whole);
        if (q == 4) {
            q = 0;
            ++i;
        }
        return {i, q};
    }

    QImage _stamps[4][4];
};

}  // namespace

void draw_xy_trace(QPainter& p, const std::vector<QPointF>& pts, const QColor& colour, bool show_lines) {
    if (show_lines && pts.size() >= 2) {
        p.setPen(QPen(colour, 1.2));
        // Separate segments, no joins: the trace follows sampling order, not x order.
        std::vector<QLineF> segments;
        segments.reserve(pts.size() - 1);
        for (std::size_t i = 0; i + 1 < pts.size(); ++i) segments.emplace_back(pts[i], pts[i + 1]);
        p.drawLines(segments.data(), static_cast<int>(segments.size()));
    }
    const QPen outline(colour.darker(140), 1);
    const QTransform& t = p.deviceTransform();
    if (pts.size() < MARKER_STAMP_MIN_POINTS || t.type() > QTransform::TxTranslate ||
        p.device()->devicePixelRatio() != 1.0) {
        p.setPen(outline);
        p.setBrush(colour);
        for (const QPointF& pt : pts) p.drawEllipse(pt, 2.2, 2.2);
    } else {
        // An antialiased disc costs a path fill and a stroke each; many markers are stamped from
        // copies drawn once per quarter-pixel offset instead, which places each within 1/8 px.
        const MarkerStamps stamps(outline, colour);
        const double dx = t.dx();
        const double dy = t.dy();
        p.save();
        p.resetTransform();
        for (const QPointF& pt : pts) stamps.draw(p, pt.x() + dx, pt.y() + dy);
        p.restore();
    }
    p.setPen(outline);
    p.setBrush(Qt::NoBrush);
}

}  // namespace velquor
