/*
 * Drives TcpStream and TcpListener over real loopback sockets, so timeouts, refusals and wake-ups
 * come from the kernel and not from a mock. Most tests open a listener on port 0, let the system
 * pick the port, and join both ends through connected_pair. Waits are checked from two sides: a
 * lower bound proves that a call really waited, and an upper bound proves that a shutdown woke it
 * before its own timeout. The lower bounds sit a few milliseconds under the requested timeout to
 * tolerate timer rounding.
 */
#include "protocols/tcp_stream.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "support/full_backlog.h"
#include "support/free_port.h"

using namespace velquor::protocols;
using namespace std::chrono_literals;

namespace {

struct Pair {
    std::shared_ptr<TcpStream> client;
    std::shared_ptr<TcpStream> server;
};

// One thread can do both steps because the kernel completes the handshake into the listen queue
// before accept is called. The server end is null if accept times out, so callers assert it before
// use.
Pair connected_pair(TcpListener& listener) {
    Pair p;
    p.client = TcpStream::connect("127.0.0.1", listener.port(), 2s);
    p.server = listener.accept(2s);
    return p;
}

int int_option(int fd, int level, int name) {
    // Stays -1 if getsockopt fails, which matches none of the expected option values.
    int v = -1;
    socklen_t len = sizeof v;
    ::getsockopt(fd, level, name, &v, &len);
    return v;
}

}  // namespace

TEST(TcpStream, ReceivesWhatIsThereTimesOutAndSeesTheEnd) {
    TcpListener listener("127.0.0.1", 0, 16);
    Pair p = connected_pair(listener);
    ASSERT_TRUE(p.server);
    EXPECT_EQ(p.server->peer_ip(), "127.0.0.1");
    char buf[64];
    const auto t0 = std::chrono::steady_clock::now();
    // An empty optional means that time ran out. The end of the stream is a value of 0, so the two
    // outcomes can't be confused.
    EXPECT_FALSE(p.server->receive_some(buf, sizeof buf, 100ms).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 95ms);
    EXPECT_FALSE(p.server->receive_some(buf, sizeof buf, 0ms).has_value());  // never waits

    p.client->send_all("abc", 3, 1s);
    const auto n = p.server->receive_some(buf, sizeof buf, 1s);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(std::string(buf, *n), "abc");

    p.client.reset();  // closes: the end of the stream
    const auto end = p.server->receive_some(buf, sizeof buf, 1s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, 0u);
}

TEST(TcpStream, ShutdownFromAnotherThreadWakesTheReceiver) {
    TcpListener listener("127.0.0.1", 0, 16);
    Pair p = connected_pair(listener);
    ASSERT_TRUE(p.server);
    std::atomic<bool> woke{false};
    std::thread reader([&] {
        char buf[16];
        try {
            // Shut down while waiting: either the end of the stream or an error, at once.
            const auto n = p.server->receive_some(buf, sizeof buf, 5s);
            woke = n.has_value() && *n == 0;
        } catch (const SocketError&) {
            woke = true;
        }
    });
    // Gives the reader time to block inside receive_some, so that shutdown has a waiting thread to
    // wake.
    std::this_thread::sleep_for(100ms);
    const auto t0 = std::chrono::steady_clock::now();
    p.server->shutdown();
    reader.join();
    EXPECT_TRUE(woke.load());
    // The reader's own timeout is 5s, so finishing within 1s shows that the shutdown ended the
    // wait. A plain timeout would also leave woke false.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    // The failure has to arrive as an exception: a SIGPIPE with its default action would end the
    // whole test process.
    EXPECT_THROW(p.server->send_all("x", 1, 100ms), SocketError);
    // The peer sees the end of the stream too.
    char buf[4];
    const auto n = p.client->receive_some(buf, sizeof buf, 1s);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 0u);
}

TEST(TcpStream, SendTimesOutWhenThePeerStopsReading) {
    TcpListener listener("127.0.0.1", 0, 16);
    Pair p = connected_pair(listener);
    ASSERT_TRUE(p.server);
    const std::string block(1 << 20, 'x');
    try {
        // The first blocks succeed while the kernel's socket buffers have room; once these are
        // full, a send gets no further and its 200ms run out. The server end must stay open
        // meanwhile, since closing it would give a connection error instead of a timeout.
        for (int i = 0; i < 64; ++i) p.client->send_all(block.data(), block.size(), 200ms);
        ADD_FAILURE() << "64 MiB went into a peer that reads nothing";
    } catch (const SocketError& e) {
        EXPECT_TRUE(e.timed_out());
        EXPECT_STREQ(e.what(), "timed out");
    }
}

TEST(TcpStream, ConnectFailuresTellRefusedTimedOutAndUnresolved) {
    const auto free_port = static_cast<std::uint16_t>(velquor::test::free_loopback_port());
    try {
        TcpStream::connect("127.0.0.1", free_port, 1s);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const SocketError& e) {
        // Loopback answers a request to a closed port with a reset at once, so this is a refusal
        // well before the 1s limit.
        EXPECT_TRUE(e.refused()) << e.what();
    }

    // A listener whose queue is full drops further connection requests: they time out.
    velquor::test::FullBacklog full;
    const auto t0 = std::chrono::steady_clock::now();
    try {
        TcpStream::connect("127.0.0.1", static_cast<std::uint16_t>(full.port()), 300ms);
        ADD_FAILURE() << "connected past a full queue";
    } catch (const SocketError& e) {
        EXPECT_TRUE(e.timed_out()) << e.what();
        EXPECT_STREQ(e.what(), "timed out");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 290ms);

    // Replaces name lookup, so the test needs no DNS. Error number 0 marks a failure without a
    // system error code, and connect must pass the exception on with its text unchanged.
    const TcpResolver unresolved = [](const std::string& host, std::uint16_t) -> std::vector<sockaddr_in> {
        throw SocketError("Name or service not known: " + host, 0);
    };
    try {
        TcpStream::connect("plc.invalid", 502, 1s, unresolved);
        ADD_FAILURE() << "resolved";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.error_number(), 0);
        EXPECT_FALSE(e.refused());
        EXPECT_STREQ(e.what(), "Name or service not known: plc.invalid");
    }
}

TEST(TcpStream, ConnectsFromAChosenSourceAddress) {
    TcpListener listener("127.0.0.1", 0, 16);
    auto client = TcpStream::connect("127.0.0.1", listener.port(), 2s, system_tcp_resolver(), "127.0.0.7");
    auto server = listener.accept(2s);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->peer_ip(), "127.0.0.7");
}

TEST(TcpStream, KeepAliveOptionsAreSet) {
    TcpListener listener("127.0.0.1", 0, 16);
    Pair p = connected_pair(listener);
    ASSERT_TRUE(p.server);
    // Idle time, probe interval and probe count: a silent peer is given up after about 5 + 3 * 1 =
    // 8 seconds. The values are read back from the kernel below.
    EXPECT_TRUE(p.server->enable_keepalive(5, 1, 3));
    const int fd = p.server->native_handle();
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 5);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 1);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
}

TEST(TcpListener, AcceptWakesShutsDownAndThePortBindsAgainAtOnce) {
    // Held by pointer so that the listener can be destroyed before the final bind.
    auto listener = std::make_unique<TcpListener>("127.0.0.1", 0, 16);
    const std::uint16_t port = listener->port();
    EXPECT_THROW(TcpListener("127.0.0.1", port, 16), SocketError);  // a second live listener

    const auto t0 = std::chrono::steady_clock::now();
    // A timeout yields null, whereas a shutdown during the wait throws, as the acceptor thread
    // checks below.
    EXPECT_EQ(listener->accept(200ms), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 190ms);

    // A connection closed by the listening side leaves that side in TIME_WAIT.
    {
        Pair p = connected_pair(*listener);
        ASSERT_TRUE(p.server);
        // The server must close first, because TIME_WAIT falls to the side that sends the first
        // FIN. The client's read below waits for that FIN before its own end closes.
        p.server->shutdown();
        p.server.reset();
        char buf[4];
        p.client->receive_some(buf, sizeof buf, 1s);
    }
    std::atomic<bool> failed{false};
    std::thread acceptor([&] {
        try {
            listener->accept(5s);
        } catch (const SocketError&) {
            failed = true;
        }
    });
    std::this_thread::sleep_for(100ms);
    const auto t1 = std::chrono::steady_clock::now();
    listener->shutdown();
    acceptor.join();
    EXPECT_TRUE(failed.load());
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 1s);
    listener.reset();
    // Binding succeeds despite the connection left in TIME_WAIT on this port; on Linux that takes
    // SO_REUSEADDR, which still rejects a second live listener.
    EXPECT_NO_THROW(TcpListener("127.0.0.1", port, 16));
}
