/*
 * Reads connect settings out of a JSON object, prints console lines, decides which driver failures
 * deserve a report, and names errno values. The setting readers build on one another: setting_port
 * narrows what setting_int returns, while setting_int and setting_text both look the key up
 * through find_setting. Console printing and the failure memory lock separate mutexes, so neither
 * waits for the other.
 */
#include "hmi/comms/driver_support.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "core/tag_value.h"

namespace velquor {

namespace {

// A missing key, a null value and settings that are no object all give nullptr, which the callers
// turn into their fallback. The pointer leads into settings, so it must not outlive them.
const Json* find_setting(const Json& settings, std::string_view key) {
    if (!settings.is_object()) return nullptr;
    const auto it = settings.find(std::string(key));
    if (it == settings.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

std::string setting_text(const Json& settings, std::string_view key, std::string_view fallback) {
    const Json* v = find_setting(settings, key);
    return v ? value_to_text(*v) : std::string(fallback);
}

std::int64_t setting_int(const Json& settings, std::string_view key, std::int64_t fallback) {
    const Json* v = find_setting(settings, key);
    if (!v) return fallback;
    // Python's int(): a fraction is cut toward zero, a text must be a whole decimal number.
    if (auto n = value_to_int(*v)) return *n;
    throw std::invalid_argument("invalid literal for int() with base 10: '" + value_to_text(*v) + "' (setting " +
                                std::string(key) + ")");
}

std::uint16_t setting_port(const Json& settings, std::string_view key, std::int64_t fallback) {
    const std::int64_t port = setting_int(settings, key, fallback);
    // The range is checked before the cast, because 65536 would wrap to 0. The fallback passes the
    // same test, so a fallback of 0 throws too.
    if (port < 1 || port > 65535)
        throw std::invalid_argument("invalid " + std::string(key) + " setting " + std::to_string(port) + ": not 1-65535");
    return static_cast<std::uint16_t>(port);
}

void print_console_line(std::string_view line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// With keys A and B both failing as "timeout", A raises the count to 1 and is reported; B raises
// it to 2 and is not.
bool FailureMemory::should_report(const std::string& key, const std::string& description) {
    std::lock_guard lock(_mutex);
    auto it = _by_key.find(key);
    if (it != _by_key.end()) {
        if (it->second == description) return false;
        // The old text gives up its count before it is overwritten, because it->second is the key
        // into the counts.
        if (--_description_count[it->second] <= 0) _description_count.erase(it->second);
        it->second = description;
    } else {
        _by_key.emplace(key, description);
    }
    return ++_description_count[description] == 1;
}

void FailureMemory::forget(const std::string& key) {
    std::lock_guard lock(_mutex);
    const auto it = _by_key.find(key);
    if (it == _by_key.end()) return;
    if (--_description_count[it->second] <= 0) _description_count.erase(it->second);
    _by_key.erase(it);
}

void FailureMemory::forget_all() {
    std::lock_guard lock(_mutex);
    _by_key.clear();
    _description_count.clear();
}

std::string errno_kind(int error_number) {
    switch (error_number) {
    case ECONNREFUSED: return "ConnectionRefusedError";
    case ECONNRESET: return "ConnectionResetError";
    case ECONNABORTED: return "ConnectionAbortedError";
    case ETIMEDOUT: return "TimeoutError";
    case ENOENT: return "FileNotFoundError";
    case EACCES:
    case EPERM: return "PermissionError";
    default: return "OSError";
    }
}

}  // namespace velquor
