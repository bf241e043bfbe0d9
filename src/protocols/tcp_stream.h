#pragma once
// A TCP connection and a TCP listener on their native descriptors, every wait bounded by poll().
// Unlike TcpChannel these are shared between threads: one thread may wait in receive() or
// accept() while another calls shutdown(), which wakes the waiter at once. The descriptor is
// closed only by the destructor, so it stays valid until every holder (a reader, whoever shuts it
// down) has let go of the shared_ptr: no thread ever works on a number the system has reused.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "protocols/tcp_channel.h"

namespace velquor::protocols {

// A failure of a socket call. `error_number` is the errno value (ECONNREFUSED, ETIMEDOUT, ...),
// 0 for a name that does not resolve.
class SocketError : public TransportError {
public:
    SocketError(const std::string& what, int error_number, bool timed_out = false)
        : TransportError(what, timed_out, false), _errno(error_number) {}
    int error_number() const { return _errno; }
    bool refused() const { return _errno == ECONNREFUSED; }

private:
    int _errno;
};

// Turns a host and port into the IPv4 addresses to try, in order; throws SocketError when the
// name does not resolve. A seam: a name lookup may leave the machine.
using TcpResolver = std::function<std::vector<sockaddr_in>(const std::string& host, std::uint16_t port)>;
// getaddrinfo, IPv4 only.
const TcpResolver& system_tcp_resolver();

// True when a connected IPv4 socket's two ends are the same address and port. Dialing a local
// port nobody listens on can end so (TCP's simultaneous open, when the system picks that very
// port as the source); such a link answers every request with the request itself, so it counts
// as refused.
bool connected_to_itself(int fd) noexcept;

// True when the peer of the connected socket `fd` has closed or reset its side. Checked before a
// request is sent: one sent into such a link could not be read, and would only meet the reset.
bool peer_closed(int fd) noexcept;

// What the peer's end has done with every byte sent on the connected socket `fd`, now.
enum class SentBytes {
    Acknowledged,  // all of them acknowledged by the peer's TCP (taken into its receive buffer)
    InFlight,      // some still queued or unacknowledged, the connection open
    LinkEnded,     // the connection closed or reset with some not acknowledged, or unknown
};
SentBytes sent_bytes_state(int fd) noexcept;
// How many bytes sent on the connected socket `fd` its peer's TCP has acknowledged so far; 0 when
// that cannot be told. It grows while the peer takes what it is sent.
std::uint64_t acknowledged_bytes(int fd) noexcept;

class TcpStream {
public:
    using Duration = std::chrono::steady_clock::duration;

    // Takes ownership of a connected descriptor.
    explicit TcpStream(int fd);
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Connects within `timeout` (name resolution included). `source`, when given, is the local
    // address to bind first. Throws SocketError: refused, "timed out" (timed_out()), unreachable,
    // a name that does not resolve.
    static std::shared_ptr<TcpStream> connect(const std::string& host, std::uint16_t port, Duration timeout,
                                              const TcpResolver& resolver = system_tcp_resolver(),
                                              const std::string& source = {});

    // Up to `size` bytes that have arrived, waiting at most `timeout` for the first: nullopt when
    // nothing came in time, 0 at the end of the stream. A zero timeout never waits. Throws
    // SocketError for a failed receive (a reset, keep-alive giving up, a shut-down socket).
    std::optional<std::size_t> receive_some(void* data, std::size_t size, Duration timeout);
    // Sends every byte within `timeout`; throws SocketError ("timed out" when it passed).
    void send_all(const void* data, std::size_t size, Duration timeout);
    // Ends both directions; any thread, any number of times. A receive waiting on another thread
    // returns at once.
    void shutdown() noexcept;
    bool is_shut_down() const { return _shut.load(); }
    // TCP keep-alive: first probe after `idle_s` of silence, then every `interval_s`, given up
    // after `count` unanswered probes. False when the system refused an option; the others stay.
    bool enable_keepalive(int idle_s, int interval_s, int count) noexcept;
    // Acknowledges what has been received at once (acknowledge_now below). False when refused.
    bool acknowledge_now() noexcept;
    // The peer's IPv4 address in dotted form, empty when unknown.
    std::string peer_ip() const;
    int native_handle() const { return _fd; }

private:
    const int _fd;
    std::atomic<bool> _shut{false};
};

class TcpListener {
public:
    using Duration = std::chrono::steady_clock::duration;

    // Binds `address` ("0.0.0.0" for every interface) at `port` and listens with `backlog`.
    // SO_REUSEADDR lets the port be bound again at once after the last listener closed, while
    // connections of the earlier one linger in TIME_WAIT; a second live listener is still refused.
    // Throws SocketError.
    TcpListener(const std::string& address, std::uint16_t port, int backlog);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // The next connection, waiting at most `timeout`: nullptr when none came. Throws SocketError
    // once the listener was shut down, or when accept fails otherwise.
    std::shared_ptr<TcpStream> accept(Duration timeout);
    // Stops listening; any thread. A waiting accept() fails at once.
    void shutdown() noexcept;
    std::uint16_t port() const { return _port; }

private:
    int _fd = -1;
    std::uint16_t _port = 0;
    std::atomic<bool> _shut{false};
};

// Acknowledges what socket `fd` has received at once rather than with the next send. A peer
// that writes twice in a row holds its second write until the first is acknowledged (Nagle), so
// a reply's copy would otherwise come only behind the next request. Not sticky: the stack falls
// back to delayed acknowledgements, so it is asked after every reply. False when refused.
bool acknowledge_now(int fd) noexcept;

}  // namespace velquor::protocols
