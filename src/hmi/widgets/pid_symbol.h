#pragma once
// PIDSymbolWidget: one ISA-5.1 style P&ID symbol (pumps, valves, regulators, vessels, fittings and
// instrument bubbles) with its caption. A diagram element only: it shows no live data. It is the
// widget the canvas's Connect Pipe tool joins.
#include <array>
#include <map>
#include <string>
#include <string_view>

#include <QColor>
#include <QPen>
#include <QPointF>
#include <QRectF>

#include "core/json.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/pid_symbol_seam.h"

class QPainter;

namespace velquor {

// The symbol catalogue, in the order the properties panel offers it.
inline constexpr std::array<std::string_view, 19> PID_SYMBOLS{
    "Centrifugal Pump",        "Control Valve",     "Check Valve",       "Relief Valve",
    "Pressure Regulator",      "Heat Exchanger",    "Compressor",        "Filter / Strainer",
    "Storage Tank",            "Pressure Vessel",   "Mixer / Agitator",  "Instrument Bubble",
    "Pressure Transmitter",    "Level Transmitter", "Flow Transmitter",  "Temperature Transmitter",
    "Pressure Gauge",          "Flange",            "Reducer"};

// The instrument bubbles (a circle with the caption inside) and the caption each suggests.
extern const std::map<std::string, std::string, std::less<>> BUBBLE_DEFAULT_TAG;
bool is_bubble_symbol(std::string_view name);

class PIDSymbolWidget : public HMIWidget, public PIDSymbolEndpoint {
    Q_OBJECT

public:
    explicit PIDSymbolWidget(QWidget* parent = nullptr);

    // The record's own keys, kept as stored; painting reads them with their defaults.
    Json line_color = "#2563ab";
    Json fill_color = "#dce8f8";
    Json line_width = 2;

    // The symbol's catalogue name as text ("" for a stored value that is not text).
    std::string symbol_type() const override;
    const Json& symbol_type_value() const { return _symbol_type; }
    void set_symbol_type(Json value) { _symbol_type = std::move(value); }

    void _update_fonts() override { update(); }
    void set_value(const Json& value) override;
    Json to_dict() const override;
    // Throws WidgetRecordError for a record whose base keys cannot be read.
    void from_dict(const Json& d) override;

    static QPointF _p(const QRectF& rect, double fx, double fy);

    // Typed views of the stored keys, as the painting uses them.
    QColor _line_qcolor() const;
    QColor _fill_qcolor() const;
    double _line_width_value() const;
    // The frame's line pen: line colour, width at least 1, solid, miter join.
    QPen _line_pen() const;
    // The caption band's height and the drawing rectangle above it, for the current size.
    int _caption_height() const;
    QRectF _drawing_rect() const;
    // The bubble's font size in points for a bubble `diameter` pixels across.
    static int _bubble_font_size(int diameter);

    // The thirteen drawings, one per catalogue name that is not a bubble.
    void _draw_pump(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_control_valve(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_check_valve(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_relief_valve(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_pressure_regulator(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_heat_exchanger(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_compressor(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_filter(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_storage_tank(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_pressure_vessel(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_mixer(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_flange(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_reducer(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The pens the regulator, filter and flange build: line colour, bevel join, square cap.
    QPen _dashed_pen() const;
    QPen _heavy_pen() const;
    // Calls the drawing for the symbol name; false for a name with none.
    bool _draw_symbol(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    // Both valve bodies and the regulator share the bowtie.
    static void _draw_bowtie(QPainter& painter, const QRectF& rect);

    Json _symbol_type = "Centrifugal Pump";
};

}  // namespace velquor
