#include "protocols/opcua/ua_socket.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "protocols/tcp_stream.h"

namespace velquor::protocols::opcua {

SocketConnection::SocketConnection(boost::asio::ip::tcp::socket socket)
    : _socket(std::move(socket)), _linger(_socket.get_executor()) {
    boost::system::error_code ec;
    _socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
}

SocketConnection::~SocketConnection() {
    boost::system::error_code ec;
    _socket.close(ec);
}

void SocketConnection::start(BytesHandler on_bytes, ClosedHandler on_closed) {
    _on_bytes = std::move(on_bytes);
    _on_closed = std::move(on_closed);
    read();
}

std::string SocketConnection::remote_endpoint() const {
    boost::system::error_code ec;
    const auto ep = _socket.remote_endpoint(ec);
    if (ec) return "?";
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}

void SocketConnection::read() {
    if (_closed) return;
    _socket.async_read_some(boost::asio::buffer(_buffer),
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                                if (self->_closed) return;
                                if (ec) {
                                    self->close(ec == boost::asio::error::eof ? std::string() : ec.message());
                                    return;
                                }
                                if (!self->_closing && self->_on_bytes) self->_on_bytes(std::string_view(self->_buffer.data(), n));
                                self->read();
                            });
}

bool SocketConnection::peer_closed() { return !_closed && _socket.is_open() && protocols::peer_closed(_socket.native_handle()); }

void SocketConnection::send(std::string bytes) {
    if (_closed || _closing) return;
    _unsent.set(_unsent.bytes() + bytes.size());
    _pending += bytes.size();
    _queue.push_back({std::move(bytes), nullptr});
    if (!_writing) write();
}

void SocketConnection::send(std::shared_ptr<ChunkStream> stream) {
    if (_closed || _closing || !stream || stream->done()) return;
    _pending += stream->remaining();
    _queue.push_back({{}, std::move(stream)});
    if (!_writing) write();
}

namespace {
// The chunks of a message made ahead of the socket at one time.
constexpr std::size_t kChunksAhead = std::size_t{256} << 10;
}  // namespace

void SocketConnection::write() {
    // What was in flight has been written.
    std::size_t written = 0;
    for (const auto& b : _in_flight) written += b.size();
    _in_flight.clear();
    const bool was_above = _pending > _drained_below;
    _unsent.set(_unsent.bytes() - std::min(written, _unsent.bytes()));
    _pending -= std::min(written, _pending);
    if (was_above && _pending <= _drained_below && _on_drained && !_closed)
        boost::asio::post(_socket.get_executor(), [self = shared_from_this()] {
            if (!self->_closed && self->_on_drained) self->_on_drained();
        });
    if (_queue.empty() || _closed) {
        _writing = false;
        if (_closing) close();
        return;
    }
    _writing = true;
    std::size_t ahead = 0;
    while (!_queue.empty() && _in_flight.size() < 64 && ahead < kChunksAhead) {
        Out& o = _queue.front();
        if (!o.stream) {
            ahead += o.bytes.size();
            _in_flight.push_back(std::move(o.bytes));
            _queue.pop_front();
            continue;
        }
        while (!o.stream->done() && _in_flight.size() < 64 && ahead < kChunksAhead) {
            std::string c = o.stream->next();
            ahead += c.size();
            _unsent.set(_unsent.bytes() + c.size());
            _in_flight.push_back(std::move(c));
        }
        if (o.stream->done()) _queue.pop_front();
    }
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(_in_flight.size());
    for (const auto& b : _in_flight) buffers.emplace_back(boost::asio::buffer(b));
    boost::asio::async_write(_socket, buffers, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
        if (self->_closed) return;
        if (ec) {
            self->close(ec.message());
            return;
        }
        self->write();
    });
}

void SocketConnection::close_after_sending(std::chrono::milliseconds linger) {
    if (_closed || _closing) return;
    _closing = true;
    if (!_writing) {
        close();
        return;
    }
    _linger.expires_after(linger);
    _linger.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec) self->close();
    });
}

void SocketConnection::close(const std::string& reason) {
    if (_closed) return;
    _closed = true;
    boost::system::error_code ec;
    _linger.cancel();
    _socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    _socket.close(ec);
    _queue.clear();
    _in_flight.clear();
    _unsent.set(0);
    _pending = 0;
    _on_drained = nullptr;
    auto handler = std::move(_on_closed);
    // The bytes handler may be the caller; it is dropped (with what it holds) once that returns.
    boost::asio::post(_socket.get_executor(), [self = shared_from_this()] { self->_on_bytes = nullptr; });
    if (handler) handler(reason);
}

}  // namespace velquor::protocols::opcua
