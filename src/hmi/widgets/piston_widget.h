#pragma once
// PistonWidget: a pneumatic or hydraulic cylinder whose rod strokes to the commanded end, from the
// general tag (true extends, anything else retracts) or from separate Forward and Reverse tags
// (true commands that direction). In Run mode the rod glides there on a 30 ms timer and stops.
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "hmi/widgets/base.h"

class QTimer;

namespace velquor {

inline constexpr std::array<std::string_view, 2> PISTON_DIRECTIONS{"Horizontal", "Vertical"};

// The truth of a command value: a text when its lower-case form is "1", "true" or "on"; any other
// value by its plain truth.
bool _is_truthy(const Json& value);

class PistonWidget : public HMIWidget {
    Q_OBJECT

public:
    explicit PistonWidget(QWidget* parent = nullptr);

    // The record's own keys, kept as stored; painting and the glide read them with their defaults.
    Json direction = "Horizontal";
    Json move_speed = 0.15;
    Json color_barrel = "#5c6b7a";
    Json color_rod = "#c9ced6";
    Json color_running = "#e0a72e";
    Json tag_forward = "";
    Json tag_reverse = "";
    double _target = 0.0;
    double _extension = 0.0;
    bool _moving = false;
    QTimer* _timer = nullptr;

    void _update_fonts() override { update(); }
    void set_edit_mode(bool value) override;
    void set_value(const Json& value) override;
    // Ends the glide at its goal, for a picture of one moment.
    void settle_motion();
    void receive_tag(const std::string& name, const Json& value) override;
    std::set<std::string> all_tags() const override;
    Json to_dict() const override;
    void from_dict(const Json& d) override;

    Q_INVOKABLE void set_rotation(double new_rotation);
    static bool _is_perpendicular(double rotation);
    std::pair<double, double> _effective_dims() const;
    void _command(double new_target);
    void _sync_timer();
    void _on_tick();
    // The fraction of the remaining stroke covered per tick, held to (0, 1]: at 0 the rod would
    // never arrive and beyond 2 it would swing ever wider; a stored non-number moves at 0.15.
    double _speed() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velquor
