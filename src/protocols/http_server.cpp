#include "protocols/http_server.h"

#include "protocols/http_server_state.h"

namespace velquor::protocols {

using namespace http_server_detail;

namespace {

class WsSession;

// What the application holds of a connection: it does not keep the connection (or the server's
// socket objects) alive, so it may outlive the server; sends through it then go nowhere.
class WsHandle : public WebSocketConnection {
public:
    explicit WsHandle(std::weak_ptr<WsSession> session) : _session(std::move(session)) {}
    using WebSocketConnection::send_text;
    void send_text(std::shared_ptr<const std::string> text) override;
    void close() override;
    void close(std::uint16_t code, std::string reason) override;
    // From a fan-out on a server thread: joins the queue at once when the connection is idle.
    void send_text_here(std::shared_ptr<const std::string> text);
    std::chrono::steady_clock::time_point last_heard() const override;
    std::chrono::steady_clock::time_point stalled_since() const override;
    std::chrono::steady_clock::time_point keeping_up_since() const override;

private:
    std::weak_ptr<WsSession> _session;
};

// A TCP stream that notes when bytes come in, so that a WebSocket peer dribbling a frame shows as
// stalled although the library's reads of it go on.
class WatchedStream : public beast::tcp_stream {
public:
    explicit WatchedStream(beast::tcp_stream&& s) : beast::tcp_stream(std::move(s)) {}
    WatchedStream(WatchedStream&& other) noexcept
        : beast::tcp_stream(std::move(static_cast<beast::tcp_stream&>(other))),
          partial_since(other.partial_since.load(std::memory_order_relaxed)) {}

    template <class MutableBuffers, class ReadHandler>
    void async_read_some(const MutableBuffers& buffers, ReadHandler&& handler) {
        auto executor = asio::get_associated_executor(handler, get_executor());
        beast::tcp_stream::async_read_some(
            buffers, asio::bind_executor(executor, [this, h = std::decay_t<ReadHandler>(std::forward<ReadHandler>(handler))](
                                                       beast::error_code ec, std::size_t n) mutable {
                if (n > 0) {
                    std::int64_t none = 0;
                    partial_since.compare_exchange_strong(none, clock_now(), std::memory_order_relaxed);
                }
                std::move(h)(ec, n);
            }));
    }

    // Since when bytes came in that are not yet a whole message nor control frame; 0 when none.
    std::atomic<std::int64_t> partial_since{0};
};

// The closing handshake tears the TCP stream down as for the plain one (found by the WebSocket
// library through argument-dependent lookup).
[[maybe_unused]] void teardown(beast::role_type role, WatchedStream& stream, beast::error_code& ec) {
    beast::teardown(role, static_cast<beast::tcp_stream&>(stream), ec);
}
template <class Handler> void async_teardown(beast::role_type role, WatchedStream& stream, Handler&& handler) {
    beast::async_teardown(role, static_cast<beast::tcp_stream&>(stream), std::forward<Handler>(handler));
}

class WsSession : public http_server_detail::Closable, public std::enable_shared_from_this<WsSession> {
    // Defined ahead of the senders that use it: its type is deduced from this body.
    auto queue_op(std::shared_ptr<const std::string> text) {
        return [self = shared_from_this(), text = std::move(text)]() mutable {
            if (self->_ended) return;
            if (self->_queue.size() >= self->_server.options.max_pending_frames) return self->finish();
            self->_queue.push_back(std::move(text));
            if (self->_queue.size() == 1) self->write_next();
        };
    }

public:
    WsSession(beast::tcp_stream stream, asio::ip::address peer, HttpServer::Impl& server)
        : Closable(std::move(peer)), _ws(WatchedStream(std::move(stream))), _silence(_ws.get_executor()),
          _server(server), _opened(clock_now()), _fd(beast::get_lowest_layer(_ws).socket().native_handle()) {
        set_asked();
    }

    // Stalled: a frame it has not taken for WS_WRITE_GRACE, a message it began to send and has not
    // finished for WS_PARTIAL_GRACE, or no whole message nor pong for three quarters of the silence
    // limit (it is pinged after half of it). A peer that only receives and answers pings is none.
    std::int64_t stalled_since() const override {
        const std::int64_t now = clock_now();
        std::int64_t since = 0;
        const auto consider = [&](std::int64_t at, auto grace) {
            if (at != 0 && now - at > std::chrono::duration_cast<std::chrono::steady_clock::duration>(grace).count() &&
                (since == 0 || at < since))
                since = at;
        };
        // A frame whose bytes the peer's end has all acknowledged waits only for this server to
        // take the write's completion, which a busy machine runs late: that peer takes its frames.
        // One whose peer goes on taking bytes is not stalled however long the frame: a browser
        // slow to take long texts still reads, and must not give way before clients that do not.
        if (const auto began = _write_began.load(std::memory_order_relaxed);
            began != 0 && sent_bytes_state(_fd) != SentBytes::Acknowledged)
            consider(std::max(began, last_taken()), WS_WRITE_GRACE);
        // Refused and being closed: its peer has only to take the close, it gives way at once.
        consider(_closing_since.load(std::memory_order_relaxed), std::chrono::milliseconds(0));
        consider(beast::get_lowest_layer(_ws).partial_since.load(std::memory_order_relaxed), WS_PARTIAL_GRACE);
        if (const auto limit = _server.options.websocket_silence_limit; limit.count() > 0)
            consider(_heard.load(std::memory_order_relaxed), limit * 3 / 4);
        return since;
    }

    std::int64_t keeping_up_since() const override {
        return _served.load(std::memory_order_relaxed) && stalled_since() == 0 ? _opened : 0;
    }

    bool opening() const override { return !_served.load(std::memory_order_relaxed) && stalled_since() == 0; }

    void run(http::request<http::string_body> req) {
        beast::get_lowest_layer(_ws).expires_never();
        // Pings a silent peer and drops one that does not answer within the silence limit, so
        // that sockets nobody reads cannot hold the viewers' places.
        auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
        if (_server.options.websocket_silence_limit.count() > 0) {
            timeout.idle_timeout = _server.options.websocket_silence_limit;
            timeout.keep_alive_pings = true;
        }
        _ws.set_option(timeout);
        _ws.write_buffer_bytes(WS_FRAME_BYTES);
        heard();
        _ws.control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
        if (_server.options.max_websocket_message) _ws.read_message_max(_server.options.max_websocket_message);
        auto self = shared_from_this();
        auto r = std::make_shared<http::request<http::string_body>>(std::move(req));
        _ws.async_accept(*r, [self, r](beast::error_code ec) {
            if (ec) return self->finish();
            self->_open = true;
            self->_handle = std::make_shared<WsHandle>(self);
            self->watch_silence();
            if (!self->callback([&] {
                    if (self->_server.options.websocket.on_open) self->_server.options.websocket.on_open(self->_handle);
                }))
                return;
            self->read();
        });
    }

    void send_text(std::shared_ptr<const std::string> text) { asio::post(_ws.get_executor(), queue_op(std::move(text))); }
    void send_text_here(std::shared_ptr<const std::string> text) {
        asio::dispatch(_ws.get_executor(), queue_op(std::move(text)));
    }

    void close() override {
        asio::post(_ws.get_executor(), [self = shared_from_this()] { self->finish(); });
    }

    void abort() override {
        asio::post(_ws.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            beast::get_lowest_layer(self->_ws).socket().set_option(asio::socket_base::linger(true, 0), ec);
            self->_aborting = true;
            self->finish();
        });
    }

    void close_with(std::uint16_t code, std::string reason) {
        asio::post(_ws.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)]() mutable {
            if (self->_ended) return;
            self->_closing_since.store(clock_now(), std::memory_order_relaxed);
            // A close frame cannot go out while another frame is being written.
            if (!self->_open || !self->_queue.empty()) return self->finish();
            if (reason.size() > 123) {
                std::size_t n = 123;  // whole characters
                while (n > 0 && (static_cast<unsigned char>(reason[n]) & 0xC0) == 0x80) --n;
                reason.resize(n);
            }
            self->_ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), [self](beast::error_code) { self->finish(); });
        });
    }

    const std::shared_ptr<WsHandle>& handle() const { return _handle; }

    std::chrono::steady_clock::time_point last_heard() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(_heard.load(std::memory_order_relaxed)));
    }

private:
    void heard() {
        _heard.store(clock_now(), std::memory_order_relaxed);
        beast::get_lowest_layer(_ws).partial_since.store(0, std::memory_order_relaxed);
    }

    // Runs an application callback; a failure ends the connection. Returns false then.
    template <typename F> bool callback(F&& f) {
        try {
            f();
            return true;
        } catch (...) {
            _server.log().exception("WebSocket callback failed");
            finish();
            return false;
        }
    }

    // The library's own idle timer is kept alive by any byte, so a peer that sends a frame one byte
    // at a time would never be pinged nor dropped: the silence limit counts whole messages and
    // control frames only.
    void watch_silence() {
        const auto limit = _server.options.websocket_silence_limit;
        if (limit.count() <= 0) return;
        _silence.expires_after(std::max<std::chrono::milliseconds>(limit / 4, std::chrono::milliseconds(1)));
        _silence.async_wait([self = shared_from_this(), limit](beast::error_code ec) {
            if (ec || self->_ended) return;
            if (std::chrono::steady_clock::now() - self->last_heard() > limit) return self->finish();
            self->watch_silence();
        });
    }

    void read() {
        _ws.async_read(_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->finish();
            self->heard();
            std::string text = beast::buffers_to_string(self->_buffer.data());
            self->_buffer.consume(self->_buffer.size());
            if (!self->callback([&] {
                    if (self->_server.options.websocket.on_text) self->_server.options.websocket.on_text(self->_handle, text);
                }))
                return;
            self->read();
        });
    }

    void write_next() {
        _ws.text(true);
        _write_began.store(clock_now(), std::memory_order_relaxed);
        write_began(_fd, _queue.front()->size());
        _ws.async_write(asio::buffer(*_queue.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->write_ended();
            if (ec || self->_ended) return self->finish();
            self->_write_began.store(0, std::memory_order_relaxed);
            self->_served.store(true, std::memory_order_relaxed);
            self->_queue.pop_front();
            if (!self->_queue.empty()) return self->write_next();
            self->callback([&] {
                if (self->_server.options.websocket.on_sent) self->_server.options.websocket.on_sent(self->_handle);
            });
        });
    }

    // Ends the connection once: the socket closes, pending reads and writes fail, and the
    // application hears of it.
    void finish() {
        if (_ended) return;
        _ended = true;
        write_ended();
        _silence.cancel();
        // The queue stays: a write in flight still reads its front frame.
        beast::error_code ec;
        // A shut-down socket sends its end after what waits unsent: no reset then.
        if (!_aborting) beast::get_lowest_layer(_ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(_ws).close();
        _server.untrack(this);
        if (_open && _server.options.websocket.on_close) {
            try {
                _server.options.websocket.on_close(_handle);
            } catch (...) {
                _server.log().exception("WebSocket close callback failed");
            }
        }
    }

    websocket::stream<WatchedStream> _ws;
    asio::steady_timer _silence;
    HttpServer::Impl& _server;
    beast::flat_buffer _buffer;
    std::deque<std::shared_ptr<const std::string>> _queue;
    std::shared_ptr<WsHandle> _handle;
    bool _open = false;
    bool _ended = false;
    bool _aborting = false;
    std::atomic<std::chrono::steady_clock::rep> _heard{0};
    std::atomic<std::int64_t> _write_began{0};
    std::atomic<std::int64_t> _closing_since{0};
    std::atomic<bool> _served{false};
    const std::int64_t _opened;
    const int _fd;  // the connection's socket, asked what its peer has acknowledged
};

void WsHandle::send_text(std::shared_ptr<const std::string> text) {
    if (auto s = _session.lock()) s->send_text(std::move(text));
}

void WsHandle::send_text_here(std::shared_ptr<const std::string> text) {
    if (auto s = _session.lock()) s->send_text_here(std::move(text));
}

void WsHandle::close() {
    if (auto s = _session.lock()) s->close();
}

void WsHandle::close(std::uint16_t code, std::string reason) {
    if (auto s = _session.lock()) s->close_with(code, std::move(reason));
}

std::chrono::steady_clock::time_point WsHandle::last_heard() const {
    if (auto s = _session.lock()) return s->last_heard();
    return {};
}

std::chrono::steady_clock::time_point WsHandle::stalled_since() const {
    if (auto s = _session.lock())
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(s->stalled_since()));
    return {};
}

std::chrono::steady_clock::time_point WsHandle::keeping_up_since() const {
    if (auto s = _session.lock())
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(s->keeping_up_since()));
    return {};
}

class Session : public http_server_detail::Closable, public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, asio::ip::address peer, HttpServer::Impl& server)
        : Closable(std::move(peer)), _stream(std::move(socket)), _server(server) {}

    void run() {
        asio::dispatch(_stream.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    void evict() override {
        // Posted twice: a read of this connection that has completed and waits behind the first
        // post is handled before the choice is checked.
        asio::post(_stream.get_executor(), [self = shared_from_this()] { self->evict_here(); });
    }

    void evict_here() {
        asio::post(_stream.get_executor(), [self = shared_from_this()] {
            if (self->idle_since() == 0 && self->stalled_since() == 0) {  // its handler runs: it is served
                self->evicted = false;
                return;
            }
            // Its whole request came meanwhile and is not read yet (a busy server reads late): it
            // asked as promptly as the newcomer, and is served, not cut.
            if (self->idle_since() != 0 && self->request_in()) {
                self->set_came_asking(true);
                self->evicted = false;
                return;
            }
            beast::error_code ec;
            self->_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
            self->_stream.close();
        });
    }

    void close() override {
        asio::post(_stream.get_executor(), [self = shared_from_this()] {
            self->write_ended();
            beast::error_code ec;
            self->_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
            self->_stream.close();
        });
    }

    void abort() override {
        asio::post(_stream.get_executor(), [self = shared_from_this()] {
            self->write_ended();
            beast::error_code ec;
            self->_stream.socket().set_option(asio::socket_base::linger(true, 0), ec);
            self->_stream.close();
        });
    }

private:
    // Whether a whole request header is in, in what was read already and what waits in the socket.
    bool request_in() {
        // The header parser may have taken it already, ahead of its completion.
        if (_parser && _parser->is_header_done()) return true;
        const auto data = _buffer.data();
        std::string seen(beast::buffers_to_string(data));
        if (seen.size() > 3) seen.erase(0, seen.size() - 3);  // the end of the header may straddle
        if (has_header_end(data)) return true;
        thread_local std::array<char, HttpServer::MAX_HEADER_BYTES> waiting;
        const ssize_t n = ::recv(_stream.socket().native_handle(), waiting.data(), waiting.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n <= 0) return false;
        seen.append(waiting.data(), static_cast<std::size_t>(n));
        return seen.find("\r\n\r\n") != std::string::npos;
    }

    void read() {
        _parser.emplace();
        _parser->body_limit(HttpServer::MAX_BODY_BYTES);
        _parser->header_limit(static_cast<std::uint32_t>(HttpServer::MAX_HEADER_BYTES));
        set_stalled(false);
        set_idle(true);
        _server.became_idle();
        const auto deadline = _server.options.header_deadline;
        if (deadline.count() > 0) _stream.expires_after(deadline);
        else _stream.expires_after(IDLE_TIMEOUT);
        // Bytes of a pipelined request are in already: it has begun.
        if (_buffer.size() > 0) return read_header();
        _stream.async_read_some(_buffer.prepare(FIRST_READ_BYTES),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    if (ec) return self->on_read(ec);
                                    self->_buffer.commit(n);
                                    // A request that came whole weighs as one seen as it was taken.
                                    if (!self->came_asking() && has_header_end(self->_buffer.data()))
                                        self->set_came_asking(true);
                                    self->read_header();
                                });
    }

    // A request has begun: its whole header must be in within the request deadline, however
    // slowly it trickles. Until then the connection still counts as waiting (it may give way).
    void read_header() {
        const auto deadline = _server.options.request_deadline;
        if (deadline.count() > 0) _stream.expires_after(deadline);
        http::async_read_header(_stream, _buffer, *_parser,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        set_idle(false);
        if (ec) return on_read(ec);
        set_asked();
        // Two Host fields leave it open which one the request is for (RFC 9112, 3.2).
        if (const auto hosts = _parser->get().equal_range(http::field::host);
            hosts.first != hosts.second && std::next(hosts.first) != hosts.second)
            return write(json_error(400, "Bad request: more than one Host header"), false,
                         _parser->get().method() == http::verb::head);
        if (_server.options.head_check) {
            std::optional<HttpResponse> answer;
            try {
                answer = _server.options.head_check(to_request(_parser->get()));
            } catch (...) {
                _server.log().exception("HTTP header check failed");
                answer = internal_error();
            }
            if (answer) return write(std::move(*answer), false, _parser->get().method() == http::verb::head);
        }
        if (_parser->is_done()) return on_read({});
        set_stalled(true);
        _body_began = std::chrono::steady_clock::now();
        read_body();
    }

    // The body must come at least as fast as the minimum rate, after a first allowance: one that
    // trickles is cut off however long it claims to be.
    void read_body() {
        const auto& o = _server.options;
        if (o.body_deadline.count() > 0) {
            const auto received = static_cast<std::int64_t>(_parser->get().body().size());
            const auto earned = o.body_min_rate > 0
                                    ? std::chrono::milliseconds(received * 1000 / static_cast<std::int64_t>(o.body_min_rate))
                                    : std::chrono::milliseconds(0);
            _stream.expires_at(_body_began + o.body_deadline + earned);
        } else {
            _stream.expires_after(IDLE_TIMEOUT);
        }
        http::async_read_some(_stream, _buffer, *_parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || self->_parser->is_done()) return self->on_read(ec);
            self->read_body();
        });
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
        // The header, or a chunked body's trailer, outgrew the buffer: answered, never thrown.
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
            return write(json_error(431, "Request header fields too large"), false, false);
        if (ec && _server.options.answer_malformed && is_parse_error(ec))
            return write(json_error(400, "Bad request: " + ec.message()), false, false);
        if (ec) return finish();
        set_stalled(false);
        auto req = _parser->release();
        if (websocket::is_upgrade(req) && upgrade_path(std::string_view(req.target().data(), req.target().size()))) {
            const auto keys = req.equal_range(http::field::sec_websocket_key);
            if (keys.first == keys.second || std::next(keys.first) != keys.second ||
                !valid_websocket_key(std::string_view(keys.first->value().data(), keys.first->value().size())))
                return write(json_error(400, "Bad request: invalid Sec-WebSocket-Key"), false, false);
            return upgrade(std::move(req));
        }
        HttpRequest in = to_request(req);
        in.body = std::move(req.body());
        const bool keep_alive = req.keep_alive();
        const bool head = req.method() == http::verb::head;
        _stream.expires_never();
        if (!_server.pool) return write(call_handler(_server, in), keep_alive, head);
        // The handler blocks (printers, PLCs): run it on the pool, then write on this connection.
        asio::post(*_server.pool, [self = shared_from_this(), in = std::move(in), keep_alive, head]() mutable {
            HttpResponse out = call_handler(self->_server, in);
            asio::post(self->_stream.get_executor(), [self, out = std::move(out), keep_alive, head]() mutable {
                self->write(std::move(out), keep_alive, head);
            });
        });
    }

    static HttpResponse call_handler(HttpServer::Impl& server, const HttpRequest& in) {
        try {
            return server.handler(in);
        } catch (...) {
            server.log().exception("HTTP handler failed for {} {}", in.method, in.target);
            return internal_error();
        }
    }

    bool upgrade_path(std::string_view target) const {
        const auto& path = _server.options.websocket_path;
        return !path.empty() && target.substr(0, target.find('?')) == path;
    }

    void upgrade(http::request<http::string_body> req) {
        _stream.expires_never();
        auto ws = std::make_shared<WsSession>(std::move(_stream), peer(), _server);
        _server.track(ws);
        _server.untrack(this);
        if (_server.stopped) return ws->close();
        ws->run(std::move(req));
    }

    void write(HttpResponse out, bool keep_alive, bool head) {
        if (out.later) {
            // The handler answers later: the connection is served meanwhile, and written to then.
            const auto later = std::move(out.later);
            later->on_given([self = shared_from_this(), keep_alive, head](HttpResponse answer) {
                asio::post(self->_stream.get_executor(), [self, answer = std::move(answer), keep_alive, head]() mutable {
                    answer.later.reset();
                    self->write(std::move(answer), keep_alive, head);
                });
            });
            return;
        }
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
        set_stalled(true);  // the peer has to take it
        _stream.expires_after(IDLE_TIMEOUT);
        // The header's bytes are few beside a body that can take long.
        write_began(_stream.socket().native_handle(), res->body().size() + 256);
        http::async_write(_stream, *res, [self = shared_from_this(), res, keep = std::move(out.keep)](beast::error_code ec, std::size_t) {
            self->write_ended();
            if (ec) return self->finish();
            if (res->keep_alive()) return self->read();
            // A request refused before its body was read: let the client finish sending first.
            if (self->_parser && !self->_parser->is_done()) return self->linger();
            self->finish();
        });
    }

    void linger() {
        beast::error_code ec;
        _stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        _stream.expires_after(LINGER_TIME);
        drain(LINGER_BYTES);
    }

    void drain(std::size_t left) {
        _buffer.consume(_buffer.size());
        _stream.async_read_some(_buffer.prepare(_buffer.max_size()),
                                [self = shared_from_this(), left](beast::error_code ec, std::size_t n) {
                                    if (ec || n >= left) return self->finish();
                                    self->drain(left - n);
                                });
    }

    void finish() {
        write_ended();
        beast::error_code ec;
        _stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        _stream.close();
        _server.untrack(this);
    }

    beast::tcp_stream _stream;
    HttpServer::Impl& _server;
    // Bounded, so that a header or a chunked trailer that never ends is refused (431) instead of
    // growing without limit; the body passes through it in pieces.
    beast::flat_buffer _buffer{HttpServer::MAX_HEADER_BYTES};
    std::optional<http::request_parser<http::string_body>> _parser;
    std::chrono::steady_clock::time_point _body_began;
};

}  // namespace

// Runs on accept_strand.
void HttpServer::Impl::start_session(tcp::socket socket, asio::ip::address peer, bool asking) {
    auto s = std::make_shared<Session>(std::move(socket), std::move(peer), *this);
    s->set_came_asking(asking);
    track(s);
    s->run();
}

// An exception that leaves a handler of one connection (the parser's own, say) unwinds out of
// run(): that connection's state is gone with it, and the loop goes on for all the others.
void HttpServer::Impl::run_io() {
    for (;;) {
        try {
            io.run();
            return;
        } catch (...) {
            log().exception("HTTP connection failed; it is closed and the server goes on");
        }
    }
}

HttpServer::HttpServer(const std::string& host, std::uint16_t port, HttpHandler handler, HttpServerOptions options)
    : _impl(std::make_unique<Impl>(host, port, std::move(handler), std::move(options))) {}

HttpServer::~HttpServer() { stop(); }

std::uint16_t HttpServer::port() const { return _impl->bound_port; }

void HttpServer::start() {
    if (_impl->started) return;
    _impl->started = true;
    asio::post(_impl->accept_strand, [this] {
        _impl->accept();
        _impl->watch_writes();
    });
    for (std::size_t i = 0; i < _impl->options.io_threads; ++i)
        _impl->io_threads.emplace_back([this] {
            if (!_impl->options.thread_name.empty()) set_thread_name(_impl->options.thread_name);
            _impl->run_io();
        });
}

void HttpServer::send_text(std::vector<WebSocketPtr> connections, std::shared_ptr<const std::string> text) {
    asio::post(_impl->fanout_strand, [connections = std::move(connections), text = std::move(text)] {
        for (const auto& c : connections) {
            if (auto* handle = dynamic_cast<WsHandle*>(c.get())) handle->send_text_here(text);
            else c->send_text(text);
        }
    });
}

std::size_t HttpServer::close_unread(std::chrono::milliseconds grace) {
    const std::int64_t before = clock_now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(grace).count();
    std::vector<std::shared_ptr<http_server_detail::Closable>> cut;
    {
        std::lock_guard lock(_impl->sessions_lock);
        for (const auto& w : _impl->sessions)
            if (auto s = w.lock(); s && !s->evicted)
                if (const auto since = s->unread_since(); since != 0 && since <= before) cut.push_back(std::move(s));
        // Their places are free at once; their bytes once their writes have ended.
        for (const auto& s : cut) s->evicted = true;
    }
    for (const auto& s : cut) s->abort();
    return cut.size();
}

HttpServer::SlowClosed HttpServer::close_slow(std::chrono::milliseconds limit, std::size_t bytes) {
    const auto most = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    struct Slow {
        std::chrono::steady_clock::duration left;
        std::size_t bytes;
        std::shared_ptr<http_server_detail::Closable> session;
    };
    std::vector<Slow> slow;
    std::vector<std::shared_ptr<http_server_detail::Closable>> cut;
    SlowClosed out;
    {
        std::lock_guard lock(_impl->sessions_lock);
        for (const auto& w : _impl->sessions)
            if (auto s = w.lock(); s && !s->evicted)
                if (const auto left = s->time_to_finish(); left && left->first > most)
                    slow.push_back(Slow{left->first, left->second, std::move(s)});
        // Slowest first, and only as many as the room asked for.
        std::stable_sort(slow.begin(), slow.end(), [](const Slow& a, const Slow& b) { return a.left > b.left; });
        for (auto& s : slow) {
            if (out.bytes >= bytes) break;
            s.session->evicted = true;
            out.bytes += s.bytes;
            cut.push_back(std::move(s.session));
        }
    }
    // Their places are free at once; their bytes once their writes have ended.
    for (const auto& s : cut) s->abort();
    out.connections = cut.size();
    return out;
}

void HttpServer::run_at(std::chrono::steady_clock::time_point when, std::function<void()> work) {
    if (_impl->stopped) return;
    asio::post(_impl->fanout_strand, [this, when, work = std::move(work)]() mutable {
        auto timer = std::make_shared<asio::steady_timer>(_impl->fanout_strand, when);
        timer->async_wait([timer, work = std::move(work)](beast::error_code ec) {
            if (!ec) work();
        });
    });
}

void HttpServer::stop() {
    if (_impl->stopped.exchange(true)) return;
    asio::post(_impl->accept_strand, [this] {
        beast::error_code ec;
        _impl->acceptor.close(ec);
        _impl->accept_timer.cancel();
        _impl->line_timer.cancel();
        _impl->watch_timer.cancel();
        for (auto& [peer, line] : _impl->lines)
            for (auto& w : line) w.socket.close(ec);
        _impl->lines.clear();
        _impl->in_lines = 0;
    });
    std::vector<std::shared_ptr<http_server_detail::Closable>> open;
    {
        std::lock_guard lock(_impl->sessions_lock);
        for (const auto& w : _impl->sessions)
            if (auto s = w.lock()) open.push_back(std::move(s));
    }
    for (const auto& s : open) s->close();
    // Handlers that are running finish first; their answers then go nowhere.
    if (_impl->pool) _impl->pool->join();
    // The close steps run before the threads leave, so WebSocket owners hear of every close.
    if (_impl->started) asio::post(_impl->io, [this] { _impl->io.stop(); });
    else _impl->io.stop();
    for (auto& t : _impl->io_threads)
        if (t.joinable()) t.join();
}

}  // namespace velquor::protocols
