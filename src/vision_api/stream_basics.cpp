/*
 * Tells network addresses from file paths, hides passwords for logging, computes the reopen delay
 * and lets one thread stop another. The text functions keep no state. StopFlag guards its value
 * with a mutex and wakes waiters through a condition variable; nothing clears it once set.
 */
#include "vision_api/stream_basics.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "core/py_text.h"

namespace velquor::vision {

namespace {

constexpr std::array<std::string_view, 4> NETWORK_SCHEMES{"rtsp://", "rtsps://", "http://", "https://"};

}  // namespace

bool is_network_source(std::string_view source) {
    std::string lower;
    try {
        lower = py_lower(source);
    } catch (const std::exception&) {
        // Not UTF-8: no scheme can match; the text is opened as a path.
        return false;
    }
    return std::any_of(NETWORK_SCHEMES.begin(), NETWORK_SCHEMES.end(),
                       [&lower](std::string_view s) { return py_startswith(lower, s); });
}

std::string mask_url_password(std::string_view source) {
    const std::size_t scheme = source.find("://");
    if (scheme == std::string_view::npos) return std::string(source);
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(source.find_first_of("/?#", start), source.size());
    // The last @ is used, so a password containing one is hidden whole.
    const std::size_t at = source.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(source);
    const std::size_t colon = source.substr(start, at).find(':');
    if (colon == std::string_view::npos) return std::string(source);
    std::string out(source.substr(0, start + colon + 1));
    out += "***";
    out += source.substr(start + at);
    return out;
}

// A delay of 4 gives 6; 8 gives 10, not 12.
double next_retry_delay(double delay) { return std::min(delay * 1.5, 10.0); }

void StopFlag::set() {
    {
        std::lock_guard lock(_m);
        _set = true;
    }
    _cv.notify_all();
}

bool StopFlag::is_set() const {
    std::lock_guard lock(_m);
    return _set;
}

bool StopFlag::wait_for(double seconds) const {
    std::unique_lock lock(_m);
    // The predicate handles spurious wake-ups and a flag set beforehand.
    return _cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return _set; });
}

}  // namespace velquor::vision
