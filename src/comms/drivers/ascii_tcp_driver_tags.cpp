// The "ATCP:" addresses of AsciiTcpDriver: status reads, and the command forms a write sends.
#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <cmath>
#include <limits>

#include "core/py_format.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "comms/drivers/ascii_tcp_driver.h"
#include "comms/drivers/ascii_tcp_driver_command.h"
#include "comms/driver_support.h"

namespace velquor {

namespace {

using namespace ascii_tcp;

bool is_read_only(const std::string& upper) {
    return upper == "RX" || upper == "RX_COUNT" || upper == "LINK" || upper == "CMD_RX";
}

// A replacement field: an opening brace, characters that are not braces, a closing brace.
bool has_placeholder(std::string_view s) {
    for (std::size_t open = s.find('{'); open != std::string_view::npos; open = s.find('{', open + 1)) {
        const std::size_t close = s.find_first_of("{}", open + 1);
        if (close != std::string_view::npos && s[close] == '}') return true;
    }
    return false;
}

// A decimal floating-point number: a sign, digits with an optional point, an optional exponent.
bool is_decimal_float(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// The value as a literal in a message: a text quoted as repr() does, numbers and booleans plain.
std::string value_literal(const Json& value) {
    return value.is_string() ? py_repr_str(value.get<std::string>()) : value_to_text(value);
}

// The text as ASCII, one "?" for every other character.
std::string ascii_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(text, pos, cp);
        out += n == 1 ? static_cast<char>(cp) : '?';
        pos += n == 0 ? 1 : n;
    }
    return out;
}

}  // namespace

std::string AsciiTcpDriver::_mnemonic(std::string_view tag) {
    if (tag.size() >= PREFIX.size() && upper_ascii(tag.substr(0, PREFIX.size())) == PREFIX) tag.remove_prefix(PREFIX.size());
    return std::string(strip_ascii(tag));
}

std::optional<Json> AsciiTcpDriver::read_tag(const std::string& tag) {
    const std::string m = upper_ascii(_mnemonic(tag));
    std::lock_guard lock(_state_lock);
    if (m == "RX") return _latest_rx ? std::optional<Json>(Json(*_latest_rx)) : std::nullopt;
    if (m == "RX_COUNT") return Json(_rx_count.load());
    if (m == "LINK") return Json(_link.load());
    if (m == "CMD_RX") return _latest_cmd_rx ? std::optional<Json>(Json(*_latest_cmd_rx)) : std::nullopt;
    return std::nullopt;
}

std::optional<std::string> AsciiTcpDriver::_format_command(const std::string& mnemonic, const Json& value) {
    if (value.is_null()) return std::nullopt;
    Json v = value;
    if (v.is_string()) {
        const std::string_view t = strip_ascii(v.get_ref<const std::string&>());
        if (const auto i = int_from_text(t)) {
            v = *i;
        } else if (is_decimal_float(t)) {
            v = py_float(t);
        }
    }
    // A REAL tag, an ST division or a keypad entry writes 1.0 where "{:02d}" wants 1.
    if (v.is_number_float()) {
        const double f = v.get<double>();
        if (std::isfinite(f) && f == std::trunc(f) && std::fabs(f) < 9.2e18) v = static_cast<std::int64_t>(f);
    }
    try {
        return py_format(mnemonic, v);
    } catch (const PyFormatError& e) {
        _write_failed("write " + py_repr_str(mnemonic) + ": can't format value " + value_literal(v) + " (" +
                      e.what() + ") -- not sent");
        return std::nullopt;
    }
}

std::optional<std::string> AsciiTcpDriver::takes_no_write(const std::string& address) const {
    if (is_read_only(upper_ascii(_mnemonic(address)))) return "the address " + address + " is read-only";
    return std::nullopt;
}

void AsciiTcpDriver::write_tag(const std::string& tag, const Json& value) {
    // None goes ahead of the run's last writes.
    if (_hold_write()) return;
    // Its owner cut the link: nothing more goes out (told as the owner's end).
    if (io_interrupted()) {
        _write_failed(write_refused_link_down(tag));
        return;
    }
    const std::string mnemonic = _mnemonic(tag);
    const std::string upper = upper_ascii(mnemonic);
    if (is_read_only(upper)) {
        print_console_line("[AsciiTCP] write_tag " + tag + ": read-only, ignoring.");
        return;
    }
    std::string text;
    bool pair = false;
    const bool raw = upper == "TX";
    if (raw) {
        text = value_to_text(value);
    } else if (has_placeholder(mnemonic)) {
        auto filled = _format_command(mnemonic, value);
        if (!filled) return;
        text = std::move(*filled);
        pair = mnemonic.find('|') != std::string::npos;
    } else if (const std::size_t bar = mnemonic.find('|'); bar != std::string::npos) {
        pair = true;
        text = std::string(strip_ascii(is_truthy(value) ? std::string_view(mnemonic).substr(0, bar)
                                                          : std::string_view(mnemonic).substr(bar + 1)));
    } else {
        if (!is_truthy(value)) return;
        text = mnemonic;
    }
    if (text.empty()) return;
    const std::string term = _term_bytes();
    std::string payload = ascii_text(text);
    // A line break inside a command would make the device see two commands and put every later
    // reply out of step with its request. TX sends what it is given, but one terminator only.
    if (raw ? payload.find(term) != std::string::npos : has_control_char(payload)) {
        _write_failed("write " + py_repr_str(text) +
                      (raw ? ": holds the line terminator -- not sent" : ": holds a control character -- not sent"));
        return;
    }
    payload += term;
    if (const auto cmd = _current_cmd()) {
        const std::string_view hold = !pair ? HOLD_IDLE : is_truthy(value) ? HOLD_LATCH : HOLD_RELEASE;
        cmd->send(std::move(payload), hold, text);
        return;
    }
    const auto sock = _current_sock();
    if (!sock) {
        // A client whose link is down is refused before this by the callers that ask
        // (write_checked), and here when its link went before it was shown down.
        if (_mode == "server") _write_failed("write " + py_repr_str(text) + " skipped -- device not connected in");
        else _write_failed(write_refused_link_down(tag));
        return;
    }
    // A reader that has closed its link would never get the line, though the send would take it.
    if (protocols::peer_closed(sock->native_handle())) {
        _peer_lost(sock, "device closed the connection");
        print_console_line("[AsciiTCP] write " + py_repr_str(text) + ": device closed the connection");
        _write_failed(write_refused_link_down(tag));
        return;
    }
    try {
        std::lock_guard lock(_send_lock);
        if (!_write_going()) {
            _write_given_up(tag);
            return;
        }
        sock->send_all(payload.data(), payload.size(), std::chrono::milliseconds(static_cast<int>(RECV_WAKE_S * 1000)));
        // No answer comes to a line, so the most there is to know is that the device's end took
        // the bytes: held under the send lock, so that the next line is not judged by this one's.
        _await_acknowledged(sock, tag);
    } catch (const protocols::SocketError& e) {
        print_console_line("[AsciiTCP] write " + py_repr_str(text) + ": " + e.what());
        _write_failed("write " + py_repr_str(text) + ": " + e.what());
    }
}

void AsciiTcpDriver::_await_acknowledged(const std::shared_ptr<protocols::TcpStream>& sock, const std::string& tag) {
    const double deadline = BaseDriver::_monotonic_now() + _timeout_s;
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        const protocols::SentBytes state = protocols::sent_bytes_state(sock->native_handle());
        if (state == protocols::SentBytes::Acknowledged) return;
        // The reader lost the link, the driver was disconnected, a newer connection came in, or
        // the owner cut the link: the line may have reached the device, or not.
        const bool ended = state == protocols::SentBytes::LinkEnded || sock->is_shut_down() || !_reading.load() ||
                           _current_sock() != sock || io_interrupted();
        if (ended) {
            const std::string why = !_reading.load() || io_interrupted() ? "the driver stopped"
                                    : protocols::peer_closed(sock->native_handle()) || state == protocols::SentBytes::LinkEnded
                                        ? "the device closed the connection"
                                        : "the connection was replaced";
            print_console_line("[AsciiTCP] write " + tag + ": the connection ended before the device took the line");
            _write_unconfirmed_link_ended(tag, why + ", the line not acknowledged");
            return;
        }
        if (BaseDriver::_monotonic_now() >= deadline) {
            const std::string message = fmt::format("write {}: the line not acknowledged by the device within {:g} s: {}",
                                                    tag, _timeout_s, WRITE_NOT_CONFIRMED);
            print_console_line("[AsciiTCP] " + message);
            _write_failed(tag, message);
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

}  // namespace velquor
