#include "hmi/widgets/slider_widget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/input_values.h"
#include "session/tags/display_support_values.h"

namespace velquor {

namespace {
// Beyond this many digits a readout would not fit any widget; a record asking for more is refused.
constexpr int kSliderMaxDecimals = 20;
constexpr int kMaxBar = 1000;
}  // namespace

SliderWidget::SliderWidget(QWidget* parent) : ControlsOnDemandWidget(parent) {
    widget_label = "Setpoint";
    tag_min = RecordNumber(0.0);
    tag_max = RecordNumber(100.0);
    resize(180, 70);
    // Its controls carry their own looks: a sheet of the widget's own would cost every slider
    // several KB of rule caches.
    _show_through_container_sheets();
    _lbl_name = [this] { return _made().name; };
    _slider = [this] { return _made().slider; };
    _lbl_value = [this] { return _made().value; };
    _refresh_value_label();
    _update_fonts();
}

const SliderWidget::Controls& SliderWidget::_made() {
    _ensure_controls();
    return *_controls;
}

void SliderWidget::_make_controls() {
    Controls c{};
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    c.name = new QLabel(to_qstring(widget_label), this);
    c.name->setAlignment(Qt::AlignCenter);
    layout->addWidget(c.name);
    c.slider = new QSlider(Qt::Horizontal, this);
    c.slider->setRange(0, 1000);
    c.slider->setValue(_pos);
    connect(c.slider, &QSlider::valueChanged, this, &SliderWidget::_on_slider_moved);
    connect(c.slider, &QSlider::sliderReleased, this, &SliderWidget::_on_slider_released);
    layout->addWidget(c.slider, 1);
    c.value = new QLabel(_value_text, this);
    c.value->setAlignment(Qt::AlignCenter);
    c.value->setStyleSheet(QStringLiteral("background:transparent; border:none; color:#1a56b0;"));
    layout->addWidget(c.value);
    c.slider->installEventFilter(this);
    _controls = c;
    _update_fonts();
    _apply_orientation();
}

QString SliderWidget::_controls_look_state() const { return QString::number(_pos) + u'\n' + _value_text; }

std::unique_ptr<ControlsOnDemandWidget> SliderWidget::_controls_prototype() const {
    auto proto = std::make_unique<SliderWidget>();
    proto->from_dict(to_dict());
    proto->_value = _value;
    proto->_has_value = _has_value;
    proto->_pos = _pos;
    proto->_value_text = _value_text;
    return proto;
}

void SliderWidget::_set_slider_pos(int pos) {
    _pos = pos;
    if (_controls) {
        const QSignalBlocker block(_controls->slider);
        _controls->slider->setValue(pos);
    } else {
        update();
    }
}

int SliderWidget::_to_slider(double value) const {
    const double span = std::max(tag_max - tag_min, 1e-09);
    double frac = (value - tag_min) / span;
    // std::min keeps its first operand against NaN, so a NaN fraction holds at 1.0.
    frac = std::min(1.0, frac);
    frac = std::max(0.0, frac);
    return static_cast<int>(py_round(frac * 1000.0));
}

double SliderWidget::_from_slider(int pos) const { return tag_min + (pos / 1000.0) * (tag_max - tag_min); }

void SliderWidget::_refresh_value_label() {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, _value);
    _value_text = _has_value ? QString::fromUtf8(buf) + to_qstring(units) : QString::fromLatin1(NO_VALUE_TEXT);
    if (_controls)
        _controls->value->setText(_value_text);
    else
        update();
}

void SliderWidget::_on_slider_moved(int pos) {
    if (edit_mode()) return;
    _value = _from_slider(pos);
    _has_value = true;
    _refresh_value_label();
}

void SliderWidget::_on_slider_released() {
    _end_hold(_write_shown_value());
}

bool SliderWidget::_write_shown_value() {
    // Nothing shown, nothing written: a release over the no-value look sends no number.
    if (edit_mode() || tag_name.empty() || !_has_value) return false;
    // The readout's number, not the position's: a driver that truncates a fraction for an integer
    // tag would otherwise write 56 under a readout of 57.
    emit write_tag(to_qstring(tag_name), Json(rounded_as_shown(_value, decimals)));
    return true;
}

void SliderWidget::_end_hold(bool wrote) {
    _track_held = false;
    std::optional<Json> polled = std::exchange(_polled_while_held, std::nullopt);
    // A value polled during the hold predates the write, whose echo settles the slider; without a
    // write it is the tag's latest value.
    if (polled && !wrote) set_value(*polled);
}

void SliderWidget::set_value(const Json& value) {
    const std::optional<double> v = value_as_py_float(value);
    // While the operator holds the handle or presses the track, the value is theirs: a poll
    // bringing the old value must neither move the handle nor become what the release writes.
    if (_controls && (_controls->slider->isSliderDown() || _track_held) && !edit_mode()) {
        if (v) _polled_while_held = value;
        return;
    }
    if (!v) {
        // The handle at rest as before any value: a position would show a number too.
        _has_value = false;
        _set_slider_pos(0);
        _refresh_value_label();
        return;
    }
    // Each pick keeps its first operand unless the second is strictly beyond it, so NaN gives
    // tag_max, then tag_min only when tag_max lies below it.
    double clamped = *v;
    clamped = (tag_max < clamped || std::isnan(clamped)) ? static_cast<double>(tag_max) : clamped;
    clamped = (clamped < tag_min) ? static_cast<double>(tag_min) : clamped;
    _value = clamped;
    _has_value = true;
    _set_slider_pos(_to_slider(_value));
    _refresh_value_label();
}

void SliderWidget::refresh_labels() {
    if (_controls) _controls->name->setText(to_qstring(widget_label));
    _refresh_value_label();
}

void SliderWidget::_apply_orientation() {
    if (!_controls) {
        update();
        return;
    }
    _controls->slider->setOrientation(orientation == "Vertical" ? Qt::Vertical : Qt::Horizontal);
    _apply_slider_style();
}

void SliderWidget::_apply_slider_style() {
    if (!_controls) return;
    const bool vertical = orientation == "Vertical";
    const int t = std::max(2, bar_thickness);
    const int handle_d = std::max(t + 6, 14);
    const int margin = (handle_d - t) / 2;
    const QString o = vertical ? QStringLiteral("vertical") : QStringLiteral("horizontal");
    const QString i16(16, u' ');
    const QString i20(20, u' ');
    const auto n = [](int v) { return QString::number(v); };
    QString s = QStringLiteral("\n");
    s += i16 + "QSlider::groove:" + o + " {\n";
    s += i20 + (vertical ? "width: " : "height: ") + n(t) + "px;\n";
    s += i20 + "background: #c8d0e0;\n";
    s += i20 + "border-radius: " + n(t / 2) + "px;\n";
    s += i16 + "}\n";
    s += i16 + "QSlider::sub-page:" + o + " {\n";
    s += i20 + "background: #2563ab;\n";
    s += i20 + "border-radius: " + n(t / 2) + "px;\n";
    s += i16 + "}\n";
    s += i16 + "QSlider::handle:" + o + " {\n";
    s += i20 + "background: #2563ab;\n";
    s += i20 + "border: 2px solid #ffffff;\n";
    s += i20 + "width: " + n(handle_d) + "px;\n";
    s += i20 + "height: " + n(handle_d) + "px;\n";
    s += i20 + (vertical ? "margin: 0 -" + n(margin) + "px;\n" : "margin: -" + n(margin) + "px 0;\n");
    s += i20 + "border-radius: " + n(handle_d / 2) + "px;\n";
    s += i16 + "}\n";
    // What the widget's own sheet gave the slider before its controls had looks of their own.
    s += i16 + "QSlider { background: transparent; border: none; }\n";
    s += QString(12, u' ');
    set_style_sheet_if_changed(_controls->slider, s);
}

void SliderWidget::_update_fonts() {
    if (_controls) {
        _controls->name->setFont(_make_font());
        _controls->value->setFont(_make_font(std::nullopt, true));
        set_style_sheet_if_changed(_controls->name, QStringLiteral("background:transparent; border:none; color:") +
                                                        to_qstring(text_color) + QStringLiteral(";"));
    } else {
        update();
    }
}

Json SliderWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["units"] = units;
    d["decimals"] = decimals;
    d["bar_thickness"] = bar_thickness;
    d["orientation"] = orientation;
    return d;
}

void SliderWidget::from_dict(const Json& d) {
    using namespace input_values;
    // A decimals or bar thickness that cannot form a readout or a style sheet refuses the record.
    const auto u = read_text(d, "units");
    const auto dec = read_int(d, "decimals", 0, kSliderMaxDecimals);
    const auto bar = read_int(d, "bar_thickness", INT32_MIN, kMaxBar);
    const auto orient = read_text(d, "orientation");
    HMIWidget::from_dict(d);
    units = u.value_or("");
    decimals = static_cast<int>(dec.value_or(1));
    bar_thickness = static_cast<int>(bar.value_or(6));
    orientation = orient.value_or("Horizontal");
    _apply_orientation();
    _set_slider_pos(_to_slider(_value));
    refresh_labels();
}

bool SliderWidget::eventFilter(QObject* source, QEvent* event) {
    if (_controls && source == _controls->slider && edit_mode()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: mousePressEvent(static_cast<QMouseEvent*>(event)); return true;
        case QEvent::MouseMove: mouseMoveEvent(static_cast<QMouseEvent*>(event)); return true;
        case QEvent::MouseButtonRelease: mouseReleaseEvent(static_cast<QMouseEvent*>(event)); return true;
        default: break;
        }
    }
    if (_controls && source == _controls->slider && !edit_mode()) {
        // A press on the track beside the handle steps the value while it is held; its release
        // writes the value then shown, as the release of the handle does. (A release of the
        // handle itself is the slider's sliderReleased.)
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            _track_held = true;
        } else if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && _track_held &&
                   !_controls->slider->isSliderDown()) {
            _end_hold(_write_shown_value());
        }
    }
    return HMIWidget::eventFilter(source, event);
}

void SliderWidget::resizeEvent(QResizeEvent* event) {
    if (orientation == "Vertical") {
        const int saved_font_size = font_size();
        HMIWidget::resizeEvent(event);
        set_font_size(saved_font_size);
        _update_fonts();
    } else {
        HMIWidget::resizeEvent(event);
    }
}

}  // namespace velquor
