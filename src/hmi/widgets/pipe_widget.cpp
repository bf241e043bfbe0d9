#include "hmi/widgets/pipe_widget.h"

#include <algorithm>

#include <QPainter>
#include <QTimer>

#include "core/py_number.h"
#include "hmi/widgets/equipment_support.h"
#include "hmi/widgets/input_values.h"
#include "hmi/widgets/stored_values.h"

namespace velquor {

namespace {
constexpr const char* kPipeIdle = "#94a3b8";
constexpr const char* kFlowing = "#2ea8e8";
}  // namespace

PipeWidget::PipeWidget(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Pipe";
    _timer = make_animation_timer(this, 60);
    connect(_timer, &QTimer::timeout, this, &PipeWidget::_on_tick);
    resize(160, 40);
    setAttribute(Qt::WA_TranslucentBackground, true);
    _show_through_container_sheets();
}

void PipeWidget::set_value(const Json& value) {
    _flowing = input_values::is_on(value);
    _sync_timer();
    update();
}

void PipeWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    _sync_timer();
}

Json PipeWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["direction"] = direction;
    d["pipe_width"] = pipe_width;
    d["color_idle"] = color_idle;
    d["color_flowing"] = color_flowing;
    return d;
}

void PipeWidget::from_dict(const Json& d) {
    HMIWidget::from_dict(d);
    direction = stored_key(d, "direction", "Horizontal");
    pipe_width = stored_key(d, "pipe_width", 10);
    color_idle = stored_key(d, "color_idle", kPipeIdle);
    color_flowing = stored_key(d, "color_flowing", kFlowing);
}

void PipeWidget::_on_tick() {
    // The wrap is at 16, not at the pattern's period of 10: every eighth step jumps by 6.
    _dash_offset = py_mod(_dash_offset + 2.0, 16.0);
    update();
}

void PipeWidget::_sync_timer() { run_timer_while(*_timer, _flowing && !edit_mode()); }

double PipeWidget::_body_width() const { return std::max(2.0, stored_number(pipe_width, 10.0)); }

void PipeWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, rotation != 0.0);
        p.save();
        _apply_rotation(p);
        const int w = width();
        const int h = height();
        const double body = _body_width();
        const QColor colour =
            _flowing ? stored_color(color_flowing, kFlowing) : stored_color(color_idle, kPipeIdle);
        QLineF line;
        if (stored_is(direction, "Vertical"))
            line = QLineF(w / 2, 0, w / 2, h);
        else
            line = QLineF(0, h / 2, w, h / 2);
        p.setPen(QPen(QBrush(colour), body, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(line);
        if (_flowing) {
            QPen dash(QBrush(QColor(0xff, 0xff, 0xff)), std::max(1.0, 0.35 * body), Qt::CustomDashLine, Qt::FlatCap);
            dash.setDashPattern({4, 6});
            dash.setDashOffset(_dash_offset);
            p.setPen(dash);
            p.drawLine(line);
        }
        p.restore();
    }
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
