#pragma once
// A sequence canvas on a record of its own, with Ctrl under the test's control, and real mouse
// and key events sent to its cards, handles and background.
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>

#include "core/json.h"
#include "hmi/sequence/sequence_canvas.h"

namespace velquor::test {

inline void send_mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent ev(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

inline void press(QWidget* w, QPoint local, Qt::MouseButton button = Qt::LeftButton) {
    send_mouse(w, QEvent::MouseButtonPress, local, button, button);
}
inline void drag_to(QWidget* w, QPoint local, Qt::MouseButtons held = Qt::LeftButton) {
    send_mouse(w, QEvent::MouseMove, local, Qt::NoButton, held);
}
inline void release(QWidget* w, QPoint local, Qt::MouseButton button = Qt::LeftButton) {
    send_mouse(w, QEvent::MouseButtonRelease, local, button, Qt::NoButton);
}
inline void double_click(QWidget* w, QPoint local) {
    send_mouse(w, QEvent::MouseButtonDblClick, local, Qt::LeftButton, Qt::LeftButton);
}
// A press, one move by `by` and the release, all on `w`.
inline void drag(QWidget* w, QPoint from, QPoint by) {
    press(w, from);
    drag_to(w, from + by);
    release(w, from + by);
}

inline bool send_key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent ev(QEvent::KeyPress, key, mods);
    ev.setAccepted(false);
    QApplication::sendEvent(w, &ev);
    return ev.isAccepted();
}

struct CanvasFixture {
    explicit CanvasFixture(const char* record, bool read_only = false)
        : canvas(Json::parse(record), nullptr, read_only) {
        // Tests drive the blink by hand.
        canvas._blink_timer->stop();
        canvas.set_modifier_source([this] { return mods; });
    }
    Json& record() { return *canvas.sequence(); }
    Json& steps() { return record()["steps"]; }
    StepCardWidget* card(std::int64_t n) { return canvas.card(n); }
    WaypointHandle* handle(std::int64_t n, const char* kind) { return canvas._waypoints.value({n, kind}); }

    Qt::KeyboardModifiers mods = Qt::NoModifier;
    SequenceCanvas canvas;
};

}  // namespace velquor::test
