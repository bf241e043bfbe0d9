#pragma once
// The two hand-painted charts of the twin charts widget: HistoryPanel plots value series against
// cycle index with dashed reference lines and a legend; CurvePanel overlays a phase's latest
// curve on its baseline band and the latest calibration curve, against phase progress.
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

namespace velquor {

// A panel's vertical scale: the range widened by 8 % of itself each way (a flat range by a tenth
// of its magnitude, at least 0.1); span is never zero.
struct PanelScale {
    double lo, hi, span;
};
PanelScale panel_scale(double lo, double hi);

// One plotted series of a history panel.
struct HistorySeries {
    std::string label;
    std::vector<std::optional<double>> values;  // entry i is cycle i; absent means no value
    std::string color;
    std::optional<double> ref;
    std::string style = "dots";  // "line" joins the points
};

class HistoryPanel : public QWidget {
    Q_OBJECT

public:
    explicit HistoryPanel(const std::string& title, QWidget* parent = nullptr);

    void set_series(std::vector<HistorySeries> series, std::optional<double> vline_x = std::nullopt);

    std::string title;
    std::vector<HistorySeries> series;
    std::optional<double> vline_x;

protected:
    void paintEvent(QPaintEvent* event) override;
};

using Curve = std::optional<std::vector<double>>;

class CurvePanel : public QWidget {
    Q_OBJECT

public:
    explicit CurvePanel(const std::string& title, QWidget* parent = nullptr);

    void set_curves(Curve baseline_mean = std::nullopt, Curve baseline_std = std::nullopt,
                    Curve calibration = std::nullopt, Curve latest = std::nullopt);

    std::string title;
    Curve baseline_mean, baseline_std, calibration, latest;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velquor
