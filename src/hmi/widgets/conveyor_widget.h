#pragma once
// ConveyorWidget: a rounded belt between two end rollers, horizontal or vertical. While its tag is
// on the belt takes the running colour and carries chevrons, which slide along it in Run mode.
#include <array>
#include <string_view>

#include <QRectF>

#include "core/json.h"
#include "hmi/widgets/base.h"

class QTimer;

namespace velquor {

inline constexpr std::array<std::string_view, 2> CONVEYOR_DIRECTIONS{"Horizontal", "Vertical"};
// Spacing of the chevrons along the belt, and the period of their phase.
inline constexpr double _CHEVRON_PITCH = 24;

class ConveyorWidget : public HMIWidget {
    Q_OBJECT

public:
    explicit ConveyorWidget(QWidget* parent = nullptr);

    // The record's own keys, kept as stored; painting reads them with their defaults.
    Json direction = "Horizontal";
    Json belt_width = 30;
    Json color_idle = "#94a3b8";
    Json color_running = "#3a4a63";
    Json color_chevron = "#fbbf24";
    bool _running = false;
    // Phase of the chevrons in pixels: 0, 2, ... 22.
    double _chevron_offset = 0.0;
    QTimer* _timer = nullptr;

    void _update_fonts() override { update(); }
    void set_value(const Json& value) override;
    void set_edit_mode(bool value) override;
    Json to_dict() const override;
    void from_dict(const Json& d) override;
    void _on_tick();
    void _sync_timer();
    // The drawn thickness: the stored width, at least 10.
    double _belt_thickness() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _draw_chevrons(QPainter& painter, const QRectF& belt_rect, bool vertical, double length) const;
};

}  // namespace velquor
