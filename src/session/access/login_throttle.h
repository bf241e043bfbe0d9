#pragma once
// Slows down guessing at the Run-mode login without ever locking an operator out: from the third
// consecutive failure of a Run session on, the next attempt waits 1 s, then 2 s, 4 s ... at most
// 30 s. The window keeps one per Run session (reset on entry), shared by every login dialog of it.
#include <functional>

namespace velquor {

class LoginThrottle {
public:
    using Clock = std::function<double()>;  // seconds on a monotonic clock

    // An empty clock reads std::chrono::steady_clock.
    explicit LoginThrottle(Clock clock = {});

    static constexpr int FREE_FAILURES = 2;
    static constexpr double MAX_DELAY_S = 30.0;
    // The wait that follows the given number of consecutive failures: 0 up to FREE_FAILURES.
    static double delay_after(int failures);

    void set_clock(Clock clock);
    double now() const;

    void record_failure();
    // A login went through: the next operator starts without a wait.
    void record_success();
    // A new Run session.
    void reset();

    int failures() const { return _failures; }
    // Seconds until the next attempt is taken; 0 when it may be made now.
    double remaining() const;
    bool blocked() const { return remaining() > 0.0; }

private:
    Clock _clock;
    int _failures = 0;
    double _blocked_until = 0.0;
};

}  // namespace velquor
