#pragma once
// RotarySwitchWidget: a selector knob with N labelled positions over a 270-degree arc. A Run-mode
// click writes the value of the position nearest to it by angle; the pointer follows the tag. Each
// click's write goes through the press path (each after a scan read the one before), so a quick
// turn through two positions reaches the logic as two.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "hmi/json_metatype.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/momentary_release.h"

namespace velquor {

class RotarySwitchWidget : public HMIWidget {
    Q_OBJECT

public:
    static constexpr double SWEEP_DEG = 270.0;
    static constexpr double START_DEG = -135.0;
    // OFF "0", HAND "1", AUTO "2".
    static Json default_states();

    explicit RotarySwitchWidget(QWidget* parent = nullptr);
    ~RotarySwitchWidget() override;

    std::vector<Json> states;
    std::string knob_color = "#8899aa";
    std::string pointer_color = "#2563ab";
    // The position shown: 0 until a value arrives, -1 (none) for a value that matches no position.
    int _current_index = 0;
    // Whether the last value matched a position; until one did, every click must be able to write.
    bool _matched = false;
    // A left press in Run mode holds the knob until its release; the last value polled meanwhile.
    bool _held = false;
    std::optional<Json> _polled_while_held;

    void _update_fonts() override;
    Json to_dict() const override;
    std::vector<WrittenText> written_texts() const override { return {{"states", "value"}}; }
    void from_dict(const Json& d) override;
    void set_value(const Json& value) override;
    // A new Run session starts from what the tag reports.
    void set_edit_mode(bool value) override;

    double _position_angle(int index) const;
    std::tuple<double, double, double> _knob_geometry() const;
    int _nearest_index_for_point(const QPointF& point) const;
    // The position whose value `value` is, or -1.
    int _position_of(const Json& value) const;

signals:
    void write_tag(const QString& tag_name, const velquor::Json& value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _end_hold(bool wrote);
    // The position the last click asked for, for a quick next one.
    LastTap _tap;
};

// Whether a tag value selects a position value: numerically when both read as numbers, else by
// exact text.
bool rotary_value_matches(const Json& value, const std::string& target);

}  // namespace velquor
