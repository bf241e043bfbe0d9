#pragma once
// What the camera's stream reading shares with its callers: the kinds of source, the logged form
// of an address, the reopen back-off and the stop flag between the reading thread and its owner.
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace velquor::vision {

// "rtsp://", "rtsps://", "http://", "https://": a source beginning with one of them, in any
// letter case, is a network stream; anything else is a video file path.
bool is_network_source(std::string_view source);

// The source as logged: the password of a URL's user information replaced by "***".
std::string mask_url_password(std::string_view source);

// The wait after `delay` seconds of failed opens: × 1.5, at most 10 s.
double next_retry_delay(double delay);

// A one-shot stop flag with a timed wait, shared between the reading thread and its owner.
class StopFlag {
public:
    void set();
    bool is_set() const;
    // True as soon as the flag is set (at once when it already is), false when the time runs out.
    bool wait_for(double seconds) const;

private:
    mutable std::mutex _m;
    mutable std::condition_variable _cv;
    bool _set = false;
};

}  // namespace velquor::vision
