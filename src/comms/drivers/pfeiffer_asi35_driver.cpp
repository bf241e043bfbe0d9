#include "comms/drivers/pfeiffer_asi35_driver.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "comms/driver_support.h"

namespace velquor {

namespace asi35 {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr std::string_view SUFFIXES[] = {":STR", ":MANT", ":EXP"};

}  // namespace

std::string split_tag(std::string_view tag) {
    if (tag.size() >= 4 && upper_ascii(tag.substr(0, 4)) == "ASI:") return std::string(tag.substr(4));
    return std::string(tag);
}

std::pair<std::string, std::optional<std::string>> split_output_suffix(std::string_view mnemonic) {
    const std::string upper = upper_ascii(mnemonic);
    for (const auto s : SUFFIXES) {
        if (upper.size() >= s.size() && upper.compare(upper.size() - s.size(), s.size(), s) == 0)
            return {std::string(mnemonic.substr(0, mnemonic.size() - s.size())), std::string(s)};
    }
    return {std::string(mnemonic), std::nullopt};
}

std::string command_for(std::string_view mnemonic, std::string_view default_prefix) {
    const std::string_view m = strip_ascii(mnemonic);
    if (!m.empty() && (m[0] == '?' || m[0] == '!' || m[0] == '=')) return std::string(m);
    return std::string(default_prefix) + std::string(m);
}

Json decode_value(std::string_view text) {
    const std::string_view t = strip_ascii(text);
    // Compressed format: digits, a sign, exactly two exponent digits, at most one status letter.
    std::size_t i = 0;
    while (i < t.size() && is_digit(t[i])) ++i;
    const std::size_t digits = i;
    if (digits > 0 && i + 3 <= t.size() && (t[i] == '+' || t[i] == '-') && is_digit(t[i + 1]) && is_digit(t[i + 2]) &&
        (i + 3 == t.size() || (i + 4 == t.size() && is_letter(t[i + 3])))) {
        const double mantissa = std::stod(std::string(t.substr(0, digits)));
        const int exponent = (t[i + 1] - '0') * 10 + (t[i + 2] - '0');
        return mantissa * std::pow(10.0, t[i] == '-' ? -exponent : exponent);
    }
    if (const auto n = int_from_text(t); n && t.find_first_of(" \t\r\n") == std::string_view::npos) return *n;
    return std::string(t);
}

std::pair<double, std::int64_t> mantissa_exponent(double value) {
    if (value == 0) return {0.0, 0};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10E", value);
    const std::string s(buf);
    const auto e = s.find('E');
    if (e == std::string::npos) return {value, 0};  // inf, nan
    return {std::stod(s.substr(0, e)), std::stoll(s.substr(e + 1))};
}

std::string format_as_string(const Json& value) {
    if (value.is_number_float()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2E", value.get<double>());
        return buf;
    }
    return value_to_text(value);
}

std::optional<Json> apply_output_suffix(const std::optional<Json>& value, const std::optional<std::string>& suffix) {
    if (!value || !suffix) return value;
    if (*suffix == ":STR") return Json(format_as_string(*value));
    if (!value->is_number()) return std::nullopt;
    const auto [m, e] = mantissa_exponent(value->get<double>());
    if (*suffix == ":MANT") return Json(m);
    return Json(static_cast<double>(e));
}

}  // namespace asi35

namespace {
// Two replies came for one command: the next command starts clean once the rest is drained.
struct TwoReplies : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The device answered the command with NK: an answer, but no value.
struct Rejected : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace


PfeifferASI35Driver::PfeifferASI35Driver() : _poll("comms.PfeifferASI35Driver") {}

PfeifferASI35Driver::~PfeifferASI35Driver() {
    _poll.request_stop();
    _interrupt_link();
}

bool PfeifferASI35Driver::connect(const Json& settings) {
    return _connect_anew([&] { return _open_link(settings); });
}

bool PfeifferASI35Driver::_open_link(const Json& settings) {
    try {
        const std::string host = setting_text(settings, "host", "127.0.0.1");
        const std::uint16_t port = setting_port(settings, "port", 2101);
        const double timeout = setting_seconds(settings, "timeout", 2.0);
        if (!(timeout > 0.0 && std::isfinite(timeout)))
            throw std::invalid_argument("invalid timeout setting: must be a positive number of seconds");
        _timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout));
        auto sock = protocols::TcpStream::connect(host, port, _timeout);
        std::lock_guard lock(_lock);
        _host = host;
        _port = port;
        _resync = false;
        _silence.clear();
        std::lock_guard g(_sock_mutex);
        _sock = std::move(sock);
        return true;
    } catch (const std::exception& e) {
        print_console_line(std::string("[ASI35] connect error: ") + e.what());
        _set_last_error(std::string("connect: ") + e.what());
        std::lock_guard g(_sock_mutex);
        _sock.reset();
        return false;
    }
}

void PfeifferASI35Driver::_interrupt_link() {
    std::lock_guard g(_sock_mutex);
    if (_sock) _sock->shutdown();
}

std::shared_ptr<protocols::TcpStream> PfeifferASI35Driver::_stream() const {
    std::lock_guard g(_sock_mutex);
    return _sock;
}

void PfeifferASI35Driver::disconnect() {
    _closing_by_owner();
    stop_polling();
    _interrupt_link();
    {
        std::lock_guard lock(_lock);
        std::lock_guard g(_sock_mutex);
        _sock.reset();
    }
    _poll.stop_and_wait(std::chrono::seconds(5));
}

std::pair<std::string, std::optional<unsigned char>> PfeifferASI35Driver::_read_response(protocols::TcpStream& sock,
                                                                                       const std::string& command,
                                                                                       std::chrono::steady_clock::duration wait) {
    const auto receive = [&](char* into, std::size_t n) {
        const auto got = sock.receive_some(into, n, wait);
        // Named, so that the log tells which request went unanswered.
        if (!got)
            throw protocols::TransportError("no reply to " + py_repr_str(command) + " within " +
                                                py_float_repr(std::chrono::duration<double>(wait).count()) + " s",
                                            true);
        if (*got == 0) throw protocols::TransportError("ASI35: connection closed by device", false, true);
        return *got;
    };
    char first = 0;
    receive(&first, 1);
    const auto b = static_cast<unsigned char>(first);
    if (b == asi35::ACK || b == asi35::NAK) return {std::string(), b};
    std::string buf(1, first);
    char chunk[256];
    while (buf.find('\r') == std::string::npos) {
        if (buf.size() > MAX_DEVICE_TEXT_BYTES)
            throw std::runtime_error("reply longer than " + std::to_string(MAX_DEVICE_TEXT_BYTES) + " bytes without CR");
        buf.append(chunk, receive(chunk, sizeof chunk));
    }
    const std::size_t cr = buf.find('\r');
    std::string value = buf.substr(0, cr);
    // Another reply right behind this one: one of the two answers an earlier command (a device
    // that sent it twice), and nothing in them tells which, so neither is taken.
    if (cr + 2 < buf.size()) throw TwoReplies("two replies to " + py_repr_str(command) + ": one answers an earlier command");
    if (cr + 1 < buf.size()) return {std::move(value), static_cast<unsigned char>(buf[cr + 1])};
    char ack = 0;
    try {
        const auto got = sock.receive_some(&ack, 1, std::chrono::milliseconds(static_cast<int>(LATE_ACK_WAIT_S * 1000)));
        if (got && *got == 1) return {std::move(value), static_cast<unsigned char>(ack)};
    } catch (const protocols::TransportError&) {
        // The value stands without its ack; a broken connection shows at the next command.
    }
    return {std::move(value), std::nullopt};
}

bool PfeifferASI35Driver::_drop_unasked_locked(protocols::TcpStream& sock, std::chrono::steady_clock::time_point quiet_from,
                                               std::chrono::steady_clock::duration quiet) {
    using Clock = std::chrono::steady_clock;
    char junk[256];
    std::size_t dropped = 0;
    Clock::time_point until = quiet_from;
    for (;;) {
        const auto now = Clock::now();
        const auto n = sock.receive_some(junk, sizeof junk, until > now ? until - now : Clock::duration::zero());
        if (!n) break;
        if (*n == 0) {
            // The device closed its side: what it sent before stays dropped, and the next
            // command finds the close.
            _resync = true;
            break;
        }
        dropped += *n;
        if (dropped > MAX_DEVICE_TEXT_BYTES) break;
        until = Clock::now() + quiet;
    }
    return dropped > 0;
}

std::string PfeifferASI35Driver::_transact(const std::string& command,
                                           std::optional<std::chrono::steady_clock::duration> reply_wait) {
    using Clock = std::chrono::steady_clock;
    check_ascii_command(command);
    const auto quiet = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(COPY_QUIET_S));
    const auto watch = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(COPY_WATCH_S));
    std::pair<std::string, std::optional<unsigned char>> reply;
    {
        std::lock_guard lock(_lock);
        _command_sent = false;
        auto sock = _stream();
        if (!sock) throw std::runtime_error("not connected");
        if (_resync) {
            // Past the run's end nothing new is opened.
            if (polls_ended()) throw std::runtime_error("not connected: the run is ending");
            sock = _reopen_locked();
        }
        // Bytes still waiting belong to an earlier exchange (an ack that came after the wait, a
        // reply's copy): left in place they would begin this command's reply. A copy comes a
        // moment after its reply, so right behind one the line must first fall quiet.
        try {
            if (_drop_unasked_locked(*sock, _last_reply_at + quiet, quiet)) _copies_until = Clock::now() + watch;
        } catch (const protocols::TransportError&) {
            _resync = true;
            throw;
        }
        if (_resync) throw protocols::TransportError("ASI35: connection closed by device", false, true);
        // A write its owner stopped waiting for never goes (told by write_tag's catch).
        if (!_write_going()) throw std::runtime_error(std::string(WRITE_GIVEN_UP));
        const std::string wire = command + "\r";
        try {
            _command_sent = true;
            sock->send_all(wire.data(), wire.size(), _timeout);
            try {
                reply = _read_response(*sock, command, reply_wait ? std::min(*reply_wait, _timeout) : _timeout);
            } catch (const TwoReplies&) {
                // Whatever else is on its way goes with them.
                _drop_unasked_locked(*sock, Clock::now() + quiet, quiet);
                _last_reply_at = Clock::now();
                _copies_until = _last_reply_at + watch;
                throw;
            }
            // A copy right behind this reply means one of the two answers an earlier command;
            // watched, the line must stay quiet a moment for the reply to count as this one's. The
            // reply is acknowledged at once, so that a copy the device holds until then comes now,
            // not behind the next command.
            sock->acknowledge_now();
            bool copy_behind = false;
            try {
                const bool watched = Clock::now() < _copies_until;
                copy_behind = _drop_unasked_locked(*sock, Clock::now() + (watched ? quiet : Clock::duration::zero()), quiet);
            } catch (const protocols::TransportError&) {
                _resync = true;  // the reply stands; a broken connection shows at the next command
            }
            _last_reply_at = Clock::now();
            if (copy_behind) {
                _copies_until = _last_reply_at + watch;
                throw TwoReplies("two replies to " + py_repr_str(command) + ": one answers an earlier command");
            }
        } catch (const protocols::TransportError&) {
            // The reply may still come: on this connection it would answer the next command. A
            // connection the device closed is opened again by the next one the same way.
            _resync = true;
            throw;
        } catch (const TwoReplies&) {
            throw;
        } catch (const std::runtime_error&) {
            _resync = true;  // an over-long reply: where the next one starts is unknown
            throw;
        }
    }
    if (reply.second == asi35::NAK) throw Rejected("device rejected command '" + command + "' (NK)");
    return ascii_with_replacement(reply.first);
}

std::shared_ptr<protocols::TcpStream> PfeifferASI35Driver::_reopen_locked() {
    // Its owner ended the link (the runtime ending, the device removed): nothing is dialed, and no
    // command goes out to wait a whole time-out on a link the cut never saw.
    if (ended_by_owner()) throw std::runtime_error("not connected: its owner ended the link");
    {
        // The old connection goes first: the detector's Ethernet board may take only one client.
        std::lock_guard g(_sock_mutex);
        if (_sock) _sock->shutdown();
    }
    std::shared_ptr<protocols::TcpStream> fresh;
    try {
        fresh = protocols::TcpStream::connect(_host, _port, _timeout);
    } catch (const protocols::TransportError& e) {
        // Still marked: the next transaction tries again. A failed reconnect is a connection error.
        throw protocols::TransportError(std::string("reconnect after a timeout: ") + e.what(), e.timed_out());
    }
    std::lock_guard g(_sock_mutex);
    if (!_sock) throw std::runtime_error("not connected");  // disconnect got in first
    _sock = fresh;
    _resync = false;
    // A cut while it dialed found the old link: this one is cut here. The cut marks the driver
    // before it takes _sock_mutex, so one of the two sees the other.
    if (ended_by_owner()) fresh->shutdown();
    return fresh;
}

std::optional<Json> PfeifferASI35Driver::read_tag(const std::string& tag) {
    if (!_stream()) return std::nullopt;
    try {
        const auto [mnemonic, suffix] = asi35::split_output_suffix(asi35::split_tag(tag));
        std::string text;
        try {
            text = _transact(asi35::command_for(mnemonic, "?"));
            _note_request(true);
        } catch (const TwoReplies&) {
            _note_request(true);
            throw;
        } catch (const protocols::TransportError& e) {
            // Unanswered, as a poll command would be (read_tags ends at one that shows the detector gone).
            if (e.timed_out()) (void)_read_unanswered();
            throw;
        }
        std::optional<Json> value;
        if (!text.empty()) value = asi35::decode_value(text);
        return asi35::apply_output_suffix(value, suffix);
    } catch (const std::exception& e) {
        print_console_line("[ASI35] read_tag " + tag + ": " + e.what());
        _set_last_error("read " + tag + ": " + e.what());
        return std::nullopt;
    }
}

std::optional<std::string> PfeifferASI35Driver::write_refusal(const std::string& tag, const Json& value) const {
    const std::string mnemonic(strip_ascii(asi35::split_tag(tag)));
    if (!mnemonic.empty() && mnemonic[0] == '?') return std::string("a Request ('?') command cannot be written");
    if (!mnemonic.empty() && mnemonic[0] == '=' && has_control_char(value_to_text(value)))
        return "value " + py_repr_str(value_to_text(value)) + " holds a control character";
    if (has_control_char(mnemonic)) return std::string("command holds a control character");
    return std::nullopt;
}

void PfeifferASI35Driver::write_tag(const std::string& tag, const Json& value) {
    // No stream: nothing goes out, which the caller must hear.
    if (!_stream()) {
        _write_failed(write_refused_link_down(tag));
        return;
    }
    try {
        const std::string mnemonic(strip_ascii(asi35::split_tag(tag)));
        std::string command;
        if (!mnemonic.empty() && mnemonic[0] == '=') {
            const std::string text = value_to_text(value);
            // A line break in the value would make the detector run a second command.
            if (has_control_char(text)) throw std::runtime_error("value " + py_repr_str(text) + " holds a control character -- not sent");
            command = mnemonic + text;
        } else if (!mnemonic.empty() && mnemonic[0] == '!') {
            command = mnemonic;
        } else if (!mnemonic.empty() && mnemonic[0] == '?') {
            throw std::runtime_error("cannot write a Request ('?') command -- use an '!' or '=' tag instead");
        } else {
            command = "!" + mnemonic;
        }
        if (has_control_char(command)) throw std::runtime_error("command holds a control character -- not sent");
        // A write gets its whole time-out for its own answer, whatever the request before it met:
        // a detector that is merely slow must not be told it may not have taken it.
        std::lock_guard lock(_lock);
        if (_hold_write()) return;
        const double wait_s = std::chrono::duration<double>(_timeout).count();
        try {
            _transact(command, std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait_s)));
            // Whatever the poll commands around it met, in whichever order: the detector is there.
            _device_answered();
        } catch (const TwoReplies& e) {
            // Sent and answered twice: one of the two answers an earlier command, so whether the
            // detector took this one is not known. It is there, though: it answered.
            _device_answered();
            print_console_line("[ASI35] write_tag " + tag + ": " + e.what());
            _write_failed("write " + tag + ": " + e.what() + ": " + std::string(WRITE_NOT_CONFIRMED));
        } catch (const protocols::TransportError& e) {
            if (!_command_sent) {
                // The link would not open again, or was found closed: nothing went out.
                if (e.timed_out()) _note_request(false);
                else _transport_closed();
                print_console_line("[ASI35] write_tag " + tag + ": " + e.what());
                _write_failed(write_refused_link_down(tag));
                return;
            }
            if (!e.timed_out()) {
                // Sent, and the detector closed or reset the link before its reply: it may have
                // carried the command out.
                _transport_closed();
                print_console_line("[ASI35] write_tag " + tag + ": " + e.what());
                _write_unconfirmed_link_ended(tag, e.what());
                return;
            }
            _note_request(false);
            // Sent, and no reply came: the detector may have carried the command out.
            print_console_line("[ASI35] write_tag " + tag + ": " + e.what());
            _write_unconfirmed(tag, wait_s);
        }
    } catch (const std::exception& e) {
        print_console_line("[ASI35] write_tag " + tag + ": " + e.what());
        _write_failed("write " + tag + ": " + e.what());
    }
}

void PfeifferASI35Driver::start_polling(const std::vector<std::string>& tags, int interval_ms) {
    const double interval = interval_ms / 1000.0;
    _poll_interval_s.store(interval);
    _poll.start(device_thread_name("poll"), [this, tags = _distinct_addresses(tags), interval](std::stop_token stop) { _poll_loop(stop, tags, interval); });
}

void PfeifferASI35Driver::stop_polling() { _poll.request_stop(); }

void PfeifferASI35Driver::_poll_loop(std::stop_token stop, std::vector<std::string> tags, double interval) {
    const auto command_of = [](const std::string& tag) {
        return asi35::command_for(asi35::split_output_suffix(asi35::split_tag(tag)).first, "?");
    };
    // Tags whose command the device rejected, their subscribers told there is no value: a
    // rejection leaves no value, and the last one must not be shown as if it were current.
    std::unordered_set<std::string> without_value;
    while (!stop.stop_requested()) {
        // The cycle that shows the detector down is followed by the next at once: shown down in
        // what was left of the time a hung detector has, it gets a command with its whole time-out
        // now, and one that is only slow is shown back at its first reply, not after a back-off.
        const bool was_up = _connected.load();
        bool any_success = false;
        bool broken = false;
        _silence.begin_cycle();
        // A command without a reply in time does not end the cycle: the others still get their
        // turn (on a reopened link), and it gets its own again next cycle, or later once it has
        // stayed silent (SilenceBackoff). When nothing answers at all, the device is gone.
        std::vector<std::pair<std::string, std::optional<Json>>> cache;
        bool rejected = false;  // the device answered NK: an answer, though not a value
        for (const auto& tag : _silence.schedule(tags, command_of)) {
            if (stop.stop_requested() || broken) break;
            std::optional<Json> value;
            const std::string command = command_of(tag);
            // Set when the request went unanswered: whether the device now looks gone.
            std::optional<bool> gone;
            try {
                const auto suffix = asi35::split_output_suffix(asi35::split_tag(tag)).second;
                std::optional<Json> base;
                bool cached = false;
                for (const auto& [c, v] : cache) {
                    if (c == command) {
                        base = v;
                        cached = true;
                        break;
                    }
                }
                if (!cached) {
                    // While the device is in doubt, only what is left of the time it has to be
                    // shown down in, judged once the link is the poll's.
                    std::string text;
                    {
                        // A write holds the link for its whole time-out while it waits for its own
                        // reply: a poll command behind one the detector left unanswered waits for it
                        // no longer than for a reply of its own, and is unanswered too when the
                        // detector has answered nothing by then. (One that answers its polls is
                        // only slow with writes: the poll waits its turn.)
                        std::unique_lock lock(_lock, std::defer_lock);
                        const double lock_wait_s = _request_wait_s(std::chrono::duration<double>(_timeout).count());
                        if (!lock.try_lock_for(std::chrono::duration<double>(lock_wait_s))) {
                            if (!_last_poll_missed.load()) {
                                lock.lock();
                            } else {
                                gone = _silence.unanswered(command);
                                throw protocols::TransportError(fmt::format("no reply to '{}' within {:.1f} s: a write still "
                                                                            "waits for its own",
                                                                            command, lock_wait_s),
                                                                true);
                            }
                        }
                        // A read that waited behind one of the run's last writes must not go
                        // between them.
                        if (polls_ended()) break;
                        const double wait_s = _request_wait_s(std::chrono::duration<double>(_timeout).count());
                        try {
                            text = _transact(command, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(wait_s)));
                            _silence.answered(command);
                            _last_poll_missed = false;
                        } catch (const protocols::TransportError& t) {
                            // Recorded before the link is let go: a write queued behind this
                            // request is judged in doubt when it went unanswered.
                            if (t.timed_out()) {
                                gone = _silence.unanswered(command);
                                _last_poll_missed = true;
                            }
                            throw;
                        }
                    }
                    if (!text.empty()) base = asi35::decode_value(text);
                    cache.emplace_back(command, base);
                }
                value = asi35::apply_output_suffix(base, suffix);
            } catch (const std::exception& e) {
                if (stop.stop_requested()) break;
                print_console_line("[ASI35] poll cycle (" + tag + "): " + e.what());
                if (dynamic_cast<const Rejected*>(&e)) _error_reply("poll (" + tag + "): " + e.what());
                else _set_last_error("poll (" + tag + "): " + e.what());
                if (const auto* t = dynamic_cast<const protocols::TransportError*>(&e)) {
                    if (!t->timed_out()) {
                        // Closed or refused: shown down at once; the next transaction opens it again.
                        broken = true;
                        _transport_closed(e.what());
                    } else if (gone.value_or(false)) {
                        broken = true;
                    }
                } else {
                    _silence.answered(command);  // a rejection (NK) is an answer
                    if (dynamic_cast<const Rejected*>(&e)) {
                        rejected = true;
                        if (without_value.insert(tag).second) _notify(tag, Json());
                    }
                }
                value.reset();
            }
            if (value) {
                without_value.erase(tag);
                _notify(tag, *value);
                any_success = true;
            }
        }
        if (stop.stop_requested()) break;
        const bool answered = _silence.end_cycle(interval);
        // A cycle the device answered with NK only is still one it answered: not backed off from.
        if (!tags.empty()) _note_poll_cycle(any_success || rejected, answered || rejected);
        if (PollThread::sleep_for(stop, was_up && !_connected.load() ? 0.0 : _pause_after_cycle_s(interval))) break;
    }
}

}  // namespace velquor
