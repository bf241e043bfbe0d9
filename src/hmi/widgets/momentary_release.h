#pragma once
// The writes of a momentary control's presses. A tap shorter than one logic scan would write ON
// and OFF before any scan read ON, and two taps within a scan would reach the logic as one: every
// ON and OFF of a control goes out in order, each after a scan has read the one before it
// (PressQueue). The window's logic scan answers how far it is (ScanWitnessHost, found through the
// widget's window); without one, or while no logic scans, the writes go out at once. GUI thread
// only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"

class QObject;
class QWidget;

namespace velquor {

class ScanWitnessHost {
public:
    virtual ~ScanWitnessHost() = default;
    // Whether the logic scans now (a Run session with the engine on, not halted).
    virtual bool scanning() const = 0;
    // Scans completed since the window was made.
    virtual std::uint64_t scans_run() const = 0;
    // Scans begun since the window was made, and whether one runs now: a value the logic writes
    // is known to come from a scan that began after a given moment.
    virtual std::uint64_t scans_started() const = 0;
    virtual bool in_scan() const = 0;
    // Runs `then` right after the next scan completes, or when scanning ends first. Dropped when
    // `context` is destroyed before.
    virtual void after_next_scan(QObject* context, std::function<void()> then) = 0;
};

// What the window's tag routing answers of writes that go to a device (TagRouter: write_mark,
// device_read_back): whether the device has been read since a tag was written.
class DeviceReadBackHost {
public:
    virtual ~DeviceReadBackHost() = default;
    // A mark of the writes so far, taken just before a write.
    virtual std::uint64_t write_mark() const = 0;
    // Of the writes of `tag` after `mark`: none went to a device (nothing); the latest still waits
    // for its device to be read after it (false); the device was read after it or refused it (true).
    virtual std::optional<bool> device_read_back(const std::string& tag, std::uint64_t mark) const = 0;
    // The latest write of `tag` (a control's or the logic's) while its device has not been read
    // after it; nothing once it has, or when no write of it went to a device.
    virtual std::optional<Json> write_on_its_way(const std::string& tag) const = 0;
};

// What `widget`'s window holds of `tag`'s latest write on its way to a device (see
// DeviceReadBackHost::write_on_its_way). A toggle flips from it: a poll read before it (a tap's
// ON still on the device while the logic's reset waits behind that poll) says what the device no
// longer holds once the write is taken.
std::optional<Json> write_on_its_way(const QWidget* widget, const std::string& tag);

// Longest a waiting write waits for a scan: a scan stuck longer must not leave a command on, so
// everything still waiting is written then, in order.
inline constexpr int MOMENTARY_RELEASE_MAX_WAIT_MS = 1000;

// What a control's last tap asked to write (a toggle's state, a selector's position), and while
// that stands for the control's state. A value its tag reported from before the write (a poll
// taken earlier, or the echo of the write before it while this one waits for the scan) can reach
// the widget after the tap: a quick next tap must go from what the last one asked, or a toggle
// would write the same value again (the logic seeing one change for two taps) and a selector
// would skip a position it takes for the one shown. The asked value stands until the plant has
// decided: the logic wrote the tag in a scan that began after the write was taken, or, for a tag
// of a device, a poll read the device after the write ended (or the device refused it). An
// interlock may have put it back: the value shown is the state then, and the next tap flips that.
// A write neither can settle (no logic writes the tag, nor a device's poll reads it) stands a
// while after it is taken.
struct LastTap {
    // Longest a tap stands after its write when nothing of the plant's settles it.
    static constexpr int STANDS_MS = 1500;
    double value = 0.0;
    std::chrono::steady_clock::time_point until{};
    // Scans begun when the write was taken; none while it waits or without a logic scan.
    std::optional<std::uint64_t> written_at_scan;
    // The write's tag and the device writes' mark just before it, with the widget that asks the
    // window about it (the widget holds this object); none while it waits or without tag routing.
    std::optional<std::uint64_t> device_mark;
    std::string tag;
    const QWidget* widget = nullptr;
    // The logic or the device settled the last write.
    bool decided = false;

    // The state the next tap flips: the asked value while it stands, else the one shown.
    double state(double shown) const { return stands() ? value : shown; }
    // The state a tap of a toggle of `tag` by `widget` flips (0 or 1): the latest write of the tag
    // still on its way to its device, the logic's as well as the tap's; else state(shown).
    double toggle_state(double shown, const QWidget* widget, const std::string& tag) const;
    bool stands() const;
    // The plant has decided since the last write: what its tag reports is the state now.
    bool settled() const;
    // A tap asked for `v`: it stands while its write waits, and until settled (written).
    void ask(double v) {
        value = v;
        until = std::chrono::steady_clock::time_point::max();
        written_at_scan.reset();
        device_mark.reset();
        decided = false;
    }
    // The write of `v` to `tag` by `widget` is taken now, just before it goes (momentary_release.cpp).
    void written(double v, const QWidget* widget, const std::string& tag);
    // `widget`'s tag reported a value: one the logic wrote in a scan that began after the write
    // settles the tap (momentary_release.cpp).
    void reported(const QWidget* widget);
};

// One control's press writes, queued behind the scan: the one path of every widget that writes on
// a press. A press writes its ON in turn and owes its OFF until it ends; every write goes out in
// the order pressed. The widget base hands this path the second press of a quick pair too (the
// window system reports it as a double-click) and interrupts it whenever the release can no longer
// come, so a waiting OFF is never lost.
class MomentaryRelease {
public:
    MomentaryRelease();
    ~MomentaryRelease();
    MomentaryRelease(const MomentaryRelease&) = delete;
    MomentaryRelease& operator=(const MomentaryRelease&) = delete;

    // A press of `widget`: `on` in turn (see write), and `off` (may be empty) owed until the press
    // ends. A press while one is held ends that one first.
    void press(QWidget* widget, std::function<void()> on, std::function<void()> off);
    // The held press ends: its owed write goes in turn. False when no press was held.
    bool release();
    // The release can no longer come: the owed write and every waiting one, now, in order.
    void interrupt();
    bool held() const { return static_cast<bool>(_owed); }

    // Calls `write` (an ON or an OFF) now when the scan has read this control's previous write
    // and nothing waits, or no logic scans; else after the scans that read the writes before it.
    // `write` may destroy `widget`.
    void write(QWidget* widget, std::function<void()> write);
    // Every write still waiting, now, in order.
    void flush();
    bool waiting() const;

    // The queue and its scan hook (momentary_release.cpp).
    struct State;

private:
    std::shared_ptr<State> _state;
    // The OFF the held press owes.
    std::function<void()> _owed;
};

}  // namespace velquor
