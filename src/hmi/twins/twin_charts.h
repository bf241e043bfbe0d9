#pragma once
// TwinChartsWidget: the stored history of one twin placed elsewhere in the project, read once a
// second in Run mode straight from the twin's history file: a "Trend History" tab of history
// panels and a "Curve Overlay" tab of curve panels, the set chosen by the source twin's type.
#include <map>
#include <optional>
#include <string>

#include "hmi/widgets/controls_on_demand.h"

class QLabel;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace velquor {

class CurvePanel;
class HistoryPanel;

class TwinChartsWidget : public ControlsOnDemandWidget {
    Q_OBJECT

public:
    static constexpr int REFRESH_MS = 1000;
    // Cycles read per refresh.
    static constexpr int HISTORY_LIMIT = 500;

    explicit TwinChartsWidget(QWidget* parent = nullptr);
    bool _controls_pending() const override { return !_controls; }

    std::string source_widget_id;

    std::set<std::string> all_tags() const override { return {}; }
    void receive_tag(const std::string&, const Json&) override {}
    void set_value(const Json&) override {}
    void set_edit_mode(bool value) override;
    Json to_dict() const override;
    void from_dict(const Json& d) override;

    void _ensure_panels(const std::string& twin_type);
    // One read of the source's history; a failure ends the pass with its message in the summary.
    void refresh();

    std::optional<std::string> _charts_built_for_type;
    std::map<std::string, HistoryPanel*> _trend_charts;
    std::map<std::string, CurvePanel*> _curve_charts;
    // The summary line and the two tabs, made on first need: until a source's history is read
    // they hold nothing but the summary's text.
    OnDemand<QLabel> _lbl_summary;
    OnDemand<QTabWidget> _tabs;
    OnDemand<QWidget> _trend_tab;
    OnDemand<QVBoxLayout> _trend_layout;
    OnDemand<QWidget> _curve_tab;
    OnDemand<QVBoxLayout> _curve_layout;
    QTimer* _refresh_timer = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void _make_controls() override;
    QString _controls_look_state() const override { return _summary; }
    std::unique_ptr<ControlsOnDemandWidget> _controls_prototype() const override;

private:
    void _set_summary(const QString& text);
    QString _summary;
    struct Controls {
        QLabel* summary;
        QTabWidget* tabs;
        QWidget* trend_tab;
        QVBoxLayout* trend_layout;
        QWidget* curve_tab;
        QVBoxLayout* curve_layout;
    };
    std::optional<Controls> _controls;
    const Controls& _made();
    // A box too low for the summary's lines and the whole tab titles over the spacing of a roomy
    // one lays them out closer and with compact tabs, so both still show whole.
    void _fit_to_box();
    // The tab titles whole in `room` pixels: on one line where they fit, else broken into lines
    // at the largest size that fits (see kSmallestTabPoints); `compact` tabs with little padding
    // from the start (else only where the style's padding leaves too little room).
    void _fit_tab_titles(int room, bool compact);
    static constexpr double kSmallestTabPoints = 6.5;
    void _refresh_pass();
    // Over the tabs, which cover the widget's face: paints the Edit-mode selection marks.
    QWidget* _marks = nullptr;
    // The last failure logged, so a file that stays unreadable is logged once.
    std::string _logged_failure;
};

}  // namespace velquor
