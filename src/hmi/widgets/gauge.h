#pragma once
// Gauge: one numeric tag on a 240-degree dial with a zone-coloured value arc, a needle, the
// reading in figures, units, a title and the two range ends.
#include <string>

#include <QColor>

#include "core/json.h"
#include "hmi/widgets/base.h"

namespace velquor {

class Gauge : public HMIWidget {
    Q_OBJECT

public:
    explicit Gauge(QWidget* parent = nullptr);

    std::string units;
    // The last accepted reading, held within the range.
    double _value = 0.0;
    // Whether the tag gave a number: until one comes, and after a value that is none, the
    // widget shows NO_VALUE_TEXT and its face as before any value.
    bool _has_value = false;
    // Zones {"value": upper bound in percent, "color": colour text}; edited in place by the
    // properties panel.
    Json color_map;

    Json to_dict() const override;
    // Throws WidgetRecordError for a record that cannot be read; the widget is then unchanged.
    void from_dict(const Json& d) override;
    void set_value(const Json& value) override;
    void _update_fonts() override { update(); }

    // Fill ratio 0..1 of the reading along the arc.
    double _ratio() const;
    QColor _arc_color(double ratio) const;
    // The texts drawn for the reading and the two range ends.
    std::string _reading_text() const;
    std::string _min_text() const;
    std::string _max_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velquor
