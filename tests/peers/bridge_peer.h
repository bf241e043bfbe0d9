/*
 * Runs one background thread that accepts a connection, reads one request, logs it, asks the
 * handler for the answer, writes it and closes. The handler therefore runs on that thread, not the
 * test's. The request log is the state both threads touch, so a mutex guards it.
 */
#pragma once
// A stand-in for the studio's label bridge: an HTTP server on 127.0.0.1 (port from the system)
// that records each request and answers with what the test's handler returns. One connection at
// a time; stopped in the destructor.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velquor::test {

class BridgePeer {
public:
    struct Request {
        std::string method, target, token, content_type, body;
        // Tells a missing token header from one sent with an empty value; both leave the token
        // string empty.
        bool has_token = false;
    };
    struct Answer {
        int status = 200;
        std::string body = "{}";
    };
    using Handler = std::function<Answer(const Request&)>;

    explicit BridgePeer(Handler handler)
        : _handler(std::move(handler)), _acceptor(_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        _port = _acceptor.local_endpoint().port();
        // An accept must be pending before the thread starts, or run() would find no work and
        // return at once.
        accept();
        _thread = std::thread([this] { _io.run(); });
    }
    ~BridgePeer() {
        // Posted so that the acceptor is closed on the thread that uses it; it runs after any
        // exchange in progress, because serve() blocks that thread.
        boost::asio::post(_io, [this] {
            boost::system::error_code ec;
            _acceptor.close(ec);
            _io.stop();
        });
        _thread.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(_port); }
    std::vector<Request> requests() const {
        std::lock_guard lock(_m);
        return _requests;
    }

private:
    void accept() {
        _acceptor.async_accept([this](const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
            if (ec) return;
            serve(std::move(socket));
            // Armed again only after serve() returns, which is what keeps connections strictly one
            // after another.
            accept();
        });
    }

    void serve(boost::asio::ip::tcp::socket socket) {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        while (true) {
            http::request<http::string_body> req;
            http::read(socket, buffer, req, ec);
            if (ec) return;
            Request r;
            r.method = std::string(req.method_string());
            r.target = std::string(req.target());
            if (auto it = req.find("X-Bridge-Token"); it != req.end()) {
                r.has_token = true;
                r.token = std::string(it->value());
            }
            if (auto it = req.find(http::field::content_type); it != req.end()) r.content_type = std::string(it->value());
            r.body = req.body();
            {
                // Logged before the handler runs, so a client holding its answer finds its request
                // in requests(). The lock ends first, so the handler may call requests() itself.
                std::lock_guard lock(_m);
                _requests.push_back(r);
            }
            const Answer a = _handler(r);
            http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
            res.set(http::field::content_type, "application/json");
            res.body() = a.body;
            // Sets Content-Length from the body, so it must follow the body assignment.
            res.prepare_payload();
            res.keep_alive(false);
            http::write(socket, res, ec);
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
            return;
        }
    }

    Handler _handler;
    boost::asio::io_context _io;
    boost::asio::ip::tcp::acceptor _acceptor;
    std::uint16_t _port = 0;
    std::thread _thread;
    mutable std::mutex _m;
    std::vector<Request> _requests;
};

}  // namespace velquor::test
