/*
 * Supplies the time that timers and the language's NOW see, and a cheaper clock for timing the
 * engine's own work. A block clock reading goes to the thread's innermost VirtualClock first, then
 * to the installed source, then to the platform's monotonic clock. The virtual clocks of a thread
 * form a chain through _outer, with t_virtual at its head. The work clock is separate: it starts
 * on the platform clock, measures the counter's rate over its first calls, and then converts
 * counter ticks by itself.
 */
#include "logic/st/stdlib_clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#if defined(__linux__)
#include <time.h>
#endif
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <fstream>
#include <mutex>
#include <string>

#include "core/datetime_value.h"

namespace velquor::logic {

namespace {

// Borrowed, not owned. The release store and acquire loads let a reader on another thread see the
// source fully built.
std::atomic<const ClockSource*> g_source{nullptr};
thread_local VirtualClock* t_virtual = nullptr;

// Milliseconds of a non-negative microsecond count, rounded half to even.
std::int64_t round_us_to_ms(std::int64_t us) noexcept {
    std::int64_t q = us / 1000;
    const std::int64_t r = us % 1000;
    // An exact half goes to the even neighbour: 2500 us gives 2 ms, 3500 us gives 4 ms.
    if (r > 500 || (r == 500 && (q % 2) != 0)) ++q;
    return q;
}

}  // namespace

void set_clock_source(const ClockSource* source) noexcept { g_source.store(source, std::memory_order_release); }

const ClockSource* clock_source() noexcept { return g_source.load(std::memory_order_acquire); }

std::int64_t platform_monotonic_us() noexcept {
#if defined(__linux__)
    // The clock steady_clock reads, without the library's wrapper: a scan reads it at least twice.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
#else
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

namespace {

std::int64_t platform_monotonic_ns() noexcept {
#if defined(__linux__)
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
#else
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

#if defined(__x86_64__) && defined(__linux__)
// The counter's rate against the platform clock: the first readings of both, then the
// nanoseconds per tick once 50 ms lie between them (0 until then; negative: never, the kernel
// keeps time otherwise).
struct CounterRate {
    // ns0 and ticks0 are written once, inside call_once, and stay fixed afterwards. A positive
    // ns_per_tick is published after them, so whoever loads it with acquire may read both without
    // a lock.
    std::once_flag checked;
    std::int64_t ns0 = 0;
    std::uint64_t ticks0 = 0;
    std::atomic<double> ns_per_tick{0.0};
};

CounterRate& counter_rate() noexcept {
    static CounterRate rate;
    return rate;
}
#endif

}  // namespace

std::int64_t work_clock_ns() noexcept {
#if defined(__x86_64__) && defined(__linux__)
    CounterRate& rate = counter_rate();
    const double per_tick = rate.ns_per_tick.load(std::memory_order_acquire);
    if (per_tick > 0.0)
        // The ticks since the first reading fit a signed count: it converts in one instruction.
        return rate.ns0 +
               static_cast<std::int64_t>(static_cast<double>(static_cast<std::int64_t>(__rdtsc() - rate.ticks0)) * per_tick);
    if (per_tick < 0.0) return platform_monotonic_ns();
    std::call_once(rate.checked, [&rate] {
        // The counter ticks at a constant rate on every core wherever the kernel chose it.
        std::string source;
        // A failed read leaves the name empty, which selects the platform clock for good, as any
        // source other than tsc does.
        try {
            std::ifstream("/sys/devices/system/clocksource/clocksource0/current_clocksource") >> source;
        } catch (...) {
        }
        if (source != "tsc") {
            rate.ns_per_tick.store(-1.0, std::memory_order_release);
            return;
        }
        rate.ns0 = platform_monotonic_ns();
        rate.ticks0 = __rdtsc();
    });
    const std::int64_t ns = platform_monotonic_ns();
    const std::uint64_t ticks = __rdtsc();
    // The test against 0.0 skips both a settled rate and the negative mark. For example,
    // 50,000,000 ns over 150,000,000 ticks gives about 0.333 ns per tick.
    if (rate.ns_per_tick.load(std::memory_order_acquire) == 0.0 && ns - rate.ns0 >= 50'000'000 && ticks > rate.ticks0) {
        double expected = 0.0;
        // Only the first thread to finish stores its rate; a later one would shift readings
        // already converted from the same base.
        rate.ns_per_tick.compare_exchange_strong(expected,
                                                 static_cast<double>(ns - rate.ns0) / static_cast<double>(ticks - rate.ticks0));
    }
    return ns;
#else
    return platform_monotonic_ns();
#endif
}

double work_clock_ns_per_tick() noexcept {
#if defined(__x86_64__) && defined(__linux__)
    const double per_tick = counter_rate().ns_per_tick.load(std::memory_order_acquire);
    // The negative mark becomes 0, so WorkTimer falls back to work_clock_ns().
    return per_tick > 0.0 ? per_tick : 0.0;
#else
    return 0.0;
#endif
}

std::int64_t block_clock_us() noexcept {
    if (const VirtualClock* v = t_virtual) return v->now_us();
    if (const ClockSource* s = g_source.load(std::memory_order_acquire)) return s->monotonic_us();
    return platform_monotonic_us();
}

// _outer takes the old head before the body replaces it.
VirtualClock::VirtualClock() : _wall_ms_at_entry(datetime_value::now_ms()), _outer(t_virtual) { t_virtual = this; }

VirtualClock::~VirtualClock() {
    // Nested clocks must end in reverse order of creation, since the head moves back only from the
    // innermost one.
    if (t_virtual == this) t_virtual = _outer;
}

void VirtualClock::advance(double seconds) {
    if (!(seconds > 0.0)) return;  // negative, zero and NaN add nothing
    const double us = std::nearbyint(seconds * 1e6);
    // Checked before the cast, because converting a double beyond 64 bits is undefined. The limit
    // lies just under 2^63, and infinity fails it too.
    if (!(us < 9.2e18)) throw std::overflow_error("virtual time out of range");
    advance_us(static_cast<std::int64_t>(us));
}

void VirtualClock::advance_us(std::int64_t microseconds) {
    if (microseconds <= 0) return;
    // Compared by subtraction so that the test itself can't overflow; on a throw the time is
    // unchanged.
    if (_now_us > std::numeric_limits<std::int64_t>::max() - microseconds)
        throw std::overflow_error("virtual time out of range");
    _now_us += microseconds;
}

std::int64_t VirtualClock::elapsed_ms() const noexcept { return round_us_to_ms(_now_us - START_US); }

std::int64_t VirtualClock::wall_now_ms() const noexcept { return _wall_ms_at_entry + elapsed_ms(); }

VirtualClock* VirtualClock::current() noexcept { return t_virtual; }

std::int64_t st_now_ms() {
    if (const VirtualClock* v = t_virtual) return v->wall_now_ms();
    return datetime_value::now_ms();
}

}  // namespace velquor::logic
