#include "protocols/http_server.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "core/error_log.h"
#include "support/child_process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velquor::protocols {
namespace {

HttpResponse ok(const HttpRequest&) { return HttpResponse{}; }

TEST(HttpServer, AProgramStartedWhileItRunsDoesNotKeepItsPortAfterStop) {
    HttpServerOptions options;
    options.workers = 0;
    auto server = std::make_unique<HttpServer>("127.0.0.1", 0, ok, options);
    server->start();
    const auto port = server->port();

    test::TempDir dir;
    test::ChildProcess child("/bin/sleep", {"30"}, {}, dir / "stderr.txt");
    ASSERT_TRUE(child.started());
    server.reset();

    // An inherited listener would still be listening in the child: binding again would fail.
    std::unique_ptr<HttpServer> again;
    EXPECT_NO_THROW(again = std::make_unique<HttpServer>("127.0.0.1", port, ok, options));
    EXPECT_TRUE(child.running());
}

TEST(HttpServer, AWebSocketThatStopsReadingIsDroppedOnceItsQueueOverflows) {
    std::mutex lock;
    WebSocketPtr opened;
    std::atomic<int> closed{0};
    HttpServerOptions options;
    options.workers = 0;
    options.io_threads = 1;
    options.websocket_path = "/ws";
    options.max_pending_frames = 8;
    options.websocket.on_open = [&](const WebSocketPtr& ws) {
        std::lock_guard g(lock);
        opened = ws;
    };
    options.websocket.on_close = [&](const WebSocketPtr&) { ++closed; };
    HttpServer server("127.0.0.1", 0, ok, options);
    server.start();

    // A client that shakes hands and then never reads.
    boost::asio::io_context io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> client(io);
    client.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
    client.handshake("127.0.0.1", "/ws");
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard g(lock);
        return opened != nullptr;
    }));

    // Frames far beyond what the socket buffers hold: writes stall, the queue fills, and the
    // connection ends while a write is still in flight.
    const std::string frame(256 * 1024, 'x');
    for (int i = 0; i < 200 && closed == 0; ++i) {
        std::lock_guard g(lock);
        opened->send_text(frame);
    }
    EXPECT_TRUE(test::wait_until([&] { return closed == 1; }));
    {
        std::lock_guard g(lock);
        opened->send_text("after the end");  // dropped, harmlessly
    }
    server.stop();
    EXPECT_EQ(closed, 1);
}

TEST(HttpServer, AFanOutReachesEveryWebSocketInCallOrderAfterWhatItWasSentBefore) {
    std::mutex lock;
    std::vector<WebSocketPtr> opened;
    HttpServerOptions options;
    options.workers = 0;
    options.io_threads = 3;  // successive fan-outs must not overtake each other on other threads
    options.websocket_path = "/ws";
    options.websocket.on_open = [&](const WebSocketPtr& ws) {
        std::lock_guard g(lock);
        ws->send_text("hello");
        opened.push_back(ws);
    };
    HttpServer server("127.0.0.1", 0, ok, options);
    server.start();

    using Client = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
    boost::asio::io_context io;
    std::vector<std::unique_ptr<Client>> clients;
    for (int c = 0; c < 3; ++c) {
        clients.push_back(std::make_unique<Client>(io));
        clients.back()->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
        clients.back()->handshake("127.0.0.1", "/ws");
    }
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard g(lock);
        return opened.size() == clients.size();
    }));
    constexpr int frames = 300;
    for (int i = 0; i < frames; ++i) {
        std::lock_guard g(lock);
        server.send_text(opened, std::make_shared<const std::string>(std::to_string(i)));
    }
    for (std::size_t c = 0; c < clients.size(); ++c) {
        std::vector<std::string> got;
        boost::beast::flat_buffer buffer;
        for (int i = 0; i <= frames; ++i) {
            clients[c]->read(buffer);
            got.push_back(boost::beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
        }
        std::vector<std::string> expected{"hello"};
        for (int i = 0; i < frames; ++i) expected.push_back(std::to_string(i));
        EXPECT_EQ(got, expected) << "client " << c;
    }
    server.stop();
}

const std::string GET_ROOT = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A handler that holds a request for /hold until release() (5 s at most) and answers any other at once.
struct HeldRequests {
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    HttpHandler handler() {
        return [this](const HttpRequest& r) {
            if (r.target == "/hold") {
                std::unique_lock lock(gate);
                opened.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
            }
            return HttpResponse{};
        };
    }
    void release() {
        {
            std::lock_guard lock(gate);
            open = true;
        }
        opened.notify_all();
    }
};

HttpServerOptions one_thread() {
    HttpServerOptions options;
    options.workers = 0;
    options.io_threads = 1;
    return options;
}

TEST(HttpServer, OversizedHeadersAndTrailersAreAnswered431AndTheServerGoesOn) {
    HttpServer server("127.0.0.1", 0, ok, one_thread());
    server.start();
    const struct {
        const char* what;
        std::string request;
    } cases[] = {
        {"a trailer field over 64 KB", test::oversized_trailer_request("/", 70000)},
        {"a trailer that never ends", test::oversized_trailer_request("/", 200000)},
        {"a header field over the limit",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(40000, 'b') + "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        test::RawConnection conn(server.port());
        ASSERT_TRUE(conn.connected());
        conn.send(c.request);
        EXPECT_EQ(test::raw_status(conn.read_reply()), 431) << c.what;
        // Every other connection is still served: the server thread lives on.
        test::RawConnection next(server.port());
        next.send(GET_ROOT);
        EXPECT_EQ(test::raw_status(next.read_reply()), 200) << "after " << c.what;
    }
}

TEST(HttpServer, ARequestRefusedOnItsHeaderIsAnsweredBeforeTheBodyArrives) {
    HttpServerOptions options = one_thread();
    options.head_check = [](const HttpRequest&) -> std::optional<HttpResponse> {
        HttpResponse r;
        r.status = 403;
        return r;
    };
    std::atomic<int> handled{0};
    HttpServer server("127.0.0.1", 0, [&](const HttpRequest&) { return ++handled, HttpResponse{}; }, options);
    server.start();
    test::RawConnection conn(server.port());
    conn.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 31000000\r\n\r\n" +
              std::string(1 << 20, 'x'));
    EXPECT_EQ(test::raw_status(conn.read_reply()), 403);
    // What the client still sends is taken and dropped, so it sees the answer and no reset.
    EXPECT_TRUE(conn.send(std::string(4 << 20, 'x')));
    EXPECT_EQ(handled, 0);
}

// At the cap a new client takes the place of the connection that has waited longest for a
// header; while every place serves a request it waits in the listen queue until one closes.
TEST(HttpServer, AtItsConnectionCapTheLongestIdleGivesWayAndBusyOnesAreKept) {
    HeldRequests held;
    const HttpHandler handler = held.handler();
    HttpServerOptions options;
    options.workers = 4;
    options.io_threads = 1;
    options.max_connections = 3;
    options.max_connections_per_peer = 0;
    {
        HttpServer server("127.0.0.1", 0, handler, options);
        server.start();
        std::vector<std::unique_ptr<test::RawConnection>> idle;
        for (int i = 0; i < 3; ++i) {
            idle.push_back(std::make_unique<test::RawConnection>(server.port()));
            idle.back()->send(GET_ROOT);
            ASSERT_EQ(test::raw_status(idle.back()->read_reply()), 200) << i;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        test::RawConnection newcomer(server.port());
        newcomer.send(GET_ROOT);
        EXPECT_EQ(test::raw_status(newcomer.read_reply()), 200);
        EXPECT_EQ(idle[0]->read_reply(std::chrono::milliseconds(1000)), "");
        EXPECT_TRUE(idle[0]->closed_by_peer()) << "the longest idle made room";
        idle[1]->send(GET_ROOT);
        EXPECT_EQ(test::raw_status(idle[1]->read_reply()), 200) << "the others were kept";
    }
    HttpServer server("127.0.0.1", 0, handler, options);
    server.start();
    const std::string hold = "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::unique_ptr<test::RawConnection>> busy;
    for (int i = 0; i < 3; ++i) {
        busy.push_back(std::make_unique<test::RawConnection>(server.port()));
        busy.back()->send(hold);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    test::RawConnection waiting(server.port());
    ASSERT_TRUE(waiting.connected());  // the system queues it
    waiting.send(GET_ROOT);
    EXPECT_EQ(waiting.read_reply(std::chrono::milliseconds(300)), "");
    held.release();
    for (auto& b : busy) EXPECT_EQ(test::raw_status(b->read_reply()), 200) << "a request that began is served";
    busy.front()->close();
    EXPECT_EQ(test::raw_status(waiting.read_reply()), 200);
}

// Twenty hosts each holding their limit of silent sockets, reopened as soon as they are closed,
// more than the whole cap: a real client's requests are still answered promptly.
TEST(HttpServer, ManyAddressesHoldingIdleSocketsDoNotLockAClientOut) {
    HttpServerOptions options;
    options.workers = 2;
    options.io_threads = 2;
    HttpServer server("127.0.0.1", 0, ok, options);
    server.start();
    std::atomic<bool> done{false};
    std::vector<std::thread> holders;
    for (int host = 0; host < 20; ++host) {
        holders.emplace_back([&, host] {
            const std::string from = "127.0.0." + std::to_string(10 + host);
            std::vector<std::unique_ptr<test::RawConnection>> held(HTTP_MAX_CONNECTIONS_PER_PEER);
            // Bounded: at most 200 rounds of reopening, well within the test's time.
            for (int round = 0; round < 200 && !done; ++round) {
                for (auto& c : held)
                    if (!c || !c->connected() || c->closed_now())
                        c = std::make_unique<test::RawConnection>(server.port(), from.c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 5; ++i) {
        test::RawConnection client(server.port(), "127.0.0.2");
        ASSERT_TRUE(client.connected());
        const auto t0 = std::chrono::steady_clock::now();
        client.send(GET_ROOT);
        const std::string reply = client.read_reply(std::chrono::milliseconds(2000));
        EXPECT_EQ(test::raw_status(reply), 200) << "request " << i << " after "
                                                << std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - t0).count() << " ms";
    }
    done = true;
    for (auto& t : holders) t.join();
}

// A request with two Host fields is not served, whichever comes first.
TEST(HttpServer, ARequestWithTwoHostHeadersIsAnswered400) {
    HttpServer server("127.0.0.1", 0, ok, one_thread());
    server.start();
    for (const char* req : {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
                            "GET / HTTP/1.1\r\nHost: evil.example\r\nhost: 127.0.0.1\r\n\r\n"}) {
        test::RawConnection c(server.port());
        c.send(req);
        const std::string reply = c.read_reply();
        EXPECT_EQ(test::raw_status(reply), 400) << req;
        EXPECT_NE(reply.find("more than one Host header"), std::string::npos) << reply;
    }
    test::RawConnection one(server.port());
    one.send(GET_ROOT);
    EXPECT_EQ(test::raw_status(one.read_reply()), 200);
}

// The server's ends of this process's connections to `port`: the sockets bound to it that have a peer
// (the listener has none).
std::vector<int> accepted_sockets(std::uint16_t port) {
    std::vector<int> found;
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t n = sizeof local, m = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 || local.sin_family != AF_INET) continue;
        if (ntohs(local.sin_port) != port) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0) continue;
        found.push_back(fd);
    }
    return found;
}

// Small answers and frames must leave at once, not wait for the client's delayed acknowledgement.
TEST(HttpServer, EveryAcceptedConnectionSendsWithoutNagleDelay) {
    HttpServer server("127.0.0.1", 0, ok, one_thread());
    server.start();
    test::RawConnection a(server.port()), b(server.port(), "127.0.0.2");
    for (auto* c : {&a, &b}) {
        c->send(GET_ROOT);
        ASSERT_EQ(test::raw_status(c->read_reply()), 200);
    }
    const auto fds = accepted_sockets(server.port());
    ASSERT_EQ(fds.size(), 2u);
    for (int fd : fds) {
        int on = 0;
        socklen_t len = sizeof on;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
        EXPECT_NE(on, 0) << "fd " << fd;
    }
}

// One host at its limit of connections (127.0.0.1 is every local program) gives up its own
// longest-idle one to its next connection, as at the global cap, and keeps no other host out;
// when all of its connections serve requests the next one waits for a place, and is answered 503
// with the reason when none frees in time.
TEST(HttpServer, APeerAtItsConnectionLimitGivesUpItsLongestIdleConnection) {
    HeldRequests held;
    const HttpHandler handler = held.handler();
    HttpServerOptions options;
    options.workers = 8;
    options.io_threads = 1;
    options.max_connections_per_peer = 4;
    options.line_wait = std::chrono::milliseconds(1000);
    HttpServer server("127.0.0.1", 0, handler, options);
    server.start();
    std::vector<std::unique_ptr<test::RawConnection>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<test::RawConnection>(server.port(), "127.0.0.2"));
        // The server counts a connection once it took it: a request on each shows all four are held.
        idle.back()->send(GET_ROOT);
        ASSERT_EQ(test::raw_status(idle.back()->read_reply()), 200) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    test::RawConnection fifth(server.port(), "127.0.0.2");
    fifth.send(GET_ROOT);
    EXPECT_EQ(test::raw_status(fifth.read_reply()), 200);
    EXPECT_EQ(idle[0]->read_reply(std::chrono::milliseconds(1000)), "");
    EXPECT_TRUE(idle[0]->closed_by_peer()) << "the address's longest idle made room";
    for (std::size_t i = 1; i < idle.size(); ++i) {
        idle[i]->send(GET_ROOT);
        EXPECT_EQ(test::raw_status(idle[i]->read_reply()), 200) << "the others were kept: " << i;
    }

    // Four requests in progress from one address: its fifth connection waits and, with no place
    // freed within the wait, is answered 503 with why; another address is served meanwhile.
    const std::string hold = "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::unique_ptr<test::RawConnection>> busy;
    for (int i = 0; i < 4; ++i) {
        busy.push_back(std::make_unique<test::RawConnection>(server.port(), "127.0.0.3"));
        busy.back()->send(hold);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    test::RawConnection refused(server.port(), "127.0.0.3");
    refused.send(GET_ROOT);
    test::RawConnection other(server.port());
    other.send(GET_ROOT);
    EXPECT_EQ(test::raw_status(other.read_reply(std::chrono::milliseconds(500))), 200);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string reply = refused.read_reply(std::chrono::seconds(4));
    EXPECT_EQ(test::raw_status(reply), 503) << reply;
    EXPECT_NE(reply.find("Retry-After: 1\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("127.0.0.3 holds 4 connections, the most one address may hold, and none was free for 1000 ms; "
                         "try again"),
              std::string::npos)
        << reply;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // One that waits while a place frees is served in it.
    test::RawConnection waits(server.port(), "127.0.0.3");
    waits.send(GET_ROOT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.release();
    EXPECT_EQ(test::raw_status(waits.read_reply()), 200);
    for (auto& b : busy) EXPECT_EQ(test::raw_status(b->read_reply()), 200) << "a request that began is served";
}

// A connection that sends nothing is closed at the header deadline; one that has begun a request
// (a half-sent header, or one that trickles) at the shorter request deadline after its first
// byte; an idle keep-alive connection like a silent one.
TEST(HttpServer, ASilentConnectionEndsAtTheHeaderDeadlineAHalfSentRequestSooner) {
    HttpServerOptions options = one_thread();
    options.header_deadline = std::chrono::milliseconds(1500);
    options.request_deadline = std::chrono::milliseconds(300);
    HttpServer server("127.0.0.1", 0, ok, options);
    server.start();
    test::RawConnection silent(server.port());
    test::RawConnection half(server.port());
    test::RawConnection trickle(server.port());
    test::RawConnection kept(server.port());
    kept.send(GET_ROOT);
    ASSERT_EQ(test::raw_status(kept.read_reply()), 200);
    const auto t0 = std::chrono::steady_clock::now();
    half.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (int i = 0; i < 6 && trickle.send(std::string(1, head[static_cast<std::size_t>(i)])); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    for (test::RawConnection* c : {&half, &trickle}) {
        EXPECT_EQ(c->read_reply(std::chrono::milliseconds(1000)), "");
        EXPECT_TRUE(c->closed_by_peer());
    }
    const auto half_done = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(half_done, std::chrono::milliseconds(1400)) << "a half-sent request held its place this long";
    EXPECT_FALSE(silent.closed_now()) << "a connection that sent nothing may wait for the header deadline";
    for (test::RawConnection* c : {&silent, &kept}) {
        EXPECT_EQ(c->read_reply(std::chrono::milliseconds(3000)), "");
        EXPECT_TRUE(c->closed_by_peer());
    }
    // A request sent at once is still answered.
    test::RawConnection prompt(server.port());
    prompt.send(GET_ROOT);
    EXPECT_EQ(test::raw_status(prompt.read_reply()), 200);
}

// A WebSocket peer that reads (and so answers pings) stays however long it is silent otherwise;
// one that never reads is pinged and closed once the silence limit has passed.
TEST(HttpServer, AWebSocketThatDoesNotAnswerAPingIsClosedAfterTheSilenceLimit) {
    std::mutex lock;
    std::vector<WebSocketPtr> opened;
    std::vector<WebSocketPtr> closed;
    HttpServerOptions options = one_thread();
    options.websocket_path = "/ws";
    options.websocket_silence_limit = std::chrono::milliseconds(600);
    options.websocket.on_open = [&](const WebSocketPtr& ws) {
        std::lock_guard g(lock);
        opened.push_back(ws);
    };
    options.websocket.on_close = [&](const WebSocketPtr& ws) {
        std::lock_guard g(lock);
        closed.push_back(ws);
    };
    HttpServer server("127.0.0.1", 0, ok, options);
    server.start();
    using Client = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
    boost::asio::io_context io;
    Client answering(io), silent(io);
    for (Client* c : {&answering, &silent}) {
        c->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
        c->handshake("127.0.0.1", "/ws");
        ASSERT_TRUE(test::wait_until([&] {
            std::lock_guard g(lock);
            return opened.size() == (c == &answering ? 1u : 2u);
        }));
    }
    WebSocketPtr answering_end, silent_end;
    {
        std::lock_guard g(lock);
        answering_end = opened[0];
        silent_end = opened[1];
    }
    const auto opened_at = silent_end->last_heard();
    // The answering client reads for 2 s (its pending read answers the pings); the other reads nothing.
    boost::beast::flat_buffer buffer;
    bool read_ended = false;
    answering.async_read(buffer, [&](boost::beast::error_code, std::size_t) { read_ended = true; });
    io.run_for(std::chrono::milliseconds(2000));
    EXPECT_FALSE(read_ended) << "the answering client's connection ended";
    {
        std::lock_guard g(lock);
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_EQ(closed[0], silent_end);
    }
    EXPECT_GT(answering_end->last_heard(), opened_at + std::chrono::milliseconds(200)) << "its pong was heard";
    answering_end->send_text("still here");
    io.restart();
    io.run_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(read_ended);
    EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "still here");
    server.stop();
}

// A body that trickles is cut off once it falls behind the minimum rate after its first allowance;
// one that keeps the rate is taken however long it takes, and a whole one sent at once at any size.
TEST(HttpServer, ARequestBodyThatTricklesIsCutOffOneThatKeepsTheMinimumRateIsTaken) {
    HttpServerOptions options = one_thread();
    options.body_deadline = std::chrono::milliseconds(400);
    options.body_min_rate = 1000;
    std::atomic<std::size_t> taken{0};
    HttpServer server("127.0.0.1", 0, [&](const HttpRequest& r) { return taken = r.body.size(), HttpResponse{}; },
                      options);
    server.start();
    const auto post = [](std::size_t length) {
        return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    test::RawConnection trickle(server.port());
    const auto t0 = std::chrono::steady_clock::now();
    trickle.send(post(1000));
    for (int i = 0; i < 40 && !trickle.closed_now(); ++i) {
        trickle.send("x");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(trickle.closed_now()) << "a body of a byte every 50 ms was still read after 2 s";
    EXPECT_EQ(test::raw_status(trickle.read_reply(std::chrono::milliseconds(100))), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(350)) << "cut before its allowance";
    EXPECT_EQ(taken, 0u);

    // 2000 bytes a second against a minimum of 1000, for about 1.2 s: three times the allowance.
    test::RawConnection steady(server.port());
    steady.send(post(2400));
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(steady.send(std::string(100, 'y'))) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(test::raw_status(steady.read_reply()), 200);
    EXPECT_EQ(taken, 2400u);

    test::RawConnection whole(server.port());
    whole.send(post(8u << 20) + std::string(8u << 20, 'z'));
    EXPECT_EQ(test::raw_status(whole.read_reply()), 200);
    EXPECT_EQ(taken, 8u << 20);
}

// One address holding its limit with bodies that trickle in, answers it does not read and
// WebSockets that dribble frames: its next connection is served at once, in place of the one of them
// that has waited on its peer longest, long before any deadline would have freed a place.
TEST(HttpServer, APeerAtItsLimitOfSlowClientsGivesUpTheSlowestToItsNextConnection) {
    std::atomic<int> opened{0};
    HttpServerOptions options = one_thread();
    options.max_connections_per_peer = 6;
    options.websocket_path = "/ws";
    options.websocket.on_open = [&](const WebSocketPtr&) { ++opened; };
    HttpServer server("127.0.0.1", 0, [](const HttpRequest& r) {
        HttpResponse out;
        if (r.target == "/big") out.body.assign(64u << 20, 'b');
        return out;
    }, options);
    server.start();
    std::vector<std::unique_ptr<test::RawConnection>> bodies;
    for (int i = 0; i < 2; ++i) {
        bodies.push_back(std::make_unique<test::RawConnection>(server.port(), "127.0.0.2"));
        bodies.back()->send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\nxx");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // It asks for 64 MiB and reads none of it.
    test::RawConnection unread(server.port(), "127.0.0.2");
    unread.send("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::vector<std::unique_ptr<test::DribblingWebSocket>> sockets;
    for (int i = 0; i < 3; ++i) {
        sockets.push_back(std::make_unique<test::DribblingWebSocket>(server.port(), "127.0.0.2"));
        ASSERT_TRUE(sockets.back()->open()) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(test::wait_until([&] { return opened == 3; }));
    // A message begun and not finished marks a socket stalled after a short grace.
    for (auto& w : sockets) w->dribble();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Six places of six in use, none waiting for a header; each of the next five connections gets
    // in at once and stays, slow in its turn.
    std::vector<std::unique_ptr<test::DribblingWebSocket>> newcomers;
    for (int round = 0; round < 5; ++round) {
        for (auto& b : bodies) b->send("x");
        for (auto& w : sockets) w->dribble();
        const auto t0 = std::chrono::steady_clock::now();
        newcomers.push_back(std::make_unique<test::DribblingWebSocket>(server.port(), "127.0.0.2"));
        EXPECT_TRUE(newcomers.back()->open()) << "round " << round;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "round " << round;
        ASSERT_TRUE(test::wait_until([&] { return opened == 4 + round; })) << round;
    }
    // The ones that had waited on their peer longest gave way, in that order: both bodies, the
    // unread answer, then the first two WebSockets; the newer ones are kept.
    for (auto& b : bodies) EXPECT_TRUE(b->closed_now());
    EXPECT_TRUE(unread.closed_now());
    EXPECT_TRUE(sockets[0]->closed_now());
    EXPECT_TRUE(sockets[1]->closed_now());
    EXPECT_FALSE(sockets[2]->closed_now()) << "a newer one was closed before an older one";
    for (auto& w : newcomers) EXPECT_FALSE(w->closed_now());
}

// A program that reopens its slow connections as fast as they are cut would otherwise cut every
// new client before its request is read. At its address's limit, connections that just came and
// have sent no whole request (nothing, or half a header) keep their places against newcomers that
// show no more: those are refused, one that sends nothing after the time a prompt client takes.
// A newcomer that asks at once is served, in the place of the one of them that came first.
TEST(HttpServer, AtItsLimitConnectionsThatJustCameGiveWayOnlyToANewcomerWhoseRequestIsIn) {
    HttpServerOptions options = one_thread();
    options.max_connections_per_peer = 4;
    options.prompt_request_time = std::chrono::seconds(20);  // they all "just came" here
    HttpServer server("127.0.0.1", 0, ok, options);
    server.start();
    std::vector<std::unique_ptr<test::RawConnection>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<test::RawConnection>(server.port(), "127.0.0.2"));
        if (i % 2 == 1) held.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: aa");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all four taken
    const struct {
        const char* what;
        std::string sends;
    } refused[] = {{"silent", ""}, {"half a header", "GET / HTTP/1.1\r\nHost: 1"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const auto t0 = std::chrono::steady_clock::now();
        test::RawConnection newcomer(server.port(), "127.0.0.2");
        if (!c.sends.empty()) newcomer.send(c.sends);
        EXPECT_EQ(newcomer.read_reply(std::chrono::seconds(5)), "");
        EXPECT_TRUE(newcomer.closed_by_peer());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
        for (std::size_t i = 0; i < held.size(); ++i) EXPECT_FALSE(held[i]->closed_now()) << i;
    }
    test::RawConnection prompt(server.port(), "127.0.0.2");
    prompt.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(test::raw_status(prompt.read_reply()), 200);
    EXPECT_TRUE(test::wait_until([&] { return held[0]->closed_now(); })) << "the first that came gave way";
    for (std::size_t i = 1; i < held.size(); ++i) EXPECT_FALSE(held[i]->closed_now()) << i;
}

// Clients whose requests are in and that find every place of their address serving wait for one
// in the order they came: each place that frees goes to the one that came first, never to one
// that came after it (as a program's reconnects do), and none is closed without an answer. One
// that finds the line full is answered 503 at once, with why.
TEST(HttpServer, ClientsThatFindNoPlaceAreServedInTheOrderTheyCame) {
    std::mutex lock;
    std::condition_variable let_go;
    bool open = false;
    std::vector<std::string> order;
    HttpServerOptions options;
    options.workers = 1;  // handlers run in the order their requests were read
    options.io_threads = 1;
    options.max_connections_per_peer = 2;
    options.max_waiting = 6;
    options.line_wait = std::chrono::seconds(20);
    HttpServer server(
        "127.0.0.1", 0,
        [&](const HttpRequest& r) {
            std::unique_lock g(lock);
            if (r.target == "/hold") let_go.wait_for(g, std::chrono::seconds(20), [&] { return open; });
            else order.push_back(r.target);
            return HttpResponse{};
        },
        options);
    server.start();
    const auto get = [](const std::string& target) {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    };
    std::vector<std::unique_ptr<test::RawConnection>> busy, waiting;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(std::make_unique<test::RawConnection>(server.port(), "127.0.0.2"));
        busy.back()->send(get("/hold"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 6; ++i) {
        waiting.push_back(std::make_unique<test::RawConnection>(server.port(), "127.0.0.2"));
        waiting.back()->send(get("/w" + std::to_string(i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    const auto t0 = std::chrono::steady_clock::now();
    test::RawConnection seventh(server.port(), "127.0.0.2");
    seventh.send(get("/late"));
    const std::string full = seventh.read_reply(std::chrono::seconds(3));
    EXPECT_EQ(test::raw_status(full), 503) << full;
    EXPECT_NE(full.find("Retry-After: 1\r\n"), std::string::npos) << full;
    EXPECT_NE(full.find("6 clients wait for a connection already, the most that may; try again"), std::string::npos) << full;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "the line's 503 comes at once";
    for (std::size_t i = 0; i < waiting.size(); ++i) EXPECT_FALSE(waiting[i]->closed_now()) << "waiting " << i;
    {
        std::lock_guard g(lock);
        open = true;
    }
    let_go.notify_all();
    for (std::size_t i = 0; i < waiting.size(); ++i) EXPECT_EQ(test::raw_status(waiting[i]->read_reply()), 200) << i;
    std::lock_guard g(lock);
    EXPECT_EQ(order, (std::vector<std::string>{"/w0", "/w1", "/w2", "/w3", "/w4", "/w5"}));
}

// A busy server reads late. A connection that came without its request and sent it a moment later
// is, until the server reads it, like one that has not asked: a newcomer that asks may pick it to
// give way. It asked all the same, and both are served.
TEST(HttpServer, AConnectionWhoseRequestCameButIsNotReadYetIsNotCutForANewcomer) {
    HttpServerOptions options = one_thread();
    options.max_connections_per_peer = 2;
    options.prompt_request_time = std::chrono::seconds(20);
    HttpServer server(
        "127.0.0.1", 0,
        [](const HttpRequest& r) {
            if (r.target == "/block") std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the server's one thread
            return HttpResponse{};
        },
        options);
    server.start();
    test::RawConnection late(server.port(), "127.0.0.2");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    test::RawConnection silent(server.port(), "127.0.0.2");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both taken, past their first moment
    test::RawConnection blocker(server.port(), "127.0.0.3");
    blocker.send("GET /block HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    test::RawConnection newcomer(server.port(), "127.0.0.2");
    newcomer.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    late.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(test::raw_status(blocker.read_reply()), 200);
    const std::string late_reply = late.read_reply();
    EXPECT_EQ(test::raw_status(late_reply), 200) << "cut though its request had come: " << late.closed_by_peer() << " " << late_reply;
    EXPECT_EQ(test::raw_status(newcomer.read_reply()), 200);
}

// A WebSocket the application refuses (closed with a reason, as a viewer does when a snapshot has
// no room) whose peer does not read the close holds its place only until someone needs it.
TEST(HttpServer, AWebSocketBeingClosedGivesItsPlaceAtOnce) {
    HttpServerOptions options = one_thread();
    options.max_connections_per_peer = 2;
    options.websocket_path = "/ws";
    std::atomic<int> opened{0};
    options.websocket.on_open = [&](const WebSocketPtr& ws) {
        ++opened;
        ws->close(1013, "try again later");
    };
    HttpServer server("127.0.0.1", 0, ok, options);
    server.start();
    std::vector<std::unique_ptr<test::RawConnection>> refused;
    for (int i = 0; i < 2; ++i) {
        refused.push_back(std::make_unique<test::RawConnection>(server.port(), "127.0.0.2"));
        refused.back()->send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    }
    ASSERT_TRUE(test::wait_until([&] { return opened == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    test::RawConnection fresh(server.port(), "127.0.0.2");
    fresh.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(test::raw_status(fresh.read_reply()), 200);
    EXPECT_TRUE(test::wait_until([&] { return refused[0]->closed_now() || refused[1]->closed_now(); }));
}

// Bytes of a frame that never ends do not count as being heard from: a WebSocket that dribbles is
// closed at the silence limit, like one that sends nothing.
TEST(HttpServer, AWebSocketThatDribblesAFrameIsClosedAtTheSilenceLimit) {
    std::atomic<int> opened{0}, closed{0};
    HttpServerOptions options = one_thread();
    options.websocket_path = "/ws";
    options.websocket_silence_limit = std::chrono::milliseconds(600);
    options.websocket.on_open = [&](const WebSocketPtr&) { ++opened; };
    options.websocket.on_close = [&](const WebSocketPtr&) { ++closed; };
    HttpServer server("127.0.0.1", 0, ok, options);
    server.start();
    test::DribblingWebSocket dribbling(server.port());
    ASSERT_TRUE(dribbling.open());
    const auto t0 = std::chrono::steady_clock::now();
    while (dribbling.dribble() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(4))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(dribbling.closed_now()) << "a dribbling WebSocket was kept for 4 s";
    EXPECT_TRUE(test::wait_until([&] { return closed == 1; }));
    EXPECT_EQ(opened, 1);
}

// The process's CPU time (user and system) so far.
std::chrono::milliseconds cpu_time() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000 + t.tv_usec / 1000; };
    return std::chrono::milliseconds(ms(ru.ru_utime) + ms(ru.ru_stime));
}

int count_lines(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A server in a child process with few file descriptors: connections that stay open use them up,
// and every further accept fails until some close.
TEST(HttpServer, OutOfDescriptorsItPausesLogsOnceAndLogsTheRecovery) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker probes memory through a pipe for every dynamic-type check,
    // and with no descriptor left each probe fails: the run would report every object as broken.
    GTEST_SKIP() << "runs out of file descriptors, which the sanitizers need";
#endif
    test::TempDir dir;
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(up[0]);
        ::close(down[1]);
        const rlimit few{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) std::_Exit(2);
        setup_logging(dir.path(), "tests");
        HttpServerOptions options = one_thread();
        options.log_area = "fdtest";
        // The descriptors run out through one peer's connections.
        options.max_connections_per_peer = 0;
        HttpServer server("127.0.0.1", 0, ok, options);
        server.start();
        const std::uint16_t port = server.port();
        if (::write(up[1], &port, sizeof port) != sizeof port) std::_Exit(3);
        char go = 0;
        // First word: report the CPU time used so far; second: stop.
        if (::read(down[0], &go, 1) != 1) std::_Exit(4);
        const long long used = cpu_time().count();
        if (::write(up[1], &used, sizeof used) != sizeof used) std::_Exit(5);
        if (::read(down[0], &go, 1) != 1) std::_Exit(6);
        server.stop();
        std::_Exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    std::uint16_t port = 0;
    ASSERT_EQ(::read(up[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));

    // Idle keep-alive connections until one gets no answer: the child is out of descriptors.
    std::vector<std::unique_ptr<test::RawConnection>> held;
    for (int i = 0; i < 200; ++i) {
        held.push_back(std::make_unique<test::RawConnection>(port));
        held.back()->send(GET_ROOT);
        if (test::raw_status(held.back()->read_reply(std::chrono::milliseconds(300))) != 200) break;
    }
    ASSERT_LT(held.size(), 200u) << "the descriptors never ran out";
    for (int i = 0; i < 5; ++i) held.push_back(std::make_unique<test::RawConnection>(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(::write(down[1], "c", 1), 1);
    long long used_ms = 0;
    ASSERT_EQ(::read(up[0], &used_ms, sizeof used_ms), static_cast<ssize_t>(sizeof used_ms));
    // Retrying at once would have kept a core busy all along.
    EXPECT_LT(used_ms, 500) << "CPU milliseconds used while out of descriptors";

    held.clear();
    test::RawConnection after(port);
    after.send(GET_ROOT);
    EXPECT_EQ(test::raw_status(after.read_reply()), 200);
    after.close();
    ASSERT_EQ(::write(down[1], "s", 1), 1);
    int status = 0;
    ASSERT_TRUE(test::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(up[0]);
    ::close(down[1]);

    const std::string log = test::read_file(dir / "error.log");
    EXPECT_EQ(count_lines(log, "[velquor.fdtest]"), 2) << log;
    EXPECT_EQ(count_lines(log, "HTTP accept failed"), 1) << log;
    EXPECT_EQ(count_lines(log, "HTTP accept works again"), 1) << log;
}

const char* const WS_UPGRADE =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// A peer that takes what it is sent steadily, 64 KiB at a time with a pause between, and counts it.
struct SteadyReader {
    explicit SteadyReader(std::uint16_t port, std::chrono::milliseconds pause) : conn(port, nullptr, 65536) {
        reading = std::jthread([this, pause](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const std::size_t n = conn.take(64 * 1024, std::chrono::milliseconds(200));
                if (n == 0 && conn.closed_by_peer()) return;
                taken += n;
                std::this_thread::sleep_for(pause);
            }
        });
    }
    test::RawConnection conn;
    std::atomic<std::size_t> taken{0};
    std::jthread reading;
};

// What the server closes for taking nothing of what it is sent, and what it leaves: a table of
// peers, each sent 16 MiB (an answer, or a WebSocket frame). Only those that have taken nothing
// for the grace go, with a reset; one that takes its bytes steadily, one that only just stopped,
// and one that waits between requests stay, and the readers get all of it.
TEST(HttpServer, OnlyPeersThatHaveTakenNothingOfWhatTheyAreSentForTheGraceAreClosedAsUnread) {
    constexpr std::size_t BIG = 16u << 20;
    HttpServerOptions options = one_thread();
    options.websocket_path = "/ws";
    options.websocket.on_open = [&](const WebSocketPtr& ws) { ws->send_text(std::string(BIG, 'w')); };
    HttpServer server(
        "127.0.0.1", 0,
        [&](const HttpRequest& r) {
            HttpResponse out;
            if (r.raw_path() == "/big") out.body.assign(BIG, 'h');
            return out;
        },
        options);
    server.start();
    const std::string big = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    test::RawConnection answer_unread(server.port(), nullptr, 4096), frame_unread(server.port(), nullptr, 4096);
    ASSERT_TRUE(answer_unread.send(big) && frame_unread.send(WS_UPGRADE));
    SteadyReader answer_read(server.port(), std::chrono::milliseconds(20)), frame_read(server.port(), std::chrono::milliseconds(20));
    ASSERT_TRUE(answer_read.conn.send(big) && frame_read.conn.send(WS_UPGRADE));
    test::RawConnection waiting(server.port());
    ASSERT_TRUE(waiting.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(test::raw_status(waiting.read_reply()), 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    test::RawConnection just_stopped(server.port(), nullptr, 4096);
    ASSERT_TRUE(just_stopped.send(big));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    EXPECT_EQ(server.close_unread(std::chrono::milliseconds(1000)), 2u);
    EXPECT_TRUE(test::wait_until([&] { return answer_unread.gone_unread() && frame_unread.gone_unread(); },
                                 std::chrono::seconds(2)));
    for (auto* kept : {&answer_read.conn, &frame_read.conn, &waiting, &just_stopped}) EXPECT_FALSE(kept->gone_unread());
    // The readers take the rest: 16 MiB and their headers at about 3 MB/s.
    EXPECT_TRUE(test::wait_until([&] { return answer_read.taken > BIG && frame_read.taken > BIG; }, std::chrono::seconds(30)))
        << answer_read.taken << " " << frame_read.taken;
    EXPECT_FALSE(answer_read.conn.gone_unread());
}

// What the server closes for taking its bytes too slowly, and in what order: peers each sent a
// 16 MiB answer, one taking nothing, two reading at 320 KB/s and 1.6 MB/s, one that keeps up. Each
// call closes the slowest left, only as many as the bytes asked for, and never the one that keeps
// up, which gets all of it.
TEST(HttpServer, PeersTooSlowToFinishWhatTheyAreSentAreClosedSlowestFirstAndOnlyAsManyAsAskedFor) {
    constexpr std::size_t BIG = 16u << 20;
    HttpServer server(
        "127.0.0.1", 0,
        [&](const HttpRequest&) {
            HttpResponse out;
            out.body.assign(BIG, 'h');
            return out;
        },
        one_thread());
    server.start();
    const std::string big = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    test::RawConnection unread(server.port(), nullptr, 4096);
    SteadyReader slowest(server.port(), std::chrono::milliseconds(200)), slow(server.port(), std::chrono::milliseconds(40)),
        keeps_up(server.port(), std::chrono::milliseconds(5));
    for (auto* c : {&unread, &slowest.conn, &slow.conn, &keeps_up.conn}) ASSERT_TRUE(c->send(big));
    // Less than a second watched: nobody is judged yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.close_slow(std::chrono::seconds(3), BIG * 10).connections, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto limit = std::chrono::seconds(3);
    const auto first = server.close_slow(limit, 1);
    EXPECT_EQ(first.connections, 1u);
    EXPECT_GE(first.bytes, BIG);
    EXPECT_TRUE(test::wait_until([&] { return unread.gone_unread(); }, std::chrono::seconds(2)));
    EXPECT_FALSE(slowest.conn.gone_unread());
    EXPECT_EQ(server.close_slow(limit, 1).connections, 1u);
    EXPECT_TRUE(test::wait_until([&] { return slowest.conn.gone_unread(); }, std::chrono::seconds(2)));
    EXPECT_FALSE(slow.conn.gone_unread()) << "more were closed than asked for, or not the slowest";
    EXPECT_EQ(server.close_slow(limit, BIG * 10).connections, 1u);
    EXPECT_TRUE(test::wait_until([&] { return slow.conn.gone_unread(); }, std::chrono::seconds(2)));
    EXPECT_TRUE(test::wait_until([&] { return keeps_up.taken > BIG; }, std::chrono::seconds(30))) << keeps_up.taken;
    EXPECT_LT(slow.taken, BIG);
}

// A WebSocket whose peer takes a long frame steadily while the server's one thread is held (a
// busy machine runs the server late): the peer has acknowledged every byte it was handed, so it is
// neither the stalled one that gives way at a cap nor a peer that does not read, however long the
// write has been under way.
TEST(HttpServer, AWebSocketThatTakesItsFrameWhileTheServerIsLateToWriteMoreIsNeitherStalledNorUnread) {
    constexpr std::size_t BIG = 16u << 20;
    std::mutex lock;
    std::vector<WebSocketPtr> opened;
    HttpServerOptions options = one_thread();
    options.websocket_path = "/ws";
    options.websocket.on_open = [&](const WebSocketPtr& ws) {
        std::lock_guard g(lock);
        opened.push_back(ws);
        ws->send_text(std::string("hello"));
    };
    HttpServer server(
        "127.0.0.1", 0,
        [](const HttpRequest& r) {
            // Holds the server's only thread.
            if (r.raw_path() == "/hold") std::this_thread::sleep_for(std::chrono::seconds(3));
            return HttpResponse{};
        },
        options);
    server.start();
    SteadyReader steady(server.port(), std::chrono::milliseconds(5));
    ASSERT_TRUE(steady.conn.send(WS_UPGRADE));
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard g(lock);
        return opened.size() == 1;
    }));
    // A second one, newer, that keeps up: the one to give way at a cap when none is stalled.
    test::RawConnection newer(server.port());
    ASSERT_TRUE(newer.send(WS_UPGRADE));
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard g(lock);
        return opened.size() == 2 && opened[1]->keeping_up_since().time_since_epoch().count() != 0 &&
               opened[0]->keeping_up_since().time_since_epoch().count() != 0;
    }));
    std::vector<WebSocketPtr> both;
    {
        std::lock_guard g(lock);
        both = opened;
    }
    both[0]->send_text(std::string(BIG, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    test::RawConnection hold(server.port());
    ASSERT_TRUE(hold.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    // Looked at once while the peer still takes what it was handed...
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(server.close_unread(std::chrono::milliseconds(1000)), 0u);
    // ...and again past the time a frame not taken makes a connection stalled, more than the
    // grace after, with every byte handed to the system taken by the peer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    const std::size_t taken_then = steady.taken;
    EXPECT_LT(taken_then, BIG) << "the frame was all written before the server was held: no case";
    EXPECT_EQ(both[0]->stalled_since().time_since_epoch().count(), 0);
    EXPECT_EQ(gives_way(both.begin(), both.end(), [](const WebSocketPtr& w) { return w.get(); }), both.begin() + 1);
    EXPECT_EQ(server.close_unread(std::chrono::milliseconds(1000)), 0u);
    EXPECT_EQ(test::raw_status(hold.read_reply(std::chrono::seconds(10))), 200);
    EXPECT_TRUE(test::wait_until([&] { return steady.taken > BIG; }, std::chrono::seconds(20))) << steady.taken;
}

// At its address's limit, beside clients that do not read (WebSockets that dribble a message, a
// body that trickles, an idle keep-alive, answers nobody takes) and a program that opens another
// of them each time one is cut: a browser that takes a long frame, or a long answer, steadily,
// though far too slowly to finish it within the grace a frame not taken has, reads, and is never
// the one that gives way.
TEST(HttpServer, AtItsLimitABrowserThatTakesALongTextSlowlyNeverGivesWayToClientsThatDoNotRead) {
    constexpr std::size_t BIG = 64u << 20;
    for (const bool websocket : {true, false}) {
        SCOPED_TRACE(websocket ? "a WebSocket frame" : "an HTTP answer");
        std::mutex lock;
        std::vector<WebSocketPtr> opened;
        HttpServerOptions options = one_thread();
        options.max_connections_per_peer = 6;
        options.websocket_path = "/ws";
        options.websocket.on_open = [&](const WebSocketPtr& ws) {
            std::lock_guard g(lock);
            opened.push_back(ws);
        };
        const auto opened_count = [&] {
            std::lock_guard g(lock);
            return opened.size();
        };
        HttpServer server("127.0.0.1", 0, [](const HttpRequest& r) {
            HttpResponse out;
            if (r.target == "/big") out.body.assign(BIG, 'b');
            return out;
        }, options);
        server.start();
        const std::string big = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        auto reader = std::make_unique<SteadyReader>(server.port(), std::chrono::milliseconds(40));
        WebSocketPtr page;
        if (websocket) {
            ASSERT_TRUE(reader->conn.send(WS_UPGRADE));
            ASSERT_TRUE(test::wait_until([&] { return opened_count() == 1; }));
            page = opened[0];
            page->send_text(std::string(BIG, 'x'));
        } else {
            ASSERT_TRUE(reader->conn.send(big));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        test::RawConnection idle(server.port());
        ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_EQ(test::raw_status(idle.read_reply()), 200);
        test::RawConnection body(server.port());
        ASSERT_TRUE(body.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\nxx"));
        std::vector<std::unique_ptr<test::RawConnection>> unread;
        std::vector<std::unique_ptr<test::DribblingWebSocket>> dribblers;
        const auto open_unread = [&] {
            unread.push_back(std::make_unique<test::RawConnection>(server.port(), nullptr, 4096));
            unread.back()->send(big);
        };
        const auto open_dribbler = [&] {
            const std::size_t before = opened_count();
            dribblers.push_back(std::make_unique<test::DribblingWebSocket>(server.port()));
            return dribblers.back()->open() && test::wait_until([&] { return opened_count() > before; }) &&
                   dribblers.back()->dribble();
        };
        open_unread();
        ASSERT_TRUE(open_dribbler());
        ASSERT_TRUE(open_dribbler());
        // Past the grace of a frame not taken, counted from when the long text began.
        for (int i = 0; i < 6; ++i) {
            for (auto& d : dribblers) d->dribble();
            body.send("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        if (page) {
            EXPECT_EQ(page->stalled_since().time_since_epoch().count(), 0) << "a peer that takes its frame counted stalled";
        }

        for (int round = 0; round < 10; ++round) {
            for (auto& d : dribblers) d->dribble();
            body.send("x");
            if (round % 2 == 0) {
                EXPECT_TRUE(open_dribbler()) << "round " << round;
            } else {
                open_unread();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (page) {
                ASSERT_NE(page->last_heard().time_since_epoch().count(), 0) << "the reading page gave way, round " << round;
            }
        }
        // Places were given up meanwhile: the first of the others went.
        EXPECT_TRUE(idle.closed_now());
        EXPECT_TRUE(dribblers[0]->closed_now());
        EXPECT_TRUE(unread[0]->closed_now());
        // A reader that was cut has 64 KiB left at most in its buffer.
        const std::size_t taken = reader->taken;
        EXPECT_TRUE(test::wait_until([&] { return reader->taken > taken + (1u << 20); })) << "the reader was cut";
        EXPECT_LT(reader->taken, BIG) << "the text was taken whole: no case";
    }
}

// A handler may give its answer after it returned, from another thread, or before it returned;
// the connection is answered then and goes on with its next request.
TEST(HttpServer, AHandlerThatAnswersLaterAnswersOnItsConnectionWhichGoesOn) {
    for (const bool before_return : {true, false}) {
        SCOPED_TRACE(before_return ? "given before it returned" : "given later from another thread");
        std::vector<std::jthread> givers;
        HttpServer server(
            "127.0.0.1", 0,
            [&](const HttpRequest& r) {
                HttpResponse out;
                if (r.raw_path() != "/later") {
                    out.body = "now";
                    return out;
                }
                out.later = std::make_shared<HttpLaterAnswer>();
                const auto give = [later = out.later] {
                    HttpResponse answer;
                    answer.status = 202;
                    answer.body = "later";
                    later->give(std::move(answer));
                    later->give(HttpResponse{});  // only the first counts
                };
                if (before_return) give();
                else givers.emplace_back([give] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    give();
                });
                return out;
            },
            one_thread());
        server.start();
        test::RawConnection conn(server.port());
        ASSERT_TRUE(conn.send("GET /later HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const std::string first = conn.read_reply();
        EXPECT_EQ(test::raw_status(first), 202) << first;
        EXPECT_NE(first.find("\r\n\r\nlater"), std::string::npos) << first;
        ASSERT_TRUE(conn.send("GET /now HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        const std::string second = conn.read_reply();
        EXPECT_EQ(test::raw_status(second), 200) << second;
        EXPECT_NE(second.find("\r\n\r\nnow"), std::string::npos) << second;
        server.stop();
    }
}

}  // namespace
}  // namespace velquor::protocols
