// The server's protocol side without sockets: bytes in, bytes out, checked on the wire.
#include "protocols/opcua/ua_server_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "core/text_budget.h"

#include "protocols/opcua/ua_client.h"
#include "protocols/opcua/ua_print.h"
#include "support/large_blocks.h"

using namespace velquor::protocols::opcua;

namespace {

class CaptureSink final : public ByteSink {
public:
    void send(std::string bytes) override {
        if (reads_nothing) unsent += bytes.size();
        if (holds) {
            held.set(held.bytes() + bytes.size());
            most_total = std::max(most_total, velquor::live_text_bytes());
            most_clients = std::max(most_clients, velquor::client_text_bytes());
        }
        out += bytes;
    }
    void send_stream(std::shared_ptr<ChunkStream> stream) override {
        if (!keeps_streams) return ByteSink::send_stream(std::move(stream));
        if (reads_nothing) unsent += stream->remaining();
        streams.push_back(std::move(stream));
    }
    // The client takes the messages kept on their way, as a socket's peer does.
    void take_streams() {
        for (auto& s : streams)
            while (!s->done()) out += s->next();
        streams.clear();
    }
    void close_after_sending() override { closed = true; }
    std::size_t unsent_bytes() const override { return unsent; }
    void when_drained(std::size_t, std::function<void()> f) override { drained = std::move(f); }
    // What the server asked to be told when the client has taken what it was sent.
    std::function<void()> drained;
    // Messages whose chunks are made as they go wait here, as in a socket's queue, until taken.
    bool keeps_streams = false;
    std::vector<std::shared_ptr<ChunkStream>> streams;
    std::string out;
    bool closed = false;
    // What the client has not read yet of what it was sent.
    std::size_t unsent = 0;
    // A client that reads nothing: all it is sent stays unsent.
    bool reads_nothing = false;
    // Holds what it is sent in the process's text total until the client reads it, as a socket
    // does; the most the total was while it was handed chunks.
    bool holds = false;
    velquor::ClientTextBytes held;
    std::size_t most_total = 0;
    std::size_t most_clients = 0;
};

struct CoreAndIo {
    explicit CoreAndIo(ServerConfig config) : core(io, std::move(config)) {}
    boost::asio::io_context io;
    ServerCore core;
};

// One client connection to a ServerCore, spoken by hand.
class Harness {
public:
    explicit Harness(ServerConfig config = {})
        : _server(std::make_shared<CoreAndIo>(std::move(config))), io(_server->io), core(_server->core) {
        reconnect();
    }
    // Another client of the same server.
    explicit Harness(Harness& same) : _server(same._server), io(_server->io), core(_server->core) { reconnect(); }

    void reconnect() {
        sink = std::make_shared<CaptureSink>();
        conn = core.open_connection(sink);
        channel = SecureChannel();
        reader = ChunkReader(1 << 24);
        taken = 0;
    }

    void feed(std::string_view bytes) {
        conn->on_bytes(bytes);
        io.poll();
    }

    // Chunks the server sent since the last call.
    std::vector<std::string> replies() {
        reader.append(std::string_view(sink->out).substr(taken));
        taken = sink->out.size();
        std::vector<std::string> out;
        while (auto c = reader.next()) out.emplace_back(*c);
        return out;
    }

    // The Error message that ended the connection.
    StatusCode error() {
        for (const auto& c : replies()) {
            if (parse_chunk_header(c).kind == MessageKind::Error)
                return decode<ErrorMessage>(std::string_view(c).substr(8)).error;
        }
        return status::Good;
    }

    // The largest message this client takes.
    std::uint32_t max_message = 1 << 24;
    // The most chunks of a message this client takes (0: any number).
    std::uint32_t max_chunks = 0;

    void hello(std::uint32_t buffers = 65535, std::string url = "opc.tcp://127.0.0.1:4840/") {
        HelloMessage h;
        h.receive_buffer_size = h.send_buffer_size = buffers;
        h.max_message_size = max_message;
        h.max_chunk_count = max_chunks;
        h.endpoint_url = std::move(url);
        feed(make_transport_message(MessageKind::Hello, h));
    }

    void open() {
        hello();
        ASSERT_EQ(replies().size(), 1u);
        channel.set_send_limits(65535, 0, 0);
        OpenSecureChannelRequest r;
        r.requested_lifetime = 60000;
        std::string body;
        encode_message_body(body, r);
        for (auto& c : channel.encode(MessageKind::Open, next_id++, body)) feed(c);
        const auto chunks = replies();
        ASSERT_EQ(chunks.size(), 1u);
        auto msg = channel.receive(chunks[0]);
        ASSERT_TRUE(msg);
        const auto resp = decode_service_response<OpenSecureChannelResponse>(msg->body, "Open", {});
        channel.set_channel_id(resp.security_token.channel_id);
        channel.accept_token(resp.security_token.token_id);
        channel.set_send_token(resp.security_token.token_id);
    }

    template <UaEncodable Req> std::vector<std::string> request_chunks(Req r) {
        r.request_header.authentication_token = token;
        r.request_header.request_handle = next_id;
        std::string body;
        encode_message_body(body, r);
        return channel.encode(MessageKind::Message, next_id++, body);
    }

    // Sends a request and decodes the one answer.
    template <UaEncodable Resp, UaEncodable Req> Resp call(Req r) {
        for (auto& c : request_chunks(std::move(r))) feed(c);
        std::string body;
        for (const auto& c : replies()) {
            auto msg = channel.receive(c);
            if (msg) body = msg->body;
        }
        return decode_service_response<Resp>(body, Req::type_name, {});
    }

    template <UaEncodable Resp, UaEncodable Req> StatusCode fault_of(Req r) {
        try {
            call<Resp>(std::move(r));
        } catch (const UaError& e) {
            return e.code();
        }
        return status::Good;
    }

    void session() {
        const auto created = call<CreateSessionResponse>(CreateSessionRequest{});
        token = created.authentication_token;
        call<ActivateSessionResponse>(ActivateSessionRequest{});
    }

    std::shared_ptr<CoreAndIo> _server;
    boost::asio::io_context& io;
    ServerCore& core;
    std::shared_ptr<CaptureSink> sink;
    std::shared_ptr<ServerConnection> conn;
    SecureChannel channel;
    ChunkReader reader{1 << 24};
    std::size_t taken = 0;
    std::uint32_t next_id = 1;
    NodeId token;
};

std::string with_u32(std::string chunk, std::size_t at, std::uint32_t v) {
    std::memcpy(chunk.data() + at, &v, 4);
    return chunk;
}

}  // namespace

TEST(UaServerCore, AcknowledgesHelloWithTheNegotiatedLimits) {
    Harness h;
    h.hello(16384);
    const auto chunks = h.replies();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(parse_chunk_header(chunks[0]).kind, MessageKind::Acknowledge);
    const auto ack = decode<AcknowledgeMessage>(std::string_view(chunks[0]).substr(8));
    EXPECT_EQ(ack.receive_buffer_size, 16384u);
    EXPECT_EQ(ack.send_buffer_size, 16384u);
    EXPECT_EQ(ack.max_message_size, TransportLimits{}.max_message_size);
    EXPECT_FALSE(h.sink->closed);
}

// Each hostile input ends its connection with an Error message naming the fault, and the
// server goes on serving the next connection.
TEST(UaServerCore, MalformedInputClosesTheConnectionWithAnError) {
    struct Case {
        const char* what;
        std::function<void(Harness&)> send;
        StatusCode expected;
    };
    const std::vector<Case> cases = {
        {"a message before Hello", [](Harness& h) { h.feed(make_chunk(MessageKind::Message, 'F', std::string(16, '\0'))); },
         status::BadTcpMessageTypeInvalid},
        {"an unknown message type", [](Harness& h) { h.feed("XYZF\x10\x00\x00\x00" + std::string(8, '\0')); },
         status::BadTcpMessageTypeInvalid},
        {"a Hello with small buffers", [](Harness& h) { h.hello(1024); }, status::BadConnectionRejected},
        {"a Hello with a long URL", [](Harness& h) { h.hello(65535, "opc.tcp://" + std::string(5000, 'a')); },
         status::BadTcpEndpointUrlInvalid},
        {"a chunk larger than agreed",
         [](Harness& h) {
             h.open();
             h.feed(make_chunk(MessageKind::Message, 'F', std::string(70000, '\0')));
         },
         status::BadTcpMessageTooLarge},
        {"another secure channel",
         [](Harness& h) {
             h.open();
             for (auto& c : h.request_chunks(ReadRequest{})) h.feed(with_u32(c, 8, 999));
         },
         status::BadTcpSecureChannelUnknown},
        {"an unknown token",
         [](Harness& h) {
             h.open();
             for (auto& c : h.request_chunks(ReadRequest{})) h.feed(with_u32(c, 12, 77));
         },
         status::BadSecureChannelTokenUnknown},
        {"a skipped sequence number",
         [](Harness& h) {
             h.open();
             h.request_chunks(ReadRequest{});  // encoded, never sent
             for (auto& c : h.request_chunks(ReadRequest{})) h.feed(c);
         },
         status::BadSequenceNumberInvalid},
        {"a request cut short",
         [](Harness& h) {
             h.open();
             ReadRequest r;
             r.nodes_to_read.resize(3);
             std::string body;
             encode_message_body(body, r);
             body.resize(body.size() - 5);
             for (auto& c : h.channel.encode(MessageKind::Message, 50, body)) h.feed(c);
         },
         status::BadDecodingError},
        {"an array count beyond the message",
         [](Harness& h) {
             h.open();
             std::string body;
             Encoder e(body);
             e.node_id(NodeId(0, ReadRequest::encoding_id));
             e.write(RequestHeader{});
             e.write(0.0);
             e.write(std::int32_t{2});
             e.write(std::int32_t{0x7FFFFFF0});
             for (auto& c : h.channel.encode(MessageKind::Message, 50, body)) h.feed(c);
         },
         status::BadEncodingLimitsExceeded},
        {"another security policy",
         [](Harness& h) {
             h.hello();
             h.replies();
             std::string body(4, '\0');  // channel id
             Encoder(body).string("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
             body += std::string(8, '\xFF') + std::string(8, '\0');
             h.feed(make_chunk(MessageKind::Open, 'F', body));
         },
         status::BadSecurityPolicyRejected},
        {"security mode Sign",
         [](Harness& h) {
             h.hello();
             h.replies();
             OpenSecureChannelRequest r;
             r.security_mode = MessageSecurityMode::Sign;
             std::string body;
             encode_message_body(body, r);
             for (auto& c : h.channel.encode(MessageKind::Open, 1, body)) h.feed(c);
         },
         status::BadSecurityModeRejected},
        {"a write of a one-element matrix with 50,000 dimensions",
         [](Harness& h) {
             h.open();
             h.session();
             WriteRequest w;
             WriteValue item;
             item.node_id = NodeId(0, id::Server_ServerStatus_State);
             item.attribute_id = attr::Value;
             item.value = DataValue(Variant::array(std::vector<double>{1.0}, std::vector<std::int32_t>(50000, 1)));
             w.nodes_to_write.push_back(item);
             for (auto& c : h.request_chunks(w)) h.feed(c);
         },
         status::BadEncodingLimitsExceeded},
        {"a message larger than the message limit",
         [](Harness& h) {
             h.open();
             // Well-formed intermediate chunks of one request, past the 8 MiB limit.
             const std::string piece(60000, 'x');
             for (int i = 0; i < 200 && !h.sink->closed; ++i) {
                 std::string c = h.channel.encode(MessageKind::Message, 60, piece)[0];
                 c[3] = 'C';
                 h.feed(c);
             }
         },
         status::BadTcpMessageTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        c.send(h);
        EXPECT_EQ(h.error(), c.expected);
        EXPECT_TRUE(h.sink->closed);
        h.reconnect();
        h.open();
        EXPECT_FALSE(h.call<GetEndpointsResponse>(GetEndpointsRequest{}).endpoints.empty());
    }
}

TEST(UaServerCore, ServiceFaultsLeaveTheConnectionOpen) {
    Harness h;
    h.open();
    ReadRequest read;
    read.nodes_to_read.push_back({NodeId(0, id::Server_ServerStatus_State), attr::Value, {}, {}});
    EXPECT_EQ(h.fault_of<ReadResponse>(read), status::BadSessionIdInvalid);
    // A service the server does not offer (HistoryRead) is refused with its request handle.
    std::string body;
    Encoder e(body);
    e.node_id(NodeId(0, 664u));
    RequestHeader header;
    header.request_handle = 4242;
    e.write(header);
    for (auto& c : h.channel.encode(MessageKind::Message, 99, body)) h.feed(c);
    const auto chunks = h.replies();
    ASSERT_EQ(chunks.size(), 1u);
    const auto msg = h.channel.receive(chunks[0]);
    Decoder d(msg->body);
    EXPECT_EQ(d.node_id(), NodeId(0, ServiceFault::encoding_id));
    const auto fault = d.read<ServiceFault>();
    EXPECT_EQ(fault.response_header.service_result, status::BadServiceUnsupported);
    EXPECT_EQ(fault.response_header.request_handle, 4242u);
    EXPECT_EQ(msg->request_id, 99u);

    const auto created = h.call<CreateSessionResponse>(CreateSessionRequest{});
    h.token = created.authentication_token;
    EXPECT_EQ(h.fault_of<ReadResponse>(read), status::BadSessionNotActivated);
    h.call<ActivateSessionResponse>(ActivateSessionRequest{});
    EXPECT_EQ(h.call<ReadResponse>(read).results[0].value, Variant(std::int32_t{0}));
    EXPECT_EQ(h.fault_of<ReadResponse>(ReadRequest{}), status::BadNothingToDo);
    ReadRequest bad_ts = read;
    bad_ts.timestamps_to_return = static_cast<TimestampsToReturn>(9);
    EXPECT_EQ(h.fault_of<ReadResponse>(bad_ts), status::BadTimestampsToReturnInvalid);
    EXPECT_FALSE(h.sink->closed);
}

TEST(UaServerCore, SessionsAreBoundToTheirChannelAndExpire) {
    ServerConfig cfg;
    cfg.min_session_timeout_ms = 200;
    Harness h(cfg);
    h.open();
    CreateSessionRequest cs;
    cs.requested_session_timeout = 200;
    const auto created = h.call<CreateSessionResponse>(cs);
    EXPECT_EQ(created.revised_session_timeout, 200);
    EXPECT_EQ(created.server_nonce.data.size(), 32u);
    h.token = created.authentication_token;
    h.call<ActivateSessionResponse>(ActivateSessionRequest{});
    EXPECT_EQ(h.core.session_count(), 1u);

    // The same token on another secure channel is refused.
    Harness other(cfg);
    other.open();
    other.token = h.token;
    ReadRequest read;
    read.nodes_to_read.push_back({NodeId(0, id::Server_ServerStatus_State), attr::Value, {}, {}});
    EXPECT_EQ(other.fault_of<ReadResponse>(read), status::BadSessionIdInvalid);

    // Idle past its time-out, the session is gone.
    h.io.run_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(h.core.session_count(), 0u);
    EXPECT_EQ(h.fault_of<ReadResponse>(read), status::BadSessionIdInvalid);
}

TEST(UaServerCore, IdentityTokensAreChecked) {
    ServerConfig cfg;
    cfg.allow_anonymous = false;
    cfg.check_user = [](const std::string& u, const std::string& p) { return u == "op" && p == "pw"; };
    Harness h(cfg);
    h.open();
    auto activate = [&](ExtensionObject token) {
        const auto created = h.call<CreateSessionResponse>(CreateSessionRequest{});
        h.token = created.authentication_token;
        ActivateSessionRequest a;
        a.user_identity_token = std::move(token);
        return h.fault_of<ActivateSessionResponse>(a);
    };
    EXPECT_EQ(activate({}), status::BadIdentityTokenRejected);
    EXPECT_EQ(activate(encode_extension(AnonymousIdentityToken{"anonymous"})), status::BadIdentityTokenRejected);
    EXPECT_EQ(activate(encode_extension(UserNameIdentityToken{"username", "op", ByteString{"bad"}, ""})),
              status::BadUserAccessDenied);
    EXPECT_EQ(activate(encode_extension(UserNameIdentityToken{"username", "op", ByteString{"pw"}, "rsa-oaep"})),
              status::BadIdentityTokenInvalid);
    ExtensionObject junk;
    junk.type_id = NodeId(0, UserNameIdentityToken::encoding_id);
    junk.encoding = ExtensionObject::Encoding::Binary;
    junk.body = "\x05";
    EXPECT_EQ(activate(junk), status::BadIdentityTokenInvalid);
    EXPECT_EQ(activate(encode_extension(UserNameIdentityToken{"username", "op", ByteString{"pw"}, ""})), status::Good);
    const auto endpoints = h.call<GetEndpointsResponse>(GetEndpointsRequest{}).endpoints;
    ASSERT_EQ(endpoints.size(), 1u);
    ASSERT_EQ(endpoints[0].user_identity_tokens.size(), 1u);
    EXPECT_EQ(endpoints[0].user_identity_tokens[0].token_type, UserTokenType::UserName);
}

TEST(UaServerCore, ServerOnEveryInterfaceAdvertisesTheHostTheClientAsked) {
    ServerConfig cfg;
    cfg.endpoint_url = "opc.tcp://0.0.0.0:4855/velquor/server/";
    Harness h(cfg);
    h.open();
    const std::string asked = "opc.tcp://127.0.0.1:4855/velquor/server/";
    GetEndpointsRequest r;
    r.endpoint_url = asked;
    EXPECT_EQ(h.call<GetEndpointsResponse>(r).endpoints[0].endpoint_url, asked);
    EXPECT_EQ(h.call<GetEndpointsResponse>(GetEndpointsRequest{}).endpoints[0].endpoint_url,
              "opc.tcp://0.0.0.0:4855/velquor/server/");
    FindServersRequest f;
    f.endpoint_url = asked;
    const auto servers = h.call<FindServersResponse>(f).servers;
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].discovery_urls, std::vector<std::string>{asked});
}

// One peer cannot take the sessions from everyone: a connection holds only so many, and a
// client's wish for a long session time-out is cut to the server's cap.
TEST(UaServerCore, SessionsPerConnectionAndTheirTimeOutAreCapped) {
    ServerConfig cfg;
    cfg.max_sessions_per_connection = 3;
    Harness h(cfg);
    h.open();
    CreateSessionRequest cs;
    cs.requested_session_timeout = 3600000;
    EXPECT_EQ(h.call<CreateSessionResponse>(cs).revised_session_timeout, ServerConfig{}.max_session_timeout_ms);
    h.call<CreateSessionResponse>(cs);
    h.call<CreateSessionResponse>(cs);
    EXPECT_EQ(h.fault_of<CreateSessionResponse>(cs), status::BadTooManySessions);
    EXPECT_FALSE(h.sink->closed);
    // Another connection still gets its session.
    Harness other(h);
    other.open();
    other.session();
    EXPECT_EQ(h.core.session_count(), 4u);
}

// A full connection table makes room by dropping its oldest connection without an activated
// session; only when every connection has one is the newcomer turned away.
TEST(UaServerCore, AFullConnectionTableDropsTheOldestIdleConnection) {
    ServerConfig cfg;
    cfg.max_connections = 2;
    Harness working(cfg);
    working.open();
    working.session();
    Harness idle(working);
    idle.open();
    Harness newcomer(working);
    EXPECT_EQ(idle.error(), status::BadTcpServerTooBusy);
    EXPECT_TRUE(idle.sink->closed);
    newcomer.open();
    newcomer.session();
    EXPECT_EQ(working.core.connection_count(), 2u);
    Harness refused(working);
    EXPECT_EQ(refused.error(), status::BadTcpServerTooBusy);
    EXPECT_TRUE(refused.sink->closed);
    EXPECT_FALSE(working.sink->closed);
    EXPECT_FALSE(newcomer.sink->closed);
    ReadRequest read;
    read.nodes_to_read.push_back({NodeId(0, id::Server_ServerStatus_State), attr::Value, {}, {}});
    EXPECT_EQ(working.call<ReadResponse>(read).results[0].value, Variant(std::int32_t{0}));
}

// Monitored items are counted across every session of the server; a deleted one frees its place.
TEST(UaServerCore, MonitoredItemsAreCappedAcrossSessions) {
    ServerConfig cfg;
    cfg.max_monitored_items = 3;
    Harness a(cfg);
    a.open();
    a.session();
    Harness b(a);
    b.open();
    b.session();
    auto subscribe = [](Harness& h) { return h.call<CreateSubscriptionResponse>(CreateSubscriptionRequest{}).subscription_id; };
    auto create = [](Harness& h, std::uint32_t sub, std::size_t n) {
        CreateMonitoredItemsRequest r;
        r.subscription_id = sub;
        for (std::size_t i = 0; i < n; ++i) {
            MonitoredItemCreateRequest c;
            c.item_to_monitor = {NodeId(0, id::Server_ServerStatus_State), attr::Value, {}, {}};
            c.requested_parameters.client_handle = static_cast<std::uint32_t>(i);
            r.items_to_create.push_back(c);
        }
        std::vector<StatusCode> out;
        for (const auto& res : h.call<CreateMonitoredItemsResponse>(r).results) out.push_back(res.status_code);
        return out;
    };
    const std::uint32_t sa = subscribe(a), sb = subscribe(b);
    EXPECT_EQ(create(a, sa, 2), (std::vector<StatusCode>{status::Good, status::Good}));
    EXPECT_EQ(create(b, sb, 2), (std::vector<StatusCode>{status::Good, status::BadTooManyMonitoredItems}));
    EXPECT_EQ(a.core.monitored_item_count(), 3u);
    DeleteSubscriptionsRequest del;
    del.subscription_ids = {sa};
    a.call<DeleteSubscriptionsResponse>(del);
    EXPECT_EQ(a.core.monitored_item_count(), 1u);
    EXPECT_EQ(create(b, sb, 2), (std::vector<StatusCode>{status::Good, status::Good}));
}

// The bytes of unfinished multi-chunk messages are counted across connections: past the cap the
// connection that asks for more is ended, and a connection that goes gives its bytes back. They
// count in the process's text total while they are held (a client's long text on its way in).
TEST(UaServerCore, UnfinishedMessagesAreCappedAcrossConnections) {
    ServerConfig cfg;
    cfg.max_unfinished_message_bytes = 300000;
    Harness a(cfg);
    a.open();
    Harness b(a);
    b.open();
    const std::size_t texts_before = velquor::live_text_bytes();
    const std::string piece(50000, 'x');
    auto send_intermediate = [&](Harness& h, std::uint32_t request_id, int chunks) {
        for (int i = 0; i < chunks && !h.sink->closed; ++i) {
            std::string c = h.channel.encode(MessageKind::Message, request_id, piece)[0];
            c[3] = 'C';
            h.feed(c);
        }
    };
    send_intermediate(a, 70, 4);
    EXPECT_FALSE(a.sink->closed);
    EXPECT_EQ(a.core.unfinished_message_bytes(), 200000u);
    EXPECT_EQ(velquor::live_text_bytes() - texts_before, 200000u);
    send_intermediate(b, 71, 4);
    EXPECT_EQ(b.error(), status::BadTcpNotEnoughResources);
    EXPECT_TRUE(b.sink->closed);
    EXPECT_FALSE(a.sink->closed);
    EXPECT_EQ(a.core.unfinished_message_bytes(), 200000u);
    EXPECT_EQ(velquor::live_text_bytes() - texts_before, 200000u);
    a.conn->on_peer_closed();
    EXPECT_EQ(a.core.unfinished_message_bytes(), 0u);
    EXPECT_EQ(velquor::live_text_bytes(), texts_before);
    // Room again for a new connection's message.
    Harness c(a);
    c.open();
    send_intermediate(c, 72, 4);
    EXPECT_FALSE(c.sink->closed);
}

namespace {

// A server whose node "Text" holds a text of `n` characters, written by the server itself.
struct TextServer {
    explicit TextServer(std::size_t n) {
        VariableSettings v;
        v.node_id = NodeId(1, "Text");
        v.browse_name = QualifiedName(1, "Text");
        v.data_type = NodeId(0, id::String);
        v.value = Variant(std::string(n, 'a'));
        v.access_level = v.user_access_level = access::CurrentRead | access::CurrentWrite;
        harness.core.address_space().add_variable(NodeId(0, id::ObjectsFolder), std::move(v));
    }
    void write(std::string text) {
        WriteValue w;
        w.node_id = NodeId(1, "Text");
        w.attribute_id = attr::Value;
        w.value = DataValue(Variant(std::move(text)));
        ASSERT_TRUE(harness.core.write_local(w).is_good());
    }
    Harness harness;
};

// A subscription of `h` published every 50 ms with one item of queue `queue` on "Text", sampled
// every `sampling` ms.
std::uint32_t watch_text(Harness& h, std::uint32_t queue, double sampling = 50) {
    CreateSubscriptionRequest s;
    s.requested_publishing_interval = 50;
    s.requested_lifetime_count = 10000;
    s.requested_max_keep_alive_count = 1000;
    const std::uint32_t sub = h.call<CreateSubscriptionResponse>(s).subscription_id;
    CreateMonitoredItemsRequest r;
    r.subscription_id = sub;
    MonitoredItemCreateRequest c;
    c.item_to_monitor = {NodeId(1, "Text"), attr::Value, {}, {}};
    c.requested_parameters.client_handle = 7;
    c.requested_parameters.sampling_interval = sampling;
    c.requested_parameters.queue_size = queue;
    r.items_to_create.push_back(c);
    EXPECT_TRUE(h.call<CreateMonitoredItemsResponse>(r).results.at(0).status_code.is_good());
    return sub;
}

// The Publish answers the server sent since the last call, in order.
std::vector<PublishResponse> publishes(Harness& h) {
    std::vector<PublishResponse> out;
    for (const auto& c : h.replies())
        if (auto msg = h.channel.receive(c)) out.push_back(decode_service_response<PublishResponse>(msg->body, "Publish", {}));
    return out;
}

// The texts a Publish answer carries.
std::vector<std::string> texts_of(const PublishResponse& p) {
    std::vector<std::string> out;
    for (const ExtensionObject& e : p.notification_message.notification_data)
        if (auto dcn = decode_extension<DataChangeNotification>(e, DecodeLimits{}))
            for (const auto& n : dcn->monitored_items)
                if (n.value.value.holds<std::string>()) out.push_back(n.value.value.values<std::string>().at(0));
    return out;
}

// The Int32 values a Publish answer carries.
std::vector<std::int32_t> counts_of(const PublishResponse& p) {
    std::vector<std::int32_t> out;
    for (const ExtensionObject& e : p.notification_message.notification_data)
        if (auto dcn = decode_extension<DataChangeNotification>(e, DecodeLimits{}))
            for (const auto& n : dcn->monitored_items)
                if (n.value.value.holds<std::int32_t>()) out.push_back(n.value.value.values<std::int32_t>().at(0));
    return out;
}

// `n` clients of `server`'s harness, the first the harness itself, each with its session open;
// `others` keeps the rest.
std::vector<Harness*> open_clients(TextServer& server, int n, std::vector<std::unique_ptr<Harness>>& others) {
    std::vector<Harness*> clients{&server.harness};
    for (int i = 1; i < n; ++i) clients.push_back(others.emplace_back(std::make_unique<Harness>(server.harness)).get());
    for (Harness* h : clients) {
        h->open();
        h->session();
    }
    return clients;
}

void run_for(Harness& h, std::chrono::milliseconds t) {
    h.io.restart();
    h.io.run_for(t);
}

// Texts the rest of the process holds (the logic's, the tags'): `bytes` in the total while it
// lives.
using OtherTexts = velquor::CountedTextBytes;
// The bytes that leave `room` beside the other texts held now.
std::size_t others_leaving(std::size_t room) { return velquor::OTHER_TEXT_BYTES - velquor::other_text_bytes() - room; }
// What other connections hold in the clients' share, leaving `room` of it.
std::size_t clients_leaving(std::size_t room) { return velquor::client_room() - room; }

}  // namespace

// Several clients watching one long text hold it once between them: as their items' last value
// and queued, before and after it changes, and once they are sent it. Each copy counts in the
// process's text total, which is what refuses values for room.
TEST(UaServerCore, ClientsWatchingOneLongTextHoldOneCopyOfItBetweenThem) {
    constexpr std::size_t TEXT = 1 << 20;
    TextServer server(TEXT);
    Harness& first = server.harness;
    std::vector<std::unique_ptr<Harness>> others;
    const std::size_t before = velquor::live_text_bytes();
    std::vector<Harness*> clients{&first};
    for (int i = 0; i < 4; ++i) clients.push_back(others.emplace_back(std::make_unique<Harness>(first)).get());
    for (Harness* h : clients) {
        h->open();
        h->session();
        watch_text(*h, 4);
    }
    const auto held = [&] { return static_cast<double>(velquor::live_text_bytes() - before) / TEXT; };
    // Five items hold the first value (as their last and queued): one copy.
    EXPECT_LT(held(), 1.5);
    server.write(std::string(TEXT, 'b'));
    run_for(first, std::chrono::milliseconds(120));
    // Each queues the new value beside the first: two values, one copy each.
    EXPECT_LT(held(), 2.5);
    for (Harness* h : clients)
        for (auto& c : h->request_chunks(PublishRequest{})) h->feed(c);
    run_for(first, std::chrono::milliseconds(200));
    for (Harness* h : clients) {
        std::vector<std::string> seen;
        for (const auto& p : publishes(*h))
            for (auto& t : texts_of(p)) seen.push_back(t.substr(0, 1) + std::to_string(t.size()));
        EXPECT_EQ(seen, (std::vector<std::string>{"a" + std::to_string(TEXT), "b" + std::to_string(TEXT)}));
    }
}

// A client that has not read its last answers gets no new data meanwhile: its newest value waits
// in its queue (in place of older ones) instead of piling up unsent; once it reads, the value
// comes, and its subscription lives on.
TEST(UaServerCore, AClientThatHasNotReadWhatItWasSentGetsNoNewDataUntilItHas) {
    TextServer server(100000);
    Harness& h = server.harness;
    h.open();
    h.session();
    CreateSubscriptionRequest s;
    s.requested_publishing_interval = 50;
    s.requested_lifetime_count = 3;  // the least the server takes: 3 keep-alive counts
    s.requested_max_keep_alive_count = 1;
    const auto sub = h.call<CreateSubscriptionResponse>(s);
    CreateMonitoredItemsRequest r;
    r.subscription_id = sub.subscription_id;
    MonitoredItemCreateRequest c;
    c.item_to_monitor = {NodeId(1, "Text"), attr::Value, {}, {}};
    c.requested_parameters.sampling_interval = 50;
    r.items_to_create.push_back(c);
    ASSERT_TRUE(h.call<CreateMonitoredItemsResponse>(r).results.at(0).status_code.is_good());
    const auto publish_and_wait = [&](int requests, std::chrono::milliseconds t) {
        for (int i = 0; i < requests; ++i)
            for (auto& chunk : h.request_chunks(PublishRequest{})) h.feed(chunk);
        run_for(h, t);
        std::vector<std::string> data;
        for (const auto& p : publishes(h))
            for (auto& text : texts_of(p)) data.push_back(text.substr(0, 1));
        return data;
    };
    // Requests enough for the keep-alives of the whole test.
    EXPECT_EQ(publish_and_wait(9, std::chrono::milliseconds(120)), std::vector<std::string>{"a"});
    // Its first answer is not read yet: two values come and go meanwhile, the newest waits,
    // for more publishing intervals than the subscription's lifetime count.
    h.sink->unsent = 1 << 20;
    server.write(std::string(100000, 'b'));
    run_for(h, std::chrono::milliseconds(120));
    server.write(std::string(100000, 'c'));
    EXPECT_EQ(publish_and_wait(0, std::chrono::milliseconds(600)), std::vector<std::string>{});
    EXPECT_FALSE(h.sink->closed);
    // Read: the newest comes, over the subscription that lived on past its lifetime count.
    h.sink->unsent = 0;
    EXPECT_EQ(publish_and_wait(0, std::chrono::milliseconds(300)), std::vector<std::string>{"c"});
}

// A message is kept for Republish only while the kept ones stay small: one that carries a long
// text is not offered (not among the available sequence numbers) and its Republish is answered
// BadMessageNotAvailable; a small one after it is kept and sent again.
TEST(UaServerCore, AMessageOfLongTextsIsNotKeptForRepublishASmallOneIs) {
    TextServer server(3 << 20);
    Harness& h = server.harness;
    h.open();
    h.session();
    const std::uint32_t sub = watch_text(h, 1);
    for (auto& c : h.request_chunks(PublishRequest{})) h.feed(c);
    run_for(h, std::chrono::milliseconds(200));
    const auto long_one = publishes(h);
    ASSERT_EQ(long_one.size(), 1u);
    ASSERT_EQ(texts_of(long_one[0]).size(), 1u);
    const std::uint32_t long_seq = long_one[0].notification_message.sequence_number;
    EXPECT_EQ(std::count(long_one[0].available_sequence_numbers.begin(), long_one[0].available_sequence_numbers.end(), long_seq), 0);
    server.write("short");
    for (auto& c : h.request_chunks(PublishRequest{})) h.feed(c);
    run_for(h, std::chrono::milliseconds(200));
    const auto short_one = publishes(h);
    ASSERT_EQ(short_one.size(), 1u);
    EXPECT_EQ(texts_of(short_one[0]), std::vector<std::string>{"short"});
    const std::uint32_t short_seq = short_one[0].notification_message.sequence_number;
    EXPECT_EQ(short_one[0].available_sequence_numbers, std::vector<std::uint32_t>{short_seq});
    RepublishRequest again;
    again.subscription_id = sub;
    again.retransmit_sequence_number = long_seq;
    EXPECT_EQ((h.fault_of<RepublishResponse>(again)), StatusCode(status::BadMessageNotAvailable));
    again.retransmit_sequence_number = short_seq;
    const auto resent = h.call<RepublishResponse>(again);
    EXPECT_EQ(resent.notification_message.sequence_number, short_seq);
}

// A value with no room among the process's texts reaches the client as BadOutOfMemory without
// the value; the next one, once there is room, comes whole.
TEST(UaServerCore, AValueWithNoRoomAmongTheTextsComesAsBadOutOfMemoryAndTheNextWhole) {
    constexpr std::size_t TEXT = 1 << 20;
    TextServer server(10);
    Harness& h = server.harness;
    h.open();
    h.session();
    watch_text(h, 4);
    const auto publish = [&] {
        for (auto& c : h.request_chunks(PublishRequest{})) h.feed(c);
        run_for(h, std::chrono::milliseconds(200));
        std::vector<std::pair<StatusCode, std::size_t>> out;
        for (const auto& p : publishes(h))
            for (const ExtensionObject& e : p.notification_message.notification_data)
                if (auto dcn = decode_extension<DataChangeNotification>(e, DecodeLimits{}))
                    for (const auto& n : dcn->monitored_items)
                        out.emplace_back(n.value.status, n.value.value.holds<std::string>() ? n.value.value.values<std::string>().at(0).size() : 0);
        return out;
    };
    EXPECT_EQ(publish().size(), 1u);  // the first value
    {
        // Everything else the process holds takes the texts up to their bound, less half a text.
        const OtherTexts others(others_leaving(TEXT / 2));
        server.write(std::string(TEXT, 'b'));
        run_for(h, std::chrono::milliseconds(120));
        using Seen = std::vector<std::pair<StatusCode, std::size_t>>;
        EXPECT_EQ(publish(), (Seen{{StatusCode(status::BadOutOfMemory), 0}}));
    }
    server.write(std::string(TEXT, 'c'));
    run_for(h, std::chrono::milliseconds(120));
    using Seen = std::vector<std::pair<StatusCode, std::size_t>>;
    EXPECT_EQ(publish(), (Seen{{StatusCode(status::Good), TEXT}}));
}

namespace {

// The texts of every data change `h` was sent since the last call, as their letter and length.
std::vector<std::string> letters_seen(Harness& h) {
    std::vector<std::string> seen;
    for (const auto& p : publishes(h))
        for (auto& t : texts_of(p)) seen.push_back(t.substr(0, 1) + std::to_string(t.size()));
    return seen;
}

}  // namespace

// However many clients watch long texts, the messages on their way to them take no more than
// 64 MiB together: each connection's message is made no larger than its share and a client that
// has not read it waits for the rest. Once they read, every client gets every value it queued,
// whole and in order.
TEST(UaServerCore, ManyClientsOfLongTextsAreSentNoMoreTogetherThanTheServersMessagesTake) {
    constexpr std::size_t TEXT = 200000;
    constexpr int CLIENTS = 64;
    TextServer server(TEXT);
    std::vector<std::unique_ptr<Harness>> others;
    const std::vector<Harness*> clients = open_clients(server, CLIENTS, others);
    for (Harness* h : clients) {
        watch_text(*h, 10);
        h->sink->reads_nothing = true;
    }
    // Ten values, each sampled: every item queues them all (the first value goes for the tenth).
    std::vector<std::string> written;
    for (char letter = 'b'; letter <= 'k'; ++letter) {
        server.write(std::string(TEXT, letter));
        written.push_back(std::string(1, letter) + std::to_string(TEXT));
        run_for(server.harness, std::chrono::milliseconds(60));
    }
    for (Harness* h : clients)
        for (int i = 0; i < 3; ++i)
            for (auto& c : h->request_chunks(PublishRequest{})) h->feed(c);
    run_for(server.harness, std::chrono::milliseconds(300));
    std::size_t unread = 0;
    std::vector<std::vector<std::string>> seen(CLIENTS);
    for (int i = 0; i < CLIENTS; ++i) {
        unread += clients[i]->sink->unsent;
        seen[i] = letters_seen(*clients[i]);
        EXPECT_FALSE(seen[i].empty()) << "client " << i << " was sent nothing";
    }
    EXPECT_LE(unread, std::size_t{64} << 20) << "bytes sent and not read by " << CLIENTS << " clients";
    // They read: the rest comes.
    for (int round = 0; round < 8; ++round) {
        for (Harness* h : clients) {
            h->sink->reads_nothing = false;
            h->sink->unsent = 0;
            for (auto& c : h->request_chunks(PublishRequest{})) h->feed(c);
        }
        run_for(server.harness, std::chrono::milliseconds(120));
        for (int i = 0; i < CLIENTS; ++i)
            for (auto& t : letters_seen(*clients[i])) seen[i].push_back(t);
    }
    for (int i = 0; i < CLIENTS; ++i) EXPECT_EQ(seen[i], written) << "client " << i;
}

// A client still reading earlier answers waits for its next values while the clients' share of
// the texts has no room for them, even within its own share; once there is room they come whole.
TEST(UaServerCore, AClientStillReadingWaitsForItsValuesWhileTheClientsShareHasNoRoom) {
    constexpr std::size_t TEXT = 200000;
    TextServer server(TEXT);
    Harness& h = server.harness;
    h.open();
    h.session();
    watch_text(h, 10);
    const auto publish = [&](std::chrono::milliseconds t) {
        for (auto& c : h.request_chunks(PublishRequest{})) h.feed(c);
        run_for(h, t);
        return letters_seen(h);
    };
    EXPECT_EQ(publish(std::chrono::milliseconds(200)), std::vector<std::string>{"a" + std::to_string(TEXT)});
    server.write(std::string(TEXT, 'b'));
    run_for(h, std::chrono::milliseconds(60));
    h.sink->unsent = 1;  // a byte of the last answer still on its way
    {
        const velquor::ClientTextBytes rest(clients_leaving(0));
        EXPECT_EQ(publish(std::chrono::milliseconds(300)), std::vector<std::string>{});
        EXPECT_FALSE(h.sink->closed);
    }
    EXPECT_EQ(publish(std::chrono::milliseconds(300)), std::vector<std::string>{"b" + std::to_string(TEXT)});
}

// A short value beside long texts in the same subscription does not wait for the client to have
// room for the texts: while they wait, the counter goes in a message of its own, and the text
// follows once there is room.
TEST(UaServerCore, AShortValueBesideLongTextsGoesWhileTheTextsWaitForRoom) {
    constexpr std::size_t TEXT = 200000;
    TextServer server(TEXT);
    Harness& h = server.harness;
    VariableSettings count;
    count.node_id = NodeId(1, "Count");
    count.browse_name = QualifiedName(1, "Count");
    count.data_type = NodeId(0, id::Int32);
    count.value = Variant(std::int32_t{0});
    count.access_level = count.user_access_level = access::CurrentRead | access::CurrentWrite;
    h.core.address_space().add_variable(NodeId(0, id::ObjectsFolder), std::move(count));
    h.open();
    h.session();
    const std::uint32_t sub = watch_text(h, 10);
    CreateMonitoredItemsRequest r;
    r.subscription_id = sub;
    MonitoredItemCreateRequest c;
    c.item_to_monitor = {NodeId(1, "Count"), attr::Value, {}, {}};
    c.requested_parameters.client_handle = 8;
    c.requested_parameters.sampling_interval = 50;
    c.requested_parameters.queue_size = 10;
    r.items_to_create.push_back(c);
    ASSERT_TRUE(h.call<CreateMonitoredItemsResponse>(r).results.at(0).status_code.is_good());
    struct Seen {
        std::vector<std::string> texts;
        std::vector<std::int32_t> counts;
    };
    const auto publish = [&](std::chrono::milliseconds t) {
        for (auto& chunk : h.request_chunks(PublishRequest{})) h.feed(chunk);
        run_for(h, t);
        Seen seen;
        for (const PublishResponse& p : publishes(h)) {
            for (const std::string& t : texts_of(p)) seen.texts.push_back(t.substr(0, 1) + std::to_string(t.size()));
            for (const std::int32_t c : counts_of(p)) seen.counts.push_back(c);
        }
        return seen;
    };
    const Seen first = publish(std::chrono::milliseconds(200));
    EXPECT_EQ(first.texts, std::vector<std::string>{"a" + std::to_string(TEXT)});
    EXPECT_EQ(first.counts, std::vector<std::int32_t>{0});
    server.write(std::string(TEXT, 'b'));
    WriteValue w;
    w.node_id = NodeId(1, "Count");
    w.attribute_id = attr::Value;
    w.value = DataValue(Variant(std::int32_t{5}));
    ASSERT_TRUE(h.core.write_local(w).is_good());
    run_for(h, std::chrono::milliseconds(60));
    h.sink->unsent = 1;  // a byte of the last answer still on its way
    {
        // Room in the clients' share for a message of short values, not for the text's.
        const velquor::ClientTextBytes rest(clients_leaving(64u << 10));
        const Seen waiting = publish(std::chrono::milliseconds(300));
        EXPECT_EQ(waiting.texts, std::vector<std::string>{}) << "a text went without room for it";
        EXPECT_EQ(waiting.counts, std::vector<std::int32_t>{5}) << "the counter waited behind the text";
    }
    const Seen after = publish(std::chrono::milliseconds(300));
    EXPECT_EQ(after.texts, std::vector<std::string>{"b" + std::to_string(TEXT)});
    EXPECT_EQ(after.counts, std::vector<std::int32_t>{});
}

// The messages kept for Republish take at most 16 MiB over every subscription: with a few, a
// message of 900 KB is kept and sent again; with twenty, each subscription's part is smaller,
// and the same message is not offered and its Republish is answered BadMessageNotAvailable.
TEST(UaServerCore, MessagesKeptForRepublishShareOneBoundBetweenTheSubscriptions) {
    constexpr std::size_t TEXT = 900000;
    for (const auto& [subscriptions, kept] : {std::pair{2, true}, std::pair{20, false}}) {
        SCOPED_TRACE(std::to_string(subscriptions) + " subscriptions");
        TextServer server(TEXT);
        Harness& h = server.harness;
        h.open();
        h.session();
        for (int i = 0; i < subscriptions; ++i) watch_text(h, 1);
        std::vector<PublishResponse> answers;
        while (answers.size() < static_cast<std::size_t>(subscriptions)) {
            const std::size_t before = answers.size();
            for (int i = 0; i < 10; ++i)
                for (auto& c : h.request_chunks(PublishRequest{})) h.feed(c);
            run_for(h, std::chrono::milliseconds(200));
            for (auto& p : publishes(h))
                if (texts_of(p).size() == 1) answers.push_back(std::move(p));
            ASSERT_GT(answers.size(), before) << "no data sent";
        }
        for (const PublishResponse& p : answers) {
            const std::uint32_t seq = p.notification_message.sequence_number;
            const auto& offered = p.available_sequence_numbers;
            EXPECT_EQ(std::count(offered.begin(), offered.end(), seq), kept ? 1 : 0);
            RepublishRequest again;
            again.subscription_id = p.subscription_id;
            again.retransmit_sequence_number = seq;
            if (kept) {
                PublishResponse resent;
                resent.notification_message = h.call<RepublishResponse>(again).notification_message;
                EXPECT_EQ(texts_of(resent), std::vector<std::string>{std::string(TEXT, 'a')});
            } else {
                EXPECT_EQ((h.fault_of<RepublishResponse>(again)), StatusCode(status::BadMessageNotAvailable));
            }
        }
    }
}

// A value larger than a client's share of the messages on their way still goes, alone, once the
// client has read everything sent before it.
TEST(UaServerCore, AValueLargerThanAClientsShareGoesAloneOnceItHasReadTheRest) {
    constexpr std::size_t TEXT = 1500000;  // 64 clients: a share of 1 MiB each
    constexpr int CLIENTS = 64;
    TextServer server(TEXT);
    std::vector<std::unique_ptr<Harness>> others;
    const std::vector<Harness*> clients = open_clients(server, CLIENTS, others);
    for (Harness* h : clients) watch_text(*h, 2);
    server.write(std::string(TEXT, 'b'));
    run_for(server.harness, std::chrono::milliseconds(60));
    for (int round = 0; round < 2; ++round) {
        for (Harness* h : clients)
            for (auto& c : h->request_chunks(PublishRequest{})) h->feed(c);
        run_for(server.harness, std::chrono::milliseconds(200));
    }
    const std::vector<std::string> both{"a" + std::to_string(TEXT), "b" + std::to_string(TEXT)};
    for (int i = 0; i < CLIENTS; ++i) EXPECT_EQ(letters_seen(*clients[i]), both) << "client " << i;
}

namespace {

// The data changes of the Publish answers `h` was sent since the last call: each text's letter
// and length, with "!" after it when it came with the overflow bit, or the status's name when it
// came without a good value.
std::vector<std::string> changes_seen(Harness& h) {
    std::vector<std::string> seen;
    for (const auto& p : publishes(h))
        for (const ExtensionObject& e : p.notification_message.notification_data)
            if (auto dcn = decode_extension<DataChangeNotification>(e, DecodeLimits{}))
                for (const auto& n : dcn->monitored_items) {
                    const bool good = n.value.status.is_good();
                    if (!good || !n.value.value.holds<std::string>()) {
                        seen.emplace_back(n.value.status.name());
                        continue;
                    }
                    const std::string& t = n.value.value.values<std::string>().at(0);
                    seen.push_back(t.substr(0, 1) + std::to_string(t.size()) + ((n.value.status.value & 0x480u) == 0x480u ? "!" : ""));
                }
    return seen;
}

void ask_publish(Harness& h, int requests = 1) {
    for (int i = 0; i < requests; ++i)
        for (auto& c : h.request_chunks(PublishRequest{})) h.feed(c);
}

}  // namespace

// A message is counted once while it is made and handed on to its connection: with room in the
// clients' share for its values and their encoding (two copies) and not for a third, it goes,
// and the share is never passed while the connection takes its chunks.
TEST(UaServerCore, AMessageIsCountedOnceWhileItIsMadeAndHandedOn) {
    constexpr std::size_t TEXT = 4 << 20;
    TextServer server(10);
    Harness& h = server.harness;
    h.sink->holds = true;
    h.open();
    h.session();
    watch_text(h, 1);
    ask_publish(h);
    run_for(h, std::chrono::milliseconds(200));
    EXPECT_EQ(changes_seen(h), std::vector<std::string>{"a10"});
    h.sink->held.set(0);  // read
    server.write(std::string(TEXT, 'b'));
    run_for(h, std::chrono::milliseconds(60));
    {
        const velquor::ClientTextBytes others(clients_leaving(2 * TEXT + (2u << 20)));
        h.sink->most_total = h.sink->most_clients = 0;
        ask_publish(h);
        run_for(h, std::chrono::milliseconds(200));
        EXPECT_EQ(changes_seen(h), std::vector<std::string>{"b" + std::to_string(TEXT)});
        EXPECT_GT(h.sink->most_clients, 0u);
        EXPECT_LE(h.sink->most_clients, velquor::CLIENT_TEXT_SHARE) << "the clients' share while the message went";
        EXPECT_LE(h.sink->most_total, velquor::MAX_LIVE_TEXT_BYTES) << "the texts' total while the message went";
        h.sink->held.set(0);
    }
}

// A message that has no room in the clients' share is not made: its subscription waits. A value
// it queued meanwhile that a newer one replaced finds no room there either and goes at once for
// the newest (the gap told by the overflow bit), and the other texts never hold more than the
// node's one newest copy. Once there is room the newest goes.
TEST(UaServerCore, AValueNotSentYetGoesForTheNewestWhenTheClientsShareHasNoRoom) {
    constexpr std::size_t TEXT = 4 << 20;
    TextServer server(10);
    Harness& h = server.harness;
    h.open();
    h.session();
    watch_text(h, 4);
    ask_publish(h);
    run_for(h, std::chrono::milliseconds(200));
    EXPECT_EQ(changes_seen(h), std::vector<std::string>{"a10"});
    {
        // Room in the share for half a value: for no message sent from one, nor a replaced one.
        const velquor::ClientTextBytes others(clients_leaving(TEXT / 2));
        const std::size_t apart = velquor::other_text_bytes();
        ask_publish(h);
        for (const char letter : {'b', 'c', 'd'}) {
            server.write(std::string(TEXT, letter));
            run_for(h, std::chrono::milliseconds(120));
            EXPECT_LE(velquor::other_text_bytes(), apart + TEXT + (64u << 10)) << "copies held apart from the clients' share with " << letter;
            EXPECT_LE(velquor::client_text_bytes(), velquor::CLIENT_TEXT_SHARE) << letter;
        }
        EXPECT_EQ(changes_seen(h), std::vector<std::string>{}) << "a message went without room for it";
    }
    run_for(h, std::chrono::milliseconds(200));
    EXPECT_EQ(changes_seen(h), std::vector<std::string>{"d" + std::to_string(TEXT) + "!"});
}

// A new value's copy is made once the older copies it replaces have left the other texts, from
// every client's item (one whose next sample comes later too): gone, or over to the clients'
// share when only their queues hold them. Then a value that fits in their place is never told
// there is no room for it. Each older copy in turn, with room among the texts for half a
// value beside them.
TEST(UaServerCore, ANewValueTakesTheRoomOfTheOlderValuesItReplaces) {
    constexpr std::size_t TEXT = 1 << 20;
    const struct {
        const char* what;
        int clients;
        std::uint32_t queue;
        bool read_first, waiting;
        std::vector<std::string> seen;  // by each client once there is room, after the first value
        // The other clients' sampling interval, and how long after the first value the next one comes.
        double later_sampling = 50;
        int next_after_ms = 60;
    } cases[] = {
        {"the last value sent to every client", 3, 1, true, false, {"c" + std::to_string(TEXT)}},
        {"the value a full queue drops", 2, 2, false, false, {"b" + std::to_string(TEXT) + "!", "c" + std::to_string(TEXT)}},
        {"the older values queued while the subscription waits", 2, 4, false, true,
         {"a" + std::to_string(TEXT), "b" + std::to_string(TEXT), "c" + std::to_string(TEXT)}},
        // Its sample of "b" comes at 300 ms, its next after "c" has come.
        {"the value of a client whose next sample comes later", 2, 1, false, false, {"c" + std::to_string(TEXT)}, 300, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextServer server(TEXT);
        std::vector<std::unique_ptr<Harness>> others;
        const std::vector<Harness*> clients = open_clients(server, c.clients, others);
        for (Harness* h : clients) watch_text(*h, c.queue, h == clients[0] ? 50 : c.later_sampling);
        if (c.read_first) {
            for (Harness* h : clients) ask_publish(*h);
            run_for(server.harness, std::chrono::milliseconds(200));
            for (Harness* h : clients) EXPECT_EQ(changes_seen(*h), std::vector<std::string>{"a" + std::to_string(TEXT)});
        }
        if (c.waiting) {
            // Still reading its first answers: its publishes wait.
            for (Harness* h : clients) {
                h->sink->unsent = 1 << 20;
                ask_publish(*h);
            }
            run_for(server.harness, std::chrono::milliseconds(120));
        }
        server.write(std::string(TEXT, 'b'));
        run_for(server.harness, std::chrono::milliseconds(c.next_after_ms));
        {
            const OtherTexts rest(others_leaving(TEXT / 2));
            server.write(std::string(TEXT, 'c'));
            run_for(server.harness, std::chrono::milliseconds(60));
        }
        for (Harness* h : clients) {
            h->sink->unsent = 0;
            ask_publish(*h, 3);
        }
        run_for(server.harness, std::chrono::milliseconds(static_cast<int>(c.later_sampling) + 300));
        for (std::size_t i = 0; i < clients.size(); ++i) {
            std::vector<std::string> seen = changes_seen(*clients[i]);
            if (c.read_first) seen.insert(seen.begin(), "b" + std::to_string(TEXT));
            std::vector<std::string> want = c.seen;
            if (c.read_first) want.insert(want.begin(), "b" + std::to_string(TEXT));
            EXPECT_EQ(seen, want) << "client " << i;
        }
    }
}


namespace {

// A server with long texts "T1".."Tn" and a counter "Count", written by the server itself.
struct TagsServer {
    TagsServer(int texts, std::size_t n) : texts(texts) {
        for (int k = 1; k <= texts; ++k) add("T" + std::to_string(k), Variant(std::string(n, 'a')), id::String);
        add("Count", Variant(std::int32_t{0}), id::Int32);
    }
    void add(const std::string& name, Variant value, std::uint32_t type) {
        VariableSettings v;
        v.node_id = NodeId(1, name);
        v.browse_name = QualifiedName(1, name);
        v.data_type = NodeId(0, type);
        v.value = std::move(value);
        v.access_level = v.user_access_level = access::CurrentRead | access::CurrentWrite;
        harness.core.address_space().add_variable(NodeId(0, id::ObjectsFolder), std::move(v));
    }
    void write(const std::string& name, Variant value) {
        WriteValue w;
        w.node_id = NodeId(1, name);
        w.attribute_id = attr::Value;
        w.value = DataValue(std::move(value));
        ASSERT_TRUE(harness.core.write_local(w).is_good());
    }
    // A subscription of `h` on every text and then the counter (client handles 1..n, then 0),
    // each sampled every 50 ms with a queue of `queue`.
    void watch_all(Harness& h, std::uint32_t queue) {
        CreateSubscriptionRequest s;
        s.requested_publishing_interval = 50;
        s.requested_lifetime_count = 10000;
        s.requested_max_keep_alive_count = 1000;
        CreateMonitoredItemsRequest r;
        r.subscription_id = h.call<CreateSubscriptionResponse>(s).subscription_id;
        for (int k = 1; k <= texts + 1; ++k) {
            MonitoredItemCreateRequest c;
            c.item_to_monitor = {NodeId(1, k <= texts ? "T" + std::to_string(k) : std::string("Count")), attr::Value, {}, {}};
            c.requested_parameters.client_handle = k <= texts ? static_cast<std::uint32_t>(k) : 0;
            c.requested_parameters.sampling_interval = 50;
            c.requested_parameters.queue_size = queue;
            r.items_to_create.push_back(c);
        }
        for (const auto& res : h.call<CreateMonitoredItemsResponse>(r).results) ASSERT_TRUE(res.status_code.is_good());
    }
    int texts;
    Harness harness;
};

// The data changes `h` was sent since the last call, by client handle.
std::map<std::uint32_t, std::vector<DataValue>> changes_by_item(Harness& h) {
    std::map<std::uint32_t, std::vector<DataValue>> out;
    for (const auto& p : publishes(h))
        for (const ExtensionObject& e : p.notification_message.notification_data)
            if (auto dcn = decode_extension<DataChangeNotification>(e, DecodeLimits{}))
                for (const auto& n : dcn->monitored_items) out[n.client_handle].push_back(n.value);
    return out;
}

}  // namespace

// A client whose messages carry two long texts each, of a subscription whose six texts all change
// every round: each message starts with the item the last one stopped at, so every text is sent
// in its turn (not only the first ones, which always have a new value), the counter after them
// comes in every message, and once the texts stop changing the client ends on each one's latest
// value, whole and good.
TEST(UaServerCore, EveryItemOfASubscriptionHasItsTurnWhateverItsPlace) {
    constexpr std::size_t TEXT = 300000;
    constexpr int TAGS = 6, ROUNDS = 12;
    TagsServer server(TAGS, TEXT);
    Harness& h = server.harness;
    h.max_message = 2 * TEXT + 100000;
    h.open();
    h.session();
    server.watch_all(h, 10);
    const auto text_of = [&](int round, int tag) { return std::string(TEXT, 'x') + std::to_string(round * 100 + tag); };
    std::map<std::uint32_t, std::vector<DataValue>> seen;
    // Reads until nothing more comes (a Publish asked for while the last one was answered).
    const auto read_the_rest = [&] {
        for (bool answered = true; answered;) {
            ask_publish(h);
            run_for(h, std::chrono::milliseconds(80));
            const auto got = changes_by_item(h);
            answered = !got.empty();
            for (auto& [handle, values] : got) seen[handle].insert(seen[handle].end(), values.begin(), values.end());
        }
    };
    read_the_rest();  // the first values
    seen.clear();
    int rounds_with_count = 0;
    bool asked = true;  // the last Publish asked for is not answered yet
    for (int round = 1; round <= ROUNDS; ++round) {
        for (int tag = 1; tag <= TAGS; ++tag) server.write("T" + std::to_string(tag), Variant(text_of(round, tag)));
        server.write("Count", Variant(std::int32_t{round}));
        if (!asked) ask_publish(h);
        run_for(h, std::chrono::milliseconds(120));
        const auto got = changes_by_item(h);
        asked = got.empty();
        if (got.count(0)) ++rounds_with_count;
        for (auto& [handle, values] : got) seen[handle].insert(seen[handle].end(), values.begin(), values.end());
    }
    for (std::uint32_t tag = 1; tag <= TAGS; ++tag) EXPECT_GE(seen[tag].size(), 2u) << "T" << tag << " while all of them changed";
    EXPECT_GE(rounds_with_count, ROUNDS - 1) << "the counter waited behind the texts";
    // They stop changing: the client reads the rest.
    read_the_rest();
    for (std::uint32_t tag = 1; tag <= TAGS; ++tag) {
        ASSERT_FALSE(seen[tag].empty()) << "T" << tag;
        const DataValue& last = seen[tag].back();
        EXPECT_EQ(last.status.value, 0u) << "T" << tag;
        ASSERT_TRUE(last.value.holds<std::string>()) << "T" << tag;
        EXPECT_EQ(last.value.values<std::string>().at(0), text_of(ROUNDS, static_cast<int>(tag))) << "T" << tag << " does not end on its latest value";
    }
    ASSERT_FALSE(seen[0].empty());
    EXPECT_EQ(seen[0].back().value, Variant(std::int32_t{ROUNDS}));
}

// Whatever clients that read nothing hold, the other texts (the logic's) keep the room they had
// before the clients came, less the one copy of the newest value the server holds: the values
// queued for the clients, the replaced ones and the messages not read all stay in the clients'
// share, which they fill and never pass.
TEST(UaServerCore, TheClientsShareIsNeverTheLogicsRoom) {
    constexpr std::size_t TEXT = 1 << 20;
    constexpr int CLIENTS = 40;
    TextServer server(TEXT);
    std::vector<std::unique_ptr<Harness>> others;
    const std::vector<Harness*> clients = open_clients(server, CLIENTS, others);
    const std::size_t apart = velquor::other_text_bytes();
    for (Harness* h : clients) {
        watch_text(*h, 10);
        h->sink->reads_nothing = true;
        h->sink->holds = true;
        ask_publish(*h, 3);
    }
    run_for(server.harness, std::chrono::milliseconds(120));
    std::size_t most_clients = 0;
    for (char letter = 'b'; letter <= 'm'; ++letter) {
        server.write(std::string(TEXT, letter));
        run_for(server.harness, std::chrono::milliseconds(60));
        most_clients = std::max(most_clients, velquor::client_text_bytes());
        EXPECT_LE(velquor::other_text_bytes(), apart + TEXT + (256u << 10)) << "the other texts with " << letter;
        EXPECT_TRUE(velquor::text_room_for(velquor::OTHER_TEXT_BYTES - apart - TEXT - (256u << 10))) << letter;
        EXPECT_LE(velquor::client_text_bytes(), velquor::CLIENT_TEXT_SHARE) << letter;
        EXPECT_LE(velquor::live_text_bytes(), velquor::MAX_LIVE_TEXT_BYTES) << letter;
    }
    EXPECT_GT(most_clients, velquor::CLIENT_TEXT_SHARE / 2) << "the clients never filled their share";
    for (Harness* h : clients) h->sink->held.set(0);
}

// Sixty-four clients, so that a connection's part of the messages (40 MiB over 64) is smaller
// than one text: each message carries one text, and the counter of the same subscription goes
// beside it in every message, not only when its turn comes after the texts.
TEST(UaServerCore, AShortValueGoesBesideATextLargerThanTheConnectionsPart) {
    constexpr std::size_t TEXT = 1 << 20;
    constexpr int CLIENTS = 64, TAGS = 3, ROUNDS = 4;
    TagsServer server(TAGS, TEXT);
    std::vector<std::unique_ptr<Harness>> others;
    std::vector<Harness*> clients{&server.harness};
    for (int i = 1; i < CLIENTS; ++i) clients.push_back(others.emplace_back(std::make_unique<Harness>(server.harness)).get());
    for (Harness* h : clients) {
        h->open();
        h->session();
        server.watch_all(*h, 10);
    }
    // The first values go first.
    for (int i = 0; i < 2 * TAGS; ++i) {
        for (Harness* h : clients) ask_publish(*h);
        run_for(server.harness, std::chrono::milliseconds(100));
        for (Harness* h : clients) changes_by_item(*h);
    }
    std::vector<int> rounds_with_count(CLIENTS, 0);
    for (int round = 1; round <= ROUNDS; ++round) {
        for (int tag = 1; tag <= TAGS; ++tag) server.write("T" + std::to_string(tag), Variant(std::string(TEXT, static_cast<char>('a' + round))));
        server.write("Count", Variant(std::int32_t{round}));
        for (Harness* h : clients) ask_publish(*h);
        run_for(server.harness, std::chrono::milliseconds(150));
        for (int c = 0; c < CLIENTS; ++c) {
            const auto got = changes_by_item(*clients[c]);
            if (got.count(0)) ++rounds_with_count[c];
        }
    }
    for (int c = 0; c < CLIENTS; ++c) EXPECT_EQ(rounds_with_count[c], ROUNDS) << "client " << c << ": the counter waited behind the texts";
}

// Many clients sent one long value hold it once between them while it is on its way to each of
// them: their messages are made from the copy their items share, a chunk at a time as each client
// takes it, so the clients' share holds the value once (not once a client), and every client gets
// it whole once it reads.
TEST(UaServerCore, ALongValueOnItsWayToManyClientsIsHeldOnceBetweenThem) {
    constexpr std::size_t TEXT = 2 << 20;
    constexpr int CLIENTS = 32;
    TextServer server(TEXT);
    std::vector<std::unique_ptr<Harness>> others;
    const std::vector<Harness*> clients = open_clients(server, CLIENTS, others);
    const std::size_t before = velquor::client_text_bytes();
    for (Harness* h : clients) {
        watch_text(*h, 2);
        h->sink->holds = true;  // what it is sent whole stays counted until it reads
        h->sink->keeps_streams = true;
        ask_publish(*h);
    }
    run_for(server.harness, std::chrono::milliseconds(200));
    std::size_t on_their_way = 0;
    for (Harness* h : clients) on_their_way += h->sink->streams.size();
    EXPECT_EQ(on_their_way, static_cast<std::size_t>(CLIENTS));
    EXPECT_LE(velquor::client_text_bytes(), before + TEXT + (1u << 20)) << CLIENTS << " messages of one value on their way";
    for (Harness* h : clients) h->sink->take_streams();
    for (int i = 0; i < CLIENTS; ++i) EXPECT_EQ(letters_seen(*clients[i]), std::vector<std::string>{"a" + std::to_string(TEXT)}) << "client " << i;
    EXPECT_LE(velquor::client_text_bytes(), before + (1u << 20)) << "once they are taken";
    for (Harness* h : clients) h->sink->held.set(0);
}

// Eighty clients each with a long message on its way, more than a connection's part of the
// messages: a counter in the same subscription as the texts still goes to each of them, in a
// message of its own, while its texts wait for the client to take what it was sent.
TEST(UaServerCore, ACounterGoesToEachOfManyClientsWhileALongMessageIsOnItsWay) {
    constexpr std::size_t TEXT = 1 << 20;
    constexpr int CLIENTS = 80;
    TagsServer server(1, TEXT);
    std::vector<std::unique_ptr<Harness>> others;
    std::vector<Harness*> clients{&server.harness};
    for (int i = 1; i < CLIENTS; ++i) clients.push_back(others.emplace_back(std::make_unique<Harness>(server.harness)).get());
    for (Harness* h : clients) {
        h->open();
        h->session();
        server.watch_all(*h, 10);
        ask_publish(*h);
    }
    run_for(server.harness, std::chrono::milliseconds(200));
    for (Harness* h : clients) changes_by_item(*h);  // the first values
    for (Harness* h : clients) h->sink->unsent = 1 << 20;
    server.write("T1", Variant(std::string(TEXT, 'b')));
    server.write("Count", Variant(std::int32_t{7}));
    for (Harness* h : clients) ask_publish(*h);
    run_for(server.harness, std::chrono::milliseconds(200));
    for (int c = 0; c < CLIENTS; ++c) {
        auto got = changes_by_item(*clients[c]);
        ASSERT_EQ(got[0].size(), 1u) << "client " << c << ": the counter waited behind the text on its way";
        EXPECT_EQ(got[0][0].value, Variant(std::int32_t{7})) << "client " << c;
        EXPECT_TRUE(got[1].empty()) << "client " << c << ": a text went while the last was on its way";
    }
}

// A message sent from the values the items hold, its long texts referred to where they are kept,
// reads as the same values as they are held: each shape of value the message writes in its own
// way (a long text, texts of an array long and short and empty, a matrix of texts, which it
// writes whole, and a value that is no text) beside a long text that makes the message one too
// large to keep for Republish.
TEST(UaServerCore, AMessageSentFromTheHeldValuesReadsAsTheValuesHeld) {
    const std::string big(3 << 19, 'z');
    const std::string long_text(100000, 'q');
    const struct {
        const char* what;
        Variant value;
    } cases[] = {
        {"a long text", Variant(long_text)},
        {"texts of an array", Variant::array(std::vector<std::string>{long_text, "", "short", long_text + "!"})},
        {"a matrix of texts", Variant::array(std::vector<std::string>{long_text, "a", "b", long_text}, {2, 2})},
        {"an empty text", Variant(std::string())},
        {"numbers", Variant::array(std::vector<std::int32_t>{1, -2, 3})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TagsServer server(1, big.size());
        VariableSettings v;
        v.node_id = NodeId(1, "V");
        v.browse_name = QualifiedName(1, "V");
        v.data_type = NodeId(0, id::BaseDataType);
        v.value_rank = -2;
        v.value = c.value;
        v.access_level = v.user_access_level = access::CurrentRead;
        server.harness.core.address_space().add_variable(NodeId(0, id::ObjectsFolder), std::move(v));
        server.write("T1", Variant(big));
        Harness& h = server.harness;
        h.open();
        h.session();
        CreateSubscriptionRequest sr;
        sr.requested_publishing_interval = 50;
        CreateMonitoredItemsRequest r;
        r.subscription_id = h.call<CreateSubscriptionResponse>(sr).subscription_id;
        for (const auto& [name, handle] : {std::pair{"T1", 1u}, std::pair{"V", 0u}}) {
            MonitoredItemCreateRequest m;
            m.item_to_monitor = {NodeId(1, name), attr::Value, {}, {}};
            m.requested_parameters.client_handle = handle;
            m.requested_parameters.sampling_interval = 50;
            m.requested_parameters.queue_size = 2;
            r.items_to_create.push_back(m);
        }
        for (const auto& res : h.call<CreateMonitoredItemsResponse>(r).results) ASSERT_TRUE(res.status_code.is_good());
        ask_publish(h);
        run_for(h, std::chrono::milliseconds(200));
        const DataValue held = h.core.address_space().read({NodeId(1, "V"), attr::Value, {}, {}}, TimestampsToReturn::Both);
        auto got = changes_by_item(h);
        ASSERT_EQ(got[1].size(), 1u);
        EXPECT_EQ(got[1][0].value, Variant(big));
        ASSERT_EQ(got[0].size(), 1u);
        EXPECT_EQ(got[0][0].value, held.value);
        EXPECT_EQ(got[0][0].status, held.status);
        EXPECT_FALSE(got[0][0].source_timestamp.is_null());
    }
}

// A client that takes what it was sent is sent its next values then, as its socket tells, not at
// its subscription's next tick (a second away here).
TEST(UaServerCore, AClientThatHasTakenWhatItWasSentGetsItsNextValuesThenNotAtItsNextTick) {
    constexpr std::size_t TEXT = 200000;
    TextServer server(TEXT);
    Harness& h = server.harness;
    h.open();
    h.session();
    CreateSubscriptionRequest s;
    s.requested_publishing_interval = 1000;
    s.requested_lifetime_count = 100;
    s.requested_max_keep_alive_count = 10;
    CreateMonitoredItemsRequest r;
    r.subscription_id = h.call<CreateSubscriptionResponse>(s).subscription_id;
    MonitoredItemCreateRequest c;
    c.item_to_monitor = {NodeId(1, "Text"), attr::Value, {}, {}};
    c.requested_parameters.sampling_interval = 50;
    c.requested_parameters.queue_size = 10;
    r.items_to_create.push_back(c);
    ASSERT_TRUE(h.call<CreateMonitoredItemsResponse>(r).results.at(0).status_code.is_good());
    ask_publish(h, 3);
    run_for(h, std::chrono::milliseconds(1100));
    EXPECT_EQ(letters_seen(h), std::vector<std::string>{"a" + std::to_string(TEXT)});
    ASSERT_TRUE(h.sink->drained) << "the server never asked to be told";
    // Its last answer is still on its way at the tick: the new value waits.
    h.sink->unsent = 1 << 20;
    server.write(std::string(TEXT, 'b'));
    run_for(h, std::chrono::milliseconds(1050));
    EXPECT_EQ(letters_seen(h), std::vector<std::string>{});
    // Taken: the value goes at once.
    h.sink->unsent = 0;
    h.sink->drained();
    h.io.restart();
    h.io.poll();
    EXPECT_EQ(letters_seen(h), std::vector<std::string>{"b" + std::to_string(TEXT)});
}

// A client whose largest message (its size, or its chunks) is smaller than one value is told so
// in the value's place, by every service that answers with values: its item gets that status at
// each change (its times kept) while the counter beside it keeps coming, a value it can take
// comes whole again, Republish gives the message as it was sent, and a Read answers the counter
// beside the status. (Refusing the whole answer left the item silent for ever and took the
// counter with it.)
TEST(UaServerCore, AValueLargerThanTheClientTakesComesAsBadResponseTooLargeAndTheOthersStillGo) {
    constexpr std::size_t TEXT = 200000;
    struct Row {
        const char* what;
        std::uint32_t max_message, max_chunks;
        const char* node;
        Variant big, small;
    };
    const std::vector<std::string> pieces(3, std::string(30000, 'p'));
    const Row rows[] = {
        {"a text past its largest message", 65536, 0, "T1", Variant(std::string(TEXT, 'b')), Variant(std::string("short"))},
        {"a text past its chunks", 0, 2, "T1", Variant(std::string(TEXT, 'b')), Variant(std::string("short"))},
        {"texts whose array passes its largest message", 65536, 0, "Texts",
         Variant::array(std::vector<std::string>(3, std::string(30000, 'q'))),
         Variant::array(std::vector<std::string>{"a", "b"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TagsServer server(1, TEXT);
        {
            VariableSettings v;
            v.node_id = NodeId(1, "Texts");
            v.browse_name = QualifiedName(1, "Texts");
            v.data_type = NodeId(0, id::String);
            v.value_rank = 1;
            v.value = Variant::array(pieces);
            v.access_level = v.user_access_level = access::CurrentRead | access::CurrentWrite;
            server.harness.core.address_space().add_variable(NodeId(0, id::ObjectsFolder), std::move(v));
        }
        Harness& h = server.harness;
        h.max_message = row.max_message;
        h.max_chunks = row.max_chunks;
        h.open();
        h.session();
        CreateSubscriptionRequest cs;
        cs.requested_publishing_interval = 50;
        cs.requested_lifetime_count = 10000;
        cs.requested_max_keep_alive_count = 1000;
        const std::uint32_t sub = h.call<CreateSubscriptionResponse>(cs).subscription_id;
        CreateMonitoredItemsRequest r;
        r.subscription_id = sub;
        for (const auto& [node, handle] : {std::pair<std::string, std::uint32_t>{row.node, 1}, {"Count", 0}}) {
            MonitoredItemCreateRequest c;
            c.item_to_monitor = {NodeId(1, node), attr::Value, {}, {}};
            c.requested_parameters.client_handle = handle;
            c.requested_parameters.sampling_interval = 50;
            c.requested_parameters.queue_size = 10;
            r.items_to_create.push_back(c);
        }
        for (const auto& res : h.call<CreateMonitoredItemsResponse>(r).results) ASSERT_TRUE(res.status_code.is_good());
        // One Publish answered: the values it carries by client handle, and its sequence number.
        std::uint32_t sequence = 0;
        const auto next_publish = [&] {
            ask_publish(h);
            run_for(h, std::chrono::milliseconds(150));
            std::map<std::uint32_t, std::vector<DataValue>> got;
            for (const auto& c : h.replies()) {
                auto msg = h.channel.receive(c);
                if (!msg) continue;
                try {
                    const auto p = decode_service_response<PublishResponse>(msg->body, "Publish", {});
                    sequence = p.notification_message.sequence_number;
                    for (const ExtensionObject& e : p.notification_message.notification_data)
                        if (auto dcn = decode_extension<DataChangeNotification>(e, DecodeLimits{}))
                            for (const auto& n : dcn->monitored_items) got[n.client_handle].push_back(n.value);
                } catch (const UaError& e) {
                    ADD_FAILURE() << "Publish answered " << e.what();
                }
            }
            return got;
        };
        const auto too_large = [](const std::vector<DataValue>& values) {
            return values.size() == 1 && values[0].status.code() == status::BadResponseTooLarge && values[0].value.is_null() &&
                   !values[0].source_timestamp.is_null();
        };
        auto got = next_publish();
        const std::uint32_t first = sequence;
        EXPECT_TRUE(too_large(got[1])) << (got[1].empty() ? std::string("nothing") : got[1][0].status.to_string());
        ASSERT_EQ(got[0].size(), 1u);
        EXPECT_EQ(got[0][0].value, Variant(std::int32_t{0}));
        // Its next change is told so too, the counter beside it.
        server.write(row.node, row.big);
        server.write("Count", Variant(std::int32_t{1}));
        got = next_publish();
        EXPECT_TRUE(too_large(got[1])) << "at its next change";
        ASSERT_EQ(got[0].size(), 1u);
        EXPECT_EQ(got[0][0].value, Variant(std::int32_t{1}));
        // A value it takes comes whole.
        server.write(row.node, row.small);
        got = next_publish();
        ASSERT_EQ(got[1].size(), 1u);
        EXPECT_TRUE(got[1][0].status.is_good());
        EXPECT_EQ(got[1][0].value, row.small);
        // Republish: the first message as it was sent.
        RepublishRequest again;
        again.subscription_id = sub;
        again.retransmit_sequence_number = first;
        std::map<std::uint32_t, std::vector<DataValue>> republished;
        try {
            const auto rp = h.call<RepublishResponse>(again);
            for (const ExtensionObject& e : rp.notification_message.notification_data)
                if (auto dcn = decode_extension<DataChangeNotification>(e, DecodeLimits{}))
                    for (const auto& n : dcn->monitored_items) republished[n.client_handle].push_back(n.value);
        } catch (const UaError& e) {
            ADD_FAILURE() << "Republish answered " << e.what();
        }
        EXPECT_TRUE(too_large(republished[1])) << "republished";
        ASSERT_EQ(republished[0].size(), 1u);
        EXPECT_EQ(republished[0][0].value, Variant(std::int32_t{0}));
        // Read: the status in the value's place, the counter's value beside it.
        server.write(row.node, row.big);
        ReadRequest read;
        read.nodes_to_read = {{NodeId(1, row.node), attr::Value, {}, {}}, {NodeId(1, "Count"), attr::Value, {}, {}}};
        read.timestamps_to_return = TimestampsToReturn::Both;
        try {
            const auto results = h.call<ReadResponse>(read).results;
            ASSERT_EQ(results.size(), 2u);
            EXPECT_TRUE(too_large({results[0]})) << "read: " << results[0].status.to_string();
            EXPECT_EQ(results[1].value, Variant(std::int32_t{1}));
        } catch (const UaError& e) {
            ADD_FAILURE() << "Read answered " << e.what();
        }
        EXPECT_FALSE(h.sink->closed);
    }
}

// Many clients watch a long text that changes sooner than their items sample it: at each item's
// sample it takes the newest value from the one copy the server made when it came. The samples
// copy nothing (a copy of the whole text for every client at every sample filled the server's
// one thread when texts change every scan, and every client's values waited behind it), and
// each item still keeps what its queue keeps: with a queue of one only the newest value, the
// older one not yet sent replaced.
TEST(UaServerCore, ALongTextThatChangesSoonerThanItsItemsSampleIsCopiedOnceForAllClients) {
    if (!velquor::test::LargeBlocks::counting()) GTEST_SKIP() << "operator new is not ours here (a memory checker replaced it)";
    constexpr std::size_t TEXT = 1 << 20;
    constexpr int CLIENTS = 24;
    constexpr int WRITES = 3;
    struct Row {
        std::uint32_t queue;
        // The server's thread busy until the samples are due: each subscription's publish takes
        // the sample, not the sampling timer.
        bool busy;
        std::vector<std::string> seen;
    };
    const std::string first = "a" + std::to_string(TEXT), last = "d" + std::to_string(TEXT);
    for (const Row& row : {Row{1, false, {last}}, Row{3, false, {first, last}}, Row{1, true, {last}}}) {
        SCOPED_TRACE("queue " + std::to_string(row.queue) + (row.busy ? ", sampled at the publish" : ""));
        TextServer server(TEXT);
        std::vector<std::unique_ptr<Harness>> others;
        const std::vector<Harness*> clients = open_clients(server, CLIENTS, others);
        for (Harness* h : clients) watch_text(*h, row.queue, 500);
        std::size_t copies = 0;
        {
            // Each write: its text, the copy handed to the server, and the node's two (the value
            // stored and the one handed to the items).
            const velquor::test::LargeBlocks blocks(TEXT);
            for (char c = 'b'; c < 'b' + WRITES; ++c) server.write(std::string(TEXT, c));
            if (row.busy) std::this_thread::sleep_for(std::chrono::milliseconds(600));
            run_for(server.harness, std::chrono::milliseconds(700));
            copies = blocks.count();
        }
        EXPECT_LE(copies, std::size_t{4} * WRITES) << "blocks of a text's size made for " << WRITES << " changes";
        // A message to each of so many clients carries one of the texts.
        for (Harness* h : clients) ask_publish(*h, 2);
        run_for(server.harness, std::chrono::milliseconds(200));
        for (Harness* h : clients) EXPECT_EQ(changes_seen(*h), row.seen);
    }
}
