/*
 * Offers blocking connect, send and receive calls with deadlines on top of Boost.Asio's
 * asynchronous operations. Each passes run() a lambda that starts one operation, and run() drives
 * the private io_context on the calling thread until the operation, its timer or an abort ends it.
 * A failed operation closes the socket and throws TransportError, so connect() has to come before
 * the next transfer. The polling helpers use the native descriptor directly and bypass the
 * io_context.
 */
#include "protocols/tcp_channel.h"
#include "protocols/tcp_stream.h"

#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "protocols/tcp_stream.h"

namespace velquor::protocols {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// The socket is tied to _io, so _io has to be constructed first.
TcpChannel::TcpChannel() : _socket(_io) {}

TcpChannel::~TcpChannel() { close(); }

bool TcpChannel::is_open() const { return _socket.is_open(); }

bool TcpChannel::peer_closed() const {
    // native_handle() is not a const member in Asio, hence the cast. The qualified name picks the
    // free function over this method.
    return _socket.is_open() && protocols::peer_closed(const_cast<boost::asio::ip::tcp::socket&>(_socket).native_handle());
}

std::size_t TcpChannel::discard_input(Duration wait) {
    if (!_socket.is_open()) return 0;
    const int fd = _socket.native_handle();
    // Rounded up, so a wait of 0.5 ms polls for 1 ms instead of not waiting. The wait applies to
    // each poll, so every chunk received starts the quiet period again.
    const int wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    std::size_t dropped = 0;
    char junk[512];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0 || !(p.revents & POLLIN)) break;
        const auto n = ::recv(fd, junk, sizeof junk, MSG_DONTWAIT);
        if (n <= 0) break;  // a close is for the next request to find
        dropped += static_cast<std::size_t>(n);
        // With full 512-byte chunks, 128 of them make exactly 65536 and go on; the 129th reaches
        // 66048 and ends the loop.
        if (dropped > 65536) break;  // a device that never falls quiet is not waited out
    }
    return dropped;
}

void TcpChannel::acknowledge_now() noexcept {
    if (_socket.is_open()) protocols::acknowledge_now(_socket.native_handle());
}

void TcpChannel::close() noexcept {
    error_code ignored;
    if (_socket.is_open()) {
        _socket.shutdown(tcp::socket::shutdown_both, ignored);
        _socket.close(ignored);
    }
}

// Starts one asynchronous operation through `start(handler)` and runs the private io_context until
// it completes or the deadline passes; on the deadline the socket is closed, which aborts the
// operation. Any failure closes the connection: the byte stream is no longer in step.
template <typename Start, typename Cancel>
void TcpChannel::run(Start&& start, Cancel&& cancel, Duration timeout, const char* what) {
    _io.restart();
    // An abort stops the io_context; one that came before restart() is seen here. After either,
    // the channel never runs again, so the handlers left queued are only destroyed with it.
    if (_aborted) {
        close();
        throw TransportError(std::string(what) + " stopped");
    }
    // Not a success value, so result reads as success only if the handler stored one.
    error_code result = asio::error::would_block;
    bool timed_out = false;
    asio::steady_timer timer(_io);
    timer.expires_after(timeout);
    // The handlers refer to locals of this call. That holds because _io.run() returns only after
    // both have run, or after an abort, when they are not run later.
    start([&](const error_code& ec) {
        result = ec;
        timer.cancel();
    });
    timer.async_wait([&](const error_code& ec) {
        if (ec) return;  // cancelled: the operation finished first
        timed_out = true;
        // Closing the socket does not stop a name lookup, so connect() passes a cancel that
        // reaches the resolver; the other operations pass an empty one.
        cancel();
        error_code ignored;
        _socket.close(ignored);
    });
    _io.run();
    if (_aborted) {
        close();
        throw TransportError(std::string(what) + " stopped");
    }
    // Tested before result: closing the socket ends the pending operation with an error of its
    // own, which would otherwise hide the timeout.
    if (timed_out) {
        close();
        throw TransportError(std::string(what) + " timed out", true, false);
    }
    if (result) {
        const bool eof = result == asio::error::eof;
        close();
        throw TransportError(eof ? std::string("the device closed the connection") : result.message(), false, eof);
    }
}

void TcpChannel::set_abort_signal(std::shared_ptr<AbortSignal> signal) {
    // The old hook goes first, so a null signal simply detaches. Detaching does not clear
    // _aborted.
    _abort_hook.reset();
    if (!signal) return;
    _abort_hook = std::make_unique<AbortHook>(std::move(signal), [this] {
        // Set before stop(), so that run() finds the flag when _io.run() returns.
        _aborted = true;
        _io.stop();
    });
}

void TcpChannel::connect(const std::string& host, std::uint16_t port, Duration timeout) {
    close();
    // One deadline covers lookup and connection: with a 5 s timeout, a lookup of 2 s leaves 3 s
    // for the connection.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    tcp::resolver resolver(_io);
    tcp::resolver::results_type endpoints;
    run(
        [&](auto handler) {
            resolver.async_resolve(host, std::to_string(port), [&, handler](const error_code& ec, tcp::resolver::results_type r) {
                endpoints = std::move(r);
                handler(ec);
            });
        },
        [&] { resolver.cancel(); }, timeout, "name resolution");
    auto left = deadline - std::chrono::steady_clock::now();
    if (left < Duration::zero()) left = Duration::zero();
    run(
        [&](auto handler) {
            asio::async_connect(_socket, endpoints,
                                [handler](const error_code& ec, const tcp::endpoint&) { handler(ec); });
        },
        [] {}, left, "connect");
    // On loopback, TCP can join a socket to itself when the system picks the target port as the
    // source port. Such a connection has no device behind it and is reported as refused.
    if (connected_to_itself(_socket.native_handle())) {
        close();
        throw TransportError(std::strerror(ECONNREFUSED));
    }
    error_code ignored;
    // Turns off Nagle's algorithm, so small requests go out without waiting for earlier data to be
    // acknowledged. A failure here is ignored because the connection still works.
    _socket.set_option(tcp::no_delay(true), ignored);
}

void TcpChannel::write_all(const void* data, std::size_t size, Duration timeout) {
    if (!_socket.is_open()) throw TransportError("not connected");
    run(
        [&](auto handler) {
            // async_write completes only when the whole buffer is sent or an error occurs. The
            // data is not copied, so it must stay valid until this call returns.
            asio::async_write(_socket, asio::buffer(data, size),
                              [handler](const error_code& ec, std::size_t) { handler(ec); });
        },
        [] {}, timeout, "send");
}

void TcpChannel::read_exact(void* data, std::size_t size, Duration timeout) {
    if (!_socket.is_open()) throw TransportError("not connected");
    run(
        [&](auto handler) {
            // Completes only with exactly size bytes. If the peer closes after a part of them, the
            // call throws and the bytes already in data are not a full message.
            asio::async_read(_socket, asio::buffer(data, size),
                             [handler](const error_code& ec, std::size_t) { handler(ec); });
        },
        [] {}, timeout, "receive");
}

}  // namespace velquor::protocols
