/*
 * Runs the protocol core on one io_context and one thread, and gives callers on other threads a
 * way in. start() binds the listening socket, queues the first accept and starts the thread; an
 * accepted socket is joined to a core connection by a sink for its output and two callbacks for
 * its input. Notifications and handler changes reach the thread through post(), while reads and
 * writes of nodes go straight to the address space. stop() closes down on that same thread before
 * joining it, and the destructor takes the core apart while the io_context still exists.
 */
#include "protocols/opcua/ua_server.h"

#include <chrono>
#include <future>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "core/error_log.h"
#include "core/thread_name.h"
#include "protocols/opcua/ua_socket.h"
#include "protocols/opcua/ua_log.h"

namespace velquor::protocols::opcua {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A server connection's output into its socket.
class SocketSink final : public ByteSink {
public:
    explicit SocketSink(std::shared_ptr<SocketConnection> socket) : _socket(std::move(socket)) {}
    void send(std::string bytes) override { _socket->send(std::move(bytes)); }
    void send_stream(std::shared_ptr<ChunkStream> stream) override { _socket->send(std::move(stream)); }
    void when_drained(std::size_t below, std::function<void()> drained) override {
        _socket->when_drained(below, std::move(drained));
    }
    std::size_t unsent_bytes() const override { return _socket->unsent_bytes(); }
    void close_after_sending() override { _socket->close_after_sending(); }

private:
    // Shared with the connection's sink owner: as long as the connection keeps its sink, the
    // socket stays alive.
    std::shared_ptr<SocketConnection> _socket;
};

}  // namespace

// _io is declared before _core, so it exists when the core builds its timers on it. The URL is
// read back from the core because `config` has been moved from.
Server::Server(ServerConfig config) : _core(std::make_unique<ServerCore>(_io, std::move(config))) {
    _endpoint_url = _core->config().endpoint_url;
}

Server::~Server() {
    stop();
    // The core's timers belong to the io_context: they go before it does.
    _core.reset();
    // Once run() has ended, the io_context counts as stopped and poll() would do nothing without
    // restart(). What is still queued, such as the cancelled wait of the housekeeping timer, then
    // runs and finds the core's alive flag expired.
    _io.restart();
    _io.poll();
}

std::uint16_t Server::register_namespace(const std::string& uri) { return _core->address_space().register_namespace(uri); }

std::vector<std::string> Server::namespace_array() const { return _core->address_space().namespaces(); }

NodeId Server::add_folder(const NodeId& parent, const QualifiedName& browse_name, const LocalizedText& display_name,
                          const NodeId& node_id) {
    return _core->address_space().add_folder(parent, browse_name, display_name, node_id);
}

NodeId Server::add_variable(const NodeId& parent, VariableSettings settings) {
    return _core->address_space().add_variable(parent, std::move(settings));
}

DataValue Server::read_value(const NodeId& node) const {
    return _core->address_space().read({node, attr::Value, {}, {}}, TimestampsToReturn::Both);
}

void Server::write_value(const NodeId& node, Variant value, StatusCode status) {
    WriteValue w;
    w.node_id = node;
    w.attribute_id = attr::Value;
    w.value = DataValue(std::move(value));
    w.value.status = status;
    StatusCode s;
    // With no thread running, or on the server thread itself, the write and its notifications are
    // both done before this returns.
    if (!_running || on_server_thread()) {
        s = _core->write_local(std::move(w));
    } else {
        // Stored here and now; what watches the node hears of it on the server thread.
        DataValue stored;
        s = _core->address_space().write(w, false, &stored);
        post([this, w = std::move(w), s, stored = std::move(stored)]() mutable {
            _core->notify_written(std::move(w), s, std::move(stored));
        });
    }
    // The caller gets the refusal as an exception, though the post-write handler is told of the
    // refused item as well.
    if (s.is_bad()) throw UaError(s, "write " + node.to_string());
}

void Server::set_post_write_handler(PostWriteHandler handler) {
    if (!_running) {
        _core->set_post_write_handler(std::move(handler));
        return;
    }
    post([this, h = std::move(handler)]() mutable { _core->set_post_write_handler(std::move(h)); });
}

std::string Server::endpoint_url() const {
    std::lock_guard lock(_mutex);
    return _endpoint_url;
}

void Server::post(std::function<void()> task) {
    asio::post(_io, [t = std::move(task)] {
        // An exception that left the task would also leave _io.run() and end the server thread.
        try {
            t();
        } catch (const std::exception& e) {
            opcua_log().warning("OPC UA server task failed: {}", e.what());
        }
    });
}

void Server::start() {
    if (_running) return;
    if (_stopped) throw UaError(status::BadInvalidState, "a stopped server does not start again");
    const EndpointUrl ep = parse_endpoint_url(_core->config().endpoint_url, true);
    const std::string where = ep.host + ":" + std::to_string(ep.port);
    boost::system::error_code ec;
    asio::ip::address address = asio::ip::make_address(ep.host, ec);
    // make_address() takes literal addresses; anything else is resolved as a host name, and the
    // first result is the one listened on.
    if (ec) {
        tcp::resolver resolver(_io);
        const auto results = resolver.resolve(ep.host, std::to_string(ep.port), tcp::resolver::passive, ec);
        if (ec || results.empty()) throw UaError(status::BadResourceUnavailable, "cannot listen on " + where + ": " + ec.message());
        address = results.begin()->endpoint().address();
    }
    auto acceptor = std::make_unique<tcp::acceptor>(_io);
    const tcp::endpoint endpoint(address, ep.port);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw UaError(status::BadResourceUnavailable, "cannot listen on " + where + ": " + ec.message());
    // Read back from the bound socket, since binding to port 0 lets the system pick the number.
    _port = acceptor->local_endpoint().port();
    {
        std::lock_guard lock(_mutex);
        const std::string host = ep.host.find(':') != std::string::npos ? "[" + ep.host + "]" : ep.host;
        _endpoint_url = "opc.tcp://" + host + ":" + std::to_string(_port) + ep.path;
        _core->set_endpoint_url(_endpoint_url);
    }
    _acceptor = std::move(acceptor);
    accept();
    _running = true;
    _io_done = false;
    std::promise<void> started;
    auto started_future = started.get_future();
    _thread = std::thread([this, &started] {
        set_thread_name("opcua");
        _thread_id = std::this_thread::get_id();
        started.set_value();
        try {
            _io.run();
        } catch (const std::exception& e) {
            opcua_log().error("OPC UA server thread ended: {}", e.what());
        }
        _io_done = true;
    });
    // `started` lives on this stack, so the thread must have used it before start() returns. By
    // then _thread_id is set too, and on_server_thread() answers correctly from the first callback
    // on.
    started_future.wait();
}

void Server::accept() {
    _acceptor->async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !_acceptor || !_acceptor->is_open()) return;
        if (!ec) {
            auto sock = std::make_shared<SocketConnection>(std::move(socket));
            auto conn = _core->open_connection(std::make_shared<SocketSink>(sock));
            // The connection owns the sink and the sink owns the socket. A strong pointer in the
            // socket's callbacks would close that ring and keep all three alive for good.
            std::weak_ptr<ServerConnection> weak = conn;
            sock->start(
                [weak](std::string_view bytes) {
                    if (auto c = weak.lock()) c->on_bytes(bytes);
                },
                [weak](const std::string&) {
                    if (auto c = weak.lock()) c->on_peer_closed();
                });
        }
        // Queues the next accept after a failed one too; the chain ends once the acceptor is
        // closed.
        accept();
    });
}

void Server::stop() {
    if (!_running) return;
    _running = false;
    _stopped = true;
    // The acceptor and the core are in use on the server thread, so they are closed there. The
    // caller has to be on another thread, as this method waits for the server thread and joins it.
    asio::post(_io, [this] {
        boost::system::error_code ec;
        if (_acceptor) _acceptor->close(ec);
        _core->shutdown();
    });
    // Error messages and closes flush within a moment; the thread then runs out of work.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!_io_done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!_io_done) _io.stop();
    if (_thread.joinable()) _thread.join();
    // The system may give the same id to a later thread, which on_server_thread() would then take
    // for this one.
    _thread_id = std::thread::id();
}

}  // namespace velquor::protocols::opcua
