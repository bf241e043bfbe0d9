#pragma once
// What the HTTP server's two halves share: its state, what it knows of each connection and the
// time limits it keeps. Not for the server's users: http_server.h is theirs.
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


// Named, not file-local: the server's state holds these, and its type is one the header declares.
namespace http_server_detail {


// A client that stops sending mid-body, or a write the client does not take, is dropped after
// this. (A request header has the shorter HttpServerOptions::header_deadline.)
inline constexpr auto IDLE_TIMEOUT = std::chrono::seconds(75);
// After an answer to a request whose body was not read, what the client still sends is read and
// dropped for at most this long and this much before the connection closes: closing with unread
// bytes resets the connection, and the client would lose the answer.
inline constexpr auto LINGER_TIME = std::chrono::seconds(2);
inline constexpr std::size_t LINGER_BYTES = 64u << 20;
// What the first read of a request takes at most (the header parser reads the rest).
inline constexpr std::size_t FIRST_READ_BYTES = 1024;
// A connection just taken is not cut before this has passed: the bytes a prompt client sent with
// it have come and been read by then, even on a busy server.
inline constexpr auto FIRST_BYTES_TIME = std::chrono::milliseconds(100);
// A WebSocket frame the peer has not taken this long after it began to leave, or a message whose
// bytes began to come in this long ago and is still not whole, makes the connection stalled.
inline constexpr auto WS_WRITE_GRACE = std::chrono::seconds(2);
// An answer whose peer took some of its bytes this recently, and READING_BYTES of them since the
// pace was last marked, is being read: at a cap it gives way only after every connection that
// waits on a peer that does not read. A peer that reads nothing still sees a few bytes
// acknowledged now and then, as its system packs its full receive queue.
inline constexpr auto READING_WINDOW = std::chrono::milliseconds(500);
inline constexpr std::uint64_t READING_BYTES = 64 * 1024;
inline constexpr auto WS_PARTIAL_GRACE = std::chrono::milliseconds(250);
// The largest frame a long WebSocket message is cut into. Each frame waits its turn behind the
// work of every other connection of the thread: in the library's 4 KiB frames, a browser's 2 MiB
// value would take 500 turns to leave, seconds while a busy thread serves many clients. A control
// frame (a ping) still goes out between two of these.
inline constexpr std::size_t WS_FRAME_BYTES = std::size_t{1} << 20;
// How far back the pace at which a peer takes a write is measured.
inline constexpr auto PACE_WINDOW = std::chrono::milliseconds(1000);

inline std::int64_t clock_now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

inline HttpResponse internal_error() {
    HttpResponse r;
    r.status = 500;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = R"({"detail": "Internal Server Error"})";
    return r;
}

inline bool is_parse_error(const beast::error_code& ec) {
    return ec.category() == beast::http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// A handshake's key is the base64 text of 16 bytes (RFC 6455, 4.2.1): 22 characters of the
// alphabet and "==". Anything else is no WebSocket client's.
inline bool valid_websocket_key(std::string_view key) {
    if (key.size() != 24 || key.substr(22) != "==") return false;
    for (const char c : key.substr(0, 22))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            return false;
    return true;
}

inline HttpResponse json_error(int status, const std::string& detail) {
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
inline void close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

template <typename Buffers> bool has_header_end(const Buffers& data) {
    const auto b = beast::buffers_front(data);
    return std::string_view(static_cast<const char*>(b.data()), b.size()).find("\r\n\r\n") != std::string_view::npos;
}

// Whether the whole header of a first request has come in on a connection just taken (looked at,
// not read): a client that asks at once has sent it by then.
inline bool whole_header_in(tcp::socket& socket) {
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
inline bool peer_closed(tcp::socket& socket) {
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
        http_server_detail::close_on_exec(acceptor.native_handle());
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

}  // namespace velquor::protocols
