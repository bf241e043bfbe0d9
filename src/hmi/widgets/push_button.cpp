#include "hmi/widgets/push_button.h"

#include <algorithm>

#include <QColor>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QVBoxLayout>

#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/input_values.h"
#include "hmi/widgets/momentary_release.h"

namespace velquor {

namespace {

QString shade(const QColor& base, bool lighter, int factor) {
    return (lighter ? base.lighter(factor) : base.darker(factor)).name();
}

// The button's face covers the widget, so the selection frame and handles the widget paints
// would lie under it: the face paints them again over itself.
class Face : public QPushButton {
public:
    Face(const QString& text, HMIWidget* owner) : QPushButton(text, owner), _owner(owner) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        if (!_owner->_selection_shown()) return;
        QPainter p(this);
        p.translate(-pos());
        _owner->_paint_selection(p);
    }

private:
    HMIWidget* _owner;
};

}  // namespace

PushButton::PushButton(QWidget* parent) : ControlsOnDemandWidget(parent) {
    widget_label = "Button";
    font_bold = true;
    text_color = "#ffffff";
    resize(120, 50);
    // The face's own sheet gives it its background and border.
    _show_through_container_sheets();
}

void PushButton::_make_controls() {
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _btn = new Face(to_qstring(widget_label), this);
    _btn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _btn->installEventFilter(this);
    connect(_btn, &QPushButton::pressed, this, &PushButton::_on_pressed);
    connect(_btn, &QPushButton::released, this, &PushButton::_on_released);
    connect(_btn, &QPushButton::clicked, this, &PushButton::_on_clicked);
    _layout->addWidget(_btn);
    _update_fonts();
    _apply_shape();
    refresh_labels();
}

QString PushButton::_controls_look_state() const {
    const bool on_caption =
        _color_active && !label_on.empty() && (button_mode == "momentary" || button_mode == "toggle");
    return (on_caption ? QStringLiteral("on\n") : QStringLiteral("off\n")) + _style_sheet();
}

std::unique_ptr<ControlsOnDemandWidget> PushButton::_controls_prototype() const {
    auto proto = std::make_unique<PushButton>();
    proto->from_dict(to_dict());
    proto->_color_active = _color_active;
    proto->_toggle_state = _toggle_state;
    return proto;
}

void PushButton::paintEvent(QPaintEvent* event) {
    ControlsOnDemandWidget::paintEvent(event);
    // The face's picture covers the widget; the selection marks lie over it, as the face paints them.
    if (!_controls_pending() || !_selection_shown()) return;
    QPainter p(this);
    _paint_selection(p);
}

PushButton::~PushButton() {
    // The signal still reaches its receivers here: the PushButton part is alive until this ends.
    _end_press_writes();
}

void PushButton::_update_fonts() {
    if (_btn) _btn->setFont(_make_font());
    _apply_color();
}

Json PushButton::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["button_mode"] = button_mode;
    d["write_value"] = write_value;
    d["target_screen_id"] = target_screen_id;
    d["target_dialog_id"] = target_dialog_id;
    d["color_tag"] = color_tag;
    d["color_on"] = color_on;
    d["color_off"] = color_off;
    d["button_shape"] = button_shape;
    d["style_3d"] = style_3d;
    d["label_on"] = label_on;
    return d;
}

void PushButton::from_dict(const Json& d) {
    using namespace input_values;
    // Own keys are checked before the base applies anything.
    const auto mode = read_text(d, "button_mode");
    const auto value = read_scalar(d, "write_value");
    const auto screen = read_int(d, "target_screen_id", INT32_MIN, INT32_MAX);
    const auto dialog = read_int(d, "target_dialog_id", INT32_MIN, INT32_MAX);
    const auto ctag = read_text(d, "color_tag");
    const auto con = read_text(d, "color_on");
    const auto coff = read_text(d, "color_off");
    const auto shape = read_text(d, "button_shape");
    const auto s3d = read_bool(d, "style_3d");
    const auto lon = read_text(d, "label_on");
    HMIWidget::from_dict(d);
    if (text_color == "#1e2d4a") text_color = "#ffffff";
    button_mode = mode.value_or("momentary");
    write_value = value.value_or(Json(1));
    target_screen_id = screen.value_or(1);
    target_dialog_id = dialog.value_or(1);
    color_tag = ctag.value_or("");
    color_on = con.value_or("#22a855");
    color_off = coff.value_or("#2563ab");
    button_shape = shape.value_or("Rectangle");
    style_3d = s3d.value_or(false);
    label_on = lon.value_or("");
    refresh_labels();
    _apply_shape();
}

bool PushButton::_is_active(const Json& value) { return input_values::is_on(value); }

void PushButton::set_value(const Json& value) {
    const bool active = _is_active(value);
    if (active == _color_active) return;
    _color_active = active;
    refresh_labels();
}

void PushButton::set_edit_mode(bool value) {
    ControlsOnDemandWidget::set_edit_mode(value);
    _tap = LastTap{};
}

void PushButton::receive_tag(const std::string& name, const Json& value) {
    if (name == tag_name) {
        _tap.reported(this);
        _general_value = value;
    }
    if (!color_tag.empty()) {
        if (name == color_tag) set_value(value);
    } else if (name == tag_name) {
        set_value(value);
    }
}

void PushButton::refresh_labels() {
    const bool on_caption =
        _color_active && !label_on.empty() && (button_mode == "momentary" || button_mode == "toggle");
    if (_btn) _btn->setText(to_qstring(on_caption ? label_on : widget_label));
    _apply_color();
}

int PushButton::_shape_side() const { return std::max(1, std::min(width(), height())); }

void PushButton::_apply_shape() {
    if (!_btn) {
        update();
        return;
    }
    if (button_shape == "Rectangle") {
        _btn->setMinimumSize(0, 0);
        _btn->setMaximumSize(16777215, 16777215);
        _layout->setAlignment(_btn, Qt::Alignment());
        _btn->clearMask();
    } else {
        const int side = _shape_side();
        _btn->setFixedSize(side, side);
        _layout->setAlignment(_btn, Qt::AlignCenter);
        if (button_shape == "Round")
            _btn->setMask(QRegion(-1, -1, side + 2, side + 2, QRegion::Ellipse));
        else
            _btn->clearMask();
    }
    _apply_color();
}

QString PushButton::_style_sheet() const {
    QString base_text;
    if (button_mode == "screen")
        base_text = QStringLiteral("#8e24aa");
    else if (button_mode == "dialog")
        base_text = QStringLiteral("#0d9488");
    else if (button_mode == "close_dialog")
        base_text = QStringLiteral("#64748b");
    else
        base_text = to_qstring(_color_active ? color_on : color_off);
    const QColor base(base_text);
    const bool round = button_shape == "Round";
    const int radius = round ? _shape_side() / 2 : 6;
    const int pv = round ? 2 : 6;
    const int ph = round ? 2 : 10;
    const QString text = to_qstring(text_color);
    const QString r = QString::number(radius);
    if (!style_3d) {
        return QStringLiteral("\n            QPushButton {\n                background: ") + base_text +
               QStringLiteral(";\n                color: ") + text +
               QStringLiteral(";\n                border: none;\n                border-radius: ") + r +
               QStringLiteral("px;\n                padding: ") + QString::number(pv) + QStringLiteral("px ") +
               QString::number(ph) + QStringLiteral("px") +
               QStringLiteral(";\n            }\n            QPushButton:hover   { background: ") +
               shade(base, true, 115) + QStringLiteral("; }\n            QPushButton:pressed { background: ") +
               shade(base, false, 120) + QStringLiteral("; }\n        ");
    }
    const QString l125 = shade(base, true, 125), d115 = shade(base, false, 115);
    const QString l140 = shade(base, true, 140), d150 = shade(base, false, 150);
    const QString l135 = shade(base, true, 135), d105 = shade(base, false, 105);
    const QString grad = QStringLiteral(
        "background: qlineargradient(x1:0, y1:0, x2:0, y2:1,\n                                                stop:0 ");
    return QStringLiteral("\n                QPushButton {\n                    ") + grad + l125 +
           QStringLiteral(", stop:1 ") + d115 + QStringLiteral(");\n                    color: ") + text +
           QStringLiteral(";\n                    border: 2px solid ") + d150 +
           QStringLiteral(";\n                    border-top-color: ") + l140 +
           QStringLiteral(";\n                    border-left-color: ") + l140 +
           QStringLiteral(";\n                    border-radius: ") + r +
           QStringLiteral("px;\n                    padding: ") + QString::number(pv) + QStringLiteral("px ") +
           QString::number(ph) +
           QStringLiteral("px;\n                }\n                QPushButton:hover {\n                    ") +
           grad + l135 + QStringLiteral(", stop:1 ") + d105 +
           QStringLiteral(");\n                }\n                QPushButton:pressed {\n                    ") +
           grad + d115 + QStringLiteral(", stop:1 ") + l125 + QStringLiteral(");\n                    border-color: ") +
           l140 + QStringLiteral(";\n                    border-top-color: ") + d150 +
           QStringLiteral(";\n                    border-left-color: ") + d150 +
           QStringLiteral(";\n                    padding: ") + QString::number(pv + 2) + QStringLiteral("px ") +
           QString::number(ph) + QStringLiteral("px ") + QString::number(std::max(0, pv - 2)) +
           QStringLiteral("px ") + QString::number(ph) + QStringLiteral("px;\n                }\n            ");
}

void PushButton::_apply_color() {
    if (_btn)
        set_style_sheet_if_changed(_btn, _style_sheet());
    else
        update();
}

void PushButton::_on_pressed() {
    if (edit_mode()) return;
    // On the press path from the first press: the second press of a quick pair is a press too.
    if (button_mode == "toggle") _press_writes();
    if (button_mode == "momentary" && !tag_name.empty()) {
        // The OFF goes to the tag the press wrote, even if the binding changes meanwhile.
        const QString tag = to_qstring(tag_name);
        _press_writes().press(
            this, [this, tag, value = write_value] { emit write_tag(tag, value); },
            [this, tag] { emit write_tag(tag, Json(0)); });
    }
}

void PushButton::_on_released() {
    if (edit_mode()) return;
    _press_writes().release();
}

void PushButton::_interrupt_press() {
    if (_btn && _btn->isDown()) _btn->setDown(false);
}

void PushButton::_on_clicked() {
    if (edit_mode()) return;
    if (button_mode == "toggle") {
        if (tag_name.empty()) return;
        // Each tap's write in turn behind the scan, as a momentary press's: two taps within one
        // scan would reach the logic as none. What it writes is decided when its turn comes, once
        // the scan has read the tap before: a logic that put the command back has answered by
        // then, and the tap writes ON again however quick it came.
        const QString tag = to_qstring(tag_name);
        const QPointer<PushButton> alive(this);
        _press_writes().write(this, [this, tag] {
            // The flip-flop is its own, never the tag's, unless the plant decided after the last tap.
            // A write of the tag still on its way to its device is what the device holds next.
            if (const std::optional<Json> going = write_on_its_way(this, to_std(tag))) _toggle_state = _is_active(*going);
            else if (_tap.settled()) _toggle_state = _is_active(_general_value);
            _toggle_state = !_toggle_state;
            const double asked = _toggle_state ? 1.0 : 0.0;
            _tap.ask(asked);
            _tap.written(asked, this, to_std(tag));
            if (color_tag.empty()) {
                _color_active = _toggle_state;
                refresh_labels();
            }
            emit write_tag(tag, _toggle_state ? write_value : Json(0));
        });
        // A tap that waits shows what it will ask as things stand.
        if (alive && color_tag.empty() && _press_writes().waiting()) {
            _color_active = !_color_active;
            refresh_labels();
        }
    } else if (button_mode == "screen") {
        emit navigate_screen(static_cast<int>(target_screen_id));
    } else if (button_mode == "dialog") {
        emit open_dialog_requested(static_cast<int>(target_dialog_id));
    } else if (button_mode == "close_dialog") {
        emit close_dialog_requested();
    }
}

bool PushButton::eventFilter(QObject* source, QEvent* event) {
    if (source == _btn && edit_mode()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: mousePressEvent(static_cast<QMouseEvent*>(event)); return true;
        case QEvent::MouseMove: mouseMoveEvent(static_cast<QMouseEvent*>(event)); return true;
        case QEvent::MouseButtonRelease: mouseReleaseEvent(static_cast<QMouseEvent*>(event)); return true;
        case QEvent::MouseButtonDblClick: mouseDoubleClickEvent(static_cast<QMouseEvent*>(event)); return true;
        default: break;
        }
    }
    return HMIWidget::eventFilter(source, event);
}

void PushButton::resizeEvent(QResizeEvent* event) {
    HMIWidget::resizeEvent(event);
    if (button_shape != "Rectangle") _apply_shape();
}

}  // namespace velquor
