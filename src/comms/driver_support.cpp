/*
 * Turns loosely typed JSON connect settings into checked values, works out from them which
 * endpoint a protocol would use, and probes a host and port with a short-lived TCP connect. The
 * integer, port and seconds readers throw on a value that does not convert, while the endpoint
 * lookup catches that and reports no endpoint. Alongside sit a mutex-guarded memory that keeps
 * repeated failures from being reported again, and the ASCII checks for text exchanged with
 * devices.
 */
#include "comms/driver_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/py_text.h"
#include "protocols/tcp_stream.h"
#include "core/tag_value.h"

namespace velquor {

namespace {

// Gives null for a non-object, a missing key and a JSON null alike, so callers need one test
// before using their fallback. The pointer refers into settings and must not outlive it.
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
    // Checked at 64 bits before narrowing, since 65537 would otherwise turn into port 1. The
    // fallback passes the same check, so a fallback of 0 throws when the setting is absent.
    if (port < 1 || port > 65535)
        throw std::invalid_argument("invalid " + std::string(key) + " setting " + std::to_string(port) + ": not 1-65535");
    return static_cast<std::uint16_t>(port);
}

void print_console_line(std::string_view line) {
    // Shared by every caller, so text, newline and flush of one line are not mixed with another's.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Call with _mutex held. Each count equals the number of keys now holding that description. If A
// then B fail with "timeout", the results are 1 and 2; A repeating it gives 0; A changing to
// "refused" lowers "timeout" to 1 and returns 1.
int FailureMemory::_remember(const std::string& key, const std::string& description) {
    auto it = _by_key.find(key);
    if (it != _by_key.end()) {
        if (it->second == description) return 0;
        // Must run before the description is overwritten, as the old text finds the count. Counts
        // that reach zero are erased so the map does not grow with outdated texts.
        if (--_description_count[it->second] <= 0) _description_count.erase(it->second);
        it->second = description;
    } else {
        _by_key.emplace(key, description);
    }
    return ++_description_count[description];
}

bool FailureMemory::should_report(const std::string& key, const std::string& description) {
    std::lock_guard lock(_mutex);
    return _remember(key, description) > 0;
}

bool FailureMemory::should_report_shared(const std::string& key, const std::string& description) {
    std::lock_guard lock(_mutex);
    // The failure is stored even when the answer is false, so a key held back here stays quiet on
    // repeats of the same text until it is forgotten or fails differently.
    return _remember(key, description) == 1;
}

void FailureMemory::forget(const std::string& key) {
    std::lock_guard lock(_mutex);
    const auto it = _by_key.find(key);
    if (it == _by_key.end()) return;
    // The count is lowered first because the description is read from the entry erased next.
    if (--_description_count[it->second] <= 0) _description_count.erase(it->second);
    _by_key.erase(it);
}

void FailureMemory::forget_all() {
    std::lock_guard lock(_mutex);
    _by_key.clear();
    _description_count.clear();
}

// Tries the resolved addresses in order and stops at the first that connects; if none does, the
// last one's error is reported. The timeout applies to each address separately and does not cover
// the name lookup.
std::optional<std::string> tcp_connect_failure(const std::string& host, std::int64_t port, int timeout_ms) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0) return std::string("gaierror: ") + gai_strerror(gai);
    int error = 0;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        // Non-blocking, so that connect returns at once with EINPROGRESS and poll can bound the
        // wait.
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            rc = ::poll(&p, 1, timeout_ms);
            if (rc == 0) {
                error = ETIMEDOUT;
            } else if (rc > 0) {
                // The socket turns writable on failure as well as success; SO_ERROR tells them
                // apart, being 0 once connected.
                socklen_t len = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            } else {
                error = errno;
            }
        } else if (rc != 0) {
            error = errno;
        } else {
            error = 0;
        }
        // A connect to a local port can be given that same port as its source and reach itself. No
        // server is there, so it counts as refused.
        if (error == 0 && protocols::connected_to_itself(fd)) error = ECONNREFUSED;
        ::close(fd);
        if (error == 0) break;
    }
    freeaddrinfo(found);
    if (error == 0) return std::nullopt;
    return errno_kind(error) + ": " + std::strerror(error);
}

namespace {

// "modbus_rtu" is serial whatever its mode says; "modbus_tcp" is serial only when a mode other
// than "tcp" is set.
bool serial_modbus(std::string_view protocol, const Json& settings) {
    return protocol == "modbus_rtu" || (protocol == "modbus_tcp" && setting_text(settings, "mode", "tcp") != "tcp");
}

}  // namespace

// Only reads settings and opens nothing. Port numbers are not range-checked here, so a caller may
// receive 0 or a value above 65535.
std::optional<std::pair<std::string, std::int64_t>> connection_tcp_endpoint(std::string_view protocol, const Json& settings) {
    try {
        if (protocol == "modbus_tcp" || protocol == "modbus_rtu") {
            if (serial_modbus(protocol, settings)) return std::nullopt;
            return std::pair{setting_text(settings, "host", "127.0.0.1"), setting_int(settings, "port", 502)};
        }
        if (protocol == "siemens") return std::pair{setting_text(settings, "host", "192.168.1.1"), setting_int(settings, "port", 102)};
        if (protocol == "mitsubishi")
            return std::pair{setting_text(settings, "host", "192.168.1.1"), setting_int(settings, "port", 5007)};
        if (protocol == "ab_plc" || protocol == "ethernet_ip") {
            // The CIP client takes "host:port" for an adapter behind a port forward.
            std::string host = setting_text(settings, "host", "192.168.1.1");
            std::int64_t port = 44818;
            const std::size_t colon = host.rfind(':');
            // Only a lone colon separates a port: "plc:2222" gives "plc" and 2222, while the IPv6
            // address "::1" stays whole and keeps the default port.
            if (colon != std::string::npos && host.find(':') == colon) {
                const auto n = int_from_text(host.substr(colon + 1));
                if (!n) return std::nullopt;
                port = *n;
                host.resize(colon);
            }
            return std::pair{host, port};
        }
        if (protocol == "raw_tcp" || protocol == "ascii_tcp" || protocol == "pfeiffer_asi35")
            return std::pair{setting_text(settings, "host", "127.0.0.1"), setting_int(settings, "port", 0)};
        if (protocol == "opcua") {
            // opc.tcp://host[:port][/path]
            std::string rest = setting_text(settings, "url", "opc.tcp://localhost:4840");
            const std::size_t scheme = rest.find("://");
            if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
            // The path goes first, as it may itself hold '@' or ':'. For example,
            // "user@plc:4841/a" becomes "user@plc:4841", then "plc:4841", then host "plc" and port
            // 4841.
            rest = rest.substr(0, rest.find('/'));
            if (const std::size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
            std::int64_t port = 4840;
            const std::size_t colon = rest.rfind(':');
            // A ']' after the last colon means the colon belongs to a bracketed IPv6 address:
            // "[::1]" has no port, "[::1]:4841" has one.
            if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
                const auto n = int_from_text(rest.substr(colon + 1));
                if (!n) return std::nullopt;
                port = *n;
                rest = rest.substr(0, colon);
            }
            if (rest.size() > 2 && rest.front() == '[' && rest.back() == ']') rest = rest.substr(1, rest.size() - 2);
            if (rest.empty()) return std::nullopt;
            return std::pair{rest, port};
        }
    } catch (const std::invalid_argument&) {
    }
    // Reached by unknown protocols, by "raw_serial" and after a setting failed to convert.
    return std::nullopt;
}

std::string connection_endpoint_text(std::string_view protocol, const Json& settings) {
    if (protocol == "opcua") return setting_text(settings, "url", "opc.tcp://localhost:4840");
    if (serial_modbus(protocol, settings)) return setting_text(settings, "serial_port", "COM1");
    // Here "port" names a serial device, not a TCP port number.
    if (protocol == "raw_serial") return setting_text(settings, "port", "COM1");
    const auto tcp = connection_tcp_endpoint(protocol, settings);
    return tcp ? tcp->first + ":" + std::to_string(tcp->second) : std::string();
}

// The names are Python's built-in exceptions for these errors; an unlisted one such as
// EHOSTUNREACH becomes "OSError".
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

// Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and pass
// for control characters.
bool has_control_char(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// The reported position is a byte offset counted from 0.
void check_ascii_command(std::string_view command) {
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (static_cast<unsigned char>(command[i]) >= 0x80)
            throw std::runtime_error("'ascii' codec can't encode character in position " + std::to_string(i) +
                                     ": ordinal not in range(128)");
    }
}

// Each non-ASCII byte is replaced by itself, so a two-byte UTF-8 character yields two U+FFFD. The
// input must not point into out, which is overwritten while the input is still being read.
void ascii_with_replacement(std::string_view raw, std::string& out) {
    std::size_t i = 0;
    while (i < raw.size() && static_cast<unsigned char>(raw[i]) < 0x80) ++i;
    out.assign(raw.substr(0, i));  // the usual text is all ASCII: one copy
    for (; i < raw.size(); ++i) {
        if (static_cast<unsigned char>(raw[i]) < 0x80) out += raw[i];
        else out += "\xEF\xBF\xBD";
    }
}

// Zero and negative numbers are returned as they are; a value that is neither number nor text,
// such as a list, throws.
double setting_seconds(const Json& settings, std::string_view key, double fallback) {
    const auto it = settings.find(std::string(key));
    if (it == settings.end() || it->is_null()) return fallback;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        if (const auto f = float_from_text(it->get<std::string>())) return *f;
    }
    throw std::invalid_argument("could not convert string to float: " + py_repr_str(value_to_text(*it)) +
                                " (setting " + std::string(key) + ")");
}

}  // namespace velquor
