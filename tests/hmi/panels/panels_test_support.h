#pragma once
// Fixtures of the shell panel tests: widget types registered for one test only, answering the
// modal menus, text dialogs and drags a test provokes, and synthetic mouse events.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDrag>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "hmi/widgets/widget_test_support.h"
#include "hmi/widgets/widgets.h"

namespace velquor::test {

// Registers probe widgets under the given names (those not registered already) and puts the
// registry back as it was when it goes out of scope.
class ScopedWidgetTypes {
public:
    explicit ScopedWidgetTypes(const std::vector<std::string>& names) : _saved(WIDGET_REGISTRY()) {
        for (const std::string& n : names)
            if (!WIDGET_REGISTRY().contains(n))
                WIDGET_REGISTRY().add(WidgetType{n, [] { return std::unique_ptr<HMIWidget>(new ProbeWidget); }, {}});
    }
    ~ScopedWidgetTypes() { WIDGET_REGISTRY() = _saved; }
    ScopedWidgetTypes(const ScopedWidgetTypes&) = delete;
    ScopedWidgetTypes& operator=(const ScopedWidgetTypes&) = delete;

private:
    WidgetRegistry _saved;
};

// Takes one registered type out of the registry for a test's lifetime, so that a family that has
// not landed can be shown even once every family is registered.
class ScopedWidgetTypeWithdrawn {
public:
    explicit ScopedWidgetTypeWithdrawn(const std::string& name) : _saved(WIDGET_REGISTRY()) {
        WidgetRegistry without;
        for (const std::string& key : _saved.keys())
            if (key != name) without.add(*_saved.find(key));
        WIDGET_REGISTRY() = without;
    }
    ~ScopedWidgetTypeWithdrawn() { WIDGET_REGISTRY() = _saved; }
    ScopedWidgetTypeWithdrawn(const ScopedWidgetTypeWithdrawn&) = delete;
    ScopedWidgetTypeWithdrawn& operator=(const ScopedWidgetTypeWithdrawn&) = delete;

private:
    WidgetRegistry _saved;
};

// Polls for a modal widget of type T while the code under test runs its nested event loop and
// hands it to `act` once. Stops with the driver.
template <typename T> class ModalDriver {
public:
    explicit ModalDriver(std::function<void(T*)> act) : _act(std::move(act)) {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            T* w = find();
            if (!w || w == _last) return;
            _last = w;
            ++opened;
            _act(w);
        });
        _timer.start();
    }
    int opened = 0;

private:
    static T* find() {
        if (auto* m = qobject_cast<T*>(QApplication::activePopupWidget())) return m;
        return qobject_cast<T*>(QApplication::activeModalWidget());
    }
    std::function<void(T*)> _act;
    QPointer<T> _last;
    QTimer _timer;
};

// What a menu showed: its action texts (separators left out) and their enabled states, and where
// it opened.
struct SeenMenu {
    QStringList texts;
    std::vector<bool> enabled;
    QPoint pos;
};

inline SeenMenu describe(QMenu* menu) {
    SeenMenu seen;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        seen.texts << a->text();
        seen.enabled.push_back(a->isEnabled());
    }
    seen.pos = menu->pos();
    return seen;
}

// Chooses the action with this text (as a user would, with the keyboard) or, with an empty
// text or a disabled action, dismisses the menu.
inline void choose(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (!text.isEmpty() && a->text() == text && a->isEnabled()) {
            menu->setActiveAction(a);
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(menu, &enter);
            return;
        }
    }
    menu->close();
}

inline void send_mouse(QWidget* target, QEvent::Type type, const QPoint& pos,
                       Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, QPointF(pos), QPointF(target->mapToGlobal(pos)),
                  type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// A drag the code under test started: its payload (copied, the drag itself is freed by Qt),
// supported actions and parent.
struct SeenDrag {
    QString text;
    QStringList formats;
    Qt::DropActions actions;
    QObject* parent;
    std::shared_ptr<QMimeData> payload;
};

// Runs `trigger` and returns the drags it started. The offscreen platform runs no drag loop
// (exec returns at once), so the drags are found afterwards; on a platform that runs one, a drag
// is found from inside it and cancelled with Esc.
inline std::vector<SeenDrag> drags_during(const std::function<void()>& trigger) {
    std::vector<SeenDrag> seen;
    auto collect = [&seen](bool cancel) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            for (QDrag* d : top->findChildren<QDrag*>()) {
                if (d->property("seen_by_test").toBool()) continue;
                d->setProperty("seen_by_test", true);
                auto copy = std::make_shared<QMimeData>();
                for (const QString& f : d->mimeData()->formats()) copy->setData(f, d->mimeData()->data(f));
                seen.push_back({d->mimeData()->text(), d->mimeData()->formats(), d->supportedActions(), d->parent(), copy});
                if (cancel) {
                    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QApplication::sendEvent(top, &esc);
                }
            }
        }
    };
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] { collect(true); });
    timer.start();
    trigger();
    timer.stop();
    collect(false);
    return seen;
}

// Delivers a payload to a widget the way a drop at pos does: enter, move, drop. Returns whether
// the drop was accepted.
inline bool drop_on(QWidget* target, const QMimeData* payload, const QPoint& pos) {
    QDragEnterEvent enter(pos, Qt::CopyAction, payload, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(pos, Qt::CopyAction, payload, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, payload, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

}  // namespace velquor::test
