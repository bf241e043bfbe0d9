/*
 * Copies the twin engine's result for a leak test into display members and paints them. A pull
 * takes the verdict, the leak rates and the z-tau out of the host's entry and asks for a repaint;
 * painting reads those members and never the entry itself. The field table gives the record keys
 * and defaults that the base class loads and saves. A baseline reset empties the members, and the
 * display stays blank until the next pull takes an entry.
 */
#include "hmi/twins/leak_test_twin.h"

#include <algorithm>
#include <optional>
#include <string>

#include <QFontMetricsF>
#include <QPainter>

#include "core/py_format.h"
#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "hmi/twins/twin_host.h"

namespace velquor {

namespace {

// The widget keeps a pointer to this table, so the table has to outlive it. A numeric default also
// serves number_field() when the stored value is no number.
const std::vector<TwinWidgetBase::Field> LEAK_TEST_FIELDS{
    {"pressure_tag", ""},
    {"evac_tag", ""},
    {"pumpdown_pressure_tag", ""},
    {"hold_tag", ""},
    {"part_pressure_tag", ""},
    {"cycle_type_tag", ""},
    {"baseline_activated_tag", ""},
    {"pumpdown_baseline_activated_tag", ""},
    {"p_ultimate", 5.0},
    {"p_ultimate_tag", ""},
    {"calibration_std_leak_rate", 1.0},
    {"reject_limit", 1.0},
    {"pass_fail_out_tag", ""},
    {"tau_out_tag", ""},
    {"leak_chamber_out_tag", ""},
    {"leak_part_out_tag", ""},
};


}  // namespace

LeakTestTwinWidget::LeakTestTwinWidget(QWidget* parent) : TwinWidgetBase(parent) {
    _init_display("Leak Test Twin", &LEAK_TEST_FIELDS);
}

std::set<std::string> LeakTestTwinWidget::all_tags() const {
    // The four out-tag fields are part of the record but not of this set.
    return _tags_of({"pressure_tag", "evac_tag", "hold_tag", "part_pressure_tag", "cycle_type_tag", "p_ultimate_tag",
                     "baseline_activated_tag", "pumpdown_baseline_activated_tag", "pumpdown_pressure_tag"});
}

// While the entry's signature is unchanged nothing is taken and the last result stays on display.
// The entry belongs to the host, so its values are copied out and the pointer is not kept.
void LeakTestTwinWidget::_pull_latest() {
    const Json* entry = _entry_to_take();
    if (!entry) return;
    const Json* count = twin_member(*entry, "cycle_count");
    // A count stored as 12.0 is no integer here and gives 0.
    _cycle_count = count && count->is_number_integer() ? count->get<std::int64_t>() : 0;
    const Json* pass = twin_member(*entry, "pass_fail");
    // Anything but a boolean, such as null or 1, leaves no verdict: the badge then shows "--" in
    // the neutral colour.
    _pass_fail = pass && pass->is_boolean() ? std::optional<bool>(pass->get<bool>()) : std::nullopt;
    _leak_chamber = twin_optional_number(twin_member(*entry, "leak_chamber"));
    _leak_part = twin_optional_number(twin_member(*entry, "leak_part"));
    _z_tau = twin_optional_number(twin_member(*entry, "z_tau"));
    update();
}

void LeakTestTwinWidget::_on_baseline_reset() {
    // With the signature forgotten, the next pull takes whichever entry the host then holds, even
    // one with the count already shown.
    _forget_pulled_entry();
    _pass_fail.reset();
    _leak_chamber.reset();
    _leak_part.reset();
    _z_tau.reset();
    _cycle_count = 0;
    update();
}

std::string LeakTestTwinWidget::_reset_confirm_text() const {
    return "Reset the baseline for \"" + widget_label +
           "\"?\n\nThis starts a fresh OK-part baseline (both the pump-down tau baseline and the leak curve "
           "baselines). Past cycle history and the current calibration factor are kept -- calibration isn't "
           "touched by this, only run a Calibration Cycle to update it.\n\nUse this after a known external change "
           "(fixture reseated, leak fixed, part changed) that would otherwise look like part drift.";
}

QColor LeakTestTwinWidget::_status_color() const {
    if (!_pass_fail) return QColor(COLOR_NONE);
    return QColor(*_pass_fail ? COLOR_PASS : COLOR_FAIL);
}

std::string LeakTestTwinWidget::_reading_text() const {
    // One rate is enough to show a reading; this text needs both to be missing.
    if (!_leak_chamber && !_leak_part) return "cycle " + std::to_string(_cycle_count) + " \u2014 no calibration yet";
    std::string out;
    if (_leak_chamber) out = "chamber " + py_format_value(*_leak_chamber, ".3g");
    // The std::string around "part " is needed: two plain character pointers cannot be added.
    if (_leak_part) out += (out.empty() ? "" : " \u00B7 ") + std::string("part ") + py_format_value(*_leak_part, ".3g");
    return out;
}

std::optional<std::string> LeakTestTwinWidget::_z_tau_text() const {
    if (!_z_tau) return std::nullopt;
    return "pump-down z-tau " + py_format_value(*_z_tau, ".1f") + "\u03C3";
}

void LeakTestTwinWidget::paintEvent(QPaintEvent* event) {
    const int w = width();
    const int fs = font_size();
    QPainter p(this);
    _paint_box(p);
    p.setRenderHint(QPainter::Antialiasing);
    const char* verdict = !_pass_fail ? "--" : (*_pass_fail ? "PASS" : "FAIL");
    const QRectF badge = _paint_title_and_badge(p, _status_color(), 0.22, QString::fromLatin1(verdict));
    const double by = badge.top();
    const double d = badge.height();

    // Under the badge: the caption, the readings and the z-tau line, as many as the height
    // holds (the caption gives way first); a line wider than the widget is set smaller.
    const std::optional<std::string> z = _z_tau_text();
    const double bottom = height() - 1;
    double y = by + d + 2;
    // With font size 8 and a z-tau line, a height of 140 puts y at 76, and 76 + 44 = 120 fits
    // above 139. At height 110 the disc shrinks to 50 and y is 70; 114 is past 109, so the caption
    // goes and both lines below it stay.
    if (y + 14 + 14 + (z ? 16 : 0) <= bottom) {
        p.setFont(_make_font(std::max(6, fs - 2)));
        p.setPen(QColor("#6680aa"));
        p.drawText(QRectF(0, y, w, 12), Qt::AlignCenter, QStringLiteral("last test cycle"));
        y += 14;
    }
    const auto line = [&](const QString& text) {
        int size = std::max(6, fs - 1);
        while (size > 6 && QFontMetricsF(_make_font(size)).horizontalAdvance(text) > w - 4) --size;
        p.setFont(_make_font(size));
        // Still too wide at the smallest size: it ends in an ellipsis rather than running past
        // both edges.
        const QString shown = QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, w - 4);
        p.drawText(QRectF(2, y, w - 4, 14), Qt::AlignHCenter | Qt::AlignTop, shown);
        y += 16;
    };
    p.setPen(QColor("#1e2d4a"));
    line(to_qstring(_reading_text()));
    if (z && y + 14 <= bottom + 2) {
        // z holds a text only when _z_tau has a value, so reading it here is valid. The colour
        // changes from 3.0 upwards; a strongly negative value keeps the muted one.
        p.setPen(QColor(*_z_tau >= 3.0 ? "#e76f51" : "#6680aa"));
        line(to_qstring(*z));
    }

    _paint_reset_icon(p, w);
    // Ended before the base class paints, as a widget takes only one active painter at a time.
    p.end();
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
