#pragma once
// The IEC 61131-3 drawing of a rung: the one wire pen, the contact and coil glyphs, the palette's
// branch and box glyphs, the fixed-size contact and coil symbol widgets, and the wire painted
// across an element's full width. The rung and the palette draw with the same functions, so an
// icon looks exactly like what lands on the rung. The glyph functions leave the painter's pen,
// brush, font and antialiasing as they last set them.
#include <QColor>
#include <QPen>
#include <QString>
#include <QWidget>

class QPainter;
class QPaintEvent;

namespace velquor::ladder {

// True when the colour is the energised colour; false for an invalid one.
bool _is_live_color(const QColor& color);

// The pen of every wire and glyph line: cosmetic, flat-capped, and a whole number of device
// pixels wide (energised wires wider), so lines rasterise evenly at fractional display scales
// and at any zoom of the live monitor.
QPen _wire_pen(const QPainter& p, const QColor& color);

// The glyphs in the rectangle (0, 0)-(w, h) of the painter, with the rung wire through them.
void _draw_contact_glyph(QPainter& p, double w, double h, const QString& op, const QColor& color);
void _draw_coil_glyph(QPainter& p, double w, double h, const QString& op, const QColor& color);
void _draw_branch_glyph(QPainter& p, double w, double h, const QColor& color);
void _draw_box_glyph(QPainter& p, double w, double h, const QString& text, const QColor& color);

// The rung wire across the widget's full width at the symbol wire's height (SYMBOL_H / 2 above
// its bottom), so a label wider than the symbol leaves no gap. Called from the widget's own
// paint handler.
void _paint_full_width_rail(QWidget* widget, bool live);

// A contact (or coil) symbol of 34 x 22 pixels on the rung. Any op is accepted: the ones without
// a special drawing show the plain contact (coil).
class SymbolWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int W = 34;
    void set_op(const QString& op);
    // Repaints only when the state changes.
    void set_live(bool active);
    const QString& op() const noexcept { return _op; }
    bool live() const noexcept { return _live; }

protected:
    enum class Shape { Contact, Coil };
    SymbolWidget(Shape shape, const QString& op, QWidget* parent);
    void paintEvent(QPaintEvent* event) override;

private:
    Shape _shape;
    QString _op;
    bool _live = false;
};

class ContactSymbolWidget : public SymbolWidget {
    Q_OBJECT
public:
    explicit ContactSymbolWidget(const QString& op = QStringLiteral("XIC"), QWidget* parent = nullptr)
        : SymbolWidget(Shape::Contact, op, parent) {}
};

class CoilSymbolWidget : public SymbolWidget {
    Q_OBJECT
public:
    explicit CoilSymbolWidget(const QString& op = QStringLiteral("OTE"), QWidget* parent = nullptr)
        : SymbolWidget(Shape::Coil, op, parent) {}
};

}  // namespace velquor::ladder
