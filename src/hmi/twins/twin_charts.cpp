#include "hmi/twins/twin_charts.h"

#include <algorithm>
#include <exception>

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/error_log.h"
#include "core/py_number.h"
#include "logic/stores/pump_health_db.h"
#include "hmi/qt_text.h"
#include "hmi/twins/twin_chart_panels.h"
#include "hmi/twins/twin_host.h"
#include "hmi/widgets/display_support.h"

namespace velquor {

namespace phdb = pump_health_db;

namespace {

constexpr const char* TWIN_LEAK_TEST = "LeakTestTwinWidget";
const QString NO_SOURCE = QStringLiteral("No source widget selected.");
const QString NOT_ACTIVE = QStringLiteral("Source Digital Twin isn't active \u2014 start Run mode.");

// The summary and the tabs cover the widget's face, so the selection frame and handles the widget
// paints would lie under them: this child, on top and transparent to the mouse, paints them again.
class SelectionMarks : public QWidget {
public:
    explicit SelectionMarks(HMIWidget* owner) : QWidget(owner), _owner(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    // The owner's sheet, which reaches every child, and a container's must not give this cover a
    // box of its own: drawn over the controls (and over their picture) it would hide them. Kept
    // off when it is polished, with no sheet of its own (which would cost every widget several KB
    // of rule caches).
    bool event(QEvent* ev) override {
        const bool handled = QWidget::event(ev);
        if (ev->type() == QEvent::Polish || ev->type() == QEvent::StyleChange)
            setAttribute(Qt::WA_StyledBackground, false);
        return handled;
    }
    void paintEvent(QPaintEvent*) override {
        if (!_owner->_selection_shown()) return;
        QPainter p(this);
        _owner->_paint_selection(p);
    }

private:
    HMIWidget* _owner;
};

struct PanelSpec {
    bool trend;
    const char* key;
    const char* title;
};

const std::vector<PanelSpec> LEAK_PANELS{
    {true, "z_tau", "Pump-down Z-Tau (major-leak diagnostic)"},
    {true, "leak_chamber", "Chamber Leak Rate (Test Cycles)"},
    {true, "leak_part", "Part Leak Rate (Test Cycles)"},
    {false, "pumpdown", "Pump-down phase"},
    {false, "chamber_rise", "Chamber vacuum rise (hold phase)"},
    {false, "part_drop", "Part pressure drop (hold phase)"},
};
const std::vector<PanelSpec> PUMP_PANELS{
    {true, "tau", "Pump-down Tau (s)"},
    {true, "current", "VFD Current, mean during evac (A)"},
    {true, "temp", "Pump Temperature (deg)"},
    {true, "fused", "Fused Health Index vs. Individual Signals"},
    {false, "pumpdown", "Pump-down phase"},
};

// The key's value of each row, oldest first (rows come newest first).
std::vector<std::optional<double>> column(const std::vector<Json>& rows_newest_first, const char* key) {
    std::vector<std::optional<double>> out;
    out.reserve(rows_newest_first.size());
    for (auto it = rows_newest_first.rbegin(); it != rows_newest_first.rend(); ++it) {
        const auto v = it->find(key);
        out.push_back(twin_optional_number(v == it->end() ? nullptr : &*v));
    }
    return out;
}

std::string twin_text_of(const Json& cfg, const char* key) {
    const auto it = cfg.find(key);
    return it != cfg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The record's number; a value that is neither a number nor a decimal text fails the pass.
double record_number(const Json& cfg, const char* key, double fallback) {
    const auto it = cfg.find(key);
    if (it == cfg.end()) return fallback;
    if (it->is_number()) return it->get<double>();
    if (it->is_string())
        if (const auto v = py_float_from_text(it->get_ref<const std::string&>())) return *v;
    throw std::invalid_argument(std::string("the source's ") + key + " is not a number: " + it->dump());
}

Curve curve_list(const std::optional<Json>& curve, const char* key) {
    if (!curve || !curve->is_object()) return std::nullopt;
    const auto it = curve->find(key);
    if (it == curve->end() || !it->is_array() || it->empty()) return std::nullopt;
    std::vector<double> out;
    out.reserve(it->size());
    for (const Json& v : *it)
        if (v.is_number()) out.push_back(v.get<double>());
    return out;
}

}  // namespace

TwinChartsWidget::TwinChartsWidget(QWidget* parent) : ControlsOnDemandWidget(parent), _summary(NO_SOURCE) {
    widget_label = "Twin Charts";
    resize(420, 360);
    _lbl_summary = [this] { return _made().summary; };
    _tabs = [this] { return _made().tabs; };
    _trend_tab = [this] { return _made().trend_tab; };
    _trend_layout = [this] { return _made().trend_layout; };
    _curve_tab = [this] { return _made().curve_tab; };
    _curve_layout = [this] { return _made().curve_layout; };
    _refresh_timer = new QTimer(this);
    connect(_refresh_timer, &QTimer::timeout, this, &TwinChartsWidget::refresh);
    _marks = new SelectionMarks(this);
    _marks->setGeometry(rect());
    _marks->raise();
}

const TwinChartsWidget::Controls& TwinChartsWidget::_made() {
    _ensure_controls();
    return *_controls;
}

namespace {
constexpr const char* kBox = "#f0f2f7";
constexpr const char* kBoxBorder = "#b0bcd4";
}  // namespace

void TwinChartsWidget::paintEvent(QPaintEvent* event) {
    // The box the style sheet draws once the controls are made, whose sheet reaches them all.
    if (_controls_pending()) {
        // A smoothed band of one pixel, as the sheet draws its border: at a fractional screen scale
        // it covers a device pixel and part of the next, where a pen's line covers one.
        QPainter p(this);
        const QRectF box(rect());
        // The sheet's background reaches under its border and fills every screen pixel the widget
        // owns, those its edge covers only in part too (the paint is clipped to them).
        p.fillRect(box.adjusted(-1, -1, 1, 1), QColor(kBox));
        p.setRenderHint(QPainter::Antialiasing);
        // Edge by edge, as the sheet draws them: where two meet, a corner's partial pixel is
        // covered by both.
        const QColor border(kBoxBorder);
        p.fillRect(QRectF(box.left(), box.top(), box.width(), 1), border);
        p.fillRect(QRectF(box.left(), box.bottom() - 1, box.width(), 1), border);
        p.fillRect(QRectF(box.left(), box.top(), 1, box.height()), border);
        p.fillRect(QRectF(box.right() - 1, box.top(), 1, box.height()), border);
    }
    ControlsOnDemandWidget::paintEvent(event);
}

void TwinChartsWidget::_make_controls() {
    Controls c{};
    setStyleSheet(QStringLiteral("border:1px solid ") + kBoxBorder + QStringLiteral("; background:") + kBox +
                  QStringLiteral(";"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    c.summary = new QLabel(_summary, this);
    c.summary->setStyleSheet("color:#6680aa; font-size:8pt;");
    // A narrow box breaks the summary into lines rather than cutting it.
    c.summary->setWordWrap(true);
    layout->addWidget(c.summary, 0);
    c.tabs = new QTabWidget(this);
    // On a box too low for both, the summary keeps the lines it needs and the tabs give way.
    c.tabs->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    layout->addWidget(c.tabs, 1);
    c.trend_tab = new QWidget();
    c.trend_layout = new QVBoxLayout(c.trend_tab);
    c.trend_layout->setSpacing(4);
    c.curve_tab = new QWidget();
    c.curve_layout = new QVBoxLayout(c.curve_tab);
    c.curve_layout->setSpacing(4);
    c.tabs->addTab(c.trend_tab, QStringLiteral("Trend History"));
    c.tabs->addTab(c.curve_tab, QStringLiteral("Curve Overlay"));
    // Tabs too wide for a narrow box end in an ellipsis instead of hiding behind scroll arrows.
    c.tabs->setElideMode(Qt::ElideRight);
    c.tabs->setUsesScrollButtons(false);
    // In Edit mode a press selects and drags the widget, whatever child lies under it.
    c.summary->setAttribute(Qt::WA_TransparentForMouseEvents);
    c.tabs->setAttribute(Qt::WA_TransparentForMouseEvents, edit_mode());
    _controls = c;
    _marks->raise();
    _fit_to_box();
}

void TwinChartsWidget::_fit_to_box() {
    if (!_controls) return;
    QTabWidget* tabs = _controls->tabs;
    QLabel* summary = _controls->summary;
    auto* box = static_cast<QVBoxLayout*>(layout());
    const auto tab_height = [tabs] {
        return tabs->tabBar()->sizeHint().height() + 2 * tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    };
    const int text_width = std::max(1, width() - 2 * 4 - 2);
    // The bar's room: the box inside the margins, less the tab widget's frame on either side.
    const int frame = 2 * tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    _fit_tab_titles(width() - 2 * 4 - frame, false);
    const bool roomy = height() >= 3 * 4 + summary->heightForWidth(text_width) + tab_height();
    const int gap = roomy ? 4 : 1;
    box->setContentsMargins(gap, gap, gap, gap);
    box->setSpacing(gap);
    if (!roomy) _fit_tab_titles(width() - 2 * gap - frame, true);
    // However low the box, the tab titles keep their whole height: the pages give way first.
    tabs->setMinimumHeight(tab_height());
}

void TwinChartsWidget::_fit_tab_titles(int room, bool compact) {
    QTabBar* bar = _controls->tabs->tabBar();
    static const QStringList kTitles{QStringLiteral("Trend History"), QStringLiteral("Curve Overlay")};
    // The bar's wish: every tab at its title's whole width.
    const auto titles_fit = [bar, room] { return bar->sizeHint().width() <= room; };
    const QFont normal = _controls->tabs->font();
    const auto set_titles = [bar, &normal](bool broken, const QFont& font, bool tight) {
        for (int i = 0; i < bar->count() && i < kTitles.size(); ++i) {
            const QString title = broken ? QString(kTitles[i]).replace(QLatin1Char(' '), QLatin1Char('\n')) : kTitles[i];
            if (bar->tabText(i) != title) bar->setTabText(i, title);
        }
        // The bar would measure a broken title as one line and cut it short; a sheet's tab
        // takes the height of one line unless told, so a broken title's tab is told the height
        // of both its lines.
        bar->setElideMode(broken ? Qt::ElideNone : Qt::ElideRight);
        // The size in the bar's sheet, which a font set on the bar would not outlast.
        QString sheet;
        if (font != normal) sheet = QStringLiteral("QTabBar { font-size: %1pt; } ").arg(font.pointSizeF());
        if (tight || broken) {
            sheet += QStringLiteral("QTabBar::tab { padding: %1; ").arg(tight ? QStringLiteral("1px 3px") : QStringLiteral("2px 6px"));
            if (broken) sheet += QStringLiteral("height: %1px; ").arg(2 * QFontMetrics(font).lineSpacing());
            sheet += QLatin1Char('}');
        }
        set_style_sheet_if_changed(bar, sheet);
    };
    // The box's own font first, each title on one line, then broken into its words on two lines,
    // with the style's padding and then with little (a low box has little from the start); then
    // smaller sizes down to a still legible one. Only a box narrower than that ends the titles in
    // an ellipsis, on one line.
    std::vector<bool> paddings{compact};
    if (!compact) paddings.push_back(true);
    for (const bool broken : {false, true})
        for (const bool tight : paddings) {
            set_titles(broken, normal, tight);
            if (titles_fit()) return;
        }
    QFont font = normal;
    const double points = normal.pointSizeF() > 0 ? normal.pointSizeF() : 9.0;
    for (double size = points - 0.5; size >= kSmallestTabPoints; size -= 0.5) {
        font.setPointSizeF(size);
        set_titles(true, font, true);
        if (titles_fit()) return;
    }
    set_titles(false, normal, true);
}

std::unique_ptr<ControlsOnDemandWidget> TwinChartsWidget::_controls_prototype() const {
    auto proto = std::make_unique<TwinChartsWidget>();
    proto->from_dict(to_dict());
    proto->_summary = _summary;
    return proto;
}

void TwinChartsWidget::_set_summary(const QString& text) {
    if (text == _summary) return;
    _summary = text;
    if (_controls)
        _controls->summary->setText(text);
    else
        update();
}

void TwinChartsWidget::resizeEvent(QResizeEvent* event) {
    HMIWidget::resizeEvent(event);
    if (_marks) _marks->setGeometry(rect());
    _fit_to_box();
}

void TwinChartsWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    if (_controls) _controls->tabs->setAttribute(Qt::WA_TransparentForMouseEvents, value);
    _marks->update();
    if (value) {
        _refresh_timer->stop();
        return;
    }
    QTimer::singleShot(0, this, &TwinChartsWidget::refresh);
    _refresh_timer->start(REFRESH_MS);
}

Json TwinChartsWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["source_widget_id"] = source_widget_id;
    return d;
}

void TwinChartsWidget::from_dict(const Json& d) {
    if (const auto problem = base_record_problem(d)) throw WidgetRecordError(*problem);
    const auto it = d.find("source_widget_id");
    if (it != d.end() && !it->is_string())
        throw WidgetRecordError("\"source_widget_id\" must be a text, not " + std::string(it->type_name()));
    HMIWidget::from_dict(d);
    source_widget_id = it == d.end() ? std::string() : it->get<std::string>();
}

void TwinChartsWidget::_ensure_panels(const std::string& twin_type) {
    if (_charts_built_for_type == twin_type) return;
    _charts_built_for_type = twin_type;
    const Controls& c = _made();
    for (QVBoxLayout* layout : {c.trend_layout, c.curve_layout})
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* w = item->widget()) w->deleteLater();
            delete item;
        }
    _trend_charts.clear();
    _curve_charts.clear();
    const bool leak = twin_type == TWIN_LEAK_TEST;
    for (const PanelSpec& spec : leak ? LEAK_PANELS : PUMP_PANELS) {
        if (spec.trend) {
            auto* panel = new HistoryPanel(spec.title);
            _trend_charts[spec.key] = panel;
            c.trend_layout->addWidget(panel, 0);
        } else {
            auto* panel = new CurvePanel(spec.title);
            _curve_charts[spec.key] = panel;
            c.curve_layout->addWidget(panel, 0);
        }
    }
    if (leak) c.tabs->setCurrentIndex(1);
}

void TwinChartsWidget::refresh() {
    try {
        _refresh_pass();
        _logged_failure.clear();
    } catch (const std::exception& e) {
        const std::string message = e.what();
        _set_summary(to_qstring("Twin history could not be read: " + message));
        if (message != _logged_failure) {
            get_logger("twin_charts").warning("Twin charts {}: history of {} could not be read: {}", widget_id,
                                              source_widget_id, message);
            _logged_failure = message;
        }
    }
}

void TwinChartsWidget::_refresh_pass() {
    TwinHost* host = find_twin_host(this);
    if (!host || source_widget_id.empty()) {
        _set_summary(NO_SOURCE);
        return;
    }
    const auto twins = host->scan_digital_twins();
    const Json* found = twins ? twins->find(source_widget_id) : nullptr;
    const std::string db_path = host->twin_resolved_path(source_widget_id);
    if (!found || db_path.empty() || !phdb::is_open(db_path)) {
        _set_summary(NOT_ACTIVE);
        return;
    }
    const Json cfg = *found;
    std::string twin_type = twin_text_of(cfg, "type");
    if (cfg.find("type") == cfg.end()) twin_type = "DigitalTwinWidget";
    _ensure_panels(twin_type);

    const std::vector<Json> rows = phdb::fetch_recent(db_path, source_widget_id, HISTORY_LIMIT);
    const auto baseline = phdb::fetch_baseline(db_path, source_widget_id);
    std::string label = twin_text_of(cfg, "label");
    if (label.empty()) label = twin_text_of(cfg, "widget_label");
    if (label.empty()) label = "Digital Twin";
    // Every cycle since the reset, not only the ones read.
    const std::int64_t count = phdb::count_cycles(db_path, source_widget_id);
    _set_summary(to_qstring(label + " \u2014 " + std::to_string(count) + " cycle(s) since last baseline reset"));

    std::vector<const char*> phases;
    if (twin_type == TWIN_LEAK_TEST) {
        _trend_charts.at("z_tau")->set_series({{"z-tau", column(rows, "z_tau"), "#264653", std::nullopt, "dots"}});
        const double reject = record_number(cfg, "reject_limit", 1.0);
        const std::vector<Json> leak_rows = phdb::fetch_recent_leak_cycles(db_path, source_widget_id, HISTORY_LIMIT);
        _trend_charts.at("leak_chamber")
            ->set_series({{"chamber leak", column(leak_rows, "leak_chamber"), "#185FA5", reject, "dots"}});
        _trend_charts.at("leak_part")
            ->set_series({{"part leak", column(leak_rows, "leak_part"), "#e76f51", reject, "dots"}});
        phases = {"pumpdown", "chamber_rise", "part_drop"};
    } else {
        const double alarm_sigma = record_number(cfg, "alarm_sigma", 2.5);
        const auto mean_of = [&](const char* feature) -> std::optional<double> {
            const auto it = baseline.find(feature);
            return it == baseline.end() ? std::nullopt : std::optional<double>(it->second.mean);
        };
        _trend_charts.at("tau")->set_series({{"tau", column(rows, "tau"), "#264653", mean_of("tau"), "dots"}});
        _trend_charts.at("current")
            ->set_series({{"current", column(rows, "current_mean"), "#e9c46a", mean_of("current_mean"), "dots"}});
        _trend_charts.at("temp")->set_series({{"temp", column(rows, "temp_end"), "#e76f51", mean_of("temp_end"), "dots"}});
        _trend_charts.at("fused")->set_series({
            {"z-tau", column(rows, "z_tau"), "#8ecae6", std::nullopt, "dots"},
            {"z-current", column(rows, "z_current"), "#ffb703", std::nullopt, "dots"},
            {"z-temp", column(rows, "z_temp"), "#90be6d", std::nullopt, "dots"},
            {"fused", column(rows, "fused_z"), "#1e2d4a", alarm_sigma, "line"},
        });
        phases = {"pumpdown"};
    }
    for (const char* phase : phases) {
        const auto frozen = phdb::load_curve(db_path, source_widget_id, "baseline_frozen", phase);
        const auto cal = phdb::load_curve(db_path, source_widget_id, "latest_calibration", phase);
        const auto test = phdb::load_curve(db_path, source_widget_id, "latest_test", phase);
        _curve_charts.at(phase)->set_curves(curve_list(frozen, "mean"), curve_list(frozen, "std"),
                                            curve_list(cal, "values"), curve_list(test, "values"));
    }
}

}  // namespace velquor
