#pragma once
// A blocking TCP connection whose every operation has a deadline. Asio's synchronous reads ignore
// SO_RCVTIMEO, so each call runs an asynchronous operation against a timer on a private
// io_context and closes the socket when the timer wins.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "protocols/abort_signal.h"

namespace velquor::protocols {

// Any failure of the connection itself: name resolution, connect, send, receive, time-out, or the
// peer closing. `closed_by_peer` tells an orderly close (end of stream) apart; `timed_out` a
// deadline that passed.
class TransportError : public std::runtime_error {
public:
    TransportError(const std::string& what, bool timed_out = false, bool closed_by_peer = false)
        : std::runtime_error(what), _timed_out(timed_out), _closed_by_peer(closed_by_peer) {}
    bool timed_out() const { return _timed_out; }
    bool closed_by_peer() const { return _closed_by_peer; }

private:
    bool _timed_out;
    bool _closed_by_peer;
};

class TcpChannel {
public:
    using Duration = std::chrono::steady_clock::duration;

    TcpChannel();
    ~TcpChannel();
    TcpChannel(const TcpChannel&) = delete;
    TcpChannel& operator=(const TcpChannel&) = delete;

    // Resolves `host` and connects within `timeout` (resolution included). Closes any earlier
    // connection first.
    void connect(const std::string& host, std::uint16_t port, Duration timeout);
    // Sends every byte within `timeout`.
    void write_all(const void* data, std::size_t size, Duration timeout);
    // Receives exactly `size` bytes within `timeout`.
    void read_exact(void* data, std::size_t size, Duration timeout);
    void close() noexcept;
    bool is_open() const;
    // The device closed or reset its side of the open connection.
    bool peer_closed() const;
    // Drops the bytes already received, and any that come within `wait` of the last one; the
    // count dropped. Bytes nobody asked for would otherwise begin the next reply.
    std::size_t discard_input(Duration wait = Duration::zero());
    // Acknowledges what has been received at once instead of with the next request. A device
    // whose stack holds a small send back until the last one is acknowledged (Nagle) then sends
    // it now, not in step with the next request.
    void acknowledge_now() noexcept;
    // Once `signal` is aborted, the operation in progress and every later one fail at once with
    // a TransportError (the connection is closed).
    void set_abort_signal(std::shared_ptr<AbortSignal> signal);

private:
    template <typename Start, typename Cancel>
    void run(Start&& start, Cancel&& cancel, Duration timeout, const char* what);

    boost::asio::io_context _io;
    boost::asio::ip::tcp::socket _socket;
    std::atomic<bool> _aborted{false};
    // Declared last: it is removed first, before the io_context its hook stops goes away.
    std::unique_ptr<AbortHook> _abort_hook;
};

}  // namespace velquor::protocols
