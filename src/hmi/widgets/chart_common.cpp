/*
 * Moves chart settings and series between JSON records and structs, and turns samples, tick values
 * and captions into text, positions and strokes on a caller's QPainter. Layout is worked out apart
 * from painting: spaced_labels picks the labels that draw_time_axis then paints, and legend_rows
 * breaks entries into the rows that paint_legend places. Those legend steps need the same font
 * metrics and fs, since both measure entries with legend_entry_width. No state is kept here
 * between calls, but the painter carries some: draw_turned_title and draw_widget_border restore
 * it, while the grid, axis, curve and legend painters leave their last pen set.
 */
#include "hmi/widgets/chart_common.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QWidget>

#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/record_keys.h"
#include "hmi/widgets/window_hosts.h"

namespace velquor {

std::string next_series_color(const std::vector<std::string>& used) {
    for (const char* colour : SERIES_PALETTE)
        if (std::find(used.begin(), used.end(), colour) == used.end()) return colour;
    // The index counts entries in the list, repeats and colours from outside the palette included:
    // ten series that use up the palette give 10 % 8 = 2, "#43a047".
    return SERIES_PALETTE[used.size() % SERIES_PALETTE.size()];
}

void SeriesKeys::write_keys(Json& d) const {
    d["tag_name"] = tag_name;
    d["label"] = label;
    d["color"] = color;
}

void SeriesKeys::read_keys(const Json& d) {
    if (!d.is_object()) return;
    const auto text = [&d](const char* key, std::string& out) {
        const auto it = d.find(key);
        // The kind is tested before the value is taken, so a mismatch leaves the field as it was
        // instead of reaching get.
        if (it != d.end() && it->is_string()) out = it->get<std::string>();
    };
    text("tag_name", tag_name);
    text("label", label);
    text("color", color);
}

Json ChartCurve::to_dict() const {
    Json d = Json::object();
    write_keys(d);
    d["visible"] = visible;
    return d;
}

void ChartCurve::read_dict(const Json& d) {
    read_keys(d);
    if (!d.is_object()) return;
    const auto v = d.find("visible");
    if (v != d.end() && v->is_boolean()) visible = v->get<bool>();
}

std::string format_ago(double seconds_ago) {
    if (seconds_ago <= 0.05) return "now";
    // The unit is chosen from the unrounded value: 119.6 still prints in seconds as "-120s", while
    // 120 prints as "-2.0m".
    if (seconds_ago >= 120) return "-" + format_fixed(seconds_ago / 60, 1) + "m";
    return "-" + format_fixed(seconds_ago, 0) + "s";
}

int sample_timer_interval(long long interval_ms) {
    // The clamp runs in long long, before the cast, so an interval too large for int becomes
    // INT_MAX rather than wrapping to a negative or tiny period.
    return static_cast<int>(std::clamp<long long>(interval_ms, 50, INT_MAX));
}

void StripChartSettings::write_window(Json& d) const {
    d["time_span_sec"] = time_span_sec.to_json();
    d["sample_interval_ms"] = sample_interval_ms;
    d["x_samples"] = x_samples;
}

void StripChartSettings::write_axes(Json& d) const {
    d["x_label"] = x_label;
    d["show_x_grid"] = show_x_grid;
    d["show_x_labels"] = show_x_labels;
    d["y_min"] = y_min.to_json();
    d["y_max"] = y_max.to_json();
}

void StripChartSettings::write_look(Json& d) const {
    d["show_y_grid"] = show_y_grid;
    d["show_y_labels"] = show_y_labels;
    d["show_legend"] = show_legend;
    d["bg_color"] = bg_color;
}

StripChartSettings StripChartSettings::read(const Json& d, long long poll_interval_ms) {
    namespace rk = record_keys;
    StripChartSettings s(poll_interval_ms);
    s.sample_interval_ms = rk::whole(d, "sample_interval_ms").value_or(poll_interval_ms);
    // This has to be read before time_span_sec, whose default is computed from it.
    s.x_samples = rk::whole(d, "x_samples").value_or(200);
    // The default multiplies by the poll interval passed in, not by the record's own
    // sample_interval_ms: 200 samples at 500 ms give 100.0 s. The cast comes first so that the
    // product is formed in double, free of integer overflow and of truncating division.
    s.time_span_sec = rk::number(d, "time_span_sec")
                          .value_or(RecordNumber(static_cast<double>(s.x_samples) * poll_interval_ms / 1000.0));
    s.x_label = rk::text(d, "x_label").value_or("");
    s.show_x_grid = rk::flag(d, "show_x_grid").value_or(true);
    s.show_x_labels = rk::flag(d, "show_x_labels").value_or(true);
    s.y_min = rk::number(d, "y_min").value_or(RecordNumber(0.0));
    s.y_max = rk::number(d, "y_max").value_or(RecordNumber(100.0));
    s.y_label = rk::text(d, "y_label").value_or("");
    s.show_y_grid = rk::flag(d, "show_y_grid").value_or(true);
    s.show_y_labels = rk::flag(d, "show_y_labels").value_or(true);
    s.show_legend = rk::flag(d, "show_legend").value_or(true);
    s.bg_color = rk::text(d, "bg_color").value_or("#f8faff");
    const auto curves = d.find("curves");
    // Only the kind is checked here; the entries are left to read_series. That function takes a
    // non-list for a missing one and returns a default series, so this check is what reports the
    // error. As s is a local, a throw leaves the caller without half-filled settings.
    if (curves != d.end() && !curves->is_array()) rk::wrong_kind("curves", "a list", *curves);
    return s;
}

void StripChartSettings::derive_window(double seconds, long long max_samples) {
    time_span_sec = std::max(1.0, seconds);
    // The floor applies to this calculation only; sample_interval_ms keeps its stored value. It
    // matches the minimum in sample_timer_interval, so the sample count agrees with the rate the
    // timer can reach, and a zero interval cannot divide.
    const double interval = static_cast<double>(std::max<long long>(50, sample_interval_ms));
    const long long n = round_count(time_span_sec.value() * 1000.0 / interval);
    // The lower bound is applied last, so 10 wins even over a smaller max_samples. Example: 60 s
    // at a stored 20 ms counts as 50 ms, giving 60000 / 50 = 1200 samples, which a max_samples of
    // 1000 cuts to 1000.
    x_samples = std::max<long long>(10, std::min<long long>(max_samples, n));
}

void draw_grid_line(QPainter& p, bool edge, double x1, double y1, double x2, double y2) {
    p.setPen(QPen(edge ? CHART_EDGE_GRID : CHART_INNER_GRID, 0.5));
    p.drawLine(QPointF(std::trunc(x1), std::trunc(y1)), QPointF(std::trunc(x2), std::trunc(y2)));
}

void draw_turned_title(QPainter& p, const QString& text, QPointF origin, double angle, double length, int fs,
                       const QColor& colour) {
    p.save();
    p.setPen(colour);
    // Translating before rotating makes origin the pivot. The rectangle below is in turned
    // coordinates: with fs = 9 it runs from y = -10 to 1, so at -90 degrees the band lies almost
    // wholly to the left of origin and the text reads upwards.
    p.translate(origin);
    p.rotate(angle);
    p.drawText(QRectF(-length / 2, -fs - 1, length, fs + 2), Qt::AlignCenter, text);
    p.restore();
}

std::vector<QPointF> simplify_polyline(const std::vector<QPointF>& pts, double tolerance) {
    const std::size_t n = pts.size();
    if (n < 3) return pts;
    // Douglas-Peucker: a stretch keeps its farthest point while that lies beyond the tolerance.
    std::vector<char> keep(n, 0);
    keep[0] = keep[n - 1] = 1;
    // Stretches still to be examined, as index pairs. An explicit stack keeps a long, jagged curve
    // from causing deep recursion.
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
    const double tol2 = tolerance * tolerance;
    while (!stack.empty()) {
        // The pair must be copied, not bound by reference, because pop_back destroys the element.
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b <= a + 1) continue;
        const QPointF pa = pts[a];
        const double dx = pts[b].x() - pa.x();
        const double dy = pts[b].y() - pa.y();
        const double len2 = dx * dx + dy * dy;
        // Starts below any squared distance, so the first interior point is taken as a candidate
        // even when it lies exactly on the line.
        double worst = -1.0;
        std::size_t at = a;
        for (std::size_t i = a + 1; i < b; ++i) {
            const double ex = pts[i].x() - pa.x();
            const double ey = pts[i].y() - pa.y();
            // Squared distance from the segment (from the end point when a and b coincide).
            double d2;
            if (len2 == 0.0) {
                d2 = ex * ex + ey * ey;
            } else {
                // Clamping t measures to the segment, not to the endless line through it, which
                // matters where a curve doubles back. From (0,0) to (10,0), the point (12,0) has t
                // = 1.2, held to 1, so d2 = 4; unclamped it would be 0 and the turning point would
                // be lost.
                const double t = std::max(0.0, std::min(1.0, (ex * dx + ey * dy) / len2));
                const double fx = ex - t * dx;
                const double fy = ey - t * dy;
                d2 = fx * fx + fy * fy;
            }
            if (d2 > worst) {
                worst = d2;
                at = i;
            }
        }
        // Both sides are squared, which saves a root per point. A point exactly at the tolerance
        // is dropped. Since at lies strictly between a and b, both new stretches are shorter and
        // the loop ends.
        if (worst > tol2) {
            keep[at] = 1;
            stack.emplace_back(a, at);
            stack.emplace_back(at, b);
        }
    }
    std::vector<QPointF> out;
    for (std::size_t i = 0; i < n; ++i)
        if (keep[i]) out.push_back(pts[i]);
    return out;
}

void draw_series_line(QPainter& p, const std::vector<QPointF>& pts, const QColor& colour) {
    if (pts.empty()) return;
    p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (pts.size() == 1) {
        p.setBrush(colour);
        p.drawEllipse(pts.front(), 2.5, 2.5);
        // The brush is cleared so that shapes drawn later with this painter are not filled with
        // the curve's colour.
        p.setBrush(Qt::NoBrush);
        return;
    }
    // Stroking costs per segment; points that lie within a fifth of a pixel of the line kept
    // through their neighbours change no pixel visibly, so they are left out. A polyline would
    // be one call, but its round joins cost more than separate segments on a jagged signal.
    const std::vector<QPointF> kept = simplify_polyline(pts, 0.2);
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) p.drawLine(kept[i], kept[i + 1]);
}

void draw_time_axis(QPainter& p, double ml, double mt, double pw, double ph, bool grid,
                    const std::vector<std::string>& labels, int x_lbl_h, const std::string& x_label, int fs) {
    // Each label centred under its grid line, as wide as its text, moved inside the widget at
    // the two ends; a label that would touch the one before it is left out (the last one stays,
    // in place of its neighbour), so narrow charts show fewer labels rather than run-together ones.
    const QFontMetricsF fm(p.font());
    const QPaintDevice* device = p.device();
    const double right_edge = device ? device->width() / std::max(1.0, device->devicePixelRatioF()) : ml + pw + ml;
    const double gap = fm.horizontalAdvance(QLatin1Char(' '));
    std::vector<QRectF> boxes;
    std::vector<std::pair<double, double>> extents;
    for (std::size_t i = 0; i <= 5 && i < labels.size(); ++i) {
        const double px = ml + pw * static_cast<double>(i) / 5.0;
        const double tw = fm.horizontalAdvance(to_qstring(labels[i])) + 2;
        // Centres the label on its grid line, then shifts it inside: a label 30 wide at px = 10
        // would start at -5 and is moved to 0. The inner max keeps the upper bound from falling
        // below 0 when the label is wider than the widget, as std::clamp requires ordered bounds.
        const double left = std::clamp(px - tw / 2.0, 0.0, std::max(0.0, right_edge - tw));
        boxes.emplace_back(left, mt + ph + 2, tw, x_lbl_h);
        extents.emplace_back(left, left + tw);
    }
    const std::vector<bool> shown = spaced_labels(extents, gap);
    // Runs over all six grid lines even when there are fewer labels; the size test below must
    // precede shown[i], which has one element per box. The pen is set again for each text because
    // draw_grid_line changes it.
    for (std::size_t i = 0; i <= 5; ++i) {
        const double px = ml + pw * static_cast<double>(i) / 5.0;
        if (grid) draw_grid_line(p, i == 0 || i == 5, px, mt, px, mt + ph);
        if (i < boxes.size() && shown[i]) {
            p.setPen(CHART_TICK_TEXT);
            p.drawText(boxes[i], Qt::AlignCenter, to_qstring(labels[i]));
        }
    }
    if (!x_label.empty()) {
        p.setPen(CHART_AXIS_TITLE);
        p.drawText(QRectF(ml, mt + ph + x_lbl_h + 2, pw, fs + 2), Qt::AlignCenter, to_qstring(x_label));
    }
}

std::vector<bool> spaced_labels(const std::vector<std::pair<double, double>>& extents, double gap) {
    // The space between two extents, whichever way the axis runs.
    const auto apart = [](const std::pair<double, double>& a, const std::pair<double, double>& b) {
        // The later start minus the earlier end, negative on overlap: (0,20) and (25,40) give 5 in
        // either order, (0,20) and (15,35) give -5.
        return std::max(a.first, b.first) - std::min(a.second, b.second);
    };
    std::vector<bool> shown(extents.size(), false);
    std::size_t last = 0;
    // Each label is compared with the last one shown, not with its direct neighbour, so a skipped
    // label does not block the next.
    for (std::size_t i = 0; i < extents.size(); ++i)
        if (i == 0 || apart(extents[i], extents[last]) >= gap) {
            shown[i] = true;
            last = i;
        }
    if (extents.size() > 1 && !shown.back()) {
        // The last one stands in for the one before it, unless that is the first and they
        // overlap: then only the first is drawn.
        if (last != 0) {
            // Example with gap 5: of (0,20), (18,38), (30,50), (45,65) the loop shows the first
            // and third; the fourth overlaps the third, so it takes its place and the first and
            // fourth remain. The new pair is not measured again: this relies on the extents being
            // in order, which puts the last label farther from the earlier ones than the label it
            // replaces.
            shown[last] = false;
            shown.back() = true;
        }
    }
    return shown;
}

std::vector<bool> spaced_tick_labels(const std::vector<double>& centres, double height) {
    std::vector<std::pair<double, double>> extents;
    extents.reserve(centres.size());
    for (const double c : centres) extents.emplace_back(c - height / 2, c + height / 2);
    // For a height of 10 the gap is 2, so centres must be at least 12 apart.
    return spaced_labels(extents, height / 5);
}

void draw_chart_title(QPainter& p, const QRectF& box, const QString& title, const QRectF& wider) {
    const QFontMetricsF fm(p.font());
    const double needs = fm.horizontalAdvance(title);
    // Without a wider rectangle, the default, a title that is too long is shortened within box.
    if (needs <= box.width() || wider.isNull()) {
        p.drawText(box, Qt::AlignCenter, needs <= box.width() ? title : fm.elidedText(title, Qt::ElideRight, box.width()));
        return;
    }
    p.drawText(wider, Qt::AlignCenter, needs <= wider.width() ? title : fm.elidedText(title, Qt::ElideRight, wider.width()));
}

std::vector<std::string> time_axis_labels(double span_sec, double lag_sec) {
    std::vector<std::string> labels;
    // i = 0 is the oldest moment, at the left edge. A span of 60 without lag gives "-60s", "-48s",
    // "-36s", "-24s", "-12s", "now"; with a lag of 10 the last becomes "-10s".
    for (int i = 0; i <= 5; ++i) labels.push_back(format_ago(lag_sec + span_sec * (1 - i / 5.0)));
    return labels;
}

void draw_widget_border(QPainter& p, int width, int height) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(CHART_WIDGET_BORDER, 1));
    p.setBrush(Qt::NoBrush);
    // A 1 px outline reaches one pixel past the rectangle's width and height, so both are reduced
    // by one; otherwise the right and bottom edges would fall outside the widget.
    p.drawRect(QRect(0, 0, width - 1, height - 1));
    p.restore();
}

std::array<std::string, 5> axis_tick_texts(double lo, double hi) {
    // axis_span keeps the span positive, so equal or reversed limits give five texts at about lo.
    // From 0 to 100 the texts are "0", "25", "50", "75", "100".
    const double span = axis_span(lo, hi);
    std::array<std::string, 5> out;
    for (int i = 0; i <= 4; ++i) out[static_cast<std::size_t>(i)] = format_fixed(grid_value(lo, span, i), 0);
    return out;
}

QString legend_text(const std::string& label, const std::string& tag, std::string_view suffix) {
    QString text = !label.empty() ? to_qstring(label)
                   : !tag.empty() ? to_qstring(tag)
                                  : QStringLiteral("\u2014");
    // The size is passed along because a string_view need not end in a null character.
    return text + QString::fromUtf8(suffix.data(), static_cast<qsizetype>(suffix.size()));
}

int legend_entry_width(const QFontMetrics& fm, int fs, const QString& text) {
    // Must stay in step with paint_legend, where the text box ends at fs + 10 plus the advance;
    // the total of fs + 22 plus the advance leaves 12 px before the next swatch.
    return fs + 2 + 6 + fm.horizontalAdvance(text) + 14;
}

std::vector<std::vector<LegendEntry>> legend_rows(const QFontMetrics& fm, int fs, double pw,
                                                  const std::vector<LegendEntry>& entries) {
    std::vector<std::vector<LegendEntry>> rows;
    if (entries.empty()) return rows;
    rows.emplace_back();
    double x = 0;
    for (const LegendEntry& e : entries) {
        const int ew = legend_entry_width(fm, fs, e.text);
        // With pw = 200, widths 90 and 80 share a row and a following 60 would reach 230, so it
        // starts a new one; a row of exactly pw still fits. The empty test stops an over-wide
        // entry from leaving a blank row before it.
        if (x + ew > pw && !rows.back().empty()) {
            rows.emplace_back();
            x = 0;
        }
        rows.back().push_back(e);
        x += ew;
    }
    return rows;
}

void paint_legend(QPainter& p, const QFontMetrics& fm, int fs, double left, double top,
                  const std::vector<std::vector<LegendEntry>>& rows) {
    double ly = top;
    for (const auto& row : rows) {
        double lx = left;
        for (const LegendEntry& e : row) {
            p.fillRect(QRectF(lx, ly + 1, fs + 2, fs - 1), e.colour);
            p.setPen(e.colour);
            p.drawText(QRectF(lx + fs + 6, ly, fm.horizontalAdvance(e.text) + 4, fs + 4),
                       Qt::AlignLeft | Qt::AlignVCenter, e.text);
            lx += legend_entry_width(fm, fs, e.text);
        }
        // The same row step as in legend_height, so the painted rows fill the band reserved for
        // them.
        ly += fs + 4;
    }
}

ChartStoreHost* find_chart_store_host(const QWidget* widget) {
    return find_window_host<ChartStoreHost>(widget);
}

}  // namespace velquor
