#pragma once
// ScaleWidget: a platform weighing scale with a digital readout of its tag, a load bar against
// its rated capacity and an overload look at or above it, which blinks every 500 ms in Run mode.
#include <string>

#include "core/json.h"
#include "hmi/widgets/base.h"

class QTimer;

namespace velquor {

class ScaleWidget : public HMIWidget {
    Q_OBJECT

public:
    explicit ScaleWidget(QWidget* parent = nullptr);

    // The record's own keys, kept as stored; painting and the overload rule read them with their
    // defaults.
    Json units = "kg";
    Json decimals = 1;
    Json capacity = 100.0;
    Json color_platform = "#5c6b7a";
    Json color_load = "#22a855";
    Json color_overload = "#c53030";
    double _value = 0.0;
    // Whether the tag gave a number: until one comes, and after a value that is none, the
    // widget shows NO_VALUE_TEXT and its face as before any value.
    bool _has_value = false;
    bool _overloaded = false;
    bool _blink_on = true;
    QTimer* _blink_timer = nullptr;

    void _update_fonts() override { update(); }
    void set_edit_mode(bool value) override;
    void set_value(const Json& value) override;
    void _sync_blink_timer();
    void _on_blink_tick();
    Json to_dict() const override;
    void from_dict(const Json& d) override;
    double _capacity() const;
    // The load bar's share of the track: value over capacity within 0..1, 0 without a capacity.
    double _ratio() const;
    // The readout: the value with `decimals` digits, one space, the units.
    std::string _value_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velquor
