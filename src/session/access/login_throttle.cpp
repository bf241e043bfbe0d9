/*
 * Turns a count of consecutive failures into a moment on the clock before which remaining() stays
 * above 0. Nothing here refuses an attempt: the caller has to ask first and report each outcome.
 */
#include "session/access/login_throttle.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velquor {

LoginThrottle::LoginThrottle(Clock clock) : _clock(std::move(clock)) {}

double LoginThrottle::delay_after(int failures) {
    if (failures <= FREE_FAILURES) return 0.0;
    // The third failure gives 0 doublings and 1 s, the seventh gives 4 and 16 s, the eighth
    // reaches the cap.
    const int doublings = failures - FREE_FAILURES - 1;
    // 2^5 already passes the cap; stop before the power grows without bound.
    if (doublings >= 5) return MAX_DELAY_S;
    return std::min(MAX_DELAY_S, std::ldexp(1.0, doublings));
}

void LoginThrottle::set_clock(Clock clock) { _clock = std::move(clock); }

double LoginThrottle::now() const {
    if (_clock) return _clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void LoginThrottle::record_failure() {
    // Stops counting at 1000, long after the delay has reached its cap, so the counter cannot
    // overflow.
    if (_failures < 1000) ++_failures;
    const double delay = delay_after(_failures);
    if (delay > 0.0) _blocked_until = now() + delay;
}

void LoginThrottle::record_success() {
    _failures = 0;
    _blocked_until = 0.0;
}

void LoginThrottle::reset() { record_success(); }

double LoginThrottle::remaining() const {
    if (_blocked_until <= 0.0) return 0.0;
    return std::max(0.0, _blocked_until - now());
}

}  // namespace velquor
