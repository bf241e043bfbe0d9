#pragma once
// Indicator: the ON/OFF state of one tag as a shaded lamp (circle, rounded rectangle or triangle)
// at the right, with the caption to its left.
#include <string>

#include "core/json.h"
#include "hmi/widgets/base.h"

namespace velquor {

// The indicator's ON rule: a text is ON when, lower-cased, it is "1", "true" or "on" (no
// trimming); any other value by its truth (non-zero numbers, NaN included, and true are ON).
bool indicator_value_on(const Json& value);

class Indicator : public HMIWidget {
    Q_OBJECT

public:
    explicit Indicator(QWidget* parent = nullptr);

    bool _value = false;
    std::string color_on = "#00e676";
    std::string color_off = "#cccccc";
    double lamp_ratio = 4.0;
    std::string lamp_shape = "Circle";

    void _update_fonts() override { update(); }
    void set_value(const Json& value) override;
    Json to_dict() const override;
    // Throws WidgetRecordError for a record that cannot be read; the widget is then unchanged.
    void from_dict(const Json& d) override;

    // The lamp's box for the current size and settings (left, top, width, height).
    QRectF _lamp_rect() const;
    // The caption's box: from past the left resize handle, which would cover its first letters
    // while the indicator is selected, to 8 px before the lamp.
    QRectF _caption_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The record's own lamp_ratio, written back as read (an integer stays an integer).
    RecordNumber _lamp_ratio_record{4.0};
};

}  // namespace velquor
