#pragma once
// What the field-bus drivers (Modbus, Mitsubishi, Siemens, OPC UA) share: reading their named
// connect settings, the console line they print for a failed operation, and the memory that keeps
// a dead device from writing the same failure to the error log on every cycle.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/json.h"

namespace velquor {

// A named setting as text (Python's str() of the value); `fallback` when absent or null.
std::string setting_text(const Json& settings, std::string_view key, std::string_view fallback);
// A named setting as Python's int() reads it (a fraction is cut toward zero, a text must be a
// whole decimal number); `fallback` when absent or null. Throws std::invalid_argument naming the
// setting when the value does not convert.
std::int64_t setting_int(const Json& settings, std::string_view key, std::int64_t fallback);
// A setting in seconds (a number, or a text float() reads); `fallback` when absent or null. Throws
// std::invalid_argument naming the setting when the value does not convert.
double setting_seconds(const Json& settings, std::string_view key, double fallback);
// A TCP port setting: setting_int, then 1..65535 or std::invalid_argument.
std::uint16_t setting_port(const Json& settings, std::string_view key, std::int64_t fallback);

// One line on standard output ("[Modbus] read_tag HR:1: ..."), written whole even when several
// threads print at once.
void print_console_line(std::string_view line);

// Which failures have already been written to the error log. A failure is keyed by what failed
// (an address, a block, "cycle") and described by its own text. A key's success forgets it, so
// the same failure after a recovery is logged again.
class FailureMemory {
public:
    // True when the key had no failure or another one: each address that fails is named once per
    // outage, whatever the other addresses fail with. Remembers it either way.
    bool should_report(const std::string& key, const std::string& description);
    // As should_report, and also false while another key fails for the same reason: for failures
    // of the link rather than of the address, so a device that stopped answering makes one line,
    // not one per address and cycle.
    bool should_report_shared(const std::string& key, const std::string& description);
    void forget(const std::string& key);
    void forget_all();

private:
    // Stores the key's failure; 0 when the key already failed so, else how many keys now fail
    // for this description.
    int _remember(const std::string& key, const std::string& description);

    std::mutex _mutex;
    std::unordered_map<std::string, std::string> _by_key;
    std::unordered_map<std::string, int> _description_count;
};

// Why a plain TCP connect to host:port fails within `timeout_ms` ("ConnectionRefusedError:
// Connection refused", "gaierror: ..."); nullopt when it succeeds. The connection is closed at once.
std::optional<std::string> tcp_connect_failure(const std::string& host, std::int64_t port, int timeout_ms);

// Where a driver of `protocol` ("modbus_tcp", "siemens", "opcua", ...) with these connect settings
// connects: its TCP host and port (each setting's driver default when absent); nullopt for a
// serial line, an unknown protocol or a setting that does not read.
std::optional<std::pair<std::string, std::int64_t>> connection_tcp_endpoint(std::string_view protocol, const Json& settings);
// The same as a log line shows it: "127.0.0.1:502", the serial port's name, or the OPC UA URL.
std::string connection_endpoint_text(std::string_view protocol, const Json& settings);

// The most bytes of device-fed text one exchange keeps: a line, a reply, a multi-line answer.
inline constexpr std::size_t MAX_DEVICE_TEXT_BYTES = 8192;
// A control character (below 0x20, or DEL): a command holding one would make the device see extra
// commands and put every later reply out of step with its request.
bool has_control_char(std::string_view s);
// A command goes out as strict ASCII: throws std::runtime_error naming the first character above
// 0x7F, so nothing is sent.
void check_ascii_command(std::string_view command);
// Bytes read as ASCII into `out`, every byte above 0x7F becoming U+FFFD.
void ascii_with_replacement(std::string_view bytes, std::string& out);
inline std::string ascii_with_replacement(std::string_view bytes) {
    std::string out;
    ascii_with_replacement(bytes, out);
    return out;
}

// The short name of an errno value's kind, as the connect reasons show it
// ("ConnectionRefusedError", "TimeoutError", "FileNotFoundError", "OSError", ...).
std::string errno_kind(int error_number);

}  // namespace velquor
