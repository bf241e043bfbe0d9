#pragma once
// The block clock of the ST standard library: the one clock source that timers and PID read,
// and the per-thread virtual clock of offline simulation.
//
// Time is kept as integer microseconds throughout. A clock in floating-point seconds goes wrong
// after a while: from 100000.0 s on, ten 10 ms steps summed in a double come to 99.999... ms,
// which truncation turns into 99 ms and a timer that is one scan late. Integers add exactly.
#include <cstdint>

namespace velquor::logic {

// A monotonic clock in integer microseconds.
class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual std::int64_t monotonic_us() const noexcept = 0;
};

// Replaces the clock source of the whole library; nullptr restores the platform's monotonic
// clock. The source must outlive every use. Threads inside a VirtualClock keep their virtual
// time whatever the source is.
void set_clock_source(const ClockSource* source) noexcept;
// The source set now, or nullptr for the platform's clock.
const ClockSource* clock_source() noexcept;

// The platform's monotonic clock.
std::int64_t platform_monotonic_us() noexcept;

// A monotonic reading in nanoseconds from an arbitrary origin, for timing the engine's own work
// (a scan's duration), never what a routine sees. Where the kernel keeps time with the x86-64
// time-stamp counter, the counter is read instead of the clock, at half the cost, and converted
// at the rate measured against the platform clock over the first 50 ms of readings; elsewhere,
// and until then, it is the platform clock.
std::int64_t work_clock_ns() noexcept;
// The nanoseconds of one time-stamp counter tick once work_clock_ns() reads the counter, else 0.
double work_clock_ns_per_tick() noexcept;

// Times one stretch of the engine's work on the work clock (a scan) at the cost of two counter
// reads: the ticks are converted once, for the difference, where they are read at all.
class WorkTimer {
public:
    WorkTimer() noexcept : _per_tick(work_clock_ns_per_tick()), _start(_per_tick > 0.0 ? ticks() : work_clock_ns()) {}
    double elapsed_ns() const noexcept {
        if (_per_tick > 0.0) return static_cast<double>(ticks() - _start) * _per_tick;
        return static_cast<double>(work_clock_ns() - _start);
    }

private:
    static std::int64_t ticks() noexcept {
#if defined(__x86_64__) && defined(__linux__)
        return static_cast<std::int64_t>(__builtin_ia32_rdtsc());
#else
        return 0;  // never used: the rate is 0 here
#endif
    }
    double _per_tick;
    std::int64_t _start;
};

// The block clock as the calling thread sees it: its virtual time inside a VirtualClock,
// otherwise the clock source.
std::int64_t block_clock_us() noexcept;
// The same in whole milliseconds, truncated: what timers and PID use.
inline std::int64_t block_clock_ms() noexcept { return block_clock_us() / 1000; }

// Virtual time for offline simulation, for the thread that creates it and for as long as it
// lives. On entry the thread's virtual time is 100000 s, and the wall clock is noted for NOW.
// Virtual time moves only by advance() and never backwards; other threads are not affected.
// Must be destroyed on the thread that created it; nested clocks restore the outer one.
class VirtualClock {
public:
    static constexpr std::int64_t START_US = 100000LL * 1000000LL;

    VirtualClock();
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    // Adds max(0, seconds), rounded to the microsecond. Throws std::overflow_error when the
    // virtual time would leave 64 bits.
    void advance(double seconds);
    void advance_us(std::int64_t microseconds);
    // Virtual time since entry, in milliseconds rounded half to even.
    std::int64_t elapsed_ms() const noexcept;
    std::int64_t now_us() const noexcept { return _now_us; }
    // The DATE_TIME that NOW gives on this clock's thread: the wall clock at entry plus the
    // virtual time advanced since.
    std::int64_t wall_now_ms() const noexcept;

    // The calling thread's active virtual clock, or nullptr.
    static VirtualClock* current() noexcept;

private:
    std::int64_t _now_us = START_US;
    std::int64_t _wall_ms_at_entry = 0;
    VirtualClock* _outer = nullptr;
};

// NOW of the language: the local wall clock as a DATE_TIME in milliseconds, or the virtual one
// on a thread with a VirtualClock.
std::int64_t st_now_ms();

}  // namespace velquor::logic
