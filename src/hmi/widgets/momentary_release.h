#pragma once
// The release of a momentary press. A press shorter than one logic scan would write ON and OFF
// before any scan read ON: the OFF write waits until a scan has run since the press. The window's
// logic scan answers how far it is (ScanWitnessHost, found through the widget's window); without
// one, or while no logic scans, the release is written at once. GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>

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
    // Runs `then` right after the next scan completes, or when scanning ends first. Dropped when
    // `context` is destroyed before.
    virtual void after_next_scan(QObject* context, std::function<void()> then) = 0;
};

// Longest an OFF write waits for a scan: a scan stuck longer must not leave a command on.
inline constexpr int MOMENTARY_RELEASE_MAX_WAIT_MS = 1000;

// What a press notes: the scans completed when it wrote ON (0 without a scanning window).
std::uint64_t momentary_press_mark(const QWidget* widget);

// The OFF write of one control's press, held until a scan has run. A control keeps one and
// flushes it when it goes or leaves Run mode, so a held OFF is never lost.
class MomentaryRelease {
public:
    // Calls `release` (the OFF write) now when a scan has completed since the press marked
    // `press_mark`, or no logic scans; else after the next scan, or after the longest wait. An
    // OFF still waiting from an earlier press is written first.
    void release(QWidget* widget, std::uint64_t press_mark, std::function<void()> release);
    // The OFF write still waiting, if any, now.
    void flush();
    bool waiting() const;

private:
    std::shared_ptr<std::function<void()>> _pending;
};

}  // namespace velquor
