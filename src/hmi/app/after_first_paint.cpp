#include "hmi/app/after_first_paint.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "core/error_log.h"

namespace velquor {

namespace {

// Watches the window for its first exposure; the work is posted from there, so the paint that
// exposure starts comes first. Deletes itself once the work has run.
class FirstPaintHook final : public QObject {
public:
    FirstPaintHook(QWidget* window, std::function<void()> work, int fallback_ms)
        : QObject(window), _work(std::move(work)) {
        window->installEventFilter(this);
        if (QWindow* handle = window->windowHandle()) handle->installEventFilter(this);
        QTimer::singleShot(fallback_ms, this, [this] { run(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool exposed = event->type() == QEvent::Expose && qobject_cast<QWindow*>(watched) &&
                             static_cast<QWindow*>(watched)->isExposed();
        if (!_posted && (exposed || event->type() == QEvent::Paint)) {
            _posted = true;
            QTimer::singleShot(0, this, [this] { run(); });
        }
        return false;
    }

private:
    void run() {
        if (_done) return;
        _done = true;
        try {
            _work();
        } catch (...) {
            root_logger().exception("Deferred start-up work raised");
        }
        deleteLater();
    }

    std::function<void()> _work;
    bool _posted = false;
    bool _done = false;
};

}  // namespace

void run_after_first_paint(QWidget* window, std::function<void()> work, int fallback_ms) {
    new FirstPaintHook(window, std::move(work), fallback_ms);
}

}  // namespace velquor
