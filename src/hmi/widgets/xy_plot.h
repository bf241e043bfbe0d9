#pragma once
// What the two X-Y charts (the live one and the stored one) share: their common settings with
// the record rules on them, and one layout and painting of fixed X and Y axes with the grid, the
// tick labels, the axis titles, the traces, the plot frame and the title. Both lay out the same
// left margin; on the right the stored chart's second axis adds its tick and title columns.
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "core/json.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/chart_common.h"

class QPainter;
class QWidget;

namespace velquor {

// The largest point buffer the properties panel can ask for.
inline constexpr int XY_MAX_POINTS = 1000;
// The sampling period of a new X-Y chart, in milliseconds.
inline constexpr int XY_DEFAULT_SAMPLE_INTERVAL_MS = 500;

// The second Y series of a stored X-Y chart; an empty y2_tag_name makes a single-axis chart.
struct XySecondSeries {
    std::string y2_tag_name;
    RecordNumber y2_min{0.0};
    RecordNumber y2_max{100.0};
    std::string y2_label;
    std::string point_color2 = "#e53935";
};

// The settings both X-Y charts keep and save.
struct XyChartSettings {
    std::string x_tag_name;
    std::string y_tag_name;
    RecordNumber x_min{0.0};
    RecordNumber x_max{100.0};
    RecordNumber y_min{0.0};
    RecordNumber y_max{100.0};
    std::string x_label;
    std::string y_label;
    std::string point_color = "#1a56b0";
    bool show_lines = true;
    bool show_grid = true;
    // Taken from a record as stored, unclamped; only set_max_points() bounds it.
    long long max_points = 200;
    long long sample_interval_ms = XY_DEFAULT_SAMPLE_INTERVAL_MS;
    std::string bg_color = "#f8faff";

    // max_points = n held within 2 to XY_MAX_POINTS.
    void clamp_max_points(long long n);
    // The point buffer's capacity (a negative stored count keeps nothing).
    std::size_t capacity() const { return capacity_of(max_points); }
};

// The settings of a record, each missing key at its default; `second`, when given, takes the
// second series' keys too. Throws WidgetRecordError for a key of the wrong kind before anything
// is taken.
void read_xy_settings(const Json& d, XyChartSettings& settings, XySecondSeries* second = nullptr);
// The settings in the records' order after the base keys; with `second` its keys stand beside
// their first-series counterparts (y2_tag_name after y_tag_name, and so on).
void write_xy_settings(Json& d, const XyChartSettings& settings, const XySecondSeries* second = nullptr);

// One trace of one paint: pixel points in sampling order and its colour.
struct XyTrace {
    std::vector<QPointF> pts;
    QColor colour;
};

// The layout of one paint of an X-Y chart `w` x `h` pixels, and its value-to-pixel mappings.
class XyPlot {
public:
    // fs is the chart's text size (max(6, font_size)); the label font is the chart's font at fs,
    // the title font the same in bold. `second` given and its tag not empty: the dual-axis layout.
    XyPlot(int w, int h, int fs, const QFont& label_font, const QFont& title_font, const XyChartSettings& s,
           const XySecondSeries* second = nullptr);

    bool dual() const { return _second != nullptr; }
    int fs() const { return _fs; }
    const QFont& label_font() const { return _font; }
    int ml() const { return _ml; }
    int mt() const { return _mt; }
    int mr() const { return _mr; }
    int mb() const { return _mb; }
    int pw() const { return _pw; }
    int ph() const { return _ph; }
    QRectF rect() const { return QRectF(_ml, _mt, _pw, _ph); }

    // Pixel coordinates held 2 px inside the plot; a value that is not a number lands on the
    // right (X) or bottom (Y) inset.
    double to_px(double vx) const;
    double to_py(double vy) const;
    double to_py2(double vy) const;

    // The whole chart on `chart` with a painter of its own, ended on return: background, grid,
    // tick labels, axis titles, the traces clipped to the plot (later ones over earlier ones),
    // the plot frame, the title and the widget frame.
    void paint(QWidget& chart, const std::vector<XyTrace>& traces, bool show_lines, const std::string& title,
               const std::string& title_colour) const;

private:
    const XyChartSettings& _s;
    const XySecondSeries* _second;  // null unless dual-axis
    bool _stored;
    int _fs;
    QFont _font;
    QFont _title_font;
    QFontMetrics _fm;
    int _w, _h;
    int _mt, _ml, _mr, _x_lbl_h, _mb, _pw, _ph;
    double _x_span, _y_span, _y2_span;
};

// One trace: lines 1.2 wide from each point to the next when `show_lines` and there are two
// points or more, then a marker of radius 2.2 on every point, filled in the colour and outlined
// in its darker shade.
void draw_xy_trace(QPainter& p, const std::vector<QPointF>& pts, const QColor& colour, bool show_lines);

}  // namespace velquor
