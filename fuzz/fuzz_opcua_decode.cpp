// libFuzzer target for the OPC UA binary stack. The first byte picks what the rest feeds:
//   0  every request and response decoder, and what decodes is encoded again and must read back
//   1  the built-in types (Variant, DataValue, DiagnosticInfo, NodeId text forms ...)
//   2  a server connection, as raw bytes from the first byte on
//   3  a server connection with an open channel and session: the bytes are a request body,
//      sent in valid chunks (the next byte picks the service, the header carries the session)
// Anything malformed must end in UaError, never a crash, a sanitizer report or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "protocols/opcua/ua_binary.h"
#include "protocols/opcua/ua_client.h"
#include "protocols/opcua/ua_json_value.h"
#include "protocols/opcua/ua_server_core.h"
#include "protocols/opcua/ua_services.h"

using namespace velquor::protocols::opcua;

namespace {

// Decoding again what was encoded from a decoded value gives the same bytes.
template <class T> void round_trip(std::string_view data, const DecodeLimits& limits) {
    T value;
    try {
        value = decode<T>(data, limits);
    } catch (const UaError&) {
        return;
    }
    const std::string once = encode(value);
    const std::string twice = encode(decode<T>(once, limits));
    if (once != twice) std::abort();
}

template <class... T> void round_trip_all(std::string_view data, const DecodeLimits& limits) {
    (round_trip<T>(data, limits), ...);
}

class NullSink final : public ByteSink {
public:
    void send(std::string bytes) override { sent += bytes.size(); }
    void close_after_sending() override { closed = true; }
    std::size_t sent = 0;
    bool closed = false;
};

struct ServerRig {
    boost::asio::io_context io;
    ServerCore core{io, [] {
                        ServerConfig c;
                        c.limits.max_message_size = 1 << 20;
                        return c;
                    }()};
    ServerRig() {
        const std::uint16_t ns = core.address_space().register_namespace("urn:fuzz");
        const NodeId folder = core.address_space().add_folder(NodeId(0, 85u), QualifiedName(ns, "Tags"), {});
        VariableSettings v;
        v.node_id = NodeId(ns, "A");
        v.browse_name = QualifiedName(ns, "A");
        v.data_type = NodeId(0, 11u);
        v.value = Variant(1.0);
        v.access_level = v.user_access_level = 3;
        core.address_space().add_variable(folder, v);
    }
};

ServerRig& rig() {
    static ServerRig* r = new ServerRig;
    return *r;
}

// A connection that has said Hello, opened a channel and activated a session.
struct OpenConnection {
    std::shared_ptr<NullSink> sink = std::make_shared<NullSink>();
    std::shared_ptr<ServerConnection> conn;
    SecureChannel channel;
    ChunkReader reader{1 << 24};
    NodeId token;
    std::uint32_t next_id = 1;
    std::string out;

    class Capture final : public ByteSink {
    public:
        explicit Capture(std::string& o) : _o(o) {}
        void send(std::string bytes) override { _o += bytes; }
        void close_after_sending() override {}

    private:
        std::string& _o;
    };

    OpenConnection() {
        conn = rig().core.open_connection(std::make_shared<Capture>(out));
        HelloMessage h;
        h.receive_buffer_size = h.send_buffer_size = 65535;
        conn->on_bytes(make_transport_message(MessageKind::Hello, h));
        channel.set_send_limits(65535, 0, 0);
        OpenSecureChannelRequest open;
        open.requested_lifetime = 60000;
        std::string body;
        encode_message_body(body, open);
        send(MessageKind::Open, body);
        const auto opened = decode_service_response<OpenSecureChannelResponse>(last_reply(), "Open", {});
        channel.set_channel_id(opened.security_token.channel_id);
        channel.accept_token(opened.security_token.token_id);
        channel.set_send_token(opened.security_token.token_id);
        body.clear();
        encode_message_body(body, CreateSessionRequest{});
        send(MessageKind::Message, body);
        token = decode_service_response<CreateSessionResponse>(last_reply(), "CreateSession", {}).authentication_token;
        ActivateSessionRequest a;
        a.request_header.authentication_token = token;
        body.clear();
        encode_message_body(body, a);
        send(MessageKind::Message, body);
    }

    void send(MessageKind kind, std::string_view body) {
        for (auto& c : channel.encode(kind, next_id++, body)) conn->on_bytes(c);
        rig().io.poll();
    }

    // The body of the last message the server sent (handshake only: everything decodes).
    std::string last_reply() {
        reader.append(out);
        out.clear();
        std::string body;
        while (auto c = reader.next()) {
            if (parse_chunk_header(*c).kind == MessageKind::Acknowledge) continue;
            if (auto m = channel.receive(*c)) body = m->body;
        }
        return body;
    }

    ~OpenConnection() {
        conn->close();
        rig().io.poll();
    }
};

constexpr std::uint32_t kRequests[] = {
    GetEndpointsRequest::encoding_id,       FindServersRequest::encoding_id,         CreateSessionRequest::encoding_id,
    ActivateSessionRequest::encoding_id,    CloseSessionRequest::encoding_id,        BrowseRequest::encoding_id,
    BrowseNextRequest::encoding_id,         TranslateBrowsePathsToNodeIdsRequest::encoding_id,
    ReadRequest::encoding_id,               WriteRequest::encoding_id,               CreateSubscriptionRequest::encoding_id,
    ModifySubscriptionRequest::encoding_id, SetPublishingModeRequest::encoding_id,  DeleteSubscriptionsRequest::encoding_id,
    CreateMonitoredItemsRequest::encoding_id, ModifyMonitoredItemsRequest::encoding_id,
    DeleteMonitoredItemsRequest::encoding_id, PublishRequest::encoding_id,           RepublishRequest::encoding_id,
    CloseSecureChannelRequest::encoding_id,  664u};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    DecodeLimits limits;
    limits.max_array_length = 1 << 16;
    limits.max_string_length = 1 << 16;
    switch (data[0] % 4) {
    case 0:
        round_trip_all<OpenSecureChannelRequest, OpenSecureChannelResponse, GetEndpointsRequest, GetEndpointsResponse,
                       FindServersResponse, CreateSessionRequest, CreateSessionResponse, ActivateSessionRequest,
                       ActivateSessionResponse, BrowseRequest, BrowseResponse, BrowseNextRequest,
                       TranslateBrowsePathsToNodeIdsRequest, TranslateBrowsePathsToNodeIdsResponse, ReadRequest,
                       ReadResponse, WriteRequest, WriteResponse, CreateSubscriptionRequest, CreateMonitoredItemsRequest,
                       CreateMonitoredItemsResponse, ModifyMonitoredItemsRequest, PublishRequest, PublishResponse,
                       RepublishResponse, DataChangeNotification, ServerStatusDataType, HelloMessage, ErrorMessage>(in, limits);
        try {
            decode_service_response<ReadResponse>(in, "Read", limits);
        } catch (const UaError&) {
        }
        break;
    case 1: {
        round_trip_all<Variant, DataValue, DiagnosticInfo, ExtensionObject, ExpandedNodeId, LocalizedText, QualifiedName>(in, limits);
        try {
            const Variant v = decode<Variant>(in, limits);
            (void)v.describe();
            (void)variant_to_json(v);
        } catch (const UaError&) {
        }
        try {
            const ExpandedNodeId id = parse_expanded_node_id(in);
            if (id.is_local() && parse_node_id(id.node_id.to_string()) != id.node_id) std::abort();
        } catch (const UaError&) {
        }
        try {
            (void)parse_endpoint_url(in);
        } catch (const UaError&) {
        }
        break;
    }
    case 2: {
        auto sink = std::make_shared<NullSink>();
        auto conn = rig().core.open_connection(sink);
        // In pieces, as a socket would deliver them.
        const std::size_t piece = in.empty() ? 1 : 1 + static_cast<std::uint8_t>(in[0]) % 64;
        for (std::size_t at = 0; at < in.size() && conn->is_open(); at += piece) {
            conn->on_bytes(in.substr(at, piece));
            rig().io.poll();
        }
        conn->close();
        rig().io.poll();
        break;
    }
    case 3: {
        if (in.empty()) break;
        OpenConnection c;
        const std::uint32_t type = kRequests[static_cast<std::uint8_t>(in[0]) % std::size(kRequests)];
        std::string body;
        Encoder e(body);
        e.node_id(NodeId(0, type));
        RequestHeader header;
        header.authentication_token = c.token;
        e.write(header);
        body.append(in.substr(1));
        c.send(MessageKind::Message, body);
        // A second request on the same connection, if it is still open, exercises state left behind.
        if (c.conn->is_open()) c.send(MessageKind::Message, body);
        break;
    }
    }
    return 0;
}
