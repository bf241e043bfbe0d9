#include "hmi/app/window_fit.h"

#include <algorithm>

#include <QApplication>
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

class WindowFit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        // A window drawn for a picture only (never shown on a screen), and any window of the
        // offscreen platform, whose screen is no user's, keep the size they were given.
        if (!fitted_kind(*w) || w->isMaximized() || w->isFullScreen() || w->testAttribute(Qt::WA_DontShowOnScreen) ||
            QGuiApplication::platformName() == QLatin1String("offscreen"))
            return false;
        fit_window_to_screen(*w);
        // Once the window manager has framed it, its own frame is known: fitted again with that.
        QTimer::singleShot(FRAMED_AFTER_MS, w, [w = QPointer<QWidget>(w)] {
            if (w && w->isVisible() && !w->isMaximized() && !w->isFullScreen()) fit_window_to_screen(*w);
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
