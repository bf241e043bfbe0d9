#pragma once
// ValveWidget: a two-position process valve shown from its feedback tag (0 Closed, 1 Open, any
// other value Moving, which pulses in Run mode), drawn as a P&ID bowtie or an electric actuator
// valve. In Run mode a left click commands it: "toggle" writes the opposite state on release,
// "momentary" writes 1 on press and 0 on release, to the command tag or else the feedback tag.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <QColor>
#include <QString>

#include "core/json.h"
#include "hmi/json_metatype.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/momentary_release.h"

class QTimer;

namespace velquor {

// (display text, stored value) of the valve's write modes, as the properties panel offers them.
inline constexpr std::array<std::pair<const char*, const char*>, 3> VALVE_WRITE_MODES{{
    {"None (display only)", "none"},
    {"Toggle", "toggle"},
    {"Momentary", "momentary"},
}};

inline constexpr std::array<std::string_view, 2> VALVE_SHAPES{"Bowtie", "Electric Actuator"};

class ValveWidget : public HMIWidget {
    Q_OBJECT

public:
    explicit ValveWidget(QWidget* parent = nullptr);
    ~ValveWidget() override;

    // The record's own keys, kept as stored; painting and clicks read them with their defaults.
    Json valve_shape = "Bowtie";
    Json color_open = "#22a855";
    Json color_closed = "#c53030";
    Json color_moving = "#f59e0b";
    Json write_mode = "none";
    Json write_tag_name = "";
    double _value = 0.0;
    int _cmd_value = 0;
    // What the last toggle tap asked (see LastTap).
    LastTap _tap;
    double _pulse_phase = 0.0;
    QTimer* _timer = nullptr;

    void _update_fonts() override { update(); }
    void set_edit_mode(bool value) override;
    void set_value(const Json& value) override;
    std::set<std::string> all_tags() const override;
    void receive_tag(const std::string& name, const Json& value) override;
    Json to_dict() const override;
    void from_dict(const Json& d) override;

    bool _is_moving() const;
    QColor _state_color() const;
    void _sync_timer();
    void _on_tick();
    // The tag a click writes: the command tag when set, else the feedback tag.
    std::string _write_target() const;

signals:
    void write_tag(const QString& tag_name, const velquor::Json& value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _paint_bowtie(QPainter& painter) const;
    void _paint_electric_actuator(QPainter& painter) const;
};

}  // namespace velquor
