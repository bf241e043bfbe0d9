/*
 * Opens, accepts and drives non-blocking IPv4 TCP sockets: an operation tries its system call
 * first and, when that would block, sleeps in poll() up to a deadline fixed on entry. connect()
 * and accept() hand out a stream that owns its descriptor. Failed socket calls travel as
 * SocketError with the errno, while a quiet wait gives an empty result from receive_some() and
 * accept(). Stream and listener both raise an atomic flag before shutting their socket down, so a
 * thread woken by the shutdown finds the flag already set.
 */
#include "protocols/tcp_stream.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velquor::protocols {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(int error_number) {
    // The kernel reports this errno too, for instance when keep-alive probes go unanswered, so
    // such a link answers timed_out() just like a passed deadline.
    if (error_number == ETIMEDOUT) throw SocketError("timed out", error_number, true);
    throw SocketError(std::strerror(error_number), error_number);
}

// Milliseconds left until `deadline`, for poll(), rounded up so that a wait never ends early.
int ms_left(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    // Never negative, since poll() takes a negative time-out as no limit. With 0 it still looks
    // once, so a socket that is ready right at the deadline counts.
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // poll() takes an int of milliseconds, so a longer wait is capped at about 11.5 days to keep
    // the cast in range.
    return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

// Waits for `events` until the deadline: false when it passed. Interrupted waits go on.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out again in each round, so signals cannot stretch the wait past
        // the deadline.
        const int rc = ::poll(&p, 1, ms_left(deadline));
        // Errors and hang-ups also land here, because poll() reports them unasked; the caller's
        // next socket call then finds out which it was.
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) throw_errno(errno);
    }
}

int new_socket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw_errno(errno);
    return fd;
}

sockaddr_in ipv4_address(const std::string& address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Only dotted numbers pass: a name such as "localhost" gives 0 here, not 1, and is refused
    // without a lookup.
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw SocketError("not an IPv4 address: " + address, EINVAL);
    return a;
}

// Connects `fd` to `to` by the deadline; the errno of the failure, 0 on success.
int connect_one(int fd, const sockaddr_in& to, Clock::time_point deadline) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        return connected_to_itself(fd) ? ECONNREFUSED : 0;
    if (errno != EINPROGRESS) return errno;
    // Writable only means that the attempt has ended, well or badly. The outcome is kept in
    // SO_ERROR, which is why it is read next.
    if (!wait_for(fd, POLLOUT, deadline)) return ETIMEDOUT;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
    if (error == 0 && connected_to_itself(fd)) return ECONNREFUSED;
    return error;
}

}  // namespace

bool peer_closed(int fd) noexcept {
    if (fd < 0) return false;
    pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    // POLLRDHUP is raised by the peer's close even while received bytes are still unread, so true
    // does not mean that the input is empty.
    if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) return true;
    char byte;
    // MSG_PEEK leaves the byte in the queue for the next real receive.
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

SentBytes sent_bytes_state(int fd) noexcept {
    if (fd < 0) return SentBytes::LinkEnded;
    // The state first: a count of 0 read after it was open means every byte was acknowledged
    // while it was, whatever came later. A reset empties the send queue without an
    // acknowledgement, so a closed state alone never says they arrived.
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return SentBytes::LinkEnded;
    // In CLOSE_WAIT the peer has ended its own sending but can still acknowledge ours, so the
    // count below keeps its meaning.
    if (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT) return SentBytes::LinkEnded;
    int queued = 0;
    // Counts the bytes not yet acknowledged, whether already transmitted or still waiting to be.
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return SentBytes::LinkEnded;
    return queued == 0 ? SentBytes::Acknowledged : SentBytes::InFlight;
}

std::uint64_t acknowledged_bytes(int fd) noexcept {
    if (fd < 0) return 0;
    // The C library's tcp_info stops short of the count; in the kernel's (which only ever grows at
    // its end) it is the 64-bit field at byte 120, since Linux 4.1.
    constexpr std::size_t AT = 120;
    std::array<unsigned char, 512> info{};
    socklen_t len = static_cast<socklen_t>(info.size());
    // The kernel sets `len` to what it filled in. The field ends at byte 128, so a shorter answer
    // does not hold it and yields 0.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, info.data(), &len) != 0 || len < AT + sizeof(std::uint64_t)) return 0;
    std::uint64_t acked = 0;
    std::memcpy(&acked, info.data() + AT, sizeof acked);
    return acked;
}

bool connected_to_itself(int fd) noexcept {
    sockaddr_in local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) return false;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) return false;
    return local.sin_family == AF_INET && peer.sin_family == AF_INET && local.sin_port == peer.sin_port &&
           local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

const TcpResolver& system_tcp_resolver() {
    static const TcpResolver resolver = [](const std::string& host, std::uint16_t port) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Without a socket type, getaddrinfo lists the same address once per type, and connect()
        // would try it repeatedly.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        // getaddrinfo codes are not errno values, so the error number is 0 and only the text tells
        // the cause.
        if (rc != 0) throw SocketError(::gai_strerror(rc), 0);
        std::vector<sockaddr_in> out;
        for (addrinfo* ai = found; ai; ai = ai->ai_next)
            if (ai->ai_family == AF_INET) out.push_back(*reinterpret_cast<const sockaddr_in*>(ai->ai_addr));
        ::freeaddrinfo(found);
        if (out.empty()) throw SocketError("no IPv4 address for " + host, 0);
        return out;
    };
    return resolver;
}

TcpStream::TcpStream(int fd) : _fd(fd) {
    // Every wait is a poll(); the calls themselves never block.
    const int flags = ::fcntl(_fd, F_GETFL, 0);
    // Descriptors from new_socket() and accept4() already carry the flag; this serves one handed
    // in from elsewhere.
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(_fd, F_SETFL, flags | O_NONBLOCK);
}

TcpStream::~TcpStream() { ::close(_fd); }

std::shared_ptr<TcpStream> TcpStream::connect(const std::string& host, std::uint16_t port, Duration timeout,
                                              const TcpResolver& resolver, const std::string& source) {
    // Taken before the lookup, and shared by all addresses: with a 5 s time-out, 2 s spent
    // resolving leave 3 s for every attempt together.
    const auto deadline = Clock::now() + timeout;
    const std::vector<sockaddr_in> targets = resolver(host, port);
    // Reported when a resolver returns an empty list without throwing.
    int error = EHOSTUNREACH;
    for (const sockaddr_in& to : targets) {
        const int fd = new_socket();
        // The stream owns the descriptor from here on, so a failed bind or connect closes it when
        // the pointer goes out of scope.
        auto stream = std::make_shared<TcpStream>(fd);
        if (!source.empty()) {
            // Port 0 fixes only the local address and leaves the source port to the system.
            const sockaddr_in from = ipv4_address(source, 0);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) throw_errno(errno);
        }
        error = connect_one(fd, to, deadline);
        if (error == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return stream;
        }
        // Once the shared deadline has passed, the remaining addresses have no time left. Other
        // errors, such as a refusal, go on to the next address, and the last one is thrown.
        if (error == ETIMEDOUT) break;
    }
    throw_errno(error);
}

std::optional<std::size_t> TcpStream::receive_some(void* data, std::size_t size, Duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const ssize_t n = ::recv(_fd, data, size, MSG_DONTWAIT);
        // 0 is the end of the stream, whether the peer closed or shutdown() ended reading on this
        // side.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) throw_errno(errno);
        // Looked at only once nothing is left to read, so bytes that had already arrived are still
        // delivered after a shutdown.
        if (_shut.load()) throw SocketError("the connection was shut down", ESHUTDOWN);
        if (!wait_for(_fd, POLLIN, deadline)) return std::nullopt;
    }
}

void TcpStream::send_all(const void* data, std::size_t size, Duration timeout) {
    const auto deadline = Clock::now() + timeout;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed link into EPIPE; otherwise SIGPIPE would by
        // default end the process.
        const ssize_t n = ::send(_fd, p, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            // The kernel may take only part: of 1000 bytes with 600 taken, the next round sends
            // the last 400.
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw_errno(errno);
        if (_shut.load()) throw SocketError("the connection was shut down", ESHUTDOWN);
        // Part of the data may have gone out by now, and the exception does not say how much.
        if (!wait_for(_fd, POLLOUT, deadline)) throw SocketError("timed out", ETIMEDOUT, true);
    }
}

void TcpStream::shutdown() noexcept {
    _shut.store(true);
    ::shutdown(_fd, SHUT_RDWR);
}

bool TcpStream::enable_keepalive(int idle_s, int interval_s, int count) noexcept {
    const int one = 1;
    bool ok = ::setsockopt(_fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) == 0;
    // `&& ok` stands last so that each option is still tried after an earlier one was refused.
    ok = ::setsockopt(_fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) == 0 && ok;
    ok = ::setsockopt(_fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) == 0 && ok;
    ok = ::setsockopt(_fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 && ok;
    return ok;
}

// The namespace is spelled out because this member hides the free function of the same name.
bool TcpStream::acknowledge_now() noexcept { return protocols::acknowledge_now(_fd); }

bool acknowledge_now(int fd) noexcept {
    const int one = 1;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one) == 0;
}

std::string TcpStream::peer_ip() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getpeername(_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return {};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

TcpListener::TcpListener(const std::string& address, std::uint16_t port, int backlog) : _port(port) {
    const sockaddr_in at = ipv4_address(address, port);
    _fd = new_socket();
    const int one = 1;
    if (::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(_fd, backlog) != 0) {
        // Saved first, since close() may change errno. The close is needed here because the
        // destructor does not run when a constructor throws.
        const int error = errno;
        ::close(_fd);
        throw_errno(error);
    }
    // Port 0 lets the system choose a free port; it is read back so that port() gives the real
    // one.
    if (port == 0) {
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        if (::getsockname(_fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) _port = ntohs(bound.sin_port);
    }
}

TcpListener::~TcpListener() { ::close(_fd); }

std::shared_ptr<TcpStream> TcpListener::accept(Duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Checked in every round, so an accept() woken by shutdown() reports the closed listener
        // rather than an error from accept4().
        if (_shut.load()) throw SocketError("the listener was closed", ESHUTDOWN);
        // On Linux an accepted socket does not inherit these flags from the listener, so they are
        // asked for again.
        const int fd = ::accept4(_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) return std::make_shared<TcpStream>(fd);
        // A connection that was reset while it waited in the queue is no failure of the listener.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) throw_errno(errno);
        if (!wait_for(_fd, POLLIN, deadline)) return nullptr;
    }
}

void TcpListener::shutdown() noexcept {
    _shut.store(true);
    ::shutdown(_fd, SHUT_RDWR);
}

}  // namespace velquor::protocols
