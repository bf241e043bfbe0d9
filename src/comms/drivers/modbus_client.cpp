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

bool is_exception_answer(int e) { return e > MODBUS_ENOBASE && e < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX; }

// An answer came, but not one this request can take (a bad checksum, another request's answer).
bool is_garbled_answer(int e) {
    return e == EMBBADCRC || e == EMBBADDATA || e == EMBBADEXC || e == EMBMDATA || e == EMBBADSLAVE;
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
    // A line that never falls quiet is given up on after a few frames' worth; the request then goes anyway.
    for (int round = 0; round < 64; ++round) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, gap_ms()) <= 0) break;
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
    // The owed answer came while the line was idle: it can no longer pass for another.
    const int unit = static_cast<unsigned char>(dropped[0]);
    const int function = static_cast<unsigned char>(dropped[1]) & 0x7F;
    const auto owed = std::find_if(_owed.begin(), _owed.end(),
                                   [&](const Signature& o) { return o.unit == unit && o.function == function; });
    if (owed != _owed.end()) _owed.erase(owed);
}

void ModbusClient::expire_watches() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(_watched, [&](const auto& w) { return w.second <= now; });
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
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(owed_window_s()));
    const auto w = std::find_if(_watched.begin(), _watched.end(), [&](const auto& e) { return e.first == request.unit; });
    if (w == _watched.end()) _watched.emplace_back(request.unit, until);
    else w->second = until;
}

ModbusClient::Response ModbusClient::failed(const Signature& request) {
    const int e = errno;
    _check_trailing = false;
    if (e == ETIMEDOUT && !missed(request.unit)) _missed.push_back(request.unit);
    if (is_exception_answer(e)) std::erase(_missed, request.unit);
    if (is_exception_answer(e)) {
        Response r;
        r.error = true;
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

bool ModbusClient::finish(const Signature& request, std::chrono::steady_clock::time_point started) {
    const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::erase(_missed, request.unit);
    if (_serial && std::exchange(_check_trailing, false)) {
        const int fd = modbus_get_socket(_ctx);
        pollfd p{fd, POLLIN, 0};
        if (fd >= 0 && ::poll(&p, 1, trailing_window_ms()) > 0 && (p.revents & POLLIN)) {
            modbus_flush(_ctx);
            doubt(request);
            throw ModbusOutOfStep("a second answer followed within the response timeout: the answers are out of step");
        }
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

ModbusClient::Response ModbusClient::read(std::string_view kind, int addr, int count, int unit, double timeout_s) {
    const Signature request{unit, function_of(kind), count};
    // An answer not taken for being in doubt leaves the line quiet and owing nothing: the read is
    // asked again at once, and that answer is its own unless one more comes right behind it.
    for (;;) {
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
        if (finish(request, started)) return r;
    }
}

ModbusClient::Response ModbusClient::write_register(int addr, std::uint16_t value, int unit, double timeout_s) {
    const Signature request{unit, 0x06, 1};
    prepare(request, timeout_s);
    const auto started = std::chrono::steady_clock::now();
    if (modbus_write_register(_ctx, addr, value) < 0) return failed(request);
    if (!finish(request, started)) throw ModbusOutOfStep(ANSWER_IN_DOUBT);
    return {};
}

ModbusClient::Response ModbusClient::write_coil(int addr, bool on, int unit, double timeout_s) {
    const Signature request{unit, 0x05, 1};
    prepare(request, timeout_s);
    const auto started = std::chrono::steady_clock::now();
    if (modbus_write_bit(_ctx, addr, on ? 1 : 0) < 0) return failed(request);
    if (!finish(request, started)) throw ModbusOutOfStep(ANSWER_IN_DOUBT);
    return {};
}

}  // namespace velquor
