/*
 * Takes one client through the phases AwaitHello, AwaitOpen, Open and Closed. Bytes from the
 * socket are cut into chunks by the reader, the phase decides which kinds of chunk are acceptable,
 * and the channel joins chunks into messages, which go to the core's dispatch(). Answers come back
 * through the send methods, which stay silent unless the phase is Open. Errors in the protocol are
 * thrown as UaError and turned into an Error message and a close in one place, on_bytes().
 */
#include "protocols/opcua/ua_server_core.h"
#include "protocols/opcua/ua_log.h"

// A client's connection to the server: its Hello, its secure channel, the chunks of its messages,
// and the answers sent back on it.
#include <algorithm>
#include <chrono>

#include "core/error_log.h"

namespace velquor::protocols::opcua {

// ---------------------------------------------------------------------------------------------
// Connection

ServerConnection::ServerConnection(ServerCore& core, std::shared_ptr<ByteSink> sink, std::uint64_t id)
    : _core(core), _sink(std::move(sink)), _id(id), _opened(std::chrono::steady_clock::now()) {
    _channel.share_unfinished_bytes(core._unfinished);
}

void ServerConnection::on_bytes(std::string_view bytes) {
    if (_phase == Phase::Closed) return;
    try {
        _reader.append(bytes);
        // One read can hold several chunks, or part of one, which waits in the reader for the
        // rest. The phase is checked again each time because handling a chunk may close the
        // connection, and what follows is then ignored.
        while (_phase != Phase::Closed) {
            const auto chunk = _reader.next();
            if (!chunk) break;
            handle_chunk(*chunk);
        }
    } catch (const UaError& e) {
        close(e.code(), e.detail());
    } catch (const std::exception& e) {
        // The client is told no more than "internal error"; the details stay in the log.
        opcua_log().error("OPC UA connection {}: {}", _id, e.what());
        close(status::BadInternalError, "internal error");
    }
}

void ServerConnection::handle_chunk(std::string_view chunk) {
    const ChunkHeader h = parse_chunk_header(chunk);
    switch (_phase) {
    case Phase::AwaitHello:
        if (h.kind != MessageKind::Hello) throw UaError(status::BadTcpMessageTypeInvalid, "expected Hello");
        on_hello(chunk);
        return;
    case Phase::AwaitOpen:
        if (h.kind != MessageKind::Open) throw UaError(status::BadTcpMessageTypeInvalid, "expected OpenSecureChannel");
        break;
    case Phase::Open:
        // An Open chunk passes here, as it is how a client renews its token; on_open() tells
        // renewal and first issue apart.
        if (h.kind == MessageKind::Hello) throw UaError(status::BadTcpMessageTypeInvalid, "Hello on an open connection");
        break;
    case Phase::Closed: return;
    }
    auto msg = _channel.receive(chunk);
    if (!msg || msg->aborted) return;  // more chunks to come, or the client gave the request up
    switch (msg->kind) {
    case MessageKind::Open: on_open(*msg); break;
    case MessageKind::Close: close(); break;
    case MessageKind::Message:
        // Answers go out over the old token until the client uses the new one.
        if (msg->token_id != _channel.send_token() && !_tokens.empty() && msg->token_id == _tokens.back().id) {
            _channel.set_send_token(msg->token_id);
            // With tokens 1 and 2 held, the first request under token 2 moves the answers to 2 and
            // retires 1, leaving the newest alone.
            while (_tokens.size() > 1) {
                _channel.retire_token(_tokens.front().id);
                _tokens.erase(_tokens.begin());
            }
        }
        _core.dispatch(*this, msg->request_id, msg->body);
        break;
    default: throw UaError(status::BadTcpMessageTypeInvalid, "unexpected message");
    }
}

std::size_t ServerConnection::send_body_limit() const {
    const std::size_t theirs = _channel.send_body_limit();
    // The channel gives 0 when the client has set no limit; our own message limit then bounds the
    // answer.
    return theirs != 0 ? theirs : _core.config().limits.max_message_size;
}

void ServerConnection::on_hello(std::string_view chunk) {
    const auto hello = decode<HelloMessage>(chunk.substr(kMessageHeaderSize), _core.config().decode_limits);
    if (hello.endpoint_url.size() > kMaxEndpointUrlLength)
        throw UaError(status::BadTcpEndpointUrlInvalid, "endpoint URL longer than 4096 bytes");
    if (hello.receive_buffer_size < kMinBufferSize || hello.send_buffer_size < kMinBufferSize)
        throw UaError(status::BadConnectionRejected, "buffer sizes below 8192 bytes");
    const TransportLimits& ours = _core.config().limits;
    AcknowledgeMessage ack;
    ack.protocol_version = 0;
    // The directions cross: what we receive is what the client sends. Ours at 65536 and the
    // client's send buffer at 16384 give 16384. Raising the result to the minimum cannot exceed
    // the client's size, which was checked against the same minimum above.
    ack.receive_buffer_size = std::max(kMinBufferSize, std::min(ours.receive_buffer_size, hello.send_buffer_size));
    ack.send_buffer_size = std::max(kMinBufferSize, std::min(ours.send_buffer_size, hello.receive_buffer_size));
    ack.max_message_size = ours.max_message_size;
    ack.max_chunk_count = ours.max_chunk_count;
    _reader.set_max_chunk_size(ack.receive_buffer_size);
    _channel.set_send_limits(ack.send_buffer_size, hello.max_message_size, hello.max_chunk_count);
    _channel.set_receive_limits(ours.max_message_size, ours.max_chunk_count);
    _sink->send(make_transport_message(MessageKind::Acknowledge, ack));
    _phase = Phase::AwaitOpen;
}

void ServerConnection::on_open(const ChannelMessage& msg) {
    Decoder d(msg.body, _core.config().decode_limits);
    if (d.node_id() != NodeId(0, OpenSecureChannelRequest::encoding_id))
        throw UaError(status::BadTcpMessageTypeInvalid, "OpenSecureChannel message without its request");
    const auto req = d.read<OpenSecureChannelRequest>();
    if (req.security_mode != MessageSecurityMode::None)
        throw UaError(status::BadSecurityModeRejected, "only security mode None is offered");
    if (_phase == Phase::AwaitOpen) {
        if (req.request_type != SecurityTokenRequestType::Issue)
            throw UaError(status::BadRequestTypeInvalid, "renewal of a channel that is not open");
        _channel.set_channel_id(_core.next_channel_id());
    } else {
        if (req.request_type != SecurityTokenRequestType::Renew)
            throw UaError(status::BadRequestTypeInvalid, "second issue on an open channel");
        // A renewal must name the channel of this very connection.
        if (msg.channel_id != _channel.channel_id())
            throw UaError(status::BadTcpSecureChannelUnknown, "renewal for channel " + std::to_string(msg.channel_id));
    }
    const ServerConfig& cfg = _core.config();
    const std::uint32_t lifetime = std::clamp(req.requested_lifetime, cfg.min_channel_lifetime_ms, cfg.max_channel_lifetime_ms);
    const Token token{_next_token++, std::chrono::steady_clock::now(), lifetime};
    _tokens.push_back(token);
    _channel.accept_token(token.id);
    // At most two tokens stay valid, the newest and the one before it, so requests already under
    // way with the older one are still accepted during a renewal.
    while (_tokens.size() > 2) {
        _channel.retire_token(_tokens.front().id);
        _tokens.erase(_tokens.begin());
    }
    // The first token is used for sending at once. On a renewal the answer still goes out under
    // the old token, and handle_chunk() switches when the client first uses the new one.
    if (_phase == Phase::AwaitOpen) _channel.set_send_token(token.id);
    OpenSecureChannelResponse resp;
    resp.response_header.timestamp = DateTime::now();
    resp.response_header.request_handle = req.request_header.request_handle;
    resp.security_token = {_channel.channel_id(), token.id, DateTime::now(), lifetime};
    std::string body;
    encode_message_body(body, resp);
    for (auto& c : _channel.encode(MessageKind::Open, msg.request_id, body)) _sink->send(std::move(c));
    _phase = Phase::Open;
}

void ServerConnection::send_message(std::uint32_t request_id, const std::string& body, std::uint32_t request_handle,
                                    ClientTextBytes* made) {
    if (_phase != Phase::Open) return;
    std::vector<std::string> chunks;
    try {
        // The whole message is encoded before its first chunk is sent, so a message over the
        // client's limits leaves nothing half sent and a fault can take its place.
        chunks = _channel.encode(MessageKind::Message, request_id, body);
    } catch (const UaError& e) {
        if (e.code() != status::BadEncodingLimitsExceeded) throw;
        send_fault(request_id, request_handle, status::BadResponseTooLarge);
        return;
    }
    for (auto& c : chunks) {
        // `made` goes down as chunks pass to the sink, stopping at 0: 100000 bytes with two chunks
        // of 65536 become 34464, then 0.
        if (made) made->set(made->bytes() - std::min(made->bytes(), c.size()));
        _sink->send(std::move(c));
    }
}

void ServerConnection::send_pieces(std::uint32_t request_id, PiecedBody body, std::uint32_t request_handle) {
    if (_phase != Phase::Open) return;
    std::shared_ptr<ChunkStream> stream;
    try {
        stream = _channel.encode_stream(MessageKind::Message, request_id, std::move(body));
    } catch (const UaError& e) {
        if (e.code() != status::BadEncodingLimitsExceeded) throw;
        send_fault(request_id, request_handle, status::BadResponseTooLarge);
        return;
    }
    // The sink gets the stream as a whole, where send_message() passes finished chunks one by one.
    _sink->send_stream(std::move(stream));
}

void ServerConnection::send_fault(std::uint32_t request_id, std::uint32_t request_handle, StatusCode code) {
    if (_phase != Phase::Open) return;
    ServiceFault f;
    f.response_header.timestamp = DateTime::now();
    f.response_header.request_handle = request_handle;
    f.response_header.service_result = code;
    std::string body;
    encode_message_body(body, f);
    for (auto& c : _channel.encode(MessageKind::Message, request_id, body)) _sink->send(std::move(c));
}

void ServerConnection::close(StatusCode why, const std::string& reason) {
    if (_phase == Phase::Closed) return;
    // Set before anything else, so faults sent while the core closes the sessions are dropped and
    // a nested close() returns at once. The Error message goes straight to the sink and is not
    // held back by the phase.
    _phase = Phase::Closed;
    _channel.drop_unfinished();
    if (why.is_bad()) {
        ErrorMessage err{why, reason.substr(0, 4096)};
        _sink->send(make_transport_message(MessageKind::Error, err));
    }
    _sink->close_after_sending();
    _core.on_connection_closed(*this);
}

void ServerConnection::on_peer_closed() {
    if (_phase == Phase::Closed) return;
    // Nothing is sent, as the other end has gone; the core still has to close the sessions bound
    // to this connection.
    _phase = Phase::Closed;
    _channel.drop_unfinished();
    _core.on_connection_closed(*this);
}

}  // namespace velquor::protocols::opcua
