#include "comms/drivers/raw_tcp_driver.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <stdexcept>

#include "core/tag_value.h"
#include "core/utf8.h"
#include "comms/driver_support.h"

namespace velquor {

namespace {
// A write found the link closed by the device before it went out.
struct WriteNotSent : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A write sent whole whose link the device closed or reset before its ack came: it may have
// written it.
struct WriteAnswerLost : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace

namespace raw_tcp {

namespace {

std::int64_t digits_value(const std::string& digits) {
    // More digits than a 64-bit number holds can never frame; keep them out of range.
    if (digits.size() > 12) return std::numeric_limits<std::int64_t>::max();
    return std::stoll(digits);
}

std::size_t type_size(const std::string& t) {
    if (t == "SINT") return 1;
    if (t == "INT") return 2;
    if (t == "DINT") return 4;
    if (t == "REAL") return 4;
    if (t == "LREAL") return 8;
    return 0;
}

}  // namespace

std::uint64_t be_read(std::string_view raw, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(raw[i]);
    return v;
}

void be_append(std::string& out, std::uint64_t v, std::size_t n) {
    for (std::size_t i = n; i-- > 0;) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

namespace {

std::string utf8_with_replacement(std::string_view raw) {
    std::string out;
    for (std::size_t pos = 0; pos < raw.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(raw, pos, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++pos;
        } else {
            out.append(raw.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

// The value as a whole number the integer types take: an integer, or a boolean as 1 or 0.
std::int64_t integer_argument(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return INT64_MAX;
        return value.get<std::int64_t>();
    }
    throw std::runtime_error("required argument is not an integer");
}

double real_argument(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    throw std::runtime_error("required argument is not a float");
}

}  // namespace

// A number that does not fit a 16-bit frame field fails before anything is sent.
void check_frame_field(std::int64_t v) {
    if (v < 0 || v > 65535) throw std::runtime_error("'H' format requires 0 <= number <= 65535");
}

Address parse_address(const std::string& tag) {
    static const std::regex re(R"((PB|CB):(\d+):(\d+):(\w+)(:(\d+))?)", std::regex::icase | std::regex::ECMAScript);
    std::smatch m;
    if (!std::regex_match(tag, m, re)) throw std::invalid_argument("Invalid RawTCP tag format: " + tag);
    Address a;
    a.kind = upper_ascii(m[1].str());
    a.offset = digits_value(m[2].str());
    a.length = digits_value(m[3].str());
    a.data_type = upper_ascii(m[4].str());
    if (m[6].matched) a.bit = digits_value(m[6].str());
    return a;
}

std::optional<Json> decode(const std::string& t, std::string_view raw, std::optional<std::int64_t> bit) {
    if (t == "BOOL") {
        const unsigned b = raw.empty() ? 0 : static_cast<unsigned char>(raw[0]);
        if (bit) return Json(*bit <= 7 && ((b >> *bit) & 1U) != 0);
        return Json(b != 0);
    }
    if (t == "STRING") return Json(utf8_with_replacement(raw.substr(0, std::min(raw.find('\0'), raw.size()))));
    const std::size_t n = type_size(t);
    if (n == 0) return std::nullopt;
    if (raw.size() < n) throw std::runtime_error("unpack requires a buffer of " + std::to_string(n) + " bytes");
    const std::uint64_t v = be_read(raw, n);
    if (t == "SINT") return Json(static_cast<std::int64_t>(static_cast<std::int8_t>(v)));
    if (t == "INT") return Json(static_cast<std::int64_t>(static_cast<std::int16_t>(v)));
    if (t == "DINT") return Json(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
    if (t == "REAL") return Json(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(v))));
    return Json(std::bit_cast<double>(v));
}

std::string encode(const std::string& t, std::int64_t length, const Json& value, std::optional<std::int64_t> bit,
                   std::string_view existing) {
    std::string out;
    if (t == "BOOL") {
        const bool on = is_truthy(value);
        if (!bit) return std::string(1, on ? '\x01' : '\x00');
        const std::int64_t current = existing.empty() ? 0 : static_cast<unsigned char>(existing[0]);
        std::int64_t next = current;
        if (*bit <= 62) {
            next = on ? (current | (std::int64_t{1} << *bit)) : (current & ~(std::int64_t{1} << *bit));
        } else if (on) {
            next = 256;
        }
        if (next > 255) throw std::runtime_error("byte must be in range(0, 256)");
        return std::string(1, static_cast<char>(next));
    }
    if (t == "STRING") {
        std::string text = value_to_text(value);
        const auto n = static_cast<std::size_t>(std::max<std::int64_t>(length, 0));
        text.resize(n, '\0');
        return text;
    }
    const std::size_t n = type_size(t);
    if (n == 0) return std::string(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), '\0');
    if (t == "REAL" || t == "LREAL") {
        const double d = real_argument(value);
        if (t == "REAL") {
            if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()) &&
                static_cast<float>(d) == std::numeric_limits<float>::infinity() * (d > 0 ? 1 : -1))
                throw std::runtime_error("float too large to pack with f format");
            be_append(out, std::bit_cast<std::uint32_t>(static_cast<float>(d)), 4);
        } else {
            be_append(out, std::bit_cast<std::uint64_t>(d), 8);
        }
        return out;
    }
    const std::int64_t v = integer_argument(value);
    const std::int64_t lo = -(std::int64_t{1} << (8 * n - 1)), hi = (std::int64_t{1} << (8 * n - 1)) - 1;
    if (v < lo || v > hi) {
        const char* code = n == 1 ? "byte" : n == 2 ? "'h'" : "'i'";
        throw std::runtime_error(std::string(code) + " format requires " + std::to_string(lo) + " <= number <= " +
                                 std::to_string(hi));
    }
    be_append(out, static_cast<std::uint64_t>(v), n);
    return out;
}

}  // namespace raw_tcp

RawTcpDriver::RawTcpDriver() : _poll("comms.RawTcpDriver") {}

RawTcpDriver::~RawTcpDriver() {
    _poll.request_stop();
    _open = false;
    _interrupt_link();
    // _poll goes first of the members and joins the loop.
}

bool RawTcpDriver::connect(const Json& settings) {
    return _connect_anew([&] { return _open_link(settings); });
}

bool RawTcpDriver::_open_link(const Json& settings) {
    try {
        _host = setting_text(settings, "host", "127.0.0.1");
        _port = setting_port(settings, "port", 9000);
        const double timeout = setting_seconds(settings, "timeout", 2.0);
        if (!(timeout > 0.0 && std::isfinite(timeout)))
            throw std::invalid_argument("invalid timeout setting: must be a positive number of seconds");
        _timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
        auto sock = protocols::TcpStream::connect(_host, _port, _timeout);
        _silence.clear();
        std::lock_guard g(_sock_mutex);
        _sock = std::move(sock);
        _open = true;
        return true;
    } catch (const std::exception& e) {
        print_console_line(std::string("[RawTCP] connect error: ") + e.what());
        _set_last_error(std::string("connect: ") + e.what());
        std::lock_guard g(_sock_mutex);
        _sock.reset();
        return false;
    }
}

void RawTcpDriver::_interrupt_link() {
    std::lock_guard g(_sock_mutex);
    if (_sock) _sock->shutdown();
}

void RawTcpDriver::disconnect() {
    _closing_by_owner();
    stop_polling();
    _open = false;
    // Wake an exchange waiting on the device so the close does not wait out its timeout.
    _interrupt_link();
    {
        std::lock_guard lock(_lock);
        std::lock_guard g(_sock_mutex);
        _sock.reset();
    }
    _poll.stop_and_wait(std::chrono::seconds(5));
}

std::shared_ptr<protocols::TcpStream> RawTcpDriver::_stream_locked() {
    {
        std::lock_guard g(_sock_mutex);
        if (_sock) return _sock;
    }
    // Its owner ended the link: nothing is dialed again.
    if (!_open || ended_by_owner()) throw std::runtime_error("not connected");
    auto sock = protocols::TcpStream::connect(_host, _port, _timeout);
    std::lock_guard g(_sock_mutex);
    if (!_open) throw std::runtime_error("not connected");
    _sock = sock;
    // Cut while it dialed: the cut marks the driver before it takes _sock_mutex, so one of the
    // two shuts this link.
    if (ended_by_owner()) sock->shutdown();
    return sock;
}

void RawTcpDriver::_drop_locked() {
    std::lock_guard g(_sock_mutex);
    if (_sock) _sock->shutdown();
    _sock.reset();
}

void RawTcpDriver::_drain_locked(protocols::TcpStream& sock) {
    char buf[4096];
    for (;;) {
        const auto n = sock.receive_some(buf, sizeof buf, Clock::duration::zero());
        if (!n) return;
        if (*n == 0) throw protocols::TransportError("RawTCP: connection closed by device", false, true);
    }
}

std::string RawTcpDriver::_recv_exact_locked(protocols::TcpStream& sock, std::size_t n, Clock::duration wait) {
    std::string out(n, '\0');
    std::size_t have = 0;
    while (have < n) {
        const auto got = sock.receive_some(out.data() + have, n - have, wait);
        if (!got) throw protocols::TransportError("timed out", true);
        if (*got == 0) throw protocols::TransportError("RawTCP: connection closed by device", false, true);
        have += *got;
    }
    return out;
}

std::string RawTcpDriver::_read_span(std::int64_t offset, std::int64_t length, std::optional<Clock::duration> wait) {
    const Clock::duration reply_wait = wait ? std::min(*wait, _timeout) : _timeout;
    raw_tcp::check_frame_field(offset);
    raw_tcp::check_frame_field(length);
    std::string req;
    req += 'R';
    req += static_cast<char>(offset >> 8);
    req += static_cast<char>(offset & 0xFF);
    req += static_cast<char>(length >> 8);
    req += static_cast<char>(length & 0xFF);
    std::lock_guard lock(_lock);
    auto sock = _stream_locked();
    try {
        _drain_locked(*sock);
        sock->send_all(req.data(), req.size(), _timeout);
        // The length field and the payload in as few receives as they arrive in.
        std::string reply(2 + static_cast<std::size_t>(length), '\0');
        std::size_t have = 0;
        while (have < reply.size()) {
            const auto got = sock->receive_some(reply.data() + have, reply.size() - have, reply_wait);
            if (!got) throw protocols::TransportError("timed out", true);
            if (*got == 0) throw protocols::TransportError("RawTCP: connection closed by device", false, true);
            const bool had_head = have >= 2;
            have += *got;
            if (!had_head && have >= 2) {
                const auto n = static_cast<std::int64_t>(raw_tcp::be_read(reply, 2));
                if (n != length) {
                    _drop_locked();
                    throw std::runtime_error("reply of " + std::to_string(n) + " bytes to a request of " +
                                             std::to_string(length) + " -- connection closed to resynchronise");
                }
            }
        }
        reply.erase(0, 2);
        return reply;
    } catch (const protocols::TransportError&) {
        // Whatever part of the reply is still on its way would begin the next reply.
        _drop_locked();
        throw;
    }
}

bool RawTcpDriver::_write_span(std::int64_t offset, const std::string& payload, std::optional<Clock::duration> wait) {
    const Clock::duration reply_wait = wait ? std::min(*wait, _timeout) : _timeout;
    const auto length = static_cast<std::int64_t>(payload.size());
    raw_tcp::check_frame_field(offset);
    raw_tcp::check_frame_field(length);
    std::string req;
    req += 'W';
    req += static_cast<char>(offset >> 8);
    req += static_cast<char>(offset & 0xFF);
    req += static_cast<char>(length >> 8);
    req += static_cast<char>(length & 0xFF);
    req += payload;
    std::lock_guard lock(_lock);
    auto sock = _stream_locked();
    try {
        try {
            _drain_locked(*sock);
        } catch (const protocols::TransportError& e) {
            // The device had closed the link: the write never went out.
            if (e.closed_by_peer()) {
                _drop_locked();
                throw WriteNotSent(e.what());
            }
            throw;
        }
        // A write its owner stopped waiting for never goes (told by the caller's catch).
        if (!_write_going()) throw std::runtime_error(std::string(WRITE_GIVEN_UP));
        sock->send_all(req.data(), req.size(), _timeout);
        try {
            return _recv_exact_locked(*sock, 1, reply_wait)[0] == '\x01';
        } catch (const protocols::TransportError& e) {
            if (e.timed_out()) throw;
            _drop_locked();
            throw WriteAnswerLost(e.what());
        }
    } catch (const protocols::TransportError&) {
        _drop_locked();
        throw;
    }
}

bool RawTcpDriver::holds_whole_word(const std::string& address) const {
    try {
        const raw_tcp::Address a = raw_tcp::parse_address(address);
        return !a.bit && (a.data_type == "SINT" || a.data_type == "INT" || a.data_type == "DINT");
    } catch (const std::invalid_argument&) {
        return false;
    }
}

std::optional<std::string> RawTcpDriver::takes_no_write(const std::string& address) const {
    try {
        const raw_tcp::Address a = raw_tcp::parse_address(address);
        if (a.data_type == "BOOL" && a.bit && *a.bit > 7)
            return "bit " + std::to_string(*a.bit) + " of " + address + " names no bit of its byte";
        if (a.data_type != "BOOL" && a.data_type != "STRING" && raw_tcp::type_size(a.data_type) == 0)
            return "the type " + a.data_type + " of " + address + " has no encoding: its write would send zero bytes";
    } catch (const std::invalid_argument&) {
        // An address that does not parse: the write itself fails and says so.
    }
    return std::nullopt;
}

std::optional<Json> RawTcpDriver::read_tag(const std::string& tag) {
    if (!_is_open()) return std::nullopt;
    try {
        const auto a = raw_tcp::parse_address(tag);
        std::string span;
        try {
            span = _read_span(a.offset, a.length);
            _note_request(true);
        } catch (const protocols::TransportError& e) {
            // Unanswered, as a poll request would be (read_tags ends at one that shows the device gone).
            if (e.timed_out()) (void)_read_unanswered();
            throw;
        }
        return raw_tcp::decode(a.data_type, span, a.bit);
    } catch (const std::exception& e) {
        print_console_line("[RawTCP] read_tag " + tag + ": " + e.what());
        _set_last_error("read " + tag + ": " + e.what());
        return std::nullopt;
    }
}

void RawTcpDriver::write_tag(const std::string& tag, const Json& value) {
    if (!_is_open()) {
        _write_failed(write_refused_link_down(tag));
        return;
    }
    try {
        const auto a = raw_tcp::parse_address(tag);
        // A write to a device in doubt waits no longer than a poll request would: writes queued
        // behind a hung device must not keep it shown up past the poll loop's bound. Judged once
        // the link is this write's, and kept for the read of a bit's byte and its write.
        std::lock_guard lock(_lock);
        // With the link held: a write that waited behind a poll read must not go ahead of the
        // run's last writes.
        if (_hold_write()) return;
        try {
            _stream_locked();
        } catch (const protocols::TransportError& e) {
            // The link would not open again: nothing went out, and the device is down.
            if (e.timed_out()) _note_request(false);
            else _transport_refused();
            print_console_line("[RawTCP] write_tag " + tag + ": " + e.what());
            _write_failed(write_refused_link_down(tag));
            return;
        }
        const double wait_s = _request_wait_s(std::chrono::duration<double>(_timeout).count());
        const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait_s));
        std::string current;
        try {
            if (a.bit) current = _read_span(a.offset, a.length, wait);
        } catch (const protocols::TransportError& e) {
            if (e.timed_out()) _note_request(false);
            throw;
        }
        const std::string payload = raw_tcp::encode(a.data_type, a.length, value, a.bit, current);
        bool taken = false;
        try {
            taken = _write_span(a.offset, payload, wait);
            _note_request(true);
        } catch (const WriteNotSent& e) {
            print_console_line("[RawTCP] write_tag " + tag + ": " + e.what());
            _transport_closed();
            _write_failed(write_refused_link_down(tag));
            return;
        } catch (const WriteAnswerLost& e) {
            print_console_line("[RawTCP] write_tag " + tag + ": " + e.what());
            _transport_closed();
            _write_unconfirmed_link_ended(tag, e.what());
            return;
        } catch (const protocols::TransportError& e) {
            if (!e.timed_out()) throw;
            _note_request(false);
            // Sent, and no ack came: the device may have written it.
            print_console_line("[RawTCP] write_tag " + tag + ": " + e.what());
            _write_unconfirmed(tag, wait_s);
            return;
        }
        if (!taken) {
            // A refusal must not pass as a write that took effect.
            print_console_line("[RawTCP] write_tag " + tag + ": device refused the write");
            _write_failed("write " + tag + ": device refused the write");
        }
    } catch (const std::exception& e) {
        print_console_line("[RawTCP] write_tag " + tag + ": " + e.what());
        _write_failed("write " + tag + ": " + e.what());
    }
}

void RawTcpDriver::_write_elements(const std::vector<std::string>& addresses, const std::vector<Json>& values) {
    if (addresses.empty()) return;
    if (!_is_open()) {
        _write_failed(write_refused_link_down(addresses.front()));
        return;
    }
    const std::string& tag = addresses.front();
    std::string payload;
    std::int64_t offset = 0;
    bool one_run = true;
    try {
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const auto a = raw_tcp::parse_address(addresses[i]);
            if (i == 0) offset = a.offset;
            if (a.bit || a.offset != offset + static_cast<std::int64_t>(payload.size())) {
                one_run = false;
                break;
            }
            payload += raw_tcp::encode(a.data_type, a.length, values[i], a.bit, std::string());
        }
    } catch (const std::exception& e) {
        _write_failed("write " + tag + ": " + e.what());
        return;
    }
    // The link is held for the whole run: the poll's read of the span never falls between.
    std::lock_guard lock(_lock);
    if (_hold_write()) return;
    if (!one_run) {
        for (std::size_t i = 0; i < addresses.size(); ++i) write_tag(addresses[i], values[i]);
        return;
    }
    try {
        _stream_locked();
    } catch (const protocols::TransportError& e) {
        if (e.timed_out()) _note_request(false);
        else _transport_refused();
        print_console_line("[RawTCP] write " + tag + ": " + e.what());
        _write_failed(write_refused_link_down(tag));
        return;
    }
    const double wait_s = _request_wait_s(std::chrono::duration<double>(_timeout).count());
    const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait_s));
    try {
        const bool taken = _write_span(offset, payload, wait);
        _note_request(true);
        if (!taken) {
            print_console_line("[RawTCP] write " + tag + ": device refused the write");
            _write_failed("write " + tag + " to " + addresses.back() + ": device refused the write");
        }
    } catch (const WriteNotSent& e) {
        print_console_line("[RawTCP] write " + tag + ": " + e.what());
        _transport_closed();
        _write_failed(write_refused_link_down(tag));
    } catch (const WriteAnswerLost& e) {
        print_console_line("[RawTCP] write " + tag + ": " + e.what());
        _transport_closed();
        _write_unconfirmed_link_ended(tag, e.what());
    } catch (const protocols::TransportError& e) {
        print_console_line("[RawTCP] write " + tag + ": " + e.what());
        if (e.timed_out()) {
            _note_request(false);
            _write_unconfirmed(tag, wait_s);
        } else {
            _write_failed("write " + tag + ": " + e.what());
        }
    } catch (const std::exception& e) {
        print_console_line("[RawTCP] write " + tag + ": " + e.what());
        _write_failed("write " + tag + ": " + e.what());
    }
}

void RawTcpDriver::start_polling(const std::vector<std::string>& tags, int interval_ms) {
    const double interval = interval_ms / 1000.0;
    _poll_interval_s.store(interval);
    _poll.start(device_thread_name("poll"), [this, tags = _distinct_addresses(tags), interval](std::stop_token stop) { _poll_loop(stop, tags, interval); });
}

void RawTcpDriver::stop_polling() { _poll.request_stop(); }

namespace {
// The poll's one request a cycle, in the record of the device's requests.
const std::string SPAN_KEY = "PB";
}  // namespace

void RawTcpDriver::_poll_loop(std::stop_token stop, std::vector<std::string> tags, double interval) {
    struct Entry {
        std::string tag;
        raw_tcp::Address address;
        std::shared_ptr<const CallbackList> callbacks;
    };
    std::vector<Entry> pb, cb;
    for (const auto& t : tags) {
        try {
            auto a = raw_tcp::parse_address(t);
            (a.kind == "PB" ? pb : cb).push_back({t, std::move(a), nullptr});
        } catch (const std::invalid_argument&) {
            // Left out silently: the device editor shows the address as it was typed.
        }
    }
    for (const auto& e : cb) {
        if (stop.stop_requested()) return;
        if (auto v = read_tag(e.tag)) _notify(e.tag, *v);
    }
    std::int64_t start = 0, end = 0;
    if (!pb.empty()) {
        start = pb.front().address.offset;
        end = pb.front().address.offset + pb.front().address.length;
        for (const auto& e : pb) {
            start = std::min(start, e.address.offset);
            end = std::max(end, e.address.offset + e.address.length);
        }
    }
    std::optional<std::uint64_t> looked_up;
    while (!stop.stop_requested()) {
        if (!pb.empty()) {
            _silence.begin_cycle();
            bool ok = false;
            bool answered = false;
            if (_is_open()) {
                if (looked_up != _subscriptions_version()) {
                    looked_up = _subscriptions_version();
                    for (auto& e : pb) e.callbacks = _exact_callbacks(e.tag);
                }
                // Held until what came of the request is recorded: a write queued behind it is
                // judged in doubt when this one went unanswered.
                std::unique_lock link(_lock);
                // Judged once the link is the poll's: a read that waited behind one of the run's
                // last writes must not go between them.
                if (polls_ended()) break;
                try {
                    // While the device is in doubt, only what is left of the time it has to be
                    // shown down in, judged once the link is the poll's.
                    const double timeout_s = std::chrono::duration<double>(_timeout).count();
                    const double wait_s = _request_wait_s(timeout_s);
                    const std::string payload = _read_span(
                        start, end - start, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait_s)));
                    _silence.answered(SPAN_KEY);
                    link.unlock();
                    for (const auto& e : pb) {
                        const auto from = static_cast<std::size_t>(e.address.offset - start);
                        const std::string_view bytes =
                            from < payload.size()
                                ? std::string_view(payload).substr(from, static_cast<std::size_t>(e.address.length))
                                : std::string_view();
                        if (auto v = raw_tcp::decode(e.address.data_type, bytes, e.address.bit); v && e.callbacks)
                            for (const auto& callback : *e.callbacks) callback(*v);
                    }
                    ok = true;
                } catch (const protocols::TransportError& ex) {
                    // A time-out is a request without an answer, counted with the writes'.
                    if (ex.timed_out()) _silence.unanswered(SPAN_KEY);
                    if (link.owns_lock()) link.unlock();
                    _set_last_error(std::string("poll: ") + ex.what());
                    // Closed or refused: down at once; the next cycle's request opens it again.
                    if (!ex.timed_out()) _transport_closed(ex.what());
                } catch (const std::exception& ex) {
                    // A reply that does not fit: the device is there.
                    if (link.owns_lock()) {
                        _silence.answered(SPAN_KEY);
                        link.unlock();
                    }
                    answered = true;
                    _set_last_error(std::string("poll: ") + ex.what());
                }
            }
            _silence.end_cycle(interval);
            _note_poll_cycle(ok, ok || answered);
        }
        if (PollThread::sleep_for(stop, _pause_after_cycle_s(interval))) break;
    }
}

}  // namespace velquor
