#include "comms/drivers/modbus_client.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <modbus.h>

#include "protocols/serial_port.h"
#include "protocols/tcp_stream.h"
#include "protocols/tcp_stream.h"

namespace velquor {

namespace {

constexpr std::size_t ANSWER_TIMES_KEPT = 8;
constexpr const char* ANSWER_IN_DOUBT = "an answer came after an unanswered request it could belong to, so it is not taken";
// A device's own pace may vary a little from one answer to the next.
constexpr int TRAILING_MARGIN_MS = 20;
// How long the line must be quiet behind every answer before it is taken, and before the next
// request goes out: a line repeater or a retrying gateway sends each answer again a few ms
// later, and once the next request is out that copy would pass for its answer.
constexpr int COPY_QUIET_MS = 10;

// An exception answer, of a code Modbus defines or of one it does not (libmodbus tells the latter
// as EMBBADEXC and keeps no code): the device answered either way.
bool is_exception_answer(int e) {
    return (e > MODBUS_ENOBASE && e < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX) || e == EMBBADEXC;
}

// An answer came, but not one this request can take (a bad checksum, another request's answer).
bool is_garbled_answer(int e) {
    return e == EMBBADCRC || e == EMBBADDATA || e == EMBMDATA || e == EMBBADSLAVE;
}

// How long the quiet line behind an answer may grow while a unit sends frames unasked.
constexpr int MAX_COPY_WINDOW_MS = 250;

std::uint16_t rtu_crc(const std::string& frame) {
    std::uint16_t crc = 0xFFFF;
    for (const unsigned char c : frame) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

int function_of(std::string_view kind) {
    if (kind == "HR") return 0x03;
    if (kind == "IR") return 0x04;
    if (kind == "CO") return 0x01;
    return 0x02;
}

}  // namespace

std::uint64_t EndpointLock::_next_locked() const {
    for (const Waiter& w : _waiting)
        if (w.rank == Rank::Write) return w.ticket;
    if (_last_was_probe)
        for (const Waiter& w : _waiting)
            if (w.rank == Rank::Read) return w.ticket;
    return _waiting.front().ticket;
}

void EndpointLock::lock(Rank rank) {
    std::unique_lock lock(_mutex);
    const std::uint64_t ticket = ++_tickets;
    _waiting.push_back({ticket, rank});
    _free.wait(lock, [&] { return !_busy && _next_locked() == ticket; });
    _waiting.erase(std::find_if(_waiting.begin(), _waiting.end(), [&](const Waiter& w) { return w.ticket == ticket; }));
    _busy = true;
    _last_was_probe = rank == Rank::Probe;
}

bool EndpointLock::contended() {
    std::lock_guard lock(_mutex);
    return _busy || !_waiting.empty();
}

void EndpointLock::unlock() {
    {
        std::lock_guard lock(_mutex);
        _busy = false;
        if (!_last_was_probe) ++_requests_ended;
    }
    _free.notify_all();
}

void EndpointLock::await_request_of_others(double for_s) {
    if (for_s <= 0) return;
    std::unique_lock lock(_mutex);
    const std::uint64_t seen = _requests_ended;
    _free.wait_for(lock, std::chrono::duration<double>(for_s), [&] { return _requests_ended != seen; });
}

ModbusClient::ModbusClient(modbus_t* ctx, bool serial, double timeout_s, long baudrate)
    : _ctx(ctx), _serial(serial), _timeout_s(timeout_s), _baudrate(baudrate) {
    set_response_timeout(timeout_s);
}

void ModbusClient::set_response_timeout(double timeout_s) {
    if (timeout_s == _applied_timeout_s) return;
    _applied_timeout_s = timeout_s;
    const double whole = std::floor(timeout_s);
    modbus_set_response_timeout(_ctx, static_cast<std::uint32_t>(whole),
                                static_cast<std::uint32_t>(std::lround((timeout_s - whole) * 1e6)));
}

double ModbusClient::probe_timeout_s() const {
    const double slowest = _answer_times_s.empty() ? 0.0 : *std::max_element(_answer_times_s.begin(), _answer_times_s.end());
    // Never longer than the device's own time-out, which may be set below the floor.
    return std::min(_timeout_s, std::max(PROBE_TIMEOUT_FLOOR_S, 4 * slowest));
}

ModbusClient::~ModbusClient() {
    close();
    modbus_free(_ctx);
}

bool ModbusClient::open(const std::string& serial_port) {
    _serial_port = serial_port;
    if (!connect_link()) return false;
    if (_serial) {
        try {
            protocols::claim_serial_descriptor(modbus_get_socket(_ctx), serial_port);
        } catch (...) {
            modbus_close(_ctx);
            throw;
        }
    }
    _link_up = true;
    _open.store(true);
    return true;
}

void ModbusClient::close() {
    if (_open.exchange(false)) close_link();
}

void ModbusClient::close_link() {
    if (!_link_up) return;
    _link_up = false;
    modbus_close(_ctx);
}

void ModbusClient::shut_down() {
    const int fd = modbus_get_socket(_ctx);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// A TCP link that dialed itself is refused, not up: see connected_to_itself.
bool ModbusClient::connect_link() {
    if (modbus_connect(_ctx) != 0) return false;
    if (!_serial && protocols::connected_to_itself(modbus_get_socket(_ctx))) {
        modbus_close(_ctx);
        errno = ECONNREFUSED;
        return false;
    }
    return true;
}

void ModbusClient::reopen() {
    if (!connect_link()) {
        const int e = errno;
        throw ModbusLinkNotOpen(std::string(_serial ? "could not open the port again: " : "could not connect again: ") +
                              modbus_strerror(e));
    }
    if (_serial) {
        try {
            protocols::claim_serial_descriptor(modbus_get_socket(_ctx), _serial_port);
        } catch (const std::exception& e) {
            modbus_close(_ctx);
            throw ModbusLinkNotOpen(std::string("could not open the port again: ") + e.what());
        }
    }
    _link_up = true;
}

int ModbusClient::gap_ms() const {
    // 3.5 characters of 11 bits, and never less than the 1.75 ms the line standard sets above 19200 baud.
    const double ms = _baudrate > 0 ? 3.5 * 11.0 * 1000.0 / static_cast<double>(_baudrate) : 0.0;
    return std::max(2, static_cast<int>(std::ceil(ms)));
}

int ModbusClient::trailing_window_ms() const {
    const int timeout_ms = static_cast<int>(std::lround(_timeout_s * 1000));
    if (_answer_times_s.empty()) return timeout_ms;
    const double slowest = *std::max_element(_answer_times_s.begin(), _answer_times_s.end());
    const int window = static_cast<int>(std::ceil(2 * slowest * 1000)) + TRAILING_MARGIN_MS;
    return std::clamp(window, gap_ms(), timeout_ms);
}

void ModbusClient::drain_line() {
    const int fd = modbus_get_socket(_ctx);
    if (fd < 0) return;
    std::string dropped;
    // Right behind an answer the line must first have been quiet for a while (the copy window).
    const auto behind_answer = std::chrono::ceil<std::chrono::milliseconds>(
                                   _last_answer_at + std::chrono::milliseconds(_quiet_behind_ms) - std::chrono::steady_clock::now())
                                   .count();
    int wait_ms = std::max<int>(gap_ms(), static_cast<int>(std::min<long long>(behind_answer, _quiet_behind_ms)));
    // A line that never falls quiet is given up on after a few frames' worth; the request then goes anyway.
    for (int round = 0; round < 64; ++round) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, std::exchange(wait_ms, gap_ms())) <= 0) break;
        const bool gone = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        char junk[256];
        const ssize_t n = (p.revents & POLLIN) ? ::read(fd, junk, sizeof junk) : -1;
        if (n > 0) {
            if (dropped.size() < 2) dropped.append(junk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EAGAIN && !gone) continue;
        // Readable with nothing to read, or a hang-up: the adapter or the far end is gone.
        close_link();
        throw ModbusLinkNotOpen("the port is gone -- not sent");
    }
    modbus_flush(_ctx);
    if (dropped.size() < 2) return;
    const int unit = static_cast<unsigned char>(dropped[0]);
    const int function = static_cast<unsigned char>(dropped[1]) & 0x7F;
    // The unit sends what it was not asked for (an answer twice, a late one): for a while every
    // answer of it may have such a frame right in front of it, caught only by the line behind it,
    // and the line must be quiet behind an answer for longer.
    watch(unit);
    widen_copy_window();
    // The owed answer came while the line was idle: it can no longer pass for another.
    const auto owed = std::find_if(_owed.begin(), _owed.end(),
                                   [&](const Signature& o) { return o.unit == unit && o.function == function; });
    if (owed != _owed.end()) _owed.erase(owed);
}

void ModbusClient::expire_watches() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(_watched, [&](const auto& w) { return w.second <= now; });
    if (_watched.empty()) _copy_window_ms = COPY_QUIET_MS;
}

void ModbusClient::widen_copy_window() {
    const int timeout_ms = static_cast<int>(std::lround(_timeout_s * 1000));
    _copy_window_ms = std::max(COPY_QUIET_MS, std::min({2 * _copy_window_ms, MAX_COPY_WINDOW_MS, timeout_ms}));
}

ModbusClient::Trailing ModbusClient::read_trailing(int window_ms, const std::string& answer) {
    const int fd = modbus_get_socket(_ctx);
    if (fd < 0) return Trailing::Quiet;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, window_ms) <= 0 || !(p.revents & POLLIN)) return Trailing::Quiet;
    // What follows is read whole: until the line is quiet for two inter-frame gaps.
    std::string got;
    for (;;) {
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        if (got.size() > 1024) break;
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 2 * gap_ms()) <= 0 || !(q.revents & POLLIN)) break;
    }
    modbus_flush(_ctx);
    // The answer again, once or more: a repeater's copy, which can pass for nothing but itself.
    if (answer.empty() || got.empty() || got.size() % answer.size() != 0) return Trailing::Other;
    for (std::size_t i = 0; i < got.size(); i += answer.size())
        if (got.compare(i, answer.size(), answer) != 0) return Trailing::Other;
    return Trailing::Copy;
}

bool ModbusClient::watched(int unit) const {
    return std::any_of(_watched.begin(), _watched.end(), [&](const auto& w) { return w.first == unit; });
}

bool ModbusClient::peer_closed() const { return protocols::peer_closed(modbus_get_socket(_ctx)); }

void ModbusClient::prepare(const Signature& request, double timeout_s) {
    // Closed by its driver: nothing to say about the device.
    if (!_open.load()) throw std::runtime_error("the connection is not open");
    // A device that closed or reset its side is not sent the request: it could not read it, and
    // a request sent into the closed link would only meet the reset.
    if (_link_up && !_serial && peer_closed()) {
        close_link();
        throw ModbusLinkNotOpen("the device closed the connection");
    }
    if (!_link_up) reopen();
    set_response_timeout(timeout_s > 0 ? std::min(timeout_s, _timeout_s) : _timeout_s);
    if (_serial) {
        // Whatever is waiting now came before this request was sent: never its answer.
        drain_line();
        expire_watches();
        _check_trailing = watched(request.unit) ||
                          std::any_of(_owed.begin(), _owed.end(), [&](const Signature& o) { return o.unit == request.unit; });
    }
    if (modbus_set_slave(_ctx, request.unit) != 0)
        throw std::runtime_error("unit id " + std::to_string(request.unit) + ": " + modbus_strerror(errno));
}

void ModbusClient::doubt(const Signature& request) {
    if (std::find(_owed.begin(), _owed.end(), request) == _owed.end()) _owed.push_back(request);
    watch(request.unit);
}

void ModbusClient::watch(int unit) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(owed_window_s()));
    const auto w = std::find_if(_watched.begin(), _watched.end(), [&](const auto& e) { return e.first == unit; });
    if (w == _watched.end()) _watched.emplace_back(unit, until);
    else w->second = until;
}

ModbusClient::Response ModbusClient::failed(const Signature& request) {
    const int e = errno;
    _check_trailing = false;
    if (e == ETIMEDOUT && !missed(request.unit)) _missed.push_back(request.unit);
    if (is_exception_answer(e)) std::erase(_missed, request.unit);
    if (is_exception_answer(e)) {
        _last_answer_at = std::chrono::steady_clock::now();
        _quiet_behind_ms = watched(request.unit) ? _copy_window_ms : gap_ms();
        Response r;
        r.error = true;
        r.exception = e == EMBBADEXC ? 0 : e - MODBUS_ENOBASE;  // 0: a code of no meaning here
        r.text = modbus_strerror(e);
        return r;
    }
    const std::string text = modbus_strerror(e);
    if (!_serial) {
        // An answer that may still come, or one out of step, must not reach the next request.
        close_link();
        if (e == ETIMEDOUT) throw ModbusTimeout(text);
        if (is_garbled_answer(e)) throw ModbusOutOfStep(text);
        throw ModbusLinkError(text);
    }
    if (e == ETIMEDOUT || is_garbled_answer(e)) {
        // Drop what has come so far; this request's answer may still be on its way.
        modbus_flush(_ctx);
        doubt(request);
        if (e == ETIMEDOUT) throw ModbusTimeout(text);
        throw ModbusOutOfStep(text);
    }
    // The port itself failed (an unplugged adapter): the next request opens it again. Nothing
    // read where an answer was awaited is a port closed behind the request, not a reset socket.
    close_link();
    if (e == ECONNRESET) throw ModbusLinkError("the port closed before an answer came");
    throw ModbusLinkError(text);
}

bool ModbusClient::answer_was_slow(double took_s) const {
    if (_answer_times_s.empty()) return false;
    const double slowest = *std::max_element(_answer_times_s.begin(), _answer_times_s.end());
    return took_s > slowest + COPY_QUIET_MS / 1000.0;
}

bool ModbusClient::answer_at_pace(double took_s) const {
    if (_answer_times_s.empty()) return false;
    const auto [fastest, slowest] = std::minmax_element(_answer_times_s.begin(), _answer_times_s.end());
    return took_s >= *fastest - COPY_QUIET_MS / 1000.0 && took_s <= *slowest + COPY_QUIET_MS / 1000.0;
}

bool ModbusClient::finish(const Signature& request, std::chrono::steady_clock::time_point started, const std::string& answer,
                          bool same_as_last) {
    const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::erase(_missed, request.unit);
    const bool in_doubt = _serial && std::exchange(_check_trailing, false);
    if (_serial) {
        // A unit seen sending frames unasked (a repeater's copies, late answers) is watched: each
        // of its answers needs a quiet line behind it before it is taken, since a copy of the
        // last request's answer that came after this request went out has this request's own
        // answer right behind it; the next request waits for that quiet line too. An answer in
        // doubt waits as long as the unit takes to answer. What follows is harmless when it is
        // this answer again (a repeater's copy): the line behind its answers must then be quiet
        // for longer. A unit never seen doing so keeps its pace: only the inter-frame gap, and
        // for an answer that could be the previous one's copy (the same frame, for another
        // address), the line for as long as this unit takes to answer.
        // An answer that took far longer than this unit takes may be a copy that came only now,
        // with this request's own answer still to come: it is in doubt too.
        const bool slow = answer_was_slow(took_s);
        const bool watched_unit = watched(request.unit);
        int window = gap_ms();
        if (in_doubt || slow) window = trailing_window_ms();
        else if (watched_unit) window = std::max({gap_ms(), COPY_QUIET_MS, _copy_window_ms});
        else if (same_as_last && !_answer_times_s.empty()) {
            // A unit that sends the copy itself answers the request only after it: its own answer
            // may come as long after the copy as the unit takes to answer.
            const double slowest = *std::max_element(_answer_times_s.begin(), _answer_times_s.end());
            window = std::max(window, static_cast<int>(std::ceil(slowest * 1000)) + COPY_QUIET_MS);
        }
        if (watched_unit) window = std::max(window, _copy_window_ms);
        const Trailing trailing = read_trailing(window, answer);
        _last_answer_at = std::chrono::steady_clock::now();
        _quiet_behind_ms = watched(request.unit) || trailing != Trailing::Quiet ? _copy_window_ms : gap_ms();
        if (trailing == Trailing::Copy) {
            watch(request.unit);
            widen_copy_window();
            _quiet_behind_ms = _copy_window_ms;
        } else if (trailing == Trailing::Other) {
            doubt(request);
            widen_copy_window();
            throw ModbusOutOfStep("a second answer followed within the response timeout: the answers are out of step");
        }
    }
    if (in_doubt) {
        // The line fell quiet behind this answer: the device owes no other of this unit. This one
        // may still be a given-up request's, sent by a busy device seconds late however soon it
        // came, when it matches one: it is not taken.
        const bool confusable = std::find(_owed.begin(), _owed.end(), request) != _owed.end();
        std::erase_if(_owed, [&](const Signature& o) { return o.unit == request.unit; });
        if (confusable) return false;
    }
    // Only answers that were surely their own requests' tell how fast the device is.
    _answer_times_s.push_back(took_s);
    if (_answer_times_s.size() > ANSWER_TIMES_KEPT) _answer_times_s.pop_front();
    return true;
}

std::string ModbusClient::read_answer_frame(const Signature& request, const Response& r) {
    std::string frame{static_cast<char>(request.unit), static_cast<char>(request.function)};
    if (!r.registers.empty()) {
        frame += static_cast<char>(2 * r.registers.size());
        for (const std::uint16_t v : r.registers) {
            frame += static_cast<char>(v >> 8);
            frame += static_cast<char>(v & 0xFF);
        }
    } else {
        std::string packed((r.bits.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < r.bits.size(); ++i)
            if (r.bits[i]) packed[i / 8] = static_cast<char>(packed[i / 8] | (1 << (i % 8)));
        frame += static_cast<char>(packed.size());
        frame += packed;
    }
    const std::uint16_t crc = rtu_crc(frame);
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}

ModbusClient::Response ModbusClient::read(std::string_view kind, int addr, int count, int unit, double timeout_s) {
    const Signature request{unit, function_of(kind), count};
    // An answer not taken for being in doubt leaves the line quiet and owing nothing: the read is
    // asked again at once, and that answer is its own unless one more comes right behind it.
    for (bool first = true;; first = false) {
        prepare(request, timeout_s);
        const auto started = std::chrono::steady_clock::now();
        Response r;
        int rc = -1;
        if (kind == "HR" || kind == "IR") {
            r.registers.resize(static_cast<std::size_t>(count));
            rc = kind == "HR" ? modbus_read_registers(_ctx, addr, count, r.registers.data())
                              : modbus_read_input_registers(_ctx, addr, count, r.registers.data());
            if (rc >= 0) r.registers.resize(static_cast<std::size_t>(rc));
        } else {
            r.bits.resize(static_cast<std::size_t>(count));
            rc = kind == "CO" ? modbus_read_bits(_ctx, addr, count, r.bits.data())
                              : modbus_read_input_bits(_ctx, addr, count, r.bits.data());
            if (rc >= 0) r.bits.resize(static_cast<std::size_t>(rc));
        }
        if (rc < 0) return failed(request);
        if (!_serial) {
            if (finish(request, started, {})) return r;
            continue;
        }
        const std::string frame = read_answer_frame(request, r);
        // The previous read's answer again, for another address, may be its copy come late (a
        // repeater's), after this request went out, with this request's own answer still to come.
        // Of a watched unit (or one whose pace is not known yet) it is asked once more: the answer
        // is then this request's own, as a copy comes once. Of any other unit the line is watched
        // until its own answer would have come (in finish), so neighbouring registers holding the
        // same values cost a healthy unit no second request. A copy rarely comes just when the
        // unit's own answer would: one that does not is asked again as well.
        const bool same_as_last = first && frame == _last_read_frame && addr != _last_read_addr;
        const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const bool maybe_copy = same_as_last && (watched(unit) || !answer_at_pace(took_s));
        // Off its pace, it is likely a copy: the unit is watched from here on.
        if (maybe_copy) watch(unit);
        if (finish(request, started, frame, same_as_last && !maybe_copy) && !maybe_copy) {
            _last_read_frame = frame;
            _last_read_addr = addr;
            return r;
        }
    }
}

ModbusClient::Response ModbusClient::write_register(int addr, std::uint16_t value, int unit, double timeout_s) {
    const Signature request{unit, 0x06, 1};
    prepare(request, timeout_s);
    const auto started = std::chrono::steady_clock::now();
    if (modbus_write_register(_ctx, addr, value) < 0) return failed(request);
    if (!finish(request, started, {})) throw ModbusOutOfStep(ANSWER_IN_DOUBT);
    return {};
}

ModbusClient::Response ModbusClient::write_registers(int addr, const std::vector<std::uint16_t>& values, int unit,
                                                     double timeout_s) {
    const Signature request{unit, 0x10, static_cast<int>(values.size())};
    prepare(request, timeout_s);
    const auto started = std::chrono::steady_clock::now();
    if (modbus_write_registers(_ctx, addr, static_cast<int>(values.size()), values.data()) < 0) return failed(request);
    if (!finish(request, started, {})) throw ModbusOutOfStep(ANSWER_IN_DOUBT);
    return {};
}

ModbusClient::Response ModbusClient::write_coils(int addr, const std::vector<std::uint8_t>& values, int unit,
                                                 double timeout_s) {
    const Signature request{unit, 0x0F, static_cast<int>(values.size())};
    prepare(request, timeout_s);
    const auto started = std::chrono::steady_clock::now();
    if (modbus_write_bits(_ctx, addr, static_cast<int>(values.size()), values.data()) < 0) return failed(request);
    if (!finish(request, started, {})) throw ModbusOutOfStep(ANSWER_IN_DOUBT);
    return {};
}

ModbusClient::Response ModbusClient::write_coil(int addr, bool on, int unit, double timeout_s) {
    const Signature request{unit, 0x05, 1};
    prepare(request, timeout_s);
    const auto started = std::chrono::steady_clock::now();
    if (modbus_write_bit(_ctx, addr, on ? 1 : 0) < 0) return failed(request);
    if (!finish(request, started, {})) throw ModbusOutOfStep(ANSWER_IN_DOUBT);
    return {};
}

}  // namespace velquor
