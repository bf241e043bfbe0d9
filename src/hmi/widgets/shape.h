#pragma once
// ShapeWidget: one decorative figure, flat (rectangle, ellipse, line, triangle) or a shaded
// pseudo-3D solid (cube, sphere, cylinder, cone, pyramid), with fill and border colours and alphas.
#include <array>
#include <string_view>

#include <QColor>
#include <QPen>
#include <QPointF>
#include <QRectF>

#include "core/json.h"
#include "hmi/widgets/base.h"

class QPainter;

namespace velquor {

inline constexpr std::array<std::string_view, 4> SHAPE_TYPES_2D{"Rectangle", "Ellipse", "Line", "Triangle"};
inline constexpr std::array<std::string_view, 5> SHAPE_TYPES_3D{"Cube", "Sphere", "Cylinder", "Cone", "Pyramid"};
inline constexpr std::array<std::string_view, 9> SHAPE_TYPES{"Rectangle", "Ellipse", "Line",    "Triangle", "Cube",
                                                             "Sphere",    "Cylinder", "Cone",   "Pyramid"};
inline constexpr std::array<std::string_view, 4> LINE_DIRS{"Horizontal", "Vertical", "Diagonal \u2198",
                                                           "Diagonal \u2197"};

class ShapeWidget : public HMIWidget {
    Q_OBJECT

public:
    explicit ShapeWidget(QWidget* parent = nullptr);

    // The record's own keys, kept as stored; painting reads them with their defaults.
    Json shape_type = "Rectangle";
    Json line_dir = "Horizontal";
    Json fill_color = "#a8c4e8";
    Json fill_alpha = 200;
    Json border_color = "#2563ab";
    Json border_width = 2;
    Json border_alpha = 255;

    Json to_dict() const override;
    // Throws WidgetRecordError for a record whose base keys cannot be read.
    void from_dict(const Json& d) override;

    static QPointF _p(const QRectF& rect, double fx, double fy);

    // Typed views of the stored keys, as the painting uses them: the colours with their alphas
    // (held within 0..255) and the border width, never below 0.
    QColor _fill() const;
    QColor _border() const;
    double _border_width() const;

    void _draw_cube(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_sphere(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_cylinder(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_cone(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;
    void _draw_pyramid(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velquor
