#pragma once
// DigitalTwinWidget: a pump's health as the twin engine scored its last pump-down: the fused
// index in a status disc, the recent indices as a trend strip, and an alarm, a forecast or the
// building-baseline text below.
#include <optional>
#include <string>
#include <vector>

#include <QColor>

#include "hmi/twins/twin_base.h"

namespace velquor {

class DigitalTwinWidget : public TwinWidgetBase {
    Q_OBJECT

public:
    static constexpr const char* COLOR_OK = "#2a9d8f";
    static constexpr const char* COLOR_WARN = "#e9c46a";
    static constexpr const char* COLOR_ALARM = "#e76f51";
    static constexpr const char* COLOR_NONE = "#b0bcd4";

    explicit DigitalTwinWidget(QWidget* parent = nullptr);

    std::set<std::string> all_tags() const override;
    void _pull_latest() override;
    void _on_baseline_reset() override;
    std::string _reset_confirm_text() const override;
    QColor _status_color() const;
    // The line under the trend strip.
    std::string _status_text() const;

    // Display state, never saved.
    std::optional<double> _fused_z;
    bool _alarm = false;
    std::vector<std::string> _flagged_signals;
    std::string _diagnosis;
    std::optional<double> _forecast_cycles;
    std::vector<double> _history;
    std::int64_t _cycle_count = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velquor
