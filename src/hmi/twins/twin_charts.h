#pragma once
// TwinChartsWidget: the stored history of one twin placed elsewhere in the project, read once a
// second in Run mode straight from the twin's history file: a "Trend History" tab of history
// panels and a "Curve Overlay" tab of curve panels, the set chosen by the source twin's type.
#include <map>
#include <optional>
#include <string>

#include "hmi/widgets/base.h"

class QLabel;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace velquor {

class CurvePanel;
class HistoryPanel;

class TwinChartsWidget : public HMIWidget {
    Q_OBJECT

public:
    static constexpr int REFRESH_MS = 1000;
    // Cycles read per refresh.
    static constexpr int HISTORY_LIMIT = 500;

    explicit TwinChartsWidget(QWidget* parent = nullptr);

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
    QLabel* _lbl_summary = nullptr;
    QTabWidget* _tabs = nullptr;
    QWidget* _trend_tab = nullptr;
    QVBoxLayout* _trend_layout = nullptr;
    QWidget* _curve_tab = nullptr;
    QVBoxLayout* _curve_layout = nullptr;
    QTimer* _refresh_timer = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _refresh_pass();
    // Over the tabs, which cover the widget's face: paints the Edit-mode selection marks.
    QWidget* _marks = nullptr;
    // The last failure logged, so a file that stays unreadable is logged once.
    std::string _logged_failure;
};

}  // namespace velquor
