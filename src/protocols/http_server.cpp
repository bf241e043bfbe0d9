#include "protocols/http_server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/error_log.h"
#include "core/thread_name.h"
#include "protocols/tcp_stream.h"

namespace velquor::protocols {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A client that stops sending mid-body, or a write the client does not take, is dropped after
// this. (A request header has the shorter HttpServerOptions::header_deadline.)
constexpr auto IDLE_TIMEOUT = std::chrono::seconds(75);
// After an answer to a request whose body was not read, what the client still sends is read and
// dropped for at most this long and this much before the connection closes: closing with unread
// bytes resets the connection, and the client would lose the answer.
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr std::size_t LINGER_BYTES = 64u << 20;
// What the first read of a request takes at most (the header parser reads the rest).
constexpr std::size_t FIRST_READ_BYTES = 1024;
// A connection just taken is not cut before this has passed: the bytes a prompt client sent with
// it have come and been read by then, even on a busy server.
constexpr auto FIRST_BYTES_TIME = std::chrono::milliseconds(100);
// A WebSocket frame the peer has not taken this long after it began to leave, or a message whose
// bytes began to come in this long ago and is still not whole, makes the connection stalled.
constexpr auto WS_WRITE_GRACE = std::chrono::seconds(2);
// An answer whose peer took some of its bytes this recently, and READING_BYTES of them since the
// pace was last marked, is being read: at a cap it gives way only after every connection that
// waits on a peer that does not read. A peer that reads nothing still sees a few bytes
// acknowledged now and then, as its system packs its full receive queue.
constexpr auto READING_WINDOW = std::chrono::milliseconds(500);
constexpr std::uint64_t READING_BYTES = 64 * 1024;
constexpr auto WS_PARTIAL_GRACE = std::chrono::milliseconds(250);
// How far back the pace at which a peer takes a write is measured.
constexpr auto PACE_WINDOW = std::chrono::milliseconds(1000);

std::int64_t clock_now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

HttpResponse internal_error() {
    HttpResponse r;
    r.status = 500;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = R"({"detail": "Internal Server Error"})";
    return r;
}

bool is_parse_error(const beast::error_code& ec) {
    return ec.category() == beast::http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// A handshake's key is the base64 text of 16 bytes (RFC 6455, 4.2.1): 22 characters of the
// alphabet and "==". Anything else is no WebSocket client's.
bool valid_websocket_key(std::string_view key) {
    if (key.size() != 24 || key.substr(22) != "==") return false;
    for (const char c : key.substr(0, 22))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            return false;
    return true;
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

// Programs that the process starts later must not inherit the server's sockets: a child holding
// the listener would keep the port taken after the server stopped.
void close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

template <typename Buffers> bool has_header_end(const Buffers& data) {
    const auto b = beast::buffers_front(data);
    return std::string_view(static_cast<const char*>(b.data()), b.size()).find("\r\n\r\n") != std::string_view::npos;
}

// Whether the whole header of a first request has come in on a connection just taken (looked at,
// not read): a client that asks at once has sent it by then.
bool whole_header_in(tcp::socket& socket) {
    thread_local std::array<char, HttpServer::MAX_HEADER_BYTES> seen;
    beast::error_code ec;
    const bool was_blocking = !socket.non_blocking();
    socket.non_blocking(true, ec);
    if (ec) return false;
    const std::size_t n = socket.receive(asio::buffer(seen), tcp::socket::message_peek, ec);
    if (was_blocking) socket.non_blocking(false, ec);
    return n >= 4 && std::string_view(seen.data(), n).find("\r\n\r\n") != std::string_view::npos;
}

// Whether the peer of a connection just taken has closed it (looked at, nothing read).
bool peer_closed(tcp::socket& socket) {
    char byte = 0;
    beast::error_code ec;
    const bool was_blocking = !socket.non_blocking();
    socket.non_blocking(true, ec);
    if (ec) return true;
    const std::size_t n = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
    if (was_blocking) {
        beast::error_code ignored;
        socket.non_blocking(false, ignored);
    }
    return ec ? ec != asio::error::would_block : n == 0;
}

}  // namespace

// Named, not file-local: the server's state holds these, and its type is one the header declares
// (a unity build would warn about a member of a file-local type).
namespace http_server_detail {

// What the server closes when it stops: HTTP sessions and WebSocket connections alike.
class Closable {
public:
    explicit Closable(asio::ip::address peer) : _peer(std::move(peer)) {}
    virtual ~Closable() = default;
    virtual void close() = 0;
    // Closes it with a reset: what waits unsent for a peer that does not read is dropped at once,
    // and the peer learns it without reading.
    virtual void abort() = 0;
    // Closes the connection to make room, unless a request has begun on it meanwhile.
    virtual void evict() { close(); }
    // The address the connection comes from (unspecified when it could not be told).
    const asio::ip::address& peer() const { return _peer; }
    // Since when the connection has waited for a request header (the clock's zero while a request
    // is being read, handled or answered, and for WebSockets): the longest waiting is the first
    // to give its place to a new client at the cap.
    std::int64_t idle_since() const { return _idle_since.load(std::memory_order_relaxed); }
    void set_idle(bool idle) {
        _idle_since.store(idle ? std::chrono::steady_clock::now().time_since_epoch().count() : 0,
                          std::memory_order_relaxed);
    }
    // Since when the connection has waited on its peer in the middle of a request (the rest of a
    // body, or the peer taking an answer); for a WebSocket, since it stopped keeping up (see
    // WsSession). The clock's zero while the server itself works on a request, and for a
    // WebSocket that keeps up. When no connection waits for a header, the one stalled longest
    // gives its place: a client that dribbles or reads nothing cannot hold a place a new client
    // needs.
    virtual std::int64_t stalled_since() const { return _stalled_since.load(std::memory_order_relaxed); }
    void set_stalled(bool stalled) {
        _stalled_since.store(stalled ? std::chrono::steady_clock::now().time_since_epoch().count() : 0,
                             std::memory_order_relaxed);
    }
    // For a WebSocket that keeps up with its peer (takes what it is sent, answers pings) and has
    // been sent its first message: since when it is open. At the cap, when nothing is idle nor
    // stalled, the newest of these gives way, so a viewer open for long stays while a program
    // cycles connections. 0 for every other connection (an HTTP one keeps up only while served).
    virtual std::int64_t keeping_up_since() const { return 0; }
    // Closed to make room: no longer counted, though its close may not have run yet.
    std::atomic<bool> evicted{false};
    // Whether it is new, has not yet sent a whole request and still has the time a prompt client
    // takes to send one: such a connection is not cut to make room for another that has shown no
    // more, or a program reconnecting its slow sockets as fast as they are cut would cut each new
    // client before its request is read.
    bool just_came(std::int64_t now, std::chrono::milliseconds prompt) const {
        return !_asked.load(std::memory_order_relaxed) && came_within(now, prompt);
    }
    // Whether it came less than `time` ago.
    bool came_within(std::int64_t now, std::chrono::milliseconds time) const {
        return now - _came < std::chrono::duration_cast<std::chrono::steady_clock::duration>(time).count();
    }
    // Its whole first request header was in as it was taken (a prompt client's is): while it just
    // came, only a newcomer that brings its request as promptly weighs as much.
    bool came_asking() const { return _came_asking.load(std::memory_order_relaxed); }
    void set_came_asking(bool asking) { _came_asking.store(asking, std::memory_order_relaxed); }
    // A whole request header came in (a WebSocket has always sent one).
    void set_asked() { _asked.store(true, std::memory_order_relaxed); }
    // A WebSocket whose handshake or first message is on its way and not stalled: served within
    // moments, as a request read and not answered yet.
    virtual bool opening() const { return false; }

    // An answer or a WebSocket frame of about `bytes` begins to be written on socket `fd`, or has
    // been written.
    void write_began(int fd, std::size_t bytes) {
        const std::uint64_t acked = acknowledged_bytes(fd);
        const std::int64_t now = clock_now();
        {
            std::lock_guard lock(_pace_lock);
            _write_bytes = bytes;
            _first_acked = acked;
            _pace = _mark = Mark{now, acked};
        }
        _acked.store(acked, std::memory_order_relaxed);
        _taken_at.store(now, std::memory_order_relaxed);
        _write_fd.store(fd, std::memory_order_relaxed);
    }
    void write_ended() { _write_fd.store(-1, std::memory_order_relaxed); }
    // Looks whether the peer's TCP has acknowledged more of the write since last looked at: the
    // server looks every WRITE_WATCH_TICK, so a peer that takes its bytes, however slowly, is seen
    // taking them even while this server is late to hand it more.
    void watch_write() {
        const int fd = _write_fd.load(std::memory_order_relaxed);
        if (fd < 0) return;
        const std::uint64_t acked = acknowledged_bytes(fd);
        const std::int64_t now = clock_now();
        if (acked != _acked.exchange(acked, std::memory_order_relaxed)) _taken_at.store(now, std::memory_order_relaxed);
        std::lock_guard lock(_pace_lock);
        // The pace is measured from a mark at least PACE_WINDOW old, and never older than twice that.
        if (now - _mark.at >= ticks(PACE_WINDOW)) {
            _pace = _mark;
            _mark = Mark{now, acked};
        }
    }
    // For a write under way whose peer has been watched for PACE_WINDOW: about how long the peer
    // would take for the rest of it at the pace its TCP acknowledged bytes since then (the
    // largest duration when it took nothing), and the bytes the write holds. Nothing otherwise.
    std::optional<std::pair<std::chrono::steady_clock::duration, std::size_t>> time_to_finish() {
        watch_write();
        const int fd = _write_fd.load(std::memory_order_relaxed);
        // All it was handed is acknowledged: the server is the late one. A count that never grew
        // (a system that does not keep it) tells no pace.
        if (fd < 0 || sent_bytes_state(fd) != SentBytes::InFlight) return std::nullopt;
        const std::uint64_t acked = acknowledged_bytes(fd);
        if (acked == 0) return std::nullopt;
        const std::int64_t now = clock_now();
        std::lock_guard lock(_pace_lock);
        const std::int64_t watched = now - _pace.at;
        if (watched < ticks(PACE_WINDOW)) return std::nullopt;
        const std::uint64_t done = acked - _first_acked;
        if (done >= _write_bytes) return std::nullopt;  // all but its last bytes taken
        const double left = static_cast<double>(_write_bytes - done);
        const double pace = static_cast<double>(acked - _pace.acked) / static_cast<double>(watched);
        const auto most = std::chrono::steady_clock::duration::max();
        if (pace <= 0 || left / pace >= static_cast<double>(most.count()) / 2) return std::pair{most, _write_bytes};
        return std::pair{std::chrono::steady_clock::duration(static_cast<std::int64_t>(left / pace)), _write_bytes};
    }
    // When the peer last took bytes of the write under way (its start if none yet), or now if it
    // took some since last looked at; the clock's zero while nothing is being written. A count
    // that never grows (a system that does not keep it) leaves the write's start.
    std::int64_t last_taken() const {
        const int fd = _write_fd.load(std::memory_order_relaxed);
        if (fd < 0) return 0;
        if (acknowledged_bytes(fd) != _acked.load(std::memory_order_relaxed)) return clock_now();
        return _taken_at.load(std::memory_order_relaxed);
    }
    // Whether the peer reads the write under way: see READING_WINDOW.
    bool reading(std::int64_t now) {
        const std::int64_t taken = last_taken();
        if (taken == 0 || now - taken >= ticks(READING_WINDOW)) return false;
        const int fd = _write_fd.load(std::memory_order_relaxed);
        const std::uint64_t acked = acknowledged_bytes(fd);
        std::lock_guard lock(_pace_lock);
        return acked >= _pace.acked + READING_BYTES;
    }
    // Since when the peer has taken nothing of an answer or frame being written to it (bytes wait
    // unacknowledged, and none was acknowledged since then); 0 while nothing is being written,
    // while it takes bytes, and once all it was handed is acknowledged (the server is the late one).
    std::int64_t unread_since() {
        watch_write();
        const int fd = _write_fd.load(std::memory_order_relaxed);
        if (fd < 0 || sent_bytes_state(fd) != SentBytes::InFlight) return 0;
        return _taken_at.load(std::memory_order_relaxed);
    }

private:
    asio::ip::address _peer;
    const std::int64_t _came = std::chrono::steady_clock::now().time_since_epoch().count();
    std::atomic<bool> _came_asking{false};
    std::atomic<bool> _asked{false};
    std::atomic<std::int64_t> _idle_since{0};
    std::atomic<std::int64_t> _stalled_since{0};
    std::atomic<int> _write_fd{-1};
    std::atomic<std::uint64_t> _acked{0};
    std::atomic<std::int64_t> _taken_at{0};
    struct Mark {
        std::int64_t at = 0;
        std::uint64_t acked = 0;
    };
    static constexpr std::int64_t ticks(std::chrono::milliseconds t) {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(t).count();
    }
    std::mutex _pace_lock;
    std::size_t _write_bytes = 0;
    std::uint64_t _first_acked = 0;
    Mark _pace, _mark;
};

}  // namespace http_server_detail

struct HttpServer::Impl {
    using Closable = http_server_detail::Closable;

    Impl(const std::string& host, std::uint16_t port, HttpHandler h, HttpServerOptions o)
        : handler(std::move(h)), options(std::move(o)), acceptor(io) {
        if (options.io_threads == 0) options.io_threads = 1;
        if (options.workers > 0) pool.emplace(options.workers);
        const tcp::endpoint ep{asio::ip::make_address(host), port};
        acceptor.open(ep.protocol());
        close_on_exec(acceptor.native_handle());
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
    void wait_for_room();
    void wake_accept();
    // A connection waits for a header now: at the cap, its place may go to a waiting client.
    void became_idle();
    bool make_room(bool newcomer_asking = true);
    bool admit(tcp::socket socket, asio::ip::address peer, bool known_peer, bool asking, bool may_wait);
    void wait_for_request(tcp::socket socket, asio::ip::address peer);
    // Clients at their address's limit whose first bytes are awaited (they count among the
    // options.max_waiting with those in line).
    std::size_t waiting_for_requests = 0;
    static constexpr std::chrono::milliseconds PROMPT_REQUEST_WAIT{500};
    // Whether `peer`, at its limit, can have one more place now: a free one, one of its own that
    // gives way (closed here), or one over the limit for a request that is about to be answered.
    // Called under sessions_lock.
    bool place_for(const asio::ip::address& peer, bool asking);
    // Joins `peer`'s line, or is answered 503 when the lines are full.
    void join_line(tcp::socket socket, const asio::ip::address& peer);
    std::string waiting_full() const {
        return "Service Unavailable: " + std::to_string(waiting_for_requests + in_lines) +
               " clients wait for a connection already, the most that may; try again";
    }
    // Gives the clients in line the places there are, first come first served; answers 503 to one
    // that has waited its longest.
    void serve_lines();
    void poke_lines();
    // Answers a client that gets no place with a 503 that says why, then closes the connection
    // once it has taken the answer (or after a moment).
    void refuse(tcp::socket socket, const std::string& why);
    std::size_t refusing = 0;
    static constexpr std::size_t MAX_REFUSING = 64;
    void start_session(tcp::socket socket, asio::ip::address peer, bool asking);
    void on_accept_failed(const beast::error_code& ec);
    // Connections held now; expired entries are dropped on the way. Called under sessions_lock.
    std::size_t open_connections();
    // The connection that gives its place to a new client, of `peer` only when one is given: the
    // one that has waited longest for a request header, else the one stalled longest on its peer
    // (a body, an answer or a WebSocket frame it does not take, a dribbled WebSocket message, a
    // ping it does not answer), else the newest WebSocket that keeps up and was served (for an
    // address's limit only when all of its connections are such); none when every one is being served. A connection that just came (see Closable::just_came) gives way
    // last, and only to a newcomer whose request is in (`newcomer_asking`) when its own was not.
    // Called under sessions_lock.
    std::shared_ptr<Closable> longest_idle(const asio::ip::address* peer = nullptr, bool newcomer_asking = true);
    // Connections of `peer` that just came with their whole request and have not had it read yet,
    // and WebSockets of `peer` being opened. Called under sessions_lock.
    std::size_t asking_unread(const asio::ip::address& peer);
    // Connections held now from `peer`. Called under sessions_lock.
    std::size_t connections_from(const asio::ip::address& peer);
    void track(const std::shared_ptr<Closable>& s);
    void untrack(const Closable* s);
    void run_io();
    Logger& log() const { return get_logger(options.log_area); }

    HttpHandler handler;
    HttpServerOptions options;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::optional<asio::thread_pool> pool;
    std::vector<std::thread> io_threads;
    std::uint16_t bound_port = 0;
    std::atomic<bool> stopped{false};
    std::mutex sessions_lock;
    std::set<std::weak_ptr<Closable>, std::owner_less<std::weak_ptr<Closable>>> sessions;
    bool started = false;
    // The accept loop's state, touched on `accept_strand` only.
    asio::strand<asio::io_context::executor_type> accept_strand{io.get_executor()};
    asio::steady_timer accept_timer{accept_strand};
    std::chrono::milliseconds accept_pause{0};
    std::size_t accept_failures = 0;
    // Peers whose last connection was refused at their own limit: logged once until one of
    // their connections is taken again.
    std::set<asio::ip::address> peers_at_limit;
    // True while the loop waits for a connection to close (at the cap); set under sessions_lock.
    bool waiting_for_room = false;
    // A client accepted for a place that turned busy before it was given: it is served first
    // once one frees. Touched on accept_strand only.
    struct Parked {
        tcp::socket socket;
        asio::ip::address peer;
        bool asking;
    };
    std::optional<Parked> parked;
    // Clients whose whole request is in and that found no place: each address's wait in the order
    // they came, so a program that reopens its connections as fast as they are cut goes behind a
    // client that came before its reconnects. Touched on accept_strand only.
    struct Waiter {
        tcp::socket socket;
        std::chrono::steady_clock::time_point came;
    };
    std::map<asio::ip::address, std::deque<Waiter>> lines;
    std::atomic<std::size_t> in_lines{0};
    asio::steady_timer line_timer{accept_strand};
    bool line_timer_set = false;
    // Set when a place may have freed; the lines are looked at once for many such moments.
    std::atomic<bool> line_call_posted{false};
    static constexpr std::chrono::milliseconds LINE_TICK{20};
    // Looks every WRITE_WATCH_TICK at what the peers of writes under way have taken.
    void watch_writes();
    asio::steady_timer watch_timer{accept_strand};
    static constexpr std::chrono::milliseconds WRITE_WATCH_TICK{200};
    // Runs the fan-outs of HttpServer::send_text one after another, so that with several I/O
    // threads a later call cannot overtake an earlier one on a connection.
    asio::strand<asio::io_context::executor_type> fanout_strand{io.get_executor()};
};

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
// Runs on accept_strand, under sessions_lock: a closing connection calls accept again
// (untrack). The timer is only a fallback for a connection that ended without being untracked.
void HttpServer::Impl::wait_for_room() {
    waiting_for_room = true;
    accept_timer.expires_after(LONGEST_ACCEPT_PAUSE);
    accept_timer.async_wait([this](beast::error_code ec) {
        if (ec) return;
        {
            std::lock_guard lock(sessions_lock);
            if (!waiting_for_room) return;
            waiting_for_room = false;
        }
        accept();
    });
}

// Under sessions_lock. At the cap a connection that only waits for a header gives way to the
// next client; false when every place serves a request.
bool HttpServer::Impl::make_room(bool newcomer_asking) {
    if (open_connections() < options.max_connections) return true;
    auto idle = longest_idle(nullptr, newcomer_asking);
    if (!idle) return false;
    idle->evicted = true;
    idle->evict();
    return true;
}

// Runs on accept_strand.
void HttpServer::Impl::start_session(tcp::socket socket, asio::ip::address peer, bool asking) {
    auto s = std::make_shared<Session>(std::move(socket), std::move(peer), *this);
    s->set_came_asking(asking);
    track(s);
    s->run();
}

// Runs on accept_strand.
void HttpServer::Impl::accept() {
    if (stopped) return;
    {
        std::lock_guard lock(sessions_lock);
        // A client taken while every place was busy waits for the first free one; meanwhile new
        // ones wait in the listen queue.
        if (parked ? !make_room() : open_connections() >= options.max_connections && !longest_idle())
            return wait_for_room();
    }
    if (parked) {
        start_session(std::move(parked->socket), std::move(parked->peer), parked->asking);
        parked.reset();
    }
    acceptor.async_accept(
        asio::make_strand(io), asio::bind_executor(accept_strand, [this](beast::error_code ec, tcp::socket socket) {
            if (stopped || ec == asio::error::operation_aborted) return;
            if (ec) return on_accept_failed(ec);
            if (accept_failures > 0) {
                log().warning("HTTP accept works again after {} failed attempts", accept_failures);
                accept_failures = 0;
                accept_pause = std::chrono::milliseconds(0);
            }
            close_on_exec(socket.native_handle());
            // Answers and WebSocket frames are small: without this each one waits for the
            // client's delayed acknowledgement (40 ms on Linux) before it leaves.
            beast::error_code nodelay_ec;
            socket.set_option(tcp::no_delay(true), nodelay_ec);
            beast::error_code peer_ec;
            asio::ip::address peer = socket.remote_endpoint(peer_ec).address();
            if (peer_ec) peer = asio::ip::address();
            const bool asking = whole_header_in(socket);
            if (admit(std::move(socket), std::move(peer), !peer_ec, asking, true)) accept();
        }));
}

// Runs on accept_strand. Gives a client just taken its place, at its address's limit the place of
// one of that address's own that gives way, else refuses it; one whose request is not in yet and
// that nobody would give way to has the time a prompt client takes to send it first (`may_wait`).
// False when it waits for a place at the server's cap (parked): accepting goes on once one frees.
bool HttpServer::Impl::admit(tcp::socket socket, asio::ip::address peer, bool known_peer, bool asking, bool may_wait) {
    if (known_peer && options.max_connections_per_peer > 0) {
        std::size_t held = 0;
        bool room = false;
        const auto line = lines.find(peer);
        {
            std::lock_guard lock(sessions_lock);
            held = connections_from(peer);
            // A newcomer whose request is not in yet takes no place from anyone before it is: a
            // prompt client's comes within moments, and one that sends none cuts nobody.
            if (held >= options.max_connections_per_peer && !asking && may_wait &&
                waiting_for_requests + in_lines < options.max_waiting) {
                wait_for_request(std::move(socket), std::move(peer));
                return true;
            }
            // Clients of this address that asked before it and wait for a place go first.
            if (asking && line != lines.end() && !line->second.empty()) {
                join_line(std::move(socket), peer);
                return true;
            }
            room = place_for(peer, asking);
        }
        if (!room) {
            if (peers_at_limit.insert(peer).second)
                log().warning("HTTP connections from {} wait or are refused: it holds {} already, its limit", peer.to_string(), held);
            // A client that asked waits for the next place its address frees; one that sent no
            // whole request in the time a prompt client takes is closed, and one that had no
            // room to wait for its request told why.
            if (asking) {
                join_line(std::move(socket), peer);
                return true;
            }
            if (may_wait) {
                refuse(std::move(socket), waiting_full());
                return true;
            }
            beast::error_code ignored;
            socket.close(ignored);
            return true;
        }
        peers_at_limit.erase(peer);
    }
    {
        std::lock_guard lock(sessions_lock);
        // The idle place it was accepted for may have begun a request meanwhile.
        if (!make_room(asking)) {
            // Only the accept loop parks (it stops until a place frees); a client that waited
            // for its request waits in line when it asked, and is refused when it did not.
            if (!may_wait) {
                if (asking) {
                    join_line(std::move(socket), peer);
                    return true;
                }
                beast::error_code ignored;
                socket.close(ignored);
                return true;
            }
            parked.emplace(Parked{std::move(socket), std::move(peer), asking});
            wait_for_room();
            return false;
        }
    }
    start_session(std::move(socket), std::move(peer), asking);
    return true;
}

// Under sessions_lock.
bool HttpServer::Impl::place_for(const asio::ip::address& peer, bool asking) {
    const std::size_t limit = options.max_connections_per_peer;
    const std::size_t held = connections_from(peer);
    if (held < limit) return true;
    // At its limit the address's own connection that has shown the least makes room.
    if (auto idle = longest_idle(&peer, asking)) {
        idle->evicted = true;
        idle->evict();
        return true;
    }
    // Places held by requests that came whole and are not read yet are free again in moments,
    // once those are answered: a newcomer whose request is in as well is not refused for them,
    // and takes one place over the limit for each (twice the limit at most).
    return asking && held < 2 * limit && held < limit + asking_unread(peer);
}

// Runs on accept_strand.
void HttpServer::Impl::join_line(tcp::socket socket, const asio::ip::address& peer) {
    if (waiting_for_requests + in_lines >= options.max_waiting) return refuse(std::move(socket), waiting_full());
    lines[peer].push_back(Waiter{std::move(socket), std::chrono::steady_clock::now()});
    ++in_lines;
    if (!line_timer_set) {
        line_timer_set = true;
        line_timer.expires_after(LINE_TICK);
        line_timer.async_wait([this](beast::error_code ec) {
            line_timer_set = false;
            if (!ec && !stopped) serve_lines();
        });
    }
}

// Any thread. A place may have freed: the lines are served soon, once for many such moments.
void HttpServer::Impl::poke_lines() {
    if (line_call_posted.exchange(true)) return;
    asio::post(accept_strand, [this] {
        line_call_posted = false;
        if (!stopped) serve_lines();
    });
}

// Runs on accept_strand. What the client sent is read first: closing with unread bytes would
// reset the connection, and the client would lose the answer.
void HttpServer::Impl::refuse(tcp::socket socket, const std::string& detail) {
    beast::error_code ec;
    socket.non_blocking(true, ec);
    std::array<char, 4096> sink;
    for (int i = 0; i < 8; ++i)
        if (socket.receive(asio::buffer(sink), 0, ec) == 0 || ec) break;
    const HttpResponse r = json_error(503, detail);
    const std::string answer = std::string(options.one_request_per_connection ? "HTTP/1.0" : "HTTP/1.1") +
                               " 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: 1\r\n"
                               "Connection: close\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
    // A fresh connection's send buffer takes this small answer whole.
    socket.send(asio::buffer(answer), 0, ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    if (refusing >= MAX_REFUSING) {
        socket.close(ec);
        return;
    }
    // Kept a moment, reading what still comes, so that the answer is taken before the close.
    struct Refused : std::enable_shared_from_this<Refused> {
        Refused(tcp::socket s, Impl& server) : socket(std::move(s)), timer(server.accept_strand), server(server) {}
        void drain() {
            socket.async_read_some(asio::buffer(sink), asio::bind_executor(server.accept_strand, [self = shared_from_this()](
                                                                                                 beast::error_code e, std::size_t) {
                if (!e) return self->drain();
                beast::error_code ignored;
                self->timer.cancel();
                self->socket.close(ignored);
                --self->server.refusing;
            }));
        }
        tcp::socket socket;
        asio::steady_timer timer;
        Impl& server;
        std::array<char, 4096> sink;
    };
    ++refusing;
    auto f = std::make_shared<Refused>(std::move(socket), *this);
    f->timer.expires_after(LINGER_TIME);
    f->timer.async_wait([f](beast::error_code e) {
        beast::error_code ignored;
        if (!e) f->socket.cancel(ignored);
    });
    f->drain();
}

// Runs on accept_strand.
void HttpServer::Impl::serve_lines() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = lines.begin(); it != lines.end();) {
        auto& line = it->second;
        while (!line.empty()) {
            Waiter& w = line.front();
            // One that gave up waiting (its peer closed) goes without a word.
            beast::error_code ec;
            if (peer_closed(w.socket)) {
                w.socket.close(ec);
            } else if (now - w.came >= options.line_wait) {
                const std::size_t limit = options.max_connections_per_peer;
                bool at_limit = false;
                {
                    std::lock_guard lock(sessions_lock);
                    at_limit = limit > 0 && connections_from(it->first) >= limit;
                }
                const std::string waited = std::to_string(options.line_wait.count()) + " ms";
                refuse(std::move(w.socket),
                       at_limit
                           ? "Service Unavailable: " + it->first.to_string() + " holds " + std::to_string(limit) +
                                 " connections, the most one address may hold, and none was free for " + waited + "; try again"
                           : "Service Unavailable: the server holds " + std::to_string(options.max_connections) +
                                 " connections, the most it may hold, and none was free for " + waited + "; try again");
            } else {
                bool placed = false;
                {
                    std::lock_guard lock(sessions_lock);
                    placed = place_for(it->first, true) && make_room(true);
                }
                if (!placed) break;
                start_session(std::move(w.socket), it->first, true);
            }
            line.pop_front();
            --in_lines;
        }
        it = line.empty() ? lines.erase(it) : std::next(it);
    }
    if (in_lines > 0 && !line_timer_set) {
        line_timer_set = true;
        line_timer.expires_after(LINE_TICK);
        line_timer.async_wait([this](beast::error_code ec) {
            line_timer_set = false;
            if (!ec && !stopped) serve_lines();
        });
    }
}

// Runs on accept_strand. Waits at most PROMPT_REQUEST_WAIT for the client's first bytes, then
// admits it again, as asking when they hold its whole request header.
void HttpServer::Impl::wait_for_request(tcp::socket socket, asio::ip::address peer) {
    struct Waiting {
        Waiting(tcp::socket s, asio::ip::address p, asio::strand<asio::io_context::executor_type>& strand)
            : socket(std::move(s)), peer(std::move(p)), timer(strand) {}
        tcp::socket socket;
        asio::ip::address peer;
        asio::steady_timer timer;
    };
    ++waiting_for_requests;
    auto w = std::make_shared<Waiting>(std::move(socket), std::move(peer), accept_strand);
    w->timer.expires_after(PROMPT_REQUEST_WAIT);
    w->timer.async_wait([w](beast::error_code ec) {
        if (ec) return;
        beast::error_code ignored;
        w->socket.cancel(ignored);
    });
    w->socket.async_wait(tcp::socket::wait_read, asio::bind_executor(accept_strand, [this, w](beast::error_code) {
        --waiting_for_requests;
        w->timer.cancel();
        if (stopped) {
            beast::error_code ignored;
            w->socket.close(ignored);
            return;
        }
        // Looked at also when the time ran out first: a busy server may hear of the bytes late.
        const bool asking = whole_header_in(w->socket);
        admit(std::move(w->socket), std::move(w->peer), true, asking, false);
    }));
}

// A failed accept (out of descriptors, most often) fails again at once while its cause lasts:
// retrying right away would spin and flood the log. Pause, longer each time, and log only the
// first failure and the recovery.
void HttpServer::Impl::on_accept_failed(const beast::error_code& ec) {
    if (accept_failures++ == 0)
        log().warning("HTTP accept failed: {}; retrying after growing pauses", ec.message());
    accept_pause = accept_pause.count() == 0 ? FIRST_ACCEPT_PAUSE : std::min(accept_pause * 2, LONGEST_ACCEPT_PAUSE);
    accept_timer.expires_after(accept_pause);
    accept_timer.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec) accept();
    });
}

std::size_t HttpServer::Impl::open_connections() {
    std::erase_if(sessions, [](const std::weak_ptr<Closable>& w) { return w.expired(); });
    std::size_t n = 0;
    for (const auto& w : sessions)
        if (const auto s = w.lock(); s && !s->evicted) ++n;
    return n;
}

std::shared_ptr<http_server_detail::Closable> HttpServer::Impl::longest_idle(const asio::ip::address* peer,
                                                                          bool newcomer_asking) {
    std::shared_ptr<Closable> idle, stalled, reading, newest, came;
    std::int64_t idle_at = 0, stalled_at = 0, reading_at = 0, newest_at = 0, came_at = 0;
    std::size_t all = 0, keeping = 0;
    const std::int64_t now = clock_now();
    for (const auto& w : sessions) {
        auto s = w.lock();
        if (!s || s->evicted || (peer && s->peer() != *peer)) continue;
        ++all;
        if (const auto at = s->idle_since(); at != 0) {
            if (s->just_came(now, options.prompt_request_time)) {
                // Not before its bytes have had a moment to come and be read.
                if (newcomer_asking && !s->came_asking() && !s->came_within(now, FIRST_BYTES_TIME) &&
                    (!came || at < came_at))
                    came = s, came_at = at;
                continue;
            }
            if (!idle || at < idle_at) idle = s, idle_at = at;
        } else if (const auto since = s->stalled_since(); since != 0) {
            // A browser taking a long answer waits on its peer, but reads; of those, the one that
            // took nothing for longest goes first.
            if (s->reading(now)) {
                if (const auto taken = s->last_taken(); !reading || taken < reading_at) reading = s, reading_at = taken;
            } else if (!stalled || since < stalled_at) {
                stalled = s, stalled_at = since;
            }
        } else if (const auto open = s->keeping_up_since(); open != 0) {
            ++keeping;
            if (!newest || open > newest_at) newest = s, newest_at = open;
        }
    }
    // A browser that takes its values is the viewer's best client: its address's newcomers wait
    // for another place while any of the address's other connections is to free one, and cut the
    // newest such browser only when all of them are.
    if (peer && keeping != all) newest = nullptr;
    return idle ? idle : stalled ? stalled : reading ? reading : newest ? newest : came;
}

std::size_t HttpServer::Impl::asking_unread(const asio::ip::address& peer) {
    const std::int64_t now = clock_now();
    std::size_t n = 0;
    for (const auto& w : sessions)
        if (const auto s = w.lock(); s && !s->evicted && s->peer() == peer &&
                                     ((s->idle_since() != 0 && s->just_came(now, options.prompt_request_time) &&
                                       (s->came_asking() || s->came_within(now, FIRST_BYTES_TIME))) ||
                                      s->opening()))
            ++n;
    return n;
}

std::size_t HttpServer::Impl::connections_from(const asio::ip::address& peer) {
    std::size_t n = 0;
    for (const auto& w : sessions)
        if (const auto s = w.lock(); s && !s->evicted && s->peer() == peer) ++n;
    return n;
}

void HttpServer::Impl::track(const std::shared_ptr<Closable>& s) {
    std::lock_guard lock(sessions_lock);
    sessions.insert(s);
}

void HttpServer::Impl::untrack(const Closable* s) {
    std::lock_guard lock(sessions_lock);
    for (auto it = sessions.begin(); it != sessions.end();) {
        auto p = it->lock();
        if (!p || p.get() == s) it = sessions.erase(it);
        else ++it;
    }
    if (waiting_for_room && open_connections() < options.max_connections) wake_accept();
    if (in_lines > 0) poke_lines();
}

// Under sessions_lock.
void HttpServer::Impl::wake_accept() {
    waiting_for_room = false;
    asio::post(accept_strand, [this] {
        accept_timer.cancel();
        accept();
    });
}

void HttpServer::Impl::became_idle() {
    std::lock_guard lock(sessions_lock);
    if (waiting_for_room) wake_accept();
    if (in_lines > 0) poke_lines();
}

// Runs on accept_strand.
void HttpServer::Impl::watch_writes() {
    {
        std::lock_guard lock(sessions_lock);
        for (const auto& w : sessions)
            if (const auto s = w.lock()) s->watch_write();
    }
    watch_timer.expires_after(WRITE_WATCH_TICK);
    watch_timer.async_wait([this](beast::error_code ec) {
        if (!ec && !stopped) watch_writes();
    });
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
