#pragma once
// LeakTestTwinWidget: the last leak test as the twin engine decided it: PASS or FAIL in a badge,
// the calibrated chamber and part leak rates, and the last pump-down's z-tau.
#include <optional>
#include <string>

#include <QColor>

#include "hmi/twins/twin_base.h"

namespace velquor {

class LeakTestTwinWidget : public TwinWidgetBase {
    Q_OBJECT

public:
    static constexpr const char* COLOR_PASS = "#2a9d8f";
    static constexpr const char* COLOR_FAIL = "#e76f51";
    static constexpr const char* COLOR_NONE = "#b0bcd4";

    explicit LeakTestTwinWidget(QWidget* parent = nullptr);

    std::set<std::string> all_tags() const override;
    void _pull_latest() override;
    void _on_baseline_reset() override;
    std::string _reset_confirm_text() const override;
    QColor _status_color() const;
    std::string _reading_text() const;
    std::optional<std::string> _z_tau_text() const;

    // Display state, never saved.
    std::optional<bool> _pass_fail;
    std::optional<double> _leak_chamber;
    std::optional<double> _leak_part;
    std::optional<double> _z_tau;
    std::int64_t _cycle_count = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velquor
