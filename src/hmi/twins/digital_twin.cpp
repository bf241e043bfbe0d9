#include "hmi/twins/digital_twin.h"

#include <algorithm>

#include <QPainter>

#include "core/py_format.h"
#include "core/py_number.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/twins/twin_host.h"

namespace velquor {

namespace {

const std::vector<TwinWidgetBase::Field> FIELDS{
    {"pressure_tag", ""},        {"current_tag", ""},       {"temp_tag", ""},
    {"evac_tag", ""},            {"baseline_activated_tag", ""}, {"current_enabled", true},
    {"temp_enabled", true},      {"tau_out_tag", ""},       {"current_out_tag", ""},
    {"temp_out_tag", ""},        {"z_tau_out_tag", ""},     {"z_current_out_tag", ""},
    {"z_temp_out_tag", ""},      {"fused_z_out_tag", ""},   {"p_ultimate", 5.0},
    {"p_ultimate_tag", ""},      {"alarm_sigma", 2.5},      {"forecast_target_sigma", 6.0},
};

std::vector<std::string> texts_of(const Json* list) {
    std::vector<std::string> out;
    if (list && list->is_array())
        for (const Json& v : *list)
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}


}  // namespace

DigitalTwinWidget::DigitalTwinWidget(QWidget* parent) : TwinWidgetBase(parent) {
    _init_display("Digital Twin", &FIELDS);
}

std::set<std::string> DigitalTwinWidget::all_tags() const {
    return _tags_of({"pressure_tag", "current_tag", "temp_tag", "evac_tag", "p_ultimate_tag", "baseline_activated_tag"});
}

void DigitalTwinWidget::_pull_latest() {
    const Json* entry = _entry_to_take();
    if (!entry) return;
    const Json* count = twin_member(*entry, "cycle_count");
    _cycle_count = count && count->is_number_integer() ? count->get<std::int64_t>() : 0;
    _fused_z = twin_optional_number(twin_member(*entry, "fused_z"));
    const Json* alarm = twin_member(*entry, "alarm");
    _alarm = alarm && is_truthy(*alarm);
    _flagged_signals = texts_of(twin_member(*entry, "flagged_signals"));
    const Json* diagnosis = twin_member(*entry, "diagnosis");
    _diagnosis = diagnosis && diagnosis->is_string() ? diagnosis->get<std::string>() : std::string();
    _forecast_cycles = twin_optional_number(twin_member(*entry, "forecast_cycles"));
    _history.clear();
    if (const Json* h = twin_member(*entry, "history"); h && h->is_array())
        for (const Json& v : *h)
            if (v.is_number()) _history.push_back(v.get<double>());
    update();
}

void DigitalTwinWidget::_on_baseline_reset() {
    _forget_pulled_entry();
    _fused_z.reset();
    _alarm = false;
    _flagged_signals.clear();
    _diagnosis.clear();
    _forecast_cycles.reset();
    _history.clear();
    _cycle_count = 0;
    update();
}

std::string DigitalTwinWidget::_reset_confirm_text() const {
    return "Reset the health baseline for \"" + widget_label +
           "\"?\n\nThis starts a fresh baseline window -- Past cycle history is kept (not deleted) -- it's just "
           "excluded from the new baseline and forecast going forward.\n\nUse this after a known external change "
           "(fixture reseated, leak fixed, part changed) that would otherwise look like pump drift.";
}

QColor DigitalTwinWidget::_status_color() const {
    if (!_fused_z) return QColor(COLOR_NONE);
    const double sigma = number_field("alarm_sigma");
    if (*_fused_z >= sigma) return QColor(COLOR_ALARM);
    if (*_fused_z >= 0.5 * sigma) return QColor(COLOR_WARN);
    return QColor(COLOR_OK);
}

std::string DigitalTwinWidget::_status_text() const {
    if (!_fused_z) return "cycle " + std::to_string(_cycle_count) + " \u2014 building baseline";
    if (_alarm) {
        std::string flagged;
        for (const std::string& s : _flagged_signals) flagged += (flagged.empty() ? "" : ", ") + s;
        std::string msg = "ALARM \u2014 " + (flagged.empty() ? std::string("fused index") : flagged);
        if (!_diagnosis.empty()) msg += "\n(" + _diagnosis + ")";
        return msg;
    }
    if (_forecast_cycles) return "~" + py_format_value(*_forecast_cycles, ".0f") + " cycles to service";
    return "no adverse trend";
}

void DigitalTwinWidget::paintEvent(QPaintEvent* event) {
    const int w = width();
    const int h = height();
    const int fs = font_size();
    QPainter p(this);
    _paint_box(p);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor status = _status_color();
    const QRectF disc = _paint_title_and_badge(
        p, status, 0.28, _fused_z ? to_qstring(py_format_value(*_fused_z, ".1f")) : QStringLiteral("--"));
    const double by = disc.top();
    const double badge_d = disc.height();

    p.setFont(_make_font(std::max(6, fs - 2)));
    p.setPen(QColor("#6680aa"));
    p.drawText(QRectF(0, by + badge_d + 2, w, 12), Qt::AlignCenter, QStringLiteral("fused health index (\u03C3)"));

    const double spark_y = by + badge_d + 16;
    const double spark_h = 22;
    const QRectF spark(10, spark_y, w - 20, spark_h);
    p.setPen(QPen(QColor("#dce8f0"), 1));
    p.drawRect(spark);
    if (_history.size() >= 2) {
        const double sigma = number_field("alarm_sigma");
        const double lo = std::min(*std::min_element(_history.begin(), _history.end()), 0.0);
        const double hi = std::max(*std::max_element(_history.begin(), _history.end()), sigma);
        const double span = hi - lo == 0.0 ? 1.0 : hi - lo;
        const double n1 = static_cast<double>(_history.size() - 1);
        const auto at = [&](std::size_t i) {
            return QPointF(spark.left() + i / n1 * spark.width(),
                           spark_y + spark_h - (_history[i] - lo) / span * spark.height());
        };
        p.setPen(QPen(status, 1.5));
        for (std::size_t i = 1; i < _history.size(); ++i) p.drawLine(at(i - 1), at(i));
    }

    const double f_y = spark_y + spark_h + 4;
    p.setFont(_make_font(std::max(6, fs - 1)));
    p.setPen(QColor("#1e2d4a"));
    p.drawText(QRectF(2, f_y, w - 4, h - f_y), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               to_qstring(_status_text()));

    _paint_reset_icon(p, w);
    p.end();
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
