#pragma once
// TankWidget: a vessel in one of five outlines, filled from the bottom in proportion to its tag
// between tag_min and tag_max, with the value and its units in the middle and the caption above.
// In Run mode the liquid glides to a new value on a 40 ms timer that runs only while it moves.
#include <array>
#include <string_view>

#include <QPainterPath>
#include <QRectF>

#include "core/json.h"
#include "hmi/widgets/base.h"

class QTimer;

namespace velquor {

inline constexpr std::array<std::string_view, 5> TANK_SHAPES{"Rectangle", "Cylinder", "Dome Top", "Conical Bottom",
                                                             "Horizontal Cylinder"};

class TankWidget : public HMIWidget {
    Q_OBJECT

public:
    explicit TankWidget(QWidget* parent = nullptr);

    // The record's own keys, kept as stored; painting reads them with their defaults.
    Json units = "%";
    Json decimals = 1;
    Json fill_color = "#2ea8e8";
    Json tank_shape = "Rectangle";
    // Target level (the last accepted value, clamped) and the level drawn, which follows it.
    double _value = 0.0;
    // Whether the tag gave a number: until one comes, and after a value that is none, the
    // widget shows NO_VALUE_TEXT and its face as before any value.
    bool _has_value = false;
    double _display_value = 0.0;
    QTimer* _fill_timer = nullptr;

    void _update_fonts() override { update(); }
    // One glide step: a fifth of the gap, or the target once the gap is under 0.05.
    void _on_fill_tick();
    void set_edit_mode(bool value) override;
    void set_value(const Json& value) override;
    // Ends the glide at its goal, for a picture of one moment.
    void settle_motion();
    Json to_dict() const override;
    void from_dict(const Json& d) override;
    QPainterPath _outline_path(const QRectF& body) const;
    // The value text: the target with `decimals` digits, then the units.
    std::string _value_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velquor
