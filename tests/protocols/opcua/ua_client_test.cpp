// Our client's failures, against a scripted TCP peer on 127.0.0.1 that answers the way a test
// tells it to (or not at all).
#include "protocols/opcua/ua_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>

#include "protocols/opcua/node_peer.h"
#include "protocols/opcua/ua_print.h"
#include "protocols/opcua/ua_transport.h"

using namespace velquor::protocols::opcua;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Accepts one connection and hands each chunk it receives to `reply`, which returns the bytes
// to send back ("" for none; "close" closes the connection).
class ScriptedPeer {
public:
    using Reply = std::function<std::string(std::string_view chunk)>;
    // Port 0 lets the system pick a free port. The acceptor listens from its construction, so a
    // client may connect before the thread reaches accept. The thread starts in the body, once
    // every member it uses is initialised.
    explicit ScriptedPeer(Reply reply) : _acceptor(_io, {asio::ip::address_v4::loopback(), 0}), _reply(std::move(reply)) {
        _thread = std::thread([this] {
            // An exception leaving a thread's function would terminate the whole test program, and
            // accept is called in its throwing form.
            try {
                tcp::socket s(_io);
                _acceptor.accept(s);
                ChunkReader reader(1 << 20);
                char buf[65536];
                while (!_stop) {
                    boost::system::error_code ec;
                    const std::size_t n = s.read_some(asio::buffer(buf), ec);
                    // Any read error ends the peer, including the end of file that comes when the
                    // client closes its side.
                    if (ec) break;
                    reader.append(std::string_view(buf, n));
                    // One read may bring several chunks or only part of one, so the reader is
                    // drained each time and keeps an unfinished chunk for the next append.
                    while (auto chunk = reader.next()) {
                        {
                            // The chunk is recorded before it is answered, so a client that has
                            // its answer is sure to find its chunk in received(). The lock is
                            // released before _reply runs, which leaves a polling test free to
                            // look meanwhile.
                            std::lock_guard lock(_received_mutex);
                            _received.push_back(std::string(*chunk));
                        }
                        // Runs on the peer's thread. Whatever the callback captures by reference
                        // must outlive the peer, which is why tests declare their step counter
                        // before it.
                        const std::string out = _reply(*chunk);
                        if (out == "close") return;
                        // With an error_code a failed write does not throw; the loop goes on to
                        // the next read.
                        if (!out.empty()) asio::write(s, asio::buffer(out), ec);
                    }
                }
            } catch (const std::exception&) {
            }
        });
    }
    ~ScriptedPeer() {
        _stop = true;
        boost::system::error_code ec;
        _acceptor.close(ec);
        // Wake a blocked accept or read by connecting once and closing.
        try {
            tcp::socket poke(_io);
            poke.connect({asio::ip::address_v4::loopback(), _port}, ec);
        } catch (...) {
        }
        // The thread uses the members, so it must end before they are destroyed; destroying a
        // joinable std::thread would also terminate the program.
        if (_thread.joinable()) _thread.join();
    }
    // Also stores the port, because the destructor needs it after closing the acceptor, when the
    // local endpoint can no longer be asked for.
    std::string url() {
        _port = _acceptor.local_endpoint().port();
        return "opc.tcp://127.0.0.1:" + std::to_string(_port) + "/x";
    }
    // The chunks received so far.
    std::vector<std::string> received() {
        std::lock_guard lock(_received_mutex);
        return _received;
    }

private:
    std::mutex _received_mutex;
    std::vector<std::string> _received;
    asio::io_context _io;
    tcp::acceptor _acceptor;
    Reply _reply;
    std::atomic<bool> _stop{false};
    std::uint16_t _port = 0;
    std::thread _thread;
};

// Runs `f` and returns the UaError it throws, by value, for the caller to inspect. Exceptions of
// other types pass through to the test.
UaError failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const UaError& e) {
        return e;
    }
    ADD_FAILURE() << "no failure";
    // Good makes the caller's check for a bad code fail as well, instead of leaving it without a
    // value.
    return UaError(status::Good);
}

// The answer that takes a client past its Hello, so that a test can misbehave at the next step,
// the opening of the secure channel.
std::string ack() {
    AcknowledgeMessage a;
    a.receive_buffer_size = a.send_buffer_size = 65535;
    return make_transport_message(MessageKind::Acknowledge, a);
}

}  // namespace

TEST(UaClient, RefusedConnectionFailsQuicklyAndClearly) {
    Client client;
    // The refusal relies on nothing listening on this port when connect runs.
    const std::uint16_t port = velquor::test::free_loopback_port();
    const auto start = std::chrono::steady_clock::now();
    const UaError e = failure([&] { client.connect("opc.tcp://127.0.0.1:" + std::to_string(port)); });
    EXPECT_EQ(e.code(), status::BadConnectionRejected);
    EXPECT_NE(std::string(e.what()).find("connect to 127.0.0.1:" + std::to_string(port)), std::string::npos) << e.what();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(client.is_connected());
}

TEST(UaClient, MalformedUrlsAndCallsWithoutAConnection) {
    Client client;
    // In turn: empty, wrong scheme, no host, port 0, a port above 65535, letters after the digits,
    // and an IPv6 bracket left open.
    for (const char* url : {"", "http://127.0.0.1:4840", "opc.tcp://", "opc.tcp://127.0.0.1:0", "opc.tcp://127.0.0.1:99999",
                            "opc.tcp://127.0.0.1:12ab", "opc.tcp://[::1"}) {
        EXPECT_EQ(failure([&] { client.connect(url); }).code(), status::BadTcpEndpointUrlInvalid) << url;
    }
    EXPECT_EQ(failure([&] { client.read_value(NodeId(0, 2258u)); }).code(), status::BadServerNotConnected);
    EXPECT_EQ(failure([&] { client.write_value(NodeId(0, 2258u), Variant(1)); }).code(), status::BadServerNotConnected);
    client.disconnect();  // allowed when not connected
    // The brackets only delimit an IPv6 host and are dropped from it, while the path keeps both
    // its slashes. Without a port, 4840 is taken.
    const auto ep = parse_endpoint_url("opc.tcp://[::1]:4841/velquor/server/");
    EXPECT_EQ(ep.host, "::1");
    EXPECT_EQ(ep.port, 4841);
    EXPECT_EQ(ep.path, "/velquor/server/");
    EXPECT_EQ(parse_endpoint_url("opc.tcp://localhost").port, 4840);
}

TEST(UaClient, SilentServerTimesOutWithinTheRequestTimeout) {
    ScriptedPeer peer([](std::string_view) { return std::string(); });
    ClientConfig c;
    c.request_timeout = std::chrono::milliseconds(300);
    Client client(c);
    const auto start = std::chrono::steady_clock::now();
    const UaError e = failure([&] { client.connect(peer.url()); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e.code(), status::BadTimeout);
    EXPECT_NE(std::string(e.what()).find("no answer within 300 ms"), std::string::npos) << e.what();
    // The lower bound shows that the client really waited, with 20 ms of slack under the 300.
    EXPECT_GE(took, std::chrono::milliseconds(280));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    // What we sent: one Hello with our limits and the URL.
    const auto received = peer.received();
    ASSERT_EQ(received.size(), 1u);
    const ChunkHeader h = parse_chunk_header(received[0]);
    EXPECT_EQ(h.kind, MessageKind::Hello);
    // Skips the 8-byte chunk header: three letters of type, one of chunk kind and a four-byte
    // length.
    const auto hello = decode<HelloMessage>(std::string_view(received[0]).substr(8));
    EXPECT_EQ(hello.receive_buffer_size, 65535u);
    EXPECT_EQ(hello.endpoint_url, peer.url());
}

// Opening the connection has a time-out of its own, longer than a read's here; a disconnect from
// another thread cuts an opening under way at once rather than waiting it out; and a connect told
// the disconnect count it was meant under is refused, nothing sent, once a disconnect came since.
TEST(UaClient, AnOpeningWaitsItsOwnTimeOutAndADisconnectCutsIt) {
    ClientConfig c;
    c.request_timeout = std::chrono::milliseconds(300);
    // Far enough from 300 ms to tell the two apart: an opening bounded by the request time-out
    // would end near 300 ms and miss the 1400 ms bound below.
    c.handshake_timeout = std::chrono::milliseconds(1500);
    using std::chrono::steady_clock;
    {
        ScriptedPeer peer([](std::string_view) { return std::string(); });
        Client client(c);
        const auto start = steady_clock::now();
        const UaError e = failure([&] { client.connect(peer.url()); });
        const auto took = steady_clock::now() - start;
        EXPECT_EQ(e.code(), status::BadTimeout);
        EXPECT_NE(std::string(e.what()).find("no answer within 1500 ms"), std::string::npos) << e.what();
        EXPECT_GE(took, std::chrono::milliseconds(1400));
    }
    {
        ScriptedPeer peer([](std::string_view) { return std::string(); });
        Client client(c);
        // Written by the connecting thread and read only after join, which orders the two without
        // a lock. The ASSERT also stands after join, since returning earlier would destroy a
        // joinable thread.
        std::optional<UaError> error;
        steady_clock::time_point ended;
        std::thread connecting([&] {
            error = failure([&] { client.connect(peer.url()); });
            ended = steady_clock::now();
        });
        while (peer.received().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The Hello has arrived, so the client is now waiting for an Acknowledge that never comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto cut = steady_clock::now();
        client.disconnect();
        // Timed apart from `ended`: disconnect itself must return promptly too, not just the
        // connect it cuts.
        const auto disconnected = steady_clock::now();
        connecting.join();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), status::BadConnectionClosed) << error->what();
        EXPECT_NE(std::string(error->what()).find("disconnected while connecting"), std::string::npos) << error->what();
        // Far from the 1.4 s of the opening left.
        EXPECT_LT(ended - cut, std::chrono::milliseconds(500));
        EXPECT_LT(disconnected - cut, std::chrono::milliseconds(500));
        EXPECT_FALSE(client.is_connected());
    }
    {
        ScriptedPeer peer([](std::string_view) { return std::string(); });
        Client client(c);
        // A disconnect counts even when nothing is connected, so the count moves from `meant` to
        // `meant + 1` and the connect below carries an outdated one.
        const std::uint64_t meant = client.disconnects();
        client.disconnect();
        EXPECT_EQ(client.disconnects(), meant + 1);
        const auto start = steady_clock::now();
        const UaError e = failure([&] { client.connect(peer.url(), meant); });
        EXPECT_EQ(e.code(), status::BadConnectionClosed) << e.what();
        EXPECT_LT(steady_clock::now() - start, std::chrono::milliseconds(500));
        // Gives a Hello sent by mistake time to reach the peer before the check that none came.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(peer.received().empty()) << "a refused connect sent a Hello";
    }
}

TEST(UaClient, ServerErrorMessageIsReportedWithItsCodeAndReason) {
    // The client's URL is well formed, so this code can only come from the peer's message; the
    // reason text confirms it.
    ScriptedPeer peer([](std::string_view) {
        return make_transport_message(MessageKind::Error, ErrorMessage{status::BadTcpEndpointUrlInvalid, "no such endpoint"});
    });
    Client client;
    const UaError e = failure([&] { client.connect(peer.url()); });
    EXPECT_EQ(e.code(), status::BadTcpEndpointUrlInvalid);
    EXPECT_NE(std::string(e.what()).find("no such endpoint"), std::string::npos) << e.what();
}

TEST(UaClient, GarbageFromTheServerEndsTheConnectionCleanly) {
    // A well-formed Acknowledge, then an OpenSecureChannel answer that is not one.
    int step = 0;
    ScriptedPeer peer([&](std::string_view) -> std::string {
        if (step++ == 0) return ack();
        // The length is given because the bytes contain zeros: built from the pointer alone, the
        // string would stop after its first byte.
        return make_chunk(MessageKind::Message, 'F', std::string("\x01\x00\x00\x00\x01", 5));
    });
    Client client;
    const UaError e = failure([&] { client.connect(peer.url()); });
    // The answer is wrong in more than one way, so either code is accepted.
    EXPECT_TRUE(e.code() == status::BadTcpSecureChannelUnknown || e.code() == status::BadDecodingError) << e.what();
    EXPECT_FALSE(client.is_connected());
}

TEST(UaClient, ChunkLimitsAreEnforcedOnReceipt) {
    // A chunk larger than our receive buffer ends the connection with BadTcpMessageTooLarge.
    int step = 0;
    ScriptedPeer peer([&](std::string_view) -> std::string {
        if (step++ == 0) return ack();
        // The 70000-byte body alone exceeds the 65535 bytes the client announced in its Hello.
        std::string big = make_chunk(MessageKind::Open, 'F', std::string(70000, 'x'));
        return big;
    });
    Client client;
    const UaError e = failure([&] { client.connect(peer.url()); });
    EXPECT_EQ(e.code(), status::BadTcpMessageTooLarge) << e.what();
}
