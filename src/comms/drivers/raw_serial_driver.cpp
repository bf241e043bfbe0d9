#include "comms/drivers/raw_serial_driver.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "core/py_format.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "comms/driver_support.h"

namespace velquor {

namespace raw_serial {

namespace {

// A second reply right behind the one read: neither was surely this command's.
class RepliesOutOfStep : public ReadTimeout {
public:
    RepliesOutOfStep() : ReadTimeout("a second reply followed within the read timeout: the replies are out of step") {}
    explicit RepliesOutOfStep(const std::string& why) : ReadTimeout(why) {}
};

// The port failed before the command went out (the adapter or the far end is gone): the device
// never got it.
class CommandNotSent : public protocols::SerialError {
public:
    using protocols::SerialError::SerialError;
};

constexpr const char* REPLY_TOO_SOON =
    "a reply came sooner than this device answers, with nothing behind it: it may be another command's, so it is not taken";
constexpr const char* REPLY_IN_DOUBT = "a reply came after an unanswered command: it may be that command's, so it is not taken";

// A line longer than a device can mean: the exchange fails with its own error.
class TextTooLong : public std::runtime_error {
public:
    TextTooLong()
        : std::runtime_error("more than " + std::to_string(MAX_DEVICE_TEXT_BYTES) +
                             " bytes without a terminator -- reply dropped") {}
};

}  // namespace

std::string split_tag(std::string_view tag) {
    if (tag.size() >= 4 && upper_ascii(tag.substr(0, 4)) == "SER:") return std::string(tag.substr(4));
    return std::string(tag);
}

std::pair<std::string, std::optional<std::string>> split_output_suffix(std::string_view mnemonic) {
    const std::string upper = upper_ascii(mnemonic);
    for (const std::string_view s : {std::string_view(":STR"), std::string_view(":LINES")}) {
        if (upper.size() >= s.size() && upper.compare(upper.size() - s.size(), s.size(), s) == 0)
            return {std::string(mnemonic.substr(0, mnemonic.size() - s.size())), std::string(s)};
    }
    return {std::string(mnemonic), std::nullopt};
}

Json decode_value(std::string_view text) {
    const std::string_view t = strip_ascii(text);
    if (const auto i = int_from_text(t)) return *i;
    if (!t.empty() && t.find('_') == std::string_view::npos) {
        if (const auto f = float_from_text(t)) return *f;
    }
    return std::string(t);
}

bool is_pseudo(const std::string& upper) { return upper == "RX" || upper == "RX_COUNT" || upper == "LINK" || upper == "TX"; }

}  // namespace raw_serial

using namespace raw_serial;

RawSerialDriver::RawSerialDriver() : _poll("comms.RawSerialDriver") {}

RawSerialDriver::~RawSerialDriver() {
    _poll.request_stop();
    if (const auto p = _port()) p->close();
    _stop_writer();
    _poll.stop_and_wait(std::chrono::seconds(15));
}

std::shared_ptr<protocols::SerialPort> RawSerialDriver::_port() const {
    std::lock_guard g(_ser_mutex);
    return _ser;
}

std::string RawSerialDriver::_term_bytes() const {
    if (_terminator == "LF") return "\n";
    if (_terminator == "CRLF") return "\r\n";
    return "\r";
}

bool RawSerialDriver::connect(const Json& settings) {
    return _connect_anew([&] { return _open_link(settings); });
}

bool RawSerialDriver::_open_link(const Json& settings) {
    const std::string terminator = setting_text(settings, "terminator", "CR");
    _terminator = terminator == "CR" || terminator == "LF" || terminator == "CRLF" ? terminator : "CR";
    const std::string mode = setting_text(settings, "mode", "request_response");
    _mode = mode == "streaming" ? mode : "request_response";
    try {
        protocols::SerialSettings s;
        s.port = setting_text(settings, "port", "COM1");
        s.baudrate = static_cast<long>(setting_int(settings, "baudrate", 9600));
        s.parity = setting_text(settings, "parity", "N");
        s.stopbits = setting_seconds(settings, "stopbits", 1);
        s.bytesize = static_cast<int>(setting_int(settings, "bytesize", 8));
        s.timeout_s = setting_seconds(settings, "timeout", 1.0);
        auto port = protocols::SerialPort::open(s);
        _timeout_text = py_float_repr(s.timeout_s);
        {
            std::lock_guard lock(_lock);
            _settings = s;
            _failed = false;
            _resync = false;
            _reply_times_s.clear();
            _uncopied.clear();
            _last_seen.reset();
            _copies_until = {};
            _copy_after_s = 0;
            _owed_until = {};
            _owed_answers = {};
            _too_soon_in_a_row = 0;
            _uncopied_replies = 0;
            std::lock_guard g(_ser_mutex);
            _ser = std::move(port);
        }
        _closing = false;
        _silence.clear();
        {
            std::lock_guard g(_rx_mutex);
            _rx_count = 0;
        }
        _set_link(true);
        return true;
    } catch (const std::exception& e) {
        print_console_line(std::string("[RawSerial] connect error: ") + e.what());
        _set_last_error(std::string("connect: ") + e.what());
        std::lock_guard g(_ser_mutex);
        _ser.reset();
        return false;
    }
}

void RawSerialDriver::disconnect() {
    _closing_by_owner();
    stop_polling();
    _closing = true;
    // Closing wakes the reader, the poll thread and the writer wherever they wait on the port.
    if (const auto p = _port()) p->close();
    _stop_writer();
    _poll.stop_and_wait(std::chrono::seconds(15));
    {
        std::lock_guard lock(_lock);
        _settings.reset();
        _failed = false;
        std::lock_guard g(_ser_mutex);
        _ser.reset();
    }
    _set_link(false);
}

void RawSerialDriver::_interrupt_link() {
    // Closing wakes whatever waits on the port; nothing opens it again.
    _closing = true;
    if (const auto p = _port()) p->close();
}

std::shared_ptr<protocols::SerialPort> RawSerialDriver::_ready_port_locked() {
    auto port = _port();
    if (!port) throw protocols::SerialError("port not open");
    if (!_failed) return port;
    if (!_settings || _closing) throw protocols::SerialError("port not open");
    port = protocols::SerialPort::open(*_settings);
    {
        std::lock_guard g(_ser_mutex);
        _ser = port;
        // Cut while it opened: _closing is set before the cut takes _ser_mutex, so one of the two
        // closes it.
        if (_closing) port->close();
    }
    _failed = false;
    _resync = false;
    _owed_answers = {};  // a fresh line: nothing of the old one is on it
    _uncopied_replies = 0;
    return port;
}

RawSerialDriver::Reopen RawSerialDriver::_reopen_if_failed() {
    {
        std::lock_guard lock(_lock);
        if (!_failed || _closing) return Reopen::NotFailed;
        try {
            _ready_port_locked();
        } catch (const std::exception&) {
            // Still gone: the loss was told when it failed.
            return Reopen::StillGone;
        }
    }
    _set_link(true);
    _transport_answered();
    return Reopen::Opened;
}

bool RawSerialDriver::_port_failed(const std::exception& e, const std::shared_ptr<protocols::SerialPort>& port) {
    if (!dynamic_cast<const protocols::SerialError*>(&e) || _closing) return false;
    {
        std::lock_guard lock(_lock);
        // Another thread may have opened a new one meanwhile.
        if (port && _port() != port) return true;
        _failed = true;
    }
    // Wakes whatever else waits on the dead port.
    if (port) port->close();
    _set_link(false);
    _transport_closed(e.what());
    return true;
}

int RawSerialDriver::_gap_ms() const {
    // Three characters of 10 bits, and never less than 2 ms.
    const auto port = _port();
    const long baud = port ? port->settings().baudrate : 9600;
    return std::max(2, static_cast<int>(std::ceil(3 * 10.0 * 1000.0 / static_cast<double>(std::max(baud, 1L)))));
}

void RawSerialDriver::_set_link(bool up) {
    if (_link.exchange(up) == up) return;
    _notify_any_case(std::string(LINK_TAG), up);
}

void RawSerialDriver::_publish_rx(const std::string& text) {
    if (text.empty()) return;
    std::int64_t count = 0;
    {
        std::lock_guard g(_rx_mutex);
        _latest_rx = text;
        count = ++_rx_count;
    }
    _notify_any_case(std::string(RX_TAG), text);
    _notify_any_case(std::string(RX_COUNT_TAG), count);
}

std::pair<std::string, bool> RawSerialDriver::_read_line_result(protocols::SerialPort& port, int wait_ms) {
    const std::string term = _term_bytes();
    std::string buf;
    for (;;) {
        const auto b = wait_ms > 0 ? port.read_byte(wait_ms) : port.read_byte();
        if (!b) return {std::move(buf), false};
        buf += static_cast<char>(*b);
        if (buf.size() >= term.size() && buf.compare(buf.size() - term.size(), term.size(), term) == 0) {
            buf.resize(buf.size() - term.size());
            return {std::move(buf), true};
        }
        if (buf.size() > MAX_DEVICE_TEXT_BYTES) throw TextTooLong();
    }
}

std::string RawSerialDriver::_read_until_terminator(protocols::SerialPort& port, int wait_ms) {
    auto [line, seen] = _read_line_result(port, wait_ms);
    if (!seen) throw ReadTimeout("no response within " + _timeout_text + "s");
    return std::move(line);
}

bool RawSerialDriver::_too_soon_locked(double took_s, bool like_last) const {
    // A line that came sooner than this device has lately answered anything was on its way before
    // the command reached it (a copy held up, a stray line). Not for a device that answers within
    // a few characters' time, whose replies' own times say nothing.
    // A device known to copy has its copies told by what they say instead: its repeated lines
    // behind a reply are no sign of another reply.
    // Nor before a few replies tell what the device takes: one reply's time on a loaded machine
    // is the machine's. A line like the last reply is judged from the first: the first copy of a
    // device not yet seen to copy, held up on its way, says so by nothing else.
    if (_reply_times_s.empty() || (!like_last && _reply_times_s.size() < 4) ||
        std::chrono::steady_clock::now() < _copies_until)
        return false;
    const double fastest_s = *std::min_element(_reply_times_s.begin(), _reply_times_s.end());
    // Half its fastest answer for any line; for a line like the last reply, anything sooner than
    // it answers, less what a loaded machine takes off a recorded time: a held-up copy may come
    // well after the command, and a false alarm there costs a value only where replies look alike.
    const double sooner = like_last ? raw_serial::LIKE_LAST_SOONER : 0.5;
    return fastest_s * 1000 > 2 * _gap_ms() && took_s < fastest_s * sooner;
}

void RawSerialDriver::_read_multiline_response(protocols::SerialPort& port, const std::string& command, int wait_ms,
                                               std::vector<std::string>& lines, bool quiet_as_device) {
    std::size_t total = 0;
    bool first = true;
    const auto sent = std::chrono::steady_clock::now();
    int quiet_ms = wait_ms;
    // The first line came before the device can have answered: a line behind it may be the reply,
    // and the two are not one reply.
    bool early = false;
    for (;;) {
        auto [chunk, seen] = _read_line_result(port, quiet_ms);
        if (first) {
            first = false;
            if (chunk.empty() && seen) continue;  // the terminator in front of the first line
        }
        total += chunk.size();
        if (total > MAX_DEVICE_TEXT_BYTES) throw TextTooLong();
        // A copy of an earlier reply that came within this one is none of its lines, nor the last
        // reply's owed copy ahead of its first line.
        if (!chunk.empty() && (_copy_locked(chunk, false) ||
                               (lines.empty() && (_owed_answer_locked(chunk) || _owed_copy_locked(chunk, command))))) {
            if (!seen) return;
            continue;
        }
        if (!chunk.empty()) {
            lines.emplace_back(strip_ascii(ascii_with_replacement(chunk)));
            if (lines.size() == 1) {
                _silence.answer_began();
                const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
                early = _too_soon_locked(took_s, _like_last_reply_locked(chunk, command));
                // The lines of one reply come as fast as its first did: a quiet line for as long
                // as the device takes to answer ends it, not a whole time-out.
                if (quiet_as_device && seen && !early) {
                    const int timeout_ms = wait_ms > 0 ? wait_ms : static_cast<int>(std::lround(port.settings().timeout_s * 1000));
                    const int own_ms = static_cast<int>(std::ceil(2 * took_s * 1000)) + 20;
                    const int known_ms = _reply_times_s.empty() ? 0 : _reply_window_ms(port);
                    quiet_ms = std::clamp(std::max(own_ms, known_ms), _gap_ms(), std::max(timeout_ms, _gap_ms()));
                }
            }
        }
        if (early && lines.size() > 1) throw RepliesOutOfStep();
        if (!seen) return;
    }
}

void RawSerialDriver::_send_locked(protocols::SerialPort& port, const std::string& command) {
    check_ascii_command(command);
    // A write its owner stopped waiting for never goes (told by the write's own catch).
    if (!_write_going()) throw std::runtime_error(std::string(WRITE_GIVEN_UP));
    try {
        port.write_all(command + _term_bytes());
    } catch (const protocols::SerialError& e) {
        throw CommandNotSent(e.what(), e.error_number());
    }
}

bool RawSerialDriver::_send_fresh_locked(protocols::SerialPort& port, const std::string& command) {
    bool unasked = false;
    try {
        // Nothing that came before the command went out can be its reply.
        unasked = _drain_locked(port);
    } catch (const protocols::SerialError& e) {
        throw CommandNotSent(e.what(), e.error_number());
    }
    // The device sent something it was not asked for (a reply twice, a late one): for a while,
    // every reply of it may have such a copy in front of it, caught only by the line behind it.
    if (unasked) _watch_locked(port);
    _send_locked(port, command);
    return unasked;
}

bool RawSerialDriver::_drain_locked(protocols::SerialPort& port) {
    // What is waiting goes, kept by the port or not yet read from it, and what arrives within one
    // character gap: a reply under way. A device that never falls quiet is given up on after a
    // line's worth of bytes. Line ends the device adds after the configured terminator (CRLF for
    // CR) are not something it sent unasked.
    // Right behind a reply, the line must first have been quiet for a while: a device that sends
    // a reply twice may send the copy a few ms after it, and once the command is out that copy
    // would pass for its reply.
    // A copy of an earlier reply (a line repeater) is not something the device sent unasked.
    std::size_t dropped = 0;
    bool unasked = false;
    const auto quiet_from = _last_reply_at + std::chrono::milliseconds(raw_serial::COPY_QUIET_MS);
    const auto behind_reply =
        std::chrono::ceil<std::chrono::milliseconds>(quiet_from - std::chrono::steady_clock::now()).count();
    int wait_ms = std::max<int>(_gap_ms(), static_cast<int>(std::min<long long>(behind_reply, raw_serial::COPY_QUIET_MS)));
    const std::string term = _term_bytes();
    std::string line;
    std::vector<std::string> lines;
    while (dropped <= MAX_DEVICE_TEXT_BYTES) {
        const auto b = port.read_byte(std::exchange(wait_ms, _gap_ms()));
        if (!b) break;
        ++dropped;
        line += static_cast<char>(*b);
        if (line.size() >= term.size() && line.compare(line.size() - term.size(), term.size(), term) == 0) {
            const std::string_view text = strip_ascii(line.substr(0, line.size() - term.size()));
            if (!text.empty()) lines.emplace_back(text);
            line.clear();
        }
    }
    // Bytes without their terminator: a reply under way when the drain gave up on it.
    if (!strip_ascii(line).empty()) unasked = true;
    if (!lines.empty() && !_copies_locked(lines)) unasked = true;
    port.discard_input();
    return unasked;
}

void RawSerialDriver::_watch_locked(const protocols::SerialPort& port) {
    // For two more time-outs. A device busy enough to reply later than that drops the commands
    // it gets meanwhile, and each of those given up on starts this again.
    const double owed_s = std::max(1.0, 2 * port.settings().timeout_s);
    _watch_until = std::max(_watch_until, std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(owed_s)));
}

void RawSerialDriver::_owe_reply_locked(const protocols::SerialPort& port, bool gave_up) {
    _resync = true;
    _watch_locked(port);
    // A reply given up on may come at any moment for a while; replies out of step have both come.
    if (gave_up) _owed_until = _watch_until;
}

void RawSerialDriver::_seen_locked(const std::string& line, const std::string& command) {
    _uncopied.push_back({std::string(strip_ascii(line)), std::chrono::steady_clock::now(), command, ++_seen_seq});
    if (_uncopied.size() > 32) _uncopied.pop_front();
    _last_seen = _uncopied.back();
}

void RawSerialDriver::_copy_came_locked(std::uint64_t seq) {
    if (_last_seen && _last_seen->seq == seq) _last_seen.reset();
}

bool RawSerialDriver::_owed_copy_locked(const std::string& line, const std::string& command) {
    if (std::chrono::steady_clock::now() >= _copies_until) return false;
    // Only the last reply's: a device copies in order, so an older reply whose copy did not come
    // before a later one's is not copied at all. However late (a copy held up may come later than
    // a time-out): until the next reply is taken, nothing else is owed. The same command's reply
    // again is its own value whichever of the two it is.
    if (!_last_seen || _last_seen->text != strip_ascii(line) || _last_seen->command == command) return false;
    const std::uint64_t seq = _last_seen->seq;
    _last_seen.reset();
    if (!_uncopied.empty() && _uncopied.back().seq == seq) _uncopied.pop_back();
    return true;
}

bool RawSerialDriver::_awaits_copy_locked(const std::string& reply) const {
    // The reply itself was seen last (_seen_locked): the others are earlier replies.
    const std::string_view text = strip_ascii(reply);
    return !_uncopied.empty() &&
           std::any_of(_uncopied.begin(), std::prev(_uncopied.end()), [&](const SeenLine& l) { return l.text == text; });
}

bool RawSerialDriver::_like_last_reply_locked(const std::string& line, const std::string& command) const {
    return std::chrono::steady_clock::now() >= _copies_until && _last_seen && _last_seen->command != command &&
           _last_seen->text == strip_ascii(line);
}

bool RawSerialDriver::_owed_answer_locked(const std::string& line) {
    if (_owed_answers.answers + _owed_answers.copies == 0) return false;
    if (std::chrono::steady_clock::now() >= _owed_answers.until) {
        _owed_answers = {};
        return false;
    }
    if (_owed_answers.text != strip_ascii(line)) return false;
    // The answer comes before its copy.
    if (_owed_answers.answers > 0) --_owed_answers.answers;
    else --_owed_answers.copies;
    return true;
}

void RawSerialDriver::_owe_answer_locked(const std::string& line, double timeout_s, bool anew) {
    const auto now = std::chrono::steady_clock::now();
    const std::string_view text = strip_ascii(line);
    if (now >= _owed_answers.until) {
        if (!anew) return;
        // As long as a reply may be late, and a poll cycle of a device polled slowly: the answer
        // may wait for the next command.
        const double for_s = std::max({1.0, 2 * timeout_s, 2 * _poll_interval_s.load()});
        _owed_answers = {std::string(text), 0, 0,
                         now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(for_s))};
    } else if (_owed_answers.text != text) {
        // What was owed of another text has come or will not: the device answered in between.
        _owed_answers.text = std::string(text);
        _owed_answers.answers = _owed_answers.copies = 0;
    }
    // A command asked again while an answer was owed was asked again for a line like it: at most
    // the one answer is owed (and its copy), however often that goes on.
    _owed_answers.answers = 1;
    if (now < _copies_until) _owed_answers.copies = 1;
}

void RawSerialDriver::_reply_taken_locked(const std::string& line) {
    if (_owed_answers.answers + _owed_answers.copies == 0 || _owed_answers.text == strip_ascii(line)) return;
    // Not come ahead of this reply: never sent. Its copy, once the answer came, may come from a
    // repeater that is slower than the device.
    if (_owed_answers.answers > 0) _owed_answers = {};
}

void RawSerialDriver::_prune_seen_locked(double timeout_s) {
    const auto now = std::chrono::steady_clock::now();
    // A copy later than a time-out is not told from a late reply.
    while (!_uncopied.empty() && std::chrono::duration<double>(now - _uncopied.front().at).count() > timeout_s)
        _uncopied.pop_front();
}

void RawSerialDriver::_copied_locked(std::deque<SeenLine>::iterator it, bool extra, double timeout_s, bool waited) {
    const auto now = std::chrono::steady_clock::now();
    // How late copies come. One that may have waited in the port came no earlier than the line
    // was last read quiet, the end of the last reply: too late a guess would take a later reply
    // of the same text for a copy.
    // Only a line sent where none was due says it: one where a reply was due may be that reply.
    const auto came = waited ? std::min(now, _last_reply_at) : now;
    if (extra)
        _copy_after_s = std::max(_copy_after_s, std::clamp(std::chrono::duration<double>(came - it->at).count(), 0.0, timeout_s / 2));
    if (extra) _copies_seen_locked(timeout_s);
    _copy_came_locked(it->seq);
    _uncopied.erase(it);
}

void RawSerialDriver::_copies_seen_locked(double timeout_s) {
    _uncopied_replies = 0;
    // For two time-outs, and two poll cycles of a device polled slowly: its next copy comes a cycle later.
    const double for_s = std::max({1.0, 2 * timeout_s, 2 * _poll_interval_s.load()});
    _copies_until = std::max(_copies_until, std::chrono::steady_clock::now() +
                                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(for_s)));
}

bool RawSerialDriver::_copy_locked(const std::string& line, bool extra, bool waited) {
    const auto port = _port();
    const double timeout_s = port ? port->settings().timeout_s : 1.0;
    _prune_seen_locked(timeout_s);
    const auto now = std::chrono::steady_clock::now();
    const auto age_s = [&](const SeenLine& l) { return std::chrono::duration<double>(now - l.at).count(); };
    const bool copies = now < _copies_until;
    // Where a reply is due, a line like an earlier reply is that reply's copy only on a device
    // known to copy, and only as late as its copies come: any other device may answer the same.
    if (!copies && !extra) return false;
    const std::string_view text = strip_ascii(line);
    auto it = _uncopied.end();
    if (copies) {
        // A line found where none was due may have waited in the port since it came.
        // The latest such reply: an older one whose copy did not come is no better a guess.
        const double horizon_s = extra ? timeout_s : std::min(timeout_s, 2 * _copy_after_s + 0.05);
        const auto rit = std::find_if(_uncopied.rbegin(), _uncopied.rend(),
                                      [&](const SeenLine& l) { return l.text == text && age_s(l) <= horizon_s; });
        if (rit != _uncopied.rend()) it = std::prev(rit.base());
    } else if (!_resync && now >= _owed_until && !_uncopied.empty() && _uncopied.back().text == text) {
        // Before that, only a line like the last reply, sent again where none was due: an earlier
        // reply of the same text may be the device's answer this time too, and one given up on
        // may still come.
        it = std::prev(_uncopied.end());
    }
    if (it == _uncopied.end()) return false;
    _copied_locked(it, extra, timeout_s, waited);
    return true;
}

bool RawSerialDriver::_copies_locked(const std::vector<std::string>& lines) {
    const auto now = std::chrono::steady_clock::now();
    if (now < _copies_until) {
        bool all = true;
        for (const auto& l : lines) all = _copy_locked(l, true, true) && all;
        return all;
    }
    // Before the device is known to copy: the last replies again, in their order, and not while a
    // reply given up on may still come.
    const auto port = _port();
    const double timeout_s = port ? port->settings().timeout_s : 1.0;
    _prune_seen_locked(timeout_s);
    if (_resync || now < _owed_until || lines.size() > _uncopied.size()) return false;
    const auto from = _uncopied.end() - static_cast<std::ptrdiff_t>(lines.size());
    if (!std::equal(lines.begin(), lines.end(), from, [](const std::string& l, const SeenLine& s) { return l == s.text; }))
        return false;
    // The latest of them says best how late copies come.
    _copied_locked(std::prev(_uncopied.end()), true, timeout_s, true);
    for (auto it = _uncopied.end() - static_cast<std::ptrdiff_t>(lines.size() - 1); it != _uncopied.end(); ++it)
        _copy_came_locked(it->seq);
    _uncopied.erase(_uncopied.end() - static_cast<std::ptrdiff_t>(lines.size() - 1), _uncopied.end());
    return true;
}

int RawSerialDriver::_reply_window_ms(const protocols::SerialPort& port) const {
    const int timeout_ms = static_cast<int>(std::lround(port.settings().timeout_s * 1000));
    if (_reply_times_s.empty()) return timeout_ms;
    const double slowest = *std::max_element(_reply_times_s.begin(), _reply_times_s.end());
    return std::clamp(static_cast<int>(std::ceil(2 * slowest * 1000)) + 20, _gap_ms(), timeout_ms);
}

bool RawSerialDriver::_second_reply_locked(protocols::SerialPort& port, const std::string& reply, int window_ms,
                                           int copy_wait_ms) {
    if (window_ms <= 0) window_ms = _reply_window_ms(port);
    const auto from = std::chrono::steady_clock::now();
    const auto quiet_end = from + std::chrono::milliseconds(window_ms);
    auto end = std::max(quiet_end, from + std::chrono::milliseconds(copy_wait_ms));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const auto b = port.read_byte(static_cast<int>(left.count()));
        if (!b) return false;
        // A line end the device adds after the configured terminator belongs to this reply.
        if (*b == '\r' || *b == '\n') continue;
        std::string line(1, static_cast<char>(*b));
        try {
            auto [rest, seen] = _read_line_result(port, std::max<int>(_gap_ms(), static_cast<int>(left.count())));
            if (!seen) return true;
            line += rest;
        } catch (const TextTooLong&) {
            return true;
        }
        // The same text twice is this command's reply whichever of the two is its own: a copy of
        // it, and the window goes on. A line like an earlier reply may be this command's own
        // reply behind a copy taken for it: out of step.
        // An answer an ask-again left owed is no second reply either.
        if (strip_ascii(line) != strip_ascii(reply)) {
            if (_owed_answer_locked(line)) continue;
            // On a device known to copy, an earlier reply's copy that a slow repeater sends only
            // now is that copy, where a reply is no longer due, and the window goes on; but only
            // behind a reply that can be no copy itself (no other reply of its text awaits its
            // copy): else the line behind may be this command's own reply, behind a copy taken.
            if (std::chrono::steady_clock::now() < _copies_until && !_awaits_copy_locked(reply) && _copy_locked(line, true))
                continue;
            return true;
        }
        // The reply's own copy first, on a device known to copy; else an owed answer like it is
        // no sign that the device copies.
        const bool copies = std::chrono::steady_clock::now() < _copies_until;
        const bool done = (copies && _copy_locked(line, true)) || _owed_answer_locked(line);
        if (!done && !(!copies && _copy_locked(line, true)) && !_uncopied.empty() &&
            _uncopied.back().text == strip_ascii(reply)) {
            _copy_came_locked(_uncopied.back().seq);
            _uncopied.pop_back();
        }
        end = quiet_end;  // its copy has come
    }
}

std::string RawSerialDriver::_transact(const std::string& command, int wait_ms) {
    std::string line;
    std::shared_ptr<protocols::SerialPort> port;
    try {
        std::lock_guard lock(_lock);
        port = _ready_port_locked();
        // After a give-up the old reply can come late. A device that answers in order sends this
        // command's own reply right behind it, so the line must stay quiet for as long as the
        // device takes to answer, and a second reply means the first was not this command's. A
        // device that holds the old reply while it answers others sends it at any moment, for as
        // long as a reply may be late: until then every reply gets that check. A busy device
        // that drops what it is sent meanwhile sends it at any later command, however soon that
        // command's reply seems to come and whether or not the device has answered before: the
        // first reply after a give-up is never taken. Once the line was quiet behind it, it
        // settled the owed reply: the command (a read) is sent again.
        // A line dropped as a copy may have been this command's own reply of the same text: when
        // nothing came behind it within the time the device takes to answer, the command is asked
        // once more (whichever answer to it comes then is its own), with nothing dropped before it:
        // what comes meanwhile is the command's own answer, late.
        bool asked_again = false;
        bool ask_again_now = false;
        bool again_for_owed = false;  // asked again for a line dropped as an owed answer
        for (;;) {
            const bool owed = _resync;
            bool unasked = false;
            if (std::exchange(ask_again_now, false)) _send_locked(*port, command);
            else unasked = _send_fresh_locked(*port, command);
            const bool watched = unasked || owed || std::chrono::steady_clock::now() < _watch_until;
            const auto sent = std::chrono::steady_clock::now();
            bool dropped_copy = false;
            bool dropped_owed = false;
            bool dropped_answer = false;  // an owed answer: no sign of copies
            try {
                // A copy of an earlier reply that came once the command was out is not its reply.
                int read_wait_ms = wait_ms;
                for (;;) {
                    line = _read_until_terminator(*port, read_wait_ms);
                    if (_copy_locked(line, false)) {
                        dropped_copy = true;
                    } else if (!dropped_owed && _owed_copy_locked(line, command)) {
                        dropped_copy = dropped_owed = true;
                    } else if (!asked_again && _owed_answer_locked(line)) {
                        // Like a copy, it may have been this command's own reply of the same text.
                        // Asked again, the command's own late answer comes first.
                        dropped_answer = true;
                    } else {
                        break;
                    }
                    const int window_ms = _reply_window_ms(*port);
                    read_wait_ms = wait_ms > 0 ? std::min(wait_ms, window_ms) : window_ms;
                }
                _last_reply_at = std::chrono::steady_clock::now();
            } catch (const ReadTimeout&) {
                if ((dropped_copy || dropped_answer) && !asked_again) {
                    asked_again = ask_again_now = true;
                    again_for_owed = !dropped_copy;
                    continue;
                }
                _owe_reply_locked(*port, true);  // the reply may yet come, and would answer the next command
                throw;
            } catch (const TextTooLong&) {
                _owe_reply_locked(*port, true);  // where the next reply starts is unknown
                throw;
            }
            const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
            // On a device not known to copy, a line like the last reply (another command's) is
            // that reply's copy held up past this command, or this command's own reply of the
            // same text: a copy has this command's own reply behind it within the time the device
            // takes to answer.
            const bool like_last = _like_last_reply_locked(line, command);
            // The device's own reply to the command may still be to come: the line must stay quiet
            // for as long as the command may take.
            const bool too_soon = _too_soon_locked(took_s, like_last);
            if (!too_soon) _too_soon_in_a_row = 0;
            _seen_locked(line, command);
            _reply_taken_locked(line);
            // Asked twice, the device owes an answer: whichever of the two was taken, the other
            // comes behind it, here or behind the next command.
            if (asked_again) _owe_answer_locked(line, port->settings().timeout_s, !again_for_owed);
            // Even on a device not watched, the line must stay quiet for a moment behind the
            // reply before it is taken: a copy of the last command's reply that came after this
            // command went out has this command's own reply right behind it. The next command
            // waits for that quiet line anyway, so the poll rate does not change.
            // A device known to copy its replies soon after them has the copy waited for here, as
            // long as copies come (ending with it): come behind the next command's reply instead,
            // it would be taken for a second reply.
            const bool copies = std::chrono::steady_clock::now() < _copies_until && _copy_after_s <= raw_serial::COPY_WAIT_MAX_S;
            const int copy_wait_ms = copies ? static_cast<int>(std::ceil(2 * _copy_after_s * 1000)) + 20 : 0;
            int window_ms = watched ? 0 : raw_serial::COPY_QUIET_MS;
            // A line sooner than the device answers: its own reply, if it is still to come, is due
            // within the time the device takes to answer.
            // Only while the device has not yet shown that it does not copy: commands whose replies
            // look alike would else wait that long behind every reply.
            if (too_soon || (like_last && _uncopied_replies < raw_serial::REPLIES_TO_SHOW_NO_COPIES)) window_ms = 0;
            if (_second_reply_locked(*port, line, window_ms, copy_wait_ms)) {
                _last_reply_at = std::chrono::steady_clock::now();
                _owe_reply_locked(*port, false);
                throw RepliesOutOfStep();
            }
            if (too_soon) {
                // Nothing behind it: the line may be the reply, come at once, or a line held up
                // with the reply later still. Not taken, and what comes next is in doubt, rather
                // than the exchange held a whole time-out (on a loaded machine a device's answer
                // times are the machine's, and a peer that was running answers at once).
                // A held-up line comes once; a device that now answers at once does so every time:
                // from the second such line in a row its time is kept, and the device no longer
                // taken for one whose lines come too soon.
                if (++_too_soon_in_a_row >= 2) {
                    _reply_times_s.push_back(took_s);
                    if (_reply_times_s.size() > 8) _reply_times_s.pop_front();
                }
                _last_reply_at = std::chrono::steady_clock::now();
                _owe_reply_locked(*port, false);
                throw RepliesOutOfStep(REPLY_TOO_SOON);
            }
            // A copy dropped, and another reply behind it taken: the device still copies (its
            // copies may all come where replies are due, with none where no reply is).
            if (dropped_copy) _copies_seen_locked(port->settings().timeout_s);
            if (!owed) {
                _reply_times_s.push_back(took_s);
                if (_reply_times_s.size() > 8) _reply_times_s.pop_front();
                ++_uncopied_replies;
                break;
            }
            _resync = false;
        }
    } catch (const std::exception& e) {
        _port_failed(e, port);
        throw;
    }
    return std::string(strip_ascii(ascii_with_replacement(line)));
}

int RawSerialDriver::_wait_ms_locked(double timeout_s) const {
    // A request in doubt is given what this device takes to answer, four times over, and no
    // long floor: at a 100 ms poll the first time-out ends one interval short of the time a hung
    // device has to be shown down in, and the request after it has to be judged well within that.
    const double floor_s = std::min(timeout_s, std::max(raw_serial::ANSWER_WAIT_FLOOR_S, 4 * _silence.slowest_answer_s()));
    const double wait_s = _request_wait_s(timeout_s, floor_s, false);
    return wait_s < timeout_s ? std::max(1, static_cast<int>(std::lround(wait_s * 1000))) : 0;
}

std::string RawSerialDriver::_transact_multiline(const std::string& command, int wait_ms, bool quiet_as_device) {
    std::vector<std::string> lines;
    std::shared_ptr<protocols::SerialPort> port;
    std::optional<protocols::SerialError> failed_after_reply;
    try {
        std::lock_guard lock(_lock);
        port = _ready_port_locked();
        const bool in_doubt = _resync;
        _send_fresh_locked(*port, command);
        // Ends on a quiet line. A reply that began in time has ended by then; one that had not
        // begun may still come.
        try {
            _read_multiline_response(*port, command, wait_ms, lines, quiet_as_device);
            _last_reply_at = std::chrono::steady_clock::now();
            for (const auto& l : lines) _seen_locked(l, command);
            if (!lines.empty()) _reply_taken_locked(lines.front());
        } catch (const TextTooLong&) {
            _resync = true;
            throw;
        } catch (const RepliesOutOfStep&) {
            _last_reply_at = std::chrono::steady_clock::now();
            _owe_reply_locked(*port, false);
            throw;
        } catch (const protocols::SerialError& e) {
            // The port failed once the reply had begun: the device got the command and answered,
            // and what came is its reply; the port is given up on all the same.
            if (lines.empty()) throw;
            failed_after_reply = e;
        }
        if (lines.empty()) {
            _resync = true;
            // Its reply may come at any moment for a while: no line like an earlier one is a copy meanwhile.
            _owed_until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                 std::chrono::duration<double>(std::max(1.0, 2 * port->settings().timeout_s)));
        } else if (in_doubt) {
            // As for a one-line reply: it may be the unanswered command's, and the quiet line
            // behind it says the device owes no other.
            _resync = false;
            throw RepliesOutOfStep(REPLY_IN_DOUBT);
        }
    } catch (const std::exception& e) {
        _port_failed(e, port);
        throw;
    }
    if (failed_after_reply) _port_failed(*failed_after_reply, port);
    return py_join("\n", lines);
}

std::optional<Json> RawSerialDriver::read_tag(const std::string& tag) {
    if (!_port()) return std::nullopt;
    try {
        const std::string mnemonic = split_tag(tag);
        const std::string upper = upper_ascii(mnemonic);
        if (upper == "RX_COUNT") {
            std::lock_guard g(_rx_mutex);
            return Json(_rx_count);
        }
        if (upper == "LINK") return Json(_link.load());
        if (upper == "RX" || _mode == "streaming") {
            std::lock_guard g(_rx_mutex);
            return _latest_rx ? std::optional<Json>(*_latest_rx) : std::nullopt;
        }
        const auto [command, suffix] = split_output_suffix(mnemonic);
        const bool lines = suffix == ":LINES";
        std::string text;
        try {
            text = lines ? _transact_multiline(command) : _transact(command);
        } catch (const RepliesOutOfStep&) {
            // Answered by a reply that may not be its own: the device is there.
            _note_request(true);
            throw;
        } catch (const ReadTimeout&) {
            // Unanswered, as a poll command would be (read_tags ends at one that shows the device gone).
            (void)_read_unanswered();
            throw;
        }
        // Many lines end on a quiet line: none at all is no reply.
        if (lines && text.empty()) (void)_read_unanswered();
        else _note_request(true);
        {
            std::lock_guard g(_rx_mutex);
            _latest_rx = text;
        }
        if (suffix) return Json(text);
        return decode_value(text);
    } catch (const std::exception& e) {
        print_console_line("[RawSerial] read_tag " + tag + ": " + e.what());
        _set_last_error("read " + tag + ": " + e.what());
        return std::nullopt;
    }
}

namespace {

// What the writer thread tells a write it could not send: the port would not open, or had gone.
constexpr std::string_view PORT_NOT_OPENED = "the port would not open again -- not sent";

// The ticket write_checked hands to write_tag on the same thread; taken by the first write_tag.
thread_local std::shared_ptr<RawSerialDriver::WriteTicket>* t_ticket = nullptr;

}  // namespace

void RawSerialDriver::WriteTicket::finish(std::optional<std::string> why) {
    {
        std::lock_guard lock(mutex);
        if (done) return;
        done = true;
        error = std::move(why);
    }
    done_cv.notify_all();
}

std::optional<std::string> RawSerialDriver::_write_outcome(const std::string& tag, const Json& value) {
    auto ticket = std::make_shared<WriteTicket>();
    ticket->mark = _watched_write();
    std::optional<std::string> failure;
    {
        t_ticket = &ticket;
        failure = _write_tag_outcome(tag, value);
        t_ticket = nullptr;
    }
    if (failure) return failure;
    if (!ticket->taken) {
        _write_took(tag);
        return std::nullopt;
    }
    const auto port = _port();
    const double timeout = port ? port->settings().timeout_s : 1.0;
    std::unique_lock lock(ticket->mutex);
    const bool done = ticket->done_cv.wait_for(lock, std::chrono::duration<double>(2 * timeout + 1.0),
                                               [&] { return ticket->done; });
    const std::optional<std::string> error = ticket->error;
    lock.unlock();
    if (!done) {
        _write_unconfirmed(tag, timeout);
        return last_error();
    }
    if (!error) {
        _write_took(tag);
        return std::nullopt;
    }
    std::string message = *error == PORT_NOT_OPENED ? write_refused_link_down(tag) : "write " + tag + ": " + *error;
    // Never sent, and told so to its caller alone, as a write held back on the caller's thread.
    if (write_held_back(message)) return message;
    // Told once the writer is done with it, off write_tag: as the address's own failure all the same.
    _write_failed(tag, message);
    return message;
}

std::optional<std::string> RawSerialDriver::takes_no_write(const std::string& address) const {
    const std::string upper = upper_ascii(std::string(strip_ascii(split_tag(address))));
    if (upper == "RX" || upper == "RX_COUNT" || upper == "LINK") return "the address " + address + " is read-only";
    return std::nullopt;
}

void RawSerialDriver::write_tag(const std::string& tag, const Json& value) {
    const std::shared_ptr<WriteTicket> ticket = t_ticket ? *t_ticket : nullptr;
    t_ticket = nullptr;
    // No port: nothing goes out, which the caller must hear.
    if (!_port()) {
        _write_failed(write_refused_link_down(tag));
        return;
    }
    try {
        const std::string mnemonic(strip_ascii(split_tag(tag)));
        const std::string upper = upper_ascii(mnemonic);
        if (upper == "RX" || upper == "RX_COUNT" || upper == "LINK") return;
        std::string command;
        if (upper == "TX") {
            command = value_to_text(value);
            // TX sends what it is given, but as one command: a line break would make it several.
            if (command.find_first_of("\r\n") != std::string::npos)
                throw std::runtime_error("value holds a line break -- not sent");
        } else if (mnemonic.find("{}") != std::string::npos) {
            const std::string text = value_to_text(value);
            if (has_control_char(text))
                throw std::runtime_error("value " + py_repr_str(text) + " holds a control character -- not sent");
            command = py_fill_braces(mnemonic, text);
        } else {
            command = mnemonic;
        }
        if (strip_ascii(command).empty()) return;
        if (_hold_write()) return;
        // Carried to the writer thread: a write queued before the run's polls ended and not one of
        // its last ones must not go ahead of or between them.
        const bool last = _writes_last_on_this_thread();
        if (_mode == "streaming") {
            std::shared_ptr<protocols::SerialPort> port;
            try {
                std::lock_guard lock(_lock);
                port = _ready_port_locked();
                _send_locked(*port, command);
            } catch (const std::exception& e) {
                _port_failed(e, port);
                throw;
            }
            return;
        }
        {
            std::shared_ptr<WriteTicket> superseded;
            std::optional<std::string> replaced;
            bool queued = false;
            {
                std::lock_guard g(_write_state_lock);
                if (_write_busy) {
                    replaced = std::exchange(_pending_write, command);
                    superseded = std::exchange(_pending_ticket, ticket);
                    _pending_last = last;
                    if (ticket) ticket->taken = true;
                    queued = true;
                } else {
                    _write_busy = true;
                }
            }
            if (queued) {
                if (superseded)
                    superseded->finish("replaced by " + py_repr_str(command) + " before it could be sent");
                if (replaced && *replaced != command) _report_replaced_write(*replaced, command);
                return;
            }
        }
        try {
            if (_writer.joinable()) _writer.join();  // the last writer has found the slot empty
            if (_writer_start_hook) _writer_start_hook();
            if (ticket) ticket->taken = true;
            _writer = std::jthread(
                [this, command, ticket, last](std::stop_token stop) { _write_worker(stop, command, ticket, last); });
        } catch (const std::exception& e) {
            if (ticket) ticket->taken = false;
            // Left set, the mark would hold every later write in the slot forever.
            {
                std::lock_guard g(_write_state_lock);
                _write_busy = false;
                _pending_write.reset();
                _pending_ticket.reset();
            }
            throw std::runtime_error(std::string("could not start the writer thread: ") + e.what());
        }
    } catch (const CommandNotSent& e) {
        print_console_line("[RawSerial] write_tag " + tag + ": " + e.what() + " -- not sent");
        _write_failed(write_refused_link_down(tag));
    } catch (const std::exception& e) {
        print_console_line("[RawSerial] write_tag " + tag + ": " + e.what());
        _write_failed("write " + tag + ": " + e.what());
    }
}

void RawSerialDriver::_report_replaced_write(const std::string& replaced, const std::string& command) {
    const double now = _monotonic_now();
    if (_last_write_drop_report_at && now - *_last_write_drop_report_at < WRITE_DROP_REPORT_COOLDOWN_S) return;
    _last_write_drop_report_at = now;
    _set_last_error("write " + py_repr_str(replaced) + " replaced by " + py_repr_str(command) +
                    " before it could be sent -- commands are arriving faster than the device answers (is the "
                    "trigger edge-detected?)");
}

void RawSerialDriver::_write_worker(std::stop_token stop, std::string command, std::shared_ptr<WriteTicket> ticket, bool last) {
    for (;;) {
        std::optional<std::string> error = std::string("not sent: the driver stopped");
        if (!stop.stop_requested()) {
            const SendWatch watch(ticket ? ticket->mark : nullptr);
            error = _write_and_readback(command, last);
        }
        if (ticket) ticket->finish(std::move(error));
        std::shared_ptr<WriteTicket> dropped;
        {
            std::lock_guard g(_write_state_lock);
            if (!_pending_write || stop.stop_requested()) {
                _pending_write.reset();
                dropped = std::exchange(_pending_ticket, nullptr);
                _write_busy = false;
            } else {
                command = std::move(*_pending_write);
                _pending_write.reset();
                ticket = std::exchange(_pending_ticket, nullptr);
                last = _pending_last;
                continue;
            }
        }
        if (dropped) dropped->finish("not sent: the driver stopped");
        return;
    }
}

std::optional<std::string> RawSerialDriver::_write_and_readback(const std::string& command, bool last) {
    std::string why;
    try {
        std::string reply;
        double waited_s = 0;
        {
            // A write to a device in doubt waits no longer than a poll request would, and is
            // counted with the poll's requests: writes queued behind a hung device must not keep
            // it shown up past the poll loop's bound. Judged once the port is this write's.
            std::unique_lock lock(_lock);
            // Judged once the port is this write's: a write of the run that waited behind a poll
            // command must not go ahead of or between the run's last writes.
            if (!last && polls_ended()) return std::string(WRITE_HELD_BACK);
            try {
                _ready_port_locked();
            } catch (const protocols::SerialError& e) {
                // The port would not open again: nothing went out.
                lock.unlock();
                print_console_line("[RawSerial] write (" + command + "): " + e.what());
                _port_failed(e, nullptr);
                return std::string(PORT_NOT_OPENED);
            }
            const auto port = _port();
            const double timeout_s = port ? port->settings().timeout_s : 1.0;
            const int wait_ms = _wait_ms_locked(timeout_s);
            waited_s = wait_ms > 0 ? wait_ms / 1000.0 : timeout_s;
            // The answer to a write is known whole once the line is quiet for as long as the
            // device takes to answer: waiting a whole time-out behind it held the polls back.
            reply = _transact_multiline(command, wait_ms, true);
            _note_request(!reply.empty());
        }
        if (!reply.empty()) {
            _publish_rx(reply);
            return std::nullopt;
        }
        why = fmt::format("no reply within {:g} s: {}", waited_s, WRITE_NOT_CONFIRMED);
    } catch (const CommandNotSent& e) {
        print_console_line("[RawSerial] write (" + command + "): " + e.what() + " -- not sent");
        return std::string(PORT_NOT_OPENED);
    } catch (const RepliesOutOfStep& e) {
        // Sent, and answered by a reply that may not be its own: the device is there.
        _note_request(true);
        why = fmt::format("{}: {}", e.what(), WRITE_NOT_CONFIRMED);
    } catch (const protocols::SerialError& e) {
        // Sent, and the port failed before a reply came: the device may have got it.
        why = fmt::format("{}: {}", e.what(), WRITE_NOT_CONFIRMED);
    } catch (const std::exception& e) {
        why = e.what();
    }
    // Recorded and logged here, on the writer thread: a caller that did not wait hears of it nowhere else.
    print_console_line("[RawSerial] write (" + command + "): " + why);
    _set_last_error("write (" + command + "): " + why);
    return why;
}

void RawSerialDriver::_stop_writer() {
    if (!_writer.joinable()) return;
    _writer.request_stop();
    _writer.join();
}

void RawSerialDriver::start_polling(const std::vector<std::string>& tags, int interval_ms) {
    stop_polling();
    _notify_any_case(std::string(LINK_TAG), _link.load());
    std::optional<std::string> latest;
    std::int64_t count = 0;
    {
        std::lock_guard g(_rx_mutex);
        latest = _latest_rx;
        count = _rx_count;
    }
    _notify_any_case(std::string(RX_COUNT_TAG), count);
    if (latest) _notify_any_case(std::string(RX_TAG), *latest);
    if (_mode == "streaming") {
        _poll.start(device_thread_name("poll"), [this](std::stop_token stop) { _reader_loop(stop); });
        return;
    }
    const double interval = interval_ms / 1000.0;
    _poll_interval_s.store(interval);
    _poll.start(device_thread_name("poll"), [this, tags = _distinct_addresses(tags), interval](std::stop_token stop) { _poll_loop(stop, tags, interval); });
}

void RawSerialDriver::stop_polling() { _poll.request_stop(); }

void RawSerialDriver::_reader_loop(std::stop_token stop) {
    auto port = _port();
    while (!stop.stop_requested()) {
        if (!port || port->is_closed()) {
            const auto was = port;
            try {
                std::lock_guard lock(_lock);
                port = _ready_port_locked();
            } catch (const std::exception& e) {
                if (stop.stop_requested() || _closing) break;
                _set_last_error(std::string("read: ") + e.what());
                _note_poll_cycle(false, false);
                if (PollThread::sleep_for(stop, PORT_ERROR_PAUSE_S)) break;
                continue;
            }
            // Opened again: a device that pushes is there once its port is, as at connect; one
            // that sends nothing until it is written would else never be shown back, and never
            // written.
            if (port != was) {
                _set_link(true);
                _transport_answered();
            }
        }
        std::string line;
        try {
            line = _read_until_terminator(*port);
        } catch (const ReadTimeout&) {
            _set_link(true);
            continue;
        } catch (const TextTooLong& e) {
            _set_last_error(std::string("read: ") + e.what());
            continue;
        } catch (const std::exception& e) {
            if (stop.stop_requested()) break;
            _set_last_error(std::string("read: ") + e.what());
            _port_failed(e, port);
            _set_link(false);
            _note_poll_cycle(false, false);
            if (PollThread::sleep_for(stop, PORT_ERROR_PAUSE_S)) break;
            continue;
        }
        _set_link(true);
        _publish_rx(std::string(strip_ascii(ascii_with_replacement(line))));
        _note_poll_cycle(true);
    }
}

void RawSerialDriver::_poll_loop(std::stop_token stop, std::vector<std::string> tags, double interval) {
    std::vector<std::string> pseudo, commands;
    for (const auto& t : tags) {
        const std::string upper = upper_ascii(split_tag(t));
        (is_pseudo(upper) ? pseudo : commands).push_back(t);
    }
    // One exchange per command and reply form, shared by every tag that names it.
    const auto exchange_of = [](const std::string& tag) {
        const auto [command, suffix] = split_output_suffix(split_tag(tag));
        return std::pair<std::string, bool>{command, suffix == ":LINES"};
    };
    const auto key_of = [&](const std::string& tag) {
        const auto [command, lines] = exchange_of(tag);
        return lines ? command + "\n:LINES" : command;
    };
    while (!stop.stop_requested()) {
        bool any_success = false;
        bool broken = false;
        // With no command to ask, nothing but this loop opens a port that failed: it does so at
        // each cycle, and the device is back once its port is, as at connect.
        const Reopen reopened = commands.empty() ? _reopen_if_failed() : Reopen::NotFailed;
        _silence.begin_cycle();
        // A command without a reply does not end the cycle: the others still get their turn, and
        // it gets its own again next cycle, or later once it has stayed silent (SilenceBackoff).
        // When nothing answers at all, the device is gone, and the cycle ends early.
        std::vector<std::pair<std::pair<std::string, bool>, std::string>> cache;
        for (const auto& tag : _silence.schedule(commands, key_of)) {
            if (stop.stop_requested() || broken) break;
            std::optional<Json> value;
            const auto key = exchange_of(tag);
            // Set when the request went unanswered: whether the device now looks gone.
            std::optional<bool> gone;
            try {
                const auto [command, suffix] = split_output_suffix(split_tag(tag));
                std::optional<std::string> reply;
                for (const auto& [k, v] : cache)
                    if (k == key) reply = v;
                if (!reply) {
                    // While the device is in doubt, only what is left of the time it has to be
                    // shown down in, judged once the port is the poll's (a write may have held it
                    // meanwhile); for a reply of many lines too, which ends on a quiet line.
                    {
                        std::lock_guard lock(_lock);
                        // Judged once the port is the poll's: a command that waited behind one of
                        // the run's last writes must not go between them.
                        if (polls_ended()) return;
                        const auto port = _port();
                        const int wait_ms = _wait_ms_locked(port ? port->settings().timeout_s : 1.0);
                        try {
                            reply = key.second ? _transact_multiline(command, wait_ms) : _transact(command, wait_ms);
                            // A reply of many lines ends on a quiet line: without a single line
                            // before it, the device did not answer, and a hung device whose
                            // tags all take such replies must still be shown down.
                            if (reply->empty() && key.second) throw ReadTimeout("no line within " + _timeout_text + "s");
                            _silence.answered(key_of(tag));
                        } catch (const ReadTimeout&) {
                            // Recorded before the port is let go: a write queued behind this
                            // request is judged in doubt.
                            gone = _silence.unanswered(key_of(tag));
                            throw;
                        }
                    }
                    cache.emplace_back(key, *reply);
                    _publish_rx(*reply);
                }
                value = suffix ? Json(*reply) : decode_value(*reply);
            } catch (const std::exception& e) {
                if (stop.stop_requested()) break;
                print_console_line("[RawSerial] poll cycle (" + tag + "): " + e.what());
                _set_last_error("poll (" + tag + "): " + e.what());
                if (dynamic_cast<const RepliesOutOfStep*>(&e) || dynamic_cast<const TextTooLong*>(&e)) {
                    _silence.answered(key_of(tag));  // the device spoke
                } else if (dynamic_cast<const ReadTimeout*>(&e)) {
                    if (gone.value_or(false)) broken = true;
                } else if (dynamic_cast<const protocols::SerialError*>(&e)) {
                    broken = true;
                    _set_link(false);
                }
            }
            if (value) {
                _set_link(true);
                _notify(tag, *value);
                any_success = true;
            }
        }
        bool pseudo_success = false;
        for (const auto& tag : pseudo) {
            const std::string upper = upper_ascii(split_tag(tag));
            if (upper == "RX") {
                std::optional<std::string> latest;
                {
                    std::lock_guard g(_rx_mutex);
                    latest = _latest_rx;
                }
                if (latest) {
                    _notify(tag, *latest);
                    pseudo_success = true;
                }
            } else if (upper == "RX_COUNT") {
                std::int64_t count = 0;
                {
                    std::lock_guard g(_rx_mutex);
                    count = _rx_count;
                }
                _notify(tag, count);
            } else if (upper == "LINK") {
                _notify(tag, _link.load());
            }
        }
        if (stop.stop_requested()) break;
        const bool answered = _silence.end_cycle(interval);
        // With commands to ask, the last reply shown again says nothing about the device.
        // Without, a cycle asks nothing and fails nothing: a device with only written tags (or
        // an RX before its first reply) stays there for as long as its port does.
        if (commands.empty()) {
            if (pseudo_success && reopened != Reopen::StillGone) _note_poll_cycle(true);
            else _note_idle_cycle();
        } else {
            _note_poll_cycle(any_success, answered);
        }
        const double pause = _pause_after_cycle_s(interval);
        if (PollThread::sleep_for(stop, reopened == Reopen::StillGone ? std::max(pause, PORT_ERROR_PAUSE_S) : pause)) break;
    }
}

}  // namespace velquor
