#pragma once
// A TCP connection on an io_context that moves bytes: reads into a handler, writes queued
// buffers in order, and closes once (after the queue has drained, when asked to). Used from the
// io_context's thread only. What waits to be written counts in the process's text total: a client
// that reads slowly holds the values sent to it.
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/text_budget.h"
#include "protocols/opcua/ua_secure_channel.h"

namespace velquor::protocols::opcua {

class SocketConnection : public std::enable_shared_from_this<SocketConnection> {
public:
    using BytesHandler = std::function<void(std::string_view)>;
    // Called once when the connection ends, with the error that ended it ("" for an orderly close).
    using ClosedHandler = std::function<void(const std::string& reason)>;

    explicit SocketConnection(boost::asio::ip::tcp::socket socket);
    ~SocketConnection();
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    void start(BytesHandler on_bytes, ClosedHandler on_closed);
    void send(std::string bytes);
    // A message whose chunks are made as the socket takes them, in its place among the rest.
    void send(std::shared_ptr<ChunkStream> stream);
    // `drained` is called (posted) each time the bytes not yet written fall to `below` or fewer.
    void when_drained(std::size_t below, std::function<void()> drained) {
        _drained_below = below;
        _on_drained = std::move(drained);
    }
    // Sends what is queued, then closes; closes anyway after `linger`.
    void close_after_sending(std::chrono::milliseconds linger = std::chrono::milliseconds(500));
    void close(const std::string& reason = {});
    bool is_open() const { return !_closed; }
    // Bytes handed to send() and not yet written to the socket (of a message's chunks not made
    // yet too).
    std::size_t unsent_bytes() const { return _pending; }
    // True when the peer has closed or reset its side, before this end has read the close.
    bool peer_closed();
    std::string remote_endpoint() const;

private:
    void read();
    void write();

    boost::asio::ip::tcp::socket _socket;
    boost::asio::steady_timer _linger;
    std::array<char, 65536> _buffer{};
    struct Out {
        std::string bytes;
        std::shared_ptr<ChunkStream> stream;
    };
    std::deque<Out> _queue;
    std::vector<std::string> _in_flight;
    // The bytes held here (not those a message's chunks are still to be made from), and those
    // not yet written.
    ClientTextBytes _unsent;
    std::size_t _pending = 0;
    std::size_t _drained_below = 0;
    std::function<void()> _on_drained;
    bool _writing = false;
    bool _closing = false;
    bool _closed = false;
    BytesHandler _on_bytes;
    ClosedHandler _on_closed;
};

}  // namespace velquor::protocols::opcua
