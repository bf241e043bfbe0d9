#pragma once
// What the chart widgets share: the bounded sample buffer, the series palette, relative-time
// labels, the legend layout and painting, the chart look's pens and marks, the Run-mode chart
// stores and the seam through which a chart finds them from its window.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "core/json.h"
#include "session/data/chart_common_stores.h"
#include "hmi/widgets/base.h"

class QFontMetrics;
class QPainter;
class QWidget;

namespace velquor {

// The eight series colours of the charts, in the order new series take them.
inline constexpr std::array<const char*, 8> SERIES_PALETTE{"#1a56b0", "#e53935", "#43a047", "#fb8c00",
                                                           "#8e24aa", "#00acc1", "#f4511e", "#7cb342"};

// The colour of a new series beside series of these colours: the first palette colour none uses
// (exact, case-sensitive text), and when all eight are used the entry at (count mod 8).
std::string next_series_color(const std::vector<std::string>& used);

// The relative-time label of a point seconds_ago in the past: "now" up to 0.05 s, "-80s" below
// two minutes, "-2.5m" from there on (Python's ".0f" and ".1f", ties to even).
std::string format_ago(double seconds_ago);

// ---- Series records -------------------------------------------------------------------------

// The keys every series of a chart saves first: its tag, its caption and its colour.
struct SeriesKeys {
    std::string tag_name;
    std::string label;
    std::string color = SERIES_PALETTE[0];

    // tag_name, label, color, in this order.
    void write_keys(Json& d) const;
    // Those keys of an entry; a key that is missing or of the wrong kind, and every key of an
    // entry that is not a map, keeps the default.
    void read_keys(const Json& d);
};

// The keys every curve of the trend charts saves, and its samples (not saved).
struct ChartCurve : SeriesKeys {
    bool visible = true;
    SampleRing<double> _data;

    explicit ChartCurve(std::size_t capacity) : _data(capacity) {}

    const SampleRing<double>& data() const { return _data; }
    void append(double value) { _data.append(value); }
    void resize_buffer(std::size_t maxlen) { _data.resize(maxlen); }
    // tag_name, label, color, visible, in this order.
    Json to_dict() const;
    // Reads those keys of an entry; a key that is missing or of the wrong kind, and every key of
    // an entry that is not a map, keeps the default.
    void read_dict(const Json& d);
};

// The non-empty tags of a series list, each once.
template <class C> std::set<std::string> series_tags(const std::vector<C>& series) {
    std::set<std::string> tags;
    for (const C& s : series)
        if (!s.tag_name.empty()) tags.insert(s.tag_name);
    return tags;
}

// The colour for a series added to this list (next_series_color of their colours).
template <class C> std::string next_color_for(const std::vector<C>& series) {
    std::vector<std::string> used;
    used.reserve(series.size());
    for (const C& s : series) used.push_back(s.color);
    return next_series_color(used);
}

// Removes the series at index unless it is out of range or the last one.
template <class C> void remove_series(std::vector<C>& series, long long index) {
    if (index < 0 || static_cast<std::size_t>(index) >= series.size() || series.size() <= 1) return;
    series.erase(series.begin() + index);
}

// A record's count as a buffer capacity: negative counts keep nothing.
inline std::size_t capacity_of(long long count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

// The period of a chart's own sampling timer: the record's interval, at least 50 ms.
int sample_timer_interval(long long interval_ms);

// ---- Strip chart settings ---------------------------------------------------------------------

// The settings the strip charts (trend and dual-axis trend) share, with the rules on them.
struct StripChartSettings {
    explicit StripChartSettings(long long poll_interval_ms) : sample_interval_ms(poll_interval_ms) {}

    RecordNumber time_span_sec{100.0};
    long long x_samples = 200;
    long long sample_interval_ms;
    std::string x_label;
    bool show_x_grid = true;
    bool show_x_labels = true;
    RecordNumber y_min{0.0};
    RecordNumber y_max{100.0};
    std::string y_label;
    bool show_y_grid = true;
    bool show_y_labels = true;
    bool show_legend = true;
    std::string bg_color = "#f8faff";

    // These keys of a record, each missing one at its default; a record without time_span_sec
    // spans x_samples at poll_interval_ms. Throws WidgetRecordError for a key of the wrong kind
    // (the "curves" list included) before anything is taken.
    static StripChartSettings read(const Json& d, long long poll_interval_ms);
    // These keys written back in the records' order, in three runs between which each chart puts
    // its own keys: the time window (time_span_sec to x_samples), the X axis and the Y range
    // (x_label to y_max), and the Y axis look with the legend and background (show_y_grid to
    // bg_color). y_label is the chart's own to place.
    void write_window(Json& d) const;
    void write_axes(Json& d) const;
    void write_look(Json& d) const;
    // time_span_sec = max(1, seconds); x_samples = the span in samples at max(50 ms, the
    // interval), rounded, held within 10 to max_samples.
    void derive_window(double seconds, long long max_samples);
};

// The series of a record's list under `key`, one from_dict per entry; one default series when
// the list is missing or empty.
template <class C> std::vector<C> read_series(const Json& d, const char* key = "curves") {
    std::vector<C> out;
    const auto it = d.find(key);
    if (it != d.end() && it->is_array())
        for (const Json& e : *it) out.push_back(C::from_dict(e));
    if (out.empty()) out.emplace_back();
    return out;
}

// The series as a record's list under `key`.
template <class C> void write_series(Json& d, const std::vector<C>& series, const char* key = "curves") {
    Json list = Json::array();
    for (const C& c : series) list.push_back(c.to_dict());
    d[key] = std::move(list);
}

// ---- Chart look -------------------------------------------------------------------------------

inline const QColor CHART_EDGE_GRID{0xb0, 0xbc, 0xd4};   // first and last grid lines, the plot frame
inline const QColor CHART_INNER_GRID{0xdd, 0xe4, 0xf0};  // the other grid lines
inline const QColor CHART_TICK_TEXT{0x66, 0x80, 0xaa};   // tick and time labels
inline const QColor CHART_AXIS_TITLE{0x55, 0x77, 0xaa};  // axis titles
// The widget frame the charts paint themselves instead of a style sheet.
inline const QColor CHART_WIDGET_BORDER{0xb0, 0xbc, 0xd4};
// The text that sizes a Y tick-label column; it begins with U+2212, the labels with a hyphen.
inline constexpr const char* TICK_MEASURE_TEXT = "\u2212999.9";

// A grid line, "#b0bcd4" when it is the first or last of its direction, else "#dde4f0"; the
// end points are truncated to whole pixels.
void draw_grid_line(QPainter& p, bool edge, double x1, double y1, double x2, double y2);
// A title turned by `angle` degrees about `origin`, centred in a band `length` long and fs + 2
// wide beside it, in the axis-title colour unless another is given.
void draw_turned_title(QPainter& p, const QString& text, QPointF origin, double angle, double length, int fs,
                       const QColor& colour = CHART_AXIS_TITLE);
// The points of a polyline without those that lie within `tolerance` pixels of the line kept
// through their neighbours; the first and last always stay.
std::vector<QPointF> simplify_polyline(const std::vector<QPointF>& pts, double tolerance);
// One curve: a dot of radius 2.5 for a single point, else a line from each point to the next,
// pen 1.5 wide with round caps and joins.
void draw_series_line(QPainter& p, const std::vector<QPointF>& pts, const QColor& colour);
// The vertical grid (when `grid`) and the six time labels under the plot (when `labels` holds
// them), at fractions 0, 0.2 ... 1 of the plot width; then the X axis title when not empty.
void draw_time_axis(QPainter& p, double ml, double mt, double pw, double ph, bool grid,
                    const std::vector<std::string>& labels, int x_lbl_h, const std::string& x_label, int fs);
// Which labels of one axis are drawn, given the extent each takes along the axis (first, last),
// in their order along it: the first, then each that keeps `gap` clear of the last one drawn; the
// last label replaces the one drawn before it when it would be left out, so both ends of the axis
// stay labelled. A short axis shows fewer labels rather than overlapping ones.
std::vector<bool> spaced_labels(const std::vector<std::pair<double, double>>& extents, double gap);
// The tick labels of a vertical axis with their centres at `centres` (in order, either way), each
// `height` tall: which are drawn, a fifth of a line apart at least.
std::vector<bool> spaced_tick_labels(const std::vector<double>& centres, double height);
// A chart's title, centred in `box` when it fits there, else in `wider` (the whole title row),
// and cut with an ellipsis when it fits neither, so it never runs out of the widget or over the
// labels beside it. In the painter's font.
void draw_chart_title(QPainter& p, const QRectF& box, const QString& title, const QRectF& wider = QRectF());
// The six time labels of a window of span_sec ending lag_sec ago, left to right.
std::vector<std::string> time_axis_labels(double span_sec, double lag_sec = 0.0);
// The widget's 1 px frame, painted over the content.
void draw_widget_border(QPainter& p, int width, int height);

// The span a fixed-range axis scales by: hi - lo, never below 1e-09.
inline double axis_span(double lo, double hi) { return std::max(hi - lo, 1e-09); }
// The value of grid line i (0 to 4) of a fixed-range axis, i = 0 at lo.
inline double grid_value(double lo, double span, int i) { return lo + span * i / 4; }
// The five tick texts of a fixed-range axis from lo to hi, lowest first: the grid values ".0f".
std::array<std::string, 5> axis_tick_texts(double lo, double hi);

// ---- Legend -----------------------------------------------------------------------------------

// One legend entry: the series' position in its list, its text and colour.
struct LegendEntry {
    std::size_t index = 0;
    QString text;
    QColor colour;
};

// The legend text of a series: its label, else its tag, else "—"; then `suffix`.
QString legend_text(const std::string& label, const std::string& tag, std::string_view suffix = {});
// The room one entry takes in its row: fs + 2 + 6 + its text's advance + 14.
int legend_entry_width(const QFontMetrics& fm, int fs, const QString& text);
// The entries split into rows no wider than pw, in order; an entry wider than pw is alone in
// its row. No entries give no rows.
std::vector<std::vector<LegendEntry>> legend_rows(const QFontMetrics& fm, int fs, double pw,
                                                  const std::vector<LegendEntry>& entries);
// The legend band's height: one row of fs + 4 at least.
inline int legend_height(int fs, std::size_t rows) { return (fs + 4) * static_cast<int>(std::max<std::size_t>(1, rows)); }
// Each row from x = left, the first at y = top: a colour swatch and the text in its colour.
void paint_legend(QPainter& p, const QFontMetrics& fm, int fs, double left, double top,
                  const std::vector<std::vector<LegendEntry>>& rows);

// The store host of a widget: its window, or the window that window's parent sits in, and so on
// outward (a popup dialog is a window of its own inside the main window). nullptr when none is
// (a canvas that is never shown).
ChartStoreHost* find_chart_store_host(const QWidget* widget);

}  // namespace velquor
