/*
 * Draws two small charts from data handed over by setters, which store it and request a repaint.
 * Each paint event first gathers the finite range of what it holds, stops with a "no data yet"
 * text if there is none, and otherwise has panel_scale() pad that range before mapping values to
 * pixels. The history panel places its series on one shared cycle axis, while the curve panel
 * stretches each curve over the full width. Drawing order matters in both, as later strokes cover
 * earlier ones.
 */
#include "hmi/twins/twin_chart_panels.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPolygonF>

#include "core/py_format.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

constexpr const char* C_GRID = "#dce8f0";
constexpr const char* C_AXIS_TXT = "#6680aa";
constexpr const char* TWIN_PANEL_SS = "background:#ffffff; border:1px solid #c8d0e0;";

QFont tahoma(int size, bool bold = false) {
    QFont f(QStringLiteral("Tahoma"), size);
    f.setBold(bold);
    return f;
}


// Both ends truncated toward zero, as the integer line call takes them.
void int_line(QPainter& p, double x1, double y1, double x2, double y2) {
    // Converting a NaN, an infinity or another value beyond int's range is undefined in C++.
    // Non-finite ends are caught here, so such a segment is left out and shows as a gap.
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
    p.drawLine(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2));
}

// Counts the bytes that do not continue a UTF-8 sequence, so a two-byte Greek letter counts as one
// character. The legend spacing needs characters, not bytes.
std::size_t twin_code_points(const std::string& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool present(const Curve& c) { return c && !c->empty(); }

// The smallest and largest finite number taken; non-finite numbers set no range.
struct Range {
    // Both are set by the same call, so testing lo alone tells whether any number was taken.
    std::optional<double> lo, hi;
    void take(double v) {
        // One infinity would make the span infinite and flatten every other value, and a NaN would
        // spoil the comparisons.
        if (!std::isfinite(v)) return;
        lo = lo ? std::min(*lo, v) : v;
        hi = hi ? std::max(*hi, v) : v;
    }
};

void paint_title(QPainter& p, int w, int h, const std::string& title) {
    p.setFont(tahoma(8, true));
    p.setPen(QColor("#1e2d4a"));
    p.drawText(QRectF(0, 4, w, h), Qt::AlignCenter, to_qstring(title));
}

void paint_no_data(QPainter& p, const QRectF& plot) {
    p.setFont(tahoma(8));
    p.setPen(QColor(C_AXIS_TXT));
    p.drawText(plot, Qt::AlignCenter, QStringLiteral("no data yet"));
}

// The two scale labels at the plot's top and bottom edges, right-aligned in the left margin.
void paint_scale(QPainter& p, const QRectF& plot, double label_w, const PanelScale& sc, const char* spec) {
    // Each label box is 12 high and starts 6 above its edge, which centres it on that edge. Both
    // callers draw their axis caption right afterwards with the font and pen left set here.
    p.setFont(tahoma(7));
    p.setPen(QColor(C_AXIS_TXT));
    p.drawText(QRectF(0, plot.top() - 6, label_w, 12), Qt::AlignRight, to_qstring(py_format_value(sc.hi, spec)));
    p.drawText(QRectF(0, plot.bottom() - 6, label_w, 12), Qt::AlignRight, to_qstring(py_format_value(sc.lo, spec)));
}

}  // namespace

PanelScale panel_scale(double lo, double hi) {
    // Adds 8 % at each end so that extremes do not touch the frame: 0 to 10 becomes -0.8 to 10.8
    // with span 11.6. Equal ends would give no height at all, so they are padded by a tenth of the
    // value, at least 0.1: 10 to 10 becomes 9 to 11, and 0 to 0 becomes -0.1 to 0.1.
    double pad = (hi - lo) * 0.08;
    if (pad == 0.0) pad = std::max(std::abs(hi), 1.0) * 0.1;
    lo -= pad;
    hi += pad;
    const double span = hi - lo == 0.0 ? 1.0 : hi - lo;
    return {lo, hi, span};
}

// ---- History panel ----------------------------------------------------------------------------

HistoryPanel::HistoryPanel(const std::string& title_, QWidget* parent) : QWidget(parent), title(title_) {
    setMinimumSize(240, 160);
    setStyleSheet(TWIN_PANEL_SS);
}

void HistoryPanel::set_series(std::vector<HistorySeries> s, std::optional<double> vline) {
    series = std::move(s);
    vline_x = vline;
    update();
}

void HistoryPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    paint_title(p, w, 16, title);
    // Leaves 40 pixels on the left for the scale labels, 22 above for the title and 18 below for
    // the caption. At the minimum 240 x 160 the plot is 192 x 120.
    const QRectF plot(40, 22, w - 48, h - 40);

    Range range;
    // The longest series sets the cycle axis for all; a shorter one ends before the right edge.
    std::size_t n = 0;
    for (const HistorySeries& s : series) {
        n = std::max(n, s.values.size());
        for (const auto& v : s.values)
            if (v) range.take(*v);
    }
    // Reference values widen the range too, so their lines fall inside the plot. They also suffice
    // alone: a panel without values still draws them.
    for (const HistorySeries& s : series)
        if (s.ref) range.take(*s.ref);
    if (!range.lo) {
        paint_no_data(p, plot);
        return;
    }
    const PanelScale sc = panel_scale(*range.lo, *range.hi);

    p.setPen(QPen(QColor(C_GRID), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);
    paint_scale(p, plot, 36, sc, ".2f");
    // n is unsigned, so n - 1 on an empty panel would wrap to a huge number.
    const std::size_t last = n > 0 ? n - 1 : 0;
    p.drawText(QRectF(plot.left(), plot.bottom() + 2, plot.width(), 14), Qt::AlignHCenter,
               QStringLiteral("cycle 0 - %1").arg(static_cast<qulonglong>(last)));

    // With one cycle there is no step to divide by, so it sits at the left edge. With five, index
    // 2 lands at half the width.
    const auto x_at = [&](double i) {
        return n > 1 ? plot.left() + (i / static_cast<double>(n - 1)) * plot.width() : plot.left();
    };
    // Pixel rows count downwards, hence the subtraction from the bottom. On the scale -0.8 to 10.8
    // a value of 5 gives 5.8 / 11.6, the middle of the plot.
    const auto y_at = [&](double v) { return plot.bottom() - ((v - sc.lo) / sc.span) * plot.height(); };

    if (vline_x && n > 1 && *vline_x >= 0 && *vline_x < static_cast<double>(n)) {
        p.setPen(QPen(QColor("#8899bb"), 1, Qt::DotLine));
        const double x = x_at(*vline_x);
        int_line(p, x, plot.top(), x, plot.bottom());
    }
    for (const HistorySeries& s : series) {
        if (!s.ref) continue;
        p.setPen(QPen(QColor(to_qstring(s.color)), 1, Qt::DashLine));
        const double y = y_at(*s.ref);
        int_line(p, plot.left(), y, plot.right(), y);
    }
    std::vector<QPointF> pts;
    for (const HistorySeries& s : series) {
        pts.clear();
        // Missing values are skipped but the others keep their own index as x. A line series of 1,
        // none, 3 is thus drawn straight from cycle 0 to cycle 2.
        for (std::size_t i = 0; i < s.values.size(); ++i)
            if (s.values[i] && std::isfinite(*s.values[i])) pts.emplace_back(x_at(static_cast<double>(i)), y_at(*s.values[i]));
        if (pts.empty()) continue;
        const QColor color(to_qstring(s.color));
        // A line series with a single point falls through to the dots; it would otherwise show
        // nothing after the first cycle.
        if (s.style == "line" && pts.size() >= 2) {
            p.setPen(QPen(color, 1.5));
            for (std::size_t i = 1; i < pts.size(); ++i)
                int_line(p, pts[i - 1].x(), pts[i - 1].y(), pts[i].x(), pts[i].y());
        } else {
            p.setPen(QPen(color, 3));
            for (const QPointF& pt : pts) p.drawPoint(static_cast<int>(pt.x()), static_cast<int>(pt.y()));
        }
    }
    p.setFont(tahoma(7));
    double lx = plot.left() + 4;
    for (const HistorySeries& s : series) {
        p.setPen(QColor(to_qstring(s.color)));
        p.drawText(QRectF(lx, plot.top() + 2, 90, 12), Qt::AlignLeft, to_qstring(s.label));
        // The width is estimated at 8 pixels a character plus a gap of 10, not measured: a label
        // of four characters moves the next one by 42.
        lx += static_cast<double>(twin_code_points(s.label)) * 8 + 10;
    }
}

// ---- Curve panel ------------------------------------------------------------------------------

CurvePanel::CurvePanel(const std::string& title_, QWidget* parent) : QWidget(parent), title(title_) {
    setMinimumSize(240, 130);
    setStyleSheet(TWIN_PANEL_SS);
}

void CurvePanel::set_curves(Curve mean, Curve std_dev, Curve cal, Curve last) {
    baseline_mean = std::move(mean);
    baseline_std = std::move(std_dev);
    calibration = std::move(cal);
    latest = std::move(last);
    update();
}

void CurvePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    paint_title(p, w, 14, title);
    const QRectF plot(34, 20, w - 42, h - 36);
    p.setPen(QPen(QColor(C_GRID), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);

    // The band needs both curves, and only indices present in both can be used: 50 means with 40
    // deviations give 40 band points.
    const bool band = present(baseline_mean) && present(baseline_std);
    const std::size_t common = band ? std::min(baseline_mean->size(), baseline_std->size()) : 0;
    Range range;
    for (const Curve* c : {&calibration, &latest})
        if (present(*c))
            for (double v : **c) range.take(v);
    if (band) {
        // Taking both edges of the band, not just the mean, keeps the whole band inside the scale.
        for (std::size_t i = 0; i < common; ++i) range.take((*baseline_mean)[i] + (*baseline_std)[i]);
        for (std::size_t i = 0; i < common; ++i) range.take((*baseline_mean)[i] - (*baseline_std)[i]);
    } else if (present(baseline_mean)) {
        for (double v : *baseline_mean) range.take(v);
    }
    // The frame is already drawn by now, so an empty panel shows its text inside it.
    if (!range.lo) {
        paint_no_data(p, plot);
        return;
    }
    const PanelScale sc = panel_scale(*range.lo, *range.hi);
    paint_scale(p, plot, 30, sc, ".2g");
    p.drawText(QRectF(plot.left(), plot.bottom() + 2, plot.width(), 12), Qt::AlignHCenter,
               QStringLiteral("phase progress"));

    // Each curve is spread by its own length, so 50 and 200 samples both run from edge to edge and
    // can be compared by phase rather than by index.
    const auto x_at = [&](std::size_t i, std::size_t n) {
        return n > 1 ? plot.left() + (static_cast<double>(i) / static_cast<double>(n - 1)) * plot.width()
                     : plot.left();
    };
    const auto y_at = [&](double v) { return plot.bottom() - ((v - sc.lo) / sc.span) * plot.height(); };

    if (band && baseline_mean->size() >= 2) {
        const std::vector<double>& m = *baseline_mean;
        const std::vector<double>& s = *baseline_std;
        // Positions follow the mean's length, not the common one, so the band stays aligned with
        // the mean line when there are fewer deviations.
        const std::size_t n = m.size();
        QPolygonF poly;
        for (std::size_t i = 0; i < common; ++i) poly << QPointF(x_at(i, n), y_at(m[i] + s[i]));
        // Goes back along the lower edge from right to left, so the outline closes without
        // crossing itself. The test comes before the decrement takes effect, which lets the
        // unsigned index reach 0 without wrapping.
        for (std::size_t i = common; i-- > 0;) poly << QPointF(x_at(i, n), y_at(m[i] - s[i]));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(93, 202, 165, 90));
        p.drawPolygon(poly);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor("#0F6E56"), 1, Qt::DashLine));
        for (std::size_t i = 1; i < n; ++i)
            p.drawLine(QPointF(x_at(i - 1, n), y_at(m[i - 1])), QPointF(x_at(i, n), y_at(m[i])));
    }
    const auto curve = [&](const Curve& c, const QPen& pen) {
        // A segment needs two points; this also keeps n - 1 below from being zero.
        if (!c || c->size() < 2) return;
        p.setPen(pen);
        const std::size_t n = c->size();
        for (std::size_t i = 1; i < n; ++i)
            int_line(p, x_at(i - 1, n), y_at((*c)[i - 1]), x_at(i, n), y_at((*c)[i]));
    };
    curve(calibration, QPen(QColor("#E24B4A"), 1.5, Qt::DashLine));
    // Drawn last so that the newest curve lies on top of the calibration, the mean and the band.
    curve(latest, QPen(QColor("#185FA5"), 2, Qt::SolidLine));
}

}  // namespace velquor
