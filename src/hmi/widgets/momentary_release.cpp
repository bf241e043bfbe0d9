#include "hmi/widgets/momentary_release.h"

#include <memory>
#include <utility>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "hmi/widgets/window_hosts.h"

namespace velquor {

std::uint64_t momentary_press_mark(const QWidget* widget) {
    const ScanWitnessHost* scan = find_window_host<ScanWitnessHost>(widget);
    return scan && scan->scanning() ? scan->scans_run() : 0;
}

namespace {

void run_once(const std::shared_ptr<std::function<void()>>& pending) {
    if (!pending || !*pending) return;
    const std::function<void()> run = std::exchange(*pending, nullptr);
    run();
}

}  // namespace

void MomentaryRelease::release(QWidget* widget, std::uint64_t press_mark, std::function<void()> release) {
    flush();
    ScanWitnessHost* scan = find_window_host<ScanWitnessHost>(widget);
    if (!scan || !scan->scanning() || scan->scans_run() != press_mark) {
        release();
        return;
    }
    // The first of the scan, the time limit and a flush writes it; the others find it done.
    _pending = std::make_shared<std::function<void()>>(std::move(release));
    const std::weak_ptr<std::function<void()>> weak = _pending;
    const auto fire = [weak] { run_once(weak.lock()); };
    scan->after_next_scan(widget, fire);
    QTimer::singleShot(MOMENTARY_RELEASE_MAX_WAIT_MS, widget, fire);
}

void MomentaryRelease::flush() { run_once(std::exchange(_pending, nullptr)); }

bool MomentaryRelease::waiting() const { return _pending && *_pending; }

}  // namespace velquor
