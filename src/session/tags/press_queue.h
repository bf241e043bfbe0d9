#pragma once
// The writes of one momentary control's presses (ON, OFF, ON, OFF ...), in the order the operator
// made them, each seen by at least one logic scan before the next one is written: two taps
// quicker than a scan reach the logic as two presses, not one. The caller says how many scans
// have completed; a write goes out at once when the write before it has been scanned and nothing
// waits, else it waits its turn. Single-threaded (the thread that runs the scan).
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace velquor {

class PressQueue {
public:
    // Writes `write` now, or queues it behind the writes still waiting. `scans_run` is the count
    // of completed scans. Returns whether it was written now.
    bool push(std::uint64_t scans_run, std::function<void()> write);
    // After a scan completed (`scans_run` counts it): the next waiting write goes out when the
    // one before it has been scanned. Returns whether writes still wait.
    bool on_scan(std::uint64_t scans_run);
    // Every waiting write now, in order (the control leaves Run mode, the scan stopped or stalls).
    void flush();
    // Writes go out at once from here on until a scan is counted again (no logic scans).
    void forget_scans() { _last_write_mark.reset(); }
    bool waiting() const { return !_waiting.empty(); }
    std::size_t size() const { return _waiting.size(); }

private:
    bool _may_write(std::uint64_t scans_run) const { return !_last_write_mark || scans_run > *_last_write_mark; }
    void _write(std::uint64_t scans_run, std::function<void()> write);

    std::deque<std::function<void()>> _waiting;
    // The completed scans when the last write went out: the scan after it reads that value.
    std::optional<std::uint64_t> _last_write_mark;
};

}  // namespace velquor
