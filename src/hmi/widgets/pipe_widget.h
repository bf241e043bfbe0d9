#pragma once
// PipeWidget: a straight pipe segment, horizontal or vertical, in its idle colour; while its tag
// is on it takes the flowing colour and carries white dashes, which move along it in Run mode.
#include <array>
#include <string_view>

#include "core/json.h"
#include "hmi/widgets/base.h"

class QTimer;

namespace velquor {

inline constexpr std::array<std::string_view, 2> PIPE_DIRECTIONS{"Horizontal", "Vertical"};

class PipeWidget : public HMIWidget {
    Q_OBJECT

public:
    explicit PipeWidget(QWidget* parent = nullptr);

    // The record's own keys, kept as stored; painting reads them with their defaults.
    Json direction = "Horizontal";
    Json pipe_width = 10;
    Json color_idle = "#94a3b8";
    Json color_flowing = "#2ea8e8";
    bool _flowing = false;
    // Phase of the dashes in widths of the dash pen: 0, 2, ... 14.
    double _dash_offset = 0.0;
    QTimer* _timer = nullptr;

    void _update_fonts() override { update(); }
    void set_value(const Json& value) override;
    void set_edit_mode(bool value) override;
    Json to_dict() const override;
    void from_dict(const Json& d) override;
    void _on_tick();
    void _sync_timer();
    // The drawn thickness: the stored width, at least 2.
    double _body_width() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velquor
