#include "hmi/ladder/ladder_glyphs.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QPainter>
#include <QRectF>

#include "hmi/ladder/ladder_constants.h"

namespace velquor::ladder {

namespace {

int trunc_int(double v) { return static_cast<int>(std::trunc(v)); }

// The bold monospace font of the letters inside a glyph.
void set_glyph_font(QPainter& p, double h, double factor) {
    QFont font(QStringLiteral("Consolas"));
    font.setPointSize(std::max(6, trunc_int(factor * h)));
    font.setBold(true);
    p.setFont(font);
}

// The centre row and the bar positions shared by the contact and the coil.
struct Frame {
    double m, s, x1, x2;
    Frame(double w, double h) : m(h / 2), s(0.32 * h), x1(0.36 * w), x2(0.64 * w) {}
};

void draw_wire(QPainter& p, double w, const Frame& f, const QColor& color) {
    p.setPen(_wire_pen(p, color));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.drawLine(0, trunc_int(f.m), trunc_int(w), trunc_int(f.m));
}

void draw_letter(QPainter& p, double h, const Frame& f, const QString& letter, const QColor& color) {
    set_glyph_font(p, h, 0.32);
    p.setPen(QPen(color));
    p.drawText(QRectF(f.x1, f.m - 8, f.x2 - f.x1, 16), Qt::AlignCenter, letter);
}

}  // namespace

bool _is_live_color(const QColor& color) { return color.isValid() && color == QColor(C_LIVE_ON); }

QPen _wire_pen(const QPainter& p, const QColor& color) {
    double scale = std::abs(p.deviceTransform().m11());
    if (scale == 0) scale = 1.0;
    const int base = _is_live_color(color) ? LIVE_LINE_W : LINE_W;
    QPen pen(color);
    pen.setStyle(Qt::SolidLine);
    pen.setCosmetic(true);
    pen.setWidth(std::max(1, trunc_int(scale * base + 0.5)));
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

void _draw_contact_glyph(QPainter& p, double w, double h, const QString& op, const QColor& color) {
    const Frame f(w, h);
    if (_is_live_color(color)) p.fillRect(QRectF(f.x1, f.m - f.s, f.x2 - f.x1, 2 * f.s), QColor(C_LIVE_FILL));
    draw_wire(p, w, f, color);
    p.drawLine(trunc_int(f.x1), trunc_int(f.m - f.s), trunc_int(f.x1), trunc_int(f.m + f.s));
    p.drawLine(trunc_int(f.x2), trunc_int(f.m - f.s), trunc_int(f.x2), trunc_int(f.m + f.s));
    p.setRenderHint(QPainter::Antialiasing, true);
    const std::string op_text = op.toStdString();
    if (op == QLatin1String("XIO")) {
        p.drawLine(trunc_int(f.x1), trunc_int(f.m + f.s), trunc_int(f.x2), trunc_int(f.m - f.s));
    } else if (const std::string_view letter = edge_letter(op_text); !letter.empty()) {
        draw_letter(p, h, f, QString::fromLatin1(letter.data(), static_cast<qsizetype>(letter.size())), color);
    }
}

void _draw_coil_glyph(QPainter& p, double w, double h, const QString& op, const QColor& color) {
    const Frame f(w, h);
    if (_is_live_color(color)) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(C_LIVE_FILL));
        p.drawRoundedRect(QRectF(f.x1 - f.s, f.m - f.s, (f.x2 - f.x1) + 2 * f.s, 2 * f.s), f.s, f.s);
        p.setBrush(Qt::NoBrush);
    }
    draw_wire(p, w, f, color);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.drawArc(QRectF(f.x1 - f.s, f.m - f.s, 2 * f.s, 2 * f.s), 1440, 2880);
    p.drawArc(QRectF(f.x2 - f.s, f.m - f.s, 2 * f.s, 2 * f.s), 4320, 2880);
    if (op == QLatin1String("OTL"))
        draw_letter(p, h, f, QStringLiteral("L"), color);
    else if (op == QLatin1String("OTU"))
        draw_letter(p, h, f, QStringLiteral("U"), color);
}

void _draw_branch_glyph(QPainter& p, double w, double h, const QColor& color) {
    p.setPen(_wire_pen(p, color));
    p.setRenderHint(QPainter::Antialiasing, false);
    const int left = trunc_int(0.16 * w), right = trunc_int(0.84 * w);
    const int top = trunc_int(0.28 * h), bottom = trunc_int(0.72 * h);
    p.drawLine(left, top, right, top);
    p.drawLine(left, bottom, right, bottom);
    p.drawLine(left, top, left, bottom);
    p.drawLine(right, top, right, bottom);
}

void _draw_box_glyph(QPainter& p, double w, double h, const QString& text, const QColor& color) {
    p.setPen(_wire_pen(p, color));
    const double pad = 0.08 * w;
    p.drawRoundedRect(QRectF(pad, 0.12 * h, w - 2 * pad, 0.76 * h), 3, 3);
    set_glyph_font(p, h, 0.34);
    p.drawText(QRectF(0, 0, w, h), Qt::AlignCenter, text);
}

void _paint_full_width_rail(QWidget* widget, bool live) {
    QPainter p(widget);
    p.setPen(_wire_pen(p, QColor(live ? C_LIVE_ON : C_SYMBOL)));
    const int y = widget->height() - SYMBOL_H / 2;
    p.drawLine(0, y, widget->width(), y);
}

// ---- Symbol widgets -------------------------------------------------------------------------

SymbolWidget::SymbolWidget(Shape shape, const QString& op, QWidget* parent)
    : QWidget(parent), _shape(shape), _op(op) {
    setFixedSize(W, SYMBOL_H);
}

void SymbolWidget::set_op(const QString& op) {
    _op = op;
    update();
}

void SymbolWidget::set_live(bool active) {
    if (active == _live) return;
    _live = active;
    update();
}

void SymbolWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor color(_live ? C_LIVE_ON : C_SYMBOL);
    if (_shape == Shape::Contact)
        _draw_contact_glyph(p, W, SYMBOL_H, _op, color);
    else
        _draw_coil_glyph(p, W, SYMBOL_H, _op, color);
}

}  // namespace velquor::ladder
