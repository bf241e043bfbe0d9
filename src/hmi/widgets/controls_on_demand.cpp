#include "hmi/widgets/controls_on_demand.h"

#include <algorithm>
#include <cmath>

#include <functional>
#include <set>
#include <string>

#include <QApplication>
#include <QFrame>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

#include "hmi/qt_text.h"

namespace velquor {

namespace {

// The style sheets that reach a widget's children from the application and its ancestors.
QString inherited_styles(const QWidget* w) {
    QString styles = qApp->styleSheet();
    for (; w; w = w->parentWidget()) styles += w->styleSheet();
    return styles;
}

// Record keys that place the widget or bind it to tags, not what its controls show: widgets that
// differ only in these share one picture.
bool shapes_the_look(const std::string& key) {
    static const std::set<std::string> placing{"widget_id",      "group_id", "x", "y", "allowed_groups",
                                               "auth_mode",      "visibility_enabled", "visibility_invert"};
    if (placing.count(key)) return false;
    return key == "tag_min" || key == "tag_max" || key.find("tag") == std::string::npos;
}

}  // namespace

void ControlsOnDemandWidget::_ensure_controls() {
    if (!_controls_pending()) return;
    _make_controls();
    QWidget* overlay = _auth_overlay();
    QWidget* ring = _focus_ring();
    // Children added to a shown widget stay hidden until shown.
    if (isVisible()) {
        for (QObject* o : children()) {
            auto* child = qobject_cast<QWidget*>(o);
            if (child && child != overlay && child != ring && !child->isWindow() &&
                !child->testAttribute(Qt::WA_WState_ExplicitShowHide))
                child->show();
        }
        if (QLayout* l = layout()) l->activate();
    }
    // New children stack above the older ones.
    if (overlay && !overlay->isHidden()) overlay->raise();
    if (ring && !ring->isHidden()) ring->raise();
    update();
}

void ControlsOnDemandWidget::paintEvent(QPaintEvent* event) {
    HMIWidget::paintEvent(event);
    if (!_controls_pending()) return;
    QPainter p(this);
    _paint_controls_picture(p);
}

void ControlsOnDemandWidget::_stand_in(QWidget& copy) const {
    copy.setAttribute(Qt::WA_DontShowOnScreen);
    // Under the same parent and never shown, the copy takes the same inherited styles and fonts.
    copy.setParent(parentWidget());
    copy.hide();
    copy.resize(size());
    copy.setEnabled(isEnabled());
}

void ControlsOnDemandWidget::_paint_shared(QPainter& p, const QString& look,
                                           const std::function<bool(QPainter&)>& draw) const {
    const qreal dpr = devicePixelRatioF();
    // At a fractional scale the widget's origin can fall between the screen's pixels, and the
    // controls would be drawn from there: the picture is drawn from the same fraction of a pixel
    // and laid down on whole pixels, so each letter and edge lands where the control puts it.
    const QPointF origin = p.deviceTransform().map(QPointF(0, 0));
    const QPointF phase(origin.x() - std::floor(origin.x() + 1e-6), origin.y() - std::floor(origin.y() + 1e-6));
    const QPointF shift(std::max(0.0, phase.x()), std::max(0.0, phase.y()));
    const QString key = look + u'\n' + (isEnabled() ? u'1' : u'0') + QString::number(dpr) + u'@' +
                        QString::number(width()) + u'x' + QString::number(height()) + u'+' +
                        QString::number(qRound(shift.x() * 64)) + u',' + QString::number(qRound(shift.y() * 64));
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        picture = QPixmap(int(std::ceil(width() * dpr)) + 1, int(std::ceil(height() * dpr)) + 1);
        picture.setDevicePixelRatio(dpr);
        picture.fill(Qt::transparent);
        {
            QPainter pp(&picture);
            pp.translate(shift / dpr);
            if (!draw(pp)) return;
        }
        QPixmapCache::insert(key, picture);
    }
    p.drawPixmap(-shift / dpr, picture);
}

void ControlsOnDemandWidget::_paint_controls_picture(QPainter& p) const {
    const Json record = to_dict();
    Json look = Json::object();
    for (auto it = record.begin(); it != record.end(); ++it)
        if (shapes_the_look(it.key())) look[it.key()] = it.value();
    // Style sheets on the way up reach the controls too.
    const QString key = QStringLiteral("velquor-controls:") + to_qstring(look.dump()) + u'\n' + _controls_look_state() +
                        u'\n' + QString::number(qHash(inherited_styles(this))) + (edit_mode() ? u'E' : u'R');
    _paint_shared(p, key, [this](QPainter& pp) {
        std::unique_ptr<ControlsOnDemandWidget> proto = _controls_prototype();
        if (!proto) return false;
        _stand_in(*proto);
        proto->_ensure_controls();
        proto->ensurePolished();
        if (QLayout* l = proto->layout()) l->activate();
        for (QObject* o : proto->children()) {
            auto* child = qobject_cast<QWidget*>(o);
            if (!child || child->isWindow() || !child->isVisibleTo(proto.get())) continue;
            child->render(&pp, child->pos(), QRegion(), QWidget::DrawChildren);
        }
        return true;
    });
}

void ControlsOnDemandWidget::_paint_sheet_box(QPainter& p, const QString& sheet) const {
    const QString key = QStringLiteral("velquor-box:") + sheet + u'\n' +
                        QString::number(qHash(inherited_styles(parentWidget())));
    _paint_shared(p, key, [this, &sheet](QPainter& pp) {
        // A plain frame draws the box as the sheet on this widget would (it is a frame too, with
        // no frame shape of its own).
        QFrame standin;
        _stand_in(standin);
        standin.setStyleSheet(sheet);
        standin.ensurePolished();
        standin.render(&pp, QPoint(), QRegion(), QWidget::RenderFlags());
        return true;
    });
}

bool ControlsOnDemandWidget::_hand_press_to_controls(QEvent* ev) {
    switch (ev->type()) {
    case QEvent::Enter:
        // The pointer over the widget: hover looks and tooltips belong to the controls.
        if (!edit_mode() && _pointer_makes_controls()) _ensure_controls();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (edit_mode() || !_controls_pending() || !_pointer_makes_controls()) return false;
        _ensure_controls();
        auto* me = static_cast<QMouseEvent*>(ev);
        QWidget* child = childAt(me->position().toPoint());
        if (!child || child == _auth_overlay() || child == _focus_ring()) return false;
        QMouseEvent handed(ev->type(), child->mapFrom(this, me->position()), me->scenePosition(), me->globalPosition(),
                           me->button(), me->buttons(), me->modifiers(), me->pointingDevice());
        _press_target = child;
        QApplication::sendEvent(child, &handed);
        return true;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        if (!_press_target) return false;
        auto* me = static_cast<QMouseEvent*>(ev);
        QWidget* child = _press_target;
        if (ev->type() == QEvent::MouseButtonRelease && me->buttons() == Qt::NoButton) _press_target = nullptr;
        QMouseEvent handed(ev->type(), child->mapFrom(this, me->position()), me->scenePosition(), me->globalPosition(),
                           me->button(), me->buttons(), me->modifiers(), me->pointingDevice());
        QApplication::sendEvent(child, &handed);
        return true;
    }
    case QEvent::Hide:
    case QEvent::UngrabMouse: _press_target = nullptr; return false;
    default: return false;
    }
}

bool ControlsOnDemandWidget::event(QEvent* ev) {
    if (_hand_press_to_controls(ev)) return true;
    return HMIWidget::event(ev);
}

}  // namespace velquor
