#pragma once
// A small HTTP and WebSocket client on 127.0.0.1 for the web viewer's tests. Every operation is
// bounded by a time-out, so a server that stops answering fails the test instead of hanging it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace velquor::test {

struct WebReply {
    int status = 0;
    std::string content_type;
    std::string allow;
    std::string body;
};

namespace web_detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto TIMEOUT = std::chrono::seconds(5);

// Runs the io_context until `done` or the time-out; false on time-out.
inline bool run_until(asio::io_context& io, const bool& done, std::chrono::steady_clock::duration timeout = TIMEOUT) {
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(50));
    return done;
}
}  // namespace web_detail

// One request on a connection of its own; status 0 when the server could not be reached. `host`
// is the Host header's value.
inline WebReply web_request(std::uint16_t port, const std::string& target, const std::string& method = "GET",
                            const std::string& host = "127.0.0.1") {
    using namespace web_detail;
    asio::io_context io;
    beast::tcp_stream stream(io);
    WebReply reply;
    bool done = false;
    beast::error_code failure;
    stream.expires_after(TIMEOUT);
    const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, host);
    req.keep_alive(false);
    http::response_parser<http::string_body> parser;
    parser.skip(method == "HEAD");  // a HEAD answer announces a body it does not carry
    beast::flat_buffer buffer;
    stream.async_connect(ep, [&](beast::error_code ec) {
        if (ec) return failure = ec, void(done = true);
        http::async_write(stream, req, [&](beast::error_code ec2, std::size_t) {
            if (ec2) return failure = ec2, void(done = true);
            http::async_read(stream, buffer, parser, [&](beast::error_code ec3, std::size_t) {
                failure = ec3;
                done = true;
            });
        });
    });
    if (!run_until(io, done) || failure) return reply;
    const auto& res = parser.get();
    reply.status = static_cast<int>(res.result_int());
    reply.content_type = std::string(res[http::field::content_type]);
    reply.allow = std::string(res[http::field::allow]);
    reply.body = res.body();
    return reply;
}

class WsClient {
public:
    // Connects to ws://127.0.0.1:<port><path>; connected() tells whether the handshake passed.
    // `host` is the Host header ("127.0.0.1:<port>" when empty); `origin`, when not empty, is
    // sent as the Origin header, as a browser page does. `source`, when not empty, is the
    // loopback address the client connects from ("127.0.0.3"), to play another machine.
    explicit WsClient(std::uint16_t port, const std::string& path = "/ws", const std::string& host = "",
                      const std::string& origin = "", const std::string& source = "")
        : _ws(_io) {
        using namespace web_detail;
        bool done = false;
        beast::error_code failure;
        _ws.read_message_max(0);  // as a browser: a message of any size is taken
        beast::get_lowest_layer(_ws).expires_after(TIMEOUT);
        if (!origin.empty())
            _ws.set_option(beast::websocket::stream_base::decorator(
                [origin](beast::websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
        const std::string host_header = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
        const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
        if (!source.empty()) {
            auto& socket = beast::get_lowest_layer(_ws).socket();
            socket.open(asio::ip::tcp::v4());
            socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address(source), 0));
        }
        beast::get_lowest_layer(_ws).async_connect(ep, [&](beast::error_code ec) {
            if (ec) return failure = ec, void(done = true);
            _ws.async_handshake(host_header, path, [&](beast::error_code ec2) {
                failure = ec2;
                done = true;
            });
        });
        _connected = run_until(_io, done) && !failure;
        beast::get_lowest_layer(_ws).expires_never();
    }

    bool connected() const { return _connected; }

    // The next text message; nullopt when none came in time or the connection ended.
    std::optional<std::string> read(std::chrono::steady_clock::duration timeout = web_detail::TIMEOUT) {
        using namespace web_detail;
        if (!_connected) return std::nullopt;
        bool done = false;
        beast::error_code failure;
        beast::flat_buffer buffer;
        beast::get_lowest_layer(_ws).expires_after(timeout);
        _ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
            failure = ec;
            done = true;
        });
        if (!run_until(_io, done, timeout) || failure) {
            _connected = false;
            return std::nullopt;
        }
        return beast::buffers_to_string(buffer.data());
    }

    bool send(const std::string& text) {
        using namespace web_detail;
        bool done = false;
        beast::error_code failure;
        beast::get_lowest_layer(_ws).expires_after(TIMEOUT);
        _ws.text(true);
        _ws.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
            failure = ec;
            done = true;
        });
        return run_until(_io, done) && !failure;
    }

    // Sends a ping, as some clients do on their own to keep a connection alive.
    bool ping() {
        using namespace web_detail;
        bool done = false;
        beast::error_code failure;
        beast::get_lowest_layer(_ws).expires_after(TIMEOUT);
        _ws.async_ping({}, [&](beast::error_code ec) {
            failure = ec;
            done = true;
        });
        return run_until(_io, done) && !failure;
    }

    // Why the server closed the connection, as its close frame said (empty without one).
    std::string close_reason() const { return std::string(_ws.reason().reason.c_str()); }
    int close_code() const { return _ws.reason().code; }

    // Drops the connection without a closing handshake, as a browser that loses its network.
    void drop() {
        boost::beast::error_code ec;
        boost::beast::get_lowest_layer(_ws).socket().close(ec);
        _connected = false;
    }

private:
    boost::asio::io_context _io;
    boost::beast::websocket::stream<boost::beast::tcp_stream> _ws;
    bool _connected = false;
};

}  // namespace velquor::test
