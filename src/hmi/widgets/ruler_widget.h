#pragma once
// RulerWidget: a graduated linear scale (base line, numbered major ticks, minor ticks), laid out
// horizontally or vertically, with a pointer at its tag's live value when a tag is set.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "hmi/widgets/base.h"

class QPainter;

namespace velquor {

inline constexpr std::array<std::string_view, 2> RULER_ORIENTATIONS{"Horizontal", "Vertical"};

class RulerWidget : public HMIWidget {
    Q_OBJECT

public:
    // Majors beyond this many, or closer than MIN_TICK_SPACING pixels, are not drawn one by one:
    // the scale then shows its base line and its two end ticks only. Minor ticks closer than the
    // spacing are left out.
    static constexpr double MAX_MAJOR_TICKS = 2000;
    static constexpr double MIN_TICK_SPACING = 2.0;

    explicit RulerWidget(QWidget* parent = nullptr);

    // The record's own keys, kept as stored; painting reads them with their defaults.
    Json orientation = "Horizontal";
    Json min_value = 0.0;
    Json max_value = 10.0;
    Json major_step = 1.0;
    Json minor_per_major = 10;
    Json line_color = "#1e2d4a";
    Json pointer_color = "#c53030";
    double _value = 0.0;

    void _update_fonts() override { update(); }
    void set_value(const Json& value) override;
    Json to_dict() const override;
    // Throws WidgetRecordError for a record whose base keys cannot be read.
    void from_dict(const Json& d) override;

    static bool _is_perpendicular(double rotation);
    // The layout size (width, height): the frame's, exchanged at quarter turns.
    std::pair<double, double> _effective_dims() const;
    // Sets the rotation; crossing between a quarter turn and any other angle exchanges the frame's
    // width and height about its centre, keeping the font size.
    Q_INVOKABLE void set_rotation(double new_rotation);
    // The major tick values, from min_value by major_step. When there would be more than
    // MAX_MAJOR_TICKS of them, only the first and the last.
    std::vector<double> _major_values() const;
    // The number of major intervals (majors minus one); a real, since a tiny step against a wide
    // span gives more than any integer type holds.
    double _major_count() const;
    void _paint_horizontal(QPainter& painter, double w, double h) const;
    void _paint_vertical(QPainter& painter, double w, double h) const;
    // A tick label: Python's format(value, "g").
    static std::string _fmt(double value);

    // Typed views of the stored keys.
    double _min() const;
    double _max() const;
    double _step() const;
    long long _minor_per_major() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Draws the majors with their labels and the minors along one axis. `at` maps a value to its
    // position on the axis, `major` and `minor` draw one tick (and label) there.
    template <class At, class Major, class Minor>
    void _paint_ticks(double axis_length, const At& at, const Major& major, const Minor& minor) const;
};

}  // namespace velquor
