#pragma once
// ToggleSwitchWidget: an animated on/off slide switch. A Run-mode click writes write_value, or 0
// while it shows ON; the knob follows the tag's value when it comes back. While the operator holds
// it pressed, polled values wait, so the release writes the opposite of what they pressed. Each
// release's write goes through the press path (each after a scan read the one before), and a
// quick next tap flips what the last one asked, not a value shown from before it.
#include <optional>
#include <string>

#include "core/json.h"
#include "hmi/json_metatype.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/momentary_release.h"

class QTimer;

namespace velquor {

class ToggleSwitchWidget : public HMIWidget {
    Q_OBJECT

public:
    explicit ToggleSwitchWidget(QWidget* parent = nullptr);
    ~ToggleSwitchWidget() override;

    std::string color_on = "#22a855";
    std::string color_off = "#94a3b8";
    Json write_value = 1;
    bool _value = false;
    double _knob_frac = 0.0;
    double _knob_target = 0.0;
    QTimer* _anim_timer = nullptr;

    void _update_fonts() override;
    Json to_dict() const override;
    std::vector<WrittenText> written_texts() const override { return {{"write_value", ""}}; }
    void from_dict(const Json& d) override;
    void set_value(const Json& value) override;
    // A new Run session starts from what the tag reports.
    void set_edit_mode(bool value) override;
    // Ends the glide at its goal, for a picture of one moment.
    void settle_motion();
    void _animate_to(double target);
    void _on_anim_tick();
    // The track colour at the knob's current position.
    QColor _track_color() const;

signals:
    void write_tag(const QString& tag_name, const velquor::Json& value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Hidden mid-press, the release never comes: the press ends there.
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // A Run-mode left press not yet released, and the last value polled during it.
    bool _held = false;
    std::optional<Json> _polled_while_held;
    // What the last tap asked (1 for ON), for a quick next one.
    LastTap _tap;
    void _end_hold();
};

}  // namespace velquor
