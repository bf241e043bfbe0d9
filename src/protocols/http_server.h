#pragma once
// An HTTP/1.1 server on Boost.Beast, shared by the label program's API and the studio's web
// viewer: listens on one address, reads requests with keep-alive, and answers each with the
// application's handler, either on a worker pool (handlers that block on printers or PLCs) or
// right on the server's own thread (handlers that only copy data). It can also hand WebSocket
// upgrades on one path to the application, without the application seeing the server library.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocols/http_types.h"

namespace velquor::protocols {

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// One open WebSocket connection. Safe to use from any thread, and to keep after the connection or
// the server ended (it then does nothing).
class WebSocketConnection {
public:
    virtual ~WebSocketConnection() = default;
    // Queues one text frame and returns at once; frames leave in the order of the calls. A frame
    // queued after the connection ended is dropped. The text is shared, not copied: one update
    // sent to many connections is held once until the last of them has written it.
    virtual void send_text(std::shared_ptr<const std::string> text) = 0;
    void send_text(std::string text) { send_text(std::make_shared<const std::string>(std::move(text))); }
    // Ends the connection; its close callback follows on the server's thread.
    virtual void close() = 0;
    // Ends it with a closing handshake that tells the peer why (`code` as the WebSocket protocol
    // numbers them; the reason is cut to what a close frame carries). A connection with a frame
    // still on its way ends as close() ends it.
    virtual void close(std::uint16_t code, std::string reason) = 0;
    // When the peer was last heard from: the handshake, or the last message, ping or pong it
    // sent. The clock's zero once the connection is gone.
    virtual std::chrono::steady_clock::time_point last_heard() const = 0;
    // Since when the peer does not keep up: a frame it does not take, a message it dribbles, or no
    // whole message nor pong for three quarters of the silence limit. The clock's zero while it
    // keeps up, and once the connection is gone.
    virtual std::chrono::steady_clock::time_point stalled_since() const = 0;
    // Since when it is open, once it keeps up and its first frame was written; the clock's zero
    // otherwise. At a cap the one stalled longest gives way, else the newest of these.
    virtual std::chrono::steady_clock::time_point keeping_up_since() const = 0;
};

// Which of several WebSocket connections gives its place to a new one, as the server chooses at
// its own caps: the one stalled longest, else the newest that keeps up; `end` when every one is
// still being sent its first frame.
template <typename It, typename Get> It gives_way(It begin, It end, Get connection) {
    It stalled = end, newest = end;
    for (It it = begin; it != end; ++it) {
        const WebSocketConnection& c = *connection(*it);
        if (const auto since = c.stalled_since(); since.time_since_epoch().count() != 0) {
            if (stalled == end || since < connection(*stalled)->stalled_since()) stalled = it;
        } else if (const auto open = c.keeping_up_since(); open.time_since_epoch().count() != 0) {
            if (newest == end || open > connection(*newest)->keeping_up_since()) newest = it;
        }
    }
    return stalled != end ? stalled : newest;
}

using WebSocketPtr = std::shared_ptr<WebSocketConnection>;

// Callbacks of the WebSocket path, all run on the server's threads. A callback must not throw
// (anything it throws is logged and ends that connection).
struct WebSocketHandler {
    std::function<void(const WebSocketPtr&)> on_open;                      // after the handshake
    std::function<void(const WebSocketPtr&, const std::string&)> on_text;  // one message received
    std::function<void(const WebSocketPtr&)> on_close;                     // exactly once per opened one
    // Every frame queued on the connection has been written (optional): a sender that keeps one
    // frame in flight per connection, merging what comes meanwhile, queues its next one from here.
    std::function<void(const WebSocketPtr&)> on_sent;
};

// Sees a request whose header is in and whose body is not read yet (`body` empty). An answer ends
// the request there: the body is never read and the connection closes after the answer.
using HttpHeadCheck = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

// Connections one peer address may hold at once, the time a connection may wait before it sends
// a request, the time a request that has begun has to send its whole header, and the time a
// WebSocket may stay silent: the defaults of every server (web viewer, label bridge, label program
// API).
inline constexpr std::size_t HTTP_MAX_CONNECTIONS_PER_PEER = 16;
inline constexpr std::chrono::seconds HTTP_HEADER_DEADLINE{10};
inline constexpr std::chrono::seconds HTTP_REQUEST_DEADLINE{2};
inline constexpr std::chrono::seconds WEBSOCKET_SILENCE_LIMIT{30};
// A request body has this long after its header, and one more second for every HTTP_BODY_MIN_RATE
// bytes that have come: any real client sends faster, one that trickles is cut off.
inline constexpr std::chrono::seconds HTTP_BODY_DEADLINE{10};
inline constexpr std::size_t HTTP_BODY_MIN_RATE = 16u << 10;

struct HttpServerOptions {
    // Threads of the worker pool that runs the handler; 0 runs it on the server thread itself,
    // which suits handlers that never block.
    std::size_t workers = 16;
    // Threads that run the sockets (at least one).
    std::size_t io_threads = 2;
    // The error-log area of the server's own messages.
    std::string log_area = "http";
    // The name the server threads carry (the system keeps its first 15 characters); empty: none.
    std::string thread_name;
    // Upgrade requests whose path is exactly this go to `websocket`; empty: no WebSocket.
    std::string websocket_path;
    WebSocketHandler websocket;
    // A connection whose unsent frames pile up beyond this (a browser that stopped reading) is
    // dropped, so that a stalled client cannot use up the memory.
    std::size_t max_pending_frames = 50000;
    // Largest WebSocket message taken from a peer; a larger one ends the connection. 0: the
    // WebSocket library's own limit.
    std::size_t max_websocket_message = 0;
    // Answers in HTTP/1.0 and closes the connection after each answer.
    bool one_request_per_connection = false;
    // A request that does not parse (a bad "Content-Length", a broken header) is answered 400
    // with a JSON "detail" before the connection closes, rather than closed without a word.
    bool answer_malformed = false;
    HttpHeadCheck head_check;
    // Connections held at once (WebSockets included), so that one server cannot use up the
    // process's file descriptors. At the cap a new client takes the place of the connection that
    // has waited longest for a request header, or, when none waits for one, of the connection
    // that has waited longest on its peer: the rest of a request body, the peer taking an answer,
    // a WebSocket's next message (silent, dribbling or unread sockets cannot lock the clients
    // out). Only when every place runs a handler does the server stop accepting until one closes,
    // and new clients wait in the listen queue meanwhile.
    std::size_t max_connections = 256;
    // Connections one peer address may hold at once (WebSockets included), so that one host
    // cannot hold the whole cap and lock every other client out. At its limit a further
    // connection from that address takes the place of one of that address's own, chosen as at
    // the global cap (one local program cannot lock the others on 127.0.0.1 out), but a WebSocket
    // that keeps up (a browser taking its values) only when all of them keep up, and save one that
    // came less than `prompt_request_time` ago and has not sent a whole request yet: that one
    // gives way last, and only to a client whose whole request header was in as it was taken.
    // So a program that reopens its slow connections as fast as they are cut cannot cut a client
    // that asks at once before its request is read. A newcomer that nobody gives way to and whose
    // request is not in yet has half a second to send it; it is closed when it sent none. One whose
    // request is in waits in line (below). 0: no limit of its own.
    std::size_t max_connections_per_peer = HTTP_MAX_CONNECTIONS_PER_PEER;
    // The time a prompt client takes, at most, to send its request after connecting.
    std::chrono::milliseconds prompt_request_time{1000};
    // A client whose whole request is in and that finds no place (its address at its limit with
    // none of its own giving way, or the server at its cap with every place serving) waits for
    // one, behind the clients of its address that came before it and ahead of all that come
    // after: a program that reopens its connections as fast as they are cut cannot keep it out.
    // One that has waited `line_wait`, or that finds `max_waiting` clients waiting already, is
    // answered 503 with the reason and "Retry-After: 1", never closed without a word.
    std::chrono::milliseconds line_wait{5000};
    std::size_t max_waiting = 256;
    // A connection that has not begun a request this long after it opened, or after its previous
    // answer, is closed; one that has begun a request and not sent its whole header within
    // `request_deadline` of its first byte is closed too: silent or trickling clients do not
    // hold a place.
    std::chrono::milliseconds header_deadline = HTTP_HEADER_DEADLINE;
    std::chrono::milliseconds request_deadline = HTTP_REQUEST_DEADLINE;
    // A body must be in within `body_deadline` of its header plus one second for every
    // `body_min_rate` bytes received so far, or the connection is closed. 0: only the idle
    // time-out of a client that stops sending.
    std::chrono::milliseconds body_deadline = HTTP_BODY_DEADLINE;
    std::size_t body_min_rate = HTTP_BODY_MIN_RATE;
    // A WebSocket peer that has sent nothing for half of this is pinged, and one that has still
    // sent no whole message nor control frame (not even the answer) when all of it has passed is
    // closed, however many bytes of a frame it dribbles meanwhile.
    std::chrono::milliseconds websocket_silence_limit = WEBSOCKET_SILENCE_LIMIT;
};

class HttpServer {
public:
    // Largest request body taken; a larger one is answered 413 and the connection closed.
    static constexpr std::size_t MAX_BODY_BYTES = 32u << 20;
    // Largest request header, and largest chunked trailer; a larger one is answered 431.
    static constexpr std::size_t MAX_HEADER_BYTES = 16u << 10;
    // The first and the longest pause before accepting again after a failed accept (out of file
    // descriptors, for instance); the pause doubles while the failures last.
    static constexpr std::chrono::milliseconds FIRST_ACCEPT_PAUSE{10};
    static constexpr std::chrono::milliseconds LONGEST_ACCEPT_PAUSE{1000};

    // Binds and listens at once; port 0 takes a port from the system. Throws
    // boost::system::system_error (a std::system_error's sibling, derived from std::runtime_error)
    // when the host is not an address or the address cannot be bound. The handler must not throw
    // (anything it throws becomes a 500 answer). Whatever fails while one connection is served
    // ends that connection only; the server goes on.
    HttpServer(const std::string& host, std::uint16_t port, HttpHandler handler, HttpServerOptions options);
    // Stops serving and waits for handlers that are running.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    // Starts accepting on threads of the server's own; returns at once.
    void start();
    // Closes the listener and every connection (WebSockets included); waits for handlers that are
    // running and for the server threads.
    void stop();
    // Queues one text frame on each of `connections` (this server's) with a single hand-over to the
    // server's threads instead of one per connection, so that the caller's cost does not grow with
    // the number of clients. Frames of successive calls keep their order on every connection and
    // follow what was queued on it through its own send_text before the call.
    void send_text(std::vector<WebSocketPtr> connections, std::shared_ptr<const std::string> text);
    // Runs `work` on a server thread once `when` has come (soon, when it has passed already), in
    // order with the fan-outs of send_text. Work still waiting when the server stops never runs.
    // Safe to call from any thread.
    void run_at(std::chrono::steady_clock::time_point when, std::function<void()> work);
    // Closes every connection whose peer has taken nothing of the answer or WebSocket frame being
    // written to it for `grace` (bytes wait unacknowledged by its TCP and none was acknowledged
    // meanwhile), with a reset: what it holds for that peer is let go of once its write has ended,
    // what waits in the system's buffers at once. A peer that
    // takes its bytes, however slowly, is not one, nor one whose bytes are all acknowledged while
    // this server is late to hand it more. Returns how many were closed. Safe from any thread.
    std::size_t close_unread(std::chrono::milliseconds grace);
    // Closes with a reset, slowest first, connections whose peer takes the answer or WebSocket
    // frame being written to it so slowly that, at the pace its TCP acknowledged bytes over the
    // last second, the rest would take longer than `limit` (one watched less than a second is not
    // judged yet), until those closed held about `bytes` (each counted at its write's size).
    // Returns how many were closed and what their writes held. Safe from any thread.
    struct SlowClosed {
        std::size_t connections = 0;
        std::size_t bytes = 0;
    };
    SlowClosed close_slow(std::chrono::milliseconds limit, std::size_t bytes);

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace velquor::protocols
