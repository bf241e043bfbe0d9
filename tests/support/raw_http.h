#pragma once
// A raw TCP connection to a server on 127.0.0.1, for requests no polite client would send
// (oversized trailers, bodies announced and never sent, connections held idle). Every read is
// bounded by a time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velquor::test {

class RawConnection {
public:
    // `source` binds the client's end to another loopback address ("127.0.0.2"), so that a test
    // can play a second host; the connection still goes to 127.0.0.1. `receive_buffer`, when not
    // 0, is the client's receive buffer (a suspended tablet's, say: what it holds unread).
    explicit RawConnection(std::uint16_t port, const char* source = nullptr, int receive_buffer = 0) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd >= 0 && receive_buffer > 0) ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (_fd >= 0 && source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                ::bind(_fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
                close();
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (_fd >= 0 && ::connect(_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) close();
    }
    ~RawConnection() { close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return _fd >= 0; }

    // False when the peer stopped taking bytes (reset or closed).
    bool send(const std::string& bytes) {
        std::size_t done = 0;
        while (_fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return _fd >= 0;
    }

    // What arrives until one whole answer is in (its header and Content-Length bytes of body),
    // the peer closes, or `timeout` passes.
    std::string read_reply(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (_fd >= 0 && !complete()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[65536];
            const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                _closed = true;
                break;
            }
            _in.append(buf, static_cast<std::size_t>(n));
        }
        std::string out = std::move(_in);
        _in.clear();
        return out;
    }

    // Takes at most `bytes` of what has arrived (and of what an earlier read kept), waiting at most
    // `timeout` for the first: a reader as slow as a test likes. How many it took; 0 when none came
    // in time or the peer closed.
    std::size_t take(std::size_t bytes, std::chrono::milliseconds timeout) {
        if (!_in.empty()) {
            const std::size_t n = std::min(bytes, _in.size());
            _in.erase(0, n);
            return n;
        }
        pollfd p{_fd, POLLIN, 0};
        if (_fd < 0 || ::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return 0;
        std::vector<char> buf(bytes);
        const ssize_t n = ::recv(_fd, buf.data(), buf.size(), 0);
        if (n <= 0) {
            _closed = n == 0 || errno != EINTR;
            return 0;
        }
        return static_cast<std::size_t>(n);
    }

    // Whether the peer has reset the connection or closed it, looking without reading a byte (a
    // client that does not read learns it so).
    bool gone_unread() const {
        pollfd p{_fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
        return _fd < 0 || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0);
    }

    // Whether the peer closed the connection (seen by the last read).
    bool closed_by_peer() const { return _closed; }

    // Whether the peer has closed the connection by now, looking without waiting; bytes that
    // arrived are kept for the next read_reply.
    bool closed_now() {
        while (_fd >= 0 && !_closed) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            char buf[65536];
            const ssize_t n = ::recv(_fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                _in.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) _closed = true;
            break;
        }
        return _closed;
    }

    void close() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }

private:
    bool complete() const {
        const auto end = _in.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        std::size_t length = 0;
        const auto cl = _in.find("\r\nContent-Length: ");
        if (cl != std::string::npos && cl < end) length = std::strtoull(_in.c_str() + cl + 18, nullptr, 10);
        return _in.size() >= end + 4 + length;
    }

    int _fd = -1;
    std::string _in;
    bool _closed = false;
};

// Connections from another loopback address (a second host) that never send a byte: the flood
// that one host on the network could hold against a server.
class SilentPeer {
public:
    SilentPeer(std::uint16_t port, std::size_t count, const char* source = "127.0.0.2") {
        for (std::size_t i = 0; i < count; ++i) _held.push_back(std::make_unique<RawConnection>(port, source));
    }
    std::size_t connected() const {
        std::size_t n = 0;
        for (const auto& c : _held) n += c->connected() ? 1 : 0;
        return n;
    }
    // How many of the connections the server has not closed.
    std::size_t still_open() {
        std::size_t n = 0;
        for (auto& c : _held) n += c->connected() && !c->closed_now() ? 1 : 0;
        return n;
    }

private:
    std::vector<std::unique_ptr<RawConnection>> _held;
};

// A WebSocket client that shakes hands on `path`, then sends one masked text frame of 4000 bytes
// one byte at a time: bytes keep arriving at the server, but no message is ever whole.
class DribblingWebSocket {
public:
    explicit DribblingWebSocket(std::uint16_t port, const char* source = nullptr, const std::string& path = "/ws")
        : _conn(port, source) {
        _conn.send("GET " + path +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        _open = _conn.read_reply().rfind("HTTP/1.1 101", 0) == 0;
        _frame = {'\x81', '\xfe', '\x0f', '\xa0', 'm', 'a', 's', 'k'};
        _frame.append(4000, 'x');
    }
    bool open() const { return _open; }
    // Sends the frame's next byte; false once the server has closed the connection.
    bool dribble() {
        if (!_open || _conn.closed_now()) return false;
        return _conn.send(std::string(1, _frame[_at++ % _frame.size()]));
    }
    bool closed_now() { return _conn.closed_now(); }

private:
    RawConnection _conn;
    std::string _frame;
    std::size_t _at = 0;
    bool _open = false;
};

// A local program that keeps `count` slow connections open, of the kinds given in turn, and opens
// each again as soon as the server cuts it: what a misbehaving program on the same machine does.
// A kind sends `opening` and then, when it trickles, one byte more every 200 ms; a WebSocket kind
// shakes hands on `opening`'s path and dribbles a frame that never ends.
class ReconnectingSlowProgram {
public:
    struct Kind {
        std::string opening;  // for a WebSocket, its path
        bool trickles = false;
        bool websocket = false;
    };
    ReconnectingSlowProgram(std::uint16_t port, const std::vector<Kind>& kinds, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            _threads.emplace_back([this, port, kind = kinds[i % kinds.size()]] {
                while (!_done) {
                    if (kind.websocket) {
                        DribblingWebSocket ws(port, nullptr, kind.opening);
                        for (int n = 0; !_done; ++n) {
                            if (n % 4 == 0 && !ws.dribble()) break;
                            if (ws.closed_now()) break;
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        }
                    } else {
                        RawConnection c(port);
                        c.send(kind.opening);
                        for (int n = 1; !_done && !c.closed_now(); ++n) {
                            if (n % 4 == 0 && kind.trickles && !c.send("a")) break;
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        }
                    }
                    if (!_done) ++_reopened;
                }
            });
    }
    ~ReconnectingSlowProgram() { stop(); }
    ReconnectingSlowProgram(const ReconnectingSlowProgram&) = delete;
    ReconnectingSlowProgram& operator=(const ReconnectingSlowProgram&) = delete;
    void stop() {
        _done = true;
        _threads.clear();
    }
    // How many connections it opened again after the server cut one.
    long reopened() const { return _reopened; }

private:
    std::atomic<bool> _done{false};
    std::atomic<long> _reopened{0};
    std::vector<std::jthread> _threads;  // last: joined before the flags go
};

// The status code of a raw answer ("HTTP/1.1 431 ..."), 0 when there is none.
inline int raw_status(const std::string& reply) {
    if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) return 0;
    return std::atoi(reply.c_str() + 9);
}

// A chunked POST whose trailer holds one field of `field_bytes` characters. `extra_headers` are
// whole lines, each ended by CR LF.
inline std::string oversized_trailer_request(const std::string& target, std::size_t field_bytes,
                                             const std::string& host = "127.0.0.1",
                                             const std::string& extra_headers = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n" + extra_headers +
           "\r\n1\r\na\r\n0\r\nX-Trailer: " + std::string(field_bytes, 'a') + "\r\n\r\n";
}

}  // namespace velquor::test
