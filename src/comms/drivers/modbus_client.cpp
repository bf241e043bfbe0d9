#include "comms/drivers/modbus_client.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/eventfd.h>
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
// How far a unit's own answers may stray from its recent pace.
constexpr int COPY_QUIET_MS = 10;
// Frames kept to tell a copy by, at most.
constexpr std::size_t FRAMES_KEPT = 64;

// An exception answer, of a code Modbus defines or of one it does not (libmodbus tells the latter
// as EMBBADEXC and keeps no code): the device answered either way.
bool is_exception_answer(int e) {
    return (e > MODBUS_ENOBASE && e < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX) || e == EMBBADEXC;
}

// The text of an exception answer: libmodbus's for a code Modbus defines; one it does not define
// (09, or above 0B, whose code libmodbus keeps not) is said so, never as a number of libmodbus's.
std::string exception_text(int e) {
    if (e == EMBBADEXC) return "an exception of a code Modbus does not define (above 0B)";
    const int code = e - MODBUS_ENOBASE;
    if ((code >= 0x01 && code <= 0x08) || code == 0x0A || code == 0x0B) return modbus_strerror(e);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", code);
    return std::string("exception ") + hex + " (a code Modbus does not define)";
}

// An answer came, but not one this request can take (a bad checksum, another request's answer).
bool is_garbled_answer(int e) {
    return e == EMBBADCRC || e == EMBBADDATA || e == EMBMDATA || e == EMBBADSLAVE;
}

std::uint16_t rtu_crc(const std::string& frame) {
    std::uint16_t crc = 0xFFFF;
    for (const unsigned char c : frame) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

bool crc_ok(const std::string& frame) {
    if (frame.size() < 4) return false;
    const std::uint16_t crc = rtu_crc(frame.substr(0, frame.size() - 2));
    return static_cast<unsigned char>(frame[frame.size() - 2]) == (crc & 0xFF) &&
           static_cast<unsigned char>(frame[frame.size() - 1]) == (crc >> 8);
}

// The length of the answer frame at the front of `b`: 0 while it is not whole, npos for a
// function no answer here has.
std::size_t answer_length(const std::string& b) {
    if (b.size() < 2) return 0;
    const int function = static_cast<unsigned char>(b[1]);
    std::size_t n = 0;
    if (function & 0x80) n = 5;
    else if (function >= 1 && function <= 4) n = b.size() < 3 ? 0 : 5 + static_cast<unsigned char>(b[2]);
    else if (function == 5 || function == 6 || function == 15 || function == 16) n = 8;
    else return std::string::npos;
    return n > 0 && b.size() >= n ? n : 0;
}

// Where the first whole frame in `b` starts, at `from` or after, and its length; none when `b`
// holds none. A frame of any answer's shape whose checksum holds is one: noise in front of it
// (a few bytes a disturbed line brings) is not part of it, and a chance checksum in noise is rare.
std::optional<std::pair<std::size_t, std::size_t>> first_frame(const std::string& b, std::size_t from = 0) {
    for (std::size_t i = from; i + 4 <= b.size(); ++i) {
        const std::string rest = b.substr(i, 260);
        const std::size_t n = answer_length(rest);
        if (n != 0 && n != std::string::npos && crc_ok(rest.substr(0, n))) return std::make_pair(i, n);
    }
    return std::nullopt;
}

// What the line brought, cut into frames; bytes that are no frame (noise, or a frame cut short)
// are chunks of their own, in the line's order, so that a frame behind noise is still judged.
std::vector<std::string> cut_frames(std::string bytes) {
    std::vector<std::string> frames;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto f = first_frame(bytes, at);
        if (!f) {
            frames.push_back(bytes.substr(at));
            break;
        }
        if (f->first > at) frames.push_back(bytes.substr(at, f->first - at));
        frames.push_back(bytes.substr(f->first, f->second));
        at = f->first + f->second;
    }
    return frames;
}

bool is_whole_frame(const std::string& frame) {
    const std::size_t n = answer_length(frame);
    return n == frame.size() && crc_ok(frame);
}

bool is_exception_frame(const std::string& frame) {
    return frame.size() == 5 && (static_cast<unsigned char>(frame[1]) & 0x80) != 0;
}

std::chrono::steady_clock::duration as_duration(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// The RTU frame of an exception answer to `function` with `code`.
std::string exception_frame(int unit, int function, int code) {
    std::string frame{static_cast<char>(unit), static_cast<char>(function | 0x80), static_cast<char>(code)};
    const std::uint16_t crc = rtu_crc(frame);
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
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
    _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_wake < 0) {
        modbus_free(_ctx);
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    }
    set_response_timeout(timeout_s);
}

ModbusClient::CutScope::CutScope(ModbusClient& client, const std::shared_ptr<protocols::AbortSignal>& cut)
    : _client(client) {
    // Run at once when the signal is aborted already: a request begun after the cut is never sent.
    if (cut)
        _hook.emplace(cut, [c = &client] {
            c->_cut.store(true);
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(c->_wake, &one, sizeof one);
            // A TCP link is this driver's alone: its socket is shut under the wait.
            if (!c->_serial) c->shut_down();
        });
}

ModbusClient::CutScope::~CutScope() {
    // The hook gone first: no cut of this request can come after the line is made ready for the next.
    _hook.reset();
    _client._cut.store(false);
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(_client._wake, &count, sizeof count);
}

int ModbusClient::poll_line(pollfd& p, int timeout_ms) {
    p.revents = 0;
    if (_cut.load()) return 0;
    pollfd fds[2] = {p, {_wake, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout_ms);
    if (n <= 0) return n;
    if ((fds[1].revents & POLLIN) || _cut.load()) return 0;
    p.revents = fds[0].revents;
    return 1;
}

int ModbusClient::ppoll_line(pollfd& p, const timespec* wait) {
    p.revents = 0;
    if (_cut.load()) return 0;
    pollfd fds[2] = {p, {_wake, POLLIN, 0}};
    const int n = ::ppoll(fds, 2, wait, nullptr);
    if (n <= 0) return n;
    if ((fds[1].revents & POLLIN) || _cut.load()) return 0;
    p.revents = fds[0].revents;
    return 1;
}

void ModbusClient::check_not_cut() const {
    if (_cut.load()) throw ModbusCut("stopped by its owner -- not sent");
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
    ::close(_wake);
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
    _unjudged.clear();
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

int ModbusClient::quiet_left_ms() const {
    const auto since = std::chrono::steady_clock::now() - _last_rx;
    const long long left = gap_ms() - std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return static_cast<int>(std::clamp<long long>(left, 0, gap_ms()));
}

int ModbusClient::trailing_window_ms() const {
    const int timeout_ms = static_cast<int>(std::lround(_timeout_s * 1000));
    if (_answer_times_s.empty()) return timeout_ms;
    const double slowest = *std::max_element(_answer_times_s.begin(), _answer_times_s.end());
    const int window = static_cast<int>(std::ceil(2 * slowest * 1000)) + TRAILING_MARGIN_MS;
    return std::clamp(window, gap_ms(), timeout_ms);
}

void ModbusClient::keep_unjudged() {
    const int fd = modbus_get_socket(_ctx);
    if (fd < 0) return;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll_line(p, 0) <= 0 || !(p.revents & POLLIN)) return;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        _last_rx = std::chrono::steady_clock::now();
        // A line that floods is noise, which the drain gives up on anyway.
        if (_unjudged.size() < 4096) _unjudged.append(buf, static_cast<std::size_t>(n));
    }
}

void ModbusClient::drain_line() {
    const int fd = modbus_get_socket(_ctx);
    if (fd < 0) return;
    // What earlier waits read past their end is judged here with the rest, in the line's order.
    std::string dropped = std::exchange(_unjudged, {});
    // A line that never falls quiet is given up on after a few frames' worth; the request then goes anyway.
    bool quiet = false;
    for (int round = 0; round < 64; ++round) {
        pollfd p{fd, POLLIN, 0};
        // The line has been quiet since the last byte read: only what is left of the gap is waited.
        if (poll_line(p, round == 0 ? quiet_left_ms() : gap_ms()) <= 0) {
            quiet = true;
            break;
        }
        const bool gone = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        char junk[256];
        const ssize_t n = (p.revents & POLLIN) ? ::read(fd, junk, sizeof junk) : -1;
        if (n > 0) {
            _last_rx = std::chrono::steady_clock::now();
            if (dropped.size() < 4096) dropped.append(junk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EAGAIN && !gone) continue;
        // Readable with nothing to read, or a hang-up: the adapter or the far end is gone.
        close_link();
        throw ModbusLinkNotOpen("the port is gone -- not sent");
    }
    // Noise that never stops: what is left cannot be told apart, and no frame of it is judged.
    if (!quiet) modbus_flush(_ctx);
    for (const std::string& frame : cut_frames(std::move(dropped))) {
        // Noise, or a frame cut short: no answer of anyone's.
        if (!is_whole_frame(frame)) continue;
        const int unit = static_cast<unsigned char>(frame[0]);
        // A frame seen before: a repeater's copy, which can pass for nothing but itself.
        if (seen_address(frame)) {
            settle_pending_like(frame);
            note_copier(unit);
            mark_copied(frame);
            continue;
        }
        // The own answer of a request that took a frame like its last one, come after all: that
        // request's, on a line where no other request was under way.
        if (const auto pending = pending_of_shape(frame, -1); pending != _pending.end()) {
            const int addr = pending->addr;
            _pending.erase(pending);
            remember(frame, addr);
            continue;
        }
        remember(frame, -1);
        // The unit sends what it was not asked for (a late answer): for a while every answer of
        // it may have such a frame right in front of it, caught only by the line behind it. Which
        // request it answered its bytes do not say, so more may come: the unit is out of step.
        watch(unit);
    }
}

void ModbusClient::expire_watches() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(_watched, [&](const auto& w) { return w.second <= now; });
    std::erase_if(_copiers, [&](const auto& w) { return w.second <= now; });
    const auto kept_from = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(owed_window_s()));
    while (!_seen.empty() && _seen.front().at < kept_from) _seen.pop_front();
    std::erase_if(_pending, [&](const Pending& e) { return e.at < kept_from; });
}

void ModbusClient::remember(const std::string& frame, int addr) {
    if (frame.empty()) return;
    _seen.push_back({frame, addr, std::chrono::steady_clock::now()});
    if (_seen.size() > FRAMES_KEPT) _seen.pop_front();
}

std::optional<int> ModbusClient::seen_address(const std::string& frame) const {
    // The latest: a register read again holds the same value as the last time.
    for (auto it = _seen.rbegin(); it != _seen.rend(); ++it)
        if (it->bytes == frame) return it->addr;
    return std::nullopt;
}

std::size_t ModbusClient::copies_owed(const std::string& frame) const {
    return static_cast<std::size_t>(
        std::count_if(_seen.begin(), _seen.end(), [&](const SeenFrame& f) { return !f.copied && f.bytes == frame; }));
}

bool ModbusClient::copy_owed(const std::string& frame) const {
    return std::any_of(_seen.begin(), _seen.end(), [&](const SeenFrame& f) { return !f.copied && f.bytes == frame; });
}

void ModbusClient::mark_copied(const std::string& frame) {
    // The oldest first: copies come in the order of their frames.
    const auto f = std::find_if(_seen.begin(), _seen.end(), [&](const SeenFrame& e) { return !e.copied && e.bytes == frame; });
    if (f != _seen.end()) f->copied = true;
}

const std::string* ModbusClient::last_taken(int addr, const Signature& request) const {
    if (addr < 0) return nullptr;
    // Of the request's length: a read one longer, asked to tell its answer, has frames of its own.
    const std::size_t length = 5 + static_cast<std::size_t>(request.function <= 2 ? (request.count + 7) / 8 : 2 * request.count);
    for (auto it = _seen.rbegin(); it != _seen.rend(); ++it)
        if (it->addr == addr && it->bytes.size() >= 2 && static_cast<unsigned char>(it->bytes[0]) == request.unit &&
            (static_cast<unsigned char>(it->bytes[1]) & 0x7F) == request.function &&
            (it->bytes.size() == length || is_exception_frame(it->bytes)))
            return &it->bytes;
    return nullptr;
}

std::vector<ModbusClient::Pending>::iterator ModbusClient::pending_of_shape(const std::string& frame, int addr) {
    if (frame.size() < 5 || is_exception_frame(frame)) return _pending.end();
    const int unit = static_cast<unsigned char>(frame[0]);
    const int function = static_cast<unsigned char>(frame[1]);
    const std::size_t length = static_cast<unsigned char>(frame[2]);
    return std::find_if(_pending.begin(), _pending.end(), [&](const Pending& e) {
        const std::size_t expected = e.request.function <= 2 ? static_cast<std::size_t>((e.request.count + 7) / 8)
                                                             : static_cast<std::size_t>(2 * e.request.count);
        return e.request.unit == unit && e.request.function == function && expected == length && e.addr != addr;
    });
}

void ModbusClient::settle_pending_like(const std::string& frame) {
    // Its frame again: one of the two was its own answer, the other a copy.
    std::erase_if(_pending, [&](const Pending& e) { return e.frame == frame; });
}

void ModbusClient::note_copier(int unit) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(owed_window_s()));
    const auto c = std::find_if(_copiers.begin(), _copiers.end(), [&](const auto& e) { return e.first == unit; });
    if (c == _copiers.end()) _copiers.emplace_back(unit, until);
    else c->second = until;
    std::erase(_answers_alone, unit);
}

bool ModbusClient::copier(int unit) const {
    return std::any_of(_copiers.begin(), _copiers.end(), [&](const auto& c) { return c.first == unit; });
}

std::optional<ModbusClient::Follower> ModbusClient::await_own(const Signature& request, int addr, const std::string& echo,
                                                              std::chrono::steady_clock::time_point started,
                                                              std::chrono::steady_clock::time_point until,
                                                              const std::string& not_taken, bool told_by_length,
                                                              bool asked_again) {
    const int fd = modbus_get_socket(_ctx);
    if (fd < 0) return std::nullopt;
    using clock = std::chrono::steady_clock;
    const std::size_t length = request.function <= 2 ? static_cast<std::size_t>((request.count + 7) / 8)
                                                     : static_cast<std::size_t>(2 * request.count);
    // A frame that may be a copy, kept while the wait goes on: the answer when nothing follows.
    std::optional<Follower> candidate;
    // The candidate is this address's frame again from a unit that sends copies: taken, its own
    // answer may still come (see _pending).
    bool pend_candidate = false;
    // The candidate is another address's frame, or one no request took.
    bool foreign_candidate = false;
    // The candidate is a new frame that came sooner than this unit answers.
    bool early_candidate = false;
    // A new frame that may be the answer of an earlier request still owed (see _pending).
    std::optional<Follower> held;
    // Held, the wait is cut to when this request's answer comes behind it; settled, it is not.
    const auto own_deadline = until;
    // A frame came that may have been this request's answer as well as another's: dropped, and
    // with nothing new behind it the read shows no value, never that frame's.
    bool untold = false;
    // The frame this read did not take came again.
    bool not_taken_again = false;
    // A frame no request took came again from a unit that sends copies, and is not taken: its
    // copy, or this register's own answer with the value it had a moment ago (a read asked again
    // at once gets the same bytes). The unit has answered either way, so the read is not left
    // waiting its whole time-out for an answer that may never come, but only until its own would
    // be due; with nothing taken by then it shows no value.
    bool nobodys_again = false;
    const auto answered_with_nobodys = [&] {
        if (std::exchange(nobodys_again, true)) return;
        until = std::min(until, std::max(started + std::chrono::milliseconds(trailing_window_ms()),
                                         clock::now() + std::chrono::milliseconds(2 * gap_ms())));
    };
    // A new frame that comes sooner than this unit ever answers is early (see below). When it
    // came is known only as "after the line was last seen empty": a thread that reads late finds
    // an early frame in the line as late as the own answer would come. So the line is looked at
    // as the earliest answer becomes due, and a frame is early unless the line was seen empty
    // then. A unit that answers within a few ms has less room than 10 ms: half its fastest; and
    // one that answers within an inter-frame gap has none a thread can see: its frames are
    // judged by when they are read.
    const double fastest_s = _answer_times_s.empty() ? 0.0 : *std::min_element(_answer_times_s.begin(), _answer_times_s.end());
    const double early_before_s = _answer_times_s.empty() ? -1.0 : fastest_s - std::min(COPY_QUIET_MS / 1000.0, fastest_s / 2);
    const bool early_seen = early_before_s >= gap_ms() / 1000.0;
    // How long after the request the line was last seen empty, at the least.
    double empty_s = 0;
    // The bytes at the front of what was read that came before that look (noise, or a frame
    // under way): a frame that starts among them came early, one behind them did not.
    std::size_t before_look = 0;
    // The frame being judged came early.
    bool came_early = false;
    // The exception answer the line brought last, of any request.
    const auto last_exception = [&]() -> const std::string& {
        static const std::string none;
        for (auto it = _seen.rbegin(); it != _seen.rend(); ++it)
            if (is_exception_frame(it->bytes)) return it->bytes;
        return none;
    };
    // An early frame that was none of this request's: a new one is kept as nobody's; the last
    // exception again was its copy (its unit sends copies).
    // A frame held for what may come behind it waits until this unit's answer is due: its slowest
    // recent answer (this frame's time when none is recorded) and the line's quiet time after the
    // request, and at least two character gaps from now.
    const auto hold_until_due = [&](double took_s) {
        const double pace_s =
            _answer_times_s.empty() ? took_s : *std::max_element(_answer_times_s.begin(), _answer_times_s.end());
        until = std::min(until, std::max(started + as_duration(pace_s + COPY_QUIET_MS / 1000.0),
                                         clock::now() + std::chrono::milliseconds(2 * gap_ms())));
    };
    const auto set_aside = [&](const Follower& early_frame) {
        if (!early_frame.exception) {
            remember(early_frame.frame, -1);
            return;
        }
        note_copier(request.unit);
        mark_copied(early_frame.frame);
    };
    // What one whole frame says: the request's answer (returned), or nothing yet.
    const auto judge = [&](const std::string& frame, double took_s) -> std::optional<Follower> {
        const int unit = static_cast<unsigned char>(frame[0]);
        const int function = static_cast<unsigned char>(frame[1]);
        const auto seen = seen_address(frame);
        const bool exception = unit == request.unit && function == (request.function | 0x80);
        const bool read_answer = echo.empty() && unit == request.unit && function == request.function &&
                                 static_cast<unsigned char>(frame[2]) == length;
        if (!echo.empty()) {
            // A write: its own echo is its answer; a copy of another answer the line brought is not.
            // An earlier write's echo like this one, whose copy is still to come from a unit
            // that sends copies, is that copy.
            if (seen && (*seen != addr || unit != request.unit || (copier(unit) && copy_owed(frame)))) {
                note_copier(unit);
                mark_copied(frame);
                return std::nullopt;
            }
            if (exception) return Follower{frame, took_s, true};
            if (frame == echo) return Follower{frame, took_s, false};
        } else if (exception || read_answer) {
            if (!not_taken.empty() && frame == not_taken) {
                not_taken_again = true;
            } else if (not_taken_again && read_answer && !seen) {
                // The frame not taken a moment ago, again, then a new one: either may be this
                // read's own answer (as a copy or the value still held), the other the late
                // answer of the request given up on.
                remember(frame, -1);
                candidate.reset();
                foreign_candidate = pend_candidate = early_candidate = false;
                untold = true;
                return std::nullopt;
            }
            if (seen) {
                settle_pending_like(frame);
                // The frame that request took, again: its own answer after all, or one more copy of
                // it (a repeater copies every answer, and a register that held still sends the same
                // bytes twice). So the new frame held may be that request's answer come late as
                // well as this one's: whose it is cannot be told, and it shows no value. This
                // request's own answer may still come behind it.
                if (held && pending_of_shape(held->frame, addr) == _pending.end()) {
                    mark_copied(frame);
                    note_copier(unit);
                    remember(held->frame, -1);
                    held.reset();
                    untold = true;
                    until = own_deadline;
                    return std::nullopt;
                }
            } else if (read_answer) {
                // A new frame while an earlier request of this shape still owes its own answer:
                // the unit answers in order, so the first is that request's, unless that
                // request's frame comes again first (its answer was the one taken). The next new
                // one is this request's.
                if (const auto pending = pending_of_shape(frame, addr); pending != _pending.end()) {
                    if (!held) {
                        held = Follower{frame, took_s, false};
                        // The unit queued this request behind that one: its own answer comes
                        // right behind, as soon as the unit answers.
                        until = std::min(until, clock::now() + std::chrono::milliseconds(trailing_window_ms()));
                        return std::nullopt;
                    }
                    const int pending_addr = pending->addr;
                    _pending.erase(pending);
                    remember(held->frame, pending_addr);
                    const bool its_copy = held->frame == frame;
                    held.reset();
                    // That request's answer again: its copy, however new it looked a moment ago.
                    if (its_copy) {
                        note_copier(unit);
                        mark_copied(frame);
                        until = own_deadline;
                        return std::nullopt;
                    }
                } else if (held) {
                    // Settled meanwhile (in the line's order, before this one).
                    return held;
                }
            }
            const std::string* own_last = last_taken(addr, request);
            const bool own_again = own_last && *own_last == frame;
            // A frame this address was answered with lately, not the last time: a register back
            // at a value it held a moment ago.
            const bool held_before = !own_again && std::any_of(_seen.begin(), _seen.end(), [&](const SeenFrame& f) {
                                         return f.addr == addr && f.bytes == frame;
                                     });
            const bool is_copier = copier(request.unit);
            // A frame whose copy is still to come, from a unit that sends copies: that copy.
            if (seen && is_copier && copy_owed(frame) && !own_again) {
                mark_copied(frame);
                if (*seen < 0) answered_with_nobodys();
                return std::nullopt;
            }
            // An exception answer holds no value: another address's, byte for byte, is judged by
            // when it came (see early_exception_again).
            if (seen && !own_again && !held_before && !exception) {
                // Another address's frame byte for byte, not this one's: a copy, unless nothing
                // new comes before the request's own answer would surely have (its time-out).
                // A register that held another value before and now reads as another register
                // does is rare; a copy in front of the own answer is not. Before this address
                // was answered at all, from a unit never seen sending a copy and seen answering
                // such a frame alone before, only its pace is waited. Until then the whole wait
                // is: a unit that sends its last answer again in front of each read's own, however
                // late that comes, shows so here once, or every read would take the one before's.
                if (!candidate) {
                    candidate = Follower{frame, took_s, exception};
                    foreign_candidate = true;
                    if (is_copier && *seen < 0) answered_with_nobodys();
                    else if (!own_last && !is_copier &&
                             std::find(_answers_alone.begin(), _answers_alone.end(), request.unit) != _answers_alone.end()) {
                        hold_until_due(took_s);
                    }
                } else {
                    note_copier(unit);
                    mark_copied(frame);
                }
                return std::nullopt;
            }
            // A unit not seen sending copies may send its first: one that comes sooner than the
            // unit answers.
            const bool early = early_seen ? came_early : took_s < early_before_s;
            // The line's last exception answer again, sooner than the unit answers: an exception
            // is the same bytes for every register of its function, so a copy of the one before
            // (another register's busy answer) looks like this read's own. Taken, it would show
            // that register's error reply as this one's, and leave this read's own answer to pass
            // for the next request's. It is judged as a new early frame is. Sooner than the unit's
            // fastest answer is soon enough: held, an exception costs a moment, never a value.
            // A register whose last answer was an exception is in a spell of its own: the unit's
            // exception for it is taken as any is.
            const bool sooner_than_answers = early || (!_answer_times_s.empty() && took_s < fastest_s);
            const bool like_last_exception =
                exception && seen && frame == last_exception() && !(own_last && is_exception_frame(*own_last));
            const bool early_exception_again = like_last_exception && sooner_than_answers;
            // A value this register held a moment ago, sent once so far, from a unit not yet seen
            // sending copies: the register back at it, or the first copy of a line that copies,
            // with the own answer still to come (a starved thread finds them in either order).
            const bool back_or_first_copy = held_before && !exception && copy_owed(frame);
            if (!candidate && ((own_again && (is_copier || early)) || back_or_first_copy)) {
                // This address's frame again from a unit that sends copies, or sooner than the
                // unit answers: its own answer (the value as it was), or a copy with the own one
                // behind it, taken in its place when it comes by the time the unit's answer is due.
                candidate = Follower{frame, took_s, exception};
                // Taken, the own answer that may be behind it is still owed, whatever the unit.
                pend_candidate = true;
                hold_until_due(took_s);
                return std::nullopt;
            }
            // A new frame sooner than this unit answers: an earlier request's own answer come
            // late (taken, it would leave every later request a frame behind, taking the one
            // before's answer), or something else on the line. This request's own answer is
            // awaited until it is due: a new frame by then is taken in its place; with none, the
            // early one is not shown (see early_alone), but by a read whose length tells its
            // answer (the unit answers faster now: its pace is learnt from that).
            if (((!seen && !exception && early) || early_exception_again) && (!candidate || early_candidate)) {
                if (candidate) set_aside(*candidate);
                candidate = Follower{frame, took_s, exception};
                early_candidate = true;
                hold_until_due(took_s);
                return std::nullopt;
            }
            // The line's last exception again, as the unit answers: this register's own (a unit
            // busy with it too) as well as a copy sent as the unit answers (a starved line brings
            // both at the unit's pace). A frame of this read's own coming by when its answer is due
            // is taken in its place, the exception its copy; with none, the exception is taken.
            if (like_last_exception && !candidate) {
                candidate = Follower{frame, took_s, true};
                hold_until_due(took_s);
                return std::nullopt;
            }
            if (early_candidate) {
                // The early frame was none of this request's: no value of it is shown.
                set_aside(*candidate);
                return Follower{frame, took_s, exception};
            }
            if (candidate && own_again && candidate->frame == frame) {
                // The same frame twice: one of them the copy, unless the line still owes two copies
                // of it (the register answered it twice lately): then both may be, with the own
                // answer still to come.
                note_copier(unit);
                const bool both_copies = copies_owed(frame) > 1;
                mark_copied(frame);
                if (both_copies) return std::nullopt;
                return candidate;
            }
            if (candidate) {
                // What came first was a copy: its unit sends copies.
                note_copier(unit);
                mark_copied(candidate->frame);
            }
            return Follower{frame, took_s, exception};
        } else if (seen) {
            note_copier(unit);
            mark_copied(frame);
            return std::nullopt;
        }
        // The own answer of a read that took its frame again, come while a read that tells its
        // answer from it waits: that read's, as it would be on an idle line.
        if (!seen && unit == request.unit)
            if (const auto pending = pending_of_shape(frame, -1); pending != _pending.end()) {
                const int pending_addr = pending->addr;
                _pending.erase(pending);
                remember(frame, pending_addr);
                return std::nullopt;
            }
        // Of no request here: not taken, and its unit is watched.
        remember(frame, -1);
        watch(unit);
        return std::nullopt;
    };
    std::string got;
    // Past the wait, what the line already holds is still judged: a thread that comes late to
    // the line finds there what came in time (the own answer behind a copy, say), and a frame
    // left unread would let what came before it pass for the answer. A few reads at most.
    int late_reads = 0;
    for (;;) {
        // Past the wait, only a frame under way is read to its end.
        const auto now = clock::now();
        const long long left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        const int wait_ms = got.empty() ? static_cast<int>(std::max<long long>(left, 0)) : std::max<int>(static_cast<int>(left), 2 * gap_ms());
        pollfd p{fd, POLLIN, 0};
        int ready = 0;
        const double now_s = std::chrono::duration<double>(now - started).count();
        if (early_seen && empty_s < early_before_s && early_before_s - now_s <= std::max(wait_ms, 0) / 1000.0) {
            // A look at the line as the earliest answer becomes due (at once when that is past):
            // found empty, the line was empty no sooner than then, and no frame after it is early.
            const double look_in_s = std::max(0.0, early_before_s - now_s);
            timespec ts{static_cast<time_t>(look_in_s), static_cast<long>(std::fmod(look_in_s, 1.0) * 1e9)};
            ready = ppoll_line(p, &ts);
            if (ready == 0) {
                empty_s = std::max(empty_s, early_before_s);
                before_look = got.size();
                continue;
            }
        } else {
            if (wait_ms <= 0 && ++late_reads > 4) break;
            ready = poll_line(p, std::max(wait_ms, 0));
        }
        if (ready <= 0 || !(p.revents & POLLIN)) break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        _last_rx = clock::now();
        got.append(buf, static_cast<std::size_t>(n));
        // A line that floods with noise: only the bytes a frame under way may be in are kept.
        if (got.size() > 1024) {
            before_look -= std::min(before_look, got.size() - 260);
            got.erase(0, got.size() - 260);
        }
        // Bytes in front of a whole frame are noise (a disturbed line): they answer nothing.
        while (const auto f = first_frame(got)) {
            std::string frame = got.substr(f->first, f->second);
            came_early = empty_s < early_before_s || f->first < before_look;
            before_look -= std::min(before_look, f->first + f->second);
            got.erase(0, f->first + f->second);
            const double took_s = std::chrono::duration<double>(clock::now() - started).count();
            if (auto taken = judge(frame, took_s)) {
                // A frame held as an earlier request's late answer, passed over for this one: known
                // from now on, so that its copy never looks new.
                if (held && held->frame != taken->frame) remember(held->frame, -1);
                // What came behind it in the same read is what follows the answer: judged there.
                _unjudged = std::move(got);
                return taken;
            }
        }
    }
    // What comes as the wait ends (a frame cut short by it included) is judged with what follows,
    // never thrown away unseen.
    _unjudged = std::move(got);
    keep_unjudged();
    if (held) {
        // Nothing came behind it, and that request's frame did not come again: which request it
        // answered cannot be told. The line is quiet and owes nothing now: asked again.
        if (const auto pending = pending_of_shape(held->frame, addr); pending != _pending.end()) _pending.erase(pending);
        // From a unit never seen sending copies, that frame again on the quiet line is this
        // register's value, and needs no waiting for another; from one that sends copies it may
        // be a copy, and passes for no address.
        remember(held->frame, copier(request.unit) ? -1 : addr);
        held->ask_again = true;
        return held;
    }
    // Another address's frame alone for a whole time-out: this unit's registers hold equal values.
    if (candidate && foreign_candidate && !copier(request.unit) && until >= own_deadline &&
        own_deadline - started >= as_duration(0.99 * _timeout_s) &&
        std::find(_answers_alone.begin(), _answers_alone.end(), request.unit) == _answers_alone.end())
        _answers_alone.push_back(request.unit);
    if (candidate && foreign_candidate && copier(request.unit)) {
        // Nothing new came, but from a unit that sends copies a frame another address was
        // answered with, or one no request took, is a copy far more often than this register's
        // value: this request shows no value rather than another one's.
        candidate.reset();
    }
    // A frame sooner than the unit answers, with nothing behind it by when the own answer was
    // due: that may yet come, and the frame may be the answer of the request before, whose
    // own the unit sent only then. A read whose length tells its answer takes it (the unit's
    // answers owed); any other shows no value of it and is asked again.
    if (candidate && early_candidate) {
        if (!told_by_length && !(candidate->exception && asked_again)) {
            // Kept as this register's, as if taken: its registers may hold still, and a frame
            // kept as nobody's would make the same bytes look like a copy still to come. An
            // exception is kept already, and holds no value.
            if (!candidate->exception) remember(candidate->frame, addr);
            Follower none;
            none.early_alone = true;
            return none;
        }
        candidate->unsure = true;
    }
    if (candidate && pend_candidate) {
        // This address's frame again, with a new answer not come by when it was due: taken (it
        // holds a value the register held), but the own answer may still come, and must never be
        // taken for another request's.
        _pending.push_back({request, addr, candidate->frame, clock::now()});
    }
    if (!candidate && nobodys_again && !untold) {
        // Its own answer, if that was a copy, may come yet, as after a request given up on: it
        // must never pass for the next request's.
        doubt(request);
        untold = true;
    }
    if (!candidate && untold) {
        Follower none;
        none.untold = true;
        return none;
    }
    return candidate;
}

ModbusClient::Trailing ModbusClient::read_trailing(int window_ms, const std::string& answer, bool in_doubt, int unit, int addr,
                                                   std::string* own, const Signature* own_of) {
    const int fd = modbus_get_socket(_ctx);
    if (fd < 0) return Trailing::Quiet;
    // What came right behind the answer, read with it.
    std::string got = std::exchange(_unjudged, {});
    if (got.empty()) {
        // An answer watched for no more than the inter-frame gap has had the line quiet behind it
        // since it was read: a thread that comes late is not put to sleep again for it.
        pollfd p{fd, POLLIN, 0};
        if (poll_line(p, window_ms <= gap_ms() ? quiet_left_ms() : window_ms) <= 0 || !(p.revents & POLLIN))
            return Trailing::Quiet;
    }
    // What follows is read whole: until the line is quiet for two inter-frame gaps.
    for (;;) {
        if (got.size() > 1024) break;
        pollfd q{fd, POLLIN, 0};
        if (poll_line(q, 2 * gap_ms()) <= 0 || !(q.revents & POLLIN)) break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        _last_rx = std::chrono::steady_clock::now();
        got.append(buf, static_cast<std::size_t>(n));
    }
    // What comes after the line fell quiet is the next request's drain's to judge.
    keep_unjudged();
    // The answer again, or frames the line brought before: a repeater's copies, which can pass
    // for nothing but themselves. Behind an answer in doubt, which the request's own may follow,
    // only a frame another address was answered with: one this address was answered with, or
    // one not taken, may be its own answer again. A
    // whole frame of another unit says nothing of this one's answers.
    bool other = false;
    bool copies = false;
    for (const std::string& frame : cut_frames(std::move(got))) {
        // Noise behind an answer is no second answer: it says nothing of whose the answer was.
        if (!is_whole_frame(frame)) continue;
        const int from = static_cast<unsigned char>(frame[0]);
        const std::optional<int> seen = seen_address(frame);
        if (frame == answer || (seen && (!in_doubt || from != unit || (*seen >= 0 && *seen != addr)))) {
            settle_pending_like(frame);
            note_copier(from);
            copies = true;
            continue;
        }
        // Behind a frame this address was answered with before, the first new frame of the
        // request's function and length is its own answer: what came first was a copy.
        if (own && own->empty() && own_of && !seen && from == own_of->unit &&
            static_cast<unsigned char>(frame[1]) == own_of->function && !is_exception_frame(frame) &&
            static_cast<unsigned char>(frame[2]) ==
                (own_of->function <= 2 ? (own_of->count + 7) / 8 : 2 * own_of->count)) {
            *own = frame;
            note_copier(from);
            continue;
        }
        // The own answer of an earlier read still owed (the unit answers in order): that one's.
        if (!seen && from == unit) {
            if (const auto pending = pending_of_shape(frame, -1); pending != _pending.end()) {
                const int pending_addr = pending->addr;
                _pending.erase(pending);
                remember(frame, pending_addr);
                continue;
            }
        }
        if (!seen) remember(frame, -1);
        if (from != unit) {
            watch(from);
            continue;
        }
        other = true;
    }
    if (other) return Trailing::Other;
    return copies ? Trailing::Copy : Trailing::Quiet;
}

bool ModbusClient::watched(int unit) const {
    return std::any_of(_watched.begin(), _watched.end(), [&](const auto& w) { return w.first == unit; });
}

bool ModbusClient::peer_closed() const { return protocols::peer_closed(modbus_get_socket(_ctx)); }

void ModbusClient::prepare(const Signature& request, double timeout_s) {
    // Closed by its driver: nothing to say about the device.
    if (!_open.load()) throw std::runtime_error("the connection is not open");
    check_not_cut();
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
    // Cut while the link opened again or the line drained: nothing goes out. (TCP: the cut's
    // shut-down may have missed a link opened meanwhile.)
    check_not_cut();
}

void ModbusClient::doubt(const Signature& request) {
    if (std::find(_owed.begin(), _owed.end(), request) == _owed.end()) _owed.push_back(request);
    watch(request.unit);
}

void ModbusClient::owe(const Signature& request) {
    if (std::find(_owed.begin(), _owed.end(), request) == _owed.end()) _owed.push_back(request);
    if (std::find(_out_of_step.begin(), _out_of_step.end(), request.unit) == _out_of_step.end())
        _out_of_step.push_back(request.unit);
}

void ModbusClient::watch(int unit) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(owed_window_s()));
    const auto w = std::find_if(_watched.begin(), _watched.end(), [&](const auto& e) { return e.first == unit; });
    if (w == _watched.end()) _watched.emplace_back(unit, until);
    else w->second = until;
    if (std::find(_out_of_step.begin(), _out_of_step.end(), unit) == _out_of_step.end()) _out_of_step.push_back(unit);
}

bool ModbusClient::out_of_step(int unit) const {
    return std::find(_out_of_step.begin(), _out_of_step.end(), unit) != _out_of_step.end() ||
           std::any_of(_pending.begin(), _pending.end(), [&](const Pending& p) { return p.request.unit == unit; });
}

void ModbusClient::in_step(int unit) {
    std::erase(_out_of_step, unit);
    std::erase_if(_given_up, [&](const auto& g) { return std::get<0>(g) == unit; });
    std::erase_if(_owed, [&](const Signature& o) { return o.unit == unit; });
    std::erase_if(_pending, [&](const Pending& p) { return p.request.unit == unit; });
    // The watch stays its time: a frame of another master's that came as the unit answers is told
    // by nothing but the line behind it.
}

int ModbusClient::telling_count(const Signature& request, int addr, int& from) const {
    const bool bits = request.function <= 2;
    const int span = bits ? 2000 : 125;
    const auto bytes = [&](int count) { return bits ? (count + 7) / 8 : 2 * count; };
    // Every length an answer still owed may have, and the read's own: an earlier request of it
    // may be owed without being known to be (a frame sent unasked names none).
    std::vector<int> owed_lengths{bytes(request.count)};
    for (const Signature& o : _owed)
        if (o.unit == request.unit && o.function == request.function) owed_lengths.push_back(bytes(o.count));
    for (const Pending& p : _pending)
        if (p.request.unit == request.unit && p.request.function == request.function) owed_lengths.push_back(bytes(p.request.count));
    const auto refused = [&](bool down) {
        return std::find(_refused_longer.begin(), _refused_longer.end(),
                         std::make_tuple(request.unit, request.function, addr, down)) != _refused_longer.end();
    };
    // Addresses in [lo, hi) that a read given up on since the unit was settled asked for: they may
    // be ones the unit never answers, and a read widened to them would go unanswered too.
    const auto given_up = [&](int lo, int hi) {
        return std::any_of(_given_up.begin(), _given_up.end(), [&](const auto& g) {
            const auto& [unit, function, first, count] = g;
            return unit == request.unit && function == request.function && first < hi && lo < first + count;
        });
    };
    for (const bool down : {false, true}) {
        if (refused(down)) continue;
        for (int count = request.count + 1; count <= span; ++count) {
            const int first = down ? addr - (count - request.count) : addr;
            if (first < 0 || first + count > 65536) break;
            if (down ? given_up(first, addr) : given_up(addr + request.count, first + count)) break;
            if (std::find(owed_lengths.begin(), owed_lengths.end(), bytes(count)) != owed_lengths.end()) continue;
            from = first;
            return count;
        }
    }
    return 0;
}

ModbusClient::Response ModbusClient::failed(const Signature& request, int addr, bool widened) {
    const int e = errno;
    _check_trailing = false;
    if (e == ETIMEDOUT && !missed(request.unit)) _missed.push_back(request.unit);
    if (is_exception_answer(e)) std::erase(_missed, request.unit);
    if (is_exception_answer(e)) {
        if (_serial && e != EMBBADEXC) remember(exception_frame(request.unit, request.function, e - MODBUS_ENOBASE), addr);
        Response r;
        r.error = true;
        r.exception = e == EMBBADEXC ? 0 : e - MODBUS_ENOBASE;  // 0: a code of no meaning here
        r.text = exception_text(e);
        return r;
    }
    const std::string text = modbus_strerror(e);
    if (!_serial) {
        // An answer that may still come, or one out of step, must not reach the next request.
        close_link();
        if (e == ETIMEDOUT) throw ModbusTimeout(text);
        if (is_garbled_answer(e)) throw ModbusOutOfStep(text);
        // A connection the device closed or reset while its answer was awaited (libmodbus tells
        // both as a reset); the owner's own cut is never told as this (the driver says nothing then).
        if (e == ECONNRESET) throw ModbusAnswerLost("the device closed the connection");
        throw ModbusLinkError(text);
    }
    if (e == ETIMEDOUT || is_garbled_answer(e)) {
        // What has come so far is judged before the next request; this one's answer may still be
        // on its way.
        keep_unjudged();
        doubt(request);
        if (e == ETIMEDOUT && widened) throw ModbusWidenedTimeout(text);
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

bool ModbusClient::finish(const Signature& request, std::chrono::steady_clock::time_point started, const std::string& given,
                          int addr, double took_s, std::string* own) {
    std::string answer = given;
    if (took_s < 0) took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::erase(_missed, request.unit);
    const bool in_doubt = _serial && std::exchange(_check_trailing, false);
    if (_serial) {
        // A unit with an answer owed (a request given up on, a frame it sent unasked) is checked
        // for one right behind each answer for as long as it takes to answer: a late answer that
        // came after this request went out has this request's own answer right behind it. So is
        // an answer that took far longer than this unit takes: it may be a late one that came
        // only now, with this request's own still to come. Any other answer has only the
        // inter-frame gap behind it: a copy that comes later is told by its bytes.
        const int window = in_doubt || (copier(request.unit) && answer_was_slow(took_s)) ? trailing_window_ms() : gap_ms();
        const Trailing trailing = read_trailing(window, answer, in_doubt, request.unit, addr, own, &request);
        if (own && !own->empty()) {
            // The copy is known by its bytes from now on; the request's own answer is taken.
            remember(answer, -1);
            answer = *own;
        }
        if (trailing == Trailing::Other) {
            remember(answer, -1);
            doubt(request);
            throw ModbusOutOfStep("a second answer followed within the response timeout: the answers are out of step");
        }
    }
    if (in_doubt) {
        // The line fell quiet behind this answer: the device owes no other of this unit. This one
        // may still be a given-up request's, sent by a busy device seconds late however soon it
        // came, when it matches one: it is not taken.
        const bool confusable = std::find(_owed.begin(), _owed.end(), request) != _owed.end();
        std::erase(_owed, request);
        if (confusable) {
            remember(answer, -1);
            return false;
        }
    }
    remember(answer, addr);
    // Only answers that were surely their own requests' tell how fast the device is.
    _answer_times_s.push_back(took_s);
    if (_answer_times_s.size() > ANSWER_TIMES_KEPT) _answer_times_s.pop_front();
    return true;
}

// The values of a read answer frame, into a response sized for the request; `skip` items in front
// of them were read and are dropped.
static void decode(const std::string& frame, ModbusClient::Response& r, std::size_t skip = 0) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(frame[3 + i]); };
    for (std::size_t i = 0; i < r.registers.size(); ++i)
        r.registers[i] = static_cast<std::uint16_t>(byte(2 * (i + skip)) << 8 | byte(2 * (i + skip) + 1));
    for (std::size_t i = 0; i < r.bits.size(); ++i) r.bits[i] = (byte((i + skip) / 8) >> ((i + skip) % 8)) & 1;
}

std::optional<std::string> ModbusClient::tcp_exchange(const Signature& request, const std::vector<std::uint8_t>& pdu,
                                                      double timeout_s) {
    const std::uint16_t tid = ++_tcp_transaction;
    const std::size_t length = 1 + pdu.size();
    std::vector<std::uint8_t> adu = {static_cast<std::uint8_t>(tid >> 8), static_cast<std::uint8_t>(tid & 0xFF), 0, 0,
                                     static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF),
                                     static_cast<std::uint8_t>(request.unit)};
    adu.insert(adu.end(), pdu.begin(), pdu.end());
    const int fd = modbus_get_socket(_ctx);
    for (std::size_t sent = 0; sent < adu.size();) {
        const ssize_t n = ::send(fd, adu.data() + sent, adu.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        sent += static_cast<std::size_t>(n);
    }
    const auto until = std::chrono::steady_clock::now() + as_duration(timeout_s);
    std::uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return std::nullopt;
        }
        set_response_timeout(left);
        const int rc = modbus_receive_confirmation(_ctx, rsp);
        if (rc < 0) return std::nullopt;
        if (rc < 8) {
            errno = EMBBADDATA;
            return std::nullopt;
        }
        // Another transaction's answer: an earlier request's copy or late answer, never this one's.
        if ((rsp[0] << 8 | rsp[1]) != tid) continue;
        if (rsp[2] != 0 || rsp[3] != 0) {
            errno = EMBBADDATA;
            return std::nullopt;
        }
        std::string answer(reinterpret_cast<const char*>(rsp) + 6, static_cast<std::size_t>(rc) - 6);
        const int function = static_cast<unsigned char>(answer[1]);
        if (function == (request.function | 0x80) && answer.size() == 3) {
            const int code = static_cast<unsigned char>(answer[2]);
            errno = code > 0 && code < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + code : EMBBADEXC;
            return std::nullopt;
        }
        if (function != request.function) {
            errno = EMBBADDATA;
            return std::nullopt;
        }
        return answer;
    }
}

ModbusClient::Response ModbusClient::read(std::string_view kind, int addr, int count, int unit, double timeout_s) {
    const Signature request{unit, function_of(kind), count};
    // The answer last not taken for being in doubt.
    std::string not_taken;
    // Asked again once already for a frame that came sooner than the unit answers.
    bool asked_after_early = false;
    // An answer not taken for being in doubt leaves the line quiet and owing nothing: the read is
    // asked again at once, and that answer is its own unless one more comes right behind it.
    for (;;) {
        prepare(request, timeout_s);
        const auto started = std::chrono::steady_clock::now();
        Response r;
        if (kind == "HR" || kind == "IR") r.registers.resize(static_cast<std::size_t>(count));
        else r.bits.resize(static_cast<std::size_t>(count));
        if (!_serial) {
            const auto answer = tcp_exchange(request,
                                             {static_cast<std::uint8_t>(request.function), static_cast<std::uint8_t>(addr >> 8),
                                              static_cast<std::uint8_t>(addr & 0xFF), static_cast<std::uint8_t>(count >> 8),
                                              static_cast<std::uint8_t>(count & 0xFF)},
                                             _applied_timeout_s);
            if (!answer) return failed(request, addr);
            const std::size_t bytes = r.registers.empty() ? (r.bits.size() + 7) / 8 : 2 * r.registers.size();
            if (static_cast<unsigned char>((*answer)[2]) != bytes || answer->size() != 3 + bytes) {
                errno = EMBBADDATA;
                return failed(request, addr);
            }
            decode(*answer, r);
            if (finish(request, started, {})) return r;
            continue;
        }
        // A unit whose answers may lag is asked what only this read's answer can be (see
        // out_of_step): the same read, one longer.
        Signature asked = request;
        int from = addr;
        bool telling = out_of_step(unit);
        if (telling) {
            asked.count = telling_count(request, addr, from);
            if (asked.count == 0) {
                // No read of these addresses can be told by its length (the unit refuses the
                // longer ones, they would cover an address given up on, every length is owed):
                // the read is asked as it is, in doubt, and its answer judged by the line behind
                // it as before.
                telling = false;
                asked = request;
                from = addr;
            } else {
                // Its answer, of a length nothing owed has, is told by its bytes, not by the line behind.
                _check_trailing = false;
            }
        }
        // On a line every frame is read and judged here, the first one too: libmodbus would take
        // the first frame of the right shape and keep no bytes of one it refuses.
        const std::uint8_t raw[] = {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(asked.function),
                                    static_cast<std::uint8_t>(from >> 8), static_cast<std::uint8_t>(from & 0xFF),
                                    static_cast<std::uint8_t>(asked.count >> 8), static_cast<std::uint8_t>(asked.count & 0xFF)};
        if (modbus_send_raw_request(_ctx, raw, sizeof raw) < 0) return failed(asked, addr);
        // What the line brought is judged against the frames it brought lately: a copy of one is
        // dropped and the request's own answer awaited, until its time-out at most.
        auto own_answer = await_own(asked, addr, {}, started,
                                    started + as_duration(timeout_s > 0 ? std::min(timeout_s, _timeout_s) : _timeout_s),
                                    not_taken, telling, asked_after_early);
        if (!own_answer) {
            const auto given_up = std::make_tuple(unit, request.function, addr, count);
            if (std::find(_given_up.begin(), _given_up.end(), given_up) == _given_up.end()) _given_up.push_back(given_up);
            errno = ETIMEDOUT;
            return failed(asked, addr, asked.count != count);
        }
        if (own_answer->ask_again) continue;
        if (own_answer->early_alone) {
            // Its own answer may come yet, in front of the next one: the unit is out of step, and
            // the read is asked again as one whose answer is told by its length. Once: a read
            // that still gets nothing it can take shows no value.
            owe(asked);
            _check_trailing = false;
            if (std::exchange(asked_after_early, true))
                throw ModbusOutOfStep("an answer came sooner than the unit answers, with nothing behind it, so it is not taken");
            continue;
        }
        if (own_answer->untold) {
            // The unit answered, but with nothing this read can take for its own; its own may
            // come yet.
            _check_trailing = false;
            owe(asked);
            throw ModbusOutOfStep("an answer came that could be another request's, so it is not taken");
        }
        std::string frame = std::move(own_answer->frame);
        const double took_s = own_answer->took_s;
        if (!is_exception_frame(frame)) decode(frame, r, static_cast<std::size_t>(addr - from));
        if (is_exception_frame(frame)) {
            const int code = static_cast<unsigned char>(frame[2]);
            if (telling) {
                // An exception names no read: it may be an owed one's, and this read's own answer
                // may come yet.
                owe(asked);
                if (code == 0x02 || code == 0x03) {
                    // The longer read is refused, not these addresses: the other way is tried next.
                    _refused_longer.emplace_back(unit, asked.function, addr, from < addr);
                    _check_trailing = false;
                    throw ModbusOutOfStep("a read one longer, to tell its answer, was refused");
                }
            }
            // The device's answer: no value, and no trailing check (its copy is told by its bytes).
            errno = code > 0 && code < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + code : EMBBADEXC;
            return failed(asked, addr);
        }
        // This address's frame again (a copy, at the unit's pace): its own answer may come right behind.
        std::string own;
        const std::optional<int> taken_seen = seen_address(frame);
        const bool again = taken_seen && *taken_seen == addr;
        if (finish(asked, started, frame, addr, took_s, again ? &own : nullptr)) {
            if (!own.empty()) decode(own, r, static_cast<std::size_t>(addr - from));
            if (own_answer->unsure) {
                owe(asked);
            } else if (telling && (!taken_seen || !own.empty() || (*taken_seen == addr && !copier(unit)))) {
                // A frame of a length nothing owed has, new or this address's again from a unit
                // that sends no copies: this read's own answer, and every answer owed before it
                // has come or never will.
                in_step(unit);
            }
            return r;
        }
        not_taken = frame;
    }
}

bool ModbusClient::tcp_write(const Signature& request, int addr, std::uint16_t word, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> pdu = {static_cast<std::uint8_t>(request.function), static_cast<std::uint8_t>(addr >> 8),
                                     static_cast<std::uint8_t>(addr & 0xFF), static_cast<std::uint8_t>(word >> 8),
                                     static_cast<std::uint8_t>(word & 0xFF)};
    const bool multiple = request.function == 0x0F || request.function == 0x10;
    if (multiple) {
        pdu.push_back(static_cast<std::uint8_t>(data.size()));
        pdu.insert(pdu.end(), data.begin(), data.end());
    }
    const auto answer = tcp_exchange(request, pdu, _applied_timeout_s);
    if (!answer) return false;
    // A single write is echoed; a multiple one answers its address and count.
    const bool right = answer->size() == 6 &&
                       (!multiple || (static_cast<unsigned char>((*answer)[4]) << 8 | static_cast<unsigned char>((*answer)[5])) == word);
    if (!right) errno = EMBBADDATA;
    return right;
}

ModbusClient::Response ModbusClient::write_register(int addr, std::uint16_t value, int unit, double timeout_s) {
    const Signature request{unit, 0x06, 1};
    prepare(request, timeout_s);
    const auto started = std::chrono::steady_clock::now();
    if (_serial) return write_on_line(request, addr, value, {}, started, timeout_s);
    if (!tcp_write(request, addr, value, {})) return failed(request);
    if (!finish(request, started, {})) throw ModbusOutOfStep(ANSWER_IN_DOUBT);
    return {};
}

ModbusClient::Response ModbusClient::write_registers(int addr, const std::vector<std::uint16_t>& values, int unit,
                                                     double timeout_s) {
    const Signature request{unit, 0x10, static_cast<int>(values.size())};
    prepare(request, timeout_s);
    const auto started = std::chrono::steady_clock::now();
    if (_serial) {
        std::vector<std::uint8_t> data;
        for (const std::uint16_t v : values) {
            data.push_back(static_cast<std::uint8_t>(v >> 8));
            data.push_back(static_cast<std::uint8_t>(v & 0xFF));
        }
        return write_on_line(request, addr, static_cast<std::uint16_t>(values.size()), data, started, timeout_s);
    }
    std::vector<std::uint8_t> data;
    for (const std::uint16_t v : values) {
        data.push_back(static_cast<std::uint8_t>(v >> 8));
        data.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    if (!tcp_write(request, addr, static_cast<std::uint16_t>(values.size()), data)) return failed(request);
    if (!finish(request, started, {})) throw ModbusOutOfStep(ANSWER_IN_DOUBT);
    return {};
}

ModbusClient::Response ModbusClient::write_coils(int addr, const std::vector<std::uint8_t>& values, int unit,
                                                 double timeout_s) {
    const Signature request{unit, 0x0F, static_cast<int>(values.size())};
    prepare(request, timeout_s);
    const auto started = std::chrono::steady_clock::now();
    if (_serial) {
        std::vector<std::uint8_t> data((values.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i]) data[i / 8] = static_cast<std::uint8_t>(data[i / 8] | (1 << (i % 8)));
        return write_on_line(request, addr, static_cast<std::uint16_t>(values.size()), data, started, timeout_s);
    }
    std::vector<std::uint8_t> data((values.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i]) data[i / 8] = static_cast<std::uint8_t>(data[i / 8] | (1 << (i % 8)));
    if (!tcp_write(request, addr, static_cast<std::uint16_t>(values.size()), data)) return failed(request);
    if (!finish(request, started, {})) throw ModbusOutOfStep(ANSWER_IN_DOUBT);
    return {};
}

ModbusClient::Response ModbusClient::write_coil(int addr, bool on, int unit, double timeout_s) {
    const Signature request{unit, 0x05, 1};
    prepare(request, timeout_s);
    const auto started = std::chrono::steady_clock::now();
    if (_serial) return write_on_line(request, addr, on ? 0xFF00 : 0x0000, {}, started, timeout_s);
    if (!tcp_write(request, addr, on ? 0xFF00 : 0x0000, {})) return failed(request);
    if (!finish(request, started, {})) throw ModbusOutOfStep(ANSWER_IN_DOUBT);
    return {};
}

ModbusClient::Response ModbusClient::write_on_line(const Signature& request, int addr, std::uint16_t word,
                                                   const std::vector<std::uint8_t>& data,
                                                   std::chrono::steady_clock::time_point started, double timeout_s) {
    std::vector<std::uint8_t> raw = {static_cast<std::uint8_t>(request.unit), static_cast<std::uint8_t>(request.function),
                                     static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr & 0xFF),
                                     static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF)};
    // A single write is echoed whole; a multiple one with its address and count.
    std::string echo(reinterpret_cast<const char*>(raw.data()), raw.size());
    const std::uint16_t crc = rtu_crc(echo);
    echo += static_cast<char>(crc & 0xFF);
    echo += static_cast<char>(crc >> 8);
    if (request.function == 0x0F || request.function == 0x10) {
        raw.push_back(static_cast<std::uint8_t>(data.size()));
        raw.insert(raw.end(), data.begin(), data.end());
    }
    if (modbus_send_raw_request(_ctx, raw.data(), static_cast<int>(raw.size())) < 0) return failed(request);
    // The write's own echo is its answer; a copy of another answer the line brought is not.
    const auto own = await_own(request, -1, echo, started,
                               started + as_duration(timeout_s > 0 ? std::min(timeout_s, _timeout_s) : _timeout_s));
    if (!own) {
        errno = ETIMEDOUT;
        return failed(request);
    }
    if (own->exception) {
        const int code = static_cast<unsigned char>(own->frame[2]);
        errno = code > 0 && code < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + code : EMBBADEXC;
        return failed(request);
    }
    if (!finish(request, started, echo, -1, own->took_s)) throw ModbusOutOfStep(ANSWER_IN_DOUBT);
    return {};
}

}  // namespace velquor
