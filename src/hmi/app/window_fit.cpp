#include "hmi/app/window_fit.h"

#include <algorithm>

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace velquor {

void fit_window_to(QWidget& window, const QRect& available, int frame_left, int frame_top, int frame_right,
                   int frame_bottom) {
    if (available.isEmpty()) return;
    const int room_w = std::max(1, available.width() - frame_left - frame_right);
    const int room_h = std::max(1, available.height() - frame_top - frame_bottom);
    QSize size = window.size();
    if (size.width() > room_w || size.height() > room_h) {
        const QSize min = window.minimumSize();
        if (min.width() > room_w || min.height() > room_h)
            window.setMinimumSize(std::min(min.width(), room_w), std::min(min.height(), room_h));
        size = size.boundedTo(QSize(room_w, room_h));
        window.resize(size);
    }
    // The frame's outer rectangle kept inside the available area.
    QRect outer(window.pos(), QSize(size.width() + frame_left + frame_right, size.height() + frame_top + frame_bottom));
    if (window.testAttribute(Qt::WA_Moved) || window.isVisible()) {
        const QPoint before = outer.topLeft();
        if (outer.right() > available.right()) outer.moveRight(available.right());
        if (outer.bottom() > available.bottom()) outer.moveBottom(available.bottom());
        if (outer.left() < available.left()) outer.moveLeft(available.left());
        if (outer.top() < available.top()) outer.moveTop(available.top());
        if (outer.topLeft() != before) window.move(outer.topLeft());
    }
}

namespace {

// What a window manager's frame takes when no window shows one yet: a title bar and thin borders.
constexpr int GUESSED_BORDER = 4;
constexpr int GUESSED_TITLE = 32;

// The frame of `window`, or of another framed window of the application when it has none yet
// (a window about to be mapped for the first time), or a guess.
QMargins frame_of(const QWidget& window) {
    const auto margins = [](const QWidget& w) {
        const QRect f = w.frameGeometry(), g = w.geometry();
        return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    };
    QMargins m = margins(window);
    if (!m.isNull()) return m;
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != &window && other->isVisible() && !qobject_cast<QMenu*>(other))
            if (const QMargins o = margins(*other); !o.isNull()) return o;
    // No frame known: offscreen and frameless platforms draw none, a desktop draws one.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return m;
    return QMargins(GUESSED_BORDER, GUESSED_TITLE, GUESSED_BORDER, GUESSED_BORDER);
}

bool fitted_kind(const QWidget& w) {
    if (!w.isWindow() || qobject_cast<const QMenu*>(&w)) return false;
    const Qt::WindowType type = w.windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
}

// How long a window manager takes to frame a new window, at most, as a rule.
constexpr int FRAMED_AFTER_MS = 250;
// How long after it is shown a window's moves are taken as its placement (the window manager's,
// or its own once it knows its frame) rather than the user's drag.
constexpr int PLACED_WITHIN_MS = 3000;
// Fits that one window's own moves and growth may ask for in that while: a window manager that
// keeps placing a window where it does not fit is not followed round for ever.
constexpr int MOST_REFITS = 8;

// How long a window's moves and growth must have stopped before it is looked at again: the
// window's own move and the window manager's answer to it come a round trip apart.
constexpr int AT_REST_MS = 200;

const char* const SHOWN_AT = "velquor_window_fit_shown_at";
const char* const REFITS = "velquor_window_fit_refits";
const char* const REFIT_TIMER = "velquor_window_fit_at_rest";
const char* const COUNTED = "velquor_window_fit_counted";

bool fits_now(const QWidget& w) {
    return w.isVisible() && !w.isMaximized() && !w.isFullScreen() && !w.testAttribute(Qt::WA_DontShowOnScreen);
}

// Moved back inside the available area, its size kept: the fit on showing gave it its size, and a
// frame read in the middle of the window manager's answer would shrink it more than it needs.
void move_inside_screen(QWidget& w) {
    // Not framed yet: the framing moves it, which asks again.
    if (w.frameGeometry() == w.geometry() || !fits_now(w)) return;
    const QScreen* on = w.screen();
    if (!on) return;
    const QRect avail = on->availableGeometry();
    QRect outer = w.frameGeometry();
    const QPoint before = outer.topLeft();
    if (outer.right() > avail.right()) outer.moveRight(avail.right());
    if (outer.bottom() > avail.bottom()) outer.moveBottom(avail.bottom());
    if (outer.left() < avail.left()) outer.moveLeft(avail.left());
    if (outer.top() < avail.top()) outer.moveTop(avail.top());
    if (outer.topLeft() != before) w.move(outer.topLeft());
}

// Looked at again once its moves and growth have stopped for a while.
void refit_soon(QWidget* w, bool counted) {
    auto* timer = w->findChild<QTimer*>(QLatin1String(REFIT_TIMER), Qt::FindDirectChildrenOnly);
    if (!timer) {
        timer = new QTimer(w);
        timer->setObjectName(QLatin1String(REFIT_TIMER));
        timer->setSingleShot(true);
        timer->setInterval(AT_REST_MS);
        QObject::connect(timer, &QTimer::timeout, w, [w, timer] {
            if (timer->property(COUNTED).toBool()) {
                const int refits = w->property(REFITS).toInt();
                if (refits >= MOST_REFITS) return;
                w->setProperty(REFITS, refits + 1);
            }
            timer->setProperty(COUNTED, false);
            move_inside_screen(*w);
        });
    }
    if (counted) timer->setProperty(COUNTED, true);
    timer->start();
}

class WindowFit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize) || !watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        // A window drawn for a picture only (never shown on a screen), and any window of the
        // offscreen platform, whose screen is no user's, keep the size they were given.
        if (!fitted_kind(*w) || w->isMaximized() || w->isFullScreen() || w->testAttribute(Qt::WA_DontShowOnScreen) ||
            QGuiApplication::platformName() == QLatin1String("offscreen"))
            return false;
        if (type != QEvent::Show) {
            // A window placed once it is framed, or one that grows for its content after it is
            // shown, is moved back inside the screen where it comes to rest: a window manager may place a window
            // after the fit below, and a window may grow past the screen's edge. The user's own
            // drags later are theirs.
            const QVariant shown = w->property(SHOWN_AT);
            if (!w->isVisible() || !shown.isValid()) return false;
            const bool placing = QDateTime::currentMSecsSinceEpoch() - shown.toLongLong() < PLACED_WITHIN_MS;
            if (placing) {
                refit_soon(w, true);
            } else if (type == QEvent::Resize) {
                // Grown past the screen's edge later: moved back inside.
                const QScreen* on = w->screen();
                if (on && !on->availableGeometry().contains(w->frameGeometry())) refit_soon(w, false);
            }
            return false;
        }
        w->setProperty(SHOWN_AT, QDateTime::currentMSecsSinceEpoch());
        w->setProperty(REFITS, 0);
        fit_window_to_screen(*w);
        // Once the window manager has framed it, its own frame is known: fitted again with that.
        QTimer::singleShot(FRAMED_AFTER_MS, w, [w = QPointer<QWidget>(w)] {
            if (w && fits_now(*w)) fit_window_to_screen(*w);
        });
        return false;
    }
};

}  // namespace

void fit_window_to_screen(QWidget& window) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QMargins m = frame_of(window);
    fit_window_to(window, screen->availableGeometry(), m.left(), m.top(), m.right(), m.bottom());
}

void install_window_fit() {
    static WindowFit* fit = nullptr;
    if (fit || !qApp) return;
    fit = new WindowFit(qApp);
    qApp->installEventFilter(fit);
}

}  // namespace velquor
