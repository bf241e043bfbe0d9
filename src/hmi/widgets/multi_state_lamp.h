#pragma once
// MultiStateLampWidget: one tag shown as a column of stacked lamps. Each lamp has a colour and a
// list of trigger conditions (a target value, steady or blinking); a lamp lights while the value
// matches any of its conditions, independently of the other lamps.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QTimer>

#include "core/json.h"
#include "hmi/widgets/base.h"

class QRectF;

namespace velquor {

struct LampCondition {
    // Compared with the value by the value-match rule; kept as stored (a number stays a number).
    Json trigger = "";
    // Kept as stored; a non-boolean counts by its truth.
    Json blink = false;

    Json to_dict() const;
    // Throws WidgetRecordError when d is not a map.
    static LampCondition from_dict(const Json& d);
};

struct Lamp {
    std::string color = "#808080";
    std::vector<LampCondition> conditions{LampCondition{}};

    Json to_dict() const;
    // Throws WidgetRecordError when d, or one of its conditions, is not a map.
    static Lamp from_dict(const Json& d);
};

inline constexpr int DEFAULT_LAMP_COUNT = 6;
// Red, yellow, green, blue, orange, purple.
extern const char* const DEFAULT_LAMP_COLORS[6];

// Six lamps: red "0" blinking, then yellow "1", green "2", blue "3", orange "4", purple "5" steady.
std::vector<Lamp> default_lamps();

class MultiStateLampWidget : public HMIWidget {
    Q_OBJECT

public:
    explicit MultiStateLampWidget(QWidget* parent = nullptr);

    std::vector<Lamp> lamps;
    Json _value = "";
    bool _blink_on = true;
    QTimer _blink_timer;

    void _update_fonts() override { update(); }
    Lamp& add_lamp();
    void remove_lamp(long long index);
    // nullptr when lamp_index is no lamp's.
    LampCondition* add_condition(long long lamp_index);
    void remove_condition(long long lamp_index, long long cond_index);
    // (matched, blink) of one lamp against the current value.
    std::pair<bool, bool> _lamp_lit(const Lamp& lamp) const;
    bool _any_blinking_lamp_lit() const;
    void _on_blink_tick();
    void _sync_blink_timer();
    void set_edit_mode(bool value) override;
    void set_value(const Json& value) override;
    Json to_dict() const override;
    // Throws WidgetRecordError for a record that cannot be read; the widget is then unchanged.
    void from_dict(const Json& d) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    static void _draw_lamp(QPainter& painter, const QRectF& rect, const QColor& color, bool lit);
};

}  // namespace velquor
