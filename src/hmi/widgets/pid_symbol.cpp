/*
 * Paints the symbol and its caption, and carries the symbol's look to and from the widget's
 * record. The record values stay as raw Json, and the typed getters turn them into colours and
 * widths at each paint, with the constants below as fallbacks. paintEvent takes one of two paths:
 * a bubble name gives a circle with the caption inside it, and other names go through the table in
 * _draw_symbol to a drawing method, with the caption in a band underneath.
 */
#include "hmi/widgets/pid_symbol.h"

#include <algorithm>

#include <QPainter>

#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/stored_values.h"

namespace velquor {

namespace {

constexpr const char* kSymbolLineColor = "#2563ab";
constexpr const char* kSymbolFillColor = "#dce8f8";
constexpr double kLineWidth = 2.0;

}  // namespace

const std::map<std::string, std::string, std::less<>> BUBBLE_DEFAULT_TAG{
    {"Instrument Bubble", "PT-101"}, {"Pressure Transmitter", "PT-101"}, {"Level Transmitter", "LT-101"},
    {"Flow Transmitter", "FT-101"},  {"Temperature Transmitter", "TT-101"}, {"Pressure Gauge", "PG-101"}};

bool is_bubble_symbol(std::string_view name) { return BUBBLE_DEFAULT_TAG.find(name) != BUBBLE_DEFAULT_TAG.end(); }

PIDSymbolWidget::PIDSymbolWidget(QWidget* parent) : HMIWidget(parent) {
    widget_label = "PT-101";
    resize(100, 100);
    setAttribute(Qt::WA_TranslucentBackground, true);
    _show_through_container_sheets();
}

std::string PIDSymbolWidget::symbol_type() const { return stored_text(_symbol_type); }

void PIDSymbolWidget::set_value(const Json&) {}

Json PIDSymbolWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["symbol_type"] = _symbol_type;
    d["line_color"] = line_color;
    d["fill_color"] = fill_color;
    d["line_width"] = line_width;
    return d;
}

// The base reads first, so if it throws, the four keys read here still hold their earlier values.
void PIDSymbolWidget::from_dict(const Json& d) {
    HMIWidget::from_dict(d);
    _symbol_type = stored_key(d, "symbol_type", "Centrifugal Pump");
    line_color = stored_key(d, "line_color", kSymbolLineColor);
    fill_color = stored_key(d, "fill_color", kSymbolFillColor);
    line_width = stored_key(d, "line_width", 2);
    update();
}

QPointF PIDSymbolWidget::_p(const QRectF& rect, double fx, double fy) {
    return QPointF(rect.left() + fx * rect.width(), rect.top() + fy * rect.height());
}

QColor PIDSymbolWidget::_line_qcolor() const { return stored_color(line_color, kSymbolLineColor); }

QColor PIDSymbolWidget::_fill_qcolor() const { return stored_color(fill_color, kSymbolFillColor); }

double PIDSymbolWidget::_line_width_value() const { return stored_number(line_width, kLineWidth); }

QPen PIDSymbolWidget::_line_pen() const {
    QPen pen(_line_qcolor(), std::max(1.0, _line_width_value()));
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

QPen PIDSymbolWidget::_dashed_pen() const {
    return QPen(QBrush(_line_qcolor()), std::max(1.0, _line_width_value()), Qt::DashLine, Qt::SquareCap,
                Qt::BevelJoin);
}

// Twice the line width but at least 2: a stored width of 2 gives 4, and 0.5 gives 2.
QPen PIDSymbolWidget::_heavy_pen() const {
    return QPen(QBrush(_line_qcolor()), std::max(2.0, 2.0 * _line_width_value()), Qt::SolidLine, Qt::SquareCap,
                Qt::BevelJoin);
}

int PIDSymbolWidget::_caption_height() const { return std::max(font_size() + 8, 18); }

// For a 100 by 100 widget with font size 10 the caption band is 18 high, which leaves a rectangle
// at (4, 2) of 92 by 78. The floor of 6 keeps the size positive when the widget is smaller than
// its margins and caption.
QRectF PIDSymbolWidget::_drawing_rect() const {
    const int w = width();
    const int h = height();
    return QRectF(4, 2, std::max(6, w - 8), std::max(6, h - _caption_height() - 4));
}

// A bubble 96 across gives 17.28, rounded to 17; one 30 across gives 5, raised to 7.
int PIDSymbolWidget::_bubble_font_size(int diameter) {
    return std::max(7, static_cast<int>(py_round(diameter * 0.18)));
}

void PIDSymbolWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.save();
        _apply_rotation(p);
        const int w = width();
        const int h = height();
        const QColor fc = _fill_qcolor();
        const QPen pen = _line_pen();
        const QString caption = to_qstring(widget_label);
        // get_ref needs a stored string, so is_string has to be tested first; a value of another
        // type takes the other branch, where _draw_symbol turns it down.
        if (_symbol_type.is_string() && is_bubble_symbol(_symbol_type.get_ref<const std::string&>())) {
            // The circle is fitted to the shorter side and centred: a 140 by 100 widget gets a
            // diameter of 96 at (22, 2).
            const int d = std::max(6, std::min(w, h) - 4);
            const QRectF square((w - d) / 2.0, (h - d) / 2.0, d, d);
            p.setPen(pen);
            p.setBrush(QBrush(fc));
            p.drawEllipse(square);
            p.setPen(QPen(_line_qcolor(), 1));
            p.setFont(_make_font(_bubble_font_size(d), true));
            p.drawText(square, Qt::AlignCenter, caption);
        } else {
            const int hc = _caption_height();
            const QRectF rect = _drawing_rect();
            p.setPen(pen);
            p.setBrush(QBrush(fc));
            _draw_symbol(p, rect, fc, pen);
            // Font and pen are set after the drawing because a drawing may leave its own pen
            // behind, as the filter and the flange do with theirs.
            p.setFont(_make_font());
            p.setPen(QPen(QColor(to_qstring(text_color))));
            p.drawText(QRectF(0, h - hc, w, hc), Qt::AlignCenter, caption);
        }
        p.restore();
    }
    // The base opens its own painter for the selection frame, after this one has ended.
    HMIWidget::paintEvent(event);
}

// A false result means nothing was drawn; paintEvent ignores it, so a symbol with an unknown name
// shows its caption alone.
bool PIDSymbolWidget::_draw_symbol(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const {
    using Draw = void (PIDSymbolWidget::*)(QPainter&, const QRectF&, const QColor&, const QPen&) const;
    // Built once, on the first call. The keys must match the catalogue names letter for letter; a
    // new symbol that is not a bubble needs an entry here as well as in PID_SYMBOLS.
    static const std::map<std::string, Draw, std::less<>> drawings{
        {"Centrifugal Pump", &PIDSymbolWidget::_draw_pump},
        {"Control Valve", &PIDSymbolWidget::_draw_control_valve},
        {"Check Valve", &PIDSymbolWidget::_draw_check_valve},
        {"Relief Valve", &PIDSymbolWidget::_draw_relief_valve},
        {"Pressure Regulator", &PIDSymbolWidget::_draw_pressure_regulator},
        {"Heat Exchanger", &PIDSymbolWidget::_draw_heat_exchanger},
        {"Compressor", &PIDSymbolWidget::_draw_compressor},
        {"Filter / Strainer", &PIDSymbolWidget::_draw_filter},
        {"Storage Tank", &PIDSymbolWidget::_draw_storage_tank},
        {"Pressure Vessel", &PIDSymbolWidget::_draw_pressure_vessel},
        {"Mixer / Agitator", &PIDSymbolWidget::_draw_mixer},
        {"Flange", &PIDSymbolWidget::_draw_flange},
        {"Reducer", &PIDSymbolWidget::_draw_reducer},
    };
    if (!_symbol_type.is_string()) return false;
    const auto it = drawings.find(_symbol_type.get_ref<const std::string&>());
    if (it == drawings.end()) return false;
    (this->*(it->second))(painter, rect, fc, pen);
    return true;
}

}  // namespace velquor
