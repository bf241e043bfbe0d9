// How the HTTP server takes connections: places, each address's limit and its line, who gives
// way at a cap, and the answers to clients that find no place.
#include "protocols/http_server_state.h"

namespace velquor::protocols {

using namespace http_server_detail;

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

}  // namespace velquor::protocols
