#pragma once
// Offline simulation of a loaded engine on the virtual clock: the clock is entered on
// construction (so STARTUP already sees virtual time), every scan advances it by the scan time
// before the tick, and the simulated time is an exact integer count of milliseconds. Timers, PID
// and NOW follow the virtual time on this thread only; the engine's own scan-time measurement
// keeps the real clock. Create, drive and destroy it on one thread.
#include <cstdint>

#include "logic/st/logic_engine.h"
#include "logic/st/stdlib_clock.h"

namespace velquor::logic {

class LogicSimulation {
public:
    static constexpr std::int64_t DEFAULT_SCAN_MS = 50;

    LogicSimulation(LogicEngine& engine, TagReader read_tag, TagWriter write_tag);
    LogicSimulation(const LogicSimulation&) = delete;
    LogicSimulation& operator=(const LogicSimulation&) = delete;

    // STARTUP once, when the engine has one; its faults.
    std::vector<std::string> start();
    // Advances the virtual clock by `scan_ms` (negative counts as 0), then ticks the engine once.
    void scan(std::int64_t scan_ms = DEFAULT_SCAN_MS);
    // Scans until `done` holds after a scan or `limit_ms` of simulated time have passed; true
    // when `done` held.
    template <class Done>
    bool scan_until(Done done, std::int64_t limit_ms, std::int64_t scan_ms = DEFAULT_SCAN_MS) {
        const std::int64_t until = elapsed_ms() + limit_ms;
        while (elapsed_ms() < until) {
            scan(scan_ms);
            if (done()) return true;
        }
        return false;
    }
    // SHUTDOWN once, when the engine has one; its faults.
    std::vector<std::string> finish();

    std::int64_t elapsed_ms() const noexcept { return _clock.elapsed_ms(); }
    VirtualClock& clock() noexcept { return _clock; }

private:
    LogicEngine& _engine;
    TagReader _read;
    TagWriter _write;
    VirtualClock _clock;
};

}  // namespace velquor::logic
