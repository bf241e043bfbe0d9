#pragma once
// A TCP proxy on 127.0.0.1 in front of a peer, that repeats or holds back chosen replies: the
// peer's byte stream is cut into whole replies by the framing given (EtherNet/IP encapsulation
// by default: a 24-byte header whose bytes 2-3 hold the length of what follows, little-endian),
// and the script says, for the n-th reply over all connections, how many times it is passed on
// and after what delay. Requests go through untouched; a reply may be rewritten on its way
// (`rewrite_replies`). It can also hold every reply back (a hung peer), close its connections, and
// go away from its port and come back to it. Each connection has two threads of its own; all end
// in the destructor.
//
// It also records the device side's answering: each request from when its last byte reached this
// host (the kernel's receive time, so a proxy or peer thread that ran late is counted against the
// device side, not the driver) until its reply was passed back, or the connection ended without
// one. A test tells by it a driver that gave up on a device that answered from a device side that
// did not answer.
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace velquor::test {

class ReplyFaultProxy {
public:
    struct Fault {
        int copies = 1;     // 2: the reply twice; 0: dropped
        int delay_ms = 0;   // before it is passed on
        // >= 0: a copy of the reply this long after it is passed on, the replies behind it not
        // held back for it (a line repeater, a gateway that retries).
        int copy_after_ms = -1;
    };
    using Script = std::function<Fault(int nth)>;
    // As Script, seeing the reply: a fault aimed at one kind of message wherever it falls.
    using ReplyScript = std::function<Fault(int nth, const std::vector<std::uint8_t>& reply)>;
    // The size of a whole reply from the bytes at hand, or 0 while too few have come.
    using Framing = std::function<std::size_t(const std::vector<std::uint8_t>&)>;
    // Edits the n-th reply (over all connections) before it is passed on.
    using Rewrite = std::function<void(int nth, std::vector<std::uint8_t>& reply)>;

    static std::size_t enip_frame(const std::vector<std::uint8_t>& b) {
        if (b.size() < 24) return 0;
        const std::size_t n = 24 + (static_cast<std::size_t>(b[3]) << 8 | b[2]);
        return b.size() >= n ? n : 0;
    }

    // OPC UA over TCP: an 8-byte header whose bytes 4-7 hold the whole message's length, little-endian.
    static std::size_t ua_frame(const std::vector<std::uint8_t>& b) {
        if (b.size() < 8) return 0;
        const std::size_t n = static_cast<std::size_t>(b[4]) | static_cast<std::size_t>(b[5]) << 8 |
                              static_cast<std::size_t>(b[6]) << 16 | static_cast<std::size_t>(b[7]) << 24;
        return b.size() >= n ? n : 0;
    }

    // ISO on TCP (S7): a 4-byte TPKT header whose bytes 2-3 hold the whole packet's length, big-endian.
    static std::size_t tpkt_frame(const std::vector<std::uint8_t>& b) {
        if (b.size() < 4) return 0;
        const std::size_t n = static_cast<std::size_t>(b[2]) << 8 | b[3];
        return n >= 4 && b.size() >= n ? n : 0;
    }

    // Modbus TCP: the MBAP header's bytes 4-5 hold the length of what follows byte 5, big-endian.
    static std::size_t mbap_frame(const std::vector<std::uint8_t>& b) {
        if (b.size() < 6) return 0;
        const std::size_t n = 6 + (static_cast<std::size_t>(b[4]) << 8 | b[5]);
        return b.size() >= n ? n : 0;
    }

    // MC protocol 3E binary frame, request or response: bytes 7-8 hold the length of what follows
    // byte 8, little-endian.
    static std::size_t mc3e_frame(const std::vector<std::uint8_t>& b) {
        if (b.size() < 9) return 0;
        const std::size_t n = 9 + (static_cast<std::size_t>(b[8]) << 8 | b[7]);
        return b.size() >= n ? n : 0;
    }

    // Up to and with the first of `ends`: a line protocol's command (CR) or its reply (ACK or NAK).
    static Framing ended_by(std::vector<std::uint8_t> ends) {
        return [ends = std::move(ends)](const std::vector<std::uint8_t>& b) -> std::size_t {
            const auto at = std::find_first_of(b.begin(), b.end(), ends.begin(), ends.end());
            return at == b.end() ? 0 : static_cast<std::size_t>(at - b.begin()) + 1;
        };
    }

    // `request_framing`: how the driver's requests are cut, when not as the replies are.
    ReplyFaultProxy(int upstream_port, Script script, Framing framing = enip_frame, Framing request_framing = {})
        : _upstream(upstream_port), _script(std::move(script)), _framing(std::move(framing)),
          _request_framing(request_framing ? std::move(request_framing) : _framing) {
        const LoopbackListener listener = listen_on_loopback();
        _fd = listener.fd;
        _port = listener.port;
        stamp_arrivals(_fd);
        _acceptor = std::thread([this] { accept_loop(); });
    }
    ~ReplyFaultProxy() {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        _acceptor.join();
        for (auto& t : _threads) t.join();
        for (int fd : _fds) ::close(fd);
        if (_fd >= 0) ::close(_fd);
    }
    ReplyFaultProxy(const ReplyFaultProxy&) = delete;
    ReplyFaultProxy& operator=(const ReplyFaultProxy&) = delete;

    // Set before the first connection.
    void rewrite_replies(Rewrite rewrite) {
        std::lock_guard lock(_mutex);
        _rewrite = std::move(rewrite);
    }

    // In place of the script given at construction; set before the first connection.
    void script_replies(ReplyScript script) {
        std::lock_guard lock(_mutex);
        _reply_script = std::move(script);
    }

    // While held, no reply is passed on; they follow, late, once let go.
    void hold_replies(bool on) {
        _hold_after = -1;
        _held = on;
    }
    // Passes `n` more replies on, then holds them as hold_replies(true).
    void hold_replies_after(int n) {
        if (n <= 0) return hold_replies(true);
        _hold_after = n;
    }
    // Closes every connection; new ones are taken as before.
    void drop_connections() {
        std::lock_guard lock(_mutex);
        for (int fd : _fds) ::shutdown(fd, SHUT_RDWR);
    }
    // Closes every connection and the port, so that connecting is refused, until come_back.
    void go_away() {
        _away = true;
        while (_listening.load() && !stopping()) pause(5);
        drop_connections();
    }
    void come_back() { _away = false; }
    // While on, each connection is closed as soon as a request has come on it, which is not passed on.
    void close_at_requests(bool on) { _close_at_request = on; }
    // While on, each request is passed on, and the reply it gets is dropped and the connection
    // closed instead: the peer carried it out, its answer never came.
    void take_then_close_at_requests(bool on) { _take_then_close = on; }

    int port() const { return _port; }
    int connections() const { return _connections.load(); }
    // How long, within [from, to] (steady-clock seconds), a request of the driver's had gone to
    // the peer and its reply had not yet been passed back: the time the device side took to
    // answer, as the driver's link sees it, counted once where requests overlap.
    double answering_s(double from, double to) const {
        std::vector<std::pair<double, double>> spans;
        {
            std::lock_guard lock(_mutex);
            for (const auto& [asked, answered] : _exchanges)
                if (answered > from && asked < to) spans.emplace_back(std::max(asked, from), std::min(answered, to));
        }
        std::sort(spans.begin(), spans.end());
        double total = 0, covered_to = from;
        for (const auto& [a, b] : spans) {
            const double start = std::max(a, covered_to);
            if (b > start) total += b - start;
            covered_to = std::max(covered_to, b);
        }
        return total;
    }
    // The longest any request waited at the device side for its reply within [from, to]: from its
    // arrival (before `from` too) until its reply was passed back, the connection ended without
    // one, or `to`, whichever came first. 0 when none waited there.
    double longest_wait_s(double from, double to) const {
        double longest = 0;
        const auto wait = [&](double asked, double until) {
            if (asked < to && until > from) longest = std::max(longest, std::min(until, to) - asked);
        };
        std::vector<std::shared_ptr<Later>> laters;
        {
            std::lock_guard lock(_mutex);
            laters = _laters;
        }
        // A connection's own lock is never taken under _mutex: its threads take _mutex under it.
        // The unanswered first, then the answered: a request answered in between is in both.
        for (const auto& later : laters) {
            std::lock_guard own(later->mutex);
            const double until = later->closed_at > 0 ? later->closed_at : now_s();
            for (const double asked : later->asked) wait(asked, until);
        }
        std::lock_guard lock(_mutex);
        for (const auto& [asked, answered] : _exchanges) wait(asked, answered);
        return longest;
    }
    int replies() const { return _replies.load(); }
    // Copies sent later (copy_after_ms) so far.
    int later_copies() const { return _later_copies.load(); }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        return a;
    }
    bool stopping() const {
        std::lock_guard lock(_mutex);
        return _stop;
    }
    bool pause(int ms) {
        std::unique_lock lock(_mutex);
        return !_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _stop; });
    }
    static double now_s() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 50) > 0;
    }
    // The kernel stamps each segment with its receive time (sockets accepted inherit it).
    static void stamp_arrivals(int fd) {
        const int flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags);
    }
    // Some bytes, or false at the end of the stream, an error or a stop. `arrived`: when the last
    // of them reached this host (steady-clock seconds; now when the kernel did not say).
    bool receive(int fd, std::vector<std::uint8_t>& into, double* arrived = nullptr) {
        while (!stopping()) {
            if (!readable(fd)) continue;
            std::uint8_t chunk[4096];
            iovec iov{chunk, sizeof chunk};
            alignas(cmsghdr) char control[256];
            msghdr m{};
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t r = ::recvmsg(fd, &m, 0);
            if (r <= 0) return false;
            into.insert(into.end(), chunk, chunk + r);
            if (arrived) *arrived = arrival_of(m);
            return true;
        }
        return false;
    }
    static double arrival_of(msghdr& m) {
        const double now = now_s();
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING) continue;
            scm_timestamping stamps{};
            std::memcpy(&stamps, CMSG_DATA(c), sizeof stamps);
            if (stamps.ts[0].tv_sec == 0 && stamps.ts[0].tv_nsec == 0) break;
            timespec real{};
            ::clock_gettime(CLOCK_REALTIME, &real);
            const double ago = static_cast<double>(real.tv_sec - stamps.ts[0].tv_sec) +
                               static_cast<double>(real.tv_nsec - stamps.ts[0].tv_nsec) / 1e9;
            return now - std::clamp(ago, 0.0, 60.0);
        }
        return now;
    }
    static void send_all(int fd, const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
            if (r <= 0) return;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
    }

    void accept_loop() {
        while (!stopping()) {
            if (_away.load() != (_fd < 0)) {
                if (_fd >= 0) {
                    ::close(_fd);
                    _fd = -1;
                } else {
                    try {
                        _fd = listen_on_loopback(_port).fd;
                        stamp_arrivals(_fd);
                    } catch (const std::runtime_error&) {
                        // The port is not free yet: tried again at the next turn.
                    }
                }
                _listening = _fd >= 0;
            }
            if (_fd < 0) {
                pause(5);
                continue;
            }
            if (!readable(_fd)) continue;
            const int client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in a = loopback(_upstream);
            if (peer < 0 || ::connect(peer, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                if (peer >= 0) ::close(peer);
                continue;
            }
            ++_connections;
            stamp_arrivals(client);
            std::lock_guard lock(_mutex);
            _fds.push_back(client);
            _fds.push_back(peer);
            auto later = std::make_shared<Later>();
            _laters.push_back(later);
            _threads.emplace_back([this, client, peer, later] { forward_requests(client, peer, *later); });
            _threads.emplace_back([this, client, peer, later] { forward_replies(peer, client, *later); });
            _threads.emplace_back([this, client, later] { send_later(client, *later); });
        }
    }
    // A connection's copies still to be sent later, with when; the connection's sends take turns.
    struct Later {
        std::mutex mutex;
        std::condition_variable due;
        std::vector<std::pair<std::chrono::steady_clock::time_point, std::vector<std::uint8_t>>> copies;
        std::mutex sending;
        bool ended = false;
        std::deque<double> asked;  // when each request still unanswered arrived, in order
        double closed_at = 0;      // when the connection ended, leaving those unanswered
    };
    static void closed(Later& later) {
        std::lock_guard lock(later.mutex);
        if (later.closed_at == 0) later.closed_at = now_s();
    }
    void forward_requests(int from, int to, Later& later) {
        std::vector<std::uint8_t> buf, whole;
        double arrived = 0;
        while (receive(from, buf, &arrived)) {
            if (_close_at_request) {
                ::shutdown(from, SHUT_RDWR);
                break;
            }
            // Each whole request is timed from its arrival until its reply goes back (counted
            // before it goes, so that a quick reply finds it).
            whole.insert(whole.end(), buf.begin(), buf.end());
            while (const std::size_t n = _request_framing(whole)) {
                {
                    std::lock_guard lock(later.mutex);
                    later.asked.push_back(arrived);
                }
                whole.erase(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            }
            send_all(to, buf.data(), buf.size());
            buf.clear();
        }
        closed(later);
        ::shutdown(to, SHUT_RDWR);
    }
    void send_later(int to, Later& later) {
        std::unique_lock lock(later.mutex);
        for (;;) {
            if (stopping() || (later.ended && later.copies.empty())) return;
            if (later.copies.empty()) {
                later.due.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
            const auto first = std::min_element(later.copies.begin(), later.copies.end());
            if (std::chrono::steady_clock::now() < first->first) {
                later.due.wait_until(lock, std::min(first->first, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
                continue;
            }
            const std::vector<std::uint8_t> copy = std::move(first->second);
            later.copies.erase(first);
            lock.unlock();
            {
                std::lock_guard sending(later.sending);
                send_all(to, copy.data(), copy.size());
            }
            ++_later_copies;
            lock.lock();
        }
    }
    void forward_replies(int from, int to, Later& later) {
        struct End {
            Later& later;
            ~End() {
                closed(later);
                std::lock_guard lock(later.mutex);
                later.ended = true;
                later.due.notify_all();
            }
        } const end{later};
        std::vector<std::uint8_t> buf;
        while (receive(from, buf)) {
            while (const std::size_t n = _framing(buf)) {
                const int nth = _replies++;
                std::vector<std::uint8_t> reply(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
                ReplyScript by_reply;
                {
                    std::lock_guard lock(_mutex);
                    by_reply = _reply_script;
                }
                const Fault f = by_reply ? by_reply(nth, reply) : _script ? _script(nth) : Fault{};
                {
                    std::lock_guard lock(_mutex);
                    if (_rewrite) _rewrite(nth, reply);
                }
                if (f.delay_ms > 0 && !pause(f.delay_ms)) return;
                if (int left = _hold_after.load(); left == 0) {
                    if (_hold_after.compare_exchange_strong(left, -1)) _held = true;
                }
                while (_held.load())
                    if (!pause(5)) return;
                if (_take_then_close) {
                    ::shutdown(to, SHUT_RDWR);
                    ::shutdown(from, SHUT_RDWR);
                    return;
                }
                {
                    std::lock_guard sending(later.sending);
                    for (int i = 0; i < f.copies; ++i) send_all(to, reply.data(), reply.size());
                }
                if (f.copies > 0) answered(later);
                if (f.copy_after_ms >= 0) {
                    std::lock_guard lock(later.mutex);
                    later.copies.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(f.copy_after_ms), reply);
                    later.due.notify_all();
                }
                if (int left = _hold_after.load(); left > 0) _hold_after.compare_exchange_strong(left, left - 1);
                buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            }
        }
        ::shutdown(to, SHUT_RDWR);
    }

    // A reply went back: the oldest request still unanswered on its connection is answered.
    void answered(Later& later) {
        double asked = 0;
        {
            std::lock_guard lock(later.mutex);
            if (later.asked.empty()) return;
            asked = later.asked.front();
            later.asked.pop_front();
        }
        std::lock_guard lock(_mutex);
        _exchanges.emplace_back(asked, now_s());
    }

    int _upstream;
    Script _script;
    Framing _framing;
    Framing _request_framing;
    Rewrite _rewrite;  // guarded by _mutex
    ReplyScript _reply_script;  // guarded by _mutex
    int _fd = -1;  // the accept thread's: it closes and opens the port as _away says
    int _port = 0;
    std::atomic<bool> _close_at_request{false};
    std::atomic<bool> _take_then_close{false};
    std::atomic<bool> _away{false};
    std::atomic<bool> _listening{true};
    std::atomic<bool> _held{false};
    std::atomic<int> _hold_after{-1};  // replies still passed on before the hold; -1: none set
    std::atomic<int> _connections{0};
    std::atomic<int> _replies{0};
    std::atomic<int> _later_copies{0};
    mutable std::mutex _mutex;  // guards _stop, _threads, _fds, _rewrite, _reply_script, _exchanges and _laters
    std::vector<std::pair<double, double>> _exchanges;  // each request's time to its reply
    std::vector<std::shared_ptr<Later>> _laters;        // every connection's, for its requests unanswered
    std::condition_variable _wake;
    bool _stop = false;
    std::vector<std::thread> _threads;
    std::vector<int> _fds;
    std::thread _acceptor;
};

}  // namespace velquor::test
