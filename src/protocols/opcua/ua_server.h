#pragma once
// An OPC UA server over OPC UA TCP with SecurityPolicy None, on a thread of its own: the
// standard namespace-0 nodes plus the folders and variables a caller adds. Callbacks (a
// variable's write callback, the post-write handler, posted tasks) run on the server thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <mutex>

#include <boost/asio/ip/tcp.hpp>

#include "protocols/opcua/ua_server_core.h"

namespace velquor::protocols::opcua {

class Server {
public:
    explicit Server(ServerConfig config = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Namespaces in the order registered: the first is index 2.
    std::uint16_t register_namespace(const std::string& uri);
    std::vector<std::string> namespace_array() const;
    NodeId add_folder(const NodeId& parent, const QualifiedName& browse_name, const LocalizedText& display_name = {},
                      const NodeId& node_id = {});
    NodeId add_variable(const NodeId& parent, VariableSettings settings);
    DataValue read_value(const NodeId& node) const;
    // The server's own write of a variable's Value, checked like a client's write (data type
    // and value rank; the access levels are for clients). Subscriptions and the post-write
    // handler see it on the server thread. UaError with the refusal (BadTypeMismatch ...).
    // `status` other than Good marks the value as not the data source's (BadNoCommunication).
    void write_value(const NodeId& node, Variant value, StatusCode status = StatusCode());
    void set_post_write_handler(PostWriteHandler handler);
    // ServerCore::defer_write_result: in the post-write handler of a client's Write only.
    WriteSettler defer_write_result(std::size_t item) { return _core->defer_write_result(item); }
    // ServerCore::set_value_refresh; runs on the server thread. Set before start.
    void set_value_refresh(std::function<void()> refresh) { _core->set_value_refresh(std::move(refresh)); }

    // Listens on the endpoint's host and port and starts the thread. UaError
    // BadResourceUnavailable with the system's text when the port cannot be taken. A stopped
    // server does not start again.
    void start();
    // Ends every connection and the thread; nothing happens when not running.
    void stop();
    bool is_running() const { return _running; }
    std::uint16_t port() const { return _port; }
    std::string endpoint_url() const;
    // Runs `task` on the server thread (failures are logged).
    void post(std::function<void()> task);
    bool on_server_thread() const { return std::this_thread::get_id() == _thread_id.load(); }

private:
    void accept();

    boost::asio::io_context _io;
    std::unique_ptr<ServerCore> _core;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> _acceptor;
    std::thread _thread;
    std::atomic<std::thread::id> _thread_id{};
    std::atomic<bool> _running{false};
    std::atomic<bool> _stopped{false};
    std::atomic<bool> _io_done{false};
    std::uint16_t _port = 0;
    std::string _endpoint_url;
    mutable std::mutex _mutex;
};

}  // namespace velquor::protocols::opcua
