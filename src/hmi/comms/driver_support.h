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

#include "core/json.h"

namespace velquor {

// A named setting as text (Python's str() of the value); `fallback` when absent or null.
std::string setting_text(const Json& settings, std::string_view key, std::string_view fallback);
// A named setting as Python's int() reads it (a fraction is cut toward zero, a text must be a
// whole decimal number); `fallback` when absent or null. Throws std::invalid_argument naming the
// setting when the value does not convert.
std::int64_t setting_int(const Json& settings, std::string_view key, std::int64_t fallback);
// A TCP port setting: setting_int, then 1..65535 or std::invalid_argument.
std::uint16_t setting_port(const Json& settings, std::string_view key, std::int64_t fallback);

// One line on standard output ("[Modbus] read_tag HR:1: ..."), written whole even when several
// threads print at once.
void print_console_line(std::string_view line);

// Which failures have already been written to the error log. A failure is keyed by what failed
// (an address, a block, "cycle") and described by its own text. It is worth logging when its key
// had no failure or another one, and no other key currently fails for the same reason: a device
// that stopped answering makes one line, not one per address and cycle. A key's success forgets
// it, so the same failure after a recovery is logged again.
class FailureMemory {
public:
    // True when the failure should be reported (and logged); remembers it either way.
    bool should_report(const std::string& key, const std::string& description);
    void forget(const std::string& key);
    void forget_all();

private:
    std::mutex _mutex;
    std::unordered_map<std::string, std::string> _by_key;
    std::unordered_map<std::string, int> _description_count;
};

// The short name of an errno value's kind, as the connect reasons show it
// ("ConnectionRefusedError", "TimeoutError", "FileNotFoundError", "OSError", ...).
std::string errno_kind(int error_number);

}  // namespace velquor
