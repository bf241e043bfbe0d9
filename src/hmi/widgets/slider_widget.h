#pragma once
// SliderWidget: a setpoint slider over tag_min..tag_max in 1001 positions. The readout follows the
// handle while it moves; the value is written once, when the handle is released.
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "hmi/json_metatype.h"
#include "hmi/widgets/controls_on_demand.h"

class QLabel;
class QSlider;

namespace velquor {

class SliderWidget : public ControlsOnDemandWidget {
    Q_OBJECT

public:
    explicit SliderWidget(QWidget* parent = nullptr);
    bool _controls_pending() const override { return !_controls; }

    std::string units;
    int decimals = 1;
    double _value = 0.0;
    // Whether `_value` is a number the tag gave or the operator set: until then, and after a
    // value that is none, the value line shows NO_VALUE_TEXT and the handle rests at the start.
    bool _has_value = false;
    int bar_thickness = 6;
    std::string orientation = "Horizontal";

    void _update_fonts() override;
    Json to_dict() const override;
    void from_dict(const Json& d) override;
    void set_value(const Json& value) override;

    void refresh_labels();
    void _apply_orientation();
    void _apply_slider_style();
    int _to_slider(double value) const;
    double _from_slider(int pos) const;
    void _refresh_value_label();
    void _on_slider_moved(int pos);
    void _on_slider_released();
    // Writes the value as the readout shows it; false when nothing is written (Edit mode, no tag).
    bool _write_shown_value();

    // The caption, the slider and the readout, made on first need.
    OnDemand<QLabel> _lbl_name;
    OnDemand<QSlider> _slider;
    OnDemand<QLabel> _lbl_value;

signals:
    void write_tag(const QString& tag_name, const velquor::Json& value);

protected:
    bool eventFilter(QObject* source, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void _make_controls() override;
    QString _controls_look_state() const override;
    std::unique_ptr<ControlsOnDemandWidget> _controls_prototype() const override;

private:
    // The handle's position and the readout's text: the controls' own once they are made.
    void _set_slider_pos(int pos);
    int _pos = 0;
    QString _value_text;
    // A left press on the track (not the handle) is held; the last value polled meanwhile.
    bool _track_held = false;
    std::optional<Json> _polled_while_held;
    void _end_hold(bool wrote);
    struct Controls {
        QLabel* name;
        QSlider* slider;
        QLabel* value;
    };
    std::optional<Controls> _controls;
    const Controls& _made();
};

}  // namespace velquor
