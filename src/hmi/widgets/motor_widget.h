#pragma once
// MotorWidget: a motor or pump whose tag is its state (0 Stopped, 1 Running, 2 Fault), drawn as a
// shaded status disc with a rotor or as a side view of a pump skid, in the state's colour. In Run
// mode the rotor spokes or fan blades turn 12 degrees every 40 ms while the state is Running.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <QColor>

#include "core/json.h"
#include "hmi/widgets/base.h"

class QTimer;

namespace velquor {

inline constexpr std::array<std::string_view, 2> MOTOR_SHAPES{"Circular", "Pump Skid"};
extern const std::map<std::int64_t, std::string> MOTOR_STATES;

class MotorWidget : public HMIWidget {
    Q_OBJECT

public:
    explicit MotorWidget(QWidget* parent = nullptr);

    // The record's own keys, kept as stored; painting reads them with their defaults.
    Json motor_shape = "Circular";
    Json color_stopped = "#94a3b8";
    Json color_running = "#22a855";
    Json color_fault = "#c53030";
    // The state taken from the tag; a number beyond the 64-bit range is held at its end, which is
    // an "other integer" like any but 0, 1 and 2.
    std::int64_t _state = 0;
    double _anim_angle = 0.0;
    QTimer* _timer = nullptr;

    void _update_fonts() override { update(); }
    void _on_tick();
    void _sync_timer();
    void set_edit_mode(bool value) override;
    void set_value(const Json& value) override;
    QColor _state_color() const;
    Json to_dict() const override;
    void from_dict(const Json& d) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _paint_circular(QPainter& painter) const;
    void _paint_pump_skid(QPainter& painter) const;
};

}  // namespace velquor
