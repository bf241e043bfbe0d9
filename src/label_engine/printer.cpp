/*
 * Delivers label command text over TCP or through the Windows spooler, as the connection's mode
 * selects. A send first turns the text into payload bytes, then checks the settings of that mode,
 * and opens a connection only after they pass, so a bad setting fails before the printer is
 * contacted. The connection test walks the same checks but stops after opening and closing.
 * Transport and spooler failures become PrinterError on both paths, while the queue listing raises
 * a plain runtime_error.
 */
#include "label_engine/printer.h"

#include <chrono>
#include <cmath>
#include <exception>

#include <utf8proc.h>

#include "core/py_text.h"
#include "label_engine/spec_values.h"
#include "protocols/tcp_channel.h"

namespace velquor::label {
namespace {

using protocols::TcpChannel;
using protocols::TransportError;

// Host and queue names are trimmed as str.strip() does, so a pasted name loses a no-break space too.
std::string trimmed(const Json& v) {
    // A value that is not text, including the null of a missing field, becomes empty, which the
    // callers report as a missing address or name.
    if (!v.is_string()) return {};
    return std::string(py_strip(v.get_ref<const std::string&>()));
}

int port_of(const Json& connection) {
    const Json port = field_or(connection, "port", nullptr);
    // A port that counts as false, such as a missing one, means the default rather than an error.
    if (!truth(port)) return DEFAULT_PORT;
    std::int64_t p;
    try {
        p = whole_number(port, "port");
    } catch (const std::exception&) {
        throw PrinterError("Invalid printer port " + literal_form(port));
    }
    // This range keeps the later cast to 16 bits lossless; 65536 would otherwise wrap to 0.
    if (p < 1 || p > 65535) throw PrinterError("Invalid printer port " + literal_form(port));
    return static_cast<int>(p);
}

std::chrono::steady_clock::duration timeout_of(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

[[noreturn]] void unreachable(const std::string& host, int port, const std::string& reason) {
    // Runs inside the caller's catch block, so the transport error stays attached as the nested
    // exception.
    std::throw_with_nested(PrinterError("Could not reach " + host + ":" + std::to_string(port) + " (" + reason + ")"));
}

void send_network(const std::string& host, int port, const std::string& payload, double timeout,
                  const std::shared_ptr<protocols::AbortSignal>& abort) {
    TcpChannel channel;
    // Attached before connecting, so the signal is in place for the connect as well as the write.
    channel.set_abort_signal(abort);
    try {
        channel.connect(host, static_cast<std::uint16_t>(port), timeout_of(timeout));
        if (!payload.empty()) channel.write_all(payload.data(), payload.size(), timeout_of(timeout));
        channel.close();
    } catch (const TransportError& e) {
        // Connect, write and close share this handler, so a connection lost halfway is also
        // reported as "Could not reach".
        unreachable(host, port, e.what());
    }
}

[[noreturn]] void no_spooler() {
    throw PrinterError(std::string(WINDOWS_PRINT_COMPONENT) + " is not installed; Windows printing is unavailable");
}

void send_windows(const std::string& name, const std::string& payload) {
    if (!HAVE_WINDOWS_PRINT) no_spooler();
    try {
        spooler::raw_job(name, payload);
    } catch (const spooler::JobFailure& f) {
        // at_open tells a queue that would not open from a job that failed later.
        if (f.at_open) throw PrinterError("Could not open printer '" + name + "' (" + f.reason + ")");
        throw PrinterError("Failed writing to printer '" + name + "' (" + f.reason + ")");
    }
}

[[noreturn]] void unknown_mode(const Json& mode) {
    throw PrinterError("Unknown connection mode '" + text_form(mode) + "'");
}

}  // namespace

// Valid sequences are copied unchanged. The bytes 41 E2 82 42 give "A?B": E2 starts a character
// that 42 cuts short, and 82 is swallowed with it. Each "?" replaces at least one byte, so the
// reserved size is enough.
std::string printer_payload(const std::string& data) {
    std::string out;
    out.reserve(data.size());
    std::size_t i = 0;
    while (i < data.size()) {
        utf8proc_int32_t cp;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(data.data() + i),
                                        static_cast<utf8proc_ssize_t>(data.size() - i), &cp);
        if (n > 0) {
            out.append(data, i, static_cast<std::size_t>(n));
            i += static_cast<std::size_t>(n);
            continue;
        }
        // One "?" for the malformed character, its continuation bytes included.
        out += '?';
        // Stepping over the bad byte unconditionally guarantees progress even when it is itself a
        // continuation byte.
        ++i;
        while (i < data.size() && (static_cast<unsigned char>(data[i]) & 0xC0) == 0x80) ++i;
    }
    return out;
}

void send(const Json& connection, const std::string& data, const std::shared_ptr<protocols::AbortSignal>& abort) {
    const std::string payload = printer_payload(data);
    const Json mode = field_or(connection, "mode", nullptr);
    // A missing mode is null, matches neither branch and ends up in the error as 'None'.
    if (mode == Json("network")) {
        const std::string host = trimmed(field_or(connection, "host", nullptr));
        if (host.empty()) throw PrinterError("Printer IP address is required");
        // port_of runs while the arguments are evaluated, so a bad port throws before a channel
        // exists.
        send_network(host, port_of(connection), payload, DEFAULT_TIMEOUT, abort);
    } else if (mode == Json("windows")) {
        const std::string name = trimmed(field_or(connection, "printer_name", nullptr));
        if (name.empty()) throw PrinterError("Printer name is required");
        send_windows(name, payload);
    } else {
        unknown_mode(mode);
    }
}

void test_connection(const Json& connection) {
    const Json mode = field_or(connection, "mode", nullptr);
    if (mode == Json("network")) {
        const std::string host = trimmed(field_or(connection, "host", nullptr));
        if (host.empty()) throw PrinterError("Printer IP address is required");
        const int port = port_of(connection);
        TcpChannel channel;
        try {
            channel.connect(host, static_cast<std::uint16_t>(port), timeout_of(DEFAULT_TIMEOUT));
            channel.close();
        } catch (const TransportError& e) {
            unreachable(host, port, e.what());
        }
    } else if (mode == Json("windows")) {
        const std::string name = trimmed(field_or(connection, "printer_name", nullptr));
        if (name.empty()) throw PrinterError("Printer name is required");
        // Tested after the name, so an empty name is reported first even where there is no
        // spooler, as in send.
        if (!HAVE_WINDOWS_PRINT) no_spooler();
        try {
            spooler::open_close(name);
        } catch (const spooler::SpoolerFailure& f) {
            throw PrinterError("Could not open printer '" + name + "' (" + f.reason + ")");
        }
    } else {
        unknown_mode(mode);
    }
}

std::vector<std::string> list_windows_printers() {
    if (!HAVE_WINDOWS_PRINT) return {};
    try {
        return spooler::printer_names();
    } catch (const spooler::SpoolerFailure& f) {
        // Not a PrinterError, so a handler for that type alone will not catch it.
        throw std::runtime_error(f.reason);
    }
}

}  // namespace velquor::label
