#include "hmi/widgets/momentary_release.h"

#include <memory>
#include <utility>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "core/input_values.h"
#include "hmi/widgets/window_hosts.h"
#include "session/tags/press_queue.h"

namespace velquor {

struct MomentaryRelease::State {
    PressQueue queue;
    QPointer<QWidget> widget;
    bool hooked = false;
    // Counts the writes that a scan let go; the stall timer flushes only when none went since.
    std::uint64_t progress = 0;
};

namespace {

using StatePtr = std::shared_ptr<MomentaryRelease::State>;

}  // namespace

void LastTap::written(double v, const QWidget* w, const std::string& t) {
    if (value != v) return;
    until = std::chrono::steady_clock::now() + std::chrono::milliseconds(STANDS_MS);
    widget = w;
    tag = t;
    const ScanWitnessHost* scan = w ? find_window_host<ScanWitnessHost>(w) : nullptr;
    if (scan && scan->scanning()) written_at_scan = scan->scans_started();
    if (const DeviceReadBackHost* device = w ? find_window_host<DeviceReadBackHost>(w) : nullptr)
        device_mark = device->write_mark();
}

void LastTap::reported(const QWidget* w) {
    if (!written_at_scan) return;
    const ScanWitnessHost* scan = w ? find_window_host<ScanWitnessHost>(w) : nullptr;
    if (!scan) return;
    // Only inside a scan: a value reported between scans may be a poll taken before the write.
    if (scan->in_scan() && scan->scans_started() > *written_at_scan) {
        until = {};
        written_at_scan.reset();
        decided = true;
    }
}

namespace {

// What the device tells of the tap's write (see DeviceReadBackHost::device_read_back).
std::optional<bool> device_answer(const LastTap& tap) {
    if (!tap.device_mark || !tap.widget) return std::nullopt;
    const DeviceReadBackHost* device = find_window_host<DeviceReadBackHost>(tap.widget);
    return device ? device->device_read_back(tap.tag, *tap.device_mark) : std::nullopt;
}

}  // namespace

std::optional<Json> write_on_its_way(const QWidget* widget, const std::string& tag) {
    const DeviceReadBackHost* device = widget ? find_window_host<DeviceReadBackHost>(widget) : nullptr;
    return device ? device->write_on_its_way(tag) : std::nullopt;
}

double LastTap::toggle_state(double shown, const QWidget* w, const std::string& t) const {
    if (const std::optional<Json> going = write_on_its_way(w, t)) return input_values::is_on(*going) ? 1.0 : 0.0;
    return state(shown);
}

bool LastTap::settled() const { return decided || device_answer(*this).value_or(false); }

bool LastTap::stands() const {
    if (decided) return false;
    // A write that went to a device stands until the device is read after it, however long its
    // poll takes: a poll read before the write may come in after any fixed time.
    if (const std::optional<bool> read = device_answer(*this)) return !*read;
    return std::chrono::steady_clock::now() < until;
}

MomentaryRelease::MomentaryRelease() : _state(std::make_shared<State>()) {}

MomentaryRelease::~MomentaryRelease() = default;

namespace {

// After each scan the next waiting write goes out; a scan that stalls flushes the rest.
struct MomentaryHook {
    static void arm(const StatePtr& st, ScanWitnessHost* scan);
    static void stall_timer(const StatePtr& st);
};

void MomentaryHook::stall_timer(const StatePtr& st) {
    if (!st->widget) return;
    const std::weak_ptr<MomentaryRelease::State> weak = st;
    const std::uint64_t seen = st->progress;
    QTimer::singleShot(MOMENTARY_RELEASE_MAX_WAIT_MS, st->widget, [weak, seen] {
        const StatePtr s = weak.lock();
        if (s && s->progress == seen && s->queue.waiting()) s->queue.flush();
    });
}

void MomentaryHook::arm(const StatePtr& st, ScanWitnessHost* scan) {
    if (st->hooked || !st->queue.waiting() || !st->widget) return;
    st->hooked = true;
    const std::weak_ptr<MomentaryRelease::State> weak = st;
    scan->after_next_scan(st->widget, [weak] {
        const StatePtr s = weak.lock();
        if (!s) return;
        s->hooked = false;
        ScanWitnessHost* now = s->widget ? find_window_host<ScanWitnessHost>(s->widget) : nullptr;
        if (!now || !now->scanning()) {
            s->queue.flush();
            return;
        }
        ++s->progress;
        if (s->queue.on_scan(now->scans_run()) && s->widget) {
            arm(s, now);
            stall_timer(s);
        }
    });
}

}  // namespace

void MomentaryRelease::write(QWidget* widget, std::function<void()> write) {
    // Held locally: the write may destroy the widget, and this object with it.
    const StatePtr st = _state;
    st->widget = widget;
    ScanWitnessHost* scan = widget ? find_window_host<ScanWitnessHost>(widget) : nullptr;
    if (!scan || !scan->scanning()) {
        st->queue.flush();
        st->queue.forget_scans();
        write();
        return;
    }
    const bool was_waiting = st->queue.waiting();
    st->queue.push(scan->scans_run(), std::move(write));
    if (!st->widget) return;
    if (st->queue.waiting()) {
        MomentaryHook::arm(st, scan);
        if (!was_waiting) MomentaryHook::stall_timer(st);
    }
}

void MomentaryRelease::press(QWidget* widget, std::function<void()> on, std::function<void()> off) {
    release();
    // Owed before the ON goes: the ON's write may end the press (a host that hides the screen).
    _owed = std::move(off);
    if (!_owed) _owed = [] {};
    write(widget, std::move(on));
}

bool MomentaryRelease::release() {
    if (!_owed) return false;
    std::function<void()> off = std::exchange(_owed, nullptr);
    write(_state->widget, std::move(off));
    return true;
}

void MomentaryRelease::interrupt() {
    // Held locally: the owed write may destroy the widget, and this object with it.
    const StatePtr st = _state;
    release();
    st->queue.flush();
}

void MomentaryRelease::flush() { _state->queue.flush(); }

bool MomentaryRelease::waiting() const { return _state->queue.waiting(); }

}  // namespace velquor
