#include "protocols/http_server.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#ifdef __linux__
#include <pthread.h>
#endif

#include "core/error_log.h"

namespace velquor::protocols {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// An idle keep-alive connection, or a client that stops sending mid-request, is dropped after this.
constexpr auto IDLE_TIMEOUT = std::chrono::seconds(75);

bool is_parse_error(const beast::error_code& ec) {
    return ec.category() == beast::http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

HttpResponse json_error(int status, const std::string& detail) {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    std::string text;
    for (char c : detail) {
        if (c == '"' || c == '\\') text += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) text += c;
    }
    r.body = "{\"detail\": \"" + text + "\"}";
    return r;
}

HttpResponse internal_error() {
    HttpResponse r;
    r.status = 500;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = R"({"detail": "Internal Server Error"})";
    return r;
}

class Session;

}  // namespace

struct HttpServer::Impl {
    Impl(const std::string& host, std::uint16_t port, HttpHandler h, HttpServerOptions o)
        : handler(std::move(h)), options(std::move(o)), acceptor(io), pool(options.workers == 0 ? 1 : options.workers) {
        const tcp::endpoint ep{asio::ip::make_address(host), port};
        acceptor.open(ep.protocol());
#ifndef _WIN32
        // Lets a restarted program bind while old connections sit in TIME_WAIT. (On Windows the
        // same option would let another program take over a port in use.)
        acceptor.set_option(asio::socket_base::reuse_address(true));
#endif
        acceptor.bind(ep);
        acceptor.listen(asio::socket_base::max_listen_connections);
        bound_port = acceptor.local_endpoint().port();
    }

    void accept();
    void track(const std::shared_ptr<Session>& s);
    void untrack(Session* s);

    HttpHandler handler;
    HttpServerOptions options;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::thread_pool pool;
    std::vector<std::thread> io_threads;
    std::uint16_t bound_port = 0;
    std::atomic<bool> stopped{false};
    std::mutex sessions_lock;
    std::set<std::weak_ptr<Session>, std::owner_less<std::weak_ptr<Session>>> sessions;
    bool started = false;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, HttpServer::Impl& server) : _stream(std::move(socket)), _server(server) {}

    void run() {
        asio::dispatch(_stream.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    void close() {
        asio::post(_stream.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
            self->_stream.close();
        });
    }

private:
    void read() {
        _parser.emplace();
        _parser->body_limit(HttpServer::MAX_BODY_BYTES);
        _stream.expires_after(IDLE_TIMEOUT);
        if (!_server.options.head_check) {
            http::async_read(_stream, _buffer, *_parser,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
            return;
        }
        http::async_read_header(_stream, _buffer, *_parser,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        if (ec) return on_read(ec);
        std::optional<HttpResponse> answer;
        try {
            answer = _server.options.head_check(to_request(_parser->get()));
        } catch (...) {
            get_logger(_server.options.log_area).exception("HTTP header check failed");
            answer = internal_error();
        }
        if (answer) return write(std::move(*answer), false, _parser->get().method() == http::verb::head);
        http::async_read(_stream, _buffer, *_parser,
                         [self = shared_from_this()](beast::error_code ec2, std::size_t) { self->on_read(ec2); });
    }

    static HttpRequest to_request(const http::request<http::string_body>& req) {
        HttpRequest in;
        in.method = std::string(req.method_string());
        in.target = std::string(req.target());
        for (const auto& f : req) in.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        return in;
    }

    void on_read(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            HttpResponse r;
            r.status = 413;
            r.headers.emplace_back("Content-Type", "application/json");
            r.body = R"({"detail": "Request body too large"})";
            return write(std::move(r), false, false);
        }
        if (ec && _server.options.answer_malformed && is_parse_error(ec))
            return write(json_error(400, "Bad request: " + ec.message()), false, false);
        if (ec) return finish();
        auto req = _parser->release();
        HttpRequest in = to_request(req);
        in.body = std::move(req.body());
        const bool keep_alive = req.keep_alive();
        const bool head = req.method() == http::verb::head;
        _stream.expires_never();
        // The handler blocks (printers, PLCs): run it on the pool, then write on this connection.
        asio::post(_server.pool, [self = shared_from_this(), in = std::move(in), keep_alive, head]() mutable {
            HttpResponse out;
            try {
                out = self->_server.handler(in);
            } catch (...) {
                get_logger(self->_server.options.log_area).exception("HTTP handler failed for {} {}", in.method, in.target);
                out = internal_error();
            }
            asio::post(self->_stream.get_executor(), [self, out = std::move(out), keep_alive, head]() mutable {
                self->write(std::move(out), keep_alive, head);
            });
        });
    }

    void write(HttpResponse out, bool keep_alive, bool head) {
        auto res = std::make_shared<http::response<http::string_body>>();
        const bool once = _server.options.one_request_per_connection;
        res->version(once ? 10 : 11);
        res->result(static_cast<unsigned>(out.status));
        for (auto& [k, v] : out.headers) res->insert(k, v);
        const bool bodiless = out.status == 204 || out.status == 304 || (out.status >= 100 && out.status < 200);
        if (head || bodiless) {
            if (!bodiless) res->content_length(out.body.size());
        } else {
            res->body() = std::move(out.body);
            res->prepare_payload();
        }
        res->keep_alive(keep_alive && !once && !_server.stopped);
        _stream.expires_after(IDLE_TIMEOUT);
        http::async_write(_stream, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
            if (ec || !res->keep_alive()) return self->finish();
            self->read();
        });
    }

    void finish() {
        beast::error_code ec;
        _stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        _stream.close();
        _server.untrack(this);
    }

    beast::tcp_stream _stream;
    HttpServer::Impl& _server;
    beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::string_body>> _parser;
};

}  // namespace

void HttpServer::Impl::accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == asio::error::operation_aborted || stopped) return;
            get_logger(options.log_area).warning("HTTP accept failed: {}", ec.message());
        } else {
            auto s = std::make_shared<Session>(std::move(socket), *this);
            track(s);
            s->run();
        }
        if (!stopped) accept();
    });
}

void HttpServer::Impl::track(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(sessions_lock);
    sessions.insert(s);
}

void HttpServer::Impl::untrack(Session* s) {
    std::lock_guard lock(sessions_lock);
    for (auto it = sessions.begin(); it != sessions.end();) {
        auto p = it->lock();
        if (!p || p.get() == s) it = sessions.erase(it);
        else ++it;
    }
}

HttpServer::HttpServer(const std::string& host, std::uint16_t port, HttpHandler handler, std::size_t workers)
    : HttpServer(host, port, std::move(handler), [workers] {
          HttpServerOptions o;
          o.workers = workers;
          return o;
      }()) {}

HttpServer::HttpServer(const std::string& host, std::uint16_t port, HttpHandler handler, HttpServerOptions options)
    : _impl(std::make_unique<Impl>(host, port, std::move(handler), std::move(options))) {}

HttpServer::~HttpServer() { stop(); }

std::uint16_t HttpServer::port() const { return _impl->bound_port; }

void HttpServer::start() {
    if (_impl->started) return;
    _impl->started = true;
    _impl->accept();
    for (int i = 0; i < 2; ++i)
        _impl->io_threads.emplace_back([this] {
#ifdef __linux__
            if (!_impl->options.thread_name.empty())
                pthread_setname_np(pthread_self(), _impl->options.thread_name.substr(0, 15).c_str());
#endif
            try {
                _impl->io.run();
            } catch (...) {
                get_logger(_impl->options.log_area).exception("HTTP server thread failed");
            }
        });
}

void HttpServer::stop() {
    if (_impl->stopped.exchange(true)) return;
    asio::post(_impl->io, [this] {
        beast::error_code ec;
        _impl->acceptor.close(ec);
    });
    {
        std::lock_guard lock(_impl->sessions_lock);
        for (const auto& w : _impl->sessions)
            if (auto s = w.lock()) s->close();
    }
    // Handlers that are running finish first; their answers then go nowhere.
    _impl->pool.join();
    _impl->io.stop();
    for (auto& t : _impl->io_threads)
        if (t.joinable()) t.join();
}

}  // namespace velquor::protocols
