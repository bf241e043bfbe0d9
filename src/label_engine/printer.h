#pragma once
// Printer transport: a finished command stream to a label printer, byte for byte, over TCP to its
// raw port or as a RAW job of a Windows print queue. Stateless: every call opens and closes its
// own connection.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "label_engine/windows_print.h"
#include "protocols/abort_signal.h"

namespace velquor::label {

inline constexpr int DEFAULT_PORT = 9100;
inline constexpr double DEFAULT_TIMEOUT = 5;  // seconds, for the connect and again for the sending

// The one error of the transport; callers use its text.
class PrinterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `connection`: {"mode": "network", "host", "port"} or {"mode": "windows", "printer_name"}.
// Once `abort` is aborted, a network send still in progress fails at once.
void send(const Json& connection, const std::string& data,
          const std::shared_ptr<protocols::AbortSignal>& abort = nullptr);
// The same checks; opens and closes the connection without sending a byte or starting a job.
void test_connection(const Json& connection);
// The Windows print queues; empty without the spooler. Spooler errors pass through as
// std::runtime_error.
std::vector<std::string> list_windows_printers();

// The payload of a command text: its UTF-8 bytes, every malformed sequence as "?".
std::string printer_payload(const std::string& data);

}  // namespace velquor::label
